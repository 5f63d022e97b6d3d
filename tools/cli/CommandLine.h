// The command line of korvane-cli, split into what to do and with what:
//
//   korvane-cli [OPTIONS] OPERATION [NAME=VALUE ...]   (options anywhere)
//   korvane-cli [OPTIONS] --batch FILE|-
//   korvane-cli --list [OPERATION]
//   korvane-cli --help | --version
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
    std::string user;          // fills every User parameter left empty (config, KORVANE_USER)
    bool noConfig = false;     // --no-config: the config file is not read
};

// `args` are the arguments after the program name; options may stand
// anywhere among the words, "--" ends them. Throws UsageError. Reads
// nothing but `args` (see Config.h for the config file and environment).
Invocation ParseCommandLine(std::span<const std::string> args);

// SECONDS as curl takes them: a positive decimal number, a fraction
// allowed; UsageError naming `option` otherwise.
std::chrono::milliseconds ParseSeconds(std::string_view option, std::string_view text);

}  // namespace korvane::cli
