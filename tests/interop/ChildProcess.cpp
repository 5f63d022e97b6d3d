/*
 * Starts a helper program with pipes on its stdin and stdout, hands out its output line by line,
 * and stops and reaps it on destruction.
 */
#include "tests/interop/ChildProcess.h"

#include <poll.h>
#include <signal.h>

#include <chrono>

namespace korvane::test {
namespace {

SubprocessOptions ServerOptions(const std::vector<std::string>& argv) {
    SubprocessOptions options;
    options.argv = argv;
    options.in = ChildStream::Pipe();
    options.out = ChildStream::Pipe();
    options.deathSignal = SIGTERM;
    return options;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : process_(ServerOptions(argv)) {}

ChildProcess::~ChildProcess() {
    // Both pipes close before Wait, so a child blocked reading stdin or writing to a full stdout
    // is released.
    process_.Stdin().Reset();
    process_.Stdout().Reset();
    process_.Signal(SIGTERM);
    process_.Wait();
}

std::optional<std::string> ChildProcess::ReadLine() {
    // One deadline covers the whole call, so output trickling in without a newline does not extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            // Bytes after the newline stay in pending_ for the next call.
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{process_.Stdout().Get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            return std::nullopt;  // the hang guard
        }
        if (!ReadSome(process_.Stdout().Get(), pending_)) return std::nullopt;
    }
}

}  // namespace korvane::test
