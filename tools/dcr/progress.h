/* SPDX-License-Identifier: MIT */
// The progress bar a long file shows on a terminal, and the clock it and the
// figures read.
#ifndef DCR_TOOL_PROGRESS_H
#define DCR_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace dcrtool {

double seconds_since(std::chrono::steady_clock::time_point t0);

// A bar on standard error, only for a terminal and only once a file has
// taken more than a second.
class Progress {
public:
    Progress(bool enabled, const std::string& name, int64_t total);
    ~Progress() { clear(); }

    void update(int64_t done);
    void clear();

private:
    bool enabled_;
    std::string name_;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    double last_ = 0;
    bool drawn_ = false;
};

}  // namespace dcrtool

#endif  // DCR_TOOL_PROGRESS_H
