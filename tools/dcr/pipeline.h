/* SPDX-License-Identifier: MIT */
// The samples' way through the stream: read in large chunks, filtered,
// rounded to the output's resolution and written, with the figures of both
// sides taken on the way.
#ifndef DCR_TOOL_PIPELINE_H
#define DCR_TOOL_PIPELINE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dcr.hpp"
#include "figures.h"
#include "progress.h"
#include "sound_files.h"

namespace dcrtool {

// Where the output's sums stood at a point of the file.
struct Mark {
    int64_t frames = 0;
    std::vector<double> sum;
};

struct Processing {
    dcr::Stream stream;
    dcr::IdleModel idle;
    ChannelFigures before, after;
    double seconds = 0;  // inside the stream's calls
    // The output's DC at the end: marks a second apart, so that the last one
    // to two seconds lie between one of the two latest marks and the end.
    int64_t mark_every = 0;
    Mark earlier, latest;

    // Adds a block of output to the figures, marking every mark_every
    // frames.
    template <typename T>
    void add_output(const T* block, size_t frames) {
        const size_t channels = stream.channels();
        for (size_t done = 0; done < frames;) {
            const int64_t due = latest.frames + mark_every - after.frames();
            const size_t n = std::min(frames - done, static_cast<size_t>(std::max<int64_t>(1, due)));
            after.add(block + done * channels, n);
            done += n;
            if (after.frames() - latest.frames < mark_every) continue;
            earlier = latest;
            latest.frames = after.frames();
            latest.sum.resize(channels);
            for (size_t ch = 0; ch < channels; ++ch) latest.sum[ch] = after.sum(static_cast<int>(ch));
        }
    }
    // The output's mean over the last second or more (the whole file if it
    // is shorter).
    double dc_at_end(int ch) const {
        const Mark& from = after.frames() - latest.frames >= mark_every ? latest : earlier;
        const int64_t frames = after.frames() - from.frames;
        if (frames <= 0) return 0.0;
        const double start = from.sum.empty() ? 0.0 : from.sum[static_cast<size_t>(ch)];
        return (after.sum(ch) - start) / static_cast<double>(frames);
    }
};

// Runs every sample of `in` through p's stream in blocks of `block_frames`
// and writes the result to `out` (null for a dry run): as `sample` (wide16:
// 16-bit samples through a 32-bit stream), rounded to `round_bits` (0: the
// filter's own), written as floats or doubles where asked.
void pump_file(InputFile& in, OutputFile* out, Processing& p, dcr::Sample sample, bool wide16, int round_bits,
               bool float_out, bool double_out, int64_t block_frames, Progress& progress);

}  // namespace dcrtool

#endif  // DCR_TOOL_PIPELINE_H
