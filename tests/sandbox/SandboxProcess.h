// Child processes for the sandbox's tests: the real korvane-sandbox started
// on 127.0.0.1 with --port 0 (its first line gives the port), and any
// program run to its end (korvane-cli, chromium). Children get the test's
// environment without proxy variables, so loopback traffic goes straight to
// its server, unless the test adds some.
//
// Waiting is bounded by the support library's hang guard (kHangGuard).
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/ProxyEnvironment.h"
#include "tests/support/Subprocess.h"

namespace korvane::test {

// The environment without the proxy variables (ProxyEnvironment.h), plus
// `extra` ("NAME=value").
std::vector<std::string> EnvironmentWithoutProxies(const std::vector<std::string>& extra = {});

// Runs program with args to its end, `input` on standard input.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input = {},
                         const std::vector<std::string>& extraEnvironment = {});

class SandboxProcess {
  public:
    // Starts korvane-sandbox --port 0 plus args ("NAME=value" added to its
    // environment) and reads its first line.
    explicit SandboxProcess(const std::vector<std::string>& args = {},
                            const std::vector<std::string>& extraEnvironment = {});
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    // 0 when the sandbox did not start (FirstLine() then says why).
    int Port() const noexcept { return port_; }
    const std::string& FirstLine() const noexcept { return firstLine_; }
    std::string EndpointURL() const;  // http://127.0.0.1:PORT/send.asmx
    std::string PageURL() const;      // http://127.0.0.1:PORT/

    // Standard output so far, first line included.
    std::string Output() const;
    // Waits until the output holds `text`; false when the sandbox ended first.
    bool WaitForOutput(std::string_view text) const;
    // Sends the signal without waiting.
    void Signal(int signal) { process_.Signal(signal); }
    // Sends the signal and waits for the end; the exit code as RunProcess gives it.
    int Stop(int signal);

  private:
    Subprocess process_;
    int port_ = 0;
    std::string firstLine_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace korvane::test
