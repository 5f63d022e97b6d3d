#include "korvane/SOAP_Velmora.h"

#include <typeindex>
#include <utility>

#include "korvane/Errors.h"
#include "service/Messages.h"
#include "service/ServiceConfig.h"
#include "service/soap/HTTPRIO.h"
#include "service/soap/Registry.h"
#include "service/text/Text.h"

namespace NS_send {

const char* const ServiceNamespace = KORVANE_SERVICE_NAMESPACE;
const char* const DefaultEndpointURL = KORVANE_DEFAULT_ENDPOINT_URL;
const char* const DefaultWSDLLocation = KORVANE_DEFAULT_ENDPOINT_URL "?WSDL";
const char* const DefaultService = "Send";
const char* const DefaultPort = "SendSoap";

void RegisterSendSoapTypes() {
    static const bool registered = [] {
        using korvane::soap::TInvokableClassRegistry;
        using korvane::soap::TRemotableTypeRegistry;
        const std::string ns = ServiceNamespace;
        auto& invokables = TInvokableClassRegistry::Instance();
        // The WSDL encoding, utf-8, is the only one requests are written in.
        invokables.RegisterInterface(SendSoapInfo(), ns);
        invokables.RegisterDefaultSOAPAction(SendSoapIID, ns + "/%operationName%");
        auto& types = TRemotableTypeRegistry::Instance();
        types.RegisterXSClass(typeid(TStringDynArray), ns, "ArrayOfString");
        types.RegisterXSClass(typeid(TStringDynArray), ns + "/encodedTypes", "ArrayOfString2",
                              "ArrayOfString");
        invokables.RegisterInvokeOptions(SendSoapIID, korvane::soap::InvokeOption::DocumentStyle);
        return true;
    }();
    (void)registered;
}

namespace {
// Registration at start-up, before main, in every program that links the
// factory. The registries are function-local statics, so the order of static
// initialisation between files does not matter.
const bool kRegisteredAtStartUp = (RegisterSendSoapTypes(), true);
}  // namespace

std::shared_ptr<SendSoap> CreateSendSoapProxy(bool useWSDL, const std::string& address,
                                              korvane::TransportOptions options,
                                              const std::string& service, const std::string& port) {
    RegisterSendSoapTypes();  // no-op after start-up; guards use from other static initialisers
    std::string where = address;
    if (where.empty()) where = useWSDL ? DefaultWSDLLocation : DefaultEndpointURL;

    std::shared_ptr<korvane::soap::THTTPRIO> rio =
        korvane::soap::THTTPRIO::Create(std::move(options));
    if (useWSDL) {
        rio->SetWSDL(where, service, port);
    } else {
        rio->SetURL(where);
    }
    rio->SetUseUTF8InHeader(true);
    // The contract was registered just above, so binding it cannot fail;
    // should it ever, the caller gets an error rather than a null proxy.
    if (!rio->BindContract(SendSoapIID)) {
        throw korvane::Exception(korvane::soap::FormatMessage(
            korvane::soap::message::ContractNotRegistered, {SendSoapIID}));
    }
    return std::make_shared<SendSoap>(std::move(rio));
}

std::shared_ptr<SendSoap> CreateSendSoapProxyForURL(const std::string& endpointURL,
                                                    korvane::TransportOptions options) {
    return CreateSendSoapProxy(false, endpointURL, std::move(options));
}

std::shared_ptr<SendSoap> CreateSendSoapProxyFromWSDL(const std::string& wsdlLocation,
                                                      korvane::TransportOptions options,
                                                      const std::string& service,
                                                      const std::string& port) {
    return CreateSendSoapProxy(true, wsdlLocation, std::move(options), service, port);
}

std::shared_ptr<SendSoap> CreateSendSoapProxy(bool useWSDL, const std::string& address,
                                              korvane::CredentialPrompt prompt) {
    return CreateSendSoapProxy(useWSDL, address,
                               korvane::TransportOptions{.prompt = std::move(prompt)});
}

}  // namespace NS_send
