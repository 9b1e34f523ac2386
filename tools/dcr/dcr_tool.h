/* SPDX-License-Identifier: MIT */
// The dcr command as a function: parses argv, does all the work and returns
// the exit status (0 success, 1 failure while writing, 2 usage or input
// error). It never exits the process on its own and leaves no global state
// behind, so it may be called any number of times in one process.
#ifndef DCR_TOOL_H
#define DCR_TOOL_H

int dcr_tool_main(int argc, char** argv);

#endif  // DCR_TOOL_H
