// korvane-sandbox: a local stand-in for the SMS gateway.
//
//   korvane-sandbox [--port N] [--user NAME] [--password WORD | --password-file FILE]
//                   [--balance EUR] [--db FILE] [--keep N]
//                   [--latency MS[-MS]] [--fault-rate P] [--drop-rate P] [--status CODE]
//                   [--inbox-file FILE] [--reply-after MS]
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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/ServiceConfig.h"
#include "tools/sandbox/SandboxServer.h"
#include "tools/sandbox/common/Numbers.h"
#include "tools/sandbox/gateway/Inbox.h"

namespace {

using korvane::sandbox::AccountSettings;
using korvane::sandbox::SandboxServer;

constexpr std::string_view kUsage =
    "usage: korvane-sandbox [--port N] [--user NAME] [--password WORD | --password-file FILE]\n"
    "                       [--balance EUR] [--db FILE] [--keep N]\n"
    "                       [--latency MS[-MS]] [--fault-rate P] [--drop-rate P] [--status CODE]\n"
    "                       [--inbox-file FILE] [--reply-after MS]\n"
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
    "  --inbox-file FILE      put the SMS in FILE (one JSON object a line, as POST\n"
    "                         /api/v1/inbox takes) into the account's inbox at start\n"
    "  --reply-after MS       each recipient answers a sent message MS milliseconds later\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "  Without --password or --password-file the password comes from\n"
    "  KORVANE_SANDBOX_PASSWORD when that is set.\n"
    "  Endpoint http://127.0.0.1:PORT/send.asmx, service description ?WSDL,\n"
    "  messages received at http://127.0.0.1:PORT/, JSON API under /api/v1/.\n";

constexpr const char* kPasswordVariable = "KORVANE_SANDBOX_PASSWORD";

struct Options {
    int port = korvane::sandbox::DefaultPort;
    AccountSettings account;
    korvane::sandbox::FaultSettings faults;
    std::string inboxFile;
    std::optional<std::chrono::milliseconds> replyAfter;
    bool help = false;
    bool version = false;
};

// Where the password may come from, as the command line gave them.
struct PasswordSources {
    std::optional<std::string> given;  // --password
    std::optional<std::string> file;   // --password-file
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

// An option that takes a value: it sets its part of the options, or says
// what is wrong with the value.
struct ValueOption {
    std::string_view name;
    std::optional<std::string> (*apply)(std::string_view value, Options& options,
                                        PasswordSources& passwords);
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::optional<std::string> SetPort(std::string_view value, Options& options, PasswordSources&) {
    const auto port = korvane::sandbox::ReadNumber<int>(value);
    if (!port || *port < 0 || *port > 65535) return "--port takes 0 to 65535, not " + Quoted(value);
    options.port = *port;
    return std::nullopt;
}

std::optional<std::string> SetBalance(std::string_view value, Options& options, PasswordSources&) {
    const auto balance = korvane::sandbox::ParseEuro(value);
    if (!balance) {
        return "--balance takes an amount in euro such as 100.00, not " + Quoted(value);
    }
    options.account.startBalance = *balance;
    options.account.setBalance = true;
    return std::nullopt;
}

std::optional<std::string> SetStore(std::string_view value, Options& options, PasswordSources&) {
    if (value.empty()) return "--db needs a file name";
    options.account.storePath = value;
    return std::nullopt;
}

std::optional<std::string> SetKeep(std::string_view value, Options& options, PasswordSources&) {
    const auto keep = korvane::sandbox::ReadNumber<std::size_t>(value);
    if (!keep || *keep < 1 || *keep > 100'000'000) {
        return "--keep takes 1 to 100000000, not " + Quoted(value);
    }
    options.account.keep = *keep;
    return std::nullopt;
}

// The fault options' readers throw FaultInputError with the whole message.
template <class F>
std::optional<std::string> FaultOption(F&& set) {
    try {
        set();
    } catch (const korvane::sandbox::FaultInputError& e) {
        return e.what();
    }
    return std::nullopt;
}

constexpr ValueOption kValueOptions[] = {
    {"--port", SetPort},
    {"--balance", SetBalance},
    {"--db", SetStore},
    {"--keep", SetKeep},
    {"--latency",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption([&] { korvane::sandbox::ParseLatency(v, o.faults, "--latency"); });
     }},
    {"--fault-rate",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption(
             [&] { o.faults.faultRate = korvane::sandbox::ParseRate(v, "--fault-rate"); });
     }},
    {"--drop-rate",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption(
             [&] { o.faults.dropRate = korvane::sandbox::ParseRate(v, "--drop-rate"); });
     }},
    {"--status",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption(
             [&] { o.faults.status = korvane::sandbox::ParseStatus(v, "--status"); });
     }},
    {"--inbox-file",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         if (v.empty()) return "--inbox-file needs a file name";
         o.inboxFile = v;
         return std::nullopt;
     }},
    {"--reply-after",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption(
             [&] { o.replyAfter = korvane::sandbox::ParseReplyAfter(v, "--reply-after"); });
     }},
    {"--user",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         o.account.user = v;
         return std::nullopt;
     }},
    {"--password",
     [](std::string_view v, Options&, PasswordSources& p) -> std::optional<std::string> {
         p.given = v;
         return std::nullopt;
     }},
    {"--password-file",
     [](std::string_view v, Options&, PasswordSources& p) -> std::optional<std::string> {
         p.file = v;
         return std::nullopt;
     }},
};

// The password from --password, --password-file or the environment, in
// that order; nothing when none gives one.
std::optional<std::string> ChoosePassword(const PasswordSources& passwords, bool& failed) {
    failed = false;
    if (passwords.given && passwords.file) {
        std::cerr << "korvane-sandbox: --password and --password-file exclude each other\n";
        failed = true;
        return std::nullopt;
    }
    if (passwords.file) {
        auto password = ReadPasswordFile(*passwords.file);
        failed = !password;
        return password;
    }
    if (passwords.given) return passwords.given;
    if (const char* fromEnvironment = std::getenv(kPasswordVariable)) return fromEnvironment;
    return std::nullopt;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    PasswordSources passwords;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version" || arg == "-V") {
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
        const auto* option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                          [&](const ValueOption& o) { return o.name == arg; });
        if (option == std::end(kValueOptions)) {
            std::cerr << "korvane-sandbox: unknown option '" << arg << "'\n";
            return std::nullopt;
        }
        if (const auto problem = option->apply(value, options, passwords)) {
            std::cerr << "korvane-sandbox: " << *problem << "\n";
            return std::nullopt;
        }
    }
    bool failed = false;
    if (auto password = ChoosePassword(passwords, failed)) options.account.password = *password;
    if (failed) return std::nullopt;
    return options;
}

// Serves until SIGINT or SIGTERM (blocked in every thread) asks to stop;
// false when serving failed.
bool ServeUntilStopped(SandboxServer& server, const sigset_t& stopSignals) {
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
    return served;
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

    // Read before the store opens, so a bad file leaves the store as it was.
    std::vector<korvane::sandbox::StoredInboxMessage> inbox;
    if (!options->inboxFile.empty()) {
        try {
            inbox = korvane::sandbox::ReadInboxFile(options->inboxFile, options->account.number,
                                                    korvane::sandbox::Clock::now());
        } catch (const korvane::sandbox::InboxInputError& e) {
            std::cerr << "korvane-sandbox: " << e.what() << "\n";
            return 2;
        }
    }

    std::optional<SandboxServer> made;  // the store opens with it, and may fail
    try {
        made.emplace(options->account, options->faults, std::cout, options->replyAfter);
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
    if (options->replyAfter) {
        std::cout << "rehearsing replies: each recipient answers after "
                  << options->replyAfter->count() << " ms" << std::endl;
    }
    if (!inbox.empty()) {
        try {
            server.Receive(std::move(inbox));
        } catch (const korvane::sandbox::StoreError& e) {
            std::cerr << "korvane-sandbox: " << e.what() << "\n";
            return 1;
        }
    }

    const bool served = ServeUntilStopped(server, stopSignals);
    std::cout << "korvane-sandbox stopped" << std::endl;
    return served ? 0 : 1;
}
