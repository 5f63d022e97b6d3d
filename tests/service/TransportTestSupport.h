// What the transport's tests share: the answer a SendText call gets, the
// call itself, the check of a transport error's message, and its kind.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "korvane/Errors.h"
#include "tests/service/ServiceTestSupport.h"

namespace korvane::test {

inline const std::string kOkBody =
    LoopbackServer::ResultEnvelope("SendText", "angenommen", NS_send::ServiceNamespace);

inline std::string SendTextAction() { return std::string(NS_send::ServiceNamespace) + "/SendText"; }

inline std::string CallSendText(NS_send::SendSoap& proxy) {
    return proxy.SendText("anna", "geheim", "", "", "+49", "Hallo", "18", "");
}

// Expects ETransportError "<system text> - URL:<url> - SOAPAction:<action>".
inline void ExpectTransportError(NS_send::SendSoap& proxy, const std::string& url) {
    try {
        std::string result = CallSendText(proxy);
        ADD_FAILURE() << "no error, result '" << result << "'";
    } catch (const korvane::EAnswerTooLarge& e) {
        ADD_FAILURE() << "size cap hit: " << e.what();
    } catch (const korvane::ETransportError& e) {
        const std::string message = e.what();
        const std::string tail = " - URL:" + url + " - SOAPAction:" + SendTextAction();
        ASSERT_GT(message.size(), tail.size()) << message;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
        const std::string text = message.substr(0, message.size() - tail.size());
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n') << message;
        EXPECT_NE(text.back(), '\r') << message;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << typeid(e).name() << ": " << e.what();
    }
}

// A SendText call's transport failure: its kind and whether the request
// may have gone out; nullopt (and a test failure) when the call raised no
// transport error.
inline std::optional<std::pair<korvane::TransportFailure, bool>> TransportFailureOf(
    const std::string& url, korvane::TransportOptions options) {
    try {
        CallSendText(*NS_send::CreateSendSoapProxy(false, url, std::move(options)));
    } catch (const korvane::ETransportError& e) {
        return std::pair(e.Failure(), e.RequestSent());
    }
    ADD_FAILURE() << "no transport error for " << url;
    return std::nullopt;
}

}  // namespace korvane::test
