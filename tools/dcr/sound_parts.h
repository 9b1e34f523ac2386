/* SPDX-License-Identifier: MIT */
// What the sound-file sources share among themselves, not with the rest of
// the command: libsndfile's error slot for opens, the sample layouts, pipe
// reads, the virtual-I/O source and the chunk repairs.
#ifndef DCR_TOOL_SOUND_PARTS_H
#define DCR_TOOL_SOUND_PARTS_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sound_files.h"

namespace dcrtool {

// ---------------------------------------------------------------- formats.cpp

// WAV, WAVEX, W64 and RF64: plain interleaved PCM after the header.
bool riff_family(int format);

bool lossy_subtype(int subtype);

// Bits per sample in the file (0: none to speak of) and how the samples are
// read: PCM and the lossless integer codecs as integers of their width,
// float and double as such, and every other codec (the lossy ones, whose
// decoders give floats, and any other libsndfile decodes) as floats, which
// lose nothing of a decoder's output.
struct Layout {
    int bits;
    SampleKind kind;
};
Layout layout_of(int subtype);

// A format's or sample format's name in libsndfile's table.
std::string format_info_name(int value);

// ---------------------------------------------------------------- sndfile_opens.cpp

std::string errno_text(int err);

// libsndfile's messages read "System error : No space left on device." for
// system failures; the line we print wants just the reason.
std::string sndfile_reason(SNDFILE* sf);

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
    explicit QuietStderr(bool quiet);
    ~QuietStderr();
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

// ---------------------------------------------------------------- source_io.cpp

// Reads up to n bytes at the fd's position (or at `at` for a regular file),
// through signals unless one asks the command to stop. Returns the bytes
// read, short only at the end; -1 with errno on failure.
ssize_t read_fully(int fd, unsigned char* p, size_t n, int64_t at, int wake_fd = -1);

// Opens IN for reading. A FIFO opens at once, without its writer (the
// first read waits for it, in wait_readable, until a signal ends the wait).
int open_input(const std::string& path);

// libsndfile's open of the source for reading, through the virtual I/O
// that reads it.
SNDFILE* open_source(Source& source, SF_INFO* info);

// ---------------------------------------------------------------- metadata_chunks.cpp

// A WAV file whose data chunk announces 0 bytes (a recorder stopped before
// it wrote the length) or 0xFFFFFFFF (a stream that could not know it) has
// its data run to the end: the header kept in memory gets the length that is
// there (for a pipe, the largest a RIFF header holds).
void replace_placeholder_length(Source& s);

// libsndfile's walk through a WAV file's LIST chunks adds each sub-chunk's
// size to a 32-bit count, and a size near 4 GiB brings it back to where it
// was, for ever, inside its open. A LIST chunk (of RIFF, RIFX or RF64) with a
// sub-chunk that runs past the list's end is therefore hidden from it: it
// reads "JUNK" for the chunk's id (Source::hidden_ids) and skips the chunk,
// which so goes neither into its tags nor into the output. A pipe's chunks
// before its audio are kept in the head for this (up to 16 MiB of them).
void hide_malformed_lists(Source& s);

// libsndfile counts the pad byte that follows an odd-sized AIFF sound chunk
// as one more frame, in the frame count and the chunk size it writes: an
// 8-bit mono file with an odd number of frames comes out one frame long
// (signed samples in AIFF, unsigned ones in AIFF-C).
// This puts both fields back to the frames written, leaving the pad byte
// as padding; it changes nothing unless both fields show exactly that.
// False when a write fails (errno tells why).
bool drop_aiff_pad_frame(int fd, int64_t frames);

}  // namespace dcrtool

#endif  // DCR_TOOL_SOUND_PARTS_H
