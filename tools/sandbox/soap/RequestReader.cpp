/*
 * Turns the body of a SOAP 1.1 POST and its SOAPAction header into a Call: the operation, its
 * argument values in declared order and their roles. ReadRequest drives the steps: parse the
 * envelope, find the one element in the Body, resolve it against the registered contract, check
 * the action, then read the parameters by their declared types. A check that fails throws
 * RequestError, so a half-read Call is not returned. The parsed document lives until ReadRequest
 * ends, and the values are copied out of it. Call's lookups then find parameters and arguments by
 * role.
 */
#include "tools/sandbox/soap/RequestReader.h"

#include <libxml/tree.h>

#include <cstdint>
#include <utility>

#include "korvane/Errors.h"
#include "service/soap/Registry.h"
#include "service/soap/SoapVocabulary.h"
#include "service/xml/XmlDocument.h"
#include "service/xsd/Base64.h"
#include "service/xsd/Lexical.h"

namespace korvane::sandbox {
namespace {

using korvane::ParamType;

constexpr auto& Trim = korvane::soap::TrimWhiteSpace;

// "<Name>" or "<Name> in namespace 'ns'", for messages.
std::string Describe(const xmlNode* node) {
    std::string text = "<" + std::string(korvane::soap::LocalName(node)) + ">";
    std::string_view ns = korvane::soap::NamespaceOf(node);
    // The namespace is spelled out because an element with the right name in the wrong namespace
    // would otherwise look correct in the message.
    text += ns.empty() ? " (no namespace)" : " in namespace '" + std::string(ns) + "'";
    return text;
}

// The contract as the service library registered it: operation table,
// namespace and SOAP-action rule.
const korvane::soap::InvokableInterfaceEntry& Contract() {
    const auto* entry =
        korvane::soap::TInvokableClassRegistry::Instance().Find(NS_send::SendSoapIID);
    // An unregistered contract is a fault of the setup and not of the request, hence the code
    // "Server". Callers may use entry->info without a check of their own after this.
    if (!entry || !entry->info) {
        throw RequestError("The gateway's contract is not registered.", "Server");
    }
    return *entry;
}

// Builds the "name (type), name (type)" list that the order errors in ReadParameters quote, or
// "none" for an operation without parameters.
std::string ParameterList(const korvane::OperationInfo& op) {
    std::string list;
    for (const auto& p : op.params) {
        if (!list.empty()) list += ", ";
        list += std::string(p.name) + " (" + std::string(korvane::ParamSchemaType(p.type)) + ")";
    }
    return list.empty() ? "none" : list;
}

// Tells an absent attribute (nullopt) from an empty one (an empty string). xmlGetNsProp hands out
// a copy the caller must free, which XmlCharPtr does; the temporary string made from ns lives
// until the call returns.
std::optional<std::string> Attribute(const xmlNode* node, const char* name, std::string_view ns) {
    const korvane::soap::XmlCharPtr raw(
        xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                     reinterpret_cast<const xmlChar*>(std::string(ns).c_str())));
    if (!raw) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw.get()));
}

// xsd:boolean spells true as "true" or "1", and both count, with white space around them allowed.
// An absent flag or another spelling, such as "TRUE", is false.
bool IsTrue(const std::optional<std::string>& flag) {
    if (!flag) return false;
    const std::string_view value = Trim(*flag);
    return value == "true" || value == "1";
}

bool IsNil(const xmlNode* node) {
    return IsTrue(Attribute(node, "nil", korvane::soap::ns::XmlSchemaInstance));
}

// One parameter element being read, with what messages about it need.
struct ParamNode {
    // A view made of a pointer and references: it must not outlive the parsed document, the
    // contract or the caller's nameSpace. ReadParameters builds it as a temporary for one
    // ReadValue call.
    const xmlNode* node;
    const korvane::OperationInfo& op;
    const korvane::ParamInfo& param;
    const std::string& nameSpace;

    // Being noreturn matters to the readers: ReadDateTime ends in a catch block that calls this
    // and has no return after it.
    [[noreturn]] void Refuse(std::string_view what, std::string_view found) const {
        throw RequestError(std::string(op.name) + ": parameter <" + std::string(param.name) +
                           "> must be " + std::string(what) + ", found '" + std::string(found) +
                           "'.");
    }
};

// A parameter of a simple type holds text only.
std::string SimpleText(const xmlNode* node, const korvane::OperationInfo& op) {
    // Child elements are refused instead of being read as part of the text: <Text>Hi
    // <b>you</b></Text> is an error that names <b>.
    if (const xmlNode* child = korvane::soap::FirstElementChild(node)) {
        throw RequestError(std::string(op.name) + ": parameter <" +
                           std::string(korvane::soap::LocalName(node)) +
                           "> holds text only, found the element " + Describe(child) + ".");
    }
    return korvane::soap::TextOf(node);
}

korvane::Value ReadString(const ParamNode& p) {
    // A nil element, an empty one and an absent one (see EmptyValue) all come out as the empty
    // string.
    return IsNil(p.node) ? std::string() : SimpleText(p.node, p.op);
}

// xsd:int: one optional sign, digits, surrounding white space allowed.
korvane::Value ReadInt(const ParamNode& p) {
    const std::string text = SimpleText(p.node, p.op);
    std::int32_t value = 0;
    // The number is parsed without its surrounding white space, while the error quotes the text as
    // it was sent. A default errc means success.
    if (korvane::soap::ParseXsdInt(Trim(text), value) != std::errc())
        p.Refuse("an xsd:int (a whole number from -2147483648 to 2147483647)", text);
    return value;
}

korvane::Value ReadBytes(const ParamNode& p) {
    const std::string text = SimpleText(p.node, p.op);
    auto bytes = korvane::soap::DecodeBase64(text);
    if (!bytes) p.Refuse("xsd:base64Binary (bytes in base64)", text);
    return korvane::TByteDynArray(std::move(*bytes));
}

// No date is xsi:nil="true" on an empty element; an empty element without
// it is no xsd:dateTime, and a nil element must be empty.
korvane::Value ReadDateTime(const ParamNode& p) {
    constexpr std::string_view kExpected =
        "an xsd:dateTime such as 2030-01-31T12:00:00, or empty with xsi:nil=\"true\" when there "
        "is no date";
    const std::string text = SimpleText(p.node, p.op);
    // SimpleText has already run, so a child element is refused even inside a nil element. Text of
    // any kind, white space included, makes a nil element an error.
    if (IsNil(p.node)) {
        if (!text.empty()) {
            throw RequestError(
                std::string(p.op.name) + ": parameter <" + std::string(p.param.name) +
                "> is marked xsi:nil=\"true\" and must then be empty, found '" + text + "'.");
        }
        return korvane::OptionalDateTime();
    }
    // An empty element is caught before Parse, so the answer explains how to send "no date" with
    // xsi:nil.
    if (Trim(text).empty()) p.Refuse(kExpected, text);
    try {
        return korvane::OptionalDateTime(korvane::TXSDateTime::Parse(Trim(text)));
    } catch (const std::invalid_argument&) {
        // Parse reports a bad date with std::invalid_argument; it becomes a RequestError here that
        // names the parameter and the expected form.
        p.Refuse(kExpected, text);
    }
}

korvane::Value ReadStringArray(const ParamNode& p) {
    const std::string item(korvane::soap::element::ArrayItem);
    korvane::TStringDynArray items;
    // Walks the raw child nodes and not just the elements, because bare text between the items has
    // to be noticed. An element without items gives an empty array.
    for (const xmlNode* child = p.node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            // White space between items is mere indentation and is skipped; other text, CDATA
            // included, is a value put in the wrong place.
            if (!Trim(korvane::soap::TextOf(child)).empty()) {
                throw RequestError(
                    std::string(p.op.name) + ": parameter <" + std::string(p.param.name) +
                    "> is an ArrayOfString: put each value in its own <" + item +
                    "> element, found bare text '" + korvane::soap::TextOf(child) + "'.");
            }
            continue;
        }
        // Comments and processing instructions are passed over.
        if (child->type != XML_ELEMENT_NODE) continue;
        if (!korvane::soap::Is(child, p.nameSpace, item)) {
            throw RequestError(std::string(p.op.name) + ": the items of <" +
                               std::string(p.param.name) + "> must be <" + item +
                               "> elements in namespace '" + p.nameSpace + "', found " +
                               Describe(child) + ".");
        }
        // A nil item becomes an empty string instead of being dropped, so the later items keep
        // their positions.
        items.push_back(IsNil(child) ? std::string() : SimpleText(child, p.op));
    }
    return items;
}

// The type a parameter is declared with in the service description, as
// namespace and local name.
std::pair<std::string_view, std::string_view> DeclaredType(const ParamNode& p) {
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when ParamType grows. ArrayOfString is the one type that belongs to the service
    // namespace instead of XML Schema.
    switch (p.param.type) {
        case ParamType::String:
            return {korvane::soap::ns::XmlSchema, "string"};
        case ParamType::Int:
            return {korvane::soap::ns::XmlSchema, "int"};
        case ParamType::ByteArray:
            return {korvane::soap::ns::XmlSchema, "base64Binary"};
        case ParamType::DateTime:
            return {korvane::soap::ns::XmlSchema, "dateTime"};
        case ParamType::StringArray:
            return {p.nameSpace, "ArrayOfString"};
    }
    return {};
}

// An xsi:type on a parameter must name the type the parameter is declared
// with: a value typed otherwise (bytes marked base64Binary where text is
// declared) would be stored as something it is not.
void CheckXsiType(const ParamNode& p) {
    const auto given = Attribute(p.node, "type", korvane::soap::ns::XmlSchemaInstance);
    // xsi:type is optional; without it the declared type applies.
    if (!given) return;
    const std::string_view qname = Trim(*given);
    // "xsd:string" splits into the prefix "xsd" and the local name "string". The prefix is then
    // copied because libxml2 needs a zero-terminated string, which a view into the attribute does
    // not give.
    const auto [prefixView, local] = korvane::soap::SplitQName(qname);
    const std::string prefix(prefixView);
    // Resolves the prefix by the declarations in scope at this element; a null prefix asks for the
    // default namespace. The const_cast is there because xmlSearchNs takes a non-const node.
    const xmlNs* bound =
        xmlSearchNs(p.node->doc, const_cast<xmlNode*>(p.node),
                    prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    // A prefix that is bound to nothing leaves the namespace empty, so "foo:int" with foo
    // undeclared does not pass as an XML Schema type.
    const std::string_view givenNs =
        bound && bound->href ? reinterpret_cast<const char*>(bound->href) : "";
    const auto [declaredNs, declaredLocal] = DeclaredType(p);
    // Namespace and local name are compared, not the prefix: "xs:int" and "xsd:int" are equal when
    // both prefixes are bound to XML Schema. The match is exact, so xsd:short is refused for a
    // parameter declared xsd:int.
    if (givenNs == declaredNs && local == declaredLocal) return;
    throw RequestError(std::string(p.op.name) + ": parameter <" + std::string(p.param.name) +
                       "> is declared " + std::string(korvane::ParamSchemaType(p.param.type)) +
                       " ({" + std::string(declaredNs) + "}" + std::string(declaredLocal) +
                       "), but its xsi:type is '" + std::string(qname) + "' ({" +
                       std::string(givenNs) + "}" + std::string(local) + ").");
}

// Parameters that a web service of the gateway's kind publishes with
// minOccurs="0" (its reference types): an absent element is an empty value.
bool MayBeAbsent(ParamType type) noexcept {
    // Int and DateTime are left out: their elements must be present, and ReadParameters reports
    // them as missing otherwise.
    return type == ParamType::String || type == ParamType::StringArray ||
           type == ParamType::ByteArray;
}

// ReadParameters calls this only for types that MayBeAbsent accepts, so the default case stands
// for String. A type added there needs its own case here, or it would yield a string where another
// kind of value is declared.
korvane::Value EmptyValue(ParamType type) {
    switch (type) {
        case ParamType::StringArray:
            return korvane::TStringDynArray();
        case ParamType::ByteArray:
            return korvane::TByteDynArray();
        default:
            return std::string();
    }
}

korvane::Value ReadValue(const ParamNode& p) {
    // The type check comes first, so a value labelled with another type is refused even if its
    // text would parse as the declared one.
    CheckXsiType(p);
    switch (p.param.type) {
        case ParamType::String:
            return ReadString(p);
        case ParamType::Int:
            return ReadInt(p);
        case ParamType::ByteArray:
            return ReadBytes(p);
        case ParamType::DateTime:
            return ReadDateTime(p);
        case ParamType::StringArray:
            return ReadStringArray(p);
    }
    // Reached only when the type matches no case above. That is a fault of the contract table, not
    // of the client, hence "Server".
    throw RequestError("unknown parameter type", "Server");
}

// Looks at the direct children only. Indentation and comments pass; text or CDATA with anything
// but white space throws, since the element walks that follow would skip it silently.
void RequireNoStrayText(const xmlNode* parent, std::string_view where) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            !Trim(korvane::soap::TextOf(child)).empty()) {
            throw RequestError("Text is not allowed directly inside " + std::string(where) +
                               ", found '" + std::string(Trim(korvane::soap::TextOf(child))) +
                               "'.");
        }
    }
}

void CheckHeader(const xmlNode* header) {
    for (const xmlNode* entry : korvane::soap::Elements(header)) {
        // Header entries without the flag are ignored. A flagged one must be refused under SOAP
        // 1.1 by a receiver that does not process it, with the fault code MustUnderstand, and no
        // entry is processed here.
        if (IsTrue(Attribute(entry, "mustUnderstand", korvane::soap::ns::Envelope))) {
            throw RequestError("The gateway does not understand the header entry " +
                                   Describe(entry) + ", which is marked mustUnderstand.",
                               "MustUnderstand");
        }
    }
}

// The parser's message without the bytes it quotes after "Bytes:" (four
// bytes of the request, as often as not of the password): the line number
// it also gives says where.
std::string WithoutQuotedBytes(std::string message) {
    const auto at = message.find("Bytes:");
    if (at == std::string::npos) return message;
    // 6 is the length of "Bytes:". Each quoted byte, such as " 0xE9", takes 5 characters, so four
    // of them move end 26 characters past at. The size test keeps the look-ahead inside the
    // string.
    auto end = at + 6;
    while (end + 5 <= message.size() && message[end] == ' ' && message[end + 1] == '0' &&
           (message[end + 2] == 'x' || message[end + 2] == 'X')) {
        end += 5;
    }
    // The spaces before "Bytes:" go as well, so no gap is left in the message; a line break before
    // it stays.
    auto start = at;
    while (start > 0 && message[start - 1] == ' ') --start;
    message.erase(start, end - start);
    return message;
}

korvane::soap::XmlDocPtr ParseEnvelope(std::string_view body) {
    // A blank body is caught ahead of the parser, so the client is told what to post instead of
    // getting a syntax error.
    if (Trim(body).empty()) {
        throw RequestError(
            "The request has no body; POST a SOAP 1.1 envelope with Content-Type: text/xml; "
            "charset=utf-8.");
    }
    korvane::soap::XmlDocPtr doc;
    try {
        doc = korvane::soap::ParseXml(body);
    } catch (const korvane::EXmlLimitExceeded& e) {
        // A limit gets its own wording because the XML may be well-formed and merely too much for
        // the reader.
        throw RequestError("The request passes a reader limit: " + std::string(e.what()));
    } catch (const korvane::EInvalidAnswer& e) {
        if (e.what() == korvane::soap::message::DocumentTypeRefused) {
            throw RequestError(
                "A document type declaration (<!DOCTYPE ...>) is not allowed in a SOAP message.");
        }
        // The parser's message goes into the answer, so the bytes it quotes from the request are
        // cut out first.
        throw RequestError("The request is not well-formed XML: " + WithoutQuotedBytes(e.what()));
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    // The namespace is part of the test, so a SOAP 1.2 envelope, which has the same element name
    // in another namespace, is refused here.
    if (!korvane::soap::Is(root, korvane::soap::ns::Envelope, korvane::soap::element::Envelope)) {
        throw RequestError("The root element must be the SOAP 1.1 <Envelope> in namespace '" +
                           std::string(korvane::soap::ns::Envelope) + "', found " + Describe(root) +
                           ".");
    }
    // The caller takes ownership of the document. Node pointers obtained from it are valid only
    // while it lives.
    return doc;
}

const xmlNode* FindOperationElement(const xmlNode* envelope,
                                    const korvane::soap::InvokableInterfaceEntry& contract) {
    // body and seenHeader enforce the order: a Header counts only once and before the Body, and a
    // Body only once. A second Header, a Header after the Body or anything following the Body
    // falls to the last branch and throws.
    const xmlNode* body = nullptr;
    bool seenHeader = false;
    for (const xmlNode* child : korvane::soap::Elements(envelope)) {
        const bool inEnvelopeNs = korvane::soap::NamespaceOf(child) == korvane::soap::ns::Envelope;
        if (inEnvelopeNs && korvane::soap::LocalName(child) == korvane::soap::element::Header &&
            !body && !seenHeader) {
            seenHeader = true;
            // Checked as soon as the Header is met, so an entry that is not understood is reported
            // before a missing Body or an unknown operation.
            CheckHeader(child);
        } else if (inEnvelopeNs &&
                   korvane::soap::LocalName(child) == korvane::soap::element::Body && !body) {
            body = child;
        } else {
            throw RequestError("Unexpected element " + Describe(child) +
                               " in the Envelope: it holds an optional Header, then one Body.");
        }
    }
    if (!body) throw RequestError("The Envelope has no Body element.");
    // Must come before the element lookup below, which would otherwise report a Body holding bare
    // text as empty.
    RequireNoStrayText(body, "the Body");
    const xmlNode* operation = korvane::soap::FirstElementChild(body);
    if (!operation) {
        // The example in the message uses the contract's first operation, so the operation list
        // must not be empty.
        throw RequestError("The Body is empty: it must hold one operation element, such as <" +
                           std::string(contract.info->operations.front().name) + " xmlns=\"" +
                           contract.nameSpace + "\">.");
    }
    // Only a single operation element is accepted; a second one is refused rather than ignored,
    // since the client would believe that it had run.
    if (const xmlNode* second = korvane::soap::NextElementSibling(operation)) {
        throw RequestError("The Body holds more than one element: " + Describe(operation) +
                           " and " + Describe(second) + "; one request is one operation.");
    }
    return operation;
}

void CheckSoapAction(std::optional<std::string_view> soapAction, std::string_view operation,
                     const korvane::soap::InvokableInterfaceEntry& contract) {
    // The expected action is derived from the operation element, so that element must be resolved
    // before this check.
    const std::string expected = contract.SoapActionFor(operation);
    const std::string quoted = "\"" + expected + "\"";
    // An absent header (nullopt) gets its own message; one that is present but empty goes on to
    // the comparison.
    if (!soapAction) {
        throw RequestError("The SOAPAction header is missing; a request for " +
                           std::string(operation) + " carries SOAPAction: " + quoted + ".");
    }
    std::string_view action = Trim(*soapAction);
    // The gateway takes the action with or without its quotes.
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"') {
        action = action.substr(1, action.size() - 2);
    }
    // The comparison is exact and case-sensitive, and white space inside the quotes counts as part
    // of the action.
    if (action != expected) {
        throw RequestError("The SOAPAction header " + std::string(*soapAction) +
                           " does not match the operation element <" + std::string(operation) +
                           ">; expected SOAPAction: " + quoted + ".");
    }
}

// The contract's operation the element names, in the service namespace.
const korvane::OperationInfo& ResolveOperation(
    const xmlNode* operation, const korvane::soap::InvokableInterfaceEntry& contract) {
    const std::string name(korvane::soap::LocalName(operation));
    // The result must point into contract.info->operations, because ReadRequest works out the
    // operation's index from its address.
    const korvane::OperationInfo* op = contract.info->FindOperation(name);
    if (!op) {
        throw RequestError("Unknown operation <" + name + ">. The service's operations are: " +
                           contract.info->OperationNames(", ") + ".");
    }
    // The name is checked first, so this message can show the client the exact element to send.
    if (korvane::soap::NamespaceOf(operation) != contract.nameSpace) {
        throw RequestError("The operation element " + Describe(operation) +
                           " must be in the service namespace: <" + name + " xmlns=\"" +
                           contract.nameSpace + "\">.");
    }
    return *op;
}

// Whether a parameter after the i-th is named like this element.
bool NamesALaterParameter(const korvane::OperationInfo& op, std::size_t i, const xmlNode* child) {
    // Starts after i and compares local names only. The namespace is checked in ReadParameters
    // once the element is matched to its parameter.
    for (std::size_t k = i + 1; k < op.params.size(); ++k) {
        if (korvane::soap::LocalName(child) == op.params[k].name) return true;
    }
    return false;
}

// One element per parameter, in declaration order, nothing after them; a
// parameter that may be absent and is (no element, or the next element names
// a later parameter) is an empty value.
std::vector<korvane::Value> ReadParameters(const xmlNode* operation,
                                           const korvane::OperationInfo& op,
                                           const std::string& nameSpace) {
    const std::string name(op.name);
    RequireNoStrayText(operation, "<" + name + ">");
    std::vector<korvane::Value> args;
    const xmlNode* child = korvane::soap::FirstElementChild(operation);
    // child moves on only when an element is consumed, and each round adds one value or throws, so
    // args ends up as long as op.params and shares its indexes.
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const korvane::ParamInfo& p = op.params[i];
        // With User, Password and Text declared as strings and only User and Text sent, round two
        // finds <Text>, a later name: Password becomes empty and child stays, so round three reads
        // <Text>. An unknown element is no later name, so it falls through to the order error
        // instead of passing for an omission.
        if (MayBeAbsent(p.type) && (!child || (korvane::soap::LocalName(child) != p.name &&
                                               NamesALaterParameter(op, i, child)))) {
            args.push_back(EmptyValue(p.type));
            continue;
        }
        const std::string position =
            "parameter " + std::to_string(i + 1) + " of " + std::to_string(op.params.size());
        // Only a type that may not be absent gets here without an element, since the others were
        // given an empty value above.
        if (!child) {
            throw RequestError(
                name + ": the element <" + std::string(p.name) + "> (" + position +
                ") is missing. Every parameter is sent, in this order: " + ParameterList(op) + ".");
        }
        // Catches unknown, misplaced and repeated elements: a second <User> where <Password> is
        // due names no later parameter and is refused.
        if (korvane::soap::LocalName(child) != p.name) {
            throw RequestError(name + ": " + position + " must be <" + std::string(p.name) +
                               ">, found " + Describe(child) +
                               ". Parameters in order: " + ParameterList(op) + ".");
        }
        if (korvane::soap::NamespaceOf(child) != nameSpace) {
            throw RequestError(name + ": the parameter element " + Describe(child) +
                               " must be in the service namespace '" + nameSpace +
                               "' (unprefixed inside the operation element).");
        }
        args.push_back(ReadValue(ParamNode{child, op, p, nameSpace}));
        child = korvane::soap::NextElementSibling(child);
    }
    // What remains here is surplus, such as a repeat of the last parameter. It is refused so that
    // no data the client sent is dropped unnoticed.
    if (child) {
        throw RequestError(name + ": unexpected element " + Describe(child) +
                           " after the last parameter. Parameters in order: " + ParameterList(op) +
                           ".");
    }
    return args;
}

}  // namespace

// Returns the first parameter with the role, or null if the operation has none. op must be set.
// The pointer leads into the contract, not into this Call.
const korvane::ParamInfo* Call::Param(Role role) const noexcept {
    for (std::size_t i = 0; i < op->params.size(); ++i) {
        if (RoleAt(i) == role) return &op->params[i];
    }
    return nullptr;
}

const korvane::Value* Call::Arg(Role role) const noexcept {
    // Also bounded by args.size(), so a Call whose arguments are not filled in yields null.
    // Otherwise the index is the one Param finds, and the pointer is valid as long as args is
    // unchanged.
    for (std::size_t i = 0; i < op->params.size() && i < args.size(); ++i) {
        if (RoleAt(i) == role) return &args[i];
    }
    return nullptr;
}

Role Call::RoleAt(std::size_t i) const noexcept {
    // Uses the prepared list when there is one and works the role out from the name otherwise.
    // Both give the same answer, as RolesFor fills its list with RoleOf too. Without the list, i
    // must be below op->params.size(), which the loops in Param and Arg ensure.
    return roles && i < roles->size() ? (*roles)[i] : RoleOf(op->params[i].name);
}

namespace {

// The roles of every operation's parameters, in the contract's order.
struct ContractRoles {
    // Identifies the contract the lists were built from; it is compared and not dereferenced.
    const void* info;
    std::vector<std::vector<Role>> byOperation;
};

const std::vector<Role>* RolesFor(const korvane::soap::InvokableInterfaceEntry& contract,
                                  std::size_t operation) {
    // Built once, from the contract of the first call; C++ makes this initialisation safe when
    // several threads arrive together. The lists do not change afterwards, so pointers to them may
    // be kept in a Call.
    static const ContractRoles kRoles = [&] {
        ContractRoles roles{contract.info, {}};
        for (const auto& o : contract.info->operations) {
            auto& list = roles.byOperation.emplace_back();
            for (const auto& p : o.params) list.push_back(RoleOf(p.name));
        }
        return roles;
    }();
    // For a contract other than the first one, or an index out of range, null makes RoleAt fall
    // back to the names instead of reading roles that belong to another operation.
    if (kRoles.info != contract.info || operation >= kRoles.byOperation.size()) return nullptr;
    return &kRoles.byOperation[operation];
}

}  // namespace

Call ReadRequest(std::string_view body, std::optional<std::string_view> soapAction) {
    const korvane::soap::InvokableInterfaceEntry& contract = Contract();
    // doc must stay in scope until ReadParameters is done, because operation and the nodes below
    // it belong to it.
    const korvane::soap::XmlDocPtr doc = ParseEnvelope(body);
    const xmlNode* operation = FindOperationElement(xmlDocGetRootElement(doc.get()), contract);
    const korvane::OperationInfo& op = ResolveOperation(operation, contract);
    // Runs before the parameters are read, so a wrong action is reported ahead of a bad value.
    CheckSoapAction(soapAction, op.name, contract);

    Call call;
    call.op = &op;
    // The operation's position in the contract becomes its enumerator: the third entry gives the
    // value 2. The enumerators of SendSoapOperation must therefore follow the contract's order.
    call.which = static_cast<NS_send::SendSoapOperation>(&op - contract.info->operations.data());
    call.args = ReadParameters(operation, op, contract.nameSpace);
    call.roles =
        RolesFor(contract, static_cast<std::size_t>(&op - contract.info->operations.data()));
    return call;
}

}  // namespace korvane::sandbox
