#include "tests/service/ServiceTestSupport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <set>
#include <stdexcept>

#include "korvane/Errors.h"
#include "service/soap/Registry.h"
#include "service/soap/SoapVocabulary.h"
#include "service/xml/XmlDocument.h"
#include "service/xml/XmlWriter.h"

namespace korvane::test {
namespace {

std::string_view View(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::vector<const xmlNode*> ElementChildren(const xmlNode* node) {
    std::vector<const xmlNode*> out;
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    }
    return out;
}

}  // namespace

std::string El(std::string_view name, std::string_view text) {
    std::string n(name);
    return "<" + n + ">" + korvane::soap::EscapeXml(text) + "</" + n + ">";
}

std::string Nil(std::string_view name) { return "<" + std::string(name) + " xsi:nil=\"true\"/>"; }

std::string Arr(std::string_view name, std::initializer_list<std::string_view> items) {
    std::string n(name);
    std::string out = "<" + n + ">";
    for (auto item : items) out += El(korvane::soap::element::ArrayItem, item);
    return out + "</" + n + ">";
}

void ExpectDocumentStyleShape(const std::string& body, std::string_view nameSpace) {
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.front(), '<') << "white space before the XML";
    EXPECT_EQ(body.back(), '>') << "white space after the XML";
    EXPECT_EQ(body.find("SOAP-ENC"), std::string::npos) << body;
    EXPECT_EQ(body.find("encodingStyle"), std::string::npos) << body;

    korvane::soap::XmlDocPtr doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr,
                                               "UTF-8", XML_PARSE_NONET));
    ASSERT_TRUE(doc) << "request is not well-formed XML:\n" << body;
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    ASSERT_NE(envelope->ns, nullptr);
    EXPECT_EQ(View(envelope->ns->prefix), korvane::soap::prefix::Envelope);
    std::set<std::pair<std::string, std::string>> declared;
    for (const xmlNs* ns = envelope->nsDef; ns != nullptr; ns = ns->next) {
        declared.emplace(std::string(View(ns->prefix)), std::string(View(ns->href)));
    }
    const std::set<std::pair<std::string, std::string>> expected = {
        {std::string(korvane::soap::prefix::Envelope), std::string(korvane::soap::ns::Envelope)},
        {std::string(korvane::soap::prefix::XmlSchema), std::string(korvane::soap::ns::XmlSchema)},
        {std::string(korvane::soap::prefix::XmlSchemaInstance),
         std::string(korvane::soap::ns::XmlSchemaInstance)},
    };
    EXPECT_EQ(declared, expected);
    EXPECT_EQ(envelope->properties, nullptr) << "attributes on the envelope";

    auto envelopeChildren = ElementChildren(envelope);
    ASSERT_EQ(envelopeChildren.size(), 1u) << "the envelope holds the Body only";
    const xmlNode* bodyElement = envelopeChildren[0];
    ASSERT_NE(bodyElement->ns, nullptr);
    EXPECT_EQ(View(bodyElement->ns->prefix), korvane::soap::prefix::Envelope);
    auto operations = ElementChildren(bodyElement);
    ASSERT_EQ(operations.size(), 1u);
    const xmlNode* operation = operations[0];
    ASSERT_NE(operation->ns, nullptr);
    EXPECT_EQ(operation->ns->prefix, nullptr) << "operation element is prefixed";
    ASSERT_NE(operation->nsDef, nullptr) << "operation element declares no namespace";
    EXPECT_EQ(operation->nsDef->prefix, nullptr);
    EXPECT_EQ(View(operation->nsDef->href), nameSpace);
    EXPECT_EQ(operation->properties, nullptr) << "attributes on the operation element";

    for (const xmlNode* param : ElementChildren(operation)) {
        SCOPED_TRACE(std::string(View(param->name)));
        ASSERT_NE(param->ns, nullptr);
        EXPECT_EQ(param->ns->prefix, nullptr) << "parameter element is prefixed";
        EXPECT_EQ(param->nsDef, nullptr) << "parameter element declares a namespace";
        for (const xmlAttr* a = param->properties; a != nullptr; a = a->next) {
            const bool isNil = a->ns != nullptr &&
                               View(a->ns->href) == korvane::soap::ns::XmlSchemaInstance &&
                               View(a->name) == "nil";
            EXPECT_TRUE(isNil) << "unexpected attribute " << View(a->name);
        }
    }
}

LoopbackServer::Handler AnswerEveryCallWith(std::string result) {
    return [result = std::move(result)](const RecordedRequest& request) {
        return Reply{LoopbackServer::HttpReply(
                         200, "OK",
                         LoopbackServer::ResultEnvelope(CalledOperation(request.body), result,
                                                        NS_send::ServiceNamespace)),
                     Reply::Then::KeepAlive};
    };
}

std::vector<korvane::Value> SampleArgs(const korvane::OperationInfo& op) {
    return SampleArgs(op,
                      {" ä&<",
                       -7,
                       {"a", "b"},
                       {0x00, 0xFF},
                       korvane::OptionalDateTime(korvane::TXSDateTime(2026, 1, 2, 3, 4, 5))},
                      true);
}

std::string Outcome(const std::function<std::string()>& write) {
    try {
        return write();
    } catch (const korvane::ETextConversion& e) {
        return std::string("ETextConversion: ") + e.what();
    } catch (const korvane::EInvalidArgument& e) {
        return std::string("EInvalidArgument: ") + e.what();
    }
}

}  // namespace korvane::test
