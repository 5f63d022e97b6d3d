// Sends one SMS through the gateway with Korvane's service library and
// prints the gateway's answer ("OK JobId=... Recipients=... Cost=...").
//
//   KORVANE_PASSWORD_FILE=FILE send-text ENDPOINT USER RECIPIENT TEXT
//   KORVANE_PASSWORD=...       send-text ENDPOINT USER RECIPIENT TEXT
//   send-text --version
//
// ENDPOINT is the service's URL (http://HOST/send.asmx), "" for the gateway
// the library was built for. The account's password comes from the first
// line of the file KORVANE_PASSWORD_FILE names, or from KORVANE_PASSWORD:
// never from the command line, which every user of the machine can read.
// --version prints the library's version, as loaded and as compiled
// against. A failure is printed and ends with status 1.
#include <korvane/Korvane.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "libkorvane " << korvane::RuntimeVersion() << " (compiled against "
                  << KORVANE_VERSION_STRING << ")\n";
        return 0;
    }
    if (argc != 5) {
        std::cerr << "usage: send-text ENDPOINT USER RECIPIENT TEXT\n"
                     "       (the password from KORVANE_PASSWORD_FILE or KORVANE_PASSWORD)\n";
        return 2;
    }
    const std::optional<std::string> password = Password();
    if (!password) {
        std::cerr
            << "send-text: set KORVANE_PASSWORD_FILE to a readable file, or KORVANE_PASSWORD\n";
        return 2;
    }
    try {
        const auto gateway = NS_send::CreateSendSoapProxyForURL(argv[1]);
        // Caption, sender, message type and send date stay empty: no
        // caption, the account's sender, a plain SMS, sent now.
        std::cout << gateway->SendText(argv[2], *password, "", "", argv[3], argv[4], "", "")
                  << "\n";
    } catch (const korvane::ERemotableException& fault) {
        std::cerr << "the gateway refused: " << fault.what() << "\n";
        return 1;
    } catch (const korvane::Exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
