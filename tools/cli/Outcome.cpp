#include "tools/cli/Outcome.h"

#include <exception>

#include "korvane/Errors.h"
#include "service/text/Text.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Help.h"
#include "tools/cli/JsonOutput.h"

namespace korvane::cli {
namespace {

Outcome Failed(int exitStatus, FailureKind kind, std::string message) {
    Outcome o;
    o.exitStatus = exitStatus;
    o.kind = kind;
    o.message = std::move(message);
    return o;
}

// Messages quote server text (status lines, fault strings, WSDL content):
// on standard error each is one line with no control character left that
// could act on a terminal.
void ReportLine(std::ostream& err, std::string_view label, std::string_view text) {
    err << label << ": " << korvane::soap::EscapeControlChars(text) << '\n';
}

}  // namespace

std::string_view KindName(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::Usage:
            return "usage";
        case FailureKind::Cancelled:
            return "cancelled";
        case FailureKind::Fault:
            return "";
        case FailureKind::Transport:
            return "transport";
        case FailureKind::Http:
            return "http";
        case FailureKind::Answer:
            return "answer";
    }
    return "answer";
}

Outcome CurrentFailure() {
    Outcome o;
    try {
        throw;
    } catch (const UsageError& e) {
        o = Failed(Usage, FailureKind::Usage, e.what());
        o.requestSent = false;
    } catch (const korvane::EAbort&) {
        // The user chose to cancel at the prompt; there is nothing to report.
        o = Failed(Cancelled, FailureKind::Cancelled, "");
    } catch (const korvane::ERemotableException& e) {
        o = Failed(Fault, FailureKind::Fault, e.what());
        o.faultCode = e.FaultCode();
        o.faultActor = e.FaultActor();
        o.detail = e.FaultDetail();
    } catch (const korvane::EInvalidURL& e) {
        // The URL came from --endpoint, --wsdl or KORVANE_ENDPOINT.
        o = Failed(Usage, FailureKind::Usage, e.what());
        o.requestSent = false;
    } catch (const korvane::ETextConversion& e) {
        // An argument that is not text in the locale's character set.
        o = Failed(Usage, FailureKind::Usage, e.what());
        o.requestSent = false;
    } catch (const korvane::ETransportError& e) {
        o = Failed(e.RequestSent() ? MaybeSent : Failure, FailureKind::Transport, e.what());
        o.requestSent = e.RequestSent();
    } catch (const korvane::EHTTPStatusError& e) {
        // 502 and 504 come from a proxy or gateway in front that forwarded
        // the request and got no answer from behind it.
        const bool lostBehind = e.Status() == 502 || e.Status() == 504;
        o = Failed(lostBehind ? MaybeSent : Failure, FailureKind::Http, e.what());
        o.status = e.Status();
        o.answerDetail = e.Detail();
    } catch (const korvane::EInvalidAnswer& e) {
        o = Failed(Failure, FailureKind::Answer, e.what());
        o.answerDetail = e.Detail();
        if (e.Status() != 0) o.status = e.Status();
    } catch (const std::exception& e) {
        o = Failed(Failure, FailureKind::Answer, e.what());
    }
    if (o.kind != FailureKind::Cancelled && o.message.empty()) o.message = "unknown error";
    return o;
}

Delivery DeliveryOf(const Outcome& o) noexcept {
    if (!o.requestSent) return Delivery::NotSent;
    return o.exitStatus == MaybeSent ? Delivery::Unknown : Delivery::Answered;
}

void ReportError(std::ostream& err, std::string_view message) {
    ReportLine(err, ProgramName, message.empty() ? std::string_view("unknown error") : message);
}

void Report(std::ostream& err, const Outcome& o, std::string_view where) {
    if (o.kind == FailureKind::Cancelled) return;
    ReportError(err, std::string(where) + o.message);
    if (!o.faultCode.empty()) ReportLine(err, "faultcode", o.faultCode);
    if (!o.faultActor.empty()) ReportLine(err, "faultactor", o.faultActor);
    if (!o.detail.empty()) ReportLine(err, "detail", o.detail);
    // No usable answer; the second line says what was expected and what came.
    if (!o.answerDetail.empty()) ReportError(err, o.answerDetail);
}

std::string FailureJson(std::string_view operation, const Outcome& o) {
    if (o.kind == FailureKind::Fault) {
        return FaultJson(operation, o.faultCode, o.message, o.faultActor, o.detail);
    }
    return ErrorJson(operation,
                     {KindName(o.kind), o.message, o.status, o.requestSent, o.answerDetail});
}

}  // namespace korvane::cli
