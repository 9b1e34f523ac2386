// SPDX-License-Identifier: MIT
// The dcr command end to end, float and compressed input: float, double,
// Vorbis, Opus and MP3 files take the float rule every float host shares.
#include "cli_fixture.h"

namespace {

using namespace dcr_cli_test;

// The float rule as the Python module's remove_dc applies it: in chunks of
// whole blocks, each sample to_s32, one stream of s32 at the rate, and back.
template <typename F, typename G = F>
std::vector<G> float_model(const std::vector<F>& in, int channels, uint32_t rate, size_t block) {
    // One Stream serves the whole signal, so what the filter has learned in one chunk carries into
    // the next; building it inside the loop would restart the filter at every chunk.
    dcr::Stream stream(dcr::Sample::s32, static_cast<uint32_t>(channels), rate, block);
    // The largest multiple of the block that fits in 65536 frames, or a single block when the
    // block itself is longer. Blocks of 480 give 136 * 480 = 65280 frames, blocks of 333 give 196
    // * 333 = 65268. The block must not be zero, as it divides here.
    const size_t chunk_frames = block * std::max<size_t>(1, 65536 / block);
    const size_t frames = in.size() / channels;
    std::vector<G> out(in.size());
    std::vector<int32_t> chunk(chunk_frames * channels);
    for (size_t done = 0; done < frames;) {
        // The last chunk may be short and end inside a block: 66150 frames in blocks of 333 make
        // one chunk of 65268 and one of 882, which is two blocks and 216 frames.
        const size_t n = std::min(chunk_frames, frames - done);
        for (size_t i = 0; i < n * channels; ++i) chunk[i] = dcr_float::to_s32(in[done * channels + i]);
        // The filter works in place: the loop below reads its results from the same buffer.
        stream.process(chunk.data(), n);
        for (size_t i = 0; i < n * channels; ++i) {
            // A float has 24 significant bits and cannot hold every 32-bit result, while a double
            // can, so the caller picks G by whether that loss belongs in the expected output.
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
    // G is double even for float input: going through float first would round the samples once
    // before the rounding below, and the expected values could then be a step off.
    const std::vector<double> y = float_model<F, double>(in, channels, rate, block);
    std::vector<int32_t> out(y.size());
    // The width must be below 32, since the rounding below shifts by shift - 1. The tests here ask
    // for 16 and 24.
    const int shift = 32 - bits;
    for (size_t i = 0; i < y.size(); ++i) {
        const int64_t s = static_cast<int64_t>(std::llround(y[i] * 2147483648.0));
        // Adds half a step and shifts down, so ties go upward. At 16 bits a step is 65536: 98304
        // (1.5 steps) becomes 2, and -98304 becomes -1. The sum is taken in 64 bits because it can
        // pass the 32-bit maximum.
        int64_t r = (s + (int64_t{1} << (shift - 1))) >> shift;
        // Only the top needs a clamp. At 16 bits, 2147483647 rounds to 32768, one more than the
        // width holds, and is cut to 32767; the lowest input, -2147483648, rounds to -32768, which
        // fits.
        r = std::min<int64_t>(r, (int64_t{1} << (bits - 1)) - 1);
        // The shift is done on an unsigned value because shifting a negative signed one left is
        // not defined in older C++ standards. A result of -1 at 16 bits becomes 0xFFFF0000, that
        // is -65536.
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(r) << shift);
    }
    return out;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN equals the same NaN. The
// sizes are checked first so that memcmp stays within both vectors.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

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
        // One and a half seconds is enough for the rows at 44.1 kHz and above to run past one
        // chunk of the model (72000 frames against 65280 at 48 kHz), so state carried between
        // chunks is tested too. The 32 kHz row, with 48000 frames, fits in one.
        const int64_t frames = row.rate * 3 / 2;
        const std::string in = path(row.name), out = path(std::string("out-") + row.name);
        if (dbl)
            ASSERT_TRUE(write_samples(in, row.format, row.channels, row.rate, float_signal<double>(row.channels, row.rate, frames)));
        else
            ASSERT_TRUE(write_samples(in, row.format, row.channels, row.rate, float_signal<float>(row.channels, row.rate, frames)));
        std::vector<std::string> args{"--json", in, out};
        // A row with block 0 passes no option, which makes the command use its own default; the
        // expected block below is then a hundredth of the rate, 441 frames at 44.1 kHz.
        if (row.block) args.insert(args.begin(), {"--block-frames", std::to_string(row.block)});
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t block = row.block ? static_cast<size_t>(row.block) : static_cast<size_t>(row.rate / 100);
        SF_INFO info{};
        if (dbl) {
            const std::vector<double> got = read_samples<double>(out, &info);
            // The model starts from the samples read back from the input file, the same ones the
            // command was given, not from the generated signal.
            EXPECT_TRUE(same_bits(got, float_model(read_samples<double>(in), row.channels, row.rate, block)));
        } else {
            const std::vector<float> got = read_samples<float>(out, &info);
            EXPECT_TRUE(same_bits(got, float_model(read_samples<float>(in), row.channels, row.rate, block)));
        }
        EXPECT_EQ(info.format, row.format) << "a float file comes out float";
        const Json j = parse_json(r.out);
        EXPECT_EQ(j.at("entry_point").get<std::string>(), row.rate > 48000 ? "DCR_Process_24_High_Precision" : "DCR_Process_24");
        EXPECT_EQ(j.at("bits").get<double>(), dbl ? 64 : 32);
        // The expected mean is practically 0.15: at 72000 frames the second term is about
        // 0.000005, far below the tolerance of 0.01.
        EXPECT_NEAR(j.at("channel").at(0).at("dc_before").get<double>(), 0.2 * 0.75 + 0.5 / 1.5 / frames, 0.01);
        // Only a smaller offset is asked for, not zero, because the mean also takes in the start
        // of the file, where the filter has not settled yet.
        EXPECT_LT(std::fabs(j.at("channel").at(0).at("dc_after").get<double>()), std::fabs(j.at("channel").at(0).at("dc_before").get<double>()));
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
    // The block is given to both sides explicitly, so the comparison does not depend on either
    // one's default. At 441 frames a chunk is 65268 frames, and the 100000 frames here need two.
    ASSERT_EQ(run({"-q", "--block-frames", "441", in, out}).status, 0);
    // The result is written as bare little-endian float32 values with no header, which is why the
    // test can copy the file's bytes straight into a vector of floats below.
    const std::string script =
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import dcr, numpy, soundfile\n"
        "x, rate = soundfile.read(sys.argv[2], dtype='float32', always_2d=True)\n"
        "dcr.remove_dc(x, rate, block_frames=441).astype('<f4').tofile(sys.argv[3])\n";
    write_bytes(path("check.py"), script);
    // The last component is cut from the module directory: its parent goes on Python's search
    // path, so that the import finds the directory itself as the package.
    const std::string cmd = "/usr/bin/python3 " + path("check.py") + " '" + module_dir.substr(0, module_dir.rfind('/')) +
                            "' '" + in + "' '" + py_out + "' 2>" + path("py.err");
    // A module Python cannot find, be it numpy, soundfile or dcr, skips the test; any other
    // failure of the script fails it and shows what Python wrote.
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
            // A plain message and continue, not GTEST_SKIP, which would leave the test and drop
            // the remaining rows as well.
            std::printf("libsndfile cannot write %s here (%s): case skipped\n", row.name, why.c_str());
            continue;
        }
        // Lossy coding changes the samples, so the model has to start from what the decoder
        // returns; the generated signal would never match bit for bit.
        const std::vector<float> decoded = read_samples<float>(in);
        const std::vector<float> model = float_model(decoded, 2, 48000, 480);

        Outcome r = run({"--json", in, path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        EXPECT_TRUE(same_bits(read_samples<float>(path("out.wav"), &info), model));
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        Json j = parse_json(r.out);
        EXPECT_EQ(j.at("output_subtype").get<std::string>(), "32 bit float");
        // The report gives 0 bits for these compressed inputs, although the output is 32-bit
        // float; a float file reports 32 in the test above.
        EXPECT_EQ(j.at("bits").get<double>(), 0);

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

        // Takes the input's extension from its first dot on, so in.ogg is encoded again as
        // out.ogg.
        const std::string again = path(std::string("out") + std::strchr(row.name, '.'));
        r = run({"--json", in, again});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO back{};
        const std::vector<float> encoded = read_samples<float>(again, &back);
        EXPECT_EQ(back.format, row.format) << "encoded again in its own format";
        EXPECT_EQ(back.channels, 2);
        // Codecs may add or drop frames at the ends, so the length may differ by 5 percent: 91200
        // to 100800 frames pass.
        EXPECT_NEAR(static_cast<double>(back.frames), 96000.0, 96000.0 * 0.05);
        // The encoder's output keeps the filter's result: its DC is gone.
        double sum = 0;
        // Sums the even positions of the interleaved samples, which is the first channel only.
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
    // The samples go in with all their 24 bits, and 16 is the width of the result. Rounding to 24
    // bits and then to 16 could differ: 32767 would become 32768 and then a whole step of 65536,
    // where a single rounding gives 0.
    EXPECT_TRUE(a.samples == run_direct(input24.samples, 2, 48000, 16, 480).out) << "24 bits to 16, rounded once";
    ASSERT_EQ(run({"-q", "--bits", "32", in24, path("o32.wav")}).status, 0);
    a = read_audio(path("o32.wav"), false);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    // The expected width stays 24: the wider output holds the same rounded results,
    // left-justified, and gains no resolution.
    EXPECT_TRUE(a.samples == run_direct(input24.samples, 2, 48000, 24, 480).out) << "24 bits held in 32";

    const std::string in16 = make("in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000);
    ASSERT_EQ(run({"-q", "--bits", "float", in16, path("of.wav")}).status, 0);
    SF_INFO info{};
    const std::vector<float> f = read_samples<float>(path("of.wav"), &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Direct d = run_direct(read_audio(in16, false).samples, 2, 48000, 16, 480);
    std::vector<float> want(d.out.size());
    // The division is exact in float, since a 16-bit result fits in its 24 significant bits
    // (-65536 becomes -1/32768), so the values can be compared for equality.
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<float>(d.out[i] / 2147483648.0);
    ASSERT_EQ(f.size(), want.size());
    size_t differ = 0;
    for (size_t i = 0; i < f.size(); ++i) differ += f[i] != want[i];
    // On a mismatch the message shows the first differing pair and the integer it came from,
    // instead of one failure for each sample.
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
        // The first newline must be the last character, so the message is a single line. An empty
        // message would pass here, as both sides wrap to npos, but the next check fails it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // Accepts either wording: a message that names --bits passes at once, and one that does
        // not must say "cannot hold".
        EXPECT_NE(r.err.find("--bits") == std::string::npos ? r.err.find("cannot hold") : 0, std::string::npos) << r.err;
    }
    // The exact listing also shows that the refused runs left no output and no temporary file
    // behind.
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
    // Temporary files go to a directory of their own, so that anything the command leaves there
    // shows up in the listings below.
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
        // The options hold only a pointer, so the bytes must outlive the run.
        o.stdin_bytes = &bytes;
        const Outcome r = run({"--json", "-", path("out.wav")}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_audio(path("out.wav"), false).samples == read_audio(path("ref.wav"), false).samples);
        EXPECT_EQ(parse_json(r.out).at("frames").get<double>(), read_audio(path("ref.wav"), false).info.frames);
        EXPECT_TRUE(list_dir(spool).empty());
        unlink(in.c_str());
    }
    // A spool that cannot be written is a write failure, and leaves nothing.
    const std::string bytes = read_bytes(make("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 48000));
    RunOptions o;
    o.stdin_bytes = &bytes;
    // The limit must stay below the size of the FLAC input, or the temporary copy would fit and
    // the failure would not happen.
    o.file_size_limit = 16384;
    const Outcome r = run({"-", path("out.flac")}, o);
    unsetenv("TMPDIR");
    // A failure while running gives status 1, unlike the refused options in the tests above, which
    // give 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input: cannot keep it in a temporary file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("out.flac")));
    EXPECT_TRUE(list_dir(spool).empty());
}

}  // namespace
