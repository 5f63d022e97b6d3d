#include "tools/sandbox/SandboxServer.h"

#include <sched.h>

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
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/Events.h"
#include "tools/sandbox/common/DateText.h"
#include "tools/sandbox/gateway/Inbox.h"
#include "tools/sandbox/page/Html.h"
#include "tools/sandbox/page/MessagePage.h"
#include "tools/sandbox/soap/Envelope.h"
#include "tools/sandbox/soap/RequestReader.h"
#include "tools/sandbox/soap/ServiceDescription.h"

namespace korvane::sandbox {
namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kEndpointPath = "/send.asmx";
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

// "127.0.0.1", "localhost" or "[::1]", alone or with ":port": a Host
// header a browser sends only when it was told this machine's name.
bool IsLocalHost(std::string_view host) {
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host.size() < name.size() || !soap::EqualsNoCase(host.substr(0, name.size()), name))
            continue;
        std::string_view port = host.substr(name.size());
        if (port.empty()) return true;
        if (port.front() != ':') continue;
        port.remove_prefix(1);
        return !port.empty() && port.size() <= 5 &&
               std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// The authority of an absolute target: "host:port" of "http://host:port/path".
std::string_view AuthorityOf(std::string_view target) {
    const auto start = target.find("://");
    if (start == std::string_view::npos) return {};
    target.remove_prefix(start + 3);
    return target.substr(0, target.find_first_of("/?#"));
}

// True when a JSON text has an object with the same key twice; a parser
// would keep only one of them, so the body would not mean what it shows.
bool HasDuplicateKeys(std::string_view body) {
    std::vector<std::vector<std::string>> open;
    bool duplicate = false;
    [[maybe_unused]] const json document = json::parse(
        body,
        [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) {
                open.emplace_back();
            } else if (event == json::parse_event_t::object_end && !open.empty()) {
                open.pop_back();
            } else if (event == json::parse_event_t::key && !open.empty()) {
                auto& keys = open.back();
                const std::string key = parsed.get<std::string>();
                if (std::find(keys.begin(), keys.end(), key) != keys.end()) duplicate = true;
                keys.push_back(key);
            }
            return true;
        },
        false);
    return duplicate;
}

HttpResponse Answer(ApiReply reply) {
    return {reply.status, std::move(reply.contentType), std::move(reply.body),
            std::move(reply.headers)};
}

// The API's error body for a request refused before it reached its path.
HttpResponse JsonRefusal(int status, std::string_view message) {
    ApiReply reply = JsonError(status, message);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return Answer(std::move(reply));
}

// One polling thread per CPU the process may run on (taskset counts), so
// that threads on one CPU do not take turns at the account's lock; two at
// least, so that one request waiting for another sandbox's lock on a shared
// store does not hold up every connection.
// A store file commits the requests of a busy moment together: one commit
// writes the pages they share once, where one each would write them each
// time. Their answers wait for it (Handle, Flush).
AccountSettings GroupingCommits(AccountSettings settings) {
    settings.groupCommits = true;
    return settings;
}

unsigned PollingThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    unsigned count = std::thread::hardware_concurrency();
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        count = static_cast<unsigned>(CPU_COUNT(&cpus));
    return std::clamp(count, 2u, 8u);
}

}  // namespace

SandboxServer::SandboxServer(AccountSettings settings, FaultSettings faults, std::ostream& log,
                             std::optional<std::chrono::milliseconds> replyAfter)
    : account_(GroupingCommits(std::move(settings))),
      faults_(faults),
      log_(log),
      http_(HttpDaemonSettings{
          .maxBodyBytes = MaxRequestSize.bytes,
          .threads = PollingThreads(),
          .handle = [this](const HttpRequest& req) { return Handle(req); },
          .refuseTooLarge = [this](const HttpRequest& req) { return RefuseTooLarge(req); },
          .flush = [this] { return Flush(); },
      }),
      replies_(account_, replyAfter, [this](const std::string& line) { Log(line); }),
      api_{account_,
           faults_,
           replies_,
           [this](const std::string& line) { Log(line); },
           [this](const std::string& event) { http_.Broadcast(event); },
           [this] { return http_.StreamCount(); }} {
    account_.OnReceived([this](const StoredInboxMessage& m) { Received(m); });
}

void SandboxServer::Receive(std::vector<StoredInboxMessage> messages) {
    account_.Receive(std::move(messages));
}

void SandboxServer::Received(const StoredInboxMessage& m) {
    Log("inbox from=" + Quoted(m.from) + " to=" + Quoted(m.to) + " text=" + Quoted(m.text));
    if (http_.StreamCount() > 0) http_.Broadcast(InboxEvent(m));
}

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

std::optional<HttpResponse> SandboxServer::RefuseForeign(const HttpRequest& req) {
    const auto refuse = [&](int status, const std::string& why) {
        Log(req.method + " " + soap::EscapeControlChars(req.target) + " -> " +
            std::to_string(status) + ", " + soap::EscapeControlChars(why));
        return JsonRefusal(status, why);
    };
    // A page whose name was made to resolve to 127.0.0.1 (DNS rebinding)
    // reaches the sandbox as its own origin, but with its own name in Host.
    // The proxy form carries the gateway's name and comes only from a
    // client told to use the sandbox as its proxy.
    if (!IsAbsolute(req.target)) {
        const std::string host = req.Header("Host").value_or("");
        if (!IsLocalHost(host)) {
            return refuse(421, "the Host '" + host +
                                   "' is not this machine; ask for 127.0.0.1, localhost or [::1]");
        }
    }
    // A page of another origin may send (not read) requests here; its
    // browser says where it comes from.
    if (const auto origin = req.Header("Origin")) {
        bool own = false;
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
            const std::string base = std::string("http://") + name;
            own = own || soap::EqualsNoCase(*origin, base + ":" + std::to_string(port_)) ||
                  (port_ == 80 && soap::EqualsNoCase(*origin, base));
        }
        if (!own) return refuse(403, "requests from the origin '" + *origin + "' are refused");
    }
    // Only a simple request (form or no-cors fetch) goes out without asking
    // first, and it cannot say application/json: the sandbox answers no
    // preflight, so a body of that type comes from no other page.
    if (req.path.starts_with("/api/") && (!req.body.empty() || req.method == "POST" ||
                                          req.method == "PUT" || req.method == "PATCH")) {
        const std::string type = req.Header("Content-Type").value_or("");
        if (!soap::EqualsNoCase(
                soap::TrimWhiteSpace(std::string_view(type).substr(0, type.find(';'))),
                "application/json")) {
            return refuse(415,
                          "a request body here is JSON, sent with Content-Type: "
                          "application/json");
        }
        if (req.body.find('\0') != std::string::npos)
            return refuse(400, "the body holds a NUL byte");
        if (HasDuplicateKeys(req.body)) return refuse(400, "the body names a key twice");
    }
    return std::nullopt;
}

HttpOutcome SandboxServer::Handle(const HttpRequest& req) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    HttpOutcome outcome;
    if (auto refused = RefuseForeign(req)) {
        outcome.response = std::move(*refused);
    } else if (req.target.find("%00") != std::string::npos) {
        // Decoded, it would end the path or the value there.
        outcome.response = JsonRefusal(400, "the path or a parameter holds a NUL (%00)");
    } else if (IsEndpoint(req.path)) {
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
    } else if (req.path.starts_with(ApiPrefix)) {
        outcome = HandleApiRequest(req);
    } else {
        outcome.response = Text(404,
                                "Not found. korvane-sandbox serves /send.asmx (SOAP, ?WSDL), / "
                                "(the messages received) and the JSON API under /api/v1/.\n");
    }
    // What this request wrote, or read of others' writes, is not committed
    // yet: its answer goes out once it is.
    outcome.afterFlush = account_.Unsaved();
    return outcome;
}

bool SandboxServer::Flush() {
    try {
        account_.Save();
        return true;
    } catch (const StoreError& e) {
        Log("the store could not commit; the requests it held get no answer: " +
            soap::EscapeControlChars(e.what()));
        return false;
    }
}

HttpResponse SandboxServer::RefuseTooLarge(const HttpRequest& req) {
    Log(req.method + " " + soap::EscapeControlChars(req.target) + " -> 413, body over " +
        std::to_string(MaxRequestSize.bytes) + " bytes");
    const std::string text = "The request body is larger than " +
                             std::to_string(MaxRequestSize.bytes) +
                             " bytes; the gateway takes smaller requests.";
    if (req.path.starts_with(ApiPrefix)) return JsonRefusal(413, text);
    return Text(413, text + "\n");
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
    // The event's text only for someone listening.
    if (http_.StreamCount() > 0) http_.Broadcast(MessageEvent(event));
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
        if (event.jobId && call.which == NS_send::SendSoapOperation::StornoOpenJob) {
            replies_.Cancelled(*event.jobId);
        } else if (event.jobId && reply.message) {
            if (const auto job = account_.Job(*event.jobId)) {
                replies_.Sent(*job, reply.message->text, Clock::now());
            }
        }
        Log(line + " -> " + soap::EscapeControlChars(reply.text) + note);
        return {200,
                kXmlType,
                ResultEnvelope(call.op->name, reply.text, NS_send::ServiceNamespace),
                {}};
    } catch (const RequestError& e) {
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> fault: " + soap::EscapeControlChars(e.what()) + note);
        return Fault(e.FaultCode(), e.what());
    } catch (const StoreError& e) {
        // The reason goes to the log; the client learns no file path.
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> server fault: " + soap::EscapeControlChars(e.what()) + note);
        return Fault("Server", "The sandbox failed: its store cannot be used (see its output).");
    } catch (const std::exception& e) {
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> server fault: " + soap::EscapeControlChars(e.what()) + note);
        return Fault("Server", std::string("The sandbox failed: ") + e.what());
    }
}

std::string SandboxServer::EndpointSeenBy(const HttpRequest& req) const {
    // The proxy form names the gateway it asks for; an origin-form request
    // got here only with a Host of this machine.
    const std::string host = IsAbsolute(req.target) ? std::string(AuthorityOf(req.target))
                                                    : req.Header("Host").value_or("");
    if (IsPlainHost(host) && host.find('@') == std::string::npos)
        return "http://" + host + "/send.asmx";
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
    InboxFilter newestReceived;
    newestReceived.limit = DefaultMessageLimit;
    newestReceived.maxBytes = MaxPageBytes;
    newest.maxBytes = MaxPageBytes;
    const PageModel model{EndpointURL(),
                          account_.User(),
                          AccountJson(account_),
                          MessagesJson(account_, newest),
                          InboxJson(account_, newestReceived),
                          PageNonce()};
    return {200,
            kHtmlType,
            MessagePage(model),
            {{"Cache-Control", "no-store"}, {"Content-Security-Policy", PagePolicy(model.nonce)}}};
}

HttpOutcome SandboxServer::HandleApiRequest(const HttpRequest& req) {
    ApiRequest request{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.query)
        request.query.emplace_back(name, value.value_or(""));
    ApiReply reply = HandleApi(api_, request);
    HttpOutcome outcome;
    if (reply.eventStream) outcome.kind = HttpOutcome::Kind::EventStream;
    outcome.response = Answer(std::move(reply));
    return outcome;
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
