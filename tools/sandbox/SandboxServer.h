// The sandbox's HTTP server (HttpDaemon), on 127.0.0.1 unless told another
// address (then with the access rules of http/Access.h), serving
//   POST /send.asmx        the contract's operations (RequestReader, Account)
//   GET  /send.asmx?WSDL   the service description, pointing at the sandbox
//   GET  /                 the page of messages received (MessagePage)
//   GET  /livez, /readyz   health: serving, and serving with the store open
//   /api/v1/...            the JSON API (api/Api.h: messages, account, inbox,
//                          the rehearsals and the event stream), which hears
//                          of every SOAP request and received SMS (api/Events.h)
// and the same for requests that reach it as an HTTP proxy with an absolute
// target ("POST http://any.host/send.asmx"), so a build that talks to the
// real gateway's address can be pointed here with http_proxy. Any other
// absolute URL gets 502: it is not a general proxy. The endpoint's path
// matches in any case ("/SEND.ASMX"), as the gateway's server does.
//
// Owns the account, the HTTP daemon and the log stream's lock; the daemon
// calls the handlers on its polling threads. Stop() may be called from any
// thread and ends Serve().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/TransportOptions.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/api/Events.h"
#include "tools/sandbox/gateway/Account.h"
#include "tools/sandbox/http/Access.h"
#include "tools/sandbox/http/HttpDaemon.h"
#include "tools/sandbox/rehearsal/Faults.h"
#include "tools/sandbox/rehearsal/Replies.h"

namespace korvane::sandbox {

// Requests with a larger body are refused with 413 before they are read.
inline constexpr korvane::ByteSize MaxRequestSize{1024u * 1024u};

class SandboxServer {
  public:
    // log receives one line per request; it must outlive the server.
    SandboxServer(AccountSettings settings, FaultSettings faults, std::ostream& log,
                  std::optional<std::chrono::milliseconds> replyAfter = std::nullopt,
                  AccessSettings access = {});
    SandboxServer(const SandboxServer&) = delete;
    SandboxServer& operator=(const SandboxServer&) = delete;

    // Binds the listen address (AccessSettings) and port, 0 picking a free
    // port. Returns the port bound, or -1 when the port cannot be had.
    int Bind(int port);
    // "http://127.0.0.1:PORT/send.asmx"
    std::string EndpointURL() const;
    // The rules for the API, the page and the event stream.
    const AccessRules& Access() const noexcept { return access_; }
    // Serves until Stop(); false when the server could not run.
    bool Serve();
    void Stop();
    // Stores received SMS (--inbox-file) in one transaction.
    void Receive(std::vector<StoredInboxMessage> messages);

  private:
    HttpOutcome Handle(const HttpRequest& req);
    HttpOutcome Route(const HttpRequest& req);
    // Commits the account's grouped writes (the daemon's flush hook).
    void Flush();
    // The answer for a request another web page may have made the browser
    // send (foreign Host or Origin, a body that is not JSON), or nullopt.
    std::optional<HttpResponse> RefuseForeign(const HttpRequest& req);
    HttpOutcome HandleSoapPost(const HttpRequest& req);
    // `note` ends the log line (a latency that was injected).
    HttpResponse HandleSoap(const HttpRequest& req, const std::string& note, SoapEvent& event);
    HttpOutcome Inject(const HttpRequest& req, const FaultDecision& decision, SoapEvent& event);
    void Received(const StoredInboxMessage& message);
    HttpResponse RefuseTooLarge(const HttpRequest& req);
    // GET /livez and /readyz.
    HttpResponse HandleHealth(const HttpRequest& req);
    HttpResponse HandleEndpointGet(const HttpRequest& req);
    HttpResponse HandlePage(const HttpRequest& req);
    // GET /?token=...: the token as a cookie for the page and its stream.
    HttpResponse HandleTokenLink(const HttpRequest& req);
    HttpOutcome HandleApiRequest(const HttpRequest& req);
    HttpResponse HandleNotAProxy(const HttpRequest& req);
    // The endpoint as the client addressed it, for the WSDL's soap:address.
    std::string EndpointSeenBy(const HttpRequest& req) const;
    void Log(const std::string& line);

    AccessRules access_;
    Account account_;
    FaultInjector faults_;
    std::ostream& log_;
    std::mutex logMutex_;
    int port_ = -1;
    HttpDaemon http_;         // its threads use the members above
    ReplyScheduler replies_;  // its thread uses the account and the daemon
    ApiContext api_;          // the parts above, for the API's paths
};

}  // namespace korvane::sandbox
