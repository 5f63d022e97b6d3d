/*
 * Sends a POST or a GET through libcurl and returns the body of the answer, or throws an exception
 * saying why there is none. Execute and Get check their input and meet in Perform, which keeps its
 * curl handle between calls and gives each round of its loop a fresh Exchange. While
 * curl_easy_perform runs, the callbacks fill that Exchange with body, headers, activity times and
 * failure flags. Perform then reads it to choose between an error, another round with credentials,
 * and returning the body.
 */
#include "HTTPReqResp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "Lexical.h"
#include "ServiceConfig.h"
#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "Text.h"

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
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global set-up must run once before the first handle, and not
// concurrently; a function-local static gives both.
void EnsureCurlInitialised() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

// An empty list passes null, which starts a new one. When curl_slist_append fails, the old list is
// untouched and still owned by the caller.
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

// What the callbacks of one transfer collect.
struct Exchange {
    std::string body;
    std::size_t cap = 0;
    bool tooLarge = false;
    std::string answerHead;   // headers of the last answer (after 100, 401 rounds)
    std::string requestHead;  // headers of the last request, when tracing
    // Receive watchdog: once connected, no byte in either direction for
    // receiveTimeout fails the transfer.
    std::chrono::milliseconds receiveTimeout{};
    bool connected = false;
    bool receiveTimedOut = false;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    // -1 is no count libcurl reports, so the first OnProgress call sees a change and restarts the
    // idle clock.
    curl_off_t lastDown = -1, lastUp = -1;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    // Checked before the append, so body never grows past cap: with cap 10 and 8 bytes held, a
    // chunk of 3 is refused and the 8 stay, while a chunk of 2 still fits.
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
    std::string_view line(data, n);
    // Without the clearing, ReasonPhrase and ChallengeRealm would read the first answer of a login
    // exchange instead of the last.
    if (line.starts_with("HTTP/")) ex->answerHead.clear();  // a new answer begins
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
    if (down != ex->lastDown || up != ex->lastUp) {
        ex->lastDown = down;
        ex->lastUp = up;
        ex->lastActivity = now;
        return 0;
    }
    // Silence is noticed only when libcurl calls, so a limit of 5000 ms ends the transfer after 5
    // to roughly 6 seconds. The flag keeps the reason for Perform, because libcurl itself reports
    // merely an abort by callback.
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

// "Not Here" out of "HTTP/1.1 404 Not Here\r\n...".
std::string ReasonPhrase(const std::string& head) {
    std::string statusLine = head.substr(0, head.find('\n'));
    auto first = statusLine.find(' ');
    // In "HTTP/1.1 404 Not Here" the blanks are at 8 and 12, so the phrase starts at 13. A status
    // line that stops after the code has no second blank and gives "".
    auto second = first == std::string::npos ? first : statusLine.find(' ', first + 1);
    return second == std::string::npos ? std::string() : TrimLineEnd(statusLine.substr(second + 1));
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
        // An answer may carry the field several times, one per login scheme; one without a realm
        // is passed over and the search goes on.
        if (at == std::string::npos) continue;
        at += 6;
        if (at < line.size() && line[at] == '"') {
            std::string realm;
            for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
                // Within quotes a backslash makes the next character literal, so an escaped quote
                // joins the realm instead of ending it.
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
    const bool https = LowerAscii(url).starts_with("https:");
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        // For http the second entry is empty, as only the lower-case name counts, and is skipped
        // here. A variable that is set but empty is treated as absent, so the next name is tried.
        if (!*name) continue;
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

}  // namespace

// Returns the error text for an unusable URL, or nullopt for a usable one. url is what gets
// tested, shown is what the message quotes. A text without "://", such as "localhost/x", counts as
// having an empty scheme and gets the scheme message.
std::optional<std::string> HttpURLProblem(const std::string& url, std::string_view shown) {
    const auto schemeEnd = url.find("://");
    const std::string_view scheme =
        std::string_view(url).substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd);
    if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) {
        return FormatMessage(message::InvalidURLScheme, {shown});
    }
    const auto invalid = [&](std::string_view reason) {
        // FormatMessage converts only its template to program text and inserts arguments as they
        // are, so the reason needs a call of its own to be converted too.
        return FormatMessage(message::InvalidURL, {shown, FormatMessage(reason, {})});
    };
    // Checked first: libcurl calls both merely "malformed input".
    if (ContainsControlChars(url)) return invalid(url::ControlChar);
    if (url.find(' ') != std::string::npos) return invalid(url::Space);

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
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
    if (auto problem = HttpURLProblem(url, url)) throw EInvalidURL(*problem);
}

// libcurl keeps the pointer to errorText and writes to it during transfers, so the buffer lives
// beside curl and must not move or go away while the handle exists.
struct THTTPReqResp::Handle {
    std::unique_ptr<CURL, CurlDeleter> curl;
    char errorText[CURL_ERROR_SIZE] = {};
    std::optional<Credentials> server, proxy;  // from a prompt, for this transport's life
};

THTTPReqResp::THTTPReqResp() = default;
// Defined here, below Handle, because destroying handle_ needs the complete type.
THTTPReqResp::~THTTPReqResp() = default;

void THTTPReqResp::SetURL(const std::string& url) {
    RequireHttpURL(url);
    url_ = url;
}

std::string THTTPReqResp::Execute(std::string_view soapAction, std::string_view requestBody) {
    // The action becomes part of a header line, which a CR or LF would end early. The message
    // shows it escaped.
    if (ContainsControlChars(soapAction)) {
        throw Exception(FormatMessage(message::SoapActionControlChar,
                                      {Utf8ToLocal(EscapeControlChars(soapAction))}));
    }
    // Perform takes a pointer so that null can mean GET. This copy lives until Perform returns, as
    // libcurl reads the body in place.
    const std::string body(requestBody);
    return Perform(url_, soapAction, &body);
}

std::string THTTPReqResp::Get(const std::string& url) {
    RequireHttpURL(url);
    return Perform(url, {}, nullptr);
}

std::string THTTPReqResp::Perform(const std::string& url, std::string_view soapAction,
                                  const std::string* postBody) {
    if (url.empty()) throw EInvalidURL(FormatMessage(message::InvalidURLScheme, {url}));
    EnsureCurlInitialised();
    // Keeping the handle lets libcurl reuse an open connection on the next call; after a transport
    // error a new one is made here.
    if (!handle_) {
        handle_ = std::make_unique<Handle>();
        handle_->curl.reset(curl_easy_init());
        if (!handle_->curl) throw std::bad_alloc();
    }
    CURL* curl = handle_->curl.get();
    const std::string action(soapAction);

    SlistPtr headers;
    if (postBody) {
        Append(headers, "SOAPAction: \"" + action + "\"");
        Append(headers, useUtf8InHeader_ ? "Content-Type: text/xml; charset=\"utf-8\""
                                         : "Content-Type: text/xml");
    }
    Append(headers, "Accept: text/xml");
    Append(headers, "Expect:");  // no 100-continue round trip before the body

    for (;;) {
        // A new Exchange keeps the body, flags and idle clock of a refused attempt out of the next
        // one. The options that point at ex must therefore be set again in each round.
        Exchange ex;
        ex.cap = maxAnswerSize_.bytes;
        ex.receiveTimeout = receiveTimeout_;
        handle_->errorText[0] = '\0';

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // A redirect comes back as its 3xx status and ends in EHTTPStatusError below. By default
        // libcurl would repeat a POST as a GET after a 301 or 302, without the envelope.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(connectTimeout_.count()));
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
        // Refuses an answer as soon as its Content-Length exceeds the limit; one that announces no
        // length is stopped by OnBody.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(maxAnswerSize_.bytes));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Korvane/" KORVANE_VERSION);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->errorText);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        // The request headers reach OnDebug only in verbose mode, so both options depend on the
        // request trace being set.
        curl_easy_setopt(curl, CURLOPT_VERBOSE, trace_.request ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trace_.request ? OnDebug : nullptr);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &ex);
        if (postBody) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // libcurl does not copy the body here, so it must stay unchanged until
            // curl_easy_perform returns.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(postBody->size()));
        } else {
            // Options stay set on the handle, so a GET after a POST has to switch the method back.
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (handle_->server) {
            // libcurl picks a scheme from those the server offers, so one curl_easy_perform can
            // hold several requests and answers.
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
            curl_easy_setopt(curl, CURLOPT_USERNAME, handle_->server->user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, handle_->server->password.c_str());
        }
        if (handle_->proxy) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, handle_->proxy->user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, handle_->proxy->password.c_str());
        }

        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (trace_.request) trace_.request(ex.requestHead, postBody ? *postBody : std::string());
        if (trace_.answer && (rc == CURLE_OK || !ex.answerHead.empty()))
            trace_.answer(ex.answerHead, ex.body);

        if (rc != CURLE_OK) {
            // The flags come before libcurl's own text, which for a transfer stopped by a callback
            // names just a write error or an abort.
            const bool tooLarge = ex.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
            std::string text;
            if (tooLarge) {
                text =
                    FormatMessage(message::AnswerTooLarge, {std::to_string(maxAnswerSize_.bytes)});
            } else if (ex.receiveTimedOut) {
                text = FormatMessage(message::ReceiveTimedOut,
                                     {std::to_string(receiveTimeout_.count())});
            } else {
                text = TrimLineEnd(handle_->errorText[0] ? handle_->errorText
                                                         : curl_easy_strerror(rc));
            }
            // text must be complete before this line, since errorText goes with the Handle. curl
            // dangles from here on, and both paths below throw.
            handle_.reset();  // a broken exchange closes the connection
            std::string message = FormatMessage(message::Transport, {text, url, action});
            if (tooLarge) throw EAnswerTooLarge(message);
            throw ETransportError(message);
        }

        if ((status == 401 || status == 407) && prompt_) {
            std::optional<Credentials>& held = status == 401 ? handle_->server : handle_->proxy;
            // The last field tells the prompt that credentials were already held for this attempt
            // and refused. Rounds go on until the status changes or the prompt returns nothing,
            // which throws EAbort.
            AuthChallenge challenge{static_cast<int>(status), url,
                                    status == 407 ? ProxyFromEnvironment(url) : std::string(),
                                    ChallengeRealm(ex.answerHead, status), held.has_value()};
            std::optional<Credentials> given = prompt_(challenge);
            if (!given) throw EAbort();
            held = std::move(*given);
            continue;  // the same request again, with the credentials
        }
        // A 500 passes because SOAP 1.1 sends a Fault with that status, and ReadAnswer needs its
        // body. A 401 or 407 lands here when no prompt is set.
        if (status >= 300 && status != 500) {
            throw EHTTPStatusError(
                FormatMessage(message::HTTPStatus, {Utf8ToLocal(ReasonPhrase(ex.answerHead)),
                                                    std::to_string(status), url}),
                static_cast<int>(status));
        }
        return std::move(ex.body);
    }
}

}  // namespace soap
