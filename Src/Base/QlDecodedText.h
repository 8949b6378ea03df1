// The text ToString of the UTF-8 and UCS-2 strings gives. Internal to the
// base library.
#pragma once

#include "QlString.h"
#include "QlTextCodec.h"

namespace Qel {
namespace Detail {

// bytes (in source) converted to target, without the zero characters a
// terminated source leaves at the end; empty when the conversion fails. The
// text carries charset 1.
inline QlString DecodedText(QlTextCodec::Charset target, QlTextCodec::Charset source, const char* bytes, int length)
{
    QlString result;
    QlTextCodec codec(target, source);
    if (codec.Convert(result, bytes, length)) {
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

}  // namespace Detail
}  // namespace Qel
