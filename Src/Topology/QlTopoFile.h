// Scratch record stores of the topology builder: arrays of fixed-size
// records written and read by record index. QlTopoMemFile keeps them in one
// block of memory of fixed room; QlTopoDiskFile in a temporary file of the
// temporary folder ("TOPO" names, created exclusively, mode 0600) that grows
// as records are written and is deleted when the store is closed or
// destroyed. Records are raw bytes; byte offsets are 64-bit.
//
// An access a store cannot serve (outside a memory store's room, a disk
// store whose file did not open or whose I/O failed) does nothing and puts
// the store in its failed state, which Failed() reports; the builder turns
// that into a false answer and a record 11024.
#pragma once

#include <cstdint>

#include "VrTopologyApi.h"

namespace Qel {

class VRTOPOLOGY_API QlTopoFile {
public:
    QlTopoFile() = default;
    QlTopoFile(const QlTopoFile& other) = default;
    QlTopoFile& operator=(const QlTopoFile& other) = default;
    virtual ~QlTopoFile() = default;

    virtual unsigned char Open() = 0;
    virtual void Set(unsigned recordSize, unsigned recordCount) = 0;
    // Does nothing: 0.
    virtual int Seek(int offset, unsigned whence) = 0;
    virtual void SetLength(unsigned length) = 0;
    // The room reserved, in records.
    virtual unsigned GetLength() const = 0;
    virtual void Read(void* buffer, unsigned count) = 0;
    virtual void Write(const void* buffer, unsigned count) = 0;
    virtual void ReadAt(void* buffer, unsigned index, unsigned count) = 0;
    virtual void WriteAt(const void* buffer, unsigned index, unsigned count) = 0;
    virtual void Flush() = 0;
    virtual void Close() = 0;

    // True once an access failed or the store did not open.
    bool Failed() const { return failed; }
    unsigned GetRecordSize() const { return recordSize; }
    unsigned GetRecordCount() const { return recordCount; }

protected:
    uint32_t recordSize = 1;
    uint32_t recordCount = 0;
    uint32_t position = 0;
    bool failed = false;
};

}  // namespace Qel
