// The password key and its byte stream: the key's rules, the stream against an
// RC4 written here from its published definition, and XOR over a block.
#include "Engine/QlPassword.h"
#include "Engine/Rc4Reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

using Rc4Reference::KeyBytes;
using Rc4Reference::Stream;

// The stream of a key as a caller takes it: state, then 255 bytes.
Bytes KeyStream(uint32_t key)
{
    QlPassword password;
    unsigned char state[256];
    Bytes out(QlPassword::StreamSize);
    password.GenerateStream(state, key);
    password.GenerateXorString(state, out.data());
    return out;
}

uint32_t Key(const char* text)
{
    return QlPassword().GenerateKey(text);
}

TEST(QlPassword, KeysFollowTheRotationAndIgnoreAsciiCase)
{
    const struct {
        const char* password;
        uint32_t key;
    } cases[] = {
        {"", 0},
        {"a", 0x00104000},
        {"A", 0x00104000},
        {"\x80", 0xFFE03FFF},  // the byte counts as -128
        {"abc", 0x1850C004},
        {"ABC", 0x1850C004},
        {"aBc", 0x1850C004},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Key(c.password), c.key) << c.password;
    EXPECT_EQ(Key(nullptr), 0u);

    // Only "a" to "z" fold: bytes next to them and above 0x7F keep their value.
    EXPECT_NE(Key("`"), Key("@"));
    EXPECT_NE(Key("{"), Key("["));
    EXPECT_NE(Key("\xE1"), Key("\xC1"));
    EXPECT_EQ(Key("Hello, World"), Key("hELLO, wORLD"));
    EXPECT_EQ(KeyStream(Key("Secret")), KeyStream(Key("sEcReT")));
}

TEST(QlPassword, OwnRc4MatchesThePublishedVector)
{
    const Bytes wiki = {'W', 'i', 'k', 'i'};
    EXPECT_EQ(Stream(wiki, 6), (Bytes{0x60, 0x44, 0xDB, 0x6D, 0x41, 0xB7}));
    // The same four bytes as a key, least significant first.
    const Bytes stream = KeyStream(0x696B6957);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 6), (Bytes{0x60, 0x44, 0xDB, 0x6D, 0x41, 0xB7}));
}

TEST(QlPassword, StreamIsRc4OfTheKeyBytesForRandomKeys)
{
    std::mt19937 rng(41);
    std::vector<uint32_t> keys = {0, 1, 0xFFFFFFFF, 0x80000000, 0x00104000};
    for (int i = 0; i < 500; ++i)
        keys.push_back(static_cast<uint32_t>(rng()));
    for (uint32_t key : keys) {
        ASSERT_EQ(KeyStream(key), Stream(KeyBytes(key), QlPassword::StreamSize)) << std::hex << key;

        QlPassword password;
        unsigned char state[256];
        password.GenerateStream(state, key);
        Bytes sorted(state, state + 256);
        std::sort(sorted.begin(), sorted.end());
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(sorted[size_t(v)], v) << std::hex << key;
    }
}

TEST(QlPassword, XorStringWritesExactly255BytesAndRestartsItsCounters)
{
    QlPassword password;
    unsigned char state[256];
    password.GenerateStream(state, Key("abc"));
    Bytes out(300, 0xA5);
    password.GenerateXorString(state, out.data());
    for (size_t i = QlPassword::StreamSize; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << i;

    // A second call goes on from the changed state, with both counters from 0.
    Bytes expected(QlPassword::StreamSize);
    unsigned char copy[256];
    std::copy(state, state + 256, copy);
    unsigned j = 0;
    for (unsigned i = 1; i <= 255; ++i) {
        j = (j + copy[i]) & 0xFF;
        std::swap(copy[i], copy[j]);
        expected[i - 1] = copy[(copy[i] + copy[j]) & 0xFF];
    }
    Bytes second(QlPassword::StreamSize);
    password.GenerateXorString(state, second.data());
    EXPECT_EQ(second, expected);
    EXPECT_TRUE(std::equal(state, state + 256, copy));

    // Null buffers are left alone.
    password.GenerateStream(nullptr, 1);
    password.GenerateXorString(nullptr, out.data());
    password.GenerateXorString(state, nullptr);
}

TEST(QlPassword, XorTwiceWithTheSamePasswordRestoresTheBlock)
{
    std::mt19937 rng(7);
    Bytes block(192);
    for (auto& b : block)
        b = static_cast<unsigned char>(rng());
    const Bytes plain = block;
    for (int round = 0; round < 2; ++round) {
        const Bytes stream = KeyStream(Key(round == 0 ? "abc" : "ABC"));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] ^= stream[i];
        if (round == 0) {
            EXPECT_NE(block, plain);
        }
    }
    EXPECT_EQ(block, plain);
}

}  // namespace
