/*
 * Builds an XML document by appending to one string, and offers two stand-alone escaping
 * functions. Start leaves its tag open so that Attribute can add to it; the next Start, non-empty
 * Text or End writes the missing '>'. The names of open elements are kept as a stack, from which
 * End and Finish write the end tags. Finish closes what is still open and hands the string over,
 * so it comes last.
 */
#include "service/XmlWriter.h"

#include <stdexcept>

namespace soap {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Copies unescaped runs in one piece instead of character by character. For "a<b" the '<' at 1
// appends "a" and "&lt;" and sets plain to 2; the tail "b" follows after the loop.
void AppendText(std::string& out, std::string_view text) {
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view ref;
        switch (text[i]) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = "&quot;";
                break;
            case '\r':
                ref = "&#13;";
                break;
            default:
                continue;
        }
        out.append(text.substr(plain, i - plain)).append(ref);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

// Tab and line feed need references here, unlike in element text: a reading parser turns the bare
// characters in an attribute value into spaces.
void AppendAttributeValue(std::string& out, std::string_view value) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::string_view ref;
        switch (value[i]) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = "&quot;";
                break;
            case '\t':
                ref = "&#9;";
                break;
            case '\n':
                ref = "&#10;";
                break;
            case '\r':
                ref = "&#13;";
                break;
            default:
                continue;
        }
        out.append(value.substr(plain, i - plain)).append(ref);
        plain = i + 1;
    }
    out.append(value.substr(plain));
}

}  // namespace

XmlWriter::XmlWriter(std::size_t expectedSize) {
    // expectedSize is a capacity hint for what follows the declaration; a longer document still
    // grows the string.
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
    // openNames_ holds the open names end to end and openAt_ where each begins. After Start("a")
    // and Start("bc") they are "abc" and {0, 1}, so EndTag reads "bc" from 1 and cuts back to "a".
    openAt_.push_back(openNames_.size());
    openNames_.append(name);
    inStartTag_ = true;
}

void XmlWriter::Attribute(std::string_view name, std::string_view value) {
    if (!inStartTag_) throw std::logic_error("XmlWriter: attribute outside a start tag");
    out_.append(" ").append(name).append("=\"");
    AppendAttributeValue(out_, value);
    out_ += '"';
}

void XmlWriter::Text(std::string_view utf8) {
    // Empty text leaves the start tag open, so attributes may still follow it.
    if (utf8.empty()) return;
    CloseStartTag();
    AppendText(out_, utf8);
}

// Needs an open element, since back() on an empty vector is undefined; End and Finish both check
// first.
void XmlWriter::EndTag() {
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
        // Only the innermost element can still be in its start tag, and it is closed as an empty
        // one. Start("a"), Start("b"), Finish gives <a><b/></a>, whereas End would have written
        // <b></b>.
        if (inStartTag_) {
            out_.append("/>");
            inStartTag_ = false;
            openNames_.resize(openAt_.back());
            openAt_.pop_back();
        } else {
            EndTag();
        }
    }
    return std::move(out_);
}

namespace {

std::string Escape(std::string_view text, bool escapeQuotes, bool escapeCR) {
    std::string out;
    // Each character yields at least one, so the input length is a lower bound for the result.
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
