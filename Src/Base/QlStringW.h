// QlStringW: a wide string (wchar_t, 32-bit here: UCS-4) with the editing
// interface of QlString. Lengths and positions count characters.
#pragma once

#include "QlArray.h"
#include "QlString.h"
#include "QlTextCodec.h"
#include "VrBaseApi.h"

#include <string>

namespace Qel {

class VRBASE_API QlStringW {
public:
    QlStringW() = default;
    QlStringW(const std::wstring& text) : m_text(text) {}
    QlStringW(const wchar_t* text) : m_text(text ? text : L"") {}
    QlStringW(const wchar_t* text, int count);
    // The other text up to its first zero character.
    QlStringW(const QlStringW& other);
    QlStringW(QlStringW&& other) noexcept = default;
    // Converts from the charset of the ANSI code page.
    QlStringW(const QlString& text);
    QlStringW& operator=(const QlStringW& other);
    QlStringW& operator=(QlStringW&& other) noexcept = default;

    // ---- Raw access --------------------------------------------------------
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    void SetCapacity(int capacity);
    int GetCapacity() const { return static_cast<int>(m_text.capacity()); }
    const wchar_t* Cstr() const { return m_text.c_str(); }
    const wchar_t* GetData() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    const std::wstring& StdString() const { return m_text; }
    wchar_t GetAt(int index) const { return m_text.at(Index(index)); }
    wchar_t operator[](int index) const { return m_text.at(Index(index)); }
    wchar_t& operator[](int index) { return m_text.at(Index(index)); }
    void SetAt(int index, wchar_t c) { m_text.at(Index(index)) = c; }

    // ---- Editing -----------------------------------------------------------
    int Delete(int index, int count = 1);
    int Insert(int index, const wchar_t* text);
    int Insert(int index, wchar_t c, int count = 1);
    int Remove(wchar_t c);
    int Replace(wchar_t from, wchar_t to);
    int Replace(const wchar_t* from, const wchar_t* to);
    QlStringW& TrimLeft();
    QlStringW& TrimRight();
    QlStringW& TrimLeft(wchar_t c);
    QlStringW& TrimRight(wchar_t c);
    QlStringW& TrimLeft(const wchar_t* set);
    QlStringW& TrimRight(const wchar_t* set);
    QlStringW& MakeUpper();
    QlStringW& MakeLower();
    QlStringW& MakeInverse();

    // ---- Extraction and search ---------------------------------------------
    QlStringW Left(int count) const;
    QlStringW Right(int count) const;
    QlStringW Mid(int first) const;
    QlStringW Mid(int first, int count) const;
    QlStringW SpanIncluding(const wchar_t* set) const;
    QlStringW SpanExcluding(const wchar_t* set) const;
    int Find(wchar_t c) const { return Find(c, 0); }
    int Find(wchar_t c, int start) const;
    int Find(const wchar_t* text) const { return Find(text, 0); }
    int Find(const wchar_t* text, int start) const;
    int ReverseFind(wchar_t c) const;
    int FindOneOf(const wchar_t* set) const;

    // ---- Comparison --------------------------------------------------------
    bool operator==(const wchar_t* text) const { return Compare(text) == 0; }
    bool operator!=(const wchar_t* text) const { return Compare(text) != 0; }
    int Compare(const wchar_t* text) const;
    // Lexicographic comparison of lower-cased copies.
    int CompareNoCase(const wchar_t* text) const;

    // Appends every maximal run of characters outside the separator set
    // (parts is not emptied first); returns the number appended.
    int Split(QlArray<QlStringW>& parts, const QlStringW& separators) const;

    // ---- Charsets (1: the charset of the ANSI code page) -------------------
    QlString ToString(QlTextCodec::Charset target = QlTextCodec::DefaultCharset) const;
    void FromString(const QlString& text, QlTextCodec::Charset source = QlTextCodec::DefaultCharset);

private:
    static size_t Index(int i) { return i < 0 ? size_t(-1) : size_t(i); }
    QlStringW Piece(size_t first, size_t count) const;

    std::wstring m_text;
};

}  // namespace Qel
