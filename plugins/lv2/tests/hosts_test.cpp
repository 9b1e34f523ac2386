// SPDX-License-Identifier: MIT
// The bundle in the build tree run by real LV2 hosts on float WAV files this
// test writes, every control at the default the host gives it:
// lv2apply (libsndfile's float reads and writes, which copy float samples as
// they are), ffmpeg's lv2 filter and GStreamer's lv2 bridge (gst-plugins-bad,
// elements urn-libdcr-lv2-mono and -stereo). Their output files are read back
// here and compared bit for bit with the library's 32-bit stream on the
// blocks each host passes to run(): lv2apply calls run() once per frame;
// ffmpeg 5.1 calls it once per decoded frame of a WAV file, 4096 frames (the
// last one shorter); the bridge once per buffer, cut here to 10 ms by
// audiobuffersplit. No host announces a maximum block length, so the
// plugin's buffers are 4096 frames long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "expected.h"

extern char** environ;

namespace {

using lv2test::Planar;

void put16(std::string& s, uint16_t v) { s.append({char(v & 0xFF), char(v >> 8)}); }
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}
uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// A 32-bit float WAV file (WAVE_FORMAT_IEEE_FLOAT), little-endian host.
void write_wav(const std::string& path, const Planar& x, uint32_t rate) {
    const uint32_t channels = static_cast<uint32_t>(x.size()), frames = static_cast<uint32_t>(x[0].size());
    std::string s = "RIFF";
    put32(s, 4 + 8 + 16 + 8 + 4 + 8 + frames * channels * 4);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 3);
    put16(s, static_cast<uint16_t>(channels));
    put32(s, rate);
    put32(s, rate * channels * 4);
    put16(s, static_cast<uint16_t>(channels * 4));
    put16(s, 32);
    s += "fact";
    put32(s, 4);
    put32(s, frames);
    s += "data";
    put32(s, frames * channels * 4);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t bits;
            std::memcpy(&bits, &x[c][f], 4);
            put32(s, bits);
        }
    std::ofstream(path, std::ios::binary) << s;
}

// Reads a 32-bit float WAV file (plain or extensible); empty on any other.
Planar read_wav(const std::string& path, uint32_t* rate) {
    std::ifstream file(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return {};
    uint32_t channels = 0;
    for (size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const size_t size = get32(s, at + 4), body = at + 8;
        if (id == "fmt " && size >= 16 && body + size <= s.size()) {
            const uint16_t tag = get16(s, body);
            const bool is_float = tag == 3 || (tag == 0xFFFE && size >= 26 && get16(s, body + 24) == 3);
            if (!is_float || get16(s, body + 14) != 32) return {};
            channels = get16(s, body + 2);
            *rate = get32(s, body + 4);
        } else if (id == "data" && channels > 0) {
            const size_t bytes = std::min(size, s.size() - body), frames = bytes / (4 * channels);
            Planar x(channels, std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (size_t c = 0; c < channels; ++c) {
                    const uint32_t bits = get32(s, body + (f * channels + c) * 4);
                    std::memcpy(&x[c][f], &bits, 4);
                }
            return x;
        }
        at = body + size + (size & 1);
    }
    return {};
}

// The exit status of a command; `quiet` sends its standard output and error
// to /dev/null.
int run_command(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Case {
    const char* host;  // "lv2apply", "ffmpeg" or "gstreamer"
    size_t channels;
    uint32_t rate;
};

std::string rate_name(int rate) {  // 48000 -> 48k, 44100 -> 44k1
    std::string r = std::to_string(rate / 1000) + "k" + std::to_string(1000 + rate % 1000).substr(1);
    while (r.back() == '0') r.pop_back();
    return r;
}
std::string name_of(const Case& c) {
    return std::string(c.host) + "_" + std::to_string(c.channels) + "ch_" + rate_name(static_cast<int>(c.rate));
}

void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

class Hosts : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        setenv("LV2_PATH", DCR_LV2_PATH, 1);
        // A registry of the test's own, so that the bridge's elements are
        // those of this build's bundle.
        setenv("GST_REGISTRY", DCR_LV2_WORK_DIR "/gst-registry.bin", 1);
    }
};

TEST_P(Hosts, MatchTheStream) {
    const Case c = GetParam();
    const std::string host = c.host;
    const bool lv2apply = host == "lv2apply";
    const std::string tool = lv2apply ? DCR_LV2APPLY : host == "ffmpeg" ? DCR_FFMPEG : DCR_GST_LAUNCH;
    if (tool.empty()) GTEST_SKIP() << c.host << " not found";
    if (host == "gstreamer") {
        const std::string inspect = tool.substr(0, tool.rfind('/') + 1) + "gst-inspect-1.0";
        if (run_command({inspect, "lv2"}, true) != 0)
            GTEST_SKIP() << "GStreamer's lv2 plugin (gstreamer1.0-plugins-bad) not found";
    }
    const std::string uri = c.channels == 1 ? "urn:libdcr:lv2:mono" : "urn:libdcr:lv2:stereo";
    const std::string base = std::string(DCR_LV2_WORK_DIR) + "/" + name_of(c);
    const std::string in_path = base + "-in.wav", out_path = base + "-out.wav";
    std::remove(out_path.c_str());

    const Planar in = lv2test::test_signal(c.channels, c.rate, true);
    write_wav(in_path, in, c.rate);
    std::vector<std::string> command;
    size_t block = 4096;
    if (lv2apply) {
        command = {tool, "-i", in_path, "-o", out_path, uri};
        block = 1;
    } else if (host == "gstreamer") {
        std::string element = uri;
        for (char& ch : element)
            if (ch == ':') ch = '-';
        command = {tool, "-q", "filesrc", "location=" + in_path, "!", "wavparse", "!", "audiobuffersplit",
                   "output-buffer-duration=1/100", "!", element, "!", "wavenc", "!", "filesink",
                   "location=" + out_path};
        block = c.rate / 100;
    } else {
        // The URI's colons escaped for the filter's options and quoted for
        // the filter graph: lv2=p='urn\:libdcr\:lv2\:stereo'.
        std::string escaped;
        for (char ch : uri) escaped += ch == ':' ? std::string("\\:") : std::string(1, ch);
        command = {tool, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", in_path,
                   "-af", "lv2=p='" + escaped + "'", "-c:a", "pcm_f32le", out_path};
    }
    ASSERT_EQ(run_command(command), 0);

    uint32_t rate = 0;
    const Planar out = read_wav(out_path, &rate);
    ASSERT_EQ(out.size(), c.channels) << out_path;
    EXPECT_EQ(rate, c.rate);
    const Planar want = lv2test::expected_output(in, c.rate, block, 4096);
    EXPECT_EQ(lv2test::first_difference(out, want), "");
    EXPECT_NE(lv2test::first_difference(out, in), "") << "the output is the input";
}

INSTANTIATE_TEST_SUITE_P(Bundle, Hosts,
                         testing::Values(Case{"lv2apply", 1, 48000}, Case{"lv2apply", 2, 48000},
                                         Case{"lv2apply", 1, 96000}, Case{"lv2apply", 2, 96000},
                                         Case{"ffmpeg", 2, 48000}, Case{"ffmpeg", 2, 96000},
                                         Case{"gstreamer", 2, 48000}, Case{"gstreamer", 1, 96000}),
                         [](const testing::TestParamInfo<Case>& info) { return name_of(info.param); });

}  // namespace
