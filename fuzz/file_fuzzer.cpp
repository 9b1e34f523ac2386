// SPDX-License-Identifier: MIT
// File fuzzer for the dcr command: the input bytes become the input file, and
// the command must end cleanly: exit status 0 with an output file, or 2 (the
// input was refused) with nothing left in the output directory, no partial
// output and no temporary file. The block size varies with a hash of the
// input, so the seeds stay plain audio files without an options prefix.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcr_tool.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "file_fuzzer: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) fail("cannot list " + dir);
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// A private directory per process (libFuzzer's -fork and -jobs run several).
const std::string& work_dir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dcr-file-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) fail("cannot create a work directory");
        std::string d(buf.data());
        if (mkdir((d + "/out").c_str(), 0700) != 0) fail("cannot create the output directory");
        return d;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            for (const std::string& name : entries(dir + "/out")) std::remove((dir + "/out/" + name).c_str());
            std::remove((dir + "/input").c_str());
            rmdir((dir + "/out").c_str());
            rmdir(dir.c_str());
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

uint32_t hash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = work_dir();
    const std::string in = dir + "/input";
    const std::string out_dir = dir + "/out";
    static const char* const kBlocks[] = {nullptr, "1", "7", "64", "4096"};
    const std::string out = out_dir + "/result";  // written in the input's format
    const char* block = kBlocks[hash(data, size) % 5];

    FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        fail("cannot write the input file");

    std::vector<std::string> args = {"dcr", "--quiet"};
    if (block != nullptr) {
        args.push_back("--block-frames");
        args.push_back(block);
    }
    args.push_back(in);
    args.push_back(out);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int status = dcr_tool_main(static_cast<int>(args.size()), argv.data());
    const std::vector<std::string> left = entries(out_dir);
    if (status == 0) {
        if (left.size() != 1 || out_dir + "/" + left[0] != out)
            fail("a successful run left " + std::to_string(left.size()) + " files in the output directory");
    } else if (status == 2) {
        if (!left.empty()) fail("a refused input left " + left[0] + " in the output directory");
    } else {
        // Status 1 is a write failure, which a writable directory never causes.
        fail("exit status " + std::to_string(status));
    }
    for (const std::string& name : left) std::remove((out_dir + "/" + name).c_str());
    std::remove(in.c_str());
    return 0;
}
