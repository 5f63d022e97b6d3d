// TXSDateTime: reading and writing the xsd:dateTime text.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "korvane/XSDateTime.h"
#include "tests/support/CaseName.h"

namespace {

using korvane::TXSDateTime;

// The same text is both input and expected output, so a row belongs here only if ToString keeps
// its spelling. Texts that are accepted but written differently, such as those at hour 24, are
// tested further down.
struct ValidText {
    const char* name;
    const char* text;
    int year, month, day, hour, minute, second;
    const char* fraction;
    // std::nullopt means that the text names no zone, while 0 means UTC. The sign covers hours and
    // minutes alike: -05:30 is -(5 * 60 + 30) = -330.
    std::optional<int> zoneMinutes;
    friend void PrintTo(const ValidText& c, std::ostream* os) { *os << c.name; }
};

class XSDateTimeValid : public ::testing::TestWithParam<ValidText> {};

TEST_P(XSDateTimeValid, ParsesIntoFieldsAndWritesTheSameText) {
    const ValidText& c = GetParam();
    TXSDateTime value = TXSDateTime::Parse(c.text);
    EXPECT_EQ(value.Year(), c.year);
    EXPECT_EQ(value.Month(), c.month);
    EXPECT_EQ(value.Day(), c.day);
    EXPECT_EQ(value.Hour(), c.hour);
    EXPECT_EQ(value.Minute(), c.minute);
    EXPECT_EQ(value.Second(), c.second);
    EXPECT_EQ(value.FractionDigits(), c.fraction);
    EXPECT_EQ(value.ZoneOffsetMinutes(), c.zoneMinutes);
    EXPECT_EQ(value.ToString(), c.text);
}

// Z and +00:00 both give offset 0 but must come back as they were read, so the value has to keep
// more than the minutes. 2024 is a leap year by the rule of 4 and 2000 by the rule of 400. Year 99
// must be padded to 0099 again, and the fraction 000 must keep its zeros.
INSTANTIATE_TEST_SUITE_P(
    Texts, XSDateTimeValid,
    ::testing::Values(
        ValidText{"NoZone", "2026-12-22T14:05:09", 2026, 12, 22, 14, 5, 9, "", std::nullopt},
        ValidText{"Utc", "2026-12-22T14:05:09Z", 2026, 12, 22, 14, 5, 9, "", 0},
        ValidText{"ZeroOffset", "2026-12-22T14:05:09+00:00", 2026, 12, 22, 14, 5, 9, "", 0},
        ValidText{"FractionAndZone", "2026-12-22T14:05:09.25+01:00", 2026, 12, 22, 14, 5, 9, "25",
                  60},
        ValidText{"NegativeHalfHourZone", "2026-06-30T23:59:59.123-05:30", 2026, 6, 30, 23, 59, 59,
                  "123", -330},
        ValidText{"LeapDay", "2024-02-29T00:00:00", 2024, 2, 29, 0, 0, 0, "", std::nullopt},
        ValidText{"LeapDay2000LargestZone", "2000-02-29T12:00:00+14:00", 2000, 2, 29, 12, 0, 0, "",
                  840},
        ValidText{"SmallYearZeroFraction", "0099-01-01T00:00:00.000Z", 99, 1, 1, 0, 0, 0, "000",
                  0}),
    korvane::test::CaseName);

struct InvalidText {
    const char* name;
    const char* text;
    friend void PrintTo(const InvalidText& c, std::ostream* os) { *os << c.name; }
};

class XSDateTimeInvalid : public ::testing::TestWithParam<InvalidText> {};

TEST_P(XSDateTimeInvalid, IsRefused) {
    EXPECT_THROW(TXSDateTime::Parse(GetParam().text), std::invalid_argument) << GetParam().text;
}

// 1900 divides by 100 but not by 400, so it has no 29 February, unlike 2000 above. Hour 24 would
// not do for the hour row, as 24:00:00 is valid. The two rows with an outer space require that
// Parse does not trim its input.
INSTANTIATE_TEST_SUITE_P(
    Texts, XSDateTimeInvalid,
    ::testing::Values(InvalidText{"Empty", ""}, InvalidText{"Word", "gestern"},
                      InvalidText{"DateOnly", "2026-12-22"},
                      InvalidText{"NoSeconds", "2026-12-22T14:05"},
                      InvalidText{"SpaceForT", "2026-12-22 14:05:09"},
                      InvalidText{"MonthThirteen", "2026-13-01T00:00:00"},
                      InvalidText{"MonthZero", "2026-00-01T00:00:00"},
                      InvalidText{"DayZero", "2026-01-00T00:00:00"},
                      InvalidText{"April31", "2026-04-31T00:00:00"},
                      InvalidText{"Feb29InCommonYear", "2023-02-29T00:00:00"},
                      InvalidText{"Feb29In1900", "1900-02-29T00:00:00"},
                      InvalidText{"Hour25", "2026-12-22T25:00:00"},
                      InvalidText{"Minute60", "2026-12-22T14:60:00"},
                      InvalidText{"Second61", "2026-12-22T14:05:61"},
                      InvalidText{"TwoDigitYear", "26-12-22T14:05:09"},
                      InvalidText{"OneDigitMonth", "2026-1-22T14:05:09"},
                      InvalidText{"EmptyFraction", "2026-12-22T14:05:09."},
                      InvalidText{"ZoneWithoutMinutes", "2026-12-22T14:05:09+01"},
                      InvalidText{"ZoneOneDigitHour", "2026-12-22T14:05:09+1:00"},
                      InvalidText{"ZoneMinute60", "2026-12-22T14:05:09+01:60"},
                      InvalidText{"TextAfterZone", "2026-12-22T14:05:09Zx"},
                      InvalidText{"LeadingSpace", " 2026-12-22T14:05:09"},
                      InvalidText{"TrailingSpace", "2026-12-22T14:05:09 "}),
    korvane::test::CaseName);

// 24:00:00 is the first instant of the next day; it is read as that day's
// 00:00:00, across month, year and leap-day ends.
TEST(XSDateTime, EndOfDayIsTheNextDaysMidnight) {
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-22T24:00:00", "2026-12-23T00:00:00"},
        {"2026-04-30T24:00:00Z", "2026-05-01T00:00:00Z"},
        {"2026-12-31T24:00:00+01:00", "2027-01-01T00:00:00+01:00"},
        {"2024-02-28T24:00:00", "2024-02-29T00:00:00"},
        {"2023-02-28T24:00:00", "2023-03-01T00:00:00"},
        {"2026-12-22T24:00:00.000", "2026-12-23T00:00:00.000"},
        {"-0001-12-31T24:00:00", "0001-01-01T00:00:00"},  // no year 0
    };
    // The text comparison shows that zone and fraction are carried over unchanged while the date
    // moves on; the second check requires that the two values also compare equal.
    for (const auto& [text, next] : cases) {
        EXPECT_EQ(TXSDateTime::Parse(text).ToString(), next) << text;
        EXPECT_EQ(TXSDateTime::Parse(text), TXSDateTime::Parse(next)) << text;
    }
    // The constructor must roll over just as Parse does: hour 24 of 31 December 2026 is hour 0 of
    // 1 January 2027.
    EXPECT_EQ(TXSDateTime(2026, 12, 31, 24, 0, 0), TXSDateTime(2027, 1, 1, 0, 0, 0));
    // Only the very end of the day: nothing after 24:00:00.
    for (const char* text :
         {"2026-12-22T24:00:01", "2026-12-22T24:01:00", "2026-12-22T24:00:00.5"}) {
        // The fraction .5 is refused here while .000 is accepted in the table above, so the
        // digits' value decides and not their presence.
        EXPECT_THROW(TXSDateTime::Parse(text), std::invalid_argument) << text;
    }
    EXPECT_THROW(TXSDateTime(2026, 12, 22, 24, 0, 1), std::invalid_argument);
}

// One value is changed step by step, so each expectation after the first depends on the setters
// called before it.
TEST(XSDateTime, BuiltValueWritesFractionAndZoneOnlyWhenSet) {
    TXSDateTime value(2026, 1, 2, 3, 4, 5);
    EXPECT_EQ(value.ToString(), "2026-01-02T03:04:05");
    value.SetFractionDigits("5");
    EXPECT_EQ(value.ToString(), "2026-01-02T03:04:05.5");
    // -90 minutes is 1 * 60 + 30 with one sign in front, hence -01:30.
    value.SetZoneOffsetMinutes(-90);
    EXPECT_EQ(value.ToString(), "2026-01-02T03:04:05.5-01:30");
    // An offset of 0 set by number is written as Z, whereas a parsed +00:00 keeps its form.
    value.SetZoneOffsetMinutes(0);
    EXPECT_EQ(value.ToString(), "2026-01-02T03:04:05.5Z");
    // The setters must return the object itself: if the first returned a copy, the second would
    // clear the copy's fraction and value would still write .5.
    value.SetZoneOffsetMinutes(std::nullopt).SetFractionDigits("");
    EXPECT_EQ(value.ToString(), "2026-01-02T03:04:05");
}

}  // namespace
