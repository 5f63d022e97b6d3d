// Reads what a proxy needs from a WSDL 1.1 document: for one service and
// port, the endpoint address, and per operation of the port's SOAP binding
// its soapAction and its soap:body namespace.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace soap {

struct WSDLOperation {
    std::optional<std::string> soapAction;  // absent when the binding gives none
    std::string bodyNamespace;              // empty when the binding gives none
};

struct WSDLPort {
    std::string endpoint;
    std::map<std::string, WSDLOperation, std::less<>> operations;
};

// Parses the document (safely, as answers are) and looks up service and
// port. EInvalidAnswer when the text is not XML; EWSDLError with the endpoint
// message when the port or its SOAP address is missing.
WSDLPort ReadWSDLPort(std::string_view wsdlText, const std::string& service,
                      const std::string& port, const std::string& location);

}  // namespace soap
