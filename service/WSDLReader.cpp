/*
 * Looks up one service and port in a WSDL text and copies out the endpoint address and the details
 * of each bound operation. Control goes down the tree from the service to its port and the port's
 * SOAP address, then back to the root for the binding that the port names. The nodes belong to the
 * parsed document, which is freed on return, so the result holds only string copies.
 */
#include "WSDLReader.h"

#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "Text.h"
#include "XmlDocument.h"

namespace soap {
namespace {

// The first child in `ns` with that local name and name="value", or nullptr.
xmlNode* Named(const xmlNode* parent, std::string_view localName, const std::string& value) {
    for (xmlNode* c : Elements(parent)) {
        // AttributeOf gives "" for a missing attribute as well, so an empty value also matches an
        // element without a name.
        if (Is(c, ns::Wsdl, localName) && AttributeOf(c, "name") == value) return c;
    }
    return nullptr;
}

xmlNode* Child(const xmlNode* parent, std::string_view nameSpace, std::string_view localName) {
    for (xmlNode* c : Elements(parent)) {
        if (Is(c, nameSpace, localName)) return c;
    }
    return nullptr;
}

// "tns:SendSoap" -> "SendSoap"
std::string LocalPart(const std::string& qname) {
    // The prefix is dropped without being resolved to a namespace; a name without a colon comes
    // back whole.
    auto colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

}  // namespace

WSDLPort ReadWSDLPort(std::string_view wsdlText, const std::string& service,
                      const std::string& port, const std::string& location) {
    XmlDocPtr doc = ParseXml(wsdlText, location.c_str());
    const xmlNode* definitions = xmlDocGetRootElement(doc.get());
    const xmlNode* portNode = nullptr;
    const xmlNode* address = nullptr;
    if (Is(definitions, ns::Wsdl, "definitions")) {
        if (const xmlNode* serviceNode = Named(definitions, "service", service)) {
            portNode = Named(serviceNode, "port", port);
            address = portNode ? Child(portNode, ns::WsdlSoap, "address") : nullptr;
        }
    }
    // A non-null address also proves that portNode is set, which the binding lookup below relies
    // on.
    if (!address || AttributeOf(address, "location").empty()) {
        throw EWSDLError(FormatMessage(message::WSDLEndpointMissing, {service, port, location}));
    }

    WSDLPort result;
    result.endpoint = AttributeOf(address, "location");
    const xmlNode* binding =
        Named(definitions, "binding", LocalPart(AttributeOf(portNode, "binding")));
    for (xmlNode* op : Elements(binding)) {
        if (!Is(op, ns::Wsdl, "operation")) continue;
        WSDLOperation info;
        // AttributeOf cannot tell soapAction="" from no attribute, so HasAttribute decides: the
        // first gives an empty string, the second leaves the optional unset.
        if (const xmlNode* soapOp = Child(op, ns::WsdlSoap, "operation");
            soapOp && HasAttribute(soapOp, "soapAction")) {
            info.soapAction = AttributeOf(soapOp, "soapAction");
        }
        if (const xmlNode* input = Child(op, ns::Wsdl, "input")) {
            if (const xmlNode* body = Child(input, ns::WsdlSoap, "body"))
                info.bodyNamespace = AttributeOf(body, "namespace");
        }
        // emplace keeps the first entry when two operations share a name.
        result.operations.emplace(AttributeOf(op, "name"), std::move(info));
    }
    return result;
}

}  // namespace soap
