// A raw HTTP/1.1 server for tests, in the test's own process: bound to
// 127.0.0.1 on a port the system picks, it records every request's exact
// bytes and answers with whatever bytes the test's handler returns, so any
// status line, a broken body, a reset connection or silence can be served.
// Each accepted connection is served on a thread of its own (keep-alive:
// the next request on it is read when the reply says KeepAlive); the handler
// is called one request at a time. A request sent through this server as an
// HTTP proxy is recorded with its absolute-form target. The destructor stops
// every connection, a hanging one included, and joins the threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A test that talks to this server clears the proxy variables first.
#include "tests/support/ProxyEnvironment.h"

namespace korvane::test {

struct RecordedRequest {
    std::string raw;     // request line, headers and body exactly as received
    std::string method;  // "POST"
    std::string target;  // "/send.asmx" or absolute-form when sent to a proxy
    std::map<std::string, std::string> headers;  // names lower-cased, values as sent
    std::string body;
    std::string Header(const std::string& lowerName) const;
};

struct Reply {
    enum class Then { Close, KeepAlive, Reset, Hang };
    std::string bytes;  // written as they are
    Then then = Then::Close;
    // Above zero: the bytes go out one at a time, this long apart (a server
    // that drips its answer).
    std::chrono::milliseconds pace{0};
};

class LoopbackServer {
  public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const noexcept;
    // "http://127.0.0.1:PORT" + path
    std::string URL(std::string_view path = "/send.asmx") const;
    // Copies of the requests received so far, in order.
    std::vector<RecordedRequest> Requests() const;
    // How many TCP connections were accepted so far.
    int Connections() const;

    // A whole HTTP/1.1 reply with Content-Length and Content-Type text/xml.
    // extraHeaders: whole lines, each ending in "\r\n". No Connection header
    // is added; pass "Connection: close\r\n" where the reply ends one.
    static std::string HttpReply(int status, std::string_view reason, std::string_view body,
                                 std::string_view extraHeaders = {});
    // The envelope a gateway of this kind answers with:
    // <opResponse xmlns=ns><opResult>result</opResult></opResponse>, result escaped.
    static std::string ResultEnvelope(std::string_view operation, std::string_view result,
                                      std::string_view nameSpace);
    static std::string FaultEnvelope(std::string_view code, std::string_view text);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that was just free and has nobody listening (bound,
// never listened on, closed): connecting to it is refused.
int ClosedPort();

// Parses a request or answer body into a canonical XML text (namespaces
// resolved to {uri}local, attributes sorted, white space between elements
// dropped) so tests compare XML as XML. std::invalid_argument when the text
// is not well-formed.
std::string CanonicalXml(std::string_view xml);

}  // namespace korvane::test
