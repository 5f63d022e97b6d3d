// korvane-cli: operations of the gateway's contract from the shell, one per
// run or a --batch of them. The only place that catches errors: each kind
// becomes one line on standard error (and with --json one object on
// standard output) and an exit status (see Help.cpp for the table).
#include <unistd.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "service/Errors.h"
#include "service/text/Text.h"
#include "tools/cli/Arguments.h"
#include "tools/cli/Batch.h"
#include "tools/cli/Call.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Config.h"
#include "tools/cli/CoreDumps.h"
#include "tools/cli/Help.h"
#include "tools/cli/JsonOutput.h"

namespace {

enum ExitStatus : int {
    Success = 0,
    Failure = 1,
    Usage = 2,
    Fault = 3,
    Cancelled = 130,  // as a shell reports a job ended by Ctrl-C
};

// How a call failed, for both standard error and --json.
struct Outcome {
    int exitStatus = Failure;
    std::string kind;  // usage, transport, http, answer, cancelled; "" for a fault
    std::string message;
    std::optional<int> status;                  // http
    std::string faultCode, faultActor, detail;  // a fault
    std::string answerDetail;  // an answer that is none: what was expected, what came
    bool requestSent = true;   // the request may have reached the gateway
};

Outcome Failed(int exitStatus, std::string kind, std::string message) {
    Outcome o;
    o.exitStatus = exitStatus;
    o.kind = std::move(kind);
    o.message = std::move(message);
    return o;
}

// The exception being handled, as an outcome. Call from a catch block only.
Outcome CurrentFailure() {
    Outcome o;
    try {
        throw;
    } catch (const korvane::cli::UsageError& e) {
        o = Failed(Usage, "usage", e.what());
        o.requestSent = false;
    } catch (const soap::EAbort&) {
        // The user chose to cancel at the prompt; there is nothing to report.
        o = Failed(Cancelled, "cancelled", "");
    } catch (const soap::ERemotableException& e) {
        o = Failed(Fault, "", e.what());
        o.faultCode = e.FaultCode();
        o.faultActor = e.FaultActor();
        o.detail = e.FaultDetail();
    } catch (const soap::EInvalidURL& e) {
        // The URL came from --endpoint, --wsdl or KORVANE_ENDPOINT.
        o = Failed(Usage, "usage", e.what());
        o.requestSent = false;
    } catch (const soap::ETextConversion& e) {
        // An argument that is not text in the locale's character set.
        o = Failed(Usage, "usage", e.what());
        o.requestSent = false;
    } catch (const soap::ETransportError& e) {
        o = Failed(Failure, "transport", e.what());
        o.requestSent = e.RequestSent();
    } catch (const soap::EHTTPStatusError& e) {
        o = Failed(Failure, "http", e.what());
        o.status = e.Status();
    } catch (const soap::EInvalidAnswer& e) {
        o = Failed(Failure, "answer", e.what());
        o.answerDetail = e.Detail();
    } catch (const std::exception& e) {
        o = Failed(Failure, "answer", e.what());
    }
    if (o.kind != "cancelled" && o.message.empty()) o.message = "unknown error";
    return o;
}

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

// The outcome for people, on standard error; `where` ("line 3: ") in front.
void Report(const Outcome& o, std::string_view where = {}) {
    if (o.kind == "cancelled") return;
    ReportError(std::string(where) + o.message);
    if (!o.faultCode.empty()) ReportLine("faultcode", o.faultCode);
    if (!o.faultActor.empty()) ReportLine("faultactor", o.faultActor);
    if (!o.detail.empty()) ReportLine("detail", o.detail);
    // No usable answer; the second line says what was expected and what came.
    if (!o.answerDetail.empty()) ReportError(o.answerDetail);
}

std::string FailureJson(std::string_view operation, const Outcome& o) {
    if (o.exitStatus == Fault) {
        return korvane::cli::FaultJson(operation, o.faultCode, o.message, o.faultActor, o.detail);
    }
    if (!o.answerDetail.empty()) {
        return korvane::cli::ErrorJson(operation, o.kind, o.message + ": " + o.answerDetail,
                                       o.status);
    }
    return korvane::cli::ErrorJson(operation, o.kind, o.message, o.status);
}

// One JSON line on standard output, flushed so a reading script sees it now.
void WriteJsonLine(const std::string& line) { std::cout << line << '\n' << std::flush; }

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

int OutputFailed() {
    ReportError("cannot write the answer to standard output");
    return Failure;
}

korvane::cli::CallContext MakeContext(const korvane::cli::Invocation& inv) {
    // A batch read from standard input leaves no terminal to ask on.
    const bool stdinIsBatch = inv.batch && *inv.batch == "-";
    return {std::cerr, !stdinIsBatch && ::isatty(STDIN_FILENO) == 1, STDIN_FILENO};
}

std::string PasswordFromFile(const korvane::cli::Invocation& inv) {
    if (inv.passwordFile.empty()) return {};
    return korvane::cli::ReadPassword(inv.passwordFile, "", "--password-file", "--password-file");
}

// --batch: every line in order over one proxy, one JSON line per call. The
// exit status is that of the first failure, 0 when there was none.
int RunBatch(const korvane::cli::Invocation& inv) {
    using namespace korvane::cli;
    BatchReader input(*inv.batch);
    const std::string password = PasswordFromFile(inv);
    const CallContext context = MakeContext(inv);
    CallSession session(inv, context);
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    const auto endProgress = [&] {
        if (progress) std::cerr << "\r\x1b[K" << std::flush;
    };

    int status = Success;
    long lineNumber = 0, calls = 0, sent = 0, failed = 0;
    while (const std::optional<std::string> line = input.Next()) {
        lineNumber = input.LineNumber();
        if (IsBlankLine(*line)) continue;
        ++calls;
        std::string operation;
        try {
            BatchCall call = ParseBatchLine(*line);
            operation = call.operation;
            const soap::OperationInfo& op = FindOperation(call.operation);
            std::vector<soap::Value> values =
                BuildArguments(op, call.assignments, BatchValueInput());
            if (!password.empty()) FillPasswords(op, values, password);
            const std::string result = session.Call(op, values);
            ++sent;
            WriteJsonLine(ResultJson(operation, result));
        } catch (...) {
            const Outcome o = CurrentFailure();
            ++failed;
            if (o.requestSent) ++sent;
            WriteJsonLine(FailureJson(operation, o));
            endProgress();
            Report(o, "line " + std::to_string(lineNumber) + ": ");
            if (status == Success) status = o.exitStatus;
            if (!inv.keepGoing) {
                ReportError("batch stopped at its first failure, line " +
                            std::to_string(lineNumber) + "; " + std::to_string(sent) +
                            (sent == 1 ? " call" : " calls") + " sent");
                break;
            }
        }
        if (!std::cout) {
            endProgress();
            return OutputFailed();
        }
        if (progress) {
            std::cerr << "\r" << ProgramName << ": " << calls << " calls, " << failed << " failed"
                      << std::flush;
        }
    }
    endProgress();
    return status;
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

int Run(const korvane::cli::Invocation& inv) {
    using namespace korvane::cli;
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
    if (inv.batch) return RunBatch(inv);
    const soap::OperationInfo& op = FindOperation(inv.operation);
    std::vector<soap::Value> values = BuildArguments(op, inv.assignments, SystemValueInput());
    if (const std::string password = PasswordFromFile(inv); !password.empty()) {
        FillPasswords(op, values, password);
    }
    const CallContext context = MakeContext(inv);
    CallSession session(inv, context);
    const std::string result = session.Call(op, values);
    if (inv.json) {
        WriteJsonLine(ResultJson(inv.operation, result));
    } else {
        WriteResult(result);
    }
    if (!std::cout) return OutputFailed();
    return Success;
}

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
        return Run(inv);
    } catch (...) {
        const Outcome o = CurrentFailure();
        Report(o);
        if (json) WriteJsonLine(FailureJson(inv.operation, o));
        return o.exitStatus;
    }
}
