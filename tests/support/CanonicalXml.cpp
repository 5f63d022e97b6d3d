// Canonical text of an XML document: one line per element or text node,
// indented by depth. An element line is "{namespace}local" followed by its
// attributes, sorted, as {namespace}name="value"; a text line is the text in
// double quotes with CR, LF, tab, backslash and quote written as C escapes.
// Prefixes, namespace declarations, comments, processing instructions and
// white space between elements do not show, so two documents that mean the
// same give the same text, and a difference shows as a line diff.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/xml/XmlDocument.h"
#include "service/xsd/Lexical.h"
#include "tests/support/LoopbackServer.h"

namespace korvane::test {
namespace {

std::string AsString(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

std::string QualifiedName(const xmlNs* ns, const xmlChar* local) {
    std::string out = "{";
    if (ns != nullptr) out += AsString(ns->href);
    out += "}";
    out += AsString(local);
    return out;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

bool HasElementChild(const xmlNode* node) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return true;
    }
    return false;
}

void Write(const xmlNode* element, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += QualifiedName(element->ns, element->name);
    std::vector<std::string> attributes;
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        korvane::soap::XmlCharPtr value(xmlNodeListGetString(element->doc, a->children, 1));
        std::string text = QualifiedName(a->ns, a->name) + "=" +
                           Quoted(value ? reinterpret_cast<const char*>(value.get()) : "");
        attributes.push_back(std::move(text));
    }
    std::sort(attributes.begin(), attributes.end());
    for (const auto& a : attributes) out += " " + a;
    out += "\n";

    const bool mixed = HasElementChild(element);
    std::string text;  // adjacent text and CDATA nodes form one text line
    auto flushText = [&] {
        if (!text.empty() && !(mixed && korvane::soap::TrimWhiteSpace(text).empty())) {
            out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
            out += Quoted(text) + "\n";
        }
        text.clear();
    };
    for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
        switch (c->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                text += AsString(c->content);
                break;
            case XML_ELEMENT_NODE:
                flushText();
                Write(c, depth + 1, out);
                break;
            default:
                break;
        }
    }
    flushText();
}

}  // namespace

std::string CanonicalXml(std::string_view xml) {
    xmlInitParser();
    korvane::soap::XmlDocPtr doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        throw std::invalid_argument(
            "not well-formed XML: " +
            (error && error->message ? std::string(error->message) : std::string("(no message)")) +
            "\n" + std::string(xml));
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) throw std::invalid_argument("XML without a root element");
    std::string out;
    Write(root, 0, out);
    return out;
}

}  // namespace korvane::test
