// Limits on XML from outside (answers, WSDL documents, the sandbox's
// requests, traced bodies) and the scan that enforces them. Every reader of
// outside XML goes through ParseXml or ReadAnswer, which run the scan over
// the whole text before libxml2 parses any of it.
//
// Why a scan of its own: libxml2 compares the attributes and the namespace
// declarations of one start tag pairwise, and looks each prefix up through
// every declaration in scope, before it reports the tag to anyone. One tag
// with 70 000 attributes costs seconds of CPU that no callback can cut
// short. The scan is linear: it walks the markup once (in the encoding the
// parser will read, converting through libxml2's own converters where that
// is not UTF-8) and counts. The values are far above anything a gateway,
// a WSDL document or a request of this contract holds.
//
// No state; any thread may scan, several at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::soap {

struct XmlCount {
    std::size_t count;
};
struct XmlBytes {
    std::size_t bytes;
};

// Attributes of one element, namespace declarations not counted.
inline constexpr XmlCount MaxAttributesPerElement{256};
// xmlns and xmlns:prefix attributes of one element.
inline constexpr XmlCount MaxNamespaceDeclarationsPerElement{256};
// Declarations in scope at one element (its own and its ancestors'): each
// prefixed name is looked up through all of them.
inline constexpr XmlCount MaxNamespacesInScope{1024};
// Nesting, the root element being at depth 1; the same depth libxml2 holds
// to by itself, here with a message that names it.
inline constexpr XmlCount MaxDepth{256};
// Elements in the whole document.
inline constexpr XmlCount MaxElements{1'000'000};
// One run of character data: text between two tags, comments or processing
// instructions, CDATA sections included.
// As large as the answer cap, so a result string may use all of an answer.
inline constexpr XmlBytes MaxTextLength{64u * 1024u * 1024u};

// What a scan saw: the largest count per element, in scope, the deepest
// nesting, the number of elements, the longest run of character data.
// complete is false when the scan stopped early (at a document type
// declaration or where the text cannot be decoded): the parser stops there
// too, so nothing after it is ever parsed.
struct XmlShape {
    std::size_t attributes = 0;
    std::size_t namespaceDeclarations = 0;
    std::size_t namespacesInScope = 0;
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t textLength = 0;
    bool complete = true;
};

// Throws EXmlLimitExceeded at the first place where `document` passes one
// of the limits above. Says nothing about well-formedness; that is the
// parser's to judge.
void CheckXmlLimits(std::string_view document);

// The same scan without limits, for tests and fuzzing.
XmlShape MeasureXml(std::string_view document);

}  // namespace korvane::soap
