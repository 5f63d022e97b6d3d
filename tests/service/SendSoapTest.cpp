// Every operation of the contract on the wire: one row per call, naming
// the operation element, the SOAP action and each parameter element with
// the text its value must become. Most rows call the typed method, so the
// typed wrappers are checked against the contract too; the rows that vary
// one value call Invoke with the operation's table row.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "korvane/Errors.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

using korvane::TByteDynArray;
using korvane::TStringDynArray;
using korvane::TXSDateTime;
using korvane::Value;
using korvane::test::Arr;
using korvane::test::CanonicalXml;
using korvane::test::El;
using korvane::test::LoopbackServer;
using korvane::test::Nil;
using NS_send::SendSoap;
using NS_send::SendSoapOperation;

const TXSDateTime kPlainDate(2026, 12, 22, 14, 5, 9);
const TXSDateTime kZonedDate = TXSDateTime::Parse("2026-12-22T14:05:09.25+01:00");
const TXSDateTime kUtcDate = TXSDateTime::Parse("2027-01-01T00:00:00Z");
const TXSDateTime kWestDate = TXSDateTime::Parse("2026-06-30T23:59:59.123-05:30");

const std::string kMarkup = "<b>Tom & \"Jerry\"</b> 'x' >";
const std::string kUmlauts = "Grüße aus Köln, 5 € – ß";

std::string Call(SendSoap& s, SendSoapOperation op, std::vector<Value> args) {
    return s.Invoke(NS_send::OperationOf(op), std::move(args));
}

struct OperationCase {
    const char* name;       // test name: the operation and what the row varies
    const char* operation;  // expected operation element and action suffix
    std::function<std::string(SendSoap&)> call;
    std::string children;  // expected parameter elements, in order
    friend void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }
};

const OperationCase kCases[] = {
    {"SendSimpleSMS2", "SendSimpleSMS2",
     [](SendSoap& s) { return s.SendSimpleSMS2("anna", "geheim", "+491701234567", kMarkup); },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+491701234567") +
         El("SMSText", kMarkup)},
    {"SendSimpleSMS3", "SendSimpleSMS3",
     [](SendSoap& s) {
         return s.SendSimpleSMS3("17", "anna", "geheim", "4917012", "4930", "Text");
     },
     El("ID", "17") + El("USERNAME", "anna") + El("PASSWORD", "geheim") +
         El("DESTADDR", "4917012") + El("SOURCEADDR", "4930") +
         El(NS_send::OperationOf(SendSoapOperation::SendSimpleSMS3).params[5].name, "Text")},
    {"SendSimpleSMS4", "SendSimpleSMS4",
     [](SendSoap& s) { return s.SendSimpleSMS4("anna", "geheim", "Ich", "Du", kUmlauts); },
     El("USER", "anna") + El("PASS", "geheim") + El("VON", "Ich") + El("AN", "Du") +
         El("TEXT", kUmlauts)},
    {"SendSimpleSMS", "SendSimpleSMS",
     [](SendSoap& s) { return s.SendSimpleSMS("anna", "", "+49", "Hallo"); },
     El("User", "anna") + El("Password", "") + El("Recipient", "+49") + El("SMSText", "Hallo")},
    {"SendText", "SendText",
     [](SendSoap& s) {
         return s.SendText("anna", "geheim", "Titel", "Korvane", "+49170", kUmlauts, "18",
                           "22.12.2026 14:05");
     },
     El("User", "anna") + El("Password", "geheim") + El("Caption", "Titel") +
         El("Sender", "Korvane") + El("Recipient", "+49170") + El("SMSText", kUmlauts) +
         El("SmsTyp", "18") + El("SendDate", "22.12.2026 14:05")},
    {"SendText2", "SendText2",
     [](SendSoap& s) {
         return s.SendText2("anna", "geheim", "Titel", "Korvane", "+49170", kUmlauts, "18",
                            "22.12.2026 14:05");
     },
     El("User", "anna") + El("Password", "geheim") + El("Caption", "Titel") +
         El("Sender", "Korvane") + El("Recipient", "+49170") + El("SMSText", kUmlauts) +
         El("SmsTyp", "18") + El("SendDate", "22.12.2026 14:05")},
    {"Korvane_SeveralRecipients", "Korvane",
     [](SendSoap& s) {
         return s.Korvane("anna", "geheim", "Titel", "Ich", {"+491", "+492", kMarkup}, "Text", 18,
                          &kPlainDate);
     },
     El("User", "anna") + El("Password", "geheim") + El("Caption", "Titel") + El("Sender", "Ich") +
         Arr("Recipient", {"+491", "+492", kMarkup}) + El("SMSText", "Text") + El("SmsTyp", "18") +
         El("SendDate", "2026-12-22T14:05:09")},
    {"Korvane_OneRecipientAbsentDate", "Korvane",
     [](SendSoap& s) { return s.Korvane("anna", "geheim", "", "", {"+491"}, "Text", 6, nullptr); },
     El("User", "anna") + El("Password", "geheim") + El("Caption", "") + El("Sender", "") +
         Arr("Recipient", {"+491"}) + El("SMSText", "Text") + El("SmsTyp", "6") + Nil("SendDate")},
    {"Korvane2_NoRecipientsZonedDate", "Korvane2",
     [](SendSoap& s) {
         return s.Korvane2("anna", "geheim", "T", "S", {}, kUmlauts, -1, &kZonedDate);
     },
     El("User", "anna") + El("Password", "geheim") + El("Caption", "T") + El("Sender", "S") +
         Arr("Recipient", {}) + El("SMSText", kUmlauts) + El("SmsTyp", "-1") +
         El("SendDate", "2026-12-22T14:05:09.25+01:00")},
    {"Korvane2_EmptyStringRecipient", "Korvane2",
     [](SendSoap& s) {
         return Call(s, SendSoapOperation::Korvane2,
                     {"u", "p", "c", "s", TStringDynArray{"", "x"}, "t", std::int32_t{0},
                      korvane::OptionalDateTime(kUtcDate)});
     },
     El("User", "u") + El("Password", "p") + El("Caption", "c") + El("Sender", "s") +
         Arr("Recipient", {"", "x"}) + El("SMSText", "t") + El("SmsTyp", "0") +
         El("SendDate", "2027-01-01T00:00:00Z")},
    {"Velmo_BytesWithZeroAndFF", "Velmo",
     [](SendSoap& s) {
         return s.Velmo("SN-1", "geheim", "Titel", "Msg", "Ich", {0x00, 0xFF, 0x10}, &kUtcDate,
                        INT32_MIN);
     },
     El("serial", "SN-1") + El("password", "geheim") + El("caption", "Titel") + El("Msg", "Msg") +
         El("Sender", "Ich") + El("bRecipient", "AP8Q") + El("SendDate", "2027-01-01T00:00:00Z") +
         El("SmsTyp", "-2147483648")},
    {"Velmo_NoBytesAbsentDate", "Velmo",
     [](SendSoap& s) {
         return Call(s, SendSoapOperation::Velmo,
                     {"", "", "", "", "", TByteDynArray{}, korvane::OptionalDateTime{},
                      std::int32_t{INT32_MAX}});
     },
     El("serial", "") + El("password", "") + El("caption", "") + El("Msg", "") + El("Sender", "") +
         El("bRecipient", "") + Nil("SendDate") + El("SmsTyp", "2147483647")},
    {"SendBinURL", "SendBinURL",
     [](SendSoap& s) {
         return s.SendBinURL("anna", "geheim", "+49", 2, 4, "http://wap.example/a?b=1&c=2",
                             &kWestDate);
     },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+49") + El("MsgType", "2") +
         El("binTyp", "4") + El("URL", "http://wap.example/a?b=1&c=2") +
         El("sendDate", "2026-06-30T23:59:59.123-05:30")},
    {"SendBinData_SixtyBytesOnOneLine", "SendBinData",
     [](SendSoap& s) {
         return s.SendBinData("anna", "geheim", "+49", "Bild", 1, -3, TByteDynArray(60, 0xFF),
                              nullptr);
     },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+49") + El("strMsg", "Bild") +
         El("MsgType", "1") + El("binTyp", "-3") + El("Data", std::string(80, '/')) +
         Nil("sendDate")},
    {"SendBinData2", "SendBinData2",
     [](SendSoap& s) {
         return s.SendBinData2("anna", "geheim", "+49", "Bild", 1, 2, "0A0B", "2026-12-22");
     },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+49") + El("strMsg", "Bild") +
         El("MsgType", "1") + El("binTyp", "2") + El("Data", "0A0B") +
         El("sendDate", "2026-12-22")},
    {"SendUDH", "SendUDH",
     [](SendSoap& s) { return s.SendUDH("anna", "geheim", "+49", "Ich", "050003", ""); },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+49") + El("Sender", "Ich") +
         El("Data", "050003") + El("sendDate", "")},
    {"WapPush", "WapPush",
     [](SendSoap& s) {
         return s.WapPush("anna", "geheim", "+49", "Neu!", "http://wap.example/?x=1&y=<2>", "");
     },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+49") + El("Text", "Neu!") +
         El("Url", "http://wap.example/?x=1&y=<2>") + El("sendDate", "")},
    {"SendMMS", "SendMMS",
     [](SendSoap& s) { return s.SendMMS("anna", "geheim", "+49", "Ich", "MMS", "heute"); },
     El("User", "anna") + El("Password", "geheim") + El("Recipient", "+49") + El("Sender", "Ich") +
         El("Data", "MMS") + El("SendDate", "heute")},
    {"QueryBalance", "QueryBalance", [](SendSoap& s) { return s.QueryBalance("anna", "geheim"); },
     El("User", "anna") + El("Password", "geheim")},
    {"QueryBalance2", "QueryBalance2", [](SendSoap& s) { return s.QueryBalance2("anna", kMarkup); },
     El("User", "anna") + El("Password", kMarkup)},
    {"RecivedSMS2", "RecivedSMS2",
     [](SendSoap& s) { return s.RecivedSMS2("anna", "geheim", "2026-12-01"); },
     El("User", "anna") + El("Password", "geheim") + El("strLastDate", "2026-12-01")},
    {"RecivedSMS", "RecivedSMS", [](SendSoap& s) { return s.RecivedSMS("anna", "geheim", ""); },
     El("User", "anna") + El("Password", "geheim") + El("strLastDate", "")},
    {"GetRecivedSMS2", "GetRecivedSMS2",
     [](SendSoap& s) { return s.GetRecivedSMS2("anna", "geheim", "01.12.2026"); },
     El("User", "anna") + El("Password", "geheim") + El("SearchDate", "01.12.2026")},
    {"GetRecivedSMS", "GetRecivedSMS",
     [](SendSoap& s) { return s.GetRecivedSMS("anna", "geheim", "01.12.2026"); },
     El("User", "anna") + El("Password", "geheim") + El("SearchDate", "01.12.2026")},
    {"GetNewRecivedSMS2", "GetNewRecivedSMS2",
     [](SendSoap& s) { return s.GetNewRecivedSMS2("anna", "geheim"); },
     El("User", "anna") + El("Password", "geheim")},
    {"GetNewRecivedSMS", "GetNewRecivedSMS", [](SendSoap& s) { return s.GetNewRecivedSMS("", ""); },
     El("User", "") + El("Password", "")},
    {"GetJobs", "GetJobs",
     [](SendSoap& s) { return s.GetJobs("anna", "geheim", "01.12.2026", "31.12.2026"); },
     El("User", "anna") + El("Password", "geheim") + El("StartDate", "01.12.2026") +
         El("EndDate", "31.12.2026")},
    {"GetJobs1", "GetJobs1",
     [](SendSoap& s) {
         return s.GetJobs1("anna", "geheim", "01.12.2026", "31.12.2026", ";", "42");
     },
     El("User", "anna") + El("Password", "geheim") + El("StartDate", "01.12.2026") +
         El("EndDate", "31.12.2026") + El("Trennzeichen", ";") + El("JobId", "42")},
    {"GetGetJobsWithStatusResult", "GetGetJobsWithStatusResult",
     [](SendSoap& s) { return s.GetGetJobsWithStatusResult("anna", "geheim", "", "", "\t", "7"); },
     El("User", "anna") + El("Password", "geheim") + El("StartDate", "") + El("EndDate", "") +
         El("Trennzeichen", "\t") + El("JobId", "7")},
    {"StornoOpenJob_JobId42", "StornoOpenJob",
     [](SendSoap& s) { return s.StornoOpenJob("anna", "geheim", 42); },
     El("User", "anna") + El("Password", "geheim") + El("JobId", "42")},
    {"StornoOpenJob_NegativeJobId", "StornoOpenJob",
     [](SendSoap& s) {
         return Call(s, SendSoapOperation::StornoOpenJob, {"anna", "geheim", std::int32_t{-42}});
     },
     El("User", "anna") + El("Password", "geheim") + El("JobId", "-42")},
};

class EveryOperation : public ::testing::TestWithParam<OperationCase> {};

TEST_P(EveryOperation, SendsItsElementsAndActionAndReturnsTheResult) {
    const OperationCase& c = GetParam();
    LoopbackServer server(korvane::test::AnswerEveryCallWith("Antwort für " + std::string(c.name)));
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    ASSERT_NE(proxy, nullptr);

    EXPECT_EQ(c.call(*proxy), "Antwort für " + std::string(c.name));

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/send.asmx");
    EXPECT_EQ(r.Header("soapaction"), korvane::test::QuotedActionOf(c.operation));
    EXPECT_EQ(CanonicalXml(r.body),
              CanonicalXml(korvane::test::RequestEnvelope(c.operation, c.children)));
    korvane::test::ExpectDocumentStyleShape(r.body, NS_send::ServiceNamespace);
}

INSTANTIATE_TEST_SUITE_P(Contract, EveryOperation, ::testing::ValuesIn(kCases),
                         korvane::test::CaseName);

TEST(EveryOperationTable, CoversAllTwentySevenOperations) {
    std::set<std::string> covered;
    for (const auto& c : kCases) covered.insert(c.operation);
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        EXPECT_EQ(covered.count(std::string(op.name)), 1u) << op.name << " has no row";
    }
    EXPECT_EQ(covered.size(), NS_send::SendSoapInfo().operations.size());
}

TEST(EveryOperationTable, UnnamedParameterOfSendSimpleSMS3GetsAnElementName) {
    // The contract leaves it unnamed; on the wire it still needs a valid name.
    std::string_view name = NS_send::OperationOf(SendSoapOperation::SendSimpleSMS3).params[5].name;
    ASSERT_FALSE(name.empty());
    EXPECT_NO_THROW(CanonicalXml("<" + std::string(name) + "/>"));
}

TEST(Invoke, ArgumentsThatDoNotMatchTheOperationAreRefusedBeforeSending) {
    LoopbackServer server(korvane::test::AnswerEveryCallWith("ok"));
    auto proxy = NS_send::CreateSendSoapProxy(false, server.URL());
    const auto& op = NS_send::OperationOf(SendSoapOperation::StornoOpenJob);
    EXPECT_THROW(proxy->Invoke(op, {"anna", "geheim"}), korvane::EInvalidArgument) << "too few";
    EXPECT_THROW(proxy->Invoke(op, {"anna", "geheim", "42"}), korvane::EInvalidArgument)
        << "string for an int";
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
