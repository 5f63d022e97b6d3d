#include "tools/cli/TraceRedaction.h"

#include <libxml/xmlsave.h>

#include <algorithm>

#include "service/Errors.h"
#include "service/http/MaskedURL.h"
#include "service/text/Text.h"
#include "service/xml/XmlDocument.h"
#include "service/xml/XmlWriter.h"
#include "service/xsd/Lexical.h"
#include "tools/cli/Arguments.h"

namespace korvane::cli {
namespace {

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (auto pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size())) {
        text.replace(pos, what.size(), with);
    }
}

void RedactTree(xmlNode* node) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            if (IsPasswordLike(reinterpret_cast<const char*>(attr->name))) {
                xmlNodeSetContent(reinterpret_cast<xmlNode*>(attr),
                                  reinterpret_cast<const xmlChar*>(Redacted.data()));
            }
        }
        if (IsPasswordLike(soap::LocalName(node))) {
            // Replaces every child, text, CDATA or markup alike.
            xmlNodeSetContent(node, reinterpret_cast<const xmlChar*>(Redacted.data()));
        } else {
            RedactTree(node->children);
        }
    }
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// For bodies libxml2 will not parse: hides the content of <name ...>...</name>
// wherever name holds "pass".
std::string RedactByScan(std::string_view body) {
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const auto open = body.find('<', pos);
        if (open == std::string_view::npos) break;
        std::size_t nameEnd = open + 1;
        while (nameEnd < body.size() && IsNameChar(body[nameEnd])) ++nameEnd;
        const std::string_view name = body.substr(open + 1, nameEnd - open - 1);
        const auto tagEnd = body.find('>', nameEnd);
        if (name.empty() || tagEnd == std::string_view::npos || body[tagEnd - 1] == '/' ||
            !IsPasswordLike(name)) {
            out.append(body.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        const std::string closing = "</" + std::string(name);
        const auto close = body.find(closing, tagEnd);
        out.append(body.substr(pos, tagEnd + 1 - pos));
        out.append(Redacted);
        pos = close == std::string_view::npos ? body.size() : close;
    }
    if (pos < body.size()) out.append(body.substr(pos));
    return out;
}

}  // namespace

void SecretSet::Add(std::string_view secret) {
    if (secret.empty()) return;
    std::vector<std::string> forms{std::string(secret)};
    try {
        forms.push_back(soap::LocalToUtf8(secret));
    } catch (const soap::ETextConversion&) {
        // Not text in this locale: it never reached the wire as UTF-8 either.
    }
    for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
        forms.push_back(soap::EscapeXml(forms[i], soap::Quotes::Keep));
        forms.push_back(soap::EscapeXml(forms[i], soap::Quotes::Escape));
    }
    for (auto& form : forms) {
        if (std::find(spellings_.begin(), spellings_.end(), form) == spellings_.end()) {
            spellings_.push_back(std::move(form));
        }
    }
    // Longest first, so an escaped spelling goes before the raw text inside it.
    std::stable_sort(
        spellings_.begin(), spellings_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretSet::Scrub(std::string text) const {
    for (const auto& spelling : spellings_) ReplaceAll(text, spelling, Redacted);
    return text;
}

std::string RedactHead(std::string_view head) {
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
        auto end = head.find('\n', pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = end + 1;

        const auto colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        if (colon != std::string_view::npos && (soap::EqualsNoCase(name, "Authorization") ||
                                                soap::EqualsNoCase(name, "Proxy-Authorization"))) {
            out.append(name).append(": ").append(Redacted);
        } else {
            out.append(line);
        }
        out += '\n';
    }
    return out;
}

std::string RedactBody(std::string_view body) {
    if (soap::TrimWhiteSpace(body).empty()) return std::string(body);
    soap::XmlDocPtr doc;
    try {
        doc = soap::ParseXml(body);
    } catch (const soap::Exception&) {
        return RedactByScan(body);
    }
    RedactTree(xmlDocGetRootElement(doc.get()));

    const soap::XmlBufferPtr buffer(xmlBufferCreate());
    const int options = body.starts_with("<?xml") ? 0 : XML_SAVE_NO_DECL;
    {
        const soap::XmlSaveCtxtPtr save(xmlSaveToBuffer(buffer.get(), "UTF-8", options));
        if (!save || xmlSaveDoc(save.get(), doc.get()) < 0) return RedactByScan(body);
    }  // closing the context flushes it into the buffer
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                    static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    while (out.ends_with('\n')) out.pop_back();
    return out;
}

soap::TraceSink MakeRedactingTrace(std::ostream& out, std::shared_ptr<const SecretSet> secrets) {
    auto write = [&out, secrets](std::string_view head, std::string_view body) {
        std::string headText = RedactHead(head);
        while (headText.ends_with("\n\n")) headText.pop_back();
        // Lines and tabs as they are; any other control character (a
        // terminal escape in a reason phrase, a CR in a body) shown escaped;
        // credentials inside URLs masked.
        out << soap::EscapeControlChars(soap::MaskUserInfo(secrets->Scrub(std::move(headText))),
                                        "\n\t")
            << '\n';
        if (!body.empty()) {
            out << soap::EscapeControlChars(soap::MaskUserInfo(secrets->Scrub(RedactBody(body))),
                                            "\n\t")
                << '\n';
        }
        out << '\n' << std::flush;
    };
    return soap::TraceSink{write, write};
}

}  // namespace korvane::cli
