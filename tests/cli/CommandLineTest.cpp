// The command line's shape, read by ParseCommandLine alone: options
// anywhere among the words, "--" ending them, -v, --wsdl that does not
// take a NAME=VALUE word for its file, and the near-miss suggestion.
#include <gtest/gtest.h>

#include "tools/cli/CommandLine.h"
#include "tools/cli/NearMiss.h"

namespace korvane::cli {
namespace {

Invocation Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

TEST(CommandLine, OptionsStandAnywhere) {
    const std::vector<std::vector<std::string>> spellings{
        {"--json", "--endpoint", "http://h/", "SendText", "User=a", "Recipient=1"},
        {"SendText", "User=a", "Recipient=1", "--json", "--endpoint", "http://h/"},
        {"SendText", "--endpoint=http://h/", "User=a", "--json", "Recipient=1"},
    };
    for (const auto& args : spellings) {
        const Invocation inv = Parse(args);
        EXPECT_EQ(inv.operation, "SendText");
        EXPECT_EQ(inv.assignments, (std::vector<std::string>{"User=a", "Recipient=1"}));
        EXPECT_TRUE(inv.json);
        EXPECT_EQ(inv.address, "http://h/");
    }
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
    const Invocation inv = Parse({"--trace", "--", "SendText", "--json", "-v"});
    EXPECT_TRUE(inv.trace);
    EXPECT_FALSE(inv.json);
    EXPECT_EQ(inv.assignments, (std::vector<std::string>{"--json", "-v"}));
}

TEST(CommandLine, VIsTrace) {
    EXPECT_TRUE(Parse({"QueryBalance", "-v"}).trace);
    EXPECT_FALSE(Parse({"QueryBalance"}).trace);
}

TEST(CommandLine, WsdlTakesAFileOrURLButNoAssignment) {
    Invocation inv = Parse({"QueryBalance", "--wsdl", "User=a.b", "--json"});
    EXPECT_TRUE(inv.useWSDL);
    EXPECT_EQ(inv.address, "");
    EXPECT_EQ(inv.assignments, (std::vector<std::string>{"User=a.b"}));
    inv = Parse({"QueryBalance", "--wsdl", "./a=b.wsdl"});
    EXPECT_EQ(inv.address, "./a=b.wsdl");
    inv = Parse({"--wsdl", "http://h/send.asmx?wsdl=1", "QueryBalance"});
    EXPECT_EQ(inv.address, "http://h/send.asmx?wsdl=1");
}

TEST(CommandLine, NoOperationPointsToHelp) {
    try {
        Parse({"--json"});
        ADD_FAILURE() << "no UsageError";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find("korvane-cli --help"), std::string::npos) << e.what();
    }
}

TEST(NearMiss, SuggestsASlipNotAnotherWord) {
    const std::vector<std::string_view> names{"SendText", "SendText2", "QueryBalance", "User",
                                              "Password"};
    const std::pair<const char*, const char*> cases[] = {
        {"SendTxt", "SendText"},
        {"sendtext", "SendText"},
        {"SnedText", "SendText"},
        {"Usr", "User"},
        {"user", "User"},
        {"Pasword", "Password"},
        {"QueryBalanse", "QueryBalance"},
    };
    for (const auto& [given, meant] : cases) {
        EXPECT_EQ(NearestName(given, names), std::optional<std::string_view>(meant)) << given;
    }
    for (const char* far : {"Send", "Balance", "X", "Recipient", ""}) {
        EXPECT_EQ(NearestName(far, names), std::nullopt) << far;
    }
    EXPECT_EQ(DidYouMean("SendTxt", names), " (did you mean SendText?)");
}

}  // namespace
}  // namespace korvane::cli
