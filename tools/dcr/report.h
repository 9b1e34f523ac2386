/* SPDX-License-Identifier: MIT */
// The report printed after a run: as text for a person, or as one JSON
// object for scripts.
#ifndef DCR_TOOL_REPORT_H
#define DCR_TOOL_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dcrtool {

struct ChannelReport {
    // Fractions of full scale: the mean is the DC offset, the peak the
    // largest magnitude.
    double dc_before = 0, dc_after = 0, peak_before = 0, peak_after = 0;
    int instance = 0;  // the instance that processed the channel
    // The DC left is one the 16-bit filter cannot remove: it holds any
    // constant output from -4095 to 4096 (under 1/8 of full scale).
    bool dc_held = false;
    // The output's mean over its last one to two seconds (the whole file
    // when shorter): the offset the file ends on.
    double dc_end = 0;
    // The output has more DC than the input had: |dc_after| exceeds
    // |dc_before| by more than one step of 16 bits (1/32768).
    bool dc_added() const;
};

struct Report {
    std::string input, output;
    std::string format, subtype;
    std::string output_format;  // the major format OUT was written in
    std::string output_subtype; // and its sample format
    bool dry_run = false;       // nothing was written
    int bits = 16;  // bits per sample in the file
    uint32_t rate = 0;
    int channels = 0;
    int64_t frames = 0;
    std::string entry_point;
    bool wide = false;  // 16- or 8-bit samples went through the 32-bit filter (not --narrow)
    int64_t block_frames = 0;
    // False when the header's length was a placeholder (0 or 0xFFFFFFFF)
    // and the audio was read to the end of the file or stream instead.
    bool header_length_used = true;
    // The types of LIST chunks skipped as malformed (a sub-chunk runs past
    // the list's end): not read, not copied.
    std::vector<std::string> malformed_lists;
    // The size of the coding history of a broadcast extension that
    // libsndfile would not write (-1: none was left out).
    int64_t bext_dropped = -1;
    std::vector<ChannelReport> channel;
    std::vector<int64_t> went_idle;  // per instance
    double elapsed_s = 0;            // reading, processing and writing
    double library_s = 0;            // inside the library's calls

    double duration_s() const { return rate ? static_cast<double>(frames) / rate : 0.0; }
};

void print_text(std::FILE* out, const Report& r);
void print_json(std::FILE* out, const Report& r);

// A JSON string literal for any byte string: control characters escaped,
// bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(const std::string& s);

}  // namespace dcrtool

#endif  // DCR_TOOL_REPORT_H
