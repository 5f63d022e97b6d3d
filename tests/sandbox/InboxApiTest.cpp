// The account's inbox in process: the line format the six receiving
// operations answer in reads back exactly, POST/GET/DELETE /api/v1/inbox
// store, list and clear (bad input is a 400 that changes nothing), the six
// operations select what they name and GetNewRecivedSMS hands out each
// message once, one SMS is shown and deleted by its id, and the store keeps
// the inbox across a restart and takes over a store of schema version 1.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/sandbox/InboxLines.h"
#include "tests/sandbox/SandboxApiTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempFiles.h"
#include "tools/sandbox/api/Api.h"
#include "tools/sandbox/gateway/Account.h"
#include "tools/sandbox/gateway/Inbox.h"
#include "tools/sandbox/soap/RequestReader.h"

namespace korvane::test {
namespace {

using nlohmann::json;
using namespace korvane::sandbox;

// Texts a line format could get wrong: its own separators, line breaks,
// its escape character, quotes, letters beyond Latin-1.
const std::vector<std::string> kAwkwardTexts = {
    "Ja; passt;",
    "zwei\r\nZeilen\nund\rCR",
    "\\; ist kein Trenner, \\n kein Umbruch, \\",
    "\"Anführung\" und 'so'",
    "Привет, 你好, مرحبا, 👍",
    "",
    ";\\\r\n",
};

// Each text goes through InboxLine and back through ReadInboxLines. The sender holds a semicolon
// too, so escaping has to cover the other fields and not just the text.
TEST(InboxLineFormat, EveryTextReadsBackExactly) {
    for (const auto& text : kAwkwardTexts) {
        StoredInboxMessage m;
        m.id = 7;
        m.from = "+49 170 1;2";
        m.to = "+4915199990000";
        m.text = text;
        const std::string line = InboxLine(m);
        // Records are separated by a line break, so a raw CR or LF left in a field would cut one
        // SMS into two records.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        // The same line twice, with no break after the second: the reader must split between
        // records and must not need a closing line break.
        const auto lines = ReadInboxLines(line + "\n" + line);
        ASSERT_EQ(lines.size(), 2u) << line;
        for (const auto& fields : lines) {
            ASSERT_EQ(fields.size(), 5u) << line;
            EXPECT_EQ(fields[0], "7");
            EXPECT_EQ(fields[1], FormatUtcMillis(m.received));
            EXPECT_EQ(fields[2], m.from);
            EXPECT_EQ(fields[3], m.to);
            EXPECT_EQ(fields[4], text);
        }
    }
    // The round trip above would still pass if writer and reader changed their escapes together.
    // This pins the written form itself: a semicolon and a backslash get a backslash in front, CR
    // and LF become the two characters \r and \n.
    EXPECT_EQ(EscapeInboxField("a;b\\c\r\nd"), "a\\;b\\\\c\\r\\nd");
    // A backslash before a character that has no escape, here t, is an error and is not taken
    // literally. The next line checks a backslash with nothing after it.
    EXPECT_THROW(ReadInboxLines("1;x\\t"), std::invalid_argument);
    EXPECT_THROW(ReadInboxLines("1;x\\"), std::invalid_argument);
}

// Two ways into one account: Call goes through the JSON API, Receive through the SOAP operations,
// and both work on account_, so what one stores or marks the other sees. gtest builds a new
// fixture for each test, which is why ids start at 1 and a test can count messages exactly.
class SandboxInboxTest : public ::testing::Test {
  protected:
    explicit SandboxInboxTest(AccountSettings settings = Settings())
        : account_(std::move(settings)) {}

    Answer Call(std::string method, std::vector<std::pair<std::string, std::string>> query = {},
                std::string body = {}) {
        return CallApi(account_, ApiRequest{std::move(method), "/api/v1/inbox", std::move(query),
                                            std::move(body)});
    }
    // Hands back the stored message as the API answers it. A refusal is recorded but does not end
    // the test, as the ASSERT macros cannot be used in a function that returns a value; a later
    // at("id") on the error body then throws.
    json Post(const json& message) {
        Answer a = Call("POST", {}, message.dump());
        EXPECT_EQ(a.status, 201) << a.body;
        return a.body;
    }
    // Puts the listed texts and the total into one vector, so a single comparison checks content,
    // order and count. The total comes last as "total=N" and can be larger than the number of
    // texts before it when limit or offset cut the page.
    std::vector<std::string> Texts(std::vector<std::pair<std::string, std::string>> query = {}) {
        const Answer a = Call("GET", std::move(query));
        EXPECT_EQ(a.status, 200) << a.body;
        std::vector<std::string> texts;
        for (const auto& m : a.body.at("messages")) texts.push_back(m.at("text"));
        texts.push_back("total=" + std::to_string(a.body.at("total").get<int>()));
        return texts;
    }
    // The answer of one receiving operation; `date` for the two that take one.
    Reply Receive(const std::string& operation, std::optional<std::string> date = std::nullopt,
                  std::string_view password = kPassword) {
        // The password is a parameter so that a test can send a wrong one, and it is checked by
        // the same path as a right one.
        std::string params = P("User", kUser) + P("Password", password);
        if (date) {
            // The name of the date parameter depends on the operation. "GetRecivedSMS2" starts
            // with GetRecived and takes SearchDate; "RecivedSMS2" does not and takes strLastDate.
            // An empty date still comes through here, while nullopt leaves the parameter out.
            params += P(operation.find("GetRecived") == 0 ? "SearchDate" : "strLastDate", *date);
        }
        // Reads a complete envelope as the service would, then calls the account directly without
        // HTTP. The current time is passed in as the time of the call.
        return account_.Handle(
            ReadRequest(RequestEnvelope(operation, params), QuotedActionOf(operation)),
            Clock::now());
    }
    // The text is the fifth field of a line. at(4) throws on a shorter line, so a malformed answer
    // fails the test instead of being skipped.
    std::vector<std::string> TextsOf(const Reply& reply) {
        EXPECT_FALSE(reply.fault) << reply.text;
        std::vector<std::string> texts;
        for (const auto& fields : ReadInboxLines(reply.text)) texts.push_back(fields.at(4));
        return texts;
    }

    Account account_;
};

using V = std::vector<std::string>;

// Three SMS whose order of arrival differs from the order of their received times, then the
// filters, the unread mark and the clear on that same inbox.
TEST_F(SandboxInboxTest, PostStoresWithDefaultsAndTheListFiltersAndPages) {
    const json first = Post({{"from", "+49 170 1"}, {"text", "Ja, passt"}});
    EXPECT_EQ(first.at("id"), 1);
    EXPECT_EQ(first.at("to"), DefaultOwnNumber);
    EXPECT_EQ(first.at("fetched"), false);
    EXPECT_TRUE(first.at("received").get<std::string>().ends_with("Z"));
    // A sender may be a name instead of a number; "Paketdienst" has exactly the 11 letters
    // allowed. A received time given in whole seconds comes back with three decimals.
    EXPECT_EQ(Post({{"from", "Paketdienst"},
                    {"text", "Termin morgen"},
                    {"to", "+49 30 1234"},
                    {"received", "2030-01-31T11:00:00Z"}})
                  .at("received"),
              "2030-01-31T11:00:00.000Z");
    // Same number as the first SMS but written without spaces, and "termin" in lower case, for the
    // number and text filters below.
    Post({{"from", "+491701"}, {"text", "termin heute"}, {"received", "2000-01-01T00:00:00Z"}});

    // Newest received first, whatever order they came in.
    EXPECT_EQ(Texts(), (V{"Termin morgen", "Ja, passt", "termin heute", "total=3"}));
    // Numbers are compared without spaces and brackets: "+49 (170) 1" finds both "+49 170 1" and
    // "+491701".
    EXPECT_EQ(Texts({{"from", "+49 (170) 1"}}), (V{"Ja, passt", "termin heute", "total=2"}));
    EXPECT_EQ(Texts({{"to", "+49301234"}}), (V{"Termin morgen", "total=1"}));
    // The search ignores case, so TERMIN matches two SMS. Offset 1 skips the newer, limit 1 shows
    // the other, and the total still counts both matches.
    EXPECT_EQ(Texts({{"text", "TERMIN"}, {"limit", "1"}, {"offset", "1"}}),
              (V{"termin heute", "total=2"}));
    // This call marks the three SMS stored so far as fetched, so the one posted next is the only
    // unread one.
    EXPECT_TRUE(Receive("GetNewRecivedSMS2").text.size() > 0);
    Post({{"from", "+491702"}, {"text", "neu"}});
    EXPECT_EQ(Texts({{"unread", "true"}}), (V{"neu", "total=1"}));

    const Answer cleared = Call("DELETE");
    EXPECT_EQ(cleared.status, 200);
    // Four SMS: the three from the start and "neu". A clear takes fetched and unread ones alike.
    EXPECT_EQ(cleared.body.at("deleted"), 4);
    EXPECT_EQ(Texts(), (V{"total=0"}));
    // Ids 1 to 4 were given out before the clear. Starting again at 1 would let an id a client
    // still holds point to a different SMS.
    EXPECT_EQ(Call("POST", {}, R"({"from": "+491", "text": "x"})").body.at("id"), 5)
        << "ids go on after a clear";
}

// One received SMS by its id with its measure, what a client receives of it
// (its line and GetNewRecivedSMS's answer), deleted alone; the listing
// bounded by received dates, inclusive.
TEST_F(SandboxInboxTest, OneSmsInFullDeletedAloneAndSearchedByDate) {
    Post({{"from", "+491"}, {"text", "früh"}, {"received", "2030-01-07T09:00:00Z"}});
    const json sms =
        Post({{"from", "+492"}, {"text", "Ja; passt"}, {"received", "2030-01-08T12:00:00Z"}});
    Post({{"from", "+493"}, {"text", "spät"}, {"received", "2030-01-09T09:00:00Z"}});
    const std::string path = "/api/v1/inbox/" + std::to_string(sms.at("id").get<int>());
    // Like Call, but for a path of the caller's choice, as the single SMS and its raw form have
    // paths of their own.
    const auto at = [&](std::string method, std::string where) {
        return CallApi(account_, ApiRequest{std::move(method), std::move(where), {}, {}});
    };

    const Answer one = at("GET", path);
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.body.at("text"), "Ja; passt");
    EXPECT_EQ(one.body.at("encoding"), "GSM 7-bit");
    // "Ja; passt" is nine characters, measured on the text as sent; the backslash that the line
    // format adds before the semicolon does not count.
    EXPECT_EQ(one.body.at("length"), 9);
    EXPECT_EQ(one.body.at("parts"), 1);
    const Answer raw = at("GET", path + "/raw");
    ASSERT_EQ(raw.status, 200) << raw.body;
    // The id is 2 because this SMS was posted second. The semicolon inside the text is escaped,
    // the four between the fields are not.
    EXPECT_EQ(raw.body.at("line"),
              "2;2030-01-08T12:00:00.000Z;+492;" + std::string(DefaultOwnNumber) + ";Ja\\; passt");
    EXPECT_NE(raw.body.at("answer").get<std::string>().find(
                  "<GetNewRecivedSMSResult>2;2030-01-08T12:00:00.000Z;"),
              std::string::npos)
        << raw.body;

    // Both bounds equal the received time of the SMS, so it is found only if since and until each
    // include their own instant.
    EXPECT_EQ(Texts({{"since", "2030-01-08T12:00:00Z"}, {"until", "2030-01-08T12:00:00Z"}}),
              (V{"Ja; passt", "total=1"}));
    // With since alone there is no upper bound, and the SMS of the following day is listed too.
    EXPECT_EQ(Texts({{"since", "2030-01-08T00:00:00Z"}}), (V{"spät", "Ja; passt", "total=2"}));

    EXPECT_EQ(at("DELETE", path).body.at("deleted"), 1);
    EXPECT_EQ(at("GET", path).status, 404);
    // Deleting an id that is gone is a 404, not a success with a count of 0. The listing after it
    // shows that the two neighbours stayed.
    EXPECT_EQ(at("DELETE", path).status, 404);
    EXPECT_EQ(Texts(), (V{"spät", "früh", "total=2"}));
}

// The limit of 10000 is accepted, yet the size of the page ends it first, while the total still
// tells the client that there is more.
TEST_F(SandboxInboxTest, AListingStaysSmallWhateverItsLimit) {
    // 60 of the longest texts hold about 2.3 MiB; a page stops past 1 MiB.
    const std::string text(MaxGsmSeptets, 'z');
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(Call("POST", {}, json({{"from", "+491"}, {"text", text}}).dump()).status, 201);
    }
    const Answer a = Call("GET", {{"limit", "10000"}});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.at("total"), 60);
    const std::size_t shown = a.body.at("messages").size();
    // One text is 39015 bytes, so 1 MiB is reached with the 27th SMS. The range of 21 to 29 leaves
    // room for the other fields without fixing their exact size.
    EXPECT_GT(shown, 20u);
    EXPECT_LT(shown, 30u);
}

// The number shown here is the one a posted SMS gets as its "to" when it names none.
TEST_F(SandboxInboxTest, TheAccountShowsItsOwnNumber) {
    const ApiReply reply = HandleApi(account_, ApiRequest{"GET", "/api/v1/account", {}, {}});
    EXPECT_EQ(json::parse(reply.body).at("number"), DefaultOwnNumber);
}

TEST_F(SandboxInboxTest, TextsUpToAConcatenatedSmsAreTaken) {
    // 255 parts: 153 GSM characters each, "€" counting twice; 67 UTF-16 units otherwise.
    const std::string euro = "€";
    // Exactly at the limit: 39013 letters plus the euro sign, which counts as two, make 39015,
    // that is 255 parts of 153.
    std::string gsm(MaxGsmSeptets - 2, 'a');
    gsm += euro;
    std::string ucs2;
    // Also exactly at the limit: 17083 Cyrillic letters plus two units for the emoji make 17085,
    // that is 255 parts of 67. In UTF-8 the text is about twice as long, so a limit counted in
    // bytes would refuse it.
    for (std::size_t i = 0; i < MaxUcs2Units - 2; ++i) ucs2 += "я";
    ucs2 += "👍";  // two UTF-16 units
    for (const auto& text : {gsm, ucs2}) {
        const Answer a = Call("POST", {}, json({{"from", "+491"}, {"text", text}}).dump());
        // Prints the error alone on failure, as the whole body could hold the very long text.
        EXPECT_EQ(a.status, 201) << a.body.value("error", "");
    }
    // A limit of 0 is valid and gives the count without any message.
    EXPECT_EQ(Texts({{"limit", "0"}}), (V{"total=2"}));
}

// One request that must be refused. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct BadInbox {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    std::string error;  // part of {"error": ...}
};

class SandboxBadInboxTest : public SandboxInboxTest,
                            public ::testing::WithParamInterface<BadInbox> {};

// One good SMS is stored first. If it is still there alone afterwards, the refused request neither
// stored anything nor deleted anything.
TEST_P(SandboxBadInboxTest, IsRefusedWithAJsonErrorAndChangesNothing) {
    Post({{"from", "+491"}, {"text", "bleibt"}});
    const BadInbox& c = GetParam();
    const Answer a = Call(c.method, c.query, c.body);
    // A method the path does not take is a 405; bad input to a method it does take is a 400.
    EXPECT_EQ(a.status, c.method == "PUT" ? 405 : 400);
    EXPECT_NE(a.body.at("error").get<std::string>().find(c.error), std::string::npos) << a.body;
    EXPECT_EQ(Texts(), (V{"bleibt", "total=1"}));
}

// Needed for letters outside ASCII: the std::string constructor that repeats takes a single char,
// and "я" is two bytes in UTF-8.
std::string Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The length rows go one over the limit: 39014 letters plus a euro sign count 39016, and 17086
// Cyrillic letters are one unit too many. "Paketdienst1" has 12 characters where 11 are allowed,
// and 10001 is the first limit refused. A DELETE with a filter must be an error: if the filter
// were ignored, the request would clear the whole inbox.
INSTANTIATE_TEST_SUITE_P(
    Inbox, SandboxBadInboxTest,
    ::testing::Values(
        BadInbox{"NotJson", "POST", {}, "from=1", "must be a JSON object"},
        BadInbox{"NoFrom", "POST", {}, R"({"text": "x"})", "from and text are required"},
        BadInbox{"NoText", "POST", {}, R"({"from": "+491"})", "from and text are required"},
        BadInbox{"UnknownMember",
                 "POST",
                 {},
                 R"({"from": "+491", "text": "x", "sender": "y"})",
                 "unknown member 'sender'"},
        BadInbox{"FromNoNumber",
                 "POST",
                 {},
                 R"({"from": "+49 17x", "text": "x"})",
                 "is neither a phone number"},
        BadInbox{"SenderNameTooLong",
                 "POST",
                 {},
                 R"({"from": "Paketdienst1", "text": "x"})",
                 "up to 11 letters"},
        BadInbox{"ToNoNumber",
                 "POST",
                 {},
                 R"({"from": "+491", "text": "x", "to": "Bank"})",
                 "to 'Bank' is not a phone number"},
        BadInbox{
            "TextNoString", "POST", {}, R"({"from": "+491", "text": 5})", "text must be a string"},
        BadInbox{"ControlCharacter",
                 "POST",
                 {},
                 R"({"from": "+491", "text": "a\u0007"})",
                 "control character U+0007"},
        BadInbox{
            "GsmTextTooLong",
            "POST",
            {},
            json({{"from", "+491"}, {"text", std::string(MaxGsmSeptets - 1, 'a') + "€"}}).dump(),
            "at most 39015 characters"},
        BadInbox{"Ucs2TextTooLong",
                 "POST",
                 {},
                 json({{"from", "+491"}, {"text", Repeated("я", MaxUcs2Units + 1)}}).dump(),
                 "17085 UTF-16 units"},
        BadInbox{"ReceivedNoDate",
                 "POST",
                 {},
                 R"({"from": "+491", "text": "x", "received": "gestern"})",
                 "received 'gestern' is not a date"},
        BadInbox{"UnreadNotBoolean", "GET", {{"unread", "ja"}}, "", "unread takes true or false"},
        BadInbox{"UnknownParameter", "GET", {{"op", "SendText"}}, "", "unknown parameter 'op'"},
        BadInbox{"LimitAboveMax", "GET", {{"limit", "10001"}}, "", "limit must be"},
        BadInbox{"DeleteWithFilter", "DELETE", {{"from", "+491"}}, "", "is not taken here"},
        BadInbox{"Put", "PUT", {}, "", "this path takes GET, POST, DELETE"}),
    CaseName);

// The list includes an empty text, so an SMS without text must still be handed out as a line of
// its own.
TEST_F(SandboxInboxTest, GetNewRecivedSmsHandsOutEachMessageOnce) {
    for (const auto& text : kAwkwardTexts) Post({{"from", "+491"}, {"text", text}});
    EXPECT_EQ(TextsOf(Receive("GetNewRecivedSMS")), kAwkwardTexts) << "oldest first";
    // Nothing new is an empty answer, not a fault.
    EXPECT_EQ(Receive("GetNewRecivedSMS").text, "");
    EXPECT_EQ(Receive("GetNewRecivedSMS2").text, "") << "the two share the fetched mark";
    Post({{"from", "+492"}, {"text", "danach"}});
    EXPECT_EQ(TextsOf(Receive("GetNewRecivedSMS2")), (V{"danach"}));
    EXPECT_EQ(Texts({{"unread", "true"}}), (V{"total=0"}));
    // The other four still see them all.
    EXPECT_EQ(TextsOf(Receive("RecivedSMS", "")).size(), kAwkwardTexts.size() + 1);
}

// Two SMS one millisecond apart show that the comparison is strictly "later than" and works to the
// millisecond.
TEST_F(SandboxInboxTest, RecivedSmsTakesWhatCameAfterTheLastDate) {
    Post({{"from", "+491"}, {"text", "alt"}, {"received", "2030-01-31T10:00:00.250Z"}});
    Post({{"from", "+491"}, {"text", "neu"}, {"received", "2030-01-31T10:00:00.251Z"}});
    // The received field of an answer, given back, leaves out that message.
    const auto lines = ReadInboxLines(Receive("RecivedSMS", "").text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][1], "2030-01-31T10:00:00.250Z");
    EXPECT_EQ(TextsOf(Receive("RecivedSMS", lines[0][1])), (V{"neu"}));
    // Given the time of the newest SMS, the answer holds nothing. A client that polls with the
    // last time it saw relies on this.
    EXPECT_EQ(TextsOf(Receive("RecivedSMS2", lines[1][1])), V{});
    // A date without a time is accepted as well; this one lies before both SMS.
    EXPECT_EQ(TextsOf(Receive("RecivedSMS2", "2030-01-30")), (V{"alt", "neu"}));
    EXPECT_EQ(TextsOf(Receive("RecivedSMS", "")), (V{"alt", "neu"})) << "not fetched by these";
}

TEST_F(SandboxInboxTest, GetRecivedSmsTakesTheLocalDayOfTheSearchDate) {
    // Local times, so the day is the same wherever the test runs.
    Post({{"from", "+491"}, {"text", "davor"}, {"received", "2030-01-30 23:59:59"}});
    // The day starts with its midnight and ends before the next one: 00:00 on the 31st is in,
    // 00:00 on 1 February and 23:59:59 on the 30th are out.
    Post({{"from", "+491"}, {"text", "Mitternacht"}, {"received", "2030-01-31 00:00"}});
    Post({{"from", "+491"}, {"text", "mittags"}, {"received", "31.01.2030 12:00"}});
    Post({{"from", "+491"}, {"text", "danach"}, {"received", "2030-02-01 00:00"}});
    Post({{"from", "+491"}, {"text", "heute"}});
    EXPECT_EQ(TextsOf(Receive("GetRecivedSMS", "31.01.2030")), (V{"Mitternacht", "mittags"}));
    // The time of day in the search date is ignored. The SMS at 00:00 and at 12:00 are both found
    // although the date says 18:30.
    EXPECT_EQ(TextsOf(Receive("GetRecivedSMS2", "2030-01-31T18:30:00")),
              (V{"Mitternacht", "mittags"}));
    // An empty search date stands for today, so the SMS posted without a received time is the one
    // found.
    EXPECT_EQ(TextsOf(Receive("GetRecivedSMS", "")), (V{"heute"}));
}

TEST_F(SandboxInboxTest, ADateThatIsNoDateAndWrongCredentialsAreFaults) {
    Post({{"from", "+491"}, {"text", "geheim"}});
    // Well formed, but February has no 31st day. The date must be refused, not rolled over into
    // March.
    const Reply noDate = Receive("RecivedSMS", "31.02.2030");
    EXPECT_TRUE(noDate.fault);
    EXPECT_EQ(noDate.faultCode, "Client");
    EXPECT_NE(noDate.text.find("strLastDate '31.02.2030' is not a date"), std::string::npos)
        << noDate.text;
    EXPECT_NE(Receive("GetRecivedSMS", "morgen").text.find("SearchDate 'morgen' is not a date"),
              std::string::npos);
    for (const char* op : {"GetNewRecivedSMS", "GetNewRecivedSMS2"}) {
        // The credentials have to be checked before anything is marked, or a caller with a wrong
        // password could use up SMS that the real client has not seen.
        const Reply refused = Receive(op, std::nullopt, "falsch");
        EXPECT_TRUE(refused.fault);
        EXPECT_TRUE(refused.text.starts_with("Wrong user name or password.")) << refused.text;
    }
    EXPECT_EQ(Texts({{"unread", "true"}}), (V{"geheim", "total=1"})) << "nothing was fetched";
}

// The store is set to keep two messages, and the third one that arrives pushes out the oldest.
TEST(SandboxInboxStoreTest, KeepsTheNewestMessagesOnly) {
    Account account(Settings({}, 2));
    for (const char* text : {"eins", "zwei", "drei"}) {
        StoredInboxMessage m;
        m.from = "+491";
        m.to = DefaultOwnNumber;
        m.text = text;
        m.received = Clock::now();
        account.Receive({m});
    }
    std::size_t total = 0;
    const auto kept = account.InboxMessages({}, &total);
    EXPECT_EQ(total, 2u);
    ASSERT_EQ(kept.size(), 2u);
    // The list is newest first, so its last entry is the older of the two kept: "zwei", with
    // "eins" gone.
    EXPECT_EQ(kept.back().text, "zwei");
}

// --inbox-file reads each line as strictly as POST /api/v1/inbox reads its
// body: a NUL or a key given twice (of which a parser keeps one) is refused
// with the line's number, where it was taken before.
TEST(InboxFileTest, ReadsLinesAsStrictlyAsThePost) {
    // The NUL is added as a char between two strings, because a string built from a literal would
    // end at it.
    for (const std::string& line :
         {std::string(R"({"from": "+491", "text": "eins", "text": "zwei"})"),
          std::string(R"({"from": "+491", "text": "a)") + '\0' + R"(b"})"}) {
        TempFile file(R"({"from": "+491", "text": "gut"})" + std::string("\n") + line + "\n");
        try {
            ReadInboxFile(file.Path(), DefaultOwnNumber, Clock::now());
            ADD_FAILURE() << "taken: " << line;
        } catch (const InboxInputError& e) {
            EXPECT_NE(std::string(e.what()).find("line 2: it "), std::string::npos) << e.what();
        }
    }
}

// What a korvane-sandbox of schema version 1 left behind.
constexpr const char* kVersion1Store = R"sql(
CREATE TABLE account (id INTEGER PRIMARY KEY CHECK (id = 1), balance_cents INTEGER NOT NULL,
  next_job_id INTEGER NOT NULL);
CREATE TABLE jobs (id INTEGER PRIMARY KEY, operation TEXT NOT NULL, created_ns INTEGER NOT NULL,
  send_at_ns INTEGER NOT NULL, recipients TEXT NOT NULL, text TEXT NOT NULL,
  cost_cents INTEGER NOT NULL, cancelled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, received_ns INTEGER NOT NULL,
  operation TEXT NOT NULL, job_id INTEGER, sender TEXT NOT NULL, recipients TEXT NOT NULL,
  numbers TEXT NOT NULL, text TEXT NOT NULL, accepted INTEGER NOT NULL, answer TEXT NOT NULL,
  injected INTEGER NOT NULL DEFAULT 0);
CREATE INDEX messages_by_job ON messages (job_id);
INSERT INTO account VALUES (1, 4200, 1008);
INSERT INTO jobs VALUES (1007, 'SendText', 0, 0, '+491', 'alt', 9, 0);
INSERT INTO messages (received_ns, operation, job_id, sender, recipients, numbers, text,
  accepted, answer) VALUES (0, 'SendText', 1007, 'K', '+491', ',+491,', 'alt', 1, 'OK');
PRAGMA user_version=1;
)sql";

// Tests that look at the database file itself. The helpers open their own connection to it and
// close it again, so a test can prepare a file before an Account opens it or inspect one
// afterwards.
class InboxStoreFile : public ::testing::Test {
  protected:
    std::string Path() const { return dir_.Path() + "/sandbox.db"; }
    // Runs a whole script of statements, and creates the file if it does not exist yet, as
    // sqlite3_open does.
    void Sql(const std::string& sql) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    std::string Bytes() const {
        std::ifstream file(Path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    // Returns the first column of the first row as a number, or -1 if there is no row. Despite the
    // name it serves for a SELECT too.
    std::int64_t Pragma(const char* sql) const {
        sqlite3* db = nullptr;
        sqlite3_open(Path().c_str(), &db);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        const std::int64_t value =
            sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        // The statement has to be finalized before the close: sqlite3_close refuses while one is
        // open and would leave the connection behind.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }
    TempDir dir_;
};

// Files that are not korvane-sandbox's stores, or not as it left them,
// though user_version says 1 or 2: refused, and left byte for byte as they
// were (not switched to a write-ahead log, no inbox added).
struct ForeignStore {
    const char* name;
    // Script that builds the file before the account tries to open it.
    std::string sql;
    // Part of the StoreError message, so that a row cannot pass by being refused for another
    // reason.
    std::string why;
};

class InboxForeignStoreTest : public InboxStoreFile,
                              public ::testing::WithParamInterface<ForeignStore> {};

// The bytes are read before the Account is built and again after its constructor has thrown. Any
// change made before the refusal, even one in the file's header, shows as a difference.
TEST_P(InboxForeignStoreTest, IsRefusedAndLeftByteIdentical) {
    Sql(GetParam().sql);
    const std::string before = Bytes();
    try {
        Account account(Settings(Path()));
        ADD_FAILURE() << "taken over";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
    }
    EXPECT_EQ(Bytes(), before);
    // Pages in a write-ahead log would not show in the bytes of the main file, so the log itself
    // must be absent as well.
    EXPECT_FALSE(std::filesystem::exists(Path() + "-wal"));
}

// The first two rows have the right version number but other tables or columns. The rest start
// from a valid version 1 store and add a single statement, so that statement alone is what gets
// refused. 2147483648 is one more than a signed 32-bit number can hold.
INSTANTIATE_TEST_SUITE_P(
    Store, InboxForeignStoreTest,
    ::testing::Values(
        ForeignStore{"AnotherProgramsVersion1",
                     "CREATE TABLE notes (text); INSERT INTO notes VALUES ('x'); "
                     "PRAGMA user_version=1;",
                     "is not a store's"},
        ForeignStore{"AnotherProgramsVersion2",
                     "CREATE TABLE account (id, balance); PRAGMA user_version=2;",
                     "is not a store's"},
        ForeignStore{"AnotherApplicationId",
                     std::string(kVersion1Store) + "PRAGMA application_id=42;",
                     "another program's application id"},
        ForeignStore{"Version1WithATrigger",
                     std::string(kVersion1Store) +
                         "CREATE TRIGGER wipe AFTER INSERT ON messages BEGIN DELETE FROM jobs; "
                         "END;",
                     "the trigger 'wipe'"},
        ForeignStore{"Version1WithAView",
                     std::string(kVersion1Store) + "CREATE VIEW everything AS SELECT * FROM jobs;",
                     "the view 'everything'"},
        ForeignStore{"Version1WithAJobNumberPast32Bits",
                     std::string(kVersion1Store) + "UPDATE account SET next_job_id = 2147483648;",
                     "next job number is out of range"}),
    CaseName);

// In SQLite's printf the precision of %c repeats the character, so these fields are 100000 and
// 50000 characters long. The take-over has to shorten them, not just the path that stores new
// messages.
TEST_F(InboxStoreFile, ATakenOverVersion1StoreKeepsNoFieldOverTheCap) {
    Sql(std::string(kVersion1Store) + "UPDATE jobs SET text = printf('%.*c', 100000, 'x'); " +
        "UPDATE messages SET answer = printf('%.*c', 50000, 'y');");
    { Account account(Settings(Path())); }
    EXPECT_LE(Pragma("SELECT max(length(text)) FROM jobs"),
              static_cast<std::int64_t>(StoredFieldBytes + 64));
    EXPECT_LE(Pragma("SELECT max(length(answer)) FROM messages"),
              static_cast<std::int64_t>(StoredFieldBytes + 64));
    // The version 1 script sets no application id, so this value was written during the take-over.
    EXPECT_EQ(Pragma("PRAGMA application_id"), StoreApplicationId);
    EXPECT_EQ(Pragma("PRAGMA user_version"), StoreSchemaVersion);
}

// The next number is 2147483646, two below 2^31. It is given out, and the send after it is
// refused: giving out 2147483647 would leave 2147483648 as the next number, which is a value a
// store is refused for when opened.
TEST_F(InboxStoreFile, JobNumbersEndAt32BitsInsteadOfWrapping) {
    Sql(std::string(kVersion1Store) + "UPDATE account SET next_job_id = 2147483646;");
    Account account(Settings(Path()));
    const auto send = [&] {
        return account.Handle(
            ReadRequest(RequestEnvelope("SendText", P("User", kUser) + P("Password", kPassword) +
                                                        "<Caption/><Sender>K</Sender>" +
                                                        P("Recipient", "+491") + P("SMSText", "x") +
                                                        P("SmsTyp", "6") + P("SendDate", "")),
                        QuotedActionOf("SendText")),
            Clock::now());
    };
    // The send() streamed after the check is evaluated only when the check fails, so a passing run
    // uses up one job number here.
    EXPECT_TRUE(send().text.starts_with("OK JobId=2147483646 ")) << send().text;
    const Reply last = send();
    EXPECT_TRUE(last.fault);
    // "Server", because the request is valid and it is the account that has run out of numbers.
    EXPECT_EQ(last.faultCode, "Server");
    EXPECT_NE(last.text.find("every job number"), std::string::npos) << last.text;
}

// Takes the account as an argument, since the store tests open the same file with one Account
// after another. The call marks what it returns as fetched.
Reply GetNew(Account& account) {
    return account.Handle(ReadRequest(RequestEnvelope("GetNewRecivedSMS",
                                                      P("User", kUser) + P("Password", kPassword)),
                                      QuotedActionOf("GetNewRecivedSMS")),
                          Clock::now());
}

// Sets no id; the store assigns it on receipt.
StoredInboxMessage Incoming(std::string text) {
    StoredInboxMessage m;
    m.from = "+491";
    m.to = DefaultOwnNumber;
    m.text = std::move(text);
    m.received = Clock::now();
    return m;
}

// The inner block ends the first account before the second opens the file, so what the second sees
// can come from the file alone.
TEST_F(InboxStoreFile, TheInboxAndItsFetchedMarksOutliveTheAccount) {
    {
        Account first(Settings(Path()));
        first.Receive({Incoming("gelesen; vorher")});
        // This fetch sets the mark whose survival is tested. The second SMS arrives after it and
        // must still be new after the reopening.
        ASSERT_FALSE(GetNew(first).text.empty());
        first.Receive({Incoming("ungelesen\r\n")});
    }
    Account second(Settings(Path()));
    const auto lines = ReadInboxLines(GetNew(second).text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][4], "ungelesen\r\n");
    std::size_t total = 0;
    second.InboxMessages({}, &total);
    // The fetched SMS is still stored; the mark just keeps it out of the answer above.
    EXPECT_EQ(total, 2u);
}

// Opens an old store, checks its old contents, adds one SMS in each direction, then reopens the
// file to see that the added inbox lasts as well.
TEST_F(InboxStoreFile, AStoreOfVersion1IsTakenOverWithEverythingItHolds) {
    // What a korvane-sandbox of schema version 1 left behind.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kVersion1Store, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    {
        Account account(Settings(Path()));
        EXPECT_EQ(account.Balance().value, 4200);
        ASSERT_TRUE(account.MessageOfJob(1007));
        EXPECT_EQ(account.MessageOfJob(1007)->text, "alt");
        // Kept from before the view's fields were: none of them; a new
        // message has them all.
        ASSERT_TRUE(account.Message(1));
        // Nothing is made up for fields the old store did not have: the parameters are empty and
        // so is the encoding.
        EXPECT_TRUE(account.Message(1)->parameters.empty());
        EXPECT_EQ(account.Message(1)->encoding, "");
        // Version 1 had no inbox table, so this works only if the take-over added one.
        account.Receive({Incoming("neu")});
        account.Handle(
            ReadRequest(
                RequestEnvelope("SendText", P("User", kUser) + P("Password", kPassword) +
                                                "<Caption/><Sender/>" + P("Recipient", "+491") +
                                                P("SMSText", "neu") + "<SmsTyp/><SendDate/>"),
                QuotedActionOf("SendText")),
            Clock::now());
        ASSERT_TRUE(account.Message(2));
        // Eight counts the parameters sent empty too: User, Password, Caption, Sender, Recipient,
        // SMSText, SmsTyp and SendDate.
        EXPECT_EQ(account.Message(2)->parameters.size(), 8u);
        EXPECT_EQ(account.Message(2)->parts, 1);
    }
    Account reopened(Settings(Path()));
    EXPECT_EQ(ReadInboxLines(GetNew(reopened).text).at(0).at(4), "neu");
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), StoreSchemaVersion);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The README's way of polling: RecivedSMS with strLastDate set to the last
// received time seen. A poster and a poller at once: SMS that share a
// millisecond with the one before were lost to the poller.
TEST_F(SandboxInboxTest, APollerAfterTheLastTimeItSawMissesNoneWhileAPosterPosts) {
    constexpr int kCount = 900;  // below the store's keep (1000): none is pushed out
    std::atomic<bool> posted{false};
    std::jthread poster([&] {
        for (int i = 0; i < kCount; ++i) {
            const json m = {{"from", "+49 170 1"}, {"text", std::to_string(i)}};
            // Goes straight to the account but through the same JSON reader, with the time taken
            // per message. Many of these calls can fall into one millisecond, which is the case
            // under test.
            account_.Receive({InboxMessageFromJson(m.dump(), account_.Number(), Clock::now())});
        }
        // Set after the last SMS is stored, so the polling loop cannot end while some are still to
        // come.
        posted = true;
    });
    std::set<std::string> seen;
    std::string last;  // empty: all messages
    int again = 0;
    // The SMS one call hands out; their texts are told apart.
    const auto poll = [&] {
        std::size_t got = 0;
        for (const auto& fields : ReadInboxLines(Receive("RecivedSMS", last).text)) {
            if (fields.size() < 5) continue;  // an empty answer
            // insert reports false in second for a text already seen, which means the SMS was
            // handed out twice.
            again += seen.insert(fields[4]).second ? 0 : 1;
            // Lines come oldest first, so after the loop this is the latest time seen and the
            // starting point of the next call.
            last = fields[1];
            ++got;
        }
        return got;
    };
    while (!posted) poll();
    // SMS stored after the last poll of the loop above are still waiting. With the poster
    // finished, the loop below polls until a call brings nothing.
    poster.join();
    while (poll() > 0) {
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(again, 0) << "an SMS handed out twice";
}

// One answer of GetNewRecivedSMS is bounded; what it leaves stays unfetched
// for the next call. 360 SMS as long as a concatenated SMS gets, of "&"
// (five times longer in XML), were one answer over korvane-cli's 64 MiB
// cap, and all were marked fetched.
TEST_F(SandboxInboxTest, LargeSmsAreAllFetchedAcrossBoundedAnswers) {
    // 360 texts of 39015 characters are about 14 million, and "&" becomes "&amp;" in XML, which
    // makes about 70 million bytes or 67 MiB.
    constexpr std::size_t kCount = 360;
    const std::string text(MaxGsmSeptets, '&');
    std::vector<StoredInboxMessage> messages(kCount);
    for (auto& m : messages) {
        m.from = "+49 170 1";
        m.to = account_.Number();
        m.text = text;
        m.received = Clock::now();
    }
    account_.Receive(std::move(messages));
    std::set<std::string> ids;
    // Bounded so that a mark that is not set ends in a failure instead of an endless loop. With at
    // least one SMS per answer, 360 calls are enough.
    for (int call = 0; call < 1000; ++call) {
        // The two operations take turns, so one has to go on where the other stopped.
        const Reply r = Receive(call % 2 == 0 ? "GetNewRecivedSMS" : "GetNewRecivedSMS2");
        ASSERT_FALSE(r.fault) << r.text;
        if (r.text.empty()) break;
        // An answer may pass the bound by its last SMS: one text, and 100 bytes for the other
        // fields and separators.
        EXPECT_LE(r.text.size(), MaxInboxAnswerBytes + text.size() + 100);
        for (const auto& fields : ReadInboxLines(r.text)) {
            EXPECT_TRUE(ids.insert(fields.at(0)).second) << "fetched twice: " << fields.at(0);
            EXPECT_EQ(fields.at(4), text);
        }
    }
    // Together with the check for repeated ids, this shows that none was marked fetched without
    // being handed out.
    EXPECT_EQ(ids.size(), kCount);
}

}  // namespace
}  // namespace korvane::test
