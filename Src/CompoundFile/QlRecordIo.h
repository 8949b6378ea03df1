// QlRecordIo: where folder and file records are read from and written to
// (internal): the info file itself, or a memory buffer that Save writes
// out in whole blocks. Integers are little-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace Qel {

class QlFileLogical;
class QlString;

class QlRecordIo {
public:
    virtual ~QlRecordIo() = default;
    virtual unsigned int Read(void* buffer, unsigned int size) = 0;
    virtual void Write(const void* data, unsigned int size) = 0;
    // Bytes a read can still deliver.
    virtual unsigned int Remaining() const = 0;

    bool ReadU8(uint8_t& v) { return Read(&v, 1) == 1; }
    bool ReadU16(uint16_t& v)
    {
        uint8_t b[2];
        if (Read(b, 2) != 2)
            return false;
        v = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool ReadI32(int32_t& v)
    {
        uint8_t b[4];
        if (Read(b, 4) != 4)
            return false;
        v = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
        return true;
    }
    void WriteU8(uint8_t v) { Write(&v, 1); }
    void WriteU16(uint16_t v)
    {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Write(b, 2);
    }
    void WriteI32(int32_t v)
    {
        const uint32_t u = uint32_t(v);
        const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        Write(b, 4);
    }
};

class QlRecordIoFile : public QlRecordIo {
public:
    explicit QlRecordIoFile(QlFileLogical* file) : m_file(file) {}
    unsigned int Read(void* buffer, unsigned int size) override;
    void Write(const void* data, unsigned int size) override;
    unsigned int Remaining() const override;

private:
    QlFileLogical* m_file;
};

class QlRecordIoMemory : public QlRecordIo {
public:
    unsigned int Read(void*, unsigned int) override { return 0; }
    void Write(const void* data, unsigned int size) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    unsigned int Remaining() const override { return 0; }
    std::vector<uint8_t> m_bytes;
};

// Names in records: a 32-bit byte count and UCS-2LE text.
namespace CompoundName {
// Code units of a name; the longest a record can hold.
constexpr int MaxUnits = 32767;
int Units(const QlString& name);
// False for a name that does not convert to UCS-2 (it would be stored empty);
// the empty name itself is storable.
bool Storable(const QlString& name);
// Read fails (false) for a count outside 0 .. 65534 or an odd count.
bool Read(QlRecordIo& io, QlString& text);
void Write(QlRecordIo& io, const QlString& text);
}  // namespace CompoundName

}  // namespace Qel
