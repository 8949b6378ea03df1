/*
 * Converts text between a string's charset and the UTF-8 that SQLite receives, and compares names.
 * Both directions first look for bytes that need no conversion, ASCII above all, and use
 * QlTextCodec only for the rest; failures throw, so text is never silently altered. Results carry
 * a charset tag that later conversions rely on.
 */
#include "QlDaoText.h"

#include "Base/QlTextCodec.h"
#include "QlDaoException.h"

#include <cstdint>
#include <cstring>

namespace Qel {

namespace {

bool IsAscii(const char* p, int n)
{
    // Eight bytes are tested at once: a byte from 0x80 up has its top bit set, and the mask picks
    // out those eight bits. memcpy allows any alignment, and the second loop takes the up to seven
    // bytes left.
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

// Well-formed UTF-8: no stray, overlong or surrogate sequences.
bool IsUtf8(const char* text, int n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        int extra;
        // The smallest code this sequence length may hold, used below to refuse overlong forms. C0
        // 80 decodes to 0, under 0x80, and fails; E2 82 AC decodes to 0x20AC, above 0x800, and
        // passes.
        unsigned int min;
        unsigned int code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = c & 0x07;
        } else {
            // Continuation bytes 0x80 to 0xBF standing alone end here, as do lead bytes from 0xF8
            // up.
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The UCS forms are the charsets in which ASCII is not itself.
bool AsciiCompatible(int charset)
{
    // The range test depends on the UCS charsets having adjacent values in the codec's
    // enumeration.
    return charset < QlTextCodec::UCS2LECharset || charset > QlTextCodec::UCS4BECharset;
}

}  // namespace

std::string QlDaoText::ToUtf8(const QlString& text)
{
    const int charset = text.GetCharset();
    if (IsPlain(text))
        return text.StdString();
    // Text already tagged UTF-8 is checked, not converted, so a wrong tag is caught before the
    // bytes reach SQLite.
    if (charset == QlTextCodec::UTF8Charset) {
        if (!IsUtf8(text.Cstr(), text.GetLength()))
            throw QlDaoException(QlDaoException::InvalidArgument, "text that is not valid UTF-8");
        return text.StdString();
    }
    QlString converted;
    QlTextCodec codec(QlTextCodec::UTF8Charset, static_cast<QlTextCodec::Charset>(charset));
    if (!codec.Convert(converted, text))
        throw QlDaoException(QlDaoException::InvalidArgument, "text that is not valid in its charset");
    return converted.StdString();
}

bool QlDaoText::IsPlain(const QlString& text)
{
    return AsciiCompatible(text.GetCharset()) && IsAscii(text.Cstr(), text.GetLength());
}

void QlDaoText::Check(const QlString& text)
{
    if (!IsPlain(text))
        ToUtf8(text);
}

bool QlDaoText::IsPlainUtf8(const char* utf8, int length, int charset)
{
    // For UTF-8 the bytes are accepted without being looked at; other charsets need ASCII bytes
    // and a charset that keeps ASCII as itself.
    return charset == QlTextCodec::UTF8Charset || (AsciiCompatible(charset) && IsAscii(utf8, length));
}

QlString QlDaoText::FromUtf8(const char* utf8, int length, int charset)
{
    QlString result;
    if (IsPlainUtf8(utf8, length, charset)) {
        result = QlString(utf8, length);
    } else {
        QlTextCodec codec(static_cast<QlTextCodec::Charset>(charset), QlTextCodec::UTF8Charset);
        if (!codec.Convert(result, utf8, length))
            throw QlDaoException(QlDaoException::TypeConversion, "text that the caller's charset cannot hold");
    }
    // Both branches need the tag: without it ToUtf8 would later read these bytes in the wrong
    // charset.
    result.SetCharset(charset);
    return result;
}

QlString QlDaoText::Utf8(const std::string& utf8)
{
    QlString result(utf8.data(), int(utf8.size()));
    result.SetCharset(QlTextCodec::UTF8Charset);
    return result;
}

bool QlDaoText::SameName(const std::string& a, const std::string& b)
{
    // Folding A to Z changes no length, so different sizes settle the answer. Letters beyond ASCII
    // compare byte for byte and stay case-sensitive.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string QlDaoText::Lower(const std::string& name)
{
    std::string s = name;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

}  // namespace Qel
