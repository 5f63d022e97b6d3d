#include "tests/sandbox/SandboxProcess.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <regex>

#include "tests/support/ProxyEnvironment.h"

namespace korvane::test {
namespace {

// program with args; without proxy variables, plus `extraEnvironment`.
SubprocessOptions ChildOptions(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnvironment) {
    SubprocessOptions options;
    options.argv.push_back(program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = {ProxyVariables(), extraEnvironment};
    options.in = ChildStream::Pipe();
    options.out = ChildStream::Pipe();
    // The stop signals at their defaults, even when the test runner ignores them.
    options.defaultSignals = {SIGINT, SIGTERM};
    return options;
}

// The sandbox's standard error stays the test's, for diagnostics.
SubprocessOptions SandboxOptions(const std::vector<std::string>& args,
                                 const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> all{"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return ChildOptions(KORVANE_SANDBOX_PATH, all, extraEnvironment);
}

}  // namespace

std::vector<std::string> EnvironmentWithoutProxies(const std::vector<std::string>& extra) {
    return EditedEnvironment({ProxyVariables(), extra});
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input, const std::vector<std::string>& extraEnvironment) {
    return RunToEnd(ChildOptions(program, args, extraEnvironment), input);
}

SandboxProcess::SandboxProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnvironment)
    : process_(SandboxOptions(args, extraEnvironment)) {
    // Its standard input is at end of file from the start.
    process_.Stdin().Reset();
    reader_ = std::thread([this, out = process_.Stdout().Get()] {
        for (;;) {
            std::string chunk;
            const bool open = ReadSome(out, chunk);
            std::lock_guard lock(mutex_);
            if (!open) {
                closed_ = true;
                changed_.notify_all();
                return;
            }
            output_ += chunk;
            changed_.notify_all();
        }
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHangGuard,
                      [&] { return closed_ || output_.find('\n') != std::string::npos; });
    firstLine_ = output_.substr(0, output_.find('\n'));
    std::smatch m;
    static const std::regex kListening(
        R"(^korvane-sandbox listening on http://(?:127\.0\.0\.1|0\.0\.0\.0|\[[0-9a-f:]+\]):(\d+)/send\.asmx$)");
    if (std::regex_match(firstLine_, m, kListening)) port_ = std::stoi(m[1]);
}

SandboxProcess::~SandboxProcess() {
    // Stop also joins the reader. Destroying a thread that is still joinable would terminate the
    // test program.
    if (!process_.Reaped()) Stop(SIGKILL);
}

std::string SandboxProcess::EndpointURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/send.asmx";
}

std::string SandboxProcess::PageURL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string SandboxProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool SandboxProcess::WaitForOutput(std::string_view text) const {
    std::unique_lock lock(mutex_);
    // The wait also ends when the output closes, so the text is looked up once more, still under
    // the lock.
    return changed_.wait_for(lock, kHangGuard, [&] {
        return output_.find(text) != std::string::npos || closed_;
    }) && output_.find(text) != std::string::npos;
}

int SandboxProcess::Stop(int signal) {
    // The child can be waited for only once, so a second call returns -1.
    if (process_.Reaped()) return -1;
    process_.Signal(signal);
    const int exitCode = process_.Wait();
    // The reader uses the raw descriptor, so the pipe may be closed only after it has finished.
    if (reader_.joinable()) reader_.join();
    process_.Stdout().Reset();
    return exitCode;
}

}  // namespace korvane::test
