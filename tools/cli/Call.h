// Calls of contract operations from the command line: makes the proxy
// (endpoint or WSDL mode) once, wires --trace, the terminal prompt, given
// credentials and the deadlines into its transport, and invokes operations
// on it, retrying where --retry allows. Errors of the service library pass
// through unchanged (a passed deadline gets the option's name in front);
// main turns them into the exit status.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "korvane/Invokable.h"
#include "korvane/SendSoap.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {

struct CallContext {
    std::ostream& diagnostics;  // trace, prompts and retry lines: standard error
    bool promptOnTerminal;      // standard input is a terminal to ask on
    int terminalFd;             // the terminal asked on
};

// The password for --http-user or --proxy-user (or --password-file): the
// file's first line (see ReadPasswordFile, which warns on standard error of
// a file others may read), or the environment variable's value. UsageError
// when neither is given or the file cannot be used.
std::string ReadPassword(const std::string& file, const char* variable, std::string_view option,
                         std::string_view fileOption);

// The address calls go to: --endpoint's or --wsdl's, else KORVANE_ENDPOINT's
// (endpoint mode only), else "" for the built-in default.
std::string EffectiveAddress(const Invocation& inv);

// Fills every password-like string parameter left empty with `password`.
void FillPasswords(const korvane::OperationInfo& op, std::vector<korvane::Value>& args,
                   const std::string& password);

// `args` with every User parameter left empty filled with `user` (from the
// config file or KORVANE_USER); unchanged for an empty `user`.
std::vector<korvane::Value> WithUser(const korvane::OperationInfo& op,
                                     const std::vector<korvane::Value>& args,
                                     const std::string& user);

// Whether --retry may send a request again after this failure: only when it
// certainly did not reach the gateway.
bool MayRetry(const korvane::ETransportError& e) noexcept;

// The wait before retry number `retry` (1, 2, ...): 1 s, 2 s, 4 s ... at most 30 s.
std::chrono::seconds RetryWait(int retry) noexcept;

// "1.5" for 1500 ms.
std::string FormatSeconds(std::chrono::milliseconds duration);

// One proxy, so every call of a session goes over one keep-alive connection.
class CallSession {
  public:
    // EInvalidURL for an unusable address; UsageError for credentials
    // options without their password.
    CallSession(const Invocation& inv, const CallContext& context);
    ~CallSession();
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    // The operation's result string.
    std::string Call(const korvane::OperationInfo& op, const std::vector<korvane::Value>& args);

  private:
    [[noreturn]] void Rethrow(const korvane::ETransportError& e,
                              std::chrono::steady_clock::duration attempt) const;

    const Invocation& inv_;
    const CallContext& context_;
    std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> deadline_;
    std::chrono::milliseconds connectTimeout_;
    std::shared_ptr<NS_send::SendSoap> proxy_;
};

}  // namespace korvane::cli
