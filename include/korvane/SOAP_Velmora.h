// The gateway's service unit: build-time settings, the registration that
// runs once at start-up and the factory that makes a proxy for the contract.
#pragma once

#include <memory>
#include <string>

#include "korvane/Export.h"
#include "korvane/SendSoap.h"
#include "korvane/TransportOptions.h"

namespace NS_send {

KORVANE_API extern const char* const ServiceNamespace;     // "http://<namespace host>/Korvane"
KORVANE_API extern const char* const DefaultEndpointURL;   // "http://<endpoint host>/send.asmx"
KORVANE_API extern const char* const DefaultWSDLLocation;  // DefaultEndpointURL + "?WSDL"
KORVANE_API extern const char* const DefaultService;       // "Send"
KORVANE_API extern const char* const DefaultPort;          // "SendSoap"

// Records the contract in the registries. Runs once during static
// initialisation of any program that links this unit; later calls do nothing.
KORVANE_API void RegisterSendSoapTypes();

// The contract bound to a new proxy: at `address` (empty: the default
// endpoint, or the default WSDL location in WSDL mode), its transport made
// with `options` (credentials prompt, trace, time-outs, size cap). EInvalidURL
// when the address's scheme is not http or https (in WSDL mode the address
// may also name a file on this machine: a path or a file: URL). Without a
// prompt a 401 or 407 fails like any other status. Returns nullptr when no
// proxy provides the contract. In WSDL mode, `service` and `port` name the
// port the description is read for.
KORVANE_API std::shared_ptr<SendSoap> CreateSendSoapProxy(
    bool useWSDL, const std::string& address, soap::TransportOptions options = {},
    const std::string& service = DefaultService, const std::string& port = DefaultPort);
// The same with only a credentials prompt, as the window asks for it.
KORVANE_API std::shared_ptr<SendSoap> CreateSendSoapProxy(bool useWSDL, const std::string& address,
                                                          soap::CredentialPrompt prompt);

}  // namespace NS_send
