// QlDesEncrypt: the library's DES variant in electronic-codebook fashion.
//
// Single DES for keys of up to 8 bytes, two-key triple DES (EDE) for keys of
// 9 to 16 bytes. Bits of bytes and of S-box results are numbered from the
// least significant end and the halves are not swapped before the final
// permutation, so the output is the library's own, not standard DES.
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlDesEncrypt {
public:
    enum WorkMode { Encrypt = 0, Decrypt = 1 };

    QlDesEncrypt() = default;
    virtual ~QlDesEncrypt() = default;

    // Processes len bytes of in into out (which may be the same buffer); only
    // those len bytes are read and written. A last partial block is processed
    // through a zero-padded copy, so only whole blocks of 8 bytes decrypt back.
    // False when out, in or key is null, or len or keylen is negative or len 0.
    static unsigned char Work(char* out, char* in, int len, const char* key, int keylen, WorkMode mode);
};

}  // namespace Qel
