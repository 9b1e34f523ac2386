// SPDX-License-Identifier: MIT
#include "dcr_tool.h"

// Passes the arguments through and returns dcr_tool_main's result as exit status.
int main(int argc, char** argv) { return dcr_tool_main(argc, argv); }
