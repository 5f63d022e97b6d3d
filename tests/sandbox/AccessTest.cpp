// The listen address as --listen takes it, and the access rules that follow
// from it: the Host names taken, the Origin of the sandbox's own page, and
// the access token as a Bearer credential or a cookie.
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"
#include "tools/sandbox/http/Access.h"

namespace korvane::sandbox {
namespace {

// One text and what should come of it. For an accepted text an empty port means that none was
// written; for a refused one the port is not looked at.
struct ListenCase {
    const char* name;
    const char* text;
    std::optional<std::string> address;  // nullopt: refused
    std::optional<int> port;
};

class ListenAddressTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddressTest, ReadsAnAddressAndAnOptionalPort) {
    const ListenCase& c = GetParam();
    const auto listen = ParseListenAddress(c.text);
    ASSERT_EQ(listen.has_value(), c.address.has_value()) << c.text;
    // An empty result that was expected ends the test here, since there is no address to read.
    if (!listen) return;
    EXPECT_EQ(listen->address, *c.address);
    // Compares the optionals themselves, so port 0, as in "[::1]:0", stays distinct from no port
    // at all.
    EXPECT_EQ(listen->port, c.port);
}

// An IPv6 address has colons of its own, so a port can follow it only after brackets, and bare
// "::" is an address as a whole. 65536 is one above the largest port.
INSTANTIATE_TEST_SUITE_P(
    Texts, ListenAddressTest,
    ::testing::Values(ListenCase{"Loopback", "127.0.0.1", "127.0.0.1", std::nullopt},
                      ListenCase{"AnyWithPort", "0.0.0.0:8088", "0.0.0.0", 8088},
                      ListenCase{"BracketedIPv6WithPort", "[::1]:0", "::1", 0},
                      ListenCase{"BareIPv6", "::", "::", std::nullopt},
                      ListenCase{"BracketedAnyIPv6", "[::]", "::", std::nullopt},
                      ListenCase{"NameIsNoAddress", "localhost", std::nullopt, std::nullopt},
                      ListenCase{"EmptyPort", "10.0.0.1:", std::nullopt, std::nullopt},
                      ListenCase{"PortTooLarge", "10.0.0.1:65536", std::nullopt, std::nullopt},
                      ListenCase{"PortNotANumber", "10.0.0.1:http", std::nullopt, std::nullopt},
                      ListenCase{"UnclosedBracket", "[::1:80", std::nullopt, std::nullopt},
                      ListenCase{"IPv4InBrackets", "[10.0.0.1]", std::nullopt, std::nullopt}),
    korvane::test::CaseName);

TEST(AccessRules, LoopbackKeepsTheMachineOnlyRulesWithoutAToken) {
    const AccessRules rules(AccessSettings{});
    EXPECT_TRUE(rules.Loopback());
    EXPECT_FALSE(rules.NeedsToken());
    EXPECT_TRUE(rules.Authorized(std::nullopt, std::nullopt));
    // Names match in either case, and the port is not held against the one served.
    for (const char* host : {"127.0.0.1", "127.0.0.1:8088", "LOCALHOST:1", "[::1]:8088"}) {
        EXPECT_TRUE(rules.HostAllowed(host)) << host;
    }
    // A loopback name must be the whole host and not just its beginning, a colon needs a port
    // behind it, and six digits are too many for one.
    for (const char* host : {"", "evil.example", "127.0.0.1.evil.example", "localhost:", "[::1]x",
                             "localhost:123456"}) {
        EXPECT_FALSE(rules.HostAllowed(host)) << host;
    }
    EXPECT_EQ(rules.AllowedNames(), "127.0.0.1, localhost or [::1]");
    EXPECT_TRUE(rules.OriginAllowed("http://localhost:8088", 8088));
    // Unlike the Host check, the Origin must carry the sandbox's own port: 8089 is another site
    // than 8088.
    EXPECT_FALSE(rules.OriginAllowed("http://localhost:8089", 8088));
}

TEST(AccessRules, AnotherAddressNeedsTheTokenAndTakesOnlyItsOwnNames) {
    // The settings are the address, further host names and the token; the empty token makes the
    // rules generate one.
    const AccessRules rules(AccessSettings{"10.1.2.3", {"sandbox.ci"}, {}});
    EXPECT_FALSE(rules.Loopback());
    ASSERT_TRUE(rules.NeedsToken());
    EXPECT_TRUE(rules.GeneratedToken());
    EXPECT_EQ(rules.Token().size(), 48u);
    // Two rule sets with the same address get different tokens, so a token is not derived from the
    // settings.
    EXPECT_NE(rules.Token(), AccessRules(AccessSettings{"10.1.2.3", {}, {}}).Token());
    EXPECT_TRUE(rules.HostAllowed("10.1.2.3:8088"));
    EXPECT_TRUE(rules.HostAllowed("Sandbox.CI"));
    EXPECT_FALSE(rules.HostAllowed("localhost:8088"));
    EXPECT_TRUE(rules.OriginAllowed("http://sandbox.ci:8088", 8088));

    const std::string& token = rules.Token();
    EXPECT_FALSE(rules.Authorized(std::nullopt, std::nullopt));
    EXPECT_TRUE(rules.Authorized("Bearer " + token, std::nullopt));
    // The scheme may be in lower case, and spaces around the token do not count.
    EXPECT_TRUE(rules.Authorized("bearer  " + token + " ", std::nullopt));
    // Just the first character is missing, so a token that matches in part is refused.
    EXPECT_FALSE(rules.Authorized("Bearer " + token.substr(1), std::nullopt));
    EXPECT_FALSE(rules.Authorized("Basic " + token, std::nullopt));
    // The cookie is found by its name between others; the next check shows that the right value
    // under another name does not count.
    EXPECT_TRUE(rules.Authorized(std::nullopt, "a=1; korvane-sandbox-token=" + token + "; b=2"));
    EXPECT_FALSE(rules.Authorized(std::nullopt, "other-token=" + token));
}

TEST(AccessRules, AGivenTokenIsKeptAndAWildcardTakesThisMachinesNames) {
    const AccessRules rules(AccessSettings{"0.0.0.0", {"::1"}, "0123456789abcdef0123"});
    EXPECT_FALSE(rules.GeneratedToken());
    EXPECT_EQ(rules.Token(), "0123456789abcdef0123");
    EXPECT_TRUE(rules.HostAllowed("127.0.0.1:8088"));
    // The wildcard says where to listen and is no name a client may use, so it is refused as a
    // Host.
    EXPECT_FALSE(rules.HostAllowed("0.0.0.0:8088"));
    // An IPv6 address needs brackets in a URL, or its colons would run into the port.
    EXPECT_EQ(AccessRules(AccessSettings{"::", {}, {}}).UrlHost(), "[::]");
}

}  // namespace
}  // namespace korvane::sandbox
