#include "tools/cli/TerminalPrompt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "service/text/Text.h"

namespace korvane::cli {
namespace {

// While a question waits for its answer, SIGINT and SIGTERM are blocked and
// delivered to a descriptor the read watches instead: an interrupted prompt
// then unwinds like a cancelled one and the echo is switched back on, where
// the signal's default action would end the program with the terminal
// still silent. The signal mask is the thread's own; the prompt runs on the
// thread that made the call, which is the program's only one.
class InterruptWatch {
  public:
    InterruptWatch() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        if (::pthread_sigmask(SIG_BLOCK, &signals_, &previous_) != 0) return;
        blocked_ = true;
        fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    }
    ~InterruptWatch() {
        if (fd_ >= 0) ::close(fd_);
        if (blocked_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // -1 when signals could not be redirected: then they act as usual.
    int Fd() const noexcept { return fd_; }

  private:
    sigset_t signals_{}, previous_{};
    bool blocked_ = false;
    int fd_ = -1;
};

struct Answer {
    std::optional<std::string> line;  // nullopt: end of input before any byte
    bool interrupted = false;         // SIGINT or SIGTERM came first
};

// One line without its newline. Reads byte by byte so nothing after the
// line is taken from the terminal.
Answer ReadLine(int fd, const InterruptWatch& watch) {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {watch.Fd(), POLLIN, 0}};
        const int ready = ::poll(fds, watch.Fd() >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && fds[1].revents != 0) {
            // Taken, so it is not delivered when the mask is put back.
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t taken = ::read(watch.Fd(), &info, sizeof info);
            return {std::nullopt, true};
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {line.empty() ? std::nullopt : std::optional(line)};
        if (c == '\n') break;
        line += c;
    }
    if (line.ends_with('\r')) line.pop_back();
    return {line};
}

// Switches a terminal's echo off for its lifetime and restores the settings
// it found. Does nothing when the descriptor is not a terminal.
class TerminalEchoOff {
  public:
    explicit TerminalEchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Keep echoing the newline so the line ends visibly where that is supported.
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~TerminalEchoOff() {
        if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::optional<korvane::Credentials> AskForCredentials(int terminalFd, std::ostream& out,
                                                      const korvane::AuthChallenge& challenge) {
    const InterruptWatch watch;
    out << (challenge.status == 407 ? "The HTTP proxy for " : "")
        << korvane::soap::EscapeControlChars(challenge.url)
        << " asks for a user name and password (HTTP " << challenge.status
        << "); an empty answer cancels.\n"
        << "User name: " << std::flush;
    Answer user = ReadLine(terminalFd, watch);
    if (user.interrupted) out << '\n' << std::flush;
    if (!user.line || user.line->empty()) return std::nullopt;

    Answer password;
    {
        TerminalEchoOff echoOff(terminalFd);
        out << "Password: " << std::flush;
        password = ReadLine(terminalFd, watch);
    }
    // The typed newline that ends the line was not echoed either.
    if (password.interrupted) out << '\n' << std::flush;
    if (!password.line || password.line->empty()) return std::nullopt;
    return korvane::Credentials{std::move(*user.line), std::move(*password.line)};
}

}  // namespace korvane::cli
