#include "tools/sandbox/SandboxServer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/Errors.h"
#include "service/contract/SOAP_Velmora.h"
#include "service/http/MaskedURL.h"
#include "service/text/Text.h"
#include "service/xml/XmlWriter.h"
#include "service/xsd/Lexical.h"
#include "tools/sandbox/Api.h"
#include "tools/sandbox/DateText.h"
#include "tools/sandbox/Envelope.h"
#include "tools/sandbox/Html.h"
#include "tools/sandbox/MessagePage.h"
#include "tools/sandbox/RequestReader.h"
#include "tools/sandbox/ServiceDescription.h"

namespace korvane::sandbox {
namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kEndpointPath = "/send.asmx";
constexpr std::string_view kEventsPath = "/api/v1/events";
constexpr std::string_view kFaultsPath = "/api/v1/faults";
constexpr const char* kInjectedFault =
    "A fault injected by korvane-sandbox to rehearse a failing gateway (--fault-rate).";

using nlohmann::json;

std::string Quoted(std::string_view text) { return "\"" + soap::EscapeControlChars(text) + "\""; }

// "scheme://..." : a request that reaches the sandbox as a proxy.
bool IsAbsolute(std::string_view path) {
    const auto colon = path.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    return std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    });
}

// The endpoint path, alone or after "http://host[:port]" (proxy form), in any case.
bool IsEndpoint(std::string_view path) {
    if (path.size() > 7 && soap::EqualsNoCase(path.substr(0, 7), "http://")) {
        const auto slash = path.find('/', 7);
        if (slash == std::string_view::npos || slash == 7) return false;
        path.remove_prefix(slash);
    }
    return soap::EqualsNoCase(path, kEndpointPath);
}

bool WantsWsdl(const HttpRequest& req) {
    return std::any_of(req.query.begin(), req.query.end(),
                       [](const auto& pair) { return soap::EqualsNoCase(pair.first, "wsdl"); });
}

// A Host header fit to be written back into a URL: host name or address
// characters and a port, nothing that could break out of it.
bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

HttpResponse Fault(std::string_view code, std::string_view message) {
    return {500, kXmlType, FaultEnvelope(code, message), {}};
}

HttpResponse Text(int status, std::string text) { return {status, kTextType, std::move(text), {}}; }

// One Server-Sent Event; JSON as written here holds no line break.
std::string EventText(std::string_view name, const json& data) {
    return "event: " + std::string(name) +
           "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

// The job number in a send's answer "OK JobId=1001 ...".
std::optional<std::int32_t> JobIdIn(std::string_view answer) {
    constexpr std::string_view kPrefix = "OK JobId=";
    if (!answer.starts_with(kPrefix)) return std::nullopt;
    answer.remove_prefix(kPrefix.size());
    std::int32_t id = 0;
    const auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), id);
    if (ec != std::errc() || end == answer.data()) return std::nullopt;
    return id;
}

unsigned PollingThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u); }

}  // namespace

SandboxServer::SandboxServer(AccountSettings settings, FaultSettings faults, std::ostream& log)
    : account_(std::move(settings)),
      faults_(faults),
      log_(log),
      http_(HttpDaemonSettings{
          .maxBodyBytes = MaxRequestSize.bytes,
          .threads = PollingThreads(),
          .handle = [this](const HttpRequest& req) { return Handle(req); },
          .refuseTooLarge = [this](const HttpRequest& req) { return RefuseTooLarge(req); },
      }) {}

int SandboxServer::Bind(int port) {
    port_ = http_.Bind(ListenAddress, port);
    return port_;
}

std::string SandboxServer::EndpointURL() const {
    return "http://" + std::string(ListenAddress) + ":" + std::to_string(port_) + "/send.asmx";
}

bool SandboxServer::Serve() { return http_.Serve(); }

void SandboxServer::Stop() { http_.Stop(); }

void SandboxServer::Log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    // A client may send credentials inside an absolute-form request target.
    log_ << FormatLocalTime(Clock::now()) << ' ' << soap::MaskUserInfo(line) << '\n';
    log_.flush();
}

HttpOutcome SandboxServer::Handle(const HttpRequest& req) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    HttpOutcome outcome;
    if (IsEndpoint(req.path)) {
        if (req.method == "POST") {
            outcome = HandleSoapPost(req);
        } else if (get) {
            outcome.response = HandleEndpointGet(req);
        } else {
            outcome.response = Text(405, "The endpoint takes POST (SOAP) and GET (?WSDL).\n");
            outcome.response.headers.emplace_back("Allow", "GET, HEAD, POST");
        }
    } else if (IsAbsolute(req.path)) {
        outcome.response = HandleNotAProxy(req);
    } else if (req.path == "/" && get) {
        outcome.response = HandlePage(req);
    } else if (req.path == kEventsPath) {
        if (get) {
            outcome.kind = HttpOutcome::Kind::EventStream;
            outcome.response = {200,
                                "text/event-stream",
                                ": korvane-sandbox events\n\n",
                                {{"Cache-Control", "no-store"}}};
        } else {
            outcome.response = {405,
                                "application/json",
                                "{\"error\":\"the path takes GET\"}\n",
                                {{"Allow", "GET, HEAD"}}};
        }
    } else if (req.path == kFaultsPath) {
        outcome.response = HandleFaults(req);
    } else if (req.path.starts_with(ApiPrefix)) {
        outcome.response = HandleApiRequest(req);
    } else {
        outcome.response = Text(404,
                                "Not found. korvane-sandbox serves /send.asmx (SOAP, ?WSDL), / "
                                "(the messages received) and the JSON API under /api/v1/.\n");
    }
    return outcome;
}

HttpResponse SandboxServer::RefuseTooLarge(const HttpRequest& req) {
    Log(req.method + " " + soap::EscapeControlChars(req.target) + " -> 413, body over " +
        std::to_string(MaxRequestSize.bytes) + " bytes");
    return Text(413, "The request body is larger than " + std::to_string(MaxRequestSize.bytes) +
                         " bytes; the gateway takes smaller requests.\n");
}

HttpOutcome SandboxServer::HandleSoapPost(const HttpRequest& req) {
    const FaultDecision decision = faults_.Decide();
    const std::string note =
        decision.delay.count() > 0
            ? " (after " + std::to_string(decision.delay.count()) + " ms of injected latency)"
            : "";
    SoapEvent event;
    HttpOutcome outcome;
    if (decision.kind == FaultDecision::Kind::None) {
        outcome.response = HandleSoap(req, note, event);
    } else {
        outcome = Inject(req, decision, event);
    }
    outcome.delay = decision.delay;
    json data = {{"operation", event.operation.empty() ? json(nullptr) : json(event.operation)},
                 {"jobId", event.jobId ? json(*event.jobId) : json(nullptr)},
                 {"status", event.dropped ? json(nullptr) : json(event.status)},
                 {"injected", event.injected}};
    http_.Broadcast(EventText("message", data));
    return outcome;
}

HttpOutcome SandboxServer::Inject(const HttpRequest& req, const FaultDecision& decision,
                                  SoapEvent& event) {
    event.injected = true;
    // The request is still read, so the log and the store can say what it was.
    std::optional<Call> call;
    std::string line = "POST " + soap::EscapeControlChars(req.target);
    try {
        call = ReadRequest(req.body, req.Header("SOAPAction"));
        line = std::string(call->op->name);
        event.operation = call->op->name;
        if (const auto summary = SummarizeMessage(*call)) {
            line += " to=" + Quoted(summary->recipients) + " text=" + Quoted(summary->text);
        }
    } catch (const std::exception&) {
        // Not a request the account would take; the injected outcome stands.
    }
    HttpOutcome outcome;
    std::string shown;   // for the log
    std::string stored;  // for the store and the page
    switch (decision.kind) {
        case FaultDecision::Kind::Drop:
            outcome.kind = HttpOutcome::Kind::Drop;
            event.dropped = true;
            shown = "drop: connection closed without an answer";
            stored = "connection closed without an answer (injected, --drop-rate)";
            break;
        case FaultDecision::Kind::Status:
            event.status = decision.status;
            shown = "HTTP " + std::to_string(decision.status);
            stored = shown + " (injected, --status)";
            outcome.response = Text(decision.status, "korvane-sandbox answers HTTP " +
                                                         std::to_string(decision.status) +
                                                         ": a rehearsed failure (--status).\n");
            break;
        case FaultDecision::Kind::Fault:
        case FaultDecision::Kind::None:
            event.status = 500;
            shown = "fault: " + std::string(kInjectedFault);
            stored = kInjectedFault;
            outcome.response = Fault("Server", kInjectedFault);
            break;
    }
    if (call) account_.RecordInjected(*call, Clock::now(), stored);
    std::string after;
    if (decision.delay.count() > 0) {
        after = " after " + std::to_string(decision.delay.count()) + " ms";
    }
    Log(line + " -> injected " + shown + after);
    return outcome;
}

HttpResponse SandboxServer::HandleFaults(const HttpRequest& req) {
    const auto reply = [](int status, std::string body) {
        return HttpResponse{
            status, "application/json", std::move(body), {{"Cache-Control", "no-store"}}};
    };
    if (req.method == "GET" || req.method == "HEAD")
        return reply(200, FaultsJson(faults_.Settings()));
    if (req.method != "POST" && req.method != "DELETE") {
        HttpResponse res = reply(405, "{\"error\":\"the path takes GET, POST and DELETE\"}\n");
        res.headers.emplace_back("Allow", "GET, HEAD, POST, DELETE");
        return res;
    }
    HttpResponse res;
    try {
        const FaultSettings now = faults_.Change([&](const FaultSettings& current) {
            return req.method == "DELETE" ? FaultSettings{} : FaultsFromJson(req.body, current);
        });
        res = reply(200, FaultsJson(now));
        Log(req.method + " " + std::string(kFaultsPath) + " -> faults: " + DescribeFaults(now));
    } catch (const FaultInputError& e) {
        res = reply(
            400, json({{"error", e.what()}}).dump(-1, ' ', false, json::error_handler_t::replace) +
                     "\n");
        Log(req.method + " " + std::string(kFaultsPath) +
            " -> 400: " + soap::EscapeControlChars(e.what()));
    }
    http_.Broadcast(
        EventText("request", {{"method", req.method}, {"path", req.path}, {"status", res.status}}));
    return res;
}

HttpResponse SandboxServer::HandleSoap(const HttpRequest& req, const std::string& note,
                                       SoapEvent& event) {
    const std::optional<std::string> action = req.Header("SOAPAction");
    event.status = 500;
    try {
        const std::string contentType = req.Header("Content-Type").value_or("");
        if (contentType.find("text/xml") == std::string::npos) {
            throw RequestError("The Content-Type '" + contentType +
                               "' is not that of a SOAP 1.1 request; send Content-Type: text/xml; "
                               "charset=utf-8.");
        }
        const Call call = ReadRequest(req.body, action);
        event.operation = call.op->name;
        const Reply reply = account_.Handle(call, Clock::now());
        std::string line(call.op->name);
        if (reply.message) {
            line +=
                " to=" + Quoted(reply.message->recipients) + " text=" + Quoted(reply.message->text);
        }
        if (reply.fault) {
            Log(line + " -> fault: " + soap::EscapeControlChars(reply.text) + note);
            return Fault(reply.faultCode, reply.text);
        }
        event.status = 200;
        event.jobId = JobIdIn(reply.text);
        Log(line + " -> " + soap::EscapeControlChars(reply.text) + note);
        return {200,
                kXmlType,
                ResultEnvelope(call.op->name, reply.text, NS_send::ServiceNamespace),
                {}};
    } catch (const RequestError& e) {
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> fault: " + soap::EscapeControlChars(e.what()) + note);
        return Fault(e.FaultCode(), e.what());
    } catch (const std::exception& e) {
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> server fault: " + soap::EscapeControlChars(e.what()) + note);
        return Fault("Server", std::string("The sandbox failed: ") + e.what());
    }
}

std::string SandboxServer::EndpointSeenBy(const HttpRequest& req) const {
    const std::string host = req.Header("Host").value_or("");
    if (IsPlainHost(host)) return "http://" + host + "/send.asmx";
    return EndpointURL();
}

HttpResponse SandboxServer::HandleEndpointGet(const HttpRequest& req) {
    if (!WantsWsdl(req)) {
        return {200,
                kHtmlType,
                "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>send.asmx</title>"
                "</head><body><h1>korvane-sandbox: the gateway's SOAP endpoint</h1>"
                "<p>POST SOAP 1.1 requests here (Content-Type: text/xml; charset=utf-8, "
                "SOAPAction: &quot;" +
                    EscapeHtml(NS_send::ServiceNamespace) +
                    "/<i>Operation</i>&quot;).</p>"
                    "<p>Service description: <a href=\"?WSDL\">send.asmx?WSDL</a>. Messages "
                    "received: <a href=\"/\">the sandbox's page</a>.</p></body></html>\n",
                {}};
    }
    const std::string endpoint = EndpointSeenBy(req);
    try {
        HttpResponse res{200, kXmlType, ServiceDescriptionFor(endpoint), {}};
        Log("GET " + soap::EscapeControlChars(req.target) + " -> service description for " +
            endpoint);
        return res;
    } catch (const std::exception& e) {
        Log("GET " + soap::EscapeControlChars(req.target) +
            " -> no service description: " + e.what());
        return Text(500,
                    std::string("The service description is not available: ") + e.what() + "\n");
    }
}

HttpResponse SandboxServer::HandlePage(const HttpRequest&) {
    MessageFilter newest;
    newest.limit = DefaultMessageLimit;
    const PageModel model{EndpointURL(), account_.User(), AccountJson(account_),
                          MessagesJson(account_, newest)};
    return {200, kHtmlType, MessagePage(model), {{"Cache-Control", "no-store"}}};
}

HttpResponse SandboxServer::HandleApiRequest(const HttpRequest& req) {
    ApiRequest request{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.query)
        request.query.emplace_back(name, value.value_or(""));
    ApiReply reply;
    try {
        reply = HandleApi(account_, request);
    } catch (const std::exception& e) {
        reply.status = 500;
        reply.body = "{\"error\":\"the sandbox failed\"}\n";
        Log(req.method + " " + soap::EscapeControlChars(req.path) +
            " -> 500: " + soap::EscapeControlChars(e.what()));
    }
    if (req.method != "GET" && req.method != "HEAD") {
        Log(req.method + " " + soap::EscapeControlChars(req.path) + " -> " +
            std::to_string(reply.status));
        http_.Broadcast(EventText(
            "request", {{"method", req.method}, {"path", req.path}, {"status", reply.status}}));
    }
    reply.headers.emplace_back("Cache-Control", "no-store");
    return {reply.status, reply.contentType, std::move(reply.body), std::move(reply.headers)};
}

HttpResponse SandboxServer::HandleNotAProxy(const HttpRequest& req) {
    Log(req.method + " " + soap::EscapeControlChars(req.target) +
        " -> 502, not the gateway's endpoint");
    return Text(502,
                "korvane-sandbox is not an HTTP proxy: it answers only for "
                "http://<host>/send.asmx, not for " +
                    req.target + "\n");
}

}  // namespace korvane::sandbox
