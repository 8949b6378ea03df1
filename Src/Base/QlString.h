// QlString: the text type of the system.
//
// A byte string in a multibyte charset plus the number of that charset
// (QlTextCodec::Charset; 1, the default, converts as the ANSI code page of
// QlToolkit says: UTF-8 as shipped, "GB18030" under 936). In a two-byte
// charset any byte with the high bit set counts as the lead byte of a
// two-byte character; UTF-8 text keeps its characters whole in MakeReverse
// and changes the case of ASCII letters only. Indexes and lengths are byte
// counts.
#pragma once

#include "QlArray.h"
#include "VrBaseApi.h"

#include <cstdarg>
#include <string>

namespace Qel {

class VRBASE_API QlString {
public:
    QlString() = default;
    QlString(const std::string& text) : m_text(text) {}
    QlString(const char* text) : m_text(text ? text : "") {}
    QlString(const char* text, int count);
    QlString(char c, int count);
    // Copies and assignments take the other text up to its first zero byte,
    // and its charset.
    QlString(const QlString& other);
    QlString(QlString&& other) noexcept;
    QlString& operator=(const QlString& other);
    QlString& operator=(QlString&& other) noexcept;
    QlString& operator=(const char* text);

    // ---- Raw access --------------------------------------------------------
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void SetLength(int length);
    void SetCapacity(int capacity);
    int GetCapacity() const { return static_cast<int>(m_text.capacity()); }
    void Append(const char* text, int count);
    const char* Cstr() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    char GetAt(int index) const { return m_text.at(Index(index)); }
    char operator[](int index) const { return m_text.at(Index(index)); }
    char& operator[](int index) { return m_text.at(Index(index)); }
    void SetAt(int index, char c) { m_text.at(Index(index)) = c; }
    void Empty() { m_text.clear(); }
    int GetCharset() const { return m_charset; }
    void SetCharset(int charset) { m_charset = charset; }
    const std::string& StdString() const { return m_text; }

    // ---- Editing -----------------------------------------------------------
    int Delete(int index, int count = 1);
    int Insert(int index, const char* text);
    int Insert(int index, char c, int count = 1);
    int Remove(char c);
    int Replace(char from, char to);
    int Replace(const char* from, const char* to);
    QlString& operator+=(const QlString& text);
    QlString& operator+=(char c);
    QlString& operator+=(const char* text);
    QlString operator+(char c) const;
    QlString operator+(const char* text) const;
    QlString operator+(const QlString& text) const;
    QlString& MakeUpper();
    QlString& MakeLower();
    QlString& MakeReverse();
    QlString& TrimLeft();
    QlString& TrimRight();
    QlString& TrimLeft(char c);
    QlString& TrimRight(char c);
    QlString& TrimLeft(const char* set);
    QlString& TrimRight(const char* set);

    // ---- Extraction and search ---------------------------------------------
    QlString Left(int count) const;
    QlString Right(int count) const;
    QlString Mid(int first) const;
    QlString Mid(int first, int count) const;
    QlString SpanIncluding(const char* set) const;
    QlString SpanExcluding(const char* set) const;
    int Find(char c, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* set) const;

    // ---- Comparison and hashing --------------------------------------------
    int Compare(const char* text) const;
    bool operator==(const char* text) const;
    bool operator==(const QlString& text) const { return m_text == text.m_text; }
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator!=(const QlString& text) const { return m_text != text.m_text; }
    bool operator<(const QlString& text) const;
    int CompareNoCase(const QlString& text) const;
    int CompareNoCase(const char* text) const;
    unsigned int HashVal() const;

    // ---- Numbers (C locale whatever the process locale) --------------------
    int ToInt(int base = 10) const;
    unsigned int ToUInt(int base = 10) const;
    double ToDouble() const;
    float ToFloat() const;
    long long ToLong(int base = 10) const;
    unsigned long long ToULong(int base = 10) const;
    static QlString From(unsigned long long value, int base = 10);
    static QlString From(unsigned int value, int base = 10);
    static QlString From(long long value, int base = 10);
    static QlString From(int value, int base = 10);

    // ---- Formatting (C locale) ---------------------------------------------
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- Splitting ---------------------------------------------------------
    int Split(QlArray<QlString>& parts, const QlString& separator, bool whole) const;

    // ---- Charsets (QlTextCodec.cpp) ----------------------------------------
    // Converts the bytes into another charset; false leaves the string as it is.
    bool ChangeCharset(int charset);
    // The number of leading bytes, at most limit, that end at a character
    // boundary of the charset (by default the string's own): a cut there
    // splits no character. Two-byte charsets take a byte with the high bit
    // set as a lead byte (GB18030's four-byte sequences kept whole), UTF-8
    // cuts before a sequence, single-byte charsets anywhere; the default
    // charset as the ANSI code page says.
    int CharBoundary(int limit) const { return CharBoundary(limit, m_charset); }
    int CharBoundary(int limit, int charset) const;

    // ---- Message catalogue (QlRegistryRes.cpp) -----------------------------
    // This string becomes the catalogue text of a message id.
    bool LoadString(unsigned int id);
    bool LoadResString(unsigned int id);
    // Formats with the catalogue text of a message id as the format.
    void Format(unsigned int id, ...);

private:
    friend class QlProgress;
    void FormatV(const char* format, va_list args);
    // The formatting loop shared by Format and FormatV.
    void FormatLoop(int size, const char* format, va_list args);

    static size_t Index(int i) { return i < 0 ? size_t(-1) : size_t(i); }
    QlString Piece(size_t first, size_t count) const;

    std::string m_text;
    int m_charset = 1;
};

VRBASE_API QlString operator+(char c, const QlString& text);
VRBASE_API QlString operator+(const char* text, const QlString& other);

}  // namespace Qel

namespace std {
template <>
struct hash<Qel::QlString> {
    size_t operator()(const Qel::QlString& s) const { return s.HashVal(); }
};
}  // namespace std
