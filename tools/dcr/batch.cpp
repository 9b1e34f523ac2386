// SPDX-License-Identifier: MIT
// The runs over many files: -o DIR on parallel threads, and -n one file
// after another, each file's failure its own.
#include "batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report.h"
#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

// The largest DC offset of any channel, in dB, before and after.
std::string dc_summary(const Report& r) {
    // Both maxima start at zero, so a report with no channels gives "-inf dB -> -inf dB". The two
    // figures may come from different channels. With dc_before 0.20 and -0.12 the larger magnitude
    // is 0.20, and 20 * log10(0.20) prints as "-14.0 dB".
    double before = 0, after = 0;
    for (const ChannelReport& c : r.channel) {
        before = std::max(before, std::fabs(c.dc_before));
        after = std::max(after, std::fabs(c.dc_after));
    }
    const auto db = [](double v) {
        char buf[32];
        if (v > 0) std::snprintf(buf, sizeof buf, "%.1f dB", 20 * std::log10(v));
        else std::snprintf(buf, sizeof buf, "-inf dB");
        return std::string(buf);
    };
    return db(before) + " -> " + db(after);
}

// One slot per input, at the same index as its argument. The default status counts as success, so
// only a failure has to change it.
struct FileResult {
    bool done = false;
    int status = kExitOk;
    std::string error;
};

}  // namespace

// All names are checked before the first thread starts, so a bad argument throws with no file
// processed. From then on a failure belongs to its own file and is kept in its FileResult.
int run_many(const Parsed& p) {
    const std::string& dir = p.output_dir;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) throw Error(kExitInput, dir + ": cannot write: " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) throw Error(kExitInput, dir + ": cannot write: " + std::strerror(ENOTDIR));
    std::vector<std::string> outs;
    std::set<std::string> names;
    for (const std::string& in : p.args) {
        if (in.empty() || in == "-") throw Error(kExitInput, "with -o DIR every IN must be a file; see dcr --help");
        const size_t slash = in.find_last_of('/');
        // "a/b.wav" gives "b.wav"; a path ending in a slash gives an empty base and is refused
        // below.
        const std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
        if (base.empty() || base == "." || base == "..") throw Error(kExitInput, in + ": not a file name");
        // Compares base names only: x/a.wav and y/a.wav collide, and so does the same path given
        // twice.
        if (!names.insert(base).second)
            throw Error(kExitInput, in + ": another IN has the same name, and both would be written to " + dir + "/" + base);
        // dir is not empty here, as stat on an empty path has already failed, so back() is valid.
        // outs[i] stays paired with p.args[i].
        outs.push_back((dir.back() == '/' ? dir : dir + "/") + base);
    }
    check_report_stream("", p.opts);
    current_umask();  // read before the threads start

    Options opts = p.opts;
    const bool quiet = opts.quiet;
    opts.quiet = true;  // no progress bars
    const size_t count = p.args.size();
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // Never more threads than files: 3 files on 8 cores take 3. A jobs value of zero means one per
    // online core, and max() turns sysconf's -1 on failure into 1.
    const size_t jobs = std::min<size_t>(count, p.jobs ? static_cast<size_t>(p.jobs) : static_cast<size_t>(std::max(1L, cores)));
    std::vector<FileResult> results(count);
    std::atomic<size_t> next{0};
    // Guards the output lines and the two print_ variables below.
    std::mutex print;
    bool print_failed = false;
    int print_errno = 0;
    const auto worker = [&] {
        // The atomic increment hands each index to exactly one worker, so results[i] has a single
        // writer and needs no lock.
        for (size_t i; (i = next++) < count;) {
            FileResult res;
            Report r;
            try {
                // Nothing may escape from here: an exception leaving a std::thread's function ends
                // the whole process.
                r = process_file(p.args[i], outs[i], opts);
            } catch (const Error& e) {
                res.status = e.status();
                res.error = e.what();
            } catch (const std::bad_alloc&) {
                // bad_alloc derives from std::exception, so its handler has to come first.
                res.status = kExitWrite;
                res.error = p.args[i] + ": out of memory";
            } catch (const std::exception& e) {
                res.status = kExitWrite;
                res.error = p.args[i] + ": internal error: " + e.what();
            }
            res.done = true;
            // Held to the end of the iteration, so the lines of two files never mix.
            std::lock_guard<std::mutex> lock(print);
            if (res.status != kExitOk) {
                {
                    // Taken while print is held; code that holds stderr_lock() must therefore
                    // never wait for print, or the two deadlock.
                    const std::lock_guard<std::mutex> quiet(stderr_lock());
                    std::fprintf(stderr, "dcr: %s\n", res.error.c_str());
                }
                if (opts.json)
                    std::fprintf(stdout, "{\"input\":%s,\"output\":%s,\"error\":%s,\"status\":%d}\n",
                                 json_string(p.args[i]).c_str(), json_string(outs[i]).c_str(),
                                 json_string(res.error).c_str(), res.status);
            } else if (opts.json) {
                print_json(stdout, r);
            } else if (!quiet) {
                // 8 s of sound processed in 0.5 s shows as "16x"; an elapsed time of zero shows as
                // "0x" instead of dividing by it.
                std::fprintf(stdout, "%s -> %s: %.3f s, %d channel%s, DC %s, %.0fx real time\n", r.input.c_str(),
                             r.output.c_str(), r.duration_s(), r.channels, r.channels == 1 ? "" : "s",
                             dc_summary(r).c_str(), r.elapsed_s > 0 ? r.duration_s() / r.elapsed_s : 0.0);
            }
            // Keeps the errno of the first failed flush, since later calls may overwrite it. The
            // workers carry on, and the error is thrown after the join.
            if (std::fflush(stdout) != 0 && !print_failed) {
                print_failed = true;
                print_errno = errno;
            }
            results[i] = res;
        }
    };
    // Counts from 1 because the calling thread is itself a worker: 4 jobs start 3 threads.
    std::vector<std::thread> threads;
    for (size_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    // After the joins, results and print_failed can be read without the lock.
    for (std::thread& t : threads) t.join();

    int status = kExitOk;
    size_t failed = 0;
    // Walks in argument order, so the status does not depend on which thread finished first.
    for (const FileResult& res : results) {
        if (res.status == kExitOk) continue;
        ++failed;
        if (status == kExitOk) status = res.status;
    }
    // An interrupt takes precedence over the files' own statuses and leaves out the summary.
    if (InterruptGuard::interrupted()) throw Error(kExitWrite, "interrupted");
    // Under quiet without JSON, the summary appears only if a file failed, and then on standard
    // error.
    if (opts.json)
        std::fprintf(stdout, "{\"summary\":{\"files\":%zu,\"written\":%zu,\"failed\":%zu}}\n", count, count - failed, failed);
    else if (!quiet || failed)
        std::fprintf(failed && quiet ? stderr : stdout, "dcr: %zu file%s: %zu written, %zu failed\n", count,
                     count == 1 ? "" : "s", count - failed, failed);
    if (std::fflush(stdout) != 0 || print_failed)
        throw Error(kExitWrite, std::string("cannot write the report: ") + std::strerror(print_failed ? print_errno : errno));
    return status;
}

int run_dry(const Parsed& p) {
    check_report_stream("", p.opts);
    int status = kExitOk;
    for (const std::string& in : p.args) {
        if (in.empty()) {
            std::fprintf(stderr, "dcr: empty file name\n");
            // Only the first failure sets the status; later ones just print their line.
            if (status == kExitOk) status = kExitInput;
            continue;
        }
        try {
            const Report r = process_file(in, "", p.opts);
            // Inside the try, so an Error while reporting also counts as this file's failure.
            // Other exceptions leave the loop and end the run in dcr_tool_main.
            emit_report(r, p.opts);
        } catch (const Error& e) {
            // Pushes out earlier reports first, so they precede the error line when both streams
            // share a terminal.
            std::fflush(stdout);
            std::fprintf(stderr, "dcr: %s\n", e.what());
            // An interrupt ends the loop instead of moving on to the next file, and returns this
            // error's status even if an earlier file failed.
            if (InterruptGuard::interrupted()) return e.status();
            if (status == kExitOk) status = e.status();
        }
    }
    return status;
}

}  // namespace dcrtool
