// The reader limits' scan against libxml2 itself. For every text libxml2
// reads as a well-formed document (no DTD), the scan must have seen exactly
// its elements, its nesting and each element's attributes, and at least
// the namespace declarations libxml2 kept (it drops one that repeats a
// binding already in scope, and keeps one it cannot take as an attribute). CheckXmlLimits must
// refuse exactly the texts whose measured shape passes a limit. Then the whole answer reader runs
// on the text. A mismatch aborts; a crash or sanitizer report is a fault.
#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "korvane/Errors.h"
#include "service/soap/AnswerReader.h"
#include "service/xml/XmlDocument.h"
#include "service/xml/XmlLimits.h"

namespace {

struct Seen {
    std::size_t attributes = 0, declarations = 0, inScope = 0, depth = 0, elements = 0;
};

std::size_t Count(const xmlAttr* a) {
    std::size_t n = 0;
    for (; a; a = a->next) ++n;
    return n;
}
std::size_t Count(const xmlNs* ns) {
    std::size_t n = 0;
    for (; ns; ns = ns->next) ++n;
    return n;
}

void Walk(const xmlNode* node, std::size_t depth, std::size_t inScope, Seen& seen) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        ++seen.elements;
        const std::size_t declarations = Count(node->nsDef);
        seen.attributes = std::max(seen.attributes, Count(node->properties));
        seen.declarations = std::max(seen.declarations, declarations);
        seen.inScope = std::max(seen.inScope, inScope + declarations);
        seen.depth = std::max(seen.depth, depth);
        Walk(node->children, depth + 1, inScope + declarations, seen);
    }
}

bool PassesALimit(const korvane::soap::XmlShape& s) {
    return s.attributes > korvane::soap::MaxAttributesPerElement.count ||
           s.namespaceDeclarations > korvane::soap::MaxNamespaceDeclarationsPerElement.count ||
           s.namespacesInScope > korvane::soap::MaxNamespacesInScope.count ||
           s.depth > korvane::soap::MaxDepth.count ||
           s.elements > korvane::soap::MaxElements.count ||
           s.textLength > korvane::soap::MaxTextLength.bytes;
}

[[noreturn]] void Mismatch(const char* what, std::size_t scanned, std::size_t parsed) {
    std::fprintf(stderr, "scan and parser disagree on %s: %zu scanned, %zu parsed\n", what, scanned,
                 parsed);
    std::abort();
}

void IgnoreGenericError(void*, const char*, ...) {}

// Whether the text holds U+0000 in the encoding its first bytes show: two
// or four zero bytes on a character boundary in UTF-16 or UCS-4, a zero
// byte in any other encoding.
bool HoldsNulCharacter(std::string_view text) {
    const xmlCharEncoding encoding =
        text.size() >= 4
            ? xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(text.data()), 4)
            : XML_CHAR_ENCODING_NONE;
    std::size_t unit = 1;
    if (encoding == XML_CHAR_ENCODING_UTF16LE || encoding == XML_CHAR_ENCODING_UTF16BE) unit = 2;
    if (encoding == XML_CHAR_ENCODING_UCS4LE || encoding == XML_CHAR_ENCODING_UCS4BE ||
        encoding == XML_CHAR_ENCODING_UCS4_2143 || encoding == XML_CHAR_ENCODING_UCS4_3412) {
        unit = 4;
    }
    for (std::size_t at = 0; at + unit <= text.size(); at += unit) {
        if (text.substr(at, unit).find_first_not_of('\0') == std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    korvane::soap::EnsureXmlInitialised();
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);

    const korvane::soap::XmlShape shape = korvane::soap::MeasureXml(text);
    bool refused = false;
    try {
        korvane::soap::CheckXmlLimits(text);
    } catch (const korvane::EXmlLimitExceeded&) {
        refused = true;
    } catch (const korvane::EInvalidAnswer&) {
        refused = !shape.complete;  // a contradicted encoding: measured as incomplete
        if (!refused) std::abort();
    }
    if (shape.complete && refused != PassesALimit(shape)) std::abort();

    // libxml2 takes a NUL character (U+0000, in whatever encoding) for the
    // end of the input and reads no further; the scan goes on and may count
    // more, which only errs on the side of refusing. Such texts are not
    // compared.
    const bool endsAtNul = HoldsNulCharacter(text);

    // Within the limits libxml2's own cost stays small, so it may judge.
    if (!refused && shape.complete && !endsAtNul && size <= 65536) {
        const korvane::soap::XmlDocPtr doc(
            xmlReadMemory(text.data(), static_cast<int>(size), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (doc && !doc->intSubset && !doc->extSubset) {
            Seen seen;
            Walk(doc->children, 1, 0, seen);
            if (seen.elements != shape.elements)
                Mismatch("elements", shape.elements, seen.elements);
            if (seen.depth != shape.depth) Mismatch("depth", shape.depth, seen.depth);
            // A declaration libxml2 cannot take (a prefix that is no name, an
            // empty namespace) it keeps as an attribute: only texts without
            // any "xmlns" are held to the exact count.
            const bool declares = text.find("xmlns") != std::string_view::npos;
            if (declares ? seen.attributes > shape.attributes + shape.namespaceDeclarations
                         : seen.attributes != shape.attributes)
                Mismatch("attributes", shape.attributes, seen.attributes);
            if (seen.declarations > shape.namespaceDeclarations)
                Mismatch("declarations", shape.namespaceDeclarations, seen.declarations);
            if (seen.inScope > shape.namespacesInScope)
                Mismatch("declarations in scope", shape.namespacesInScope, seen.inScope);
        }
    }

    try {
        korvane::soap::ReadAnswer(text, "Result;Return");
    } catch (const korvane::Exception&) {
    }
    return 0;
}
