/*
 * Converts byte strings between charsets through a platform converter handle, and supplies the two
 * QlString methods that depend on a charset. A codec opened by charset numbers first turns them
 * into converter names, then holds one handle until it is closed, reopened or destroyed. Convert
 * fails while no handle is held. ChangeCharset sets up a temporary codec only when the bytes may
 * have to change, and CharBoundary finds a place to cut a text without a converter.
 */
#include "QlTextCodec.h"

#include "QlPlatform.h"
#include "QlToolkit.h"

#include <climits>
#include <vector>

namespace Qel {

QlTextCodec::QlTextCodec(Charset to, Charset from)
{
    Open(to, from);
}

QlTextCodec::QlTextCodec(const QlString& to, const QlString& from)
{
    Open(to, from);
}

QlTextCodec::~QlTextCodec()
{
    Close();
}

void QlTextCodec::Close()
{
    // Setting the handle back to the no-converter value makes a second call harmless, such as the
    // destructor's after an explicit Close.
    if (IsOpen())
        Platform::ConverterClose(m_converter);
    m_converter = Platform::NoConverter();
}

bool QlTextCodec::IsOpen() const
{
    return m_converter != Platform::NoConverter();
}

bool QlTextCodec::Open(Charset to, Charset from)
{
    return Open(GetCharsetName(to), GetCharsetName(from));
}

bool QlTextCodec::Open(const QlString& to, const QlString& from)
{
    // The earlier handle is released first, so a failed Open leaves the codec closed and not on
    // its former pair of charsets.
    Close();
    m_converter = Platform::ConverterOpen(to.Cstr(), from.Cstr());
    return IsOpen();
}

bool QlTextCodec::Convert(QlString& out, const QlString& in)
{
    return Convert(out, in.StdString().data(), in.GetLength());
}

bool QlTextCodec::Convert(QlString& out, const char* in, int length)
{
    // A null input is accepted only together with length 0, which gives an empty result.
    if (!IsOpen() || length < 0 || (length > 0 && !in))
        return false;
    if (length == 0) {
        out.Empty();
        return true;
    }
    // Every supported conversion writes at most four bytes per input byte.
    std::vector<char> buffer(size_t(length) * 5);
    size_t left = 0;
    const size_t written =
        Platform::ConverterRun(m_converter, in, size_t(length), buffer.data(), buffer.size(), left);
    if (left != 0 || written > size_t(INT_MAX))
        return false;
    // The result sits in its own buffer until here, so a failure leaves out as it was and in may
    // point into the text of out.
    out.SetLength(0);
    out.Append(buffer.data(), static_cast<int>(written));
    return true;
}

QlString QlTextCodec::GetCharsetName(Charset charset)
{
    switch (charset) {
    case MacCharset:
    case OemCharset: return "MACINTOSH";
    case ShiftJisCharset: return "SHIFT_JIS";
    case HangulCharset: return "CP949";
    case JohabCharset: return "JOHAB";
    case ChineseBig5Charset: return "BIG5-HKSCS";
    case GreekCharset: return "Greek";
    case TurkishCharset: return "CP1254";
    case VietnameseCharset: return "CP1258";
    case HebrewCharset: return "Hebrew";
    case ArabicCharset: return "Arabic";
    case BalticCharset: return "CP1257";
    case RussianCharset: return "CP1251";
    case ThaiCharset: return "CP874";
    case EastEuropeCharset: return "CP1250";
    case UTF8Charset: return "UTF-8";
    case UCS2LECharset: return "UCS-2LE";
    case UCS2BECharset: return "UCS-2BE";
    case UCS4LECharset: return "UCS-4LE";
    case UCS4BECharset: return "UCS-4BE";
    case GB2312Charset: return "GB18030";
    default: {
        // The default charset (1), and any number without a name of its own
        // (0 among them), is the charset of the ANSI code page; a page
        // without a charset number converts by the page's name.
        const Charset current = QlToolkit::GetCurCharset();
        // This test ends the recursion: asking again for the default charset would lead straight
        // back here. Without a charset number, code page 850 gives "CP850".
        if (current != DefaultCharset)
            return GetCharsetName(current);
        return QlString("CP") + QlString::From(QlToolkit::GetAnsiCodePage());
    }
    }
}

QlTextCodec::Charset QlTextCodec::GetCharset(const QlString& name)
{
    // Names are matched in upper case and by part, so "Greek" and "BIG5-HKSCS" are both found;
    // only "ZH" must be the whole name. The first match wins.
    QlString upper(name);
    upper.MakeUpper();
    const auto has = [&upper](const char* part) { return upper.Find(part) >= 0; };
    if (has("MACINTOSH"))
        return MacCharset;
    if (has("SHIFT_JIS"))
        return ShiftJisCharset;
    if (has("CP949"))
        return HangulCharset;
    if (has("JOHAB"))
        return JohabCharset;
    if (has("GB18030") || has("GB2312") || has("GBK") || upper == "ZH")
        return GB2312Charset;
    if (has("BIG5"))
        return ChineseBig5Charset;
    static const struct {
        const char* part;
        Charset charset;
    } rest[] = {{"GREEK", GreekCharset},        {"CP1254", TurkishCharset}, {"CP1258", VietnameseCharset},
                {"HEBREW", HebrewCharset},      {"ARABIC", ArabicCharset},  {"CP1257", BalticCharset},
                {"CP1251", RussianCharset},     {"CP874", ThaiCharset},     {"CP1250", EastEuropeCharset},
                {"UTF-8", UTF8Charset},         {"UCS-2LE", UCS2LECharset}, {"UCS-2BE", UCS2BECharset},
                {"UCS-4LE", UCS4LECharset},     {"UCS-4BE", UCS4BECharset}};
    for (const auto& r : rest)
        if (has(r.part))
            return r.charset;
    // An unknown name and the default charset look alike to the caller: "CP1252" gives
    // DefaultCharset.
    return DefaultCharset;
}

namespace {

// Charsets in which every ASCII character is its own byte.
bool KeepsAscii(int charset)
{
    // Shift-JIS and Johab can give 0x5C a currency sign, and the UCS forms use two or four bytes
    // per character, so even plain ASCII has to go through the converter for these.
    switch (charset) {
    case QlTextCodec::ShiftJisCharset:
    case QlTextCodec::JohabCharset:
    case QlTextCodec::UCS2LECharset:
    case QlTextCodec::UCS2BECharset:
    case QlTextCodec::UCS4LECharset:
    case QlTextCodec::UCS4BECharset: return false;
    default: return true;
    }
}

bool IsAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

// The converted bytes are kept in full: text in UCS-2 or UCS-4 holds zero
// bytes inside every ASCII character.
bool QlString::ChangeCharset(int charset)
{
    if (m_charset == charset)
        return true;
    // ASCII between charsets that keep it: the bytes stay as they are.
    if (KeepsAscii(charset) && KeepsAscii(m_charset) && IsAscii(m_text)) {
        m_charset = charset;
        return true;
    }
    QlTextCodec codec(static_cast<QlTextCodec::Charset>(charset), static_cast<QlTextCodec::Charset>(m_charset));
    QlString converted;
    if (!codec.Convert(converted, *this))
        return false;
    // Text and charset number change together and only after a successful conversion, so a failure
    // leaves a matching pair.
    m_text.swap(converted.m_text);
    m_charset = charset;
    return true;
}

// Gives the largest cut position, in bytes and not above limit, that the rules of the charset
// allow. A text that already fits is kept whole.
int QlString::CharBoundary(int limit, int charset) const
{
    const int n = GetLength();
    if (n <= limit)
        return n;
    if (limit <= 0)
        return 0;
    if (charset == QlTextCodec::DefaultCharset)
        charset = QlToolkit::GetCurCharset();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(m_text.data());
    switch (charset) {
    case QlTextCodec::ShiftJisCharset:
    case QlTextCodec::HangulCharset:
    case QlTextCodec::JohabCharset:
    case QlTextCodec::GB2312Charset:
    case QlTextCodec::ChineseBig5Charset: {
        int at = 0;
        // A trail byte can look like a lead byte, so the walk has to start at the beginning. With
        // two 2-byte characters and limit 3, at goes from 0 to 2 and stops, since 2 + 2 exceeds 3.
        while (at < limit) {
            int width = 1;
            if ((s[at] & 0x80) && at + 1 < n) {
                width = 2;
                // GB18030 marks a four-byte character by a digit, 0x30 to 0x39, as its second
                // byte; two-byte characters never have one there.
                const bool fourBytes = charset == QlTextCodec::GB2312Charset && s[at + 1] >= 0x30 &&
                                       s[at + 1] <= 0x39 && at + 3 < n;
                if (fourBytes)
                    width = 4;
            }
            if (at + width > limit)
                break;
            at += width;
        }
        return at;
    }
    case QlTextCodec::UTF8Charset: {
        int at = limit;
        // Steps back over continuation bytes (10xxxxxx) to the start of a character: for E4 BD A0
        // and limit 2 the result is 0. s[limit] exists because the text is longer than limit.
        while (at > 0 && (s[at] & 0xC0) == 0x80)
            --at;
        return at;
    }
    default:
        return limit;
    }
}

}  // namespace Qel
