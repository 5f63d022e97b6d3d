/*
 * Serves the WSDL built into the program, adapted for whoever asks. A request parses the text into
 * a private libxml2 tree, three passes edit that tree in place, and the result is dumped back as
 * UTF-8. The passes set the SOAP address, document the receiving operations, and adjust the
 * schemas in the types section. They match elements by namespace and local name, so the prefixes
 * of the WSDL's elements do not matter to them. No tree outlives its call, so one client's
 * endpoint cannot show up in another's answer.
 */
#include "tools/sandbox/soap/ServiceDescription.h"

#include <libxml/tree.h>

#include <memory>
#include <string_view>
#include <utility>

#include "korvane/Errors.h"
#include "service/soap/SoapVocabulary.h"
#include "service/xml/XmlDocument.h"

namespace korvane::sandbox {
namespace {

// Walks the whole subtree below node, since addresses sit at service/port/address and not directly
// under the root. found is added to, never reset: the caller starts it at 0 and reads the total
// after the outermost call.
void PointAddresses(xmlNode* node, const std::string& endpoint, int& found) {
    for (xmlNode* child : korvane::soap::Elements(node)) {
        if (korvane::soap::Is(child, korvane::soap::ns::WsdlSoap, "address")) {
            // Replaces the location or adds a missing one. The value goes in raw; an '&' in the
            // endpoint is escaped when the tree is dumped.
            xmlSetProp(child, reinterpret_cast<const xmlChar*>("location"),
                       reinterpret_cast<const xmlChar*>(endpoint.c_str()));
            ++found;
        }
        PointAddresses(child, endpoint, found);
    }
}

// What the sandbox's receiving operations answer, for a client's author.
constexpr const char* kInboxAnswer =
    "korvane-sandbox answers with the SMS in the account's inbox, oldest first: one line per "
    "message, lines separated by LF, fields separated by ';', the text last: "
    "id;received;from;to;text, received in UTC as 2030-01-31T11:00:00.000Z. Inside a field a "
    "backslash escapes: \\\\ is a backslash, \\; a semicolon, \\r CR and \\n LF; nothing else "
    "is escaped. No messages: an empty result.";

// The receiving operations of the port type, each with a wsdl:documentation
// of its answer as its first child.
void DocumentInbox(xmlNode* root) {
    // Name of the operation, then the sentence appended to kInboxAnswer; the leading space
    // separates the two.
    static constexpr std::pair<std::string_view, std::string_view> kOperations[] = {
        {"RecivedSMS2", " RecivedSMS2: those received after strLastDate (empty: all)."},
        {"RecivedSMS", " RecivedSMS: those received after strLastDate (empty: all)."},
        {"GetRecivedSMS2", " GetRecivedSMS2: those of the local day of SearchDate (empty: today)."},
        {"GetRecivedSMS", " GetRecivedSMS: those of the local day of SearchDate (empty: today)."},
        {"GetNewRecivedSMS2",
         " GetNewRecivedSMS2: those not fetched yet, each handed out once (shared with "
         "GetNewRecivedSMS)."},
        {"GetNewRecivedSMS",
         " GetNewRecivedSMS: those not fetched yet, each handed out once (shared with "
         "GetNewRecivedSMS2)."},
    };
    for (xmlNode* portType : korvane::soap::Elements(root)) {
        if (!korvane::soap::Is(portType, korvane::soap::ns::Wsdl, "portType")) continue;
        for (xmlNode* op : korvane::soap::Elements(portType)) {
            if (!korvane::soap::Is(op, korvane::soap::ns::Wsdl, "operation")) continue;
            const korvane::soap::XmlCharPtr name(
                xmlGetProp(op, reinterpret_cast<const xmlChar*>("name")));
            if (!name) continue;
            for (const auto& [opName, which] : kOperations) {
                // The whole name must match, so RecivedSMS does not also pick up the text of
                // RecivedSMS2.
                if (opName != reinterpret_cast<const char*>(name.get())) continue;
                const std::string text = kInboxAnswer + std::string(which);
                // Created empty, in the operation's own namespace and so with its prefix. The text
                // follows through xmlNodeAddContent, which takes it raw, whereas the content
                // argument here would be read for entity references.
                xmlNode* doc = xmlNewDocNode(
                    op->doc, op->ns, reinterpret_cast<const xmlChar*>("documentation"), nullptr);
                if (!doc) throw std::bad_alloc();
                xmlNodeAddContent(doc, reinterpret_cast<const xmlChar*>(text.c_str()));
                // The first child may be a whitespace text node; going before it still makes the
                // documentation the first element, where WSDL 1.1 wants it.
                if (op->children) {
                    xmlAddPrevSibling(op->children, doc);
                } else {
                    xmlAddChild(op, doc);
                }
            }
        }
    }
}

// A missing attribute and an empty one both come back as "". The copy xmlGetProp allocates is
// freed by the XmlCharPtr.
std::string PropOf(const xmlNode* node, const char* name) {
    const korvane::soap::XmlCharPtr value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

// The parameters of one request element as a web service of the gateway's
// kind publishes them: its reference types (strings, string arrays, bytes)
// with minOccurs="0", so a client may leave a null one out.
void MarkReferenceTypesOptional(xmlNode* requestElement) {
    // Reaches only parameters declared inline, as element/complexType/sequence/element; a request
    // element that names its type by attribute is left alone.
    for (xmlNode* type : korvane::soap::Elements(requestElement)) {
        if (!korvane::soap::Is(type, korvane::soap::ns::XmlSchema, "complexType")) continue;
        for (xmlNode* sequence : korvane::soap::Elements(type)) {
            if (!korvane::soap::Is(sequence, korvane::soap::ns::XmlSchema, "sequence")) continue;
            for (xmlNode* param : korvane::soap::Elements(sequence)) {
                if (!korvane::soap::Is(param, korvane::soap::ns::XmlSchema, "element")) continue;
                const std::string typeName = PropOf(param, "type");
                // Value types cannot be null, so they stay required. The comparison includes the
                // xs: prefix as written; any other type, or none, counts as a reference type.
                if (typeName == "xs:int" || typeName == "xs:dateTime") continue;
                xmlSetProp(param, reinterpret_cast<const xmlChar*>("minOccurs"),
                           reinterpret_cast<const xmlChar*>("0"));
            }
        }
    }
}

// A declaration on the schema element that repeats one in scope from the
// definitions element: strict schema loaders (JAX-WS's among them) trip over
// the second binding of the same prefix.
void DropRepeatedDeclarations(xmlNode* schema) {
    // link points at the pointer that leads to the current declaration, so removing the first one
    // needs no special case.
    xmlNs** link = &schema->nsDef;
    while (xmlNs* declared = *link) {
        // The search starts at the parent, because from the schema element it would find the very
        // declaration being tested.
        const xmlNs* outer = schema->parent && schema->parent->type == XML_ELEMENT_NODE
                                 ? xmlSearchNs(schema->doc, schema->parent, declared->prefix)
                                 : nullptr;
        // A prefix bound to a different URI is a real rebinding and stays. So does the declaration
        // that the schema element's own ns points to, which would be left dangling once freed.
        if (outer && xmlStrEqual(outer->href, declared->href) && schema->ns != declared) {
            *link = declared->next;
            declared->next = nullptr;
            xmlFreeNs(declared);
        } else {
            // Only a kept declaration moves link on; after a removal *link already holds the next
            // one.
            link = &declared->next;
        }
    }
}

// The types section as the gateway's kind of server writes it.
void PublishAsTheGatewayDoes(xmlNode* root) {
    for (xmlNode* types : korvane::soap::Elements(root)) {
        if (!korvane::soap::Is(types, korvane::soap::ns::Wsdl, "types")) continue;
        for (xmlNode* schema : korvane::soap::Elements(types)) {
            if (!korvane::soap::Is(schema, korvane::soap::ns::XmlSchema, "schema")) continue;
            DropRepeatedDeclarations(schema);
            for (xmlNode* element : korvane::soap::Elements(schema)) {
                const std::string name = PropOf(element, "name");
                // The length test keeps size() - 8 from wrapping on short or missing names.
                // SendSMSResponse has 15 characters, so the 8 from position 7 are compared and
                // match; an element named just Response is not taken for one.
                const bool isResponse =
                    name.size() > 8 && name.compare(name.size() - 8, 8, "Response") == 0;
                if (korvane::soap::Is(element, korvane::soap::ns::XmlSchema, "element") &&
                    !isResponse) {
                    MarkReferenceTypesOptional(element);
                }
            }
        }
    }
}

}  // namespace

std::string ServiceDescriptionFor(const std::string& endpoint) {
    // Parsed afresh on each call, as the passes below change the tree.
    korvane::soap::XmlDocPtr doc = korvane::soap::ParseXml(EmbeddedWsdl());
    int found = 0;
    PointAddresses(xmlDocGetRootElement(doc.get()), endpoint, found);
    DocumentInbox(xmlDocGetRootElement(doc.get()));
    PublishAsTheGatewayDoes(xmlDocGetRootElement(doc.get()));
    // Without an address the client would not be led back to the sandbox, so nothing is returned;
    // the edited tree is dropped with doc.
    if (found == 0) throw korvane::EInvalidAnswer("the embedded WSDL has no soap:address");
    xmlChar* raw = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &raw, &size, "utf-8");
    // Owns the dumped buffer from here, so it is freed even if building the string throws. A
    // failed dump leaves it null.
    const korvane::soap::XmlCharPtr text(raw);
    if (!text) throw std::bad_alloc();
    return {reinterpret_cast<const char*>(text.get()), static_cast<std::size_t>(size)};
}

}  // namespace korvane::sandbox
