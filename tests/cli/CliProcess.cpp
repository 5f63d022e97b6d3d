/*
 * Builds one set of launch options for korvane-cli and runs it either to its end over pipes or
 * step by step on a pseudo-terminal. The terminal class does its own polling, and what it reads
 * piles up in one result and one terminal text from the start of the child to its end. Reading
 * happens only while a test waits for a text or finishes, so a test waits for a prompt, types the
 * answer and then finishes. A run that passes the time limit is killed and marks the test as
 * failed, yet still returns what was read.
 */
#include "tests/cli/CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "tests/support/ProxyEnvironment.h"

namespace korvane::test {
namespace {

// korvane-cli with `args`, its standard input as given, output and error on
// pipes; without proxy variables and with the C.UTF-8 locale.
SubprocessOptions CliOptions(const std::vector<std::string>& args, ChildStream in) {
    SubprocessOptions options;
    options.argv.push_back(KORVANE_CLI_PATH);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment.unset = ProxyVariables();
    options.environment.unset.insert(options.environment.unset.end(), {"LANG", "LANGUAGE", "LC_*"});
    // No config file of the machine's user, and none of the settings it
    // could give from the environment: a test names its own.
    options.environment.unset.insert(options.environment.unset.end(),
                                     {"KORVANE_CONFIG", "KORVANE_USER", "KORVANE_ENDPOINT"});
    // LC_ALL outranks LANG and the other LC_ variables, so this one entry settles the locale.
    options.environment.set = {"LC_ALL=C.UTF-8", "XDG_CONFIG_HOME=/nonexistent/korvane-test"};
    // As at an interactive shell, whatever the test runner ignores.
    options.defaultSignals = {SIGINT, SIGTERM};
    options.in = in;
    // Pipes by default; StartOnTerminal replaces out when the terminal is to show the output too.
    options.out = ChildStream::Pipe();
    options.err = ChildStream::Pipe();
    return options;
}

// A pseudo-terminal's master side; the slave side goes to `slave`.
UniqueFd OpenTerminal(UniqueFd& slave) {
    int master = -1, slaveFd = -1;
    if (::openpty(&master, &slaveFd, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    slave = UniqueFd(slaveFd);
    return UniqueFd(master);
}

// Starts korvane-cli on the terminal's slave side, which the test then closes:
// the child holds it, so the terminal hangs up when the child ends.
Subprocess StartOnTerminal(const std::vector<std::string>& args, bool outputToo, UniqueFd& master) {
    // Has to stay open until the Subprocess below is constructed, which is given the bare
    // descriptor; it closes when this function returns.
    UniqueFd slave;
    master = OpenTerminal(slave);
    SubprocessOptions options = CliOptions(args, ChildStream::Given(slave.Get()));
    if (outputToo) options.out = ChildStream::Given(slave.Get());
    return Subprocess(options);
}

// The defaults of CliOptions with `environment` over them.
void SetEnvironment(SubprocessOptions& options, const std::vector<std::string>& environment) {
    auto& set = options.environment.set;
    for (const std::string& entry : environment) {
        // Keeps the '=' so that only the exact name matches: "LC_ALL=C" gives "LC_ALL=", which
        // drops "LC_ALL=C.UTF-8" but would leave "LC_ALLOW=1". Every entry must therefore contain
        // a '='.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(set, [&](const std::string& e) { return e.starts_with(name); });
        set.push_back(entry);
    }
}

}  // namespace

ProcessResult RunCli(const std::vector<std::string>& args, std::string_view input) {
    ProcessResult result = RunToEnd(CliOptions(args, ChildStream::Pipe()), input);
    if (result.killed) ADD_FAILURE() << "korvane-cli did not end; killed";
    return result;
}

ProcessResult RunCliWith(const std::vector<std::string>& environment,
                         const std::vector<std::string>& args, std::string_view input) {
    SubprocessOptions options = CliOptions(args, ChildStream::Pipe());
    SetEnvironment(options, environment);
    ProcessResult result = RunToEnd(options, input);
    if (result.killed) ADD_FAILURE() << "korvane-cli did not end; killed";
    return result;
}

ProcessResult RunCliReading(int standardInput, const std::vector<std::string>& args) {
    Subprocess child(CliOptions(args, ChildStream::Given(standardInput)));
    ProcessResult result;
    if (!child.Communicate({}, result.out, result.err,
                           std::chrono::steady_clock::now() + kHangGuard)) {
        // Without the kill, Wait below could block for ever on the hung child.
        child.Signal(SIGKILL);
        ADD_FAILURE() << "korvane-cli did not end; killed";
    }
    result.exitCode = child.Wait();
    return result;
}

// StartOnTerminal assigns master_ while process_ is being initialised, so master_ must stay
// declared before process_ in the class.
CliOnTerminal::CliOnTerminal(const std::vector<std::string>& args, bool outputToo)
    : process_(StartOnTerminal(args, outputToo, master_)) {}

CliOnTerminal::~CliOnTerminal() = default;

// Does one round of reading. A timeout or an interrupted poll reads nothing and still returns true
// while a pipe is open, so callers loop and keep their own deadline.
bool CliOnTerminal::Pump(int timeoutMs) {
    UniqueFd& out = process_.Stdout();
    UniqueFd& err = process_.Stderr();
    std::vector<pollfd> fds;
    if (out.IsOpen()) fds.push_back({out.Get(), POLLIN, 0});
    if (err.IsOpen()) fds.push_back({err.Get(), POLLIN, 0});
    if (fds.empty()) return false;
    // Added after the check for an empty list: the terminal is read along with the pipes but
    // cannot keep the callers' loops going by itself.
    fds.push_back({master_.Get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == out.Get() && !ReadSome(p.fd, result_.out)) {
                out.Reset();
            } else if (p.fd == err.Get() && !ReadSome(p.fd, result_.err)) {
                err.Reset();
            } else if (p.fd == master_.Get()) {
                ReadSome(p.fd, terminal_);
            }
        }
    }
    return out.IsOpen() || err.IsOpen();
}
// Searches all of standard error since the start, so a text that was already read matches at once.
bool CliOnTerminal::WaitForError(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (result_.err.find(text) == std::string::npos) {
        if (!Pump(1000) || std::chrono::steady_clock::now() > deadline) {
            // The last round may have brought the text just as the child closed its pipes, so look
            // once more.
            return result_.err.find(text) != std::string::npos;
        }
    }
    return true;
}

void CliOnTerminal::Type(std::string_view keys) {
    while (!keys.empty()) {
        // A write may take only part of the keys; the loop sends the rest.
        const ssize_t n = ::write(master_.Get(), keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool CliOnTerminal::TerminalEchoes() const {
    // Asks through the master side, which on Linux reports the settings the child made on the
    // slave side. The answer is also false when they cannot be read.
    termios settings{};
    return ::tcgetattr(master_.Get(), &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

ProcessResult CliOnTerminal::Finish() {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (Pump(1000)) {
        if (std::chrono::steady_clock::now() > deadline) {
            process_.Signal(SIGKILL);
            ADD_FAILURE() << "korvane-cli did not end; killed";
            break;
        }
    }
    // Reached with both pipes closed or after the kill; only then is the terminal drained, so that
    // the child's last output is included.
    result_.exitCode = process_.Wait();
    // Whatever the terminal still shows.
    ::fcntl(master_.Get(), F_SETFL, O_NONBLOCK);
    char buf[4096];
    // Non-blocking by now, so the loop ends when nothing is left instead of waiting for more.
    for (ssize_t n; (n = ::read(master_.Get(), buf, sizeof buf)) > 0;) {
        terminal_.append(buf, static_cast<std::size_t>(n));
    }
    return result_;
}

}  // namespace korvane::test
