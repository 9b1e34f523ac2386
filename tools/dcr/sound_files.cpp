// SPDX-License-Identifier: MIT
#include "sound_files.h"

#include "pcm24.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <bit>
#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace dcrtool {

namespace {

// WAV, WAVEX, W64 and RF64: plain interleaved PCM after the header.
bool riff_family(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 || major == SF_FORMAT_RF64;
}

std::string errno_text(int err) { return std::strerror(err); }

// libsndfile's messages read "System error : No space left on device." for
// system failures; the line we print wants just the reason.
std::string sndfile_reason(SNDFILE* sf) {
    std::string s = sf_strerror(sf);
    for (const std::string prefix : {"System error : ", "Error : "})
        if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
    while (!s.empty() && (s.back() == '.' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// What an open that failed leaves: it has no handle, so libsndfile keeps its
// error in one process-wide slot, which every other open (in any thread)
// resets. Opens therefore run one at a time, and a failed open's error and
// reason are taken while it still holds the slot.
struct Opened {
    SNDFILE* sf = nullptr;
    int error = SF_ERR_NO_ERROR;  // of a failed open
    std::string reason;           // of a failed open
};

// libmpg123, which libsndfile decodes MP3 with, prints its own warnings on
// standard error while it opens a damaged or cut file; the command's line
// says what is wrong. Standard error points elsewhere during such an open
// (opens run one at a time, and lines the command prints while files are
// open take the same lock: stderr_lock()).
class QuietStderr {
public:
    explicit QuietStderr(bool quiet) {
        if (!quiet) return;
        std::fflush(stderr);
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

template <typename Open>
Opened open_alone(Open&& open, bool quiet = false) {
    const std::lock_guard<std::mutex> lock(stderr_lock());
    const QuietStderr q(quiet);
    Opened o;
    o.sf = open();
    if (!o.sf) {
        o.error = sf_error(nullptr);
        o.reason = sndfile_reason(nullptr);
    }
    return o;
}

std::string format_info_name(int value) {
    SF_FORMAT_INFO fi{};
    fi.format = value;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return fi.name;
    return "format 0x" + std::to_string(value);
}

// libsndfile accepts a file whose header announces more data than it holds,
// reads what is there and logs "<chunk> : <announced> (should be <present>)".
// Such a file is truncated. An announced length of 0 or 0xFFFFFFFF is a
// stream's placeholder, not a truncation.
bool log_shows_truncation(SNDFILE* sf) {
    std::vector<char> log(32768, '\0');
    sf_command(sf, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
    const char* p = log.data();
    while ((p = std::strstr(p, "(should be ")) != nullptr) {
        const char* line = p;
        while (line > log.data() && line[-1] != '\n') --line;
        const char* colon = nullptr;
        for (const char* q = line; q < p; ++q)
            if (*q == ':') colon = q;
        p += std::strlen("(should be ");
        if (!colon) continue;
        const unsigned long long announced = std::strtoull(colon + 1, nullptr, 10);
        const unsigned long long present = std::strtoull(p, nullptr, 10);
        if (announced > present && announced != 0xFFFFFFFFull) return true;
    }
    return false;
}

bool lossy_subtype(int subtype) {
    switch (subtype) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// Bits per sample in the file (0: none to speak of) and how the samples are
// read: PCM and the lossless integer codecs as integers of their width,
// float and double as such, and every other codec (the lossy ones, whose
// decoders give floats, and any other libsndfile decodes) as floats, which
// lose nothing of a decoder's output.
struct Layout {
    int bits;
    SampleKind kind;
};
Layout layout_of(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return {8, SampleKind::int16};
    case SF_FORMAT_PCM_16: return {16, SampleKind::int16};
    case SF_FORMAT_PCM_24: return {24, SampleKind::int32};
    case SF_FORMAT_PCM_32: return {32, SampleKind::int32};
    case SF_FORMAT_FLOAT: return {32, SampleKind::f32};
    case SF_FORMAT_DOUBLE: return {64, SampleKind::f64};
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16: return {16, SampleKind::int16};
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24: return {24, SampleKind::int32};
    case SF_FORMAT_ALAC_32: return {32, SampleKind::int32};
    default: return {0, SampleKind::f32};
    }
}

// State shared with the signal handler. The signal caught is read by every
// thread; a lock-free atomic is safe in a handler.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The named temporary files to remove on a signal, one slot per thread
// that writes one: 0 free, 1 taken, 2 holds a name.
constexpr int kSlots = 64;
std::atomic<int> g_slot_state[kSlots];
char g_slot_path[kSlots][PATH_MAX + 1];
thread_local int t_slot = -1;
struct sigaction g_old_int, g_old_term, g_old_hup, g_old_xfsz;
bool g_int_installed = false, g_term_installed = false, g_hup_installed = false, g_xfsz_set = false;

extern "C" void on_interrupt(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        int named = 2;
        if (g_slot_state[i].compare_exchange_strong(named, 1)) unlink(g_slot_path[i]);
    }
    g_caught = sig;
}

bool install(int sig, struct sigaction* old) {
    if (sigaction(sig, nullptr, old) != 0 || old->sa_handler == SIG_IGN) return false;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait (opening a FIFO, reading a pipe) ends on the
    // signal, and the code that waited sees the flag.
    sa.sa_flags = 0;
    return sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

std::mutex& stderr_lock() {
    static std::mutex m;
    return m;
}

int output_format(const std::string& out_path, int input_format, int bits) {
    const int in_major = input_format & SF_FORMAT_TYPEMASK, in_sub = input_format & SF_FORMAT_SUBMASK;
    int major = in_major;
    const size_t slash = out_path.find_last_of('/');
    const size_t dot = out_path.find_last_of('.');
    std::string ext;
    if (out_path != "-" && dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        ext = out_path.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Common names libsndfile's table spells otherwise.
    if (ext == "aif" || ext == "aifc") ext = "aiff";
    if (ext == "ogg" || ext == "opus") ext = "oga";
    if (ext == "mp3" || ext == "mp2" || ext == "mpga") ext = "m1a";
    int majors = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    int named = 0;
    bool own_family = false;
    for (int i = 0; !ext.empty() && i < majors; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) != 0 || !fi.extension || ext != fi.extension) continue;
        // The input's own family (WAVEX and WAV both say "wav") keeps the
        // input's major format.
        if ((fi.format & SF_FORMAT_TYPEMASK) == in_major) own_family = true;
        if (!named) named = fi.format & SF_FORMAT_TYPEMASK;
    }
    if (named && !own_family) major = named;
    const bool opus_name = out_path.size() > 5 && [&] {
        std::string tail = out_path.substr(out_path.size() - 5);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return tail == ".opus";
    }();

    const std::string name = out_path == "-" ? std::string("standard output") : out_path;
    const bool lossy_major = major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    if (bits != 0 && lossy_major)
        throw Error(kExitInput, name + ": --bits does not apply to " + major_format_name(major) +
                                    ", whose encoder takes any samples");
    if (major == SF_FORMAT_OGG) {
        if (opus_name) return major | SF_FORMAT_OPUS;
        if (in_major == SF_FORMAT_OGG) return input_format;
        return major | SF_FORMAT_VORBIS;
    }
    if (major == SF_FORMAT_MPEG) return in_major == SF_FORMAT_MPEG ? input_format : major | SF_FORMAT_MPEG_LAYER_III;
    if (bits != 0) {
        const int sub = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : bits == 32 ? SF_FORMAT_PCM_32 : SF_FORMAT_FLOAT;
        SF_INFO probe{};
        probe.format = major | sub;
        probe.channels = 1;
        probe.samplerate = 48000;
        if (!sf_format_check(&probe))
            throw Error(kExitInput, name + ": " + major_format_name(major) + " cannot hold " +
                                        format_info_name(sub) + " samples; choose other --bits or another extension");
        return major | sub;
    }
    if (major == in_major) return input_format;
    // Another major format: the input's samples if it holds them.
    const bool pcm_or_float = layout_of(in_sub).bits != 0 &&
                              (in_sub == SF_FORMAT_PCM_S8 || in_sub == SF_FORMAT_PCM_U8 || in_sub == SF_FORMAT_PCM_16 ||
                               in_sub == SF_FORMAT_PCM_24 || in_sub == SF_FORMAT_PCM_32 || in_sub == SF_FORMAT_FLOAT ||
                               in_sub == SF_FORMAT_DOUBLE);
    const auto holds = [major](int sub) {
        SF_INFO probe{};
        probe.format = major | sub;
        probe.channels = 1;
        probe.samplerate = 48000;
        return sf_format_check(&probe) != 0;
    };
    if (pcm_or_float && holds(in_sub)) return major | in_sub;
    if (in_sub == SF_FORMAT_PCM_U8 && holds(SF_FORMAT_PCM_S8)) return major | SF_FORMAT_PCM_S8;
    if (in_sub == SF_FORMAT_PCM_S8 && holds(SF_FORMAT_PCM_U8)) return major | SF_FORMAT_PCM_U8;
    const Layout l = layout_of(in_sub);
    if (major == SF_FORMAT_FLAC) {
        // FLAC holds 8 to 24 bits: wider and float samples take 24.
        if (l.kind == SampleKind::int16 && l.bits == 16) return major | SF_FORMAT_PCM_16;
        return major | SF_FORMAT_PCM_24;
    }
    // A PCM format: integer codecs take PCM of their width; float, double
    // and the lossy codecs take float (or double), which keeps every value.
    if (l.kind == SampleKind::int16 && holds(SF_FORMAT_PCM_16)) return major | SF_FORMAT_PCM_16;
    if (l.kind == SampleKind::int32 && holds(l.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32))
        return major | (l.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32);
    if (l.kind == SampleKind::f64 && holds(SF_FORMAT_DOUBLE)) return major | SF_FORMAT_DOUBLE;
    if (holds(SF_FORMAT_FLOAT)) return major | SF_FORMAT_FLOAT;
    if (holds(SF_FORMAT_PCM_24)) return major | SF_FORMAT_PCM_24;
    return major | SF_FORMAT_PCM_16;
}

std::string major_format_name(int format) { return format_info_name(format & SF_FORMAT_TYPEMASK); }
std::string subtype_name(int format) { return format_info_name(format & SF_FORMAT_SUBMASK); }

// ---------------------------------------------------------------- input

namespace {

constexpr size_t kHeadBytes = 1 << 16;

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Waits until a pipe, FIFO or terminal has bytes to read (or its end), in
// steps short enough that a signal is never missed: the flag is looked at
// before each step, and a signal during a step ends it. The wake fd (an
// eventfd, or -1), once signalled, ends the wait too: the run is stopping.
// False, with errno EINTR or ECANCELED, when the command stops.
bool wait_readable(int fd, int wake_fd) {
    for (;;) {
        if (InterruptGuard::interrupted()) {
            errno = EINTR;
            return false;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int r = poll(p, wake_fd >= 0 ? 2 : 1, 100);
        if (r > 0 && wake_fd >= 0 && p[1].revents) {
            errno = ECANCELED;
            return false;
        }
        if (r > 0 || (r < 0 && errno != EINTR)) return true;  // the read tells what is there
    }
}

// Reads up to n bytes at the fd's position (or at `at` for a regular file),
// through signals unless one asks the command to stop. Returns the bytes
// read, short only at the end; -1 with errno on failure.
ssize_t read_fully(int fd, unsigned char* p, size_t n, int64_t at, int wake_fd = -1) {
    size_t got = 0;
    while (got < n) {
        if (at < 0 && !wait_readable(fd, wake_fd)) return -1;
        const ssize_t r = at >= 0 ? pread(fd, p + got, n - got, static_cast<off_t>(at + got)) : read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR && !InterruptGuard::interrupted()) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// A WAV file whose data chunk announces 0 bytes (a recorder stopped before
// it wrote the length) or 0xFFFFFFFF (a stream that could not know it) has
// its data run to the end: the header kept in memory gets the length that is
// there (for a pipe, the largest a RIFF header holds).
void replace_placeholder_length(Source& s) {
    std::vector<unsigned char>& h = s.head;
    if (h.size() < 12 || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVE", 4) != 0) return;
    uint32_t align = 1;
    for (size_t at = 12; at + 8 <= h.size();) {
        const uint32_t size = le32(&h[at + 4]);
        if (std::memcmp(&h[at], "fmt ", 4) == 0 && at + 22 <= h.size())
            align = std::max<uint32_t>(1, uint32_t{h[at + 20]} | uint32_t{h[at + 21]} << 8);
        if (std::memcmp(&h[at], "data", 4) == 0) {
            if (size != 0 && size != 0xFFFFFFFFu) return;
            const int64_t start = static_cast<int64_t>(at) + 8;
            int64_t length = s.seekable ? std::max<int64_t>(0, s.size - start) : int64_t{0xFFFFFFFF} - start;
            length = std::min<int64_t>(length, int64_t{0xFFFFFFFF} - start);
            length -= length % align;
            put_le32(&h[at + 4], static_cast<uint32_t>(length));
            put_le32(&h[4], static_cast<uint32_t>(start - 8 + length));
            s.length_replaced = true;
            return;
        }
        at += 8 + int64_t{size} + (size & 1);
    }
}

// An Ogg stream ends with a whole page that carries the end-of-stream
// flag; a file cut short ends inside a page or after one without it.
// libsndfile's Ogg reader reads whatever pages there are without a word, so
// the tail of the file is looked at here. False when the file (a regular
// or spooled one) ends otherwise.
bool ogg_ends_whole(const Source& s) {
    if (!s.seekable || s.size < 27) return true;
    const int64_t tail = std::min<int64_t>(s.size, int64_t{1} << 17);
    std::vector<unsigned char> t(static_cast<size_t>(tail));
    if (pread(s.fd, t.data(), t.size(), static_cast<off_t>(s.size - tail)) != static_cast<ssize_t>(t.size())) return true;
    // Walk back to the last page whose header is there, then see where it ends.
    for (size_t at = t.size() - 27 + 1; at-- > 0;) {
        if (std::memcmp(&t[at], "OggS", 4) != 0 || t[at + 4] != 0) continue;
        const size_t segments = t[at + 26];
        if (at + 27 + segments > t.size()) return false;  // cut inside the header
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += t[at + 27 + i];
        const size_t end = at + 27 + segments + body;
        if (end > t.size()) return false;                    // cut inside the page
        if (end < t.size()) return true;                     // not the last page: something else follows
        return (t[at + 5] & 0x04) != 0;                      // the last page ends the stream
    }
    return true;
}

sf_count_t source_length(void* user) {
    const Source& s = *static_cast<Source*>(user);
    return s.seekable ? s.size : SF_COUNT_MAX / 2;
}

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
    Source& s = *static_cast<Source*>(user);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.pos : source_length(user);
    const int64_t to = base + offset;
    if (to < 0) return -1;
    s.pos = to;
    return to;
}

sf_count_t source_read(void* ptr, sf_count_t count, void* user) {
    Source& s = *static_cast<Source*>(user);
    unsigned char* p = static_cast<unsigned char*>(ptr);
    sf_count_t done = 0;
    if (s.pos < static_cast<int64_t>(s.head.size())) {
        const sf_count_t n = std::min<sf_count_t>(count, static_cast<int64_t>(s.head.size()) - s.pos);
        std::memcpy(p, s.head.data() + s.pos, static_cast<size_t>(n));
        done = n;
        s.pos += n;
    }
    if (done == count) return done;
    // A pipe reads on only where it stands. libsndfile looks for chunks
    // after the audio data before it reads the data; on a pipe there is
    // nothing to find there yet.
    if (!s.seekable && s.pos != s.consumed) return done;
    const ssize_t r = read_fully(s.fd, p + done, static_cast<size_t>(count - done), s.seekable ? s.pos : -1, s.wake_fd);
    if (r < 0) {
        s.error = errno;
        return done;
    }
    s.pos += r;
    if (!s.seekable) s.consumed += r;
    return done + r;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<Source*>(user)->pos; }

SF_VIRTUAL_IO g_source_io = {source_length, source_seek, source_read, source_write, source_tell};

// Opens IN for reading. A FIFO opens at once, without its writer (the
// first read waits for it, in wait_readable, until a signal ends the wait).
int open_input(const std::string& path) {
    if (path == "-") return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fd;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
    try {
        open_checked();
    } catch (...) {
        release();
        throw;
    }
}

bool InputFile::lossy() const { return lossy_subtype(info_.format & SF_FORMAT_SUBMASK); }

void InputFile::open_checked() {
    const std::string name = path_ == "-" ? std::string("standard input") : path_;
    source_.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (source_.wake_fd < 0) throw Error(kExitWrite, name + ": cannot read: " + errno_text(errno));
    source_.fd = open_input(path_);
    if (source_.fd < 0) {
        if (errno == EINTR) throw Error(kExitWrite, name + ": interrupted");
        throw Error(kExitInput, name + ": cannot open: " + errno_text(errno));
    }
    if (fstat(source_.fd, &st_) != 0) throw Error(kExitInput, name + ": cannot read: " + errno_text(errno));
    if (S_ISDIR(st_.st_mode)) throw Error(kExitInput, name + ": cannot read: " + errno_text(EISDIR));
    source_.seekable = S_ISREG(st_.st_mode) || S_ISBLK(st_.st_mode);
    source_.size = st_.st_size;
    source_.head.resize(kHeadBytes);
    const ssize_t got = read_fully(source_.fd, source_.head.data(), kHeadBytes, source_.seekable ? 0 : -1, source_.wake_fd);
    if (got < 0) {
        if (errno == EINTR) throw Error(kExitWrite, name + ": interrupted");
        throw Error(kExitInput, name + ": cannot read: " + errno_text(errno));
    }
    source_.head.resize(static_cast<size_t>(got));
    source_.consumed = got;
    // A WAV file is read from a pipe as it comes; anything else is kept in
    // a temporary file first, where libsndfile may seek.
    const std::vector<unsigned char>& h = source_.head;
    const bool wav = h.size() >= 12 && std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WAVE", 4) == 0;
    if (!source_.seekable && !wav && !h.empty()) spool(name);
    replace_placeholder_length(source_);
    // An MP3 file: an ID3 tag or a frame's sync word first.
    const bool mpeg = (h.size() >= 3 && std::memcmp(h.data(), "ID3", 3) == 0) ||
                      (h.size() >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0);
    const Opened opened =
        open_alone([&] { return sf_open_virtual(&g_source_io, SFM_READ, &info_, &source_); }, mpeg);
    sf_ = opened.sf;
    if (!sf_) {
        if (InterruptGuard::interrupted()) throw Error(kExitWrite, name + ": interrupted");
        throw Error(kExitInput, name + ": not an audio file that libsndfile reads (" + opened.reason + ")");
    }
    data_start_ = source_.pos;
    const Layout l = layout_of(info_.format & SF_FORMAT_SUBMASK);
    container_bits_ = l.bits;
    kind_ = l.kind;
    if (info_.channels < 1 || info_.samplerate < 1)
        throw Error(kExitInput, name + ": no channels or no sample rate in the header");
    if (!source_.length_replaced && log_shows_truncation(sf_))
        throw Error(kExitInput, name + ": truncated: the header announces more audio data than the file holds");
    if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !ogg_ends_whole(source_))
        throw Error(kExitInput, name + ": truncated: the Ogg stream ends without its last page");
    // 24-bit samples of the little-endian RIFF family are read as bytes in
    // large blocks and unpacked here: libsndfile's own reads take 8 KiB at
    // a time and convert one sample at a time.
    const std::vector<unsigned char>& hd = source_.head;
    const auto magic = [&](const char* m) { return hd.size() >= 4 && std::memcmp(hd.data(), m, 4) == 0; };
    raw24_ = std::endian::native == std::endian::little && (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 &&
             riff_family(info_.format) && (magic("RIFF") || magic("riff") || magic("RF64")) &&
             sf_command(sf_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

// Copies the rest of a pipe after its first bytes into an unnamed file in
// $TMPDIR (or /tmp), which then stands for the input: as large as the disk
// there allows, whatever the memory.
void InputFile::spool(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(kExitWrite, name + ": cannot keep it in a temporary file in " + dir + ": " + errno_text(errno));
    const auto put = [&](const unsigned char* p, size_t n) {
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, p + done, n - done);
            if (w < 0 && errno == EINTR && !InterruptGuard::interrupted()) continue;
            if (w <= 0) {
                const int err = w < 0 ? errno : EIO;
                close(fd);
                if (err == EINTR) throw Error(kExitWrite, name + ": interrupted");
                throw Error(kExitWrite, name + ": cannot keep it in a temporary file in " + dir + ": " + errno_text(err));
            }
            done += static_cast<size_t>(w);
        }
    };
    put(source_.head.data(), source_.head.size());
    int64_t total = static_cast<int64_t>(source_.head.size());
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        const ssize_t got = read_fully(source_.fd, buf.data(), buf.size(), -1, source_.wake_fd);
        if (got < 0) {
            const int err = errno;
            close(fd);
            if (err == EINTR) throw Error(kExitWrite, name + ": interrupted");
            throw Error(kExitInput, name + ": cannot read: " + errno_text(err));
        }
        if (got == 0) break;
        put(buf.data(), static_cast<size_t>(got));
        total += got;
    }
    close(source_.fd);
    source_.fd = fd;
    source_.seekable = true;
    source_.size = total;
    source_.consumed = total;
    source_.spooled = true;
}

void InputFile::release() {
    if (sf_) sf_close(sf_);
    sf_ = nullptr;
    if (source_.fd >= 0) close(source_.fd);
    source_.fd = -1;
    if (source_.wake_fd >= 0) close(source_.wake_fd);
    source_.wake_fd = -1;
}

InputFile::~InputFile() { release(); }

void InputFile::cancel() {
    if (source_.wake_fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(source_.wake_fd, &one, sizeof one);
}

int64_t InputFile::frames_expected() const {
    if (info_.frames == SF_COUNT_MAX || (source_.length_replaced && !source_.seekable)) return -1;
    return info_.frames;
}

// The whole frames the file holds after its audio starts, for PCM, whose
// frames have a fixed size; for a pipe the rest is read (and dropped) to
// its end first. -1 when that cannot be told.
int64_t InputFile::frames_present() {
    const int sub = info_.format & SF_FORMAT_SUBMASK;
    const Layout l = layout_of(sub);
    const bool pcm = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
                     sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ||
                     sub == SF_FORMAT_DOUBLE;
    if (!pcm || data_start_ < 0 || l.bits == 0) return -1;
    int64_t end = source_.size;
    if (!source_.seekable) {
        std::vector<unsigned char> buf(1 << 16);
        for (ssize_t got; (got = read_fully(source_.fd, buf.data(), buf.size(), -1, source_.wake_fd)) > 0;)
            source_.consumed += got;
        end = source_.consumed;
    }
    const int64_t frame_bytes = int64_t{l.bits / 8} * info_.channels;
    return end > data_start_ ? (end - data_start_) / frame_bytes : 0;
}

int64_t InputFile::after_read(int64_t got, int64_t wanted) {
    const std::string name = path_ == "-" ? std::string("standard input") : path_;
    if (got < wanted && InterruptGuard::interrupted()) throw Error(kExitWrite, name + ": interrupted");
    if (got < wanted && source_.error == ECANCELED) throw Error(kExitWrite, name + ": reading stopped");
    if (got < wanted && source_.error != 0) throw Error(kExitInput, name + ": cannot read: " + errno_text(source_.error));
    if (got < wanted && sf_error(sf_) != SF_ERR_NO_ERROR)
        throw Error(kExitInput, name + ": cannot read: " + sndfile_reason(sf_));
    if (got < 0) throw Error(kExitInput, name + ": cannot read");
    frames_read_ += got;
    const int64_t expected = frames_expected();
    if (got == 0 && wanted > 0 && expected >= 0 && frames_read_ < expected) {
        const int64_t present = frames_present();
        throw Error(kExitInput, name + ": truncated: the header announces " + std::to_string(expected) +
                                    " frames, the file holds " + std::to_string(present >= 0 ? present : frames_read_));
    }
    return got;
}

int64_t InputFile::read(int16_t* block, int64_t frames) {
    return after_read(sf_readf_short(sf_, block, frames), frames);
}

int64_t InputFile::read(int32_t* block, int64_t frames) {
    if (!raw24_) return after_read(sf_readf_int(sf_, block, frames), frames);
    const int64_t frame_bytes = 3 * int64_t{info_.channels};
    if (raw_.size() < static_cast<size_t>(frames * frame_bytes)) raw_.resize(static_cast<size_t>(frames * frame_bytes));
    const sf_count_t got = frames > 0 ? sf_read_raw(sf_, raw_.data(), frames * frame_bytes) : 0;
    const int64_t whole = got > 0 ? got / frame_bytes : got;
    if (whole > 0) unpack24(raw_.data(), block, static_cast<size_t>(whole * info_.channels));
    return after_read(whole, frames);
}

int64_t InputFile::read(float* block, int64_t frames) {
    return after_read(sf_readf_float(sf_, block, frames), frames);
}

int64_t InputFile::read(double* block, int64_t frames) {
    return after_read(sf_readf_double(sf_, block, frames), frames);
}

// ---------------------------------------------------------------- output

OutputFile::OutputFile(const std::string& path, const InputFile& input, int format) : path_(path), final_(path) {
    try {
        SF_INFO info = input.info();
        info.format = format;
        same_format_ = format == input.info().format;
        if (!sf_format_check(&info))
            throw Error(kExitInput, path + ": " + major_format_name(format) + " cannot hold " + subtype_name(format) +
                                        " samples at " + std::to_string(info.channels) +
                                        (info.channels == 1 ? " channel, " : " channels, ") +
                                        std::to_string(info.samplerate) + " Hz; choose another extension");
        create(info, &input);
    } catch (...) {
        discard();
        throw;
    }
}

OutputFile::OutputFile(const std::string& path, const SF_INFO& info) : path_(path), final_(path) {
    try {
        create(info, nullptr);
    } catch (...) {
        discard();
        throw;
    }
}

// The umask, read once: umask() can only be read by setting it, which
// would race with files made by other threads.
mode_t current_umask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

void OutputFile::create(const SF_INFO& info, const InputFile* input) {
    const std::string& path = path_;
    info_ = info;
    info_.frames = 0;
    if (path == "-") {
        // Standard output. A file is written in place; a pipe gets the
        // finished file, built in an unnamed temporary file first, since
        // libsndfile writes most formats only where it can seek back.
        to_stdout_ = true;
        struct stat out_st {};
        if (fstat(STDOUT_FILENO, &out_st) != 0) throw Error(kExitWrite, "standard output: cannot write: " + errno_text(errno));
        // Standard output opened on the input itself (dcr IN - >>IN, or
        // 1<>IN) would write over or after the samples still to be read.
        if (input && S_ISREG(out_st.st_mode) && out_st.st_dev == input->status().st_dev && out_st.st_ino == input->status().st_ino)
            throw Error(kExitInput, "standard output: is the input file " +
                                        (input->path() == "-" ? std::string("(standard input)") : input->path()) +
                                        "; dcr never overwrites its input");
        if (S_ISREG(out_st.st_mode)) {
            fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        } else {
            const char* tmp = std::getenv("TMPDIR");
            fd_ = open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            spool_ = true;
        }
        if (fd_ < 0) throw Error(kExitWrite, "standard output: cannot write: " + errno_text(errno));
        open_sndfile(input);
        return;
    }
    struct stat st {};
    bool replacing = false;
    if (lstat(path.c_str(), &st) == 0) {
        replacing = true;
        if (S_ISLNK(st.st_mode)) {
            // Write through a symlink: the link stays, its target is replaced.
            if (stat(path.c_str(), &st) == 0) {
                char* resolved = realpath(path.c_str(), nullptr);
                if (!resolved) throw Error(kExitInput, path + ": cannot write: " + errno_text(errno));
                final_ = resolved;
                std::free(resolved);
            } else {
                // A dangling link: the new file replaces the link itself and
                // is made as any new file is.
                replacing = false;
                st = {};
                st.st_mode = S_IFREG | (0666 & ~current_umask());
            }
        }
        if (S_ISDIR(st.st_mode)) throw Error(kExitInput, path + ": cannot write: " + errno_text(EISDIR));
        if (!S_ISREG(st.st_mode))
            throw Error(kExitInput, path + ": cannot write: not a regular file");
        if (input && st.st_dev == input->status().st_dev && st.st_ino == input->status().st_ino)
            throw Error(kExitInput, path + ": is the input file; dcr never overwrites its input");
        // Like cp: a file the user may not write is not replaced, though the
        // folder would allow it (root may, as with cp).
        if (replacing && faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0)
            throw Error(kExitInput, path + ": cannot write: " + errno_text(errno));
        mode_ = st.st_mode & 0777;
        if (replacing && (st.st_uid != geteuid() || st.st_gid != getegid())) {
            replace_owner_ = true;
            uid_ = st.st_uid;
            gid_ = st.st_gid;
        }
    } else if (errno == ENOENT) {
        mode_ = 0666 & ~current_umask();
    } else {
        throw Error(kExitInput, path + ": cannot write: " + errno_text(errno));
    }

    const size_t slash = final_.find_last_of('/');
    dir_ = slash == std::string::npos ? "." : final_.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
    if (base.empty()) throw Error(kExitInput, path + ": cannot write: " + errno_text(EISDIR));
    if (base.size() > NAME_MAX || final_.size() >= PATH_MAX)
        throw Error(kExitInput, path + ": cannot write: " + errno_text(ENAMETOOLONG));
    // In a sticky folder (such as /tmp) only the file's owner, the folder's
    // owner and root may replace a file: the final rename would fail.
    struct stat dir_st {};
    if (replacing && stat(dir_.c_str(), &dir_st) == 0 && (dir_st.st_mode & S_ISVTX) && geteuid() != 0 &&
        st.st_uid != geteuid() && dir_st.st_uid != geteuid())
        throw Error(kExitInput, path + ": cannot replace it: " + errno_text(EPERM) +
                                    " (the folder is sticky and the file is another user's)");
    temp_base_ = dir_ + "/." + (base.size() > 200 ? std::string() : base) + ".dcr-";

    // An unnamed file in the output's folder, which cannot outlive the
    // process; it gets its name only when complete. Where the file system
    // has no such files, a hidden named one.
    fd_ = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0 && access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) != 0) {
        // No /proc to link it through.
        close(fd_);
        fd_ = -1;
        errno = EOPNOTSUPP;
    }
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = temp_base_ + "XXXXXX";
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temp_ = name;
            InterruptGuard::watch(temp_);
        }
    }
    if (fd_ < 0) throw Error(kExitInput, path + ": cannot write: " + errno_text(errno));
    open_sndfile(input);
}

void OutputFile::open_sndfile(const InputFile* input) {
    const Opened opened = open_alone([&] { return sf_open_fd(fd_, SFM_WRITE, &info_, SF_FALSE); });
    sf_ = opened.sf;
    if (!sf_) {
        // A header that could not be written is the disk's fault, not the
        // format's.
        if (opened.error == SF_ERR_SYSTEM) throw Error(kExitWrite, name() + ": write failed: " + opened.reason);
        throw Error(kExitInput, unwritable(opened.reason));
    }
    if (input) copy_tags(input->handle());
    // 24-bit samples of the little-endian RIFF family are packed here and
    // written as bytes in large blocks (see InputFile).
    const int endian = info_.format & SF_FORMAT_ENDMASK;
    raw24_ = std::endian::native == std::endian::little && (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 &&
             riff_family(info_.format) && (endian == SF_ENDIAN_FILE || endian == SF_ENDIAN_LITTLE) &&
             sf_command(sf_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

namespace {

// libsndfile pads a chunk it writes to a multiple of four bytes, and then
// cannot read back a list of labels that ends in padding. The last label
// takes the padding instead, as NULs after its text.
void pad_label_list(std::vector<unsigned char>& list) {
    const size_t pad = (4 - list.size() % 4) % 4;
    if (pad == 0) return;
    size_t last = 0;
    for (size_t at = 4; at + 8 <= list.size();) {
        last = at;
        const uint32_t size = le32(&list[at + 4]);
        at += 8 + size + (size & 1);
    }
    if (last == 0) return;
    const uint32_t size = le32(&list[last + 4]);
    if (last + 8 + size + (size & 1) != list.size() || (size & 1)) return;
    put_le32(&list[last + 4], size + static_cast<uint32_t>(pad));
    list.insert(list.end(), pad, 0);
}

}  // namespace

// Carries over what describes the recording: text tags, the channel map, a
// broadcast extension, cue points, and, into the input's own format, the
// chunks of labels (LIST adtl) and iXML that field recorders write. A format
// that has no room for one of them simply goes without.
void OutputFile::copy_tags(SNDFILE* in) {
    for (int t = SF_STR_FIRST; t <= SF_STR_LAST; ++t)
        if (const char* s = sf_get_string(in, t)) sf_set_string(sf_, t, s);
    std::vector<int> map(info_.channels);
    if (sf_command(in, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        sf_command(sf_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
    SF_BROADCAST_INFO bext{};
    if (sf_command(in, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        sf_command(sf_, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    uint32_t cues = 0;
    if (sf_command(in, SFC_GET_CUE_COUNT, &cues, sizeof cues) == SF_TRUE && cues > 0) {
        // SF_CUES with room for every point: the count, then the points.
        const size_t bytes = sizeof(uint32_t) + size_t{cues} * sizeof(SF_CUE_POINT);
        std::vector<unsigned char> list(bytes + sizeof(SF_CUE_POINT));
        if (sf_command(in, SFC_GET_CUE, list.data(), static_cast<int>(bytes)) == SF_TRUE)
            sf_command(sf_, SFC_SET_CUE, list.data(), static_cast<int>(bytes));
    }
    if (!same_format_) return;
    for (const char* id : {"LIST", "iXML"}) {
        SF_CHUNK_INFO want{};
        std::memcpy(want.id, id, 4);
        want.id_size = 4;
        for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(in, &want); it; it = sf_next_chunk_iterator(it)) {
            SF_CHUNK_INFO chunk{};
            if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen == 0) continue;
            std::vector<unsigned char> data(chunk.datalen);
            chunk.data = data.data();
            if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) continue;
            // LIST INFO comes from the text tags above; only the labels' list
            // is copied as it is.
            if (std::memcmp(id, "LIST", 4) == 0) {
                if (data.size() < 4 || std::memcmp(data.data(), "adtl", 4) != 0) continue;
                pad_label_list(data);
                chunk.data = data.data();
                chunk.datalen = static_cast<unsigned>(data.size());
            }
            std::memcpy(chunk.id, id, 4);
            chunk.id_size = 4;
            sf_set_chunk(sf_, &chunk);
        }
    }
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (sf_) sf_close(sf_);
    sf_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty() && !committed_) {
        InterruptGuard::watch("");
        unlink(temp_.c_str());
    }
    temp_.clear();
}

std::string OutputFile::unwritable(const std::string& reason) const {
    return name() + ": libsndfile cannot write " + major_format_name(info_.format) + ", " +
           subtype_name(info_.format) + ", " + std::to_string(info_.channels) +
           (info_.channels == 1 ? " channel at " : " channels at ") +
           std::to_string(info_.samplerate) + " Hz (" + reason + ")";
}

void OutputFile::after_write(int64_t put, int64_t wanted) {
    if (put != wanted) {
        // Some codecs (FLAC) set up their encoder on the first write, and one
        // that refuses the file's parameters fails there: the input's format
        // cannot be written, the disk is fine. libsndfile's own message for
        // it names the wrong side of the codec.
        if (frames_written_ == 0 && sf_error(sf_) != SF_ERR_SYSTEM)
            throw Error(kExitInput, unwritable("its encoder refuses these parameters"));
        throw Error(kExitWrite, name() + ": write failed: " + sndfile_reason(sf_));
    }
    frames_written_ += put;
    // Starts the write-back of every 8 MiB as it is written, so that the
    // disk works while the rest is processed and the final fsync has little
    // left to wait for. Only a hint: the fsync still decides.
    constexpr off_t kStep = off_t{8} << 20;
    if (!to_stdout_ && fd_ >= 0) {
        const off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end - synced_to_ >= kStep) {
            sync_file_range(fd_, synced_to_, end - synced_to_, SYNC_FILE_RANGE_WRITE);
            synced_to_ = end;
        }
    }
}

void OutputFile::write(const int16_t* block, int64_t frames) {
    after_write(sf_writef_short(sf_, block, frames), frames);
}

void OutputFile::write(const int32_t* block, int64_t frames) {
    if (!raw24_) return after_write(sf_writef_int(sf_, block, frames), frames);
    const int64_t frame_bytes = 3 * int64_t{info_.channels};
    if (raw_.size() < static_cast<size_t>(frames * frame_bytes)) raw_.resize(static_cast<size_t>(frames * frame_bytes));
    pack24(block, raw_.data(), static_cast<size_t>(frames * info_.channels));
    const sf_count_t put = frames > 0 ? sf_write_raw(sf_, raw_.data(), frames * frame_bytes) : 0;
    after_write(put > 0 ? put / frame_bytes : put, frames);
}

void OutputFile::write(const float* block, int64_t frames) {
    after_write(sf_writef_float(sf_, block, frames), frames);
}

void OutputFile::write(const double* block, int64_t frames) {
    after_write(sf_writef_double(sf_, block, frames), frames);
}

namespace {

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_be32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// libsndfile counts the pad byte that follows an odd-sized AIFF sound chunk
// as one more frame, in the frame count and the chunk size it writes: an
// 8-bit mono file with an odd number of frames comes out one frame long.
// This puts both fields back to the frames written, leaving the pad byte
// as padding; it changes nothing unless both fields show exactly that.
// False when a write fails (errno tells why).
bool drop_aiff_pad_frame(int fd, int64_t frames) {
    unsigned char head[12];
    if (pread(fd, head, sizeof head, 0) != 12 || std::memcmp(head, "FORM", 4) != 0 ||
        std::memcmp(head + 8, "AIFF", 4) != 0)
        return true;
    off_t comm = -1, ssnd = -1;
    unsigned char ssnd_head[12] = {};
    for (off_t at = 12;;) {
        unsigned char chunk[12];
        if (pread(fd, chunk, sizeof chunk, at) != 12) break;
        const uint32_t size = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) comm = at;
        if (std::memcmp(chunk, "SSND", 4) == 0) {
            ssnd = at;
            std::memcpy(ssnd_head, chunk, sizeof chunk);
        }
        at += 8 + off_t{size} + (size & 1);
    }
    unsigned char count[4];
    if (comm < 0 || ssnd < 0 || pread(fd, count, 4, comm + 10) != 4) return true;
    const uint32_t offset = be32(ssnd_head + 8);
    const int64_t want = frames + 1;
    if (be32(count) != want || be32(ssnd_head + 4) != 8 + int64_t{offset} + want) return true;
    put_be32(count, static_cast<uint32_t>(frames));
    unsigned char size[4];
    put_be32(size, static_cast<uint32_t>(8 + int64_t{offset} + frames));
    return pwrite(fd, count, 4, comm + 10) == 4 && pwrite(fd, size, 4, ssnd + 4) == 4;
}

}  // namespace

void OutputFile::commit() {
    if (InterruptGuard::interrupted()) throw Error(kExitWrite, name() + ": interrupted; not written");
    const int rc = sf_close(sf_);
    sf_ = nullptr;
    if (rc != 0) throw Error(kExitWrite, name() + ": write failed: " + sf_error_number(rc));
    if (spool_ && !copy_to_stdout()) throw Error(kExitWrite, "standard output: write failed: " + errno_text(errno));
    if (to_stdout_) {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throw Error(kExitWrite, "standard output: write failed: " + errno_text(errno));
        committed_ = true;
        return;
    }
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && info_.channels == 1 &&
        (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8) && frames_written_ % 2 == 1 &&
        !drop_aiff_pad_frame(fd_, frames_written_))
        throw Error(kExitWrite, path_ + ": write failed: " + errno_text(errno));

    // A failure while the header or the encoder's last frames went out can
    // pass unreported; a file that reads back with every frame cannot.
    SF_INFO back{};
    const int check_fd = lseek(fd_, 0, SEEK_SET) == 0 ? dup(fd_) : -1;
    // A RAW file has no header: it reads back only with its own format.
    if ((info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        back.format = info_.format;
        back.channels = info_.channels;
        back.samplerate = info_.samplerate;
    }
    SNDFILE* check =
        check_fd >= 0 ? open_alone([&] { return sf_open_fd(check_fd, SFM_READ, &back, SF_TRUE); }).sf : nullptr;
    if (!check && check_fd >= 0) close(check_fd);
    const bool whole = check && back.frames == frames_written_;
    if (check) sf_close(check);
    // libsndfile writes a FLAC stream with no frames that it cannot open
    // again: an input without audio has no output in such a format.
    if (!whole && frames_written_ == 0)
        throw Error(kExitInput, path_ + ": not written: the input holds no audio frames, and libsndfile cannot write a " +
                                    major_format_name(info_.format) + " file without any");
    if (!whole) throw Error(kExitWrite, path_ + ": write failed: the written file does not read back whole");

    if (replace_owner_ && fchown(fd_, uid_, gid_) != 0) {
        // Keeping the owner is a courtesy; the mode still applies.
    }
    if (fchmod(fd_, mode_) != 0) throw Error(kExitWrite, path_ + ": cannot set the mode: " + errno_text(errno));
    if (fsync(fd_) != 0) throw Error(kExitWrite, path_ + ": write failed: " + errno_text(errno));

    // A signal after the rename finds no temporary name left to remove.
    if (InterruptGuard::interrupted()) throw Error(kExitWrite, path_ + ": interrupted; not written");
    if (temp_.empty()) link_into_place();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw Error(kExitWrite, path_ + ": write failed: " + errno_text(errno));
    if (InterruptGuard::interrupted()) throw Error(kExitWrite, path_ + ": interrupted; not written");
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw Error(kExitWrite, path_ + ": cannot move the finished file into place: " + errno_text(errno));
    committed_ = true;
    InterruptGuard::watch("");
    temp_.clear();
}

bool OutputFile::copy_to_stdout() {
    if (lseek(fd_, 0, SEEK_SET) != 0) return false;
    std::vector<unsigned char> buf(1 << 16);
    for (;;) {
        const ssize_t got = read_fully(fd_, buf.data(), buf.size(), -1);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t w = ::write(STDOUT_FILENO, buf.data() + put, static_cast<size_t>(got - put));
            if (w < 0 && errno == EINTR && !InterruptGuard::interrupted()) continue;
            if (w <= 0) return false;
            put += w;
        }
    }
}

// Gives the unnamed file a hidden name beside OUT, for the rename that
// replaces OUT in one step.
void OutputFile::link_into_place() {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_base_ + "XXXXXX";
        // A fresh unique name: mkstemp's, released at once.
        const int probe = mkostemp(name.data(), O_CLOEXEC);
        if (probe < 0) break;
        close(probe);
        unlink(name.c_str());
        if (linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            InterruptGuard::watch(temp_);
            return;
        }
        if (errno != EEXIST) break;
    }
    throw Error(kExitWrite, path_ + ": cannot move the finished file into place: " + errno_text(errno));
}

// ---------------------------------------------------------------- signals

InterruptGuard::InterruptGuard() {
    g_caught = 0;
    for (std::atomic<int>& state : g_slot_state) state = 0;
    g_int_installed = install(SIGINT, &g_old_int);
    g_term_installed = install(SIGTERM, &g_old_term);
    g_hup_installed = install(SIGHUP, &g_old_hup);
    // Past a file-size limit a write then fails with EFBIG, which the command
    // reports, instead of killing it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_xfsz_set = sigaction(SIGXFSZ, &ignore, &g_old_xfsz) == 0;
}

InterruptGuard::~InterruptGuard() {
    if (g_int_installed) sigaction(SIGINT, &g_old_int, nullptr);
    if (g_term_installed) sigaction(SIGTERM, &g_old_term, nullptr);
    if (g_hup_installed) sigaction(SIGHUP, &g_old_hup, nullptr);
    if (g_xfsz_set) sigaction(SIGXFSZ, &g_old_xfsz, nullptr);
    g_int_installed = g_term_installed = g_hup_installed = g_xfsz_set = false;
    for (std::atomic<int>& state : g_slot_state) state = 0;
    if (const int sig = g_caught) {
        g_caught = 0;
        raise(sig);
    }
}

void InterruptGuard::watch(const std::string& temp_path) {
    for (int i = 0; t_slot < 0 && i < kSlots; ++i) {
        int free = 0;
        if (g_slot_state[i].compare_exchange_strong(free, 1)) t_slot = i;
    }
    if (t_slot < 0) return;
    g_slot_state[t_slot] = 1;
    if (temp_path.empty() || temp_path.size() > PATH_MAX) {
        g_slot_state[t_slot] = 0;
        t_slot = -1;
        return;
    }
    std::memcpy(g_slot_path[t_slot], temp_path.c_str(), temp_path.size() + 1);
    g_slot_state[t_slot] = 2;
}

bool InterruptGuard::interrupted() { return g_caught != 0; }

}  // namespace dcrtool
