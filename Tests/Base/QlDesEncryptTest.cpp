/*
 * Runs QlDesEncrypt::Work mostly against itself: round trips, pairs of keys that must act alike,
 * and in-place work against separate buffers. Keys of up to 8 bytes select single mode and longer
 * ones triple mode with two keys. Calls with bad arguments must return false and leave the output
 * untouched.
 */
#include "Base/QlDesEncrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Works on a copy because Work takes a non-const source pointer, and returns a separate buffer of
// the same size. The check is EXPECT_TRUE because gtest's ASSERT macros return without a value and
// so need a void function; after a failure the caller still gets the buffer.
std::vector<char> Des(const std::vector<char>& in, const std::string& key, QlDesEncrypt::WorkMode mode)
{
    std::vector<char> out(in.size());
    std::vector<char> input(in);
    EXPECT_TRUE(QlDesEncrypt::Work(out.data(), input.data(), static_cast<int>(in.size()), key.data(),
                                   static_cast<int>(key.size()), mode));
    return out;
}

// Two whole 8-byte blocks. The in-place test passes the length 16 as a literal and also takes the
// first 5 bytes, so a change of size must be carried there.
const std::vector<char> kPlain = {'g', 'e', 'o', 'd', 'a', 't', 'a', '!', 1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

TEST(QlDesEncrypt, RoundTripsSingleAndTriple)
{
    // The key lengths fall on both sides of the 8-byte limit for single mode and the 16-byte limit
    // for key material.
    for (const std::string key : {"", "k", "8bytekey", "nine-byte", "sixteen byte key", "twenty bytes of key!"}) {
        const std::vector<char> cipher = Des(kPlain, key, QlDesEncrypt::Encrypt);
        EXPECT_NE(kPlain, cipher) << key;
        EXPECT_EQ(kPlain, Des(cipher, key, QlDesEncrypt::Decrypt)) << key;
    }
}

TEST(QlDesEncrypt, KeyMaterial)
{
    // Triple mode with key 1 equal to key 2 reduces to single mode.
    EXPECT_EQ(Des(kPlain, "8bytekey", QlDesEncrypt::Encrypt), Des(kPlain, "8bytekey8bytekey", QlDesEncrypt::Encrypt));
    // A nine-byte key: key 2 is its ninth byte and seven zeros.
    EXPECT_EQ(Des(kPlain, "nine-byte", QlDesEncrypt::Encrypt),
              Des(kPlain, std::string("nine-bytX", 8) + std::string("e\0\0\0\0\0\0\0", 8), QlDesEncrypt::Encrypt));
    // Only the first 16 bytes count.
    EXPECT_EQ(Des(kPlain, "sixteen byte key", QlDesEncrypt::Encrypt),
              Des(kPlain, "sixteen byte key and more", QlDesEncrypt::Encrypt));
    // An empty key is an all-zero key in single mode.
    EXPECT_EQ(Des(kPlain, "", QlDesEncrypt::Encrypt), Des(kPlain, std::string(8, '\0'), QlDesEncrypt::Encrypt));
}

TEST(QlDesEncrypt, DiffersFromStandardDes)
{
    // Standard DES gives 85E813540F0AB405 for this key and block.
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    unsigned char block[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const unsigned char standard[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    char out[8];
    ASSERT_TRUE(QlDesEncrypt::Work(out, reinterpret_cast<char*>(block), 8, reinterpret_cast<const char*>(key), 8,
                                   QlDesEncrypt::Encrypt));
    // Only inequality is asserted, so the output cannot be exchanged with a standard DES
    // implementation.
    EXPECT_NE(0, std::memcmp(out, standard, 8));
}

TEST(QlDesEncrypt, InPlaceAndPartialBlocks)
{
    std::vector<char> data(kPlain);
    // Source and destination are the same pointer; the result must equal that of separate buffers.
    ASSERT_TRUE(QlDesEncrypt::Work(data.data(), data.data(), 16, "key", 3, QlDesEncrypt::Encrypt));
    EXPECT_EQ(Des(kPlain, "key", QlDesEncrypt::Encrypt), data);

    // Buffers of exactly len bytes are neither read nor written past len
    // (ASan watches the heap buffers).
    std::vector<char>* in = new std::vector<char>(kPlain.begin(), kPlain.begin() + 5);
    std::vector<char>* out = new std::vector<char>(5);
    EXPECT_TRUE(QlDesEncrypt::Work(out->data(), in->data(), 5, "key", 3, QlDesEncrypt::Encrypt));
    EXPECT_NE(*in, *out);
    delete in;
    delete out;
}

TEST(QlDesEncrypt, RejectsBadArguments)
{
    char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Starts as zeros, so the loop at the end shows that no refused call wrote to it.
    char out[8] = {};
    EXPECT_FALSE(QlDesEncrypt::Work(out, in, 8, nullptr, 3, QlDesEncrypt::Encrypt));
    EXPECT_FALSE(QlDesEncrypt::Work(nullptr, in, 8, "k", 1, QlDesEncrypt::Encrypt));
    EXPECT_FALSE(QlDesEncrypt::Work(out, nullptr, 8, "k", 1, QlDesEncrypt::Encrypt));
    // A length must be positive: zero is refused just like -8.
    EXPECT_FALSE(QlDesEncrypt::Work(out, in, 0, "k", 1, QlDesEncrypt::Encrypt));
    EXPECT_FALSE(QlDesEncrypt::Work(out, in, -8, "k", 1, QlDesEncrypt::Encrypt));
    EXPECT_FALSE(QlDesEncrypt::Work(out, in, 8, "k", -1, QlDesEncrypt::Encrypt));
    for (char c : out)
        EXPECT_EQ(0, c);
}
