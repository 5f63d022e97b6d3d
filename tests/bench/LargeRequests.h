// korvane-bench large: the cost of a large request, beside gSOAP.
//
//   korvane-bench large [--size BYTES] [--items N] [--calls C] [--rounds R]
//                       [--side all|korvane|gsoap] [--instructions]
//
// Three requests, each without its date: SendText with an SMSText of
// --size bytes, SendBinData with --size bytes of data, Korvane with a str[]
// of --items recipients. Each side (this library's proxy, and the gSOAP
// client when gSOAP was found at build time) runs in a child process of its
// own, with the server (the caller's, answering every POST with one fixed
// answer) left in this one, so that the child's memory is the client's
// alone. A child builds the argument, makes one small call of the same
// operation (connection, proxy set up), then one large call whose peak
// memory is measured: the kernel's resident high-water mark, reset just
// before (/proc/self/clear_refs), minus the resident size before it; so it
// counts what the call adds beside the argument the caller already holds.
// It then makes C calls and reports the median of their CPU time (this
// thread's, user and system). Rounds alternate the sides; the medians of the
// rounds are printed with the ratios to gSOAP and to the argument's size.
// With --instructions the scenarios first run once under callgrind
// (valgrind must be installed), one call per side, and the instructions of
// that call (user space only, the kernel's share of sending is not in them)
// are printed beside the times.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// A running loopback server that answers every POST with `reply` (the
// whole HTTP reply), and its URL; it runs while `keep` is held.
struct StartedServer {
    std::string url;
    std::shared_ptr<void> keep;
};
using StartServer = std::function<StartedServer(std::string reply)>;

// Runs the scenarios with the arguments after "large"; returns the exit
// status. Usage errors throw std::invalid_argument.
int RunLargeRequests(const std::vector<std::string>& args, const StartServer& startServer);

}  // namespace bench
