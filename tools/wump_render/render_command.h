// wump-render's commands: render, --demo and --list.
#pragma once
#include "tools/wump_render/tool_options.h"

// Runs what the options ask for; the process exit status: 0, 1 for a failure
// (named on stderr in one line).
int run_tool(const tool_options& options);
