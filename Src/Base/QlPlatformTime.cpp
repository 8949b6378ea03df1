/*
 * Reads the wall clock and splits seconds since the epoch into local calendar fields.
 */
#include "QlPlatform.h"

#include <ctime>

namespace Qel {
namespace Platform {

int64_t CurrentSeconds()
{
    return static_cast<int64_t>(time(nullptr));
}

bool LocalTime(int64_t seconds, LocalFields& fields)
{
    const time_t t = static_cast<time_t>(seconds);
    // Rejects seconds that a narrower time_t would change.
    if (static_cast<int64_t>(t) != seconds)
        return false;
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return false;
    // struct tm counts years from 1900 and months from 0.
    fields.year = tm.tm_year + 1900;
    fields.month = tm.tm_mon + 1;
    fields.day = tm.tm_mday;
    fields.hour = tm.tm_hour;
    fields.minute = tm.tm_min;
    fields.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second
    return true;
}

}  // namespace Platform
}  // namespace Qel
