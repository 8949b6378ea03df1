/*
 * Builds printf-style text under C-locale number rules, appending to a string the caller owns.
 * Append and Warn hand their arguments to AppendV, which switches the calling thread to one shared
 * C locale and then back. AppendG writes small whole numbers digit by digit and sends the rest
 * through Append. The two escaping functions take raw bytes and stop at the terminating zero.
 */
#include "QlEPSFormat.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace Qel {
namespace EPS {

namespace {

// Created on the first call and kept for the life of the process, as a thread may be using it at
// any moment.
locale_t EPSFormatCLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

void AppendV(std::string& out, const char* format, va_list args)
{
    locale_t previous = uselocale(EPSFormatCLocale());
    char small[512];
    va_list copy;
    // The first vsnprintf uses up its list, so args stays fresh for the second pass that a text of
    // 512 bytes or more needs.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), format, args);
        out.append(big.data(), static_cast<size_t>(n));
    }
    uselocale(previous);
}

void Append(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
}

void AppendG(std::string& out, double v)
{
    // %g keeps six significant digits, so a whole number below a million prints in full. The range
    // test comes first: it keeps the cast to long defined and turns NaN away.
    if (v > -1e6 && v < 1e6 && v == static_cast<double>(static_cast<long>(v))) {
        long n = static_cast<long>(v);
        char digits[16];
        int i = sizeof digits;
        // Minus zero gives "-0", as %g does.
        const bool negative = n < 0 || std::signbit(v);
        unsigned long u = n < 0 ? static_cast<unsigned long>(-n) : static_cast<unsigned long>(n);
        do {
            digits[--i] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) {
            digits[--i] = '-';
        }
        out.append(digits + i, sizeof digits - i);
        return;
    }
    Append(out, "%g", v);
}

void AppendNumbers(std::string& out, const float* values, int count, const char* word)
{
    for (int i = 0; i < count; ++i) {
        AppendG(out, Finite(values[i]));
        out += ' ';
    }
    out += word;
    out += '\n';
}

void Warn(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    AppendV(text, format, args);
    va_end(args);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void AppendPSString(std::string& out, const char* text)
{
    if (!text) {
        return;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            // Byte 0xE9 becomes \351: a backslash, three digits and the terminator fill the five
            // bytes.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
}

void AppendLatex(std::string& out, const char* text)
{
    if (!text) {
        return;
    }
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '#': case '$': case '%': case '&': case '_': case '{': case '}':
            out += '\\';
            out += *p;
            break;
        case '~': out += "\\textasciitilde{}"; break;
        case '^': out += "\\textasciicircum{}"; break;
        case '\\': out += "\\textbackslash{}"; break;
        default: out += *p; break;
        }
    }
}

}  // namespace EPS
}  // namespace Qel
