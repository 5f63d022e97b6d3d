// Sends one SMS through the gateway with Korvane's service library and
// prints the gateway's answer ("OK JobId=... Recipients=... Cost=...").
//
//   send-text ENDPOINT USER PASSWORD RECIPIENT TEXT
//
// ENDPOINT is the service's URL (http://HOST/send.asmx), "" for the gateway
// the library was built for. A failure is printed and ends with status 1.
#include <korvane/Korvane.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: send-text ENDPOINT USER PASSWORD RECIPIENT TEXT\n";
        return 2;
    }
    try {
        const auto gateway = NS_send::CreateSendSoapProxy(false, argv[1]);
        // Caption, sender, message type and send date stay empty: no
        // caption, the account's sender, a plain SMS, sent now.
        std::cout << gateway->SendText(argv[2], argv[3], "", "", argv[4], argv[5], "", "") << "\n";
    } catch (const soap::ERemotableException& fault) {
        std::cerr << "the gateway refused: " << fault.what() << "\n";
        return 1;
    } catch (const soap::Exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
