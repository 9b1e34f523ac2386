// SPDX-License-Identifier: MIT
// The recordings the hosts are tried on, and the DC offset they leave:
//
//   recording_dc prepare DIR < PATHS
//       every file named on standard input (one a line) that libsndfile reads
//       as 16-bit PCM and that lasts at least 1.5 s is written as a plain
//       16-bit WAV file DIR/NNNN.wav with the same samples; prints one line
//       for each: NNNN TAB RATE TAB CHANNELS TAB FRAMES TAB PATH. Files that
//       are no sound files, or of another sample format, or shorter, are
//       passed over.
//   recording_dc compare INDEX DIR SUFFIX
//       for each line of INDEX (as prepare printed them), DIR/NNNN.wav is the
//       recording and DIR/NNNN.SUFFIX what a host made of it: a sound file,
//       or raw 16-bit little-endian samples when SUFFIX ends in ".raw"; only
//       its first FRAMES frames count. Per channel, the DC offset is the mean
//       of the second half of those frames, in units of full scale (32768).
//       A channel is made worse when |DC after| > |DC before| + 0.0005.
//       Prints a line for each channel made worse (the first 20), then one
//       summary line:
//         channels C files F worse W largest-rise R (BEFORE -> AFTER at PATH:CHANNEL)
//       Exit status 0 when none is made worse, 1 when any is, 2 on an error
//       (an output missing, short or of another channel count).
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kAllowedRise = 0.0005;  // of full scale
constexpr size_t kShownWorse = 20;       // channels made worse that are named

struct Recording {
    std::string number;
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    std::string path;
};

class SoundFile {
public:
    SoundFile(const std::string& path, int mode, SF_INFO& info) : file_(sf_open(path.c_str(), mode, &info)) {}
    ~SoundFile() {
        if (file_) sf_close(file_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    SNDFILE* get() const { return file_; }

private:
    SNDFILE* file_;
};

std::string number_of(size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04zu", i);
    return buf;
}

// Reads the first `frames` frames of a file as 16-bit samples; false when
// the file cannot be read or holds fewer frames or other channels.
bool read_samples(const std::string& path, bool raw, int channels, int64_t frames, std::vector<int16_t>& out,
                  std::string& why) {
    SF_INFO info{};
    if (raw) {
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        info.channels = channels;
        info.samplerate = 8000;  // not used, but libsndfile wants one
    }
    SoundFile f(path, SFM_READ, info);
    if (!f.get()) {
        why = std::string("cannot read it: ") + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != channels) {
        why = std::to_string(info.channels) + " channels, not " + std::to_string(channels);
        return false;
    }
    out.assign(static_cast<size_t>(frames) * static_cast<size_t>(channels), 0);
    const sf_count_t got = sf_readf_short(f.get(), out.data(), frames);
    if (got != frames) {
        why = std::to_string(got) + " frames, fewer than the recording's " + std::to_string(frames);
        return false;
    }
    return true;
}

// Per channel, the mean of the second half of the frames, of full scale.
std::vector<double> second_half_dc(const std::vector<int16_t>& s, int channels, int64_t frames) {
    std::vector<double> dc(static_cast<size_t>(channels), 0.0);
    const int64_t from = frames / 2;
    for (int c = 0; c < channels; ++c) {
        int64_t sum = 0;
        for (int64_t i = from; i < frames; ++i) sum += s[static_cast<size_t>(i * channels + c)];
        dc[static_cast<size_t>(c)] = static_cast<double>(sum) / static_cast<double>(frames - from) / kFullScale;
    }
    return dc;
}

int prepare(const std::string& dir) {
    std::string path;
    size_t n = 0;
    while (std::getline(std::cin, path)) {
        if (path.empty()) continue;
        SF_INFO info{};
        SoundFile in(path, SFM_READ, info);
        if (!in.get() || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 || info.channels < 1 ||
            info.samplerate < 1 || 2 * info.frames < 3 * static_cast<sf_count_t>(info.samplerate))
            continue;
        std::vector<int16_t> s(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
        if (sf_readf_short(in.get(), s.data(), info.frames) != info.frames) {
            std::cerr << "recording_dc: " << path << ": cannot read its " << info.frames << " frames\n";
            return 2;
        }
        const std::string number = number_of(n++);
        SF_INFO out_info{};
        out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        out_info.channels = info.channels;
        out_info.samplerate = info.samplerate;
        const std::string out_path = dir + "/" + number + ".wav";
        SoundFile out(out_path, SFM_WRITE, out_info);
        if (!out.get() || sf_writef_short(out.get(), s.data(), info.frames) != info.frames) {
            std::cerr << "recording_dc: cannot write " << out_path << ": " << sf_strerror(out.get()) << "\n";
            return 2;
        }
        std::cout << number << '\t' << info.samplerate << '\t' << info.channels << '\t' << info.frames << '\t'
                  << path << '\n';
    }
    return 0;
}

int compare(const std::string& index, const std::string& dir, const std::string& suffix) {
    std::ifstream in(index);
    if (!in) {
        std::cerr << "recording_dc: cannot read " << index << "\n";
        return 2;
    }
    const bool raw = suffix.size() >= 4 && suffix.compare(suffix.size() - 4, 4, ".raw") == 0;
    std::string line;
    size_t files = 0, channels = 0, worse = 0;
    double rise = -1.0, rise_before = 0.0, rise_after = 0.0;
    std::string rise_at = "-";
    char buf[64];
    while (std::getline(in, line)) {
        Recording r;
        std::istringstream fields(line);
        std::getline(fields, r.number, '\t');
        fields >> r.rate >> r.channels >> r.frames;
        fields.ignore(1);
        std::getline(fields, r.path);
        if (r.number.empty() || r.channels < 1 || r.frames < 2 || r.path.empty()) {
            std::cerr << "recording_dc: " << index << ": bad line: " << line << "\n";
            return 2;
        }
        std::vector<int16_t> before, after;
        std::string why;
        const std::string in_path = dir + "/" + r.number + ".wav", out_path = dir + "/" + r.number + "." + suffix;
        if (!read_samples(in_path, false, r.channels, r.frames, before, why)) {
            std::cerr << "recording_dc: " << in_path << " (" << r.path << "): " << why << "\n";
            return 2;
        }
        if (!read_samples(out_path, raw, r.channels, r.frames, after, why)) {
            std::cerr << "recording_dc: the output for " << r.path << ", " << out_path << ": " << why << "\n";
            return 2;
        }
        const std::vector<double> dc_before = second_half_dc(before, r.channels, r.frames);
        const std::vector<double> dc_after = second_half_dc(after, r.channels, r.frames);
        for (int c = 0; c < r.channels; ++c) {
            const double b = dc_before[static_cast<size_t>(c)], a = dc_after[static_cast<size_t>(c)];
            const double d = std::fabs(a) - std::fabs(b);
            const std::string at = r.path + ":" + std::to_string(c);
            if (d > kAllowedRise && ++worse <= kShownWorse) {
                std::snprintf(buf, sizeof buf, "%+.6f -> %+.6f", b, a);
                std::cout << "worse " << buf << " at " << at << "\n";
            }
            if (d > rise) {
                rise = d;
                rise_before = b;
                rise_after = a;
                rise_at = at;
            }
            ++channels;
        }
        ++files;
    }
    if (worse > kShownWorse) std::cout << "worse: " << worse - kShownWorse << " more channels\n";
    std::snprintf(buf, sizeof buf, "%+.6f (%+.6f -> %+.6f", rise, rise_before, rise_after);
    std::cout << "channels " << channels << " files " << files << " worse " << worse << " largest-rise " << buf
              << " at " << rise_at << ")\n";
    return worse == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "prepare") == 0) return prepare(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3], argv[4]);
    std::cerr << "usage: recording_dc prepare DIR < PATHS\n"
                 "       recording_dc compare INDEX DIR SUFFIX\n";
    return 2;
}
