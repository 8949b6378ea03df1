/*
 * Moves text between charsets, streams and an array of 16-bit units. Conversion from a QlString
 * and reading from a stream both end in SetBytes, which rebuilds the array together with its
 * terminator. ToString and the output operator take the units apart again, low byte first.
 */
#include "QlStringUCS2LE.h"

#include "QlDecodedText.h"
#include "QlStoredCount.h"
#include "QlStream.h"

#include <vector>

namespace Qel {

QlStringUCS2LE::QlStringUCS2LE()
{
    // GetLength subtracts one for the terminator, so even an empty string needs this unit.
    m_units.Add(0);
}

QlStringUCS2LE::QlStringUCS2LE(const QlString& text, QlTextCodec::Charset source)
{
    QlString bytes;
    QlTextCodec codec(QlTextCodec::UCS2LECharset, source);
    if (codec.Convert(bytes, text))
        SetBytes(reinterpret_cast<const unsigned char*>(bytes.StdString().data()), size_t(bytes.GetLength()), false);
    else
        SetBytes(nullptr, 0, false);
}

void QlStringUCS2LE::SetBytes(const unsigned char* bytes, size_t length, bool oddUnit)
{
    // Bytes 41 00 42 give the units 0x0041 and 0x0042 with oddUnit, and only the first without it.
    // A length of 0 runs no loop pass, so a null bytes pointer is never read.
    const size_t count = oddUnit ? (length + 1) / 2 : length / 2;
    QlArray<char16_t> units;
    units.SetSize(static_cast<int>(count + 1));
    for (size_t i = 0; i < count; ++i) {
        const unsigned low = bytes[2 * i];
        const unsigned high = 2 * i + 1 < length ? bytes[2 * i + 1] : 0;
        units[static_cast<int>(i)] = static_cast<char16_t>(low | (high << 8));
    }
    units[static_cast<int>(count)] = 0;
    m_units = std::move(units);
}

QlString QlStringUCS2LE::ToString(QlTextCodec::Charset target) const
{
    std::vector<char> bytes(size_t(m_units.GetSize()) * 2);
    for (int i = 0; i < m_units.GetSize(); ++i) {
        bytes[2 * size_t(i)] = static_cast<char>(m_units[i] & 0xFF);
        bytes[2 * size_t(i) + 1] = static_cast<char>(m_units[i] >> 8);
    }
    return Detail::DecodedText(target, QlTextCodec::UCS2LECharset, bytes.data(), static_cast<int>(bytes.size()));
}

QlStream& operator<<(QlStream& stream, const QlStringUCS2LE& text)
{
    const unsigned int length = static_cast<unsigned int>(text.GetLength());
    std::vector<unsigned char> bytes(size_t(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        const char16_t unit = text.Cstr()[i];
        bytes[2 * i] = static_cast<unsigned char>(unit & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
    }
    stream << static_cast<unsigned int>(length * 2);
    if (length)
        stream.Save(bytes.data(), length * 2);
    return stream;
}

QlStream& operator>>(QlStream& stream, QlStringUCS2LE& text)
{
    unsigned int count = 0;
    // The count comes from the stream, so it is checked before it sizes the vector.
    if (!Detail::LoadByteCount(stream, count) || !Detail::ByteCountFits(stream, count))
        return stream;
    std::vector<unsigned char> bytes(count);
    if (count) {
        const unsigned long long at = stream.GetPosition();
        stream.Load(bytes.data(), count);
        // A short read shows as a position that did not advance by count; text is still untouched
        // then, because SetBytes comes last.
        if (stream.GetPosition() != at + count)
            return stream;
    }
    text.SetBytes(bytes.data(), count, true);
    return stream;
}

}  // namespace Qel
