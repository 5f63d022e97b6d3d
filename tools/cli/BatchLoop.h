// --batch: the calls of a batch input run one after another over one proxy
// (so one keep-alive connection), one JSON line per call on `out`, failures
// also reported to people on `err`. Stops at the first failure unless
// --keep-going. Used from one thread; the streams must outlive the call.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "tools/cli/Call.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {

struct BatchStreams {
    std::istream& input;  // the batch's lines
    std::ostream& out;    // one JSON line per call, flushed after each
    std::ostream& err;    // failures and the progress line
    bool progress;        // err is a terminal: show the running count there
};

// The exit status: that of the first failure, Success when there was none.
// Throws UsageError when the input cannot be read; a failed write to `out`
// ends the batch with Failure.
int RunBatch(const Invocation& inv, const CallContext& context, const std::string& password,
             BatchStreams streams);

}  // namespace korvane::cli
