// Conversion between the text a Qt control holds (QString) and program text,
// the locale's 8-bit strings that the service library takes and returns.
// Going through the locale, not straight to UTF-8, keeps a non-UTF-8 locale
// working the way the rest of the program expects.
#pragma once

#include <QString>

#include <algorithm>
#include <string>

#include "korvane/Errors.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"

namespace korvane {

// Throws korvane::ETextConversion when `text` holds a character the locale's
// set cannot hold (a euro sign in ISO-8859-1): what a user typed is sent as
// typed or not at all, never with "?" in its place.
inline std::string ToProgramText(const QString& text) {
    const std::string utf8 = text.toUtf8().toStdString();
    std::string local = korvane::soap::Utf8ToLocal(utf8);
    // Utf8ToLocal writes "?" for such a character, so the text does not
    // come back as it was; where it first differs is that character.
    const std::string back = korvane::soap::LocalToUtf8(local);
    if (back != utf8) {
        const auto at = std::mismatch(utf8.begin(), utf8.end(), back.begin(), back.end()).first;
        throw korvane::ETextConversion(korvane::soap::FormatMessage(
            korvane::soap::message::TextNotConvertible,
            {korvane::soap::FormatMessage(
                korvane::soap::message::TextPosition,
                {std::to_string(at - utf8.begin() + 1), std::to_string(utf8.size())})}));
    }
    return local;
}

// Throws korvane::ETextConversion when `text` is not valid in the locale.
inline QString FromProgramText(const std::string& text) {
    return QString::fromUtf8(korvane::soap::LocalToUtf8(text));
}

}  // namespace korvane
