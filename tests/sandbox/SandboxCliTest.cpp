// korvane-cli, run as a user runs it, against a real korvane-sandbox: the
// commands run.sh prints when there is no display, a fault's exit status,
// WSDL mode, and the build's own gateway address through http_proxy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/sandbox/InboxLines.h"
#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFiles.h"
#include "tools/sandbox/gateway/Account.h"

namespace korvane::test {
namespace {

using SandboxCliTest = SandboxFixture;

// `password` becomes the child's standard input, where Password=@- reads it, so it does not appear
// among the arguments. The batch test passes its JSON lines through the same parameter.
ProcessResult Cli(const std::vector<std::string>& args, std::string_view password,
                  const std::vector<std::string>& environment = {}) {
    return RunProcess(KORVANE_CLI_PATH, args, password, environment);
}

// The fixture's account starts at 100.00 and one message costs 0.09, which leaves 99.91. The
// second call is a process of its own, so the lower balance must come from the sandbox.
TEST_F(SandboxCliTest, SendsAndTheBalanceGoesDown) {
    const std::string endpoint = sandbox_->EndpointURL();
    const ProcessResult sent = Cli({"--endpoint", endpoint, "SendText", "User=demo", "Password=@-",
                                    "Recipient=+491701234567", "SMSText=Hallo von der Shell"},
                                   kPassword);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91\n");

    const ProcessResult balance =
        Cli({"--endpoint", endpoint, "QueryBalance", "User=demo", "Password=@-"}, kPassword);
    EXPECT_EQ(balance.exitCode, 0) << balance.err;
    EXPECT_EQ(balance.out, "99.91\n");
    // The log comes from another process and may arrive after the client has ended, so it is
    // waited for, not read once.
    EXPECT_TRUE(sandbox_->WaitForOutput(
        "SendText to=\"+491701234567\" text=\"Hallo von der Shell\" -> OK JobId=1001"));
}

// Exit status 3 stands for a SOAP fault. Standard output must stay empty, so that a script reading
// the balance never takes the error text for one.
TEST_F(SandboxCliTest, AWrongPasswordIsAFault) {
    const ProcessResult result =
        Cli({"--endpoint", sandbox_->EndpointURL(), "QueryBalance", "User=demo", "Password=@-"},
            "falsch");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Wrong user name or password."), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("soap:Client"), std::string::npos) << result.err;
}

// No --endpoint is given: the address to call comes from the service description, and the log line
// checks that it names this very sandbox.
TEST_F(SandboxCliTest, WsdlModeUsesTheSandboxsServiceDescription) {
    const ProcessResult result = Cli({"--wsdl", sandbox_->EndpointURL() + "?WSDL", "StornoOpenJob",
                                      "User=demo", "Password=@-", "JobId=42"},
                                     kPassword);
    // The message about job 42 is the gateway's own answer, so the call got past reading the
    // description and reached the account.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("Job 42 does not exist."), std::string::npos) << result.err;
    EXPECT_TRUE(sandbox_->WaitForOutput("GET /send.asmx?WSDL -> service description for " +
                                        sandbox_->EndpointURL()));

    // SMSText is left out and SendDate has no seconds; the send must still succeed and the answer
    // gives the time with :00 added. The job is 1001, so the failed cancellation before it used up
    // no number.
    const ProcessResult sent =
        Cli({"--wsdl", sandbox_->EndpointURL() + "?WSDL", "SendText", "User=demo", "Password=@-",
             "Recipient=+491701234567", "SendDate=2099-12-31 12:00"},
            kPassword);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out,
              "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91 SendDate=2099-12-31 12:00:00\n");
}

// Without --endpoint the client keeps its built-in address, and the proxy variable, set for this
// child only, leads the request to the sandbox's port. The log line proves that it arrived there.
TEST_F(SandboxCliTest, TheBuildsGatewayAddressReachesTheSandboxThroughHttpProxy) {
    const std::string proxy = "http_proxy=http://127.0.0.1:" + std::to_string(sandbox_->Port());
    const ProcessResult result =
        Cli({"QueryBalance", "User=demo", "Password=@-"}, kPassword, {proxy});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "100.00\n");
    EXPECT_TRUE(sandbox_->WaitForOutput("QueryBalance -> 100.00"));
}

// Each rehearsed failure as korvane-cli meets it.
struct Injected {
    const char* name;
    std::vector<std::string> flags;
    // 0 is success, 1 an HTTP error status, 3 a fault and 4 a connection lost after sending. The
    // test also derives from it whether the message must be marked as injected and left uncharged.
    int exitCode;
    std::string message;  // part of korvane-cli's standard error, or its output
    std::string logged;   // part of the sandbox's log line
    // Only the beginning is compared, so headers and body may follow. Lines end in a bare \n here.
    std::string raw;      // how the stored raw answer begins
};

// The failures are set by start options, so each case starts its own sandbox instead of using the
// shared fixture.
class SandboxInjectedTest : public ::testing::TestWithParam<Injected> {};

// One send is checked from three sides: what korvane-cli reports, what the sandbox logs, and what
// its JSON API says was stored and charged.
TEST_P(SandboxInjectedTest, KorvaneCliSeesItWithTheRightExitStatus) {
    const Injected& injected = GetParam();
    std::vector<std::string> args{"--user", kUser, "--password", kPassword};
    args.insert(args.end(), injected.flags.begin(), injected.flags.end());
    SandboxProcess sandbox(args);
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    EXPECT_TRUE(sandbox.WaitForOutput("rehearsing failures: "));

    const ProcessResult sent = Cli({"--endpoint", sandbox.EndpointURL(), "SendText", "User=demo",
                                    "Password=@-", "Recipient=+491701234567", "SMSText=Probe"},
                                   kPassword);
    EXPECT_EQ(sent.exitCode, injected.exitCode) << sent.err;
    // Both streams are searched together because the latency case has its text on standard output
    // and the failures have theirs on standard error.
    EXPECT_NE((sent.out + sent.err).find(injected.message), std::string::npos) << sent.err;
    EXPECT_TRUE(sandbox.WaitForOutput(injected.logged)) << sandbox.Output();

    // The store shows what the client was told, marked as injected, and an
    // injected failure costs nothing.
    const bool failed = injected.exitCode != 0;  // 4 too: a drop after the request was read
    const RawReply messages = Get(sandbox.Port(), "/api/v1/messages");
    const auto list = nlohmann::json::parse(messages.body).at("messages");
    // Exactly one entry: a failed call is stored as well, and a client that silently tried again
    // would leave a second.
    ASSERT_EQ(list.size(), 1u) << messages.body;
    // False for the latency case: a delayed answer is still the regular one, and it is charged
    // 0.09.
    EXPECT_EQ(list[0].at("injected"), failed);
    EXPECT_EQ(nlohmann::json::parse(Get(sandbox.Port(), "/api/v1/account").body).at("balance"),
              failed ? 100.0 : 99.91);
    // Its raw exchange: the request as sent, the password masked, and what
    // the client got, or that it got nothing.
    const auto raw = nlohmann::json::parse(
        Get(sandbox.Port(),
            "/api/v1/messages/" + std::to_string(list[0].at("id").get<int>()) + "/raw")
            .body);
    EXPECT_NE(raw.at("request").get<std::string>().find("<Password>***</Password>"),
              std::string::npos)
        << raw;
    // The whole document is searched, so the password may not show up in the answer part either.
    EXPECT_EQ(raw.dump().find(kPassword), std::string::npos);
    EXPECT_TRUE(raw.at("answer").get<std::string>().starts_with(injected.raw)) << raw;
}

// A rate of 1 makes the failure certain, so no case depends on chance. Latency is the one case
// that succeeds, and so the one that expects a balance of 99.91.
INSTANTIATE_TEST_SUITE_P(
    Faults, SandboxInjectedTest,
    ::testing::Values(Injected{"Fault",
                               {"--fault-rate", "1"},
                               3,
                               "A fault injected by korvane-sandbox",
                               "-> injected fault: A fault injected",
                               "HTTP/1.1 500 Internal Server Error\n"},
                      Injected{"Drop",
                               {"--drop-rate", "1"},
                               4,
                               "Empty reply from server",
                               "-> injected drop: connection closed without an answer",
                               "(no answer: the connection was closed)"},
                      Injected{"Status",
                               {"--status", "503"},
                               1,
                               "(503)",
                               "-> injected HTTP 503",
                               "HTTP/1.1 503 Service Unavailable\n"},
                      // A drop wins over the others.
                      Injected{"DropBeforeStatusAndFault",
                               {"--drop-rate", "1", "--status", "503", "--fault-rate", "1"},
                               4,
                               "Empty reply from server",
                               "-> injected drop",
                               "(no answer: the connection was closed)"},
                      Injected{"Latency",
                               {"--latency", "20-40"},
                               0,
                               "OK JobId=1001",
                               " ms of injected latency)",
                               "HTTP/1.1 200 OK\n"}),
    CaseName);

// The pairs cover a reversed range, a negative number, a rate above 1, a word in place of a
// number, a status below 100 and trailing characters after a valid number.
TEST(SandboxInjectedFlagsTest, ABadSettingIsAUsageError) {
    for (const std::vector<std::string>& flags :
         std::vector<std::vector<std::string>>{{"--latency", "500-100"},
                                               {"--latency", "-5"},
                                               {"--fault-rate", "2"},
                                               {"--drop-rate", "viel"},
                                               {"--status", "99"},
                                               {"--status", "503x"}}) {
        // Port 0 lets the system choose, so a setting accepted by mistake would not also collide
        // with a port in use.
        std::vector<std::string> args{"--port", "0"};
        args.insert(args.end(), flags.begin(), flags.end());
        const ProcessResult result = RunProcess(KORVANE_SANDBOX_PATH, args);
        EXPECT_EQ(result.exitCode, 2) << flags[0] << " " << flags[1];
        // The message has to name the flag at fault, as in "korvane-sandbox: --latency takes".
        EXPECT_NE(result.err.find("korvane-sandbox: " + flags[0] + " takes"), std::string::npos)
            << result.err;
    }
}

// Received SMS put in through the API, read back through each of the six
// receiving operations by korvane-cli, field for field.
TEST_F(SandboxCliTest, EachReceivingOperationReadsBackTheMessagesPutIn) {
    // Chosen to break a line-based format: semicolons, all three kinds of line end, backslashes
    // that only look like escapes, a sender that is no number, XML's special characters and text
    // beyond Latin script. The order matters, as the reads are compared with this list as a whole.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"+49 170 1", "Ja; passt;"},
        {"+491702", "zwei\r\nZeilen\nund\rCR"},
        {"Paketdienst", "\\; ist kein Trenner, \\n kein Umbruch, \\"},
        {"+491703", "\"Anführung\" und 'so' <&>"},
        {"+491704", "Привет, 你好, مرحبا, 👍"},
    };
    for (const auto& [from, text] : sent) {
        const nlohmann::json message = {
            {"from", from}, {"text", text}, {"received", "2030-01-31 10:00"}};
        // PostSoap serves as a plain POST here: no SOAPAction, and the content type and target are
        // replaced by those of the JSON API.
        const RawReply reply = PostSoap(sandbox_->Port(), message.dump(), std::nullopt,
                                        "application/json", "/api/v1/inbox");
        ASSERT_EQ(reply.status, 201) << reply.body;
    }
    // Runs one receiving operation and returns sender and text in the shape of `sent`, so the two
    // can be compared directly; `more` carries the date parameter of those operations that take
    // one.
    const auto read = [&](const std::string& operation, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--endpoint", sandbox_->EndpointURL(), operation, "User=demo",
                                      "Password=@-"};
        args.insert(args.end(), more.begin(), more.end());
        const ProcessResult result = Cli(args, kPassword);
        EXPECT_EQ(result.exitCode, 0) << operation << ": " << result.err;
        std::string answer = result.out;
        // Just one line end is removed, so any further one would still count as part of the
        // answer.
        if (answer.ends_with('\n')) answer.pop_back();  // korvane-cli's own line end
        std::vector<std::pair<std::string, std::string>> got;
        // Field 2 is the sender, 3 the receiving number and 4 the text. The size check does not
        // stop the test, but at() throws on a short line instead of reading past its end.
        for (const auto& fields : korvane::test::ReadInboxLines(answer)) {
            EXPECT_EQ(fields.size(), 5u);
            EXPECT_EQ(fields.at(3), korvane::sandbox::DefaultOwnNumber);
            got.emplace_back(fields.at(2), fields.at(4));
        }
        return got;
    };
    using Got = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(read("GetNewRecivedSMS"), sent);
    // The other spelling of the operation finds nothing, so both share one record of what was
    // already fetched.
    EXPECT_EQ(read("GetNewRecivedSMS2"), Got{}) << "each message once";
    for (const char* op : {"RecivedSMS", "RecivedSMS2"}) {
        // Reading by date ignores that record: all five come back although they were fetched
        // above. A bare date counts from midnight, so 10:00 lies after it.
        EXPECT_EQ(read(op, {"strLastDate=2030-01-31"}), sent) << op;
        // The five named one time; the store keeps them a millisecond apart.
        EXPECT_EQ(read(op, {"strLastDate=2030-01-31T10:00:00.004"}), Got{}) << op;
        // The five are kept at 10:00:00.000 to .004 and only later ones are returned: after .003
        // the fifth is left, after .004 none.
        EXPECT_EQ(read(op, {"strLastDate=2030-01-31T10:00:00.003"}), Got{sent.back()}) << op;
    }
    for (const char* op : {"GetRecivedSMS", "GetRecivedSMS2"}) {
        // SearchDate picks a single day and is tried in both notations, the German one for the day
        // itself and the ISO one for the day after, which has no messages.
        EXPECT_EQ(read(op, {"SearchDate=31.01.2030"}), sent) << op;
        EXPECT_EQ(read(op, {"SearchDate=2030-02-01"}), Got{}) << op;
    }
    const RawReply later = PostSoap(sandbox_->Port(), R"({"from": "+491", "text": "später"})",
                                    std::nullopt, "application/json", "/api/v1/inbox");
    ASSERT_EQ(later.status, 201) << later.body;
    // Only the message added last is new. The parentheses around Got keep the macro from splitting
    // its argument at the comma inside the braces.
    EXPECT_EQ(read("GetNewRecivedSMS2"), (Got{{"+491", "später"}}));
}

// A thousand SendText lines in one --batch: one JSON line per message, in
// order, each with its job and the balance 0.09 lower than the one before.
TEST(SandboxCliBatch, AThousandMessagesLineByLine) {
    // A proxy variable inherited from the caller could otherwise divert the calls to 127.0.0.1.
    UnsetProxyEnvironment();
    SandboxProcess sandbox({"--user", kUser, "--password", kPassword, "--balance", "1000.00"});
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    // The password goes through a file because standard input is taken by the batch.
    const TempFile password(std::string(kPassword) + "\n");
    constexpr int kCalls = 1000;
    std::string input;
    for (int i = 0; i < kCalls; ++i) {
        input += R"({"operation":"SendText","params":{"User":")" + std::string(kUser) +
                 R"(","Recipient":"+49170)" + std::to_string(1000000 + i) +
                 R"(","SMSText":"Nachricht )" + std::to_string(i) + "\"}}\n";
    }
    const ProcessResult run = Cli(
        {"--endpoint", sandbox.EndpointURL(), "--password-file", password.Path(), "--batch", "-"},
        input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Start of the next unread line; after the loop it must equal the length of the output, which
    // rules out extra lines at the end.
    std::size_t pos = 0;
    for (int i = 0; i < kCalls; ++i) {
        const std::size_t end = run.out.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "line " << i + 1 << " missing";
        const nlohmann::json line = nlohmann::json::parse(run.out.substr(pos, end - pos));
        pos = end + 1;
        // Whole cents avoid rounding errors: i = 0 gives 99991, printed as 999.91, and i = 999
        // gives 91000, printed as 910.00 thanks to the two-digit padding.
        const long cents = 100000 - 9L * (i + 1);
        char balance[32];
        std::snprintf(balance, sizeof balance, "%ld.%02ld", cents / 100, cents % 100);
        // Whole objects are compared, so an additional member in a line fails as well. The job
        // number 1001 + i also proves that the answers come in input order.
        EXPECT_EQ(line,
                  (nlohmann::json{{"operation", "SendText"},
                                  {"result", "OK JobId=" + std::to_string(1001 + i) +
                                                 " Recipients=1 Cost=0.09 Balance=" + balance}}))
            << "line " << i + 1;
    }
    EXPECT_EQ(pos, run.out.size());
}

}  // namespace
}  // namespace korvane::test
