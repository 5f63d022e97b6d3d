/*
 * Finds the first title element in the opening part of an HTML page and returns its text with
 * white space collapsed. libxml2 builds a tree from that part, a recursive search walks it, and a
 * missing tree, title or content gives an empty string.
 */
#include "service/xml/HtmlTitle.h"

#include <libxml/HTMLparser.h>

#include <algorithm>

#include "service/xml/XmlHandles.h"

namespace korvane::soap {
namespace {

// Enough for the head of any usual page.
constexpr std::size_t kReadAtMost = 64 * 1024;

// Searches depth first in document order: a node's children come before its next sibling.
const xmlNode* FindTitle(const xmlNode* node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>("title")) == 0) return node;
        if (const xmlNode* inside = FindTitle(node->children)) return inside;
    }
    return nullptr;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

std::string HtmlTitle(std::string_view page) {
    EnsureXmlInitialised();
    const std::string_view head = page.substr(0, std::min(page.size(), kReadAtMost));
    constexpr int options =
        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS;
    const XmlDocPtr doc(
        htmlReadMemory(head.data(), static_cast<int>(head.size()), nullptr, nullptr, options));
    if (!doc) return {};
    const xmlNode* title = FindTitle(xmlDocGetRootElement(doc.get()));
    if (!title) return {};
    const XmlCharPtr content(xmlNodeGetContent(title));
    if (!content) return {};
    std::string text;
    bool space = false;
    for (const char* c = reinterpret_cast<const char*>(content.get()); *c; ++c) {
        if (IsSpace(*c)) {
            // A pending space is written only before a later visible character, so leading and
            // trailing runs vanish: " Not  Found " gives "Not Found".
            space = !text.empty();
            continue;
        }
        if (space) text += ' ';
        space = false;
        text += *c;
    }
    return text;
}

}  // namespace korvane::soap
