#include "tests/cli/SentRequest.h"

#include <gtest/gtest.h>

#include "korvane/SOAP_Velmora.h"
#include "service/soap/SoapVocabulary.h"
#include "service/xml/XmlDocument.h"

namespace korvane::test {

// The first match wins if a name repeats. The reference points into params, so it must not outlive
// this object.
const SentParameter& SentOperation::Param(std::string_view paramName) const {
    for (const auto& p : params) {
        if (p.name == paramName) return p;
    }
    ADD_FAILURE() << "no parameter element " << paramName << " in " << name;
    // Static, because the caller gets a reference that must stay valid after the return.
    static const SentParameter none;
    return none;
}

SentOperation ReadOperation(const RecordedRequest& request) {
    SentOperation op;
    const korvane::soap::XmlDocPtr doc = korvane::soap::ParseXml(request.body);
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    const xmlNode* body = nullptr;
    for (xmlNode* child : korvane::soap::Elements(envelope)) {
        if (korvane::soap::Is(child, korvane::soap::ns::Envelope, korvane::soap::element::Body))
            body = child;
    }
    if (body == nullptr || korvane::soap::FirstElementChild(body) == nullptr) {
        ADD_FAILURE() << "no operation element in\n" << request.body;
        return op;
    }
    const xmlNode* element = korvane::soap::FirstElementChild(body);
    op.nameSpace = korvane::soap::NamespaceOf(element);
    op.name = korvane::soap::LocalName(element);
    for (xmlNode* child : korvane::soap::Elements(element)) {
        SentParameter p;
        p.name = korvane::soap::LocalName(child);
        p.text = korvane::soap::TextOf(child);
        for (xmlNode* item : korvane::soap::Elements(child))
            p.items.push_back(korvane::soap::TextOf(item));
        const korvane::soap::XmlCharPtr nil(
            xmlGetNsProp(child, reinterpret_cast<const xmlChar*>("nil"),
                         reinterpret_cast<const xmlChar*>(
                             std::string(korvane::soap::ns::XmlSchemaInstance).c_str())));
        p.nil = nil && std::string_view(reinterpret_cast<const char*>(nil.get())) == "true";
        op.params.push_back(std::move(p));
    }
    return op;
}

std::string Base64Of(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes. "Man"
    // is 0x4D616E, giving indexes 19, 22, 5, 46: "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += digits[(n >> s) & 63];
    }
    // One byte left gives two digits and "==", two give three and "=": "M" becomes "TQ==", "Ma"
    // becomes "TWE=".
    if (const auto rest = bytes.size() - i; rest > 0) {
        unsigned n = (unsigned char)bytes[i] << 16;
        if (rest == 2) n |= (unsigned char)bytes[i + 1] << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += rest == 2 ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string ResultReply(std::string_view operation, std::string_view result) {
    return LoopbackServer::HttpReply(
        200, "OK", LoopbackServer::ResultEnvelope(operation, result, NS_send::ServiceNamespace));
}

}  // namespace korvane::test
