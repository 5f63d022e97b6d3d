// korvane-cli: operations of the gateway's contract from the shell, one per
// run or a --batch of them (Run.h). Start-up only, and the one place that
// catches errors: each becomes an Outcome (Outcome.h), reported on standard
// error (and with --json as one object on standard output), and its exit
// status.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/CommandLine.h"
#include "tools/cli/Config.h"
#include "tools/cli/CoreDumps.h"
#include "tools/cli/Outcome.h"
#include "tools/cli/Run.h"

namespace {

// Whether --json stands among the options, for a command line that could
// not be parsed.
bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--json") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    korvane::cli::KeepSecretsOutOfCoreDumps();
    // Program text (arguments, answer, messages) is in the locale's character set.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> args(argv + 1, argv + argc);
    korvane::cli::Invocation inv;
    bool json = AsksForJson(args);
    try {
        inv = korvane::cli::LoadInvocation(args);
        json = inv.json || inv.batch.has_value();
        return korvane::cli::Run(inv);
    } catch (...) {
        const korvane::cli::Outcome o = korvane::cli::CurrentFailure();
        korvane::cli::Report(std::cerr, o);
        if (json) {
            std::cout << korvane::cli::FailureJson(inv.operation, o) << '\n' << std::flush;
        }
        return o.exitStatus;
    }
}
