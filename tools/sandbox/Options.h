// korvane-sandbox's command line: the options, their table and the text of
// --help. Read into Options, or a UsageError saying what is wrong.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sandbox/gateway/Account.h"
#include "tools/sandbox/http/Access.h"
#include "tools/sandbox/rehearsal/Faults.h"

namespace korvane::sandbox {

// The exit statuses of korvane-sandbox.
enum ExitStatus : int {
    Stopped = 0,      // stopped by SIGINT or SIGTERM, or --help, --version
    CannotServe = 1,  // the port or the store cannot be had, or serving failed
    Usage = 2,        // a bad command line, password file or --inbox-file
};

inline constexpr int DefaultPort = 8088;
// Read when neither --password nor --password-file gives the password.
inline constexpr const char* PasswordVariable = "KORVANE_SANDBOX_PASSWORD";

extern const std::string_view UsageText;

struct Options {
    int port = DefaultPort;
    // The address to listen on and who may use the API and the page there
    // (--listen, --host, --api-token-file).
    AccessSettings access;
    AccountSettings account;
    FaultSettings faults;
    std::string inboxFile;
    std::optional<std::chrono::milliseconds> replyAfter;
    bool help = false;
    bool version = false;
};

// A command line korvane-sandbox does not take; the message names the
// option and what is wrong with it.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The options of `args` (without the program's name); `environment` looks
// up PasswordVariable (std::getenv in the program).
Options ReadOptions(const std::vector<std::string_view>& args,
                    const std::function<const char*(const char*)>& environment);

}  // namespace korvane::sandbox
