#include "Envelope.h"

#include <libxml/xmlwriter.h>

#include <memory>
#include <stdexcept>

#include "SoapVocabulary.h"

namespace korvane::sandbox {
namespace {

struct BufferDeleter {
    void operator()(xmlBuffer* b) const noexcept { xmlBufferFree(b); }
};
struct WriterDeleter {
    void operator()(xmlTextWriter* w) const noexcept { xmlFreeTextWriter(w); }
};

// The answer's own prefix for the envelope namespace; any prefix will do,
// this is the one services of this kind use.
constexpr std::string_view kEnvelopePrefix = "soap";

class Writer {
  public:
    Writer() : buffer_(xmlBufferCreate()) {
        if (!buffer_) throw std::bad_alloc();
        writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
        if (!writer_) throw std::bad_alloc();
        Check(xmlTextWriterStartDocument(writer_.get(), "1.0", "utf-8", nullptr));
        Start(Soap(soap::element::Envelope));
        Attribute("xmlns:" + std::string(kEnvelopePrefix), soap::ns::Envelope);
        Attribute("xmlns:xsi", soap::ns::XmlSchemaInstance);
        Attribute("xmlns:xsd", soap::ns::XmlSchema);
        Start(Soap(soap::element::Body));
    }

    static std::string Soap(std::string_view local) {
        return std::string(kEnvelopePrefix) + ":" + std::string(local);
    }
    void Start(const std::string& name) {
        Check(xmlTextWriterStartElement(writer_.get(), BadCast(name.c_str())));
    }
    void Attribute(const std::string& name, std::string_view value) {
        const std::string v(value);
        Check(
            xmlTextWriterWriteAttribute(writer_.get(), BadCast(name.c_str()), BadCast(v.c_str())));
    }
    void Element(const std::string& name, std::string_view text) {
        Start(name);
        if (!text.empty()) {
            const std::string t(text);
            Check(xmlTextWriterWriteString(writer_.get(), BadCast(t.c_str())));
        }
        Check(xmlTextWriterEndElement(writer_.get()));
    }
    void End() { Check(xmlTextWriterEndElement(writer_.get())); }

    std::string Finish() {
        Check(xmlTextWriterEndDocument(writer_.get()));
        writer_.reset();  // flushes into the buffer
        return {reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                static_cast<std::size_t>(xmlBufferLength(buffer_.get()))};
    }

  private:
    static const xmlChar* BadCast(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
    static void Check(int rc) {
        if (rc < 0) throw std::runtime_error("XML writer failed");
    }
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer_;
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer_;
};

}  // namespace

std::string ResultEnvelope(std::string_view operation, std::string_view result,
                           std::string_view nameSpace) {
    Writer w;
    w.Start(std::string(operation) + "Response");
    w.Attribute("xmlns", nameSpace);
    w.Element(std::string(operation) + "Result", result);
    w.End();
    return w.Finish();
}

std::string FaultEnvelope(std::string_view code, std::string_view message) {
    Writer w;
    w.Start(Writer::Soap(soap::element::Fault));
    w.Element(std::string(soap::element::FaultCode), Writer::Soap(code));
    w.Element(std::string(soap::element::FaultString), message);
    w.Element(std::string(soap::element::Detail), "");
    w.End();
    return w.Finish();
}

}  // namespace korvane::sandbox
