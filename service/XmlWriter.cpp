#include "XmlWriter.h"

#include <stdexcept>

#include "Lexical.h"
#include "XmlDocument.h"

namespace soap {
namespace {

void Check(int rc) {
    if (rc < 0) throw std::runtime_error("XML writer failed");
}

// libxml2 wants NUL-terminated strings; views are copied first.
struct Z {
    explicit Z(std::string_view s) : text(s) {}
    operator const xmlChar*() const { return reinterpret_cast<const xmlChar*>(text.c_str()); }
    std::string text;
};

}  // namespace

XmlWriter::XmlWriter() : buffer_((EnsureXmlInitialised(), xmlBufferCreate())) {
    if (!buffer_) throw std::bad_alloc();
    writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
    if (!writer_) throw std::bad_alloc();
    Check(xmlTextWriterStartDocument(writer_.get(), "1.0", "utf-8", nullptr));
}

void XmlWriter::Start(std::string_view name) {
    Check(xmlTextWriterStartElement(writer_.get(), Z(name)));
}

void XmlWriter::Attribute(std::string_view name, std::string_view value) {
    Check(xmlTextWriterWriteAttribute(writer_.get(), Z(name), Z(value)));
}

void XmlWriter::Text(std::string_view utf8) {
    if (!utf8.empty()) Check(xmlTextWriterWriteString(writer_.get(), Z(utf8)));
}

void XmlWriter::End() { Check(xmlTextWriterFullEndElement(writer_.get())); }

std::string XmlWriter::Finish() {
    Check(xmlTextWriterEndDocument(writer_.get()));
    writer_.reset();  // flushes into the buffer
    std::string_view text(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                          static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
    return std::string(TrimWhiteSpace(text));
}

namespace {

std::string Escape(std::string_view text, bool escapeQuotes, bool escapeCR) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += escapeCR ? "&#13;" : "\r";
                break;
            case '"':
                out += escapeQuotes ? "&quot;" : "\"";
                break;
            case '\'':
                out += escapeQuotes ? "&apos;" : "'";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string EscapeXml(std::string_view text, Quotes quotes) {
    return Escape(text, quotes == Quotes::Escape, true);
}

std::string EscapeHtml(std::string_view text) { return Escape(text, true, false); }

}  // namespace soap
