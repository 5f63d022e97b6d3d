// korvane-cli: one operation of the gateway's contract from the shell. The
// only place that catches errors: each kind becomes one line on standard
// error and an exit status (see Help.cpp for the table).
#include <unistd.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "service/Errors.h"
#include "service/text/Text.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/Call.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Help.h"

namespace {

enum ExitStatus : int {
    Success = 0,
    Failure = 1,
    Usage = 2,
    Fault = 3,
    Cancelled = 130,  // as a shell reports a job ended by Ctrl-C
};

// Messages quote server text (status lines, fault strings, WSDL content):
// on standard error each is one line with no control character left that
// could act on a terminal.
void ReportLine(std::string_view label, std::string_view text) {
    std::cerr << label << ": " << soap::EscapeControlChars(text) << '\n';
}

void ReportError(std::string_view message) {
    ReportLine(korvane::cli::ProgramName,
               message.empty() ? std::string_view("unknown error") : message);
}

// The answer exactly as received for a pipe or file; for a terminal, line
// breaks and tabs kept and every other control character escaped.
void WriteResult(const std::string& result) {
    if (::isatty(STDOUT_FILENO) == 1) {
        std::cout << soap::EscapeControlChars(result, "\n\t");
    } else {
        std::cout << result;
    }
    std::cout << '\n' << std::flush;
}

// Writes a whole text to standard output; a failure (a full disk, a closed
// pipe) is an error, not a silent success.
int WriteText(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        ReportError("cannot write to standard output");
        return Failure;
    }
    return Success;
}

int Run(const std::vector<std::string>& args) {
    using namespace korvane::cli;
    const Invocation inv = ParseCommandLine(args);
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
    const soap::OperationInfo& op = FindOperation(inv.operation);
    std::vector<soap::Value> values = BuildArguments(op, inv.assignments, SystemValueInput());
    const CallContext context{std::cerr, ::isatty(STDIN_FILENO) == 1, STDIN_FILENO};
    const std::string result = CallOperation(inv, op, std::move(values), context);
    WriteResult(result);
    if (!std::cout) {
        ReportError("cannot write the answer to standard output");
        return Failure;
    }
    return Success;
}

}  // namespace

int main(int argc, char** argv) {
    // Program text (arguments, answer, messages) is in the locale's character set.
    std::setlocale(LC_ALL, "");
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const korvane::cli::UsageError& e) {
        ReportError(e.what());
        return Usage;
    } catch (const soap::EAbort&) {
        // The user chose to cancel at the prompt; there is nothing to report.
        return Cancelled;
    } catch (const soap::ERemotableException& e) {
        ReportError(e.what());
        if (!e.FaultCode().empty()) ReportLine("faultcode", e.FaultCode());
        if (!e.FaultActor().empty()) ReportLine("faultactor", e.FaultActor());
        if (!e.FaultDetail().empty()) ReportLine("detail", e.FaultDetail());
        return Fault;
    } catch (const soap::EInvalidAnswer& e) {
        // No usable answer; the second line says what was expected and what came.
        ReportError(e.what());
        if (!e.Detail().empty()) ReportError(e.Detail());
        return Failure;
    } catch (const soap::EInvalidURL& e) {
        // The URL came from --endpoint or --wsdl.
        ReportError(e.what());
        return Usage;
    } catch (const soap::ETextConversion& e) {
        // An argument that is not text in the locale's character set.
        ReportError(e.what());
        return Usage;
    } catch (const std::exception& e) {
        ReportError(e.what());
        return Failure;
    }
}
