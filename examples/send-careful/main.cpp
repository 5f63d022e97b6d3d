// One SMS sent with care: a deadline for the whole call, the system's HTTP
// proxy (or none), credentials for a server or proxy that asks for them,
// and every kind of failure told apart, above all whether the SMS may
// have gone out, so a script knows whether sending again is safe.
//
//   send-careful ENDPOINT USER RECIPIENT TEXT
//
// Read from the environment, never from the command line:
//   KORVANE_PASSWORD_FILE or KORVANE_PASSWORD   the account's password
//   KORVANE_MAX_TIME       seconds the whole call may take (default 30)
//   KORVANE_NO_PROXY=1     straight to the endpoint, whatever http_proxy says;
//                          otherwise http_proxy, https_proxy and no_proxy apply
//   KORVANE_HTTP_USER, KORVANE_HTTP_PASSWORD    answer a 401 of the server
//   KORVANE_PROXY_USER, KORVANE_PROXY_PASSWORD  answer a 407 of the proxy
//
// Exit status: 0 sent; 1 not sent (safe to send again); 2 usage; 3 refused
// by the gateway (a SOAP fault); 4 may have been sent (do not simply send
// again: ask the gateway first); 5 an HTTP status; 6 an answer that is not
// the gateway's; 7 an argument the library refused before sending.
#include <korvane/Korvane.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> Password() {
    if (const auto file = Environment("KORVANE_PASSWORD_FILE")) {
        std::ifstream in(*file);
        std::string line;
        if (!in || !std::getline(in, line)) return std::nullopt;
        return line;
    }
    return Environment("KORVANE_PASSWORD");
}

// User and password from two variables; nothing when the user is not set.
std::optional<korvane::Credentials> CredentialsFrom(const char* userVariable,
                                                    const char* passwordVariable) {
    const auto user = Environment(userVariable);
    if (!user) return std::nullopt;
    return korvane::Credentials{*user, Environment(passwordVariable).value_or("")};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: send-careful ENDPOINT USER RECIPIENT TEXT (see the source for the "
                     "environment)\n";
        return 2;
    }
    const auto password = Password();
    if (!password) {
        std::cerr << "send-careful: set KORVANE_PASSWORD_FILE to a readable file, or "
                     "KORVANE_PASSWORD\n";
        return 2;
    }
    long maxTime = 30;
    if (const auto text = Environment("KORVANE_MAX_TIME")) {
        char* end = nullptr;
        maxTime = std::strtol(text->c_str(), &end, 10);
        if (*end != '\0' || maxTime <= 0) {
            std::cerr << "send-careful: KORVANE_MAX_TIME must be a number of seconds\n";
            return 2;
        }
    }

    korvane::TransportOptions options;
    options.connectTimeout = std::chrono::seconds(std::min(maxTime, 10L));
    options.exchangeDeadline = std::chrono::seconds(maxTime);
    options.proxy =
        Environment("KORVANE_NO_PROXY") ? korvane::ProxyUse::None : korvane::ProxyUse::Environment;
    options.serverCredentials = CredentialsFrom("KORVANE_HTTP_USER", "KORVANE_HTTP_PASSWORD");
    options.proxyCredentials = CredentialsFrom("KORVANE_PROXY_USER", "KORVANE_PROXY_PASSWORD");

    try {
        const auto gateway = NS_send::CreateSendSoapProxyForURL(argv[1], std::move(options));
        std::cout << gateway->SendText(argv[2], *password, "", "", argv[3], argv[4], "", "")
                  << "\n";
        return 0;
    } catch (const korvane::ERemotableException& fault) {
        // The gateway read the request and said no: nothing was sent.
        std::cerr << "refused by the gateway: " << fault.what() << " (" << fault.FaultCode()
                  << ")\n";
        return 3;
    } catch (const korvane::ETransportError& e) {
        // Certainly not sent when the exchange failed before the connection
        // stood; otherwise the gateway may have the request.
        const bool deadline = e.Failure() == korvane::TransportFailure::ExchangeDeadline;
        std::cerr << (deadline ? "out of time: " : "transport: ") << e.what() << "\n";
        if (!e.RequestSent()) {
            std::cerr << "not sent: safe to send again\n";
            return 1;
        }
        std::cerr << "the SMS may have been sent: check before sending again\n";
        return 4;
    } catch (const korvane::EHTTPStatusError& e) {
        std::cerr << "HTTP status " << e.Status() << ": " << e.what() << "\n";
        return 5;
    } catch (const korvane::EInvalidAnswer& e) {
        std::cerr << "not the gateway's answer: " << e.what();
        if (!e.Detail().empty()) std::cerr << " (" << e.Detail() << ")";
        std::cerr << "\n";
        return 6;
    } catch (const korvane::EInvalidURL& e) {
        std::cerr << "endpoint: " << e.what() << "\n";
        return 7;
    } catch (const korvane::ETextConversion& e) {
        std::cerr << "text: " << e.what() << "\n";
        return 7;
    } catch (const korvane::EInvalidArgument& e) {
        std::cerr << "arguments: " << e.what() << "\n";
        return 7;
    } catch (const korvane::Exception& e) {
        // EAbort (no prompt is set here, so it does not come) and any other
        // error of the library.
        std::cerr << e.what() << "\n";
        return 1;
    }
}
