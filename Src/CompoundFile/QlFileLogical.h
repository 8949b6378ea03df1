// QlFileLogical: a logical file of a storehouse, a byte sequence kept in a
// list of blocks of the disk file. Reads and writes shorter than a block go
// through the block manager's cache; longer ones go to the disk at once (but
// for blocks the cache holds), a run of neighbouring blocks in one read or
// write. A block the last saved tree uses
// is never written: its first write after a save goes to a fresh block.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrCompoundFileApi.h"

namespace Qel {

class QlBlockManager;
class QlFolder;
class QlRecordIo;

class VRCOMPOUNDFILE_API QlFileLogical {
public:
    QlFileLogical() = default;
    // No block is released.
    ~QlFileLogical() = default;
    QlFileLogical(const QlFileLogical&) = delete;
    QlFileLogical& operator=(const QlFileLogical&) = delete;

    // With a folder: that folder must be valid, have a block manager and hold
    // a file of this name; this object takes its block manager. Every open
    // counts: an open file opened again starts at position 0 and stays open
    // until each open has been closed.
    bool Open(const QlString& name, const QlFolder* folder);
    // Closes one open; the last one closes the file. Keeps the block list
    // and slack.
    void Close();
    bool IsOpen() const;

    QlString GetFileName() const { return m_name; }
    void SetFileName(const QlString& name) { m_name = name; }
    unsigned int GetPosition() const { return unsigned(m_position); }
    unsigned int GetLength() const { return m_length; }
    // whence 0 beginning, 1 position, 2 length; the result is clamped to
    // 0 .. length; another whence gives 0xFFFFFFFF and keeps the position.
    unsigned int Seek(int offset, unsigned int whence);
    void SeekToBegin() { Seek(0, 0); }
    unsigned int SeekToEnd() { return Seek(0, 2); }

    unsigned int Read(void* buffer, unsigned int size);
    // A failed disk write is logged and reported by the storehouse's next
    // Save; so is a write-out of the cache that was refused, by the call
    // that does it (this one, Flush or Save).
    void Write(const void* data, unsigned int size);
    // Writes the bytes at the end, where the position is left. False when the
    // disk refuses any of them: the file keeps its length and contents, and
    // since nothing was lost the refusal is not left for the next Save.
    bool Append(const void* data, unsigned int size);
    void SetLength(unsigned int length);
    // Releases every block.
    void Destroy();
    // Writes the cache out and flushes the disk file.
    void Flush();

    void SetBlockManager(QlBlockManager* manager) { m_manager = manager; }
    QlBlockManager* GetBlockManager() const { return m_manager; }
    const QlArray<int>& GetBlockList() const { return m_blocks; }
    int GetSlack() const { return m_slack; }

    // Estimated size of the file record.
    int GetSize() const;
    void ReadInfo(QlFileLogical* info, int version);
    void WriteInfo(QlFileLogical* info, int version);

    static bool ReadString(QlFileLogical* file, QlString& text);
    static bool WriteString(QlFileLogical* file, QlString& text);

private:
    friend class QlFolder;
    friend class QlStorehouse;

    bool ReadInfo(QlRecordIo& io, int version);
    void WriteInfo(QlRecordIo& io, int version) const;
    void ApplyBlock(int count);
    // Writes size bytes at the position into the blocks; the bytes taken.
    unsigned int WriteBlocks(const unsigned char* data, unsigned int size);
    bool HasDisk() const;

    QlString m_name;
    int m_position = -1;
    unsigned int m_length = 0;
    int m_opens = 0;  // opens not yet closed
    int m_slack = 0;
    QlArray<int> m_blocks;
    QlBlockManager* m_manager = nullptr;
};

}  // namespace Qel
