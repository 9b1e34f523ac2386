// SPDX-License-Identifier: MIT
// The command's entry: which run the options ask for, and the one line on
// standard error and the exit status for a failure.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "batch.h"
#include "dcr_tool.h"
#include "options.h"
#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

int run(int argc, char** argv) {
    // Tested before parse, so the word counts only as the first argument; a file of that name can
    // be given as "./response". The shifted argv leaves "response" in the place of the program
    // name.
    if (argc >= 2 && argv[1] && std::string(argv[1]) == "response") return run_response(argc - 1, argv + 1);
    bool done = false;
    int status = kExitOk;
    Parsed p = parse(argc, argv, done, status);
    // parse has already settled the outcome and its status, so nothing else is checked.
    if (done) return status;
    if (p.opts.json && p.opts.quiet) throw Error(kExitInput, "--json and --quiet contradict each other; give one");
    if (p.demo) {
        if (p.args.size() > 1) throw Error(kExitInput, "--demo takes at most one directory; see dcr --help");
        check_report_stream("", p.opts);
        return run_demo(p.args.empty() ? "." : p.args[0], p.opts);
    }
    // Comes before the -o branch, so that -n together with -o is refused instead of starting a run
    // that writes.
    if (p.opts.dry_run) {
        if (!p.output_dir.empty()) throw Error(kExitInput, "--dry-run writes nothing; it takes no -o DIR");
        if (p.opts.bits) throw Error(kExitInput, "--dry-run writes nothing; it takes no --bits");
        if (p.jobs) throw Error(kExitInput, "--jobs goes with -o DIR; see dcr --help");
        if (p.args.empty()) throw Error(kExitInput, "expected IN... after --dry-run; see dcr --help");
        return run_dry(p);
    }
    if (!p.output_dir.empty()) {
        if (p.args.empty()) throw Error(kExitInput, "expected IN... -o DIR; see dcr --help");
        return run_many(p);
    }
    // Only the single-file form gets this far, and it has no use for a thread count.
    if (p.jobs) throw Error(kExitInput, "--jobs goes with -o DIR; see dcr --help");
    if (p.args.size() != 2) throw Error(kExitInput, "expected IN and OUT, IN... -o DIR, or --demo [DIR]; see dcr --help");
    if (p.args[0].empty() || p.args[1].empty()) throw Error(kExitInput, "empty file name");
    // Called before any processing and given OUT, where the runs over many files pass an empty
    // name.
    check_report_stream(p.args[1], p.opts);
    const Report r = process_file(p.args[0], p.args[1], p.opts);
    emit_report(r, p.opts);
    return kExitOk;
}

}  // namespace

}  // namespace dcrtool

int dcr_tool_main(int argc, char** argv) {
    using namespace dcrtool;
    // Declared outside the try, so it outlives the handlers and covers the whole run, including
    // the interrupted() checks in the batch runs.
    InterruptGuard guard;
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        // Report text still buffered goes out before the error line.
        std::fflush(stdout);
        std::fprintf(stderr, "dcr: %s\n", e.what());
        // Error carries its own exit status; the two handlers below have none to draw on and
        // return kExitWrite.
        return e.status();
    } catch (const std::bad_alloc&) {
        // Uses a fixed string, so reporting the shortage builds no std::string.
        std::fprintf(stderr, "dcr: out of memory\n");
        return kExitWrite;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dcr: internal error: %s\n", e.what());
        return kExitWrite;
    }
}
