// QlStringUTF8: a byte string holding UTF-8.
#pragma once

#include "QlString.h"
#include "QlTextCodec.h"
#include "VrBaseApi.h"

#include <string>

namespace Qel {

class VRBASE_API QlStringUTF8 {
public:
    QlStringUTF8() = default;
    // The bytes of text converted from source (its tag is not consulted);
    // empty when the conversion fails.
    QlStringUTF8(const QlString& text, QlTextCodec::Charset source = QlTextCodec::DefaultCharset);

    // The bytes converted to target; empty when the conversion fails. The
    // result carries charset 1.
    QlString ToString(QlTextCodec::Charset target = QlTextCodec::DefaultCharset) const;

    int GetLength() const { return static_cast<int>(m_text.size()); }
    const char* Cstr() const { return m_text.c_str(); }

private:
    std::string m_text;
};

}  // namespace Qel
