/* SPDX-License-Identifier: MIT */
// The command line as parsed.
#ifndef DCR_TOOL_OPTIONS_H
#define DCR_TOOL_OPTIONS_H

#include <string>
#include <vector>

#include "tool.h"

namespace dcrtool {

struct Parsed {
    Options opts;
    bool demo = false;
    std::string output_dir;  // -o DIR: many files
    int jobs = 0;            // 0: one per core
    std::vector<std::string> args;
};

// Options as getopt_long parses them. With -h or -V the text is printed and
// `done` set, with the exit status in `status`; an Error for a word it
// cannot take.
Parsed parse(int argc, char** argv, bool& done, int& status);

}  // namespace dcrtool

#endif  // DCR_TOOL_OPTIONS_H
