#include "service/http/HttpStatus.h"

namespace korvane::soap {

std::string_view StandardReasonPhrase(int status) {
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

std::string ReasonOf(std::string_view statusLine) {
    while (!statusLine.empty() && (statusLine.back() == '\r' || statusLine.back() == '\n'))
        statusLine.remove_suffix(1);
    const auto first = statusLine.find(' ');
    const auto second = first == std::string_view::npos ? first : statusLine.find(' ', first + 1);
    if (second == std::string_view::npos) return {};
    const std::string_view phrase = statusLine.substr(second + 1);
    if (phrase.find_first_not_of(" \t") == std::string_view::npos) return {};
    return std::string(phrase);
}

}  // namespace korvane::soap
