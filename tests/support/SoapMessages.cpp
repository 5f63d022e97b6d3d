#include "tests/support/SoapMessages.h"

#include "service/soap/SoapVocabulary.h"

namespace korvane::test {

std::string QuotedActionOf(std::string_view operation) {
    return "\"" + std::string(NS_send::ServiceNamespace) + "/" + std::string(operation) + "\"";
}

std::string SoapEnvelope(std::string_view body, std::string_view header) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
                      std::string(soap::ns::Envelope) + "\" xmlns:xsi=\"" +
                      std::string(soap::ns::XmlSchemaInstance) + "\" xmlns:xsd=\"" +
                      std::string(soap::ns::XmlSchema) + "\">";
    if (!header.empty()) out += "<soap:Header>" + std::string(header) + "</soap:Header>";
    return out + "<soap:Body>" + std::string(body) + "</soap:Body></soap:Envelope>";
}

std::string OperationElement(std::string_view operation, std::string_view children,
                             std::string_view nameSpace) {
    const std::string op(operation);
    return "<" + op + " xmlns=\"" + std::string(nameSpace) + "\">" + std::string(children) + "</" +
           op + ">";
}

std::string RequestEnvelope(std::string_view operation, std::string_view children,
                            std::string_view nameSpace) {
    return SoapEnvelope(OperationElement(operation, children, nameSpace));
}

}  // namespace korvane::test
