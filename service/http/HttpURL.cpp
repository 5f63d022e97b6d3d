#include "service/http/HttpURL.h"

#include <curl/curl.h>

#include <new>

#include "korvane/Errors.h"
#include "service/Messages.h"
#include "service/http/CurlHandles.h"
#include "service/http/MaskedURL.h"
#include "service/text/Text.h"
#include "service/xsd/Lexical.h"

namespace korvane::soap {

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

}  // namespace korvane::soap
