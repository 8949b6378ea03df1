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
    // The first four bytes of the password's stream as a little-endian u32,
    // which the data source keeps to tell a wrong password; 0 for an empty
    // password. They encipher the known tag of every dataset's "Info", so
    // keeping them reveals nothing more.
    static unsigned int CheckOf(const QlString& password);
};

}  // namespace Qel
