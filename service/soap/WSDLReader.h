// Reads what a proxy needs from a WSDL 1.1 document: for one service and
// port, the endpoint address, and per operation of the port's SOAP binding
// its soapAction and the namespace of its request element. Nothing read
// here reaches the wire unchecked: an address that is no usable http(s)
// URL and a soapAction with a control character are refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/TransportOptions.h"

namespace korvane::soap {

struct WSDLOperation {
    std::optional<std::string> soapAction;  // absent when the binding gives none
    // The request element's namespace: that of the schema element the input
    // message's part names; failing that, the binding's soap:body namespace;
    // empty when the description gives neither.
    std::string bodyNamespace;
    // The answer as the schema declares it (local names): the element the
    // output message's part names, and the child element declared inside
    // it when it declares exactly one. Empty when the description does not
    // say.
    std::string responseElement;
    std::string resultElement;
};

struct WSDLPort {
    std::string endpoint;
    std::map<std::string, WSDLOperation, std::less<>> operations;
};

// Parses the document (safely, as answers are) and looks up service and
// port. When the document has no such pair but exactly one SOAP 1.1 port
// (one with a soap:address), that port is taken. EInvalidAnswer when the
// text is not XML; EWSDLError with the endpoint message and the list of the
// service/port pairs the document has when the port or its SOAP address is
// missing, with the URL message
// when the address is no usable http or https URL, and when a soapAction
// holds a control character (it would end the SOAPAction header line).
// A service description on this machine: the path for a location that is a
// file: URL (percent escapes decoded) or has no scheme at all; nullopt for
// any other URL. EInvalidURL for a file: URL that names another host.
std::optional<std::string> LocalWSDLPath(const std::string& location);

// The bytes of a local description; EWSDLError when it cannot be read, is
// no regular file (a FIFO, a device or a directory, refused without waiting
// for a writer) or holds more than `cap` bytes.
std::string ReadLocalWSDL(const std::string& path, ByteSize cap);

WSDLPort ReadWSDLPort(std::string_view wsdlText, const std::string& service,
                      const std::string& port, const std::string& location);

}  // namespace korvane::soap
