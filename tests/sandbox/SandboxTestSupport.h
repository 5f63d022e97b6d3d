// What the sandbox tests share: the account they start the sandbox with,
// parameter elements written by hand, and a fixture that owns one running
// korvane-sandbox and a service-library proxy to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "korvane/SOAP_Velmora.h"
#include "tests/sandbox/SandboxProcess.h"
#include "tests/support/SoapMessages.h"

namespace korvane::test {

// Not the default: a test that finds it in the sandbox's output has found a leak.
inline constexpr const char* kUser = "demo";
inline constexpr const char* kPassword = "s3cret-Pw0rd";

// <Name>text</Name>, text inserted as given (already escaped).
inline std::string P(std::string_view name, std::string_view text) {
    return "<" + std::string(name) + ">" + std::string(text) + "</" + std::string(name) + ">";
}

// The job number in a send's answer "OK JobId=1001 ...", or -1.
inline int JobIdOf(const std::string& answer) {
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex(R"(^OK JobId=(\d+) )"))) return -1;
    return std::stoi(m[1]);
}

class SandboxFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox_ = std::make_unique<SandboxProcess>(
            std::vector<std::string>{"--user", kUser, "--password", kPassword});
        ASSERT_NE(sandbox_->Port(), 0)
            << "korvane-sandbox did not start: " << sandbox_->FirstLine();
        proxy_ = NS_send::CreateSendSoapProxy(false, sandbox_->EndpointURL());
        ASSERT_TRUE(proxy_);
    }

    std::string SendText(std::string_view recipient, std::string_view text,
                         std::string_view sendDate = "") {
        return proxy_->SendText(kUser, kPassword, "Caption", "Korvane", std::string(recipient),
                                std::string(text), "6", std::string(sendDate));
    }

    std::unique_ptr<SandboxProcess> sandbox_;
    std::shared_ptr<NS_send::SendSoap> proxy_;
};

}  // namespace korvane::test
