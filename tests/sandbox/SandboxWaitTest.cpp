// Waiting for a message without polling, and the health endpoints: a
// listing with ?wait= holds an empty page until a message fits or the time
// runs out; /livez and /readyz answer a health check whatever its Host.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"

namespace korvane::test {
namespace {

using nlohmann::json;
using SandboxWaitTest = SandboxFixture;
using Seconds = std::chrono::duration<double>;

TEST_F(SandboxWaitTest, AHeldListingIsAnsweredByTheMessageThatArrives) {
    // This number does not fit the filter below, so the listing has to stay held despite a message
    // being there.
    SendText("+49 170 9", "eine andere");
    const auto started = std::chrono::steady_clock::now();
    // launch::async forces a thread of its own; a deferred call would not start until get(), after
    // the send. %2B is the encoded plus sign, since a bare "+" in a query commonly reads as a
    // space. The filter finds "+49 170 1" although it is written without spaces.
    auto waiting = std::async(std::launch::async, [this] {
        return Get(sandbox_->Port(), "/api/v1/messages?to=%2B491701&wait=30");
    });
    // Whether the send comes before or after the listing is held, the
    // listing shows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SendText("+49 170 1", "endlich");
    const RawReply reply = waiting.get();
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json page = json::parse(reply.body);
    ASSERT_EQ(page.at("messages").size(), 1u) << reply.body;
    EXPECT_EQ(page.at("messages")[0].at("text"), "endlich");
    // The listing may wait 30 seconds, so finishing within 25 shows that the message ended the
    // wait.
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - started).count(), 25.0)
        << "answered by the message, not by the end of the wait";
}

TEST_F(SandboxWaitTest, AHeldInboxListingIsAnsweredByTheSmsThatArrives) {
    auto waiting = std::async(std::launch::async, [this] {
        return Get(sandbox_->Port(), "/api/v1/inbox?unread=true&wait=30");
    });
    // Gives the listing time to reach the sandbox and be held before the SMS arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // If this assertion fails, the test still does not end at once: the future from std::async
    // blocks in its destructor until the held request returns.
    ASSERT_EQ(
        SendJson(sandbox_->Port(), "POST", "/api/v1/inbox", R"({"from": "+491701", "text": "Ja"})")
            .status,
        201);
    const RawReply reply = waiting.get();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body).at("messages").size(), 1u) << reply.body;
}

TEST_F(SandboxWaitTest, AWaitThatRunsOutGivesTheEmptyPage) {
    // No MMS was sent, so the filter matches nothing and the full second passes. Running out of
    // time is a normal 200 with an empty page, not an error.
    const RawReply reply = Get(sandbox_->Port(), "/api/v1/messages?op=SendMMS&wait=1");
    ASSERT_EQ(reply.status, 200);
    const json page = json::parse(reply.body);
    EXPECT_EQ(page.at("total"), 0);
    EXPECT_TRUE(page.at("messages").empty());
    // no-store keeps an HTTP cache from keeping this empty page and serving it for a later
    // listing.
    EXPECT_NE(reply.head.find("Cache-Control: no-store"), std::string::npos) << reply.head;
    // A page that has messages does not wait at all.
    SendText("+49 170 1", "da");
    EXPECT_EQ(
        json::parse(Get(sandbox_->Port(), "/api/v1/messages?wait=60").body).at("messages").size(),
        1u);
}

TEST_F(SandboxWaitTest, AWaitPastItsCapOrGivenTwiceIsRefused) {
    // 61 is just past the longest wait allowed, 60, which the test above uses. The others are a
    // repeated parameter, a negative number and a word; each gets a 400 with an "error" in JSON
    // rather than being adjusted or ignored.
    for (const char* query : {"?wait=61", "?wait=1&wait=2", "?wait=-1", "?wait=soon"}) {
        const RawReply reply = Get(sandbox_->Port(), std::string("/api/v1/messages") + query);
        EXPECT_EQ(reply.status, 400) << query << ": " << reply.body;
        EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
    }
}

TEST_F(SandboxWaitTest, HealthEndpointsAnswerAnyHostWithoutTheApisRules) {
    for (const char* path : {"/livez", "/readyz"}) {
        // The request is written by hand to carry a Host that is not the loopback address the
        // sandbox is called on.
        const RawReply reply = Exchange(sandbox_->Port(), std::string("GET ") + path +
                                                              " HTTP/1.1\r\nHost: 10.1.2.3:8088\r\n"
                                                              "Connection: close\r\n\r\n");
        EXPECT_EQ(reply.status, 200) << path << reply.head;
        EXPECT_EQ(json::parse(reply.body), json({{"status", "ok"}})) << path;
    }
    // The path exists but does not take POST, hence 405 rather than 404.
    EXPECT_EQ(SendJson(sandbox_->Port(), "POST", "/livez").status, 405);
}

}  // namespace
}  // namespace korvane::test
