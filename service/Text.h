// Conversion between program text (the locale's 8-bit character set) and
// UTF-8, the text of the wire. The C/POSIX locale is taken as UTF-8, as Qt 6
// and Python do, so a program that never set a locale still speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace soap {

// Program text to UTF-8; ETextConversion when it holds bytes that are not
// text in the locale's character set.
std::string LocalToUtf8(std::string_view text);
// UTF-8 to program text; a character the locale's set cannot hold becomes "?".
std::string Utf8ToLocal(std::string_view utf8);

// Text for a one-line message or log line: LF, CR and tab as \n, \r, \t,
// other control characters as \xHH; everything else unchanged.
std::string EscapeControlChars(std::string_view text);

}  // namespace soap
