#include "AnswerReader.h"

#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "Text.h"
#include "XmlDocument.h"

namespace soap {
namespace {

[[noreturn]] void Invalid(std::string_view message) {
    throw EInvalidAnswer(FormatMessage(message, {}));
}

// The child of a Fault with this local name (case ignored), or nullptr.
xmlNode* FaultPart(const xmlNode* fault, std::string_view name) {
    for (xmlNode* c : Elements(fault)) {
        if (NameEqualsNoCase(c, name)) return c;
    }
    return nullptr;
}

[[noreturn]] void RaiseFault(xmlDoc* doc, const xmlNode* fault) {
    auto text = [&](std::string_view name) {
        xmlNode* part = FaultPart(fault, name);
        return part ? Utf8ToLocal(TextOf(part)) : std::string();
    };
    xmlNode* detail = FaultPart(fault, element::Detail);
    throw ERemotableException(text(element::FaultString), text(element::FaultCode),
                              text(element::FaultActor),
                              detail ? Utf8ToLocal(InnerXml(doc, detail)) : std::string());
}

bool IsReturnName(const xmlNode* node, std::string_view returnNames) {
    while (!returnNames.empty()) {
        auto sep = returnNames.find(';');
        if (NameEqualsNoCase(node, returnNames.substr(0, sep))) return true;
        if (sep == std::string_view::npos) break;
        returnNames.remove_prefix(sep + 1);
    }
    return false;
}

const xmlNode* ResultElement(const xmlNode* response, std::string_view returnNames) {
    xmlNode* first = FirstElementChild(response);
    if (first && !NextElementSibling(first)) return first;
    for (xmlNode* c : Elements(response)) {
        if (IsReturnName(c, returnNames)) return c;
    }
    return nullptr;
}

}  // namespace

std::string ReadAnswer(std::string_view body, std::string_view returnNames) {
    XmlDocPtr doc = ParseXml(body);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) Invalid(message::InvalidResponse);
    if (!Is(root, ns::Envelope, element::Envelope)) {
        throw EInvalidAnswer(
            FormatMessage(message::WrongDocumentElement,
                          {ns::Envelope, element::Envelope, NamespaceOf(root), LocalName(root)}));
    }
    // An envelope with nothing in it (white space aside) carries no answer.
    if (!FirstElementChild(root)) Invalid(message::InvalidRequest);

    const xmlNode* body_ = nullptr;
    const xmlNode* header = nullptr;
    for (xmlNode* c : Elements(root)) {
        std::string_view name = LocalName(c);
        if (name == element::Body) {
            if (body_) Invalid(message::InvalidRequest);
            body_ = c;
        } else if (name == element::Header) {
            if (header) Invalid(message::InvalidRequest);
            // No header types are registered for any contract: entries are
            // accepted and not interpreted.
            header = c;
        }
    }
    // Without a Body there is no answer at all, which must not pass for an
    // empty result.
    if (!body_) Invalid(message::InvalidRequest);

    const xmlNode* first = FirstElementChild(body_);
    if (!first) return {};
    if (LocalName(first) == element::Fault) RaiseFault(doc.get(), first);
    const xmlNode* result = ResultElement(first, returnNames);
    return result ? Utf8ToLocal(TextOf(result)) : std::string();
}

}  // namespace soap
