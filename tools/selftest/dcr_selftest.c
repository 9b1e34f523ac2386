/* SPDX-License-Identifier: MIT */
/*
 * dcr-selftest: conformance and speed of the libdcr it is linked with.
 *
 *   dcr-selftest                  run the conformance cases
 *   dcr-selftest --bench          then time every entry point and layout
 *   options: --quick (shorter timing), --json (one JSON object),
 *            --frames N (frames per block when timing, default 480),
 *            --help, --version
 *
 * The conformance cases regenerate their input streams from seeds and compare
 * a checksum of every block's output and counts with the ones the reference
 * model gave (vectors.h). Exit status: 0 when every case passes, 1 when one
 * fails or the report cannot be written (standard output closed or full),
 * 2 for a usage error. Timing never fails a run.
 *
 * One C file plus selftest_cases.h and vectors.h; it needs only dcr.h and the
 * C library, so any toolchain can build it against its own libdcr.
 */
#define _GNU_SOURCE 1

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dcr.h"
#include "selftest_cases.h"
#include "vectors.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

/* The entry points under test, gathered in one st_api that st_run_case and st_call both take, so
   the conformance cases, the rejected calls and the timing reach the linked library through the
   same pointers. */
static const st_api library = {DCR_Open,
                               DCR_ReConfig,
                               DCR_Close,
                               DCR_Process,
                               {DCR_Process_24, DCR_Process_24_High_Precision}};

/* ---- results ------------------------------------------------------------------ */

static int json;
/* failed is also the index of the next free row in failures. */
static int passed, failed;
/* Names of failed checks, kept for the JSON summary that main prints after the run. Five reports
   come from outside the cases (three tables, the buffer size, the rejected calls) and a sixth
   replaces the cases when the vectors do not fit, so 8 spare rows are enough. A new check outside
   the cases uses up one of them. */
static char failures[ST_EXPECTED_CASES + 8][96];

/* Records one check: a null fault is a pass, any other string says what went wrong. With --json
   nothing is printed here, because the output must stay a single object; the fault text is then
   dropped and only the name survives. */
static void report(const char *name, const char *fault) {
    if (fault == NULL) {
        ++passed;
        if (!json) printf("PASS %s\n", name);
        return;
    }
    if (!json) printf("FAIL %s: %s\n", name, fault);
    snprintf(failures[failed], sizeof failures[failed], "%s", name);
    ++failed;
}

/* ---- conformance ---------------------------------------------------------------- */

static st_buffers buffers;
/* Scratch for one case: st_run_case fills it from the start, one entry a block, and the next case
   overwrites it. */
static uint64_t checksums[ST_MAX_BLOCKS];

/* Compares the 11 entries of each of the library's tables with the expected ones and reports each
   table as a check of its own. */
static void check_tables(void) {
    static const struct {
        const char *name;
        const int32_t *have;
        const int32_t *want;
    } tables[3] = {{"DC_Removal_Hold_Sample_Count_Table", DC_Removal_Hold_Sample_Count_Table, st_expected_hold},
                   {"DC_Removal_Ramp_Sample_Count_Table", DC_Removal_Ramp_Sample_Count_Table, st_expected_ramp},
                   {"DC_Removal_Gain_Step_Table", DC_Removal_Gain_Step_Table, st_expected_step}};
    char fault[160];
    int t, i;
    for (t = 0; t < 3; ++t) {
        for (i = 0; i < 11; ++i) {
            if (tables[t].have[i] != tables[t].want[i]) {
                snprintf(fault, sizeof fault, "[%d] is %ld, expected %ld", i, (long)tables[t].have[i],
                         (long)tables[t].want[i]);
                /* Leaving early keeps i below 11, which is how the report below knows of a
                   mismatch. fault then describes the first differing entry, and it is read only in
                   that case, so it needs no initial value. */
                break;
            }
        }
        report(tables[t].name, i < 11 ? fault : NULL);
    }
}

static void check_buffer_size(void) {
    uint32_t size = 0;
    char fault[96];
    /* The null call has no result to compare; it passes by returning. */
    DCR_GetBufferSize(NULL);
    DCR_GetBufferSize(&size);
    /* Formatted before the outcome is known; report ignores it when the size is right. */
    snprintf(fault, sizeof fault, "reports %lu, expected %lu", (unsigned long)size,
             (unsigned long)ST_EXPECTED_BUFFER_SIZE);
    /* The size must equal both the vectors' figure and the header's macro, since this program
       sizes its own instance buffers with the macro. The message quotes only the vectors' figure. */
    report("DCR_GetBufferSize", size == ST_EXPECTED_BUFFER_SIZE && size == DCR_BUFFER_SIZE ? NULL : fault);
}

/* Rejected calls return 0 and change neither count, the output nor the
   instance. */
static const char *check_rejected_calls(void) {
    /* In the order of the call index below: 0 nulls the handle, 1 in_bytes, 2 the input pointer. */
    static const char *const calls[3] = {"null handle", "null in_bytes", "null in with bytes to read"};
    /* Static because the caller reads the returned message after this function has ended. */
    static char fault[128];
    unsigned char *work = (unsigned char *)buffers.work;
    unsigned char *in = (unsigned char *)buffers.in;
    unsigned char *out = (unsigned char *)buffers.out;
    unsigned char record[DCR_BUFFER_SIZE];
    void *handle;
    int entry, call;

    if (DCR_Open(NULL, 2, 48000, 0) != NULL) return "DCR_Open(NULL, ...) is not null";
    DCR_ReConfig(NULL, 2, 48000, 0);
    memset(in, 0x11, 64);
    handle = DCR_Open(work, 2, 48000, 0);
    /* The comparisons below read the instance through work, so the handle has to be that same
       address. */
    if (handle != work) return "DCR_Open does not return its buffer";
    for (entry = 0; entry < ST_ENTRIES; ++entry) {
        for (call = 0; call < 3; ++call) {
            uint32_t in_bytes = 64, out_bytes = 64, result;
            memset(out, ST_PREFILL, 64);
            /* Taken afresh before each call, so a change is pinned to the entry point and the
               argument that caused it. */
            memcpy(record, work, sizeof record);
            /* Exactly one argument is null in each pass; the others stay valid, so a rejection can
               only come from the one under test. */
            result = st_call(&library, entry, call == 0 ? NULL : handle, call == 2 ? NULL : in,
                             call == 1 ? NULL : &in_bytes, out, &out_bytes);
            /* When in_bytes was passed as null its local copy is 64 anyway, and only the other
               conditions test anything. The output is sampled at its first and last byte, while
               the instance is compared whole. */
            if (result != 0 || in_bytes != 64 || out_bytes != 64 || out[0] != ST_PREFILL || out[63] != ST_PREFILL ||
                memcmp(record, work, sizeof record) != 0) {
                snprintf(fault, sizeof fault, "%s, %s: returned %lu or changed a count, the output or the instance",
                         st_entry_names[entry], calls[call], (unsigned long)result);
                return fault;
            }
        }
    }
    DCR_Close(handle);
    return NULL;
}

/* Runs one case and reports it once, at the first thing that differs. The index selects both the
   generated case and its row of expected values, so the two lists must keep the same order. */
static void check_case(int index) {
    st_case c;
    char fault[96];
    const st_expected *want = &st_expected_cases[index];
    int blocks, k;

    st_case_at(index, &c);
    /* A different name means that the row belongs to another case, and comparing its checksums
       would say nothing about the library. */
    if (strcmp(c.name, want->name) != 0) {
        snprintf(fault, sizeof fault, "vectors are for \"%s\"", want->name);
        report(c.name, fault);
        return;
    }
    blocks = st_run_case(&library, &c, &buffers, checksums, ST_MAX_BLOCKS);
    /* Checked before the loop so that it stays within this case's share of the expected checksums. */
    if (blocks != want->count) {
        snprintf(fault, sizeof fault, "%d blocks, the vectors have %d", blocks, want->count);
        report(c.name, fault);
        return;
    }
    for (k = 0; k < blocks; ++k) {
        /* The expected checksums of all cases lie in one array, and first is where this case's
           begin: with first 40 and count 3, blocks 0 to 2 are compared with entries 40 to 42. */
        if (checksums[k] != st_expected_checksums[want->first + k]) {
            snprintf(fault, sizeof fault, "block %d differs", k);
            report(c.name, fault);
            return;
        }
    }
    report(c.name, NULL);
}

static void run_conformance(void) {
    int i;
    if (!json) printf("dcr-selftest: conformance of libdcr (dcr.h %s)\n", DCR_VERSION_STRING);
    check_tables();
    check_buffer_size();
    report("rejected calls", check_rejected_calls());
    /* With unequal counts check_case could read past the expected rows, so no case runs and the
       mismatch itself counts as one failure. */
    if (ST_EXPECTED_CASES != ST_CASES) {
        report("vectors", "vectors.h was not written for these cases (selftest_cases.h)");
    } else {
        for (i = 0; i < ST_CASES; ++i) check_case(i);
    }
    if (!json) printf("%d passed, %d failed\n", passed, failed);
}

/* ---- performance counters ------------------------------------------------------- */

static int perf_leader = -1;
/* Printed with the timing whatever happens; perf_start replaces this text on Linux. */
static char perf_status[160] = "unavailable (not a Linux build)";

#if defined(__linux__)
/* Opens one hardware counter for the calling thread on any CPU, user space only. A group of -1
   makes it a leader; otherwise it joins the leader given. Returns the descriptor, or -1 with errno
   set. */
static int perf_open(uint64_t config, int group) {
    struct perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = config;
    /* Only the leader starts disabled. A member counts only while its leader does, so enabling and
       disabling the leader governs both. */
    attr.disabled = group < 0 ? 1 : 0;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    /* One read of the leader then returns the counters of the whole group, taken together. */
    attr.read_format = PERF_FORMAT_GROUP;
    return (int)syscall(__NR_perf_event_open, &attr, 0, -1, group, 0);
}

/* Opens both counters or neither. The member's descriptor is not kept, since it is read through
   the leader and stays open until the program ends. */
static void perf_start(void) {
    int member;
    perf_leader = perf_open(PERF_COUNT_HW_CPU_CYCLES, -1);
    /* When the leader failed no second call is made, so errno still holds the leader's error. */
    member = perf_leader < 0 ? -1 : perf_open(PERF_COUNT_HW_INSTRUCTIONS, perf_leader);
    if (member < 0) {
        /* Saved first, because the calls below may change errno. */
        const int err = errno;
        snprintf(perf_status, sizeof perf_status, "unavailable (perf_event_open: %s%s)", strerror(err),
                 err == EACCES || err == EPERM ? "; see /proc/sys/kernel/perf_event_paranoid" : "");
        if (perf_leader >= 0) close(perf_leader);
        /* A negative leader makes perf_count return 0, and the figures are then shown as missing
           while the timing goes on. */
        perf_leader = -1;
        return;
    }
    snprintf(perf_status, sizeof perf_status, "cycles and instructions (user space)");
}

/* Cycles and instructions of 'iterations' runs of body. */
static int perf_count(void (*body)(void *), void *ctx, long iterations, double *cycles, double *instructions) {
    /* The layout of a group read: the number of counters, then their values in the order they were
       opened, cycles before instructions. */
    uint64_t data[3] = {0, 0, 0};
    long i;
    if (perf_leader < 0) return 0;
    ioctl(perf_leader, PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
    ioctl(perf_leader, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
    for (i = 0; i < iterations; ++i) body(ctx);
    ioctl(perf_leader, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
    /* Accepts only a full 24-byte read with two counters and some cycles counted; otherwise the
       caller's figures stay as they were. */
    if (read(perf_leader, data, sizeof data) != (ssize_t)sizeof data || data[0] != 2 || data[1] == 0) return 0;
    *cycles = (double)data[1];
    *instructions = (double)data[2];
    return 1;
}
#else
/* Without Linux counters the status text keeps its initial value and each count is reported as
   missing. */
static void perf_start(void) {}
static int perf_count(void (*body)(void *), void *ctx, long iterations, double *cycles, double *instructions) {
    (void)body, (void)ctx, (void)iterations, (void)cycles, (void)instructions;
    return 0;
}
#endif

/* ---- timing ----------------------------------------------------------------------- */

enum { PATH_FILTER, PATH_IDLE, PATH_FADE, PATH_MEMCPY };
/* Indexed by the path values. PATH_MEMCPY has no name because it is the baseline and gets no row,
   so it must stay last in the enum. */
static const char *const path_names[3] = {"filter", "idle", "fade"};

/* In samples of all channels together: 2048 stereo frames fill it, which is why main limits
   --frames to half of it. */
#define BENCH_MAX_FRAMES 4096

/* What one timed iteration needs. run_bench sets it up for an entry point and layout, then changes
   path, handle and blocks for each path. */
typedef struct {
    int entry;
    int path;
    void *handle;
    unsigned char *in;
    unsigned char *out;
    uint32_t bytes;      /* of one block */
    int blocks;          /* per iteration */
    unsigned char saved[DCR_BUFFER_SIZE];
} bench;

/* Declared as 64-bit words for their alignment. The division loses nothing only while
   DCR_BUFFER_SIZE is a multiple of 8. */
static uint64_t bench_work[DCR_BUFFER_SIZE / 8];
/* Eight bytes for each sample, more than a 16-, 24- or 32-bit sample takes. */
static uint64_t bench_in[BENCH_MAX_FRAMES];
static uint64_t bench_out[BENCH_MAX_FRAMES];
/* The volatile pointer is loaded at each call, so the compiler cannot inline the copy or drop it
   as unused. */
static void *(*volatile copy_bytes)(void *, const void *, size_t) = memcpy;

/* One unit of timed work. It takes a void pointer so that time_run and perf_count can run the same
   body. */
static void bench_iteration(void *ctx) {
    bench *b = (bench *)ctx;
    int k;
    if (b->path == PATH_MEMCPY) {
        copy_bytes(b->out, b->in, b->bytes);
        return;
    }
    /* The fade path starts each time from the record saved right after a
       block of signal: its silent blocks are held, ramped and cleared. */
    if (b->path == PATH_FADE) memcpy(b->handle, b->saved, sizeof b->saved);
    /* The counts are set again for each block because st_call takes them by pointer and the
       library may change them. */
    for (k = 0; k < b->blocks; ++k) {
        uint32_t in_bytes = b->bytes, out_bytes = b->bytes;
        st_call(&library, b->entry, b->handle, b->in, &in_bytes, b->out, &out_bytes);
    }
}

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static double time_run(bench *b, long iterations) {
    const double start = now_ns();
    long i;
    for (i = 0; i < iterations; ++i) bench_iteration(b);
    return now_ns() - start;
}

typedef struct {
    double ns, cycles, instructions; /* per sample */
    /* Nonzero when cycles and instructions hold real counts; otherwise they are 0 and must not be
       shown as figures. */
    int counted;
} measure;

/* Doubles the iterations until a run lasts target_ns, then keeps the fastest
   of 'runs' runs. */
static measure time_path(bench *b, long samples, double target_ns, int runs) {
    measure m = {0, 0, 0, 0};
    /* If one iteration takes 300 ns and the target is 10 ms, 32768 iterations last 9.8 ms, so the
       doubling goes on to 65536. The limit of 2^24 ends the search even if the target is never
       reached. */
    long iterations = 1;
    double best, t;
    int r;
    while ((best = time_run(b, iterations)) < target_ns && iterations < (1L << 24)) iterations *= 2;
    /* Starts at 1 because the last run of the search already counts as the first; the shorter runs
       before it are overwritten. */
    for (r = 1; r < runs; ++r) {
        t = time_run(b, iterations);
        if (t < best) best = t;
    }
    /* For example 12,000,000 ns for 1000 iterations of 960 samples is 12.5 ns a sample. */
    m.ns = best / ((double)iterations * (double)samples);
    /* Counted in a further run of the same length, which keeps the counter system calls out of the
       measured time. */
    m.counted = perf_count(bench_iteration, b, iterations, &m.cycles, &m.instructions);
    m.cycles /= (double)iterations * (double)samples;
    m.instructions /= (double)iterations * (double)samples;
    return m;
}

/* A missing count becomes null, which keeps the JSON valid. */
static void print_number(double value, int available) {
    if (available)
        printf("%.4g", value);
    else
        printf("null");
}

/* Times the three paths for each entry point in mono and stereo, each beside a memcpy of the same
   number of bytes. frames must be 1 to 2048, or the static blocks overflow. With --json it
   continues the object that main has opened. */
static void run_bench(int frames, int quick) {
    /* 1 ms or 10 ms for a single run. */
    const double target_ns = quick ? 1e6 : 1e7;
    const int runs = quick ? 3 : 7;
    int entry, ch, path, rows = 0;
    st_segment noise = {ST_NOISE, 1, 0, 0, 9830, 32768, ST_PLAIN};
    st_segment silence = {ST_SILENCE, 1, 0, 0, 0, 0, ST_PLAIN};

    /* Has to come before the heading, which prints perf_status. */
    perf_start();
    if (json) {
        printf(",\"bench\":{\"frames_per_block\":%d,\"runs\":%d,\"perf_counters\":\"%s\",\"results\":[", frames, runs,
               perf_status);
    } else {
        printf("\nspeed: %d frames a block, fastest of %d runs (CLOCK_MONOTONIC)\nperf counters: %s\n", frames, runs,
               perf_status);
        printf("%-30s %-6s %-6s %10s %10s %8s %10s %10s\n", "entry point", "layout", "path", "ns/sample",
               "memcpy ns", "x memcpy", "cycles/smp", "instr/smp");
    }
    for (entry = 0; entry < ST_ENTRIES; ++entry) {
        const uint32_t rate = entry == ST_E24HP ? 96000 : 48000;
        /* Row of the hold and ramp tables for the rate above; the two must change together, or the
           fade length is wrong for the instance. */
        const int rate_index = entry == ST_E24HP ? 1 : 2;
        const int fade_frames = DC_Removal_Hold_Sample_Count_Table[rate_index] +
                                DC_Removal_Ramp_Sample_Count_Table[rate_index];
        for (ch = 1; ch <= 2; ++ch) {
            const int samples = frames * ch;
            /* A fixed seed for each entry point and layout, so every run times the same samples:
               the first entry point adds 1 and 2, the next 3 and 4. */
            uint64_t rng = UINT64_C(0xB1E55ED) + (uint64_t)(entry * 2 + ch);
            int64_t phase = 0;
            bench b;
            measure copy;

            memset(&b, 0, sizeof b);
            b.entry = entry;
            b.in = (unsigned char *)bench_in;
            b.out = (unsigned char *)bench_out;
            b.bytes = (uint32_t)(samples * st_sample_bytes(entry));
            b.path = PATH_MEMCPY;
            b.blocks = 1;
            st_fill(&silence, st_sample_bytes(entry), (uint32_t)ch, samples, b.in, &rng, &phase);
            /* Measured once for this layout; all three paths are compared with it. */
            copy = time_path(&b, samples, target_ns, runs);
            for (path = PATH_FILTER; path <= PATH_FADE; ++path) {
                measure m;
                b.path = path;
                /* Opened again for each path, so that no state is left over from the one before. */
                b.handle = DCR_Open(bench_work, (uint32_t)ch, rate, 0);
                /* Rounded up so that the silence covers the whole hold and ramp: 1000 fade frames
                   in blocks of 480 take 3 blocks. The other paths repeat a single block. */
                b.blocks = path == PATH_FADE ? (fade_frames + frames - 1) / frames : 1;
                st_fill(path == PATH_FILTER ? &noise : &silence, st_sample_bytes(entry), (uint32_t)ch, samples,
                        b.in, &rng, &phase);
                /* The instance must have just heard signal for silence to start a hold and a ramp.
                   The noise is built and filtered in place in the output block, because the input
                   block already holds the silence to be timed. The record is saved after that
                   call, and bench_iteration restores it before each pass. */
                if (path == PATH_FADE) {
                    uint32_t in_bytes = b.bytes, out_bytes = b.bytes;
                    unsigned char *signal = b.out;
                    st_fill(&noise, st_sample_bytes(entry), (uint32_t)ch, samples, signal, &rng, &phase);
                    st_call(&library, entry, b.handle, signal, &in_bytes, signal, &out_bytes);
                    memcpy(b.saved, b.handle, sizeof b.saved);
                }
                /* A fade iteration handles several blocks, so the sample count is scaled to keep
                   the figure per sample. */
                m = time_path(&b, (long)samples * b.blocks, target_ns, runs);
                DCR_Close(b.handle);
                if (json) {
                    /* rows is 0 for the first result only, so each later one is preceded by a
                       comma. */
                    printf("%s{\"entry\":\"%s\",\"layout\":\"%s\",\"path\":\"%s\",\"rate\":%lu,\"ns_per_sample\":%.4g,"
                           "\"memcpy_ns_per_sample\":%.4g,\"ratio_to_memcpy\":%.4g,\"cycles_per_sample\":",
                           rows++ ? "," : "", st_entry_names[entry], ch == 1 ? "mono" : "stereo", path_names[path],
                           (unsigned long)rate, m.ns, copy.ns, m.ns / copy.ns);
                    print_number(m.cycles, m.counted);
                    printf(",\"instructions_per_sample\":");
                    print_number(m.instructions, m.counted);
                    printf("}");
                } else {
                    printf("%-30s %-6s %-6s %10.3f %10.3f %8.2f", st_entry_names[entry], ch == 1 ? "mono" : "stereo",
                           path_names[path], m.ns, copy.ns, m.ns / copy.ns);
                    if (m.counted)
                        printf(" %10.2f %10.2f\n", m.cycles, m.instructions);
                    else
                        printf(" %10s %10s\n", "-", "-");
                }
            }
        }
    }
    /* Closes the results and the bench object; main closes the outer one. */
    if (json) printf("]}");
}

/* ---- main -------------------------------------------------------------------------- */

static const char usage_text[] =
    "usage: dcr-selftest [--bench [--quick] [--frames N]] [--json]\n"
    "       dcr-selftest --help | --version\n"
    "Runs the conformance cases through the libdcr this program is linked with;\n"
    "--bench then times every entry point and layout.\n"
    "  --bench      time the filter, idle and fade paths beside memcpy\n"
    "  --quick      with --bench: fewer and shorter runs\n"
    "  --frames N   with --bench: frames per block, 1 to 2048 (default 480)\n"
    "  --json       print the summary and the figures as one JSON object\n"
    "  --help       print this help\n"
    "  --version    print the version\n"
    "exit status: 0 every case passed, 1 a case failed or the report could not be\n"
    "written, 2 usage error\n";

static int usage(void) {
    fputs(usage_text, stderr);
    return 2;
}

/* A report that cannot be written is a failure: say so on standard error
   (which may be gone too) and end with status 1. */
static int unwritable(int err) {
    fprintf(stderr, "dcr-selftest: cannot write the report: %s\n", strerror(err));
    return 1;
}

/* Everything printed so far went out; otherwise the errno of the failure. */
static int flushed(void) {
    /* Cleared because an earlier write may have failed and left only the stream's error flag. The
       flush can then succeed without setting errno, and EIO stands in for the unknown cause. */
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) return errno ? errno : EIO;
    return 0;
}

int main(int argc, char **argv) {
    int bench_wanted = 0, quick = 0, frames = 480, frames_given = 0, i, err;
    /* A pass of its own, so that help and version win over a bad option anywhere on the line. */
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage_text, stdout);
            return (err = flushed()) != 0 ? unwritable(err) : 0;
        } else if (strcmp(argv[i], "--version") == 0 || strcmp(argv[i], "-V") == 0) {
            printf("dcr-selftest %s\n", DCR_VERSION_STRING);
            return (err = flushed()) != 0 ? unwritable(err) : 0;
        }
    }
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--bench") == 0) {
            bench_wanted = 1;
        } else if (strcmp(argv[i], "--quick") == 0) {
            quick = 1;
        } else if (strcmp(argv[i], "--json") == 0) {
            /* Set before the checks run, since report looks at it for each one. */
            json = 1;
        } else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char *end;
            /* The text must be a number to its end: 12x stops at the x. An empty argument gives 0
               and an overflowing one is clamped by strtol, so the range check refuses both.
               --frames as the last argument has no value and ends in the usage text. */
            const long n = strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > BENCH_MAX_FRAMES / 2) {
                fprintf(stderr, "dcr-selftest: --frames takes 1 to %d\n", BENCH_MAX_FRAMES / 2);
                return 2;
            }
            frames = (int)n;
            frames_given = 1;
        } else {
            return usage();
        }
    }
    if (frames_given && !bench_wanted) {
        /* Only the timing has blocks of a chosen size: the conformance
           cases' blocks are part of their vectors. */
        fprintf(stderr, "dcr-selftest: --frames sets the timing's block size; it needs --bench\n");
        return 2;
    }
#if defined(__unix__) || defined(__APPLE__)
    /* A closed standard output is found before any work (and before a file
       opened later could take its descriptor). */
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) return unwritable(errno);
#endif
    run_conformance();
    if (json) {
        /* The outer object is left open, for run_bench to add its member to or for the brace
           printed at the end. */
        printf("{\"selftest\":\"dcr-selftest\",\"header_version\":\"%s\",\"conformance\":{\"passed\":%d,"
               "\"failed\":%d,\"failures\":[",
               DCR_VERSION_STRING, passed, failed);
        /* Names are printed without escaping, so a check's name must not contain a quote or a
           backslash. */
        for (i = 0; i < failed; ++i) printf("%s\"%s\"", i ? "," : "", failures[i]);
        printf("]}");
    }
    /* The conformance report is out before the timing starts. */
    if ((err = flushed()) != 0) return unwritable(err);
    /* Runs even after failed cases; the exit status depends on the conformance count and on the
       output being written. */
    if (bench_wanted) run_bench(frames, quick);
    if (json) printf("}\n");
    /* Catches a failure during the timing output, such as a disk that filled up after the first
       flush. */
    if ((err = flushed()) != 0) return unwritable(err);
    return failed == 0 ? 0 : 1;
}
