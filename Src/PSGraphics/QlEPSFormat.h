// The one place where the EPS code formats text: printf rules in the C
// locale, whatever the process locale. Internal header.
#pragma once

#include <cmath>
#include <cstdarg>
#include <string>

namespace Qel {
namespace EPS {

// Appends the formatted text to out.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendV(std::string& out, const char* format, va_list args);

// Prints a warning on the standard output at once.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends a number as "%g" writes it in the C locale (integers below a
// million at once, others through the formatter).
void AppendG(std::string& out, double v);
// The numbers, each followed by a space, then the word and a line feed.
void AppendNumbers(std::string& out, const float* values, int count, const char* word);

// A finite float, else 0: no "nan" or "inf" ever reaches a document.
inline float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Appends a text as the body of a PostScript string: "(", ")" and "\"
// escaped, every byte outside printable ASCII as a three-digit octal escape.
void AppendPSString(std::string& out, const char* text);
// Appends a text with the LaTeX special characters escaped.
void AppendLatex(std::string& out, const char* text);

}  // namespace EPS
}  // namespace Qel
