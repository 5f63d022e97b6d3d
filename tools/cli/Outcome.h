// How a call ended when it did not give its result: the exception being
// handled, named as one kind of failure with its fields, and the exit
// status it gives. Both the single call (main) and the batch loop turn
// errors into an Outcome, report it to people on standard error and, for
// scripts, as one JSON object.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace korvane::cli {

// The exit statuses of korvane-cli; --help lists them.
enum ExitStatus : int {
    Success = 0,
    Failure = 1,
    Usage = 2,
    Fault = 3,
    MaybeSent = 4,    // the request went out and no usable answer came back
    Cancelled = 130,  // as a shell reports a job ended by Ctrl-C
};

enum class FailureKind { Usage, Cancelled, Fault, Transport, Http, Answer };

// The name --json gives the kind ("usage", "transport", ...); "" for a fault.
std::string_view KindName(FailureKind kind) noexcept;

struct Outcome {
    int exitStatus = Failure;
    FailureKind kind = FailureKind::Answer;
    std::string message;
    std::optional<int> status;                  // Http, and Answer when one came
    std::string faultCode, faultActor, detail;  // Fault
    std::string answerDetail;                   // Http and Answer: what was expected, what came
    bool requestSent = true;                    // the request may have reached the gateway
};

// Where a failed call's request got to, for a journal and a retry: nothing
// of it was written; the gateway answered (a fault, a status, an unusable
// answer); or it went out and nothing usable came back, so it may have
// been carried out.
enum class Delivery { NotSent, Answered, Unknown };
Delivery DeliveryOf(const Outcome& o) noexcept;

// The exception being handled, as an outcome. Call from a catch block only.
Outcome CurrentFailure();

// The outcome for people, one line each on `err`; `where` ("line 3: ") in front.
void Report(std::ostream& err, const Outcome& o, std::string_view where = {});

// One line on `err`: "korvane-cli: message", control characters escaped.
void ReportError(std::ostream& err, std::string_view message);

// The outcome as --json writes it.
std::string FailureJson(std::string_view operation, const Outcome& o);

}  // namespace korvane::cli
