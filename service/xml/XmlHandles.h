// Owning handles for libxml2 objects (the one home of their deleters) and
// libxml2's one-time set-up. Each handle frees its object when it goes; none
// can be copied. Any thread may use them.
#pragma once

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace korvane::soap {

struct XmlDeleter {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
    void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
    void operator()(xmlCharEncodingHandler* handler) const noexcept {
        xmlCharEncCloseFunc(handler);
    }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDeleter>;
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, XmlDeleter>;
using XmlBufferPtr = std::unique_ptr<xmlBuffer, XmlDeleter>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlDeleter>;
// Closing a built-in handler does nothing; one made for iconv is freed.
using XmlEncodingHandlerPtr = std::unique_ptr<xmlCharEncodingHandler, XmlDeleter>;

// Runs libxml2's global set-up once; concurrent callers wait for it.
// Without it libxml2 sets itself up lazily on first use, and two threads
// making that first use at once race on its global mutexes. Every parse
// calls it first.
void EnsureXmlInitialised();

}  // namespace korvane::soap
