// korvane-sandbox: a local stand-in for the SMS gateway.
//
//   korvane-sandbox [--port N] [--user NAME] [--password WORD | --password-file FILE]
//                   [--balance EUR] [--db FILE] [--keep N]
//                   [--latency MS[-MS]] [--fault-rate P] [--drop-rate P] [--status CODE]
//   korvane-sandbox --help | --version
//
// Listens on 127.0.0.1 only. The first line on standard output is always
// "korvane-sandbox listening on http://127.0.0.1:PORT/send.asmx", so scripts
// can read the port when they asked for --port 0. Then one line per request.
// Failures to rehearse (latency, faults, drops, a status) are marked as
// injected wherever they show. SIGINT and SIGTERM stop it; the exit status
// is 0 then, 1 when the port or the store cannot be had, 2 for a bad
// command line.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "service/ServiceConfig.h"
#include "tools/sandbox/SandboxServer.h"

namespace {

using korvane::sandbox::AccountSettings;
using korvane::sandbox::SandboxServer;

constexpr std::string_view kUsage =
    "usage: korvane-sandbox [--port N] [--user NAME] [--password WORD | --password-file FILE]\n"
    "                       [--balance EUR] [--db FILE] [--keep N]\n"
    "                       [--latency MS[-MS]] [--fault-rate P] [--drop-rate P] [--status CODE]\n"
    "       korvane-sandbox --help | --version\n"
    "  A local stand-in for the SMS gateway, on 127.0.0.1 only.\n"
    "  --port N               port to listen on (default 8088; 0 picks a free one)\n"
    "  --user NAME            the account's user name (default demo)\n"
    "  --password WORD        the account's password (default demo); visible to\n"
    "                         every user in ps, so for the demo only\n"
    "  --password-file FILE   read the password from the first line of FILE\n"
    "  --balance EUR          the account's balance (default 100.00 for a new store;\n"
    "                         given, it is set also in a store that holds one)\n"
    "  --db FILE              keep account, jobs and messages in this SQLite file\n"
    "                         (default: in memory, gone when the sandbox stops)\n"
    "  --keep N               keep the newest N messages and jobs (default 1000)\n"
    "  --latency MS[-MS]      wait this long (or between the two) before each SOAP answer\n"
    "  --fault-rate P         answer this share (0 to 1) of SOAP requests with a fault\n"
    "  --drop-rate P          close this share of SOAP connections without an answer\n"
    "  --status CODE          answer every SOAP request with this HTTP status\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "  Without --password or --password-file the password comes from\n"
    "  KORVANE_SANDBOX_PASSWORD when that is set.\n"
    "  Endpoint http://127.0.0.1:PORT/send.asmx, service description ?WSDL,\n"
    "  messages received at http://127.0.0.1:PORT/, JSON API under /api/v1/.\n";

constexpr const char* kPasswordVariable = "KORVANE_SANDBOX_PASSWORD";

struct Options {
    int port = korvane::sandbox::DefaultPort;
    AccountSettings account;
    korvane::sandbox::FaultSettings faults;
    bool help = false;
    bool version = false;
};

// The first line of the file, without its line end.
std::optional<std::string> ReadPasswordFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    if (!file || (!std::getline(file, line) && !file.eof())) {
        std::cerr << "korvane-sandbox: cannot read --password-file '" << path
                  << "': " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    std::optional<std::string> password;
    std::optional<std::string> passwordFile;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        std::string_view value;
        if (auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::cerr << "korvane-sandbox: " << arg << " needs a value\n";
            return std::nullopt;
        }
        if (arg == "--port") {
            int port = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 ||
                port > 65535) {
                std::cerr << "korvane-sandbox: --port takes 0 to 65535, not '" << value << "'\n";
                return std::nullopt;
            }
            options.port = port;
        } else if (arg == "--balance") {
            const auto balance = korvane::sandbox::ParseEuro(value);
            if (!balance) {
                std::cerr << "korvane-sandbox: --balance takes an amount in euro such as 100.00, "
                             "not '"
                          << value << "'\n";
                return std::nullopt;
            }
            options.account.startBalance = *balance;
            options.account.setBalance = true;
        } else if (arg == "--db") {
            if (value.empty()) {
                std::cerr << "korvane-sandbox: --db needs a file name\n";
                return std::nullopt;
            }
            options.account.storePath = value;
        } else if (arg == "--keep") {
            std::size_t keep = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), keep);
            if (ec != std::errc() || end != value.data() + value.size() || keep < 1 ||
                keep > 100'000'000) {
                std::cerr << "korvane-sandbox: --keep takes 1 to 100000000, not '" << value
                          << "'\n";
                return std::nullopt;
            }
            options.account.keep = keep;
        } else if (arg == "--latency" || arg == "--fault-rate" || arg == "--drop-rate" ||
                   arg == "--status") {
            try {
                auto& faults = options.faults;
                if (arg == "--latency") {
                    korvane::sandbox::ParseLatency(value, faults, arg);
                } else if (arg == "--fault-rate") {
                    faults.faultRate = korvane::sandbox::ParseRate(value, arg);
                } else if (arg == "--drop-rate") {
                    faults.dropRate = korvane::sandbox::ParseRate(value, arg);
                } else {
                    faults.status = korvane::sandbox::ParseStatus(value, arg);
                }
            } catch (const korvane::sandbox::FaultInputError& e) {
                std::cerr << "korvane-sandbox: " << e.what() << "\n";
                return std::nullopt;
            }
        } else if (arg == "--user") {
            options.account.user = value;
        } else if (arg == "--password") {
            password = value;
        } else if (arg == "--password-file") {
            passwordFile = value;
        } else {
            std::cerr << "korvane-sandbox: unknown option '" << arg << "'\n";
            return std::nullopt;
        }
    }
    if (password && passwordFile) {
        std::cerr << "korvane-sandbox: --password and --password-file exclude each other\n";
        return std::nullopt;
    }
    if (passwordFile) {
        password = ReadPasswordFile(*passwordFile);
        if (!password) return std::nullopt;
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable);
               !password && fromEnvironment) {
        password = fromEnvironment;
    }
    if (password) options.account.password = *password;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    if (options->version) {
        std::cout << "korvane-sandbox " KORVANE_VERSION "\n";
        return 0;
    }

    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are taken by a watcher thread (sigwait), not by a
    // handler, so stopping runs as ordinary code. Blocked before any thread
    // starts, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::optional<SandboxServer> made;  // the store opens with it, and may fail
    try {
        made.emplace(options->account, options->faults, std::cout);
    } catch (const korvane::sandbox::StoreError& e) {
        std::cerr << "korvane-sandbox: " << e.what() << "\n";
        return 1;
    }
    SandboxServer& server = *made;
    const int port = server.Bind(options->port);
    if (port < 0) {
        std::cerr << "korvane-sandbox: cannot listen on " << korvane::sandbox::ListenAddress << ":"
                  << options->port << " (" << std::strerror(errno)
                  << "); choose another --port, or --port 0 for a free one\n";
        return 1;
    }
    std::cout << "korvane-sandbox listening on " << server.EndpointURL() << std::endl;
    std::cout << "messages: http://" << korvane::sandbox::ListenAddress << ":" << port
              << "/  user: " << options->account.user << "  (Ctrl-C stops)" << std::endl;
    if (options->faults != korvane::sandbox::FaultSettings{}) {
        std::cout << "rehearsing failures: " << korvane::sandbox::DescribeFaults(options->faults)
                  << std::endl;
    }

    std::jthread watcher([&server, &stopSignals](std::stop_token stop) {
        // Wakes up now and then to notice when main is done. Once a signal
        // came, asks again on every tick: a stop that arrives before the
        // server runs would otherwise be lost.
        const timespec tick{0, 200'000'000};
        bool stopping = false;
        while (!stop.stop_requested()) {
            int signal = sigtimedwait(&stopSignals, nullptr, &tick);
            stopping = stopping || signal == SIGINT || signal == SIGTERM;
            if (stopping) server.Stop();
        }
    });
    const bool served = server.Serve();
    watcher.request_stop();
    watcher.join();
    std::cout << "korvane-sandbox stopped" << std::endl;
    return served ? 0 : 1;
}
