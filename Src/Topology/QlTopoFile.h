// Scratch record stores of the topology builder: arrays of fixed-size
// records written and read by record index. QlTopoMemFile keeps them in one
// block of memory of fixed room; QlTopoDiskFile in a temporary file of the
// temporary folder ("TOP" names, created exclusively, mode 0600) that grows
// as records are written. The disk store unlinks its file as soon as it has
// opened it, so no file of a store outlives it, not even after a crash.
// Records are raw bytes; byte offsets are 64-bit.
//
// An access a store cannot serve (outside a memory store's room, a disk
// store whose file did not open or whose I/O failed) does nothing and puts
// the store in its failed state, which Failed() reports; the builder turns
// that into a false answer and a record 11024.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Algorithm/QlPoint2D.h"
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

// A node of node identification, one record per node of the node store.
struct TNodeRecord {
    int32_t nodeIndex;  // 0-based, the record's index in the node store
    int32_t firstEnd;   // index of the node's first entry in the end-reference store
    int32_t endCount;   // number of its entries
    QlPoint2D point;
};

// Where a line end went: its node (1-based) and its place in the node's
// list of ends (1-based).
struct TEndSlot {
    int32_t nodeNumber;
    int32_t position;
};

static_assert(sizeof(TNodeRecord) == 32 && offsetof(TNodeRecord, point) == 16, "TNodeRecord layout");
static_assert(sizeof(TEndSlot) == 8, "TEndSlot layout");

// A store in one block of memory of recordSize * recordCount bytes. Read and
// Write keep positions of their own; an access outside the block is refused.
class VRTOPOLOGY_API QlTopoMemFile : public QlTopoFile {
public:
    QlTopoMemFile() = default;
    QlTopoMemFile(const QlTopoMemFile&) = delete;
    QlTopoMemFile& operator=(const QlTopoMemFile&) = delete;
    ~QlTopoMemFile() override;

    unsigned char Open() override;
    void Set(unsigned recordSize, unsigned recordCount) override;
    int Seek(int offset, unsigned whence) override;
    // length in bytes; the block's earlier contents are dropped.
    void SetLength(unsigned length) override;
    unsigned GetLength() const override;
    void Read(void* buffer, unsigned count) override;
    void Write(const void* buffer, unsigned count) override;
    void ReadAt(void* buffer, unsigned index, unsigned count) override;
    void WriteAt(const void* buffer, unsigned index, unsigned count) override;
    void Flush() override;
    void Close() override;

private:
    // The byte range of count records at index, or false when it leaves the block.
    bool Range(uint64_t index, unsigned count, size_t& offset, size_t& bytes) const;

    size_t readOffset = 0;
    size_t writeOffset = 0;
    unsigned char* block = nullptr;
    size_t blockSize = 0;
};

// A store in a temporary file, with one window of the file cached. Reads and
// writes share one position (a record index). Reading what was never written
// gives zeros.
class VRTOPOLOGY_API QlTopoDiskFile : public QlTopoFile {
public:
    QlTopoDiskFile() = default;
    QlTopoDiskFile(const QlTopoDiskFile&) = delete;
    QlTopoDiskFile& operator=(const QlTopoDiskFile&) = delete;
    ~QlTopoDiskFile() override;

    // Makes the file in the temporary folder and unlinks it once open.
    unsigned char Open() override;
    void Set(unsigned recordSize, unsigned recordCount) override;
    int Seek(int offset, unsigned whence) override;
    // length in records.
    void SetLength(unsigned length) override;
    unsigned GetLength() const override;
    void Read(void* buffer, unsigned count) override;
    void Write(const void* buffer, unsigned count) override;
    void ReadAt(void* buffer, unsigned index, unsigned count) override;
    void WriteAt(const void* buffer, unsigned index, unsigned count) override;
    void Flush() override;
    void Close() override;

    // The name the file had before it was unlinked; empty before Open.
    const std::string& GetFileName() const { return fileName; }

private:
    static constexpr size_t kWindow = 8192;

    bool Access(void* buffer, uint64_t index, unsigned count, bool write);
    bool FlushWindow();
    bool LoadWindow(uint64_t start, bool needContents);

    int handle = -1;
    std::string fileName;
    uint64_t reserved = 0;          // records asked for by SetLength
    uint64_t fileEnd = 0;           // bytes written so far (the file's logical size)
    unsigned char* window = nullptr;
    uint64_t windowStart = 0;       // file offset of window[0]
    bool windowValid = false;
    size_t dirtyLow = 0, dirtyHigh = 0;  // dirty bytes of the window, [low, high)
};

}  // namespace Qel
