// SPDX-License-Identifier: MIT
// The dcr command end to end, the report: as text and as JSON, its figures,
// the dry run, and the built-in commands (help, version, demo, response).
#include "cli_fixture.h"

namespace {

using namespace dcr_cli_test;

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
    EXPECT_EQ(j.at("input").get<std::string>(), path("in \"quoted\" \\ tab\t\xEF\xBF\xBD.wav"));
    EXPECT_EQ(j.at("output").get<std::string>(), path("out\n.wav"));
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
                EXPECT_NEAR(j.at("channel").at(ch).at("dc_before").get<double>(), mean_of(s, channels, ch), 1e-9) << ch;
                EXPECT_NEAR(j.at("channel").at(ch).at("dc_after").get<double>(), mean_of(out.samples, channels, ch), 1e-9) << ch;
                EXPECT_NEAR(j.at("channel").at(ch).at("peak_before").get<double>(), 30000.0 / 32768, 1e-9) << ch;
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
            EXPECT_NEAR(j.at("channel").at(0).at("dc_end").get<double>(), want, 1e-8);
            EXPECT_EQ(j.at("channel").at(0).at("dc_held").get<bool>(), std::fabs(want) >= 0.0005 && std::fabs(want) <= 0.125);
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
    EXPECT_GT(std::fabs(j.at("channel").at(0).at("dc_after").get<double>()), 2 * std::fabs(j.at("channel").at(0).at("dc_before").get<double>()));
    EXPECT_TRUE(j.at("channel").at(0).at("dc_added").get<bool>());
    EXPECT_FALSE(j.at("channel").at(1).at("dc_added").get<bool>());
    r = run({"--narrow", path("in.wav"), path("out.wav")});
    EXPECT_NE(r.out.find("channel 0 has more DC after than before"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("channel 1 has more DC after"), std::string::npos) << r.out;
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
        EXPECT_TRUE(reports[i].at("dry_run").get<bool>());
        EXPECT_EQ(reports[i].at("input").get<std::string>(), names[i]);
        EXPECT_TRUE(reports[i].at("output").is_null());
        // The figures of a real run.
        const Outcome real = run({"--json", names[i], path("real" + std::string(std::strrchr(names[i].c_str(), '.')))});
        ASSERT_EQ(real.status, 0) << real.err;
        const Json j = parse_json(real.out);
        for (size_t ch = 0; ch < j.at("channel").size(); ++ch)
            for (const char* k : {"dc_before", "dc_after", "peak_before", "peak_after", "dc_end"})
                EXPECT_EQ(reports[i].at("channel").at(ch).at(k).get<double>(), j.at("channel").at(ch).at(k).get<double>()) << k;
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
    ASSERT_EQ(j.at("channel").size(), 2u);
    for (int ch = 0; ch < 2; ++ch) {
        const double before = j.at("channel").at(ch).at("dc_before").get<double>(), after = j.at("channel").at(ch).at("dc_after").get<double>();
        EXPECT_GT(std::fabs(before), 0.1);
        EXPECT_LT(std::fabs(after), std::fabs(before) / 10);
        EXPECT_EQ(j.at("channel").at(ch).at("went_idle").get<double>(), d.went_idle[ch]);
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

}  // namespace
