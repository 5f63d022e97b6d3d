// Owning handles for libxml2's XML Schema objects, for the tests that let
// libxml2 judge our documents against a schema (the library itself never
// validates). Each frees its object when it goes; none can be copied.
#pragma once

#include <libxml/xmlschemas.h>

#include <memory>

namespace korvane::test {

struct XmlSchemaDeleter {
    void operator()(xmlSchemaParserCtxt* ctxt) const noexcept { xmlSchemaFreeParserCtxt(ctxt); }
    void operator()(xmlSchema* schema) const noexcept { xmlSchemaFree(schema); }
    void operator()(xmlSchemaValidCtxt* ctxt) const noexcept { xmlSchemaFreeValidCtxt(ctxt); }
};
using XmlSchemaParserCtxtPtr = std::unique_ptr<xmlSchemaParserCtxt, XmlSchemaDeleter>;
using XmlSchemaPtr = std::unique_ptr<xmlSchema, XmlSchemaDeleter>;
using XmlSchemaValidCtxtPtr = std::unique_ptr<xmlSchemaValidCtxt, XmlSchemaDeleter>;

}  // namespace korvane::test
