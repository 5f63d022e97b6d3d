#include "service/http/Redaction.h"

#include "service/xsd/Lexical.h"

namespace korvane::soap {

bool IsPasswordLike(std::string_view parameterName) noexcept {
    constexpr std::string_view needle = "pass";
    for (std::size_t i = 0; i + needle.size() <= parameterName.size(); ++i) {
        if (EqualsNoCase(parameterName.substr(i, needle.size()), needle)) return true;
    }
    return false;
}

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the markup of a body as it stands and copies it byte for byte,
// except for the values of password-like attributes and the content of
// password-like elements, which become Redacted. Works on any bytes: XML,
// XML that is not well-formed, or an HTML page.
class BodyRedactor {
  public:
    explicit BodyRedactor(std::string_view body) : in_(body) { out_.reserve(body.size()); }

    std::string Run() && {
        while (pos_ < in_.size()) {
            const auto open = in_.find('<', pos_);
            if (open == std::string_view::npos) break;
            Copy(open);
            if (SkipPast(open, "<!--", "-->") || SkipPast(open, "<![CDATA[", "]]>") ||
                SkipPast(open, "<?", "?>") || SkipPast(open, "<!", ">") ||
                SkipPast(open, "</", ">")) {
                continue;
            }
            StartTag(open);
        }
        Copy(in_.size());
        return std::move(out_);
    }

  private:
    // Copies the input up to `to`.
    void Copy(std::size_t to) {
        if (to > pos_) out_.append(in_.substr(pos_, to - pos_));
        pos_ = to;
    }

    // A construct from `opener` to `closer` at `at`, copied whole.
    bool SkipPast(std::size_t at, std::string_view opener, std::string_view closer) {
        if (in_.substr(at, opener.size()) != opener) return false;
        const auto close = in_.find(closer, at + opener.size());
        Copy(close == std::string_view::npos ? in_.size() : close + closer.size());
        return true;
    }

    std::size_t NameEnd(std::size_t from) const {
        while (from < in_.size() && IsNameChar(in_[from])) ++from;
        return from;
    }

    void StartTag(std::size_t open) {
        const std::size_t nameEnd = NameEnd(open + 1);
        const std::string_view name = in_.substr(open + 1, nameEnd - open - 1);
        Copy(nameEnd == open + 1 ? open + 1 : nameEnd);
        if (name.empty()) return;
        // Attributes up to ">" or "/>".
        std::size_t at = pos_;
        bool selfClosing = false;
        while (at < in_.size()) {
            const char c = in_[at];
            if (c == '>') break;
            if (c == '/' && at + 1 < in_.size() && in_[at + 1] == '>') {
                selfClosing = true;
                break;
            }
            if (!IsNameChar(c)) {
                ++at;
                continue;
            }
            const std::size_t attrEnd = NameEnd(at);
            const std::string_view attr = in_.substr(at, attrEnd - at);
            std::size_t eq = attrEnd;
            while (eq < in_.size() && IsSpace(in_[eq])) ++eq;
            if (eq >= in_.size() || in_[eq] != '=') {
                at = attrEnd;
                continue;
            }
            std::size_t valueStart = eq + 1;
            while (valueStart < in_.size() && IsSpace(in_[valueStart])) ++valueStart;
            std::size_t valueEnd;
            const bool quoted =
                valueStart < in_.size() && (in_[valueStart] == '"' || in_[valueStart] == '\'');
            if (quoted) {
                const auto close = in_.find(in_[valueStart], valueStart + 1);
                ++valueStart;
                valueEnd = close == std::string_view::npos ? in_.size() : close;
            } else {
                valueEnd = valueStart;
                while (valueEnd < in_.size() && !IsSpace(in_[valueEnd]) && in_[valueEnd] != '>')
                    ++valueEnd;
            }
            const bool declaration = attr == "xmlns" || attr.starts_with("xmlns:");
            if (!declaration && IsPasswordLike(SplitQName(attr).local)) {
                Copy(valueStart);
                out_.append(Redacted);
                pos_ = valueEnd;
            }
            at = quoted ? valueEnd + 1 : valueEnd;
        }
        if (at >= in_.size()) return Copy(in_.size());
        Copy(at + (selfClosing ? 2 : 1));
        if (!selfClosing && IsPasswordLike(SplitQName(name).local)) HideContent(name);
    }

    // The content of the element `name` just opened, up to its own end tag
    // (elements of the same name inside it counted), becomes Redacted.
    void HideContent(std::string_view name) {
        int depth = 1;
        std::size_t at = pos_;
        while (depth > 0) {
            at = in_.find('<', at);
            if (at == std::string_view::npos) {
                out_.append(Redacted);
                pos_ = in_.size();
                return;
            }
            if (in_.substr(at, 9) == "<![CDATA[") {
                const auto close = in_.find("]]>", at);
                at = close == std::string_view::npos ? in_.size() : close + 3;
                continue;
            }
            const bool closing = in_.substr(at, 2) == "</";
            const std::size_t nameStart = at + (closing ? 2 : 1);
            const std::size_t nameEnd = NameEnd(nameStart);
            if (in_.substr(nameStart, nameEnd - nameStart) == name) {
                if (closing) {
                    --depth;
                } else {
                    const auto tagEnd = in_.find('>', nameEnd);
                    if (tagEnd == std::string_view::npos || in_[tagEnd - 1] != '/') ++depth;
                }
            }
            if (depth > 0) at = nameEnd;
        }
        out_.append(Redacted);
        pos_ = at;
    }

    const std::string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
};

}  // namespace

std::string RedactHead(std::string_view head) {
    std::string out;
    std::size_t pos = 0;
    while (pos < head.size()) {
        auto end = head.find('\n', pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = end + 1;

        const auto colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        if (colon != std::string_view::npos &&
            (EqualsNoCase(name, "Authorization") || EqualsNoCase(name, "Proxy-Authorization"))) {
            out.append(name).append(": ").append(Redacted);
        } else {
            out.append(line);
        }
        out += '\n';
    }
    return out;
}

namespace {

// Whether `text` holds "pass" in any case. Only a password-like name is
// redacted, and each such name holds it, so a body without it stays as it
// is (an answer written here, for one).
bool MentionsPass(std::string_view text) noexcept {
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        if ((text[i] | 0x20) == 'p' && IsPasswordLike(text.substr(i, 4))) return true;
    }
    return false;
}

}  // namespace

std::string RedactBody(std::string_view body) {
    if (!MentionsPass(body)) return std::string(body);
    return BodyRedactor(body).Run();
}

}  // namespace korvane::soap
