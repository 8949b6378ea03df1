/*
 * Checks a date value that counts days from 1899-12-30, with the time of day in the fraction.
 * Tables of known dates run through construction, field access, formatting and parsing;
 * arithmetic, comparison and spans follow. Below zero the fraction still counts forward from
 * midnight: -1.25 is day -1 plus a quarter, 06:00 on 1899-12-29. Numeric order is therefore not
 * time order for negative values. Rejected fields give 0.0, while a failed parse leaves the old
 * value.
 */
#include "Base/QlTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

using namespace Qel;

namespace {

struct FieldCase {
    int y, m, d, h, mi, s;
    bool valid;
    double value;
};

}  // namespace

TEST(QlTime, BuildsFromFields)
{
    // 2000-02-29 exists and 1900-02-29 does not, because a century year is a leap year only when
    // divisible by 400. The range ends at -657434 (year 100) and 2958465 (9999-12-31). A rejected
    // date holds the same 0.0 as the valid 1899-12-30.
    const FieldCase cases[] = {
        {2008, 2, 29, 0, 0, 0, true, 39507.0},  {1900, 2, 29, 0, 0, 0, false, 0.0},
        {2000, 2, 29, 0, 0, 0, true, 36585.0},  {1899, 12, 30, 0, 0, 0, true, 0.0},
        {1900, 1, 1, 0, 0, 0, true, 2.0},       {2008, 1, 1, 12, 0, 0, true, 39448.5},
        {1899, 12, 29, 6, 0, 0, true, -1.25},   {2008, 13, 1, 0, 0, 0, false, 0.0},
        {2008, 4, 31, 0, 0, 0, false, 0.0},     {2008, 1, 1, 24, 0, 0, false, 0.0},
        {2008, 1, 1, 0, 60, 0, false, 0.0},     {2008, 1, 1, 0, 0, 60, false, 0.0},
        {10000, 1, 1, 0, 0, 0, false, 0.0},     {9999, 12, 31, 0, 0, 0, true, 2958465.0},
        {100, 1, 1, 0, 0, 0, true, -657434.0},
    };
    for (const FieldCase& c : cases) {
        const QlTime t(c.y, c.m, c.d, c.h, c.mi, c.s);
        EXPECT_DOUBLE_EQ(c.value, t.GetTime()) << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_DOUBLE_EQ(39448.0, QlTime(2008, 1, 1).GetTime());
}

TEST(QlTime, RejectedFieldsHoldZero)
{
    EXPECT_EQ(0.0, QlTime(1900, 2, 29).GetTime());
    EXPECT_EQ(0.0, QlTime(2008, 2, 30, 0, 0, 0).GetTime());
}

TEST(QlTime, TakesApart)
{
    struct Case {
        double v;
        int y, m, d, h, mi, s, dow, doy;
    };
    // Weekdays run from 1 for Sunday to 7 for Saturday. 39448.99999999 lies less than a
    // millisecond before midnight and is rounded up into 2008-01-02, so the date fields move along
    // with the clock.
    const Case cases[] = {
        {-1.25, 1899, 12, 29, 6, 0, 0, 6, 363},   {39448.99999999, 2008, 1, 2, 0, 0, 0, 4, 2},
        {39448.5, 2008, 1, 1, 12, 0, 0, 3, 1},     {39813.0, 2008, 12, 31, 0, 0, 0, 4, 366},
        {0.0, 1899, 12, 30, 0, 0, 0, 7, 364},      {2958465.0, 9999, 12, 31, 0, 0, 0, 6, 365},
        {-657434.0, 100, 1, 1, 0, 0, 0, 6, 1},     {36585.0, 2000, 2, 29, 0, 0, 0, 3, 60},
    };
    for (const Case& c : cases) {
        const QlTime t(c.v);
        EXPECT_EQ(c.y, t.GetYear()) << c.v;
        EXPECT_EQ(c.m, t.GetMonth()) << c.v;
        EXPECT_EQ(c.d, t.GetDay()) << c.v;
        EXPECT_EQ(c.h, t.GetHour()) << c.v;
        EXPECT_EQ(c.mi, t.GetMinute()) << c.v;
        EXPECT_EQ(c.s, t.GetSecond()) << c.v;
        EXPECT_EQ(c.dow, t.GetDayOfWeek()) << c.v;
        EXPECT_EQ(c.doy, t.GetDayOfYear()) << c.v;
    }
    // Outside the calendar range there are no fields.
    EXPECT_EQ(0, QlTime(2958466.0).GetYear());
    EXPECT_TRUE(QlTime(-657435.0).Format("%Y").IsEmpty());
}

TEST(QlTime, RoundTripsThroughFields)
{
    // The step's .375 is nine hours, so the values fall on whole hours and fields that stop at
    // seconds lose nothing. Steps outside the calendar are skipped. The walk goes from -840.125 to
    // 157.25 and so misses day 0, where 0.5 and -0.5 name the same moment.
    for (double v = -700000.0; v < 3000000.0; v += 997.375) {
        const QlTime t(v);
        if (v < -657434.0 || v > 2958465.0)
            continue;
        const QlTime back(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
        EXPECT_DOUBLE_EQ(v, back.GetTime()) << v;
    }
}

TEST(QlTime, Formats)
{
    EXPECT_STREQ("2008-01-01 12:00:00", QlTime(39448.5).Format("%Y-%m-%d %H:%M:%S"));
    EXPECT_STREQ("1850-06-01", QlTime(1850, 6, 1).Format("%Y-%m-%d"));
    EXPECT_STREQ("2008-04-15 13:45:10", QlTime(2008, 4, 15, 13, 45, 10).Format("%Y-%m-%d %X"));
    EXPECT_EQ(1, QlTime(39448.5).Format("%Y").GetCharset());
    // Output that is too long gives an empty string, not a shortened one.
    EXPECT_TRUE(QlTime(39448.5).Format(std::string(200, 'x').c_str()).IsEmpty());
}

TEST(QlTime, FormatsInTheCLocale)
{
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_STREQ("Apr", QlTime(2008, 4, 15).Format("%b"));
    // previous holds what the switch to German returned, null when that locale is not installed;
    // only after a successful switch is there anything to put back.
    if (previous)
        std::setlocale(LC_ALL, "C");
}

TEST(QlTime, Parses)
{
    struct Case {
        const char* text;
        const char* format;
        bool result;
        double value;  // expected value; start value 1.0
    };
    const double apr15 = QlTime(2008, 4, 15).GetTime();
    const Case cases[] = {
        {"2008-04-15 13:45:10", "%Y-%m-%d %X", true, QlTime(2008, 4, 15, 13, 45, 10).GetTime()},
        {"15 Apr 2008", "d b Y", true, apr15},
        {"15 april 2008", "d B Y", true, apr15},
        {"15 April 2008", "d B Y", true, apr15},
        {"15 Xyz 2008", "d b Y", false, 1.0},
        {"15 Apri 2008", "d B Y", false, 1.0},
        {"2008/04/15", "Y/m/d", false, 1.0},
        {"2008-04-15", "", false, 1.0},
        {"2008-02-30", "Y-m-d", false, 1.0},
        {"08-04-15", "y-m-d", true, QlTime(8, 4, 15).GetTime()},
        {"2008-04-15 13:45", "Y-m-d H:M", true, QlTime(2008, 4, 15, 13, 45, 0).GetTime()},
        {"2008-04", "Y-m", true, QlTime(2008, 4, 1).GetTime()},  // the day starts at 1
        {"2008-04", "Y-m-d", false, 1.0},                          // a missing day reads 0
    };
    for (const Case& c : cases) {
        // The start value of 1.0 shows that a failed parse leaves the object as it was. Month
        // names match without regard to case, but Apri is neither the short nor the full name.
        QlTime t(1.0);
        EXPECT_EQ(c.result, t.ParseDateTime(c.text, c.format)) << c.text << " / " << c.format;
        EXPECT_DOUBLE_EQ(c.value, t.GetTime()) << c.text << " / " << c.format;
    }
}

TEST(QlTime, Arithmetic)
{
    EXPECT_DOUBLE_EQ(39448.75, (QlTime(39448.5) + QlTimeSpan(0.25)).GetTime());
    // 1.5 minus two days is half a day before day 0, which is noon on day -1 and is written -1.5,
    // not -0.5.
    EXPECT_DOUBLE_EQ(-1.5, (QlTime(1.5) - QlTimeSpan(2.0)).GetTime());
    QlTime t(1.5);
    t -= QlTimeSpan(2.0);
    EXPECT_DOUBLE_EQ(-1.5, t.GetTime());
    t += QlTimeSpan(2.0);
    EXPECT_DOUBLE_EQ(1.5, t.GetTime());
    // As moments these are -0.75 and -0.25, so the difference is -0.5 and the factor turns its
    // sign.
    EXPECT_DOUBLE_EQ(0.5, (QlTime(-1.25) - QlTime(-1.75)).GetValue() * -1);
    EXPECT_DOUBLE_EQ(1.0, (QlTime(1.5) - QlTime(-0.5)).GetValue());  // -0.5 is 12:00 of day 0
}

TEST(QlTime, Compares)
{
    // Both are on day -1, at 06:00 and 18:00, so the larger number is the earlier time.
    EXPECT_TRUE(QlTime(-1.25) < QlTime(-1.75));
    EXPECT_TRUE(QlTime(-1.25) < QlTime(0.0));
    // -0.5 and 0.5 are the same noon, so neither is less, yet == tells the two values apart.
    EXPECT_FALSE(QlTime(-0.5) < QlTime(0.5));
    EXPECT_FALSE(QlTime(0.5) < QlTime(-0.5));
    EXPECT_TRUE(QlTime(-0.5) <= QlTime(0.5));
    EXPECT_FALSE(QlTime(-0.5) == QlTime(0.5));
    EXPECT_TRUE(QlTime(-0.5) != QlTime(0.5));
    EXPECT_TRUE(QlTime(3.0) > QlTime(2.0));
}

TEST(QlTime, FromSeconds)
{
    // The current time is the system clock's second, whatever it reads.
    const std::time_t before = std::time(nullptr);
    const QlTime now = QlTime::GetCurrentTime();
    const std::time_t after = std::time(nullptr);
    EXPECT_LE(QlTime(static_cast<long long>(before)), now);
    EXPECT_LE(now, QlTime(static_cast<long long>(after) + 1));
    // 1 day after the epoch in local time is 1 day after the epoch's value.
    const QlTime a(static_cast<long long>(86400 * 365));
    const QlTime b(static_cast<long long>(86400 * 366));
    // An hour of slack covers a change of the local offset between the two days.
    EXPECT_NEAR(1.0, (b - a).GetValue(), 1.0 / 24 + 1e-9);
}

TEST(QlTimeSpan, Parts)
{
    EXPECT_EQ(36, QlTimeSpan(1, 12, 0, 0).GetTotalHours());
    EXPECT_EQ(12, QlTimeSpan(1.5).GetHours());
    EXPECT_EQ(1, QlTimeSpan(1.5).GetDays());
    EXPECT_EQ(-1, QlTimeSpan(-1.5).GetDays());
    EXPECT_EQ(-11, QlTimeSpan(-1.5).GetHours());  // the rounding term is added, not signed
    const QlTimeSpan s(0, 1, 2, 3);
    EXPECT_EQ(1, s.GetHours());
    EXPECT_EQ(2, s.GetMinutes());
    EXPECT_EQ(3, s.GetSeconds());
    EXPECT_EQ(3723, s.GetTotalSeconds());
    EXPECT_EQ(62, s.GetTotalMinutes());
    EXPECT_TRUE(QlTimeSpan(1.0) < QlTimeSpan(2.0));
    EXPECT_DOUBLE_EQ(3.0, (QlTimeSpan(1.0) + QlTimeSpan(2.0)).GetValue());
    // Whatever number comes back, times 0 it is 0: only that the call returns is checked.
    EXPECT_EQ(0, QlTimeSpan(1e300).GetHours() * 0);  // no overflow trap
}
