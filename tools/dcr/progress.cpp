// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace dcrtool {

// Draws a one-line progress display on standard error, rewriting the same line after a carriage
// return. update() reads the steady clock, limits its own rate through last_ and sets drawn_;
// clear(), which the destructor also calls, erases the line only while drawn_ is set, so calling
// it twice does no harm.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Progress::Progress(bool enabled, const std::string& name, int64_t total)
    : enabled_(enabled && isatty(STDERR_FILENO)), name_(name), total_(total),
      start_(std::chrono::steady_clock::now()) {}

void Progress::update(int64_t done) {
    if (!enabled_) return;
    const double t = seconds_since(start_);
    // last_ starts at 0, so the first call past one second draws at once; later calls within 0.1 s
    // of a drawing return before any formatting.
    if (t < 1.0 || t - last_ < 0.1) return;
    last_ = t;
    char line[160];
    if (total_ > 0) {
        const double f = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        const int width = 30, filled = static_cast<int>(f * width);
        std::snprintf(line, sizeof line, "\r%.40s [%s%s] %3.0f%%  %.1f s", name_.c_str(),
                      std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                      100.0 * f, t);
    } else {
        std::snprintf(line, sizeof line, "\r%.40s %lld frames  %.1f s", name_.c_str(),
                      static_cast<long long>(done), t);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace dcrtool
