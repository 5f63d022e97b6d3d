#include "tools/sandbox/ServiceDescription.h"

#include <libxml/tree.h>

#include <memory>

#include "service/Errors.h"
#include "service/soap/SoapVocabulary.h"
#include "service/xml/XmlDocument.h"

namespace korvane::sandbox {
namespace {

// Walks depth first through the elements below node; node itself is not tested. found is added to,
// not reset, so the caller starts it at 0.
void PointAddresses(xmlNode* node, const std::string& endpoint, int& found) {
    for (xmlNode* child : soap::Elements(node)) {
        if (soap::Is(child, soap::ns::WsdlSoap, "address")) {
            xmlSetProp(child, reinterpret_cast<const xmlChar*>("location"),
                       reinterpret_cast<const xmlChar*>(endpoint.c_str()));
            ++found;
        }
        PointAddresses(child, endpoint, found);
    }
}

}  // namespace

std::string ServiceDescriptionFor(const std::string& endpoint) {
    soap::XmlDocPtr doc = soap::ParseXml(EmbeddedWsdl());
    int found = 0;
    PointAddresses(xmlDocGetRootElement(doc.get()), endpoint, found);
    if (found == 0) throw soap::EInvalidAnswer("the embedded WSDL has no soap:address");
    xmlChar* raw = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &raw, &size, "utf-8");
    const soap::XmlCharPtr text(raw);
    if (!text) throw std::bad_alloc();
    return {reinterpret_cast<const char*>(text.get()), static_cast<std::size_t>(size)};
}

}  // namespace korvane::sandbox
