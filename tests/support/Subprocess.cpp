#include "tests/support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "service/xsd/Lexical.h"

extern char** environ;

namespace korvane::test {
namespace {

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool IsUnset(std::string_view name, const std::vector<std::string>& unset) {
    const std::string lower = korvane::soap::LowerAscii(name);
    return std::any_of(unset.begin(), unset.end(), [&](const std::string& pattern) {
        const std::string p = korvane::soap::LowerAscii(pattern);
        if (p.ends_with('*')) return lower.starts_with(std::string_view(p).substr(0, p.size() - 1));
        return lower == p;
    });
}

[[noreturn]] void Fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

UniqueFd MakePipe(UniqueFd& otherEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2", errno);
    otherEnd = UniqueFd(fds[1]);
    return UniqueFd(fds[0]);
}

// In the forked child: hands errno to the parent and exits.
[[noreturn]] void ReportAndExit(int report) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// In the forked child, so only async-signal-safe calls: connects the
// standard streams, resets signals, arms the death signal and executes the
// program. On failure, errno goes to `report` and the child exits with 127.
[[noreturn]] void BecomeChild(std::vector<int>& sources, const std::vector<int>& defaultSignals,
                              int deathSignal, pid_t parent, char* const* argv, char* const* envp,
                              int report) {
    if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0) ReportAndExit(report);
    // The test ended between fork() and prctl(): nobody would send the signal.
    if (::getppid() != parent) ::_exit(127);

    // A source among the target numbers could be overwritten by an earlier
    // dup2 below (and one already in place would keep its close-on-exec),
    // so those move above them first. The vector is not resized: no
    // allocation after fork.
    const int count = static_cast<int>(sources.size());
    for (int& from : sources) {
        if (from >= 0 && from < count) {
            from = ::fcntl(from, F_DUPFD_CLOEXEC, count);
            if (from < 0) ReportAndExit(report);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (sources[i] >= 0 && ::dup2(sources[i], i) < 0) ReportAndExit(report);
    }

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal : defaultSignals) ::sigaction(signal, &defaultAction, nullptr);

    ::execve(argv[0], argv, envp);
    ReportAndExit(report);
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// write() with SIGPIPE blocked for this thread; one the write raised is
// taken back before the mask is restored, so a closed pipe gives EPIPE only.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

}  // namespace

bool ReadSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

std::vector<std::string> EditedEnvironment(const EnvironmentEdit& edit) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = NameOf(*entry);
        const bool replaced = std::any_of(edit.set.begin(), edit.set.end(),
                                          [&](const std::string& s) { return NameOf(s) == name; });
        if (!replaced && !IsUnset(name, edit.unset)) result.emplace_back(*entry);
    }
    result.insert(result.end(), edit.set.begin(), edit.set.end());
    return result;
}

Subprocess::Subprocess(const SubprocessOptions& options) {
    if (options.argv.empty()) throw std::invalid_argument("Subprocess: no program given");

    // The child's ends, closed here once it has its copies.
    UniqueFd childEnds[3];
    std::vector<int> sources{-1, -1, -1};
    sources.insert(sources.end(), options.extraFds.begin(), options.extraFds.end());
    const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
    UniqueFd* ours[3] = {&in_, &out_, &err_};
    for (int i = 0; i < 3; ++i) {
        if (streams[i]->kind == ChildStream::Kind::Pipe) {
            UniqueFd readEnd, writeEnd;
            readEnd = MakePipe(writeEnd);
            // Standard input is the pipe's read end for the child, the others its write end.
            *ours[i] = std::move(i == 0 ? writeEnd : readEnd);
            childEnds[i] = std::move(i == 0 ? readEnd : writeEnd);
            sources[i] = childEnds[i].Get();
        } else if (streams[i]->kind == ChildStream::Kind::Given) {
            sources[i] = streams[i]->fd;
        }
    }

    // Prepared before fork: the child of a threaded process may only make
    // async-signal-safe calls.
    std::vector<std::string> environment = EditedEnvironment(options.environment);
    std::vector<char*> argv, envp;
    for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    UniqueFd reportRead, reportWrite;
    reportRead = MakePipe(reportWrite);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) Fail("fork", errno);
    if (pid_ == 0) {
        BecomeChild(sources, options.defaultSignals, options.deathSignal, parent, argv.data(),
                    envp.data(), reportWrite.Get());
    }

    // The report pipe closes on a successful exec; before that the child
    // writes why it could not start.
    reportWrite.Reset();
    int childError = 0;
    ssize_t n;
    while ((n = ::read(reportRead.Get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        Wait();
        Fail("cannot start " + options.argv[0], childError);
    }
}

Subprocess::~Subprocess() {
    in_.Reset();
    out_.Reset();
    err_.Reset();
    if (!Reaped()) {
        Signal(SIGKILL);
        Wait();
    }
}

bool Subprocess::Signal(int signal) { return !Reaped() && ::kill(pid_, signal) == 0; }

int Subprocess::Wait() {
    if (exitCode_) return *exitCode_;
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    exitCode_ = result == pid_ ? ExitCodeOf(status) : -1;
    return *exitCode_;
}

bool Subprocess::Communicate(std::string_view input, std::string& out, std::string& err,
                             std::chrono::steady_clock::time_point deadline) {
    // A child that does not read its input must not block the test in write().
    if (in_.IsOpen()) ::fcntl(in_.Get(), F_SETFL, ::fcntl(in_.Get(), F_GETFL) | O_NONBLOCK);
    if (input.empty()) in_.Reset();
    std::size_t written = 0;
    while (out_.IsOpen() || err_.IsOpen()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::vector<pollfd> fds;
        if (out_.IsOpen()) fds.push_back({out_.Get(), POLLIN, 0});
        if (err_.IsOpen()) fds.push_back({err_.Get(), POLLIN, 0});
        if (in_.IsOpen()) fds.push_back({in_.Get(), POLLOUT, 0});
        // Wakes up each second to look at the deadline.
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return false;
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == out_.Get() && !ReadSome(p.fd, out)) out_.Reset();
            if (p.fd == err_.Get() && !ReadSome(p.fd, err)) err_.Reset();
            if (p.fd == in_.Get()) {
                const ssize_t n =
                    WriteWithoutSigpipe(p.fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
                if (written == input.size()) in_.Reset();
            }
        }
    }
    in_.Reset();
    return true;
}

ProcessResult RunToEnd(SubprocessOptions options, std::string_view input) {
    options.in = ChildStream::Pipe();
    options.out = ChildStream::Pipe();
    options.err = ChildStream::Pipe();
    Subprocess child(options);
    ProcessResult result;
    if (!child.Communicate(input, result.out, result.err,
                           std::chrono::steady_clock::now() + kHangGuard)) {
        child.Signal(SIGKILL);
        result.killed = true;
        result.err += "\n[test: child killed by the hang guard]";
    }
    result.exitCode = child.Wait();
    return result;
}

}  // namespace korvane::test
