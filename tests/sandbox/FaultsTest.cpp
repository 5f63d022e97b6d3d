// Rehearsed failures set through the API (GET, POST, DELETE /api/v1/faults)
// and the event stream /api/v1/events: bad settings are a 400 that changes
// nothing, each request gets its event, and neither an answer held back by
// an injected latency nor an open event stream delays the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "korvane/Errors.h"
#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/CaseName.h"

namespace korvane::test {
namespace {

using nlohmann::json;

// A status other than 200 is recorded and the body is still parsed. A body that isn't JSON makes
// parse throw, which fails the calling test.
json Faults(int port) {
    const RawReply reply = Get(port, "/api/v1/faults");
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body);
}

using SandboxFaultTest = SandboxFixture;

TEST_F(SandboxFaultTest, FaultsAreSetReadAndClearedThroughTheApi) {
    const int port = sandbox_->Port();
    // Both sides are compared as parsed JSON, so member order, spacing and 0 against 0.0 make no
    // difference.
    EXPECT_EQ(Faults(port), json::parse(R"({"latency": {"min": 0, "max": 0}, "faultRate": 0,
                                            "dropRate": 0, "status": null})"));

    // Members left out keep their value.
    ASSERT_EQ(
        SendJson(port, "POST", "/api/v1/faults", R"({"faultRate": 1, "latency": "10-20"})").status,
        200);
    ASSERT_EQ(SendJson(port, "POST", "/api/v1/faults", R"({"dropRate": 0})").status, 200);
    // The latency went in as the text "10-20" and reads back as an object with min 10 and max 20.
    EXPECT_EQ(Faults(port), json::parse(R"({"latency": {"min": 10, "max": 20}, "faultRate": 1,
                                            "dropRate": 0, "status": null})"));
    // A faultRate of 1 hits each call, so the outcome doesn't depend on chance. The exception is
    // caught by hand because its fault code and text are checked too.
    try {
        proxy_->QueryBalance(kUser, kPassword);
        ADD_FAILURE() << "no injected fault";
    } catch (const korvane::ERemotableException& e) {
        EXPECT_EQ(e.FaultCode(), "soap:Server");
        EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(sandbox_->WaitForOutput(
        "QueryBalance -> injected fault: A fault injected by korvane-sandbox"));

    // What GET shows can be posted back as it is.
    const json shown = Faults(port);
    // Clearing first makes the comparison after the next post meaningful: without it, the old
    // values would still be there even if that post did nothing.
    ASSERT_EQ(SendJson(port, "DELETE", "/api/v1/faults").status, 200);
    EXPECT_EQ(Faults(port).at("faultRate"), 0);
    // This posts latency in its object form, with min and max, and status as null, so POST has to
    // accept both as GET writes them.
    ASSERT_EQ(SendJson(port, "POST", "/api/v1/faults", shown.dump()).status, 200);
    EXPECT_EQ(Faults(port), shown);

    // With faultRate still at 1 the balance query below would throw instead of returning an
    // amount.
    ASSERT_EQ(SendJson(port, "DELETE", "/api/v1/faults").status, 200);
    EXPECT_EQ(proxy_->QueryBalance(kUser, kPassword), "100.00");
    EXPECT_EQ(SendJson(port, "PUT", "/api/v1/faults", "{}").status, 405);
}

struct BadFaults {
    const char* name;
    // Posted unchanged, so it may be text that isn't JSON at all.
    std::string body;
    std::string expected;  // part of the error
};

// The fixture already is a GoogleTest test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SandboxBadFaultsTest : public SandboxFixture,
                             public ::testing::WithParamInterface<BadFaults> {};

TEST_P(SandboxBadFaultsTest, IsA400ThatChangesNothing) {
    const int port = sandbox_->Port();
    // Starting from values other than the defaults lets the last check also notice a refused post
    // that resets the settings.
    ASSERT_EQ(SendJson(port, "POST", "/api/v1/faults", R"({"latency": 5, "status": 503})").status,
              200);
    const json before = Faults(port);

    const RawReply reply = SendJson(port, "POST", "/api/v1/faults", GetParam().body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.head.find("Content-Type: application/json"), std::string::npos);
    const std::string error = json::parse(reply.body).at("error");
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    // In the GoodAndBad case, a server that stored faultRate 1 before refusing status 600 would
    // show up here.
    EXPECT_EQ(Faults(port), before);
}

// Several bodies sit just outside a limit: 600001 is one past the longest latency and 600 one past
// the highest status.
INSTANTIATE_TEST_SUITE_P(
    Api, SandboxBadFaultsTest,
    ::testing::Values(
        BadFaults{"NotJson", "latency=5", "must be a JSON object"},
        BadFaults{"NotAnObject", "[1, 2]", "must be a JSON object"},
        BadFaults{"UnknownMember", R"({"faultRate": 0.5, "jitter": 1})", "unknown member 'jitter'"},
        BadFaults{"RateAboveOne", R"({"faultRate": 1.5})", "faultRate takes a share from 0 to 1"},
        BadFaults{"NegativeRate", R"({"dropRate": -0.1})", "dropRate takes a share from 0 to 1"},
        BadFaults{"RateAsText", R"({"dropRate": "half"})", "dropRate takes a number"},
        BadFaults{"LatencyBackwards", R"({"latency": "500-100"})", "the second not below"},
        BadFaults{"LatencyNegative", R"({"latency": -1})", "milliseconds from 0 to 600000"},
        BadFaults{"LatencyBeyondTenMinutes", R"({"latency": 600001})", "from 0 to 600000"},
        BadFaults{"LatencyNoNumber", R"({"latency": "bald"})", "takes MS or MS-MS"},
        BadFaults{"StatusBelow200", R"({"status": 99})", "status from 200 to 599"},
        BadFaults{"StatusAsText", R"({"status": "503"})", "status from 200 to 599, or null"},
        // A bad member spoils the good ones beside it.
        BadFaults{"GoodAndBad", R"({"faultRate": 1, "status": 600})", "status from 200 to 599"}),
    CaseName);

// Reads from an event stream until `count` events named `name` have come.
std::string ReadEvents(int fd, std::string_view name, int count) {
    // The closing newline makes the whole name match, so a longer event name that starts the same
    // isn't counted.
    const std::string marker = "event: " + std::string(name) + "\n";
    std::string got;
    char buf[4096];
    // Counts over all the text so far, because a marker may arrive split between two reads.
    auto seen = [&] {
        int n = 0;
        for (auto at = got.find(marker); at != std::string::npos; at = got.find(marker, at + 1))
            ++n;
        return n;
    };
    while (seen() < count) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero means the peer closed and a negative value an error. Either way the text so far is
        // returned, possibly with fewer events than asked for, and the caller's checks have to
        // notice.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST_F(SandboxFaultTest, TheEventStreamHasOneEventPerRequest) {
    const UniqueFd events = Connect(sandbox_->Port());
    SendAll(events.Get(), "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The stream is open once its first comment has come.
    std::string opened;
    char buf[4096];
    // The requests below wait for this, since an event sent before the stream is open could be
    // missed. The text is gathered across reads because headers and comment may come in pieces.
    while (opened.find(": korvane-sandbox events") == std::string::npos) {
        const ssize_t n = recv(events.Get(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << opened;
        opened.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(opened.find("Content-Type: text/event-stream"), std::string::npos) << opened;

    EXPECT_EQ(JobIdOf(SendText("+49 170 1", "erste")), 1001);
    EXPECT_THROW(proxy_->QueryBalance(kUser, "falsch"), korvane::ERemotableException);
    ASSERT_EQ(SendJson(sandbox_->Port(), "POST", "/api/v1/faults", R"({"dropRate": 1})").status,
              200);
    // A dropped request gets no answer at all, so the client reports a transport error and not a
    // remote fault.
    EXPECT_THROW(SendText("+49 170 2", "verloren"), korvane::ETransportError);
    // The page's own reads make no events.
    ASSERT_EQ(Get(sandbox_->Port(), "/api/v1/messages").status, 200);
    ASSERT_EQ(SendJson(sandbox_->Port(), "DELETE", "/api/v1/messages").status, 200);

    // The two are the POST of the fault settings and the DELETE of the messages. The DELETE is the
    // last request made, so by then the message events before it should be in the text as well.
    const std::string got = ReadEvents(events.Get(), "request", 2);
    // Gives the data of the message event at a position counted from 0, or a null value when there
    // are fewer, so absence can be checked like a value.
    const auto data = [&](std::size_t index) {
        std::size_t at = 0;
        for (std::size_t i = 0; i <= index; ++i) {
            at = got.find("event: message\ndata: ", at);
            if (at == std::string::npos) return json();
            // The marker is 21 characters long: 14 for the event line, 1 for the newline and 6 for
            // "data: ". The position then stands at the JSON, which runs to the next newline.
            at += 21;
        }
        return json::parse(got.substr(at, got.find('\n', at) - at));
    };
    EXPECT_EQ(data(0), json::parse(R"({"operation": "SendText", "jobId": 1001, "status": 200,
                                       "injected": false})"));
    // A wrong password is a real failure with status 500, so injected stays false; only the drop
    // below sets it.
    EXPECT_EQ(data(1), json::parse(R"({"operation": "QueryBalance", "jobId": null, "status": 500,
                                       "injected": false})"));
    EXPECT_EQ(data(2), json::parse(R"({"operation": "SendText", "jobId": null, "status": null,
                                       "injected": true})"));
    // libcurl sends a request once more when a reused connection closes
    // without an answer, so the drop may come twice; nothing else follows.
    EXPECT_TRUE(data(3).is_null() || data(3) == data(2)) << got;
    EXPECT_TRUE(data(4).is_null()) << got;
    // This one is matched as raw text, so member order and the lack of spaces count here.
    EXPECT_NE(
        got.find("event: request\ndata: {\"method\":\"DELETE\",\"path\":\"/api/v1/messages\""),
        std::string::npos)
        << got;
}

TEST(SandboxFaultStopTest, AHeldBackAnswerAndAnEventStreamDoNotDelayTheStop) {
    // Ten minutes is long enough that a stop which waited for the held answer could not be
    // mistaken for a prompt one.
    SandboxProcess sandbox({"--latency", "600000"});
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    const UniqueFd events = Connect(sandbox.Port());
    SendAll(events.Get(), "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const UniqueFd waiting = Connect(sandbox.Port());
    const std::string body =
        RequestEnvelope("QueryBalance", P("User", "demo") + P("Password", "demo"));
    // Written to a raw socket because a call through a client would block this thread until the
    // answer came. Content-Length must equal the body's size for the server to see a complete
    // request.
    SendAll(waiting.Get(),
            "POST /send.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
            "SOAPAction: " +
                QuotedActionOf("QueryBalance") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // Signalling before this line appears could stop the server before it holds an answer, and the
    // test would prove nothing.
    ASSERT_TRUE(sandbox.WaitForOutput("QueryBalance -> 100.00 (after 600000 ms"));

    sandbox.Signal(SIGTERM);
    const bool stopped = sandbox.WaitForOutput("korvane-sandbox stopped\n");
    EXPECT_TRUE(stopped) << sandbox.Output();
    // If the stop was never reported, SIGKILL is used, which a process can't ignore, so a hung
    // server doesn't hang the test too.
    EXPECT_EQ(sandbox.Stop(stopped ? SIGTERM : SIGKILL), 0);
    EXPECT_EQ(ReadReply(waiting.Get()).status, 0) << "closed, not answered";
}

}  // namespace
}  // namespace korvane::test
