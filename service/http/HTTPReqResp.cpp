#include "service/http/HTTPReqResp.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "korvane/Errors.h"
#include "service/Messages.h"
#include "service/ServiceConfig.h"
#include "service/http/CurlCallbacks.h"
#include "service/http/CurlHandles.h"
#include "service/http/HttpStatus.h"
#include "service/http/MaskedURL.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"

namespace korvane::soap {
namespace {

// Every request names the program. libcurl formats CURLOPT_USERAGENT into a
// header line anew on every transfer; as a line of the header list, which is
// built once, it costs nothing per request. Through a proxy the option is
// used instead: libcurl sends it in the tunnel's CONNECT as well, and in a
// request to an HTTP proxy at the place the proxy has seen it so far.
constexpr const char* kUserAgent = "Korvane/" KORVANE_VERSION;
constexpr const char* kUserAgentLine = "User-Agent: Korvane/" KORVANE_VERSION;

// A body up to this size is sent without asking for 100-continue by any
// libcurl version (newer ones ask only past 1 MiB), so it needs no "Expect:"
// line to keep libcurl from asking.
constexpr std::size_t kExpectThreshold = 1024;

// A kept-alive connection idle for longer is not used again. A request is
// never sent twice, so a server that closes an idle connection just as a
// request goes out fails that call; servers commonly close after 5 s idle
// (Apache's default) or later, so a connection is opened anew before then.
constexpr long kMaxIdleReuseSeconds = 4;

// libcurl's receive buffer, one per transport: a large answer is read in
// reads of up to this size instead of libcurl's 16 KiB (a 60 MiB answer in
// about 60 system calls rather than 3 800). The buffer is mapped memory of
// which a small answer touches only the pages it fills.
constexpr long kReceiveBufferSize = 256 * 1024;

std::string TrimLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The realm="..." of the WWW-Authenticate (401) or Proxy-Authenticate (407)
// headers of the last answer, the tunnel's CONNECT included; "" when none names one.
std::string ChallengeRealm(CURL* curl, long status) {
    const char* name = status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
    const unsigned origin = CURLH_HEADER | CURLH_CONNECT;
    curl_header* header = nullptr;
    if (curl_easy_header(curl, name, 0, origin, -1, &header) != CURLHE_OK) return {};
    const std::size_t amount = header->amount;
    for (std::size_t i = 0; i < amount; ++i) {
        if (i > 0 && curl_easy_header(curl, name, i, origin, -1, &header) != CURLHE_OK) break;
        const std::string value = header->value;
        const std::string lower = LowerAscii(value);
        std::size_t at = lower.find("realm=");
        if (at == std::string::npos) continue;
        at += 6;
        if (at < value.size() && value[at] == '"') {
            std::string realm;
            for (std::size_t j = at + 1; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                realm += value[j];
            }
            return realm;
        }
        const std::size_t stop = value.find_first_of(", \r", at);
        return value.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
    }
    return {};
}

// Host (without IPv6 brackets) and port of a URL, port 0 when it has none.
std::pair<std::string, unsigned> HostAndPort(const std::string& url, unsigned defaultPort) {
    UrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    const CurlString hostText(host), portText(port);
    std::string name = host ? host : "";
    if (name.size() > 1 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return {name, port ? static_cast<unsigned>(std::strtoul(port, nullptr, 10)) : defaultPort};
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Whether `host` is one of the comma-separated names of a no-proxy list, or
// a subdomain of one, as libcurl matches them (case ignored, a leading dot
// ignored, "*" alone for every host).
bool ListedInNoProxy(std::string_view host, std::string_view list) {
    const auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    if (trim(list) == "*") return true;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view name = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (name.starts_with('.')) name.remove_prefix(1);
        if (name.empty() || name.size() > host.size()) continue;
        const std::string_view tail = host.substr(host.size() - name.size());
        if (EqualsNoCase(tail, name) &&
            (tail.size() == host.size() || host[host.size() - name.size() - 1] == '.'))
            return true;
    }
    return false;
}

// The proxy a request to `url` goes through, "" when it goes straight to
// the host. From the environment it is what libcurl takes: http_proxy for
// http (lower case only, as libcurl reads it), https_proxy or HTTPS_PROXY
// for https, then all_proxy or ALL_PROXY.
std::string ProxyFor(const std::string& url, const TransportOptions& options) {
    switch (options.proxy) {
        case ProxyUse::None:
            return {};
        case ProxyUse::Explicit:
            return ListedInNoProxy(HostAndPort(url, 0).first, options.noProxy) ? std::string()
                                                                               : options.proxyURL;
        case ProxyUse::Environment:
            break;
    }
    const bool https = StartsWithNoCase(url, "https:");
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        if (!*name) continue;
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

// The proxy the failed transfer could not reach, "" when the failure was
// another. libcurl opened its connection either to the proxy or, when
// no_proxy leaves the URL out, to the server: the address it opened tells
// which, so the proxy is not blamed for the endpoint's failure.
std::string UnreachableProxy(CURLcode rc, const std::string& url, const TransportOptions& options,
                             const Exchange& ex) {
    if (rc != CURLE_COULDNT_RESOLVE_PROXY && rc != CURLE_COULDNT_CONNECT) return {};
    std::string proxy = ProxyFor(url, options);
    if (proxy.empty() || rc == CURLE_COULDNT_RESOLVE_PROXY) return proxy;
    // Without a port libcurl goes to 1080, or 443 for an https proxy.
    const auto [proxyHost, proxyPort] =
        HostAndPort(proxy, StartsWithNoCase(proxy, "https:") ? 443 : 1080);
    const auto [openedHost, openedPort] = ConnectedTo(ex);
    if (proxyHost.empty() || openedPort != proxyPort) return {};
    if (IsAddressLiteral(proxyHost)) return openedHost == proxyHost ? proxy : std::string();
    // A proxy named by host name, on the server's port: the server it is
    // only when the URL names the very address libcurl opened.
    const auto [host, port] = HostAndPort(url, StartsWithNoCase(url, "https:") ? 443 : 80);
    return port == proxyPort && host == openedHost ? std::string() : proxy;
}

TransportFailure FailureOf(CURLcode rc, const Exchange& ex) {
    if (ex.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) return TransportFailure::AnswerTooLarge;
    if (ex.deadlineExceeded) return TransportFailure::ExchangeDeadline;
    if (ex.receiveTimedOut) return TransportFailure::ReceiveTimeout;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportFailure::Resolve;
        case CURLE_COULDNT_CONNECT:
            return TransportFailure::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            // Only the connect time-out is libcurl's; the others are ours above.
            return ex.connected ? TransportFailure::Other : TransportFailure::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return TransportFailure::TlsHandshake;
        default:
            return TransportFailure::Other;
    }
}

// The authentication schemes the last 401's WWW-Authenticate or 407's
// Proxy-Authenticate headers offered, as libcurl read them; CURLAUTH_ANY
// when they name none libcurl knows. Sending only what was offered lets
// libcurl send Basic credentials with the request itself, with no
// unauthenticated probe first that a refusing server could answer with a reset.
unsigned long OfferedAuth(CURL* curl, long status) {
    long offered = 0;
    curl_easy_getinfo(curl, status == 407 ? CURLINFO_PROXYAUTH_AVAIL : CURLINFO_HTTPAUTH_AVAIL,
                      &offered);
    return offered ? static_cast<unsigned long>(offered) : CURLAUTH_ANY;
}

// The proxy URL without its user name and password, "" when it has none:
// credentials in a proxy variable would win over the ones a prompt gave.
std::string ProxyWithoutUserInfo(const std::string& proxy) {
    UrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* user = nullptr;
    curl_url_get(parsed.get(), CURLUPART_USER, &user, 0);
    const CurlString userText(user);
    if (!user) return {};
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    char* bare = nullptr;
    curl_url_get(parsed.get(), CURLUPART_URL, &bare, 0);
    const CurlString bareText(bare);
    return bare ? bare : "";
}

void SetCredentialOptions(CURL* curl, long status, const Credentials& c, unsigned long methods) {
    if (status == 401) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, methods);
        curl_easy_setopt(curl, CURLOPT_USERNAME, c.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, c.password.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, methods);
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, c.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, c.password.c_str());
    }
}

}  // namespace

// One easy handle and what its options point at; never moves while open.
struct THTTPReqResp::Handle {
    std::unique_ptr<CURL, CurlDeleter> curl;
    char errorText[CURL_ERROR_SIZE] = {};
    Exchange ex;
    // The caller's header lines the list was built from, and the list.
    std::vector<std::string> headerLines;
    SlistPtr headerList;
    std::string url;         // the URL the handle is set to
    bool methodSet = false;  // method and header list are set for `posting`
    bool posting = false;
    bool viaProxy = false;    // a proxy variable applies to `url`: User-Agent by option
    bool expectLine = false;  // the list has the "Expect:" line
};

THTTPReqResp::THTTPReqResp(TransportOptions options) : options_(std::move(options)) {
    if (options_.proxy == ProxyUse::Explicit) {
        const std::string& proxy = options_.proxyURL;
        const std::string_view reason = proxy.empty()                          ? url::NoHost
                                        : ContainsControlChars(proxy)          ? url::ControlChar
                                        : proxy.find(' ') != std::string::npos ? url::Space
                                                                               : std::string_view();
        if (!reason.empty())
            throw EInvalidURL(
                FormatMessage(message::InvalidURL, {MaskedURL(proxy), FormatMessage(reason, {})}));
    }
}
THTTPReqResp::~THTTPReqResp() = default;

HttpAnswer THTTPReqResp::Post(const std::string& url, const std::vector<std::string>& headers,
                              std::string_view body) {
    return Perform(url, headers, &body);
}

HttpAnswer THTTPReqResp::Get(const std::string& url, const std::vector<std::string>& headers) {
    return Perform(url, headers, nullptr);
}

std::optional<std::string> THTTPReqResp::Header(const std::string& name) const {
    if (!handle_) return std::nullopt;
    curl_header* header = nullptr;
    if (curl_easy_header(handle_->curl.get(), name.c_str(), 0, CURLH_HEADER, -1, &header) !=
        CURLHE_OK)
        return std::nullopt;
    const std::size_t last = header->amount - 1;
    if (last > 0 && curl_easy_header(handle_->curl.get(), name.c_str(), last, CURLH_HEADER, -1,
                                     &header) != CURLHE_OK)
        return std::nullopt;
    return std::string(header->value);
}

THTTPReqResp::Handle& THTTPReqResp::OpenHandle() {
    if (handle_) return *handle_;
    EnsureCurlInitialised();
    auto h = std::make_unique<Handle>();
    h->curl.reset(curl_easy_init());
    if (!h->curl) throw std::bad_alloc();
    CURL* curl = h->curl.get();
    Exchange* ex = &h->ex;
    ex->curl = curl;
    ex->keepHead = static_cast<bool>(options_.trace.answer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // As the curl tool does: CURL_CA_BUNDLE names a CA file to trust instead
    // of the system's store. Verification stays on either way.
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    if (!options_.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    } else if (bundle && *bundle) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    }
    // Set, the proxy and no-proxy options keep libcurl from reading the
    // variables; "" as the proxy means none.
    if (options_.proxy == ProxyUse::None) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (options_.proxy == ProxyUse::Explicit) {
        curl_easy_setopt(curl, CURLOPT_PROXY, options_.proxyURL.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, options_.noProxy.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxIdleReuseSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, ex);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, ex);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.maxAnswerSize.bytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h->errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, ex);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, ex);
    if (options_.trace.request) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, ex);
    }
    handle_ = std::move(h);
    return *handle_;
}

void THTTPReqResp::PrepareRequest(Handle& h, const std::string& url,
                                  const std::vector<std::string>& headers,
                                  const std::string_view* postBody) {
    CURL* curl = h.curl.get();
    bool rebuild = !h.headerList || h.headerLines != headers;
    if (h.url != url) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        h.url = url;
        const bool viaProxy = !ProxyFor(url, options_).empty();
        if (viaProxy != h.viaProxy || !h.headerList) {
            curl_easy_setopt(curl, CURLOPT_USERAGENT, viaProxy ? kUserAgent : nullptr);
            h.viaProxy = viaProxy;
            rebuild = true;
        }
    }
    const bool post = postBody != nullptr;
    const bool expectLine = post && postBody->size() > kExpectThreshold;
    bool setMethod = !h.methodSet || h.posting != post;
    if (rebuild || h.expectLine != expectLine) {
        SlistPtr list;
        if (!h.viaProxy) Append(list, kUserAgentLine);
        for (const std::string& line : headers) {
            // A line break would end the header line and start another.
            if (ContainsControlChars(line))
                throw std::invalid_argument("HTTP header line with a control character");
            Append(list, line);
        }
        if (expectLine) Append(list, "Expect:");  // no 100-continue round trip before the body
        h.headerList = std::move(list);
        h.headerLines = headers;
        h.expectLine = expectLine;
        setMethod = true;
    }
    h.methodSet = true;
    h.posting = post;
    if (setMethod) {
        if (post) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h.headerList.get());
    }
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(postBody->size()));
    }
}

// The status the transfer ended with, 0 when it brought no answer to judge.
// A 407 to the tunnel's CONNECT counts, and so does a whole 401 or 407 head
// after which the connection broke: a proxy may refuse without reading the
// body and reset the connection while it is still being sent.
long THTTPReqResp::AnswerStatus(Handle& h, int curlCode) const {
    using namespace http_status;
    long status = 0;
    curl_easy_getinfo(h.curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (curlCode == CURLE_OK) return status;
    long connectStatus = 0;
    curl_easy_getinfo(h.curl.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus == ProxyAuthenticationRequired && h.ex.headComplete)
        return ProxyAuthenticationRequired;
    if ((status == Unauthorized || status == ProxyAuthenticationRequired) && h.ex.headComplete &&
        !h.ex.tooLarge)
        return status;
    return 0;
}

void THTTPReqResp::AskForCredentials(Handle& h, long status, const std::string& url) {
    const bool byProxy = status == http_status::ProxyAuthenticationRequired;
    std::optional<Credentials>& held = byProxy ? proxy_ : server_;
    const std::string proxyURL = byProxy ? ProxyFor(url, options_) : "";
    const AuthChallenge challenge{static_cast<int>(status), MaskedURL(url), MaskedURL(proxyURL),
                                  ChallengeRealm(h.curl.get(), status), held.has_value()};
    std::optional<Credentials> given = options_.prompt(challenge);
    if (!given) throw EAbort();
    held = std::move(*given);
    UseCredentials(h, status, *held, url);
}

void THTTPReqResp::UseCredentials(Handle& h, long status, const Credentials& credentials,
                                  const std::string& url) {
    SetCredentialOptions(h.curl.get(), status, credentials, OfferedAuth(h.curl.get(), status));
    if (status == http_status::ProxyAuthenticationRequired) {
        const std::string proxyURL = ProxyFor(url, options_);
        if (const std::string bare = ProxyWithoutUserInfo(proxyURL); !bare.empty())
            curl_easy_setopt(h.curl.get(), CURLOPT_PROXY, bare.c_str());
    }
}

std::chrono::milliseconds THTTPReqResp::ExchangeDeadline() const {
    std::chrono::milliseconds deadline = options_.exchangeDeadline;
    if (!options_.callDeadline) return deadline;
    const auto end = options_.callDeadline();
    if (!end) return deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *end - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), deadline);
}

void THTTPReqResp::ThrowTransportError(const Handle& h, int curlCode,
                                       const std::string& url) const {
    const auto rc = static_cast<CURLcode>(curlCode);
    const Exchange& ex = h.ex;
    const TransportFailure failure = FailureOf(rc, ex);
    std::string text;
    switch (failure) {
        case TransportFailure::AnswerTooLarge:
            throw EAnswerTooLarge(MaskUserInfo(FormatMessage(
                message::AnswerTooLarge, {std::to_string(options_.maxAnswerSize.bytes)})));
        case TransportFailure::ExchangeDeadline:
            text = FormatMessage(message::ExchangeTimedOut, {std::to_string(ex.deadline.count())});
            break;
        case TransportFailure::ReceiveTimeout:
            text = FormatMessage(message::ReceiveTimedOut,
                                 {std::to_string(ex.receiveTimeout.count())});
            break;
        default:
            if (ex.resendRefused) {
                text = FormatMessage(message::ConnectionLostAfterRequest, {});
                break;
            }
            if (rc == CURLE_OUT_OF_MEMORY && !ex.headComplete) {
                // libcurl's word for a header line beyond its limit.
                text = FormatMessage(message::HeaderLineTooLong,
                                     {std::to_string(MaxAnswerHeaderLine.bytes)});
                break;
            }
            text = TrimLineEnd(h.errorText[0] ? h.errorText : curl_easy_strerror(rc));
            if (std::string proxy = UnreachableProxy(rc, url, options_, ex); !proxy.empty())
                text = FormatMessage(message::ProxyUnreachable, {MaskedURL(proxy), text});
    }
    throw ETransportError(MaskUserInfo(text), failure, ex.connected);
}

// One request, and again with credentials as long as the server or proxy
// asks for them and the prompt gives some.
HttpAnswer THTTPReqResp::Perform(const std::string& url, const std::vector<std::string>& headers,
                                 const std::string_view* postBody) {
    Handle& h = OpenHandle();
    PrepareRequest(h, url, headers, postBody);
    // Given credentials answer each challenge of this request once.
    bool answeredServer = false, answeredProxy = false;
    for (;;) {
        h.ex.Begin(options_.maxAnswerSize, options_.receiveTimeout, ExchangeDeadline());
        h.errorText[0] = '\0';
        const CURLcode rc = curl_easy_perform(h.curl.get());
        const long status = AnswerStatus(h, rc);
        const TraceSink& trace = options_.trace;
        if (trace.request) trace.request(h.ex.requestHead, postBody ? *postBody : "");
        if (trace.answer && (rc == CURLE_OK || !h.ex.answerHead.empty()))
            trace.answer(h.ex.answerHead, h.ex.body);

        if (status == 0) ThrowTransportError(h, rc, url);
        if (status == http_status::Unauthorized ||
            status == http_status::ProxyAuthenticationRequired) {
            const bool byProxy = status == http_status::ProxyAuthenticationRequired;
            const std::optional<Credentials>& given =
                byProxy ? options_.proxyCredentials : options_.serverCredentials;
            bool& answered = byProxy ? answeredProxy : answeredServer;
            if (given && !answered) {
                answered = true;
                UseCredentials(h, status, *given, url);
                continue;  // the same request again, with the credentials
            }
            if (!given && options_.prompt) {
                AskForCredentials(h, status, url);
                continue;
            }
        }
        HttpAnswer answer;
        answer.status = static_cast<int>(status);
        answer.reason = ReasonOf(h.ex.statusLine);
        answer.body = std::move(h.ex.body);
        return answer;
    }
}

}  // namespace korvane::soap
