/*
 * Decides which requests are let in, from the address listened on and the names and token given.
 * ParseListenAddress reads the address; the AccessRules constructor then settles the accepted
 * names and the token once, and the checks only read them. HostAllowed and OriginAllowed compare
 * with the same list of names, in which an IPv6 address stands in brackets, as in a URL.
 * Authorized is a separate check that looks at the token alone.
 */
#include "tools/sandbox/http/Access.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include "service/xsd/Lexical.h"

namespace korvane::sandbox {
namespace {

// A Host header's name part, brackets of an IPv6 address kept, and whether
// what follows it is nothing or ":digits".
std::optional<std::string_view> HostName(std::string_view host) {
    std::string_view name = host;
    std::string_view rest;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    if (!rest.empty()) {
        rest.remove_prefix(1);
        // A colon needs one to five digits after it: "localhost:8080" gives "localhost", while
        // "localhost:" gives nullopt.
        if (rest.empty() || rest.size() > 5 ||
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::string NewToken() {
    std::array<unsigned char, 24> bytes{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked for, so the rest is fetched until all 24 are
    // there; they make 48 hex digits. A failure throws, and no AccessRules is built with a partly
    // filled token.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) throw std::runtime_error("no random bytes for the access token");
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xF];
    }
    return token;
}

bool IsWildcard(std::string_view address) { return address == "0.0.0.0" || address == "::"; }

}  // namespace

bool IsIPv6(std::string_view address) {
    in6_addr parsed{};
    // inet_pton needs a terminated string, which a view does not promise, hence the copy. It takes
    // no brackets, so callers strip them first.
    return inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress listen;
    std::string_view portText;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        listen.address = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
            // Refused here, since an empty portText further down means that no port was given.
            if (portText.empty()) return std::nullopt;
        }
        if (!IsIPv6(listen.address)) return std::nullopt;
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // Without brackets a port cannot be told from the last group: "::1:8080" is taken whole as
        // an address, and the port stays unset.
        listen.address = std::string(text);
        if (!IsIPv6(listen.address)) return std::nullopt;
    } else {
        const auto colon = text.find(':');
        listen.address = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
        in_addr parsed{};
        if (inet_pton(AF_INET, listen.address.c_str(), &parsed) != 1) return std::nullopt;
    }
    if (!portText.empty()) {
        int port = -1;
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The number must reach the end of the text, so "80x" is refused. from_chars reads a minus
        // sign, hence the check for a negative port.
        if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 ||
            port > 65535)
            return std::nullopt;
        listen.port = port;
    }
    return listen;
}

AccessRules::AccessRules(AccessSettings settings) : settings_(std::move(settings)) {
    loopback_ = settings_.listen == DefaultListenAddress || settings_.listen == "::1";
    // A wildcard address includes the loopback one, so the local names hold there too.
    if (loopback_ || IsWildcard(settings_.listen)) {
        names_ = {"127.0.0.1", "localhost", "[::1]"};
    }
    if (!loopback_) {
        if (IsWildcard(settings_.listen)) {
            std::array<char, 256> name{};
            // The last byte is left out of the size and stays zero, so the name is terminated even
            // if it was cut short.
            if (gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
                names_.push_back(korvane::soap::LowerAscii(name.data()));
            }
        } else {
            names_.push_back(UrlHost());
        }
        // Beyond loopback there is no running without a token: one that was given is kept, an
        // empty one is replaced. On loopback an empty token stays empty, and NeedsToken() is
        // false.
        if (settings_.token.empty()) {
            settings_.token = NewToken();
            generated_ = true;
        }
    }
    for (const auto& host : settings_.hosts) {
        // Brackets are added because HostName keeps them: "::1" is listed as "[::1]". A name
        // already in the list is not added twice, so AllowedNames() shows it once.
        const std::string name = IsIPv6(host) ? "[" + host + "]" : korvane::soap::LowerAscii(host);
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    }
}

std::string AccessRules::UrlHost() const {
    return IsIPv6(settings_.listen) ? "[" + settings_.listen + "]" : settings_.listen;
}

bool AccessRules::HostAllowed(std::string_view host) const {
    // The port is checked for its form but not compared with the one served.
    const auto name = HostName(host);
    if (!name) return false;
    const std::string lower = korvane::soap::LowerAscii(*name);
    return std::find(names_.begin(), names_.end(), lower) != names_.end();
}

bool AccessRules::OriginAllowed(std::string_view origin, int port) const {
    for (const auto& name : names_) {
        const std::string base = "http://" + name;
        if (korvane::soap::EqualsNoCase(origin, base + ":" + std::to_string(port)) ||
            (port == 80 && korvane::soap::EqualsNoCase(origin, base)))
            return true;
    }
    return false;
}

bool AccessRules::IsToken(std::string_view candidate) const {
    const std::string& token = settings_.token;
    // With no token set, nothing matches, not even an empty candidate.
    if (token.empty() || candidate.size() != token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Differences are gathered over the full length instead of stopping at the first, so the
        // time taken does not tell how many leading characters were right.
        differ |= static_cast<unsigned char>(candidate[i] ^ token[i]);
    }
    return differ == 0;
}

bool AccessRules::Authorized(std::optional<std::string_view> authorization,
                             std::optional<std::string_view> cookie) const {
    if (!NeedsToken()) return true;
    if (authorization) {
        std::string_view value = korvane::soap::TrimWhiteSpace(*authorization);
        // The scheme is taken in any case, and something must follow its 7 characters. A header
        // that fails does not end the check: the cookie is still tried.
        if (value.size() > 7 && korvane::soap::EqualsNoCase(value.substr(0, 7), "Bearer ") &&
            IsToken(korvane::soap::TrimWhiteSpace(value.substr(7))))
            return true;
    }
    if (cookie) {
        // "a=1; korvane-sandbox-token=T; b=2"
        std::string_view rest = *cookie;
        // One pair per round, trimmed of the space after ";". A token cookie with a wrong value
        // does not stop the search, so a later one of the same name can still match.
        while (!rest.empty()) {
            const auto end = rest.find(';');
            const std::string_view pair = korvane::soap::TrimWhiteSpace(rest.substr(0, end));
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == TokenCookie &&
                IsToken(pair.substr(equals + 1)))
                return true;
            // The last pair has no ";" after it. Without this break, npos + 1 would wrap to 0,
            // nothing would be removed and the loop would not end.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return false;
}

std::string AccessRules::AllowedNames() const {
    std::string text;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // Only the last name gets " or " before it: two names read "a or b", three "a, b or c",
        // and a single one stands alone.
        if (i > 0) text += i + 1 == names_.size() ? " or " : ", ";
        text += names_[i];
    }
    return text;
}

}  // namespace korvane::sandbox
