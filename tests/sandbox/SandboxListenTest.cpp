// korvane-sandbox on every address (--listen 0.0.0.0), as a CI service or a
// container runs it: the API, the page and the event stream need the access
// token, a Host must be one of the sandbox's names, and SOAP and the health
// checks are answered as before. Run in a network namespace of its own
// (own_network.sh), so nothing beyond this test reaches the sandbox.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxTestSupport.h"
#include "tests/support/TempFiles.h"

namespace korvane::test {
namespace {

// GET target with these extra header lines ("Name: value\r\n" each).
RawReply GetWith(int port, std::string_view target, std::string_view host,
                 std::string_view headers = {}) {
    return Exchange(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                              "\r\n" + std::string(headers) + "Connection: close\r\n\r\n");
}

class SandboxListenTest : public ::testing::Test {
  protected:
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--user",   kUser,     "--password", kPassword,
                                      "--listen", "0.0.0.0", "--host",     "sandbox.ci"};
        args.insert(args.end(), extra.begin(), extra.end());
        sandbox_ = std::make_unique<SandboxProcess>(args);
        ASSERT_NE(sandbox_->Port(), 0) << sandbox_->FirstLine();
        ASSERT_TRUE(sandbox_->WaitForOutput("Host must be"));
        host_ = "sandbox.ci:" + std::to_string(sandbox_->Port());
    }
    // The token the sandbox printed at start.
    std::string PrintedToken() {
        EXPECT_TRUE(sandbox_->WaitForOutput("access token: "));
        std::smatch m;
        const std::string output = sandbox_->Output();
        if (!std::regex_search(output, m, std::regex("access token: ([0-9a-f]+) "))) return {};
        return m[1];
    }

    std::unique_ptr<SandboxProcess> sandbox_;
    std::string host_;
};

TEST_F(SandboxListenTest, WithoutTheTokenTheApiAndThePageAreRefused) {
    Start();
    for (const char* target : {"/api/v1/messages", "/", "/api/v1/events", "/nothing-here"}) {
        const RawReply reply = GetWith(sandbox_->Port(), target, host_);
        EXPECT_EQ(reply.status, 401) << target << "\n" << reply.head;
        EXPECT_NE(reply.head.find("WWW-Authenticate: Bearer"), std::string::npos) << target;
    }
    EXPECT_TRUE(nlohmann::json::parse(GetWith(sandbox_->Port(), "/api/v1/account", host_).body)
                    .contains("error"));
    EXPECT_EQ(GetWith(sandbox_->Port(), "/api/v1/account", host_,
                      "Authorization: Bearer 0000000000000000\r\n")
                  .status,
              401);
}

TEST_F(SandboxListenTest, TheTokenOpensTheApiAndThePageButNotForAForeignHost) {
    Start();
    const std::string token = PrintedToken();
    ASSERT_FALSE(token.empty()) << sandbox_->Output();
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    EXPECT_EQ(GetWith(sandbox_->Port(), "/api/v1/account", host_, bearer).status, 200);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/", host_, bearer).status, 200);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/api/v1/account", "127.0.0.1", bearer).status, 200);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/api/v1/account", "evil.example", bearer).status, 421);
    // The token is in the output once, never in the log lines after it.
    GetWith(sandbox_->Port(), "/?token=" + token, host_);
    const std::string output = sandbox_->Output();
    EXPECT_EQ(output.find(token), output.rfind(token)) << output;
}

TEST_F(SandboxListenTest, ThePagesLinkSetsTheTokenAsACookieForThePage) {
    Start();
    const std::string token = PrintedToken();
    const RawReply link = GetWith(sandbox_->Port(), "/?token=" + token, host_);
    EXPECT_EQ(link.status, 303) << link.head;
    EXPECT_NE(link.head.find("Location: /\r\n"), std::string::npos) << link.head;
    EXPECT_NE(link.head.find("Set-Cookie: korvane-sandbox-token=" + token +
                             "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos)
        << link.head;
    const std::string cookie = "Cookie: korvane-sandbox-token=" + token + "\r\n";
    EXPECT_EQ(GetWith(sandbox_->Port(), "/", host_, cookie).status, 200);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/api/v1/messages", host_, cookie).status, 200);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/?token=" + token + "x", host_).status, 401);
}

TEST_F(SandboxListenTest, SoapAndHealthChecksNeedNoToken) {
    Start();
    auto proxy = NS_send::CreateSendSoapProxy(
        false, "http://127.0.0.1:" + std::to_string(sandbox_->Port()) + "/send.asmx");
    EXPECT_EQ(proxy->QueryBalance(kUser, kPassword), "100.00");
    EXPECT_EQ(GetWith(sandbox_->Port(), "/readyz", "10.9.8.7").status, 200);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/send.asmx?WSDL", host_).status, 200);
}

TEST_F(SandboxListenTest, ATokenFromAFileIsNotPrinted) {
    TempDir dir;
    const std::string file = dir.Path() + "/token";
    std::ofstream(file) << "a-token-of-our-own-1234\n";
    Start({"--api-token-file", file});
    EXPECT_EQ(sandbox_->Output().find("a-token-of-our-own-1234"), std::string::npos);
    EXPECT_EQ(GetWith(sandbox_->Port(), "/api/v1/account", host_,
                      "Authorization: Bearer a-token-of-our-own-1234\r\n")
                  .status,
              200);
}

}  // namespace
}  // namespace korvane::test
