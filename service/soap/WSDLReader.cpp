#include "service/soap/WSDLReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "korvane/Errors.h"
#include "service/file/ReadUpTo.h"
#include "service/http/HTTPReqResp.h"
#include "service/http/HttpURL.h"
#include "service/http/MaskedURL.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "service/xml/XmlDocument.h"
#include "service/xsd/Lexical.h"

namespace korvane::soap {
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

// The namespace a QName attribute's prefix (or the default namespace, for
// none) stands for where `node` is; empty when it is not declared.
std::string NamespaceOfQName(xmlDoc* doc, xmlNode* node, const std::string& qname) {
    const std::string prefix(SplitQName(qname).prefix);
    const xmlNs* declared = xmlSearchNs(
        doc, node, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    return declared && declared->href ? reinterpret_cast<const char*>(declared->href) : "";
}

// The element that the part of the port type's operation `name` names in
// its `direction` message ("input", "output"), through the part the binding
// names (its first part when it names none); nullptr when that chain is
// broken or the part has a type rather than an element.
xmlNode* MessagePart(const xmlNode* definitions, const xmlNode* portType, std::string_view name,
                     std::string_view direction, const xmlNode* soapBody) {
    const xmlNode* op = Named(portType, "operation", name);
    xmlNode* io = op ? Child(op, ns::Wsdl, direction) : nullptr;
    if (!io) return nullptr;
    const xmlNode* message =
        Named(definitions, "message", SplitQName(AttributeOf(io, "message")).local);
    const std::string wanted = soapBody ? AttributeOf(soapBody, "parts") : "";
    for (xmlNode* part : Elements(message)) {
        if (!Is(part, ns::Wsdl, "part")) continue;
        if (!wanted.empty() && AttributeOf(part, "name") != wanted) continue;
        return AttributeOf(part, "element").empty() ? nullptr : part;
    }
    return nullptr;
}

// The namespace of the element that the input message of the port type's
// operation `name` carries (see MessagePart); empty when that chain is
// broken or the part has a type rather than an element.
std::string InputElementNamespace(xmlDoc* doc, const xmlNode* definitions, const xmlNode* portType,
                                  std::string_view name, const xmlNode* soapBody) {
    xmlNode* part = MessagePart(definitions, portType, name, "input", soapBody);
    return part ? NamespaceOfQName(doc, part, AttributeOf(part, "element")) : std::string();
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
                    if (only.empty()) only = SplitQName(AttributeOf(child, "ref")).local;
                }
            }
            return count == 1 ? only : std::string();
        }
    }
    return {};
}

bool IsSoap11Port(const xmlNode* port) {
    const xmlNode* address = Child(port, ns::WsdlSoap, "address");
    return address && !AttributeOf(address, "location").empty();
}

// The port named, or else the only SOAP 1.1 port of the document; nullptr
// when neither is there. `pairs` gathers every service/port pair seen.
const xmlNode* ChoosePort(const xmlNode* definitions, const std::string& service,
                          const std::string& port, std::string& pairs) {
    const xmlNode* named = nullptr;
    const xmlNode* onlySoap11 = nullptr;
    int soap11 = 0;
    for (xmlNode* s : Elements(definitions)) {
        if (!Is(s, ns::Wsdl, "service")) continue;
        const std::string serviceName = AttributeOf(s, "name");
        for (xmlNode* p : Elements(s)) {
            if (!Is(p, ns::Wsdl, "port")) continue;
            const std::string portName = AttributeOf(p, "name");
            if (!pairs.empty()) pairs += ", ";
            pairs += "'" + Utf8ToLocal(serviceName) + "'/'" + Utf8ToLocal(portName) + "'";
            if (!named && serviceName == service && portName == port) named = p;
            if (IsSoap11Port(p)) {
                ++soap11;
                onlySoap11 = p;
            }
        }
    }
    if (named) return named;
    return soap11 == 1 ? onlySoap11 : nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The chosen port and its soap:address, checked as a URL to post to;
// EWSDLError listing the ports there are when either is missing.
struct ChosenPort {
    const xmlNode* port;
    std::string endpoint;
};

ChosenPort ChooseEndpoint(const xmlNode* definitions, const std::string& service,
                          const std::string& port, const std::string& location) {
    const xmlNode* portNode = nullptr;
    const xmlNode* address = nullptr;
    std::string pairs;
    if (Is(definitions, ns::Wsdl, "definitions")) {
        portNode = ChoosePort(definitions, service, port, pairs);
        address = portNode ? Child(portNode, ns::WsdlSoap, "address") : nullptr;
    }
    if (!address || AttributeOf(address, "location").empty()) {
        throw EWSDLError(FormatMessage(
            message::WSDLPortsFound,
            {FormatMessage(message::WSDLEndpointMissing, {service, port, MaskedURL(location)}),
             pairs.empty() ? std::string(message::WSDLNoPorts) : pairs}));
    }
    // Address and action stay UTF-8, as they go on the wire; messages show
    // them in program text.
    std::string endpoint = AttributeOf(address, "location");
    // The caller's arguments were fine; the description is what is wrong.
    if (auto problem = HttpURLProblem(endpoint, MaskedURL(Utf8ToLocal(endpoint)))) {
        throw EWSDLError(*problem);
    }
    return {portNode, std::move(endpoint)};
}

// One operation of the binding: its SOAP action, the namespace of its
// request element, its response and result elements.
WSDLOperation ReadOperation(xmlDoc* doc, const xmlNode* definitions, const xmlNode* portType,
                            const xmlNode* op, const std::string& name,
                            const std::string& location) {
    WSDLOperation info;
    if (const xmlNode* soapOp = Child(op, ns::WsdlSoap, "operation");
        soapOp && HasAttribute(soapOp, "soapAction")) {
        std::string action = AttributeOf(soapOp, "soapAction");
        if (ContainsControlChars(action)) {
            throw EWSDLError(FormatMessage(
                message::WSDLActionControlChar,
                {Utf8ToLocal(EscapeControlChars(action)), Utf8ToLocal(name), MaskedURL(location)}));
        }
        info.soapAction = std::move(action);
    }
    const xmlNode* input = Child(op, ns::Wsdl, "input");
    const xmlNode* body = input ? Child(input, ns::WsdlSoap, "body") : nullptr;
    // In document/literal style the request element is the schema
    // element itself, so its namespace is the schema's; a soap:body
    // namespace counts only where no element is named.
    info.bodyNamespace = InputElementNamespace(doc, definitions, portType, name, body);
    if (info.bodyNamespace.empty() && body) info.bodyNamespace = AttributeOf(body, "namespace");
    const xmlNode* output = Child(op, ns::Wsdl, "output");
    if (const xmlNode* part = MessagePart(definitions, portType, name, "output",
                                          output ? Child(output, ns::WsdlSoap, "body") : nullptr)) {
        info.responseElement = SplitQName(AttributeOf(part, "element")).local;
        info.resultElement = DeclaredOnlyChild(definitions, info.responseElement);
    }
    return info;
}

}  // namespace

std::optional<std::string> LocalWSDLPath(const std::string& location) {
    const auto scheme = location.find("://");
    if (scheme == std::string::npos) return location;
    if (!EqualsNoCase(std::string_view(location).substr(0, scheme), "file")) return std::nullopt;
    // file://host/path: only this machine's files, with an empty host or "localhost".
    const std::string_view rest = std::string_view(location).substr(scheme + 3);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (slash == std::string_view::npos || (!host.empty() && !EqualsNoCase(host, "localhost"))) {
        throw EInvalidURL(FormatMessage(message::InvalidURL,
                                        {MaskedURL(location), std::string(url::RemoteFile)}));
    }
    return PercentDecoded(rest.substr(slash));
}

std::string ReadLocalWSDL(const std::string& path, ByteSize cap) {
    const auto unreadable = [&](std::string_view reason) {
        return EWSDLError(FormatMessage(message::WSDLFileUnreadable, {path, reason}));
    };
    // Opened without waiting, so a FIFO with no writer is refused at once
    // rather than holding the caller outside every deadline.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw unreadable(std::strerror(errno));
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw unreadable(Utf8ToLocal(message::WSDLFileNotRegular));
    // One byte beyond the cap tells a file that is too large.
    std::string text;
    if (const int error = ReadUpTo(fd, cap.bytes + 1, text)) throw unreadable(std::strerror(error));
    if (text.size() > cap.bytes) {
        throw unreadable(FormatMessage(message::WSDLFileTooLarge, {std::to_string(cap.bytes)}));
    }
    return text;
}

WSDLPort ReadWSDLPort(std::string_view wsdlText, const std::string& service,
                      const std::string& port, const std::string& location) {
    XmlDocPtr doc = ParseXml(wsdlText, location.c_str());
    const xmlNode* definitions = xmlDocGetRootElement(doc.get());
    ChosenPort chosen = ChooseEndpoint(definitions, service, port, location);
    WSDLPort result;
    result.endpoint = std::move(chosen.endpoint);
    const xmlNode* binding =
        Named(definitions, "binding", SplitQName(AttributeOf(chosen.port, "binding")).local);
    const xmlNode* portType =
        binding ? Named(definitions, "portType", SplitQName(AttributeOf(binding, "type")).local)
                : nullptr;
    for (xmlNode* op : Elements(binding)) {
        if (!Is(op, ns::Wsdl, "operation")) continue;
        std::string name = AttributeOf(op, "name");
        WSDLOperation info = ReadOperation(doc.get(), definitions, portType, op, name, location);
        result.operations.emplace(std::move(name), std::move(info));
    }
    return result;
}

}  // namespace korvane::soap
