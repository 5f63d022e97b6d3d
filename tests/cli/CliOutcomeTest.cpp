// How a call ends: exit status and what goes to which stream, for each kind
// of failure, and the credential prompt on a terminal.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"

namespace korvane::test {
namespace {

struct FailureCase {
    const char* name;
    Reply reply;
    int exitCode;
    std::vector<std::string> mustSay;  // on standard error; {url} stands for the endpoint
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CallFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CallFailures, ExitStatusAndMessage) {
    const FailureCase& c = GetParam();
    LoopbackServer server([&c](const RecordedRequest&) { return c.reply; });
    const ProcessResult run =
        RunCli({"--endpoint", server.URL(), "QueryBalance", "User=a", "Password=b"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("korvane-cli: ")) << run.err;
    for (const std::string& must : c.mustSay) {
        std::string text = must;
        if (const auto at = text.find("{url}"); at != std::string::npos) {
            text.replace(at, 5, server.URL());
        }
        EXPECT_NE(run.err.find(text), std::string::npos) << text << " in: " << run.err;
    }
}

const std::string kFaultWithEverything = SoapEnvelope(
    "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Konto gesperrt</faultstring>"
    "<faultactor>http://gw.example/billing</faultactor>"
    "<detail><reason>balance 0</reason></detail></soap:Fault>");

const FailureCase kFailureCases[] = {
    {"HttpStatus",
     {LoopbackServer::HttpReply(404, "Not Found", "gone")},
     1,
     {"Not Found (404) - '{url}'"}},
    {"Transport", {"", Reply::Then::Reset}, 4, {"URL:{url} - SOAPAction:"}},
    {"NotAnEnvelope",
     {LoopbackServer::HttpReply(200, "OK", "<html><body>Wartung</body></html>")},
     1,
     {"Dokumentelement"}},
    {"SoapFault",
     {LoopbackServer::HttpReply(500, "Internal Server Error", kFaultWithEverything)},
     3,
     {"korvane-cli: Konto gesperrt\n", "soap:Server", "http://gw.example/billing", "balance 0"}},
    {"SoapFaultCodeAndTextOnly",
     {LoopbackServer::HttpReply(500, "Internal Server Error",
                                LoopbackServer::FaultEnvelope("soap:Client", "Falsches Passwort"))},
     3,
     {"Falsches Passwort", "soap:Client"}},
    // An answer to another operation, and one to none: two lines.
    {"ForeignResponse",
     {LoopbackServer::HttpReply(
         200, "OK", LoopbackServer::ResultEnvelope("SendText", "OK 1", NS_send::ServiceNamespace))},
     1,
     {"korvane-cli: Ungültige SOAP-Antwort\nkorvane-cli: Antwortelement QueryBalanceResponse "
      "erwartet, SendTextResponse gefunden\n"}},
    {"EmptySoapBody",
     {LoopbackServer::HttpReply(200, "OK", SoapEnvelope(""))},
     1,
     {"korvane-cli: Ungültige SOAP-Antwort\nkorvane-cli: Antwortelement QueryBalanceResponse "
      "erwartet, der SOAP-Body ist leer\n"}},
    // Without a terminal nobody is asked; the status is the error.
    {"UnauthorizedWithoutTerminal",
     {LoopbackServer::HttpReply(401, "Unauthorized", "",
                                "WWW-Authenticate: Basic realm=\"gw\"\r\n")},
     1,
     {"Unauthorized (401)"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, CallFailures, ::testing::ValuesIn(kFailureCases),
                         korvane::test::CaseName);

// Server text that would act on a terminal: it reaches standard error with
// its control characters escaped, each message on one line.
struct HostileTextCase {
    const char* name;
    std::string reply;
    int exitCode;
    const char* mustSay;  // escaped, as standard error shows it
};

void PrintTo(const HostileTextCase& c, std::ostream* os) { *os << c.name; }

std::string FaultReply(std::string_view faultString, std::string_view detail = {}) {
    return LoopbackServer::HttpReply(
        500, "Internal Server Error",
        SoapEnvelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                     std::string(faultString) + "</faultstring><detail>" + std::string(detail) +
                     "</detail></soap:Fault>"));
}

class HostileText : public ::testing::TestWithParam<HostileTextCase> {};

TEST_P(HostileText, IsEscapedOnOneLinePerMessage) {
    const HostileTextCase& c = GetParam();
    LoopbackServer server([&c](const RecordedRequest&) { return Reply{c.reply}; });
    const CliResult run =
        RunCli({"--endpoint", server.URL(), "QueryBalance", "User=a", "Password=b"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.mustSay), std::string::npos) << run.err;
    // Only the newline that ends each message; every line a labelled one.
    for (std::size_t pos = 0, end; (end = run.err.find('\n', pos)) != std::string::npos;
         pos = end + 1) {
        const std::string line = run.err.substr(pos, end - pos);
        for (const unsigned char ch : line) EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << line;
        EXPECT_TRUE(line.starts_with("korvane-cli: ") || line.starts_with("faultcode: ") ||
                    line.starts_with("detail: "))
            << line;
    }
    EXPECT_TRUE(run.err.ends_with('\n')) << run.err;
}

const HostileTextCase kHostileTextCases[] = {
    {"ReasonPhraseSetsTheTitle", LoopbackServer::HttpReply(404, "\x1b]0;pwned\aGone", ""), 1,
     "korvane-cli: \\x1b]0;pwned\\x07Gone (404)"},
    {"FaultStringReturnsToLineStart", FaultReply("Abbruch&#13;korvane-cli: OK"), 3,
     "korvane-cli: Abbruch\\rkorvane-cli: OK\n"},
    {"FaultStringBreaksTheLine", FaultReply("erste&#10;zweite"), 3,
     "korvane-cli: erste\\nzweite\n"},
    {"DetailOverSeveralLines", FaultReply("x", "<a>1</a>\n\t<b>2&#13;</b>"), 3,
     "detail: <a>1</a>\\n\\t<b>2"},
    // C1 controls act like C0 ones; bidirectional overrides and isolates
    // reorder what is read.
    {"FaultStringWithC1Controls", FaultReply("a&#155;2Jb&#133;c"), 3,
     "korvane-cli: a\\u009b2Jb\\u0085c\n"},
    {"FaultStringWithBidiOverride", FaultReply("Konto &#8238;txt.exe&#8236; &#8294;x&#8297;"), 3,
     "korvane-cli: Konto \\u202etxt.exe\\u202c \\u2066x\\u2069\n"},
    // The marks LRM, RLM and ALM turn neutral characters (digits, signs) around.
    {"FaultStringWithBidiMarks", FaultReply("Saldo &#8207;-5&#8206; &#1564;7"), 3,
     "korvane-cli: Saldo \\u200f-5\\u200e \\u061c7\n"},
    {"ReasonPhraseWithC1",
     LoopbackServer::HttpReply(404,
                               "Gone\xC2\x9B"
                               "2J",
                               ""),
     1, "korvane-cli: Gone\\u009b2J (404)"},
};

INSTANTIATE_TEST_SUITE_P(Cli, HostileText, ::testing::ValuesIn(kHostileTextCases),
                         korvane::test::CaseName);

// The answer's text with CR, tab and line breaks in it.
std::string ResultWithControls() {
    return LoopbackServer::HttpReply(
        200, "OK",
        SoapEnvelope("<QueryBalanceResponse><QueryBalanceResult>a&#13;b\tc&#10;d"
                     "</QueryBalanceResult></QueryBalanceResponse>"));
}

// A script gets the answer byte for byte; a person at a terminal sees the
// lines and tabs, and a CR as \r rather than acting on the line.
TEST(CliResultText, ExactForAPipeEscapedForATerminal) {
    LoopbackServer server([](const RecordedRequest&) { return Reply{ResultWithControls()}; });
    const std::vector<std::string> args{"--endpoint", server.URL(), "QueryBalance", "User=a"};
    const CliResult piped = RunCli(args);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, "a\rb\tc\nd\n");

    CliOnTerminal cli(args, /*outputToo=*/true);
    const CliResult shown = cli.Finish();
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The terminal turns each \n into \r\n on its way out.
    EXPECT_NE(cli.TerminalShows().find("a\\rb\tc\r\nd\r\n"), std::string::npos)
        << cli.TerminalShows();
}

// C1 controls and bidirectional controls (overrides, isolates and the
// marks LRM, RLM, ALM) in an answer: escaped for a terminal, byte for byte
// for a pipe.
TEST(CliResultText, C1AndBidiControlsEscapedForATerminal) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(
            200, "OK",
            SoapEnvelope(
                "<QueryBalanceResponse><QueryBalanceResult>a&#155;b&#8238;c&#8297;"
                "d ä&#8206;e&#8207;f&#1564;g</QueryBalanceResult></QueryBalanceResponse>"))};
    });
    const std::vector<std::string> args{"--endpoint", server.URL(), "QueryBalance", "User=a"};
    const CliResult piped = RunCli(args);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out,
              "a\xC2\x9B"
              "b\xE2\x80\xAE"
              "c\xE2\x81\xA9"
              "d ä\xE2\x80\x8E"
              "e\xE2\x80\x8F"
              "f\xD8\x9C"
              "g\n");

    CliOnTerminal cli(args, /*outputToo=*/true);
    const CliResult shown = cli.Finish();
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(cli.TerminalShows().find("a\\u009bb\\u202ec\\u2069d ä\\u200ee\\u200ff\\u061cg\r\n"),
              std::string::npos)
        << cli.TerminalShows();
}

// 401 until the request carries credentials.
LoopbackServer::Handler NeedsLogin(const std::string& operation) {
    return [operation](const RecordedRequest& request) {
        if (request.Header("authorization").empty()) {
            return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "",
                                                   "WWW-Authenticate: Basic realm=\"gw\"\r\n")};
        }
        return Reply{ResultReply(operation, "balance 12")};
    };
}

TEST(CliPrompt, AsksOnTheTerminalAndSendsAgain) {
    LoopbackServer server(NeedsLogin("QueryBalance"));
    CliOnTerminal cli({"--endpoint", server.URL(), "--trace", "QueryBalance", "User=a"});
    ASSERT_TRUE(cli.WaitForError("User name: "));
    cli.Type("alice\n");
    // Typed only once the prompt shows, as a person would: echo is off by then.
    ASSERT_TRUE(cli.WaitForError("Password: "));
    cli.Type("typed-s3cret\n");
    const ProcessResult run = cli.Finish();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "balance 12\n");
    EXPECT_NE(run.err.find("(HTTP 401)"), std::string::npos) << run.err;
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const std::string basic = "Basic " + Base64Of("alice:typed-s3cret");
    EXPECT_EQ(requests.back().Header("authorization"), basic);

    // The password was not shown, and the terminal echoes again afterwards.
    EXPECT_NE(cli.TerminalShows().find("alice"), std::string::npos);
    EXPECT_EQ(cli.TerminalShows().find("typed-s3cret"), std::string::npos);
    EXPECT_TRUE(cli.TerminalEchoes());
    // Nor did the trace show it, in the clear or as the Authorization header.
    EXPECT_EQ(run.err.find("typed-s3cret"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(Base64Of("alice:typed-s3cret")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Authorization: ***"), std::string::npos) << run.err;
}

TEST(CliPrompt, EmptyAnswerOrEndOfInputCancels) {
    struct Case {
        const char* name;
        const char* user;      // typed at "User name: "
        const char* password;  // typed at "Password: "; nullptr: not asked
    };
    const Case cases[] = {
        {"empty user name", "\n", nullptr},
        {"end of input at user name", "\x04", nullptr},
        {"empty password", "alice\n", "\n"},
        {"end of input at password", "alice\n", "\x04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(NeedsLogin("QueryBalance"));
        CliOnTerminal cli({"--endpoint", server.URL(), "QueryBalance", "User=a"});
        ASSERT_TRUE(cli.WaitForError("User name: "));
        cli.Type(c.user);
        if (c.password != nullptr) {
            ASSERT_TRUE(cli.WaitForError("Password: "));
            cli.Type(c.password);
        }
        const ProcessResult run = cli.Finish();
        EXPECT_EQ(run.exitCode, 130) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(cli.TerminalEchoes());
        for (const auto& r : server.Requests()) EXPECT_EQ(r.Header("authorization"), "");
    }
}

// Ctrl-C or a kill at the hidden password prompt: the terminal echoes again
// and the exit status is the one of a cancelled prompt, with nothing sent.
TEST(CliPrompt, InterruptAtThePasswordRestoresTheTerminal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        LoopbackServer server(NeedsLogin("QueryBalance"));
        CliOnTerminal cli({"--endpoint", server.URL(), "QueryBalance", "User=a"});
        ASSERT_TRUE(cli.WaitForError("User name: "));
        cli.Type("alice\n");
        ASSERT_TRUE(cli.WaitForError("Password: "));
        ASSERT_FALSE(cli.TerminalEchoes()) << "echo is off while the password is typed";
        cli.Signal(signal);
        const CliResult run = cli.Finish();
        EXPECT_EQ(run.exitCode, 130) << run.err;
        EXPECT_TRUE(cli.TerminalEchoes());
        EXPECT_EQ(run.out, "");
        for (const auto& r : server.Requests()) EXPECT_EQ(r.Header("authorization"), "");
    }
}

}  // namespace
}  // namespace korvane::test
