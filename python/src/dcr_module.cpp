// SPDX-License-Identifier: MIT
/*
 * dcr._dcr: libdcr for Python, over dcr.hpp.
 *
 * Every call checks its arguments completely before it touches any output,
 * so an error leaves the output as it was. The samples are then processed
 * with the GIL released; nothing is allocated during processing beyond the
 * returned array (and, for float input, one buffer of whole blocks taken
 * before the run).
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dcr_float.hpp"
#include "dcr.hpp"

namespace py = pybind11;

namespace {

// Stream uses this when max_block_frames is None, and Python sees it as DEFAULT_MAX_BLOCK_FRAMES.
// Under the limit in build() it serves up to 8191 channels: 2**29 / 8191 is 65544, above 65536,
// but 2**29 / 8192 is exactly 65536 and is refused, so wider streams must pass a smaller value.
constexpr size_t kDefaultMaxBlockFrames = 65536;
// Float input is converted in chunks of whole blocks of about this many frames.
constexpr size_t kChunkFrames = 65536;
// The most channels remove_dc takes in one array.
constexpr py::ssize_t kMaxSignalChannels = 1024;

// These spellings are also what parse_sample accepts, so a name changed here changes the Python
// interface. The lists in parse_sample's error texts are written out by hand and must be changed
// with it.
const char* sample_name(dcr::Sample s) {
    switch (s) {
    case dcr::Sample::s16: return "s16";
    case dcr::Sample::s32: return "s32";
    case dcr::Sample::s24_low: return "s24_low";
    case dcr::Sample::s24_high: return "s24_high";
    }
    // Reached only for a value outside the enumerators. With no default label, a compiler that
    // warns about unhandled enumerators points here when a format is added.
    return "?";
}

// The match is exact and case-sensitive: 'S16' is a ValueError, and anything but a str is a
// TypeError. PyStream calls this in its initialiser list, so a bad sample is reported before a bad
// rate or channel count.
dcr::Sample parse_sample(const py::handle& h) {
    if (!py::isinstance<py::str>(h))
        throw py::type_error("sample must be a str ('s16', 's32', 's24_low' or 's24_high'), not " +
                             std::string(py::str(py::type::handle_of(h).attr("__name__"))));
    const std::string s = h.cast<std::string>();
    // A new format has to join this list as well as the switch in sample_name, or its name is
    // never matched.
    for (dcr::Sample v : {dcr::Sample::s16, dcr::Sample::s32, dcr::Sample::s24_low, dcr::Sample::s24_high})
        if (s == sample_name(v)) return v;
    throw py::value_error("sample must be 's16', 's32', 's24_low' or 's24_high', not '" + s + "'");
}

std::string type_name(const py::handle& h) { return py::str(py::type::handle_of(h).attr("__name__")); }

// Python's bool is a subclass of int, so without this test True would pass the index check in
// whole() and count as 1.
bool is_bool(const py::handle& h) {
    if (py::isinstance<py::bool_>(h)) return true;
    // numpy.bool_ has an __index__ (deprecated), but a flag is no count.
    const py::handle np_bool = py::module_::import("numpy").attr("bool_");
    return py::isinstance(h, np_bool);
}

// A whole number from lo to hi: any integral object (int, numpy integers,
// anything with __index__); bools and floats are refused.
uint64_t whole(const py::handle& h, const char* what, uint64_t lo, uint64_t hi, const char* unit = "") {
    // A float has no __index__, so 48000.0 is refused although its value is whole.
    if (is_bool(h) || !PyIndex_Check(h.ptr()))
        throw py::type_error(std::string(what) + " must be an int, not " + type_name(h));
    const std::string range = std::string(what) + " must be from " + std::to_string(lo) + " to " +
                              std::to_string(hi) + unit;
    // PyNumber_Index returns a new reference, or null with the Python error already set, for
    // instance by an __index__ that raised. The steal below takes that reference over, so the
    // throws after it do not leak it.
    PyObject* index = PyNumber_Index(h.ptr());
    if (!index) throw py::error_already_set();
    const py::int_ value = py::reinterpret_steal<py::int_>(index);
    // Both bounds are compared as Python ints, which have no size limit, so 2**70 is reported as
    // out of range with its own digits. After the two tests the value lies between 0 and hi, and
    // the cast to 64 bits cannot fail.
    if (value < py::int_(0)) throw py::value_error(range + ", not " + std::string(py::str(py::handle(value))));
    // Larger than 64 bits: out of range too.
    if (value > py::int_(hi)) throw py::value_error(range + ", not " + std::string(py::str(py::handle(value))));
    const uint64_t v = value.cast<uint64_t>();
    // Zero arrives here when lo is 1: channels=0 passes both tests above and is refused by this
    // one.
    if (v < lo) throw py::value_error(range + ", not " + std::to_string(v));
    return v;
}

// numpy writes '=' for native order and '|' where order has no meaning, as for single bytes. An
// explicit '<' or '>' counts as native only when it is this machine's own order.
bool native(const py::dtype& dt) {
    const char b = dt.byteorder();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return b == '=' || b == '|' || b == '<';
#else
    return b == '=' || b == '|' || b == '>';
#endif
}

// The element types the samples can be read as. Everything else is other, including a type of the
// right size in foreign byte order.
enum class Kind { i16, i32, f32, f64, other };

Kind kind_of(const py::array& a) {
    const py::dtype dt = a.dtype();
    // Kind and size alone would let '>i2' through on a little-endian machine, and the samples are
    // later read through plain int16_t pointers, which would see their bytes swapped.
    if (!native(dt)) return Kind::other;
    // Matching by kind and size rather than by type number recognises a 32-bit integer whether
    // numpy built it from C int or long. Unsigned integers have kind 'u' and fall through to
    // other, as do int64 and float16.
    if (dt.kind() == 'i' && dt.itemsize() == 2) return Kind::i16;
    if (dt.kind() == 'i' && dt.itemsize() == 4) return Kind::i32;
    if (dt.kind() == 'f' && dt.itemsize() == 4) return Kind::f32;
    if (dt.kind() == 'f' && dt.itemsize() == 8) return Kind::f64;
    return Kind::other;
}

std::string dtype_text(const py::array& a) {
    const std::string s = py::str(a.dtype());
    return native(a.dtype()) ? s : s + " (not in native byte order)";
}

// Nothing is converted here, so a list is refused. For out this matters: results written to a
// converted copy would never reach the caller's object.
py::array as_array(const py::handle& h, const char* what) {
    if (!py::isinstance<py::array>(h))
        throw py::type_error(std::string(what) + " must be a numpy.ndarray, not " + type_name(h));
    return py::reinterpret_borrow<py::array>(h);
}

// Contiguity in C order lets a (frames, channels) array be walked as one flat run of interleaved
// samples, and alignment lets that run be read through typed pointers.
constexpr int kCarray = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;

// The comparison with the whole mask demands both flags; a plain non-zero test would accept an
// array that has only one of them.
bool c_contiguous_aligned(const py::array& a) { return (a.flags() & kCarray) == kCarray; }

// Frames of an array of `channels` interleaved channels: (frames,) is mono,
// (frames, channels) any layout.
size_t frames_of(const py::array& a, uint32_t channels, const char* what) {
    const std::string want = channels == 1 ? "(frames,) or (frames, 1)" : "(frames, " + std::to_string(channels) + ")";
    // A one-dimensional array is taken for mono only. With 2 channels, shape (960,) is an error
    // and is not read as 480 interleaved frames.
    if (a.ndim() == 1 && channels == 1) return static_cast<size_t>(a.shape(0));
    // The last axis decides, so for stereo a (2, 2) array is read as two frames, while (2, 480)
    // fails and gets the hint to pass .T. Zero frames are accepted here.
    if (a.ndim() == 2 && static_cast<uint64_t>(a.shape(1)) == channels) return static_cast<size_t>(a.shape(0));
    std::string got = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) got += (i ? ", " : "") + std::to_string(a.shape(i));
    got += a.ndim() == 1 ? ",)" : ")";
    // The layout of many other audio libraries, one row per channel.
    const bool transposed = a.ndim() == 2 && static_cast<uint64_t>(a.shape(0)) == channels;
    throw py::value_error(std::string(what) + " must have shape " + want + " for " + std::to_string(channels) +
                          (channels == 1 ? " channel" : " channels") + ", not " + got +
                          (transposed ? "; for a (channels, frames) array pass " + std::string(what) + ".T" : ""));
}

// The input as a C-contiguous, aligned array of its own dtype: a copy when
// it is not one already.
py::array contiguous(const py::array& a) {
    // Returning the same array keeps its data pointer, by which output_for recognises in-place
    // work. If a copy is made instead, out=block still names the original array, and output_for
    // refuses that one as not C-contiguous or not aligned.
    if (c_contiguous_aligned(a)) return a;
    auto& api = py::detail::npy_api::get();
    // PyArray_FromAny takes over the reference to the dtype, hence release(). The two zeros put no
    // limits on the number of dimensions.
    PyObject* copy = api.PyArray_FromAny_(a.ptr(), a.dtype().release().ptr(), 0, 0,
                                          py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | kCarray,
                                          nullptr);
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(copy);
}

// The output array: a new one shaped like `in`, or `out` once it is checked
// to be a writable, C-contiguous, aligned array of the same dtype and shape
// that is either `in` itself or does not overlap it.
py::array output_for(const py::array& in, const py::object& out_obj) {
    if (out_obj.is_none()) return py::array(in.dtype(), std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    py::array out = as_array(out_obj, "out");
    // An identical dtype object passes at once; otherwise the kinds must agree. The test for other
    // is needed because two unrelated unsupported types would both be other and compare equal.
    if (!out.dtype().is(in.dtype()) && !(kind_of(out) == kind_of(in) && kind_of(in) != Kind::other))
        throw py::type_error("out must have the input's dtype " + dtype_text(in) + ", not " + dtype_text(out));
    bool same_shape = out.ndim() == in.ndim();
    // The flag in the loop condition keeps shape(i) from being asked of an array with fewer
    // dimensions. The match is exact: (480,) and (480, 1) differ although they hold the same
    // samples.
    for (py::ssize_t i = 0; same_shape && i < in.ndim(); ++i) same_shape = out.shape(i) == in.shape(i);
    if (!same_shape) {
        std::string want = "(", got = "(";
        for (py::ssize_t i = 0; i < in.ndim(); ++i) want += (i ? ", " : "") + std::to_string(in.shape(i));
        for (py::ssize_t i = 0; i < out.ndim(); ++i) got += (i ? ", " : "") + std::to_string(out.shape(i));
        want += in.ndim() == 1 ? ",)" : ")";
        got += out.ndim() == 1 ? ",)" : ")";
        throw py::value_error("out must have the input's shape " + want + ", not " + got);
    }
    if (!out.writeable()) throw py::value_error("out must be writable; this array is read-only");
    if (!c_contiguous_aligned(out))
        throw py::value_error("out must be C-contiguous and aligned (e.g. numpy.empty_like(x)); this array is not");
    const auto* a = static_cast<const unsigned char*>(in.data());
    const auto* b = static_cast<const unsigned char*>(out.data());
    const size_t n = static_cast<size_t>(in.nbytes());
    // Both arrays are n bytes long, since dtype and shape already agree. With n = 960, an out that
    // starts 2 bytes after the input overlaps it and is refused, while one that starts exactly 960
    // bytes after it only touches its end and is accepted. A partial overlap would let early
    // output overwrite input not yet read.
    if (a != b && n > 0 && a < b + n && b < a + n)
        throw py::value_error("out must be the input itself (in place) or not overlap it; it overlaps it in part");
    return out;
}

// The 24-bit formats travel in int32 words, so only s16 differs. This text for messages, the check
// in kind_for and PyStream::dtype must keep the same mapping.
std::string dtype_for(dcr::Sample s) { return s == dcr::Sample::s16 ? "int16" : "int32"; }

Kind kind_for(dcr::Sample s) { return s == dcr::Sample::s16 ? Kind::i16 : Kind::i32; }

// Held while one Stream processes: calls on one stream must not overlap.
class Busy {
public:
    explicit Busy(std::atomic<bool>& flag) : flag_(flag) {
        // The exchange sets the flag and reads its old value in one step, so two threads cannot
        // both find it free. When this throws, the object was never completed and its destructor
        // does not run, so the flag stays set for the call that owns it.
        if (flag_.exchange(true))
            throw std::runtime_error("this Stream is processing in another thread; give each thread its own Stream");
    }
    // Runs on every way out of the scope, including an exception from output_for, so a refused
    // call does not leave the stream locked.
    ~Busy() { flag_.store(false); }
    // A copy would clear the flag a second time, possibly while another call holds it.
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::atomic<bool>& flag_;
};

// Holds the library stream, an idle model that is shown the same input, and a copy of the model's
// state for the Python attributes. process, reset and reconfigure hold Busy while they change
// these, and the copy is refreshed with publish() once the change is complete.
class PyStream {
public:
    PyStream(const py::object& rate, const py::object& channels, const py::object& sample, bool wide,
             const py::object& max_block_frames)
        : sample_(parse_sample(sample)), wide_(wide && sample_ == dcr::Sample::s16) {
        // The bounds given to whole() make this narrowing cast lossless, and the same holds for
        // the channel count below.
        rate_ = static_cast<uint32_t>(whole(rate, "rate", 1, UINT32_MAX, " Hz"));
        channels_ = static_cast<uint32_t>(whole(channels, "channels", 1, 65535));
        max_block_ = max_block_frames.is_none() ? kDefaultMaxBlockFrames
                                                : static_cast<size_t>(whole(max_block_frames, "max_block_frames", 1,
                                                                            UINT32_MAX));
        // Comes last because build() reads the members set above. If it throws, the constructor
        // fails and Python gets no object.
        build();
    }

    py::array process(const py::object& block, const py::object& out_obj) {
        py::array in = as_array(block, "block");
        if (kind_of(in) != kind_for(sample_))
            throw py::type_error("block must be a " + dtype_for(sample_) + " array for sample '" +
                                 sample_name(sample_) + "', not " + dtype_text(in));
        const size_t frames = frames_of(in, channels_, "block");
        // Held until the return, so it spans the stretch without the GIL, when another Python
        // thread could call into this same stream; that call gets a RuntimeError instead of
        // sharing the filter state.
        Busy busy(busy_);
        in = contiguous(in);
        py::array out = output_for(in, out_obj);
        // An empty block leaves the stream and the idle model untouched, so there is nothing to
        // publish. It still went through every check, and a bad out raises even here.
        if (frames == 0) return out;
        // Both pointers are fetched while the GIL is held, because they come from Python objects.
        // The local handles in and out keep the buffers alive while the library works on them.
        const void* src = in.data();
        void* dst = out.mutable_data();
        {
            // Only raw pointers and C++ objects may be used inside this scope. It closes before
            // publish(), which needs the GIL back.
            py::gil_scoped_release nogil;
            if (sample_ == dcr::Sample::s16)
                run(static_cast<const int16_t*>(src), static_cast<int16_t*>(dst), frames);
            else
                run(static_cast<const int32_t*>(src), static_cast<int32_t*>(dst), frames);
        }
        publish();
        return out;
    }

    void reset() {
        Busy busy(busy_);
        stream_->reset();
        // The model is built again from the stream just reset, so that neither carries on from the
        // earlier signal.
        idle_ = std::make_unique<dcr::IdleModel>(*stream_);
        publish();
    }

    void reconfigure(const py::object& rate, const py::object& channels) {
        // Both arguments are read before anything is changed, so a bad one leaves the stream
        // running as it was.
        const uint32_t r = static_cast<uint32_t>(whole(rate, "rate", 1, UINT32_MAX, " Hz"));
        const uint32_t c = channels.is_none() ? channels_ : static_cast<uint32_t>(whole(channels, "channels", 1, 65535));
        Busy busy(busy_);
        // With the channel count unchanged the existing Stream object is kept, and the number of
        // instances stays the same, so published_ needs no resizing.
        if (c == channels_) {
            rate_ = r;
            stream_->reconfigure(r);
            idle_ = std::make_unique<dcr::IdleModel>(*stream_);
            publish();
            return;
        }
        // build() takes its parameters from the members, so they are set first and put back on
        // failure. Going from 2 to 8192 channels at the default block length is refused, for
        // example, and the old stream then carries on with its old rate and channels.
        const uint32_t old_rate = rate_, old_channels = channels_;
        rate_ = r;
        channels_ = c;
        try {
            build();
        } catch (...) {
            rate_ = old_rate;
            channels_ = old_channels;
            throw;
        }
    }

    uint32_t rate() const { return rate_; }
    uint32_t channels() const { return channels_; }
    std::string sample() const { return sample_name(sample_); }
    bool wide() const { return wide_; }
    size_t max_block_frames() const { return max_block_; }
    std::string entry_point() const { return dcr::entry_point_name(stream_->entry_point()); }
    py::dtype dtype() const { return sample_ == dcr::Sample::s16 ? py::dtype::of<int16_t>() : py::dtype::of<int32_t>(); }
    size_t instance_count() const { return stream_->instance_count(); }
    // The idle state as of the last finished call, never a half-walked
    // block of one running in another thread.
    bool idle() const {
        for (const State& st : published_)
            if (!st.idle) return false;
        return true;
    }
    py::tuple instances_idle() const {
        py::tuple t(published_.size());
        for (size_t i = 0; i < published_.size(); ++i) t[i] = py::bool_(published_[i].idle);
        return t;
    }
    py::tuple went_idle() const {
        py::tuple t(published_.size());
        for (size_t i = 0; i < published_.size(); ++i) t[i] = py::int_(published_[i].went_idle);
        return t;
    }
    std::string repr() const {
        // wide is printed only for s16 with wide=False, where it departs from the default. For the
        // 32-bit formats wide_ is false whatever the caller passed, and showing it would suggest a
        // choice that has no effect.
        return "dcr.Stream(rate=" + std::to_string(rate_) + ", channels=" + std::to_string(channels_) + ", sample='" +
               sample_name(sample_) + "'" + (sample_ == dcr::Sample::s16 && !wide_ ? ", wide=False" : "") +
               ", max_block_frames=" + std::to_string(max_block_) + ")";
    }

private:
    void build() {
        // Dividing the limit instead of multiplying the lengths leaves nothing to overflow. For
        // stereo the bound is 2**31 / 4 / 2 = 268435456, so 268435455 frames is the longest block
        // accepted.
        if (uint64_t{max_block_} >= (uint64_t{1} << 31) / 4 / channels_)
            throw py::value_error("max_block_frames * channels * 4 must stay below 2**31; " +
                                  std::to_string(max_block_) + " frames of " + std::to_string(channels_) +
                                  " channels do not");
        // Everything that can fail is built in locals, and the members are replaced only
        // afterwards by moves that do not throw. reconfigure relies on this: after an exception
        // the old stream, model and states are still a matching set.
        auto s = std::make_unique<dcr::Stream>(sample_, channels_, rate_, max_block_, dcr::Filter32::by_rate,
                                               wide_ ? dcr::Filter16::wide : dcr::Filter16::exact);
        if (!s->ok()) throw py::value_error("the stream cannot take this layout");
        auto m = std::make_unique<dcr::IdleModel>(*s);
        std::vector<State> published(m->instance_count());
        // Moving the pointer leaves the Stream at its address, so the model built from *s still
        // belongs to the same object.
        stream_ = std::move(s);
        idle_ = std::move(m);
        published_ = std::move(published);
        publish();
    }

    // process() walks the idle model with the GIL released, so the
    // attributes read a copy of it instead, written here with the GIL held
    // (as the attributes are read) whenever a call has finished with it.
    void publish() {
        // build() sized published_ to the model's instance count, so the index is valid for both.
        // The caller must hold the GIL and must not run this while another thread walks the model.
        for (size_t i = 0; i < published_.size(); ++i) published_[i] = {idle_->idle(i), idle_->went_idle(i)};
    }

    // T is int16_t for s16 and int32_t for the other formats, as process() chooses. This runs
    // without the GIL, where no Python error may be raised, and noexcept turns an escaping C++
    // exception into termination.
    template <typename T>
    void run(const T* in, T* out, size_t frames) noexcept {
        // The model must see the input before the stream runs: in place, in and out are the same
        // memory, and afterwards only filtered samples are left there.
        idle_->observe(in, frames);
        stream_->process(in, out, frames);
    }

    // Must stay declared before wide_, whose initialiser reads it, since members are initialised
    // in the order of their declaration.
    dcr::Sample sample_;
    bool wide_;
    uint32_t rate_ = 0;
    uint32_t channels_ = 0;
    size_t max_block_ = 0;
    std::unique_ptr<dcr::Stream> stream_;
    // Declared after stream_, so it is destroyed before the stream it was built from.
    std::unique_ptr<dcr::IdleModel> idle_;
    struct State {
        bool idle;
        int64_t went_idle;
    };
    std::vector<State> published_;
    std::atomic<bool> busy_{false};
};

// The hosts' float rule (dcr_float.hpp), for floats and doubles alike.
inline int32_t to_s32(double x) noexcept { return dcr_float::to_s32(x); }
// Full scale is 2**31 steps: 0.5 becomes 1073741824, and 1.0, one step above the range, is clamped
// to 2147483647.
inline int32_t to_s32(float x) noexcept { return dcr_float::to_s32(x); }
// The pointer is only a tag that selects the overload, since C++ cannot overload on the return
// type. It is never read; run_float passes its out.
inline double from_s32_as(double*, int32_t y) noexcept { return dcr_float::from_s32_double(y); }
inline float from_s32_as(float*, int32_t y) noexcept { return dcr_float::from_s32(y); }

// Converts a chunk to 32 bits, filters it in place and converts it back, so one integer buffer
// serves a signal of any length. chunk must hold chunk_frames * channels values, and chunk_frames
// must not be zero when there are frames, or the loop would not advance.
template <typename F>
void run_float(dcr::Stream& stream, int32_t* chunk, size_t chunk_frames, const F* in, F* out, size_t frames,
               uint32_t channels) noexcept {
    for (size_t done = 0; done < frames;) {
        // The last chunk is cut to what remains. For 100000 stereo frames in chunks of 65280, the
        // passes take 65280 and 34720 frames, and the second starts at sample 130560.
        const size_t n = std::min(chunk_frames, frames - done);
        const size_t count = n * channels, at = done * channels;
        for (size_t i = 0; i < count; ++i) chunk[i] = to_s32(in[at + i]);
        stream.process(chunk, n);
        for (size_t i = 0; i < count; ++i) out[at + i] = from_s32_as(out, chunk[i]);
        done += n;
    }
}

py::array remove_dc(const py::object& signal, const py::object& rate_obj, const py::object& sample_obj,
                    const py::object& block_obj, bool wide) {
    py::array in = as_array(signal, "signal");
    const Kind kind = kind_of(in);
    if (kind == Kind::other)
        throw py::type_error("signal must be an int16, int32, float32 or float64 array, not " + dtype_text(in));
    if (in.ndim() != 1 && in.ndim() != 2)
        throw py::value_error("signal must have shape (frames,) or (frames, channels), not " +
                              std::to_string(in.ndim()) + " dimensions");
    const uint32_t rate = static_cast<uint32_t>(whole(rate_obj, "rate", 1, UINT32_MAX, " Hz"));
    const bool is_float = kind == Kind::f32 || kind == Kind::f64;
    dcr::Sample sample = kind == Kind::i16 ? dcr::Sample::s16 : dcr::Sample::s32;
    // Without a sample argument the dtype decides: int16 is s16, and int32 and both float types
    // are s32. An int32 array of 24-bit samples therefore has to be named by the caller, as its
    // dtype cannot show it.
    if (!sample_obj.is_none()) {
        sample = parse_sample(sample_obj);
        if (is_float && sample != dcr::Sample::s32)
            throw py::value_error(std::string("float samples are filtered as 's32'; sample must be None or 's32', not '") +
                                  sample_name(sample) + "'");
        if (!is_float && kind_for(sample) != kind)
            throw py::type_error("sample '" + std::string(sample_name(sample)) + "' needs a " + dtype_for(sample) +
                                 " array, not " + dtype_text(in));
    }
    // Cleared for the 32-bit formats, as in PyStream's constructor, so that the stream below is
    // asked for the wide filter with s16 only.
    wide = wide && sample == dcr::Sample::s16;
    if (in.ndim() == 2) {
        const py::ssize_t rows = in.shape(0), columns = in.shape(1);
        // Also protects the block length check further down, which divides by the channel count.
        if (columns < 1)
            throw py::value_error("signal must have 1 to " + std::to_string(kMaxSignalChannels) +
                                  " channels (shape (frames, channels)), not 0");
        // Mono and stereo are taken at any length; a wider layout with more
        // channels than frames is almost surely a (channels, frames) array.
        if (columns > kMaxSignalChannels || (columns > 2 && rows > 0 && columns > rows))
            throw py::value_error("signal of shape (" + std::to_string(rows) + ", " + std::to_string(columns) +
                                  ") would be " + std::to_string(columns) + " channels of " + std::to_string(rows) +
                                  (rows == 1 ? " frame" : " frames") + "; it must have shape (frames, channels) with 1 to " +
                                  std::to_string(kMaxSignalChannels) +
                                  " channels, and no more channels than frames above 2 channels; "
                                  "for a (channels, frames) array pass signal.T");
    }
    const uint32_t channels = in.ndim() == 1 ? 1 : static_cast<uint32_t>(in.shape(1));
    const size_t frames = static_cast<size_t>(in.shape(0));
    // The default is 441 frames at 44100 Hz. Below 100 Hz the integer division gives 0, which is
    // raised to 1 because a block needs at least one frame.
    const size_t block = block_obj.is_none() ? std::max<size_t>(1, rate / 100)
                                             : static_cast<size_t>(whole(block_obj, "block_frames", 1, UINT32_MAX));
    if (uint64_t{block} >= (uint64_t{1} << 31) / 4 / channels)
        throw py::value_error("block_frames * channels * 4 must stay below 2**31; " + std::to_string(block) +
                              " frames of " + std::to_string(channels) + " channels do not");

    in = contiguous(in);
    // The output is a new array, so the caller's signal is never written to.
    py::array out(in.dtype(), std::vector<py::ssize_t>(in.shape(), in.shape() + in.ndim()));
    // A signal shorter than a block is one block of its own length, so the
    // stream's buffers need be no longer than the signal.
    dcr::Stream stream(sample, channels, rate, std::max<size_t>(1, std::min(block, frames)), dcr::Filter32::by_rate,
                       wide ? dcr::Filter16::wide : dcr::Filter16::exact);
    if (!stream.ok()) throw py::value_error("the stream cannot take this layout");
    // Returned only after all the checks, so a bad argument raises for an empty signal as well.
    // Past this point frames is at least 1, and so is the chunk length computed below.
    if (frames == 0) return out;
    std::vector<int32_t> chunk;
    size_t chunk_frames = 0;
    if (is_float) {
        // Rounds down to whole blocks: at 48000 Hz a block is 480 frames, 65536 / 480 gives 136,
        // and a chunk is 65280 frames. A chunk that ended inside a block would split that block
        // into two library calls, and the blocks would no longer fall where they do for integer
        // input. A block longer than 65536 frames makes a chunk of its own.
        chunk_frames = block * std::max<size_t>(1, kChunkFrames / block);
        // A signal shorter than a chunk is one chunk of its own length: the
        // stream splits it into the same blocks, with no buffer beyond it.
        chunk_frames = std::min(chunk_frames, frames);
        // Allocated while the GIL is held and outside the noexcept run_float, so running out of
        // memory reaches Python as a MemoryError.
        chunk.resize(chunk_frames * channels);
    }
    const void* src = in.data();
    void* dst = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        switch (kind) {
        // Integer signals go in as one call, since the stream itself splits them at the block
        // length given to its constructor.
        case Kind::i16: stream.process(static_cast<const int16_t*>(src), static_cast<int16_t*>(dst), frames); break;
        case Kind::i32: stream.process(static_cast<const int32_t*>(src), static_cast<int32_t*>(dst), frames); break;
        case Kind::f32:
            run_float(stream, chunk.data(), chunk_frames, static_cast<const float*>(src), static_cast<float*>(dst),
                      frames, channels);
            break;
        case Kind::f64:
            run_float(stream, chunk.data(), chunk_frames, static_cast<const double*>(src), static_cast<double*>(dst),
                      frames, channels);
            break;
        // Refused at the top of the function; the label is here so that the switch names every
        // Kind.
        case Kind::other: break;
        }
    }
    return out;
}

}  // namespace

// The name must match the file name of the built extension, because Python looks up the
// initialisation function by it.
PYBIND11_MODULE(_dcr, m) {
    // The settings last as long as this object lives, so it has to exist before the definitions
    // below. The docstrings spell out their own signatures, and generated ones would repeat them.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "libdcr's fixed-point DC-offset removal for numpy arrays (see the dcr package).";
    py::class_<PyStream>(m, "Stream", R"doc(
Stream(rate, channels, sample="s16", wide=True, max_block_frames=None)

A continuous stream of interleaved audio through libdcr, block by block,
with the filter state and the silence state carried from one block to the
next, exactly as a host calling the C library would.

rate: sample rate in Hz (1 to 2**32 - 1), any integral number (int,
numpy integers). channels: 1 or more; mono and stereo run through one
library instance, wider layouts through one mono instance per channel.
sample: "s16" (int16 arrays), "s32" (int32, DCR_Process_24 up to 48000 Hz
and the high-precision filter above), "s24_low" / "s24_high" (24-bit
samples in the low / high three bytes of int32 words). wide (default True):
s16 samples are widened to 32 bits, take the 32-bit filter and are rounded
back, which removes any offset; wide=False runs them through DCR_Process,
bit for bit, whose rounding can hold a constant output from -4095 to 4096
and so leave an offset after a loud passage. 32-bit formats have only the
one filter and ignore wide.
max_block_frames (default 65536): a block longer than this is processed in
pieces of this many frames and a remainder, as dcr::Stream splits it; every
shorter block is one library call per instance.
)doc")
        .def(py::init<const py::object&, const py::object&, const py::object&, bool, const py::object&>(),
             py::arg("rate"), py::arg("channels"), py::arg("sample") = "s16", py::arg("wide") = true,
             py::arg("max_block_frames") = py::none())
        .def("process", &PyStream::process, py::arg("block"), py::arg("out") = py::none(), R"doc(
process(block, out=None) -> numpy.ndarray

Filters one block and returns the output. block: shape (frames,) for mono
or (frames, channels), int16 for "s16" and int32 otherwise; a block that is
not C-contiguous is copied first. out: None for a new array, the block
itself to work in place, or a writable C-contiguous array of the block's
dtype and shape that does not overlap it. Raises TypeError or ValueError,
with nothing written, for anything else. The GIL is released while the
library runs; calls on one Stream must not overlap (give each thread its
own). The idle attributes read from another thread meanwhile give the
state as of the last finished call.
)doc")
        .def("reset", &PyStream::reset, "reset() -> None\n\nStarts again from idle with cleared histories.")
        .def("reconfigure", &PyStream::reconfigure, py::arg("rate"), py::arg("channels") = py::none(),
             "reconfigure(rate, channels=None) -> None\n\nStarts again from idle at a new rate (and channel "
             "count, when given).")
        .def_property_readonly("rate", &PyStream::rate, "Sample rate in Hz.")
        .def_property_readonly("channels", &PyStream::channels, "Channel count.")
        .def_property_readonly("sample", &PyStream::sample, "Sample format: 's16', 's32', 's24_low' or 's24_high'.")
        .def_property_readonly("wide", &PyStream::wide, "Whether s16 samples take the 32-bit filter (always False for the "
                               "32-bit formats).")
        .def_property_readonly("max_block_frames", &PyStream::max_block_frames,
                               "Longest block passed to the library in one call.")
        .def_property_readonly("dtype", &PyStream::dtype, "The dtype of the blocks: int16 or int32.")
        .def_property_readonly("entry_point", &PyStream::entry_point,
                               "The C entry point the samples take, e.g. 'DCR_Process_24'.")
        .def_property_readonly("instance_count", &PyStream::instance_count,
                               "Library instances: 1 for mono and stereo, else one per channel.")
        .def_property_readonly("idle", &PyStream::idle,
                               "True when every instance is idle: at the start, after reset() or reconfigure(), "
                               "and once silence has run the fade-out to its end.")
        .def_property_readonly("instances_idle", &PyStream::instances_idle, "Whether each instance is idle.")
        .def_property_readonly("went_idle", &PyStream::went_idle,
                               "How many times each instance went idle after being active.")
        .def("__repr__", &PyStream::repr);

    // The None defaults are resolved inside the function, sample from the dtype and block_frames
    // from the rate, because neither is known before the call.
    m.def("remove_dc", &remove_dc, py::arg("signal"), py::arg("rate"), py::arg("sample") = py::none(),
          py::arg("block_frames") = py::none(), py::arg("wide") = true, R"doc(
remove_dc(signal, rate, sample=None, block_frames=None, wide=True) -> numpy.ndarray

Removes the DC offset from a whole signal and returns a new array of its
dtype and shape; the output is that of `dcr --wide IN OUT` on the same
samples. signal: shape (frames,) for mono or (frames, channels), at most
1024 channels and, above 2 channels, no more channels than frames (pass
x.T for a (channels, frames) array). int16 is "s16";
int32 is "s32" unless sample says "s24_high" (24-bit files as soundfile
reads them) or "s24_low". float32 and float64 follow the LV2 plugin's rule:
x * 2**31 rounded (halves away from zero) and clamped, NaN and infinities
0, filtered as "s32", back as the nearest float. rate: any integral
number. block_frames: frames per library call, default 10 ms at the rate
(rate // 100). wide (default True): int16 samples are widened to 32 bits,
take the 32-bit filter and are rounded back, which removes any offset;
wide=False gives DCR_Process's bits, whose rounding can hold a constant
output from -4095 to 4096 and so leave an offset after a loud passage.
Other dtypes ignore wide. The GIL is released while the library runs.
)doc");
    m.attr("DEFAULT_MAX_BLOCK_FRAMES") = kDefaultMaxBlockFrames;
    m.attr("__version__") = DCR_VERSION_STRING;
}
