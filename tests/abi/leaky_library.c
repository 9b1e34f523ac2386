/* SPDX-License-Identifier: MIT */
/* A shared object that breaks every rule check-so-symbols.sh enforces: an
   extra export, a table of the wrong size, missing entry points, an import
   from libm and NEEDED libm. The checker must reject it and name each fault. */
#include <math.h>

__attribute__((visibility("default"))) double dcr_leaked_helper(double x) { return cos(x); }

__attribute__((visibility("default"))) void DCR_Open(void) {}

__attribute__((visibility("default"))) const int DC_Removal_Gain_Step_Table[3] = {1, 2, 3};
