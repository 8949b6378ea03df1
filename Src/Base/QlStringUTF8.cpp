/*
 * Holds text as UTF-8 by converting it once in the constructor, so ToString only has to decode the
 * stored bytes into the requested charset.
 */
#include "QlStringUTF8.h"

#include "QlDecodedText.h"

#include <cstring>

namespace Qel {

QlStringUTF8::QlStringUTF8(const QlString& text, QlTextCodec::Charset source)
{
    QlString bytes;
    QlTextCodec codec(QlTextCodec::UTF8Charset, source);
    if (codec.Convert(bytes, text))
        m_text = bytes.Cstr();
}

QlString QlStringUTF8::ToString(QlTextCodec::Charset target) const
{
    return Detail::DecodedText(target, QlTextCodec::UTF8Charset, m_text.data(), GetLength());
}

}  // namespace Qel
