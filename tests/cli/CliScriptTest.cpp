// korvane-cli in a script: --json for every outcome, deadlines, given
// credentials, --retry only before the request left, KORVANE_ENDPOINT and
// --batch over one connection, each against a loopback server that shows
// the case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

using nlohmann::json;

// The one JSON object standard output must hold, on one line.
json OnlyObject(const CliResult& run) {
    // Expectations rather than assertions, because gtest's ASSERT macros need a function returning
    // void. Parsing still runs after a failure, and text that is not JSON throws, which also fails
    // the test.
    EXPECT_TRUE(run.out.ends_with('\n')) << run.out;
    // The first newline must be the last character, so a second line fails here.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    return json::parse(run.out);
}

// The JSON lines of a batch's standard output.
std::vector<json> Lines(const std::string& out) {
    // Cuts at each newline: for "{}\n[]\n" the pieces start at 0 and 3, and the search from 6
    // finds nothing and ends. Text after the last newline is left out, so callers check the number
    // of lines.
    std::vector<json> lines;
    for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos;
         pos = end + 1) {
        lines.push_back(json::parse(out.substr(pos, end - pos)));
    }
    return lines;
}

// A complete call, so tests that use it vary only the options, the environment and the server.
const std::vector<std::string> kQuery = {"QueryBalance", "User=a", "Password=b"};

// Puts the options before the call: Args({"--json"}) gives --json QueryBalance User=a Password=b.
std::vector<std::string> Args(std::vector<std::string> options,
                              const std::vector<std::string>& call = kQuery) {
    options.insert(options.end(), call.begin(), call.end());
    return options;
}

// --json: each outcome as its own shape, with the exit status unchanged.
struct JsonCase {
    const char* name;
    Reply reply;
    int exitCode;
    // Only a subset is compared, one level deep; further members in the output do not fail the
    // case.
    json expected;  // the members that must be there, as given
};

// Lets gtest print the case's name in its messages instead of the bytes of the struct. It has to
// be in the namespace of JsonCase to be found.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonOutcome : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonOutcome, OneObjectOfItsShape) {
    const JsonCase& c = GetParam();
    LoopbackServer server([&c](const RecordedRequest&) { return c.reply; });
    const CliResult run = RunCli(Args({"--json", "--endpoint", server.URL()}));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const json object = OnlyObject(run);
    EXPECT_EQ(object["operation"], "QueryBalance");
    for (const auto& [key, value] : c.expected.items()) {
        // Nested objects are compared member by member, so {"kind": "http", "status": 404} matches
        // an error object that also carries a message.
        if (value.is_object()) {
            for (const auto& [inner, innerValue] : value.items()) {
                EXPECT_EQ(object[key][inner], innerValue) << key << "." << inner << ": " << object;
            }
        } else {
            EXPECT_EQ(object[key], value) << key << ": " << object;
        }
    }
    // People still read the failure on standard error.
    if (c.exitCode != 0) {
        // The JSON on standard output comes in addition to the labelled message, not in place of
        // it.
        EXPECT_TRUE(run.err.starts_with("korvane-cli: ")) << run.err;
    }
}

// The statuses separate the outcomes: 0 for a result, 3 for a SOAP fault, 4 for a connection lost
// after the request was sent, and 1 for an HTTP error or an answer that is not SOAP.
const JsonCase kJsonCases[] = {
    {"Result", {ResultReply("QueryBalance", "12.50 \xE2\x82\xAC")}, 0, {{"result", "12.50 €"}}},
    {"Fault",
     {LoopbackServer::HttpReply(
         500, "Internal Server Error",
         SoapEnvelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Konto gesperrt"
                      "</faultstring><faultactor>http://gw/billing</faultactor>"
                      "<detail><why>0</why></detail></soap:Fault>"))},
     3,
     {{"fault",
       {{"code", "soap:Server"},
        {"string", "Konto gesperrt"},
        {"actor", "http://gw/billing"},
        {"detail", "<why>0</why>"}}}}},
    {"HttpStatus",
     {LoopbackServer::HttpReply(404, "Not Found", "gone")},
     1,
     {{"error", {{"kind", "http"}, {"status", 404}}}}},
    {"Transport",
     {"", Reply::Then::Reset},
     4,
     {{"error", {{"kind", "transport"}, {"requestSent", true}}}}},
    {"Answer",
     {LoopbackServer::HttpReply(200, "OK", "<html>Wartung</html>")},
     1,
     {{"error", {{"kind", "answer"}}}}},
    // A reason phrase that is not UTF-8: replaced, flagged, still JSON.
    {"InvalidUtf8",
     {LoopbackServer::HttpReply(404, "Nicht \xFF\xFE da", "")},
     1,
     {{"invalidUtf8", true}, {"error", {{"kind", "http"}, {"status", 404}}}}},
};

INSTANTIATE_TEST_SUITE_P(Cli, JsonOutcome, ::testing::ValuesIn(kJsonCases),
                         korvane::test::CaseName);

TEST(CliJson, InvalidBytesAreReplacedInTheMessage) {
    // The space after \xFF ends the hex escape; without it the letters of "da" would be read as
    // further hex digits.
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(404, "Nicht \xFF da", "")};
    });
    const json object = OnlyObject(RunCli(Args({"--json", "--endpoint", server.URL()})));
    const std::string message = object["error"]["message"];
    // The byte FF cannot occur in UTF-8. It becomes one U+FFFD, written here as its three UTF-8
    // bytes, and the text around it stays.
    EXPECT_NE(message.find("Nicht \xEF\xBF\xBD da (404)"), std::string::npos) << message;
}

// Even a command line that cannot be used must give a script its one object, with status 2.
TEST(CliJson, UsageErrorsAreObjectsToo) {
    const CliResult unknown = RunCli({"--json", "NoSuchOperation"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(OnlyObject(unknown)["error"]["kind"], "usage");

    const CliResult badOption = RunCli({"--json", "--no-such-option", "QueryBalance"});
    EXPECT_EQ(badOption.exitCode, 2);
    const json object = OnlyObject(badOption);
    // Null although QueryBalance stands on the command line, because the bad option before it
    // already ended the parsing.
    EXPECT_TRUE(object["operation"].is_null());
    EXPECT_EQ(object["error"]["kind"], "usage");
}

TEST(CliJson, CancelledPromptIsAnObject) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "",
                                               "WWW-Authenticate: Basic realm=\"gw\"\r\n")};
    });
    // Only standard input is the terminal; standard output stays a pipe, so the prompt on standard
    // error does not mix with the JSON.
    CliOnTerminal cli(Args({"--json", "--endpoint", server.URL()}));
    ASSERT_TRUE(cli.WaitForError("User name: "));
    // An empty user name cancels the prompt.
    cli.Type("\n");
    const CliResult run = cli.Finish();
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_EQ(OnlyObject(run)["error"]["kind"], "cancelled");
}

// --retry sends again only when the request certainly did not leave.
TEST(CliRetry, RetriesAConnectionRefused) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx";
    const CliResult run = RunCli(Args({"--json", "--retry", "2", "--endpoint", dead}));
    // Status 1 and not 4: the kind is transport in both cases, but here the request never left, so
    // a script may send it again.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(OnlyObject(run)["error"]["kind"], "transport");
    // Two retries make three attempts, with waits of 1 s and 2 s, so this test takes about 3 s.
    EXPECT_NE(run.err.find("; retry 1 of 2 in 1 s\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; retry 2 of 2 in 2 s\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("retry 3"), std::string::npos) << run.err;
}

// The server reads the request and closes without a byte of answer. The operation may have been
// carried out by then, so sending it again could do it twice: three retries are allowed and still
// exactly one request arrives.
TEST(CliRetry, NeverAfterTheRequestWasRead) {
    LoopbackServer server([](const RecordedRequest&) { return Reply{"", Reply::Then::Close}; });
    const CliResult run = RunCli(Args({"--retry", "3", "--endpoint", server.URL()}));
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(run.err.find("retry"), std::string::npos) << run.err;
}

// The first wait would be 1 s, as the test of the refused connection shows, which does not fit
// into 0.5 s. The call therefore ends with its first failure and announces no retry.
TEST(CliRetry, NoWaitBeyondMaxTime) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/send.asmx";
    const CliResult run = RunCli(Args({"--retry", "5", "--max-time", "0.5", "--endpoint", dead}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.find("retry"), std::string::npos) << run.err;
}

// A server that takes the request and never answers.
TEST(CliDeadline, MaxTimeEndsTheCallAndSaysSo) {
    LoopbackServer server([](const RecordedRequest&) { return Reply{"", Reply::Then::Hang}; });
    const CliResult run = RunCli(Args({"--json", "--max-time", "1", "--endpoint", server.URL()}));
    // Status 4, since the request was sent and its effect is unknown.
    EXPECT_EQ(run.exitCode, 4);
    const json object = OnlyObject(run);
    EXPECT_EQ(object["error"]["kind"], "transport");
    EXPECT_NE(std::string(object["error"]["message"]).find("--max-time of 1 s passed"),
              std::string::npos)
        << object;
}

// Bytes keep arriving here, so a limit on silence alone would not end the call; the deadline has
// to cover the whole of it. The answer must be long enough to take more than 1 s at this pace.
TEST(CliDeadline, MaxTimeBoundsADrippingAnswer) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{ResultReply("QueryBalance", std::string(4000, 'x')), Reply::Then::Close,
                     std::chrono::milliseconds(5)};
    });
    const CliResult run = RunCli(Args({"--max-time", "1", "--endpoint", server.URL()}));
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("--max-time of 1 s passed"), std::string::npos) << run.err;
}

TEST(CliDeadline, SecondsMustBePositiveNumbers) {
    // "1.2.3" starts with a valid number, so a parser that stops at the first odd character would
    // accept it. The empty string is still passed as an argument of its own, so the option has a
    // value, just not a number.
    for (const char* bad : {"0", "-1", "abc", "1.2.3", ""}) {
        const CliResult run = RunCli(Args({"--connect-timeout", bad}));
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_NE(run.err.find("--connect-timeout needs"), std::string::npos) << run.err;
    }
}

// A server that asks once and takes anna:Secret only.
Reply Guarded(const RecordedRequest& request) {
    // Compares the whole header, so a stray newline or space in the password is refused as well.
    // It keeps no count: wrong credentials get the same 401 as none.
    if (request.Header("authorization") == "Basic " + Base64Of("anna:Secret")) {
        return {ResultReply("QueryBalance", "5.00")};
    }
    return {LoopbackServer::HttpReply(401, "Unauthorized", "",
                                      "WWW-Authenticate: Basic realm=\"gw\"\r\n")};
}

// Standard input is a pipe, so nobody could be asked; the empty standard error shows that no
// prompt was tried.
TEST(CliCredentials, AnsweredFromTheEnvironmentWithoutATerminal) {
    LoopbackServer server(Guarded);
    const CliResult run = RunCliWith({"KORVANE_HTTP_PASSWORD=Secret"},
                                     Args({"--http-user", "anna", "--endpoint", server.URL()}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "5.00\n");
    EXPECT_EQ(run.err, "");
}

TEST(CliCredentials, FromAFileAndASecondRefusalIsTheStatus) {
    LoopbackServer server(Guarded);
    // The files end in a newline as an editor would leave them. Guarded accepts only
    // "anna:Secret", so the first run succeeds only if that newline is dropped.
    const TempFile right("Secret\n"), wrong("nope\n");
    const CliResult ok = RunCli(Args(
        {"--http-user", "anna", "--http-password-file", right.Path(), "--endpoint", server.URL()}));
    EXPECT_EQ(ok.exitCode, 0) << ok.err;

    const CliResult refused = RunCli(Args({"--json", "--http-user", "anna", "--http-password-file",
                                           wrong.Path(), "--endpoint", server.URL()}));
    // The 401 after the credentials were sent is reported like any other HTTP status, with no
    // further question.
    EXPECT_EQ(refused.exitCode, 1);
    const json object = OnlyObject(refused);
    EXPECT_EQ(object["error"]["status"], 401);
    EXPECT_NE(refused.err.find("Unauthorized (401)"), std::string::npos) << refused.err;
    // The refused password must not turn up in the message.
    EXPECT_EQ(refused.err.find("nope"), std::string::npos) << refused.err;
}

// A user name without a password is a usage error, and the message names the variable that could
// supply it.
TEST(CliCredentials, AUserNeedsAPassword) {
    const CliResult run = RunCli(Args({"--http-user", "anna"}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("KORVANE_HTTP_PASSWORD"), std::string::npos) << run.err;
}

TEST(CliEndpointVariable, IsTheDefaultAndTheOptionWins) {
    // The two servers differ only in their answer, so the printed amount tells which one was
    // called.
    LoopbackServer chosen(
        [](const RecordedRequest&) { return Reply{ResultReply("QueryBalance", "1.00")}; });
    LoopbackServer other(
        [](const RecordedRequest&) { return Reply{ResultReply("QueryBalance", "2.00")}; });
    EXPECT_EQ(RunCliWith({"KORVANE_ENDPOINT=" + chosen.URL()}, kQuery).out, "1.00\n");
    EXPECT_EQ(
        RunCliWith({"KORVANE_ENDPOINT=" + chosen.URL()}, Args({"--endpoint", other.URL()})).out,
        "2.00\n");
    // A bad address from the environment is a usage error.
    EXPECT_EQ(RunCliWith({"KORVANE_ENDPOINT=ftp://x/"}, kQuery).exitCode, 2);
}

// --batch: in order over one keep-alive connection, one JSON line per call.
std::string Line(std::string_view recipient, std::string_view extra = {}) {
    // Line("7") gives {"operation":"SendText","params":{"User":"u","Recipient":"7"}} and a
    // newline. Further parameters go in through extra, which must begin with a comma; nothing is
    // escaped, so both arguments must already be valid inside JSON.
    return R"({"operation":"SendText","params":{"User":"u","Recipient":")" +
           std::string(recipient) + "\"" + std::string(extra) + "}}\n";
}

// Both answers keep the connection open, the fault too; otherwise the count of connections in the
// batch test would mean nothing.
Reply AnswerOrFault(const RecordedRequest& request) {
    const SentOperation sent = ReadOperation(request);
    if (sent.Param("Recipient").text == "bad") {
        return {LoopbackServer::HttpReply(500, "Internal Server Error",
                                          LoopbackServer::FaultEnvelope("soap:Client", "nein")),
                Reply::Then::KeepAlive};
    }
    // Echoes the parameters between single spaces, so one that was not sent shows as an empty
    // place: recipient 7 with password pw and no text gives "OK 7 pw " with a space at the end.
    return {
        ResultReply("SendText", "OK " + sent.Param("Recipient").text + " " +
                                    sent.Param("Password").text + " " + sent.Param("SMSText").text),
        Reply::Then::KeepAlive};
}

TEST(CliBatch, InOrderOnOneConnectionWithThePasswordFilled) {
    LoopbackServer server(AnswerOrFault);
    const TempFile password("pw\n");
    std::string input;
    for (int i = 0; i < 50; ++i) input += Line(std::to_string(i));
    // The blank line is skipped without a result: 50 calls and this one make 51 output lines.
    input += "\n" + Line("x", R"(,"Password":"own","SMSText":"@/etc/passwd")");
    const CliResult run = RunCli(
        {"--endpoint", server.URL(), "--password-file", password.Path(), "--batch", "-"}, input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<json> lines = Lines(run.out);
    // An assertion, because the checks below index into the lines.
    ASSERT_EQ(lines.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(lines[i]["result"], "OK " + std::to_string(i) + " pw ") << lines[i];
    }
    // A password given on the line stays; @ is literal text, no file is read.
    EXPECT_EQ(lines[50]["result"], "OK x own @/etc/passwd");
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(run.err, "");  // no progress line on a pipe
}

TEST(CliBatch, StopsAtTheFirstFailureOrKeepsGoing) {
    LoopbackServer server(AnswerOrFault);
    // One success, one fault, one line that is not JSON and one more success, so that both a
    // refused call and an unreadable line are followed by something.
    const std::string input = Line("1") + Line("bad") + "{not json\n" + Line("4");

    const CliResult stopped = RunCli({"--endpoint", server.URL(), "--batch", "-"}, input);
    EXPECT_EQ(stopped.exitCode, 3);
    std::vector<json> lines = Lines(stopped.out);
    // The failed call still gets its output line; the lines after it are neither sent nor
    // reported.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["fault"]["string"], "nein");
    EXPECT_NE(stopped.err.find("line 2: nein"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("batch stopped at its first failure, line 2; 2 calls sent"),
              std::string::npos)
        << stopped.err;

    const CliResult all =
        RunCli({"--endpoint", server.URL(), "--keep-going", "--batch", "-"}, input);
    EXPECT_EQ(all.exitCode, 3);  // the first failure's status
    lines = Lines(all.out);
    ASSERT_EQ(lines.size(), 4u);
    // Two spaces at the end: no password file is given here, so both password and text are empty.
    EXPECT_EQ(lines[0]["result"], "OK 1  ");
    EXPECT_TRUE(lines[1].contains("fault"));
    // The unreadable line gets an object in its own place, so output and input lines still match
    // up. Its operation is null because none could be read.
    EXPECT_EQ(lines[2]["error"]["kind"], "usage");
    EXPECT_TRUE(lines[2]["operation"].is_null());
    EXPECT_EQ(lines[3]["result"], "OK 4  ");
}

TEST(CliBatch, TakesNoOperationOnTheCommandLine) {
    EXPECT_EQ(RunCli({"--batch", "-", "QueryBalance"}).exitCode, 2);
    // Keeping going has a meaning only for a batch, so the option without --batch is a usage error
    // too.
    EXPECT_EQ(RunCli({"--keep-going", "QueryBalance"}).exitCode, 2);
}

}  // namespace
}  // namespace korvane::test
