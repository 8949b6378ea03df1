// QlStorehouse: a small file system inside one disk file.
//
// The disk file starts with an 8192-byte header (magic, version, block size,
// the info file's slack and block list); fixed-size blocks follow. The info
// file holds the block counter, the free list and the folder tree. Save
// writes a new info file into blocks the last saved state does not use,
// commits it, and only then replaces the header, so a file interrupted in
// the middle of a save still opens in the state of the last save.
#pragma once

#include "QlBlockManager.h"
#include "QlFileLogical.h"
#include "QlFolder.h"
#include "VrCompoundFileApi.h"

#include "Base/QlStream.h"
#include "Base/QlString.h"

#include <vector>

namespace Qel {

class QlFileDisk;

class VRCOMPOUNDFILE_API QlStorehouse {
public:
    static constexpr int m_FileHeaderSize = 8192;
    static constexpr unsigned int m_Magic = 0x86788686u;
    static constexpr int m_Version = 20031020;

    QlStorehouse() = default;
    ~QlStorehouse();
    QlStorehouse(const QlStorehouse&) = delete;
    QlStorehouse& operator=(const QlStorehouse&) = delete;

    bool Create(const QlString& path, int blockSize);
    // Direction 2 (read only) or 3 (read and write); 1 would empty the file
    // and is refused before the file is touched.
    bool Open(const QlString& path, QlStreamDirection direction);
    // Writes the block cache out first. False when closed or read only, when
    // a write or the commit failed (refused bytes of the cache stay in memory
    // for the next save), or when a write of a logical file failed since the
    // last save.
    bool Save();
    // Save in two steps, for a caller that commits a second file between
    // them: PrepareSave writes the new info file into free blocks, flushes
    // it and gives the header that would make it current; CompleteSave
    // writes that header and flushes. Until then the file opens in the state
    // of the last save. AbandonSave forgets a prepared save (a later one
    // never reuses its blocks before it has completed).
    bool PrepareSave(std::vector<unsigned char>& header);
    bool CompleteSave();
    void AbandonSave();
    // Writes a header that PrepareSave gave into the disk file at path and
    // flushes it: the prepared save completes after the writer was stopped.
    // False, logged, for bytes that are no header or a file that is no
    // storehouse or cannot be written.
    static bool WriteHeader(const QlString& path, const std::vector<unsigned char>& header);
    void Close(unsigned char save);
    bool IsOpen() const { return m_disk != nullptr; }

    QlFolder* GetRootFolder() { return &m_root; }
    const QlFileDisk* GetFile() const { return m_disk; }
    const QlBlockManager& GetBlockManager() const { return m_manager; }
    const QlFileLogical& GetInfoFile() const { return m_info; }

private:
    // Refuses (and logs) a state read from the disk that is not sound.
    bool Load();
    void Fail(int messageId);

    QlBlockManager m_manager;
    QlFolder m_root;
    QlFileLogical m_info;
    QlFileDisk* m_disk = nullptr;
    QlStreamDirection m_direction = QlStreamClosed;
    // A prepared save that has not completed.
    bool m_pending = false;
    bool m_pendingEarlierFailure = false;
    std::vector<unsigned char> m_pendingHeader;
    QlArray<int> m_pendingInfo;
    QlArray<int> m_pendingFree;
    int m_pendingSlack = 0;
};

}  // namespace Qel
