// The library's headers in one translation unit with a global `struct soap`
// (soap_peer.h, as gSOAP has it): it compiles, and the program prints the
// library's version and sends one SMS.
//
//   KORVANE_PASSWORD_FILE=FILE global-soap ENDPOINT USER RECIPIENT TEXT
#include "soap_peer.h"

#include <korvane/Korvane.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    struct soap peer;
    soap_begin(&peer);
    std::cout << "libkorvane " << korvane::RuntimeVersion() << "\n";
    const char* file = std::getenv("KORVANE_PASSWORD_FILE");
    std::ifstream in(file != nullptr ? file : "");
    std::string password;
    if (argc != 5 || !std::getline(in, password)) {
        std::cerr << "usage: KORVANE_PASSWORD_FILE=FILE global-soap ENDPOINT USER RECIPIENT TEXT\n";
        return 2;
    }
    try {
        const auto gateway = NS_send::CreateSendSoapProxyForURL(argv[1]);
        std::cout << gateway->SendText(argv[2], password, "", "", argv[3], argv[4], "", "") << "\n";
    } catch (const korvane::Exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return peer.error;
}
