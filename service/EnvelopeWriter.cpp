#include "EnvelopeWriter.h"

#include <libxml/xmlwriter.h>

#include <memory>
#include <stdexcept>

#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "Text.h"

namespace soap {
namespace {

struct BufferDeleter {
    void operator()(xmlBuffer* b) const noexcept { xmlBufferFree(b); }
};
struct WriterDeleter {
    void operator()(xmlTextWriter* w) const noexcept { xmlFreeTextWriter(w); }
};

const xmlChar* X(std::string_view s) = delete;  // views are not NUL-terminated
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// XML 1.0 can carry tab, LF, CR and everything from U+0020 on except
// U+FFFE and U+FFFF; anything else would make the request ill-formed.
void RequireXmlChars(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        bool bad =
            (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
             (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE);
        if (bad) {
            throw ETextConversion(FormatMessage(
                message::TextNotXml,
                {"Byte " + std::to_string(i + 1) + " von " + std::to_string(utf8.size())}));
        }
    }
}

class Writer {
  public:
    Writer() : buffer_(xmlBufferCreate()) {
        if (!buffer_) throw std::bad_alloc();
        writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
        if (!writer_) throw std::bad_alloc();
    }

    void StartDocument() {
        Check(xmlTextWriterStartDocument(writer_.get(), "1.0", "utf-8", nullptr));
    }
    void Start(const std::string& name) {
        Check(xmlTextWriterStartElement(writer_.get(), X(name)));
    }
    void Attribute(const std::string& name, const std::string& value) {
        Check(xmlTextWriterWriteAttribute(writer_.get(), X(name), X(value)));
    }
    // Text is escaped by the writer: & < > and CR (as &#13;, so a CR LF
    // survives the receiving parser's line-end normalisation).
    void Text(const std::string& utf8) {
        if (!utf8.empty()) Check(xmlTextWriterWriteString(writer_.get(), X(utf8)));
    }
    // Ends with an explicit end tag, so an empty value reads <Name></Name>.
    void End() { Check(xmlTextWriterFullEndElement(writer_.get())); }

    std::string Finish() {
        Check(xmlTextWriterEndDocument(writer_.get()));
        writer_.reset();  // flushes into the buffer
        std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                         static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
        auto first = text.find_first_not_of(" \t\r\n");
        auto last = text.find_last_not_of(" \t\r\n");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

  private:
    static void Check(int rc) {
        if (rc < 0) throw std::runtime_error("XML writer failed");
    }
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer_;
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer_;
};

std::string WireText(const std::string& programText) {
    std::string utf8 = LocalToUtf8(programText);
    RequireXmlChars(utf8);
    return utf8;
}

void WriteValue(Writer& w, const ParamInfo& param, const Value& value) {
    const std::string name(param.name);
    w.Start(name);
    switch (param.type) {
        case ParamType::String:
            w.Text(WireText(std::get<std::string>(value)));
            break;
        case ParamType::Int:
            w.Text(std::to_string(std::get<std::int32_t>(value)));
            break;
        case ParamType::ByteArray:
            w.Text(EncodeBase64(std::get<TByteDynArray>(value)));
            break;
        case ParamType::DateTime:
            // An absent date keeps its element, marked nil: a schema-validating
            // server finds every parameter element it expects (the service
            // description declares the dates nillable), where a left-out
            // element would break the sequence of required elements.
            if (const auto& date = std::get<OptionalDateTime>(value)) {
                w.Text(date->ToString());
            } else {
                w.Attribute(std::string(prefix::XmlSchemaInstance) + ":nil", "true");
            }
            break;
        case ParamType::StringArray:
            // Items are elements named "string" in the service namespace (the
            // default namespace here), as services of this kind expect.
            for (const std::string& item : std::get<TStringDynArray>(value)) {
                w.Start(std::string(element::ArrayItem));
                w.Text(WireText(item));
                w.End();
            }
            break;
    }
    w.End();
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = bytes[i] << 16;
        if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const Value> args,
                                 std::string_view nameSpace) {
    if (args.size() != op.params.size()) {
        throw std::invalid_argument(std::string(op.name) + ": " + std::to_string(op.params.size()) +
                                    " Argumente erwartet, " + std::to_string(args.size()) +
                                    " erhalten");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (TypeOf(args[i]) != op.params[i].type) {
            throw std::invalid_argument(std::string(op.name) + ": Argument " +
                                        std::string(op.params[i].name) + " hat nicht den Typ " +
                                        std::string(ParamTypeName(op.params[i].type)));
        }
    }

    const std::string envelope = std::string(prefix::Envelope) + ":";
    Writer w;
    w.StartDocument();
    w.Start(envelope + std::string(element::Envelope));
    w.Attribute("xmlns:" + std::string(prefix::Envelope), std::string(ns::Envelope));
    w.Attribute("xmlns:" + std::string(prefix::XmlSchema), std::string(ns::XmlSchema));
    w.Attribute("xmlns:" + std::string(prefix::XmlSchemaInstance),
                std::string(ns::XmlSchemaInstance));
    w.Start(envelope + std::string(element::Body));
    w.Start(std::string(op.name));
    w.Attribute("xmlns", std::string(nameSpace));
    for (std::size_t i = 0; i < args.size(); ++i) WriteValue(w, op.params[i], args[i]);
    w.End();  // operation
    w.End();  // Body
    w.End();  // Envelope
    return w.Finish();
}

}  // namespace soap
