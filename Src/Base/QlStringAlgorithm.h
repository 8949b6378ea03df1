// Editing, trimming, extraction and search shared by the narrow and the wide
// string classes, over the character type. Internal to the base library.
//
// Positions and counts are ints as the classes take them; every clamp lives
// here so that both classes follow the same rules. A null text or set is
// "nothing": no change, or no match.
#pragma once

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace Qel {
namespace Detail {

template <class Char>
using Text = std::basic_string<Char>;

inline const char* FindChar(const char* set, char c) { return std::strchr(set, c); }
inline const wchar_t* FindChar(const wchar_t* set, wchar_t c) { return std::wcschr(set, c); }

// Whether c is a character of the zero-terminated set (the zero character
// never is).
template <class Char>
bool InSet(const Char* set, Char c)
{
    return c != 0 && FindChar(set, c) != nullptr;
}

// The blanks TrimLeft() and TrimRight() take away.
template <class Char>
const Char* Whitespace()
{
    static const Char kSet[] = {'\t', '\r', '\n', ' ', 0};
    return kSet;
}

template <class Char>
int Length(const Text<Char>& text)
{
    return static_cast<int>(text.size());
}

// A position found by std::basic_string, or -1.
inline int Position(size_t p) { return p == std::string::npos ? -1 : static_cast<int>(p); }

// ---- Editing ---------------------------------------------------------------

template <class Char>
int Delete(Text<Char>& text, int index, int count)
{
    const int first = std::max(index, 0);
    if (count >= 1 && first < Length(text))
        text.erase(static_cast<size_t>(first), static_cast<size_t>(count));
    return Length(text);
}

template <class Char>
int Insert(Text<Char>& text, int index, const Char* inserted)
{
    if (inserted && *inserted)
        text.insert(static_cast<size_t>(std::clamp(index, 0, Length(text))), inserted);
    return Length(text);
}

template <class Char>
int Insert(Text<Char>& text, int index, Char c, int count)
{
    if (count >= 1)
        text.insert(static_cast<size_t>(std::clamp(index, 0, Length(text))), static_cast<size_t>(count), c);
    return Length(text);
}

template <class Char>
int Remove(Text<Char>& text, Char c)
{
    const size_t before = text.size();
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return static_cast<int>(before - text.size());
}

template <class Char>
int Replace(Text<Char>& text, Char from, Char to)
{
    if (from == to)
        return 0;
    int count = 0;
    for (Char& c : text)
        if (c == from) {
            c = to;
            ++count;
        }
    return count;
}

// Replaces every occurrence of from, left to right, without rescanning what
// was put in.
template <class Char>
int Replace(Text<Char>& text, const Char* from, const Char* to)
{
    if (!from || !*from || !to)
        return 0;
    const size_t fromLen = std::char_traits<Char>::length(from);
    const size_t toLen = std::char_traits<Char>::length(to);
    int count = 0;
    Text<Char> result;
    size_t start = 0;
    for (size_t p = text.find(from, 0, fromLen); p != Text<Char>::npos; p = text.find(from, start, fromLen)) {
        result.append(text, start, p - start).append(to, toLen);
        start = p + fromLen;
        ++count;
    }
    if (count) {
        result.append(text, start, Text<Char>::npos);
        text.swap(result);
    }
    return count;
}

template <class Char>
void TrimLeft(Text<Char>& text, Char c)
{
    text.erase(0, text.find_first_not_of(c));
}

template <class Char>
void TrimRight(Text<Char>& text, Char c)
{
    const size_t last = text.find_last_not_of(c);
    text.erase(last == Text<Char>::npos ? 0 : last + 1);
}

template <class Char>
void TrimLeft(Text<Char>& text, const Char* set)
{
    if (!set)
        return;
    size_t i = 0;
    while (i < text.size() && InSet(set, text[i]))
        ++i;
    text.erase(0, i);
}

template <class Char>
void TrimRight(Text<Char>& text, const Char* set)
{
    if (!set)
        return;
    size_t n = text.size();
    while (n > 0 && InSet(set, text[n - 1]))
        --n;
    text.erase(n);
}

// ---- Extraction ------------------------------------------------------------
// String is the class built from (const Char*, int count); a piece carries
// nothing of the string it comes from but its characters.

// The characters [first, first + count) that exist; empty from past the end.
template <class String, class Char>
String Piece(const Text<Char>& text, size_t first, size_t count)
{
    if (first >= text.size())
        return String();
    return String(text.data() + first, static_cast<int>(std::min(count, text.size() - first)));
}

template <class String, class Char>
String Left(const Text<Char>& text, int count)
{
    return count <= 0 ? String() : Piece<String>(text, 0, static_cast<size_t>(count));
}

template <class String, class Char>
String Right(const Text<Char>& text, int count)
{
    if (count <= 0)
        return String();
    const size_t n = std::min(static_cast<size_t>(count), text.size());
    return Piece<String>(text, text.size() - n, n);
}

template <class String, class Char>
String Mid(const Text<Char>& text, int first)
{
    return Piece<String>(text, static_cast<size_t>(std::max(first, 0)), Text<Char>::npos);
}

template <class String, class Char>
String Mid(const Text<Char>& text, int first, int count)
{
    if (count <= 0)
        return String();
    return Piece<String>(text, static_cast<size_t>(std::max(first, 0)), static_cast<size_t>(count));
}

// The length of the leading run of characters in the set (none for a null set).
template <class Char>
size_t SpanIncluding(const Text<Char>& text, const Char* set)
{
    size_t n = 0;
    if (set)
        while (n < text.size() && InSet(set, text[n]))
            ++n;
    return n;
}

// The length of the leading run of characters outside the set (all for a null set).
template <class Char>
size_t SpanExcluding(const Text<Char>& text, const Char* set)
{
    size_t n = 0;
    while (n < text.size() && !(set && InSet(set, text[n])))
        ++n;
    return n;
}

// Calls take(first, count) for every maximal run of characters outside the
// separators, in order.
template <class Char, class Take>
void ForEachRun(const Text<Char>& text, std::basic_string_view<Char> separators, Take take)
{
    for (size_t pos = 0;;) {
        const size_t first = text.find_first_not_of(separators, pos);
        if (first == Text<Char>::npos)
            return;
        pos = text.find_first_of(separators, first);
        take(first, (pos == Text<Char>::npos ? text.size() : pos) - first);
        if (pos == Text<Char>::npos)
            return;
    }
}

// ---- Search ----------------------------------------------------------------

template <class Char>
int Find(const Text<Char>& text, Char c, int start)
{
    return Position(text.find(c, static_cast<size_t>(std::max(start, 0))));
}

template <class Char>
int Find(const Text<Char>& text, const Char* sought, int start)
{
    return sought ? Position(text.find(sought, static_cast<size_t>(std::max(start, 0)))) : -1;
}

template <class Char>
int ReverseFind(const Text<Char>& text, Char c)
{
    return Position(text.rfind(c));
}

template <class Char>
int FindOneOf(const Text<Char>& text, const Char* set)
{
    if (!set)
        return -1;
    for (size_t i = 0; i < text.size(); ++i)
        if (InSet(set, text[i]))
            return static_cast<int>(i);
    return -1;
}

// ---- Comparison ------------------------------------------------------------

// Compares with a zero-terminated text; a null one is the empty text.
template <class Char>
int Compare(const Text<Char>& text, const Char* other)
{
    static const Char kEmpty[] = {0};
    return text.compare(other ? other : kEmpty);
}

}  // namespace Detail
}  // namespace Qel
