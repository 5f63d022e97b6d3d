// --batch: the calls of a batch input, one JSON line per call on `out` in
// input order, failures also reported to people on `err`. With --parallel N
// the calls go over N proxies, each its own keep-alive connection and
// worker thread (a proxy is used by one thread at a time); each call is
// sent at most once. Stops taking new lines at the first failure unless
// --keep-going (calls already in flight finish and are reported).
//
// With --journal each line's fate is recorded (Journal.h) before its output
// is written and before its worker takes another line; a run with the same
// journal writes the lines answered earlier again (marked "replayed"),
// sends those that certainly did not go out, and refuses to start while a
// line may have been sent, unless --resend-unknown or --skip-unknown says
// what to do with it.
//
// RunBatch is called from one thread; the streams must outlive the call and
// are written from the calling thread or under a lock.
#pragma once

#include <ostream>
#include <string>

#include "tools/cli/Batch.h"
#include "tools/cli/Call.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {

struct BatchStreams {
    BatchReader& input;  // the batch's lines
    std::ostream& out;   // one JSON line per call, flushed after each
    std::ostream& err;   // failures and the progress line
    bool progress;       // err is a terminal: show the running count there
};

// The exit status: that of the first failure of this run's calls in input
// order, Success when there was none; MaybeSent when the journal holds
// lines that may have been sent and nothing says what to do with them.
// A line that cannot be read (too long, a read error) is a failure of its
// own and ends the batch, --keep-going or not. Throws UsageError when the
// input cannot be read for a journal or the journal cannot be used, and
// JournalError when the journal cannot be written.
int RunBatch(const Invocation& inv, const CallContext& context, const std::string& password,
             BatchStreams streams);

}  // namespace korvane::cli
