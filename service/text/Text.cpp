/*
 * Converts text between the locale's character set and UTF-8, and prepares text for messages. Each
 * conversion looks up the locale's charset first: when it is UTF-8, iconv is bypassed, incoming
 * text is only validated and outgoing text is passed on as it is. Otherwise Convert serves both
 * directions, strictly towards UTF-8, where bad input throws ETextConversion, and with "?"
 * substituted towards the locale. Its report of inconvertible text goes through FormatMessage,
 * which converts its own template, so the two can call each other. A hand-written decoder supplies
 * the validation, the substitution step and the character checks.
 */
#include "service/text/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "korvane/Errors.h"
#include "service/Messages.h"

namespace korvane::soap {
namespace {

struct IconvCloser {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};

// Plain ASCII names and an empty one are answered with UTF-8, which encodes ASCII in the same
// bytes. The view may point into storage of nl_langinfo that a later call or a locale change
// overwrites, so it must not be kept.
std::string_view LocaleCharset() {
    const char* codeset = nl_langinfo(CODESET);
    std::string_view name = codeset ? codeset : "";
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
        return "UTF-8";
    return name;
}

bool IsUtf8Charset(std::string_view name) {
    return name == "UTF-8" || name == "utf-8" || name == "UTF8" || name == "utf8";
}

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    return DecodeUtf8(text, i).length;
}

// The placeholders of `templ` filled in order, without any conversion.
std::string FillPlaceholders(std::string_view templ, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(templ.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        // Inserted arguments are not scanned again, so a "%s" inside one stays literal. Once the
        // arguments run out, further placeholders are copied as they stand; surplus arguments are
        // dropped.
        if (templ[i] == '%' && i + 1 < templ.size() &&
            (templ[i + 1] == 's' || templ[i + 1] == 'd') && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += templ[i];
        }
    }
    return out;
}

std::string Describe(std::string_view text, std::size_t at) {
    return FormatMessage(message::TextPosition,
                         {std::to_string(at + 1), std::to_string(text.size())});
}

std::string Convert(std::string_view text, const char* to, const char* from, bool substitute) {
    std::unique_ptr<void, IconvCloser> cd(iconv_open(to, from));
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        (void)cd.release();  // (iconv_t)-1 is no descriptor to close
        // Not through FormatMessage: it converts its template with this very
        // function, which would fail the same way again.
        throw ETextConversion(FillPlaceholders(message::CharsetUnknown, {from, to}));
    }
    std::string out;
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    // Resizing may move the buffer, so the write pointer is rebuilt from the count of bytes
    // already written.
    const auto grow = [&] {
        const std::size_t used = dst - out.data();
        out.resize(out.size() * 2);
        dst = out.data() + used;
        outLeft = out.size() - used;
    };
    while (inLeft > 0) {
        // On failure iconv leaves the pointers and counts just past what it did convert, so the
        // next round resumes there rather than starting over.
        if (iconv(cd.get(), &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            grow();
        } else if (substitute && (errno == EILSEQ || errno == EINVAL)) {
            // Write "?" for one character of the UTF-8 input (EINVAL: a
            // sequence cut off at the end) and go on after it.
            if (outLeft == 0) grow();
            // A well-formed character that the target set lacks is skipped whole, so the three
            // bytes of U+20AC give one "?".
            std::size_t skip =
                errno == EINVAL ? inLeft : Utf8SequenceAt(std::string_view(in, inLeft), 0);
            // A malformed sequence has length 0; stepping over one byte keeps the loop moving.
            skip = skip ? skip : 1;
            in += skip;
            inLeft -= skip;
            *dst++ = '?';
            --outLeft;
        } else {
            throw ETextConversion(
                FormatMessage(message::TextNotConvertible, {Describe(text, text.size() - inLeft)}));
        }
    }
    out.resize(dst - out.data());
    return out;
}

// Throws unless `text` is well-formed UTF-8 (the program text of a UTF-8 locale).
void RequireUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8SequenceAt(text, i);
        if (len == 0) {
            throw ETextConversion(FormatMessage(message::TextNotConvertible, {Describe(text, i)}));
        }
        i += len;
    }
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) return {1, c};
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return {0, 0};
    }
    // Checked before the loop below reads the continuation bytes, which could otherwise lie past
    // the end of the text.
    if (i + len > text.size()) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and ends as
    // 0x20AC.
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate 0xD800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {0, 0};
    }
    return {len, cp};
}

std::string LocalToUtf8(std::string_view text) {
    const std::string_view charset = LocaleCharset();
    if (IsUtf8Charset(charset)) {
        RequireUtf8(text);
        return std::string(text);
    }
    return Convert(text, "UTF-8", std::string(charset).c_str(), false);
}

std::string LocalToUtf8(std::string&& text) {
    if (!IsUtf8Charset(LocaleCharset())) return LocalToUtf8(std::string_view(text));
    RequireUtf8(text);
    return std::move(text);
}

std::string_view LocalAsUtf8(std::string_view text, std::string& storage) {
    const std::string_view charset = LocaleCharset();
    if (IsUtf8Charset(charset)) {
        RequireUtf8(text);
        return text;
    }
    storage = Convert(text, "UTF-8", std::string(charset).c_str(), false);
    return storage;
}

bool LocaleIsUtf8() { return IsUtf8Charset(LocaleCharset()); }

std::string Utf8ToLocal(std::string_view utf8) {
    const std::string_view charset = LocaleCharset();
    // Unlike the inbound direction, nothing is checked here: malformed UTF-8 passes through
    // unchanged, while the iconv path would put "?" in its place.
    if (IsUtf8Charset(charset)) return std::string(utf8);
    return Convert(utf8, std::string(charset).c_str(), "UTF-8", true);
}

std::string Utf8ToLocal(std::string&& utf8) {
    if (IsUtf8Charset(LocaleCharset())) return std::move(utf8);
    return Utf8ToLocal(std::string_view(utf8));
}

std::string FormatMessage(std::string_view utf8Template,
                          std::initializer_list<std::string_view> args) {
    // Converting the template substitutes what the locale cannot hold, so
    // it never fails with TextNotConvertible and cannot come back here.
    return FillPlaceholders(Utf8ToLocal(utf8Template), args);
}

std::string EscapeControlChars(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789abcdef";
    // C1 controls act on a terminal as C0 ones do; bidirectional overrides,
    // isolates and marks (LRM, RLM, ALM) reorder what is read. In UTF-8 they are characters; in
    // an 8-bit character set the C1 controls are the bytes 0x80 to 0x9F.
    const bool utf8 = IsUtf8Charset(LocaleCharset());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (keep.find(c) != std::string_view::npos) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f || (!utf8 && u >= 0x80 && u <= 0x9f)) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else if (utf8 && u >= 0xC2) {
            const Utf8Char ch = DecodeUtf8(text, i);
            const char32_t cp = ch.codePoint;
            if (ch.length != 0 &&
                ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                 (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C)) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
                i += ch.length - 1;
            } else {
                // Only the lead byte is copied here; the continuation bytes, 0x80 to 0xBF, reach
                // the last branch in the following rounds, because the test for 8-bit controls is
                // off in UTF-8.
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

bool ContainsControlChars(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

std::size_t XmlCharLength(std::string_view utf8, std::size_t i) noexcept {
    const Utf8Char ch = DecodeUtf8(utf8, i);
    const char32_t cp = ch.codePoint;
    // Surrogates need no test, since DecodeUtf8 has already given them length 0.
    const bool allowed =
        cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    return ch.length != 0 && allowed ? ch.length : 0;
}

}  // namespace korvane::soap
