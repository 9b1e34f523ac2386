/* SPDX-License-Identifier: MIT */
/*
 * A qemu TCG plugin (qemu-user, plugin API version 1) that counts the guest
 * instructions executed between calls of a marker function, and can log the
 * addresses of the instructions executed in one of those windows, in order.
 * scripts/arm-cost loads it with
 *
 *   qemu-arm -plugin insn_count.so,marker=0xADDR,out=FILE[,trace=FILE] prog args
 *
 * Every entry into the marker's first instruction closes one window and opens
 * the next. FILE gets one line "window N COUNT" per closed window (N from 1);
 * each count includes the marker's own translation block once, so the windows
 * of a run are comparable. The trace file gets the hex address of every
 * instruction executed in the closed windows, in order, one a line: as many
 * lines as the windows' counts add up to.
 *
 * qemu installs no header for plugins; the declarations below are the part of
 * its public plugin interface (include/qemu/qemu-plugin.h) that this uses.
 */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *insn, qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);

#define EXPORT __attribute__((visibility("default")))

/* The interface version this plugin is written against; qemu refuses to load
 * a plugin whose version lies outside the range it supports. */
EXPORT int qemu_plugin_version = 1;

/* The guest runs one thread: the driver is single-threaded. */
static uint64_t executed;        /* instructions of every translation block entered */
static uint64_t window_start;    /* `executed` at the last marker entry */
static unsigned windows;         /* marker entries so far */
static uint64_t marker;
static FILE *out;
static FILE *trace;
static uint64_t *window_pcs;     /* the open window's addresses, when tracing */
static size_t window_len, window_cap;

static void on_marker(unsigned int vcpu, void *userdata) {
    (void)vcpu;
    (void)userdata;
    if (windows > 0) {
        fprintf(out, "window %u %" PRIu64 "\n", windows, executed - window_start);
        for (size_t i = 0; i < window_len; ++i) fprintf(trace, "%" PRIx64 "\n", window_pcs[i]);
    }
    window_len = 0;
    window_start = executed;
    ++windows;
}

static void on_insn(unsigned int vcpu, void *userdata) {
    (void)vcpu;
    if (windows == 0) return;
    if (window_len == window_cap) {
        window_cap = window_cap ? 2 * window_cap : 1 << 16;
        window_pcs = realloc(window_pcs, window_cap * sizeof *window_pcs);
        if (window_pcs == NULL) {
            fprintf(stderr, "insn_count: out of memory\n");
            exit(1);
        }
    }
    window_pcs[window_len++] = (uint64_t)(uintptr_t)userdata;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    /* The marker's callback is registered first, so it runs before the
     * instruction callbacks of the same block: the marker block belongs to
     * the window it opens, in the trace as in the count. */
    if (qemu_plugin_tb_vaddr(tb) == marker)
        qemu_plugin_register_vcpu_tb_exec_cb(tb, on_marker, QEMU_PLUGIN_CB_NO_REGS, NULL);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    if (trace) {
        for (size_t i = 0; i < n; ++i) {
            struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
            qemu_plugin_register_vcpu_insn_exec_cb(insn, on_insn, QEMU_PLUGIN_CB_NO_REGS,
                                                   (void *)(uintptr_t)qemu_plugin_insn_vaddr(insn));
        }
    }
}

static void report(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    fprintf(out, "windows %u\n", windows > 0 ? windows - 1 : 0);
    fclose(out);
    if (trace) fclose(trace);
    free(window_pcs);
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    (void)info;
    const char *out_path = NULL, *trace_path = NULL;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "marker=", 7) == 0) {
            marker = strtoull(argv[i] + 7, NULL, 16);
        } else if (strncmp(argv[i], "out=", 4) == 0) {
            out_path = argv[i] + 4;
        } else if (strncmp(argv[i], "trace=", 6) == 0) {
            trace_path = argv[i] + 6;
        } else {
            fprintf(stderr, "insn_count: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    if (marker == 0 || out_path == NULL) {
        fprintf(stderr, "insn_count: needs marker=0xADDR and out=FILE\n");
        return -1;
    }
    out = fopen(out_path, "w");
    if (out == NULL) {
        perror(out_path);
        return -1;
    }
    if (trace_path != NULL) {
        trace = fopen(trace_path, "w");
        if (trace == NULL) {
            perror(trace_path);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, report, NULL);
    return 0;
}
