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

// The contract bound to a new proxy that posts to the endpoint URL
// `endpointURL` (empty: DefaultEndpointURL), its transport made with
// `options` (time-outs, proxy, credentials, prompt, trace, size cap).
// EInvalidURL when the URL's scheme is not http or https or the URL is
// malformed. Nothing is sent yet. Never returns nullptr.
KORVANE_API std::shared_ptr<SendSoap> CreateSendSoapProxyForURL(
    const std::string& endpointURL, korvane::TransportOptions options = {});
// The contract bound to a new proxy whose endpoint and SOAP actions come
// from the service description at `wsdlLocation` (empty: DefaultWSDLLocation;
// an http or https URL, a path or a file: URL on this machine), read now
// for the port `port` of the service `service`. EWSDLError when the
// description does not describe that port, the transport's errors when it
// cannot be fetched. Never returns nullptr.
KORVANE_API std::shared_ptr<SendSoap> CreateSendSoapProxyFromWSDL(
    const std::string& wsdlLocation, korvane::TransportOptions options = {},
    const std::string& service = DefaultService, const std::string& port = DefaultPort);

// The factory in its original form: `useWSDL` false is CreateSendSoapProxyForURL
// (address, options), true is CreateSendSoapProxyFromWSDL(address, options,
// service, port). Never returns nullptr. Without a prompt a 401 or 407
// fails like any other status.
KORVANE_API std::shared_ptr<SendSoap> CreateSendSoapProxy(
    bool useWSDL, const std::string& address, korvane::TransportOptions options = {},
    const std::string& service = DefaultService, const std::string& port = DefaultPort);
// The same with only a credentials prompt, as the window asks for it.
KORVANE_API std::shared_ptr<SendSoap> CreateSendSoapProxy(bool useWSDL, const std::string& address,
                                                          korvane::CredentialPrompt prompt);

}  // namespace NS_send
