// Conversion between the text a Qt control holds (QString) and program text,
// the locale's 8-bit strings that the service library takes and returns.
// Going through the locale, not straight to UTF-8, keeps a non-UTF-8 locale
// working the way the rest of the program expects.
#pragma once

#include <QString>

#include <string>

#include "Text.h"

namespace korvane {

// A character the locale cannot hold becomes "?" (soap::Utf8ToLocal).
inline std::string ToProgramText(const QString& text) {
    return soap::Utf8ToLocal(text.toUtf8().toStdString());
}

// Throws soap::ETextConversion when `text` is not valid in the locale.
inline QString FromProgramText(const std::string& text) {
    return QString::fromUtf8(soap::LocalToUtf8(text));
}

}  // namespace korvane
