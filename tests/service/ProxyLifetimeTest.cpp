// What a proxy promises its caller beyond the exchange: a callback of a call
// may drop the last reference to the proxy (the call finishes first), and a
// second call while one runs on the same proxy fails at once with a clear
// error while the running call goes on. Run under ASan in CI.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "korvane/Errors.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;

const std::string kBusy =
    "Der Proxy führt bereits einen Aufruf aus; ein Proxy führt nur einen Aufruf zur Zeit aus "
    "(je Thread ein eigener Proxy)";

std::string CallQueryBalance(NS_send::SendSoap& proxy) {
    return proxy.QueryBalance("anna", "geheim");
}

class ProxyLifetime : public korvane::test::LoopbackTest {};

// The trace's request and answer callbacks, and the credentials prompt, each
// drop the only reference the caller holds.
TEST_F(ProxyLifetime, LastReferenceDroppedInACallbackOfTheCall) {
    LoopbackServer server([](const RecordedRequest& r) {
        if (r.Header("authorization").empty()) {
            return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "",
                                                   "WWW-Authenticate: Basic realm=\"K\"\r\n"),
                         Reply::Then::KeepAlive};
        }
        return Reply{
            LoopbackServer::HttpReply(
                200, "OK",
                LoopbackServer::ResultEnvelope("QueryBalance", "12,50", NS_send::ServiceNamespace)),
            Reply::Then::KeepAlive};
    });
    for (const char* where : {"request trace", "answer trace", "prompt"}) {
        SCOPED_TRACE(where);
        std::shared_ptr<NS_send::SendSoap> proxy;
        korvane::TransportOptions options;
        const std::string_view w = where;
        if (w == "request trace") options.trace.request = [&](auto, auto) { proxy.reset(); };
        if (w == "answer trace") options.trace.answer = [&](auto, auto) { proxy.reset(); };
        options.prompt = [&](const korvane::AuthChallenge&) {
            if (w == "prompt") proxy.reset();
            return std::optional<korvane::Credentials>({"anna", "geheim"});
        };
        proxy = NS_send::CreateSendSoapProxy(false, server.URL(), std::move(options));
        NS_send::SendSoap* const held = proxy.get();
        EXPECT_EQ(CallQueryBalance(*held), "12,50");
        EXPECT_EQ(proxy, nullptr);
    }
}

// A second thread calls while the first call's request is at the server.
TEST_F(ProxyLifetime, CallFromAnotherThreadWhileOneRunsFails) {
    std::promise<void> inFlight, secondDone;
    std::shared_future<void> released = secondDone.get_future().share();
    LoopbackServer server([&, first = true](const RecordedRequest&) mutable {
        if (std::exchange(first, false)) {
            inFlight.set_value();
            released.wait();
        }
        return Reply{
            LoopbackServer::HttpReply(
                200, "OK",
                LoopbackServer::ResultEnvelope("QueryBalance", "12,50", NS_send::ServiceNamespace)),
            Reply::Then::KeepAlive};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    auto firstCall = std::async(std::launch::async, [&] { return CallQueryBalance(*proxy); });
    inFlight.get_future().wait();
    try {
        CallQueryBalance(*proxy);
        ADD_FAILURE() << "a second call ran beside the first";
    } catch (const korvane::ETransportError& e) {
        ADD_FAILURE() << "a transport error, as if it had been sent: " << e.what();
    } catch (const korvane::Exception& e) {
        EXPECT_EQ(e.what(), kBusy);
    }
    secondDone.set_value();
    EXPECT_EQ(firstCall.get(), "12,50");
    EXPECT_EQ(server.Requests().size(), 1u);
    // Once the first call has returned, the proxy takes calls again.
    EXPECT_EQ(CallQueryBalance(*proxy), "12,50");
}

// A callback of a call that calls the same proxy gets the same error.
TEST_F(ProxyLifetime, CallFromACallbackOfTheCallFails) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    std::shared_ptr<NS_send::SendSoap> proxy;
    std::string seen;
    korvane::TransportOptions options;
    options.trace.answer = [&](auto, auto) {
        try {
            CallQueryBalance(*proxy);
        } catch (const korvane::Exception& e) {
            seen = e.what();
        }
    };
    proxy = NS_send::CreateSendSoapProxy(false, server.URL(), std::move(options));
    EXPECT_EQ(CallQueryBalance(*proxy), "ok");
    EXPECT_EQ(seen, kBusy);
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
