// SPDX-License-Identifier: MIT
// The dcr command end to end, processing and formats: the output is what
// direct library calls give on the same blocks, in every format and sample
// width the command reads, with what the file carries beside the audio.
#include "byte_fixtures.h"
#include "cli_fixture.h"

namespace {

using namespace dcr_cli_test;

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
    EXPECT_EQ(j.at("entry_point").get<std::string>(), d.entry_point);
    EXPECT_EQ(j.at("sample_rate").get<double>(), c.rate);
    EXPECT_EQ(j.at("channels").get<double>(), c.channels);
    EXPECT_EQ(j.at("frames").get<double>(), frames);
    EXPECT_EQ(j.at("bits").get<double>(), bits);
    EXPECT_EQ(j.at("block_frames").get<double>(), block);
    EXPECT_DOUBLE_EQ(j.at("duration_s").get<double>(), 1.0);
    EXPECT_EQ(j.at("instances").size(), c.channels <= 2 ? 1u : static_cast<size_t>(c.channels));
    ASSERT_EQ(j.at("channel").size(), static_cast<size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const Json& k = j.at("channel").at(ch);
        EXPECT_NEAR(k.at("dc_before").get<double>(), mean_of(input.samples, c.channels, ch), 1e-9);
        EXPECT_NEAR(k.at("dc_after").get<double>(), mean_of(d.out, c.channels, ch), 1e-9);
        EXPECT_NEAR(k.at("peak_before").get<double>(), peak_of(input.samples, c.channels, ch), 1e-9);
        EXPECT_NEAR(k.at("peak_after").get<double>(), peak_of(d.out, c.channels, ch), 1e-9);
        EXPECT_EQ(k.at("went_idle").get<double>(), d.went_idle[ch]);
    }
    // The test signal falls silent twice on every channel but channel 3, so
    // every instance that sees a silent stretch goes idle twice.
    if (c.channels <= 2) {
        EXPECT_EQ(d.went_idle[0], 2);
    }
    if (c.channels > 3) {
        EXPECT_EQ(d.went_idle[3], 0);
    }
    EXPECT_GT(j.at("speed_x").get<double>(), 0);

    EXPECT_EQ(read_bytes(in), in_bytes) << "the input changed";
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in." + std::string(c.ext), "out." + std::string(c.ext)}));
}

INSTANTIATE_TEST_SUITE_P(Files, Process, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.label); });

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

// An odd number of frames into AIFF, from each sample width: every frame
// back, with the samples the library gives. Unsigned 8-bit samples (any
// 8-bit WAV) go into an AIFF-C file, whose 8-bit mono sound chunk ends in
// the same pad byte that libsndfile counts as a frame; wider frames (24-bit
// mono, 8-bit in three channels) hold an odd number of bytes and a pad
// byte too, but one too short to be taken for a frame.
TEST_F(DcrTest, OddFrameCountsIntoAiffReadBackWhole) {
    struct Case {
        const char* label;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"8-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
        {"8-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
        {"8-bit, 3 channels", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 3},
        {"16-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"24-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
    };
    constexpr int kRate = 8000;
    constexpr int64_t kFrames = 4001;
    const std::string in = path("in.wav"), out = path("out.aiff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int bits = bits_of(c.format);
        write_audio(in, c.format, c.channels, kRate, make_signal(c.channels, kRate, bits, kFrames));
        const Outcome r = run({"-q", in, out});
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) continue;
        const Audio input = read_audio(in, bits <= 16), output = read_audio(out, bits <= 16);
        EXPECT_EQ(output.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
        EXPECT_EQ(output.info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK);
        EXPECT_EQ(output.info.channels, c.channels);
        ASSERT_EQ(output.info.frames, kFrames);
        const Direct d = run_direct(input.samples, c.channels, kRate, bits, kRate / 100);
        EXPECT_TRUE(output.samples == d.out) << "output differs from direct library calls";
        EXPECT_EQ(read_bytes(out).size() % 2, 0u) << "the pad byte is kept";
    }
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
    EXPECT_EQ(parse_json(r.out).at("channel").at(0).at("went_idle").get<double>(), d.went_idle[0]);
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
        EXPECT_EQ(j.at("entry_point").get<std::string>(), "DCR_Process");
        EXPECT_FALSE(j.at("wide").get<bool>());
        for (int ch = 0; ch < row.channels; ++ch) {
            EXPECT_GT(std::fabs(dc_from(output.samples, row.channels, ch, settled)), row.dc / 2) << "channel " << ch;
            EXPECT_TRUE(j.at("channel").at(ch).at("dc_held").get<bool>()) << "channel " << ch;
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
            EXPECT_EQ(j.at("entry_point").get<std::string>(), d.entry_point);
            EXPECT_TRUE(j.at("wide").get<bool>());
            for (int ch = 0; ch < row.channels; ++ch) {
                const double left = bits == 8 ? 1.0 / 256 : 0.0005;
                EXPECT_LT(std::fabs(dc_from(output.samples, row.channels, ch, settled)), left) << "channel " << ch;
                EXPECT_FALSE(j.at("channel").at(ch).at("dc_held").get<bool>()) << "channel " << ch;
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
    // libsndfile writes the cue points and the chunks; only the label
    // list's body (labl chunks in LIST adtl) is put together by hand. It
    // pads a chunk it is given to four bytes, which inside LIST would read
    // as a broken sub-chunk: each label is padded with NULs to keep the list
    // a whole number of words.
    const std::string labels = "adtl" + riff_chunk("labl", le32_bytes(1) + "first" + std::string(3, '\0')) +
                               riff_chunk("labl", le32_bytes(2) + "second" + std::string(2, '\0'));
    const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>take</PROJECT></BWFXML>";
    {
        SF_INFO info{};
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        info.channels = 2;
        info.samplerate = 48000;
        SNDFILE* f = sf_open(path("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        SF_CUES cues{};
        cues.cue_count = 2;
        for (uint32_t i = 0; i < 2; ++i) {
            SF_CUE_POINT& c = cues.cue_points[i];
            c.indx = static_cast<int32_t>(i + 1);
            c.position = c.sample_offset = i ? 6000 : 1000;
            std::memcpy(&c.fcc_chunk, "data", 4);
        }
        ASSERT_EQ(sf_command(f, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
        for (const auto& [id, body] : {std::pair<const char*, const std::string&>{"LIST", labels}, {"iXML", ixml}}) {
            SF_CHUNK_INFO chunk{};
            std::memcpy(chunk.id, id, 4);
            chunk.id_size = 4;
            chunk.data = const_cast<char*>(body.data());
            chunk.datalen = static_cast<unsigned>(body.size());
            ASSERT_EQ(sf_set_chunk(f, &chunk), SF_ERR_NO_ERROR) << id;
        }
        const std::vector<int32_t> s = make_signal(2, 48000, 16, 9600);
        ASSERT_EQ(sf_writef_int(f, s.data(), 9600), 9600);
        ASSERT_EQ(sf_close(f), 0);
    }
    ASSERT_EQ(chunk_of(path("in.wav"), "LIST", "adtl"), labels) << "the input holds the labels";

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

// The input's samples as 16-bit values, for files built byte by byte.
std::vector<int16_t> samples16(int channels, int rate, int64_t frames) {
    std::vector<int16_t> s;
    for (const int32_t v : make_signal(channels, rate, 16, frames)) s.push_back(static_cast<int16_t>(v >> 16));
    return s;
}

// A cue chunk with points 1 and 2 at frames 1000 and 3000.
std::string two_cue_points() {
    std::string body = le32_bytes(2);
    for (const uint32_t id : {1u, 2u})
        body += le32_bytes(id) + le32_bytes(0) + "data" + le32_bytes(0) + le32_bytes(0) + le32_bytes(id == 1 ? 1000 : 3000);
    return riff_chunk("cue ", body);
}

// Label lists as other writers leave them, alone, beside their cue points,
// and with everything else a field recorder writes (bext, LIST INFO,
// iXML). libsndfile pads every chunk it writes to four bytes, and its
// reader takes the NULs that end a list of labels for a broken label that
// runs past the list, and loses the data chunk. The list's last label
// takes that padding, and its own pad byte, so that the list ends on four
// bytes: a last label of odd size (its text and NUL odd) needs that just
// as an even one does.
TEST_F(DcrTest, LabelListsReadBackWhateverTheirLastLabelsSize) {
    const auto labl = [](uint32_t id, const std::string& text) { return riff_chunk("labl", le32_bytes(id) + text, false); };
    struct Case {
        const char* what;
        std::string list;  // the whole LIST chunk
        std::vector<std::string> names;  // of cue points 1 and 2, read back
    };
    const std::string odd_last = "adtl" + labl(1, std::string("first\0", 6)) + labl(2, std::string("second one\0", 11));
    const std::string one_odd = "adtl" + labl(1, std::string("abcd\0", 5));
    const Case cases[] = {
        {"an even label, then an odd one", riff_chunk("LIST", odd_last), {"first", "second one"}},
        {"one odd label", riff_chunk("LIST", one_odd), {"abcd", ""}},
        // A list whose size leaves out its last label's pad byte.
        {"one odd label, unpadded", riff_chunk("LIST", one_odd.substr(0, one_odd.size() - 1), false), {"abcd", ""}},
        {"one even label", riff_chunk("LIST", "adtl" + labl(1, std::string("x\0", 2))), {"x", ""}},
    };
    std::string bext = std::string("A take").append(250, '\0') + std::string("recorder").append(24, '\0');
    bext += std::string(32 + 10 + 8 + 8, '\0') + le32_bytes(1).substr(0, 2) + std::string(64 + 10 + 180, '\0');
    const std::string info = riff_chunk("LIST", "INFO" + riff_chunk("INAM", std::string("A title\0", 8)) +
                                                    riff_chunk("IART", std::string("Someone\0", 8)));
    const std::string ixml = "<BWFXML><NOTE>take 3</NOTE></BWFXML>";
    const std::string everything_else = riff_chunk("bext", bext) + info + riff_chunk("iXML", ixml);
    const std::vector<int16_t> samples = samples16(2, 48000, 4800);
    for (const Case& c : cases) {
        for (const int with : {0, 1, 2}) {  // the labels alone, with cue points, with everything
            SCOPED_TRACE(std::string(c.what) + (with == 0 ? ", alone" : with == 1 ? ", with cue points" : ", with everything"));
            const std::string chunks = (with == 2 ? everything_else : "") + (with >= 1 ? two_cue_points() : "") + c.list;
            write_bytes(path("in.wav"), wav16_file(2, 48000, chunks, samples));
            ASSERT_EQ(read_audio(path("in.wav"), true).info.frames, 4800);

            const Outcome r = run({"-q", path("in.wav"), path("out.wav")});
            EXPECT_EQ(r.status, 0) << r.err;
            if (r.status != 0) continue;
            EXPECT_EQ(read_audio(path("out.wav"), true).samples.size(), samples.size());
            const std::string list = chunk_of(path("out.wav"), "LIST", "adtl");
            EXPECT_EQ(list.size() % 4, 0u);
            for (const std::string& name : c.names) EXPECT_NE(list.find(name), std::string::npos) << name;
            if (with == 0) continue;
            SF_INFO info_out{};
            SNDFILE* f = sf_open(path("out.wav").c_str(), SFM_READ, &info_out);
            ASSERT_NE(f, nullptr);
            SF_CUES cues{};
            EXPECT_EQ(sf_command(f, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
            EXPECT_EQ(cues.cue_count, 2u);
            for (size_t i = 0; i < 2 && i < cues.cue_count; ++i) EXPECT_STREQ(cues.cue_points[i].name, c.names[i].c_str());
            if (with == 2) {
                const char* title = sf_get_string(f, SF_STR_TITLE);
                EXPECT_STREQ(title ? title : "", "A title");
                SF_BROADCAST_INFO b{};
                EXPECT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &b, sizeof b), SF_TRUE);
                EXPECT_STREQ(b.description, "A take");
                EXPECT_EQ(chunk_of(path("out.wav"), "iXML").substr(0, ixml.size()), ixml);
            }
            sf_close(f);
        }
    }
}

// A label whose size field reads near the top of its range (0xFFFFFFF7 or
// 0xFFFFFFF8, which once stepped the walk through the list by nothing, for
// ever): the file is processed, in good time; the list, whose label runs
// past its end, is left out as malformed.
TEST_F(DcrTest, ALabelSizedNearFourGigabytesIsLeftOut) {
    const std::vector<int16_t> samples = samples16(2, 48000, 4800);
    for (const uint32_t size : {0xFFFFFFF7u, 0xFFFFFFF8u}) {
        SCOPED_TRACE(size);
        const std::string list = "adtllabl" + le32_bytes(size) + le32_bytes(1) + std::string("x\0", 2);
        write_bytes(path("in.wav"), wav16_file(2, 48000, two_cue_points() + riff_chunk("LIST", list), samples));
        ASSERT_EQ(chunk_of(path("in.wav"), "LIST", "adtl"), list);
        RunOptions o;
        o.deadline_s = 10;
        const Outcome r = run({path("in.wav"), path("out.wav")}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("note       the label list (LIST adtl) is malformed (a sub-chunk runs past its end): "
                             "skipped, not copied\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_audio(path("out.wav"), true).samples.size(), samples.size());
        EXPECT_EQ(chunk_of(path("out.wav"), "LIST", "adtl"), "");
    }
}

// A LIST chunk whose sub-chunk claims to run past the list's end sent
// libsndfile's own open round its walk through the list for ever (its
// count of the bytes read is 32 bits wide): no signal could stop it. Such a
// list is hidden from libsndfile and not copied; the audio is processed as
// if the list were not there, from a file and from a pipe, also when the
// list lies beyond the first 64 KiB a pipe is read in.
TEST_F(DcrTest, AListWhoseSubChunkRunsPastItsEndIsSkippedWithoutHanging) {
    // The file that first showed it: an unknown sub-chunk id, size 0xFFFFFFF8.
    static const char repro[] =
        "\x52\x49\x46\x46\xb2\x00\x00\x00\x57\x41\x56\x45\x66\x6d\x74\x20\x10\x00\x00\x00\x01\x00\x01\x00"
        "\x80\xbb\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00\x63\x75\x65\x20\x1c\x00\x00\x00\x01\x00\x00\x00"
        "\x01\x00\x00\x00\x00\x00\x00\x00\x64\x61\x74\x61\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00"
        "\x4c\x49\x53\x54\x12\x00\x00\x00\x61\x64\x74\x6c\xf8\x61\x62\x6c\xf8\xff\xff\xff\x01\x00\x00\x00"
        "\x78\x00\x64\x61\x74\x61\x50\x00\x00\x00\x00\x20\xae\x3b\x92\x4e\xad\x52\xb1\x46\x6c\x2e\x93\x11"
        "\x4e\xf9\x52\xed\x6d\xf1\x52\x04\x00\x20\xae\x3b\x92\x4e\xad\x52\xb1\x46\x6c\x2e\x93\x11\x4e\xf9"
        "\x52\xed\x6d\xf1\x52\x04\x00\x20\xae\x3b\x92\x4e\xad\x52\xb1\x46\x6c\x2e\x93\x11\x4e\xf9\x52\xed"
        "\x6d\xf1\x52\x04\x00\x20\xae\x3b\x92\x4e\xad\x52\xb1\x46\x6c\x2e\x93\x11";
    struct Case {
        std::string what, file, clean;  // the input, and the same without the list
    };
    std::vector<Case> cases;
    {
        const std::string file(repro, sizeof repro - 1);
        ASSERT_EQ(file.size(), 186u);
        std::string clean = file;
        ASSERT_EQ(clean.substr(72, 4), "LIST");
        clean.replace(72, 4, "JUNK");
        cases.push_back({"the first file found", file, clean});
    }
    const std::vector<int16_t> samples = samples16(2, 48000, 4800);
    const std::string far = riff_chunk("JUNK", std::string(70000, '\0'));
    for (const auto& [id, name] : {std::pair<const char*, const char*>{"\xf8" "abl", "an unknown id"},
                                   {"labl", "labl"}, {"note", "note"}, {"ltxt", "ltxt"}}) {
        for (const bool beyond_head : {false, true}) {
            const std::string before = two_cue_points() + (beyond_head ? far : "");
            const std::string clean = wav16_file(2, 48000, before, samples);
            // The list's body: "adtl", the sub-chunk's id and size, 6 bytes.
            for (const uint32_t size : {0xFFFFFFF8u, 0xFFFFFFFFu, 7u}) {
                const std::string list = riff_chunk("LIST", "adtl" + std::string(id, 4) + le32_bytes(size) + le32_bytes(1) + std::string("x\0", 2));
                cases.push_back({std::string(name) + " of size " + std::to_string(size) +
                                     (beyond_head ? ", past 64 KiB" : ""),
                                 wav16_file(2, 48000, before + list, samples), clean});
            }
        }
    }
    for (const Case& c : cases) {
        write_bytes(path("clean.wav"), c.clean);
        ASSERT_EQ(run({"-q", path("clean.wav"), path("clean-out.wav")}).status, 0) << c.what;
        const std::vector<int32_t> want = read_audio(path("clean-out.wav"), true).samples;
        ASSERT_FALSE(want.empty());
        write_bytes(path("in.wav"), c.file);
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(c.what + (pipe ? ", from a pipe" : ", from a file"));
            RunOptions o;
            o.deadline_s = 10;
            if (pipe) o.stdin_bytes = &c.file;
            std::remove(path("out.wav").c_str());
            const Outcome r = run({"--json", pipe ? "-" : path("in.wav"), path("out.wav")}, o);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(parse_json(r.out).value("malformed_lists", Json()), Json::array({"adtl"}));
            EXPECT_EQ(read_audio(path("out.wav"), true).samples, want);
            EXPECT_EQ(chunk_of(path("out.wav"), "LIST", "adtl"), "");
        }
    }
}

// A broadcast extension whose coding history is longer than the 256 bytes
// SF_BROADCAST_INFO holds went without: libsndfile set none from a struct
// too small for what it claimed. Any history libsndfile reads (up to 9638
// bytes, a bext chunk of 10240) now goes into the output whole, libsndfile
// adding its own line for the file it writes; a larger chunk, which it
// skips, was taken for a truncated file and is now noted as not copied.
TEST_F(DcrTest, ALongCodingHistoryIsCopiedWhole) {
    const std::vector<int16_t> samples = samples16(2, 48000, 4800);
    std::string fixed = std::string("A take").append(250, '\0') + std::string("recorder").append(24, '\0');
    fixed += std::string(32, '\0') + "2027-01-03" + "01:02:03" + le32_bytes(48000) + le32_bytes(0) +
             le32_bytes(2).substr(0, 2) + std::string(64 + 10 + 180, '\0');  // version 2, as libsndfile writes
    ASSERT_EQ(fixed.size(), 602u);
    const std::string line = "A=PCM,F=48000,W=24,M=stereo,T=field recorder, take 12\r\n";
    for (const size_t size : {size_t{2000}, size_t{9638}, size_t{16000}}) {
        SCOPED_TRACE(size);
        std::string history;
        while (history.size() + line.size() <= size - 2) history += line;
        history.append(size - 2 - history.size(), 'x') += "\r\n";
        const std::string bext = fixed + history;
        write_bytes(path("in.wav"), wav16_file(2, 48000, riff_chunk("bext", bext), samples));
        std::remove(path("out.wav").c_str());
        const Outcome r = run({path("in.wav"), path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_audio(path("out.wav"), true).samples.size(), samples.size());
        const std::string out = chunk_of(path("out.wav"), "bext");
        const std::string note = "note       the broadcast extension (bext) is not copied: libsndfile cannot carry its " +
                                 std::to_string(size) + " bytes of coding history\n";
        if (size > 9638) {
            EXPECT_EQ(out, "");
            EXPECT_NE(r.out.find(note), std::string::npos) << r.out;
            const Outcome j = run({"--json", "-n", path("in.wav")});
            ASSERT_EQ(j.status, 0) << j.err;
            EXPECT_EQ(parse_json(j.out).value("bext_dropped", Json()), Json(true));
            continue;
        }
        EXPECT_EQ(r.out.find("bext"), std::string::npos) << r.out;
        ASSERT_GE(out.size(), bext.size());
        EXPECT_TRUE(out.compare(0, bext.size(), bext) == 0) << "the output's bext differs from the input's";
        // libsndfile's own line follows (and a NUL that evens the chunk).
        const std::string added = out.substr(bext.size());
        EXPECT_EQ(added.rfind("A=PCM,F=48000,W=16,M=stereo,T=libsndfile", 0), 0u) << added;
        EXPECT_NE(added.find("\r\n"), std::string::npos) << added;
        const Outcome j = run({"--json", "-n", path("in.wav")});
        EXPECT_EQ(parse_json(j.out).value("bext_dropped", Json()), Json(false));
    }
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
            EXPECT_EQ(j.at("frames").get<double>(), 48001);
            EXPECT_TRUE(j.at("header_length_used").is_boolean());
            EXPECT_FALSE(j.at("header_length_used").get<bool>());
            EXPECT_EQ(read_audio(path("out.wav"), true).samples, read_audio(path("ref.wav"), true).samples);
        }
    }
    const Outcome text = run({path("odd.wav"), path("out.wav")});
    EXPECT_NE(text.out.find("header's length is a placeholder"), std::string::npos) << text.out;
    const Outcome plain = run({"--json", in, path("out.wav")});
    EXPECT_TRUE(parse_json(plain.out).at("header_length_used").get<bool>());
    (void)reference;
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
        EXPECT_EQ(parse_json(r.out).at("output_format").get<std::string>(), major_format_name_of(c.format));
    }
}

}  // namespace
