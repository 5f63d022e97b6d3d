/*
 * Builds an XML document by appending to a single string. A start tag is left without its closing
 * bracket until content, a child or an end follows, which lets attributes be added and lets Finish
 * shorten an empty element. Open element names lie end to end in one string, with a stack of
 * offsets, so an end tag copies the tail of that string and cuts it off. Element and attribute
 * names are written as given, without escaping.
 */
#include "service/xml/XmlWriter.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace korvane::soap {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// For each byte, the reference it is written as, or nothing.
using EscapeTable = std::array<std::string_view, 256>;

// Every character any table escapes, with its reference.
constexpr std::pair<char, std::string_view> kReferences[] = {
    {'&', "&amp;"},   {'<', "&lt;"},  {'>', "&gt;"},   {'"', "&quot;"},
    {'\'', "&apos;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"},
};

// The table that escapes the characters of `escaped`.
constexpr EscapeTable MakeTable(std::string_view escaped) {
    // An entry left empty means the byte is copied as it is. That holds for all bytes from 0x80
    // up, so multi-byte UTF-8 sequences pass through whole.
    EscapeTable table{};
    for (const auto& [c, ref] : kReferences) {
        if (escaped.find(c) != std::string_view::npos) table[static_cast<unsigned char>(c)] = ref;
    }
    return table;
}

constexpr EscapeTable kText = MakeTable("&<>\"\r");
constexpr EscapeTable kAttributeValue = MakeTable("&<>\"\t\n\r");
constexpr EscapeTable kTextKeepQuotes = MakeTable("&<>\r");
constexpr EscapeTable kMarkup = MakeTable("&<>\r\"'");

const EscapeTable& TableOf(Escapes escapes) {
    switch (escapes) {
        case Escapes::Text:
            return kText;
        case Escapes::AttributeValue:
            return kAttributeValue;
        case Escapes::TextKeepQuotes:
            return kTextKeepQuotes;
        case Escapes::Markup:
            return kMarkup;
    }
    return kMarkup;
}

}  // namespace

XmlWriter::XmlWriter(std::size_t expectedSize) {
    out_.reserve(kDeclaration.size() + expectedSize);
    out_.append(kDeclaration);
    openNames_.reserve(64);
    openAt_.reserve(8);
}

void XmlWriter::CloseStartTag() {
    if (inStartTag_) {
        out_ += '>';
        inStartTag_ = false;
    }
}

void XmlWriter::Start(std::string_view name) {
    CloseStartTag();
    out_.append("<").append(name);
    openAt_.push_back(openNames_.size());
    openNames_.append(name);
    inStartTag_ = true;
}

void XmlWriter::Attribute(std::string_view name, std::string_view value) {
    if (!inStartTag_) throw std::logic_error("XmlWriter: attribute outside a start tag");
    out_.append(" ").append(name).append("=\"");
    AppendEscaped(out_, value, Escapes::AttributeValue);
    out_ += '"';
}

void XmlWriter::Text(std::string_view utf8) {
    // Returning before CloseStartTag keeps the tag open, so after empty text an attribute may
    // still follow and Finish can still write the short empty form.
    if (utf8.empty()) return;
    CloseStartTag();
    AppendEscaped(out_, utf8, Escapes::Text);
}

void XmlWriter::EndTag() {
    // Needs an open element, which both callers check. With a and bc open, openNames_ is "abc" and
    // openAt_ holds 0 and 1: the tail from 1 gives bc, and the resize leaves "a".
    const std::size_t at = openAt_.back();
    out_.append("</").append(std::string_view(openNames_).substr(at)).append(">");
    openNames_.resize(at);
    openAt_.pop_back();
}

void XmlWriter::End() {
    if (openAt_.empty()) throw std::logic_error("XmlWriter: no element to end");
    CloseStartTag();
    EndTag();
}

std::string XmlWriter::Finish() {
    while (!openAt_.empty()) {
        if (inStartTag_) {
            out_.append("/>");
            inStartTag_ = false;
            openNames_.resize(openAt_.back());
            openAt_.pop_back();
        } else {
            EndTag();
        }
    }
    // A member is not moved by a plain return, so without std::move the whole document would be
    // copied.
    return std::move(out_);
}

void AppendEscaped(std::string& out, std::string_view text, Escapes escapes) {
    const EscapeTable& table = TableOf(escapes);
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view ref = table[static_cast<unsigned char>(text[i])];
        if (ref.empty()) continue;
        out.append(text.substr(plain, i - plain)).append(ref);
        plain = i + 1;
    }
    // Copies the run after the last reference, or the whole text when nothing was escaped.
    out.append(text.substr(plain));
}

std::string EscapeXml(std::string_view text, Quotes quotes) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text, quotes == Quotes::Escape ? Escapes::Markup : Escapes::TextKeepQuotes);
    return out;
}

}  // namespace korvane::soap
