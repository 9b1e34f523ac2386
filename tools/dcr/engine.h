// The processing core of the command: the library instances for a stream of
// interleaved blocks, a model of each instance's idle state for the report,
// and the per-channel figures.
#ifndef DCR_TOOL_ENGINE_H
#define DCR_TOOL_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dcrtool {

enum class EntryPoint { k16, k24, k24HighPrecision };

const char* entry_point_name(EntryPoint ep);

// 16-bit samples always take DCR_Process; 32-bit samples take DCR_Process_24
// up to 48000 Hz and the high-precision filter above.
EntryPoint entry_point_for(int sample_bits, uint32_t rate);

// Silent frames after which an instance at this rate has finished its
// fade-out and gone idle (hold plus ramp, from the library's tables).
int64_t fade_out_frames(uint32_t rate);

// Mono and stereo streams run through one instance; wider streams through
// one mono instance per channel.
class Engine {
public:
    Engine(EntryPoint ep, int channels, uint32_t rate);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Processes one block of interleaved frames in place. The 16-bit form is
    // for EntryPoint::k16, the 32-bit form for the other two.
    void process(int16_t* block, size_t frames);
    void process(int32_t* block, size_t frames);

    EntryPoint entry_point() const { return ep_; }
    int instance_count() const { return static_cast<int>(instances_.size()); }
    int instance_of_channel(int ch) const { return instances_.size() == 1 ? 0 : ch; }
    int64_t went_idle(int instance) const { return instances_[instance].went_idle; }
    double library_seconds() const { return library_seconds_; }

private:
    struct Instance {
        std::vector<unsigned char> buffer;
        void* handle = nullptr;
        int channels = 1;
        bool idle = true;
        int64_t silence_frames = 0;
        int64_t went_idle = 0;
    };
    template <typename T>
    void run(Instance& inst, T* samples, size_t frames);
    template <typename T>
    void process_any(T* block, size_t frames, std::vector<T>& scratch);

    EntryPoint ep_;
    int channels_;
    int64_t fade_frames_;
    std::vector<Instance> instances_;
    std::vector<int16_t> scratch16_;
    std::vector<int32_t> scratch32_;
    double library_seconds_ = 0.0;
};

// Mean and peak of each channel, as fractions of full scale.
class ChannelFigures {
public:
    ChannelFigures(int channels, double full_scale);
    template <typename T>
    void add(const T* block, size_t frames);
    int64_t frames() const { return frames_; }
    double mean(int ch) const;
    double peak(int ch) const;

private:
    int channels_;
    double full_scale_;
    int64_t frames_ = 0;
    // Each block is summed exactly in 64 bits, the blocks in double: its
    // rounding lies far below any digit the report shows.
    std::vector<double> sum_;
    std::vector<int64_t> peak_;
};

}  // namespace dcrtool

#endif  // DCR_TOOL_ENGINE_H
