// Internal helpers shared by the XML forms of the styles and colour tables.
#pragma once

#include "QlMarkup.h"
#include "QlString.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace Qel {
namespace StyleXml {

// A double rounded half away from zero to an integer; NaN gives 0 and values
// beyond the int range saturate.
inline int RoundHalfAway(double v)
{
    if (std::isnan(v))
        return 0;
    v = v > 0 ? v + 0.5 : v - 0.5;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int>(v);
}

// The value formatted with format, then trailing zeros and a trailing point
// removed ("2.40" gives "2.4", "10.00" gives "10").
inline QlString Trimmed(const char* format, double value)
{
    QlString text;
    text.Format(format, value);
    if (text.Find('.') >= 0) {
        text.TrimRight('0');
        if (!text.IsEmpty() && text[text.GetLength() - 1] == '.')
            text.SetLength(text.GetLength() - 1);
    }
    return text;
}

inline QlString Number(const char* format, double value)
{
    QlString text;
    text.Format(format, value);
    return text;
}

inline QlString Int(long long value)
{
    return QlString::From(value);
}

inline const char* Flag(bool set)
{
    return set ? "TRUE" : "FALSE";
}

// The C runtime's atoi and atof in the C locale.
inline int AtoI(const std::string& text)
{
    return QlString(text).ToInt();
}

inline double AtoF(const std::string& text)
{
    return QlString(text).ToDouble();
}

inline bool IsTrue(const std::string& text)
{
    return QlString(text).CompareNoCase("TRUE") == 0;
}

// Looks for the next child of that name after the one found last; true with
// its text in data.
inline bool Child(QlMarkup& markup, const char* name, std::string& data)
{
    if (!markup.FindChildElem(name))
        return false;
    data = markup.GetChildData();
    return true;
}

}  // namespace StyleXml
}  // namespace Qel
