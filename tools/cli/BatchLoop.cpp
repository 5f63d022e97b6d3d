#include "tools/cli/BatchLoop.h"

#include <vector>

#include "tools/cli/Arguments.h"
#include "tools/cli/Batch.h"
#include "tools/cli/Help.h"
#include "tools/cli/JsonOutput.h"
#include "tools/cli/Outcome.h"

namespace korvane::cli {
namespace {

// Values in a batch are literal: a source that must never be read.
ValueInput NoValueInput() {
    const auto refuse = [] {
        return std::string();  // unreachable: batch values carry no @FILE form
    };
    return {[refuse](const std::string&) { return refuse(); }, refuse};
}

}  // namespace

int RunBatch(const Invocation& inv, const CallContext& context, const std::string& password,
             BatchStreams streams) {
    std::ostream& out = streams.out;
    std::ostream& err = streams.err;
    CallSession session(inv, context);
    const auto endProgress = [&] {
        if (streams.progress) err << "\r\x1b[K" << std::flush;
    };

    int status = Success;
    long lineNumber = 0, calls = 0, sent = 0, failed = 0;
    std::string line;
    while (std::getline(streams.input, line)) {
        ++lineNumber;
        if (IsBlankLine(line)) continue;
        ++calls;
        std::string operation;
        try {
            BatchCall call = ParseBatchLine(line);
            operation = call.operation;
            const soap::OperationInfo& op = FindOperation(call.operation);
            std::vector<soap::Value> values = BuildArguments(op, call.assignments, NoValueInput());
            if (!password.empty()) FillPasswords(op, values, password);
            const std::string result = session.Call(op, values);
            ++sent;
            out << ResultJson(operation, result) << '\n' << std::flush;
        } catch (...) {
            const Outcome o = CurrentFailure();
            ++failed;
            if (o.requestSent) ++sent;
            out << FailureJson(operation, o) << '\n' << std::flush;
            endProgress();
            Report(err, o, "line " + std::to_string(lineNumber) + ": ");
            if (status == Success) status = o.exitStatus;
            if (!inv.keepGoing) {
                ReportError(err, "batch stopped at its first failure, line " +
                                     std::to_string(lineNumber) + "; " + std::to_string(sent) +
                                     (sent == 1 ? " call" : " calls") + " sent");
                break;
            }
        }
        if (!out) {
            endProgress();
            ReportError(err, "cannot write the answer to standard output");
            return Failure;
        }
        if (streams.progress) {
            err << "\r" << ProgramName << ": " << calls << " calls, " << failed << " failed"
                << std::flush;
        }
    }
    endProgress();
    if (streams.input.bad()) throw UsageError("cannot read the batch input");
    return status;
}

}  // namespace korvane::cli
