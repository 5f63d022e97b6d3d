// Our requests judged by an independent SOAP stack: every operation of the
// contract is called through the real proxy against spyne_gateway.py, which
// validates each request against its own XML Schema of the service and
// answers with an echo of what it decoded. A request the schema rejects comes
// back as a SOAP fault and fails the case with the fault text; the server
// also writes that request's bytes to the test log.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "tests/interop/ChildProcess.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"

namespace {

using korvane::TByteDynArray;
using korvane::TStringDynArray;
using korvane::TXSDateTime;
using NS_send::SendSoap;

// Builds the calendar fields first, then adds fraction and zone. The fraction is a string of
// digits after the point, so "25" is a quarter of a second and "" leaves it out. The zone counts
// minutes from UTC: 60 is echoed as +01:00 and -300 as -05:00, while std::nullopt means no zone at
// all, which is not the same as 0.
TXSDateTime Date(int y, int mo, int d, int h, int mi, int s, std::string fraction,
                 std::optional<int> zoneMinutes) {
    TXSDateTime date(y, mo, d, h, mi, s);
    date.SetFractionDigits(std::move(fraction)).SetZoneOffsetMinutes(zoneMinutes);
    return date;
}

// spyne_gateway.py echoes dates in Python's isoformat: microseconds when a
// fraction was sent, the zone as +hh:mm (UTC as +00:00). spyne 2.14 reads a
// negative zone with minutes wrongly (-05:30 as -04:30), so the minutes of a
// zone are exercised with a positive one.
const TXSDateTime kWinterPlusOne = Date(2026, 12, 22, 14, 5, 9, "25", 60);
// A whole -5 hours, so a negative offset is covered without any zone minutes.
const TXSDateTime kEasternMinusFive = Date(1999, 1, 2, 3, 4, 5, "", -300);
// 330 is 5 * 60 + 30 and must come back as +05:30. The six fraction digits fill Python's
// microseconds exactly, so the echo neither pads nor drops one.
const TXSDateTime kIndiaPlus = Date(2000, 6, 30, 12, 0, 0, "123456", 330);
// Offset 0 is echoed as +00:00; a zone lost on the way would give the ending that kNoZone expects.
const TXSDateTime kLeapDayUtc = Date(2024, 2, 29, 23, 59, 59, "", 0);
// Without fraction and zone the echo ends after the seconds: 2026-01-01T00:00:00.
const TXSDateTime kNoZone = Date(2026, 1, 1, 0, 0, 0, "", std::nullopt);

// Both ends of the 32-bit range go out as SmsTyp, in the Velmo and KorvaneOneRecipient rows; their
// echoes spell the numbers out as text.
constexpr std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

TByteDynArray AllByteValues() {
    TByteDynArray bytes;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// The expected echo of AllByteValues(): the same ascending order, two lowercase digits per byte,
// 512 characters in all. It is worked out here without the library, so an encoding mistake there
// cannot hide in the expectation.
std::string HexOfAllByteValues() {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int b = 0; b < 256; ++b) {
        // High half first: 0x7f gives digits[7] and then digits[15], "7f".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// One row of the parameter table. Label and operation are separate because several rows may call
// the same operation, as SendText and SendTextAllEmpty do, while GoogleTest wants a distinct case
// name for each row.
struct Exchange {
    std::string label;      // the case's name
    std::string operation;  // the operation the call makes
    // Takes the proxy as an argument, so the table can be built before a server or a proxy exists.
    std::function<std::string(SendSoap&)> call;
    // Written as name=value pairs joined by "|", in the order of the call's arguments. A string
    // array is [a;b], bytes are lowercase hex, and a null date is <nil>.
    std::string echo;  // the argument fields the server must report
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Exchange. Without it a failure message would show the struct as raw bytes.
void PrintTo(const Exchange& exchange, std::ostream* os) { *os << exchange.label; }

// Texts that must survive both directions: markup, umlauts, a character
// outside the BMP, a CR LF line break and surrounding spaces.
const std::string kMarkup = "a<b>&c\"d'e";
// The dash and the euro sign do not exist in ISO-8859-1, so a detour through that charset would
// show up in the echo.
const std::string kGerman = "Grüße aus Köln – 5 €";
// An XML parser turns a literal CR LF into a single LF, so the CR arrives only if it is written as
// a character reference. The second line ends in a bare LF to cover that form too.
const std::string kLines = "Zeile 1\r\nZeile 2\n";
const std::string kPadded = "  zwei Leerzeichen  ";
// A \x escape takes in every hex digit that follows it, so text added after the last one needs a
// string literal of its own.
const std::string kEmoji = "Hallo \xF0\x9F\x98\x80";

// Both the instantiation and the coverage test below build this table. An operation added to the
// contract needs a row here, or CallEveryOperationOfTheContract fails. The lambdas capture nothing
// and name only namespace-scope constants, so they stay valid long after this function has
// returned.
std::vector<Exchange> Exchanges() {
    return {
        {"SendSimpleSMS2", "SendSimpleSMS2",
         [](SendSoap& s) { return s.SendSimpleSMS2("user", kMarkup, "+491701234567", kGerman); },
         "User=user|Password=" + kMarkup + "|Recipient=+491701234567|SMSText=" + kGerman},
        {"SendSimpleSMS3", "SendSimpleSMS3",
         [](SendSoap& s) {
             // All six values differ, so two swapped arguments would change the echo.
             return s.SendSimpleSMS3("42", "USER", "PASS", "491701234567", "Korvane", kLines);
         },
         "ID=42|USERNAME=USER|PASSWORD=PASS|DESTADDR=491701234567|SOURCEADDR=Korvane|MESSAGE=" +
             kLines},
        {"SendSimpleSMS4", "SendSimpleSMS4",
         [](SendSoap& s) { return s.SendSimpleSMS4("u", "p", kPadded, "0170", kEmoji); },
         "USER=u|PASS=p|VON=" + kPadded + "|AN=0170|TEXT=" + kEmoji},
        {"SendSimpleSMSAllEmpty", "SendSimpleSMS",
         [](SendSoap& s) { return s.SendSimpleSMS("", "", "", ""); },
         "User=|Password=|Recipient=|SMSText="},
        {"SendText", "SendText",
         [](SendSoap& s) {
             return s.SendText("user", "secret", "Caption", "Korvane", "+4917012345", kGerman, "18",
                               "");
         },
         "User=user|Password=secret|Caption=Caption|Sender=Korvane|Recipient=+4917012345|"
         "SMSText=" +
             kGerman + "|SmsTyp=18|SendDate="},
        {"SendTextAllEmpty", "SendText",
         [](SendSoap& s) { return s.SendText("", "", "", "", "", "", "", ""); },
         "User=|Password=|Caption=|Sender=|Recipient=|SMSText=|SmsTyp=|SendDate="},
        {"SendText2", "SendText2",
         [](SendSoap& s) {
             // The date is a plain string in this operation and must arrive exactly as typed, not
             // as an XML date.
             return s.SendText2("u", "p", kMarkup, "S", "R", kLines, "6", "22.12.2026 14:05");
         },
         "User=u|Password=p|Caption=" + kMarkup + "|Sender=S|Recipient=R|SMSText=" + kLines +
             "|SmsTyp=6|SendDate=22.12.2026 14:05"},
        {"KorvaneSeveralRecipients", "Korvane",
         [](SendSoap& s) {
             // The empty second recipient must stay an item of its own, seen as the two semicolons
             // in "[+4917011;;". The date's "25" comes back padded to .250000.
             return s.Korvane("u", "p", "c", "s", TStringDynArray{"+4917011", "", kMarkup, kGerman},
                              "text", -1, &kWinterPlusOne);
         },
         "User=u|Password=p|Caption=c|Sender=s|Recipient=[+4917011;;" + kMarkup + ";" + kGerman +
             "]|SMSText=text|SmsTyp=-1|SendDate=2026-12-22T14:05:09.250000+01:00"},
        {"KorvaneOneRecipient", "Korvane",
         [](SendSoap& s) {
             return s.Korvane("u", "p", "c", "s", TStringDynArray{"+4917011"}, "", kMaxInt,
                              &kLeapDayUtc);
         },
         "User=u|Password=p|Caption=c|Sender=s|Recipient=[+4917011]|SMSText=|"
         "SmsTyp=2147483647|SendDate=2024-02-29T23:59:59+00:00"},
        {"Korvane2NoRecipientNoDate", "Korvane2",
         [](SendSoap& s) {
             // An empty array and an absent date have different echoes: [] for the one, <nil> for
             // the other.
             return s.Korvane2("u", "p", "c", "s", TStringDynArray{}, "t", 0, nullptr);
         },
         "User=u|Password=p|Caption=c|Sender=s|Recipient=[]|SMSText=t|SmsTyp=0|SendDate=<nil>"},
        {"Velmo", "Velmo",
         [](SendSoap& s) {
             // The bytes include zero, 0xFF, a line feed and the two values either side of the
             // signed char boundary, 0x7F and 0x80.
             return s.Velmo("serial", "pw", "cap", kGerman, "sender",
                            TByteDynArray{0x00, 0xFF, 0x7F, 0x80, 0x0A}, &kEasternMinusFive,
                            kMinInt);
         },
         "serial=serial|password=pw|caption=cap|Msg=" + kGerman +
             "|Sender=sender|bRecipient=00ff7f800a|SendDate=1999-01-02T03:04:05-05:00|"
             "SmsTyp=-2147483648"},
        {"SendBinURL", "SendBinURL",
         [](SendSoap& s) {
             return s.SendBinURL("u", "p", "r", 1, -7, "http://127.0.0.1/x?a=1&b=<2>", &kNoZone);
         },
         "User=u|Password=p|Recipient=r|MsgType=1|binTyp=-7|URL=http://127.0.0.1/x?a=1&b=<2>|"
         "sendDate=2026-01-01T00:00:00"},
        {"SendBinDataAllByteValues", "SendBinData",
         [](SendSoap& s) {
             return s.SendBinData("u", "p", "r", "msg", 2, 3, AllByteValues(), nullptr);
         },
         "User=u|Password=p|Recipient=r|strMsg=msg|MsgType=2|binTyp=3|Data=" +
             HexOfAllByteValues() + "|sendDate=<nil>"},
        {"SendBinDataNoBytes", "SendBinData",
         [](SendSoap& s) {
             // No bytes must give an empty Data field, not <nil>.
             return s.SendBinData("u", "p", "r", "", 0, 0, TByteDynArray{}, &kIndiaPlus);
         },
         "User=u|Password=p|Recipient=r|strMsg=|MsgType=0|binTyp=0|Data=|"
         "sendDate=2000-06-30T12:00:00.123456+05:30"},
        {"SendBinData2", "SendBinData2",
         [](SendSoap& s) {
             // Data is a string here, already in hex, so its capitals must survive; the byte array
             // of SendBinData comes back in lowercase instead.
             return s.SendBinData2("u", "p", "r", "m", -2, 5, "0B05040B8423F0", "2026-12-22");
         },
         "User=u|Password=p|Recipient=r|strMsg=m|MsgType=-2|binTyp=5|Data=0B05040B8423F0|"
         "sendDate=2026-12-22"},
        {"SendUDH", "SendUDH",
         [](SendSoap& s) { return s.SendUDH("u", "p", "r", "s", "050003CC0201", ""); },
         "User=u|Password=p|Recipient=r|Sender=s|Data=050003CC0201|sendDate="},
        {"WapPush", "WapPush",
         [](SendSoap& s) {
             // "morgen" is no date in any XML form; it passes because this sendDate is plain text.
             return s.WapPush("u", "p", "r", kGerman, "http://127.0.0.1/a?b=1&c=2", "morgen");
         },
         "User=u|Password=p|Recipient=r|Text=" + kGerman +
             "|Url=http://127.0.0.1/a?b=1&c=2|sendDate=morgen"},
        {"SendMMS", "SendMMS",
         [](SendSoap& s) { return s.SendMMS("u", "p", "r", "s", kMarkup, "2026-12-22T14:05:09"); },
         "User=u|Password=p|Recipient=r|Sender=s|Data=" + kMarkup +
             "|SendDate=2026-12-22T14:05:09"},
        {"QueryBalance", "QueryBalance",
         [](SendSoap& s) { return s.QueryBalance("user", kMarkup); },
         "User=user|Password=" + kMarkup},
        {"QueryBalance2", "QueryBalance2", [](SendSoap& s) { return s.QueryBalance2("", ""); },
         "User=|Password="},
        {"RecivedSMS2", "RecivedSMS2",
         [](SendSoap& s) { return s.RecivedSMS2("u", "p", "01.12.2026"); },
         "User=u|Password=p|strLastDate=01.12.2026"},
        {"RecivedSMS", "RecivedSMS", [](SendSoap& s) { return s.RecivedSMS("u", "p", ""); },
         "User=u|Password=p|strLastDate="},
        {"GetRecivedSMS2", "GetRecivedSMS2",
         [](SendSoap& s) { return s.GetRecivedSMS2("u", "p", kPadded); },
         "User=u|Password=p|SearchDate=" + kPadded},
        {"GetRecivedSMS", "GetRecivedSMS",
         [](SendSoap& s) { return s.GetRecivedSMS("u", "p", "2026-12-22"); },
         "User=u|Password=p|SearchDate=2026-12-22"},
        {"GetNewRecivedSMS2", "GetNewRecivedSMS2",
         [](SendSoap& s) { return s.GetNewRecivedSMS2(kGerman, "p"); },
         "User=" + kGerman + "|Password=p"},
        {"GetNewRecivedSMS", "GetNewRecivedSMS",
         [](SendSoap& s) { return s.GetNewRecivedSMS("u", kEmoji); }, "User=u|Password=" + kEmoji},
        {"GetJobs", "GetJobs",
         [](SendSoap& s) { return s.GetJobs("u", "p", "01.12.2026", "31.12.2026"); },
         "User=u|Password=p|StartDate=01.12.2026|EndDate=31.12.2026"},
        {"GetJobs1", "GetJobs1",
         [](SendSoap& s) { return s.GetJobs1("u", "p", "a", "b", ";", "JOB-7"); },
         "User=u|Password=p|StartDate=a|EndDate=b|Trennzeichen=;|JobId=JOB-7"},
        {"GetGetJobsWithStatusResult", "GetGetJobsWithStatusResult",
         [](SendSoap& s) { return s.GetGetJobsWithStatusResult("u", "p", "", "", "\t", ""); },
         "User=u|Password=p|StartDate=|EndDate=|Trennzeichen=\t|JobId="},
        {"StornoOpenJob", "StornoOpenJob",
         [](SendSoap& s) { return s.StornoOpenJob("u", "p", 42); }, "User=u|Password=p|JobId=42"},
        {"StornoOpenJobNegative", "StornoOpenJob",
         [](SendSoap& s) { return s.StornoOpenJob("u", "p", -1); }, "User=u|Password=p|JobId=-1"},
    };
}

// What spyne_gateway.py answers: the operation, the SOAPAction header it
// received and the argument fields it decoded.
std::string Echoed(const std::string& operation, const std::string& fields) {
    // With the header inside the compared text, a wrong SOAPAction fails a case even when the body
    // was decoded correctly.
    return operation + "|SOAPAction=" + korvane::test::QuotedActionOf(operation) + "|" + fields;
}

// One server per test process, started before the first case of the first
// suite that needs it and stopped when the process ends; CTest runs this
// executable as one test, so every case shares it.
class SpyneGateway : public ::testing::Test {
  protected:
    // Runs once for each suite built on this fixture, the TEST_F cases and SpyneGatewayEcho. There
    // is no matching teardown, since the next suite goes on using the server.
    static void SetUpTestSuite() {
        // Returns when an earlier suite has started the server, and also when that start failed,
        // so a failure is not tried again but reported by each test's SetUp.
        if (server_ || !startError_.empty()) return;
        try {
            // ChildProcess does not search PATH, so KORVANE_INTEROP_PYTHON has to be the path of
            // the interpreter and not a bare name.
            server_ = std::make_unique<korvane::test::ChildProcess>(
                std::vector<std::string>{KORVANE_INTEROP_PYTHON, KORVANE_INTEROP_SERVER,
                                         NS_send::ServiceNamespace, KORVANE_WSDL_FILE});
        } catch (const std::exception& e) {
            startError_ = e.what();
            return;
        }
        // Waiting for this line keeps the first call from going out before the port is known. A
        // child that exits or stays silent past the hang guard gives nullopt; rfind with position
        // 0 tests for the prefix only.
        const auto line = server_->ReadLine();
        if (!line || line->rfind("PORT ", 0) != 0) {
            startError_ = "spyne_gateway.py did not report its port (see its output above)";
            // Ends the child and leaves the pointer null, which is what SetUp checks.
            server_.reset();
            return;
        }
        url_ = "http://127.0.0.1:" + line->substr(5) + "/send.asmx";
    }

    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests may
        // dereference proxy_ without a check.
        ASSERT_TRUE(server_) << startError_;
        // A fresh proxy for each test. With false, url_ is the endpoint itself and no WSDL is
        // fetched.
        proxy_ = NS_send::CreateSendSoapProxy(false, url_);
        ASSERT_TRUE(proxy_);
    }

    static std::unique_ptr<korvane::test::ChildProcess> server_;
    static std::string url_;
    // Not empty once a start has failed; server_ is null in that case.
    static std::string startError_;
    std::shared_ptr<SendSoap> proxy_;
};

std::unique_ptr<korvane::test::ChildProcess> SpyneGateway::server_;
std::string SpyneGateway::url_;
std::string SpyneGateway::startError_;

// Inherits the suite setup and proxy_ from SpyneGateway and adds only the parameter, so these
// cases run against the same server.
class SpyneGatewayEcho : public SpyneGateway, public ::testing::WithParamInterface<Exchange> {};

TEST_P(SpyneGatewayEcho, ServerAcceptsRequestAndSeesEveryValue) {
    const Exchange& exchange = GetParam();
    const std::string expected = Echoed(exchange.operation, exchange.echo);
    try {
        EXPECT_EQ(exchange.call(*proxy_), expected);
    } catch (const korvane::ERemotableException& fault) {
        // Caught here to put the server's fault code and text into the failure message.
        ADD_FAILURE() << "the server refused the request: " << fault.FaultCode() << ": "
                      << fault.what();
    }
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllOperations, SpyneGatewayEcho, ::testing::ValuesIn(Exchanges()),
                         korvane::test::CaseNameBy([](const Exchange& e) { return e.label; }));

// Compares the table with the contract's own list and needs no server, hence a plain TEST.
TEST(SpyneGatewayCases, CallEveryOperationOfTheContract) {
    std::set<std::string> called;
    for (const auto& exchange : Exchanges()) called.insert(exchange.operation);
    for (const auto& op : NS_send::SendSoapInfo().operations)
        EXPECT_TRUE(called.count(std::string(op.name))) << op.name << " is never called";
    // The loop above finds operations without a row; equal sizes then rule out a row whose
    // operation the contract does not list.
    EXPECT_EQ(called.size(), NS_send::SendSoapInfo().operations.size());
}

// One proxy, several calls: the connection is reused or reopened, and every
// answer belongs to its own request.
TEST_F(SpyneGateway, SeveralCallsOnOneProxy) {
    // The job number changes with each call, so an answer left over from the previous one would
    // not match.
    for (int job = 1; job <= 3; ++job) {
        EXPECT_EQ(proxy_->StornoOpenJob("u", "p", job),
                  Echoed("StornoOpenJob", "User=u|Password=p|JobId=" + std::to_string(job)));
    }
    // A different operation on the same proxy shows that neither the action nor the arguments of
    // the earlier calls stick.
    EXPECT_EQ(proxy_->QueryBalance("a", "b"), Echoed("QueryBalance", "User=a|Password=b"));
}

// WSDL mode on our own description: the proxy fetches Send.wsdl from the
// server (its address pointed there) and takes endpoint, SOAP actions and
// namespace from it; the requests must still pass the server's schema.
TEST_F(SpyneGateway, WsdlModeCallsThroughOurDescription) {
    // A separate proxy, because the fixture's proxy_ was created without WSDL mode.
    auto proxy = NS_send::CreateSendSoapProxy(true, url_ + "?WSDL");
    ASSERT_TRUE(proxy);
    try {
        EXPECT_EQ(proxy->SendText("u", "p", "c", "s", "r", kGerman, "18", ""),
                  Echoed("SendText", "User=u|Password=p|Caption=c|Sender=s|Recipient=r|SMSText=" +
                                         kGerman + "|SmsTyp=18|SendDate="));
        // Adds an array, an integer and a null date to the plain strings of the first call, so
        // these encodings are also checked with the namespace taken from the description.
        EXPECT_EQ(proxy->Korvane2("u", "p", "c", "s", TStringDynArray{"a", "b"}, "t", 6, nullptr),
                  Echoed("Korvane2",
                         "User=u|Password=p|Caption=c|Sender=s|Recipient=[a;b]|"
                         "SMSText=t|SmsTyp=6|SendDate=<nil>"));
    } catch (const korvane::ERemotableException& fault) {
        ADD_FAILURE() << "the server refused the request: " << fault.FaultCode() << ": "
                      << fault.what();
    }
}

}  // namespace
