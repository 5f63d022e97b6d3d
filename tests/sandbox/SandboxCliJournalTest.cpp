// A journaled --batch of a thousand SendText lines against a real
// korvane-sandbox, killed with SIGKILL at a random point and run again with
// its journal: every line reaches the sandbox exactly once, counted by the
// sandbox's own message list, and none is lost.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

// Has to stay above 950, the highest kill point drawn below, so that lines are left to send when
// the kill comes, and below the limit of 10000 that Received asks for.
constexpr int kLines = 1000;

std::string Text(int i) { return "Nachricht " + std::to_string(i); }

// A file that cannot be opened reads as an empty string; the polling loop needs this while
// korvane-cli has not yet created the journal.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts matches that do not overlap. `what` must not be empty, or the position would never
// advance.
std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size())
        ++n;
    return n;
}

// How often each text was received, by the sandbox's list.
std::map<std::string, int> Received(const SandboxProcess& sandbox) {
    const RawReply reply = Get(sandbox.Port(), "/api/v1/messages?limit=10000");
    std::map<std::string, int> texts;
    const nlohmann::json list = nlohmann::json::parse(reply.body);
    // A new key starts at 0, so a text received twice ends at 2 instead of vanishing in the map.
    for (const auto& m : list.at("messages")) ++texts[m.at("text").get<std::string>()];
    return texts;
}

// The parameter is the value of --parallel, which is also the most calls that can be in flight at
// the kill.
class SandboxCliJournal : public ::testing::TestWithParam<int> {};

TEST_P(SandboxCliJournal, KilledAtARandomPointAndRunAgainEveryLineOnce) {
    UnsetProxyEnvironment();
    SandboxProcess sandbox(
        {"--user", kUser, "--password", kPassword, "--balance", "100000", "--keep", "5000"});
    ASSERT_NE(sandbox.Port(), 0) << sandbox.FirstLine();
    const TempFile password(std::string(kPassword) + "\n");
    std::string lines;
    // The offset 1000000 keeps each recipient at the same length, from +491701000000 to
    // +491701000999.
    for (int i = 0; i < kLines; ++i) {
        lines += R"({"operation":"SendText","params":{"User":")" + std::string(kUser) +
                 R"(","Recipient":"+49170)" + std::to_string(1000000 + i) + R"(","SMSText":")" +
                 Text(i) + "\"}}\n";
    }
    const TempFile batch(lines);
    const TempDir dir;
    const std::string journal = dir.Path() + "/journal";
    const std::vector<std::string> args = {KORVANE_CLI_PATH,
                                           "--endpoint",
                                           sandbox.EndpointURL(),
                                           "--password-file",
                                           password.Path(),
                                           "--parallel",
                                           std::to_string(GetParam()),
                                           "--batch",
                                           batch.Path(),
                                           "--journal",
                                           journal};

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The generator must be an lvalue, hence the dereferenced pointer: it lives until the end of
    // the statement. Drawing 1 to 950 answers means that the kill comes neither before the first
    // answer nor after the last.
    const std::size_t killAfter =
        std::uniform_int_distribution<std::size_t>(1, 950)(*std::make_unique<std::mt19937>(seed));
    {
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(devNull, 0);
        SubprocessOptions options;
        options.argv = args;
        options.out = options.err = ChildStream::Given(devNull);
        Subprocess cli(options);
        ::close(devNull);
        const auto guard = std::chrono::steady_clock::now() + kHangGuard;
        // Three ways out: enough answers journaled, the hang guard, or a child that ended by
        // itself. The last two do not fail here; an early end shows in the exit status checked
        // after the signal.
        while (Count(ReadFile(journal), "\"state\":\"answered\"") < killAfter &&
               std::chrono::steady_clock::now() < guard && !cli.Reaped()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        cli.Signal(SIGKILL);
        EXPECT_EQ(cli.Wait(), 128 + SIGKILL) << "the batch ended before it was killed";
    }

    // RunProcess takes the program separately, so argv[0] is dropped; the journal path stays the
    // same, which makes this a continuation.
    std::vector<std::string> rerun(args.begin() + 1, args.end());
    ProcessResult again = RunProcess(KORVANE_CLI_PATH, rerun);
    // When the kill fell between calls, nothing is unknown, this block is skipped and the checks
    // below apply to the first rerun.
    if (again.exitCode == 4) {
        // Killed while calls were in flight: the rerun sends nothing and names them.
        EXPECT_EQ(again.out, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(again.err, m, std::regex(R"(lines? ([0-9, and]+) of the)")))
            << again.err;
        std::vector<int> unknown;
        // A copy with a name, because the iterators below point into it for the whole loop.
        const std::string list = m[1];
        const std::regex number(R"(\d+)");
        for (std::sregex_iterator it(list.begin(), list.end(), number), end; it != end; ++it) {
            unknown.push_back(std::stoi(it->str()));
        }
        ASSERT_FALSE(unknown.empty());
        ASSERT_LE(unknown.size(), static_cast<std::size_t>(GetParam()));
        // A person would look at the gateway; the test asks the sandbox.
        const std::map<std::string, int> received = Received(sandbox);
        std::string resend, skip;
        for (int line : unknown) {
            std::string& list = received.contains(Text(line - 1)) ? skip : resend;
            list += (list.empty() ? "" : ",") + std::to_string(line);
        }
        if (!resend.empty()) rerun.push_back("--resend-unknown=" + resend);
        if (!skip.empty()) rerun.push_back("--skip-unknown=" + skip);
        again = RunProcess(KORVANE_CLI_PATH, rerun);
    }
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Lines answered before the kill must be printed again by the rerun, since the count covers
    // the whole batch.
    EXPECT_EQ(Count(again.out, "\n"), static_cast<std::size_t>(kLines));

    const std::map<std::string, int> received = Received(sandbox);
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kLines));
    std::string wrong;  // "text: count" for each text not received exactly once
    for (int i = 0; i < kLines; ++i) {
        const auto it = received.find(Text(i));
        const int n = it == received.end() ? 0 : it->second;
        // The length limit keeps the failure message short when many lines are wrong.
        if (n != 1 && wrong.size() < 400) wrong += Text(i) + ": " + std::to_string(n) + "; ";
    }
    EXPECT_EQ(wrong, "");
}

INSTANTIATE_TEST_SUITE_P(Cli, SandboxCliJournal, ::testing::Values(1, 4),
                         [](const auto& info) { return "Parallel" + std::to_string(info.param); });

}  // namespace
}  // namespace korvane::test
