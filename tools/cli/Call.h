// One call of a contract operation from the command line: makes the proxy
// (endpoint or WSDL mode), wires --trace and the terminal prompt into its
// transport, and invokes the operation. Errors of the service library pass
// through unchanged; main turns them into the exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "service/soap/Invokable.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {

struct CallContext {
    std::ostream& diagnostics;  // trace and prompts: standard error
    bool promptOnTerminal;      // standard input is a terminal to ask on
    int terminalFd;             // the terminal asked on
};

// The operation's result string.
std::string CallOperation(const Invocation& inv, const soap::OperationInfo& op,
                          std::vector<soap::Value> args, const CallContext& context);

}  // namespace korvane::cli
