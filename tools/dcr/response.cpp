// SPDX-License-Identifier: MIT
// dcr response: the magnitude response of the filter that a configuration
// uses, measured by running sine tones through the library and comparing
// the output's component at the tone's frequency with the input's.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dcr.hpp"
#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLowestHz = 0.05;

const char kResponseUsage[] =
    "usage: dcr response --rate R --bits 16|32 [--points N]\n"
    "Runs sine tones at -6 dBFS, log-spaced from 0.05 Hz to R/2, through the filter that\n"
    "R and the sample width select (16: DCR_Process; 32: DCR_Process_24 up to 48000 Hz,\n"
    "DCR_Process_24_High_Precision above) in 10 ms blocks, and prints frequency_hz,gain_db.\n"
    "  --points N  number of frequencies, 2 to 1000 (default 64)\n";

struct Point {
    double hz;
    double gain_db;
};

template <typename T>
Point measure(uint32_t rate, double hz) {
    const double full_scale = sizeof(T) == 2 ? 32768.0 : 2147483648.0;
    const double amplitude = 0.5 * full_scale;
    // Whole cycles over at least a quarter of a second, so that the window
    // holds no partial cycle; the tone moves to the nearest such frequency.
    const double cycles = std::max(1.0, std::ceil(hz * 0.25));
    int64_t window = std::llround(cycles * rate / hz);
    window = std::max<int64_t>(window, static_cast<int64_t>(2 * cycles));
    const double f = cycles * rate / static_cast<double>(window);
    const double w = 2 * kPi * f / rate;
    // The tone starts with a step; its transient must have died away before
    // the window. The first-order filters' falls by e every 8192 samples;
    // the second-order filter's double pole needs about 2^20 samples to fall
    // below 10^-5.
    const int64_t block_frames = std::max<int64_t>(1, rate / 100);
    dcr::Stream stream(sizeof(T) == 2 ? dcr::Sample::s16 : dcr::Sample::s32, 1, rate,
                       static_cast<size_t>(block_frames));
    const int64_t settle = stream.entry_point() == dcr::EntryPoint::process_24_high_precision ? (int64_t{1} << 20) : 20 * 8192;
    const int64_t total = settle + window;

    std::vector<T> x(block_frames), y(block_frames);
    double xc = 0, xs = 0, yc = 0, ys = 0;
    for (int64_t start = 0; start < total; start += block_frames) {
        const int64_t n = std::min(block_frames, total - start);
        for (int64_t i = 0; i < n; ++i)
            x[i] = static_cast<T>(std::lround(amplitude * std::sin(w * static_cast<double>(start + i) + kPi / 4)));
        y.assign(x.begin(), x.begin() + n);
        stream.process(y.data(), static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            const int64_t k = start + i - settle;
            if (k < 0) continue;
            const double c = std::cos(w * static_cast<double>(k)), s = std::sin(w * static_cast<double>(k));
            xc += x[i] * c;
            xs += x[i] * s;
            yc += y[i] * c;
            ys += y[i] * s;
        }
    }
    const double gain = std::hypot(yc, ys) / std::hypot(xc, xs);
    return {f, gain > 0 ? 20 * std::log10(gain) : -400.0};
}

}  // namespace

int run_response(int argc, char** argv) {
    int64_t rate = 0, bits = 0, points = 64;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        if (a == "-h" || a == "--help") {
            std::fputs(kResponseUsage, stdout);
            return kExitOk;
        }
        std::string name = a, value;
        const size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        } else if (i + 1 < argc && argv[i + 1]) {
            value = argv[i + 1];
            if (name == "--rate" || name == "--bits" || name == "--points") ++i;
        }
        if (name == "--rate")
            rate = parse_count("--rate", value, 1000, 768000);
        else if (name == "--bits")
            bits = parse_count("--bits", value, 16, 32);
        else if (name == "--points")
            points = parse_count("--points", value, 2, 1000);
        else
            throw Error(kExitInput, "response: unknown argument \"" + a + "\"; see dcr response --help");
    }
    if (rate == 0 || (bits != 16 && bits != 32))
        throw Error(kExitInput, "response needs --rate R and --bits 16 or --bits 32; see dcr response --help");

    const double nyquist = rate / 2.0;
    std::printf("frequency_hz,gain_db\n");
    for (int64_t i = 0; i < points; ++i) {
        const double hz = kLowestHz * std::pow(nyquist / kLowestHz, static_cast<double>(i) / (points - 1));
        const Point p = bits == 16 ? measure<int16_t>(static_cast<uint32_t>(rate), hz)
                                   : measure<int32_t>(static_cast<uint32_t>(rate), hz);
        std::printf("%.6g,%.4f\n", p.hz, p.gain_db);
    }
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace dcrtool
