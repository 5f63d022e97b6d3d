// korvane-cli, run as a user runs it, against a real korvane-sandbox: the
// commands run.sh prints when there is no display, a fault's exit status,
// WSDL mode, and the build's own gateway address through http_proxy.
#include <gtest/gtest.h>

#include "SandboxTestSupport.h"

namespace korvane::test {
namespace {

using SandboxCliTest = SandboxFixture;

ProcessResult Cli(const std::vector<std::string>& args, std::string_view password,
                  const std::vector<std::string>& environment = {}) {
    return RunProcess(KORVANE_CLI_PATH, args, password, environment);
}

TEST_F(SandboxCliTest, SendsAndTheBalanceGoesDown) {
    const std::string endpoint = sandbox_->EndpointURL();
    const ProcessResult sent = Cli({"--endpoint", endpoint, "SendText", "User=demo", "Password=@-",
                                    "Recipient=+491701234567", "SMSText=Hallo von der Shell"},
                                   kPassword);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91\n");

    const ProcessResult balance =
        Cli({"--endpoint", endpoint, "QueryBalance", "User=demo", "Password=@-"}, kPassword);
    EXPECT_EQ(balance.exitCode, 0) << balance.err;
    EXPECT_EQ(balance.out, "99.91\n");
    EXPECT_TRUE(sandbox_->WaitForOutput(
        "SendText to=\"+491701234567\" text=\"Hallo von der Shell\" -> OK JobId=1001"));
}

TEST_F(SandboxCliTest, AWrongPasswordIsAFault) {
    const ProcessResult result =
        Cli({"--endpoint", sandbox_->EndpointURL(), "QueryBalance", "User=demo", "Password=@-"},
            "falsch");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Wrong user name or password."), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("soap:Client"), std::string::npos) << result.err;
}

TEST_F(SandboxCliTest, WsdlModeUsesTheSandboxsServiceDescription) {
    const ProcessResult result = Cli({"--wsdl", sandbox_->EndpointURL() + "?WSDL", "StornoOpenJob",
                                      "User=demo", "Password=@-", "JobId=42"},
                                     kPassword);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("Job 42 does not exist."), std::string::npos) << result.err;
    EXPECT_TRUE(sandbox_->WaitForOutput("GET /send.asmx?WSDL -> service description for " +
                                        sandbox_->EndpointURL()));

    const ProcessResult sent =
        Cli({"--wsdl", sandbox_->EndpointURL() + "?WSDL", "SendText", "User=demo", "Password=@-",
             "Recipient=+491701234567", "SendDate=2099-12-31 12:00"},
            kPassword);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out,
              "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91 SendDate=2099-12-31 12:00:00\n");
}

TEST_F(SandboxCliTest, TheBuildsGatewayAddressReachesTheSandboxThroughHttpProxy) {
    const std::string proxy = "http_proxy=http://127.0.0.1:" + std::to_string(sandbox_->Port());
    const ProcessResult result =
        Cli({"QueryBalance", "User=demo", "Password=@-"}, kPassword, {proxy});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "100.00\n");
    EXPECT_TRUE(sandbox_->WaitForOutput("QueryBalance -> 100.00"));
}

}  // namespace
}  // namespace korvane::test
