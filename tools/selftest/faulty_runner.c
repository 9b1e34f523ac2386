/* SPDX-License-Identifier: MIT */
/* dcr-selftest against one of the faulty libraries of faulty_library.c,
   picked by DCR_FAULT: 1 every block, 2 only each case's last block, 3 only
   the record on a rejected call (the renaming covers dcr.h's declarations
   too). */
#if DCR_FAULT == 1
#define DCR_Process_24 dcr_faulty_process_24
#elif DCR_FAULT == 2
#define DCR_Process_24 dcr_faulty_last_block_24
#define DCR_Open dcr_faulty_open
#elif DCR_FAULT == 3
#define DCR_Process_24 dcr_faulty_rejected_24
#else
#error "DCR_FAULT must be 1, 2 or 3"
#endif
#include "dcr_selftest.c"

int dcr_faulty_case_blocks(int index);
int dcr_faulty_case_blocks(int index) {
    return index >= 0 && index < ST_EXPECTED_CASES ? st_expected_cases[index].count : -1;
}
