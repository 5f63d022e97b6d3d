// The inbox through the running korvane-sandbox: --inbox-file loads messages
// at start (a bad file is a usage error), each received SMS is an "inbox"
// event and a log line, and --reply-after or /api/v1/settings make every
// sent message come back as a reply.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

using nlohmann::json;

// The status check does not stop the test, but json::parse throws on a body that is not JSON,
// which fails it.
json Inbox(int port) {
    const RawReply reply = Get(port, "/api/v1/inbox");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
}

// Runs the real program three times: with a good file, with the same file plus a bad line, and
// with a path that does not exist. The last two must end with exit code 2.
TEST(SandboxInboxFileTest, LoadsEveryLineAtStartAndRefusesABadOne) {
    TempDir dir;
    const std::string path = dir.Path() + "/inbox.jsonl";
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the sandbox reads it.
    std::ofstream(path) << R"({"from": "+491701", "text": "eins; zwei"})"
                        << "\n\n"
                        << R"({"from": "Bank", "text": "Привет", "to": "+4930",)"
                        << R"( "received": "2030-01-31T11:00:00Z"})"
                        << "\n";
    {
        SandboxProcess sandbox({"--inbox-file", path});
        ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
        const json inbox = Inbox(sandbox.Port());
        // Two messages from three lines: the blank one is skipped without an error.
        ASSERT_EQ(inbox.at("total"), 2) << inbox;
        // Newest received first: the one of 2030 leads.
        EXPECT_EQ(inbox.at("messages")[1].at("text"), "eins; zwei");
        EXPECT_EQ(inbox.at("messages")[0].at("from"), "Bank");
        EXPECT_EQ(inbox.at("messages")[0].at("to"), "+4930");
        EXPECT_TRUE(sandbox.WaitForOutput("inbox from=\"Bank\" to=\"+4930\" text=\"Привет\""));
    }
    std::ofstream(path, std::ios::app) << R"({"from": "+491", "txt": "vertippt"})"
                                       << "\n";
    const ProcessResult bad =
        RunProcess(KORVANE_SANDBOX_PATH, {"--port", "0", "--inbox-file", path});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("line 4: unknown member 'txt'"), std::string::npos) << bad.err;
    const ProcessResult missing = RunProcess(
        KORVANE_SANDBOX_PATH, {"--port", "0", "--inbox-file", dir.Path() + "/none.jsonl"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read --inbox-file"), std::string::npos) << missing.err;
}

using SandboxInboxTest = SandboxFixture;

// Listens on a raw connection and posts only after the stream's greeting has arrived. Posted
// earlier, the message could go out before the listener is registered, and the test would wait for
// an event that had already passed.
TEST_F(SandboxInboxTest, EachReceivedSmsIsAnInboxEvent) {
    const UniqueFd events = Connect(sandbox_->Port());
    SendAll(events.Get(), "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string got;
    char buf[4096];
    // recv may cut the stream anywhere, so the pieces are collected and the whole is searched. A
    // result of 0 or less means that the connection ended or failed.
    while (got.find(": korvane-sandbox events") == std::string::npos) {
        const ssize_t n = recv(events.Get(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << got;
        got.append(buf, static_cast<std::size_t>(n));
    }
    const RawReply posted = SendJson(sandbox_->Port(), "POST", "/api/v1/inbox",
                                     R"({"from": "+491", "text": "Ja\npasst"})");
    ASSERT_EQ(posted.status, 201) << posted.body;
    const std::string marker = "event: inbox\ndata: ";
    // The event is complete at the first blank line after its marker. The search starts at the
    // marker because the HTTP header already ends in a blank line.
    while (got.find(marker) == std::string::npos ||
           got.find("\n\n", got.find(marker)) == std::string::npos) {
        const ssize_t n = recv(events.Get(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << got;
        got.append(buf, static_cast<std::size_t>(n));
    }
    // Takes the data line up to its line break. The break inside the text is escaped in JSON and
    // does not end it early. Comparing parsed values leaves the order of members out of it.
    const auto at = got.find(marker) + marker.size();
    EXPECT_EQ(json::parse(got.substr(at, got.find('\n', at) - at)), json::parse(posted.body));
}

// The steps share one sandbox and depend on their order, since job ids count up from 1001 and the
// final total covers all the jobs sent.
TEST(SandboxReplyTest, EverySentMessageGetsAReplyFromItsRecipient) {
    UnsetProxyEnvironment();
    SandboxProcess sandbox({"--user", kUser, "--password", kPassword, "--reply-after", "10"});
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    EXPECT_TRUE(sandbox.WaitForOutput("rehearsing replies: each recipient answers after 10 ms"));
    auto proxy = NS_send::CreateSendSoapProxy(false, sandbox.EndpointURL());
    EXPECT_EQ(JobIdOf(proxy->SendText(kUser, kPassword, "", "K", "+49 170 1, +49 170 2",
                                      "Schöne Grüße aus dem Süden, bis bald", "6", "")),
              1001);
    // 20 characters, not bytes: the umlauts stay whole.
    const std::string reply = "text=\"Re: Schöne Grüße aus dem\"";
    // "Schöne Grüße aus dem" has 6+1+5+1+3+1+3 = 20 characters. Cut at 20 bytes, it would stop
    // after "aus", as three of its letters take two bytes each.
    ASSERT_TRUE(sandbox.WaitForOutput("inbox from=\"+49 170 1\" to=\"+4915199990000\" " + reply));
    ASSERT_TRUE(sandbox.WaitForOutput("inbox from=\"+49 170 2\" to=\"+4915199990000\" " + reply));
    // A job cancelled before it goes out gets no reply.
    EXPECT_EQ(JobIdOf(proxy->SendText(kUser, kPassword, "", "K", "+49 170 3", "nie", "6",
                                      "2099-12-31T23:59:00")),
              1002);
    EXPECT_TRUE(proxy->StornoOpenJob(kUser, kPassword, 1002).starts_with("OK JobId=1002"));

    // Switched off at run time, and back on with another delay.
    const RawReply settings = Get(sandbox.Port(), "/api/v1/settings");
    EXPECT_EQ(json::parse(settings.body), json::parse(R"({"replyAfter": 10})"));
    RawReply changed =
        SendJson(sandbox.Port(), "POST", "/api/v1/settings", R"({"replyAfter": null})");
    EXPECT_EQ(json::parse(changed.body), json::parse(R"({"replyAfter": null})"));
    // Sent while replies are off. It must still have no reply after they are switched on again.
    proxy->SendText(kUser, kPassword, "", "K", "+49 170 4", "ohne Antwort", "6", "");
    // 0 is a delay like any other and turns replies on, whereas null turns them off.
    changed = SendJson(sandbox.Port(), "POST", "/api/v1/settings", R"({"replyAfter": 0})");
    EXPECT_EQ(changed.status, 200) << changed.body;
    proxy->SendText(kUser, kPassword, "", "K", "+49 170 5", "kurz", "6", "");
    // Waiting for this reply makes sure it is stored before the inbox is counted: two from the
    // first job and this one make three.
    ASSERT_TRUE(
        sandbox.WaitForOutput("inbox from=\"+49 170 5\" to=\"+4915199990000\" text=\"Re: kurz\""));
    const json inbox = Inbox(sandbox.Port());
    EXPECT_EQ(inbox.at("total"), 3) << inbox;
    EXPECT_EQ(inbox.dump().find("ohne Antwort"), std::string::npos);
    EXPECT_EQ(inbox.dump().find("Re: nie"), std::string::npos);

    const RawReply bad =
        SendJson(sandbox.Port(), "POST", "/api/v1/settings", R"({"replyAfter": 600001})");
    // 600001 is one past the range. Neither this nor the unknown member below may change the
    // setting, which has to read 0 afterwards.
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(json::parse(bad.body).at("error").get<std::string>().find("0 to 600000"),
              std::string::npos);
    EXPECT_EQ(SendJson(sandbox.Port(), "POST", "/api/v1/settings", R"({"reply": 5})").status, 400);
    EXPECT_EQ(json::parse(Get(sandbox.Port(), "/api/v1/settings").body),
              json::parse(R"({"replyAfter": 0})"));
    EXPECT_EQ(RunProcess(KORVANE_SANDBOX_PATH, {"--port", "0", "--reply-after", "-1"}).exitCode, 2);
}

}  // namespace
}  // namespace korvane::test
