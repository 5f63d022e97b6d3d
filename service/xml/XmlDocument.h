// The one safe way this code base parses XML from outside: the reader
// limits of XmlLimits.h checked over the whole text first, no entity
// substitution, no DTD loading, no network, no huge mode, any document
// type declaration refused before the parser looks inside it, and the
// parse ended at the first error, so nothing after a fault in the text is
// ever parsed. Also small helpers for walking a tree by namespace and local
// name. Any thread may parse, several at once.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "service/xml/XmlHandles.h"

namespace korvane::soap {

// Parses a whole document into a tree. Throws EXmlLimitExceeded when it
// passes a reader limit, EInvalidAnswer: with the DTD refusal text when the
// document declares a document type, with the parser's own message when it
// is not well-formed. A text with no root element at all (empty or white
// space only) throws EInvalidAnswer("Ungültige SOAP-Antwort").
XmlDocPtr ParseXml(std::string_view text, const char* url = nullptr);

// What a parse does with a document type declaration. Refused: the parse
// ends there with the DTD refusal. SkippedToRoot: one with no internal
// subset, in a UTF-8 text, is passed over unread (nothing it names is
// fetched), and the text after it is parsed as a document of its own with
// every check, so that the handlers can name the root that follows; they
// must refuse the document there (DocumentTypeSeen tells them one came),
// or the parse ends with the DTD refusal. Any other is refused.
enum class DocumentTypes { Refused, SkippedToRoot };

// The same parse through the SAX2 handlers in ctxt->sax (a context of the
// caller's, which may be reused; ParseSafely resets it). `user` reaches the
// handlers through UserOf. A handler that has seen enough calls
// StopParsing; ParseSafely then returns normally and the caller judges.
void ParseSafely(xmlParserCtxt* ctxt, std::string_view text, void* user, const char* url = nullptr,
                 DocumentTypes documentTypes = DocumentTypes::Refused);
void* UserOf(void* saxContext) noexcept;
// Whether the text being parsed followed a document type declaration.
bool DocumentTypeSeen(void* saxContext) noexcept;
// How many bytes of the text the parser has copied into buffers of its own
// so far: the caller's bytes before that point are no longer read.
std::size_t TakenIn(void* saxContext) noexcept;
void StopParsing(void* saxContext) noexcept;

// Local name and namespace of a node as views ("" for none).
std::string_view LocalName(const xmlNode* node) noexcept;
std::string_view NamespaceOf(const xmlNode* node) noexcept;
bool Is(const xmlNode* node, std::string_view ns, std::string_view localName) noexcept;

// Element children, skipping text, comments and processing instructions.
xmlNode* FirstElementChild(const xmlNode* node) noexcept;
xmlNode* NextElementSibling(const xmlNode* node) noexcept;
// Iterate: for (xmlNode* c : Elements(parent)) ...
struct ElementRange {
    struct Iter {
        xmlNode* node;
        xmlNode* operator*() const noexcept { return node; }
        Iter& operator++() noexcept {
            node = NextElementSibling(node);
            return *this;
        }
        bool operator!=(const Iter& o) const noexcept { return node != o.node; }
    };
    const xmlNode* parent;
    Iter begin() const noexcept { return {FirstElementChild(parent)}; }
    Iter end() const noexcept { return {nullptr}; }
};
inline ElementRange Elements(const xmlNode* parent) noexcept { return {parent}; }

// The text content of a node and all its descendants, UTF-8.
std::string TextOf(const xmlNode* node);
// An attribute's value (no namespace), or "" when absent.
std::string AttributeOf(const xmlNode* node, const char* name);
bool HasAttribute(const xmlNode* node, const char* name);

}  // namespace korvane::soap
