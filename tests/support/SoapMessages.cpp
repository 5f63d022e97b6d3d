/*
 * Builds SOAP requests and answers by plain string concatenation, nesting an operation element in
 * an envelope, and reads the operation's name back out of a request by text search. No XML parser
 * is involved, so nothing here escapes or validates the text.
 */
#include "tests/support/SoapMessages.h"

#include "service/soap/SoapVocabulary.h"

namespace korvane::test {

std::string QuotedActionOf(std::string_view operation) {
    return "\"" + std::string(NS_send::ServiceNamespace) + "/" + std::string(operation) + "\"";
}

std::string SoapEnvelope(std::string_view body, std::string_view header) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" +
                      std::string(korvane::soap::ns::Envelope) + "\" xmlns:xsi=\"" +
                      std::string(korvane::soap::ns::XmlSchemaInstance) + "\" xmlns:xsd=\"" +
                      std::string(korvane::soap::ns::XmlSchema) + "\">";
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

std::string CalledOperation(std::string_view requestBody) {
    // The Body's start tag, whatever its prefix, then the next start tag.
    std::size_t at = 0;
    // Accepts "Body" only as a whole tag name: ':' or '<' must precede it and '>' or a space
    // follow, so "<BodyText>" is passed over. On a match, at stands just past the word.
    while ((at = requestBody.find("Body", at)) != std::string_view::npos) {
        const char before = at > 0 ? requestBody[at - 1] : ' ';
        at += 4;
        if ((before == ':' || before == '<') && at < requestBody.size() &&
            (requestBody[at] == '>' || requestBody[at] == ' '))
            break;
    }
    if (at == std::string_view::npos) return {};
    at = requestBody.find('<', at);
    if (at == std::string_view::npos) return {};
    // The '/' in the set ends the name in "<send/>" and also makes an empty Body yield an empty
    // name, since the next tag is then "</soap:Body>" and the search stops at its first character.
    const std::size_t end = requestBody.find_first_of(" />\t\r\n", at + 1);
    std::string name(requestBody.substr(at + 1, end - at - 1));
    // Drops a namespace prefix, so "m:send" gives "send".
    if (const auto colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
    return name;
}

}  // namespace korvane::test
