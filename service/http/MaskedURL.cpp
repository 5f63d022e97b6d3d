#include "service/http/MaskedURL.h"

namespace korvane::soap {
namespace {

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '%';
}

// "host", "host:port", "[v6]" or "[v6]:port", the port digits only.
bool IsHostAndPort(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '[') {
        i = text.find(']');
        if (i == std::string_view::npos) return false;
        ++i;
    } else {
        while (i < text.size() && IsHostChar(text[i])) ++i;
        if (i == 0) return false;
    }
    if (i == text.size()) return true;
    if (text[i] != ':') return false;
    for (++i; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Where the userinfo of the URL whose authority is url[authority, end) ends
// (its "@"), or npos when it has none.
std::size_t UserInfoEnd(std::string_view url, std::size_t authority, std::size_t end) {
    const std::string_view rest = url.substr(authority, end - authority);
    const std::size_t last = rest.rfind('@');
    if (last == std::string_view::npos) return std::string_view::npos;
    const std::size_t delimiter = rest.find_first_of("/?#");
    if (delimiter == std::string_view::npos || last < delimiter) return authority + last;
    // An "@" past a "/", "?" or "#": the path's own, when a plain authority
    // stands before the delimiter.
    const std::string_view before = rest.substr(0, delimiter);
    const std::size_t at = before.rfind('@');
    if (at == std::string_view::npos) {
        return IsHostAndPort(before) ? std::string_view::npos : authority + last;
    }
    return IsHostAndPort(before.substr(at + 1)) ? authority + at : authority + last;
}

void AppendMasked(std::string& out, std::string_view url, std::size_t authority, std::size_t end) {
    const std::size_t at = UserInfoEnd(url, authority, end);
    if (at == std::string_view::npos) {
        out.append(url.substr(0, end));
        return;
    }
    out.append(url.substr(0, authority)).append(MaskedUserInfo).append(url.substr(at, end - at));
}

}  // namespace

std::string MaskedURL(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::string(url);
    std::string out;
    out.reserve(url.size());
    AppendMasked(out, url, sep + 3, url.size());
    return out;
}

std::string MaskUserInfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t sep = text.find("://"); sep != std::string_view::npos;
         sep = text.find("://", copied)) {
        std::size_t end = text.find_first_of(" \t\r\n", sep + 3);
        if (end == std::string_view::npos) end = text.size();
        // A second URL in the same stretch starts a new one.
        if (const std::size_t next = text.find("://", sep + 3); next < end) {
            end = text.find_last_of("/?#\"'<>=(", next);
            if (end == std::string_view::npos || end <= sep + 3) end = next;
        }
        const std::string_view stretch = text.substr(copied, end - copied);
        AppendMasked(out, stretch, sep - copied + 3, stretch.size());
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace korvane::soap
