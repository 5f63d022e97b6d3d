// korvane-sandbox's command line read in process (ReadOptions): what each
// option sets, where the password comes from, and that each kind of bad
// command line is a UsageError naming the option.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/TempFiles.h"
#include "tools/sandbox/Options.h"

namespace korvane::test {
namespace {

using namespace korvane::sandbox;

// Passed to ReadOptions as its environment lookup: null for every name means no variable is set,
// so results don't depend on the shell that runs the tests. The default password expected below
// relies on that.
const char* NoEnvironment(const char*) { return nullptr; }

TEST(SandboxOptionsTest, EachOptionSetsItsPart) {
    // Mixes both spellings, the value as the next argument ("--port", "0") and joined by "="
    // ("--user=anna"), so one command line covers both ways of reading a value.
    const Options o = ReadOptions({"--port",
                                   "0",
                                   "--user=anna",
                                   "--password",
                                   "geheim",
                                   "--balance",
                                   "12.50",
                                   "--db",
                                   "s.db",
                                   "--keep",
                                   "5",
                                   "--latency",
                                   "10-20",
                                   "--fault-rate",
                                   "0.25",
                                   "--drop-rate=0.5",
                                   "--status",
                                   "503",
                                   "--inbox-file",
                                   "in.jsonl",
                                   "--reply-after",
                                   "100"},
                                  NoEnvironment);
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.account.user, "anna");
    EXPECT_EQ(o.account.password, "geheim");
    // The amount is held in hundredths: "12.50" becomes 1250.
    EXPECT_EQ(o.account.startBalance.value, 1250);
    EXPECT_TRUE(o.account.setBalance);
    EXPECT_EQ(o.account.storePath, "s.db");
    EXPECT_EQ(o.account.keep, 5u);
    // The one argument "10-20" fills two fields, the part before the dash as the minimum and the
    // part after it as the maximum.
    EXPECT_EQ(o.faults.latencyMin.count(), 10);
    EXPECT_EQ(o.faults.latencyMax.count(), 20);
    // 0.25 and 0.5 have exact binary representations, so comparing with EXPECT_EQ needs no
    // tolerance here.
    EXPECT_EQ(o.faults.faultRate, 0.25);
    EXPECT_EQ(o.faults.dropRate, 0.5);
    EXPECT_EQ(o.faults.status, 503);
    EXPECT_EQ(o.inboxFile, "in.jsonl");
    EXPECT_EQ(o.replyAfter, std::chrono::milliseconds(100));
    EXPECT_FALSE(o.help || o.version);

    const Options defaults = ReadOptions({}, NoEnvironment);
    EXPECT_EQ(defaults.port, DefaultPort);
    EXPECT_EQ(defaults.account.password, "demo");
    EXPECT_TRUE(ReadOptions({"-h"}, NoEnvironment).help);
    EXPECT_TRUE(ReadOptions({"--version"}, NoEnvironment).version);
}

TEST(SandboxOptionsTest, ThePasswordComesFromTheOptionTheFileOrTheEnvironment) {
    // Answers for the password's variable alone. The string_view makes == compare characters; two
    // plain char pointers would be compared by address.
    const auto environment = [](const char* name) -> const char* {
        return std::string_view(name) == PasswordVariable ? "aus-der-umgebung" : nullptr;
    };
    EXPECT_EQ(ReadOptions({}, environment).account.password, "aus-der-umgebung");
    EXPECT_EQ(ReadOptions({"--password", "gegeben"}, environment).account.password, "gegeben");
    // The environment still offers a password here, so this also shows that the file wins over it.
    // Of "erste-zeile\r\nzweite\n" only the first line counts, without its CR.
    TempFile file("erste-zeile\r\nzweite\n");
    EXPECT_EQ(ReadOptions({"--password-file", file.Path()}, environment).account.password,
              "erste-zeile");
}

struct BadCommandLine {
    const char* name;
    // Views, not copies: the cases must be built from string literals, which outlive the
    // parameters GoogleTest keeps until the tests run.
    std::vector<std::string_view> args;
    // Only a part of the expected error text, searched for inside what().
    std::string message;
};

class SandboxBadCommandLineTest : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(SandboxBadCommandLineTest, IsAUsageErrorNamingTheOption) {
    const BadCommandLine& c = GetParam();
    try {
        ReadOptions(c.args, NoEnvironment);
        // Reached only when ReadOptions accepts the bad command line. An exception of another type
        // is not caught here and fails the test too.
        FAIL() << "taken";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The numbers sit just past a limit where there is one: 65536 is one above the highest port, 0 one
// below the smallest --keep. "--port" alone has no value at all, while "--db=" has an empty one,
// and each has its own message.
INSTANTIATE_TEST_SUITE_P(
    Options, SandboxBadCommandLineTest,
    ::testing::Values(
        BadCommandLine{"PortOutOfRange", {"--port", "65536"}, "--port takes 0 to 65535"},
        BadCommandLine{"NoValue", {"--port"}, "--port needs a value"},
        BadCommandLine{"Unknown", {"--colour", "red"}, "unknown option '--colour'"},
        BadCommandLine{"KeepZero", {"--keep=0"}, "--keep takes 1 to"},
        BadCommandLine{"Balance", {"--balance", "-1"}, "--balance takes an amount"},
        BadCommandLine{"Rate", {"--fault-rate", "2"}, "--fault-rate"},
        BadCommandLine{"EmptyStore", {"--db="}, "--db needs a file name"},
        BadCommandLine{
            "TwoPasswords", {"--password", "a", "--password-file", "f"}, "exclude each other"},
        BadCommandLine{"UnreadablePasswordFile",
                       {"--password-file", "/nonexistent/korvane"},
                       "cannot read --password-file '/nonexistent/korvane'"}),
    CaseName);

}  // namespace
}  // namespace korvane::test
