// SPDX-License-Identifier: MIT
// libsndfile's opens, one at a time: its one error slot for an open that
// failed, the reason in its messages, and standard error kept quiet while
// a decoder that prints warnings opens a file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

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

QuietStderr::QuietStderr(bool quiet) {
    if (!quiet) return;
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
}

QuietStderr::~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

std::mutex& stderr_lock() {
    static std::mutex m;
    return m;
}

}  // namespace dcrtool
