#include "ChildProcess.h"

#include <signal.h>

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
    process_.Stdin().Reset();
    process_.Stdout().Reset();
    process_.Signal(SIGTERM);
    process_.Wait();
}

std::optional<std::string> ChildProcess::ReadLine() {
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!ReadSome(process_.Stdout().Get(), pending_)) return std::nullopt;
    }
}

}  // namespace korvane::test
