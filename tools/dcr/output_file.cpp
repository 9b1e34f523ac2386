// SPDX-License-Identifier: MIT
// The output file's creation and writes: which path is replaced (through a
// symlink, in a sticky folder, never the input), the mode and owner it
// keeps, the unnamed temporary file it is built in, and the samples
// written with an early write-back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "pcm24.h"
#include "sound_files.h"
#include "sound_parts.h"

namespace dcrtool {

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

}  // namespace dcrtool
