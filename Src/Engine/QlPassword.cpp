/*
 * Folds a password into a 32-bit key and shuffles a 256-byte table with it in the manner of RC4;
 * GenerateStream must fill the table before GenerateXorString draws bytes from it.
 */
#include "QlPassword.h"

namespace Qel {

QlPassword::~QlPassword() = default;

unsigned int QlPassword::GenerateKey(const char* password)
{
    const char* p = password ? password : "";
    unsigned int key = 0;
    for (;; ++p) {
        // Explicitly signed, so bytes above 127 give the same key whatever the platform's plain
        // char is.
        int c = static_cast<signed char>(*p);
        // The C locale's toupper, without its undefined cases.
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        key += static_cast<unsigned int>(c);
        key = (key << 7) | (key >> 25);
        // Tested after the rotation, so the terminator rotates once more: "a" gives 8320, then
        // 1064960.
        if (*p == '\0')
            return key;
    }
}

void QlPassword::GenerateStream(unsigned char* state, unsigned int key)
{
    if (!state)
        return;
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned int j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key's four bytes repeat, lowest first.
        j = (j + state[i] + ((key >> (8 * (i % 4))) & 0xFF)) & 0xFF;
        SwapByte(state[i], state[j]);
    }
}

void QlPassword::GenerateXorString(unsigned char* state, unsigned char* out)
{
    if (!state || !out)
        return;
    unsigned int j = 0;
    // The swaps alter state, so repeating the same output needs GenerateStream again; i is
    // unmasked and must stay below 256.
    for (unsigned int i = 1; i <= StreamSize; ++i) {
        j = (j + state[i]) & 0xFF;
        SwapByte(state[i], state[j]);
        out[i - 1] = state[(state[i] + state[j]) & 0xFF];
    }
}

void QlPassword::SwapByte(unsigned char& a, unsigned char& b)
{
    const unsigned char t = a;
    a = b;
    b = t;
}

}  // namespace Qel
