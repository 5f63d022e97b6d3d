// THTTPReqResp: the HTTP transport of one proxy. It posts bytes with
// headers and hands back status, headers and body; it knows nothing of what
// the bytes mean. It owns one libcurl easy handle, opened on the first
// request and kept for later ones so the connection is reused; a failure
// while receiving closes it, destroying the transport closes it. One
// request at a time, on one thread.
//
// Its settings come once, with the TransportOptions it is made with, and
// are set on the handle when it opens; the header list is rebuilt only when
// the caller's header lines change. A request sets nothing but its URL, its
// body and, after a prompt, credentials.
//
// Defaults are the safe ones and live here: HTTP/1.1, no redirects followed
// (a 3xx is returned as it is), https verifies peer and host against the
// system's CA store (or the file CURL_CA_BUNDLE names, or the options'), only
// http and https are spoken, the system's proxy settings (libcurl's proxy
// environment variables) apply unless the options name a proxy of their own
// or none, and the limits below bound every exchange.
#pragma once

#include "korvane/TransportOptions.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::soap {

// One answer, of whatever status; its headers through THTTPReqResp::Header.
struct HttpAnswer {
    int status = 0;
    std::string reason;  // the status line's phrase as the server sent it; may be ""
    std::string body;
};

class THTTPReqResp {
  public:
    explicit THTTPReqResp(TransportOptions options = {});
    ~THTTPReqResp();
    THTTPReqResp(const THTTPReqResp&) = delete;
    THTTPReqResp& operator=(const THTTPReqResp&) = delete;

    // POSTs `body` to `url` (which RequireHttpURL accepts) with these header
    // lines ("Name: value", no control characters) and returns the answer,
    // whatever its status. A 401 or 407 goes to the credentials prompt, when
    // there is one, and the request is sent again with what it gives; a
    // cancelled prompt fails with EAbort. Fails with ETransportError (or
    // EAnswerTooLarge) when no answer came; its message is the transport's
    // own text. The body is sent from where it lies; it is not copied.
    // A request goes out again only when an answer asked for it (a 401 or
    // 407 challenge): a connection that ends after the request went out and
    // before an answer fails the call (ETransportError, RequestSent() true);
    // libcurl's own resend on a fresh connection is refused.
    HttpAnswer Post(const std::string& url, const std::vector<std::string>& headers,
                    std::string_view body);
    // GETs `url` with these header lines; the same rules.
    HttpAnswer Get(const std::string& url, const std::vector<std::string>& headers);

    // The value of a header of the last answer (the last of them when it came
    // more than once), as libcurl read it; std::nullopt when it had none.
    // Asked for only when needed, so an answer costs nothing for its headers.
    std::optional<std::string> Header(const std::string& name) const;

  private:
    struct Handle;
    Handle& OpenHandle();
    void PrepareRequest(Handle& h, const std::string& url, const std::vector<std::string>& headers,
                        const std::string_view* postBody);
    long AnswerStatus(Handle& h, int curlCode) const;
    void AskForCredentials(Handle& h, long status, const std::string& url);
    void UseCredentials(Handle& h, long status, const Credentials& credentials,
                        const std::string& url);
    // The exchange deadline and the caller's call deadline, the sooner.
    std::chrono::milliseconds ExchangeDeadline() const;
    [[noreturn]] void ThrowTransportError(const Handle& h, int curlCode,
                                          const std::string& url) const;
    HttpAnswer Perform(const std::string& url, const std::vector<std::string>& headers,
                       const std::string_view* postBody);

    const TransportOptions options_;
    std::unique_ptr<Handle> handle_;
    // From a prompt, for this transport's life: 401 (server) and 407 (proxy).
    std::optional<Credentials> server_, proxy_;
};

}  // namespace korvane::soap
