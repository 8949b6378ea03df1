// Helpers of the coordinate-system tests.
#pragma once

#include "Base/QlMemoryStream.h"
#include "Base/QlString.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace PrjTest {

// A document as the markup writes it: one element per line, each line ended
// by "\r\n".
inline std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

// Little-endian record builder.
struct Bytes {
    std::vector<unsigned char> data;
    Bytes& I(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Bytes& D(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            data.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        return *this;
    }
};

// What GetData of the object writes.
template <class T>
std::vector<unsigned char> Saved(T& object)
{
    Qel::QlMemoryStream stream;
    stream.Open(Qel::QlStreamStore, 64);
    object.GetData(stream, 0);
    const unsigned char* p = stream.GetData();
    return std::vector<unsigned char>(p, p + stream.GetLength());
}

// SetData of the object over the bytes; the bytes read come back in used.
template <class T>
bool Load(T& object, std::vector<unsigned char> bytes, unsigned long long* used = nullptr)
{
    Qel::QlMemoryStream stream;
    stream.Open(Qel::QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    const bool ok = object.SetData(stream, 0);
    if (used)
        *used = stream.GetPosition();
    return ok;
}

}  // namespace PrjTest
