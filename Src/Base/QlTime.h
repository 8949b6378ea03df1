// QlTime and QlTimeSpan: date-times as a double count of days.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class QlTimeSpan;

class VRBASE_API QlTime {
public:
    // ---- Time (QlTime.cpp) -------------------------------------------------
    QlTime() = default;
    QlTime(double time) : m_time(time) {}
    // Calendar fields; fields that form no date leave the value 0.0.
    QlTime(int year, int month, int day);
    QlTime(int year, int month, int day, int hour, int minute, int second);
    // Seconds since 1970-01-01 00:00 UTC, as local time.
    QlTime(long long seconds);
    QlTime& operator=(long long seconds);

    static QlTime GetCurrentTime();

    double GetTime() const { return m_time; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 = Sunday
    int GetDayOfYear() const;

    // strftime codes; empty when the value has no calendar fields or the
    // result exceeds 127 characters.
    QlString Format(const char* format) const;
    // Letters Y y m d H M S X b B, separators blank , - : and % (ignored).
    // False, value unchanged, for an empty or unknown format, an unknown
    // month name or fields that form no date.
    bool ParseDateTime(const QlString& text, const QlString& format);

    QlTimeSpan operator-(const QlTime& other) const;
    QlTime operator+(const QlTimeSpan& span) const;
    QlTime operator-(const QlTimeSpan& span) const;
    QlTime& operator+=(const QlTimeSpan& span);
    QlTime& operator-=(const QlTimeSpan& span);

    bool operator==(const QlTime& other) const { return m_time == other.m_time; }
    bool operator!=(const QlTime& other) const { return m_time != other.m_time; }
    bool operator<(const QlTime& other) const { return GetDoubleValue() < other.GetDoubleValue(); }
    bool operator>(const QlTime& other) const { return GetDoubleValue() > other.GetDoubleValue(); }
    bool operator<=(const QlTime& other) const { return GetDoubleValue() <= other.GetDoubleValue(); }
    bool operator>=(const QlTime& other) const { return GetDoubleValue() >= other.GetDoubleValue(); }

private:
    struct Fields {
        int second, minute, hour, day, month, year, dayOfWeek, dayOfYear;
    };
    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
    bool GetDateTime(Fields& fields) const;
    double GetDoubleValue() const;
    static double FromDoubleValue(double linear);

    double m_time = 0.0;

public:

    // ---- Clock ticks (QlToolkitModule.cpp) ---------------------------------
    // Milliseconds of a monotonic clock; wraps like a 32-bit tick count.
    static int GetMillisecond();
};

class VRBASE_API QlTimeSpan {
public:
    // ---- Time span (QlTime.cpp) --------------------------------------------
    QlTimeSpan() = default;
    QlTimeSpan(double days) : m_span(days) {}
    QlTimeSpan(int days, int hours, int minutes, int seconds);

    double GetValue() const { return m_span; }
    long long GetDays() const;
    long long GetTotalHours() const;
    long long GetTotalMinutes() const;
    long long GetTotalSeconds() const;
    int GetHours() const;
    int GetMinutes() const;
    int GetSeconds() const;

    QlTimeSpan operator+(const QlTimeSpan& other) const { return QlTimeSpan(m_span + other.m_span); }
    QlTimeSpan operator-(const QlTimeSpan& other) const { return QlTimeSpan(m_span - other.m_span); }
    QlTimeSpan& operator+=(const QlTimeSpan& other) { m_span += other.m_span; return *this; }
    QlTimeSpan& operator-=(const QlTimeSpan& other) { m_span -= other.m_span; return *this; }

    bool operator==(const QlTimeSpan& other) const { return m_span == other.m_span; }
    bool operator!=(const QlTimeSpan& other) const { return m_span != other.m_span; }
    bool operator<(const QlTimeSpan& other) const { return m_span < other.m_span; }
    bool operator>(const QlTimeSpan& other) const { return m_span > other.m_span; }
    bool operator<=(const QlTimeSpan& other) const { return m_span <= other.m_span; }
    bool operator>=(const QlTimeSpan& other) const { return m_span >= other.m_span; }

private:
    double m_span = 0.0;

public:
};

}  // namespace Qel
