#include "tools/cli/Run.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "service/text/Text.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/Batch.h"
#include "tools/cli/BatchLoop.h"
#include "tools/cli/Call.h"
#include "tools/cli/Help.h"
#include "tools/cli/JsonOutput.h"
#include "tools/cli/Outcome.h"

namespace korvane::cli {
namespace {

// The answer exactly as received for a pipe or file; for a terminal, line
// breaks and tabs kept and every other control character escaped.
void WriteResult(const std::string& result) {
    if (::isatty(STDOUT_FILENO) == 1) {
        std::cout << korvane::soap::EscapeControlChars(result, "\n\t");
    } else {
        std::cout << result;
    }
    std::cout << '\n' << std::flush;
}

int OutputFailed() {
    ReportError(std::cerr, "cannot write the answer to standard output");
    return Failure;
}

CallContext MakeContext(const Invocation& inv) {
    // A batch read from standard input leaves no terminal to ask on.
    const bool stdinIsBatch = inv.batch && *inv.batch == "-";
    return {std::cerr, !stdinIsBatch && ::isatty(STDIN_FILENO) == 1, STDIN_FILENO};
}

std::string PasswordFromFile(const Invocation& inv) {
    if (inv.passwordFile.empty()) return {};
    return ReadPassword(inv.passwordFile, "", "--password-file", "--password-file");
}

int RunBatchFile(const Invocation& inv) {
    BatchReader input(*inv.batch);
    const std::string password = PasswordFromFile(inv);
    const CallContext context = MakeContext(inv);
    return RunBatch(inv, context, password,
                    {input, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}

// Writes a whole text to standard output; a failure (a full disk, a closed
// pipe) is an error, not a silent success.
int WriteText(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        ReportError(std::cerr, "cannot write to standard output");
        return Failure;
    }
    return Success;
}

}  // namespace

int Run(const Invocation& inv) {
    switch (inv.command) {
        case Command::Help:
            return WriteText(HelpText());
        case Command::Version:
            return WriteText(VersionText());
        case Command::List:
            return WriteText(ListText(inv.operation));
        case Command::Call:
            break;
    }
    if (inv.batch) return RunBatchFile(inv);
    const korvane::OperationInfo& op = FindOperation(inv.operation);
    std::vector<korvane::Value> values = BuildArguments(op, inv.assignments, SystemValueInput());
    if (const std::string password = PasswordFromFile(inv); !password.empty()) {
        FillPasswords(op, values, password);
    }
    const CallContext context = MakeContext(inv);
    CallSession session(inv, context);
    const std::string result = session.Call(op, values);
    if (inv.json) {
        std::cout << ResultJson(inv.operation, result) << '\n' << std::flush;
    } else {
        WriteResult(result);
    }
    if (!std::cout) return OutputFailed();
    return Success;
}

}  // namespace korvane::cli
