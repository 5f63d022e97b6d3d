// An SMS text as the network carries it: in the GSM 7-bit alphabet when
// every character has a place there (the extension characters such as "€"
// taking two septets), otherwise in UTF-16; and the parts a concatenated SMS
// of that text needs, which is what a message costs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane::sandbox {

// One SMS holds 160 septets or 70 UTF-16 units; a concatenated one gives
// 7 septets (3 units) of each part to the header that joins them, and has at
// most 255 parts.
inline constexpr std::size_t GsmSeptetsInOnePart = 160;
inline constexpr std::size_t GsmSeptetsPerPart = 153;
inline constexpr std::size_t Ucs2UnitsInOnePart = 70;
inline constexpr std::size_t Ucs2UnitsPerPart = 67;
inline constexpr std::size_t MaxSmsParts = 255;
inline constexpr std::size_t MaxGsmSeptets = MaxSmsParts * GsmSeptetsPerPart;  // 39015
inline constexpr std::size_t MaxUcs2Units = MaxSmsParts * Ucs2UnitsPerPart;    // 17085

struct SmsLength {
    bool gsm = true;          // every character is in the GSM 7-bit alphabet
    std::size_t septets = 0;  // counted while gsm holds
    std::size_t utf16Units = 0;
    std::optional<char32_t> control;  // the first control character but tab, CR and LF

    // What the text is carried as: "GSM 7-bit" or "UCS-2".
    std::string_view Encoding() const noexcept { return gsm ? "GSM 7-bit" : "UCS-2"; }
    // The length in the units of its encoding.
    std::size_t Length() const noexcept { return gsm ? septets : utf16Units; }
    // The parts of a concatenated SMS; an empty text is one (empty) part.
    std::size_t Parts() const noexcept;
    bool FitsConcatenatedSms() const noexcept { return Parts() <= MaxSmsParts; }
};

// Measures UTF-8 text; a byte that starts no character counts as one that
// is not in the GSM alphabet.
SmsLength MeasureSms(std::string_view utf8);

}  // namespace korvane::sandbox
