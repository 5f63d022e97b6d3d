// korvane-bench's instruction counts: this program run once more under
// callgrind, in a child, with collection off until a scenario switches it on
// and dumps it under a label (CALLGRIND_DUMP_STATS_AT). Any thread may call;
// the call waits for the child.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

// Runs this program with `args` under callgrind (its standard output to
// /dev/null, its dumps in a temporary folder removed after) and returns the
// instructions of each dump by its label. std::runtime_error when valgrind
// cannot be run, the run fails or nothing was dumped.
std::map<std::string, double> CountUnderCallgrind(const std::vector<std::string>& args);

}  // namespace bench
