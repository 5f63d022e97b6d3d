#include "tools/sandbox/soap/Envelope.h"

#include <string>

#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "service/xml/XmlWriter.h"

namespace korvane::sandbox {
namespace {

// The answer's own prefix for the envelope namespace; any prefix will do,
// this is the one services of this kind use.
constexpr std::string_view kEnvelopePrefix = "soap";

std::string Soap(std::string_view local) {
    return std::string(kEnvelopePrefix) + ":" + std::string(local);
}

// Answer texts quote what the client sent (a SOAPAction header, the XML
// parser's message about a broken body), which need not be UTF-8 or XML
// characters at all. Each byte that does not start one becomes U+FFFD, so
// the answer stays a well-formed envelope the client can read.
std::string XmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t len = korvane::soap::XmlCharLength(text, i)) {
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
korvane::soap::XmlWriter StartEnvelope() {
    korvane::soap::XmlWriter w;
    w.Start(Soap(korvane::soap::element::Envelope));
    w.Attribute("xmlns:" + std::string(kEnvelopePrefix), korvane::soap::ns::Envelope);
    w.Attribute("xmlns:xsi", korvane::soap::ns::XmlSchemaInstance);
    w.Attribute("xmlns:xsd", korvane::soap::ns::XmlSchema);
    w.Start(Soap(korvane::soap::element::Body));
    return w;
}

}  // namespace

std::string ResultEnvelope(std::string_view operation, std::string_view result,
                           std::string_view nameSpace) {
    korvane::soap::XmlWriter w = StartEnvelope();
    w.Start(std::string(operation) + "Response");
    w.Attribute("xmlns", nameSpace);
    w.Element(std::string(operation) + "Result", XmlText(result));
    w.End();
    return w.Finish();
}

std::string FaultEnvelope(std::string_view code, std::string_view message) {
    korvane::soap::XmlWriter w = StartEnvelope();
    w.Start(Soap(korvane::soap::element::Fault));
    w.Element(std::string(korvane::soap::element::FaultCode), Soap(code));
    w.Element(std::string(korvane::soap::element::FaultString), XmlText(message));
    w.Element(std::string(korvane::soap::element::Detail), "");
    w.End();
    return w.Finish();
}

}  // namespace korvane::sandbox
