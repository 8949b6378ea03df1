// QlStringUCS2LE: UCS-2 code units (little-endian when stored) followed by a
// terminating zero unit; the stored form of names in the compound file.
#pragma once

#include "QlArray.h"
#include "QlString.h"
#include "QlTextCodec.h"
#include "VrBaseApi.h"

namespace Qel {

class QlStream;

class VRBASE_API QlStringUCS2LE {
public:
    QlStringUCS2LE();
    // The bytes of text converted from source; the terminator alone when the
    // conversion fails.
    QlStringUCS2LE(const QlString& text, QlTextCodec::Charset source = QlTextCodec::DefaultCharset);

    // Units before the terminator.
    int GetLength() const { return m_units.GetSize() - 1; }
    const char16_t* Cstr() const { return m_units.GetData(); }
    const QlArray<char16_t>& GetChars() const { return m_units; }

    // All units with the terminator converted to target; empty when the
    // conversion fails. The result carries charset 1.
    QlString ToString(QlTextCodec::Charset target = QlTextCodec::DefaultCharset) const;

private:
    friend VRBASE_API QlStream& operator>>(QlStream& stream, QlStringUCS2LE& text);

    // The units of bytes taken in pairs, low byte first; an odd last byte
    // forms a unit of its own (oddUnit) or is dropped.
    void SetBytes(const unsigned char* bytes, size_t length, bool oddUnit);

    QlArray<char16_t> m_units;
};

// The byte count 2 x GetLength() as unsigned int, then the units low byte
// first; the terminator is never written. Reading replaces the whole content;
// a count the stream cannot deliver leaves the object as it was.
VRBASE_API QlStream& operator<<(QlStream& stream, const QlStringUCS2LE& text);
VRBASE_API QlStream& operator>>(QlStream& stream, QlStringUCS2LE& text);

}  // namespace Qel
