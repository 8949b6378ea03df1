// QlPassword: turns a password into a 32-bit key and the key into a run of
// bytes that a caller XORs over a small block of its own data.
//
// The byte generator is RC4 (key schedule and output) with the key's four
// bytes, least significant first, as the RC4 key. It only scrambles: the
// key is 32 bits and the block layout is fixed by the stored formats that
// use it. Nothing is kept between calls: the caller supplies the 256-byte
// state and the output area.
#pragma once

#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlPassword {
public:
    // Bytes GenerateXorString writes.
    static constexpr int StreamSize = 255;

    QlPassword() = default;
    QlPassword(const QlPassword&) = default;
    QlPassword& operator=(const QlPassword&) = default;
    virtual ~QlPassword();

    // The key of a zero-terminated password: each byte, and then the
    // terminator, is taken as a signed char, ASCII letters made upper case,
    // added to the key and the key rotated left by 7 bits. A null password
    // counts as the empty one.
    unsigned int GenerateKey(const char* password);
    // Fills the 256-byte state from the key (the RC4 key schedule).
    void GenerateStream(unsigned char* state, unsigned int key);
    // Writes exactly StreamSize bytes of stream to out, from fresh counters;
    // the state is left changed.
    void GenerateXorString(unsigned char* state, unsigned char* out);

protected:
    void SwapByte(unsigned char& a, unsigned char& b);
};

}  // namespace Qel
