// Subprocess: a program a test runs as a child process. Owns the child's
// process id and the test's ends of the pipes it was given; the destructor
// closes them and, if the child has not been reaped yet, kills it with
// SIGKILL and reaps it. The child is started from argv (argv[0] is a path,
// not looked up in PATH) with the test's environment edited as asked, and
// with PR_SET_PDEATHSIG so it does not outlive the test process. That signal
// comes when the thread that started the child ends, so start children from
// a thread that lives at least as long as they do (the test's main thread).
//
// A Subprocess is used from one thread; another thread may read one of its
// pipes, as long as that pipe is not closed meanwhile.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/UniqueFd.h"

namespace korvane::test {

// How long a test waits for a child before it takes it for hung. A guard
// against a child that never ends, not a statement about speed.
inline constexpr std::chrono::seconds kHangGuard{120};

// Appends what one read() from `fd` gives; false at end of file or on an
// error other than EINTR and EAGAIN.
bool ReadSome(int fd, std::string& into);

// How one of the child's standard streams is connected.
struct ChildStream {
    enum class Kind { Pipe, Inherit, Given };
    Kind kind = Kind::Inherit;
    int fd = -1;  // for Given: the caller's descriptor, still the caller's to close

    static ChildStream Pipe() { return {Kind::Pipe, -1}; }        // a new pipe to the test
    static ChildStream Inherit() { return {Kind::Inherit, -1}; }  // the test's own stream
    static ChildStream Given(int fd) { return {Kind::Given, fd}; }
};

// Changes to the test's environment for a child. A name in `unset` matches
// regardless of case, and one ending in '*' matches every name starting with
// what comes before it ("LC_*"). Each "NAME=value" in `set` replaces any
// variable of that name.
struct EnvironmentEdit {
    std::vector<std::string> unset;
    std::vector<std::string> set;
};

// This process's environment ("NAME=value" each) with `edit` applied.
std::vector<std::string> EditedEnvironment(const EnvironmentEdit& edit);

struct SubprocessOptions {
    std::vector<std::string> argv;  // argv[0]: the program's path
    EnvironmentEdit environment;
    ChildStream in = ChildStream::Inherit();
    ChildStream out = ChildStream::Inherit();
    ChildStream err = ChildStream::Inherit();
    // The caller's descriptors the child gets as 3, 4, ... (still the
    // caller's to close).
    std::vector<int> extraFds;
    // Set back to their default action in the child, even when the test
    // ignores them (a child inherits ignored signals across exec).
    std::vector<int> defaultSignals;
    // What the child receives when the test process (the starting thread) ends.
    int deathSignal = SIGKILL;
};

class Subprocess {
  public:
    // Starts the child; std::invalid_argument without argv,
    // std::runtime_error when it cannot be started (the program's exec
    // failing included).
    explicit Subprocess(const SubprocessOptions& options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t Pid() const noexcept { return pid_; }

    // The test's ends of the pipes; closed (-1) for a stream that is not a
    // pipe. Reset() one to close it early, e.g. stdin to send end of file.
    UniqueFd& Stdin() noexcept { return in_; }
    UniqueFd& Stdout() noexcept { return out_; }
    UniqueFd& Stderr() noexcept { return err_; }

    // Sends `signal` unless the child has been reaped; false if not sent.
    bool Signal(int signal);
    // Waits for the child's end and reaps it; its exit status, 128 + the
    // signal that ended it, or -1 if it cannot be waited for. Later calls
    // give the same value.
    int Wait();
    bool Reaped() const noexcept { return exitCode_.has_value(); }

    // Writes `input` to the stdin pipe (then closes it; at once when empty)
    // while appending what the stdout and stderr pipes give to `out` and
    // `err`, until the child has closed them. A child that exits without
    // reading its input ends the writing, without SIGPIPE for the test.
    // False when `deadline` passed first; the child is then left as it is.
    bool Communicate(std::string_view input, std::string& out, std::string& err,
                     std::chrono::steady_clock::time_point deadline);

  private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    UniqueFd in_, out_, err_;
};

// What a child that was run to its end left.
struct ProcessResult {
    int exitCode = -1;    // exit status, or 128 + the signal that ended it
    std::string out;      // standard output
    std::string err;      // standard error
    bool killed = false;  // it outlived kHangGuard and was killed
};

// Runs a child to its end: `input` on a stdin pipe (closed after it), its
// standard output and error read from pipes. A child still running after
// kHangGuard is killed; its err then ends with a line that says so.
ProcessResult RunToEnd(SubprocessOptions options, std::string_view input = {});

}  // namespace korvane::test
