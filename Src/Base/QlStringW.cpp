#include "QlStringW.h"

#include "QlDefine.h"
#include "QlToolkit.h"

#include <algorithm>
#include <cctype>
#include <cwchar>

namespace Qel {

namespace {

const wchar_t kWhitespace[] = L"\t\r\n ";

bool InSet(const wchar_t* set, wchar_t c)
{
    return c != 0 && std::wcschr(set, c) != nullptr;
}

// The wide form of this host: UCS-4 in the host's byte order.
QlTextCodec::Charset WideCharset()
{
    static_assert(sizeof(wchar_t) == 4, "wide characters are UCS-4 here");
    return qlisbigendian() ? QlTextCodec::UCS4BECharset : QlTextCodec::UCS4LECharset;
}

QlTextCodec::Charset AnsiOr(QlTextCodec::Charset charset)
{
    return charset == QlTextCodec::DefaultCharset ? QlToolkit::GetCurCharset() : charset;
}

}  // namespace

QlStringW::QlStringW(const wchar_t* text, int count)
{
    if (text && count > 0)
        m_text.assign(text, static_cast<size_t>(count));
}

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
    if (capacity > 0)
        m_text.reserve(static_cast<size_t>(capacity));
}

// ---- Editing -------------------------------------------------------------------

int QlStringW::Delete(int index, int count)
{
    const int first = std::max(index, 0);
    if (count >= 1 && first < GetLength())
        m_text.erase(static_cast<size_t>(first), static_cast<size_t>(count));
    return GetLength();
}

int QlStringW::Insert(int index, const wchar_t* text)
{
    if (text && *text)
        m_text.insert(static_cast<size_t>(std::clamp(index, 0, GetLength())), text);
    return GetLength();
}

int QlStringW::Insert(int index, wchar_t c, int count)
{
    if (count >= 1)
        m_text.insert(static_cast<size_t>(std::clamp(index, 0, GetLength())), static_cast<size_t>(count), c);
    return GetLength();
}

int QlStringW::Remove(wchar_t c)
{
    const size_t before = m_text.size();
    m_text.erase(std::remove(m_text.begin(), m_text.end(), c), m_text.end());
    return static_cast<int>(before - m_text.size());
}

int QlStringW::Replace(wchar_t from, wchar_t to)
{
    if (from == to)
        return 0;
    int count = 0;
    for (wchar_t& c : m_text)
        if (c == from) {
            c = to;
            ++count;
        }
    return count;
}

int QlStringW::Replace(const wchar_t* from, const wchar_t* to)
{
    if (!from || !*from || !to)
        return 0;
    const size_t fromLen = std::wcslen(from);
    int count = 0;
    std::wstring result;
    size_t start = 0;
    for (size_t p = m_text.find(from, 0, fromLen); p != std::wstring::npos; p = m_text.find(from, start, fromLen)) {
        result.append(m_text, start, p - start).append(to);
        start = p + fromLen;
        ++count;
    }
    if (count) {
        result.append(m_text, start, std::wstring::npos);
        m_text.swap(result);
    }
    return count;
}

QlStringW& QlStringW::TrimLeft()
{
    return TrimLeft(kWhitespace);
}

QlStringW& QlStringW::TrimRight()
{
    return TrimRight(kWhitespace);
}

QlStringW& QlStringW::TrimLeft(wchar_t c)
{
    m_text.erase(0, m_text.find_first_not_of(c));
    return *this;
}

QlStringW& QlStringW::TrimRight(wchar_t c)
{
    const size_t last = m_text.find_last_not_of(c);
    m_text.erase(last == std::wstring::npos ? 0 : last + 1);
    return *this;
}

QlStringW& QlStringW::TrimLeft(const wchar_t* set)
{
    if (!set)
        return *this;
    size_t i = 0;
    while (i < m_text.size() && InSet(set, m_text[i]))
        ++i;
    m_text.erase(0, i);
    return *this;
}

QlStringW& QlStringW::TrimRight(const wchar_t* set)
{
    if (!set)
        return *this;
    size_t n = m_text.size();
    while (n > 0 && InSet(set, m_text[n - 1]))
        --n;
    m_text.erase(n);
    return *this;
}

// toupper/tolower of the C runtime: in the "C" locale only ASCII letters change.
QlStringW& QlStringW::MakeUpper()
{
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
    QlStringW r;
    if (first < m_text.size())
        r.m_text.assign(m_text, first, count);
    return r;
}

QlStringW QlStringW::Left(int count) const
{
    return count <= 0 ? QlStringW() : Piece(0, static_cast<size_t>(count));
}

QlStringW QlStringW::Right(int count) const
{
    if (count <= 0)
        return QlStringW();
    const int n = std::min(count, GetLength());
    return Piece(static_cast<size_t>(GetLength() - n), static_cast<size_t>(n));
}

QlStringW QlStringW::Mid(int first) const
{
    return Piece(static_cast<size_t>(std::max(first, 0)), std::wstring::npos);
}

QlStringW QlStringW::Mid(int first, int count) const
{
    if (count < 0)
        return QlStringW();
    return Piece(static_cast<size_t>(std::max(first, 0)), static_cast<size_t>(count));
}

QlStringW QlStringW::SpanIncluding(const wchar_t* set) const
{
    size_t n = 0;
    if (set)
        while (n < m_text.size() && InSet(set, m_text[n]))
            ++n;
    return Piece(0, n);
}

QlStringW QlStringW::SpanExcluding(const wchar_t* set) const
{
    size_t n = 0;
    while (n < m_text.size() && !(set && InSet(set, m_text[n])))
        ++n;
    return Piece(0, n);
}

int QlStringW::Find(wchar_t c, int start) const
{
    const size_t p = m_text.find(c, static_cast<size_t>(std::max(start, 0)));
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int QlStringW::Find(const wchar_t* text, int start) const
{
    if (!text)
        return -1;
    const size_t p = m_text.find(text, static_cast<size_t>(std::max(start, 0)));
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int QlStringW::ReverseFind(wchar_t c) const
{
    const size_t p = m_text.rfind(c);
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int QlStringW::FindOneOf(const wchar_t* set) const
{
    if (!set)
        return -1;
    for (size_t i = 0; i < m_text.size(); ++i)
        if (InSet(set, m_text[i]))
            return static_cast<int>(i);
    return -1;
}

// ---- Comparison ----------------------------------------------------------------

int QlStringW::Compare(const wchar_t* text) const
{
    return m_text.compare(text ? text : L"");
}

int QlStringW::CompareNoCase(const wchar_t* text) const
{
    QlStringW a(*this);
    QlStringW b(text);
    return a.MakeLower().Compare(b.MakeLower().Cstr());
}

int QlStringW::Split(QlArray<QlStringW>& parts, const QlStringW& separators) const
{
    int added = 0;
    size_t i = 0;
    while (i < m_text.size()) {
        while (i < m_text.size() && InSet(separators.Cstr(), m_text[i]))
            ++i;
        const size_t first = i;
        while (i < m_text.size() && !InSet(separators.Cstr(), m_text[i]))
            ++i;
        if (i > first) {
            parts.Add(Piece(first, i - first));
            ++added;
        }
    }
    return added;
}

// ---- Charsets --------------------------------------------------------------------

QlString QlStringW::ToString(QlTextCodec::Charset target) const
{
    QlString result;
    QlTextCodec codec(AnsiOr(target), WideCharset());
    if (!codec.Convert(result, reinterpret_cast<const char*>(m_text.data()),
                       static_cast<int>(m_text.size() * sizeof(wchar_t))))
        result.Empty();
    result.SetCharset(QlTextCodec::DefaultCharset);
    return result;
}

void QlStringW::FromString(const QlString& text, QlTextCodec::Charset source)
{
    QlString bytes;
    QlTextCodec codec(WideCharset(), AnsiOr(source));
    if (!codec.Convert(bytes, text)) {
        m_text.clear();
        return;
    }
    // Up to the first zero character.
    const std::string& raw = bytes.StdString();
    std::wstring wide(raw.size() / sizeof(wchar_t), L'\0');
    std::copy(raw.data(), raw.data() + wide.size() * sizeof(wchar_t), reinterpret_cast<char*>(&wide[0]));
    m_text.assign(wide.c_str());
}

}  // namespace Qel
