/*
 * Implements a wide string over a single std::wstring. Editing, trimming, extraction and search
 * pass that string to templates in Detail, which do the work for the character type. The two
 * charset methods go through QlTextCodec, with the host's own UCS-4 form on the wide side. Copy
 * construction and FromString cut the text at its first zero character, whereas copy assignment
 * takes it whole.
 */
#include "QlStringW.h"

#include "QlDefine.h"
#include "QlStringAlgorithm.h"
#include "QlToolkit.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace Qel {

namespace {

// The wide form of this host: UCS-4 in the host's byte order.
QlTextCodec::Charset WideCharset()
{
    // ToString and FromString hand wchar_t memory to the codec as raw bytes, which is only valid
    // while a wide character has the four bytes of a UCS-4 unit.
    static_assert(sizeof(wchar_t) == 4, "wide characters are UCS-4 here");
    return qlisbigendian() ? QlTextCodec::UCS4BECharset : QlTextCodec::UCS4LECharset;
}

// Replaces DefaultCharset with the toolkit's current charset and passes other values through; both
// charset methods use it for their narrow side.
QlTextCodec::Charset AnsiOr(QlTextCodec::Charset charset)
{
    return charset == QlTextCodec::DefaultCharset ? QlToolkit::GetCurCharset() : charset;
}

}  // namespace

QlStringW::QlStringW(const wchar_t* text, int count)
{
    // The test on count comes before the cast, since a negative count would turn into a huge
    // size_t.
    if (text && count > 0)
        m_text.assign(text, static_cast<size_t>(count));
}

// Going through c_str() drops the stored length: a text of 'a', 'b', zero, 'c' has length 4, its
// copy length 2.
QlStringW::QlStringW(const QlStringW& other)
    : m_text(other.m_text.c_str())
{
}

QlStringW::QlStringW(const QlString& text)
{
    FromString(text, QlTextCodec::DefaultCharset);
}

QlStringW& QlStringW::operator=(const QlStringW& other)
{
    if (this != &other)
        m_text = other.m_text;
    return *this;
}

void QlStringW::SetCapacity(int capacity)
{
    // A negative capacity would become a huge size_t and make reserve throw, so it is ignored
    // along with 0.
    if (capacity > 0)
        m_text.reserve(static_cast<size_t>(capacity));
}

// ---- Editing -------------------------------------------------------------------

int QlStringW::Delete(int index, int count)
{
    return Detail::Delete(m_text, index, count);
}

int QlStringW::Insert(int index, const wchar_t* text)
{
    return Detail::Insert(m_text, index, text);
}

int QlStringW::Insert(int index, wchar_t c, int count)
{
    return Detail::Insert(m_text, index, c, count);
}

int QlStringW::Remove(wchar_t c)
{
    return Detail::Remove(m_text, c);
}

int QlStringW::Replace(wchar_t from, wchar_t to)
{
    return Detail::Replace(m_text, from, to);
}

int QlStringW::Replace(const wchar_t* from, const wchar_t* to)
{
    return Detail::Replace(m_text, from, to);
}

QlStringW& QlStringW::TrimLeft()
{
    return TrimLeft(Detail::Whitespace<wchar_t>());
}

QlStringW& QlStringW::TrimRight()
{
    return TrimRight(Detail::Whitespace<wchar_t>());
}

QlStringW& QlStringW::TrimLeft(wchar_t c)
{
    Detail::TrimLeft(m_text, c);
    return *this;
}

QlStringW& QlStringW::TrimRight(wchar_t c)
{
    Detail::TrimRight(m_text, c);
    return *this;
}

QlStringW& QlStringW::TrimLeft(const wchar_t* set)
{
    Detail::TrimLeft(m_text, set);
    return *this;
}

QlStringW& QlStringW::TrimRight(const wchar_t* set)
{
    Detail::TrimRight(m_text, set);
    return *this;
}

// toupper/tolower of the C runtime: in the "C" locale only ASCII letters change.
QlStringW& QlStringW::MakeUpper()
{
    // std::toupper is defined only for EOF and values that fit an unsigned char, so wider
    // characters are skipped and stay as they are.
    for (wchar_t& c : m_text)
        if (c >= 0 && c <= 0xFF)
            c = static_cast<wchar_t>(std::toupper(static_cast<int>(c)));
    return *this;
}

QlStringW& QlStringW::MakeLower()
{
    for (wchar_t& c : m_text)
        if (c >= 0 && c <= 0xFF)
            c = static_cast<wchar_t>(std::tolower(static_cast<int>(c)));
    return *this;
}

QlStringW& QlStringW::MakeInverse()
{
    std::reverse(m_text.begin(), m_text.end());
    return *this;
}

// ---- Extraction and search ------------------------------------------------------

QlStringW QlStringW::Piece(size_t first, size_t count) const
{
    return Detail::Piece<QlStringW>(m_text, first, count);
}

QlStringW QlStringW::Left(int count) const
{
    return Detail::Left<QlStringW>(m_text, count);
}

QlStringW QlStringW::Right(int count) const
{
    return Detail::Right<QlStringW>(m_text, count);
}

QlStringW QlStringW::Mid(int first) const
{
    return Detail::Mid<QlStringW>(m_text, first);
}

// A count of 0 gives the empty piece as well.
QlStringW QlStringW::Mid(int first, int count) const
{
    return Detail::Mid<QlStringW>(m_text, first, count);
}

QlStringW QlStringW::SpanIncluding(const wchar_t* set) const
{
    // The Detail call yields the length of the leading run, which becomes the count of a piece
    // starting at 0.
    return Piece(0, Detail::SpanIncluding(m_text, set));
}

QlStringW QlStringW::SpanExcluding(const wchar_t* set) const
{
    return Piece(0, Detail::SpanExcluding(m_text, set));
}

int QlStringW::Find(wchar_t c, int start) const
{
    return Detail::Find(m_text, c, start);
}

int QlStringW::Find(const wchar_t* text, int start) const
{
    return Detail::Find(m_text, text, start);
}

int QlStringW::ReverseFind(wchar_t c) const
{
    return Detail::ReverseFind(m_text, c);
}

int QlStringW::FindOneOf(const wchar_t* set) const
{
    return Detail::FindOneOf(m_text, set);
}

// ---- Comparison ----------------------------------------------------------------

int QlStringW::Compare(const wchar_t* text) const
{
    return Detail::Compare(m_text, text);
}

int QlStringW::CompareNoCase(const wchar_t* text) const
{
    // Both sides are copied because MakeLower works in place. A null text becomes the empty string
    // in the constructor of b.
    QlStringW a(*this);
    QlStringW b(text);
    return a.MakeLower().Compare(b.MakeLower().Cstr());
}

// The separators count up to their first zero character.
int QlStringW::Split(QlArray<QlStringW>& parts, const QlStringW& separators) const
{
    int added = 0;
    // Only non-empty runs are reported: "a,,b" split at "," adds "a" and "b" and returns 2.
    Detail::ForEachRun(m_text, std::wstring_view(separators.Cstr()), [&](size_t first, size_t count) {
        parts.Add(Piece(first, count));
        ++added;
    });
    return added;
}

// ---- Charsets --------------------------------------------------------------------

QlString QlStringW::ToString(QlTextCodec::Charset target) const
{
    QlString result;
    QlTextCodec codec(AnsiOr(target), WideCharset());
    // The codec takes a length in bytes, so three characters are passed as 12.
    if (!codec.Convert(result, reinterpret_cast<const char*>(m_text.data()),
                       static_cast<int>(m_text.size() * sizeof(wchar_t))))
        result.Empty();
    // The tag is the same for every target and also after a failure, so the caller has to remember
    // which charset it asked for.
    result.SetCharset(QlTextCodec::DefaultCharset);
    return result;
}

void QlStringW::FromString(const QlString& text, QlTextCodec::Charset source)
{
    QlString bytes;
    QlTextCodec codec(WideCharset(), AnsiOr(source));
    // A failed conversion discards the previous text instead of keeping it.
    if (!codec.Convert(bytes, text)) {
        m_text.clear();
        return;
    }
    // Up to the first zero character.
    const std::string& raw = bytes.StdString();
    // The division drops an incomplete last character: 10 bytes give two characters. The bytes are
    // copied into a wstring because a char buffer need not be aligned for wchar_t.
    std::wstring wide(raw.size() / sizeof(wchar_t), L'\0');
    std::copy(raw.data(), raw.data() + wide.size() * sizeof(wchar_t), reinterpret_cast<char*>(&wide[0]));
    m_text.assign(wide.c_str());
}

}  // namespace Qel
