// SPDX-License-Identifier: MIT
// The command's options: the usage text and the parsing of argv.
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dcr.h"
#include "sound_files.h"
#include "tool.h"

namespace dcrtool {

namespace {

// Turns the command's words into a Parsed value, with the help text kept here as one string. The
// parse function loops over getopt_long, storing each option in the result, and hands numeric
// values to parse_count, which enforces their limits. Bad input leaves as an Error with
// kExitInput. Help and version print at once and report through the two reference parameters. The
// words left once the options are used up become the file arguments, and their number and meaning
// are not judged here.
const char kUsage[] =
    "usage: dcr [options] IN OUT       remove the DC offset from IN and write OUT (\"-\": standard\n"
    "                                  input or output)\n"
    "       dcr [options] IN... -o DIR  each IN into DIR under its own name, in parallel\n"
    "       dcr [options] -n IN...      read and filter each IN, print its report, write nothing\n"
    "       dcr [options] --demo [DIR]  synthesise DIR/demo-in.wav (48 kHz stereo, DC offset,\n"
    "                                  tones, bursts, silent gaps), write DIR/demo-out.wav\n"
    "       dcr response --rate R --bits 16|32 [--points N]\n"
    "                                  measure the filter's magnitude response, print CSV\n"
    "options:\n"
    "  --block-frames N  frames per library call (default: 10 ms at the file's rate)\n"
    "  --narrow          16- and 8-bit samples through DCR_Process, bit for bit (it holds\n"
    "                    offsets under 1/8 of full scale)\n"
    "  --wide            16- and 8-bit samples through the 32-bit filter (the default)\n"
    "  --bits 16|24|32|float  OUT's sample format (default: IN's, or one that holds it)\n"
    "  -n, --dry-run     write nothing; print the report of each IN\n"
    "  --json            print the report as one JSON object (with -o or -n: one per line)\n"
    "  -q, --quiet       print nothing on success (not with --json)\n"
    "  -o, --output-dir DIR  write every IN into DIR\n"
    "  -j, --jobs N      files processed at once with -o (default: one per core)\n"
    "  -h, --help        show this help\n"
    "  -V, --version     print the version\n"
    "IN is any file libsndfile decodes: 8- to 32-bit PCM, float and double (WAV, AIFF,\n"
    "FLAC, W64, RF64, CAF ...), Ogg Vorbis, Opus, MP3. OUT gets IN's format, or the\n"
    "format its extension names (out.flac: FLAC; .ogg: Vorbis, .opus: Opus, .mp3: MP3,\n"
    "written by libsndfile's encoders), with IN's sample format where it fits: a lossy\n"
    "IN into PCM is written as float, float into FLAC as 24 bits. 8- and 16-bit samples\n"
    "go through the 32-bit filter as the top bits of 32 (with --narrow: DCR_Process),\n"
    "24- and 32-bit samples through DCR_Process_24 up to 48000 Hz and\n"
    "DCR_Process_24_High_Precision above, float samples the same way as 32-bit ones\n"
    "(x * 2^31, rounded and clamped). Mono and stereo use one instance, wider files\n"
    "one mono instance per channel. Integer results are rounded once to OUT's\n"
    "resolution. OUT is written to an unnamed temporary file beside it and linked into\n"
    "place when complete; IN is never overwritten, whatever standard output is. With\n"
    "OUT \"-\" the report goes to standard error.\n"
    "exit status: 0 success, 1 failure while writing, 2 usage or input error; ended by\n"
    "SIGINT, SIGTERM or SIGHUP: by that signal (a shell shows 130, 143, 129)\n";

}  // namespace

// Both limits are inclusive. The option name and the limits serve the message too, so a refused
// value tells the user what would be accepted.
int64_t parse_count(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Each test catches a different case: "" converts nothing yet leaves end on the terminator,
    // "12x" stops at the x, and a number too long for 64 bits sets ERANGE. With limits 1 and 1024,
    // "0" and "1025" fail the range tests.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw Error(kExitInput, option + " wants a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", not \"" + text + "\"");
    return v;
}

// Options as getopt_long parses them: combined short flags (-qV), --name=value
// or --name value, abbreviations of long names, options anywhere among the
// files, and "--" before file names that start with "-".
Parsed parse(int argc, char** argv, bool& done, int& status) {
    // Numbering from 256 keeps the options without a short form clear of every character code, so
    // one switch can serve both kinds.
    enum { kBlockFrames = 256, kJson, kDemo, kWide, kNarrow, kBits };
    // With a null flag pointer getopt_long returns the last field, so --quiet arrives as 'q' and
    // shares the case of -q. The row of zeros ends the table.
    static const option kLong[] = {
        {"block-frames", required_argument, nullptr, kBlockFrames},
        {"json", no_argument, nullptr, kJson},
        {"wide", no_argument, nullptr, kWide},
        {"narrow", no_argument, nullptr, kNarrow},
        {"bits", required_argument, nullptr, kBits},
        {"dry-run", no_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},
        {"demo", no_argument, nullptr, kDemo},
        {"output-dir", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Parsed p;
    optind = 0;  // start afresh: the command may run more than once in a process
    opterr = 0;  // the messages are the command's own
    for (;;) {
        // Zero is only the reset mark set above; the first word to scan is argv[1]. The value is
        // kept to tell later whether the call moved past a word.
        const int previous = optind ? optind : 1;
        // The leading colon makes a missing value come back as ':' instead of '?', which gives it
        // a message of its own.
        const int c = getopt_long(argc, argv, ":qnhVo:j:", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
        // Returns at once, so words after -h are not checked, while a bad option before it has
        // already thrown. `done` is written only for -h and -V, so the caller must set it to false
        // beforehand.
        case 'h':
            std::fputs(kUsage, stdout);
            done = true;
            status = kExitOk;
            return p;
        case 'V':
            std::printf("dcr %s\n", DCR_VERSION_STRING);
            done = true;
            status = kExitOk;
            return p;
        case 'q': p.opts.quiet = true; break;
        case kJson: p.opts.json = true; break;
        case kWide: p.opts.wide = true; break;
        // Undoes an earlier --wide, and the reverse: the last of the two wins.
        case kNarrow: p.opts.wide = false; break;
        case 'n': p.opts.dry_run = true; break;
        case kBits: {
            const std::string v = optarg;
            // -1 marks float, which has no bit count of its own here. The other values are
            // compared as text, so "016" is refused and stoi cannot fail.
            if (v == "float") p.opts.bits = -1;
            else if (v == "16" || v == "24" || v == "32") p.opts.bits = std::stoi(v);
            else throw Error(kExitInput, "--bits wants 16, 24, 32 or float, not \"" + v + "\"");
            break;
        }
        case kDemo: p.demo = true; break;
        case kBlockFrames: p.opts.block_frames = parse_count("--block-frames", optarg, 1, kMaxBlockFrames); break;
        case 'o': p.output_dir = optarg; break;
        // The upper limit makes the cast to int lossless. 0, which means one per core, cannot be
        // asked for by number; it is what remains without the option.
        case 'j': p.jobs = static_cast<int>(parse_count("--jobs", optarg, 1, 1024)); break;
        case ':': {
            // A value is missing only when the words have run out, so the option is the last word,
            // just before optind.
            const std::string word = argv[optind - 1];
            throw Error(kExitInput, word.substr(0, word.find('=')) + " needs a value; see dcr --help");
        }
        default: {
            // The word that held the unknown option.
            const std::string word = argv[std::min(optind, argc) - (optind > previous ? 1 : 0)];
            // A long option given a value it does not take leaves its own code in optopt: --json=1
            // leaves kJson, 257, and the text is cut at '=' to name --json.
            if (optopt >= 256) throw Error(kExitInput, word.substr(0, word.find('=')) + " takes no value; see dcr --help");
            // An unknown letter is in optopt, so -qx is reported as "-x". An unknown long name
            // leaves 0 there, and --foo=3 is reported as "--foo". Bytes outside ASCII also fall
            // back to the whole word.
            const std::string name = optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt)
                                                                : word.substr(0, word.find('='));
            throw Error(kExitInput, "unknown or ambiguous option \"" + name + "\"; see dcr --help");
        }
        }
    }
    // getopt_long has moved the options to the front of argv: "a -q b" becomes "-q a b" with
    // optind at a, and args receives a and b in their given order.
    for (int i = optind; i < argc; ++i) p.args.push_back(argv[i] ? argv[i] : "");
    return p;
}

}  // namespace dcrtool
