// Runs the built korvane-cli as a child process, as a script would: with
// pipes for standard input, output and error, or with a pseudo-terminal as
// standard input for the credential prompt. The child's environment is the
// test's without proxy variables (so requests to the loopback server go
// straight to it), with the C.UTF-8 locale and with no config file (no
// KORVANE_CONFIG, KORVANE_USER or KORVANE_ENDPOINT, XDG_CONFIG_HOME naming
// no folder), unless a test sets them.
//
// Reading is bounded by the support library's hang guard (kHangGuard).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Subprocess.h"

namespace korvane::test {

// What korvane-cli left, as for any child run to its end.
using CliResult = ProcessResult;

// Runs to the end with `input` on standard input (closed after it).
ProcessResult RunCli(const std::vector<std::string>& args, std::string_view input = {});
// The same with these "NAME=value" added to the child's environment.
ProcessResult RunCliWith(const std::vector<std::string>& environment,
                         const std::vector<std::string>& args, std::string_view input = {});

// Runs to the end reading standard input from the caller's descriptor
// (a device, a file), which stays the caller's to close.
ProcessResult RunCliReading(int standardInput, const std::vector<std::string>& args);

// A child whose standard input is a pseudo-terminal the test types on;
// with outputToo, standard output goes to the terminal as well (and shows
// in TerminalShows, with the terminal's \n -> \r\n).
class CliOnTerminal {
  public:
    explicit CliOnTerminal(const std::vector<std::string>& args, bool outputToo = false);
    ~CliOnTerminal();
    CliOnTerminal(const CliOnTerminal&) = delete;
    CliOnTerminal& operator=(const CliOnTerminal&) = delete;

    // Reads standard error until it holds `text`; false when the child ended first.
    bool WaitForError(std::string_view text);
    // Types on the terminal, as a user at the keyboard.
    void Type(std::string_view keys);
    pid_t Pid() const noexcept { return process_.Pid(); }
    // Sends a signal to the child, as Ctrl-C (SIGINT) or a kill would.
    void Signal(int signal) { process_.Signal(signal); }
    // Waits for the end; the result's streams hold everything read so far too.
    ProcessResult Finish();
    // What the terminal displayed: the echo of what was typed.
    const std::string& TerminalShows() const { return terminal_; }
    // Whether the terminal echoes typed keys now (its settings were restored).
    bool TerminalEchoes() const;

  private:
    // Reads what is available on the pipes and the terminal; false once the
    // pipes are closed.
    bool Pump(int timeoutMs);

    UniqueFd master_;     // the terminal's side the test types on
    Subprocess process_;  // destroyed first: killed and reaped before the terminal closes
    ProcessResult result_;
    std::string terminal_;
};

}  // namespace korvane::test
