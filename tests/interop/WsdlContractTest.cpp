// The service description (the configured Send.wsdl) against the contract
// the client carries: the operation table, the registered SOAP actions and
// array type, the endpoint. And the schema inside the WSDL, compiled by
// libxml2, as a judge of the operation elements our envelope writer produces.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "korvane/SOAP_Velmora.h"
#include "service/soap/EnvelopeWriter.h"
#include "service/soap/Registry.h"
#include "service/soap/SoapVocabulary.h"
#include "service/xml/XmlDocument.h"
#include "tests/support/SampleValues.h"
#include "tests/support/XmlSchemaHandles.h"

namespace {

using korvane::ParamType;

// These are compared character by character, so the trailing slash counts: the two WSDL namespaces
// end in one, the XML Schema namespace and the transport URI do not.
constexpr std::string_view kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";
constexpr std::string_view kWsdlSoapNs = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr std::string_view kXsNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kSoapHttpTransport = "http://schemas.xmlsoap.org/soap/http";

using DocPtr = korvane::soap::XmlDocPtr;

// Copies the text, so the result outlives the node or buffer it came from. Null becomes an empty
// string, because std::string must not be built from a null pointer.
std::string Str(const xmlChar* text) {
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Matches by namespace URI and not by prefix, so the WSDL may choose its prefixes freely. A null
// node, a text or comment node and an element in no namespace all give false.
bool Is(const xmlNode* node, std::string_view ns, std::string_view local) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && Str(node->ns->href) == ns &&
           Str(node->name) == local;
}

// Looks at direct children only and keeps document order, which the operation and parameter
// comparisons rely on. A null parent gives an empty list, so a failed lookup can be passed on
// without a check.
std::vector<xmlNode*> Children(const xmlNode* parent, std::string_view ns, std::string_view local) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (Is(child, ns, local)) found.push_back(child);
    return found;
}

// Asks for exactly one match: two elements of the same name give nullptr just as none does, so a
// duplicate cannot slip through as the first of its kind. Nested calls carry a nullptr through to
// the end.
xmlNode* Child(const xmlNode* parent, std::string_view ns, std::string_view local) {
    const auto found = Children(parent, ns, local);
    return found.size() == 1 ? found.front() : nullptr;
}

// The attribute's value; "<none>" when it is missing, so a missing attribute
// shows in a comparison instead of passing as empty.
std::string Attr(const xmlNode* node, const char* name) {
    // A different text from the one for a missing attribute, so a failed comparison tells which of
    // the two was absent.
    if (!node) return "<no element>";
    // xmlGetProp returns a string the caller has to free. The holder keeps it until Str has copied
    // it.
    const korvane::soap::XmlCharPtr value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    if (!value) return "<none>";
    return Str(value.get());
}

// A QName attribute as {namespace}local, its prefix resolved where it is written.
std::string QNameAttr(xmlNode* node, const char* name) {
    const std::string qname = Attr(node, name);
    const auto colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
    // The search starts at the node and goes up through its ancestors. A null prefix asks for the
    // default namespace, which is what a QName without a colon means in WSDL.
    xmlNs* ns =
        xmlSearchNs(node->doc, node,
                    prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    return "{" + (ns ? Str(ns->href) : std::string()) + "}" +
           (colon == std::string::npos ? qname : qname.substr(colon + 1));
}

// Writes a name in the same form as QNameAttr, so that the two can be compared. With an empty
// local part it gives just "{ns}", which PartElement uses as a prefix to test for and cut off.
std::string Qualified(std::string_view ns, std::string_view local) {
    return "{" + std::string(ns) + "}" + std::string(local);
}

// Parses the WSDL afresh for each test and offers the lookups on it. The helpers return nullptr or
// a marker text instead of failing, so a gap in the WSDL surfaces in the test's own comparison.
class WsdlContract : public ::testing::Test {
  protected:
    void SetUp() override {
        // XML_PARSE_NONET keeps the parser from fetching anything over the network, so the result
        // depends on the local file alone.
        doc_.reset(xmlReadFile(KORVANE_WSDL_FILE, nullptr, XML_PARSE_NONET));
        ASSERT_TRUE(doc_) << "cannot parse " << KORVANE_WSDL_FILE;
        root_ = xmlDocGetRootElement(doc_.get());
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use root_
        // and schema_ without checking them again.
        ASSERT_TRUE(Is(root_, kWsdlNs, "definitions"));
        // Not asserted by itself: without wsdl:types the next lookup gets a null parent and
        // schema_ stays null, which the assertion below reports.
        types_ = Child(root_, kWsdlNs, "types");
        schema_ = Child(types_, kXsNs, "schema");
        ASSERT_TRUE(schema_) << "wsdl:types must hold exactly one xs:schema";
    }

    // The WSDL element of that kind and name attribute, or nullptr.
    xmlNode* Named(const xmlNode* parent, std::string_view ns, std::string_view local,
                   std::string_view name) const {
        // On duplicate names the first in document order wins. A null parent has no children and
        // so gives nullptr as well.
        for (xmlNode* node : Children(parent, ns, local))
            if (Attr(node, "name") == name) return node;
        return nullptr;
    }

    // A top-level schema element reached through a message's single part.
    xmlNode* PartElement(const std::string& messageQName) const {
        // Goes from the message name to the wsdl:message, its one part, the part's element
        // attribute and at last the schema element. A break at any step returns nullptr, which the
        // caller's text shows as "<no element>".
        const std::string prefix = Qualified(NS_send::ServiceNamespace, "");
        // rfind from position 0 can match only at the start, so this is a prefix test: the message
        // has to lie in the service namespace.
        if (messageQName.rfind(prefix, 0) != 0) return nullptr;
        // Named compares the bare name attribute, so the "{ns}" in front is cut off first.
        xmlNode* message = Named(root_, kWsdlNs, "message", messageQName.substr(prefix.size()));
        xmlNode* part = Child(message, kWsdlNs, "part");
        // The part has to be called "parameters", the name that the wrapped document/literal style
        // goes by.
        if (!part || Attr(part, "name") != "parameters") return nullptr;
        const std::string element = QNameAttr(part, "element");
        if (element.rfind(prefix, 0) != 0) return nullptr;
        return Named(schema_, kXsNs, "element", element.substr(prefix.size()));
    }

    // "Name {ns}type [nillable] min..max" for each element of the sequence.
    static std::string Sequence(xmlNode* element) {
        // Only a complexType written inside the element is followed. An element that refers to a
        // named type gives "<no sequence>".
        xmlNode* sequence = Child(Child(element, kXsNs, "complexType"), kXsNs, "sequence");
        // Differs from an empty sequence, which gives an empty text and so equals the expected
        // text of an operation without parameters.
        if (!sequence) return "<no sequence>";
        std::string text;
        for (xmlNode* item : Children(sequence, kXsNs, "element")) {
            if (!text.empty()) text += ", ";
            text += Attr(item, "name") + " " + QNameAttr(item, "type");
            if (Attr(item, "nillable") == "true") text += " nillable";
            text += " " + Attr(item, "minOccurs") + ".." + Attr(item, "maxOccurs");
        }
        return text;
    }

    // Owns the whole tree. The three pointers below point into it and are good only as long as it
    // lives.
    DocPtr doc_;
    xmlNode* root_ = nullptr;
    xmlNode* types_ = nullptr;
    xmlNode* schema_ = nullptr;
};

// The XML Schema type each parameter type is carried as.
std::string ExpectedParam(const korvane::ParamInfo& param) {
    // Has to produce the very format of Sequence, down to the spaces, since the two texts are
    // compared as strings.
    std::string type;
    switch (param.type) {
        case ParamType::String:
            type = Qualified(kXsNs, "string");
            break;
        case ParamType::Int:
            type = Qualified(kXsNs, "int");
            break;
        case ParamType::ByteArray:
            type = Qualified(kXsNs, "base64Binary");
            break;
        case ParamType::DateTime:
            // Put behind the type so that it lands where Sequence writes it, before the
            // occurrence. Of the parameter types only the date may be nil.
            type = Qualified(kXsNs, "dateTime") + " nillable";
            break;
        case ParamType::StringArray: {
            // The array type's name comes from the registry the client itself uses, so a changed
            // registration shows up here as a difference from the WSDL.
            const auto* entry = korvane::soap::TRemotableTypeRegistry::Instance().FindFirst(
                std::type_index(typeid(korvane::TStringDynArray)));
            type = entry ? Qualified(entry->nameSpace, entry->externalName) : "<unregistered>";
            break;
        }
    }
    // Each parameter is expected exactly once, so a date that is not given has to be sent as a nil
    // element and cannot be left out.
    return std::string(param.name) + " " + type + " 1..1";
}

TEST_F(WsdlContract, NamesTheServiceNamespaceAndTheDefaultEndpoint) {
    EXPECT_EQ(Attr(root_, "targetNamespace"), NS_send::ServiceNamespace);
    EXPECT_EQ(Attr(schema_, "targetNamespace"), NS_send::ServiceNamespace);
    // "qualified" puts the parameter elements into the target namespace too, and not just the
    // operation element around them.
    EXPECT_EQ(Attr(schema_, "elementFormDefault"), "qualified");

    xmlNode* service = Named(root_, kWsdlNs, "service", NS_send::DefaultService);
    // A missing service gives a null parent here, so the one assertion below covers both the
    // service and the port.
    xmlNode* port = Named(service, kWsdlNs, "port", NS_send::DefaultPort);
    ASSERT_TRUE(port) << "no service " << NS_send::DefaultService << " with port "
                      << NS_send::DefaultPort;
    // Binding and port type bear the same name, that of the interface, so the same expected value
    // serves here and for the binding's type below.
    EXPECT_EQ(QNameAttr(port, "binding"),
              Qualified(NS_send::ServiceNamespace, NS_send::SendSoapInfo().name));
    EXPECT_EQ(Attr(Child(port, kWsdlSoapNs, "address"), "location"), NS_send::DefaultEndpointURL);

    xmlNode* binding = Named(root_, kWsdlNs, "binding", NS_send::SendSoapInfo().name);
    ASSERT_TRUE(binding);
    EXPECT_EQ(QNameAttr(binding, "type"),
              Qualified(NS_send::ServiceNamespace, NS_send::SendSoapInfo().name));
    // Inside the wsdl:binding sits another element called binding, from the SOAP namespace. Only
    // the namespace tells them apart.
    xmlNode* soapBinding = Child(binding, kWsdlSoapNs, "binding");
    EXPECT_EQ(Attr(soapBinding, "style"), "document");
    EXPECT_EQ(Attr(soapBinding, "transport"), kSoapHttpTransport);
}

// Operations in declaration order, each with its parameters in order, their
// element names, types and occurrence, and its one optional string result.
TEST_F(WsdlContract, PortTypeDescribesEveryOperationOfTheContract) {
    // One line of text per operation, so that a failure prints both sides readably and one
    // comparison covers names, types, order and number.
    std::vector<std::string> expected, described;
    for (const auto& op : NS_send::SendSoapInfo().operations) {
        std::string params;
        for (const auto& param : op.params)
            params += (params.empty() ? "" : ", ") + ExpectedParam(param);
        const std::string name(op.name);
        // An operation X with one string parameter A reads "X(A {ns}string 1..1) -> XResult
        // {ns}string 0..1", where ns is the XML Schema namespace.
        expected.push_back(name + "(" + params + ") -> " + name + "Result " +
                           Qualified(kXsNs, "string") + " 0..1");
    }
    xmlNode* portType = Named(root_, kWsdlNs, "portType", NS_send::SendSoapInfo().name);
    ASSERT_TRUE(portType);
    for (xmlNode* op : Children(portType, kWsdlNs, "operation")) {
        const std::string name = Attr(op, "name");
        xmlNode* in = PartElement(QNameAttr(Child(op, kWsdlNs, "input"), "message"));
        xmlNode* out = PartElement(QNameAttr(Child(op, kWsdlNs, "output"), "message"));
        // Markers appear only where an element's name is wrong; when both names fit, the line has
        // the same form as the expected one.
        described.push_back(
            (Attr(in, "name") == name ? name : "<input element " + Attr(in, "name") + ">") + "(" +
            Sequence(in) + ") -> " +
            (Attr(out, "name") == name + "Response" ? "" : "<output element>") + Sequence(out));
    }
    EXPECT_EQ(described, expected);
    // Two top-level elements per operation and nothing else to confuse a peer.
    EXPECT_EQ(Children(schema_, kXsNs, "element").size(), 2 * expected.size());
}

TEST_F(WsdlContract, BindingCarriesTheRegisteredSoapActions) {
    const auto* entry =
        korvane::soap::TInvokableClassRegistry::Instance().Find(NS_send::SendSoapIID);
    ASSERT_TRUE(entry);
    std::vector<std::string> expected, described;
    // The last three words are the style, the use of the input body and the use of the output
    // body, in the order in which they are read from the WSDL below.
    for (const auto& op : NS_send::SendSoapInfo().operations)
        expected.push_back(std::string(op.name) + " " + entry->SoapActionFor(op.name) +
                           " document literal literal");
    // Not asserted: without the binding there are no operations to describe, and the final
    // comparison fails on the empty list.
    xmlNode* binding = Named(root_, kWsdlNs, "binding", NS_send::SendSoapInfo().name);
    for (xmlNode* op : Children(binding, kWsdlNs, "operation")) {
        xmlNode* soapOp = Child(op, kWsdlSoapNs, "operation");
        described.push_back(
            Attr(op, "name") + " " + Attr(soapOp, "soapAction") + " " + Attr(soapOp, "style") +
            " " + Attr(Child(Child(op, kWsdlNs, "input"), kWsdlSoapNs, "body"), "use") + " " +
            Attr(Child(Child(op, kWsdlNs, "output"), kWsdlSoapNs, "body"), "use"));
    }
    EXPECT_EQ(described, expected);
}

TEST_F(WsdlContract, StringArrayTypeHasTheItemElementTheClientWrites) {
    const auto* entry = korvane::soap::TRemotableTypeRegistry::Instance().FindFirst(
        std::type_index(typeid(korvane::TStringDynArray)));
    ASSERT_TRUE(entry);
    // Fatal, because the lookup below searches the WSDL's schema by local name alone and would
    // mean nothing for a type of another namespace.
    ASSERT_EQ(entry->nameSpace, NS_send::ServiceNamespace);
    xmlNode* type = Named(schema_, kXsNs, "complexType", entry->externalName);
    ASSERT_TRUE(type) << "no complexType " << entry->externalName;
    xmlNode* items = Child(Child(type, kXsNs, "sequence"), kXsNs, "element");
    EXPECT_EQ(Attr(items, "name"), korvane::soap::element::ArrayItem);
    EXPECT_EQ(QNameAttr(items, "type"), Qualified(kXsNs, "string"));
    // Zero items have to be allowed for an empty array to be valid, and nillable items for one
    // that holds a nil entry.
    EXPECT_EQ(Attr(items, "minOccurs"), "0");
    EXPECT_EQ(Attr(items, "maxOccurs"), "unbounded");
    EXPECT_EQ(Attr(items, "nillable"), "true");
}

// Arguments for every parameter of an operation: `full` fills arrays, bytes
// and dates; otherwise they are empty or absent, and strings empty.
std::vector<korvane::Value> SampleArguments(const korvane::OperationInfo& op, bool full) {
    // A fraction of a second and a negative zone that is no whole hour (-90 minutes is -01:30)
    // exercise the less common parts of a dateTime.
    korvane::TXSDateTime date(2026, 12, 22, 14, 5, 9);
    date.SetFractionDigits("5").SetZoneOffsetMinutes(-90);
    // Markup characters and umlauts test escaping and encoding, the array has an empty item in the
    // middle, and the bytes include a zero. The lowest 32-bit int is written as a subtraction
    // because 2147483648 itself does not fit an int.
    const korvane::test::SampleValues fullValues{
        "<&> äöü", -2147483647 - 1, {"a", "", "<&>"}, {0x00, 0xFF}, date};
    return korvane::test::SampleArgs(op, full ? fullValues : korvane::test::SampleValues{});
}

// libxml2 compiles the WSDL's schema and validates the operation element of
// the envelope the client writes, for every operation, with full and with
// empty or absent values: the description and the writer must agree.
TEST_F(WsdlContract, SchemaAcceptsTheOperationElementsTheClientWrites) {
    // The schema is copied into a document of its own, as its root, which is the form the schema
    // parser takes. Declared first, that document outlives the parser context and the schema made
    // from it.
    DocPtr schemaDoc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlDocSetRootElement(schemaDoc.get(), xmlDocCopyNode(schema_, schemaDoc.get(), 1));
    korvane::test::XmlSchemaParserCtxtPtr parser(xmlSchemaNewDocParserCtxt(schemaDoc.get()));
    korvane::test::XmlSchemaPtr schema(xmlSchemaParse(parser.get()));
    ASSERT_TRUE(schema) << "the WSDL's schema does not compile";

    for (const auto& op : NS_send::SendSoapInfo().operations) {
        for (bool full : {true, false}) {
            // Names the operation and the round in each failure below, which the loop would
            // otherwise leave open.
            SCOPED_TRACE(std::string(op.name) + (full ? " full" : " empty"));
            const auto args = SampleArguments(op, full);
            const std::string envelope =
                korvane::soap::WriteRequestEnvelope(op, args, NS_send::ServiceNamespace);
            DocPtr request(xmlReadMemory(envelope.data(), static_cast<int>(envelope.size()),
                                         nullptr, nullptr, XML_PARSE_NONET));
            ASSERT_TRUE(request) << envelope;
            xmlNode* body = Child(xmlDocGetRootElement(request.get()), korvane::soap::ns::Envelope,
                                  korvane::soap::element::Body);
            // Skips white space and other nodes that are not elements, so the layout of the
            // envelope does not matter.
            xmlNode* operation = body ? xmlFirstElementChild(body) : nullptr;
            ASSERT_TRUE(operation) << envelope;
            korvane::test::XmlSchemaValidCtxtPtr validator(xmlSchemaNewValidCtxt(schema.get()));
            // The operation element alone, as a peer's validator sees the body's content.
            DocPtr alone(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
            // As the root of its own document the element is checked against the schema's
            // top-level declarations. Validating the whole envelope would fail, since this schema
            // does not describe it.
            xmlDocSetRootElement(alone.get(), xmlDocCopyNode(operation, alone.get(), 1));
            // Zero means valid, a positive number is a validation error and -1 a failure inside
            // libxml2, so comparing with 0 catches both.
            EXPECT_EQ(xmlSchemaValidateDoc(validator.get(), alone.get()), 0) << envelope;
        }
    }
}

}  // namespace
