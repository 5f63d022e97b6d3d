#include "Envelope.h"

#include <string>

#include "SoapVocabulary.h"
#include "XmlWriter.h"

namespace korvane::sandbox {
namespace {

// The answer's own prefix for the envelope namespace; any prefix will do,
// this is the one services of this kind use.
constexpr std::string_view kEnvelopePrefix = "soap";

std::string Soap(std::string_view local) {
    return std::string(kEnvelopePrefix) + ":" + std::string(local);
}

// Length of the UTF-8 sequence at text[i] when it is a character XML 1.0
// can carry (tab, LF, CR, U+0020 up, no surrogates, U+FFFE or U+FFFF), else 0.
std::size_t XmlCharAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    std::size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF) {
        return 0;
    }
    return len;
}

// Answer texts quote what the client sent (a SOAPAction header, the XML
// parser's message about a broken body), which need not be UTF-8 or XML
// characters at all. Each byte that does not start one becomes U+FFFD, so
// the answer stays a well-formed envelope the client can read.
std::string XmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t len = XmlCharAt(text, i)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// Opens Envelope and Body; Finish closes them.
soap::XmlWriter StartEnvelope() {
    soap::XmlWriter w;
    w.Start(Soap(soap::element::Envelope));
    w.Attribute("xmlns:" + std::string(kEnvelopePrefix), soap::ns::Envelope);
    w.Attribute("xmlns:xsi", soap::ns::XmlSchemaInstance);
    w.Attribute("xmlns:xsd", soap::ns::XmlSchema);
    w.Start(Soap(soap::element::Body));
    return w;
}

}  // namespace

std::string ResultEnvelope(std::string_view operation, std::string_view result,
                           std::string_view nameSpace) {
    soap::XmlWriter w = StartEnvelope();
    w.Start(std::string(operation) + "Response");
    w.Attribute("xmlns", nameSpace);
    w.Element(std::string(operation) + "Result", XmlText(result));
    w.End();
    return w.Finish();
}

std::string FaultEnvelope(std::string_view code, std::string_view message) {
    soap::XmlWriter w = StartEnvelope();
    w.Start(Soap(soap::element::Fault));
    w.Element(std::string(soap::element::FaultCode), Soap(code));
    w.Element(std::string(soap::element::FaultString), XmlText(message));
    w.Element(std::string(soap::element::Detail), "");
    w.End();
    return w.Finish();
}

}  // namespace korvane::sandbox
