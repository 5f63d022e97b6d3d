#include "service/soap/EnvelopeWriter.h"

#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "korvane/Errors.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "service/xml/XmlWriter.h"
#include "service/xsd/Base64.h"

namespace korvane::soap {
namespace {

// The qualified names the envelope uses, made once from the vocabulary.
struct EnvelopeNames {
    std::string envelope, body, xmlnsEnvelope, xmlnsSchema, xmlnsSchemaInstance, nil;
};
const EnvelopeNames& Names() {
    static const EnvelopeNames names = [] {
        auto q = [](std::string_view p, std::string_view local) {
            return std::string(p) + ":" + std::string(local);
        };
        return EnvelopeNames{
            q(prefix::Envelope, element::Envelope), q(prefix::Envelope, element::Body),
            q("xmlns", prefix::Envelope),           q("xmlns", prefix::XmlSchema),
            q("xmlns", prefix::XmlSchemaInstance),  q(prefix::XmlSchemaInstance, "nil")};
    }();
    return names;
}

// Envelope, Body and the operation's element with its namespace, left
// open for the parameters: what the frame of an operation is cut from and
// what the full writer starts with, so the two write the same markup.
void StartOperation(XmlWriter& w, std::string_view operation, std::string_view nameSpace) {
    const EnvelopeNames& names = Names();
    w.Start(names.envelope);
    w.Attribute(names.xmlnsEnvelope, ns::Envelope);
    w.Attribute(names.xmlnsSchema, ns::XmlSchema);
    w.Attribute(names.xmlnsSchemaInstance, ns::XmlSchemaInstance);
    w.Start(names.body);
    w.Start(operation);
    w.Attribute("xmlns", nameSpace);
}

// Only characters XML 1.0 can carry: anything else would make the request
// ill-formed.
void RequireXmlChars(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        // Printable ASCII, the bulk of any message, needs no decoding.
        if (const auto c = static_cast<unsigned char>(utf8[i]); c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = XmlCharLength(utf8, i);
        if (len == 0) {
            throw ETextConversion(FormatMessage(
                message::TextNotXml,
                {FormatMessage(message::TextPosition,
                               {std::to_string(i + 1), std::to_string(utf8.size())})}));
        }
        i += len;
    }
}

void WriteText(XmlWriter& w, const std::string& programText) {
    std::string converted;  // only used outside a UTF-8 locale
    const std::string_view utf8 = LocalAsUtf8(programText, converted);
    RequireXmlChars(utf8);
    w.Text(utf8);
}

// What a lent argument of each type points to.
const std::string& TextOf(const ValueRef& v) { return *std::get<const std::string*>(v); }
const TStringDynArray& ItemsOf(const ValueRef& v) { return *std::get<const TStringDynArray*>(v); }
const TByteDynArray& BytesOf(const ValueRef& v) { return *std::get<const TByteDynArray*>(v); }
const OptionalDateTime& DateOf(const ValueRef& v) { return *std::get<const OptionalDateTime*>(v); }

std::vector<ValueRef> LendAll(std::span<const Value> args) {
    std::vector<ValueRef> lent;
    lent.reserve(args.size());
    for (const Value& arg : args) lent.push_back(Lend(arg));
    return lent;
}

void WriteValue(XmlWriter& w, const ParamInfo& param, const ValueRef& value) {
    w.Start(param.name);
    switch (param.type) {
        case ParamType::String:
            WriteText(w, TextOf(value));
            break;
        case ParamType::Int:
            w.Text(std::to_string(std::get<std::int32_t>(value)));
            break;
        case ParamType::ByteArray:
            w.Text(EncodeBase64(BytesOf(value)));
            break;
        case ParamType::DateTime:
            // An absent date keeps its element, marked nil: a schema-validating
            // server finds every parameter element it expects (the service
            // description declares the dates nillable), where a left-out
            // element would break the sequence of required elements.
            if (const auto& date = DateOf(value)) {
                w.Text(date->ToString());
            } else {
                w.Attribute(Names().nil, "true");
            }
            break;
        case ParamType::StringArray:
            // Items are elements named "string" in the service namespace (the
            // default namespace here), as services of this kind expect.
            for (const std::string& item : ItemsOf(value)) {
                w.Start(element::ArrayItem);
                WriteText(w, item);
                w.End();
            }
            break;
    }
    w.End();
}

// Past this size a text is measured exactly, so that the envelope is
// written without growing (a growing string briefly holds the old and the
// new copy); below it a guess with room for escapes costs less.
constexpr std::size_t kMeasuredText = 64 * 1024;

// The size of UTF-8 `text` written as element text: one pass over it,
// adding what each escaped character grows by.
std::size_t EscapedSize(std::string_view text) {
    static constexpr auto kGrowth = [] {
        std::array<std::uint8_t, 256> growth{};
        growth['&'] = 4;   // &amp;
        growth['<'] = 3;   // &lt;
        growth['>'] = 3;   // &gt;
        growth['"'] = 5;   // &quot;
        growth['\r'] = 4;  // &#13;
        return growth;
    }();
    std::size_t size = text.size();
    for (const char c : text) size += kGrowth[static_cast<unsigned char>(c)];
    return size;
}

// Room for the whole envelope, so it is written without growing: the fixed
// markup, each parameter's tags and its value (in a UTF-8 locale a large
// text exactly, otherwise with some room for escapes).
std::size_t ExpectedSize(const OperationInfo& op, std::span<const ValueRef> args,
                         std::string_view nameSpace, bool utf8Locale) {
    std::size_t size = 256 + ns::Envelope.size() + ns::XmlSchema.size() +
                       ns::XmlSchemaInstance.size() + nameSpace.size() + 2 * op.name.size();
    auto text = [utf8Locale](const std::string& s) {
        if (utf8Locale && s.size() >= kMeasuredText) return EscapedSize(s);
        return s.size() + s.size() / 8;
    };
    for (std::size_t i = 0; i < args.size() && i < op.params.size(); ++i) {
        size += 2 * std::string_view(op.params[i].name).size() + 5;
        const ValueRef& v = args[i];
        if (const auto* s = std::get_if<const std::string*>(&v)) {
            size += text(**s);
        } else if (const auto* bytes = std::get_if<const TByteDynArray*>(&v)) {
            size += Base64Size((*bytes)->size());
        } else if (const auto* items = std::get_if<const TStringDynArray*>(&v)) {
            for (const std::string& item : **items)
                size += 2 * element::ArrayItem.size() + 5 + text(item);
        } else {
            size += 32;
        }
    }
    return size;
}

// A proxy calls a handful of operations; past this many frames they are made anew.
constexpr std::size_t kMaxFrames = 64;

// Appends `utf8` as element text, escaped as XmlWriter's Text escapes it,
// checking in the same pass that it holds only XML characters. False, with
// `out` partly written, for anything else: the caller then takes the path
// that reports it.
bool AppendCheckedText(std::string& out, std::string_view utf8) {
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::string_view ref;
        std::size_t len = 1;
        if (c >= 0x20 && c < 0x80) {
            if (c == '&') {
                ref = "&amp;";
            } else if (c == '<') {
                ref = "&lt;";
            } else if (c == '>') {
                ref = "&gt;";
            } else if (c == '"') {
                ref = "&quot;";
            } else {
                ++i;
                continue;
            }
        } else if (c == '\r') {
            ref = "&#13;";
        } else {
            len = XmlCharLength(utf8, i);
            if (len == 0) return false;
            i += len;
            continue;
        }
        out.append(utf8.data() + plain, i - plain).append(ref);
        i += len;
        plain = i;
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
    return true;
}

// In a UTF-8 locale the text is written as it is: the one pass checks it
// is UTF-8 as well.
bool AppendProgramText(std::string& out, const std::string& programText, bool utf8Locale) {
    if (utf8Locale) return AppendCheckedText(out, programText);
    std::string converted;
    return AppendCheckedText(out, LocalAsUtf8(programText, converted));
}

// One value between its parameter's tags; false where the fast path does not apply.
bool AppendValue(std::string& out, ParamType type, const ValueRef& value, bool utf8Locale) {
    switch (type) {
        case ParamType::String:
            return AppendProgramText(out, TextOf(value), utf8Locale);
        case ParamType::Int: {
            char digits[16];
            const auto [end, ec] =
                std::to_chars(digits, digits + sizeof digits, std::get<std::int32_t>(value));
            out.append(digits, end);
            return ec == std::errc();
        }
        case ParamType::ByteArray:
            AppendBase64(out, BytesOf(value));
            return true;
        case ParamType::DateTime:
            // An absent one has nothing between its tags (see OpenTag).
            if (const auto& date = DateOf(value)) return AppendCheckedText(out, date->ToString());
            return true;
        case ParamType::StringArray:
            for (const std::string& item : ItemsOf(value)) {
                out.append("<").append(element::ArrayItem).append(">");
                if (!AppendProgramText(out, item, utf8Locale)) return false;
                out.append("</").append(element::ArrayItem).append(">");
            }
            return true;
    }
    return false;
}

}  // namespace

const EnvelopeWriter::Frame& EnvelopeWriter::FrameFor(const OperationInfo& op,
                                                      std::string_view nameSpace) {
    for (const Frame& f : frames_) {
        if (f.params == op.params.data() && f.paramCount == op.params.size() && f.name == op.name &&
            f.nameSpace == nameSpace)
            return f;
    }
    if (frames_.size() >= kMaxFrames) frames_.clear();
    // The markup around the parameters, as the writer writes it: an
    // operation with no parameters ends its start tag with "/>", which
    // becomes ">" and an end tag.
    XmlWriter w(256);
    StartOperation(w, op.name, nameSpace);
    const std::string empty = w.Finish();
    const std::size_t at = empty.find("/></");
    if (at == std::string::npos) throw std::logic_error("EnvelopeWriter: unexpected markup");
    Frame f;
    f.name = op.name;
    f.params = op.params.data();
    f.paramCount = op.params.size();
    f.nameSpace = nameSpace;
    f.head = empty.substr(0, at) + ">";
    f.tail = "</" + std::string(op.name) + ">" + empty.substr(at + 2);
    for (const ParamInfo& p : op.params) {
        f.open.push_back("<" + std::string(p.name) + ">");
        // As the full writer writes an absent date: its start tag marked nil.
        f.openNil.push_back(p.type == ParamType::DateTime
                                ? "<" + std::string(p.name) + " " + Names().nil + "=\"true\">"
                                : std::string());
        f.close.push_back("</" + std::string(p.name) + ">");
    }
    frames_.push_back(std::move(f));
    return frames_.back();
}

std::string EnvelopeWriter::Write(const OperationInfo& op, std::span<const ValueRef> args,
                                  std::string_view nameSpace) {
    bool written = args.size() == op.params.size();
    for (std::size_t i = 0; written && i < args.size(); ++i)
        written = TypeOf(args[i]) == op.params[i].type;
    if (written) {
        const Frame& f = FrameFor(op, nameSpace);
        const bool utf8Locale = LocaleIsUtf8();
        std::string out;
        out.reserve(ExpectedSize(op, args, nameSpace, utf8Locale));
        out.append(f.head);
        for (std::size_t i = 0; written && i < args.size(); ++i) {
            const bool nil = op.params[i].type == ParamType::DateTime && !DateOf(args[i]);
            out.append(nil ? f.openNil[i] : f.open[i]);
            written = AppendValue(out, op.params[i].type, args[i], utf8Locale);
            out.append(f.close[i]);
        }
        if (written) {
            out.append(f.tail);
            return out;
        }
    }
    return WriteRequestEnvelope(op, args, nameSpace);
}

std::string EnvelopeWriter::Write(const OperationInfo& op, std::span<const Value> args,
                                  std::string_view nameSpace) {
    return Write(op, LendAll(args), nameSpace);
}

std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const ValueRef> args,
                                 std::string_view nameSpace) {
    if (args.size() != op.params.size()) {
        throw EInvalidArgument(FormatMessage(
            message::ArgumentCount,
            {op.name, std::to_string(op.params.size()), std::to_string(args.size())}));
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (TypeOf(args[i]) != op.params[i].type) {
            throw EInvalidArgument(
                FormatMessage(message::ArgumentType,
                              {op.name, op.params[i].name, ParamTypeName(op.params[i].type)}));
        }
    }

    XmlWriter w(ExpectedSize(op, args, nameSpace, LocaleIsUtf8()));
    StartOperation(w, op.name, nameSpace);
    for (std::size_t i = 0; i < args.size(); ++i) WriteValue(w, op.params[i], args[i]);
    w.End();  // operation
    w.End();  // Body
    w.End();  // Envelope
    return w.Finish();
}

std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const Value> args,
                                 std::string_view nameSpace) {
    return WriteRequestEnvelope(op, LendAll(args), nameSpace);
}

}  // namespace korvane::soap
