#include "service/xml/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "korvane/Errors.h"
#include "service/Messages.h"
#include "service/text/Text.h"
#include "service/xml/XmlLimits.h"
#include "service/xsd/Lexical.h"

namespace korvane::soap {
namespace {

// The parser's private slot carries this during a parse.
struct ParseState {
    void* user = nullptr;
    std::size_t handedOver = 0;  // bytes of the text given to the parser so far
    bool sawDocumentType = false;
    // Where a document type declaration with no internal subset ends (the
    // offset of its ">"), when the text needs no conversion; -1 otherwise.
    long documentTypeEnd = -1;
    bool afterDocumentType = false;  // this parse reads what followed one
    bool stoppedByHandler = false;
};

ParseState& StateOf(void* saxContext) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxt*>(saxContext)->_private);
}

// Called when the parser meets <!DOCTYPE ...>, after its name and external
// identifiers: stop before anything inside it (entity declarations above
// all) is looked at. The parser stands at the "[" of an internal subset or
// at the ">" that ends the declaration; only the latter is noted, and only
// in text the parser reads as it is (UTF-8), where its offset is a byte
// offset of the caller's text.
void RefuseDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    ParseState& state = StateOf(ctx);
    state.sawDocumentType = true;
    const xmlParserInput* in = ctxt->input;
    if (in && in->cur && in->cur < in->end && *in->cur == '>' && (!in->buf || !in->buf->encoder)) {
        state.documentTypeEnd = xmlByteConsumed(ctxt);
    }
    xmlStopParser(ctxt);
}

// libxml2 goes on parsing after an error, reporting no more, but doing the
// same work; the limits are counted on text the parser accepts, so nothing
// may be parsed after the first error. Namespace errors (an undeclared
// prefix) leave the document well-formed and the parse goes on, as before.
void StopAtFirstError(void* ctx, xmlError* error) {
    if (error && error->level >= XML_ERR_ERROR && error->domain != XML_FROM_NAMESPACE) {
        xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    }
}

// The parser's message on one line (some of libxml2's span two), in program text.
std::string ParserMessage(xmlParserCtxt* ctxt) {
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    std::string message = (err && err->message) ? err->message : "XML document is not well-formed";
    for (char& c : message) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (err && err->line > 0) message += " (line " + std::to_string(err->line) + ")";
    // It quotes names and text of the document, which are UTF-8.
    return Utf8ToLocal(std::move(message));
}

void IgnoreGenericError(void*, const char*, ...) {}

// A parse in SAX1 mode reports errors only through the old-style callback,
// and only errors (warnings have a callback of their own, left unset);
// that mode does no namespace processing, so it raises no namespace errors.
void StopAtFirstErrorOldStyle(void* ctx, const char*, ...) {
    xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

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

// Clears the private slot however the parse ends.
struct PrivateSlot {
    PrivateSlot(xmlParserCtxt* c, ParseState* state) : ctxt(c) { ctxt->_private = state; }
    ~PrivateSlot() { ctxt->_private = nullptr; }
    PrivateSlot(const PrivateSlot&) = delete;
    PrivateSlot& operator=(const PrivateSlot&) = delete;
    xmlParserCtxt* ctxt;
};

// The parser's input: the caller's text, handed over in the pieces the
// parser asks for. It copies each piece into a window of its own, parses it
// and discards it as it goes, so it never holds a second copy of a long text.
struct MemoryReader {
    std::string_view rest;
    std::size_t* handedOver;
    static int Read(void* context, char* into, int len) {
        auto* self = static_cast<MemoryReader*>(context);
        const std::size_t n = std::min(self->rest.size(), static_cast<std::size_t>(len));
        std::copy_n(self->rest.data(), n, into);
        self->rest.remove_prefix(n);
        *self->handedOver += n;
        return static_cast<int>(n);
    }
    static int Close(void*) { return 0; }
};

// Texts up to this size (every usual answer) go to the parser in one piece.
constexpr std::size_t kParsedWhole = 64 * 1024;

}  // namespace

void* UserOf(void* saxContext) noexcept { return StateOf(saxContext).user; }

bool DocumentTypeSeen(void* saxContext) noexcept { return StateOf(saxContext).afterDocumentType; }

std::size_t TakenIn(void* saxContext) noexcept { return StateOf(saxContext).handedOver; }

void StopParsing(void* saxContext) noexcept {
    StateOf(saxContext).stoppedByHandler = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(saxContext));
}

namespace {

// One parse of `text` (all of the caller's, or what followed a document
// type declaration), its outcome left in `state` and the context.
void ParseOnce(xmlParserCtxt* ctxt, std::string_view text, ParseState& state, const char* url) {
    // Nothing but white space (or nothing at all) has no root element.
    if (TrimWhiteSpace(text).empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw EInvalidAnswer(FormatMessage(message::InvalidResponse, {}));
    }
    const QuietGenericErrors quiet;
    CheckXmlLimits(text);

    // A small text goes to the parser in one piece, which it copies and
    // parses with no further reads (the first four bytes with the reset,
    // which tells the encoding from them, a byte order mark above all); a
    // larger one is pulled a piece at a time through MemoryReader, which
    // reads long texts at half the cost of pushing them and never holds a
    // second copy.
    const bool whole = text.size() <= kParsedWhole;
    const std::size_t head = std::min<std::size_t>(text.size(), 4);
    if (whole && xmlCtxtResetPush(ctxt, text.data(), static_cast<int>(head), url, nullptr) != 0) {
        throw std::bad_alloc();
    }
    const std::size_t before = state.handedOver;
    const PrivateSlot slot(ctxt, &state);
    ctxt->userData = ctxt;
    ctxt->sax->internalSubset = RefuseDocumentType;
    ctxt->sax->serror = StopAtFirstError;
    // No entity substitution (XML_PARSE_NOENT unset), no DTD loading or
    // attribute defaults, no network, no huge mode; errors stay off stderr,
    // the caller gets the message in the exception.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // A parse in SAX1 mode reports errors only through the old-style
    // callback, which XML_PARSE_NOERROR clears.
    if (whole) {
        xmlCtxtUseOptions(ctxt, options);
        ctxt->sax->error = StopAtFirstErrorOldStyle;
        // The parser copies all of the text before it parses any of it.
        state.handedOver = before + text.size();
        const std::string_view rest = text.substr(head);
        xmlParseChunk(ctxt, rest.empty() ? nullptr : rest.data(), static_cast<int>(rest.size()), 1);
    } else {
        // Resets the context and parses; the document, when one was built,
        // comes back, and goes to the context again for the checks below and
        // for ParseXml, which takes it from there.
        // xmlCtxtReadIO sets the options itself; without XML_PARSE_NOERROR
        // among them it keeps the callback set here (in SAX2 mode the
        // structured one above takes the errors, so nothing is printed).
        ctxt->sax->error = StopAtFirstErrorOldStyle;
        MemoryReader reader{text, &state.handedOver};
        ctxt->myDoc = xmlCtxtReadIO(ctxt, MemoryReader::Read, MemoryReader::Close, &reader, url,
                                    nullptr, options & ~XML_PARSE_NOERROR);
    }
}

}  // namespace

void ParseSafely(xmlParserCtxt* ctxt, std::string_view text, void* user, const char* url,
                 DocumentTypes documentTypes) {
    EnsureXmlInitialised();
    ParseState state;
    state.user = user;
    ParseOnce(ctxt, text, state, url);
    const auto end = static_cast<std::size_t>(state.documentTypeEnd);
    if (state.sawDocumentType && documentTypes == DocumentTypes::SkippedToRoot &&
        state.documentTypeEnd > 0 && end < text.size() && text[end] == '>') {
        // The declaration stays unread; what follows it is parsed as a text
        // of its own, with every check, and the handlers judge its root.
        ParseState rest;
        rest.user = user;
        rest.handedOver = end + 1;
        rest.afterDocumentType = true;
        ParseOnce(ctxt, text.substr(end + 1), rest, url);
        if (!rest.stoppedByHandler) {
            throw EInvalidAnswer(FormatMessage(message::DocumentTypeRefused, {}));
        }
        return;
    }
    if (state.sawDocumentType ||
        (ctxt->myDoc && (ctxt->myDoc->intSubset || ctxt->myDoc->extSubset))) {
        throw EInvalidAnswer(FormatMessage(message::DocumentTypeRefused, {}));
    }
    if (state.stoppedByHandler) return;
    if (!ctxt->wellFormed) throw EInvalidAnswer(ParserMessage(ctxt));
}

XmlDocPtr ParseXml(std::string_view text, const char* url) {
    EnsureXmlInitialised();
    XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) throw std::bad_alloc();
    struct TakeDoc {
        xmlParserCtxt* ctxt;
        XmlDocPtr& doc;
        ~TakeDoc() {
            doc.reset(ctxt->myDoc);
            ctxt->myDoc = nullptr;
        }
    };
    XmlDocPtr doc;
    {
        const TakeDoc take{ctxt.get(), doc};
        ParseSafely(ctxt.get(), text, nullptr, url);
    }
    if (!doc) throw EInvalidAnswer(ParserMessage(ctxt.get()));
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
    const XmlCharPtr content(xmlNodeGetContent(node));
    return content ? reinterpret_cast<const char*>(content.get()) : "";
}

std::string AttributeOf(const xmlNode* node, const char* name) {
    const XmlCharPtr value(xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

bool HasAttribute(const xmlNode* node, const char* name) {
    return xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr) != nullptr;
}

}  // namespace korvane::soap
