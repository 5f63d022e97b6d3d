#include "CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace korvane::test {
namespace {

constexpr auto HangGuard = std::chrono::seconds(120);

// Owns a file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.Release();
        }
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {Fd(fds[0]), Fd(fds[1])};
}

bool IsDroppedVariable(std::string_view entry) {
    const std::string name(entry.substr(0, entry.find('=')));
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "http_proxy" || lower == "https_proxy" || lower == "all_proxy" ||
           lower == "no_proxy" || lower == "ftp_proxy" || lower == "lang" || lower == "language" ||
           lower.starts_with("lc_");
}

// Starts korvane-cli with `in`, `out` and `err` as its standard streams.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!IsDroppedVariable(*e)) envStrings.emplace_back(*e);
    }
    envStrings.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{KORVANE_CLI_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Appends what can be read from `fd`; false at end of file (or error).
bool ReadSome(int fd, std::string& into) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, std::string_view input) {
    Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
    const pid_t pid = Spawn(args, in.read.Get(), out.write.Get(), err.write.Get());
    in.read.Reset();
    out.write.Reset();
    err.write.Reset();
    // The child may exit without reading its input.
    signal(SIGPIPE, SIG_IGN);

    CliResult result;
    std::size_t written = 0;
    if (input.empty()) in.write.Reset();
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (outOpen || errOpen) {
        std::vector<pollfd> fds;
        if (outOpen) fds.push_back({out.read.Get(), POLLIN, 0});
        if (errOpen) fds.push_back({err.read.Get(), POLLIN, 0});
        if (in.write.Get() >= 0) fds.push_back({in.write.Get(), POLLOUT, 0});
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "korvane-cli did not end; killed";
            break;
        }
        if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == out.read.Get()) outOpen = ReadSome(p.fd, result.out);
            if (p.fd == err.read.Get()) errOpen = ReadSome(p.fd, result.err);
            if (p.fd == in.write.Get()) {
                const ssize_t n = ::write(p.fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
                if (written == input.size()) in.write.Reset();
            }
        }
    }
    result.exitCode = WaitExit(pid);
    return result;
}

CliOnTerminal::CliOnTerminal(const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    Fd masterFd(master), slaveFd(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    Pipe out = MakePipe(), err = MakePipe();
    pid_ = Spawn(args, slave, out.write.Get(), err.write.Get());
    master_ = masterFd.Release();
    out_ = out.read.Release();
    err_ = err.read.Release();
}

CliOnTerminal::~CliOnTerminal() {
    if (!finished_) {
        ::kill(pid_, SIGKILL);
        WaitExit(pid_);
    }
    for (int fd : {master_, out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool CliOnTerminal::Pump(int timeoutMs) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (fds.empty()) return false;
    fds.push_back({master_, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == out_ && !ReadSome(out_, result_.out)) {
                ::close(out_);
                out_ = -1;
            } else if (p.fd == err_ && !ReadSome(err_, result_.err)) {
                ::close(err_);
                err_ = -1;
            } else if (p.fd == master_) {
                ReadSome(master_, terminal_);
            }
        }
    }
    return out_ >= 0 || err_ >= 0;
}

bool CliOnTerminal::WaitForError(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (result_.err.find(text) == std::string::npos) {
        if (!Pump(1000) || std::chrono::steady_clock::now() > deadline) {
            return result_.err.find(text) != std::string::npos;
        }
    }
    return true;
}

void CliOnTerminal::Type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool CliOnTerminal::TerminalEchoes() const {
    termios settings{};
    return ::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

CliResult CliOnTerminal::Finish() {
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (Pump(1000)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ADD_FAILURE() << "korvane-cli did not end; killed";
            break;
        }
    }
    result_.exitCode = WaitExit(pid_);
    finished_ = true;
    // Whatever the terminal still shows.
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) {
        terminal_.append(buf, static_cast<std::size_t>(n));
    }
    return result_;
}

}  // namespace korvane::test
