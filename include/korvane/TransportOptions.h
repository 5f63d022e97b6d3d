// What a proxy's HTTP transport is made with: time-outs, the answer's size
// cap, the CA file, the HTTP proxy (the system's, none or one of its own),
// the credentials prompt and the trace. Handed to CreateSendSoapProxy; the defaults are the safe
// ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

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

// Which HTTP proxy requests go through.
enum class ProxyUse {
    Environment,  // libcurl's proxy variables (http_proxy, https_proxy, all_proxy, no_proxy)
    None,         // always straight to the URL's host, whatever the variables say
    Explicit,     // TransportOptions::proxyURL, except for the hosts in noProxy;
                  // the variables are not read
};

// What a transport is made with, once: handed to the factory by whoever
// makes a proxy, so no caller needs to reach into it afterwards. The
// defaults are the safe ones above.
struct TransportOptions {
    CredentialPrompt prompt{};  // none: a 401 or 407 is returned like any other status
    TraceSink trace{};          // none: nothing is traced
    // Resolving the host and standing up the connection (TLS included) that
    // takes longer fails; the request has then certainly not been sent.
    std::chrono::milliseconds connectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds receiveTimeout = DefaultReceiveTimeout;
    // The whole exchange, connect included.
    std::chrono::milliseconds exchangeDeadline = DefaultExchangeDeadline;
    ByteSize maxAnswerSize = DefaultMaxAnswerSize;
    std::string caFile{};  // "": CURL_CA_BUNDLE's file, or the system's CA store
    ProxyUse proxy = ProxyUse::Environment;
    // Given, a 401 (server) or 407 (proxy) is answered with these, without
    // asking the prompt; refused again within the same request, that answer
    // is returned like any other status. Kept for the transport's later
    // requests, so a keep-alive connection is challenged once.
    std::optional<Credentials> serverCredentials{}, proxyCredentials{};
    // Asked at the start of each exchange: the moment by which it must have
    // ended, when the caller bounds a call of several exchanges (retries, a
    // credentials round) by one clock. The sooner of it and exchangeDeadline
    // applies. None: only exchangeDeadline.
    std::function<std::optional<std::chrono::steady_clock::time_point>()> callDeadline{};
    // ProxyUse::Explicit: the proxy, as libcurl takes it ("http://host:port",
    // "host:port" for an HTTP proxy, credentials in it allowed and never
    // shown), and the hosts reached without it: comma-separated names, each
    // matching itself and its subdomains, or "*" for all. A proxyURL that is
    // empty or has a control character or a space fails the factory with
    // EInvalidURL. Both unused with the other ProxyUse values.
    std::string proxyURL{};
    std::string noProxy{};
};

}  // namespace korvane
