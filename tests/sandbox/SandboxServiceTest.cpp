// korvane-sandbox as the gateway: the real process on 127.0.0.1, called
// through the service library's proxy the way the window and korvane-cli
// call it. What the answers say, how the account changes, and how the
// sandbox refuses what the gateway would refuse.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "korvane/Errors.h"
#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/SampleValues.h"

namespace korvane::test {
namespace {

using NS_send::SendSoapOperation;

// QueryBalance answers in text such as "99.91". std::stod turns it into a number and throws if the
// answer does not start with one, so an unexpected answer fails the calling test.
double BalanceOf(NS_send::SendSoap& proxy) {
    return std::stod(proxy.QueryBalance(kUser, kPassword));
}

using SandboxServiceTest = SandboxFixture;

// The fixture starts a new sandbox process for each test, so job numbers begin at 1001 and the
// balance at 100.00. The exact figures below rely on that: 100.00 - 0.09 = 99.91, then 99.82, then
// 99.64 after the job with two recipients.
TEST_F(SandboxServiceTest, EachSendGetsTheNextJobNumberAndCostsBalance) {
    const double before = BalanceOf(*proxy_);
    EXPECT_DOUBLE_EQ(before, 100.00);

    const std::string first = SendText("+49 170 1234567", "Hallo");
    EXPECT_EQ(first, "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91");
    const std::string second = SendText("+43 660 7654321", "Servus");
    EXPECT_EQ(JobIdOf(second), 1002) << second;
    EXPECT_DOUBLE_EQ(BalanceOf(*proxy_), 99.82);

    // A list of recipients is one job that costs once per recipient.
    const std::string bulk = proxy_->Korvane(kUser, kPassword, "Caption", "Korvane",
                                             {"+49 170 1", "+49 170 2"}, "an beide", 6, nullptr);
    EXPECT_EQ(bulk, "OK JobId=1003 Recipients=2 Cost=0.18 Balance=99.64");
    EXPECT_EQ(proxy_->QueryBalance2(kUser, kPassword), "99.64 EUR");
}

// A text longer than one SMS is sent in parts, and each part is paid for,
// for every recipient.
TEST_F(SandboxServiceTest, ALongTextCostsOnePricePerPartAndRecipient) {
    // 400 letters exceed the 160 that fit one GSM 7-bit message. Concatenated parts hold 153 each,
    // so three are needed: 3 x 0.09 = 0.27.
    const std::string three = SendText("+49 170 1", std::string(400, 'a'));
    EXPECT_EQ(three, "OK JobId=1001 Recipients=1 Parts=3 Cost=0.27 Balance=99.73");
    // The last character is Cyrillic and forces the whole text into UCS-2, where one message holds
    // 70 characters. These 72 therefore take two parts, though as plain GSM text they would fit
    // one. The cost is 2 parts x 2 recipients x 0.09 = 0.36, which takes 99.73 to 99.37.
    const std::string bulk = proxy_->Korvane(kUser, kPassword, "", "", {"+49 170 1", "+49 170 2"},
                                             std::string(71, 'z') + "\xD1\x8F", 6, nullptr);
    EXPECT_EQ(bulk, "OK JobId=1002 Recipients=2 Parts=2 Cost=0.36 Balance=99.37");
}

// The raw exchange of a message, as the view shows it: the request's line,
// headers and envelope, and the answer's status, headers and envelope, the
// secrets masked by where they stand (the password element, an
// Authorization header), the rest byte for byte.
TEST_F(SandboxServiceTest, TheRawExchangeShowsEverythingButTheSecrets) {
    // The ampersand is there to show that the raw view keeps the request's XML escaping; it is
    // looked for as &amp; below.
    ASSERT_EQ(JobIdOf(SendText("+49 170 1", "roh & echt")), 1001);
    // The envelope is built by hand because the fixture's SendText always uses the right password.
    // P inserts text without escaping, so the values must be valid XML content already.
    const std::string wrong = RequestEnvelope(
        "SendText", P("User", kUser) + P("Password", "falsches-Passwort") + "<Caption/><Sender/>" +
                        P("Recipient", "+491") + "<SMSText>x</SMSText><SmsTyp/><SendDate/>");
    // Writing the request out in full allows an Authorization header, whose value must not turn up
    // in the raw view later. Content-Length has to be the envelope's size in bytes, so it is
    // computed from the string itself.
    const RawReply refused =
        Exchange(sandbox_->Port(),
                 "POST /send.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 "Authorization: Basic ZGVtbzpnZWhlaW0=\r\nSOAPAction: " +
                     QuotedActionOf("SendText") +
                     "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                     std::to_string(wrong.size()) + "\r\n\r\n" + wrong);
    ASSERT_EQ(refused.status, 500);

    // The refused message is recorded as well, hence a total of 2.
    const auto list = nlohmann::json::parse(Get(sandbox_->Port(), "/api/v1/messages").body);
    ASSERT_EQ(list.at("total"), 2) << list;
    // Takes an entry of the listing, fetches its raw exchange by id and returns the parsed JSON,
    // which holds "request" and "answer" as strings.
    const auto rawOf = [&](const nlohmann::json& m) {
        const RawReply r = Get(
            sandbox_->Port(), "/api/v1/messages/" + std::to_string(m.at("id").get<int>()) + "/raw");
        EXPECT_EQ(r.status, 200) << r.body;
        return nlohmann::json::parse(r.body);
    };
    // The listing puts the newest message first: index 1 is the accepted send, index 0 the refused
    // one that followed it.
    const auto sent = rawOf(list.at("messages").at(1));
    const std::string request = sent.at("request");
    // The view ends header lines with a bare LF, although HTTP puts CR LF on the wire, so the
    // strings searched for here use \n alone.
    EXPECT_TRUE(request.starts_with("POST /send.asmx HTTP/1.1\n")) << request;
    EXPECT_NE(request.find("SOAPAction: " + QuotedActionOf("SendText") + "\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\n\n<?xml"), std::string::npos) << request;
    EXPECT_NE(request.find("<SMSText>roh &amp; echt</SMSText>"), std::string::npos) << request;
    EXPECT_NE(request.find("<Password>***</Password>"), std::string::npos) << request;
    // Searches the whole request, not just the Password element. This works because the test
    // password is a distinctive string that nothing else in the request contains.
    EXPECT_EQ(request.find(kPassword), std::string::npos) << request;
    const std::string answer = sent.at("answer");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\nContent-Type: text/xml; charset=utf-8\n"))
        << answer;
    EXPECT_NE(answer.find("<SendTextResult>OK JobId=1001 "), std::string::npos) << answer;

    const auto failed = rawOf(list.at("messages").at(0));
    const std::string refusedRequest = failed.at("request");
    EXPECT_NE(refusedRequest.find("Authorization: ***\n"), std::string::npos) << refusedRequest;
    EXPECT_EQ(refusedRequest.find("ZGVtbzpnZWhlaW0="), std::string::npos);
    // This password was never the account's, so masking that merely looked for the configured
    // password would let it through.
    EXPECT_EQ(refusedRequest.find("falsches-Passwort"), std::string::npos);
    EXPECT_TRUE(
        failed.at("answer").get<std::string>().starts_with("HTTP/1.1 500 Internal Server Error\n"));
    EXPECT_NE(failed.at("answer").get<std::string>().find("Wrong user name or password."),
              std::string::npos);
}

TEST_F(SandboxServiceTest, JobListsShowWhatWasSent) {
    // The line break matters: the job list separates its rows with LF, so CR and LF in a text each
    // become a space there. That is why two spaces are expected between the words.
    SendText("+49 170 1234567", "erste\r\nZeile");
    SendText("+49 170 7654321", "zweite", "2099-12-31T23:59:00");

    const std::string jobs = proxy_->GetJobs(kUser, kPassword, "", "");
    // regex_match must cover the whole answer, so a third row or a trailing line break would fail.
    // The 19 characters are the length of a time such as "2099-12-31 23:59:00"; only the second
    // job's send date is known in advance and spelled out.
    EXPECT_TRUE(std::regex_match(
        jobs, std::regex("1001;[-0-9: ]{19};[-0-9: ]{19};\\+49 170 1234567;erste  Zeile\n"
                         "1002;[-0-9: ]{19};2099-12-31 23:59:00;\\+49 170 7654321;zweite")))
        << jobs;

    // Own separator, one job, with its status.
    EXPECT_TRUE(std::regex_match(
        proxy_->GetGetJobsWithStatusResult(kUser, kPassword, "", "", "|", "1002"),
        std::regex(
            R"(1002\|[-0-9: ]{19}\|2099-12-31 23:59:00\|\+49 170 7654321\|zweite\|Scheduled)")));
    // An unknown job number gives an empty list, whereas a date that cannot be read, below, is a
    // fault.
    EXPECT_EQ(proxy_->GetJobs1(kUser, kPassword, "", "", ";", "4711"), "");
    // Date bounds: a range that ends before today holds nothing.
    EXPECT_EQ(proxy_->GetJobs(kUser, kPassword, "2000-01-01", "31.12.2000"), "");
    EXPECT_THROW(proxy_->GetJobs(kUser, kPassword, "gestern", ""), korvane::ERemotableException);
}

// 24:00 ends a day, in the xsd:dateTime form and in the free forms alike:
// the job is scheduled for the next day's 00:00.
TEST_F(SandboxServiceTest, EndOfDayIsTheNextDaysMidnight) {
    SendText("+49 170 1", "a", "2099-12-31T24:00:00");
    SendText("+49 170 2", "b", "30.06.2098 24:00");
    SendText("+49 170 3", "c", "2097-02-28 24:00:00");
    const std::string jobs = proxy_->GetJobs(kUser, kPassword, "", "");
    // The three dates cross a year, a month and the end of February in a year without a leap day.
    // The semicolons around each value make it match a complete field.
    for (const char* scheduled :
         {";2100-01-01 00:00:00;", ";2098-07-01 00:00:00;", ";2097-03-01 00:00:00;"}) {
        EXPECT_NE(jobs.find(scheduled), std::string::npos) << scheduled << " in " << jobs;
    }
}

TEST_F(SandboxServiceTest, StornoCancelsOnlyJobsScheduledForLater) {
    const int sentNow = JobIdOf(SendText("+49 170 1234567", "sofort"));
    const int later = JobIdOf(SendText("+49 170 1234567", "später", "31.12.2099 08:00"));
    ASSERT_EQ(later, sentNow + 1);
    // A scheduled job is paid for when it is accepted, not when it is due: both sends are off the
    // balance already.
    EXPECT_DOUBLE_EQ(BalanceOf(*proxy_), 99.82);

    EXPECT_EQ(proxy_->StornoOpenJob(kUser, kPassword, later),
              "OK JobId=" + std::to_string(later) + " Status=Cancelled Refund=0.09 Balance=99.91");
    // Cancelling keeps the job in the list and changes its status. Rows run in ascending job
    // number, so the later job ends the answer.
    EXPECT_TRUE(proxy_->GetGetJobsWithStatusResult(kUser, kPassword, "", "", ";", "")
                    .ends_with(";Cancelled"));

    // Returns the fault's text, or "no fault" if the call went through, so that a missing refusal
    // shows up as a readable mismatch.
    const auto faultOf = [&](std::int32_t id) {
        try {
            proxy_->StornoOpenJob(kUser, kPassword, id);
        } catch (const korvane::ERemotableException& e) {
            return std::string(e.what());
        }
        return std::string("no fault");
    };
    EXPECT_EQ(faultOf(later), "Job " + std::to_string(later) + " is cancelled already.");
    EXPECT_NE(faultOf(sentNow).find("only jobs whose send date lies in the future"),
              std::string::npos);
    EXPECT_EQ(faultOf(42), "Job 42 does not exist.");
    // The three refused attempts moved no money; above all, cancelling twice does not refund
    // twice.
    EXPECT_DOUBLE_EQ(BalanceOf(*proxy_), 99.91);
}

TEST_F(SandboxServiceTest, WrongCredentialsAreClientFaultsWithStatus500) {
    // Each pair has one wrong half. Both must give the same message, so the answer does not tell
    // which half was wrong.
    for (auto [user, password] : {std::pair{kUser, "falsch"}, std::pair{"jemand", kPassword}}) {
        SCOPED_TRACE(std::string(user) + "/" + password);
        try {
            proxy_->SendText(user, password, "", "", "+49 170 1", "x", "6", "");
            ADD_FAILURE() << "no fault";
        } catch (const korvane::ERemotableException& e) {
            EXPECT_EQ(e.FaultCode(), "soap:Client");
            EXPECT_NE(std::string(e.what()).find("Wrong user name or password"), std::string::npos);
        }
    }
    // The proxy turns a fault into an exception that is checked by code and text, so the HTTP
    // status is read from a raw exchange instead.
    const RawReply raw = PostSoap(
        sandbox_->Port(), RequestEnvelope("QueryBalance", P("User", kUser) + P("Password", "x")),
        QuotedActionOf("QueryBalance"));
    EXPECT_EQ(raw.status, 500);
    EXPECT_NE(raw.body.find("<faultcode>soap:Client</faultcode>"), std::string::npos);
    EXPECT_DOUBLE_EQ(BalanceOf(*proxy_), 100.00);
}

TEST_F(SandboxServiceTest, MessageRefusalsSayWhatIsWrong) {
    const auto faultOf = [&](std::string_view recipient, std::string_view sendDate) {
        try {
            SendText(recipient, "x", sendDate);
        } catch (const korvane::ERemotableException& e) {
            return std::string(e.what());
        }
        return std::string("no fault");
    };
    EXPECT_EQ(faultOf("", ""), "Recipient is empty: give the phone number to send to.");
    EXPECT_NE(faultOf("Hans", "").find("'Hans' is not a phone number"), std::string::npos);
    EXPECT_NE(faultOf("+49 170 1", "morgen").find("SendDate 'morgen' is not a date"),
              std::string::npos);
    EXPECT_NE(faultOf("+49 170 1", "31.12.1677").find("lies outside the years 1678 to 2261"),
              std::string::npos);
    // A refused message costs nothing.
    EXPECT_DOUBLE_EQ(BalanceOf(*proxy_), 100.00);
}

// Every operation of the contract, marshalled by the service library with
// its own types (int, str[], byte[], absent dates), gets its kind of answer.
class SandboxEveryOperationTest : public SandboxFixture,
                                  public ::testing::WithParamInterface<std::size_t> {};

// Names are checked before types: going by type alone, the credentials and recipients would get
// meaningless sample values and the call would be refused. The contract spells the same role in
// several ways, so a new spelling has to be added here.
korvane::Value ArgumentFor(const korvane::ParamInfo& p) {
    const std::string_view name = p.name;
    if (name == "User" || name == "USER" || name == "USERNAME" || name == "serial") {
        return std::string(kUser);
    }
    if (name == "Password" || name == "PASS" || name == "PASSWORD" || name == "password") {
        return std::string(kPassword);
    }
    if (name == "bRecipient") return korvane::TByteDynArray{'+', '4', '9', '1', '7', '0', '1'};
    if (name == "Recipient" || name == "DESTADDR" || name == "AN") {
        if (p.type == korvane::ParamType::StringArray) return korvane::TStringDynArray{"+49 170 1"};
        return std::string("+49 170 1");
    }
    return SampleValues{"", 6, {}, {0x00, 0xff, 0x10}, std::nullopt}.Of(p.type);
}

TEST_P(SandboxEveryOperationTest, Answers) {
    // The parameter is an index into the operation table and is also cast to SendSoapOperation
    // below, so the enum and the table must keep the same order.
    const korvane::OperationInfo& op = NS_send::SendSoapInfo().operations[GetParam()];
    // Gives the account one job and a balance of 99.91, so the list and balance operations have
    // something definite to report.
    ASSERT_EQ(JobIdOf(SendText("+49 170 1234567", "vorher")), 1001);
    std::vector<korvane::Value> args;
    for (const auto& p : op.params) args.push_back(ArgumentFor(p));

    const auto which = static_cast<SendSoapOperation>(GetParam());
    if (which == SendSoapOperation::StornoOpenJob) {
        // JobId 6 names no job.
        EXPECT_THROW(proxy_->Invoke(op, args), korvane::ERemotableException);
        return;
    }
    const std::string answer = proxy_->Invoke(op, args);
    // The range checks rely on the enum's order: sends come first, up to SendMMS, and job lists
    // come last, from GetJobs on. An operation added in between falls through to the final branch,
    // which expects an empty answer.
    if (which <= SendSoapOperation::SendMMS) {
        EXPECT_EQ(JobIdOf(answer), 1002) << answer;
    } else if (which == SendSoapOperation::QueryBalance) {
        EXPECT_EQ(answer, "99.91");
    } else if (which == SendSoapOperation::QueryBalance2) {
        EXPECT_EQ(answer, "99.91 EUR");
    } else if (which >= SendSoapOperation::GetJobs) {
        EXPECT_TRUE(answer.starts_with("1001;")) << answer;
    } else {
        EXPECT_EQ(answer, "") << "the inbox is empty";
    }
}

// The range's end is exclusive and comes from the contract itself, so an added operation is tested
// without a change here.
INSTANTIATE_TEST_SUITE_P(Contract, SandboxEveryOperationTest,
                         ::testing::Range<std::size_t>(0,
                                                       NS_send::SendSoapInfo().operations.size()),
                         [](const auto& info) {
                             return std::string(
                                 NS_send::SendSoapInfo().operations[info.param].name);
                         });

}  // namespace
}  // namespace korvane::test
