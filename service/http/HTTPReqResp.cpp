#include "service/http/HTTPReqResp.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>

#include "service/Errors.h"
#include "service/Messages.h"
#include "service/ServiceConfig.h"
#include "service/http/MaskedURL.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"

namespace soap {
namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// libcurl's global set-up must run once before the first handle, and not
// concurrently; a function-local static gives both.
void EnsureCurlInitialised() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

void Append(SlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    // curl_slist_append returns the head of the same list: hand it over
    // without freeing the old pointer, which is that head too.
    (void)list.release();
    list.reset(grown);
}

std::string TrimLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// What the callbacks of one transfer collect; reset before each transfer.
struct Exchange {
    std::string body;
    std::size_t cap = 0;
    bool tooLarge = false;
    std::string answerHead;     // headers of the last answer (after 100, 401, CONNECT rounds)
    bool headComplete = false;  // the last answer's headers arrived up to the empty line
    std::string requestHead;    // headers of the last request, when tracing
    // Watchdogs: once connected, no byte in either direction for
    // receiveTimeout fails the transfer; so does the whole transfer lasting
    // longer than deadline.
    std::chrono::milliseconds receiveTimeout{}, deadline{};
    bool connected = false;
    bool receiveTimedOut = false, deadlineExceeded = false;
    std::chrono::steady_clock::time_point start, lastActivity;
    curl_off_t lastDown = -1, lastUp = -1;

    void Begin(ByteSize maxSize, std::chrono::milliseconds silence,
               std::chrono::milliseconds whole) {
        body = std::string();
        cap = maxSize.bytes;
        tooLarge = headComplete = connected = receiveTimedOut = deadlineExceeded = false;
        answerHead.clear();
        requestHead.clear();
        receiveTimeout = silence;
        deadline = whole;
        start = lastActivity = std::chrono::steady_clock::now();
        lastDown = lastUp = -1;
    }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->body.size() + n > ex->cap) {
        ex->tooLarge = true;
        return 0;  // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
    ex->body.append(data, n);
    ex->lastActivity = std::chrono::steady_clock::now();
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new answer begins
        ex->answerHead.clear();
        ex->headComplete = false;
    } else if (line == "\r\n" || line == "\n") {
        ex->headComplete = true;
    } else if (constexpr std::string_view field = "content-length:";
               StartsWithNoCase(line, field)) {
        // Room for the whole body at once, when it fits under the cap.
        std::string_view value = line.substr(field.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end != value.data() && length <= ex->cap) ex->body.reserve(length);
    }
    ex->answerHead.append(line);
    ex->lastActivity = std::chrono::steady_clock::now();
    return n;
}

// Called once the connection stands, right before the request goes out; the
// connect phase before it is bounded by the connect time-out instead.
int OnConnected(void* user, char*, char*, int, int) {
    auto* ex = static_cast<Exchange*>(user);
    ex->connected = true;
    ex->lastActivity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this often while bytes move and about once a second when
// none do; returning non-zero aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* ex = static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now - ex->start >= ex->deadline) {
        ex->deadlineExceeded = true;
        return 1;
    }
    if (down != ex->lastDown || up != ex->lastUp) {
        ex->lastDown = down;
        ex->lastUp = up;
        ex->lastActivity = now;
        return 0;
    }
    if (ex->connected && now - ex->lastActivity >= ex->receiveTimeout) {
        ex->receiveTimedOut = true;
        return 1;
    }
    return 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<Exchange*>(user)->requestHead.assign(data, size);
    return 0;
}

// The phrase the HTTP standard gives a status code, for servers that send none.
std::string_view StandardReasonPhrase(long status) {
    struct Phrase {
        long status;
        std::string_view text;
    };
    static constexpr Phrase phrases[] = {
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
    };
    for (const Phrase& p : phrases) {
        if (p.status == status) return p.text;
    }
    // A code the standard does not name: the name of its class.
    return status < 400 ? "Redirection" : status < 500 ? "Client Error" : "Server Error";
}

// "Not Here" out of "HTTP/1.1 404 Not Here\r\n..."; the standard phrase for
// the code when the server sent none.
std::string ReasonPhrase(const std::string& head, long status) {
    std::string statusLine = TrimLineEnd(head.substr(0, head.find('\n')));
    auto first = statusLine.find(' ');
    auto second = first == std::string::npos ? first : statusLine.find(' ', first + 1);
    std::string phrase =
        second == std::string::npos ? std::string() : statusLine.substr(second + 1);
    if (phrase.find_first_not_of(" \t") == std::string::npos) phrase = StandardReasonPhrase(status);
    return phrase;
}

// The realm="..." of the WWW-Authenticate (401) or Proxy-Authenticate (407)
// header of an answer, "" when there is none.
std::string ChallengeRealm(const std::string& head, long status) {
    const std::string_view field = status == 407 ? "proxy-authenticate:" : "www-authenticate:";
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 1;
        const std::string lower = LowerAscii(line);
        if (!lower.starts_with(field)) continue;
        std::size_t at = lower.find("realm=");
        if (at == std::string::npos) continue;
        at += 6;
        if (at < line.size() && line[at] == '"') {
            std::string realm;
            for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                realm += line[i];
            }
            return realm;
        }
        std::size_t stop = line.find_first_of(", \r", at);
        return line.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
    }
    return {};
}

// The proxy libcurl takes from the environment for a URL: http_proxy for
// http (lower case only, as libcurl reads it), https_proxy or HTTPS_PROXY
// for https, then all_proxy or ALL_PROXY.
std::string ProxyFromEnvironment(const std::string& url) {
    const bool https = StartsWithNoCase(url, "https:");
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        if (!*name) continue;
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

// The proxy the failed transfer could not reach, "" when the failure was
// another. libcurl names the host and port it could not connect to, so a
// proxy that no_proxy leaves out is not blamed for the endpoint's failure.
std::string UnreachableProxy(CURLcode rc, const std::string& url, std::string_view curlText) {
    if (rc != CURLE_COULDNT_RESOLVE_PROXY && rc != CURLE_COULDNT_CONNECT) return {};
    std::string proxy = ProxyFromEnvironment(url);
    if (proxy.empty() || rc == CURLE_COULDNT_RESOLVE_PROXY) return proxy;
    UrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0);
    const CurlString hostText(host), portText(port);
    if (!host) return {};
    // Without a port libcurl goes to 1080, or 443 for an https proxy.
    const std::string portName = port ? port : StartsWithNoCase(proxy, "https:") ? "443" : "1080";
    const std::string named = " to " + std::string(host) + " port " + portName + " ";
    return curlText.find(named) != std::string_view::npos ? proxy : std::string();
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

// The authentication schemes the 401's WWW-Authenticate or the 407's
// Proxy-Authenticate headers offer, as libcurl's bits; CURLAUTH_ANY when
// they name none libcurl knows. Sending only what was offered lets libcurl
// send Basic credentials with the request itself, with no unauthenticated
// probe first that a refusing server could answer with a reset.
unsigned long OfferedAuth(const std::string& head, long status) {
    const std::string_view field = status == 407 ? "proxy-authenticate:" : "www-authenticate:";
    unsigned long offered = 0;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string_view line = std::string_view(head).substr(start, end - start);
        start = end + 1;
        if (!StartsWithNoCase(line, field)) continue;
        std::string_view scheme = TrimWhiteSpace(line.substr(field.size()));
        scheme = scheme.substr(0, scheme.find_first_of(" ,"));
        if (EqualsNoCase(scheme, "basic")) offered |= CURLAUTH_BASIC;
        if (EqualsNoCase(scheme, "digest")) offered |= CURLAUTH_DIGEST;
        if (EqualsNoCase(scheme, "ntlm")) offered |= CURLAUTH_NTLM;
        if (EqualsNoCase(scheme, "negotiate")) offered |= CURLAUTH_NEGOTIATE;
    }
    return offered ? offered : CURLAUTH_ANY;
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

std::optional<std::string> HttpURLProblem(const std::string& url, std::string_view shown) {
    const auto schemeEnd = url.find("://");
    const std::string_view scheme =
        std::string_view(url).substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd);
    if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) {
        return FormatMessage(message::InvalidURLScheme, {shown});
    }
    const auto invalid = [&](std::string_view reason) {
        return FormatMessage(message::InvalidURL, {shown, FormatMessage(reason, {})});
    };
    // Checked first: libcurl calls both merely "malformed input".
    if (ContainsControlChars(url)) return invalid(url::ControlChar);
    if (url.find(' ') != std::string::npos) return invalid(url::Space);

    UrlPtr parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    switch (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0)) {
        case CURLUE_OK:
            return std::nullopt;
        case CURLUE_BAD_PORT_NUMBER:
            return invalid(url::BadPort);
        case CURLUE_NO_HOST:
            return invalid(url::NoHost);
        case CURLUE_BAD_HOSTNAME:
            return invalid(url::BadHost);
        case CURLUE_BAD_IPV6:
            return invalid(url::BadIPv6);
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD:
            return invalid(url::BadCredentials);
        default:
            return FormatMessage(message::InvalidURL,
                                 {shown, FormatMessage(url::Malformed, {curl_url_strerror(rc)})});
    }
}

void RequireHttpURL(const std::string& url) {
    if (auto problem = HttpURLProblem(url, MaskedURL(url))) throw EInvalidURL(*problem);
}

// One easy handle and what its options point at; never moves while open.
struct THTTPReqResp::Handle {
    std::unique_ptr<CURL, CurlDeleter> curl;
    char errorText[CURL_ERROR_SIZE] = {};
    Exchange ex;
    // Headers of a POST for postHeadersAction, and of a GET; built once.
    SlistPtr postHeaders, getHeaders;
    std::optional<std::string> postHeadersAction;
    std::string url;         // the URL the handle is set to
    bool methodSet = false;  // method and header list are set for `posting`
    bool posting = false;
};

THTTPReqResp::THTTPReqResp() = default;
THTTPReqResp::~THTTPReqResp() = default;

void THTTPReqResp::SetURL(const std::string& url) {
    RequireHttpURL(url);
    url_ = url;
}

void THTTPReqResp::SetUseUTF8InHeader(bool on) noexcept {
    useUtf8InHeader_ = on;
    optionsChanged_ = true;
}
void THTTPReqResp::SetConnectTimeout(std::chrono::milliseconds t) noexcept {
    connectTimeout_ = t;
    optionsChanged_ = true;
}
void THTTPReqResp::SetReceiveTimeout(std::chrono::milliseconds t) noexcept { receiveTimeout_ = t; }
void THTTPReqResp::SetExchangeDeadline(std::chrono::milliseconds t) noexcept {
    exchangeDeadline_ = t;
}
void THTTPReqResp::SetMaxAnswerSize(ByteSize size) noexcept {
    maxAnswerSize_ = size;
    optionsChanged_ = true;
}
void THTTPReqResp::SetCAFile(std::string path) {
    caFile_ = std::move(path);
    // libcurl has no way back to its built-in CA store on a used handle.
    handle_.reset();
}
void THTTPReqResp::SetTrace(TraceSink sink) {
    trace_ = std::move(sink);
    optionsChanged_ = true;
}

std::string THTTPReqResp::Execute(std::string_view soapAction, std::string_view requestBody) {
    if (ContainsControlChars(soapAction)) {
        throw Exception(FormatMessage(message::SoapActionControlChar,
                                      {Utf8ToLocal(EscapeControlChars(soapAction))}));
    }
    return Perform(url_, soapAction, &requestBody);
}

std::string THTTPReqResp::Get(const std::string& url) {
    RequireHttpURL(url);
    return Perform(url, {}, nullptr);
}

THTTPReqResp::Handle& THTTPReqResp::OpenHandle() {
    if (!handle_) {
        EnsureCurlInitialised();
        auto h = std::make_unique<Handle>();
        h->curl.reset(curl_easy_init());
        if (!h->curl) throw std::bad_alloc();
        handle_ = std::move(h);
        optionsChanged_ = true;
    }
    if (optionsChanged_) {
        ApplyFixedOptions(*handle_);
        optionsChanged_ = false;
    }
    return *handle_;
}

void THTTPReqResp::ApplyFixedOptions(Handle& h) const {
    CURL* curl = h.curl.get();
    Exchange* ex = &h.ex;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // As the curl tool does: CURL_CA_BUNDLE names a CA file to trust instead
    // of the system's store. Verification stays on either way.
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    if (!caFile_.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
    } else if (bundle && *bundle) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, ex);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(maxAnswerSize_.bytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Korvane/" KORVANE_VERSION);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, ex);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, ex);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, trace_.request ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trace_.request ? OnDebug : nullptr);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, ex);
    if (server_) SetCredentialOptions(curl, 401, *server_, serverAuth_);
    if (proxy_) SetCredentialOptions(curl, 407, *proxy_, proxyAuth_);

    SlistPtr get;
    Append(get, "Accept: text/xml");
    h.getHeaders = std::move(get);
    h.postHeadersAction.reset();  // the Content-Type may have changed
    h.methodSet = false;
}

void THTTPReqResp::PrepareRequest(Handle& h, const std::string& url, std::string_view soapAction,
                                  const std::string_view* postBody) {
    CURL* curl = h.curl.get();
    if (h.url != url) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        h.url = url;
    }
    const bool post = postBody != nullptr;
    bool setMethod = !h.methodSet || h.posting != post;
    h.methodSet = true;
    h.posting = post;
    if (!post) {
        if (setMethod) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h.getHeaders.get());
        }
        return;
    }
    if (h.postHeadersAction != soapAction) {
        SlistPtr headers;
        Append(headers, "SOAPAction: \"" + std::string(soapAction) + "\"");
        Append(headers, useUtf8InHeader_ ? "Content-Type: text/xml; charset=\"utf-8\""
                                         : "Content-Type: text/xml");
        Append(headers, "Accept: text/xml");
        Append(headers, "Expect:");  // no 100-continue round trip before the body
        h.postHeaders = std::move(headers);
        h.postHeadersAction = std::string(soapAction);
        setMethod = true;
    }
    if (setMethod) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h.postHeaders.get());
    }
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
}

// The status the transfer ended with, 0 when it brought no answer to judge.
// A 407 to the tunnel's CONNECT counts, and so does a whole 401 or 407 head
// after which the connection broke: a proxy may refuse without reading the
// body and reset the connection while it is still being sent.
long THTTPReqResp::AnswerStatus(Handle& h, int curlCode) const {
    long status = 0;
    curl_easy_getinfo(h.curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (curlCode == CURLE_OK) return status;
    long connectStatus = 0;
    curl_easy_getinfo(h.curl.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus == 407 && h.ex.headComplete) return 407;
    if ((status == 401 || status == 407) && h.ex.headComplete && !h.ex.tooLarge) return status;
    return 0;
}

void THTTPReqResp::AskForCredentials(Handle& h, long status, const std::string& url) {
    std::optional<Credentials>& held = status == 401 ? server_ : proxy_;
    const AuthChallenge challenge{
        static_cast<int>(status), MaskedURL(url),
        status == 407 ? MaskedURL(ProxyFromEnvironment(url)) : std::string(),
        ChallengeRealm(h.ex.answerHead, status), held.has_value()};
    std::optional<Credentials> given = prompt_(challenge);
    if (!given) throw EAbort();
    held = std::move(*given);
    unsigned long& methods = status == 401 ? serverAuth_ : proxyAuth_;
    methods = OfferedAuth(h.ex.answerHead, status);
    SetCredentialOptions(h.curl.get(), status, *held, methods);
    if (status == 407) {
        if (const std::string bare = ProxyWithoutUserInfo(ProxyFromEnvironment(url)); !bare.empty())
            curl_easy_setopt(h.curl.get(), CURLOPT_PROXY, bare.c_str());
    }
}

void THTTPReqResp::ThrowTransportError(const Handle& h, int curlCode, const std::string& url,
                                       std::string_view soapAction) const {
    const auto rc = static_cast<CURLcode>(curlCode);
    const Exchange& ex = h.ex;
    const bool tooLarge = ex.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
    std::string text;
    if (tooLarge) {
        text = FormatMessage(message::AnswerTooLarge, {std::to_string(maxAnswerSize_.bytes)});
    } else if (ex.deadlineExceeded) {
        text = FormatMessage(message::ExchangeTimedOut, {std::to_string(ex.deadline.count())});
    } else if (ex.receiveTimedOut) {
        text = FormatMessage(message::ReceiveTimedOut, {std::to_string(ex.receiveTimeout.count())});
    } else if (rc == CURLE_OUT_OF_MEMORY && !ex.headComplete) {
        // libcurl's word for a header line beyond its limit.
        text =
            FormatMessage(message::HeaderLineTooLong, {std::to_string(MaxAnswerHeaderLine.bytes)});
    } else {
        text = TrimLineEnd(h.errorText[0] ? h.errorText : curl_easy_strerror(rc));
        if (std::string proxy = UnreachableProxy(rc, url, text); !proxy.empty())
            text = FormatMessage(message::ProxyUnreachable, {MaskedURL(proxy), text});
    }
    // Each URL masked on its own: a password may hold a space or a quote,
    // which would end a URL in running text.
    std::string message =
        FormatMessage(message::Transport, {MaskUserInfo(text), MaskedURL(url), soapAction});
    if (tooLarge) throw EAnswerTooLarge(message);
    throw ETransportError(message);
}

// One request, and again with credentials as long as the server or proxy
// asks for them and the prompt gives some.
std::string THTTPReqResp::Perform(const std::string& url, std::string_view soapAction,
                                  const std::string_view* postBody) {
    if (url.empty()) throw EInvalidURL(FormatMessage(message::InvalidURLScheme, {url}));
    Handle& h = OpenHandle();
    PrepareRequest(h, url, soapAction, postBody);
    for (;;) {
        h.ex.Begin(maxAnswerSize_, receiveTimeout_, exchangeDeadline_);
        h.errorText[0] = '\0';
        const CURLcode rc = curl_easy_perform(h.curl.get());
        const long status = AnswerStatus(h, rc);
        if (trace_.request) trace_.request(h.ex.requestHead, postBody ? *postBody : "");
        if (trace_.answer && (rc == CURLE_OK || !h.ex.answerHead.empty()))
            trace_.answer(h.ex.answerHead, h.ex.body);

        if (status == 0) ThrowTransportError(h, rc, url, soapAction);
        if ((status == 401 || status == 407) && prompt_) {
            AskForCredentials(h, status, url);
            continue;  // the same request again, with the credentials
        }
        if (status >= 300 && status != 500) {
            throw EHTTPStatusError(
                FormatMessage(message::HTTPStatus,
                              {MaskUserInfo(Utf8ToLocal(ReasonPhrase(h.ex.answerHead, status))),
                               std::to_string(status), MaskedURL(url)}),
                static_cast<int>(status));
        }
        return std::move(h.ex.body);
    }
}

}  // namespace soap
