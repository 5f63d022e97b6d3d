#include "XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "Lexical.h"
#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "Text.h"

namespace soap {
namespace {

struct ParserCtxtDeleter {
    void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter>;

// The parser's private slot carries this flag so the SAX hook can report back.
struct ParseState {
    bool sawDocumentType = false;
};

// Called when the parser meets <!DOCTYPE ...>: stop before anything inside
// it (entity declarations above all) is looked at.
void RefuseDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    static_cast<ParseState*>(ctxt->_private)->sawDocumentType = true;
    xmlStopParser(ctxt);
}

bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
}

// The parser's message on one line: some of libxml2's span two.
std::string ParserMessage(xmlParserCtxt* ctxt) {
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    std::string message = (err && err->message) ? err->message : "XML document is not well-formed";
    for (char& c : message) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (err && err->line > 0) message += " (line " + std::to_string(err->line) + ")";
    return message;
}

void IgnoreGenericError(void*, const char*, ...) {}

// libxml2 reports encoding failures through its per-thread generic error
// handler, which prints to stderr whatever the parse options say. The
// caller gets the parser's message in the exception; nothing else is said.
class QuietGenericErrors {
  public:
    QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

  private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

}  // namespace

void EnsureXmlInitialised() {
    // A function-local static: initialised once, other threads wait for it.
    [[maybe_unused]] static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
}

XmlDocPtr ParseXml(std::string_view text, const char* url) {
    EnsureXmlInitialised();
    // Nothing but white space (or nothing at all) has no root element.
    if (IsBlank(text)) throw EInvalidAnswer(FormatMessage(message::InvalidResponse, {}));
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw EInvalidAnswer(FormatMessage(message::InvalidResponse, {}));
    }

    const QuietGenericErrors quiet;
    ParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) throw std::bad_alloc();
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->internalSubset = RefuseDocumentType;
    // No entity substitution (XML_PARSE_NOENT unset), no DTD loading or
    // attribute defaults, no network, no huge mode; errors stay off stderr, the caller gets
    // the message in the exception.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), url,
                                    nullptr, options));
    if (state.sawDocumentType || (doc && (doc->intSubset || doc->extSubset))) {
        throw EInvalidAnswer(FormatMessage(message::DocumentTypeRefused, {}));
    }
    if (!doc || !ctxt->wellFormed) throw EInvalidAnswer(ParserMessage(ctxt.get()));
    return doc;
}

std::string_view LocalName(const xmlNode* node) noexcept {
    return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

std::string_view NamespaceOf(const xmlNode* node) noexcept {
    return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

bool Is(const xmlNode* node, std::string_view ns, std::string_view localName) noexcept {
    return node && node->type == XML_ELEMENT_NODE && LocalName(node) == localName &&
           NamespaceOf(node) == ns;
}

bool NameEqualsNoCase(const xmlNode* node, std::string_view localName) noexcept {
    return EqualsNoCase(LocalName(node), localName);
}

xmlNode* FirstElementChild(const xmlNode* node) noexcept {
    if (!node) return nullptr;
    for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return c;
    }
    return nullptr;
}

xmlNode* NextElementSibling(const xmlNode* node) noexcept {
    for (xmlNode* c = node ? node->next : nullptr; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return c;
    }
    return nullptr;
}

std::string TextOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string InnerXml(xmlDoc* doc, const xmlNode* node) {
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    if (!buffer) throw std::bad_alloc();
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        xmlNodeDump(buffer.get(), doc, c, 0, 0);
    }
    return reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
}

std::string AttributeOf(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

bool HasAttribute(const xmlNode* node, const char* name) {
    return xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr) != nullptr;
}

}  // namespace soap
