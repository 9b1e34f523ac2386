// SPDX-License-Identifier: MIT
// dcr --demo: a test signal that needs no input file: 8 s of 48 kHz stereo,
// 24-bit like most recordings at that rate, so it runs through
// DCR_Process_24. Tones and bursts ride on a DC offset, with stretches of
// digital silence long enough for the fade-out (10 ms hold and a 512-frame
// ramp at 48 kHz) and then the idle pass-through.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kSeconds = 8.0;
constexpr double kPi = 3.14159265358979323846;

// Deterministic noise, so the demo writes the same file every time.
class Noise {
public:
    double next() {  // uniform in [-1, 1)
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

// The value of channel ch at time t, as a fraction of full scale.
double demo_sample(int ch, double t, Noise& noise) {
    const double dc = ch == 0 ? 0.20 : -0.12;
    // A recording's noise floor, about -66 dBFS.
    const double floor = 0.0005 * (noise.next() + noise.next());
    if (t < 4.0) {
        // Steady tones, A4 on the left and E5 on the right.
        const double f = ch == 0 ? 440.0 : 659.26;
        const double onset = std::min(1.0, t / 0.005);
        return dc + floor + onset * (ch == 0 ? 0.25 : 0.20) * std::sin(2 * kPi * f * t);
    }
    if (t < 4.5) return 0.0;  // muted: digital silence
    if (t < 7.5) {
        // Bursts: 100 ms tone bursts with a Hann envelope every 250 ms.
        const double u = std::fmod(t - 4.5, 0.25);
        const double env = u < 0.1 ? 0.5 - 0.5 * std::cos(2 * kPi * u / 0.1) : 0.0;
        const double f = ch == 0 ? 1000.0 : 1500.0;
        return dc + floor + 0.4 * env * std::sin(2 * kPi * f * t);
    }
    return 0.0;
}

void make_directory(const std::string& dir) {
    // Creates the missing levels of DIR, like mkdir -p.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            throw Error(kExitInput, dir + ": cannot create the directory: " + std::strerror(errno));
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error(kExitInput, dir + ": not a directory");
}

}  // namespace

int run_demo(const std::string& dir, const Options& opts) {
    make_directory(dir);
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    const std::string in_path = prefix + "demo-in.wav", out_path = prefix + "demo-out.wav";

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    {
        OutputFile out(in_path, info);
        Noise noise;
        const int64_t total = static_cast<int64_t>(kSeconds * kRate);
        std::vector<int32_t> block(static_cast<size_t>(kRate / 100) * kChannels);
        for (int64_t start = 0; start < total; start += kRate / 100) {
            const int64_t frames = std::min<int64_t>(kRate / 100, total - start);
            for (int64_t f = 0; f < frames; ++f) {
                const double t = static_cast<double>(start + f) / kRate;
                for (int ch = 0; ch < kChannels; ++ch) {
                    // 24-bit values, left-justified as libsndfile expects.
                    const double v = std::lround(demo_sample(ch, t, noise) * 8388608.0);
                    block[f * kChannels + ch] = static_cast<int32_t>(std::max(-8388608.0, std::min(8388607.0, v))) * 256;
                }
            }
            out.write(block.data(), frames);
        }
        out.commit();
    }
    const Report r = process_file(in_path, out_path, opts);
    emit_report(r, opts);
    return kExitOk;
}

}  // namespace dcrtool
