/*
 * Makes, opens, checks and saves the disk file behind a storehouse. Create and Open attach a disk
 * file to the block manager; Load then works from the header to the info file and on to the folder
 * tree, checking each part before the next relies on it. Save runs PrepareSave and CompleteSave,
 * and the pending members carry the new info file's blocks, slack, free list and header from one
 * to the other. Order carries the whole design: blocks are flushed before the header that names
 * them, and the old info file's blocks become free only after that header is flushed.
 */
#include "QlStorehouse.h"

#include "QlFileDisk.h"
#include "QlRecordIo.h"

#include "Base/QlLogFile.h"

#include <new>
#include <vector>

namespace Qel {

namespace {
// Six 32-bit fields of 4 bytes come before the info file's block list, which therefore starts at
// byte 24.
constexpr int kHeaderFields = 24;
// What is left of the header bounds the info file: (8192 - 24) / 4 = 2042 blocks, so with 64-byte
// blocks it can hold at most 130688 bytes.
constexpr int kMaxInfoBlocks = (QlStorehouse::m_FileHeaderSize - kHeaderFields) / 4;
// The block cache keeps at least a few blocks in memory.
constexpr int kMaxBlockSize = 1 << 24;
constexpr int kBlockSizeRefusedId = 52016;

uint32_t GetU32(const unsigned char* p)
{
    // Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 as a plain int
    // would not fit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutU32(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

// Marks the blocks of one list as taken; false for a number outside
// 0 .. counter - 1 or one taken already.
bool Claim(std::vector<unsigned char>& taken, const QlArray<int>& blocks)
{
    // Load passes the same vector for the info file, the free list and every file, so a block that
    // two of them name is found at the second claim.
    for (int i = 0; i < blocks.GetSize(); ++i) {
        const int b = blocks[i];
        if (b < 0 || size_t(b) >= taken.size() || taken[size_t(b)])
            return false;
        taken[size_t(b)] = 1;
    }
    return true;
}
}  // namespace

QlStorehouse::~QlStorehouse()
{
    Close(false);
}

// Closes without saving, so a state that was refused is not written back. The disk object is gone
// afterwards, so callers return at once.
void QlStorehouse::Fail(int messageId)
{
    QL_LOG(LogError, messageId);
    Close(false);
}

bool QlStorehouse::Create(const QlString& path, int blockSize)
{
    // The storehouse open until now is saved and closed before the new arguments are checked, so
    // it is closed even when Create then refuses the block size.
    if (m_disk)
        Close(true);
    if (blockSize < 64 || blockSize > kMaxBlockSize) {
        QL_LOG(LogError, kBlockSizeRefusedId);
        return false;
    }
    m_disk = new (std::nothrow) QlFileDisk;
    if (!m_disk || !m_disk->Open(path, QlStreamReadWrite)) {
        delete m_disk;
        m_disk = nullptr;
        QL_LOG(LogError, 52001);
        return false;
    }
    m_direction = QlStreamReadWrite;
    if (!m_disk->SetLength(m_FileHeaderSize)) {
        Fail(52008);
        return false;
    }
    // A new storehouse starts with no blocks and no free list. The info file is emptied as well,
    // so the first save finds no old blocks to list as free.
    m_manager.Attach(m_disk, blockSize, 0, QlArray<int>());
    m_info.Close();
    m_info.m_blocks.RemoveAll();
    m_info.m_slack = 0;
    m_root.Release();
    m_root.SetBlockManager(&m_manager);
    m_root.SetName("root");
    if (!Save()) {
        Close(false);
        return false;
    }
    return true;
}

bool QlStorehouse::Open(const QlString& path, QlStreamDirection direction)
{
    if (m_disk)
        Close(true);
    if (direction != QlStreamLoad && direction != QlStreamReadWrite) {
        QL_LOG(LogError, 52007);
        return false;
    }
    m_disk = new (std::nothrow) QlFileDisk;
    if (!m_disk || !m_disk->Open(path, direction)) {
        delete m_disk;
        m_disk = nullptr;
        QL_LOG(LogError, 52001);
        return false;
    }
    m_direction = direction;
    return Load();
}

bool QlStorehouse::Load()
{
    const long long fileLength = m_disk->GetLength();
    unsigned char header[m_FileHeaderSize];
    // A short file, another magic or another version is told apart here from a damaged storehouse,
    // which gets a different message below.
    if (m_disk->ReadAt(0, header, 16) != 16 || GetU32(header) != m_Magic || GetU32(header + 4) != uint32_t(m_Version)) {
        Fail(52002);
        return false;
    }
    if (fileLength < m_FileHeaderSize || m_disk->ReadAt(16, header + 16, 8) != 8) {
        Fail(52003);
        return false;
    }
    // A stored value of 2^31 or more turns negative here and is refused by the range checks that
    // follow.
    const int blockSize = int(GetU32(header + 8));
    const int slack = int(GetU32(header + 16));
    const int count = int(GetU32(header + 20));
    // The order matters: count is bounded before the last test reads 4 * count bytes into the
    // fixed header buffer. The content must hold at least the two 4-byte counters: one 64-byte
    // block with a slack of 57 leaves 7 bytes and is refused.
    if (blockSize < 1 ||
        blockSize > kMaxBlockSize || count < 1 || count > kMaxInfoBlocks || slack < 0 || slack >= blockSize ||
        (long long)count * blockSize - slack < 8 ||
        m_disk->ReadAt(kHeaderFields, header + kHeaderFields, 4 * count) != 4 * count) {
        Fail(52003);
        return false;
    }
    const long long onDisk = (fileLength - m_FileHeaderSize) / blockSize;
    QlArray<int> infoBlocks;
    infoBlocks.SetSize(count);
    for (int i = 0; i < count; ++i) {
        infoBlocks[i] = int(GetU32(header + kHeaderFields + 4 * i));
        if (infoBlocks[i] < 0 || infoBlocks[i] >= onDisk) {
            Fail(52003);
            return false;
        }
    }

    // A provisional attachment: the block counter and free list are stored in the info file, which
    // can only be read through the manager. The real values are attached once they have been
    // checked.
    m_manager.Attach(m_disk, blockSize, 0, QlArray<int>());
    m_info.m_blocks = infoBlocks;
    m_info.m_slack = slack;
    m_info.SetBlockManager(&m_manager);
    if (!m_info.Open("InfoFile", nullptr)) {
        Fail(52004);
        return false;
    }
    QlRecordIoFile io(&m_info);
    int32_t counter = 0, freeCount = 0;
    // The free list is measured against the bytes left before an array of that size is made, so a
    // damaged count cannot ask for a huge one. It must be smaller than the counter because the
    // info file itself takes at least one block.
    if (!io.ReadI32(counter) || !io.ReadI32(freeCount) || counter < 1 || counter > onDisk || freeCount < 0 ||
        freeCount >= counter || (unsigned long long)freeCount * 4 > io.Remaining()) {
        Fail(52004);
        return false;
    }
    std::vector<unsigned char> taken(size_t(counter), 0);
    QlArray<int> freeList;
    freeList.SetSize(freeCount);
    for (int i = 0; i < freeCount; ++i)
        io.ReadI32(freeList[i]);
    if (!Claim(taken, infoBlocks) || !Claim(taken, freeList)) {
        Fail(52004);
        return false;
    }
    m_manager.Attach(m_disk, blockSize, counter, freeList);

    m_root.SetBlockManager(&m_manager);
    if (!m_root.ReadInfo(io, m_Version, 0)) {
        Fail(52005);
        return false;
    }
    // A file's length is its blocks less the slack: 3 blocks of 64 bytes with a slack of 10 give
    // 182 bytes. It must fit a signed 32-bit integer, and a file without blocks must have no
    // slack.
    const bool sound = m_root.ForEachFile([&](QlFileLogical* file) {
        const int k = file->m_blocks.GetSize();
        const bool slackFits = k > 0 ? file->m_slack >= 0 && file->m_slack < blockSize : file->m_slack == 0;
        return slackFits && (long long)k * blockSize - file->m_slack <= 0x7FFFFFFFLL && Claim(taken, file->m_blocks);
    });
    if (!sound) {
        Fail(52006);
        return false;
    }
    return true;
}

bool QlStorehouse::Save()
{
    std::vector<unsigned char> header;
    return PrepareSave(header) && CompleteSave();
}

bool QlStorehouse::PrepareSave(std::vector<unsigned char>& header)
{
    if (m_pending)
        AbandonSave();
    if (!m_disk || (m_direction != QlStreamStore && m_direction != QlStreamReadWrite)) {
        QL_LOG(LogError, 52007);
        return false;
    }
    // A write of a logical file that failed since the last save has lost data.
    const bool earlierFailure = m_disk->HasFailed();
    if (earlierFailure)
        QL_LOG(LogError, 52008);
    // Cleared so that failures of this save can be told from earlier ones. The earlier failure
    // does not stop the save, but makes CompleteSave return false even when the header is written.
    m_disk->ClearFailed();
    // The bytes the cache holds go out before the info file that names their
    // blocks; refused, they stay in memory for the next save.
    if (!m_manager.WriteOut())
        return false;
    if (m_root.GetDepth() > QlFolder::m_MaxDepth) {
        QL_LOG(LogError, 52015);
        return false;
    }
    const bool namesFit = m_root.NamesFit();
    QlRecordIoMemory record;
    m_root.WriteInfo(record, m_Version);
    const long long recordSize = (long long)record.m_bytes.size();

    // The new info file goes into blocks the saved state does not use; the
    // old one is free once the new header stands.
    const int blockSize = m_manager.GetBlockSize();
    QlArray<int> oldInfo = m_info.m_blocks;
    QlArray<int> freeList;
    m_manager.GetFreeBlocks(freeList);
    const long long estimate = m_root.GetSize();
    // The length is the two counters, 4 bytes per free block and the longer of the record and its
    // estimate. With 10 free blocks, a record of 300 and an estimate of 320 it is 8 + 40 + 320 =
    // 368.
    auto contentLength = [&](long long freeCount) {
        const long long exact = 8 + 4 * freeCount + recordSize;
        const long long estimated = 8 + 4 * freeCount + estimate;
        return exact > estimated ? exact : estimated;
    };
    // Sized for the longest free list, before any block is taken from it; 368 bytes in 64-byte
    // blocks want 6.
    const long long upper = contentLength(freeList.GetSize() + oldInfo.GetSize());
    const long long wanted = (upper + blockSize - 1) / blockSize;
    if (!namesFit || recordSize > 0x7FFFFFFFLL) {
        QL_LOG(LogError, 52015);
        return false;
    }
    if (wanted > kMaxInfoBlocks) {
        QL_LOG(LogError, 52011);
        return false;
    }
    QlArray<int> newInfo;
    if (!m_manager.ApplyBlocks(int(wanted), newInfo))
        return false;
    // Blocks taken from the free list shorten it: a block the content no
    // longer reaches goes back.
    m_manager.GetFreeBlocks(freeList);
    long long freeCount = freeList.GetSize() + oldInfo.GetSize();
    // A block given back adds 4 bytes to the free list, hence freeCount + 1. With 64-byte blocks,
    // 3 taken, 5 free and 100 other bytes, 6 entries make 124 bytes, which fit 2 blocks, so one
    // goes back. A seventh entry makes 128, which do not fit 1, and the loop stops.
    while (newInfo.GetSize() > 1 &&
           (contentLength(freeCount + 1) + blockSize - 1) / blockSize <= newInfo.GetSize() - 1) {
        m_manager.GiveBack(newInfo[newInfo.GetSize() - 1]);
        newInfo.SetSize(newInfo.GetSize() - 1);
        ++freeCount;
    }
    const long long blocks = newInfo.GetSize();
    m_manager.GetFreeBlocks(freeList);
    // The new state lists the old info blocks as free, but the manager learns of it only in
    // CompleteSave, since the saved state still uses them.
    freeList.Append(oldInfo);
    const long long length = contentLength(freeList.GetSize());

    std::vector<unsigned char> content;
    content.reserve(size_t(blocks * blockSize));
    PutU32(content, uint32_t(m_manager.GetBlockCount()));
    PutU32(content, uint32_t(freeList.GetSize()));
    for (int i = 0; i < freeList.GetSize(); ++i)
        PutU32(content, uint32_t(freeList[i]));
    content.insert(content.end(), record.m_bytes.begin(), record.m_bytes.end());
    // Fills up with zeros when the estimate was longer than the record; length is at least the
    // exact size, so nothing is cut off.
    content.resize(size_t(length), 0);

    bool ok = true;
    for (int i = 0; ok && i < newInfo.GetSize(); ++i) {
        const long long from = (long long)i * blockSize;
        const long long piece = length - from < blockSize ? length - from : blockSize;
        // Block n starts at 8192 + n * blockSize, so block 3 of 64 bytes lies at 8384. The last
        // piece may be short: 124 bytes go out as 64 and 60.
        ok = m_disk->WriteAt(m_FileHeaderSize + (long long)newInfo[i] * blockSize, content.data() + from, int(piece));
    }
    // The flush must come before the header is written, or the header could reach the disk ahead
    // of the blocks it names.
    ok = ok && m_disk->Flush();
    if (!ok) {
        m_manager.HoldBack(newInfo);
        m_disk->ClearFailed();
        QL_LOG(LogError, 52009);
        return false;
    }

    header.clear();
    PutU32(header, m_Magic);
    PutU32(header, uint32_t(m_Version));
    PutU32(header, uint32_t(blockSize));
    PutU32(header, 0);
    PutU32(header, uint32_t(blocks * blockSize - length));
    PutU32(header, uint32_t(newInfo.GetSize()));
    for (int i = 0; i < newInfo.GetSize(); ++i)
        PutU32(header, uint32_t(newInfo[i]));
    // Until the save completes or is abandoned, the prepared tree may become
    // the saved one: its blocks are written and released like saved ones.
    m_manager.ForgetFresh();
    m_pending = true;
    m_pendingEarlierFailure = earlierFailure;
    m_pendingHeader = header;
    m_pendingInfo = newInfo;
    m_pendingFree = freeList;
    m_pendingSlack = int(blocks * blockSize - length);
    return true;
}

bool QlStorehouse::CompleteSave()
{
    if (!m_pending || !m_disk)
        return false;
    // Reset before the write, so a prepared save is tried once; after a failure the caller has to
    // prepare again.
    m_pending = false;
    const bool ok = m_disk->WriteAt(0, m_pendingHeader.data(), int(m_pendingHeader.size())) && m_disk->Flush();
    if (!ok) {
        // The disk may hold either header now: neither info file is reused
        // before a later save has completed.
        m_manager.HoldBack(m_pendingInfo);
        m_disk->ClearFailed();
        QL_LOG(LogError, 52009);
        return false;
    }
    m_manager.SaveCompleted(m_pendingFree);
    // The info file is opened again on its new blocks, which the next PrepareSave takes as the old
    // ones.
    m_info.Close();
    m_info.m_blocks = m_pendingInfo;
    m_info.m_slack = m_pendingSlack;
    m_info.SetBlockManager(&m_manager);
    m_info.Open("InfoFile", nullptr);
    return !m_pendingEarlierFailure;
}

void QlStorehouse::AbandonSave()
{
    if (!m_pending)
        return;
    m_pending = false;
    // Nothing points at the new info file yet: it is held back like any
    // block released since the last save.
    m_manager.HoldBack(m_pendingInfo);
}

bool QlStorehouse::WriteHeader(const QlString& path, const std::vector<unsigned char>& header)
{
    // The size is tested before any field is read. A header naming 3 info blocks must be exactly
    // 24 + 12 = 36 bytes long.
    if (header.size() < size_t(kHeaderFields) || header.size() > size_t(m_FileHeaderSize) ||
        GetU32(header.data()) != m_Magic || GetU32(header.data() + 4) != uint32_t(m_Version) ||
        header.size() != size_t(kHeaderFields) + 4 * size_t(GetU32(header.data() + 20))) {
        QL_LOG(LogError, 52003);
        return false;
    }
    QlFileDisk disk;
    // Opened for reading first, so a file that is missing or shorter than a header is refused
    // before anything opens it for writing.
    if (!disk.Open(path, QlStreamLoad) || disk.GetLength() < m_FileHeaderSize) {
        QL_LOG(LogError, 52001);
        return false;
    }
    disk.Close();
    if (!disk.Open(path, QlStreamReadWrite) || !disk.WriteAt(0, header.data(), int(header.size())) || !disk.Flush()) {
        QL_LOG(LogError, 52009);
        return false;
    }
    return true;
}

void QlStorehouse::Close(unsigned char save)
{
    // A prepared save is given up while the manager is still attached, and the disk object is
    // deleted last because the manager works on it. The result of the save is not passed on: a
    // caller who needs it calls Save first.
    AbandonSave();
    if (save && m_disk)
        Save();
    m_info.Close();
    m_root.Release();
    m_manager.Detach();
    delete m_disk;
    m_disk = nullptr;
    m_direction = QlStreamClosed;
}

}  // namespace Qel
