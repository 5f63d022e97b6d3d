// korvane-cli carries every operation of the contract, and turns NAME=VALUE
// words into the values the operation's parameters take.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "korvane/SOAP_Velmora.h"
#include "korvane/SendSoap.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SentRequest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

// Not "ParamType": a parameterised test already has a member of that name.
using Kind = korvane::ParamType;

// Answers every request with `result` for `operation`.
LoopbackServer::Handler Answer(const std::string& operation, const std::string& result) {
    // Both strings are captured by value, since the server calls the handler long after Answer has
    // returned and a reference to its arguments would dangle.
    return [operation, result](const RecordedRequest&) {
        return Reply{ResultReply(operation, result)};
    };
}

// The parameter is an index into the contract table's operations, not the operation itself; the
// test body and the name generator below both look it up with that index.
class EveryOperation : public ::testing::TestWithParam<std::size_t> {};

// Every row of the contract table can be called from the shell: the
// operation element, its SOAP action, each parameter filled by its type,
// and the result on standard output.
TEST_P(EveryOperation, IsCarriedWithItsParametersAndResult) {
    const korvane::OperationInfo& op = NS_send::SendSoapInfo().operations[GetParam()];
    const std::string opName(op.name);
    // The umlauts, the ampersand and the angle brackets have to come out as plain text again, so
    // escaping or decoding gone wrong on the way back shows up in the comparison with standard
    // output.
    const std::string result = "ok " + opName + " äö & <done>";
    LoopbackServer server(Answer(opName, result));
    const std::string date = "2026-12-22T14:05:09Z";

    std::vector<std::string> args{"--endpoint", server.URL(), opName};
    for (const auto& p : op.params) {
        const std::string name(p.name);
        // The values given here and the wire forms expected in the second switch belong together:
        // change one and the other must follow.
        switch (p.type) {
            case Kind::String:
                // The value carries the parameter's own name, so two strings that were swapped are
                // told apart: User is given v-User and must arrive as v-User.
                args.push_back(name + "=v-" + name);
                break;
            case Kind::Int:
                args.push_back(name + "=42");
                break;
            case Kind::StringArray:
                // An array is given by repeating its name, one word per item; two items show that
                // the second neither replaces the first nor changes places with it.
                args.push_back(name + "=+4911");
                args.push_back(name + "=+4922");
                break;
            case Kind::ByteArray:
                args.push_back(name + "=abc");
                break;
            case Kind::DateTime:
                args.push_back(name + "=" + date);
                break;
        }
    }

    const ProcessResult run = RunCli(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, result + "\n");
    EXPECT_EQ(run.err, "");

    const auto requests = server.Requests();
    // An assertion that ends the test, because requests[0] below must exist.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("soapaction"), QuotedActionOf(opName));
    const SentOperation sent = ReadOperation(requests[0]);
    EXPECT_EQ(sent.name, opName);
    EXPECT_EQ(sent.nameSpace, NS_send::ServiceNamespace);
    // The loop indexes sent.params by the table's size, so a differing count has to stop the test
    // first.
    ASSERT_EQ(sent.params.size(), op.params.size());
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const auto& p = op.params[i];
        const SentParameter& got = sent.params[i];
        // Names are compared position by position, so the elements must also stand in the order of
        // the contract table.
        EXPECT_EQ(got.name, p.name);
        switch (p.type) {
            case Kind::String:
                EXPECT_EQ(got.text, "v-" + got.name);
                break;
            case Kind::Int:
                EXPECT_EQ(got.text, "42");
                break;
            case Kind::StringArray:
                EXPECT_EQ(got.items, (std::vector<std::string>{"+4911", "+4922"}));
                break;
            case Kind::ByteArray:
                // The shell word is the raw bytes, the element their Base64: abc is sent as YWJj.
                EXPECT_EQ(got.text, Base64Of("abc"));
                break;
            case Kind::DateTime:
                // The expected text is the library's own spelling of the same date, so this checks
                // that the value arrives, not how a dateTime is written.
                EXPECT_EQ(got.text, korvane::TXSDateTime::Parse(date).ToString());
                break;
        }
    }
}

// The range excludes its end, so it covers index 0 to size - 1 and a new row in the table is
// tested without a change here.
INSTANTIATE_TEST_SUITE_P(Contract, EveryOperation,
                         ::testing::Range<std::size_t>(0,
                                                       NS_send::SendSoapInfo().operations.size()),
                         [](const auto& info) {
                             // GoogleTest needs names that are unique and made of letters, digits
                             // or underscores; the operation names serve as such and make a
                             // failure readable.
                             return std::string(
                                 NS_send::SendSoapInfo().operations[info.param].name);
                         });

TEST(CliValues, FileStandardInputAndLiteralAtAreResolved) {
    LoopbackServer server(Answer("Korvane", "queued"));
    // One trailing newline goes, the rest of the text stays.
    const TempFile text("line one\nline two\n\n");
    const TempFile recipient("+4933\n");
    // One call mixes the forms a value can take: @- is standard input, @PATH a file, and a doubled
    // @ stands for a literal one, so @@home is sent as @home.
    const ProcessResult run = RunCli(
        {"--endpoint", server.URL(), "Korvane", "User=alice", "Password=@-", "Caption=@@home",
         "SMSText=@" + text.Path(), "Sender=Grüße & <Tschüss>", "Recipient=+4911",
         "Recipient=@" + recipient.Path(), "Recipient=@@4944", "SmsTyp=-2147483648"},
        "s3cret\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "queued\n");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const SentOperation sent = ReadOperation(requests[0]);
    EXPECT_EQ(sent.Param("Password").text, "s3cret");
    EXPECT_EQ(sent.Param("Caption").text, "@home");
    EXPECT_EQ(sent.Param("SMSText").text, "line one\nline two\n");
    EXPECT_EQ(sent.Param("Sender").text, "Grüße & <Tschüss>");
    // Items from words and from files keep the order of the command line, and the file's final
    // newline is not part of the number.
    EXPECT_EQ(sent.Param("Recipient").items, (std::vector<std::string>{"+4911", "+4933", "@4944"}));
    // The smallest 32-bit integer, which a parser that reads the digits first and negates
    // afterwards would overflow on.
    EXPECT_EQ(sent.Param("SmsTyp").text, "-2147483648");
}

TEST(CliValues, BytesAreReadExactly) {
    LoopbackServer server(Answer("SendBinData", "ok"));
    // The length is given because the text starts with a NUL, where a plain C string would end.
    // 0xff is not valid UTF-8, and the final CR LF must survive although a text value loses its
    // last newline.
    const std::string bytes("\x00\x01\xff\r\n", 5);
    const TempFile data(bytes);
    const ProcessResult run = RunCli({"--endpoint", server.URL(), "SendBinData", "MsgType=+1",
                                      "binTyp=2147483647", "Data=@" + data.Path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const SentOperation sent = ReadOperation(server.Requests().at(0));
    EXPECT_EQ(sent.Param("Data").text, Base64Of(bytes));
    // The integer is parsed and written anew, not passed through as typed: +1 becomes 1.
    EXPECT_EQ(sent.Param("MsgType").text, "1");
    EXPECT_EQ(sent.Param("binTyp").text, "2147483647");

    // The same bytes from standard input.
    const ProcessResult piped = RunCli(
        {"--endpoint", server.URL(), "SendBinData", "MsgType=1", "binTyp=0", "Data=@-"}, bytes);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The same server has recorded both runs, so the piped call is its second request.
    EXPECT_EQ(ReadOperation(server.Requests().at(1)).Param("Data").text, Base64Of(bytes));
}

TEST(CliValues, OmittedParametersTakeTheirEmptyValues) {
    LoopbackServer server(Answer("Korvane", "ok"));
    // Strings empty, no array items, no date; an empty date value is no date too.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"SendDate="}}) {
        // SmsTyp is given in both rounds, so an omitted integer is not what this test covers.
        std::vector<std::string> args{"--endpoint", server.URL(), "Korvane", "SmsTyp=6"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The server lives through both rounds; the last request is this round's.
        const SentOperation sent = ReadOperation(server.Requests().back());
        // Omitted parameters are still sent as elements: five strings, Recipient, SendDate and
        // SmsTyp make eight.
        ASSERT_EQ(sent.params.size(), 8u);
        for (const char* name : {"User", "Password", "Caption", "Sender", "SMSText"}) {
            EXPECT_EQ(sent.Param(name).text, "") << name;
        }
        EXPECT_TRUE(sent.Param("Recipient").items.empty());
        // A missing date is marked nil, which sets it apart from the strings above, sent as empty
        // text.
        EXPECT_TRUE(sent.Param("SendDate").nil);
        EXPECT_EQ(sent.Param("SendDate").text, "");
    }
}

// 24:00:00 ends a day in XML Schema: accepted, and sent as the same instant
// in its one spelling, 00:00:00 of the next day.
TEST(CliValues, EndOfDayIsTheNextDaysMidnight) {
    LoopbackServer server(Answer("Korvane", "ok"));
    // The last day of the year makes the step carry through day, month and year. The offset stays
    // +01:00; the instant is not rewritten to UTC, where it would read 23:00:00 on 31 December.
    const ProcessResult run = RunCli(
        {"--endpoint", server.URL(), "Korvane", "SmsTyp=6", "SendDate=2026-12-31T24:00:00+01:00"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadOperation(server.Requests().back()).Param("SendDate").text,
              "2027-01-01T00:00:00+01:00");
}

}  // namespace
}  // namespace korvane::test
