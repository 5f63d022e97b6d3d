#include "TerminalPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane::cli {
namespace {

// One line without its newline; nullopt at end of input before any byte.
// Reads byte by byte so nothing after the line is taken from the terminal.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') break;
        line += c;
    }
    if (line.ends_with('\r')) line.pop_back();
    return line;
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

std::optional<soap::Credentials> AskForCredentials(int terminalFd, std::ostream& out,
                                                   const soap::AuthChallenge& challenge) {
    out << (challenge.status == 407 ? "The HTTP proxy for " : "") << challenge.url
        << " asks for a user name and password (HTTP " << challenge.status
        << "); an empty answer cancels.\n"
        << "User name: " << std::flush;
    auto user = ReadLine(terminalFd);
    if (!user || user->empty()) return std::nullopt;

    std::optional<std::string> password;
    {
        TerminalEchoOff echoOff(terminalFd);
        out << "Password: " << std::flush;
        password = ReadLine(terminalFd);
    }
    if (!password || password->empty()) return std::nullopt;
    return soap::Credentials{std::move(*user), std::move(*password)};
}

}  // namespace korvane::cli
