// Dates as the gateway's users write them. Send and search dates arrive as
// free text in most operations and as xsd:dateTime in a few; the sandbox
// reads both, in the machine's local time unless the text names a zone.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/XSDateTime.h"

namespace korvane::sandbox {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

struct DateText {
    TimePoint at;
    bool dateOnly = false;  // the text gave a day without a time
};

// Reads "2030-01-31T12:00:00" (any xsd:dateTime), "2030-01-31 12:00[:00]",
// "2030-01-31", "31.01.2030 12:00[:00]" and "31.01.2030". Empty or blank
// text is nullopt. Throws std::invalid_argument for anything else, and for
// a date outside FirstYear..LastYear.
std::optional<DateText> ParseDateText(std::string_view text);

// TimePoint counts nanoseconds in 64 bits, which reaches from 1677 to 2262;
// dates in these whole years fit with room for any time zone.
inline constexpr int FirstYear = 1678;
inline constexpr int LastYear = 2261;

// std::invalid_argument for a year outside FirstYear..LastYear.
TimePoint ToTimePoint(const korvane::TXSDateTime& date);

// Local time as "2030-01-31 12:00:00".
std::string FormatLocal(TimePoint t);
// The time of day of t in local time, "hh:mm:ss".
std::string FormatLocalTime(TimePoint t);
// UTC to the millisecond, "2030-01-31T11:00:00.123Z".
std::string FormatUtcMillis(TimePoint t);

// What ParseDateText accepts, for messages.
inline constexpr std::string_view DateFormatsHint =
    "YYYY-MM-DDThh:mm:ss, YYYY-MM-DD hh:mm, DD.MM.YYYY hh:mm or a day alone";

}  // namespace korvane::sandbox
