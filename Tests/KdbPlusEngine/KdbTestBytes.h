// Helpers of the file-database record tests: byte fixtures written field by
// field, and the log records a reader leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Geometry/GeometryTestLog.h"
#include "KdbPlusEngine/KdbReader.h"

namespace KdbTest {

using namespace Qel;

using Bytes = std::vector<unsigned char>;

// Little-endian fields appended one after the other.
struct Le {
    Bytes b;
    Le& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Le& I32(int32_t v) { return U32(uint32_t(v)); }
    Le& Bits(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    Le& F64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return Bits(bits);
    }
    Le& Text(const char* text) { return Raw(Bytes(text, text + std::strlen(text))); }
    Le& Zeros(size_t n) { return Raw(Bytes(n, 0)); }
    Le& Raw(const Bytes& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // A file header or record head: four u32 (or the magic and three u32).
    Le& Head(int32_t id, uint32_t kind, uint32_t flags, uint32_t size) { return I32(id).U32(kind).U32(flags).U32(size); }
    Le& Header(const char* magic, uint32_t version, uint32_t flag, uint32_t count)
    {
        return Text(magic).U32(version).U32(flag).U32(count);
    }
};

// What write puts into memory.
template <class Write>
Bytes Written(Write write)
{
    Bytes out;
    KdbWriter writer(out);
    write(writer);
    return out;
}

// read over a copy of bytes; whether it held and how many bytes were left.
template <class Read>
bool ReadBytes(Bytes bytes, Read read, unsigned int* left = nullptr)
{
    KdbReader reader(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const bool ok = read(reader);
    if (left)
        *left = reader.Left();
    return ok;
}

inline Bytes Prefix(const Bytes& bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

class RecordTest : public GeometryTest::LoggedTest {
protected:
    // The ids logged since the last call, each checked to come from file.
    static std::vector<int> TakeIds(const char* file)
    {
        std::vector<int> ids;
        for (const QlLogItem& item : Records()) {
            EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()), std::string("Src/KdbPlusEngine/") + file);
            EXPECT_EQ(item.m_level, QlLogFile::LogError);
            ids.insert(ids.begin(), static_cast<int>(item.m_nResID));  // newest first
        }
        QlLogFile::GetInstance(true).Close(1);
        EXPECT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
        return ids;
    }
};

}  // namespace KdbTest
