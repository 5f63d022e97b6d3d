#include "service/soap/AnswerReader.h"

#include <libxml/dict.h>
#include <libxml/parser.h>

#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "korvane/Errors.h"
#include "service/http/HttpStatus.h"
#include "service/http/MaskedURL.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "service/xml/HtmlTitle.h"
#include "service/xml/XmlWriter.h"
#include "service/xsd/Lexical.h"

namespace korvane::soap {
namespace {

// A reused context keeps the names it has met; past this many it is made anew.
constexpr int kMaxReusedNames = 4096;

// A page title longer than this (in characters) is cut, and "..." shows where.
constexpr std::size_t kTitleShown = 80;

bool IsHtml(std::string_view mediaType) {
    return EqualsNoCase(mediaType, "text/html") || EqualsNoCase(mediaType, "application/xhtml+xml");
}

// "4888" as "4 888": a size a person reads at a glance.
std::string GroupedDigits(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// A UTF-8 text cut after kTitleShown characters, never inside one.
std::string Shortened(std::string_view utf8) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (characters++ == kTitleShown) return std::string(utf8.substr(0, i)) + "...";
    }
    return std::string(utf8);
}

std::string_view View(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool IsReturnName(std::string_view name, std::string_view returnNames) {
    while (!returnNames.empty()) {
        const auto sep = returnNames.find(';');
        if (EqualsNoCase(name, returnNames.substr(0, sep))) return true;
        if (sep == std::string_view::npos) break;
        returnNames.remove_prefix(sep + 1);
    }
    return false;
}

// The parser runs in its SAX1 mode, which hands over qualified names and
// leaves namespace declarations as attributes: namespace-aware parsing
// would run every declared URI through libxml2's URI parser, and the
// reader needs only to know which prefixes are bound. The rules below are
// those of libxml2's namespace-aware mode, so names, namespaces and the
// detail's echoed markup come out as they did there.
constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlnsPrefix = "xmlns";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// What an attribute named `name` declares: whether it is a namespace
// declaration at all, and the prefix it binds ("" for the default).
struct Declaration {
    bool is = false;
    std::string_view prefix;
};
Declaration DeclarationOf(std::string_view name) {
    if (name == kXmlnsPrefix) return {true, {}};
    if (name.size() > 6 && name.starts_with("xmlns:")) return {true, name.substr(6)};
    return {};
}

// Whether a declaration takes effect (the namespace-aware parser reports
// the others as namespace errors and drops them): an empty URI, the xml
// and xmlns prefixes and their namespaces are not bound by one.
bool Binds(const Declaration& d, std::string_view uri) {
    if (uri == kXmlNamespace || uri == kXmlnsNamespace) return false;
    if (d.prefix.empty()) return true;
    return !uri.empty() && d.prefix != kXmlPrefix && d.prefix != kXmlnsPrefix;
}

// An element's name as the tree would hold it: the local name, or, for a
// prefix that no declaration binds (a namespace error the parser lets
// pass), the whole prefixed name with no namespace.
std::string_view ElementName(std::string_view qname, std::string_view prefix,
                             std::string_view local, bool bound) {
    return prefix.empty() || bound ? local : qname;
}

// An attribute value as the parser hands it over still holds "&#38;" for
// each "&" of the document (the only reference left in it); written back
// escaped like any attribute value.
void AppendAttributeValue(std::string& out, std::string_view value) {
    for (auto at = value.find("&#38;"); at != std::string_view::npos; at = value.find("&#38;")) {
        AppendEscaped(out, value.substr(0, at), Escapes::AttributeValue);
        out.append("&amp;");
        value.remove_prefix(at + 5);
    }
    AppendEscaped(out, value, Escapes::AttributeValue);
}

// The result's text, written over the start of the answer being read. The
// parser copies the answer into buffers of its own as it goes, and never
// looks at the bytes it has taken in again; a text is never longer than
// the UTF-8 it was read from, so a result of any size needs no buffer of
// its own. Where the text would overtake what the parser has taken in (an
// answer in another encoding, which the parser converts and which may
// grow), it moves to a string of its own.
class ResultText {
  public:
    explicit ResultText(std::string& answer) : answer_(answer) {}

    void Append(std::string_view text, std::size_t takenIn) {
        if (!own_ && length_ + text.size() <= takenIn) {
            std::memcpy(answer_.data() + length_, text.data(), text.size());
            length_ += text.size();
            overwritten_ = overwritten_ || !text.empty();
            return;
        }
        if (!own_) {
            own_.emplace();
            own_->reserve(2 * answer_.size());
            own_->append(answer_.data(), length_);
        }
        own_->append(text);
    }

    void Clear() noexcept {
        length_ = 0;
        if (own_) own_->clear();
    }

    // Whether the answer's bytes are no longer all as received.
    bool Overwritten() const noexcept { return overwritten_; }

    // After the parse: the text, where it stayed in place in the answer's own buffer.
    std::string Take() {
        if (own_) return std::move(*own_);
        answer_.resize(length_);
        return std::move(answer_);
    }

  private:
    std::string& answer_;
    std::size_t length_ = 0;
    bool overwritten_ = false;
    std::optional<std::string> own_;
};

// What one answer has shown so far. Events arrive in document order; depth
// 1 is the Envelope, 2 its children, 3 the Body's children, 4 the children
// of the Body's first element (the result candidates or the fault's parts).
class Answer {
  public:
    Answer(std::string& answer, std::string_view returnNames, AnswerShape shape,
           AnswerReader::Bindings& bound)
        : returnNames_(returnNames),
          shape_(shape),
          bodySize_(answer.size()),
          result_(answer),
          bound_(bound) {
        bound_.clear();
    }

    void StartElement(void* ctx, const xmlChar* qualifiedName, const xmlChar** attributes) {
        const std::size_t depth = ++depth_;
        const std::string_view qname = View(qualifiedName);
        // The prefixes this element binds, in scope until its end.
        for (const xmlChar** a = attributes; a && *a; a += 2) {
            const Declaration d = DeclarationOf(View(a[0]));
            if (d.is && !d.prefix.empty() && Binds(d, View(a[1])))
                bound_.push_back({d.prefix, depth});
        }
        if (echo_) return Echo(qname, attributes);
        if (depth > 4) return;
        const auto [prefix, local] = SplitQName(qname);
        const std::string_view name = ElementName(qname, prefix, local, PrefixBound(prefix));
        switch (depth) {
            case 1:
                return AtRoot(ctx, RootNamespace(prefix, attributes), name);
            case 2:
                return AtEnvelopeChild(ctx, name);
            case 3:
                return AtBodyChild(ctx, name);
            case 4:
                if (inFirst_) first_ == First::Fault ? FaultPart(name) : Candidate(name);
                return;
        }
    }

    void EndElement(const xmlChar* qualifiedName) {
        const std::size_t depth = depth_--;
        while (!bound_.empty() && bound_.back().second == depth) bound_.pop_back();
        if (echo_ && depth > 4) {
            if (open_) {
                capture_->append("/>");
                open_ = false;
            } else {
                capture_->append("</").append(View(qualifiedName)).append(">");
            }
            return;
        }
        if (depth == 4) {
            capture_ = nullptr;
            echo_ = false;
            toResult_ = false;
        } else if (depth == 3 && inFirst_) {
            inFirst_ = false;
        } else if (depth == 2) {
            inBody_ = false;
        }
    }

    void Characters(void* ctx, std::string_view text) {
        if (toResult_) return result_.Append(text, TakenIn(ctx));
        if (!capture_) return;
        if (echo_) {
            CloseStartTag();
            // CR as a reference, so it survives a reader's line-end normalisation.
            AppendEscaped(*capture_, text, Escapes::TextKeepQuotes);
        } else {
            capture_->append(text);
        }
    }

    void CData(void* ctx, std::string_view text) {
        if (toResult_) return result_.Append(text, TakenIn(ctx));
        if (!capture_) return;
        if (!echo_) {
            capture_->append(text);
            return;
        }
        CloseStartTag();
        capture_->append("<![CDATA[").append(text).append("]]>");
    }

    void Comment(std::string_view text) {
        if (!echo_) return;
        CloseStartTag();
        capture_->append("<!--").append(text).append("-->");
    }

    void Instruction(std::string_view target, std::string_view data) {
        if (!echo_) return;
        CloseStartTag();
        capture_->append("<?").append(target);
        if (!data.empty()) capture_->append(" ").append(data);
        capture_->append("?>");
    }

    bool AnswerOverwritten() const noexcept { return result_.Overwritten(); }

    // Throws the refusal met while reading, if any.
    void ThrowRefusal() const {
        if (refusal_) throw EInvalidAnswer(*refusal_, refusalDetail_);
    }

    // The outcome of a whole, well-formed answer.
    std::string Finish() {
        // An envelope with nothing in it (white space aside) carries no answer;
        // without a Body there is no answer at all, which must not pass for an
        // empty result.
        if (!envelopeHasElement_ || !sawBody_) {
            throw EInvalidAnswer(FormatMessage(message::InvalidRequest, {}));
        }
        switch (first_) {
            case First::None:
                // A Body with nothing in it answers no question.
                throw EInvalidAnswer(FormatMessage(message::InvalidResponse, {}),
                                     shape_.responseElement.empty()
                                         ? std::string()
                                         : FormatMessage(message::ResponseElementMissing,
                                                         {Utf8ToLocal(shape_.responseElement)}));
            case First::Fault:
                throw ERemotableException(Local(std::move(faultString_)),
                                          Local(std::move(faultCode_)),
                                          Local(std::move(faultActor_)), Local(std::move(detail_)));
            case First::Response:
                // The declared result child, or else the only child, or else
                // the first child with a result name.
                if (declared_ || candidates_ == 1 || matched_) return Local(result_.Take());
                return {};
        }
        return {};
    }

  private:
    enum class First { None, Fault, Response };

    // Whether a prefix is bound where the element stands (xml always is).
    bool PrefixBound(std::string_view prefix) const {
        if (prefix.empty() || prefix == kXmlPrefix) return prefix == kXmlPrefix;
        for (auto b = bound_.rbegin(); b != bound_.rend(); ++b) {
            if (b->first == prefix) return true;
        }
        return false;
    }

    // The root's namespace: the root can only bind it itself.
    static std::string_view RootNamespace(std::string_view prefix, const xmlChar** attributes) {
        std::string_view uri;
        if (prefix == kXmlPrefix) uri = kXmlNamespace;
        for (const xmlChar** a = attributes; a && *a; a += 2) {
            const Declaration d = DeclarationOf(View(a[0]));
            if (d.is && d.prefix == prefix && Binds(d, View(a[1]))) uri = View(a[1]);
        }
        return uri;
    }

    void AtRoot(void* ctx, std::string_view uri, std::string_view name) {
        if (uri != ns::Envelope || name != element::Envelope) {
            return Refuse(ctx, FormatMessage(message::WrongDocumentElement,
                                             {ns::Envelope, element::Envelope, Utf8ToLocal(uri),
                                              Utf8ToLocal(name)}));
        }
        // A document type declaration has no place in a SOAP message.
        if (DocumentTypeSeen(ctx)) Refuse(ctx, FormatMessage(message::DocumentTypeRefused, {}));
    }

    void AtEnvelopeChild(void* ctx, std::string_view name) {
        envelopeHasElement_ = true;
        if (name == element::Body) {
            if (sawBody_) return Refuse(ctx, FormatMessage(message::InvalidRequest, {}));
            sawBody_ = inBody_ = true;
        } else if (name == element::Header) {
            // No header types are registered for any contract: entries
            // are accepted and not interpreted.
            if (sawHeader_) return Refuse(ctx, FormatMessage(message::InvalidRequest, {}));
            sawHeader_ = true;
        }
    }

    // The Body's first element is the fault or the response; the rest are not read.
    void AtBodyChild(void* ctx, std::string_view name) {
        if (!inBody_ || first_ != First::None) return;
        first_ = name == element::Fault ? First::Fault : First::Response;
        inFirst_ = true;
        if (first_ == First::Response && AnswersAnotherOperation(name)) {
            Refuse(ctx, FormatMessage(message::InvalidResponse, {}),
                   FormatMessage(message::ResponseElementExpected,
                                 {Utf8ToLocal(shape_.responseElement), Utf8ToLocal(name)}));
        }
    }

    void Refuse(void* ctx, std::string message, std::string detail = {}) {
        refusal_ = std::move(message);
        refusalDetail_ = std::move(detail);
        StopParsing(ctx);
    }

    // A wrapper named like a response ("...Response") that is not the one
    // declared answers another operation. Names that follow no such
    // pattern are read as before: the declaration does not rule them out.
    bool AnswersAnotherOperation(std::string_view name) const {
        constexpr std::string_view suffix = "Response";
        return !shape_.responseElement.empty() && name != shape_.responseElement &&
               name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    }

    static std::string Local(std::string&& utf8) {
        std::string text = Utf8ToLocal(std::move(utf8));
        // A capture reserved for the whole answer gives back what it did not use.
        if (text.capacity() > 2 * text.size() + 4096) text.shrink_to_fit();
        return text;
    }

    void Capture(std::string& into, bool echo = false) {
        into.reserve(bodySize_);
        capture_ = &into;
        echo_ = echo;
    }

    void Candidate(std::string_view name) {
        ++candidates_;
        if (declared_) return;
        if (!shape_.resultElement.empty() && name == shape_.resultElement) {
            // The declared result, wherever it stands: what an earlier
            // sibling gave is dropped.
            declared_ = true;
            result_.Clear();
            toResult_ = true;
            return;
        }
        const bool resultName = IsReturnName(name, returnNames_);
        if (candidates_ == 1) {
            matched_ = resultName;
            toResult_ = true;
            return;
        }
        if (matched_) return;
        // A second child: the first is no longer the only one.
        if (candidates_ == 2) result_.Clear();
        if (resultName) {
            matched_ = true;
            toResult_ = true;
        }
    }

    void FaultPart(std::string_view name) {
        auto part = [&](std::string_view partName, bool& seen, std::string& into, bool echo) {
            if (seen || !EqualsNoCase(name, partName)) return false;
            seen = true;
            Capture(into, echo);
            return true;
        };
        part(element::FaultString, sawFaultString_, faultString_, false) ||
            part(element::FaultCode, sawFaultCode_, faultCode_, false) ||
            part(element::FaultActor, sawFaultActor_, faultActor_, false) ||
            part(element::Detail, sawDetail_, detail_, true);
    }

    // A start tag inside the detail, written back as the answer had it: the
    // namespace declarations that take effect first, then the attributes.
    void Echo(std::string_view qname, const xmlChar** attributes) {
        CloseStartTag();
        std::string& out = *capture_;
        out += '<';
        out.append(qname);
        for (const bool declarations : {true, false}) {
            for (const xmlChar** a = attributes; a && *a; a += 2) {
                const Declaration d = DeclarationOf(View(a[0]));
                if (d.is != declarations || (d.is && !Binds(d, View(a[1])))) continue;
                out += ' ';
                out.append(View(a[0])).append("=\"");
                AppendAttributeValue(out, View(a[1]));
                out += '"';
            }
        }
        open_ = true;
    }

    void CloseStartTag() {
        if (open_) {
            *capture_ += '>';
            open_ = false;
        }
    }

    const std::string_view returnNames_;
    const AnswerShape shape_;
    const std::size_t bodySize_;
    std::size_t depth_ = 0;
    bool envelopeHasElement_ = false, sawBody_ = false, sawHeader_ = false, inBody_ = false;
    First first_ = First::None;
    bool inFirst_ = false;
    std::size_t candidates_ = 0;
    bool matched_ = false;
    bool declared_ = false;  // the declared result child was met
    ResultText result_;
    bool toResult_ = false;  // text goes to result_
    bool sawFaultString_ = false, sawFaultCode_ = false, sawFaultActor_ = false, sawDetail_ = false;
    std::string faultString_, faultCode_, faultActor_, detail_;
    std::string* capture_ = nullptr;  // where text goes, or nullptr
    bool echo_ = false;               // capture_ takes markup too (the detail)
    bool open_ = false;               // an echoed start tag awaits its ">" or "/>"
    std::optional<std::string> refusal_;
    std::string refusalDetail_;
    // The prefixes bound by the open elements, innermost last, with the
    // depth of the element that binds each; the prefixes are in the
    // parser's dictionary.
    AnswerReader::Bindings& bound_;
};

// What the handlers reach through the parser: the answer and the first
// exception a handler met (which may not cross the parser's C frames).
struct Reading {
    Answer answer;
    std::exception_ptr failure;
};

template <class F>
void Guarded(void* ctx, F&& f) noexcept {
    auto* reading = static_cast<Reading*>(UserOf(ctx));
    try {
        f(reading->answer);
    } catch (...) {
        reading->failure = std::current_exception();
        StopParsing(ctx);
    }
}

void OnStart(void* ctx, const xmlChar* name, const xmlChar** attributes) {
    Guarded(ctx, [&](Answer& a) { a.StartElement(ctx, name, attributes); });
}

void OnEnd(void* ctx, const xmlChar* name) {
    Guarded(ctx, [&](Answer& a) { a.EndElement(name); });
}

void OnCharacters(void* ctx, const xmlChar* text, int len) {
    Guarded(ctx, [&](Answer& a) {
        a.Characters(ctx, std::string_view(reinterpret_cast<const char*>(text), len));
    });
}

void OnCData(void* ctx, const xmlChar* text, int len) {
    Guarded(ctx, [&](Answer& a) {
        a.CData(ctx, std::string_view(reinterpret_cast<const char*>(text), len));
    });
}

void OnComment(void* ctx, const xmlChar* text) {
    Guarded(ctx, [&](Answer& a) { a.Comment(View(text)); });
}

void OnInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    Guarded(ctx, [&](Answer& a) { a.Instruction(View(target), View(data)); });
}

XmlParserCtxtPtr NewReaderContext() {
    EnsureXmlInitialised();
    XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) throw std::bad_alloc();
    // Only the events the answer needs; no tree (no document handlers). SAX1
    // mode (see the namespace rules above): a handler not marked as SAX2.
    xmlSAXHandler& sax = *ctxt->sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = 1;
    sax.startElement = OnStart;
    sax.endElement = OnEnd;
    sax.characters = OnCharacters;
    sax.ignorableWhitespace = OnCharacters;
    sax.cdataBlock = OnCData;
    sax.comment = OnComment;
    sax.processingInstruction = OnInstruction;
    ctxt->sax2 = 0;
    return ctxt;
}

}  // namespace

std::string AnswerReader::Read(std::string&& body, std::string_view returnNames, AnswerShape shape,
                               const AnswerOrigin* origin) {
    if (!ctxt_) ctxt_ = NewReaderContext();
    std::string answer = std::move(body);
    const std::size_t size = answer.size();
    Reading reading{Answer(answer, returnNames, shape, bound_), nullptr};
    struct DropWhenFull {
        XmlParserCtxtPtr& ctxt;
        ~DropWhenFull() {
            if (ctxt && xmlDictSize(ctxt->dict) > kMaxReusedNames) ctxt.reset();
        }
    } drop{ctxt_};
    try {
        ParseSafely(ctxt_.get(), answer, &reading, nullptr, DocumentTypes::SkippedToRoot);
        if (reading.failure) std::rethrow_exception(reading.failure);
        reading.answer.ThrowRefusal();
        return reading.answer.Finish();
    } catch (const EInvalidAnswer& e) {
        if (!origin) throw;
        // The refusal, told where the answer came from and what it was.
        std::string detail = e.Detail();
        if (detail.empty() && origin->describe) {
            const bool intact = !reading.answer.AnswerOverwritten();
            detail = origin->describe(intact ? std::string_view(answer) : std::string_view(), size);
        }
        if (dynamic_cast<const EXmlLimitExceeded*>(&e))
            throw EXmlLimitExceeded(e.what(), std::move(detail), origin->status);
        throw EInvalidAnswer(e.what(), std::move(detail), origin->status);
    }
}

std::string DescribeAnswer(int status, std::string_view reason, std::string_view contentType,
                           std::string_view body, std::size_t size) {
    std::string phrase =
        reason.empty() ? std::string(StandardReasonPhrase(status)) : std::string(reason);
    std::string text = FormatMessage(message::AnswerStatus,
                                     {std::to_string(status), MaskUserInfo(Utf8ToLocal(phrase))});
    const std::string_view mediaType = TrimWhiteSpace(contentType.substr(0, contentType.find(';')));
    if (!mediaType.empty()) text.append(", ").append(Utf8ToLocal(mediaType));
    text.append(", ").append(FormatMessage(message::AnswerSize, {GroupedDigits(size)}));
    if (IsHtml(mediaType) && !body.empty()) {
        const std::string title = HtmlTitle(body);
        if (!title.empty()) {
            text.append(", ").append(
                FormatMessage(message::AnswerTitle, {Utf8ToLocal(Shortened(title))}));
        }
    }
    return EscapeControlChars(text);
}

std::string ReadAnswer(std::string_view body, std::string_view returnNames, AnswerShape shape) {
    AnswerReader reader;
    return reader.Read(std::string(body), returnNames, shape);
}

}  // namespace korvane::soap
