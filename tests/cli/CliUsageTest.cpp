// Command lines korvane-cli refuses (exit 2, one line on standard error,
// nothing sent), and its listings.
#include <gtest/gtest.h>

#include <cstdio>

#include "korvane/SendSoap.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackServer.h"

namespace korvane::test {
namespace {

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // after --endpoint URL
    const char* mustSay;            // part of the message on standard error
    std::string input = {};
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithOneLineAndSendNothing) {
    const UsageCase& c = GetParam();
    LoopbackServer server([](const RecordedRequest&) { return Reply{"HTTP/1.1 500 X\r\n\r\n"}; });
    std::vector<std::string> args{"--endpoint", server.URL()};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const ProcessResult run = RunCli(args, c.input);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.mustSay), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("korvane-cli: ")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_TRUE(server.Requests().empty());
}

const UsageCase kUsageCases[] = {
    {"NoOperation", {}, "no operation given; korvane-cli --help tells how"},
    // An unknown operation lists the valid ones, first to last.
    {"UnknownOperation", {"SendTxt"}, "SendSimpleSMS2 SendSimpleSMS3"},
    {"OperationNameIsCaseSensitive", {"sendtext"}, "StornoOpenJob"},
    // A near miss names the operation, parameter or option meant.
    {"NearMissOperation", {"SendTxt"}, "unknown operation 'SendTxt' (did you mean SendText?)"},
    {"NearMissParameter", {"QueryBalance", "Usr=a"}, "'Usr' of QueryBalance (did you mean User?)"},
    {"NearMissOption", {"--jsn", "QueryBalance"}, "unknown option --jsn (did you mean --json?)"},
    // An unknown name lists the operation's parameters.
    {"UnknownParameter", {"QueryBalance", "Usr=a"}, "User Password"},
    {"ParameterNameIsCaseSensitive", {"QueryBalance", "user=a"}, "'user'"},
    {"NotAnAssignment", {"QueryBalance", "User"}, "NAME=VALUE"},
    {"EmptyName", {"QueryBalance", "=a"}, "NAME=VALUE"},
    {"RepeatedNonArray", {"QueryBalance", "User=a", "User=b"}, "User given more than once"},
    {"OmittedInt", {"StornoOpenJob", "User=a", "Password=b"}, "JobId"},
    {"EmptyInt", {"StornoOpenJob", "JobId="}, "JobId"},
    {"IntWithJunk", {"StornoOpenJob", "JobId=42x"}, "42x"},
    {"IntWithSpace", {"StornoOpenJob", "JobId= 42"}, "JobId"},
    {"IntNotDecimal", {"StornoOpenJob", "JobId=0x2A"}, "0x2A"},
    {"IntTwoSigns", {"StornoOpenJob", "JobId=+-1"}, "+-1"},
    {"IntOverflow", {"StornoOpenJob", "JobId=2147483648"}, "out of range"},
    {"IntUnderflow", {"StornoOpenJob", "JobId=-2147483649"}, "out of range"},
    // Only one newline goes; the second shows as an escape, on one line.
    {"IntFromFileWithJunk", {"StornoOpenJob", "JobId=@-"}, "'42\\n'", "42\n\n"},
    {"BadDate", {"Korvane", "SmsTyp=6", "SendDate=tomorrow"}, "tomorrow"},
    {"DateWithoutTime", {"Korvane", "SmsTyp=6", "SendDate=2026-12-22"}, "SendDate"},
    {"ImpossibleDay", {"Korvane", "SmsTyp=6", "SendDate=2026-02-30T10:00:00"}, "SendDate"},
    {"MissingFile",
     {"QueryBalance", "Password=@/nonexistent/korvane-pw"},
     "/nonexistent/korvane-pw"},
    {"DirectoryAsFile", {"QueryBalance", "Password=@/"}, "'/'"},
    {"AtWithoutFile", {"QueryBalance", "Password=@"}, "file name"},
    {"StandardInputTwice", {"QueryBalance", "User=@-", "Password=@-"}, "standard input", "x"},
    {"UnknownOption", {"--frobnicate", "QueryBalance"}, "--frobnicate"},
    {"EndpointAndWsdl", {"--wsdl", "QueryBalance"}, "--endpoint or --wsdl"},
    {"OptionValueOnFlag", {"--trace=yes", "QueryBalance"}, "--trace"},
    {"ListTakesOneOperation", {"--list", "QueryBalance", "SendText"}, "at most one"},
    {"ListUnknownOperation", {"--list", "Nope"}, "unknown operation 'Nope'"},
};

INSTANTIATE_TEST_SUITE_P(Cli, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         korvane::test::CaseName);

// Options that are malformed on their own, without --endpoint before them.
TEST(CliUsage, EndpointNeedsAnHttpURL) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--endpoint"},
             {"--endpoint="},
             {"--endpoint", "ftp://127.0.0.1/x", "QueryBalance"}}) {
        const ProcessResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << args.back() << ": " << run.err;
        EXPECT_EQ(run.out, "");
    }
    // The library's own message for a scheme it does not speak.
    EXPECT_NE(
        RunCli({"--endpoint", "ftp://127.0.0.1/x", "QueryBalance"}).err.find("ftp://127.0.0.1/x"),
        std::string::npos);
}

TEST(CliList, ListsEveryOperationWithParameterTypes) {
    const ProcessResult all = RunCli({"--list"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // One line per operation, in declaration order.
    std::vector<std::string> lines;
    for (std::size_t pos = 0, end; (end = all.out.find('\n', pos)) != std::string::npos;
         pos = end + 1) {
        lines.push_back(all.out.substr(pos, end - pos));
    }
    const auto& ops = NS_send::SendSoapInfo().operations;
    ASSERT_EQ(lines.size(), ops.size()) << all.out;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with(std::string(ops[i].name) + " ")) << lines[i];
    }

    const ProcessResult one = RunCli({"--list", "Velmo"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out,
              "Velmo serial=str password=str caption=str Msg=str Sender=str bRecipient=byte[] "
              "SendDate=date SmsTyp=int\n");
    EXPECT_EQ(RunCli({"--list", "Korvane"}).out,
              "Korvane User=str Password=str Caption=str Sender=str Recipient=str[] SMSText=str "
              "SmsTyp=int SendDate=date\n");
}

TEST(CliList, HelpAndVersion) {
    const ProcessResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The ways to keep the password off the command line, and the newline rule.
    for (const char* must : {"Password=@-", "Password=@FILE", "trailing newline", "130"}) {
        EXPECT_NE(help.out.find(must), std::string::npos) << must;
    }
    EXPECT_EQ(RunCli({"-h"}).out, help.out);

    const ProcessResult version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("korvane-cli ")) << version.out;
}

// Output that cannot be written (a full device) is an error, with a message
// on standard error, not a silent success.
TEST(CliList, OutputThatCannotBeWrittenFails) {
    for (const char* option : {"--help", "--list", "--version"}) {
        SCOPED_TRACE(option);
        // Standard error into the pipe, standard output to the full device.
        const std::string script = std::string("'") + KORVANE_CLI_PATH + "' " + option +
                                   " 2>&1 >/dev/full; echo \"exit $?\"";
        FILE* pipe = ::popen(script.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
        EXPECT_NE(out.find("korvane-cli: cannot write to standard output\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace korvane::test
