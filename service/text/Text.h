// Conversion between program text (the locale's 8-bit character set) and
// UTF-8, the text of the wire. The C/POSIX locale is taken as UTF-8, as Qt 6
// and Python do, so a program that never set a locale still speaks UTF-8.
// Also builds the library's messages, which are program text too. Depends
// only on the error types (korvane/Errors.h).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane::soap {

// Program text to UTF-8; ETextConversion when it holds bytes that are not
// text in the locale's character set.
std::string LocalToUtf8(std::string_view text);
// UTF-8 to program text; a character the locale's set cannot hold becomes "?".
std::string Utf8ToLocal(std::string_view utf8);
// The same for a string the caller gives up: in a UTF-8 locale it is
// handed back (checked, for LocalToUtf8), neither converted nor copied.
std::string LocalToUtf8(std::string&& text);
std::string Utf8ToLocal(std::string&& utf8);
// Literals and C strings, which would fit both of the above.
inline std::string LocalToUtf8(const char* text) { return LocalToUtf8(std::string_view(text)); }
inline std::string Utf8ToLocal(const char* utf8) { return Utf8ToLocal(std::string_view(utf8)); }
// Program text as UTF-8 without a copy where none is needed: in a UTF-8
// locale `text` itself (checked); otherwise the conversion, kept in
// `storage`. The view lives as long as both.
std::string_view LocalAsUtf8(std::string_view text, std::string& storage);
// Whether program text is UTF-8 (a UTF-8 or ASCII locale), so it reaches the
// wire unconverted.
bool LocaleIsUtf8();

// One character of UTF-8 text: the well-formed sequence at text[i] (i below
// text.size()) and the code point it encodes. Length 0 when none starts
// there: a stray continuation byte, a cut sequence, an overlong form, a
// surrogate or a code point past U+10FFFF.
struct Utf8Char {
    std::size_t length;
    char32_t codePoint;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t i) noexcept;

// Length of the UTF-8 sequence at utf8[i] when it is well-formed and
// encodes a character XML 1.0 can carry (tab, LF, CR, U+0020 and up but
// U+FFFE and U+FFFF); 0 otherwise.
std::size_t XmlCharLength(std::string_view utf8, std::size_t i) noexcept;

// Text for a one-line message or log line: LF, CR and tab as \n, \r, \t,
// other C0 controls and DEL as \xHH; in a UTF-8 locale the C1 controls
// (U+0080-U+009F) and the bidirectional overrides, isolates and marks
// (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C) as \uHHHH, in an
// 8-bit one the bytes
// 0x80-0x9F as \xHH; everything else unchanged. Control
// characters listed in `keep` stay as they are (LF and tab for text shown
// on a terminal in several lines).
std::string EscapeControlChars(std::string_view text, std::string_view keep = {});
// Whether `text` holds a C0 control character or DEL.
bool ContainsControlChars(std::string_view text) noexcept;

// Fills the "%s" and "%d" placeholders of a (UTF-8) message template in
// order; the arguments and the result are program text.
std::string FormatMessage(std::string_view utf8Template,
                          std::initializer_list<std::string_view> args);

}  // namespace korvane::soap
