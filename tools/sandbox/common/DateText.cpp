/*
 * Converts between date texts and the clock's time points. ParseDateText trims the text, sends
 * anything with a "T" to the xsd:dateTime parser and tries the other formats one by one; both ways
 * end in ToTimePoint, which checks the year and applies the zone. The formatting functions go the
 * other way, in local time or UTC. Local conversions follow the machine's zone rules.
 */
#include "tools/sandbox/common/DateText.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

#include "service/xsd/Lexical.h"

namespace korvane::sandbox {
namespace {

TimePoint FromLocal(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the zone rules decide
    return Clock::from_time_t(std::mktime(&tm));
}

// Fields read with sscanf must also fill the whole text.
template <typename... Ints>
bool Scan(const std::string& text, const char* format, int expected, Ints*... fields) {
    // Stays 0 unless sscanf gets as far as the appended %n, which is not counted in its result.
    // For "2030-01-31x" the day format reads 3 fields but consumes 10 of 11 characters, so the
    // text is refused.
    int consumed = 0;
    std::string withCount = std::string(format) + "%n";
    int n = std::sscanf(text.c_str(), withCount.c_str(), fields..., &consumed);
    return n == expected && consumed == static_cast<int>(text.size());
}

// The fraction of a second, to the nanosecond.
Clock::duration Fraction(const korvane::TXSDateTime& d) {
    std::int64_t ns = 0;
    const std::string& digits = d.FractionDigits();
    // Short fractions are padded with zeros and digits after the ninth are cut: "5" becomes
    // 500000000 ns.
    for (std::size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

}  // namespace

TimePoint ToTimePoint(const korvane::TXSDateTime& d) {
    // Must come before any conversion, since a year further out would overflow the 64-bit
    // nanosecond count.
    if (d.Year() < FirstYear || d.Year() > LastYear) {
        throw std::invalid_argument("'" + d.ToString() + "' lies outside the years " +
                                    std::to_string(FirstYear) + " to " + std::to_string(LastYear) +
                                    " the sandbox can schedule");
    }
    if (!d.ZoneOffsetMinutes()) {
        return FromLocal(d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(), d.Second()) +
               Fraction(d);
    }
    std::tm tm{};
    tm.tm_year = d.Year() - 1900;
    tm.tm_mon = d.Month() - 1;
    tm.tm_mday = d.Day();
    tm.tm_hour = d.Hour();
    tm.tm_min = d.Minute();
    tm.tm_sec = d.Second();
    // timegm takes the fields as UTC, so the offset is subtracted: 12:00 at +01:00 is 11:00 UTC.
    return Clock::from_time_t(timegm(&tm)) - std::chrono::minutes(*d.ZoneOffsetMinutes()) +
           Fraction(d);
}

std::optional<DateText> ParseDateText(std::string_view raw) {
    const std::string text(korvane::soap::TrimWhiteSpace(raw));
    if (text.empty()) return std::nullopt;

    if (text.find('T') != std::string::npos) {
        return DateText{ToTimePoint(korvane::TXSDateTime::Parse(text)), false};
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    bool dateOnly = false;
    // A failed attempt can leave values behind, as "31.01.2030" puts 31 into y here. The format
    // that finally matches overwrites every field it names, and the time fields it lacks are still
    // 0.
    bool ok = Scan(text, "%4d-%2d-%2d %2d:%2d:%2d", 6, &y, &mo, &d, &h, &mi, &s) ||
              Scan(text, "%4d-%2d-%2d %2d:%2d", 5, &y, &mo, &d, &h, &mi) ||
              Scan(text, "%2d.%2d.%4d %2d:%2d:%2d", 6, &d, &mo, &y, &h, &mi, &s) ||
              Scan(text, "%2d.%2d.%4d %2d:%2d", 5, &d, &mo, &y, &h, &mi);
    if (!ok) {
        dateOnly =
            Scan(text, "%4d-%2d-%2d", 3, &y, &mo, &d) || Scan(text, "%2d.%2d.%4d", 3, &d, &mo, &y);
        ok = dateOnly;
    }
    std::optional<korvane::TXSDateTime> checked;
    if (ok) {
        // TXSDateTime checks the ranges (month 13, 30 February, 24:01 ...)
        // and takes 24:00 as the next day's 00:00.
        try {
            // A range error is swallowed so that it ends in the same message below as an
            // unreadable text.
            checked.emplace(y, mo, d, h, mi, s);
        } catch (const std::invalid_argument&) {
        }
    }
    if (checked) return DateText{ToTimePoint(*checked), dateOnly};
    throw std::invalid_argument("'" + text + "' is not a date (" + std::string(DateFormatsHint) +
                                ")");
}

namespace {

std::string FormatLocalAs(TimePoint t, const char* format) {
    const std::time_t time = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&time, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

}  // namespace

std::string FormatLocal(TimePoint t) { return FormatLocalAs(t, "%Y-%m-%d %H:%M:%S"); }

std::string FormatLocalTime(TimePoint t) { return FormatLocalAs(t, "%H:%M:%S"); }

std::string FormatUtcMillis(TimePoint t) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Rounds down before 1970 too, where plain division would round towards zero: -1 ms gives
    // second -1 and 999 ms, not a negative fraction.
    const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms - static_cast<long long>(seconds) * 1000));
    return text;
}

}  // namespace korvane::sandbox
