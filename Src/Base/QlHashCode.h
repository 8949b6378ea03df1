// QlHashCode: 32-bit hash codes of primitive values and texts (in memory only).
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

#include <cstdint>

namespace Qel {

class VRBASE_API QlHashCode {
public:
    QlHashCode() = default;
    QlHashCode(const QlHashCode&) = default;
    QlHashCode& operator=(const QlHashCode&) = default;
    virtual ~QlHashCode() = default;

    static int ByteToHashCode(unsigned char b);
    static int BoolToHashCode(unsigned char b);
    static int ShortToHashCode(short s);
    static int LONGToHashCode(int64_t v);
    static int PointerToHashCode(const void* p);
    static int FloatToHashCode(float f);
    static int DoubleToHashCode(double d);
    // Hash of the bytes of the text.
    static int FastStringToHashCode(const QlString& text);
    // Hash of the UCS-2 form of the text (its bytes read as charset 1).
    static int StringToHashCode(const QlString& text);
};

}  // namespace Qel
