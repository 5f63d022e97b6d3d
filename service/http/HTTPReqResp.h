// THTTPReqResp: the HTTP transport of one proxy. It owns one libcurl easy
// handle, opened on the first request and kept for later ones so the
// connection is reused; a failure while receiving closes it, destroying the
// transport closes it. One request at a time, on one thread.
//
// The handle's fixed options (protocols, time-outs, callbacks, TLS) are set
// once when it opens and again only after a setter changed one; the header
// list is rebuilt only when the SOAP action changes. A request sets nothing
// but its URL, its body and, after a prompt, credentials.
//
// Defaults are the safe ones and live here: HTTP/1.1, no redirects followed
// (a 3xx is a status error), https verifies peer and host against the
// system's CA store (or the file CURL_CA_BUNDLE names, or SetCAFile's), only
// http and https are spoken, the system's proxy settings (libcurl's proxy
// environment variables) apply, and the limits below bound every exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace soap {

inline constexpr std::chrono::seconds DefaultConnectTimeout{60};
// A receive that gets no data for this long fails.
inline constexpr std::chrono::seconds DefaultReceiveTimeout{30};
// One exchange (connect, request and the whole answer) that takes longer
// fails, however steadily bytes arrive: a server that drips its answer
// cannot hold the caller for longer than this.
inline constexpr std::chrono::seconds DefaultExchangeDeadline{90};

struct ByteSize {
    std::size_t bytes;
};
inline constexpr ByteSize DefaultMaxAnswerSize{64u * 1024u * 1024u};
// libcurl's own limit for one header line of an answer; a longer line fails.
inline constexpr ByteSize MaxAnswerHeaderLine{100u * 1024u};

// What a credentials prompt is told.
struct AuthChallenge {
    int status;                 // 401: the server asks, 407: the HTTP proxy asks
    std::string url;            // the URL the request went to, credentials masked
    std::string proxy;          // 407: the proxy that asks (from the proxy variables),
                                // credentials masked; else ""
    std::string realm;          // the realm the challenge names, "" when it names none
    bool failedBefore = false;  // credentials were sent for this challenge and refused
};

struct Credentials {
    std::string user;
    std::string password;
};

// Asked when the server answers 401 or 407. Returns the credentials to send
// the same request again with, or std::nullopt when the user cancels, which
// ends the call with EAbort. Credentials are kept only in the transport's
// transport (in memory, for its later requests) and never written anywhere.
using CredentialPrompt = std::function<std::optional<Credentials>(const AuthChallenge&)>;

// Sees every exchange as text: the request (request line, headers, body) and
// the answer (status line, headers, body). For diagnostics only.
struct TraceSink {
    std::function<void(std::string_view requestHead, std::string_view requestBody)> request;
    std::function<void(std::string_view answerHead, std::string_view answerBody)> answer;
};

// What a proxy's transport is made with: handed to the factory by whoever
// makes a proxy, so no caller needs to reach into the proxy afterwards. The
// defaults are the safe ones above.
struct TransportOptions {
    CredentialPrompt prompt{};  // none: a 401 or 407 fails like any other status
    TraceSink trace{};          // none: nothing is traced
    std::chrono::milliseconds connectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds receiveTimeout = DefaultReceiveTimeout;
    std::chrono::milliseconds exchangeDeadline = DefaultExchangeDeadline;
    ByteSize maxAnswerSize = DefaultMaxAnswerSize;
    std::string caFile{};  // "": CURL_CA_BUNDLE's file, or the system's CA store
};

class THTTPReqResp {
  public:
    THTTPReqResp();
    ~THTTPReqResp();
    THTTPReqResp(const THTTPReqResp&) = delete;
    THTTPReqResp& operator=(const THTTPReqResp&) = delete;

    // Sets the URL requests go to; one HttpURLProblem refuses fails with
    // EInvalidURL at once.
    void SetURL(const std::string& url);
    const std::string& URL() const noexcept { return url_; }

    // Puts charset="utf-8" into the Content-Type header.
    void SetUseUTF8InHeader(bool on) noexcept;
    bool UseUTF8InHeader() const noexcept { return useUtf8InHeader_; }

    void SetConnectTimeout(std::chrono::milliseconds t) noexcept;
    void SetReceiveTimeout(std::chrono::milliseconds t) noexcept;
    void SetExchangeDeadline(std::chrono::milliseconds t) noexcept;
    void SetMaxAnswerSize(ByteSize size) noexcept;
    // A PEM file of CA certificates to verify https servers against instead
    // of CURL_CA_BUNDLE or the system's store; "" goes back to those.
    void SetCAFile(std::string path);
    void SetCredentialPrompt(CredentialPrompt prompt) { prompt_ = std::move(prompt); }
    void SetTrace(TraceSink sink);

    // POSTs a SOAP request (UTF-8 XML) with the given action and returns the
    // whole answer body when the status is below 300 or is 500. Fails with
    // ETransportError, EAnswerTooLarge, EHTTPStatusError or EAbort; an action
    // with a control character, which would end its header line, fails with
    // Exception before anything is sent. The body is sent from where it
    // lies; it is not copied.
    std::string Execute(std::string_view soapAction, std::string_view requestBody);

    // GETs a document (the WSDL) from a URL; same rules for status and size.
    std::string Get(const std::string& url);

  private:
    struct Handle;
    Handle& OpenHandle();
    void ApplyFixedOptions(Handle& h) const;
    void PrepareRequest(Handle& h, const std::string& url, std::string_view soapAction,
                        const std::string_view* postBody);
    long AnswerStatus(Handle& h, int curlCode) const;
    void AskForCredentials(Handle& h, long status, const std::string& url);
    [[noreturn]] void ThrowTransportError(const Handle& h, int curlCode, const std::string& url,
                                          std::string_view soapAction) const;
    std::string Perform(const std::string& url, std::string_view soapAction,
                        const std::string_view* postBody);

    std::unique_ptr<Handle> handle_;
    bool optionsChanged_ = false;  // a setter changed a fixed option since the handle opened
    std::string url_;
    bool useUtf8InHeader_ = false;
    std::chrono::milliseconds connectTimeout_ = DefaultConnectTimeout;
    std::chrono::milliseconds receiveTimeout_ = DefaultReceiveTimeout;
    std::chrono::milliseconds exchangeDeadline_ = DefaultExchangeDeadline;
    ByteSize maxAnswerSize_ = DefaultMaxAnswerSize;
    std::string caFile_;
    CredentialPrompt prompt_;
    TraceSink trace_;
    // From a prompt, for this transport's life: 401 (server) and 407 (proxy).
    std::optional<Credentials> server_, proxy_;
    unsigned long serverAuth_ = 0, proxyAuth_ = 0;  // the schemes each challenge offered
};

// Why `url` cannot be used, as the whole message with `shown` (the URL in
// program text) in it: a scheme other than http or https (case ignored),
// or a URL that is malformed (a bad port, a space, a control character,
// ...); std::nullopt when it can be used.
std::optional<std::string> HttpURLProblem(const std::string& url, std::string_view shown);
// EInvalidURL with HttpURLProblem's message (the URL's credentials masked),
// if there is one.
void RequireHttpURL(const std::string& url);

}  // namespace soap
