// The command line of korvane-cli, split into what to do and with what:
//
//   korvane-cli [--endpoint URL | --wsdl [URL|FILE] [--service NAME] [--port NAME]]
//   [--cacert FILE] [--trace] OPERATION [NAME=VALUE
//   ...] korvane-cli --list [OPERATION] korvane-cli --help | --version
//   korvane-cli [OPTIONS] --batch FILE|-
//
// Only the shape is checked here; whether OPERATION and the NAMEs exist and
// what the VALUEs mean is Arguments.h's business. A plain value type.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// The command line cannot be carried out as written; exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The most connections --parallel opens.
inline constexpr int MaxParallel = 64;

enum class Command { Call, List, Help, Version };

struct Invocation {
    Command command = Command::Call;
    bool useWSDL = false;
    std::string address;  // endpoint URL, or WSDL location with useWSDL; empty: the default
    std::string
        caFile;  // PEM file of CA certificates for https; empty: CURL_CA_BUNDLE or the system's
    std::string service;  // --service, with --wsdl; empty: the default "Send"
    std::string port;     // --port, with --wsdl; empty: the default "SendSoap"
    bool trace = false;
    std::string operation;                 // Call: required; List: empty lists all
    std::vector<std::string> assignments;  // NAME=VALUE, as given, in order

    // For scripts (--json and what follows it on the command line).
    bool json = false;  // one JSON object on standard output per call
    std::optional<std::chrono::milliseconds> connectTimeout, maxTime;  // none: the defaults
    std::string httpUser, proxyUser;                  // "": no credentials given for that challenge
    std::string httpPasswordFile, proxyPasswordFile;  // "": from the environment
    int retries = 0;                                  // --retry N
    std::optional<std::string> batch;                 // --batch FILE, "-" for standard input
    bool keepGoing = false;
    std::string journal;  // --journal FILE: "" for none
    // What to do with lines the journal marks unknown: send them again or
    // leave them; an empty list stands for all of them.
    std::optional<std::vector<long>> resendUnknown, skipUnknown;
    int parallel = 1;          // --parallel N: connections of a batch
    std::string passwordFile;  // fills every password-like parameter left empty
};

// `args` are the arguments after the program name. Throws UsageError.
Invocation ParseCommandLine(std::span<const std::string> args);

}  // namespace korvane::cli
