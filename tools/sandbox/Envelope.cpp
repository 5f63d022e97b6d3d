#include "Envelope.h"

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
    w.Element(std::string(operation) + "Result", result);
    w.End();
    return w.Finish();
}

std::string FaultEnvelope(std::string_view code, std::string_view message) {
    soap::XmlWriter w = StartEnvelope();
    w.Start(Soap(soap::element::Fault));
    w.Element(std::string(soap::element::FaultCode), Soap(code));
    w.Element(std::string(soap::element::FaultString), message);
    w.Element(std::string(soap::element::Detail), "");
    w.End();
    return w.Finish();
}

}  // namespace korvane::sandbox
