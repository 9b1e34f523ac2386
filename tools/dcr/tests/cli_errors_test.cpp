// SPDX-License-Identifier: MIT
// The dcr command end to end, errors and safe output: bad input or an
// output that cannot be written gives one clear line, and never a
// half-written or clobbered file, on full disks, size limits, failing
// syncs and signals.
#include "cli_fixture.h"

namespace {

using namespace dcr_cli_test;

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

}  // namespace
