/*
 * Reads a SOAP 1.1 request into a Call: the operation, its enumerator and the argument values in
 * contract order. ReadRequest parses the XML, FindOperationElement checks the envelope and picks
 * the operation element, CheckSoapAction compares the header with it, and ReadValue converts the
 * parameters one by one. The contract from SendSoapInfo drives these checks, so operation names,
 * parameter types and their order come from there. A request that breaks a rule ends in
 * RequestError, whose text is written for the sender and often says what was expected.
 */
#include "RequestReader.h"

#include <libxml/tree.h>

#include <charconv>
#include <cstdint>

#include "Base64.h"
#include "SOAP_Velmora.h"
#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "XmlDocument.h"

namespace korvane::sandbox {
namespace {

using soap::ParamType;

constexpr std::string_view kWhiteSpace = " \t\r\n";

// Returns a view into s, so the text behind s must outlive the result. For " 5 \n" the first and
// the last character to keep are both at 1, giving a length of 1 - 1 + 1 = 1. Text of white space
// alone returns an empty view before that sum is reached.
std::string_view Trim(std::string_view s) {
    auto first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

// "<Name>" or "<Name> in namespace 'ns'", for messages.
std::string Describe(const xmlNode* node) {
    std::string text = "<" + std::string(soap::LocalName(node)) + ">";
    std::string_view ns = soap::NamespaceOf(node);
    text += ns.empty() ? " (no namespace)" : " in namespace '" + std::string(ns) + "'";
    return text;
}

std::string ServiceNamespace() { return NS_send::ServiceNamespace; }

std::string ParameterList(const soap::OperationInfo& op) {
    std::string list;
    for (const auto& p : op.params) {
        if (!list.empty()) list += ", ";
        list += std::string(p.name) + " (" + std::string(soap::ParamSchemaType(p.type)) + ")";
    }
    // An operation without parameters gives the word none, so the error texts that end in this
    // list still read as a sentence.
    return list.empty() ? "none" : list;
}

std::string OperationList() {
    std::string list;
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        if (!list.empty()) list += ", ";
        list += op.name;
    }
    return list;
}

// The attribute is an xsd:boolean, which is why both true and 1 count; a missing attribute or
// another value means not nil.
bool IsNil(const xmlNode* node) {
    // The result is an allocated copy or null; it is copied into a std::string and released with
    // xmlFree at once. The name arguments are C strings, so the namespace constant's data must be
    // null-terminated.
    xmlChar* nil =
        xmlGetNsProp(node, reinterpret_cast<const xmlChar*>("nil"),
                     reinterpret_cast<const xmlChar*>(soap::ns::XmlSchemaInstance.data()));
    if (!nil) return false;
    std::string value(reinterpret_cast<const char*>(nil));
    xmlFree(nil);
    value = std::string(Trim(value));
    return value == "true" || value == "1";
}

// A parameter of a simple type holds text only.
std::string SimpleText(const xmlNode* param, const soap::OperationInfo& op) {
    if (const xmlNode* child = soap::FirstElementChild(param)) {
        throw RequestError(std::string(op.name) + ": parameter <" +
                           std::string(soap::LocalName(param)) +
                           "> holds text only, found the element " + Describe(child) + ".");
    }
    return soap::TextOf(param);
}

// Marked noreturn so that a case in ReadValue may end in this call without a return after it.
[[noreturn]] void BadValue(const soap::OperationInfo& op, const soap::ParamInfo& p,
                           std::string_view what, std::string_view found) {
    throw RequestError(std::string(op.name) + ": parameter <" + std::string(p.name) + "> must be " +
                       std::string(what) + ", found '" + std::string(found) + "'.");
}

soap::Value ReadValue(const xmlNode* node, const soap::OperationInfo& op,
                      const soap::ParamInfo& p) {
    switch (p.type) {
        case ParamType::String:
            // Nil is looked at first: a nil string becomes an empty one and its content is not
            // inspected.
            return IsNil(node) ? std::string() : SimpleText(node, op);
        case ParamType::Int: {
            // xsd:int: one optional sign, digits, surrounding white space allowed.
            std::string text = SimpleText(node, op);
            std::string_view number = Trim(text);
            std::string_view digits = number;
            // The digits are checked apart from the sign in order to refuse a second sign: for +-5
            // digits is -5, and its minus sign fails the test. Without that test, removing the
            // plus would leave -5, which from_chars accepts.
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
                digits.remove_prefix(1);
            // from_chars takes a minus sign but no plus sign.
            if (!number.empty() && number.front() == '+') number.remove_prefix(1);
            std::int32_t value = 0;
            bool ok =
                !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
            if (ok) {
                auto [end, ec] =
                    std::from_chars(number.data(), number.data() + number.size(), value);
                // A number that does not fit 32 bits sets ec, so 2147483648 is refused here
                // although it passed the digit test.
                ok = ec == std::errc() && end == number.data() + number.size();
            }
            if (!ok) {
                BadValue(op, p, "an xsd:int (a whole number from -2147483648 to 2147483647)", text);
            }
            return value;
        }
        case ParamType::ByteArray: {
            std::string text = SimpleText(node, op);
            auto bytes = soap::DecodeBase64(text);
            if (!bytes) BadValue(op, p, "xsd:base64Binary (bytes in base64)", text);
            return soap::TByteDynArray(std::move(*bytes));
        }
        case ParamType::DateTime: {
            // Read before the nil test, so a child element is refused even in a nil parameter.
            std::string text = SimpleText(node, op);
            if (IsNil(node) || Trim(text).empty()) return soap::OptionalDateTime();
            try {
                return soap::OptionalDateTime(soap::TXSDateTime::Parse(Trim(text)));
            } catch (const std::invalid_argument&) {
                BadValue(op, p,
                         "an xsd:dateTime such as 2030-01-31T12:00:00, or empty with "
                         "xsi:nil=\"true\" when there is no date",
                         text);
            }
        }
        case ParamType::StringArray: {
            soap::TStringDynArray items;
            // Walks the raw child nodes and not just the elements, because text between the items
            // has to be noticed. White space from indentation passes, comments are skipped, and a
            // parameter without children gives an empty array.
            for (xmlNode* child = node->children; child; child = child->next) {
                if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                    if (!Trim(soap::TextOf(child)).empty()) {
                        throw RequestError(
                            std::string(op.name) + ": parameter <" + std::string(p.name) +
                            "> is an ArrayOfString: put each value in its own <" +
                            std::string(soap::element::ArrayItem) + "> element, found bare text '" +
                            soap::TextOf(child) + "'.");
                    }
                    continue;
                }
                if (child->type != XML_ELEMENT_NODE) continue;
                if (!soap::Is(child, ServiceNamespace(), soap::element::ArrayItem)) {
                    throw RequestError(std::string(op.name) + ": the items of <" +
                                       std::string(p.name) + "> must be <" +
                                       std::string(soap::element::ArrayItem) +
                                       "> elements in namespace '" + ServiceNamespace() +
                                       "', found " + Describe(child) + ".");
                }
                // A nil item still takes its place as an empty string, so the items after it keep
                // their positions.
                items.push_back(IsNil(child) ? std::string() : SimpleText(child, op));
            }
            return items;
        }
    }
    // Reached for a type that has no case above. The second argument is the SOAP fault code:
    // Server puts the fault with the service and not with the request.
    throw RequestError("unknown parameter type", "Server");
}

// Looks at direct children only; text deeper down is left to later checks. Blank text passes, so
// indented XML is accepted.
void RequireNoStrayText(const xmlNode* parent, std::string_view where) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            !Trim(soap::TextOf(child)).empty()) {
            throw RequestError("Text is not allowed directly inside " + std::string(where) +
                               ", found '" + std::string(Trim(soap::TextOf(child))) + "'.");
        }
    }
}

// No header entry is understood here, so one marked mustUnderstand has to stop the request, as
// SOAP 1.1 demands. Entries without the mark, or with 0, are passed over.
void CheckHeader(const xmlNode* header) {
    for (const xmlNode* entry : soap::Elements(header)) {
        xmlChar* must = xmlGetNsProp(entry, reinterpret_cast<const xmlChar*>("mustUnderstand"),
                                     reinterpret_cast<const xmlChar*>(soap::ns::Envelope.data()));
        if (!must) continue;
        std::string value(reinterpret_cast<const char*>(must));
        // Released before the value is tested, since the throw below would otherwise leak it.
        xmlFree(must);
        if (Trim(value) == "1" || Trim(value) == "true") {
            throw RequestError("The gateway does not understand the header entry " +
                                   Describe(entry) + ", which is marked mustUnderstand.",
                               "MustUnderstand");
        }
    }
}

// The returned node still belongs to the envelope's document and must not be used after that is
// freed.
const xmlNode* FindOperationElement(const xmlNode* envelope) {
    const xmlNode* body = nullptr;
    bool seenHeader = false;
    for (const xmlNode* child : soap::Elements(envelope)) {
        const bool inEnvelopeNs = soap::NamespaceOf(child) == soap::ns::Envelope;
        // The tests of body and seenHeader keep the order: a second Header, or a Header after the
        // Body, falls through to the error, and so does a second Body.
        if (inEnvelopeNs && soap::LocalName(child) == soap::element::Header && !body &&
            !seenHeader) {
            seenHeader = true;
            CheckHeader(child);
        } else if (inEnvelopeNs && soap::LocalName(child) == soap::element::Body && !body) {
            body = child;
        } else {
            throw RequestError("Unexpected element " + Describe(child) +
                               " in the Envelope: it holds an optional Header, then one Body.");
        }
    }
    if (!body) throw RequestError("The Envelope has no Body element.");
    RequireNoStrayText(body, "the Body");
    const xmlNode* operation = soap::FirstElementChild(body);
    if (!operation) {
        throw RequestError(
            "The Body is empty: it must hold one operation element, such as <" +
            std::string(NS_send::OperationOf(NS_send::SendSoapOperation::SendText).name) +
            " xmlns=\"" + ServiceNamespace() + "\">.");
    }
    if (const xmlNode* second = soap::NextElementSibling(operation)) {
        throw RequestError("The Body holds more than one element: " + Describe(operation) +
                           " and " + Describe(second) + "; one request is one operation.");
    }
    return operation;
}

void CheckSoapAction(std::optional<std::string_view> soapAction, std::string_view operation) {
    const std::string expected = ExpectedSoapAction(operation);
    if (!soapAction) {
        throw RequestError("The SOAPAction header is missing; a request for " +
                           std::string(operation) + " carries SOAPAction: " + expected + ".");
    }
    std::string_view action = Trim(*soapAction);
    // The gateway takes the action with or without its quotes.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') {
        // The size test above keeps a lone quote, which is front and back at once, from getting
        // here, where size() - 2 would wrap around.
        action = action.substr(1, action.size() - 2);
    }
    // The expected value carries quotes, so its first and last characters are left out of the
    // comparison. The rest must match exactly, upper and lower case included.
    if (action != std::string_view(expected).substr(1, expected.size() - 2)) {
        throw RequestError("The SOAPAction header " + std::string(*soapAction) +
                           " does not match the operation element <" + std::string(operation) +
                           ">; expected SOAPAction: " + expected + ".");
    }
}

}  // namespace

// Relies on args[i] being the value for op->params[i], the order in which ReadRequest fills them.
// The loop stops at the shorter list, so a parameter without a value gives null. The pointer leads
// into args and holds until args changes or the Call goes away.
const soap::Value* Call::Find(std::string_view paramName) const noexcept {
    for (std::size_t i = 0; i < op->params.size() && i < args.size(); ++i) {
        if (op->params[i].name == paramName) return &args[i];
    }
    return nullptr;
}

// The quotes are part of the result: for SendText it is the service namespace, a slash and
// SendText, between double quotes. CheckSoapAction cuts them off by position, so a change of
// format here needs one there.
std::string ExpectedSoapAction(std::string_view operation) {
    return "\"" + ServiceNamespace() + "/" + std::string(operation) + "\"";
}

// The checks run from the outside in, and the first that fails decides the message. No parameter
// is converted until the envelope, the operation, its namespace and the SOAPAction header have
// passed.
Call ReadRequest(std::string_view body, std::optional<std::string_view> soapAction) {
    if (Trim(body).empty()) {
        throw RequestError(
            "The request has no body; POST a SOAP 1.1 envelope with Content-Type: text/xml; "
            "charset=utf-8.");
    }
    soap::XmlDocPtr doc;
    try {
        doc = soap::ParseXml(body);
    } catch (const soap::EInvalidAnswer& e) {
        if (e.what() == soap::message::DocumentTypeRefused) {
            throw RequestError(
                "A document type declaration (<!DOCTYPE ...>) is not allowed in a SOAP message.");
        }
        throw RequestError("The request is not well-formed XML: " + std::string(e.what()));
    }

    // The nodes used from here on belong to doc, so it has to stay alive until the values have
    // been copied into the Call.
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!soap::Is(root, soap::ns::Envelope, soap::element::Envelope)) {
        throw RequestError("The root element must be the SOAP 1.1 <Envelope> in namespace '" +
                           std::string(soap::ns::Envelope) + "', found " + Describe(root) + ".");
    }
    const xmlNode* operation = FindOperationElement(root);

    const auto& contract = NS_send::SendSoapInfo();
    const std::string name(soap::LocalName(operation));
    const soap::OperationInfo* op = contract.FindOperation(name);
    if (!op) {
        throw RequestError("Unknown operation <" + name +
                           ">. The service's operations are: " + OperationList() + ".");
    }
    // The lookup above goes by local name alone, so a known name in the wrong namespace gets this
    // more exact message instead of being called unknown.
    if (soap::NamespaceOf(operation) != ServiceNamespace()) {
        throw RequestError("The operation element " + Describe(operation) +
                           " must be in the service namespace: <" + name + " xmlns=\"" +
                           ServiceNamespace() + "\">.");
    }
    CheckSoapAction(soapAction, op->name);

    Call call;
    call.op = op;
    // op points into contract.operations, so the subtraction gives its index, which is taken as
    // the enumerator: the third operation has index 2 and becomes the enumerator with value 2. The
    // enum must therefore list the operations in the contract's order.
    call.which = static_cast<NS_send::SendSoapOperation>(op - contract.operations.data());
    RequireNoStrayText(operation, "<" + name + ">");
    const xmlNode* child = soap::FirstElementChild(operation);
    // child and i move together. The step does not see a null child, because a missing element
    // throws inside the loop first.
    for (std::size_t i = 0; i < op->params.size(); ++i, child = soap::NextElementSibling(child)) {
        const soap::ParamInfo& p = op->params[i];
        const std::string position =
            "parameter " + std::to_string(i + 1) + " of " + std::to_string(op->params.size());
        if (!child) {
            throw RequestError(name + ": the element <" + std::string(p.name) + "> (" + position +
                               ") is missing. Every parameter is sent, in this order: " +
                               ParameterList(*op) + ".");
        }
        if (soap::LocalName(child) != p.name) {
            throw RequestError(name + ": " + position + " must be <" + std::string(p.name) +
                               ">, found " + Describe(child) +
                               ". Parameters in order: " + ParameterList(*op) + ".");
        }
        if (soap::NamespaceOf(child) != ServiceNamespace()) {
            throw RequestError(name + ": the parameter element " + Describe(child) +
                               " must be in the service namespace '" + ServiceNamespace() +
                               "' (unprefixed inside the operation element).");
        }
        call.args.push_back(ReadValue(child, *op, p));
    }
    // After the loop child is the element following the last expected one: with two parameters and
    // three elements, the third. For an operation without parameters it is the first element,
    // which is refused as well.
    if (child) {
        throw RequestError(name + ": unexpected element " + Describe(child) +
                           " after the last parameter. Parameters in order: " + ParameterList(*op) +
                           ".");
    }
    return call;
}

}  // namespace korvane::sandbox
