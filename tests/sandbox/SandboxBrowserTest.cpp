// The sandbox's page as a browser shows it: headless Chromium loads / after
// a message was sent and its DOM holds the message, as text, not as markup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "SandboxTestSupport.h"
#include "TempFiles.h"

namespace korvane::test {
namespace {

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

using SandboxBrowserTest = SandboxFixture;

TEST_F(SandboxBrowserTest, PageShowsTheMessageJustSent) {
    const std::string chromium = FindOnPath("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";

    ASSERT_EQ(JobIdOf(SendText("+49 170 1234567", "Grüße <i>aus</i> dem Browser & mehr")), 1001);

    TempDir profile;
    ASSERT_FALSE(profile.Path().empty());
    std::vector<std::string> args{"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.Path()};
    // Chromium's own sandbox cannot run as root; never switch it off otherwise.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("--dump-dom");
    args.push_back(sandbox_->PageURL());

    const ProcessResult browser = RunProcess(chromium, args);
    ASSERT_EQ(browser.exitCode, 0) << browser.err;
    const std::string& dom = browser.out;
    EXPECT_NE(dom.find("<title>korvane-sandbox</title>"), std::string::npos) << dom;
    // Serialised back from the DOM, text is escaped again; an <i> element
    // would mean the message had become markup.
    EXPECT_NE(dom.find("Grüße &lt;i&gt;aus&lt;/i&gt; dem Browser &amp; mehr"), std::string::npos)
        << dom;
    EXPECT_EQ(dom.find("<i>aus</i>"), std::string::npos);
    EXPECT_NE(dom.find("+49 170 1234567"), std::string::npos);
    EXPECT_NE(dom.find("OK JobId=1001"), std::string::npos);
}

}  // namespace
}  // namespace korvane::test
