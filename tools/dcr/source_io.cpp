// SPDX-License-Identifier: MIT
// The input's bytes as libsndfile reads them: pipes, FIFOs and terminals
// waited for with poll, so that a signal or a stopping run ends the wait,
// and the virtual I/O that serves the header kept in memory, then the rest.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

namespace {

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

}  // namespace

ssize_t read_fully(int fd, unsigned char* p, size_t n, int64_t at, int wake_fd) {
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

namespace {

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

// The ids of the hidden chunks, as libsndfile is to read them.
void hide_ids(const Source& s, int64_t from, unsigned char* p, sf_count_t n) {
    for (const int64_t at : s.hidden_ids)
        for (int64_t i = std::max(at, from); i < std::min(at + 4, from + n); ++i) p[i - from] = "JUNK"[i - at];
}

sf_count_t source_read_bytes(void* ptr, sf_count_t count, void* user) {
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

sf_count_t source_read(void* ptr, sf_count_t count, void* user) {
    const Source& s = *static_cast<Source*>(user);
    const int64_t from = s.pos;
    const sf_count_t got = source_read_bytes(ptr, count, user);
    if (got > 0) hide_ids(s, from, static_cast<unsigned char*>(ptr), got);
    return got;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<Source*>(user)->pos; }

SF_VIRTUAL_IO g_source_io = {source_length, source_seek, source_read, source_write, source_tell};

}  // namespace

SNDFILE* open_source(Source& source, SF_INFO* info) { return sf_open_virtual(&g_source_io, SFM_READ, info, &source); }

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

}  // namespace dcrtool
