// Sends SMS from several threads at once, each thread with a proxy of its
// own: the library lets any thread make proxies, and a proxy makes one call
// at a time (korvane/Korvane.h). Prints how many went out.
//
//   KORVANE_PASSWORD_FILE=FILE send-threads ENDPOINT USER RECIPIENT THREADS MESSAGES
//   KORVANE_PASSWORD=...       send-threads ENDPOINT USER RECIPIENT THREADS MESSAGES
//
// THREADS threads each send MESSAGES SMS to RECIPIENT. The first failure of
// a thread ends that thread and is printed; the exit status is then 1.
#include <korvane/Korvane.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::optional<std::string> Password() {
    if (const char* file = std::getenv("KORVANE_PASSWORD_FILE")) {
        std::ifstream in(file);
        std::string line;
        if (!in || !std::getline(in, line)) return std::nullopt;
        return line;
    }
    if (const char* password = std::getenv("KORVANE_PASSWORD")) return password;
    return std::nullopt;
}

int Count(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 0 && n <= 1000 ? static_cast<int>(n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc == 6 ? Count(argv[4]) : 0;
    const int messages = argc == 6 ? Count(argv[5]) : 0;
    if (threads == 0 || messages == 0) {
        std::cerr
            << "usage: send-threads ENDPOINT USER RECIPIENT THREADS MESSAGES (1 to 1000 each)\n";
        return 2;
    }
    const auto password = Password();
    if (!password) {
        std::cerr << "send-threads: set KORVANE_PASSWORD_FILE to a readable file, or "
                     "KORVANE_PASSWORD\n";
        return 2;
    }
    const std::string endpoint = argv[1], user = argv[2], recipient = argv[3];

    std::atomic<int> sent = 0;
    std::atomic<bool> failed = false;
    std::mutex printing;
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                // One proxy per thread, made on it; never shared.
                const auto gateway = NS_send::CreateSendSoapProxyForURL(endpoint);
                for (int m = 0; m < messages; ++m) {
                    const std::string text = "Nachricht " + std::to_string(m + 1) + " von Thread " +
                                             std::to_string(t + 1);
                    gateway->SendText(user, *password, "", "", recipient, text, "", "");
                    ++sent;
                }
            } catch (const korvane::Exception& e) {
                failed = true;
                std::lock_guard lock(printing);
                std::cerr << "thread " << t + 1 << ": " << e.what() << "\n";
            }
        });
    }
    workers.clear();  // joins every thread
    std::cout << sent << " of " << threads * messages << " sent\n";
    return failed ? 1 : 0;
}
