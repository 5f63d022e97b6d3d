#include "EnvelopeWriter.h"

#include <stdexcept>

#include "Base64.h"
#include "SoapErrors.h"
#include "SoapVocabulary.h"
#include "Text.h"
#include "XmlWriter.h"

namespace soap {
namespace {

// Only characters XML 1.0 can carry: anything else would make the request
// ill-formed.
void RequireXmlChars(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len = XmlCharLength(utf8, i);
        if (len == 0) {
            throw ETextConversion(FormatMessage(
                message::TextNotXml,
                {"Byte " + std::to_string(i + 1) + " von " + std::to_string(utf8.size())}));
        }
        i += len;
    }
}

std::string WireText(const std::string& programText) {
    std::string utf8 = LocalToUtf8(programText);
    RequireXmlChars(utf8);
    return utf8;
}

void WriteValue(XmlWriter& w, const ParamInfo& param, const Value& value) {
    w.Start(param.name);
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
                w.Element(element::ArrayItem, WireText(item));
            }
            break;
    }
    w.End();
}

}  // namespace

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
    XmlWriter w;
    w.Start(envelope + std::string(element::Envelope));
    w.Attribute("xmlns:" + std::string(prefix::Envelope), ns::Envelope);
    w.Attribute("xmlns:" + std::string(prefix::XmlSchema), ns::XmlSchema);
    w.Attribute("xmlns:" + std::string(prefix::XmlSchemaInstance),
                std::string(ns::XmlSchemaInstance));
    w.Start(envelope + std::string(element::Body));
    w.Start(op.name);
    w.Attribute("xmlns", nameSpace);
    for (std::size_t i = 0; i < args.size(); ++i) WriteValue(w, op.params[i], args[i]);
    w.End();  // operation
    w.End();  // Body
    w.End();  // Envelope
    return w.Finish();
}

}  // namespace soap
