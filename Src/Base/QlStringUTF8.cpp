#include "QlStringUTF8.h"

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
    QlString result;
    QlTextCodec codec(target, QlTextCodec::UTF8Charset);
    if (codec.Convert(result, m_text.data(), GetLength())) {
        int n = result.GetLength();
        while (n > 0 && result.StdString()[size_t(n) - 1] == '\0')
            --n;
        result.SetLength(n);
    } else {
        result.Empty();
    }
    result.SetCharset(QlTextCodec::DefaultCharset);
    return result;
}

}  // namespace Qel
