// --trace shows each exchange on standard error and never a password: not
// in the request, not echoed in the answer, not as an Authorization header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "korvane/SOAP_Velmora.h"
#include "service/xml/XmlWriter.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"
#include "tests/support/TempFiles.h"
#include "tools/cli/TraceRedaction.h"

namespace korvane::test {
namespace {

// Markup, quotes and characters beyond ASCII, so every spelling is tried.
const std::string kSecret = "p&<w>\"'ä€1";

void ExpectNoSecret(const std::string& text, std::string_view secret) {
    for (const std::string& form :
         {std::string(secret), korvane::soap::EscapeXml(secret, korvane::soap::Quotes::Keep),
          korvane::soap::EscapeXml(secret, korvane::soap::Quotes::Escape)}) {
        EXPECT_EQ(text.find(form), std::string::npos) << "secret as " << form << " in:\n" << text;
    }
}

struct TracedCase {
    const char* operation;
    const char* passwordParam;
    const char* more = nullptr;  // a further argument the operation needs
};

void PrintTo(const TracedCase& c, std::ostream* os) { *os << c.operation; }

class TraceOfOperation : public ::testing::TestWithParam<TracedCase> {};

TEST_P(TraceOfOperation, ShowsTheExchangeWithPasswordsHidden) {
    const std::string op = GetParam().operation;
    // The answer echoes the password in a header entry the call ignores.
    const std::string answer = SoapEnvelope(
        OperationElement(op + "Response", "<" + op + "Result>accepted</" + op + "Result>"),
        "<EchoedPassword xmlns=\"urn:echo\">" +
            korvane::soap::EscapeXml(kSecret, korvane::soap::Quotes::Keep) + "</EchoedPassword>");
    LoopbackServer server([&answer](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", answer)};
    });
    const TempFile file(std::string(kSecret) + "\n");

    std::vector<std::string> args{"--trace", "--endpoint", server.URL(), op,
                                  std::string(GetParam().passwordParam) + "=@" + file.Path()};
    if (GetParam().more != nullptr) args.emplace_back(GetParam().more);
    const ProcessResult run = RunCli(args);

    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "accepted\n");
    // The real password went to the server; only the trace hides it.
    EXPECT_EQ(ReadOperation(server.Requests().at(0)).Param(GetParam().passwordParam).text, kSecret);
    for (const std::string& must :
         {std::string("POST /send.asmx HTTP/1.1"),
          std::string("SOAPAction: \"") + NS_send::ServiceNamespace, "<" + op,
          std::string("HTTP/1.1 200 OK"), std::string("accepted"), std::string("***")}) {
        EXPECT_NE(run.err.find(must), std::string::npos) << must << " in:\n" << run.err;
    }
    ExpectNoSecret(run.err, kSecret);
    EXPECT_EQ(run.err.find("€1"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, TraceOfOperation,
                         ::testing::Values(TracedCase{"SendText", "Password"},
                                           TracedCase{"SendSimpleSMS3", "PASSWORD"},
                                           TracedCase{"SendSimpleSMS4", "PASS"},
                                           TracedCase{"Velmo", "password", "SmsTyp=6"}),
                         [](const auto& info) { return std::string(info.param.operation); });

struct BodyCase {
    const char* name;
    const char* body;
    const char* hidden;  // must be gone
    const char* kept;    // must stay
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class RedactedBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RedactedBody, HidesPasswordLikeContent) {
    const BodyCase& c = GetParam();
    const std::string out = cli::RedactBody(c.body);
    EXPECT_EQ(out.find(c.hidden), std::string::npos) << out;
    EXPECT_NE(out.find("***"), std::string::npos) << out;
    EXPECT_NE(out.find(c.kept), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RedactedBody,
    ::testing::Values(
        BodyCase{"PrefixedAndEscaped",
                 "<e><a:Password xmlns:a=\"urn:x\">p&amp;w&lt;</a:Password><User>alice</User></e>",
                 "p&amp;w", "<User>alice</User>"},
        BodyCase{"Cdata", "<e><pass><![CDATA[top<secret]]></pass><n>1</n></e>", "top<secret",
                 "<n>1</n>"},
        BodyCase{"MarkupInside", "<e><UserPassword><b>hidden</b></UserPassword></e>", "hidden",
                 "UserPassword"},
        BodyCase{"Attribute", "<e><login PassWord=\"hidden\" user=\"alice\"/></e>", "hidden",
                 "alice"},
        BodyCase{"NotWellFormed", "<html><Password a=\"1\">hidden</Password><br></html>", "hidden",
                 "<br>"},
        BodyCase{"NotWellFormedPrefixed", "<x><m:PASS>hidden</m:PASS><p>kept", "hidden", "<p>kept"},
        BodyCase{"NestedSameName", "<e><Pass><Pass>in</Pass>hidden</Pass><n>1</n></e>", "hidden",
                 "<n>1</n>"},
        BodyCase{"SingleQuotedAttributeWithMarkup",
                 "<e><login passwd='a>b\"hidden' user=\"alice\"/></e>", "hidden", "alice"},
        BodyCase{"UnquotedAttribute", "<form><input password=hidden name=alice></form>", "hidden",
                 "alice"},
        BodyCase{"EndTagInCData", "<e><Password><![CDATA[</Password>hidden]]></Password><n/></e>",
                 "hidden", "<n/>"},
        BodyCase{"CommentLooksLikeAPassword",
                 "<e><!-- <Password> --><n>kept</n><Password>hidden</Password></e>", "hidden",
                 "<!-- <Password> --><n>kept</n><Password>***</Password>"},
        BodyCase{"UnclosedPassword", "<e><Password>hidden", "hidden", "<e><Password>"},
        // A name with two colons: its local part is all after the first one.
        BodyCase{"TwoColonsInAName", "<e><a:Pass:x>hidden</a:Pass:x><n>1</n></e>", "hidden",
                 "<n>1</n>"}),
    korvane::test::CaseName);

TEST(RedactedHead, HidesCredentialsHeaders) {
    const std::string out = cli::RedactHead(
        "POST /send.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWxpY2U6cw==\r\n"
        "proxy-authorization: Digest username=\"a\"\r\n\r\n");
    EXPECT_EQ(out.find("YWxpY2U6cw=="), std::string::npos) << out;
    EXPECT_EQ(out.find("Digest"), std::string::npos) << out;
    EXPECT_NE(out.find("Authorization: ***"), std::string::npos) << out;
    EXPECT_NE(out.find("proxy-authorization: ***"), std::string::npos) << out;
    EXPECT_NE(out.find("Host: 127.0.0.1"), std::string::npos) << out;
}

// Only what stands where a password stands is hidden; everything else is
// shown as it went over the wire, so the masked value is the one difference.
TEST(CliTrace, ShowsTheExchangeByteForByteButThePassword) {
    const std::string answer =
        "<?xml version=\"1.0\"?>\n<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\">\n  <soap:Body><SendTextResponse xmlns=\"" +
        std::string(NS_send::ServiceNamespace) +
        "\"><SendTextResult>e demo</SendTextResult><Leer></Leer><Ja   a='1' /></SendTextResponse>"
        "</soap:Body>\n</soap:Envelope>";
    LoopbackServer server([&answer](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(200, "OK", answer)};
    });
    for (const char* password : {"e", "demo"}) {
        SCOPED_TRACE(password);
        const ProcessResult run =
            RunCli({"--trace", "--endpoint", server.URL(), "SendText", "User=demo",
                    std::string("Password=") + password, "Caption=", "SMSText=Hello there"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string sent = server.Requests().back().body;
        std::string masked = sent;
        const std::string field = std::string("<Password>") + password + "</Password>";
        ASSERT_NE(masked.find(field), std::string::npos) << sent;
        masked.replace(masked.find(field), field.size(), "<Password>***</Password>");
        EXPECT_NE(run.err.find(masked), std::string::npos) << masked << "\nin:\n" << run.err;
        EXPECT_NE(run.err.find(answer), std::string::npos) << answer << "\nin:\n" << run.err;
        EXPECT_NE(run.err.find("<User>demo</User>"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("<Caption></Caption>"), std::string::npos) << run.err;
    }
}

// The trace keeps its lines, but a terminal escape in the status line or a
// CR in the body shows escaped instead of acting on the terminal.
TEST(CliTrace, ServerControlCharactersAreEscaped) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(404, "\x1b]0;pwned\aGone", "over\rwritten\x1b[2J")};
    });
    const CliResult run = RunCli({"--endpoint", server.URL(), "--trace", "QueryBalance", "User=a"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("404 \\x1b]0;pwned\\x07Gone\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("over\\rwritten\\x1b[2J"), std::string::npos) << run.err;
    for (const unsigned char c : run.err) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << +c;
}

}  // namespace
}  // namespace korvane::test
