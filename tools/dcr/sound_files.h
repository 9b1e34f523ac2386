/* SPDX-License-Identifier: MIT */
// Reading and writing audio files through libsndfile, with the command's
// error rules: every failure is an Error naming the file, and the output is
// built in a temporary file beside its final path and renamed into place
// only when complete.
#ifndef DCR_TOOL_SOUND_FILES_H
#define DCR_TOOL_SOUND_FILES_H

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace dcrtool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitWrite = 1;  // a failure while writing the output
constexpr int kExitInput = 2;  // a usage or input error

// One line for standard error, without the "dcr: " prefix, and the exit
// status it leads to.
class Error : public std::runtime_error {
public:
    Error(int status, const std::string& line) : std::runtime_error(line), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The input's bytes as libsndfile's virtual I/O reads them: a regular file,
// or a pipe, FIFO or terminal read once from start to end. The first bytes
// are kept in memory, so that the header may be read again on a pipe and a
// WAV header whose data size is a placeholder (0, or 0xFFFFFFFF from a
// stream) can be shown to libsndfile with the length that is really there.
struct Source {
    int fd = -1;
    bool seekable = false;
    int64_t size = 0;            // of a regular file
    std::vector<unsigned char> head;
    int64_t pos = 0;             // where libsndfile reads next
    int64_t consumed = 0;        // bytes read from a pipe so far
    bool length_replaced = false;
    int error = 0;               // errno of a failed read
    int wake_fd = -1;            // an eventfd: a read waiting for a pipe ends when it is signalled
    bool spooled = false;        // a pipe copied into an unnamed temporary file first
    // Where a malformed LIST chunk's id starts: libsndfile reads "JUNK"
    // there and skips the chunk. The lists' types go into the report.
    std::vector<int64_t> hidden_ids;
    std::vector<std::string> malformed_lists;
};

// How the samples are read and filtered: as 16-bit integers (8- and 16-bit
// PCM, and codecs that decode to 16 bits), as 32-bit integers (24- and
// 32-bit PCM, 24- and 32-bit lossless codecs), or as floats or doubles
// (float files, and the lossy codecs, whose decoders give floats), which
// go through the 32-bit filter by the float rule of dcr_float.hpp.
enum class SampleKind { int16, int32, f32, f64 };

class InputFile {
public:
    // Opens and checks the file ("-": standard input): any file libsndfile
    // decodes that does not announce more audio than it holds. A pipe that
    // holds anything but a WAV file is first copied into an unnamed
    // temporary file in $TMPDIR (or /tmp), since libsndfile seeks in most
    // formats.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return path_; }
    const SF_INFO& info() const { return info_; }
    const struct stat& status() const { return st_; }
    SNDFILE* handle() const { return sf_; }
    // Bits per sample in the file: 8, 16, 24 or 32 for PCM, 32 for float,
    // 64 for double, 0 for a codec without a sample size (Vorbis, Opus, MP3).
    int container_bits() const { return container_bits_; }
    SampleKind kind() const { return kind_; }
    // 16 for samples filtered as 16-bit ones, else 32.
    int sample_bits() const { return kind_ == SampleKind::int16 ? 16 : 32; }
    // A lossy codec (Vorbis, Opus, MP3).
    bool lossy() const;
    // The header's length was a placeholder and the file was read to its end.
    bool length_from_header() const { return !source_.length_replaced; }
    // The types of the malformed LIST chunks that were skipped.
    const std::vector<std::string>& malformed_lists() const { return source_.malformed_lists; }
    // The coding history's size of a broadcast extension too large for
    // libsndfile to read, which is skipped; -1 for none.
    int64_t bext_skipped() const { return bext_skipped_; }
    // Frames announced, or -1 when unknown until the end.
    int64_t frames_expected() const;

    // Reads up to `frames` frames; returns the number read, 0 at the end.
    // A decoding error, or an end before the announced length, is an Error.
    int64_t read(int16_t* block, int64_t frames);
    int64_t read(int32_t* block, int64_t frames);
    int64_t read(float* block, int64_t frames);
    int64_t read(double* block, int64_t frames);
    // Ends any wait for a pipe, now or later, from any thread: the read
    // fails. For a run that is stopping.
    void cancel();

private:
    void open_checked();
    void spool(const std::string& name);
    int64_t frames_present();
    void release();
    int64_t after_read(int64_t got, int64_t wanted);

    std::string path_;
    Source source_;
    SNDFILE* sf_ = nullptr;
    SF_INFO info_{};
    struct stat st_ {};
    int container_bits_ = 16;
    SampleKind kind_ = SampleKind::int16;
    int64_t frames_read_ = 0;
    bool raw24_ = false;              // 24-bit little-endian PCM, read as bytes and unpacked here
    std::vector<unsigned char> raw_;  // the bytes of one read
    int64_t data_start_ = -1;  // where the audio data starts, as the open left the position
    int64_t bext_skipped_ = -1;
};

class OutputFile {
public:
    // Creates the temporary file beside `path` and opens it for the input's
    // format, with the input's tags. Refuses a path that is the input file
    // under any name.
    // `format` is the output's libsndfile format (see output_format); one
    // that cannot hold the input's samples is refused.
    OutputFile(const std::string& path, const InputFile& input, int format);
    // The same for a stream that comes from no file.
    OutputFile(const std::string& path, const SF_INFO& info);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temp_path() const { return temp_; }

    void write(const int16_t* block, int64_t frames);
    void write(const int32_t* block, int64_t frames);
    void write(const float* block, int64_t frames);
    void write(const double* block, int64_t frames);
    const SF_INFO& info() const { return info_; }
    // The coding history's size of a broadcast extension that OUT's format
    // holds but libsndfile would not take, so that it went without; -1 for none.
    int64_t bext_dropped() const { return bext_dropped_; }
    // Closes the file, checks that it reads back whole, gives it its mode
    // and renames it to its final path.
    void commit();
    // Removes the temporary file (safe to call more than once).
    void discard();

private:
    void create(const SF_INFO& info, const InputFile* input);
    void open_sndfile(const InputFile* input);
    void link_into_place();
    bool copy_to_stdout();
    std::string name() const { return to_stdout_ ? std::string("standard output") : path_; }
    void copy_tags(SNDFILE* in);
    void after_write(int64_t put, int64_t wanted);
    std::string unwritable(const std::string& reason) const;  // the line for a format it cannot write

    std::string path_;   // as given, for messages
    std::string final_;  // where the rename goes (the target of a symlink)
    std::string dir_;        // the folder of final_
    std::string temp_base_;  // the folder and the start of a hidden name
    std::string temp_;       // the temporary file's name, once it has one
    bool to_stdout_ = false;
    bool same_format_ = true;  // the input's format: its chunks may be copied
    bool spool_ = false;     // standard output is a pipe: copied there at the end
    int fd_ = -1;
    SNDFILE* sf_ = nullptr;
    SF_INFO info_{};
    mode_t mode_ = 0644;
    bool replace_owner_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int64_t frames_written_ = 0;
    bool raw24_ = false;              // 24-bit little-endian PCM, packed here and written as bytes
    std::vector<unsigned char> raw_;  // the bytes of one write
    off_t synced_to_ = 0;  // where the early write-back has reached
    bool committed_ = false;
    int64_t bext_dropped_ = -1;
};

// The format OUT is written in: the major format its extension names, if it
// names one libsndfile writes that differs from the input's, otherwise the
// input's. The sample format: `bits` (16, 24, 32, or -1 for float; 0: not
// chosen) where given; else the input's, if the major format holds it; a
// lossy input into a PCM format takes float, which keeps all its decoder
// gave; FLAC takes 24 bits for samples it cannot hold; Ogg takes Vorbis
// (Opus for .opus) and MPEG takes MP3. An Error when `bits` does not fit
// the format.
int output_format(const std::string& out_path, int input_format, int bits = 0);

// Format and sample format in words, e.g. "WAV (Microsoft)" and
// "Signed 24 bit PCM".
std::string major_format_name(int format);
std::string subtype_name(int format);

// While it lives, SIGINT and SIGTERM remove the registered temporary file and
// set a flag that the processing loop polls; on destruction the previous
// handlers come back and a caught signal is raised again, so the process ends
// the way its parent expects.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    // The calling thread's temporary file ("" to stop watching it).
    static void watch(const std::string& temp_path);
    static bool interrupted();
};

// Held while a file is opened (libsndfile's opens run one at a time, and
// standard error may point elsewhere during one); lines written to standard
// error while other threads open files take it too.
std::mutex& stderr_lock();

// The process's umask (read on the first call; call it before threads
// start).
mode_t current_umask();

}  // namespace dcrtool

#endif  // DCR_TOOL_SOUND_FILES_H
