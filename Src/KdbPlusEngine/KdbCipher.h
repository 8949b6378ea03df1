// KdbCipher: the key stream the file database XORs over the head of a
// dataset's "Info" when its data source has a password. Applying it twice
// with the same key gives the bytes back. The scheme is the stored format's
// own and keeps the data only from casual reading.
#pragma once

namespace Qel {

class QlString;

class KdbCipher {
public:
    // 0 for an empty password, else QlPassword::GenerateKey.
    static unsigned int KeyOf(const QlString& password);
    // XORs the first bytes of data (at most the stream's 255) with the
    // stream of the password's key; an empty password changes nothing (a
    // password whose key is 0 still does).
    static void Apply(unsigned char* data, unsigned int size, const QlString& password);
};

}  // namespace Qel
