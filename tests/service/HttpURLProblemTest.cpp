// URLs with the http or https scheme that still cannot be used: each gets
// the malformed-URL message, saying what is wrong, not the scheme message.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "korvane/Errors.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

struct MalformedURL {
    const char* name;
    const char* url;
    const char* reason;
    const char* shown = nullptr;  // the URL as the message shows it, when not as given
    friend void PrintTo(const MalformedURL& c, std::ostream* os) { *os << c.name; }
};

class Malformed : public ::testing::TestWithParam<MalformedURL> {};

TEST_P(Malformed, FailsInTheFactoryWithWhatIsWrong) {
    const MalformedURL& c = GetParam();
    const std::string expected =
        "Ungültige URL '" + std::string(c.shown ? c.shown : c.url) + "' - " + c.reason;
    for (const bool useWSDL : {false, true}) {
        try {
            NS_send::CreateSendSoapProxy(useWSDL, c.url);
            ADD_FAILURE() << "accepted " << c.url;
        } catch (const korvane::EInvalidURL& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    URLs, Malformed,
    ::testing::Values(
        MalformedURL{"PortTooLarge", "http://127.0.0.1:99999/x", "ungültige Portnummer"},
        MalformedURL{"PortNotANumber", "https://127.0.0.1:80a/x", "ungültige Portnummer"},
        MalformedURL{"SpaceInHost", "http://local host/send.asmx", "enthält ein Leerzeichen"},
        MalformedURL{"SpaceInPath", "http://127.0.0.1/send asmx", "enthält ein Leerzeichen"},
        MalformedURL{"LineBreak", "http://127.0.0.1/x\r\nX-Injected: yes",
                     "enthält ein Steuerzeichen"},
        MalformedURL{"NoHost", "http://", "kein Hostname"},
        MalformedURL{"OpenIPv6", "http://[::1/x", "ungültige IPv6-Adresse"},
        MalformedURL{"TwoAtSigns", "http://a@b@c/x", "ungültiger Hostname", "http://***@c/x"}),
    korvane::test::CaseName);

}  // namespace
