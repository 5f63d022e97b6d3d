// What korvane-cli does once its command line is read: the help texts, one
// call with its answer on standard output, or a batch. Errors pass to the
// caller (main), which turns them into an Outcome.
#pragma once

#include "tools/cli/CommandLine.h"

namespace korvane::cli {

// The exit status of a run that threw nothing.
int Run(const Invocation& inv);

}  // namespace korvane::cli
