#include "service/soap/WSDLReader.h"

#include "service/Errors.h"
#include "service/http/HTTPReqResp.h"
#include "service/http/MaskedURL.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "service/xml/XmlDocument.h"

namespace soap {
namespace {

// The first child in `ns` with that local name and name="value", or nullptr.
xmlNode* Named(const xmlNode* parent, std::string_view localName, std::string_view value) {
    for (xmlNode* c : Elements(parent)) {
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
    auto colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// The namespace a QName attribute's prefix (or the default namespace, for
// none) stands for where `node` is; empty when it is not declared.
std::string NamespaceOfQName(xmlDoc* doc, xmlNode* node, const std::string& qname) {
    const auto colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
    const xmlNs* declared = xmlSearchNs(
        doc, node, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    return declared && declared->href ? reinterpret_cast<const char*>(declared->href) : "";
}

// The namespace of the element that the input message of the port type's
// operation `name` carries, through the part the binding's soap:body names
// (its first part when it names none); empty when that chain is broken or
// the part has a type rather than an element.
std::string InputElementNamespace(xmlDoc* doc, const xmlNode* definitions, const xmlNode* portType,
                                  std::string_view name, const xmlNode* soapBody) {
    const xmlNode* op = Named(portType, "operation", name);
    xmlNode* input = op ? Child(op, ns::Wsdl, "input") : nullptr;
    if (!input) return {};
    const xmlNode* message =
        Named(definitions, "message", LocalPart(AttributeOf(input, "message")));
    const std::string wanted = soapBody ? AttributeOf(soapBody, "parts") : "";
    for (xmlNode* part : Elements(message)) {
        if (!Is(part, ns::Wsdl, "part")) continue;
        if (!wanted.empty() && AttributeOf(part, "name") != wanted) continue;
        const std::string element = AttributeOf(part, "element");
        return element.empty() ? std::string() : NamespaceOfQName(doc, part, element);
    }
    return {};
}

// The element that the part of the port type's operation `name` names in
// its `direction` message ("input", "output"), through the part the binding
// names (its first part when it names none); nullptr when that chain is
// broken or the part has a type rather than an element.
const xmlNode* MessagePart(const xmlNode* definitions, const xmlNode* portType,
                           std::string_view name, std::string_view direction,
                           const xmlNode* soapBody) {
    const xmlNode* op = Named(portType, "operation", name);
    xmlNode* io = op ? Child(op, ns::Wsdl, direction) : nullptr;
    if (!io) return nullptr;
    const xmlNode* message = Named(definitions, "message", LocalPart(AttributeOf(io, "message")));
    const std::string wanted = soapBody ? AttributeOf(soapBody, "parts") : "";
    for (xmlNode* part : Elements(message)) {
        if (!Is(part, ns::Wsdl, "part")) continue;
        if (!wanted.empty() && AttributeOf(part, "name") != wanted) continue;
        return AttributeOf(part, "element").empty() ? nullptr : part;
    }
    return nullptr;
}

// The one child element that the schema declares inside the top-level
// element `name` (through complexType and sequence, all or choice); empty
// when it declares none or several.
std::string DeclaredOnlyChild(const xmlNode* definitions, const std::string& name) {
    const xmlNode* types = Child(definitions, ns::Wsdl, "types");
    for (xmlNode* schema : Elements(types)) {
        if (!Is(schema, ns::XmlSchema, "schema")) continue;
        for (xmlNode* decl : Elements(schema)) {
            if (!Is(decl, ns::XmlSchema, "element") || AttributeOf(decl, "name") != name) continue;
            const xmlNode* type = Child(decl, ns::XmlSchema, "complexType");
            std::string only;
            int count = 0;
            for (xmlNode* group : Elements(type)) {
                if (!Is(group, ns::XmlSchema, "sequence") && !Is(group, ns::XmlSchema, "all") &&
                    !Is(group, ns::XmlSchema, "choice"))
                    continue;
                for (xmlNode* child : Elements(group)) {
                    if (!Is(child, ns::XmlSchema, "element")) continue;
                    ++count;
                    only = AttributeOf(child, "name");
                    if (only.empty()) only = LocalPart(AttributeOf(child, "ref"));
                }
            }
            return count == 1 ? only : std::string();
        }
    }
    return {};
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
    if (!address || AttributeOf(address, "location").empty()) {
        throw EWSDLError(
            FormatMessage(message::WSDLEndpointMissing, {service, port, MaskUserInfo(location)}));
    }

    WSDLPort result;
    // Address and action stay UTF-8, as they go on the wire; messages show
    // them in program text.
    result.endpoint = AttributeOf(address, "location");
    // The caller's arguments were fine; the description is what is wrong.
    if (auto problem =
            HttpURLProblem(result.endpoint, MaskUserInfo(Utf8ToLocal(result.endpoint)))) {
        throw EWSDLError(*problem);
    }

    const xmlNode* binding =
        Named(definitions, "binding", LocalPart(AttributeOf(portNode, "binding")));
    const xmlNode* portType =
        binding ? Named(definitions, "portType", LocalPart(AttributeOf(binding, "type"))) : nullptr;
    for (xmlNode* op : Elements(binding)) {
        if (!Is(op, ns::Wsdl, "operation")) continue;
        const std::string name = AttributeOf(op, "name");
        WSDLOperation info;
        if (const xmlNode* soapOp = Child(op, ns::WsdlSoap, "operation");
            soapOp && HasAttribute(soapOp, "soapAction")) {
            std::string action = AttributeOf(soapOp, "soapAction");
            if (ContainsControlChars(action)) {
                throw EWSDLError(FormatMessage(
                    message::WSDLActionControlChar,
                    {Utf8ToLocal(EscapeControlChars(action)), Utf8ToLocal(name), location}));
            }
            info.soapAction = std::move(action);
        }
        const xmlNode* input = Child(op, ns::Wsdl, "input");
        const xmlNode* body = input ? Child(input, ns::WsdlSoap, "body") : nullptr;
        // In document/literal style the request element is the schema
        // element itself, so its namespace is the schema's; a soap:body
        // namespace counts only where no element is named.
        info.bodyNamespace = InputElementNamespace(doc.get(), definitions, portType, name, body);
        if (info.bodyNamespace.empty() && body) info.bodyNamespace = AttributeOf(body, "namespace");
        const xmlNode* output = Child(op, ns::Wsdl, "output");
        if (const xmlNode* part =
                MessagePart(definitions, portType, name, "output",
                            output ? Child(output, ns::WsdlSoap, "body") : nullptr)) {
            info.responseElement = LocalPart(AttributeOf(part, "element"));
            info.resultElement = DeclaredOnlyChild(definitions, info.responseElement);
        }
        result.operations.emplace(name, std::move(info));
    }
    return result;
}

}  // namespace soap
