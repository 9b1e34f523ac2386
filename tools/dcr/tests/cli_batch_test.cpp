// SPDX-License-Identifier: MIT
// The dcr command end to end, batches and pipes: many files into a folder,
// standard input and output, FIFOs that stall, and options as getopt_long
// parses them.
#include "cli_fixture.h"

namespace {

using namespace dcr_cli_test;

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
    EXPECT_EQ(parse_json(r.err).at("frames").get<double>(), 48000);
    EXPECT_EQ(list_dir(work_), (std::set<std::string>{"in.wav", "ref.wav"}));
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
    EXPECT_EQ(objects.back().at("summary").at("failed").get<double>(), 1);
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

}  // namespace
