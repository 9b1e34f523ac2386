// SPDX-License-Identifier: MIT
/*
 * dcr-lv2-bench: what the LV2 plugin costs per sample against the library's
 * own 32-bit filter, in one host process.
 *
 *   dcr-lv2-bench [--bundle-path DIR] [--peer LADSPA.so] [--rounds N] [--seconds S]
 *
 * The bundle is loaded through lilv (LV2_PATH=DIR, the build tree's lv2
 * directory by default) and run as a host runs it: run() calls of 480 frames
 * (10 ms at 48000 Hz) on float buffers, every control at its default. The
 * library runs the same samples, already 32-bit, through DCR_Process_24 in
 * the same 480-frame blocks (mono: the plugin's instance is mono), from the
 * input to the output array as a program with 32-bit samples would call it;
 * a second library row calls it as the plugin does, in place in one
 * block-sized buffer with each block copied in and out (the plugin's
 * conversions without their arithmetic), so that the gap between the two
 * rows is the price of the block buffer and the rest is the conversions'. The
 * host's own cost (two connect_port calls and one run() a block, through
 * lilv) is about 10 ns a block, 0.02 ns a sample. A peer
 * LADSPA plugin (by default swh's DC remover, /usr/lib/ladspa/
 * dc_remove_1207.so from Debian's swh-plugins) runs the same float blocks,
 * for comparison only.
 *
 * Two inputs, each S seconds at 48000 Hz on a DC offset: a tone (440 Hz) and
 * white noise; on the noise the signs of the samples cannot be predicted.
 * Each round times every subject once on each input, in turn; the report is
 * the median ns per sample over the rounds, and the plugin's ratio to the
 * library. The plugin's output is checked against the library's output
 * converted back to float, bit for bit, before anything is timed.
 */
#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcr_float.hpp"
#include "dcr.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;

using Clock = std::chrono::steady_clock;

struct Subject {
    virtual ~Subject() = default;
    virtual const char* name() const = 0;
    // Runs the whole input through in kBlock-frame blocks.
    virtual void run(const std::vector<float>& in, const std::vector<int32_t>& in32, std::vector<float>& out) = 0;
};

// The library alone, on 32-bit samples.
class Library : public Subject {
public:
    Library() {
        uint32_t size = 0;
        DCR_GetBufferSize(&size);
        mem_.resize(size);
        handle_ = DCR_Open(mem_.data(), 1, kRate, 0);
    }
    const char* name() const override { return "library (DCR_Process_24)"; }
    void run(const std::vector<float>&, const std::vector<int32_t>& in32, std::vector<float>&) override {
        out_.resize(in32.size());
        for (size_t at = 0; at < in32.size(); at += kBlock) {
            const size_t n = std::min<size_t>(kBlock, in32.size() - at);
            uint32_t in_bytes = static_cast<uint32_t>(n * 4), out_bytes = in_bytes;
            DCR_Process_24(handle_, in32.data() + at, &in_bytes, out_.data() + at, &out_bytes);
        }
    }
    const std::vector<int32_t>& output() const { return out_; }

private:
    std::vector<unsigned char> mem_;
    void* handle_ = nullptr;
    std::vector<int32_t> out_;
};

// The library called as the plugin calls it: each block copied into one
// block-sized buffer (which stays in L1), filtered in place there, copied
// out. For the report only: the copies are the plugin's conversions without
// their arithmetic.
class LibraryInPlace : public Subject {
public:
    LibraryInPlace() {
        uint32_t size = 0;
        DCR_GetBufferSize(&size);
        mem_.resize(size);
        handle_ = DCR_Open(mem_.data(), 1, kRate, 0);
    }
    const char* name() const override { return "library, in place in a block buffer"; }
    void run(const std::vector<float>&, const std::vector<int32_t>& in32, std::vector<float>& out) override {
        for (size_t at = 0; at < in32.size(); at += kBlock) {
            const size_t n = std::min<size_t>(kBlock, in32.size() - at);
            std::memcpy(buf_, in32.data() + at, n * 4);
            uint32_t in_bytes = static_cast<uint32_t>(n * 4), out_bytes = in_bytes;
            DCR_Process_24(handle_, buf_, &in_bytes, buf_, &out_bytes);
            std::memcpy(out.data() + at, buf_, n * 4);
        }
    }

private:
    std::vector<unsigned char> mem_;
    void* handle_ = nullptr;
    int32_t buf_[kBlock];
};

// An LV2 plugin through lilv.
class Lv2 : public Subject {
public:
    Lv2(LilvWorld* world, const char* uri) {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        if (!plugin) return;
        instance_ = lilv_plugin_instantiate(plugin, kRate, nullptr);
        if (!instance_) return;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls_.assign(ports, 0.0f);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            if (lilv_port_is_a(plugin, port, audio)) {
                (lilv_port_is_a(plugin, port, input) ? in_port_ : out_port_) = i;
            } else {
                controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(input);
        lilv_instance_activate(instance_);
    }
    ~Lv2() override {
        if (instance_) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }
    bool ok() const { return instance_ && in_port_ != UINT32_MAX && out_port_ != UINT32_MAX; }
    const char* name() const override { return "LV2 plugin (urn:libdcr:lv2:mono)"; }
    void run(const std::vector<float>& in, const std::vector<int32_t>&, std::vector<float>& out) override {
        for (size_t at = 0; at < in.size(); at += kBlock) {
            const size_t n = std::min<size_t>(kBlock, in.size() - at);
            lilv_instance_connect_port(instance_, in_port_, const_cast<float*>(in.data() + at));
            lilv_instance_connect_port(instance_, out_port_, out.data() + at);
            lilv_instance_run(instance_, static_cast<uint32_t>(n));
        }
    }

private:
    LilvInstance* instance_ = nullptr;
    uint32_t in_port_ = UINT32_MAX, out_port_ = UINT32_MAX;
    std::vector<float> controls_;
};

// A LADSPA plugin with one audio input and one audio output; its control
// inputs at their default hints (or the lower bound).
class Ladspa : public Subject {
public:
    explicit Ladspa(const std::string& path) {
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) return;
        auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(module_, "ladspa_descriptor"));
        desc_ = entry ? entry(0) : nullptr;
        if (!desc_) return;
        handle_ = desc_->instantiate(desc_, kRate);
        if (!handle_) return;
        controls_.assign(desc_->PortCount, 0.0f);
        for (unsigned long i = 0; i < desc_->PortCount; ++i) {
            const LADSPA_PortDescriptor d = desc_->PortDescriptors[i];
            if (LADSPA_IS_PORT_AUDIO(d)) {
                (LADSPA_IS_PORT_INPUT(d) ? in_port_ : out_port_) = i;
            } else {
                const LADSPA_PortRangeHint& h = desc_->PortRangeHints[i];
                controls_[i] = LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) ? h.LowerBound : 0.0f;
                desc_->connect_port(handle_, i, &controls_[i]);
            }
        }
        if (desc_->activate) desc_->activate(handle_);
    }
    ~Ladspa() override {
        if (handle_) {
            if (desc_->deactivate) desc_->deactivate(handle_);
            desc_->cleanup(handle_);
        }
        if (module_) dlclose(module_);
    }
    bool ok() const { return handle_ && in_port_ != ~0ul && out_port_ != ~0ul; }
    const char* name() const override { return name_.c_str(); }
    void set_name(const std::string& path) { name_ = "peer " + std::string(desc_->Label) + " (" + path + ")"; }
    void run(const std::vector<float>& in, const std::vector<int32_t>&, std::vector<float>& out) override {
        for (size_t at = 0; at < in.size(); at += kBlock) {
            const size_t n = std::min<size_t>(kBlock, in.size() - at);
            desc_->connect_port(handle_, in_port_, const_cast<float*>(in.data() + at));
            desc_->connect_port(handle_, out_port_, out.data() + at);
            desc_->run(handle_, n);
        }
    }

private:
    void* module_ = nullptr;
    const LADSPA_Descriptor* desc_ = nullptr;
    LADSPA_Handle handle_ = nullptr;
    unsigned long in_port_ = ~0ul, out_port_ = ~0ul;
    std::vector<float> controls_;
    std::string name_;
};

struct Input {
    const char* name;
    std::vector<float> x;
    std::vector<int32_t> x32;
};

Input make_input(const char* name, bool noise, size_t frames) {
    Input in{name, std::vector<float>(frames), std::vector<int32_t>(frames)};
    uint64_t seed = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i < frames; ++i) {
        float v;
        if (noise) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            v = 0.1f + 0.5f * (static_cast<float>(static_cast<int32_t>(seed >> 32)) / 2147483648.0f);
        } else {
            v = 0.1f + 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate));
        }
        in.x[i] = v;
        in.x32[i] = dcr_float::to_s32(v);
    }
    return in;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int bench(LilvWorld* world, const std::string& bundle_path, const std::string& peer_path, int rounds,
          double seconds);

int main(int argc, char** argv) {
    std::string bundle_path = DCR_LV2_BENCH_PATH, peer_path = "/usr/lib/ladspa/dc_remove_1207.so";
    int rounds = 15;
    double seconds = 5.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bundle-path" && i + 1 < argc)
            bundle_path = argv[++i];
        else if (a == "--peer" && i + 1 < argc)
            peer_path = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::max(0.01, std::atof(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--bundle-path DIR] [--peer LADSPA.so] [--rounds N] [--seconds S]\n",
                         argv[0]);
            return 2;
        }
    }
    setenv("LV2_PATH", bundle_path.c_str(), 1);
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const int status = bench(world, bundle_path, peer_path, rounds, seconds);
    lilv_world_free(world);  // after every instance
    return status;
}

int bench(LilvWorld* world, const std::string& bundle_path, const std::string& peer_path, int rounds,
          double seconds) {
    Library library;
    Lv2 plugin(world, "urn:libdcr:lv2:mono");
    if (!plugin.ok()) {
        std::fprintf(stderr, "dcr-lv2-bench: urn:libdcr:lv2:mono not found in %s\n", bundle_path.c_str());
        return 1;
    }
    Ladspa peer(peer_path);
    if (peer.ok())
        peer.set_name(peer_path);
    else
        std::fprintf(stderr, "dcr-lv2-bench: no peer (%s not loaded); the library and the plugin only\n",
                     peer_path.c_str());

    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<Input> inputs;
    inputs.push_back(make_input("tone", false, frames));
    inputs.push_back(make_input("noise", true, frames));

    // The plugin's output is the library's, converted.
    for (const Input& in : inputs) {
        Library check;
        Lv2 fresh(world, "urn:libdcr:lv2:mono");
        std::vector<float> out(frames);
        check.run(in.x, in.x32, out);
        fresh.run(in.x, in.x32, out);
        for (size_t i = 0; i < frames; ++i) {
            const float want = dcr_float::from_s32(check.output()[i]);
            if (std::memcmp(&want, &out[i], sizeof want) != 0) {
                std::fprintf(stderr, "dcr-lv2-bench: %s: the plugin's output differs from the library's at %zu\n",
                             in.name, i);
                return 1;
            }
        }
    }

    LibraryInPlace in_place;
    std::vector<Subject*> subjects = {&library, &plugin, &in_place};
    if (peer.ok()) subjects.push_back(&peer);
    std::vector<float> out(frames);
    // times[input][subject]
    std::vector<std::vector<std::vector<double>>> times(inputs.size(), std::vector<std::vector<double>>(subjects.size()));
    for (int r = 0; r < rounds + 1; ++r)  // round 0 warms up
        for (size_t i = 0; i < inputs.size(); ++i)
            for (size_t s = 0; s < subjects.size(); ++s) {
                const Clock::time_point t0 = Clock::now();
                subjects[s]->run(inputs[i].x, inputs[i].x32, out);
                const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
                if (r > 0) times[i][s].push_back(ns / static_cast<double>(frames));
            }

    std::printf("dcr-lv2-bench: mono, %u Hz, run() of %u frames, %.1f s per input, median of %d rounds\n", kRate,
                kBlock, seconds, rounds);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const double lib = median(times[i][0]);
        for (size_t s = 0; s < subjects.size(); ++s) {
            const double t = median(times[i][s]);
            std::printf("  %-6s %-58s %6.3f ns/sample  %5.2fx library\n", inputs[i].name, subjects[s]->name(), t,
                        t / lib);
        }
    }
    return 0;
}
