// Reason phrases: the server's own from its status line, or the standard's
// for the code when the server sent none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "service/http/MaskedURL.h"
#include "service/soap/HTTPRIO.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/service/TransportTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TlsServer.h"

namespace {

using korvane::test::CallSendText;
using korvane::test::ClosedPort;
using korvane::test::ExpectTransportError;
using korvane::test::kOkBody;
using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;
using korvane::test::SendTextAction;
using namespace std::chrono_literals;

// A status line without a reason phrase gets the standard one for its code.
struct BareStatusLine {
    const char* name;
    const char* statusLine;
    const char* shown;  // text and code as the message shows them
    friend void PrintTo(const BareStatusLine& c, std::ostream* os) { *os << c.name; }
};

class ReasonPhrase : public korvane::test::LoopbackTest,
                     public ::testing::WithParamInterface<BareStatusLine> {};

TEST_P(ReasonPhrase, IsShownInTheStatusMessage) {
    LoopbackServer server([](const RecordedRequest&) {
        return Reply{std::string(GetParam().statusLine) + "Content-Length: 0\r\n\r\n"};
    });
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    try {
        CallSendText(*proxy);
        ADD_FAILURE() << "no error";
    } catch (const korvane::EHTTPStatusError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(GetParam().shown) + " - '" + server.URL() + "'");
    }
}

INSTANTIATE_TEST_SUITE_P(
    StatusLines, ReasonPhrase,
    ::testing::Values(
        BareStatusLine{"SentByTheServer", "HTTP/1.1 404 Not Here\r\n", "Not Here (404)"},
        BareStatusLine{"EmptyAfterTheCode", "HTTP/1.1 404 \r\n", "Not Found (404)"},
        BareStatusLine{"NoSpaceAfterTheCode", "HTTP/1.1 407\r\n",
                       "Proxy Authentication Required (407)"},
        BareStatusLine{"CodeTheStandardDoesNotName", "HTTP/1.1 599 \r\n", "Server Error (599)"}),
    korvane::test::CaseName);

}  // namespace
