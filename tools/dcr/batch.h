/* SPDX-License-Identifier: MIT */
// The runs over many files: -o DIR and -n.
#ifndef DCR_TOOL_BATCH_H
#define DCR_TOOL_BATCH_H

#include "options.h"

namespace dcrtool {

// dcr [options] IN... -o DIR: each IN into DIR under its own name, on
// `jobs` threads. One line per file as it is finished (a failure: the usual
// line on standard error), then a summary. One failure does not stop the
// others; the status is that of the first failed file in argument order.
int run_many(const Parsed& p);

// dcr -n IN...: each IN read and filtered in turn, its report printed,
// nothing written. A file that fails gets its line on standard error and
// the others go on; the status is that of the first failure.
int run_dry(const Parsed& p);

}  // namespace dcrtool

#endif  // DCR_TOOL_BATCH_H
