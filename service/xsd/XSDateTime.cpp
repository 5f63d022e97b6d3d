/*
 * Reads, checks and writes xsd:dateTime values. Parse walks the text once with a position that
 * Digits and Expect move on, and throws when a part does not fit; the constructor takes the
 * numbers directly. Both run Validate before RollEndOfDay, since rolling works on a date already
 * known to exist. The fraction is kept as digit text, so its length and trailing zeros survive to
 * ToString.
 */
#include "korvane/XSDateTime.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "service/Messages.h"
#include "service/text/Text.h"

namespace korvane {

// The library's internals this file uses (service/Messages.h, service/text/Text.h).
using namespace soap;

namespace {

// The Gregorian calendar repeats every 400 years: the year within that
// cycle stands for any year a text can hold, within <chrono>'s range.
std::chrono::year CycleYear(int year) { return std::chrono::year{year % 400}; }

std::chrono::year_month_day CalendarDate(int year, int month, int day) {
    return {CycleYear(year), std::chrono::month{static_cast<unsigned>(month)},
            std::chrono::day{static_cast<unsigned>(day)}};
}

// The range checks run first because std::chrono's month and day hold reliable values only up to
// 255. ok() then judges the length of the month: year 2024 becomes 24, so 29 February exists; 1900
// becomes 300, so it does not.
bool IsDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
           CalendarDate(year, month, day).ok();
}

[[noreturn]] void Invalid(std::string_view text) {
    throw std::invalid_argument(FormatMessage(message::NotADateTime, {text}));
}

// 24:00:00 is allowed: the first instant of the next day.
void Validate(int year, int month, int day, int hour, int minute, int second,
              std::string_view text) {
    const bool endOfDay = hour == 24 && minute == 0 && second == 0;
    if (year == 0 || !IsDate(year, month, day) || hour < 0 || (hour > 23 && !endOfDay) ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        Invalid(text);
    }
}

// Hour 24 (validated) as 00:00 of the following day, so every value has one
// spelling and readers of Hour() see 0 to 23. There is no year 0.
void RollEndOfDay(int& year, int& month, int& day, int& hour) {
    if (hour != 24) return;
    hour = 0;
    const std::chrono::year_month_day next{std::chrono::sys_days{CalendarDate(year, month, day)} +
                                           std::chrono::days{1}};
    // next.year() is a year within the cycle, so only the step between the two years is added. For
    // 2023-12-31 the cycle gives 23 and then 24, so 2023 becomes 2024. The last day of year -1
    // lands on 0, which the check below turns into 1.
    year += static_cast<int>(next.year()) - static_cast<int>(CycleYear(year));
    month = static_cast<int>(static_cast<unsigned>(next.month()));
    day = static_cast<int>(static_cast<unsigned>(next.day()));
    if (year == 0) year = 1;
}

// Reads exactly `width` digits (or at least `width` when minWidth) at pos.
bool Digits(std::string_view s, std::size_t& pos, std::size_t width, int& out,
            bool minWidth = false) {
    std::size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    std::size_t n = end - pos;
    if (minWidth ? n < width : n != width) return false;
    // Nine digits fit an int, so from_chars cannot overflow and its result needs no check. On
    // failure pos and out stay as they were.
    if (n > 9) return false;
    std::from_chars(s.data() + pos, s.data() + end, out);
    pos = end;
    return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

TXSDateTime::TXSDateTime(int year, int month, int day, int hour, int minute, int second)
    : year_(year), month_(month), day_(day), hour_(hour), minute_(minute), second_(second) {
    char text[64];
    // The text serves only the error message; snprintf cuts it short if the numbers are too long
    // for the buffer.
    std::snprintf(text, sizeof text, "%d-%d-%dT%d:%d:%d", year, month, day, hour, minute, second);
    Validate(year, month, day, hour, minute, second, text);
    RollEndOfDay(year_, month_, day_, hour_);
}

TXSDateTime TXSDateTime::Parse(std::string_view text) {
    std::size_t pos = 0;
    bool negative = Expect(text, pos, '-');
    TXSDateTime v;
    // Digits has already moved pos when the leading zero is tested. A year of more than four
    // digits may not start with 0: "0024" passes this test, "02024" is refused.
    if (!Digits(text, pos, 4, v.year_, true) || (pos - negative > 4 && text[negative] == '0') ||
        !Expect(text, pos, '-') || !Digits(text, pos, 2, v.month_) || !Expect(text, pos, '-') ||
        !Digits(text, pos, 2, v.day_) || !Expect(text, pos, 'T') ||
        !Digits(text, pos, 2, v.hour_) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, v.minute_) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, v.second_)) {
        Invalid(text);
    }
    if (negative) v.year_ = -v.year_;
    Validate(v.year_, v.month_, v.day_, v.hour_, v.minute_, v.second_, text);
    if (Expect(text, pos, '.')) {
        std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) Invalid(text);
        v.fraction_ = std::string(text.substr(start, pos - start));
        // 24:00:00 is the end of the day only with no time after it.
        if (v.hour_ == 24 && v.fraction_.find_first_not_of('0') != std::string::npos) {
            Invalid(text);
        }
    }
    // Has to follow the fraction check, which relies on hour_ still being 24.
    RollEndOfDay(v.year_, v.month_, v.day_, v.hour_);
    if (Expect(text, pos, 'Z')) {
        v.zoneMinutes_ = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos++] == '-' ? -1 : 1;
        int hh = 0, mm = 0;
        if (!Digits(text, pos, 2, hh) || !Expect(text, pos, ':') || !Digits(text, pos, 2, mm) ||
            mm > 59 || hh > 14 || (hh == 14 && mm != 0)) {
            Invalid(text);
        }
        v.zoneMinutes_ = sign * (hh * 60 + mm);
        // Remembers that the zone was written as an offset, so ToString does not turn "+00:00"
        // into "Z".
        v.zoneIsZ_ = false;
    }
    if (pos != text.size()) Invalid(text);
    return v;
}

std::string TXSDateTime::ToString() const {
    char buf[64];
    // The sign is printed apart because %04d counts it in the width: -44 would come out as -044
    // and not -0044.
    std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02dT%02d:%02d:%02d", year_ < 0 ? "-" : "",
                  year_ < 0 ? -year_ : year_, month_, day_, hour_, minute_, second_);
    std::string text = buf;
    if (!fraction_.empty()) text += "." + fraction_;
    if (zoneMinutes_) {
        int m = *zoneMinutes_;
        if (m == 0 && zoneIsZ_) {
            text += "Z";
        } else {
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", m < 0 ? '-' : '+', (m < 0 ? -m : m) / 60,
                          (m < 0 ? -m : m) % 60);
            text += buf;
        }
    }
    return text;
}

TXSDateTime& TXSDateTime::SetFractionDigits(std::string digits) {
    // An empty string passes and removes the fraction.
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument(FormatMessage(message::FractionNotDigits, {digits}));
    }
    fraction_ = std::move(digits);
    return *this;
}

TXSDateTime& TXSDateTime::SetZoneOffsetMinutes(std::optional<int> minutes) {
    if (minutes && (*minutes < -14 * 60 || *minutes > 14 * 60)) {
        throw std::invalid_argument(FormatMessage(message::ZoneOffsetOutOfRange, {}));
    }
    zoneMinutes_ = minutes;
    // An offset of 0 set here is written as Z, even if the value was read with +00:00.
    zoneIsZ_ = true;
    return *this;
}

}  // namespace korvane
