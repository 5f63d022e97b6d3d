// ChildProcess: a program the test runs beside itself, here the Python
// stand-in gateway. Owns the child's process id and the two pipes it talks
// through: the child's stdin (closed to tell it to stop) and its stdout
// (read line by line); its stderr stays the test's, so what it reports shows
// up in the test log. The destructor closes stdin, sends SIGTERM and reaps
// the child; should the test process die first, the kernel sends the child
// SIGTERM (PR_SET_PDEATHSIG), so no server outlives its test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Subprocess.h"

namespace korvane::test {

class ChildProcess {
  public:
    // Starts argv[0] (a path, not looked up in PATH) with these arguments;
    // std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child writes to stdout, without its newline; nullopt
    // once the child has closed stdout (it exited) before ending a line, or
    // when none comes within the hang guard (kHangGuard).
    std::optional<std::string> ReadLine();

  private:
    Subprocess process_;
    std::string pending_;
};

}  // namespace korvane::test
