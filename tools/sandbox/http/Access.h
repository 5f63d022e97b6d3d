// Who may use the sandbox beyond its SOAP endpoint: the Host a request
// names, the Origin a browser sends, and the access token.
//
// On 127.0.0.1 or ::1 (the default) only this machine reaches the sandbox:
// a Host must be 127.0.0.1, localhost or [::1], and no token is needed
// unless one was given. Listening on any other address (0.0.0.0 for a CI
// service or a container) others may reach it, so the API, the page and
// the event stream need the token (Authorization: Bearer TOKEN, or the
// cookie the page's ?token= link sets), and a Host must be one of the names
// given (--host), by default the address listened on, or for a wildcard
// address this machine's names. The SOAP endpoint keeps the account's user
// and password as its check; health checks need nothing.
//
// Immutable once built; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::sandbox {

inline constexpr std::string_view DefaultListenAddress = "127.0.0.1";
// The cookie that carries the token for the page and its event stream.
inline constexpr std::string_view TokenCookie = "korvane-sandbox-token";

struct ListenAddress {
    std::string address;  // an IPv4 or IPv6 address, without brackets
    std::optional<int> port;
};

// "ADDRESS", "ADDRESS:PORT", "[IPv6]", "[IPv6]:PORT" or a bare IPv6
// address; nullopt when it is none of these (the address must be numeric).
std::optional<ListenAddress> ParseListenAddress(std::string_view text);
bool IsIPv6(std::string_view address);

struct AccessSettings {
    std::string listen{DefaultListenAddress};
    std::vector<std::string> hosts;  // --host names beyond the default ones
    std::string token;               // needed when not empty
};

class AccessRules {
  public:
    // Fills in the defaults: the Host names, and a new token where one is
    // needed and none was given (GeneratedToken() then says so).
    explicit AccessRules(AccessSettings settings);

    // 127.0.0.1 or ::1: today's machine-only rules.
    bool Loopback() const noexcept { return loopback_; }
    bool NeedsToken() const noexcept { return !settings_.token.empty(); }
    bool GeneratedToken() const noexcept { return generated_; }
    const std::string& Token() const noexcept { return settings_.token; }
    const std::string& Listen() const noexcept { return settings_.listen; }
    // The listen address as a URL writes it ("[::]" for IPv6).
    std::string UrlHost() const;

    // A Host header ("name" or "name:port") naming one of the accepted names.
    bool HostAllowed(std::string_view host) const;
    // An Origin of a page served here, on `port`.
    bool OriginAllowed(std::string_view origin, int port) const;
    // The token, as a Bearer credential or in the cookie; true when none is needed.
    bool Authorized(std::optional<std::string_view> authorization,
                    std::optional<std::string_view> cookie) const;
    // Whether `candidate` is the token (compared in constant time).
    bool IsToken(std::string_view candidate) const;
    // "127.0.0.1, localhost or [::1]": the names a Host may give.
    std::string AllowedNames() const;

  private:
    AccessSettings settings_;
    std::vector<std::string> names_;  // accepted Host names, in URL form, lower case
    bool loopback_ = true;
    bool generated_ = false;
};

}  // namespace korvane::sandbox
