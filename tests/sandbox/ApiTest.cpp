// The sandbox's JSON API and its store, in process: HandleApi over an
// account whose store is in memory (or a file for the restart), requests
// read from hand-made envelopes. What the API shows, how its filters and
// paging select, that bad input is a 400 that changes nothing, and what the
// store keeps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/sandbox/SandboxApiTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFiles.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/gateway/Account.h"
#include "tools/sandbox/gateway/Inbox.h"
#include "tools/sandbox/rehearsal/Replies.h"
#include "tools/sandbox/soap/RequestReader.h"

namespace korvane::test {
namespace {

using nlohmann::json;
using namespace korvane::sandbox;

// An SMS send of type 6 from "Korvane" with an empty caption. An empty sendDate means to send at
// once, and the password can be replaced to get a refused login.
std::string SendTextEnvelope(std::string_view to, std::string_view text,
                             std::string_view sendDate = "",
                             std::string_view password = kPassword) {
    return RequestEnvelope("SendText", P("User", kUser) + P("Password", password) +
                                           "<Caption/><Sender>Korvane</Sender>" +
                                           P("Recipient", to) + P("SMSText", text) +
                                           P("SmsTyp", "6") + P("SendDate", sendDate));
}

class SandboxApiTest : public ::testing::Test {
  protected:
    // Takes settings so that a derived fixture can start the account differently. Without any it
    // uses the defaults of Settings().
    explicit SandboxApiTest(AccountSettings settings = Settings())
        : account_(std::move(settings)) {}

    // Goes the way of a real request, from envelope and SOAP action through ReadRequest to the
    // account, so the message is stored as it would be for a client.
    Reply Send(std::string_view to, std::string_view text, std::string_view sendDate = "",
               std::string_view password = kPassword) {
        return account_.Handle(
            ReadRequest(SendTextEnvelope(to, text, sendDate, password), QuotedActionOf("SendText")),
            Clock::now());
    }

    // Returns the answer with its body already parsed as JSON. The bad-call tests use HandleApi
    // directly instead, since they also look at the headers.
    Answer Call(std::string method, std::string path,
                std::vector<std::pair<std::string, std::string>> query = {},
                std::string body = {}) {
        return CallApi(account_, ApiRequest{std::move(method), std::move(path), std::move(query),
                                            std::move(body)});
    }

    json Messages(std::vector<std::pair<std::string, std::string>> query = {}) {
        // The status is checked with EXPECT and not ASSERT, because a fatal assertion cannot be
        // used in a function that returns a value.
        Answer a = Call("GET", "/api/v1/messages", std::move(query));
        EXPECT_EQ(a.status, 200) << a.body;
        return a.body;
    }

    Account account_;
};

TEST_F(SandboxApiTest, MessagesComeNewestFirstWithWhatWasSentAndAnswered) {
    // The four messages end in four ways: sent and paid, scheduled and paid, refused for its
    // password, and recorded with an injected fault.
    Send("+49 170 1", "jetzt");
    Send("+49 170 2", "später", "2099-12-31T23:59:00");
    Send("+49 170 3", "falsch", "", "kein-Passwort");
    account_.RecordInjected(
        ReadRequest(SendTextEnvelope("+49 170 4", "geübt"), QuotedActionOf("SendText")),
        Clock::now(), "rehearsed fault");

    const json list = Messages();
    EXPECT_EQ(list.at("total"), 4);
    const json& m = list.at("messages");
    // Fatal, because the indexes below depend on it. With the newest first, m[3] is the first send
    // and m[0] the injected one.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[3].at("operation"), "SendText");
    EXPECT_EQ(m[3].at("jobId"), 1001);
    EXPECT_EQ(m[3].at("sender"), "Korvane");
    EXPECT_EQ(m[3].at("recipients"), "+49 170 1");
    EXPECT_EQ(m[3].at("text"), "jetzt");
    EXPECT_EQ(m[3].at("state"), "sent");
    // The account starts with 100.00, and one part to one recipient costs 0.09, which leaves
    // 99.91.
    EXPECT_EQ(m[3].at("answer"), "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91");
    EXPECT_TRUE(m[3].at("fault").is_null());
    EXPECT_EQ(m[3].at("injected"), false);
    EXPECT_TRUE(m[3].at("received").get<std::string>().ends_with("Z"));

    EXPECT_EQ(m[2].at("state"), "scheduled");
    EXPECT_EQ(m[2].at("jobId"), 1002);
    EXPECT_FALSE(m[2].at("sendDate").is_null());

    // A refused send is listed with its fault, but has neither a job number nor an answer.
    EXPECT_EQ(m[1].at("state"), "refused");
    EXPECT_TRUE(m[1].at("jobId").is_null());
    EXPECT_TRUE(m[1].at("answer").is_null());
    EXPECT_TRUE(m[1].at("fault").get<std::string>().starts_with("Wrong user name or password."));

    EXPECT_EQ(m[0].at("injected"), true);
    EXPECT_EQ(m[0].at("fault"), "rehearsed fault");
    // 100.00 less two times 0.09 is 99.82: the scheduled send is paid when it is accepted, while
    // the refused and the injected one cost nothing.
    EXPECT_EQ(Call("GET", "/api/v1/account").body.at("balance"), 99.82) << "injected costs nothing";

    // Searches the whole listing as text, so a password would be found in whatever field it turned
    // up. The wrong one must not show either.
    EXPECT_EQ(list.dump().find(kPassword), std::string::npos);
    EXPECT_EQ(list.dump().find("kein-Passwort"), std::string::npos);
}

TEST_F(SandboxApiTest, FiltersAndPagingSelectTheSameWayTogether) {
    Send("+49 170 1", "Termin am Montag");
    // Written with brackets and a space, this is +4917012. It begins with the digits of the first
    // number and must still not match it.
    Send("+49 (170) 12", "termin verschoben");
    // Two recipients in one field, so the filter has to look at each number in the list.
    Send("+49 170 1, +43 660 5", "100% sicher");
    // The Korvane operation carries its recipients as string elements instead of one text, and its
    // date as nil. The recipient filter has to find this message as well.
    account_.Handle(
        ReadRequest(
            RequestEnvelope("Korvane",
                            P("User", kUser) + P("Password", kPassword) + "<Caption/><Sender/>" +
                                P("Recipient", P("string", "+491701")) + P("SMSText", "per Liste") +
                                P("SmsTyp", "6") + "<SendDate xsi:nil=\"true\"/>"),
            QuotedActionOf("Korvane")),
        Clock::now());

    // Gives the texts in listing order and then the total, which counts all matches and not only
    // those on the page.
    const auto texts = [&](std::vector<std::pair<std::string, std::string>> query) {
        const json list = Messages(std::move(query));
        std::vector<std::string> got;
        for (const auto& m : list.at("messages")) got.push_back(m.at("text"));
        got.push_back("total=" + std::to_string(list.at("total").get<int>()));
        return got;
    };
    using V = std::vector<std::string>;
    // One recipient, however it is written, and not a longer number it begins.
    EXPECT_EQ(texts({{"to", "+491701"}}),
              (V{"per Liste", "100% sicher", "Termin am Montag", "total=3"}));
    // Written differently from the number that was sent, yet equal once the spaces, brackets and
    // hyphen are disregarded.
    EXPECT_EQ(texts({{"to", "+49 170-12"}}), (V{"termin verschoben", "total=1"}));
    // Part of the text, letters in either case; "%" is no wildcard.
    EXPECT_EQ(texts({{"text", "TERMIN"}}), (V{"termin verschoben", "Termin am Montag", "total=2"}));
    EXPECT_EQ(texts({{"text", "0%"}}), (V{"100% sicher", "total=1"}));
    // The underscore is the other wildcard of SQL's LIKE. Taken literally it occurs in none of the
    // texts.
    EXPECT_EQ(texts({{"text", "_"}}), (V{"total=0"}));
    EXPECT_EQ(texts({{"op", "Korvane"}}), (V{"per Liste", "total=1"}));
    // Recipient and operation leave "100% sicher" and "Termin am Montag". Offset 1 skips the
    // first, limit 1 takes the second, and the total stays 2.
    EXPECT_EQ(texts({{"to", "+491701"}, {"op", "SendText"}, {"limit", "1"}, {"offset", "1"}}),
              (V{"Termin am Montag", "total=2"}));
    // A limit of 0 is valid and gives just the count.
    EXPECT_EQ(texts({{"limit", "0"}}), (V{"total=4"}));
    EXPECT_EQ(texts({{"offset", "10"}}), (V{"total=4"}));
}

// One message in full, by its id: every parameter in declaration order (the
// password masked), what the caption and message type were, the SMS text's
// measure and what it cost; by its job number under /jobs/.
TEST_F(SandboxApiTest, OneMessageInFullByItsIdAndItsJobByNumber) {
    // Takes job number 1001, so the message under test has 1002 and its id can be told apart from
    // the first one.
    Send("+49 170 1", "eins");
    const std::string text(400, 'a');  // GSM 7-bit: 153 + 153 + 94, three parts
    account_.Handle(
        ReadRequest(
            RequestEnvelope("SendText",
                            P("User", kUser) + P("Password", kPassword) + P("Caption", "Betreff") +
                                P("Sender", "Korvane") + P("Recipient", "+49 170 2, +49 170 3") +
                                P("SMSText", text) + P("SmsTyp", "18") + P("SendDate", "")),
            QuotedActionOf("SendText")),
        Clock::now());
    const json list = Messages();
    const auto id = list.at("messages").at(0).at("id").get<std::int64_t>();
    EXPECT_EQ(list.at("messages").at(0).at("parts"), 3) << "the listing shows parts and cost";
    // Three parts to two recipients at 0.09 each make 0.54.
    EXPECT_EQ(list.at("messages").at(0).at("cost"), 0.54);

    const Answer one = Call("GET", "/api/v1/messages/" + std::to_string(id));
    ASSERT_EQ(one.status, 200) << one.body;
    const json& m = one.body;
    EXPECT_EQ(m.at("caption"), "Betreff");
    EXPECT_EQ(m.at("messageType"), json({{"sent", "18"}, {"understood", "with sender id"}}));
    EXPECT_EQ(m.at("encoding"), "GSM 7-bit");
    EXPECT_EQ(m.at("length"), 400);
    EXPECT_EQ(m.at("parts"), 3);
    EXPECT_EQ(m.at("cost"), 0.54) << "three parts to two recipients";
    EXPECT_EQ(m.at("state"), "sent");
    // The spaces around the text make sure that whole fields match and not the beginning of a
    // longer amount.
    EXPECT_NE(m.at("answer").get<std::string>().find(" Parts=3 Cost=0.54 "), std::string::npos);
    std::vector<std::string> names;
    for (const auto& p : m.at("parameters")) names.push_back(p.at("name"));
    // The order is checked too, and the indexes below rest on it: 1 is the password, 5 the SMS
    // text.
    EXPECT_EQ(names, (std::vector<std::string>{"User", "Password", "Caption", "Sender", "Recipient",
                                               "SMSText", "SmsTyp", "SendDate"}));
    EXPECT_EQ(m.at("parameters").at(1).at("value"), "***");
    EXPECT_EQ(m.at("parameters").at(5).at("value"), text);
    // The masked parameter is not enough: the password must not appear elsewhere in the detailed
    // view either.
    EXPECT_EQ(one.body.dump().find(kPassword), std::string::npos);

    // Jobs by their number, as before under /messages/.
    const Answer job = Call("GET", "/api/v1/jobs/1002");
    EXPECT_EQ(job.status, 200);
    EXPECT_EQ(job.body.at("id"), id);
    // Only two sends were made, so 1003 is the first number not given out. In the same way id + 1
    // lies just above the newest message.
    EXPECT_EQ(Call("GET", "/api/v1/jobs/1003").status, 404);
    EXPECT_EQ(Call("GET", "/api/v1/messages/" + std::to_string(id + 1)).status, 404);
    // Message 1 exists, but the extra path segment behind raw makes this an unknown path.
    EXPECT_EQ(Call("GET", "/api/v1/messages/1/raw/x").status, 404);
}

// What a message type means to the gateway, and a text out of the GSM
// alphabet measured in UTF-16 units.
TEST_F(SandboxApiTest, TheViewSaysWhatTheTypeMeansAndHowTheTextIsCarried) {
    // A type that is empty or unknown still gives a message that can be viewed, with words that
    // say so.
    for (const auto& [type, understood] : std::vector<std::pair<std::string, std::string>>{
             {"6", "normal, without sender id"},
             {"", "none given"},
             {"7", "not a type the gateway knows (6 or 18)"}}) {
        account_.Handle(
            ReadRequest(
                RequestEnvelope("SendText", P("User", kUser) + P("Password", kPassword) +
                                                "<Caption/><Sender/>" + P("Recipient", "+491") +
                                                P("SMSText", "Grüße 😀") + P("SmsTyp", type) +
                                                P("SendDate", "")),
                QuotedActionOf("SendText")),
            Clock::now());
        // The listing starts with the newest message, so index 0 is the one just sent in this
        // round.
        const auto id = Messages().at("messages").at(0).at("id").get<std::int64_t>();
        const json m = Call("GET", "/api/v1/messages/" + std::to_string(id)).body;
        EXPECT_EQ(m.at("messageType").at("understood"), understood) << type;
        EXPECT_EQ(m.at("caption"), "");
        EXPECT_EQ(m.at("encoding"), "UCS-2");
        // Five letters, a space and two units for the emoji make 8. The emoji is not in the GSM
        // alphabet, which puts the whole text into UCS-2.
        EXPECT_EQ(m.at("length"), 8) << "the emoji is two UTF-16 units";
        EXPECT_EQ(m.at("parts"), 1);
    }
}

// Delete one message: it is gone from its path and the listing, the others
// and its job stay.
TEST_F(SandboxApiTest, DeleteOneRemovesThatMessageAlone) {
    Send("+49 170 1", "eins");
    Send("+49 170 2", "zwei");
    const json list = Messages();
    // Index 0 is the newer message, "zwei", which belongs to job 1002.
    const std::string path =
        "/api/v1/messages/" + std::to_string(list.at("messages").at(0).at("id").get<int>());
    const Answer deleted = Call("DELETE", path);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body.at("deleted"), 1);
    EXPECT_EQ(Call("GET", path).status, 404);
    // A second delete finds nothing and answers 404 instead of reporting success again.
    EXPECT_EQ(Call("DELETE", path).status, 404);
    EXPECT_EQ(Call("GET", path + "/raw").status, 404);
    const json after = Messages();
    EXPECT_EQ(after.at("total"), 1);
    EXPECT_EQ(after.at("messages").at(0).at("text"), "eins");
    // Messages and jobs are kept apart: the job of the deleted message is still known to the
    // account.
    EXPECT_TRUE(account_.Job(1002)) << "the job stays";
}

// Paging through 250 messages: three pages that join without a gap or an
// overlap, and a page past the end that is empty but counts them all.
TEST_F(SandboxApiTest, PagesJoinUpAndAPagePastTheEndIsEmpty) {
    // 250 sends cost 22.50, well within the starting balance of 100.00, so none is refused for
    // lack of money.
    for (int i = 0; i < 250; ++i) Send("+49 170 1", "Nr. " + std::to_string(i));
    std::vector<std::int64_t> ids;
    // No limit is given, so the default page size applies: the first three offsets give 100, 100
    // and 50 messages, the last two none.
    for (const char* offset : {"0", "100", "200", "250", "1000"}) {
        const json page = Messages({{"offset", offset}});
        EXPECT_EQ(page.at("total"), 250);
        for (const auto& m : page.at("messages")) ids.push_back(m.at("id"));
    }
    ASSERT_EQ(ids.size(), 250u);
    // With the newest first each id is one more than the next, so a gap, a repeat or a wrong order
    // between pages breaks the chain.
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i - 1], ids[i] + 1) << i;
    // Offset 200 skips "Nr. 249" down to "Nr. 50".
    EXPECT_EQ(Messages({{"offset", "200"}}).at("messages").at(0).at("text"), "Nr. 49");
}

// The sender's part and the received date bound the listing, inclusive,
// a day alone as `until` taking that whole day.
TEST_F(SandboxApiTest, SearchBySenderAndDateRange) {
    // Uses the API's own date parser, so the times of the messages and the bounds in the queries
    // are read alike.
    const auto at = [](const char* text) { return ParseDateText(text)->at; };
    // Passes the given time to the account in place of the clock, which sets when the message
    // counts as received.
    const auto send = [&](const char* sender, const char* text, const char* when) {
        account_.Handle(
            ReadRequest(RequestEnvelope("SendText",
                                        P("User", kUser) + P("Password", kPassword) + "<Caption/>" +
                                            P("Sender", sender) + P("Recipient", "+491") +
                                            P("SMSText", text) + "<SmsTyp>6</SmsTyp><SendDate/>"),
                        QuotedActionOf("SendText")),
            at(when));
    };
    send("Korvane", "Montag", "2030-01-07 09:00");
    // The last second of the 8th, followed below by the first moment of the 9th: the pair shows
    // exactly where a day as `until` ends.
    send("Praxis Dr. K", "Dienstag", "2030-01-08 23:59:59");
    send("korvane-test", "Mittwoch", "2030-01-09 00:00");
    const auto texts = [&](std::vector<std::pair<std::string, std::string>> query) {
        std::vector<std::string> got;
        const json list = Messages(std::move(query));
        for (const auto& m : list.at("messages")) got.push_back(m.at("text"));
        return got;
    };
    using V = std::vector<std::string>;
    // A part of the sender is enough, in either case, so both "Korvane" and "korvane-test" are
    // found.
    EXPECT_EQ(texts({{"from", "KORVANE"}}), (V{"Mittwoch", "Montag"}));
    EXPECT_EQ(texts({{"from", "Dr."}}), (V{"Dienstag"}));
    EXPECT_EQ(texts({{"since", "2030-01-08"}, {"until", "2030-01-08"}}), (V{"Dienstag"}));
    // The same moment as both bounds still finds the message, so each bound includes its own time.
    EXPECT_EQ(texts({{"since", "2030-01-07 09:00"}, {"until", "2030-01-07 09:00"}}), (V{"Montag"}));
    // The German way of writing a date is taken as well, and means the start of that day.
    EXPECT_EQ(texts({{"since", "09.01.2030"}}), (V{"Mittwoch"}));
    // Both filters apply: "Dienstag" has another sender, and "Mittwoch" comes after the bound.
    EXPECT_EQ(texts({{"until", "2030-01-08 23:59"}, {"from", "korvane"}}), (V{"Montag"}));
    EXPECT_EQ(texts({{"since", " "}}).size(), 3u) << "a blank bound is no bound";
}

TEST_F(SandboxApiTest, DeleteClearsTheMessagesAndKeepsTheJobs) {
    Send("+49 170 1", "eins");
    // The far date keeps this job open, so that it can still be cancelled after its message has
    // been deleted.
    Send("+49 170 2", "zwei", "2099-12-31T23:59:00");
    const Answer cleared = Call("DELETE", "/api/v1/messages");
    EXPECT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.body.at("deleted"), 2);
    EXPECT_EQ(Messages().at("total"), 0);
    // The job can still be cancelled, and the next job number goes on.
    const Reply storno = account_.Handle(
        ReadRequest(RequestEnvelope("StornoOpenJob", P("User", kUser) + P("Password", kPassword) +
                                                         P("JobId", "1002")),
                    QuotedActionOf("StornoOpenJob")),
        Clock::now());
    EXPECT_FALSE(storno.fault) << storno.text;
    // Two jobs came before, so the next is 1003: clearing the messages does not start the numbers
    // again.
    EXPECT_EQ(JobIdOf(Send("+49 170 3", "drei").text), 1003);
}

TEST_F(SandboxApiTest, TheBalanceSetThroughTheApiIsWhatSendsPayWith) {
    const Answer set = Call("POST", "/api/v1/account", {}, R"({"balance": 0.05})");
    EXPECT_EQ(set.status, 200);
    // Compares the whole object, so a field added to or dropped from the account view fails here.
    EXPECT_EQ(set.body, json({{"user", kUser},
                              {"number", DefaultOwnNumber},
                              {"balance", 0.05},
                              {"currency", "EUR"}}));
    // One part to one recipient costs 0.09, more than the 0.05 left.
    const Reply refused = Send("+49 170 1", "zu teuer");
    EXPECT_TRUE(refused.fault);
    EXPECT_NE(refused.text.find("The balance of 0.05 EUR is too low"), std::string::npos);

    // The amount may also come as a text, and with one decimal: "12.3" is 12.30.
    EXPECT_EQ(Call("POST", "/api/v1/account", {}, R"({"balance": "12.3"})").status, 200);
    // The number is the first one, 1001, so the refused send above did not use any up.
    EXPECT_EQ(JobIdOf(Send("+49 170 1", "geht").text), 1001);
    // 12.30 less 0.09.
    EXPECT_EQ(Call("GET", "/api/v1/account").body.at("balance"), 12.21);
}

// One call the API has to refuse, with its status and a part of the error text, so that a case
// need not repeat the whole message.
struct BadApiCall {
    const char* name;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    int status;
    std::string error;  // part of {"error": ...}
    // Lets gtest print the case's name in its output instead of the bytes of the struct.
    friend void PrintTo(const BadApiCall& c, std::ostream* os) { *os << c.name; }
};

// Joins the account fixture with a parameter. WithParamInterface is used because SandboxApiTest
// already derives from ::testing::Test, which TestWithParam would bring in a second time.
class SandboxBadApiCallTest : public SandboxApiTest,
                              public ::testing::WithParamInterface<BadApiCall> {};

TEST_P(SandboxBadApiCallTest, IsRefusedWithAJsonErrorAndChangesNothing) {
    // One stored message and one payment, so that an unwanted delete or a changed balance would be
    // noticed at the end.
    Send("+49 170 1", "bleibt");
    const BadApiCall& c = GetParam();
    // Calls HandleApi itself to see the raw body and headers. Parsing the body below also proves
    // that errors are JSON.
    const ApiReply reply = HandleApi(account_, ApiRequest{c.method, c.path, c.query, c.body});
    EXPECT_EQ(reply.status, c.status);
    const json body = json::parse(reply.body);
    EXPECT_NE(body.at("error").get<std::string>().find(c.error), std::string::npos) << body;
    // HTTP requires a 405 to name the methods the path does take, in the Allow header. The size is
    // asserted first because the headers are then read by index.
    if (c.status == 405) {
        ASSERT_EQ(reply.headers.size(), 2u);
        EXPECT_EQ(reply.headers[0].first, "Allow");
        EXPECT_EQ(reply.headers[1].first, "Cache-Control");
    }
    EXPECT_EQ(Messages().at("total"), 1);
    // The balance is held in cents: 100.00 less 0.09 is 9991. The calls that try to set it must
    // leave it so.
    EXPECT_EQ(account_.Balance().value, 9991);
}

// The numbers sit at the edges: -1 and 10001 just outside 0 to 10000, and 0 as a message id. A
// misspelt, repeated or misplaced parameter is an error and is not ignored, so a DELETE with a
// filter cannot clear everything. A known path with a wrong method gives 405, an unknown path 404.
INSTANTIATE_TEST_SUITE_P(
    Api, SandboxBadApiCallTest,
    ::testing::Values(
        BadApiCall{"NegativeLimit",
                   "GET",
                   "/api/v1/messages",
                   {{"limit", "-1"}},
                   "",
                   400,
                   "limit must be a whole number from 0 to 10000, not '-1'"},
        BadApiCall{"LimitAboveMax",
                   "GET",
                   "/api/v1/messages",
                   {{"limit", "10001"}},
                   "",
                   400,
                   "limit must be"},
        BadApiCall{"OffsetNoNumber",
                   "GET",
                   "/api/v1/messages",
                   {{"offset", "2x"}},
                   "",
                   400,
                   "offset must be"},
        BadApiCall{"UnknownParameter",
                   "GET",
                   "/api/v1/messages",
                   {{"txt", "a"}},
                   "",
                   400,
                   "unknown parameter 'txt'"},
        BadApiCall{"ParameterTwice",
                   "GET",
                   "/api/v1/messages",
                   {{"to", "1"}, {"to", "2"}},
                   "",
                   400,
                   "'to' is given twice"},
        BadApiCall{"UnknownOperation",
                   "GET",
                   "/api/v1/messages",
                   {{"op", "SendFax"}},
                   "",
                   400,
                   "'SendFax' is no operation"},
        BadApiCall{"DeleteWithFilter",
                   "DELETE",
                   "/api/v1/messages",
                   {{"to", "1"}},
                   "",
                   400,
                   "'to' is not taken here"},
        BadApiCall{
            "JobNumberNoNumber", "GET", "/api/v1/jobs/abc", {}, "", 400, "'abc' is no job number"},
        BadApiCall{"MessageIdNoNumber",
                   "DELETE",
                   "/api/v1/messages/0",
                   {},
                   "",
                   400,
                   "'0' is no message id"},
        BadApiCall{
            "SinceNoDate", "GET", "/api/v1/messages", {{"since", "gestern"}}, "", 400, "since "},
        BadApiCall{"BalanceNotJson",
                   "POST",
                   "/api/v1/account",
                   {},
                   "balance=5",
                   400,
                   "the body is not JSON"},
        BadApiCall{"BalanceNotAnObject",
                   "POST",
                   "/api/v1/account",
                   {},
                   "[5]",
                   400,
                   "{\"balance\": amount in euro}"},
        BadApiCall{"BalanceWithMore",
                   "POST",
                   "/api/v1/account",
                   {},
                   R"({"balance":5,"user":"x"})",
                   400,
                   "and nothing else"},
        BadApiCall{"BalanceNegative",
                   "POST",
                   "/api/v1/account",
                   {},
                   R"({"balance":-1})",
                   400,
                   "not negative"},
        BadApiCall{"BalanceThreeDecimals",
                   "POST",
                   "/api/v1/account",
                   {},
                   R"({"balance":1.234})",
                   400,
                   "at most two decimals"},
        BadApiCall{"BalanceHuge",
                   "POST",
                   "/api/v1/account",
                   {},
                   R"({"balance":1e300})",
                   400,
                   "amount in euro"},
        BadApiCall{"BalanceText",
                   "POST",
                   "/api/v1/account",
                   {},
                   R"({"balance":"viel"})",
                   400,
                   "amount in euro"},
        BadApiCall{"BalanceNull",
                   "POST",
                   "/api/v1/account",
                   {},
                   R"({"balance":null})",
                   400,
                   "amount in euro"},
        BadApiCall{
            "PutMessages", "PUT", "/api/v1/messages", {}, "", 405, "this path takes GET, DELETE"},
        BadApiCall{"DeleteAccount", "DELETE", "/api/v1/account", {}, "", 405, "GET, POST"},
        BadApiCall{"UnknownPath", "GET", "/api/v1/jobs", {}, "", 404, "no such path"}),
    [](const auto& info) { return std::string(info.param.name); });

// One rule for a phone number, whether it is the recipient of a send or a
// number of a received SMS (POST /api/v1/inbox): a 40-digit number was
// taken as a recipient and refused as an inbox sender.
struct PhoneNumberCase {
    // Becomes part of the test's name, so it has to be made of letters, digits or underscores.
    const char* name;
    std::string number;
    bool isNumber;
};

class SandboxPhoneNumberTest : public SandboxApiTest,
                               public ::testing::WithParamInterface<PhoneNumberCase> {};

TEST_P(SandboxPhoneNumberTest, IsTheSameForRecipientsAndTheInbox) {
    const PhoneNumberCase& c = GetParam();
    // The send goes through SOAP and the calls below through the JSON API, so both ways in are
    // held to the same answer.
    const Reply sent = Send(c.number, "Hallo");
    EXPECT_EQ(!sent.fault, c.isNumber) << sent.text;
    // Puts the number into each field in turn while the other keeps a valid one, so a refusal can
    // come only from the number under test.
    for (const char* field : {"to", "from"}) {
        json body = {{"from", "+49 170 1"}, {"to", "+49 170 2"}, {"text", "Hallo"}};
        body[field] = c.number;
        const Answer received = Call("POST", "/api/v1/inbox", {}, body.dump());
        // 201, since an accepted SMS is created in the inbox, against 400 for a number that is
        // none.
        EXPECT_EQ(received.status, c.isNumber ? 201 : 400) << field << ": " << received.body;
        if (!c.isNumber) {
            EXPECT_NE(received.body.dump().find("at most 32 characters"), std::string::npos);
        }
    }
    // The same words are expected from the send as from the inbox, whatever it is that makes the
    // number wrong.
    if (!c.isNumber) {
        EXPECT_NE(sent.text.find("at most 32 characters"), std::string::npos) << sent.text;
    }
}

// The length counts every character, the plus included: "+" and 31 digits make 32 and pass, one
// digit more does not. A plus may stand only in front, and at least one digit is needed.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SandboxPhoneNumberTest,
    ::testing::Values(PhoneNumberCase{"Plain", "+491701234567", true},
                      PhoneNumberCase{"Written", "+49 (170) 12-34/5", true},
                      PhoneNumberCase{"ThirtyTwoCharacters", "+" + std::string(31, '1'), true},
                      PhoneNumberCase{"ThirtyThreeCharacters", "+" + std::string(32, '1'), false},
                      PhoneNumberCase{"FortyDigits", std::string(40, '1'), false},
                      PhoneNumberCase{"PlusInside", "49+1701", false},
                      PhoneNumberCase{"NoDigit", "+ ()", false}),
    CaseName);

// An authenticated send's job keeps what a stored message keeps of the
// text, so that GetJobs answers stay as small as the listings: a job held
// its whole text before.
TEST_F(SandboxApiTest, AJobKeepsAtMostTheStoredFieldOfItsText) {
    const std::string text(MaxGsmSeptets, 'a');  // the longest a send takes
    // The amount is in cents, so this is 10,000.00 EUR. Five sends cost 114.75 EUR, more than the
    // 100.00 the account starts with.
    account_.SetBalance({1'000'000});            // 255 parts cost 22.95 EUR each send
    for (int i = 0; i < 5; ++i) {
        const Reply sent = Send("+49 170 1", text);
        ASSERT_FALSE(sent.fault) << sent.text;
    }
    // Five sends on a fresh account have the numbers 1001 to 1005.
    for (std::int32_t id = 1001; id <= 1005; ++id) {
        ASSERT_TRUE(account_.Job(id));
        // The bound leaves 64 bytes on top of the stored field, far less than a text kept whole
        // would take.
        EXPECT_LE(account_.Job(id)->text.size(), StoredFieldBytes + 64);
    }
    const Reply jobs = account_.Handle(
        ReadRequest(RequestEnvelope("GetJobs", P("User", kUser) + P("Password", kPassword) +
                                                   P("StartDate", "") + P("EndDate", "")),
                    QuotedActionOf("GetJobs")),
        Clock::now());
    // Prints only the start of the answer on failure, as it may be long.
    ASSERT_FALSE(jobs.fault) << jobs.text.substr(0, 200);
    // Each of the five jobs may take its stored text and 200 bytes for everything else around it.
    EXPECT_LE(jobs.text.size(), 5 * (StoredFieldBytes + 200));
}

// A cancelled job's replies still to come are dropped at once, not held
// until they are due.
TEST_F(SandboxApiTest, RepliesStillToComeOfACancelledJobAreDropped) {
    // Ten minutes keep the replies from falling due while the test runs, so only the cancellation
    // can remove any. The callback ignores what it is given.
    ReplyScheduler replies(account_, std::chrono::minutes(10), [](const std::string&) {});
    ASSERT_FALSE(Send("+49 170 1, +49 170 2", "Hallo").fault);
    ASSERT_FALSE(Send("+49 170 3", "Hallo").fault);
    // The scheduler is not attached to the account here, so the test reports the sends and the
    // cancellation to it by itself.
    replies.Sent(*account_.Job(1001), "Hallo", Clock::now());
    replies.Sent(*account_.Job(1002), "Hallo", Clock::now());
    // One reply for each recipient: two of job 1001 and one of job 1002.
    EXPECT_EQ(replies.PendingReplies(), 3u);
    replies.Cancelled(1001);
    // Only the reply of job 1002 is left.
    EXPECT_EQ(replies.PendingReplies(), 1u);
}

TEST(SandboxStoreTest, KeepsTheNewestMessagesOnly) {
    // The second setting is the number of messages the store keeps, here 3.
    Account account(Settings({}, 3));
    for (int i = 1; i <= 5; ++i) {
        account.Handle(ReadRequest(SendTextEnvelope("+49 170 1", "Nr. " + std::to_string(i)),
                                   QuotedActionOf("SendText")),
                       Clock::now());
    }
    std::size_t total = 0;
    const auto kept = account.Messages({}, &total);
    // The total counts what is kept, not what was ever sent.
    EXPECT_EQ(total, 3u);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.front().text, "Nr. 5");
    EXPECT_EQ(kept.back().text, "Nr. 3");
    // Job 1002 belonged to "Nr. 2", which was dropped together with "Nr. 1", so asking for its
    // message gives nothing and no error.
    EXPECT_EQ(account.MessageOfJob(1002), std::nullopt);
}

// A database file in a fresh directory, removed afterwards.
class StoreFile : public ::testing::Test {
  protected:
    // The same path for each store a test opens, so a second account finds the file of the first.
    std::string Path() const { return dir_.Path() + "/sandbox.db"; }
    // The file's header says write-ahead log (bytes 18 and 19 are 2).
    bool IsWriteAheadLogged() const {
        std::ifstream file(Path(), std::ios::binary);
        // Filled with zeros, so a missing or short file reads as not write-ahead logged instead of
        // giving chance values.
        char header[20] = {};
        file.read(header, sizeof header);
        return header[18] == 2 && header[19] == 2;
    }
    // Works on the file through SQLite directly, past the account, to prepare databases the store
    // did not make. Opening creates the file if there is none.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    TempDir dir_;
};

TEST_F(StoreFile, AccountJobsAndMessagesOutliveTheAccount) {
    {
        // The inner block ends this account and closes its store before the second one opens the
        // same file.
        Account first(Settings(Path()));
        first.Handle(ReadRequest(SendTextEnvelope("+49 170 1", "morgen", "2099-12-31T23:59:00"),
                                 QuotedActionOf("SendText")),
                     Clock::now());
        // 5000 cents, set after the send was paid, so the balance read back below is exactly
        // 50.00.
        first.SetBalance({5000});
    }
    Account second(Settings(Path()));
    EXPECT_EQ(second.Balance().value, 5000);
    // Fatal, since the next line reads through the result.
    ASSERT_TRUE(second.MessageOfJob(1001));
    EXPECT_EQ(second.MessageOfJob(1001)->text, "morgen");
    // The scheduled job is still there to be cancelled; job numbers go on.
    const Reply storno = second.Handle(
        ReadRequest(RequestEnvelope("StornoOpenJob", P("User", kUser) + P("Password", kPassword) +
                                                         P("JobId", "1001")),
                    QuotedActionOf("StornoOpenJob")),
        Clock::now());
    // The refund is the 0.09 the first account took, added to the 50.00 that was stored. The price
    // of the job has therefore been kept in the file too.
    EXPECT_EQ(storno.text, "OK JobId=1001 Status=Cancelled Refund=0.09 Balance=50.09");
    const Reply next = second.Handle(
        ReadRequest(SendTextEnvelope("+49 170 1", "danach"), QuotedActionOf("SendText")),
        Clock::now());
    // The number continues after 1001, the job made before the restart.
    EXPECT_EQ(JobIdOf(next.text), 1002);
}

TEST_F(StoreFile, RefusesADatabaseItCannotRead) {
    // user_version is the number SQLite keeps in the file for the application's own use, and the
    // store reads its schema version from it.
    Sql("PRAGMA user_version=99; CREATE TABLE t (x);");
    try {
        Account account(Settings(Path()));
        // Reached only if the constructor did not throw. The try block is used in place of
        // EXPECT_THROW so that the message can be checked as well.
        ADD_FAILURE() << "opened a store of schema version 99";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("has schema version 99; this korvane-sandbox reads "
                                             "version 3"),
                  std::string::npos)
            << e.what();
    }
    // Switching to write-ahead logging is written into the file's header, so the version has to be
    // checked before the store sets its journal mode.
    EXPECT_FALSE(IsWriteAheadLogged()) << "the refused store was changed";
    // Clears the path for the second case, a database of some other program: it has a table, but
    // its user_version is still SQLite's default of 0.
    std::filesystem::remove(Path());
    Sql("CREATE TABLE notes (text);");
    // Version 0 alone would also fit an empty new file, so the store has to notice the foreign
    // table to refuse this one.
    EXPECT_THROW(Account(Settings(Path())), StoreError);
    EXPECT_FALSE(IsWriteAheadLogged()) << "the refused database was changed";
}

TEST_F(StoreFile, AWriteProtectedStoreIsRefusedAtStart) {
    { Account first(Settings(Path())); }
    // The store was created and closed just before, so its schema is right and the missing write
    // permission is all that can be refused. The call replaces the permissions as a whole and
    // leaves only reading by the owner.
    std::filesystem::permissions(Path(), std::filesystem::perms::owner_read);
    // Root is not bound by file permissions, so the store would open and the test would fail for
    // no reason of its own.
    if (geteuid() == 0) GTEST_SKIP() << "root writes to write-protected files";
    try {
        Account account(Settings(Path()));
        ADD_FAILURE() << "opened a store it cannot write";
    } catch (const StoreError& e) {
        // The whole text is compared, so the user is told the path and the cause at the start and
        // not at the first write.
        EXPECT_EQ(std::string(e.what()), "the store '" + Path() + "' is read-only");
    }
}

}  // namespace
}  // namespace korvane::test
