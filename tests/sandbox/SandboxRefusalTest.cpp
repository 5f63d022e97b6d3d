// What korvane-sandbox refuses so that it can be left running: requests
// that name another host (DNS rebinding), that come from another origin,
// API bodies that are not declared JSON or do not mean what they show. Every
// answer forbids content sniffing, and the page runs only its own script.
// Clients without credentials cannot fill the store or learn the account's
// user, a listing stays small, and a fault quotes no bytes of the request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "korvane/Errors.h"
#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/CaseName.h"

namespace korvane::test {
namespace {

using SandboxRefusalTest = SandboxFixture;

// Builds the request byte by byte, so a test can send a Host, target or header that an HTTP
// library might refuse or rewrite. Each line in headers must bring its own CRLF, because
// Content-Length follows directly after it. The length is taken from body.size(), so a NUL inside
// the body is counted and sent as well.
std::string Request(std::string_view method, std::string_view target, std::string_view host,
                    std::string_view headers = "", std::string_view body = "") {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: " + std::string(host) + "\r\nConnection: close\r\n" +
           std::string(headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// Returns the balance as JSON text, not as a number: a floating-point 100 is dumped as "100.0",
// and the comparisons expect that spelling. A reply without a balance makes at() throw, which
// fails the test.
std::string Balance(int port) {
    const RawReply account = Get(port, "/api/v1/account");
    return nlohmann::json::parse(account.body).at("balance").dump();
}

struct HostCase {
    const char* name;
    std::string host;  // "PORT" is replaced by the sandbox's port
    // The test only distinguishes 421 from anything else, so 200 here means "the host is accepted"
    // and is not compared with the reply.
    int status;        // for GET /api/v1/account
};

class SandboxHostTest : public SandboxFixture, public ::testing::WithParamInterface<HostCase> {};

TEST_P(SandboxHostTest, AnswersOnlyForThisMachinesNames) {
    std::string host = GetParam().host;
    if (const auto at = host.find("PORT"); at != std::string::npos)
        host.replace(at, 4, std::to_string(sandbox_->Port()));
    // The host check has to cover the API, the page, the service description and the event stream
    // alike, so every case goes through all four. The string_view in the comparison below makes it
    // compare characters; two const char* would compare addresses.
    for (const char* target : {"/api/v1/account", "/", "/send.asmx?WSDL", "/api/v1/events"}) {
        const RawReply reply =
            Exchange(sandbox_->Port(), Request(target == std::string_view("/api/v1/events")
                                                   ? "POST"  // a stream would stay open
                                                   : "GET",
                                               target, host));
        if (GetParam().status == 421) {
            EXPECT_EQ(reply.status, 421) << target;
            EXPECT_NE(reply.body.find("is not this machine"), std::string::npos) << reply.body;
            EXPECT_EQ(reply.body.find("demo"), std::string::npos) << "the account's user leaked";
        } else {
            // An accepted host may still get another error, as the POST to the event stream can,
            // so the exact status is left open.
            EXPECT_NE(reply.status, 421) << target;
        }
    }
}

// The refused names include ones that merely begin with an accepted name, which a prefix
// comparison would let through. A port that is not a number spoils an otherwise good name, and an
// empty Host value counts as a foreign one.
INSTANTIATE_TEST_SUITE_P(
    Hosts, SandboxHostTest,
    ::testing::Values(HostCase{"Address", "127.0.0.1", 200},
                      HostCase{"AddressAndPort", "127.0.0.1:PORT", 200},
                      HostCase{"LocalhostAnyCase", "LocalHost:PORT", 200},
                      HostCase{"Ipv6Loopback", "[::1]:PORT", 200},
                      HostCase{"RebindingName", "rebind.attacker.example:PORT", 421},
                      HostCase{"LocalhostAsPrefix", "localhost.attacker.example", 421},
                      HostCase{"AddressAsPrefix", "127.0.0.1.nip.example:PORT", 421},
                      HostCase{"PortNotANumber", "localhost:80x", 421}, HostCase{"Empty", "", 421}),
    CaseName);

// Both POST requests carry the same body and headers and differ only in target and Host. With a
// bare path the Host decides, and a foreign one gets 421. With a full URL in the request line, as
// a client sends it to an HTTP proxy, a foreign gateway name is answered with 200.
TEST_F(SandboxRefusalTest, SoapInOriginFormNeedsThisMachineAndTheProxyFormAnyGateway) {
    const std::string body =
        RequestEnvelope("QueryBalance", P("User", kUser) + P("Password", kPassword));
    const std::string headers =
        "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: " + QuotedActionOf("QueryBalance") +
        "\r\n";
    EXPECT_EQ(Exchange(sandbox_->Port(),
                       Request("POST", "/send.asmx", "rebind.attacker.example", headers, body))
                  .status,
              421);
    EXPECT_EQ(Exchange(sandbox_->Port(), Request("POST", "http://gateway.example/send.asmx",
                                                 "gateway.example", headers, body))
                  .status,
              200);

    // The description names the address asked for through the proxy, never
    // a Host header of another name.
    const RawReply wsdl =
        Exchange(sandbox_->Port(),
                 Request("GET", "http://gateway.example/send.asmx?WSDL", "attacker.example"));
    ASSERT_EQ(wsdl.status, 200);
    EXPECT_NE(wsdl.body.find("location=\"http://gateway.example/send.asmx\""), std::string::npos)
        << wsdl.body;
    EXPECT_EQ(wsdl.body.find("attacker"), std::string::npos);
}

struct WriteCase {
    const char* name;
    std::string method;
    std::string target;
    std::string headers;  // "ORIGIN" is replaced by the sandbox's own origin
    std::string body;
    // Any value other than 200 also makes the test check that the write changed nothing.
    int status;
};

class SandboxWriteTest : public SandboxFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SandboxWriteTest, TakesOnlyDeclaredJsonFromNoOtherOrigin) {
    const WriteCase& c = GetParam();
    std::string headers = c.headers;
    // The search is case-sensitive, so it passes over the header name "Origin" and finds the
    // marker after it. The result is an origin with the sandbox's port, although the Host sent
    // below has none.
    if (const auto at = headers.find("ORIGIN"); at != std::string::npos)
        headers.replace(at, 6, "http://127.0.0.1:" + std::to_string(sandbox_->Port()));
    const RawReply reply =
        Exchange(sandbox_->Port(), Request(c.method, c.target, "127.0.0.1", headers, c.body));
    EXPECT_EQ(reply.status, c.status) << reply.head << "\n" << reply.body;
    EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos) << reply.head;
    // A refused write must leave no trace: the balance is still the starting 100.0 and no fault
    // status is set. Both are read back whichever target the case wrote to, so each case has to
    // begin with that starting state.
    if (c.status != 200) {
        EXPECT_EQ(Balance(sandbox_->Port()), "100.0");
        EXPECT_EQ(nlohmann::json::parse(Get(sandbox_->Port(), "/api/v1/faults").body).at("status"),
                  nullptr);
    }
}

// Ends in CRLF so that a case can append a further header, and is a std::string so that + works
// with a literal.
const std::string kJson = "Content-Type: application/json\r\n";

INSTANTIATE_TEST_SUITE_P(
    Writes, SandboxWriteTest,
    ::testing::Values(
        WriteCase{"Json", "POST", "/api/v1/account", kJson, R"({"balance": 0.03})", 200},
        WriteCase{"JsonWithCharset", "POST", "/api/v1/account",
                  "Content-Type: Application/JSON; charset=utf-8\r\n", R"({"balance": 0.03})", 200},
        WriteCase{"OwnOrigin", "POST", "/api/v1/account", kJson + "Origin: ORIGIN\r\n",
                  R"({"balance": 0.03})", 200},
        WriteCase{"DeleteWithoutType", "DELETE", "/api/v1/faults", "", "", 200},
        WriteCase{"NoContentType", "POST", "/api/v1/account", "", R"({"balance": 0.03})", 415},
        WriteCase{"TextPlain", "POST", "/api/v1/faults", "Content-Type: text/plain\r\n",
                  R"({"status": 503})", 415},
        WriteCase{"FormEncoded", "POST", "/api/v1/account",
                  "Content-Type: application/x-www-form-urlencoded\r\n", R"({"balance": 0.03})",
                  415},
        WriteCase{"JsonAsAPrefix", "POST", "/api/v1/account", "Content-Type: application/jsonp\r\n",
                  R"({"balance": 0.03})", 415},
        WriteCase{"OtherOrigin", "POST", "/api/v1/account",
                  kJson + "Origin: http://127.0.0.1:1\r\n", R"({"balance": 0.03})", 403},
        WriteCase{"NullOrigin", "POST", "/api/v1/faults", kJson + "Origin: null\r\n",
                  R"({"status": 503})", 403},
        WriteCase{"OtherOriginDelete", "DELETE", "/api/v1/messages",
                  "Origin: http://attacker.example\r\n", "", 403},
        WriteCase{"DuplicateKeys", "POST", "/api/v1/faults", kJson,
                  R"({"status": "=", "status": 503})", 400},
        WriteCase{"DuplicateKeysNested", "POST", "/api/v1/faults", kJson,
                  R"({"latency": {"min": 1, "min": 2}})", 400},
        WriteCase{"NulByte", "POST", "/api/v1/account", kJson,
                  std::string(R"({"balance": 0.03})") + '\0', 400}),
    CaseName);

TEST_F(SandboxRefusalTest, EveryAnswerForbidsSniffingAndThePageRunsOnlyItsOwnScript) {
    for (const char* target : {"/", "/api/v1/account", "/send.asmx?WSDL", "/nowhere"}) {
        const RawReply reply = Get(sandbox_->Port(), target);
        EXPECT_NE(reply.head.find("X-Content-Type-Options: nosniff"), std::string::npos)
            << target << "\n"
            << reply.head;
    }
    // The page is fetched twice because a nonce that changes can only be seen by comparing two
    // answers.
    const RawReply first = Get(sandbox_->Port(), "/");
    const RawReply second = Get(sandbox_->Port(), "/");
    // Cuts out the header line from its name up to the CRLF. A missing header gives an empty
    // string, which fails the default-src check below, so the later check for unsafe-inline cannot
    // pass unnoticed on an absent policy.
    const auto policyOf = [](const RawReply& reply) {
        const auto at = reply.head.find("Content-Security-Policy: ");
        return at == std::string::npos ? std::string()
                                       : reply.head.substr(at, reply.head.find("\r\n", at) - at);
    };
    const std::string policy = policyOf(first);
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << first.head;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_NE(policy, policyOf(second)) << "the nonce must change with every page";
}

// The query is appended as given, so it has to bring its own question mark.
nlohmann::json Messages(int port, std::string_view query = "") {
    return nlohmann::json::parse(Get(port, "/api/v1/messages" + std::string(query)).body);
}

TEST_F(SandboxRefusalTest, ARefusedRequestKeepsOnlyAPreviewAndNamesNoUser) {
    const std::string huge(100000, 'x');
    try {
        proxy_->SendText(kUser, "falsch", "", "", "+49 170 1", huge, "6", "");
        FAIL() << "a wrong password was taken";
    } catch (const korvane::ERemotableException& e) {
        EXPECT_STREQ(e.what(), "Wrong user name or password.");
    }
    const std::string accepted = std::string(20000, 'y');
    // The refused request before this one used up no number: the first accepted message still gets
    // 1001.
    ASSERT_EQ(JobIdOf(SendText("+49 170 2", accepted)), 1001);

    const auto list = Messages(sandbox_->Port()).at("messages");
    // The list has the newest message first: index 0 is the accepted text, index 1 the refused
    // one. Both were stored, and the indexing below depends on there being two.
    ASSERT_EQ(list.size(), 2u);
    const std::string refused = list[1].at("text");
    // A refused text is cut much shorter than an accepted one, under 200 bytes against under 9000,
    // so failed logins take little room. The marker at the end gives the full length, here 100000.
    EXPECT_LT(refused.size(), 200u);
    EXPECT_TRUE(refused.ends_with("… (100000 bytes)")) << refused;
    EXPECT_EQ(list[1].at("fault"), "Wrong user name or password.");
    const std::string kept = list[0].at("text");
    EXPECT_LT(kept.size(), 9000u);
    EXPECT_TRUE(kept.ends_with("… (20000 bytes)")) << kept.substr(kept.size() - 40);
    // Neither the page nor the log names the account's user to a client
    // that got it wrong.
    EXPECT_EQ(sandbox_->Output().find("account is"), std::string::npos);
}

TEST_F(SandboxRefusalTest, AListingStaysSmallWhateverItsLimit) {
    const std::string text(8000, 'z');
    // 200 texts of 53 parts each cost more than the starting balance.
    ASSERT_EQ(SendJson(sandbox_->Port(), "POST", "/api/v1/account", R"({"balance": 10000})").status,
              200);
    // The accepted messages get consecutive numbers, which the paging check at the end relies on.
    for (int i = 0; i < 200; ++i) ASSERT_GT(JobIdOf(SendText("+49 170 1", text)), 0);
    const RawReply reply = Get(sandbox_->Port(), "/api/v1/messages?limit=10000");
    ASSERT_EQ(reply.status, 200);
    EXPECT_LT(reply.body.size(), 2u * 1024 * 1024);
    const auto page = nlohmann::json::parse(reply.body);
    EXPECT_EQ(page.at("total"), 200);
    // The limit of 10000 would admit all 200 messages, so a shorter page shows that something
    // other than the limit ended it. The total still counts all 200, which tells a client that
    // more remain.
    const std::size_t shown = page.at("messages").size();
    EXPECT_GT(shown, 100u);
    EXPECT_LT(shown, 200u);
    // The next page starts where this one ended.
    const auto next = Messages(sandbox_->Port(), "?offset=" + std::to_string(shown));
    // Without a limit a page holds at most 100 messages. If the first page showed 150, this one
    // has the remaining 50.
    EXPECT_EQ(next.at("messages").size(), 200u - shown > 100 ? 100 : 200u - shown);
    // Numbers fall by one from entry to entry. If the first page starts at 1200 and shows 150, the
    // next has to start at 1050, and 1050 + 150 gives 1200 again; a gap or an overlap between the
    // pages would break the sum.
    EXPECT_EQ(next.at("messages")[0].at("id").get<int>() + static_cast<int>(shown),
              page.at("messages")[0].at("id").get<int>());
}

// The password literal is split after \xDF because a hex escape takes in every hex digit that
// follows, and the "e" of the next part would be read as one.
TEST_F(SandboxRefusalTest, AFaultGivesThePositionNotTheBytesOfTheRequest) {
    // A Latin-1 password in a request declared UTF-8: libxml2 quotes the
    // bytes it could not read.
    const std::string body = RequestEnvelope("QueryBalance", P("User", kUser) + P("Password",
                                                                                  "gr\xFC\xDF"
                                                                                  "e-geheim"));
    const RawReply reply = PostSoap(sandbox_->Port(), body, QuotedActionOf("QueryBalance"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("not well-formed XML"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("(line "), std::string::npos) << reply.body;
    // The sandbox's own output is searched along with the reply, since the parser's message could
    // reach either. "Bytes:" and "0xFC" are how libxml2 would quote the input; "geheim" is the
    // readable end of the password.
    for (const std::string& seen : {reply.body, sandbox_->Output()}) {
        EXPECT_EQ(seen.find("Bytes:"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("0xFC"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("geheim"), std::string::npos) << seen;
    }
}

TEST_F(SandboxRefusalTest, SmallAnswersOfTheApiAreRight) {
    // Message 1001 has to exist: a path cut off at the NUL would then find it and answer 200, not
    // 400.
    ASSERT_EQ(JobIdOf(SendText("+49 170 1", "eins")), 1001);
    // A NUL would end the decoded path or value: /messages/1001%00junk is
    // not message 1001.
    for (const char* target : {"/api/v1/messages/1001%00junk", "/api/v1/messages?to=%2B49%00x"}) {
        // In the second target %2B stands for the plus sign, since a bare + in a query is commonly
        // decoded as a space.
        const RawReply reply = Get(sandbox_->Port(), target);
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
    }
    for (const char* target : {"/api/v1/messages", "/api/v1/account"}) {
        // HEAD has to give the status a GET would give, but no body, even for answers that are
        // built as JSON.
        const RawReply head = Exchange(sandbox_->Port(), Request("HEAD", target, "127.0.0.1"));
        EXPECT_EQ(head.status, 200) << target << "\n" << head.head;
        EXPECT_EQ(head.body, "");
    }
}

}  // namespace
}  // namespace korvane::test
