// korvane-sandbox: a local stand-in for the SMS gateway.
//
//   korvane-sandbox [--port N] [--user NAME] [--password WORD | --password-file FILE]
//                   [--balance EUR] [--db FILE] [--keep N]
//                   [--latency MS[-MS]] [--fault-rate P] [--drop-rate P] [--status CODE]
//                   [--inbox-file FILE] [--reply-after MS]
//   korvane-sandbox --help | --version
//
// Listens on 127.0.0.1 unless --listen names another address. The first line on standard output is
// always "korvane-sandbox listening on http://127.0.0.1:PORT/send.asmx", so scripts can read the
// port when they asked for --port 0. Then one line per request. Failures to rehearse (latency,
// faults, drops, a status) are marked as injected wherever they show. SIGINT and SIGTERM stop it;
// the exit status is 0 then, 1 when the port or the store cannot be had, 2 for a bad command line.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "service/ServiceConfig.h"
#include "tools/sandbox/Options.h"
#include "tools/sandbox/SandboxServer.h"
#include "tools/sandbox/gateway/Inbox.h"

namespace {

using namespace korvane::sandbox;

// SIGINT and SIGTERM are taken by a watcher thread (sigwait), not by a
// handler, so stopping runs as ordinary code. Blocked before any thread
// starts, so every thread inherits the mask.
sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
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

// The lines scripts read: the endpoint first, then what is rehearsed.
void Announce(const SandboxServer& server, const Options& options, int port) {
    std::cout << "korvane-sandbox listening on " << server.EndpointURL() << std::endl;
    const AccessRules& access = server.Access();
    const std::string page = "http://" + access.UrlHost() + ":" + std::to_string(port) + "/";
    std::cout << "messages: " << page << "  user: " << options.account.user << "  (Ctrl-C stops)"
              << std::endl;
    if (!access.Loopback()) {
        std::cout << "reachable beyond this machine: the API, the page and the event stream need "
                     "the access token; Host must be "
                  << access.AllowedNames() << std::endl;
    }
    if (access.GeneratedToken()) {
        // Shown once, here: it is nowhere else, and never in the log.
        std::cout << "access token: " << access.Token() << "  (Authorization: Bearer TOKEN, or "
                  << "open " << page << "?token=TOKEN once)" << std::endl;
    }
    if (options.faults != FaultSettings{}) {
        std::cout << "rehearsing failures: " << DescribeFaults(options.faults) << std::endl;
    }
    if (options.replyAfter) {
        std::cout << "rehearsing replies: each recipient answers after "
                  << options.replyAfter->count() << " ms" << std::endl;
    }
}

// Opens the store, listens and serves until stopped. InboxInputError for a
// bad --inbox-file, StoreError for a store that cannot be used.
ExitStatus Run(const Options& options) {
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t stopSignals = BlockStopSignals();
    // Read before the store opens, so a bad file leaves the store as it was.
    std::vector<StoredInboxMessage> inbox;
    if (!options.inboxFile.empty()) {
        inbox = ReadInboxFile(options.inboxFile, options.account.number, Clock::now());
    }
    SandboxServer server(options.account, options.faults, std::cout, options.replyAfter,
                         options.access);
    const int port = server.Bind(options.port);
    if (port < 0) {
        std::cerr << "korvane-sandbox: cannot listen on " << server.Access().UrlHost() << ":"
                  << options.port << " (" << std::strerror(errno)
                  << "); choose another --port, or --port 0 for a free one\n";
        return CannotServe;
    }
    Announce(server, options, port);
    if (!inbox.empty()) server.Receive(std::move(inbox));
    const bool served = ServeUntilStopped(server, stopSignals);
    std::cout << "korvane-sandbox stopped" << std::endl;
    return served ? Stopped : CannotServe;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ReadOptions(std::vector<std::string_view>(argv + 1, argv + argc), std::getenv);
    } catch (const UsageError& e) {
        std::cerr << "korvane-sandbox: " << e.what() << "\n" << UsageText;
        return Usage;
    }
    if (options.help) {
        std::cout << UsageText;
        return Stopped;
    }
    if (options.version) {
        std::cout << "korvane-sandbox " KORVANE_VERSION "\n";
        return Stopped;
    }
    try {
        return Run(options);
    } catch (const InboxInputError& e) {
        std::cerr << "korvane-sandbox: " << e.what() << "\n";
        return Usage;
    } catch (const StoreError& e) {
        std::cerr << "korvane-sandbox: " << e.what() << "\n";
        return CannotServe;
    }
}
