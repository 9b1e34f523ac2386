// SPDX-License-Identifier: MIT
/*
 * Streams on the dcr ALSA plugin driven through alsa-lib, for what aplay
 * cannot show: two streams open on the same PCM at once, and a second stream
 * on the same handle after a drain.
 *
 *   alsa_driver streams PCM DIR A.raw B.raw PERIOD
 *
 * PCM is a playback PCM with an argument FILE (dcr over a file plugin that
 * writes raw samples to FILE). A.raw and B.raw hold 16-bit stereo samples at
 * 48000 Hz. Handle one plays A while handle two plays B, period by period in
 * turn; then handle one, drained and prepared again, plays B. Each file must
 * hold exactly what dcr::Stream gives (16-bit samples through the 32-bit
 * filter, the PCM's default) for a fresh stream per signal: one.raw A then B,
 * two.raw B.
 */
#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dcr.hpp"

namespace {

constexpr unsigned kChannels = 2, kRate = 48000;

std::vector<int16_t> load(const std::string& path, size_t period) {
    std::vector<int16_t> v;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof buf[0], 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
        std::fclose(f);
    }
    v.resize((v.size() / kChannels + period - 1) / period * period * kChannels, 0);
    return v;
}

std::vector<int16_t> filtered(const std::vector<int16_t>& in, size_t period) {
    dcr::Stream s(dcr::Sample::s16, kChannels, kRate, period, dcr::Filter32::by_rate, dcr::Filter16::wide);
    std::vector<int16_t> out(in.size());
    for (size_t at = 0; at < in.size(); at += period * kChannels) s.process(&in[at], &out[at], period);
    return out;
}

bool check(int err, const char* what) {
    if (err < 0) std::fprintf(stderr, "alsa_driver: %s: %s\n", what, snd_strerror(err));
    return err >= 0;
}

snd_pcm_t* open_pcm(const std::string& name, size_t period) {
    snd_pcm_t* pcm = nullptr;
    if (!check(snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0), name.c_str())) return nullptr;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t p = period, b = period * 4;
    if (!check(snd_pcm_hw_params_any(pcm, hw), "hw_params_any") ||
        !check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "access") ||
        !check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "format") ||
        !check(snd_pcm_hw_params_set_channels(pcm, hw, kChannels), "channels") ||
        !check(snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0), "rate") ||
        !check(snd_pcm_hw_params_set_period_size(pcm, hw, p, 0), "period size") ||
        !check(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &b), "buffer size") ||
        !check(snd_pcm_hw_params(pcm, hw), "hw_params")) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

bool write_period(snd_pcm_t* pcm, const std::vector<int16_t>& v, size_t at, size_t period) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, &v[at], period);
    if (n == static_cast<snd_pcm_sframes_t>(period)) return true;
    std::fprintf(stderr, "alsa_driver: writei: %s\n", n < 0 ? snd_strerror(static_cast<int>(n)) : "short write");
    return false;
}

bool same_as_file(const std::string& path, const std::vector<int16_t>& want) {
    std::vector<int16_t> got;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof buf[0], 4096, f)) > 0) got.insert(got.end(), buf, buf + n);
        std::fclose(f);
    }
    if (got == want) return true;
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::fprintf(stderr, "alsa_driver: %s: %zu samples, want %zu; first difference at sample %zu (frame %zu)\n",
                 path.c_str(), got.size(), want.size(), i, i / kChannels);
    return false;
}

int streams(const std::string& pcm_name, const std::string& dir, const std::string& a_path,
            const std::string& b_path, size_t period) {
    const std::vector<int16_t> a = load(a_path, period), b = load(b_path, period);
    const std::string one = dir + "/one.raw", two = dir + "/two.raw";
    snd_pcm_t* p1 = open_pcm(pcm_name + ":FILE=\"" + one + "\"", period);
    snd_pcm_t* p2 = open_pcm(pcm_name + ":FILE=\"" + two + "\"", period);
    if (!p1 || !p2) return 1;
    const size_t step = period * kChannels;
    bool ok = true;
    for (size_t at = 0; ok && (at < a.size() || at < b.size()); at += step) {
        if (at < a.size()) ok = write_period(p1, a, at, period);
        if (ok && at < b.size()) ok = write_period(p2, b, at, period);
    }
    ok = ok && check(snd_pcm_drain(p1), "drain") && check(snd_pcm_drain(p2), "drain");
    // A second stream on the first handle, after its drain.
    ok = ok && check(snd_pcm_prepare(p1), "prepare");
    for (size_t at = 0; ok && at < b.size(); at += step) ok = write_period(p1, b, at, period);
    ok = ok && check(snd_pcm_drain(p1), "drain");
    snd_pcm_close(p1);
    snd_pcm_close(p2);
    if (!ok) return 1;
    std::vector<int16_t> want1 = filtered(a, period);
    const std::vector<int16_t> want2 = filtered(b, period);
    want1.insert(want1.end(), want2.begin(), want2.end());
    const bool same1 = same_as_file(one, want1), same2 = same_as_file(two, want2);
    return same1 && same2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "streams")
        return streams(argv[2], argv[3], argv[4], argv[5], std::strtoul(argv[6], nullptr, 10));
    std::fprintf(stderr, "usage: alsa_driver streams PCM DIR A.raw B.raw PERIOD\n");
    return 2;
}
