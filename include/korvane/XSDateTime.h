// TXSDateTime: a date and time of day as XML Schema dateTime writes it,
// "2026-12-22T14:05:09.25+01:00". Keeps what the text gave: a fraction of
// seconds only when one was written, a time zone only when one was written
// (UTC written "Z" comes back as "Z", "+00:00" as "+00:00"). The end of a
// day, 24:00:00, is taken as 00:00:00 of the next day, the same instant. A
// plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/Export.h"

namespace korvane {

class KORVANE_API TXSDateTime {
  public:
    TXSDateTime() = default;
    // Hour 24 is allowed with minute and second 0 (the next day's 00:00:00).
    TXSDateTime(int year, int month, int day, int hour, int minute, int second);

    // Parses the lexical form of xsd:dateTime; throws std::invalid_argument
    // naming the text when it is not one (or names a day that does not exist).
    static TXSDateTime Parse(std::string_view text);
    // The xsd:dateTime text of this value.
    std::string ToString() const;

    int Year() const noexcept { return year_; }
    int Month() const noexcept { return month_; }
    int Day() const noexcept { return day_; }
    int Hour() const noexcept { return hour_; }
    int Minute() const noexcept { return minute_; }
    int Second() const noexcept { return second_; }
    // Digits after the decimal point as written ("25" for .25); empty for none.
    const std::string& FractionDigits() const noexcept { return fraction_; }
    // Offset from UTC in minutes when a time zone was given.
    std::optional<int> ZoneOffsetMinutes() const noexcept { return zoneMinutes_; }
    // A zero offset is written "Z" unless it was parsed as "+00:00" or "-00:00".

    TXSDateTime& SetFractionDigits(std::string digits);
    TXSDateTime& SetZoneOffsetMinutes(std::optional<int> minutes);

    friend bool operator==(const TXSDateTime&, const TXSDateTime&) = default;

  private:
    int year_ = 1, month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
    std::string fraction_;
    std::optional<int> zoneMinutes_;
    bool zoneIsZ_ = true;
};

}  // namespace korvane
