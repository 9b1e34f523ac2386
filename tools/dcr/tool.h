/* SPDX-License-Identifier: MIT */
// What the command's parts share.
#ifndef DCR_TOOL_TOOL_H
#define DCR_TOOL_TOOL_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "report.h"

namespace dcrtool {

constexpr int64_t kMaxBlockFrames = 1 << 20;

struct Options {
    bool quiet = false;
    bool json = false;
    int64_t block_frames = 0;  // 0: 10 ms at the file's rate
    // 16- and 8-bit samples through the 32-bit filter (false: --narrow,
    // DCR_Process's own bits).
    bool wide = true;
    int bits = 0;              // --bits: 16, 24, 32, -1 for float; 0 not chosen
    bool dry_run = false;      // -n: read and filter, write nothing
};

// Runs the library over IN and writes OUT (nothing with dry_run); throws
// Error on any failure (nothing is left at OUT then).
Report process_file(const std::string& in, const std::string& out, const Options& opts);

// Where the report of a run that writes OUT goes: standard error when OUT
// is standard output, else standard output.
std::FILE* report_stream(const std::string& out_path);
// An Error, before any work, when that stream is closed (unless quiet).
void check_report_stream(const std::string& out_path, const Options& opts);

// Prints the report as the options ask.
void emit_report(const Report& r, const Options& opts);

// dcr --demo [DIR]: writes DIR/demo-in.wav, processes it into
// DIR/demo-out.wav and prints the report.
int run_demo(const std::string& dir, const Options& opts);

// dcr response ...: argv[0] is "response".
int run_response(int argc, char** argv);

// A whole number in [lo, hi], or an Error naming the option.
int64_t parse_count(const std::string& option, const std::string& text, int64_t lo, int64_t hi);

}  // namespace dcrtool

#endif  // DCR_TOOL_TOOL_H
