// SPDX-License-Identifier: MIT
// The input file: opened and checked (a cut file, an Ogg stream without its
// last page), a pipe spooled into a temporary file where libsndfile must
// seek, and the samples read with the end checked against the header.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pcm24.h"
#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

namespace {

constexpr size_t kHeadBytes = 1 << 16;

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
        // "(should be < N)" gives a limit of libsndfile's, not a length.
        if (!colon || *p == '<') continue;
        const unsigned long long announced = std::strtoull(colon + 1, nullptr, 10);
        const unsigned long long present = std::strtoull(p, nullptr, 10);
        if (announced > present && announced != 0xFFFFFFFFull) return true;
    }
    return false;
}

// libsndfile reads a broadcast extension of up to 10240 bytes; a larger one
// it skips, logging "bext : <size> (should be < 10240)". The coding
// history's size of such a chunk, or -1.
int64_t skipped_bext(SNDFILE* sf) {
    std::vector<char> log(32768, '\0');
    sf_command(sf, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
    for (const char* p = log.data(); (p = std::strstr(p, "bext : ")) != nullptr;) {
        p += std::strlen("bext : ");
        char* after = nullptr;
        const unsigned long long size = std::strtoull(p, &after, 10);
        if (after != p && std::strncmp(after, " (should be < ", 14) == 0) return size > 602 ? static_cast<int64_t>(size - 602) : 0;
    }
    return -1;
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
    hide_malformed_lists(source_);
    // An MP3 file: an ID3 tag or a frame's sync word first.
    const bool mpeg = (h.size() >= 3 && std::memcmp(h.data(), "ID3", 3) == 0) ||
                      (h.size() >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0);
    const Opened opened =
        open_alone([&] { return open_source(source_, &info_); }, mpeg);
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
    bext_skipped_ = skipped_bext(sf_);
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

}  // namespace dcrtool
