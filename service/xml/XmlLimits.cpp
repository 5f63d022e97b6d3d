#include "service/xml/XmlLimits.h"

#include <libxml/encoding.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "korvane/Errors.h"
#include "service/Messages.h"
#include "service/text/Text.h"
#include "service/xml/XmlHandles.h"
#include "service/xsd/Lexical.h"

namespace korvane::soap {
namespace {

// Counts markup in UTF-8 (or any ASCII-compatible stateless encoding)
// handed over in pieces of any size. It needs to be exact only for text the
// parser accepts: the parser stops at its first error, so whatever the scan
// makes of bytes after that is never parsed.
class MarkupScanner {
  public:
    explicit MarkupScanner(bool enforce) : enforce_(enforce) {}

    bool Enforcing() const noexcept { return enforce_; }

    void Feed(const char* p, const char* end) {
        while (p < end && state_ != State::Off) p = Step(p, end);
    }
    void Stop() {
        state_ = State::Off;
        shape_.complete = false;
    }
    const XmlShape& Shape() const noexcept { return shape_; }

  private:
    enum class State {
        Text,
        Open,       // after '<'
        Bang,       // after "<!": "--" or "[CDATA[" follows
        Comment,    // in <!-- -->
        CData,      // in <![CDATA[ ]]>
        Pi,         // in <? ?>
        EndTag,     // in </name>
        TagName,    // in the name of a start tag
        InTag,      // between the attributes of a start tag
        AttrName,   // in an attribute's name
        AttrValue,  // in an attribute's quoted value
        Off,        // stopped: a document type declaration or undecodable text
    };

    void Limit(std::size_t value, XmlCount limit, std::string_view message) {
        if (enforce_ && value > limit.count) {
            throw EXmlLimitExceeded(FormatMessage(message, {std::to_string(limit.count)}));
        }
    }
    void Max(std::size_t& seen, std::size_t value) {
        if (value > seen) seen = value;
    }

    void AddText(std::size_t n) {
        text_ += n;
        Max(shape_.textLength, text_);
        if (enforce_ && text_ > MaxTextLength.bytes) {
            throw EXmlLimitExceeded(
                FormatMessage(message::TextTooLong, {std::to_string(MaxTextLength.bytes)}));
        }
    }

    void StartElement() {
        text_ = 0;
        ++shape_.elements;
        Limit(shape_.elements, MaxElements, message::TooManyElements);
        Max(shape_.depth, depth_ + 1);
        Limit(depth_ + 1, MaxDepth, message::NestedTooDeep);
        attributes_ = 0;
        declarations_ = 0;
    }

    // An attribute's name is complete: xmlns and xmlns:* declare namespaces.
    void EndAttributeName() {
        if (xmlnsMatch_ == 5 || xmlnsMatch_ == 6) {
            ++declarations_;
            Max(shape_.namespaceDeclarations, declarations_);
            Limit(declarations_, MaxNamespaceDeclarationsPerElement,
                  message::TooManyNamespaceDeclarations);
            Max(shape_.namespacesInScope, inScope_ + declarations_);
            Limit(inScope_ + declarations_, MaxNamespacesInScope,
                  message::TooManyNamespacesInScope);
        } else {
            ++attributes_;
            Max(shape_.attributes, attributes_);
            Limit(attributes_, MaxAttributesPerElement, message::TooManyAttributes);
        }
    }

    void EndStartTag(bool empty) {
        if (!empty) {
            ++depth_;
            inScope_ += declarations_;
            scopes_.push_back(declarations_);
        }
        state_ = State::Text;
    }

    void EndElement() {
        if (!scopes_.empty()) {
            --depth_;
            inScope_ -= scopes_.back();
            scopes_.pop_back();
        }
        state_ = State::Text;
    }

    // One step of the state machine: from `p`, as far as the current state
    // reaches in this piece; returns where the next step starts. Long, as
    // one switch over all states: split up, the transitions between the
    // states would no longer be read in one place.
    const char* Step(const char* p, const char* end) {
        switch (state_) {
            case State::Text: {
                const char* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
                if (!lt) {
                    AddText(end - p);
                    return end;
                }
                AddText(lt - p);
                state_ = State::Open;
                return lt + 1;
            }
            case State::Open:
                if (*p == '/') {
                    text_ = 0;
                    state_ = State::EndTag;
                } else if (*p == '?') {
                    text_ = 0;
                    state_ = State::Pi;
                    piQuestion_ = false;
                } else if (*p == '!') {
                    state_ = State::Bang;
                    matched_ = 0;
                } else {
                    StartElement();
                    state_ = State::TagName;
                    return p;  // the name's first character is read in TagName
                }
                return p + 1;
            case State::Bang: {
                // "<!--" or "<![CDATA["; anything else is a declaration
                // (DOCTYPE), which the parser refuses or rejects: the scan
                // ends there with it.
                if (matched_ == 0) {
                    if (*p != '-' && *p != '[') {
                        Stop();
                        return p;
                    }
                    expect_ = *p == '-' ? std::string_view("--") : std::string_view("[CDATA[");
                } else if (*p != expect_[matched_]) {
                    Stop();
                    return p;
                }
                if (++matched_ == expect_.size()) {
                    const bool comment = expect_[0] == '-';
                    if (comment) text_ = 0;
                    state_ = comment ? State::Comment : State::CData;
                    run_ = 0;
                }
                return p + 1;
            }
            case State::Comment:
                // Ends at "-->"; run_ counts the dashes just seen.
                for (; p < end; ++p) {
                    if (*p == '-') {
                        ++run_;
                    } else if (*p == '>' && run_ >= 2) {
                        state_ = State::Text;
                        return p + 1;
                    } else {
                        run_ = 0;
                    }
                }
                return end;
            case State::CData:
                // Ends at "]]>"; its content is character data. run_ holds the
                // "]" just seen, counted once it is known not to end the section.
                while (p < end) {
                    if (run_ == 0) {
                        const char* b = static_cast<const char*>(std::memchr(p, ']', end - p));
                        if (!b) {
                            AddText(end - p);
                            return end;
                        }
                        AddText(b - p);
                        p = b;
                    }
                    if (*p == ']') {
                        ++run_;
                        ++p;
                    } else if (*p == '>' && run_ >= 2) {
                        AddText(run_ - 2);
                        state_ = State::Text;
                        return p + 1;
                    } else {
                        AddText(run_);  // this character is counted with the next run
                        run_ = 0;
                    }
                }
                return end;
            case State::Pi:
                for (; p < end; ++p) {
                    if (*p == '>' && piQuestion_) {
                        state_ = State::Text;
                        return p + 1;
                    }
                    piQuestion_ = *p == '?';
                }
                return end;
            case State::EndTag: {
                const char* gt = static_cast<const char*>(std::memchr(p, '>', end - p));
                if (!gt) return end;
                EndElement();
                return gt + 1;
            }
            case State::TagName:
                for (; p < end; ++p) {
                    if (IsXmlWhiteSpace(*p)) {
                        state_ = State::InTag;
                        slash_ = false;
                        return p + 1;
                    }
                    if (*p == '/') {
                        state_ = State::InTag;
                        slash_ = true;
                        return p + 1;
                    }
                    if (*p == '>') {
                        EndStartTag(false);
                        return p + 1;
                    }
                }
                return end;
            case State::InTag:
                if (IsXmlWhiteSpace(*p)) return p + 1;
                if (*p == '>') {
                    EndStartTag(slash_);
                    return p + 1;
                }
                if (*p == '/') {
                    slash_ = true;
                    return p + 1;
                }
                slash_ = false;
                if (*p == '"' || *p == '\'') {
                    quote_ = *p;
                    state_ = State::AttrValue;
                    return p + 1;
                }
                if (*p == '=') return p + 1;
                state_ = State::AttrName;
                xmlnsMatch_ = 0;
                return p;
            case State::AttrName:
                for (; p < end; ++p) {
                    const char c = *p;
                    if (IsXmlWhiteSpace(c) || c == '=' || c == '>' || c == '/' || c == '"' ||
                        c == '\'') {
                        EndAttributeName();
                        state_ = State::InTag;
                        return p;
                    }
                    // 0..4: that many characters of "xmlns" matched; 5: "xmlns"
                    // so far; 6: "xmlns:" begun; 7: some other name.
                    if (xmlnsMatch_ < 5) {
                        xmlnsMatch_ = c == "xmlns"[xmlnsMatch_] ? xmlnsMatch_ + 1 : 7;
                    } else if (xmlnsMatch_ == 5) {
                        xmlnsMatch_ = c == ':' ? 6 : 7;
                    }
                }
                return end;
            case State::AttrValue: {
                const char* q = static_cast<const char*>(std::memchr(p, quote_, end - p));
                if (!q) return end;
                state_ = State::InTag;
                return q + 1;
            }
            case State::Off:
                return end;
        }
        return end;
    }

    const bool enforce_;
    State state_ = State::Text;
    XmlShape shape_;
    std::size_t depth_ = 0;
    std::size_t inScope_ = 0;
    std::vector<std::size_t> scopes_;  // declarations of each open element
    std::size_t attributes_ = 0;
    std::size_t declarations_ = 0;
    std::size_t text_ = 0;  // length of the current run of character data
    std::size_t matched_ = 0;
    std::size_t run_ = 0;
    int xmlnsMatch_ = 0;
    char quote_ = '"';
    std::string_view expect_;  // "--" or "[CDATA[" while in Bang
    bool piQuestion_ = false;
    bool slash_ = false;
};

// The encoding an XML declaration at the start of `text` names, and the
// offset just past the closing quote of its value, where libxml2 switches
// to it. Follows the declaration's grammar as libxml2 reads it; where the
// declaration is malformed the parser stops there with an error.
struct Declared {
    std::string name;
    std::size_t end;
};
std::optional<Declared> DeclaredEncoding(std::string_view text) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && IsXmlWhiteSpace(text[i])) ++i;
    };
    auto take = [&](std::string_view word) {
        if (text.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    };
    auto quoted = [&]() -> std::optional<std::string_view> {
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
        const char q = text[i++];
        const std::size_t close = text.find(q, i);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view value = text.substr(i, close - i);
        i = close + 1;
        return value;
    };
    if (!take("<?xml") || i >= text.size() || !IsXmlWhiteSpace(text[i])) return std::nullopt;
    skipBlanks();
    if (!take("version")) return std::nullopt;
    skipBlanks();
    if (!take("=")) return std::nullopt;
    skipBlanks();
    if (!quoted()) return std::nullopt;
    if (i >= text.size() || !IsXmlWhiteSpace(text[i])) return std::nullopt;
    skipBlanks();
    if (!take("encoding")) return std::nullopt;
    skipBlanks();
    if (!take("=")) return std::nullopt;
    skipBlanks();
    const auto name = quoted();
    if (!name || name->empty()) return std::nullopt;
    return Declared{std::string(*name), i};
}

bool NamesUtf(std::string_view name) {
    for (const char* utf : {"UTF-8", "UTF8", "UTF-16", "UTF16"}) {
        if (EqualsNoCase(name, utf)) return true;
    }
    return false;
}

// Feeds `raw` through `handler` into the scanner, a piece at a time, so the
// scan needs no more memory than one piece. Bytes the converter refuses end
// the scan: the parser's converter refuses them at the same place.
void ScanConverted(MarkupScanner& scanner, xmlCharEncodingHandler* handler, std::string_view raw) {
    constexpr std::size_t kPiece = 64 * 1024;
    const XmlBufferPtr in(xmlBufferCreate()), out(xmlBufferCreate());
    if (!in || !out) throw std::bad_alloc();
    for (std::size_t at = 0; at < raw.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, raw.size() - at);
        if (xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(raw.data() + at),
                         static_cast<int>(n)) != 0) {
            throw std::bad_alloc();
        }
        const int rc = xmlCharEncInFunc(handler, out.get(), in.get());
        const char* text = reinterpret_cast<const char*>(xmlBufferContent(out.get()));
        scanner.Feed(text, text + xmlBufferLength(out.get()));
        xmlBufferEmpty(out.get());
        if (rc < 0) {
            scanner.Stop();
            return;
        }
    }
}

// Up to the first few hundred bytes of `raw` decoded, to read a declaration
// in a multi-byte encoding.
std::string DecodeHead(xmlCharEncodingHandler* handler, std::string_view raw) {
    const XmlBufferPtr in(xmlBufferCreate()), out(xmlBufferCreate());
    if (!in || !out) throw std::bad_alloc();
    const std::size_t n = std::min<std::size_t>(raw.size(), 400);
    xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(raw.data()), static_cast<int>(n));
    xmlCharEncInFunc(handler, out.get(), in.get());
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                       static_cast<std::size_t>(xmlBufferLength(out.get())));
}

// Runs the scanner over `doc` in the encoding libxml2 will read it in: the
// one its first bytes show (byte-order mark or the pattern of "<?"), then
// the one the declaration names. libxml2 switches a byte-oriented document
// to the declared encoding right after the declaration's encoding value; a
// document whose first bytes already fix a multi-byte encoding and whose
// declaration names another would be switched at a point that depends on
// libxml2's buffering, so it is refused instead.
void Scan(MarkupScanner& scanner, std::string_view doc) {
    EnsureXmlInitialised();
    const auto* bytes = reinterpret_cast<const unsigned char*>(doc.data());
    const xmlCharEncoding detected =
        doc.size() >= 4 ? xmlDetectCharEncoding(bytes, 4) : XML_CHAR_ENCODING_NONE;

    if (detected == XML_CHAR_ENCODING_NONE || detected == XML_CHAR_ENCODING_UTF8) {
        std::size_t start = doc.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        const std::string_view text = doc.substr(start);
        const auto declared = DeclaredEncoding(text);
        if (!declared || NamesUtf(declared->name)) {
            // Read as UTF-8, a text shorter than the shortest that can pass a
            // limit need not be walked: 257 nested start tags "<a>".
            constexpr std::size_t kShortestPastALimit = 3 * (MaxDepth.count + 1);
            if (scanner.Enforcing() && text.size() < kShortestPastALimit) return;
            scanner.Feed(text.data(), text.data() + text.size());
            return;
        }
        XmlEncodingHandlerPtr handler(xmlFindCharEncodingHandler(declared->name.c_str()));
        scanner.Feed(text.data(), text.data() + declared->end);
        // An encoding libxml2 does not know ends the parse at the declaration.
        if (!handler) return scanner.Stop();
        ScanConverted(scanner, handler.get(), text.substr(declared->end));
        return;
    }

    XmlEncodingHandlerPtr handler(xmlGetCharEncodingHandler(detected));
    if (detected == XML_CHAR_ENCODING_EBCDIC && handler) {
        // libxml2 reads an EBCDIC document's code page from its declaration,
        // decoded as EBCDIC-US, and uses it from the first byte on.
        const auto declared = DeclaredEncoding(DecodeHead(handler.get(), doc));
        handler.reset(declared ? xmlFindCharEncodingHandler(declared->name.c_str()) : nullptr);
    }
    if (!handler) return scanner.Stop();  // the parser cannot read it either
    if (detected != XML_CHAR_ENCODING_EBCDIC) {
        const std::string head = DecodeHead(handler.get(), doc);
        const auto declared = DeclaredEncoding(
            std::string_view(head).substr(head.starts_with("\xEF\xBB\xBF") ? 3 : 0));
        if (declared && !NamesUtf(declared->name)) {
            XmlEncodingHandlerPtr named(xmlFindCharEncodingHandler(declared->name.c_str()));
            if (named && !EqualsNoCase(named->name, handler->name)) {
                throw EInvalidAnswer(
                    FormatMessage(message::EncodingContradicted, {Utf8ToLocal(declared->name)}));
            }
        }
    }
    ScanConverted(scanner, handler.get(), doc);
}

}  // namespace

void CheckXmlLimits(std::string_view document) {
    MarkupScanner scanner(true);
    Scan(scanner, document);
}

XmlShape MeasureXml(std::string_view document) {
    MarkupScanner scanner(false);
    try {
        Scan(scanner, document);
    } catch (const EInvalidAnswer&) {
        scanner.Stop();  // a contradicted encoding: nothing is parsed
    }
    return scanner.Shape();
}

}  // namespace korvane::soap
