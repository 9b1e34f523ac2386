// SPDX-License-Identifier: MIT
// The dcr command end to end: files made with libsndfile, the built
// executable run as a child process, and its output and report compared with
// what direct library calls give for the same blocks and instance layout.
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

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <atomic>
#include <functional>
#include <type_traits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dcr.h"
#include "dcr.hpp"
#include "dcr_float.hpp"
#include "dcr_state.h"

namespace {

// ------------------------------------------------------------------ JSON
// A strict parser: anything that is not valid JSON fails the test.

struct Json {
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
    double number = 0;
    bool boolean = false;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    const Json& operator[](const std::string& key) const {
        static const Json missing;
        const auto it = object.find(key);
        return it == object.end() ? missing : it->second;
    }
    const Json& operator[](size_t i) const { return array.at(i); }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s_(text) {}

    bool parse(Json& out) {
        if (!value(out)) return false;
        space();
        return i_ == s_.size();
    }

private:
    void space() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (s_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    bool digits() {
        const size_t start = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        return i_ > start;
    }
    bool number(Json& out) {
        const size_t start = i_;
        if (s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        out.type = Json::kNumber;
        out.number = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
        return true;
    }
    bool string(std::string& out) {
        if (s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i_ + 4 > s_.size()) return false;
                unsigned cp = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = s_[i_++];
                    if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
                    cp = cp * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                // Enough for this test: the code points as UTF-8 (no surrogates).
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool value(Json& out) {
        space();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            out.type = Json::kObject;
            space();
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            for (;;) {
                space();
                std::string key;
                if (i_ >= s_.size() || !string(key)) return false;
                space();
                if (i_ >= s_.size() || s_[i_++] != ':') return false;
                if (out.object.count(key) || !value(out.object[key])) return false;
                space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == '}') return ++i_, true;
                if (s_[i_++] != ',') return false;
            }
        }
        if (c == '[') {
            ++i_;
            out.type = Json::kArray;
            space();
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            for (;;) {
                out.array.emplace_back();
                if (!value(out.array.back())) return false;
                space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ']') return ++i_, true;
                if (s_[i_++] != ',') return false;
            }
        }
        if (c == '"') {
            out.type = Json::kString;
            return string(out.string);
        }
        if (literal("true")) return out.type = Json::kBool, out.boolean = true, true;
        if (literal("false")) return out.type = Json::kBool, true;
        if (literal("null")) return true;
        return number(out);
    }

    const std::string& s_;
    size_t i_ = 0;
};

Json parse_json(const std::string& text) {
    Json j;
    EXPECT_TRUE(JsonParser(text).parse(j)) << "not valid JSON:\n" << text;
    return j;
}

// ------------------------------------------------------------------ files

std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::set<std::string> list_dir(const std::string& dir) {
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

void write_audio(const std::string& path, int format, int channels, int rate, const std::vector<int32_t>& samples) {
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
Audio read_audio(const std::string& path, bool as16, const SF_INFO* raw = nullptr) {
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

int bits_of(int format) {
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
std::vector<int32_t> make_signal(int channels, int rate, int bits, int64_t frames) {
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

std::string major_format_name_of(int format) {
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
Direct run_direct(const std::vector<int32_t>& in, int channels, uint32_t rate, int bits, int64_t block_frames,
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

double mean_of(const std::vector<int32_t>& s, int channels, int ch) {
    const size_t frames = s.size() / channels;
    double sum = 0;
    for (size_t f = 0; f < frames; ++f) sum += s[f * channels + ch];
    return frames ? sum / frames / 2147483648.0 : 0.0;
}

double peak_of(const std::vector<int32_t>& s, int channels, int ch) {
    double peak = 0;
    for (size_t f = 0; f < s.size() / channels; ++f) peak = std::max(peak, std::fabs(double(s[f * channels + ch])));
    return peak / 2147483648.0;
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
        waitpid(pid, &status, 0);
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

// ------------------------------------------------------------------ processing

struct FileCase {
    const char* label;
    const char* ext;
    int format;
    int channels;
    int rate;
    int64_t block_frames;  // 0: the default of 10 ms
    bool narrow = false;   // --narrow: DCR_Process for 8- and 16-bit samples
};

const FileCase kFileCases[] = {
    {"Wav16Stereo48k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0},
    {"Wav24Mono96k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 96000, 0},
    {"Wav32Stereo44k1", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, 0},
    {"Wavex16_6ch_48k", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, 0},
    {"Flac24_8ch_96k", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8, 96000, 0},
    {"Flac16Stereo44k1", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 0},
    {"Aiff8Mono22k05", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 22050, 0},
    {"WavU8Stereo11k025", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 11025, 0},
    {"W64_24Stereo192k", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 192000, 0},
    {"Rf64_16Mono32k", "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1, 32000, 0},
    {"Caf32Mono8k", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, 1, 8000, 0},
    {"Wav16OddBlocks", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 333},
    {"Wav24_6chPerFrame", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 48000, 1},
    // 32 channels: chunks shorter than one second, through the ring.
    {"Wavex24_32ch_48k", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 32, 48000, 0},
    {"Wavex24_32chLongBlocks", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 32, 48000, 36000},
    // --narrow: the exact bits of DCR_Process on the same blocks.
    {"Wav16Stereo48kNarrow", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0, true},
    {"Wavex16_6ch_48kNarrow", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, 0, true},
    {"Aiff8Mono22k05Narrow", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 22050, 0, true},
    {"Wav16OddBlocksNarrow", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 333, true},
    {"Flac16Stereo44k1Narrow", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 0, true},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

class Process : public DcrTest, public ::testing::WithParamInterface<FileCase> {};

// Output samples equal direct library calls with the same blocks and
// instances; the file keeps its format; the report's figures are those of
// the input and of the output as written.
TEST_P(Process, MatchesLibraryAndFigures) {
    const FileCase& c = GetParam();
    const int bits = bits_of(c.format);
    const int64_t frames = c.rate;  // one second
    const std::string in = path(std::string("in.") + c.ext), out = path(std::string("out.") + c.ext);
    write_audio(in, c.format, c.channels, c.rate, make_signal(c.channels, c.rate, bits, frames));
    const std::string in_bytes = read_bytes(in);

    std::vector<std::string> args{in, out, "--json"};
    if (c.block_frames) args.insert(args.begin(), {"--block-frames", std::to_string(c.block_frames)});
    if (c.narrow) args.insert(args.begin(), "--narrow");
    const Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const Audio input = read_audio(in, bits <= 16);
    const Audio output = read_audio(out, bits <= 16);
    EXPECT_EQ(output.info.format, c.format);
    EXPECT_EQ(output.info.channels, c.channels);
    EXPECT_EQ(output.info.samplerate, c.rate);
    ASSERT_EQ(output.info.frames, frames);
    const int64_t block = c.block_frames ? c.block_frames : std::max(1, c.rate / 100);
    const Direct d = run_direct(input.samples, c.channels, c.rate, bits, block, c.narrow);
    EXPECT_TRUE(output.samples == d.out) << "output differs from direct library calls";

    const Json j = parse_json(r.out);
    EXPECT_EQ(j["entry_point"].string, d.entry_point);
    EXPECT_EQ(j["sample_rate"].number, c.rate);
    EXPECT_EQ(j["channels"].number, c.channels);
    EXPECT_EQ(j["frames"].number, frames);
    EXPECT_EQ(j["bits"].number, bits);
    EXPECT_EQ(j["block_frames"].number, block);
    EXPECT_DOUBLE_EQ(j["duration_s"].number, 1.0);
    EXPECT_EQ(j["instances"].array.size(), c.channels <= 2 ? 1u : static_cast<size_t>(c.channels));
    ASSERT_EQ(j["channel"].array.size(), static_cast<size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const Json& k = j["channel"][ch];
        EXPECT_NEAR(k["dc_before"].number, mean_of(input.samples, c.channels, ch), 1e-9);
        EXPECT_NEAR(k["dc_after"].number, mean_of(d.out, c.channels, ch), 1e-9);
        EXPECT_NEAR(k["peak_before"].number, peak_of(input.samples, c.channels, ch), 1e-9);
        EXPECT_NEAR(k["peak_after"].number, peak_of(d.out, c.channels, ch), 1e-9);
        EXPECT_EQ(k["went_idle"].number, d.went_idle[ch]);
    }
    // The test signal falls silent twice on every channel but channel 3, so
    // every instance that sees a silent stretch goes idle twice.
    if (c.channels <= 2) {
        EXPECT_EQ(d.went_idle[0], 2);
    }
    if (c.channels > 3) {
        EXPECT_EQ(d.went_idle[3], 0);
    }
    EXPECT_GT(j["speed_x"].number, 0);

    EXPECT_EQ(read_bytes(in), in_bytes) << "the input changed";
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in." + std::string(c.ext), "out." + std::string(c.ext)}));
}

INSTANTIATE_TEST_SUITE_P(Files, Process, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.label); });

uint32_t be32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

void put_be32_at(std::string& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// 24-bit files of the RIFF family, which the command reads and writes as
// bytes: the output is byte for byte the file libsndfile's own integer
// writes make of the same samples, and a 24-bit AIFF (read and written
// through libsndfile's conversions) gives the same samples as the WAV.
TEST_F(DcrTest, TwentyFourBitOutputBytesAreLibsndfilesOwn) {
    const std::vector<int32_t> signal = make_signal(3, 48000, 24, 48001);
    std::vector<int32_t> from_wav;
    for (const auto& [ext, format] : std::initializer_list<std::pair<const char*, int>>{
             {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
             {"wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
             {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24},
             {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
             {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}}) {
        SCOPED_TRACE(major_format_name_of(format));
        const std::string in = path(std::string("in.") + ext), out = path(std::string("out.") + ext),
                          ref = path(std::string("ref.") + ext);
        write_audio(in, format, 3, 48000, signal);
        const Outcome r = run({"-q", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio a = read_audio(out, false);
        ASSERT_EQ(a.info.frames, 48001);
        ASSERT_EQ(a.info.format, format);
        write_audio(ref, format, 3, 48000, a.samples);
        EXPECT_TRUE(read_bytes(out) == read_bytes(ref)) << "the output differs from libsndfile's file";
        if (from_wav.empty()) from_wav = a.samples;
        EXPECT_TRUE(a.samples == from_wav) << "the samples differ from the WAV's";
        for (const std::string& p : {in, out, ref}) std::remove(p.c_str());
    }
}

// An 8-bit mono AIFF with an odd number of frames ends its sound chunk with
// a pad byte, which libsndfile would write as one more frame: the output
// keeps the input's frame count and reads back whole.
TEST_F(DcrTest, OddLengthEightBitMonoAiffKeepsItsFrameCount) {
    constexpr int kRate = 11025;
    constexpr int64_t kFrames = kRate;  // odd
    const std::string in = path("odd.aiff"), out = path("out.aiff");
    write_audio(in, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, kRate, make_signal(1, kRate, 8, kFrames));
    // Make it the file another writer would give: both counts say kFrames.
    std::string bytes = read_bytes(in);
    const size_t comm = bytes.find("COMM"), ssnd = bytes.find("SSND");
    ASSERT_NE(comm, std::string::npos);
    ASSERT_NE(ssnd, std::string::npos);
    put_be32_at(bytes, comm + 10, kFrames);
    put_be32_at(bytes, ssnd + 4, 8 + be32_at(bytes, ssnd + 8) + kFrames);
    write_bytes(in, bytes);
    const Audio input = read_audio(in, true);
    ASSERT_EQ(input.info.frames, kFrames);

    const Outcome r = run({"--quiet", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Audio output = read_audio(out, true);
    ASSERT_EQ(output.info.frames, kFrames);
    const Direct d = run_direct(input.samples, 1, kRate, 8, kRate / 100);
    EXPECT_TRUE(output.samples == d.out) << "output differs from direct library calls";
    const std::string written = read_bytes(out);
    EXPECT_EQ(written.size() % 2, 0u) << "the pad byte is kept";
}

// Silent stretches shorter than the fade-out, between bursts of signal,
// still add up: the instance goes idle once they reach hold plus ramp, as
// the library's record shows.
TEST_F(DcrTest, ShortGapsAddUpToIdle) {
    std::vector<int32_t> s;
    for (int burst = 0; burst < 20; ++burst) {
        for (int f = 0; f < 2400; ++f) s.push_back(static_cast<int32_t>(8000 + 3000 * std::sin(f * 0.05)) * 65536);
        s.insert(s.end(), 960, 0);  // two blocks of silence: 960 frames, less than 480 + 512
    }
    const std::string in = path("in.wav");
    write_audio(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, s);
    const Outcome r = run({in, path("out.wav"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Direct d = run_direct(read_audio(in, true).samples, 1, 48000, 16, 480);
    EXPECT_EQ(d.went_idle[0], 10);
    EXPECT_EQ(parse_json(r.out)["channel"][0]["went_idle"].number, d.went_idle[0]);
    EXPECT_TRUE(read_audio(path("out.wav"), true).samples == d.out);
}

// A DC offset on noise at the file's resolution: channel ch carries +dc or
// -dc (odd channels) and noise of the given RMS (0: pure DC).
std::vector<int32_t> offset_signal(int channels, int64_t frames, int bits, double dc, double noise_rms) {
    std::vector<int32_t> s(static_cast<size_t>(frames) * channels);
    uint64_t state = 0x0FF5E7;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const double scale = std::ldexp(1.0, bits - 1);
    for (size_t i = 0; i < s.size(); ++i) {
        // Four uniforms: near-Gaussian, unit variance.
        const double g = (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0);
        const double v = (i % channels % 2 ? -dc : dc) + noise_rms * g;
        const double q = std::max(-scale, std::min(scale - 1, std::round(v * scale)));
        s[i] = static_cast<int32_t>(q * std::ldexp(1.0, 32 - bits));
    }
    return s;
}

// The mean of channel ch from frame `from` on, as a fraction of full scale.
double dc_from(const std::vector<int32_t>& s, int channels, int ch, int64_t from) {
    double sum = 0;
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    for (int64_t f = from; f < frames; ++f) sum += s[f * channels + ch];
    return frames > from ? sum / static_cast<double>(frames - from) / 2147483648.0 : 0.0;
}

// The 16-bit filter (--narrow) holds any constant output from -4095 to
// 4096, so 8- and 16-bit files keep an offset under 1/8 of full scale; the
// report says so and names --narrow. By default (and with --wide) the
// samples take the 32-bit filter the rate picks, as direct 32-bit calls on
// the left-justified samples, each result rounded once to the file's
// resolution, and keep under 0.0005 of full scale; at 8 bits, under half a
// step (1/256): integer samples less a constant offset all round the same
// way, so up to half a step stays. The filter's time constant is about
// 8200 frames at every rate, so 8000 Hz needs 8 s where 48000 Hz needs 2 s;
// the high-precision filter (96000 Hz) settles more slowly than the
// first-order one too. With --narrow the output is exactly the 16-bit
// filter's.
TEST_F(DcrTest, DefaultRemovesTheOffsetsTheSixteenBitFilterHolds) {
    struct Row {
        const char* label;
        int format, channels, rate;
        double dc, noise_rms, settled_s;  // the DC is judged from settled_s to the end (half a second more)
    } rows[] = {
        {"16-bit stereo 48 kHz, DC 0.05 on -50 dBFS noise", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0.05, 0.00316, 2},
        {"16-bit mono 48 kHz, pure DC 0.2", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 0.2, 0, 2},
        {"16-bit mono 44.1 kHz, DC 0.03 on -50 dBFS noise", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.03, 0.00316, 2},
        {"16-bit mono 8 kHz, DC 0.05 on -50 dBFS noise", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0.05, 0.00316, 8},
        {"16-bit mono 8 kHz, pure DC 0.2", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0.2, 0, 8},
        {"16-bit mono 96 kHz, pure DC 0.2 (high precision)", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 96000, 0.2, 0, 4},
        {"16-bit stereo 96 kHz, DC 0.05 on -50 dBFS noise", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 96000, 0.05, 0.00316, 4},
        {"8-bit unsigned stereo 48 kHz, DC 0.1 on -40 dBFS noise", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 48000, 0.1, 0.01, 2},
        {"8-bit signed mono 22.05 kHz, pure DC 0.2", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 22050, 0.2, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const int bits = bits_of(row.format);
        const int64_t settled = static_cast<int64_t>(row.settled_s * row.rate);
        const int64_t frames = settled + row.rate / 2;
        const std::string in = path(row.format & SF_FORMAT_AIFF ? "in.aiff" : "in.wav");
        const std::string out = path(row.format & SF_FORMAT_AIFF ? "out.aiff" : "out.wav");
        write_audio(in, row.format, row.channels, row.rate, offset_signal(row.channels, frames, bits, row.dc, row.noise_rms));
        const Audio input = read_audio(in, false);
        const int64_t block = row.rate / 100;

        // --narrow: the 16-bit filter, exactly; the offset stays and the
        // report says why.
        Outcome r = run({"--json", "--narrow", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        Audio output = read_audio(out, false);
        EXPECT_TRUE(output.samples == run_direct(input.samples, row.channels, row.rate, bits, block, true).out)
            << "the --narrow output is the 16-bit filter's";
        Json j = parse_json(r.out);
        EXPECT_EQ(j["entry_point"].string, "DCR_Process");
        EXPECT_FALSE(j["wide"].boolean);
        for (int ch = 0; ch < row.channels; ++ch) {
            EXPECT_GT(std::fabs(dc_from(output.samples, row.channels, ch, settled)), row.dc / 2) << "channel " << ch;
            EXPECT_TRUE(j["channel"][ch]["dc_held"].boolean) << "channel " << ch;
        }
        r = run({"--narrow", in, out});
        EXPECT_NE(r.out.find("exact 16-bit output (--narrow) cannot remove; without --narrow it goes"), std::string::npos)
            << r.out;

        // The default: the 32-bit filter; the offset goes. --wide names it.
        for (const bool named : {false, true}) {
            SCOPED_TRACE(named ? "--wide" : "the default");
            std::vector<std::string> args{"--json", in, out};
            if (named) args.insert(args.begin(), "--wide");
            r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            output = read_audio(out, false);
            const Direct d = run_direct(input.samples, row.channels, row.rate, bits, block);
            EXPECT_TRUE(output.samples == d.out) << "the 32-bit filter, rounded once";
            j = parse_json(r.out);
            EXPECT_EQ(j["entry_point"].string, d.entry_point);
            EXPECT_TRUE(j["wide"].boolean);
            for (int ch = 0; ch < row.channels; ++ch) {
                const double left = bits == 8 ? 1.0 / 256 : 0.0005;
                EXPECT_LT(std::fabs(dc_from(output.samples, row.channels, ch, settled)), left) << "channel " << ch;
                EXPECT_FALSE(j["channel"][ch]["dc_held"].boolean) << "channel " << ch;
            }
        }
        r = run({in, out});
        EXPECT_EQ(r.out.find("--narrow) cannot remove"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(wide: the samples widened to 32 bits)"), std::string::npos) << r.out;
    }
    // A 24-bit file takes the 32-bit filter anyway: --narrow changes nothing.
    const std::string in = make("in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 9600);
    ASSERT_EQ(run({"-q", in, path("plain24.wav")}).status, 0);
    ASSERT_EQ(run({"-q", "--narrow", in, path("narrow24.wav")}).status, 0);
    EXPECT_EQ(read_bytes(path("plain24.wav")), read_bytes(path("narrow24.wav")));
}

// 8-bit results are rounded to 8 bits and clamped at the top: a step from
// the bottom to full scale overshoots, and must come out at full scale (255
// unsigned), not wrap to the bottom (0).
TEST_F(DcrTest, EightBitNarrowingClampsAtTheTop) {
    struct Row {
        int format;
        bool wide;
    } rows[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false},
                {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true},
                {SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, false},
                {SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, true}};
    for (const Row& row : rows) {
        const bool aiff = row.format & SF_FORMAT_AIFF;
        SCOPED_TRACE(std::string(aiff ? "signed 8-bit AIFF" : "unsigned 8-bit WAV") + (row.wide ? ", --wide" : ", --narrow"));
        std::vector<int32_t> s(480, INT32_MIN);    // the bottom: 0 unsigned
        s.insert(s.end(), 480, 127 * (1 << 24));  // full scale: 255 unsigned
        const std::string in = path(aiff ? "step.aiff" : "step.wav"), out = path(aiff ? "out.aiff" : "out.wav");
        write_audio(in, row.format, 1, 48000, s);
        std::vector<std::string> args{"-q", in, out};
        args.insert(args.begin(), row.wide ? "--wide" : "--narrow");
        ASSERT_EQ(run(args).status, 0);
        const Audio output = read_audio(out, false);
        ASSERT_EQ(output.samples.size(), s.size());
        EXPECT_EQ(output.samples[480], 127 * (1 << 24)) << "the first sample of the step";
        if (!aiff) {
            const std::string bytes = read_bytes(out);
            EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 480]), 255) << "as the file holds it";
        }
        EXPECT_TRUE(output.samples == run_direct(read_audio(in, false).samples, 1, 48000, 8, 480, !row.wide).out);
    }
}

std::string riff_chunk(const char* id, std::string body) {
    if (body.size() % 2) body += '\0';
    std::string c(id, 4);
    for (int i = 0; i < 4; ++i) c += static_cast<char>(body.size() >> (8 * i));
    return c + body;
}

std::string le32_bytes(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
}

// The chunk with this id (the first one whose data starts with `prefix`),
// as libsndfile reads it; "" when there is none.
std::string chunk_of(const std::string& path, const char* id, const std::string& prefix = "") {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return "";
    SF_CHUNK_INFO want{};
    std::memcpy(want.id, id, 4);
    want.id_size = 4;
    std::string found;
    for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(f, &want); it && found.empty(); it = sf_next_chunk_iterator(it)) {
        SF_CHUNK_INFO c{};
        sf_get_chunk_size(it, &c);
        std::string data(c.datalen, '\0');
        c.data = data.data();
        if (sf_get_chunk_data(it, &c) == SF_ERR_NO_ERROR && data.compare(0, prefix.size(), prefix) == 0) found = data;
    }
    sf_close(f);
    return found;
}

// What a field recorder writes beside the audio: cue points, their labels
// (LIST adtl) and iXML. They pass to an output of the same format; an
// output format without room for them goes without, and still works.
TEST_F(DcrTest, CuePointsLabelsAndIxmlCarryOver) {
    const std::string source = read_bytes(make("plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 9600));
    const size_t fmt = source.find("fmt "), data = source.find("data");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    std::string cues = le32_bytes(2);
    for (const uint32_t at : {1000u, 6000u})
        cues += le32_bytes(at == 1000 ? 1 : 2) + le32_bytes(at) + "data" + le32_bytes(0) + le32_bytes(0) + le32_bytes(at);
    const std::string labels = "adtl" + riff_chunk("labl", le32_bytes(1) + std::string("first", 6)) +
                               riff_chunk("labl", le32_bytes(2) + std::string("second", 7));
    const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>take</PROJECT></BWFXML>";
    const std::string body = "WAVE" + source.substr(fmt, 24) + riff_chunk("cue ", cues) + riff_chunk("LIST", labels) +
                             riff_chunk("iXML", ixml) + source.substr(data);
    write_bytes(path("in.wav"), "RIFF" + le32_bytes(static_cast<uint32_t>(body.size())) + body);

    ASSERT_EQ(run({"-q", path("in.wav"), path("out.wav")}).status, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open(path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    SF_CUES got{};
    ASSERT_EQ(sf_command(f, SFC_GET_CUE, &got, sizeof got), SF_TRUE);
    sf_close(f);
    ASSERT_EQ(got.cue_count, 2u);
    EXPECT_EQ(got.cue_points[0].sample_offset, 1000u);
    EXPECT_EQ(got.cue_points[1].sample_offset, 6000u);
    const std::string list = chunk_of(path("out.wav"), "LIST", "adtl");
    EXPECT_NE(list.find("first"), std::string::npos);
    EXPECT_NE(list.find("second"), std::string::npos);
    EXPECT_EQ(chunk_of(path("out.wav"), "iXML").substr(0, ixml.size()), ixml);
    EXPECT_EQ(read_audio(path("out.wav"), true).samples.size(), 9600u * 2);

    const Outcome flac = run({"-q", path("in.wav"), path("out.flac")});
    EXPECT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(read_audio(path("out.flac"), true).info.frames, 9600);
}

// A file that keeps its tags and channel map: they pass to the output.
TEST_F(DcrTest, TagsAndChannelMapCarryOver) {
    const std::string in = path("in.wav"), out = path("out.wav");
    {
        SF_INFO info{};
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24;
        info.channels = 3;
        info.samplerate = 48000;
        SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_set_string(f, SF_STR_TITLE, "take 7");
        int map[3] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_LFE};
        sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
        const std::vector<int32_t> s = make_signal(3, 48000, 24, 4800);
        sf_writef_int(f, s.data(), 4800);
        sf_close(f);
    }
    ASSERT_EQ(run({in, out, "-q"}).status, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    const char* title = sf_get_string(f, SF_STR_TITLE);
    EXPECT_STREQ(title ? title : "", "take 7");
    int map[3] = {};
    EXPECT_EQ(sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
    EXPECT_EQ(map[2], SF_CHANNEL_MAP_LFE);
    sf_close(f);
}

TEST_F(DcrTest, TextReportNamesTheEntryPointAndEveryChannel) {
    const std::string in = make("in.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, 48000);
    const Outcome r = run({in, path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* s : {"1.000 s", "48000 Hz", "6 channels", "DCR_Process_24 (wide", "6 mono instances",
                          "blocks of 480 frames", "DC before", "DC after", "peak before", "went idle", "real time"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << " missing from:\n" << r.out;
    const Outcome narrow = run({"--narrow", in, path("out.wav")});
    EXPECT_NE(narrow.out.find("DCR_Process (--narrow), 6 mono instances"), std::string::npos) << narrow.out;
    int rows = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" dBFS ") != std::string::npos) ++rows;
    EXPECT_EQ(rows, 6) << r.out;
}

TEST_F(DcrTest, QuietPrintsNothingOnSuccess) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    const Outcome r = run({"--quiet", in, path("out.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(path("out.wav")));
}

TEST_F(DcrTest, JsonEscapesAnyFileName) {
    const std::string name = "in \"quoted\" \\ tab\t\xff.wav";
    const std::string in = make(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 4800);
    const Outcome r = run({in, path("out\n.wav"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parse_json(r.out);
    EXPECT_EQ(j["input"].string, path("in \"quoted\" \\ tab\t\xEF\xBF\xBD.wav"));
    EXPECT_EQ(j["output"].string, path("out\n.wav"));
}

// Another existing file at OUT is replaced, keeping its mode; a new file
// gets the usual mode for the umask.
TEST_F(DcrTest, ReplacesAnExistingOutputKeepingItsMode) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    const std::string out = path("out.wav");
    write_bytes(out, "old contents");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(run({"-q", in, out}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_audio(out, true).info.frames, 4800);

    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(run({"-q", in, path("new.wav")}).status, 0);
    ASSERT_EQ(stat(path("new.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Writing through a symlink replaces its target and keeps the link.
TEST_F(DcrTest, WritesThroughASymlink) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    write_bytes(path("target.wav"), "old");
    ASSERT_EQ(symlink("target.wav", path("link.wav").c_str()), 0);
    ASSERT_EQ(run({"-q", in, path("link.wav")}).status, 0);
    struct stat st {};
    ASSERT_EQ(lstat(path("link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_audio(path("target.wav"), true).info.frames, 4800);
}

// ------------------------------------------------------------------ bad input

struct BadCase {
    const char* label;
    std::function<std::vector<std::string>(DcrTest&)> setup;  // returns the arguments
    int status;
    std::vector<std::string> message;  // parts of the one line on standard error
};

using BadInput = DcrTest;

// Each case gives one line on standard error naming the file and the
// reason, the right exit status, no output and no temporary file, and an
// untouched input.
TEST_F(BadInput, EachCaseGivesOneLineAndLeavesNothing) {
    const std::vector<BadCase> cases = {
        {"missing input", [](DcrTest& t) { return std::vector<std::string>{t.path("missing.wav"), t.path("out.wav")}; },
         2, {"missing.wav", "No such file or directory"}},
        {"input is a directory", [](DcrTest& t) {
             mkdir(t.path("dir.wav").c_str(), 0755);
             return std::vector<std::string>{t.path("dir.wav"), t.path("out.wav")}; },
         2, {"dir.wav", "Is a directory"}},
        {"input below a file", [](DcrTest& t) {
             write_bytes(t.path("plain"), "x");
             return std::vector<std::string>{t.path("plain/in.wav"), t.path("out.wav")}; },
         2, {"plain/in.wav", "Not a directory"}},
        {"not audio", [](DcrTest& t) {
             write_bytes(t.path("notes.wav"), "these are not the samples you are looking for\n");
             return std::vector<std::string>{t.path("notes.wav"), t.path("out.wav")}; },
         2, {"notes.wav", "not an audio file"}},
        {"empty file", [](DcrTest& t) {
             write_bytes(t.path("empty.wav"), "");
             return std::vector<std::string>{t.path("empty.wav"), t.path("out.wav")}; },
         2, {"empty.wav", "not an audio file"}},
        {"truncated wav", [](DcrTest& t) {
             return std::vector<std::string>{t.truncated("cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                                             t.path("out.wav")}; },
         2, {"cut.wav", "truncated"}},
        {"truncated aiff", [](DcrTest& t) {
             return std::vector<std::string>{t.truncated("cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24),
                                             t.path("out.aiff")}; },
         2, {"cut.aiff", "truncated"}},
        {"truncated flac", [](DcrTest& t) {
             return std::vector<std::string>{t.truncated("cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16),
                                             t.path("out.flac")}; },
         2, {"cut.flac"}},
        {"a FLAC rate its encoder refuses", [](DcrTest& t) {
             // A readable FLAC whose stream header says 403026 Hz: its
             // frames decode, but no FLAC encoder takes that rate back.
             const std::string in = t.make("odd-rate.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 4800);
             std::string bytes = read_bytes(in);
             const uint32_t rate = 403026;  // 20 bits from byte 18 of the file
             bytes[18] = static_cast<char>(rate >> 12);
             bytes[19] = static_cast<char>((rate >> 4) & 0xFF);
             bytes[20] = static_cast<char>(((rate & 0xF) << 4) | (static_cast<unsigned char>(bytes[20]) & 0x0F));
             write_bytes(in, bytes);
             return std::vector<std::string>{"--block-frames", "1", in, t.path("out.flac")}; },
         2, {"out.flac", "FLAC", "403026 Hz", "refuses"}},
        {"a FLAC stream without frames", [](DcrTest& t) {
             // Only the stream header: 48000 Hz, mono, 16 bits, length unknown.
             const unsigned char header[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0,
                                             0, 0, 0, 0x0B, 0xB8, 0x00, 0xF0};
             write_bytes(t.path("bare.flac"), std::string(reinterpret_cast<const char*>(header), sizeof header) +
                                                  std::string(20, '\0'));
             return std::vector<std::string>{t.path("bare.flac"), t.path("out.flac")}; },
         2, {"out.flac", "FLAC", "no audio frames"}},
        {"an empty WAV into FLAC", [](DcrTest& t) {
             return std::vector<std::string>{t.make("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0),
                                             t.path("out.flac")}; },
         2, {"out.flac", "empty.wav holds no audio frames", "FLAC"}},
        {"output in a missing directory", [](DcrTest& t) {
             return std::vector<std::string>{t.good(), t.path("nowhere/out.wav")}; },
         2, {"nowhere/out.wav", "No such file or directory"}},
        {"output is a directory", [](DcrTest& t) {
             mkdir(t.path("outdir").c_str(), 0755);
             return std::vector<std::string>{t.good(), t.path("outdir")}; },
         2, {"outdir", "Is a directory"}},
        {"output is a device", [](DcrTest& t) {
             return std::vector<std::string>{t.good(), "/dev/null"}; },
         2, {"/dev/null", "not a regular file"}},
        {"same path", [](DcrTest& t) {
             const std::string in = t.good();
             return std::vector<std::string>{in, in}; },
         2, {"in.wav", "is the input file"}},
        {"same file by another spelling", [](DcrTest& t) {
             const std::string in = t.good();
             return std::vector<std::string>{in, t.path("./../work/./in.wav")}; },
         2, {"in.wav", "is the input file"}},
        {"hard link to the input", [](DcrTest& t) {
             const std::string in = t.good();
             link(in.c_str(), t.path("hard.wav").c_str());
             return std::vector<std::string>{in, t.path("hard.wav")}; },
         2, {"hard.wav", "is the input file"}},
        {"symlink to the input", [](DcrTest& t) {
             const std::string in = t.good();
             symlink("in.wav", t.path("soft.wav").c_str());
             return std::vector<std::string>{in, t.path("soft.wav")}; },
         2, {"soft.wav", "is the input file"}},
        {"no arguments", [](DcrTest&) { return std::vector<std::string>{}; }, 2, {"expected IN and OUT"}},
        {"one argument", [](DcrTest& t) { return std::vector<std::string>{t.good()}; },
         2, {"expected IN and OUT"}},
        {"three arguments", [](DcrTest& t) {
             return std::vector<std::string>{t.good(), t.path("a.wav"), t.path("b.wav")}; },
         2, {"expected IN and OUT"}},
        {"unknown option", [](DcrTest& t) {
             return std::vector<std::string>{"--frobnicate", t.good(), t.path("out.wav")}; },
         2, {"--frobnicate"}},
        {"block size zero", [](DcrTest& t) {
             return std::vector<std::string>{"--block-frames", "0", t.good(), t.path("out.wav")}; },
         2, {"--block-frames", "\"0\""}},
        {"block size not a number", [](DcrTest& t) {
             return std::vector<std::string>{"--block-frames=ten", t.good(), t.path("out.wav")}; },
         2, {"--block-frames", "\"ten\""}},
        {"json and quiet together", [](DcrTest& t) {
             return std::vector<std::string>{"--json", "-q", t.good(), t.path("out.wav")}; },
         2, {"--json", "--quiet"}},
        {"block size missing", [](DcrTest& t) {
             return std::vector<std::string>{t.good(), t.path("out.wav"), "--block-frames"}; },
         2, {"--block-frames"}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        const std::vector<std::string> args = c.setup(*this);
        std::map<std::string, std::string> before;
        for (const std::string& name : list_dir(work_)) before[name] = read_bytes(path(name));

        const Outcome r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
        EXPECT_EQ(r.err.rfind("dcr: ", 0), 0u) << r.err;
        for (const std::string& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;

        // Nothing new, nothing changed.
        std::map<std::string, std::string> after;
        for (const std::string& name : list_dir(work_)) after[name] = read_bytes(path(name));
        EXPECT_TRUE(before == after) << "files changed or appeared";
    }
}

// A failure leaves an existing output file as it was.
TEST_F(BadInput, FailureLeavesAnExistingOutputAlone) {
    const std::string in = truncated("cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_bytes(path("out.wav"), "keep me");
    const Outcome r = run({in, path("out.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_bytes(path("out.wav")), "keep me");
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"cut.wav", "out.wav"}));
}

void expect_write_failure(const Outcome& r, const std::string& out_name, const char* reason) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(out_name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
}

// A full disk, on a tiny tmpfs (needs the right to mount).
TEST_F(DcrTest, FullDiskFailsWhileWritingAndLeavesNothing) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 48000);  // 288 kB
    const std::string disk = root_ + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounts_.push_back(disk);
    const Outcome r = run({in, disk + "/out.wav"});
    expect_write_failure(r, disk + "/out.wav", "No space left on device");
    EXPECT_TRUE(list_dir(disk).empty());
}

// The same failure through a file-size limit, which needs no privilege: the
// limit's signal (SIGXFSZ, fatal by default) does not end the command.
TEST_F(DcrTest, FileSizeLimitFailsWhileWritingAndLeavesNothing) {
    for (const char* name : {"in.flac", "in.wav"}) {
        SCOPED_TRACE(name);
        const int format = name[3] == 'f' ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const std::string in = make(name, format, 2, 48000, 48000);
        RunOptions o;
        o.file_size_limit = 16384;
        const std::string out = path(std::string("out") + (name + 2));
        const Outcome r = run({in, out}, o);
        EXPECT_EQ(r.signal, 0);
        expect_write_failure(r, out, "File too large");
        EXPECT_EQ(list_dir(work_), (std::set<std::string>{name}));
        unlink(in.c_str());
    }
}

// An fsync that fails (an I/O error as the data reaches the disk) is a
// write failure like the others: the output never takes its name. The
// shim makes fsync and fdatasync return EIO.
TEST_F(DcrTest, AFailingSyncFailsWhileWritingAndLeavesNothing) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    RunOptions o;
    o.preload = DCR_FAIL_FSYNC_PATH;
    const Outcome r = run({in, path("out.wav")}, o);
    expect_write_failure(r, path("out.wav"), "Input/output error");
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in.wav"}));
    write_bytes(path("out.wav"), "keep me");
    EXPECT_EQ(run({in, path("out.wav")}, o).status, 1);
    EXPECT_EQ(read_bytes(path("out.wav")), "keep me");
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in.wav", "out.wav"}));
}

// A disk that is full before the start: a write failure, not a format
// that cannot be written.
TEST_F(DcrTest, DiskFullBeforeTheStartIsAWriteFailure) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    const std::string disk = root_ + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounts_.push_back(disk);
    write_bytes(disk + "/filler", std::string(1 << 20, 'x'));  // as much as fits
    const std::set<std::string> before = list_dir(disk);
    const Outcome r = run({in, disk + "/out.wav"});
    expect_write_failure(r, disk + "/out.wav", "No space left on device");
    EXPECT_EQ(list_dir(disk), before);
}

// The report is part of the work: a report that cannot be written is an
// error. A closed standard output is found before anything is written.
TEST_F(DcrTest, AReportThatCannotBeWrittenIsAnError) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    RunOptions closed;
    closed.close_stdout = true;
    const Outcome c = run({in, path("out.wav")}, closed);
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("Bad file descriptor"), std::string::npos) << c.err;
    EXPECT_FALSE(exists(path("out.wav")));
    EXPECT_EQ(run({"--quiet", in, path("quiet.wav")}, closed).status, 0) << "nothing to print, nothing lost";

    const pid_t pid = fork();
    if (pid == 0) {
        const int full = open("/dev/full", O_WRONLY);
        const int null = open("/dev/null", O_WRONLY);
        if (full < 0 || null < 0) _exit(126);
        dup2(full, 1);
        dup2(null, 2);
        execl(DCR_CLI_PATH, DCR_CLI_PATH, "--json", in.c_str(), path("full.wav").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
}

// True once the process has a file open in the work folder (its unnamed
// output file, which /proc shows as "work/#NNN (deleted)").
bool wait_for_open_output(pid_t pid, const std::string& folder_hint = "/work/") {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int i = 0; i < 1000; ++i) {
        for (const std::string& fd : list_dir(fds)) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, n).find(folder_hint) != std::string::npos) return true;
        }
        usleep(10000);
    }
    return false;
}

// Starts the command on a new FIFO as IN and work/out.wav as OUT, with
// `sig` at its default action and its output thrown away.
pid_t start_on_fifo(const std::string& fifo, const std::string& out, int sig) {
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        signal(sig, SIG_DFL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(DCR_CLI_PATH, DCR_CLI_PATH, fifo.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The status of pid once it has ended, within 5 s of the signal.
int wait_after_signal(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "still running 5 s after the signal";
    }
    return status;
}

// A signal while the input is still arriving: the output, still unnamed,
// goes with the process, even on SIGKILL, and the command ends by the
// signal, as its parent expects.
TEST_F(DcrTest, ASignalMidWayLeavesNothing) {
    const std::string source = make("source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000);
    const std::string wav = read_bytes(source);
    unlink(source.c_str());
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = start_on_fifo(root_ + "/fifo", path("out.wav"), sig);
        ASSERT_GT(pid, 0);
        const int fd = open((root_ + "/fifo").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Half of the file: the command opens its output and waits for the rest.
        ASSERT_EQ(write(fd, wav.data(), wav.size() / 2), static_cast<ssize_t>(wav.size() / 2));
        EXPECT_TRUE(wait_for_open_output(pid));
        EXPECT_TRUE(list_dir(work_).empty()) << "the temporary file has no name while it is written";
        kill(pid, sig);
        const int status = wait_after_signal(pid);  // the blocked read ends on the signal
        close(fd);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_TRUE(list_dir(work_).empty());
    }
}

// A FIFO that no writer opens: SIGINT, SIGTERM and SIGHUP each end the
// wait, and the command ends by that signal (a shell shows 128 + N).
TEST_F(DcrTest, SignalsEndTheWaitForAFifo) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = start_on_fifo(root_ + "/fifo", path("out.wav"), sig);
        ASSERT_GT(pid, 0);
        usleep(100000);  // the command is waiting in open()
        kill(pid, sig);
        const int status = wait_after_signal(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_TRUE(list_dir(work_).empty());
    }
}

// A WAV whose data size is a placeholder is read to its end, from a file
// and from a pipe, and the report says that the header's length was not
// used.
TEST_F(DcrTest, PlaceholderDataSizesAreReadToTheEnd) {
    // An odd frame count: a length cut to a multiple of anything but the
    // block alignment (4 bytes) would lose the last frame.
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48001);
    ASSERT_EQ(run({"-q", in, path("ref.wav")}).status, 0);
    const std::string reference = read_bytes(path("ref.wav"));
    const std::string good = read_bytes(in);
    const size_t data = good.find("data");
    ASSERT_NE(data, std::string::npos);
    for (const uint32_t placeholder : {0u, 0xFFFFFFFFu}) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::to_string(placeholder) + (piped ? " through a pipe" : " in a file"));
            std::string bytes = good;
            for (const size_t at : {size_t{4}, data + 4})
                for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(placeholder >> (8 * i));
            write_bytes(path("odd.wav"), bytes);
            RunOptions o;
            if (piped) o.stdin_bytes = &bytes;
            const Outcome r = run({"--json", piped ? "-" : path("odd.wav"), path("out.wav")}, o);
            ASSERT_EQ(r.status, 0) << r.err;
            const Json j = parse_json(r.out);
            EXPECT_EQ(j["frames"].number, 48001);
            EXPECT_EQ(j["header_length_used"].type, Json::kBool);
            EXPECT_FALSE(j["header_length_used"].boolean);
            EXPECT_EQ(read_audio(path("out.wav"), true).samples, read_audio(path("ref.wav"), true).samples);
        }
    }
    const Outcome text = run({path("odd.wav"), path("out.wav")});
    EXPECT_NE(text.out.find("header's length is a placeholder"), std::string::npos) << text.out;
    const Outcome plain = run({"--json", in, path("out.wav")});
    EXPECT_TRUE(parse_json(plain.out)["header_length_used"].boolean);
    (void)reference;
}

// "-" reads standard input and writes standard output (a pipe gets the
// finished file); the report goes to standard error then. The result is
// the file's, byte for byte.
TEST_F(DcrTest, StandardInputAndOutput) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, 48000);
    ASSERT_EQ(run({"-q", in, path("ref.wav")}).status, 0);
    const std::string bytes = read_bytes(in);
    RunOptions o;
    o.stdin_bytes = &bytes;
    o.stdout_pipe = true;
    const Outcome r = run({"--json", "-", "-"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_bytes(path("ref.wav")));
    EXPECT_EQ(parse_json(r.err)["frames"].number, 48000);
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in.wav", "ref.wav"}));
}

// Outputs that cannot be written are refused before any work, with the
// reason, and leave everything as it was.
TEST_F(DcrTest, UnwritableOutputsAreRefusedBeforeAnyWork) {
    const uid_t nobody = 65534;
    struct Case {
        const char* label;
        std::function<std::string(DcrTest&)> setup;  // returns OUT
        uid_t user;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a read-only file (mode 444)", [](DcrTest& t) {
             write_bytes(t.path("ro.wav"), "keep");
             chmod(t.path("ro.wav").c_str(), 0444);
             if (geteuid() == 0) chown(t.path("ro.wav").c_str(), 65534, 65534);
             return t.path("ro.wav"); },
         nobody, "Permission denied"},
        {"a folder the user may not write", [](DcrTest& t) {
             mkdir(t.path("locked").c_str(), 0555);
             return t.path("locked/out.wav"); },
         nobody, "Permission denied"},
        {"a name longer than the file system takes", [](DcrTest& t) { return t.path(std::string(300, 'n') + ".wav"); },
         0, "File name too long"},
        {"another user's file in a sticky folder", [](DcrTest& t) {
             write_bytes(t.path("theirs.wav"), "keep");
             chmod(t.path("theirs.wav").c_str(), 0666);  // writable: only the folder forbids it
             chmod(t.work_.c_str(), 01777);
             return t.path("theirs.wav"); },
         nobody, "sticky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
        chmod(in.c_str(), 0644);
        chmod(root_.c_str(), 0755);
        if (c.user && geteuid() == 0) chmod(work_.c_str(), 0777);
        const std::string out = c.setup(*this);
        if (c.user && geteuid() != 0 && std::string(c.reason) == "sticky") continue;  // needs two users
        std::map<std::string, std::string> before;
        for (const std::string& name : list_dir(work_)) before[name] = read_bytes(path(name));
        RunOptions o;
        o.user = c.user;
        const Outcome r = run({in, out}, o);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        std::map<std::string, std::string> after;
        for (const std::string& name : list_dir(work_)) after[name] = read_bytes(path(name));
        EXPECT_TRUE(before == after);
    }
    // Root replaces a read-only file, as cp does.
    if (geteuid() == 0) {
        const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
        write_bytes(path("ro.wav"), "old");
        chmod(path("ro.wav").c_str(), 0444);
        EXPECT_EQ(run({"-q", in, path("ro.wav")}).status, 0);
        EXPECT_EQ(read_audio(path("ro.wav"), true).info.frames, 4800);
    }
}

// A path of well over a thousand bytes works like any other.
TEST_F(DcrTest, LongPathsWork) {
    std::string dir = work_;
    while (dir.size() < 1200) {
        dir += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    const std::string out = dir + "/" + std::string(200, 'o') + ".wav";
    const Outcome r = run({"-q", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // libsndfile's own open takes shorter paths only.
    const int fd = open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 4800);
    sf_close(f);
}

// A dangling symlink as OUT: replaced by a new file made as any new file
// is, with the umask.
TEST_F(DcrTest, ADanglingSymlinkGetsANewFileUnderTheUmask) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    ASSERT_EQ(symlink("nowhere.wav", path("dangling.wav").c_str()), 0);
    const mode_t mask = umask(027);
    const Outcome r = run({"-q", in, path("dangling.wav")});
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(path("dangling.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Options are parsed as getopt_long parses them: each spelling gives the
// same run as the plain one.
TEST_F(DcrTest, OptionsParseAsGetoptLongDoes) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800);
    ASSERT_EQ(run({"--quiet", "--block-frames", "100", in, path("ref.wav")}).status, 0);
    const std::string reference = read_bytes(path("ref.wav"));
    const std::vector<std::vector<std::string>> spellings = {
        {"-q", "--block-frames=100", in, path("out.wav")},
        {in, "--bl=100", path("out.wav"), "--qui"},          // abbreviations, options after the files
        {"-q", "--block-frames", "100", "--", in, path("out.wav")},
    };
    for (const auto& args : spellings) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        unlink(path("out.wav").c_str());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes(path("out.wav")), reference);
    }
    // Combined short flags: -qV is -q -V.
    const Outcome v = run({"-qV"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("dcr ") + DCR_VERSION_STRING + "\n");
    // After "--", a name that starts with "-" is a file.
    write_bytes(path("-odd.wav"), read_bytes(in));
    const Outcome dash = run({"-q", "--", "-odd.wav", "out2.wav"}, RunOptions{work_});
    EXPECT_EQ(dash.status, 0) << dash.err;
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--json=yes", in, path("x.wav")}, "--json takes no value"},
             {{"-x", in, path("x.wav")}, "\"-x\""},
             {{in, path("x.wav"), "--jobs"}, "--jobs needs a value"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

// OUT's extension names the output's format, with the input's sample
// format; an extension whose format cannot hold the samples is refused
// before any work, and an extension libsndfile does not know keeps the
// input's format.
TEST_F(DcrTest, TheExtensionPicksTheOutputFormat) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 9600);
    ASSERT_EQ(run({"-q", in, path("ref.wav")}).status, 0);
    const Audio reference = read_audio(path("ref.wav"), false);
    struct Case {
        const char* name;
        int format;  // 0: refused
    };
    // Every extension the manual names, and two that name no format.
    for (const Case& c : {Case{"out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24}, Case{"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                          Case{"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}, Case{"out.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                          Case{"out.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24}, Case{"out.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                          Case{"out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24}, Case{"out.au", SF_FORMAT_AU | SF_FORMAT_PCM_24},
                          Case{"out.raw", SF_FORMAT_RAW | SF_FORMAT_PCM_24}, Case{"out.data", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                          Case{"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, Case{"out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
                          Case{"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}}) {
        SCOPED_TRACE(c.name);
        const Outcome r = run({"--json", in, path(c.name)});
        ASSERT_EQ(r.status, 0) << r.err;
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG || (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
            // libsndfile's encoders: the format, not the samples.
            SF_INFO info{};
            SNDFILE* f = sf_open(path(c.name).c_str(), SFM_READ, &info);
            ASSERT_NE(f, nullptr);
            sf_close(f);
            EXPECT_EQ(info.format, c.format);
            continue;
        }
        SF_INFO raw{};
        raw.format = c.format;
        raw.channels = 2;
        raw.samplerate = 48000;
        const Audio out = read_audio(path(c.name), false, (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW ? &raw : nullptr);
        EXPECT_EQ(out.info.format, c.format);
        EXPECT_EQ(out.samples, reference.samples);
        EXPECT_EQ(parse_json(r.out)["output_format"].string, major_format_name_of(c.format));
    }
}

// IN... -o DIR: every file into DIR under its own name, in parallel; one
// line per file, a summary, and a failure that stops nothing but sets the
// status.
TEST_F(DcrTest, ManyFilesIntoAFolder) {
    const std::vector<std::string> ins = {
        make("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 9600),
        make("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 96000, 9600),
        make("c.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 48000, 4800),
    };
    write_bytes(path("bad.wav"), "not audio");
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("single").c_str(), 0755), 0);
    const Outcome r = run({"--jobs", "2", ins[0], path("bad.wav"), ins[1], ins[2], "-o", path("out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dcr: " + path("bad.wav") + ": not an audio file that libsndfile reads (Format not recognised)\n");
    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << r.out;
    EXPECT_EQ(got.back(), "dcr: 4 files: 3 written, 1 failed");
    EXPECT_EQ(list_dir(path("out")), (std::set<std::string>{"a.wav", "b.flac", "c.wav"}));
    for (const std::string& in : ins) {
        const std::string name = in.substr(in.find_last_of('/') + 1);
        ASSERT_EQ(run({"-q", in, path("single/" + name)}).status, 0);
        EXPECT_EQ(read_bytes(path("out/" + name)), read_bytes(path("single/" + name))) << name;
        EXPECT_NE(r.out.find(in + " -> " + path("out/" + name) + ": "), std::string::npos) << r.out;
    }
    // JSON: one object per file and a summary, one per line.
    const Outcome j = run({"--json", ins[0], path("bad.wav"), "-o", path("out")});
    std::istringstream jl(j.out);
    std::vector<Json> objects;
    for (std::string line; std::getline(jl, line);) objects.push_back(parse_json(line));
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects.back()["summary"]["failed"].number, 1);
    // Many jobs at once: each failed file's reason is its own open's, never
    // what another job's open left in libsndfile's process-wide error.
    ASSERT_EQ(mkdir(path("many").c_str(), 0755), 0);
    std::vector<std::string> mixed{"-q", "--jobs", "16"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "m" + std::to_string(i);
        mixed.push_back(i % 2 ? make(name + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 480)
                              : path(name + ".bad"));
        if (i % 2 == 0) write_bytes(mixed.back(), "not audio either");
    }
    mixed.insert(mixed.end(), {"-o", path("many")});
    for (int round = 0; round < 5; ++round) {
        const Outcome m = run(mixed);
        EXPECT_EQ(m.status, 2);
        std::istringstream el(m.err);
        int reasons = 0;
        for (std::string line; std::getline(el, line);) {
            if (line.find(".bad: ") == std::string::npos) continue;
            ++reasons;
            EXPECT_NE(line.find("(Format not recognised)"), std::string::npos) << line;
        }
        EXPECT_EQ(reasons, 20) << m.err;
    }
    // Two inputs of the same name would overwrite each other: refused first.
    ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
    write_bytes(path("other/a.wav"), read_bytes(ins[0]));
    const Outcome same = run({ins[0], path("other/a.wav"), "-o", path("single")});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("same name"), std::string::npos) << same.err;
}

// ------------------------------------------------------------------ built-in commands

TEST_F(DcrTest, HelpAndVersion) {
    const Outcome v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("dcr ") + DCR_VERSION_STRING + "\n");
    const Outcome h = run({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("usage: dcr"), std::string::npos);
    EXPECT_NE(h.out.find("--demo"), std::string::npos);
    EXPECT_NE(h.out.find("response"), std::string::npos);
}

// The demo writes its two files, and the output is what the library gives
// for the input; the offset before is large and after near zero.
TEST_F(DcrTest, DemoRemovesItsOffset) {
    const std::string dir = path("demo/out");
    const Outcome r = run({"--demo", dir, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(dir), (std::set<std::string>{"demo-in.wav", "demo-out.wav"}));
    const Audio in = read_audio(dir + "/demo-in.wav", false);
    const Audio out = read_audio(dir + "/demo-out.wav", false);
    EXPECT_EQ(in.info.samplerate, 48000);
    EXPECT_EQ(in.info.channels, 2);
    EXPECT_GE(in.info.frames, 2 * 48000);
    const Direct d = run_direct(in.samples, 2, 48000, bits_of(in.info.format), 480);
    EXPECT_TRUE(out.samples == d.out);
    const Json j = parse_json(r.out);
    ASSERT_EQ(j["channel"].array.size(), 2u);
    for (int ch = 0; ch < 2; ++ch) {
        const double before = j["channel"][ch]["dc_before"].number, after = j["channel"][ch]["dc_after"].number;
        EXPECT_GT(std::fabs(before), 0.1);
        EXPECT_LT(std::fabs(after), std::fabs(before) / 10);
        EXPECT_EQ(j["channel"][ch]["went_idle"].number, d.went_idle[ch]);
        EXPECT_GE(d.went_idle[ch], 1) << "the silent gaps must let the instance go idle";
    }
    // The default directory is the current one; the demo is the same every time.
    ASSERT_EQ(mkdir(path("here").c_str(), 0755), 0);
    const Outcome here = run({"--demo", "-q"}, RunOptions{path("here"), 0});
    EXPECT_EQ(here.status, 0);
    EXPECT_EQ(here.out, "");
    EXPECT_EQ(read_bytes(path("here/demo-in.wav")), read_bytes(dir + "/demo-in.wav"));
    EXPECT_EQ(read_bytes(path("here/demo-out.wav")), read_bytes(dir + "/demo-out.wav"));
}

std::vector<std::pair<double, double>> parse_csv(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "frequency_hz,gain_db");
    std::vector<std::pair<double, double>> rows;
    while (std::getline(lines, line)) {
        double f = 0, g = 0;
        char comma = 0;
        std::istringstream fields(line);
        EXPECT_TRUE(fields >> f >> comma >> g && comma == ',') << line;
        rows.emplace_back(f, g);
    }
    return rows;
}

// The first-order filter's response, measured with 32-bit tones, matches
// its transfer function (32766 - 32766 z^-1) / (32768 - 32764 z^-1).
TEST_F(DcrTest, ResponseOfFirstOrderMatchesItsTransferFunction) {
    const Outcome r = run({"response", "--rate", "48000", "--bits", "32", "--points", "9"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = parse_csv(r.out);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_NEAR(rows.front().first, 0.05, 0.01);
    EXPECT_DOUBLE_EQ(rows.back().first, 24000.0);
    for (const auto& [f, g] : rows) {
        const double w = 2 * M_PI * f / 48000;
        const double num = 32766.0 * std::hypot(1 - std::cos(w), std::sin(w));
        const double den = std::hypot(32768.0 - 32764.0 * std::cos(w), 32764.0 * std::sin(w));
        EXPECT_NEAR(g, 20 * std::log10(num / den), 0.02) << f << " Hz";
    }
}

// The high-precision filter: flat above a few hertz, and a second-order
// slope (40 dB per decade) far below its corner.
TEST_F(DcrTest, ResponseOfHighPrecisionIsASecondOrderHighPass) {
    const Outcome r = run({"response", "--rate=96000", "--bits=32", "--points=16"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = parse_csv(r.out);
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_DOUBLE_EQ(rows.back().first, 48000.0);
    for (const auto& [f, g] : rows) {
        if (f > 5) {
            EXPECT_NEAR(g, 0.0, 0.05) << f << " Hz";
        }
    }
    const double slope = (rows[1].second - rows[0].second) / std::log10(rows[1].first / rows[0].first);
    EXPECT_NEAR(slope, 40.0, 3.0);
    EXPECT_LT(rows.front().second, -30.0);
}

// The 16-bit filter agrees with the same transfer function where its
// rounding does not dominate.
TEST_F(DcrTest, ResponseOf16BitFilterIsFlatInTheAudioBand) {
    const Outcome r = run({"response", "--rate", "48000", "--bits", "16", "--points", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [f, g] : parse_csv(r.out)) {
        if (f > 20) {
            EXPECT_NEAR(g, 0.0, 0.02) << f << " Hz";
        }
    }
}

TEST_F(DcrTest, ResponseRefusesBadArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"response"}, {"response", "--rate", "48000"}, {"response", "--rate", "48000", "--bits", "24"},
          {"response", "--rate", "0", "--bits", "16"}, {"response", "--rate", "48000", "--bits", "16", "--points", "1"},
          {"response", "--rate", "48000", "--bits", "16", "--colour", "red"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// ------------------------------------------------------------------ float and compressed input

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

// The float rule as the Python module's remove_dc applies it: in chunks of
// whole blocks, each sample to_s32, one stream of s32 at the rate, and back.
template <typename F, typename G = F>
std::vector<G> float_model(const std::vector<F>& in, int channels, uint32_t rate, size_t block) {
    dcr::Stream stream(dcr::Sample::s32, static_cast<uint32_t>(channels), rate, block);
    const size_t chunk_frames = block * std::max<size_t>(1, 65536 / block);
    const size_t frames = in.size() / channels;
    std::vector<G> out(in.size());
    std::vector<int32_t> chunk(chunk_frames * channels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(chunk_frames, frames - done);
        for (size_t i = 0; i < n * channels; ++i) chunk[i] = dcr_float::to_s32(in[done * channels + i]);
        stream.process(chunk.data(), n);
        for (size_t i = 0; i < n * channels; ++i) {
            if constexpr (std::is_same_v<G, float>) out[done * channels + i] = dcr_float::from_s32(chunk[i]);
            else out[done * channels + i] = dcr_float::from_s32_double(chunk[i]);
        }
        done += n;
    }
    return out;
}

// The same filtered samples rounded to `bits` bits, left-justified in 32,
// as an integer output of that width holds them.
template <typename F>
std::vector<int32_t> float_model_at(const std::vector<F>& in, int channels, uint32_t rate, size_t block, int bits) {
    const std::vector<double> y = float_model<F, double>(in, channels, rate, block);
    std::vector<int32_t> out(y.size());
    const int shift = 32 - bits;
    for (size_t i = 0; i < y.size(); ++i) {
        const int64_t s = static_cast<int64_t>(std::llround(y[i] * 2147483648.0));
        int64_t r = (s + (int64_t{1} << (shift - 1))) >> shift;
        r = std::min<int64_t>(r, (int64_t{1} << (bits - 1)) - 1);
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(r) << shift);
    }
    return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

using FloatInput = DcrTest;

// Float and double files take the float rule through the 32-bit filter
// the rate picks, in the blocks and chunks remove_dc uses, and come out in
// their own sample format, bit for bit the model's.
TEST_F(FloatInput, FloatAndDoubleFilesFollowTheFloatRule) {
    struct Row {
        const char* label;
        const char* name;
        int format, channels, rate;
        int64_t block;  // 0: 10 ms
    } rows[] = {
        {"float WAV stereo 48 kHz", "f.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0},
        {"float AIFF mono 44.1 kHz, blocks of 333", "f.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 44100, 333},
        {"float CAF 6 channels 96 kHz (high precision)", "f.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 6, 96000, 0},
        {"float W64 stereo 48 kHz", "f.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, 48000, 0},
        {"float RF64 mono 32 kHz", "f.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 1, 32000, 0},
        {"double WAV stereo 48 kHz", "d.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 48000, 0},
        {"double CAF mono 192 kHz", "d.caf", SF_FORMAT_CAF | SF_FORMAT_DOUBLE, 1, 192000, 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const bool dbl = (row.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
        const int64_t frames = row.rate * 3 / 2;
        const std::string in = path(row.name), out = path(std::string("out-") + row.name);
        if (dbl)
            ASSERT_TRUE(write_samples(in, row.format, row.channels, row.rate, float_signal<double>(row.channels, row.rate, frames)));
        else
            ASSERT_TRUE(write_samples(in, row.format, row.channels, row.rate, float_signal<float>(row.channels, row.rate, frames)));
        std::vector<std::string> args{"--json", in, out};
        if (row.block) args.insert(args.begin(), {"--block-frames", std::to_string(row.block)});
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t block = row.block ? static_cast<size_t>(row.block) : static_cast<size_t>(row.rate / 100);
        SF_INFO info{};
        if (dbl) {
            const std::vector<double> got = read_samples<double>(out, &info);
            EXPECT_TRUE(same_bits(got, float_model(read_samples<double>(in), row.channels, row.rate, block)));
        } else {
            const std::vector<float> got = read_samples<float>(out, &info);
            EXPECT_TRUE(same_bits(got, float_model(read_samples<float>(in), row.channels, row.rate, block)));
        }
        EXPECT_EQ(info.format, row.format) << "a float file comes out float";
        const Json j = parse_json(r.out);
        EXPECT_EQ(j["entry_point"].string, row.rate > 48000 ? "DCR_Process_24_High_Precision" : "DCR_Process_24");
        EXPECT_EQ(j["bits"].number, dbl ? 64 : 32);
        EXPECT_NEAR(j["channel"][0]["dc_before"].number, 0.2 * 0.75 + 0.5 / 1.5 / frames, 0.01);
        EXPECT_LT(std::fabs(j["channel"][0]["dc_after"].number), std::fabs(j["channel"][0]["dc_before"].number));
    }
}

// The command's float output is remove_dc's on the same float32 samples
// and blocks, driven through the Python module where it is built.
TEST_F(FloatInput, FloatOutputIsRemoveDcs) {
    const std::string module_dir = DCR_PYTHON_MODULE_DIR;
    if (module_dir.empty() || access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "the Python module is not built here";
    const std::string in = path("in.wav"), out = path("out.wav"), py_out = path("py.f32");
    ASSERT_TRUE(write_samples(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, float_signal<float>(2, 44100, 100000)));
    ASSERT_EQ(run({"-q", "--block-frames", "441", in, out}).status, 0);
    const std::string script =
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import dcr, numpy, soundfile\n"
        "x, rate = soundfile.read(sys.argv[2], dtype='float32', always_2d=True)\n"
        "dcr.remove_dc(x, rate, block_frames=441).astype('<f4').tofile(sys.argv[3])\n";
    write_bytes(path("check.py"), script);
    const std::string cmd = "/usr/bin/python3 " + path("check.py") + " '" + module_dir.substr(0, module_dir.rfind('/')) +
                            "' '" + in + "' '" + py_out + "' 2>" + path("py.err");
    if (std::system(cmd.c_str()) != 0) {
        const std::string err = read_bytes(path("py.err"));
        if (err.find("ModuleNotFoundError") != std::string::npos) GTEST_SKIP() << err;
        FAIL() << err;
    }
    const std::string bytes = read_bytes(py_out);
    std::vector<float> python(bytes.size() / sizeof(float));
    std::memcpy(python.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(same_bits(read_samples<float>(out), python)) << "the command and remove_dc differ";
}

// Vorbis, Opus and MP3 are decoded as floats and filtered by the float
// rule. Into a PCM format they come out float (all the decoder gave) unless
// --bits says otherwise; into their own format they are encoded again by
// libsndfile; into FLAC they take 24 bits.
TEST_F(FloatInput, LossyInputs) {
    struct Row {
        const char* name;
        int format;
    } rows[] = {{"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                {"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
                {"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string in = path(row.name);
        std::string why;
        if (!write_samples(in, row.format, 2, 48000, float_signal<float>(2, 48000, 96000), &why)) {
            std::printf("libsndfile cannot write %s here (%s): case skipped\n", row.name, why.c_str());
            continue;
        }
        const std::vector<float> decoded = read_samples<float>(in);
        const std::vector<float> model = float_model(decoded, 2, 48000, 480);

        Outcome r = run({"--json", in, path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        EXPECT_TRUE(same_bits(read_samples<float>(path("out.wav"), &info), model));
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        Json j = parse_json(r.out);
        EXPECT_EQ(j["output_subtype"].string, "32 bit float");
        EXPECT_EQ(j["bits"].number, 0);

        for (const auto& [bits, subtype] : {std::pair<int, int>{16, SF_FORMAT_PCM_16}, {24, SF_FORMAT_PCM_24}}) {
            SCOPED_TRACE(bits);
            r = run({"-q", "--bits", std::to_string(bits), in, path("out.wav")});
            ASSERT_EQ(r.status, 0) << r.err;
            const Audio a = read_audio(path("out.wav"), false);
            EXPECT_EQ(a.info.format, SF_FORMAT_WAV | subtype);
            EXPECT_TRUE(a.samples == float_model_at(decoded, 2, 48000, 480, bits)) << "rounded once to " << bits << " bits";
        }
        r = run({"-q", in, path("out.flac")});
        ASSERT_EQ(r.status, 0) << r.err;
        const Audio flac = read_audio(path("out.flac"), false);
        EXPECT_EQ(flac.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        EXPECT_TRUE(flac.samples == float_model_at(decoded, 2, 48000, 480, 24));

        const std::string again = path(std::string("out") + std::strchr(row.name, '.'));
        r = run({"--json", in, again});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO back{};
        const std::vector<float> encoded = read_samples<float>(again, &back);
        EXPECT_EQ(back.format, row.format) << "encoded again in its own format";
        EXPECT_EQ(back.channels, 2);
        EXPECT_NEAR(static_cast<double>(back.frames), 96000.0, 96000.0 * 0.05);
        // The encoder's output keeps the filter's result: its DC is gone.
        double sum = 0;
        for (size_t f = 0; f < encoded.size() / 2; ++f) sum += encoded[2 * f];
        EXPECT_LT(std::fabs(sum / (encoded.size() / 2)), 0.05);
        r = run({"--bits", "16", in, again});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--bits does not apply"), std::string::npos) << r.err;
    }
}

// --bits chooses the output's sample format; integer results are rounded
// once from the filter's, and float holds them as they are.
TEST_F(FloatInput, BitsChoosesTheSampleFormat) {
    const std::string in24 = make("in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 48000);
    const Audio input24 = read_audio(in24, false);
    ASSERT_EQ(run({"-q", "--bits", "16", in24, path("o16.wav")}).status, 0);
    Audio a = read_audio(path("o16.wav"), false);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_TRUE(a.samples == run_direct(input24.samples, 2, 48000, 16, 480).out) << "24 bits to 16, rounded once";
    ASSERT_EQ(run({"-q", "--bits", "32", in24, path("o32.wav")}).status, 0);
    a = read_audio(path("o32.wav"), false);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    EXPECT_TRUE(a.samples == run_direct(input24.samples, 2, 48000, 24, 480).out) << "24 bits held in 32";

    const std::string in16 = make("in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000);
    ASSERT_EQ(run({"-q", "--bits", "float", in16, path("of.wav")}).status, 0);
    SF_INFO info{};
    const std::vector<float> f = read_samples<float>(path("of.wav"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Direct d = run_direct(read_audio(in16, false).samples, 2, 48000, 16, 480);
    std::vector<float> want(d.out.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<float>(d.out[i] / 2147483648.0);
    ASSERT_EQ(f.size(), want.size());
    size_t differ = 0;
    for (size_t i = 0; i < f.size(); ++i) differ += f[i] != want[i];
    EXPECT_EQ(differ, 0u) << "first: " << [&] { size_t i = 0; while (i < f.size() && f[i] == want[i]) ++i; return i < f.size() ? std::to_string(f[i]) + " vs " + std::to_string(want[i]) + " (" + std::to_string(d.out[i]) + ")" : std::string(); }();

    const std::string inf = path("inf.wav");
    ASSERT_TRUE(write_samples(inf, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, float_signal<float>(2, 48000, 48000)));
    ASSERT_EQ(run({"-q", "--bits", "24", inf, path("o24.aiff")}).status, 0);
    a = read_audio(path("o24.aiff"), false);
    EXPECT_EQ(a.info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    EXPECT_TRUE(a.samples == float_model_at(read_samples<float>(inf), 2, 48000, 480, 24));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bits", "float", inf, path("o.flac")}, {"--bits", "8", inf, path("o.wav")},
          {"--bits", "32", in16, path("o.flac")}}) {
        SCOPED_TRACE(args[1] + " " + args[3]);
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find("--bits") == std::string::npos ? r.err.find("cannot hold") : 0, std::string::npos) << r.err;
    }
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in24.wav", "o16.wav", "o32.wav", "in16.wav", "of.wav", "inf.wav",
                                                      "o24.aiff"}));
}

// Formats libsndfile seeks in come from a pipe too, kept in a temporary
// file first: the output is the one from the file itself, and nothing is
// left behind.
TEST_F(FloatInput, SeekingFormatsFromAPipe) {
    struct Row {
        const char* name;
        int format;
    } rows[] = {{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                {"in.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},   {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                {"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},   {"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
    const std::string spool = root_ + "/spool";
    ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
    setenv("TMPDIR", spool.c_str(), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string in = path(row.name);
        std::string why;
        if (!write_samples(in, row.format, 2, 48000, float_signal<float>(2, 48000, 48000), &why)) {
            std::printf("libsndfile cannot write %s here (%s): case skipped\n", row.name, why.c_str());
            continue;
        }
        ASSERT_EQ(run({"-q", in, path("ref.wav")}).status, 0);
        const std::string bytes = read_bytes(in);
        RunOptions o;
        o.stdin_bytes = &bytes;
        const Outcome r = run({"--json", "-", path("out.wav")}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_audio(path("out.wav"), false).samples == read_audio(path("ref.wav"), false).samples);
        EXPECT_EQ(parse_json(r.out)["frames"].number, read_audio(path("ref.wav"), false).info.frames);
        EXPECT_TRUE(list_dir(spool).empty());
        unlink(in.c_str());
    }
    // A spool that cannot be written is a write failure, and leaves nothing.
    const std::string bytes = read_bytes(make("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 48000));
    RunOptions o;
    o.stdin_bytes = &bytes;
    o.file_size_limit = 16384;
    const Outcome r = run({"-", path("out.flac")}, o);
    unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input: cannot keep it in a temporary file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("out.flac")));
    EXPECT_TRUE(list_dir(spool).empty());
}

// ------------------------------------------------------------------ dry run

// -n decodes and filters every IN and prints its report, as a real run
// would, and writes nothing; a file that fails gets its line and the others
// go on.
TEST_F(DcrTest, DryRunReportsAndWritesNothing) {
    const std::string a = make("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000);
    const std::string b = path("b.wav");
    ASSERT_TRUE(write_samples(b, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, float_signal<float>(1, 44100, 44100)));
    const std::string cut = truncated("cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string c = make("c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 22050, 22050);
    std::map<std::string, std::string> before;
    for (const std::string& name : list_dir(work_)) before[name] = read_bytes(path(name));

    const Outcome r = run({"-n", "--json", a, b, cut, c});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("cut.flac"), std::string::npos) << r.err;
    std::vector<Json> reports;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) reports.push_back(parse_json(line));
    ASSERT_EQ(reports.size(), 3u) << r.out;
    const std::string names[] = {a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(reports[i]["dry_run"].boolean);
        EXPECT_EQ(reports[i]["input"].string, names[i]);
        EXPECT_EQ(reports[i]["output"].type, Json::kNull);
        // The figures of a real run.
        const Outcome real = run({"--json", names[i], path("real" + std::string(std::strrchr(names[i].c_str(), '.')))});
        ASSERT_EQ(real.status, 0) << real.err;
        const Json j = parse_json(real.out);
        for (size_t ch = 0; ch < j["channel"].array.size(); ++ch)
            for (const char* k : {"dc_before", "dc_after", "peak_before", "peak_after", "dc_end"})
                EXPECT_EQ(reports[i]["channel"][ch][k].number, j["channel"][ch][k].number) << k;
        unlink(path("real" + std::string(std::strrchr(names[i].c_str(), '.'))).c_str());
    }
    std::map<std::string, std::string> after;
    for (const std::string& name : list_dir(work_)) after[name] = read_bytes(path(name));
    EXPECT_TRUE(before == after) << "a dry run wrote something";

    const Outcome text = run({"--dry-run", a});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("(dry run: nothing written)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("DC before"), std::string::npos) << text.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-n"}, {"-n", a, "-o", work_}, {"-n", "--bits", "16", a}}) {
        const Outcome bad = run(args);
        EXPECT_EQ(bad.status, 2) << args.size();
        EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << bad.err;
    }
}

// ------------------------------------------------------------------ damaged compressed input

// A compressed file cut short, or one libsndfile cannot decode, gives one
// line naming the file and the reason, status 2 and no output; under
// -o DIR the other files are still written.
TEST_F(BadInput, DamagedCompressedFiles) {
    std::vector<std::string> bad;
    struct Row {
        const char* name;
        int format;
        double keep;  // the fraction of the file kept
    } rows[] = {{"cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.5},   {"cut.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.5},
                {"cut.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.5}, {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.5},
                {"edge.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1}};
    for (const Row& row : rows) {
        std::string why;
        if (!write_samples(path(row.name), row.format, 2, 48000, float_signal<float>(2, 48000, 96000), &why)) {
            std::printf("libsndfile cannot write %s here (%s): case skipped\n", row.name, why.c_str());
            continue;
        }
        std::string bytes = read_bytes(path(row.name));
        if (row.keep > 0) {
            bytes.resize(static_cast<size_t>(bytes.size() * row.keep));
        } else {
            // Cut after a whole page, before the last: no page ends the stream.
            const size_t last = bytes.rfind("OggS");
            ASSERT_NE(last, std::string::npos);
            bytes.resize(last);
        }
        write_bytes(path(row.name), bytes);
        bad.push_back(path(row.name));
    }
    // A file that names a codec but holds noise.
    write_bytes(path("noise.mp3"), std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + std::string(4000, '\x5a'));
    bad.push_back(path("noise.mp3"));
    write_bytes(path("noise.ogg"), "OggS" + std::string(4000, '\x11'));
    bad.push_back(path("noise.ogg"));
    for (const std::string& in : bad) {
        SCOPED_TRACE(in);
        const Outcome r = run({in, path("out.wav")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.err.rfind("dcr: " + in + ": ", 0), 0u) << r.err;
        EXPECT_FALSE(exists(path("out.wav")));
        const std::string bytes = read_bytes(in);
        RunOptions o;
        o.stdin_bytes = &bytes;
        const Outcome piped = run({"-", path("out.wav")}, o);
        EXPECT_EQ(piped.status, 2) << piped.err;
        EXPECT_EQ(piped.err.find('\n'), piped.err.size() - 1) << piped.err;
        EXPECT_FALSE(exists(path("out.wav")));
    }
    const std::string dir = root_ + "/outdir";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> args{"-q", "-o", dir, make("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800)};
    args.insert(args.end(), bad.begin(), bad.end());
    ASSERT_TRUE(write_samples(path("good.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, float_signal<float>(1, 48000, 4800)));
    args.push_back(path("good.ogg"));
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(list_dir(dir), (std::set<std::string>{"good.wav", "good.ogg"}));
}

// ------------------------------------------------------------------ the input is never overwritten

// Standard output opened on IN itself, for reading and writing or for
// appending, is refused with one line before anything is written: IN stays
// as it was.
TEST_F(DcrTest, StandardOutputOnTheInputIsRefused) {
    const std::string in = make("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000);
    const std::string bytes = read_bytes(in);
    for (const int flags : {O_RDWR, O_WRONLY | O_APPEND, O_RDWR | O_APPEND}) {
        for (const bool piped_in : {false, true}) {
            SCOPED_TRACE(std::to_string(flags) + (piped_in ? ", IN from standard input" : ""));
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = open(in.c_str(), flags);
                const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || err < 0) _exit(126);
                if (piped_in) {
                    const int rd = open(in.c_str(), O_RDONLY);
                    dup2(rd, 0);
                }
                dup2(fd, 1);
                dup2(err, 2);
                execl(DCR_CLI_PATH, DCR_CLI_PATH, "-q", piped_in ? "-" : in.c_str(), "-", static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            const std::string err = read_bytes(path("err"));
            unlink(path("err").c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << " " << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
            EXPECT_NE(err.find("is the input file"), std::string::npos) << err;
            EXPECT_EQ(read_bytes(in), bytes) << "IN changed";
        }
    }
}

// ------------------------------------------------------------------ errors while a pipe stalls

// Writes `head` into a new FIFO for the command, then holds the FIFO open
// without writing more, until `release` is set. The thread ends then.
struct StallingFifo {
    std::string fifo;
    std::thread t;
    std::atomic<bool> release{false};
    StallingFifo(const std::string& path, std::string head) : fifo(path) {
        unlink(fifo.c_str());
        mkfifo(fifo.c_str(), 0600);
        t = std::thread([this, bytes = std::move(head)] {
            signal(SIGPIPE, SIG_IGN);
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t put = 0; put < bytes.size();) {
                const ssize_t w = write(fd, bytes.data() + put, bytes.size() - put);
                if (w <= 0) break;
                put += static_cast<size_t>(w);
            }
            while (!release) usleep(10000);
            close(fd);
        });
    }
    ~StallingFifo() {
        release = true;
        // A writer still waiting for a reader is let go.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        t.join();
        if (fd >= 0) close(fd);
    }
};

// A write failure ends the run while the input is a FIFO that has stopped
// sending: the error does not wait for the pipe to move again. The writer
// of the FIFO still holds it open when the command has ended.
TEST_F(DcrTest, AWriteFailureDoesNotWaitForAStalledPipe) {
    // A WAV of 10 s, of which one chunk of the ring (65280 frames at 48 kHz)
    // and a little more are sent: the reader waits in the second chunk
    // while the first reaches the writer, which fails on it.
    const std::string full = read_bytes(make("src.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 480000));
    StallingFifo fifo(root_ + "/fifo", full.substr(0, 44 + (65280 + 1000) * 4));
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 1);
        dup2(err, 2);
        const rlimit lim{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &lim);
        execl(DCR_CLI_PATH, DCR_CLI_PATH, fifo.fifo.c_str(), path("out.wav").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {  // up to 5 s
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(10000);
    }
    if (!ended) {
        fifo.release = true;
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the command waited for the stalled pipe";
    EXPECT_FALSE(fifo.release) << "the FIFO was still held open";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = read_bytes(path("err"));
    EXPECT_NE(err.find("write failed: File too large"), std::string::npos) << err;
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"src.wav", "err"}));
}

// A later chunk's read failure does not hide an earlier chunk's write
// failure: the run reports what the chunks taken one at a time would have
// met first. Here the first chunk cannot be written (a file-size limit),
// and the input, from a pipe, ends long before its header says.
TEST_F(DcrTest, AnEarlierWriteFailureComesBeforeALaterReadFailure) {
    const std::string full = read_bytes(make("src.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 480000));
    const std::string cut = full.substr(0, 44 + 100000 * 4);  // two chunks and a bit
    RunOptions o;
    o.stdin_bytes = &cut;
    o.file_size_limit = 16384;
    for (int i = 0; i < 3; ++i) {
        const Outcome r = run({"-", path("out.wav")}, o);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("write failed: File too large"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("truncated"), std::string::npos) << r.err;
    }
    // Without the limit the truncation is the error, naming the frames the
    // input holds.
    o.file_size_limit = 0;
    const Outcome r = run({"-", path("out.wav")}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("truncated: the header announces 480000 frames, the file holds 100000"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("out.wav")));
}

// "The file holds N" names the whole frames in the file, for a file that
// is cut anywhere, even inside a frame, through a pipe or as a FLAC file
// libsndfile reads to its end.
TEST_F(BadInput, ATruncationNamesTheFramesTheFileHolds) {
    const std::string full = read_bytes(make("src.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 96000));
    for (const size_t frames : {size_t{1}, size_t{4097}, size_t{65281}, size_t{70001}}) {
        for (const size_t extra : {size_t{0}, size_t{5}}) {  // bytes of a frame cut inside it
            SCOPED_TRACE(std::to_string(frames) + " frames and " + std::to_string(extra) + " bytes");
            const std::string cut = full.substr(0, 44 + frames * 6 + extra);
            RunOptions o;
            o.stdin_bytes = &cut;
            const Outcome r = run({"-", path("out.wav")}, o);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("the header announces 96000 frames, the file holds " + std::to_string(frames) + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(exists(path("out.wav")));
        }
    }
}

// ------------------------------------------------------------------ the report's figures

// Long loud runs: a held 30000 in 16 bits over blocks of 2^20 frames sums
// past any 32-bit lane; the DC before is still the held value, and the DC
// after is the output's mean.
TEST_F(DcrTest, FiguresHoldOnLongLoudRuns) {
    for (const int channels : {1, 2, 3}) {
        for (const bool narrow : {false, true}) {
            SCOPED_TRACE(std::to_string(channels) + (narrow ? " channels, --narrow" : " channels"));
            const int64_t frames = (int64_t{1} << 20) + 12345;
            std::vector<int32_t> s(static_cast<size_t>(frames) * channels, 30000 * 65536);
            for (size_t i = 1; i < s.size(); i += 7) s[i] = (-30000 + static_cast<int32_t>(i % 5)) * 65536;  // some the other way
            const std::string in = path("loud.wav");
            write_audio(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, 48000, s);
            std::vector<std::string> args{"--json", "--block-frames", "1048576", in, path("out.wav")};
            if (narrow) args.insert(args.begin(), "--narrow");
            const Outcome r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const Json j = parse_json(r.out);
            const Audio out = read_audio(path("out.wav"), true);
            for (int ch = 0; ch < channels; ++ch) {
                EXPECT_NEAR(j["channel"][ch]["dc_before"].number, mean_of(s, channels, ch), 1e-9) << ch;
                EXPECT_NEAR(j["channel"][ch]["dc_after"].number, mean_of(out.samples, channels, ch), 1e-9) << ch;
                EXPECT_NEAR(j["channel"][ch]["peak_before"].number, 30000.0 / 32768, 1e-9) << ch;
            }
        }
    }
}

// The DC the file ends on is the output's mean from the second-latest
// whole second on (one to two seconds; the whole file when shorter than
// two), for lengths that are whole seconds and lengths that are not, and
// blocks that do or do not divide a second.
TEST_F(DcrTest, DcAtTheEndIsTheLastOneToTwoSeconds) {
    const int rate = 8000;
    for (const int64_t frames : {int64_t{rate / 2}, int64_t{rate}, int64_t{rate + 1}, int64_t{2 * rate - 1}, int64_t{2 * rate},
                                 int64_t{2 * rate + 1}, int64_t{3 * rate}, int64_t{5 * rate}, int64_t{5 * rate + rate / 3}}) {
        for (const int64_t block : {int64_t{80}, int64_t{333}, int64_t{rate * 3}}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, blocks of " + std::to_string(block));
            // A step in the offset every 0.7 s, so that each window gives its own mean.
            std::vector<int32_t> s(static_cast<size_t>(frames));
            for (int64_t f = 0; f < frames; ++f)
                s[f] = static_cast<int32_t>((4000 + 3000 * ((f * 10 / (7 * rate)) % 3) + (f % 17) * 40) * 65536);
            write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, s);
            const Outcome r = run({"--json", "--narrow", "--block-frames", std::to_string(block), path("in.wav"), path("out.wav")});
            ASSERT_EQ(r.status, 0) << r.err;
            const Audio out = read_audio(path("out.wav"), true);
            const int64_t latest = frames / rate * rate;
            const int64_t from = std::max<int64_t>(0, latest - rate);
            const double want = dc_from(out.samples, 1, 0, from);
            const Json j = parse_json(r.out);
            EXPECT_NEAR(j["channel"][0]["dc_end"].number, want, 1e-8);
            EXPECT_EQ(j["channel"][0]["dc_held"].boolean, std::fabs(want) >= 0.0005 && std::fabs(want) <= 0.125);
        }
    }
}

// A channel that comes out with more DC than it went in with gets a line
// of its own (and dc_added in the JSON); one that loses DC does not. With
// --narrow, a loud negative burst before a near-silent offset leaves the
// output held far above the input's small mean: channel 0 gains DC.
TEST_F(DcrTest, AddedDcIsReported) {
    const int rate = 48000;
    std::vector<int32_t> s;
    for (int64_t f = 0; f < 3 * rate; ++f) {
        s.push_back((f < rate / 10 ? -32000 : 2) * 65536);
        s.push_back(8000 * 65536);
    }
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, s);
    Outcome r = run({"--json", "--narrow", path("in.wav"), path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parse_json(r.out);
    EXPECT_GT(std::fabs(j["channel"][0]["dc_after"].number), 2 * std::fabs(j["channel"][0]["dc_before"].number));
    EXPECT_TRUE(j["channel"][0]["dc_added"].boolean);
    EXPECT_FALSE(j["channel"][1]["dc_added"].boolean);
    r = run({"--narrow", path("in.wav"), path("out.wav")});
    EXPECT_NE(r.out.find("channel 0 has more DC after than before"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("channel 1 has more DC after"), std::string::npos) << r.out;
}

}  // namespace
