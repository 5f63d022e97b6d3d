#include "tools/sandbox/SandboxServer.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "service/http/MaskedURL.h"
#include "service/http/Redaction.h"
#include "service/text/Text.h"
#include "service/xml/XmlWriter.h"
#include "service/xsd/Lexical.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/ApiError.h"
#include "tools/sandbox/api/Events.h"
#include "tools/sandbox/common/DateText.h"
#include "tools/sandbox/common/JsonText.h"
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
// One text for three readers: the SOAP client, the log line and the stored record of an injected
// fault.
constexpr const char* kInjectedFault =
    "A fault injected by korvane-sandbox to rehearse a failing gateway (--fault-rate).";

using nlohmann::json;

std::string Quoted(std::string_view text) {
    return "\"" + korvane::soap::EscapeControlChars(text) + "\"";
}

// "scheme://..." : a request that reaches the sandbox as a proxy.
bool IsAbsolute(std::string_view path) {
    // A position of 0 would mean an empty scheme, as in "://host". Passing this test also
    // guarantees that path[0] exists for the next one.
    const auto colon = path.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    // The cast matters: the ctype functions have undefined behaviour for a negative char, which
    // any non-ASCII byte can be.
    if (!std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    return std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    });
}

// The endpoint path, alone or after "http://host[:port]" (proxy form), in any case.
bool IsEndpoint(std::string_view path) {
    if (path.size() > 7 && korvane::soap::EqualsNoCase(path.substr(0, 7), "http://")) {
        const auto slash = path.find('/', 7);
        if (slash == std::string_view::npos || slash == 7) return false;
        path.remove_prefix(slash);
    }
    return korvane::soap::EqualsNoCase(path, kEndpointPath);
}

bool WantsWsdl(const HttpRequest& req) {
    return std::any_of(req.query.begin(), req.query.end(), [](const auto& pair) {
        return korvane::soap::EqualsNoCase(pair.first, "wsdl");
    });
}

// The request target for the log. A client may send credentials in an
// absolute-form target, and a raw space in them would end the URL where
// the whole line is masked; so the target is masked as one whole URL.
std::string LoggedTarget(const HttpRequest& req) {
    return korvane::soap::EscapeControlChars(
        IsAbsolute(req.target) ? korvane::soap::MaskedURL(req.target) : req.target);
}

// A Host header fit to be written back into a URL: host name or address
// characters and a port, nothing that could break out of it.
bool IsPlainHost(std::string_view host) {
    // 255 is the length limit of a DNS name. An empty host is refused too, which makes
    // EndpointSeenBy fall back to the sandbox's own address.
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        // Brackets and colons admit "[::1]:8080". The ranges are spelled out so that the result
        // does not depend on the locale; "/", "@", quotes and angle brackets all fail.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// SOAP 1.1 over HTTP sends faults with status 500, even when the fault code blames the client.
HttpResponse Fault(std::string_view code, std::string_view message) {
    return {500, kXmlType, FaultEnvelope(code, message), {}};
}

HttpResponse Text(int status, std::string text) { return {status, kTextType, std::move(text), {}}; }

// The job number in a send's answer "OK JobId=1001 ...".
std::optional<std::int32_t> JobIdIn(std::string_view answer) {
    // For "OK JobId=1001 ..." the 9 characters of the prefix are cut and from_chars reads 1001,
    // stopping at the space. Other answers, a missing number or one too large for 32 bits give
    // nullopt.
    constexpr std::string_view kPrefix = "OK JobId=";
    if (!answer.starts_with(kPrefix)) return std::nullopt;
    answer.remove_prefix(kPrefix.size());
    std::int32_t id = 0;
    const auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), id);
    if (ec != std::errc() || end == answer.data()) return std::nullopt;
    return id;
}

// The page's link with the access token: GET /?token=...
bool TokenInQuery(const HttpRequest& req) {
    return std::any_of(req.query.begin(), req.query.end(),
                       [](const auto& pair) { return pair.first == "token"; });
}

// The authority of an absolute target: "host:port" of "http://host:port/path".
std::string_view AuthorityOf(std::string_view target) {
    const auto start = target.find("://");
    if (start == std::string_view::npos) return {};
    target.remove_prefix(start + 3);
    return target.substr(0, target.find_first_of("/?#"));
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

// What the store keeps of an exchange (RequestText, ResponseText): as it
// was, but for its secrets (the password element, credentials headers, a
// URL's userinfo in the head; a response's head, written here, has none).
std::string Shown(std::string_view exchange) {
    const auto headEnd = exchange.find("\n\n");
    std::string shown =
        korvane::soap::MaskUserInfo(korvane::soap::RedactHead(exchange.substr(0, headEnd + 1)));
    return shown.append(korvane::soap::RedactBody(exchange.substr(headEnd + 1)));
}

// A store file commits the requests of a busy moment together: one commit
// writes the pages they share once, where one each would write them each
// time. Their answers wait for it (Handle, Flush).
AccountSettings GroupingCommits(AccountSettings settings) {
    settings.groupCommits = true;
    return settings;
}

// One polling thread per CPU the process may run on (taskset counts), so
// that threads on one CPU do not take turns at the account's lock; two at
// least, so that one request waiting for another sandbox's lock on a shared
// store does not hold up every connection.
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
                             std::optional<std::chrono::milliseconds> replyAfter,
                             AccessSettings access)
    : access_(std::move(access)),
      account_(GroupingCommits(std::move(settings))),
      faults_(faults),
      log_(log),
      http_(HttpDaemonSettings{
          .maxBodyBytes = MaxRequestSize.bytes,
          .threads = PollingThreads(),
          .handle = [this](const HttpRequest& req) { return Handle(req); },
          .refuseTooLarge = [this](const HttpRequest& req) { return RefuseTooLarge(req); },
          .flush = [this] { Flush(); },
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
    http_.WakeHeld();
}

int SandboxServer::Bind(int port) {
    port_ = http_.Bind(access_.Listen().c_str(), port);
    return port_;
}

std::string SandboxServer::EndpointURL() const {
    return "http://" + access_.UrlHost() + ":" + std::to_string(port_) + "/send.asmx";
}

bool SandboxServer::Serve() { return http_.Serve(); }

void SandboxServer::Stop() { http_.Stop(); }

void SandboxServer::Log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    // A client may send credentials inside an absolute-form request target.
    log_ << FormatLocalTime(Clock::now()) << ' ' << korvane::soap::MaskUserInfo(line) << '\n';
    log_.flush();
}

std::optional<HttpResponse> SandboxServer::RefuseForeign(const HttpRequest& req) {
    const auto refuse = [&](int status, const std::string& why) {
        Log(req.method + " " + LoggedTarget(req) + " -> " + std::to_string(status) + ", " +
            korvane::soap::EscapeControlChars(why));
        return JsonRefusal(status, why);
    };
    // A page whose name was made to resolve to 127.0.0.1 (DNS rebinding)
    // reaches the sandbox as its own origin, but with its own name in Host.
    // The proxy form carries the gateway's name and comes only from a
    // client told to use the sandbox as its proxy.
    if (!IsAbsolute(req.target)) {
        const std::string host = req.Header("Host").value_or("");
        if (!access_.HostAllowed(host)) {
            return refuse(421,
                          "the Host '" + host + "' is not " +
                              (access_.Loopback() ? "this machine" : "a name of this sandbox") +
                              "; ask for " + access_.AllowedNames());
        }
    }
    // A page of another origin may send (not read) requests here; its
    // browser says where it comes from.
    if (const auto origin = req.Header("Origin")) {
        if (!access_.OriginAllowed(*origin, port_)) {
            return refuse(403, "requests from the origin '" + *origin + "' are refused");
        }
    }
    // Reachable from elsewhere, everything but SOAP needs the token; the
    // page's link that carries it sets it as a cookie.
    if (!IsEndpoint(req.path) && !IsAbsolute(req.path) &&
        !access_.Authorized(req.Header("Authorization"), req.Header("Cookie")) &&
        !(req.path == "/" && access_.NeedsToken() && TokenInQuery(req))) {
        HttpResponse refused =
            req.path.starts_with(ApiPrefix)
                ? JsonRefusal(401,
                              "this sandbox needs its access token: send Authorization: "
                              "Bearer TOKEN")
                : Text(401,
                       "This sandbox needs its access token: open /?token=TOKEN once, or send "
                       "Authorization: Bearer TOKEN.\n");
        refused.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"korvane-sandbox\"");
        Log(req.method + " " + korvane::soap::EscapeControlChars(req.path) +
            " -> 401, no access token");
        return refused;
    }
    // Only a simple request (form or no-cors fetch) goes out without asking
    // first, and it cannot say application/json: the sandbox answers no
    // preflight, so a body of that type comes from no other page.
    if (req.path.starts_with("/api/") && (!req.body.empty() || req.method == "POST" ||
                                          req.method == "PUT" || req.method == "PATCH")) {
        const std::string type = req.Header("Content-Type").value_or("");
        if (!korvane::soap::EqualsNoCase(
                korvane::soap::TrimWhiteSpace(std::string_view(type).substr(0, type.find(';'))),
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
    Account::ForgetGroupSeen();
    HttpOutcome outcome = Route(req);
    // What the request wrote, or read of others' writes, may wait for its
    // commit group: the answer goes out once that is committed, and not at
    // all if it failed. A held listing's recheck reads again.
    const auto seen = std::make_shared<std::uint64_t>(Account::GroupSeen());
    if (outcome.recheck) {
        outcome.recheck = [recheck = std::move(outcome.recheck), seen] {
            Account::ForgetGroupSeen();
            auto ready = recheck();
            *seen = std::max(*seen, Account::GroupSeen());
            return ready;
        };
    }
    if (*seen != 0 || outcome.recheck) {
        outcome.durable = [this, seen] { return account_.Durable(*seen); };
    }
    return outcome;
}

HttpOutcome SandboxServer::Route(const HttpRequest& req) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    HttpOutcome outcome;
    if (req.path == "/livez" || req.path == "/readyz") {
        // For a container's or CI service's health check, which sends its own
        // Host and no token: the answer tells nothing about the account.
        outcome.response = HandleHealth(req);
    } else if (auto refused = RefuseForeign(req)) {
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
    } else if (req.path == "/" && get && access_.NeedsToken() && TokenInQuery(req)) {
        outcome.response = HandleTokenLink(req);
    } else if (req.path == "/" && get) {
        outcome.response = HandlePage(req);
    } else if (req.path.starts_with(ApiPrefix)) {
        outcome = HandleApiRequest(req);
    } else {
        outcome.response = Text(404,
                                "Not found. korvane-sandbox serves /send.asmx (SOAP, ?WSDL), / "
                                "(the messages received) and the JSON API under /api/v1/.\n");
    }
    return outcome;
}

HttpResponse SandboxServer::HandleTokenLink(const HttpRequest& req) {
    for (const auto& [name, value] : req.query) {
        if (name != "token" || !value || !access_.IsToken(*value)) continue;
        // Into a cookie only this site's own requests carry, and out of the
        // address bar and the history.
        HttpResponse response = Text(303, "See /\n");
        response.headers.emplace_back("Location", "/");
        response.headers.emplace_back("Set-Cookie", std::string(TokenCookie) + "=" + *value +
                                                        "; Path=/; HttpOnly; SameSite=Strict");
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }
    Log("GET / -> 401, a wrong access token");
    HttpResponse refused = Text(401, "This is not the sandbox's access token.\n");
    refused.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"korvane-sandbox\"");
    return refused;
}

HttpResponse SandboxServer::HandleHealth(const HttpRequest& req) {
    HttpResponse response;
    if (req.method != "GET" && req.method != "HEAD") {
        response = JsonRefusal(405, "this path takes GET");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    // Serving at all means the port listens; ready also needs the store.
    bool ready = true;
    if (req.path == "/readyz") {
        try {
            (void)account_.Balance();
        } catch (const std::exception&) {
            ready = false;
        }
    }
    response.status = ready ? 200 : 503;
    response.contentType = "application/json";
    response.body = ready ? "{\"status\":\"ok\"}\n" : "{\"status\":\"store unavailable\"}\n";
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

void SandboxServer::Flush() {
    try {
        account_.Save();
    } catch (const StoreError& e) {
        Log("the store could not commit; the requests in that commit get no answer: " +
            korvane::soap::EscapeControlChars(e.what()));
    }
}

HttpResponse SandboxServer::RefuseTooLarge(const HttpRequest& req) {
    Log(req.method + " " + LoggedTarget(req) + " -> 413, body over " +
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
    http_.WakeHeld();
    return outcome;
}

HttpOutcome SandboxServer::Inject(const HttpRequest& req, const FaultDecision& decision,
                                  SoapEvent& event) {
    event.injected = true;
    // The request is still read, so the log and the store can say what it was.
    std::optional<Call> call;
    std::string line = "POST " + LoggedTarget(req);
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
    if (call) {
        account_.RecordInjected(*call, Clock::now(), stored, Shown(RequestText(req)),
                                outcome.kind == HttpOutcome::Kind::Drop
                                    ? "(no answer: the connection was closed)"
                                    : Shown(ResponseText(outcome.response)));
    }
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
        // Built once: for the stored exchange, then sent.
        std::optional<HttpResponse> built;
        const auto answer = [&](const Reply& r) -> const HttpResponse& {
            if (!built) {
                built = r.fault ? Fault(r.faultCode, r.text)
                                : HttpResponse{200,
                                               kXmlType,
                                               ResultEnvelope(call.op->name, r.text,
                                                              NS_send::ServiceNamespace),
                                               {}};
            }
            return *built;
        };
        const Reply reply =
            account_.Handle(call, Clock::now(), {Shown(RequestText(req)), [&](const Reply& r) {
                                                     return Shown(ResponseText(answer(r)));
                                                 }});
        std::string line(call.op->name);
        if (reply.message) {
            line +=
                " to=" + Quoted(reply.message->recipients) + " text=" + Quoted(reply.message->text);
        }
        if (reply.fault) {
            Log(line + " -> fault: " + korvane::soap::EscapeControlChars(reply.text) + note);
            answer(reply);
            return std::move(*built);
        }
        event.status = 200;
        event.jobId = JobIdIn(reply.text);
        if (event.jobId && call.which == NS_send::SendSoapOperation::StornoOpenJob) {
            replies_.Cancelled(*event.jobId);
        } else if (event.jobId && reply.message && replies_.After()) {
            // The job read back only when replies are rehearsed.
            if (const auto job = account_.Job(*event.jobId)) {
                replies_.Sent(*job, reply.message->text, Clock::now());
            }
        }
        Log(line + " -> " + korvane::soap::EscapeControlChars(reply.text) + note);
        answer(reply);
        return std::move(*built);
    } catch (const RequestError& e) {
        Log("POST " + LoggedTarget(req) +
            " -> fault: " + korvane::soap::EscapeControlChars(e.what()) + note);
        return Fault(e.FaultCode(), e.what());
    } catch (const StoreError& e) {
        // The reason goes to the log; the client learns no file path.
        Log("POST " + LoggedTarget(req) +
            " -> server fault: " + korvane::soap::EscapeControlChars(e.what()) + note);
        return Fault("Server", "The sandbox failed: its store cannot be used (see its output).");
    } catch (const std::exception& e) {
        Log("POST " + LoggedTarget(req) +
            " -> server fault: " + korvane::soap::EscapeControlChars(e.what()) + note);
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
        Log("GET " + LoggedTarget(req) + " -> service description for " + endpoint);
        return res;
    } catch (const std::exception& e) {
        Log("GET " + LoggedTarget(req) + " -> no service description: " + e.what());
        return Text(500,
                    std::string("The service description is not available: ") + e.what() + "\n");
    }
}

// Both lists are capped by count and by bytes, which bounds the page however much the account
// holds.
HttpResponse SandboxServer::HandlePage(const HttpRequest&) {
    MessageFilter newest;
    newest.limit = DefaultMessageLimit;
    InboxFilter newestReceived;
    newestReceived.limit = DefaultMessageLimit;
    newestReceived.maxBytes = MaxPageBytes;
    newest.maxBytes = MaxPageBytes;
    // Filled by position, so the order must match the fields of PageModel.
    const PageModel model{EndpointURL(),
                          account_.User(),
                          AccountJson(account_),
                          MessagesJson(account_, newest),
                          InboxJson(account_, newestReceived),
                          PageNonce()};
    // The policy header and the page must carry the same nonce, or the browser blocks the page's
    // own inline code. no-store keeps old messages from being shown out of a cache.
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
    if (reply.hold.count() > 0 && reply.recheck) {
        // A listing that waits for a message: asked again at each new one.
        outcome.delay = reply.hold;
        outcome.recheck = [recheck = std::move(reply.recheck),
                           headers = reply.headers]() -> std::optional<HttpResponse> {
            auto ready = recheck();
            if (!ready) return std::nullopt;
            ready->headers = headers;
            return Answer(std::move(*ready));
        };
    }
    outcome.response = Answer(std::move(reply));
    return outcome;
}

HttpResponse SandboxServer::HandleNotAProxy(const HttpRequest& req) {
    Log(req.method + " " + LoggedTarget(req) + " -> 502, not the gateway's endpoint");
    return Text(502,
                "korvane-sandbox is not an HTTP proxy: it answers only for "
                "http://<host>/send.asmx, not for " +
                    req.target + "\n");
}

}  // namespace korvane::sandbox
