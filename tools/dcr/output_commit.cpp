// SPDX-License-Identifier: MIT
// The output's commit: closed, repaired where libsndfile wrote it wrong,
// read back whole, given its owner and mode, synced, and linked into place
// in one rename (or copied to a standard output that is a pipe).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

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

}  // namespace dcrtool
