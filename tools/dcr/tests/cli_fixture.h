// SPDX-License-Identifier: MIT
// What the dcr command's end-to-end tests share: files made and read with
// libsndfile, the library run directly on the same blocks and instance
// layout as the command, the report parsed as JSON, and the built command
// run as a child process in a folder of its own (DcrTest).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dcr.h"
#include "dcr.hpp"
#include "dcr_float.hpp"
#include "dcr_state.h"

namespace dcr_cli_test {

// ------------------------------------------------------------------ JSON

using Json = nlohmann::json;

// The report as JSON, strictly: text that is not valid JSON, or an object
// that names a key twice, fails the test (and gives null).
inline Json parse_json(const std::string& text) {
    std::vector<std::set<std::string>> keys;  // those of each object still open
    bool twice = false;
    const Json::parser_callback_t strict = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) twice = true;
        if (event == Json::parse_event_t::object_end) keys.pop_back();
        return true;
    };
    Json j = Json::parse(text, strict, /*allow_exceptions=*/false);
    const bool valid = !j.is_discarded() && !twice;
    EXPECT_TRUE(valid) << (twice ? "a key named twice in:\n" : "not valid JSON:\n") << text;
    return valid ? j : Json();
}

// ------------------------------------------------------------------ files

inline std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline std::set<std::string> list_dir(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Interleaved frames, left-justified in 32 bits as libsndfile's int
// functions see them.
struct Audio {
    SF_INFO info{};
    std::vector<int32_t> samples;
};

inline void write_audio(const std::string& path, int format, int channels, int rate, const std::vector<int32_t>& samples) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT || (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
        std::vector<double> d(samples.begin(), samples.end());
        for (double& v : d) v /= 2147483648.0;
        sf_writef_double(f, d.data(), static_cast<sf_count_t>(samples.size() / channels));
    } else {
        sf_writef_int(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    }
    ASSERT_EQ(sf_close(f), 0);
}

// Reads at 16 bits (for files of up to 16 bits, as the command processes
// them) or 32 bits, returned left-justified in 32 bits either way. A RAW
// file, which has no header, needs its format, channels and rate in `raw`.
inline Audio read_audio(const std::string& path, bool as16, const SF_INFO* raw = nullptr) {
    Audio a;
    if (raw) a.info = *raw;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return a;
    const size_t n = static_cast<size_t>(a.info.frames) * a.info.channels;
    a.samples.resize(n);
    if (as16) {
        std::vector<int16_t> s(n);
        EXPECT_EQ(sf_readf_short(f, s.data(), a.info.frames), a.info.frames);
        for (size_t i = 0; i < n; ++i) a.samples[i] = int32_t{s[i]} * 65536;
    } else {
        EXPECT_EQ(sf_readf_int(f, a.samples.data(), a.info.frames), a.info.frames);
    }
    sf_close(f);
    return a;
}

inline int bits_of(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 32;
    }
}

// One second of test audio per channel: a tone on a DC offset with a little
// noise, and stretches of digital silence long enough for a complete fade-out
// at any rate. Channel 3 never falls silent, so instances differ.
inline std::vector<int32_t> make_signal(int channels, int rate, int bits, int64_t frames) {
    std::vector<int32_t> s(static_cast<size_t>(frames) * channels);
    uint32_t noise = 12345;
    const double scale = std::ldexp(1.0, bits - 1);
    for (int64_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        for (int ch = 0; ch < channels; ++ch) {
            noise = noise * 1664525u + 1013904223u;
            const bool quiet = ch != 3 && ((t >= 0.30 + 0.03 * ch && t < 0.60) || t >= 0.90);
            double v = 0;
            if (!quiet) {
                const double dc = (ch % 2 ? -1 : 1) * (0.10 + 0.04 * ch);
                v = dc + 0.3 * std::sin(2 * M_PI * (300.0 + 110.0 * ch) * t) + 0.002 * ((noise >> 8) / 8388608.0 - 1.0);
            }
            const double q = std::max(-scale, std::min(scale - 1, std::round(v * scale)));
            s[f * channels + ch] = static_cast<int32_t>(q * std::ldexp(1.0, 32 - bits));
        }
    }
    return s;
}

inline std::string major_format_name_of(int format) {
    SF_FORMAT_INFO fi{};
    fi.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi);
    return fi.name ? fi.name : "";
}

// ------------------------------------------------------------------ the library, directly

struct Direct {
    std::vector<int32_t> out;           // left-justified, as written to the file
    std::vector<int64_t> went_idle;     // per channel, the count of its instance
    std::string entry_point;
};

// Runs the library the way the command is meant to: one instance for mono
// and stereo, one mono instance per channel otherwise, blocks of
// block_frames, and the result rounded to the file's resolution. Counts the
// times each instance went idle from the record itself.
// 8- and 16-bit samples take the 32-bit filter too (the command's default),
// as the left-justified 32-bit samples they are, and each result is rounded
// once to the file's resolution; with narrow (the command's --narrow) they
// take DCR_Process.
inline Direct run_direct(const std::vector<int32_t>& in, int channels, uint32_t rate, int bits, int64_t block_frames,
                  bool narrow = false) {
    Direct d;
    const bool wide = bits > 16 || !narrow;
    d.entry_point = !wide ? "DCR_Process" : rate > 48000 ? "DCR_Process_24_High_Precision" : "DCR_Process_24";
    const int instances = channels <= 2 ? 1 : channels;
    const int per = channels <= 2 ? channels : 1;
    std::vector<std::vector<unsigned char>> buffers(instances, std::vector<unsigned char>(DCR_BUFFER_SIZE));
    std::vector<void*> handles;
    for (auto& b : buffers) handles.push_back(DCR_Open(b.data(), per, rate, 0));
    std::vector<int64_t> idle_count(instances, 0);
    const int64_t frames = static_cast<int64_t>(in.size()) / channels;
    d.out = in;
    for (int64_t start = 0; start < frames; start += block_frames) {
        const int64_t n = std::min(block_frames, frames - start);
        for (int k = 0; k < instances; ++k) {
            DCR_State before, after;
            std::memcpy(&before, buffers[k].data(), sizeof before);
            std::vector<int32_t> s32;
            std::vector<int16_t> s16;
            for (int64_t f = 0; f < n; ++f)
                for (int c = 0; c < per; ++c) {
                    const int32_t v = in[(start + f) * channels + k * per + c];
                    s32.push_back(v);
                    s16.push_back(static_cast<int16_t>(v >> 16));
                }
            uint32_t ib = static_cast<uint32_t>(wide ? s32.size() * 4 : s16.size() * 2), ob = ib;
            const uint32_t want = ib;
            uint32_t got;
            if (!wide)
                got = DCR_Process(handles[k], s16.data(), &ib, s16.data(), &ob);
            else if (rate > 48000)
                got = DCR_Process_24_High_Precision(handles[k], s32.data(), &ib, s32.data(), &ob);
            else
                got = DCR_Process_24(handles[k], s32.data(), &ib, s32.data(), &ob);
            EXPECT_EQ(got, want);
            std::memcpy(&after, buffers[k].data(), sizeof after);
            if (before.idle == 0 && after.idle == 1) ++idle_count[k];
            size_t i = 0;
            for (int64_t f = 0; f < n; ++f)
                for (int c = 0; c < per; ++c, ++i) {
                    int64_t y = wide ? s32[i] : int64_t{s16[i]} * 65536;
                    // The file's resolution: round to the nearest step.
                    const double step = std::ldexp(1.0, 32 - bits);
                    const double top = std::ldexp(1.0, bits - 1);
                    const double q = std::max(-top, std::min(top - 1, std::floor(y / step + 0.5)));
                    y = static_cast<int64_t>(q * step);
                    d.out[(start + f) * channels + k * per + c] = static_cast<int32_t>(y);
                }
        }
    }
    for (int ch = 0; ch < channels; ++ch) d.went_idle.push_back(idle_count[channels <= 2 ? 0 : ch]);
    return d;
}

inline double mean_of(const std::vector<int32_t>& s, int channels, int ch) {
    const size_t frames = s.size() / channels;
    double sum = 0;
    for (size_t f = 0; f < frames; ++f) sum += s[f * channels + ch];
    return frames ? sum / frames / 2147483648.0 : 0.0;
}

inline double peak_of(const std::vector<int32_t>& s, int channels, int ch) {
    double peak = 0;
    for (size_t f = 0; f < s.size() / channels; ++f) peak = std::max(peak, std::fabs(double(s[f * channels + ch])));
    return peak / 2147483648.0;
}

// The mean of channel ch from frame `from` on, as a fraction of full scale.
inline double dc_from(const std::vector<int32_t>& s, int channels, int ch, int64_t from) {
    double sum = 0;
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    for (int64_t f = from; f < frames; ++f) sum += s[f * channels + ch];
    return frames > from ? sum / static_cast<double>(frames - from) / 2147483648.0 : 0.0;
}

// ------------------------------------------------------------------ float files

// Interleaved float or double samples of a file, as libsndfile decodes them.
template <typename F>
std::vector<F> read_samples(const std::string& path, SF_INFO* info_out = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return {};
    std::vector<F> v(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got;
    if constexpr (std::is_same_v<F, float>) got = sf_readf_float(f, v.data(), info.frames);
    else got = sf_readf_double(f, v.data(), info.frames);
    EXPECT_EQ(got, info.frames);
    sf_close(f);
    if (info_out) *info_out = info;
    return v;
}

// Writes float or double samples; false (with the reason) when libsndfile
// cannot write the format here.
template <typename F>
bool write_samples(const std::string& path, int format, int channels, int rate, const std::vector<F>& v,
                   std::string* why = nullptr) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        if (why) *why = sf_strerror(nullptr);
        return false;
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // the samples past full scale, into integer formats
    const sf_count_t frames = static_cast<sf_count_t>(v.size() / channels);
    sf_count_t put;
    if constexpr (std::is_same_v<F, float>) put = sf_writef_float(f, v.data(), frames);
    else put = sf_writef_double(f, v.data(), frames);
    const bool ok = sf_close(f) == 0 && put == frames;
    if (!ok && why) *why = "the write failed";
    return ok;
}

// A tone on a DC offset with a little noise, over the whole float range
// and past it (the clip at full scale), then digital silence.
template <typename F>
std::vector<F> float_signal(int channels, int rate, int64_t frames) {
    std::vector<F> v(static_cast<size_t>(frames) * channels);
    uint32_t noise = 777;
    for (int64_t f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(f) / rate;
            double x = 0;
            if (f < frames * 3 / 4)
                x = (ch % 2 ? -0.15 : 0.2) + 0.5 * std::sin(2 * M_PI * (220.0 + 50 * ch) * t) +
                    1e-4 * ((noise >> 8) / 8388608.0 - 1.0);
            if (f == frames / 3) x = 1.5;  // beyond full scale: clipped by the rule
            v[static_cast<size_t>(f) * channels + ch] = static_cast<F>(x);
        }
    return v;
}

// ------------------------------------------------------------------ running the command

struct Outcome {
    int status = -1;  // exit status, or -1 if ended by a signal
    int signal = 0;
    std::string out, err;
};

struct RunOptions {
    std::string cwd;
    rlim_t file_size_limit = 0;  // 0: none
    const std::string* stdin_bytes = nullptr;  // fed through a pipe
    bool stdout_pipe = false;                  // standard output is a pipe, not a file
    bool close_stdout = false;
    uid_t user = 0;                            // run as this user (when the test is root)
    std::string preload = {};                  // a shared object for LD_PRELOAD
    int deadline_s = 0;                        // > 0: killed (SIGKILL) if still running after so long
};

class DcrTest : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/dcr-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        work_ = root_ + "/work";
        ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    }
    void TearDown() override {
        for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
        nftw(root_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }

    std::string path(const std::string& name) const { return work_ + "/" + name; }

    // The command as another user can run it: the build tree may sit in a
    // folder only its owner enters (a clone in a mktemp folder), so the
    // executable and libdcr are copied into this test's own folder, which
    // the cases open to everyone.
    std::string reachable_command() {
        const std::string bin = root_ + "/bin", exe = bin + "/dcr";
        if (access(exe.c_str(), X_OK) == 0) return exe;
        mkdir(bin.c_str(), 0755);
        for (const auto& [from, to] : {std::pair<std::string, std::string>{DCR_CLI_PATH, exe},
                                       {DCR_LIB_PATH, bin + "/" + DCR_LIB_NAME}}) {
            write_bytes(to, read_bytes(from));
            chmod(to.c_str(), 0755);
        }
        return exe;
    }

    Outcome run(const std::vector<std::string>& args, const RunOptions& o = {}) {
        const std::string out_file = root_ + "/stdout", err_file = root_ + "/stderr";
        const bool other_user = o.user && geteuid() == 0;
        const std::string exe = other_user ? reachable_command() : DCR_CLI_PATH;
        const std::string lib_dir = root_ + "/bin";
        int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
        if (o.stdin_bytes && pipe(in_pipe) != 0) ADD_FAILURE() << "pipe";
        if (o.stdout_pipe && pipe(out_pipe) != 0) ADD_FAILURE() << "pipe";
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o.stdout_pipe ? out_pipe[1] : out, 1);
            dup2(err, 2);
            if (o.stdin_bytes) dup2(in_pipe[0], 0);
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
                if (fd >= 0) close(fd);
            if (o.close_stdout) close(1);
            signal(SIGINT, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
            if (other_user && (setgid(o.user) != 0 || setuid(o.user) != 0)) _exit(125);
            if (other_user) setenv("LD_LIBRARY_PATH", lib_dir.c_str(), 1);
            if (!o.preload.empty()) {
                setenv("LD_PRELOAD", o.preload.c_str(), 1);
                setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // a sanitized build
            }
            if (o.file_size_limit) {
                const rlimit lim{o.file_size_limit, o.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        Outcome r;
        std::thread feeder;
        if (o.stdin_bytes) {
            close(in_pipe[0]);
            feeder = std::thread([fd = in_pipe[1], bytes = o.stdin_bytes] {
                signal(SIGPIPE, SIG_IGN);
                for (size_t put = 0; put < bytes->size();) {
                    const ssize_t w = write(fd, bytes->data() + put, bytes->size() - put);
                    if (w <= 0) break;
                    put += static_cast<size_t>(w);
                }
                close(fd);
            });
        }
        if (o.stdout_pipe) {
            close(out_pipe[1]);
            char buf[65536];
            for (ssize_t got; (got = read(out_pipe[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(got));
            close(out_pipe[0]);
        }
        int status = 0;
        if (o.deadline_s > 0) {
            // A command that hangs fails the test instead of hanging it.
            bool ended = false;
            for (int i = 0; i < o.deadline_s * 100 && !(ended = waitpid(pid, &status, WNOHANG) == pid); ++i) usleep(10000);
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "still running after " << o.deadline_s << " s; killed";
            }
        } else {
            waitpid(pid, &status, 0);
        }
        if (feeder.joinable()) feeder.join();
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        if (!o.stdout_pipe) r.out = read_bytes(out_file);
        r.err = read_bytes(err_file);
        return r;
    }

    std::string good() { return make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000); }
    // A file cut in half.
    std::string truncated(const char* name, int format) {
        const std::string p = make(name, format, 2, 48000, 48000);
        const std::string bytes = read_bytes(p);
        write_bytes(p, bytes.substr(0, bytes.size() / 2));
        return p;
    }

    // Makes a test file; returns its path.
    std::string make(const std::string& name, int format, int channels, int rate, int64_t frames) {
        const std::string p = path(name);
        write_audio(p, format, channels, rate, make_signal(channels, rate, bits_of(format), frames));
        return p;
    }

    std::string root_, work_;
    std::vector<std::string> mounts_;
};

using BadInput = DcrTest;

using FloatInput = DcrTest;

}  // namespace dcr_cli_test
