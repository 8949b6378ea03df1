/*
 * Turns a password into a repeatable key stream and XORs it over the head of a buffer; the check
 * value is that same stream read off through zero bytes.
 */
#include "KdbCipher.h"

#include "Base/QlString.h"
#include "Engine/QlPassword.h"
#include "KdbBytes.h"

namespace Qel {

unsigned int KdbCipher::KeyOf(const QlString& password)
{
    return password.IsEmpty() ? 0 : QlPassword().GenerateKey(password.Cstr());
}

void KdbCipher::Apply(unsigned char* data, unsigned int size, const QlString& password)
{
    if (!data || password.IsEmpty())
        return;
    QlPassword generator;
    unsigned char state[256];
    unsigned char stream[QlPassword::StreamSize];
    generator.GenerateStream(state, generator.GenerateKey(password.Cstr()));
    generator.GenerateXorString(state, stream);
    // A 300-byte buffer has its first 255 bytes changed and its last 45 left as they are.
    const unsigned int n = size < unsigned(QlPassword::StreamSize) ? size : unsigned(QlPassword::StreamSize);
    for (unsigned int i = 0; i < n; ++i)
        data[i] ^= stream[i];
}

unsigned int KdbCipher::CheckOf(const QlString& password)
{
    // XOR over zeros leaves the stream's own first four bytes.
    unsigned char bytes[4] = {0, 0, 0, 0};
    Apply(bytes, 4, password);
    return KdbBytes::GetU32(bytes);
}

}  // namespace Qel
