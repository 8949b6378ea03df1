/*
 * Converts between calendar fields and a double that counts days from 1899-12-30, and computes
 * with spans of days. SetDateTime encodes and GetDateTime decodes; field constructors, getters,
 * Format and ParseDateTime go through these two. Before day 0 the time of day points away from
 * zero, so 1899-12-29 06:00 is stored as -1.25. Sums, differences and ordering comparisons
 * therefore work on the linear value from GetDoubleValue, and FromDoubleValue folds a resulting
 * time back.
 */
#include "QlTime.h"

#include "QlPlatform.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Qel {

namespace {

// Equals 0.5 / 86400. Truncation would otherwise lose a unit where a binary fraction falls just
// short of it.
const double kHalfSecond = 5.787037037037037e-6;  // days
const double kMaxDay = 2958465.0;                  // 9999-12-31
const double kMinDay = -657434.0;                  // 100-01-01

// The 13th entry lets MonthLength subtract for December too: 365 - 334 = 31.
const int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool IsLeap(long long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int MonthLength(long long y, int m)
{
    return kDaysBefore[m] - kDaysBefore[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}

// Truncation toward zero that never overflows (NaN gives 0).
long long Trunc(double v)
{
    if (!(v == v))
        return 0;
    // 9.2e18 lies just below 2^63; casting a double beyond the range would be undefined.
    if (v >= 9.2e18)
        return LLONG_MAX;
    if (v <= -9.2e18)
        return LLONG_MIN;
    return static_cast<long long>(v);
}

int TruncInt(double v)
{
    const long long t = Trunc(v);
    return t > INT_MAX ? INT_MAX : t < INT_MIN ? INT_MIN : int(t);
}

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// ---- QlTime ---------------------------------------------------------------------

QlTime::QlTime(int year, int month, int day)
{
    SetDateTime(year, month, day, 0, 0, 0);
}

QlTime::QlTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

QlTime::QlTime(long long seconds)
{
    *this = seconds;
}

// A moment the platform cannot convert, or a year past 9999, leaves the old value; in the
// constructor that is 0.0.
QlTime& QlTime::operator=(long long seconds)
{
    Platform::LocalFields f;
    if (Platform::LocalTime(seconds, f))
        SetDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
    return *this;
}

QlTime QlTime::GetCurrentTime()
{
    return QlTime(static_cast<long long>(Platform::CurrentSeconds()));
}

bool QlTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // The month must be tested before MonthLength uses it as a table index.
    if (year >= 10000 || month < 1 || month > 12 || day < 1 || day > MonthLength(year, month) || hour >= 24 ||
        minute >= 60 || second >= 60)
        return false;
    const long long y = year;
    // The quotients include the leap day of y itself, which dates in January and February precede,
    // hence the decrement. For 2000-01-01: 730485 + 0 + 1 - 1 - 693959 = 36526.
    long long days = 365 * y + y / 4 - y / 100 + y / 400 + kDaysBefore[month - 1] + day;
    if (month <= 2 && IsLeap(y))
        --days;
    days -= 693959;
    const double fraction = (3600.0 * hour + 60.0 * minute + second) / 86400.0;
    // Below day 0 the time is subtracted, so that truncation toward zero still gives back the day:
    // -1.25 yields -1.
    m_time = days >= 0 ? double(days) + fraction : double(days) - fraction;
    return true;
}

bool QlTime::GetDateTime(Fields& f) const
{
    double v = m_time;
    if (!(v <= kMaxDay && v >= kMinDay))  // also rejects NaN
        return false;
    // The half second goes away from zero, the direction in which the time of day grows on either
    // side.
    v += v > 0 ? kHalfSecond : -kHalfSecond;
    const long long dayNumber = static_cast<long long>(v);
    const int seconds = int(std::fabs(v - double(dayNumber)) * 86400.0);

    // Day 0 was a Saturday: 693958 % 7 + 1 = 7. The offset keeps the sum positive down to kMinDay.
    f.dayOfWeek = int((dayNumber + 693958) % 7) + 1;

    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const long long z = dayNumber - 25569 + 719468;
    // Years run from 1 March here, which puts the leap day last, in eras of 400 years or 146097
    // days. Day 36526 gives z 730425, era 4, doe 146037, yoe 399, doy 306 and mp 10: 1 January of
    // 399 + 1600 + 1 = 2000.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    f.day = int(doy - (153 * mp + 2) / 5 + 1);
    f.month = int(mp < 10 ? mp + 3 : mp - 9);
    f.year = int(yoe + era * 400 + (f.month <= 2 ? 1 : 0));
    f.dayOfYear = kDaysBefore[f.month - 1] + f.day + (f.month > 2 && IsLeap(f.year) ? 1 : 0);

    f.hour = seconds / 3600;
    f.minute = seconds / 60 % 60;
    f.second = seconds % 60;
    return true;
}

// Makes the scale linear: -1.25 has ceiling -1 and becomes -1 + 0.25 = -0.75.
double QlTime::GetDoubleValue() const
{
    if (m_time >= 0)
        return m_time;
    const double c = std::ceil(m_time);
    return c - (m_time - c);
}

// Inverse of GetDoubleValue: -0.75 has floor -1 and becomes -1 - 0.25 = -1.25.
double QlTime::FromDoubleValue(double x)
{
    if (x >= 0)
        return x;
    const double f = std::floor(x);
    return f + (f - x);
}

#define QL_TIME_FIELD(Name, member)   \
    int QlTime::Name() const          \
    {                                 \
        Fields f;                     \
        return GetDateTime(f) ? f.member : 0; \
    }
QL_TIME_FIELD(GetYear, year)
QL_TIME_FIELD(GetMonth, month)
QL_TIME_FIELD(GetDay, day)
QL_TIME_FIELD(GetHour, hour)
QL_TIME_FIELD(GetMinute, minute)
QL_TIME_FIELD(GetSecond, second)
QL_TIME_FIELD(GetDayOfWeek, dayOfWeek)
QL_TIME_FIELD(GetDayOfYear, dayOfYear)
#undef QL_TIME_FIELD

QlString QlTime::Format(const char* format) const
{
    QlString result;
    result.SetCharset(1);
    Fields f;
    if (!format || !*format || !GetDateTime(f))
        return result;
    // A year before 1900 would make tm_year negative, so it is mirrored around 1900 (1850 becomes
    // 1950) and put back in the finished text. The weekday still comes from the real date.
    const int year = f.year < 1900 ? 3800 - f.year : f.year;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_sec = f.second;
    tm.tm_min = f.minute;
    tm.tm_hour = f.hour;
    tm.tm_mday = f.day;
    tm.tm_mon = f.month - 1;
    tm.tm_year = year - 1900;
    tm.tm_wday = f.dayOfWeek - 1;
    tm.tm_yday = f.dayOfYear - 1;
    tm.tm_isdst = -1;
    char buffer[128];
    size_t n;
    {
        Platform::CNumericScope cLocale;
        n = std::strftime(buffer, sizeof buffer, format, &tm);
    }
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified.
    if (n == 0)
        return result;
    result = QlString(buffer, int(n));
    if (year != f.year) {
        char mirrored[16], real[16];
        std::snprintf(mirrored, sizeof mirrored, "%04d", year);
        std::snprintf(real, sizeof real, "%04d", f.year);
        result.Replace(mirrored, real);
    }
    result.SetCharset(1);
    return result;
}

bool QlTime::ParseDateTime(const QlString& text, const QlString& format)
{
    if (format.IsEmpty())
        return false;
    // A format without a month fails at the end because month 0 is rejected; a missing day means
    // the first. Widths are fixed: "%Y-%m-%d" reads "2024-03-05" at positions 0, 5 and 8.
    int year = 0, month = 0, day = 1, hour = 0, minute = 0, second = 0;
    int pos = 0;
    auto number = [&](int at, int width) { return text.Mid(at, width).ToInt(10); };
    const int length = format.GetLength();
    for (int i = 0; i < length; ++i) {
        switch (format[i]) {
        case '%':
            break;
        case ' ':
        case ',':
        case '-':
        case ':':
            // Skips one character of text without comparing it, so "2024/03/05" also fits
            // "%Y-%m-%d".
            ++pos;
            break;
        case 'Y':
            year = number(pos, 4);
            pos += 4;
            break;
        case 'y':
            year = number(pos, 2);
            pos += 2;
            break;
        case 'm':
            month = number(pos, 2);
            pos += 2;
            break;
        case 'd':
            day = number(pos, 2);
            pos += 2;
            break;
        case 'H':
            hour = number(pos, 2);
            pos += 2;
            break;
        case 'M':
            minute = number(pos, 2);
            pos += 2;
            break;
        case 'S':
            second = number(pos, 2);
            pos += 2;
            break;
        case 'X':
            hour = number(pos, 2);
            minute = number(pos + 3, 2);
            second = number(pos + 6, 2);
            pos += 8;
            break;
        case 'b': {
            const QlString name = text.Mid(pos, 3);
            int found = 0;
            for (int m = 0; m < 12 && !found; ++m)
                if (name.GetLength() == 3 && name.CompareNoCase(QlString(kMonthNames[m], 3)) == 0)
                    found = m + 1;
            if (!found)
                return false;
            month = found;
            pos += 3;
            break;
        }
        case 'B': {
            int end = pos < 0 ? 0 : pos;
            while (end < text.GetLength() && std::isalpha(static_cast<unsigned char>(text[end])) &&
                   static_cast<unsigned char>(text[end]) < 0x80)
                ++end;
            const QlString name = text.Mid(pos, end - pos);
            int found = 0;
            for (int m = 0; m < 12 && !found; ++m)
                if (!name.IsEmpty() && name.CompareNoCase(kMonthNames[m]) == 0)
                    found = m + 1;
            if (!found)
                return false;
            month = found;
            pos = end;
            break;
        }
        default:
            return false;
        }
    }
    // Fields that form no date are a failure, not a silent success.
    return SetDateTime(year, month, day, hour, minute, second);
}

QlTimeSpan QlTime::operator-(const QlTime& other) const
{
    return QlTimeSpan(GetDoubleValue() - other.GetDoubleValue());
}

QlTime QlTime::operator+(const QlTimeSpan& span) const
{
    return QlTime(FromDoubleValue(GetDoubleValue() + span.GetValue()));
}

QlTime QlTime::operator-(const QlTimeSpan& span) const
{
    // 1.25 less two days is -0.75 on the linear scale, stored as -1.25: 1899-12-29 06:00.
    return QlTime(FromDoubleValue(GetDoubleValue() - span.GetValue()));
}

QlTime& QlTime::operator+=(const QlTimeSpan& span)
{
    return *this = *this + span;
}

QlTime& QlTime::operator-=(const QlTimeSpan& span)
{
    return *this = *this - span;
}

// ---- QlTimeSpan -----------------------------------------------------------------

QlTimeSpan::QlTimeSpan(int days, int hours, int minutes, int seconds)
    : m_span(hours / 24.0 + days + minutes / 1440.0 + seconds / 86400.0)
{
}

long long QlTimeSpan::GetDays() const
{
    return Trunc(m_span);
}

long long QlTimeSpan::GetTotalHours() const
{
    // Here the constant counts as hours, about 0.02 seconds, enough to lift a product just short
    // of a whole hour.
    return Trunc(m_span * 24 + kHalfSecond);
}

long long QlTimeSpan::GetTotalMinutes() const
{
    return Trunc(m_span * 24 * 60 + kHalfSecond);
}

long long QlTimeSpan::GetTotalSeconds() const
{
    return Trunc(m_span * 24 * 60 * 60 + kHalfSecond);
}

int QlTimeSpan::GetHours() const
{
    double whole;
    // A span of 1.51 leaves 0.51 and gives 12 hours; the next two getters give 14 minutes and 24
    // seconds. A fraction just below 1 can reach 24 and wraps to 0, without a carry into GetDays.
    const int h = TruncInt((std::modf(m_span, &whole) + kHalfSecond) * 24);
    return h >= 24 ? h - 24 : h;
}

int QlTimeSpan::GetMinutes() const
{
    double whole;
    const int m = TruncInt((std::modf(m_span * 24, &whole) + kHalfSecond) * 60);
    return m >= 60 ? m - 60 : m;
}

int QlTimeSpan::GetSeconds() const
{
    double whole;
    const int s = TruncInt((std::modf(m_span * 24 * 60, &whole) + kHalfSecond) * 60);
    return s >= 60 ? s - 60 : s;
}

}  // namespace Qel
