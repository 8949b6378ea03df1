/*
 * Keeps a tree of folders and files in two arrays of owned pointers, each null exactly when its
 * count is 0. New children get the folder's block manager, without which their files cannot be
 * opened. The tree can be taken down in two ways: Destroy also gives the files' blocks back, while
 * Release, which the destructor uses, frees only the memory and leaves the stored data in place.
 * ReadInfo and WriteInfo walk the tree in one fixed order: the folder's own fields, then its
 * folders, then its files.
 */
#include "QlFolder.h"

#include "QlBlockManager.h"
#include "QlFileLogical.h"
#include "QlRecordIo.h"

#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"

#include <new>

namespace Qel {

namespace {
constexpr uint8_t kFolderRecord = 1;
// The counts are stored in 16 bits, so this is the most a record can express.
constexpr int kMaxChildren = 65535;
// Smallest folder and file records: type, counts or slack and block count, name count.
constexpr unsigned kMinFolderRecord = 1 + 2 + 2 + 4;
// Used with the folder minimum to test counts before allocating: 2 files and 3 folders need at
// least 2 * 13 + 3 * 9 = 53 more bytes.
constexpr unsigned kMinFileRecord = 1 + 4 + 4 + 4;
constexpr int kUnstorableNameId = 52017;

// A name that would be stored empty is refused where it is given.
bool CheckName(const QlString& name)
{
    if (CompoundName::Storable(name))
        return true;
    QL_LOG(LogError, kUnstorableNameId);
    return false;
}

// Reallocates a pointer array to the exact new count (null for 0).
template <class T>
bool Resize(T**& array, int count)
{
    if (count == 0) {
        qlfree(reinterpret_cast<void**>(&array));
        return true;
    }
    // On failure the array must still be usable, as RemoveFile and RemoveFolder then put their
    // entries back into it.
    return qlresize(reinterpret_cast<void**>(&array), unsigned(count) * sizeof(T*)) != 0;
}
}  // namespace

QlFolder::~QlFolder()
{
    Release();
}

// An empty name is ignored and the folder keeps the one it has.
void QlFolder::SetName(QlString name)
{
    if (!name.IsEmpty())
        m_name = name;
}

QlString QlFolder::GetFileName(int index) const
{
    QlFileLogical* file = GetFileAt(index);
    return file ? file->GetFileName() : QlString();
}

QlFileLogical* QlFolder::GetFileAt(int index) const
{
    return index >= 0 && index < m_fileCount && m_files ? m_files[index] : nullptr;
}

QlFolder* QlFolder::GetSubFolder(int index) const
{
    return index >= 0 && index < m_folderCount && m_folders ? m_folders[index] : nullptr;
}

QlFolder* QlFolder::GetSubFolder(const QlString& name) const
{
    // A missing name gives index -1, which the other overload turns into null.
    return GetSubFolder(FindSubFolder(name));
}

// The index holds only until a file is removed, since later entries then move down by one.
int QlFolder::FindFile(const QlString& name) const
{
    for (int i = 0; i < m_fileCount; ++i)
        if (m_files[i]->GetFileName() == name)
            return i;
    return -1;
}

int QlFolder::FindSubFolder(const QlString& name) const
{
    for (int i = 0; i < m_folderCount; ++i)
        if (m_folders[i]->m_name == name)
            return i;
    return -1;
}

// True when each array is null exactly when its count is 0.
bool QlFolder::IsValid() const
{
    return (m_fileCount == 0) == (m_files == nullptr) && (m_folderCount == 0) == (m_folders == nullptr);
}

// The folder still owns the file handed out: the caller closes it but must not delete it.
bool QlFolder::OpenFile(const QlString& name, QlFileLogical*& file)
{
    const int index = FindFile(name);
    file = nullptr;
    if (index < 0)
        return false;
    file = m_files[index];
    file->SetBlockManager(m_manager);
    return file->Open(name, nullptr);
}

// On success the file is owned by the folder and already open, so the caller owes it one Close.
// Only file names are compared, so a folder of the same name does not stand in the way.
bool QlFolder::CreateNewFile(const QlString& name, QlFileLogical*& file)
{
    file = nullptr;
    if (!IsValid() || FindFile(name) >= 0 || !CheckName(name))
        return false;
    auto* created = new (std::nothrow) QlFileLogical;
    if (!created)
        return false;
    created->SetBlockManager(m_manager);
    // The file joins the array last; until then nothing else refers to it and it can simply be
    // deleted.
    if (!created->Open(name, nullptr) || !AddFile(created)) {
        delete created;
        return false;
    }
    file = created;
    return true;
}

bool QlFolder::CreateFolder(const QlString& name, QlFolder*& folder)
{
    folder = nullptr;
    if (!IsValid() || FindSubFolder(name) >= 0 || !CheckName(name))
        return false;
    auto* created = new (std::nothrow) QlFolder;
    if (!created)
        return false;
    // Set before the folder is handed out, so that files can be created in it at once.
    created->m_manager = m_manager;
    created->SetName(name);
    if (!AddFolder(created)) {
        delete created;
        return false;
    }
    folder = created;
    return true;
}

// Folders are searched before files, so when both bear the name the folder goes. Pointers to the
// element, or to anything below it, are dead afterwards.
bool QlFolder::RemoveElement(const QlString& name)
{
    int index = FindSubFolder(name);
    if (index >= 0) {
        QlFolder* gone = m_folders[index];
        // Taken out of the array first: if that fails, the element is still whole and in its
        // place.
        if (!RemoveFolder(index))
            return false;
        // Deleting alone would free the memory but leave the blocks of the files below taken.
        gone->Destroy();
        delete gone;
        return true;
    }
    index = FindFile(name);
    if (index < 0)
        return false;
    QlFileLogical* gone = m_files[index];
    if (!RemoveFile(index))
        return false;
    gone->Destroy();
    delete gone;
    return true;
}

bool QlFolder::RenameElement(const QlString& oldName, const QlString& newName)
{
    if (!CheckName(newName))
        return false;
    int index = FindSubFolder(oldName);
    if (index >= 0) {
        m_folders[index]->SetName(newName);
        return true;
    }
    index = FindFile(oldName);
    if (index < 0)
        return false;
    m_files[index]->SetFileName(newName);
    return true;
}

// Compares addresses, not names, through the whole subtree; a folder contains itself.
bool QlFolder::Contains(const QlFolder* folder) const
{
    if (folder == this)
        return true;
    for (int i = 0; i < m_folderCount; ++i)
        if (m_folders[i]->Contains(folder))
            return true;
    return false;
}

// Covers the whole subtree. CompoundName::Write applies no limit, so this is the test to make
// before a tree is written.
bool QlFolder::NamesFit() const
{
    if (CompoundName::Units(m_name) > CompoundName::MaxUnits)
        return false;
    for (int i = 0; i < m_folderCount; ++i)
        if (!m_folders[i]->NamesFit())
            return false;
    for (int i = 0; i < m_fileCount; ++i)
        if (CompoundName::Units(m_files[i]->GetFileName()) > CompoundName::MaxUnits)
            return false;
    return true;
}

// Merges into the destination: a folder or file of the same name is reused and the file's contents
// replaced, while other elements there stay. Folders come first, depth first, then the files of
// this level.
bool QlFolder::CopyTo(QlFolder& destination) const
{
    // A copy into its own subtree would never end.
    if (!IsValid() || !destination.IsValid() || Contains(&destination))
        return false;
    for (int i = 0; i < m_folderCount; ++i) {
        QlFolder* target = destination.GetSubFolder(m_folders[i]->m_name);
        if (target || destination.CreateFolder(m_folders[i]->m_name, target))
            m_folders[i]->CopyTo(*target);
    }
    unsigned int size = m_manager ? unsigned(m_manager->GetBlockSize()) : 0;
    unsigned char* buffer = nullptr;
    // Starts with one block and halves the size while memory is refused, from 4096 down to 64 at
    // the least. Without a block manager the size is 0, so no buffer is allocated and the copy
    // stops below.
    while (size >= 64 && !qlmalloc(reinterpret_cast<void**>(&buffer), size))
        size /= 2;
    if (!buffer)
        return false;
    bool ok = true;
    for (int i = 0; i < m_fileCount; ++i) {
        QlFileLogical* source = m_files[i];
        const QlString name = source->GetFileName();
        if (!source->Open(name, this)) {
            ok = false;
            continue;
        }
        QlFileLogical* copy = nullptr;
        const int existing = destination.FindFile(name);
        if (existing >= 0) {
            if (!destination.OpenFile(name, copy)) {
                source->Close();
                ok = false;
                continue;
            }
        } else if (!destination.CreateNewFile(name, copy)) {
            source->Close();
            continue;
        }
        const unsigned int length = source->GetLength();
        // Sets the full length first, so that the blocks are taken in one go and a longer existing
        // file is cut. If the blocks are not to be had, the length differs and the loop does not
        // run.
        copy->SetLength(length);
        copy->SeekToBegin();
        bool copied = copy->GetLength() == length;
        for (unsigned int done = 0; copied && done < length;) {
            const unsigned int got = source->Read(buffer, size);
            if (got == 0)
                break;
            const unsigned int before = copy->GetPosition();
            copy->Write(buffer, got);
            // Write returns nothing, so the distance the position moved tells whether all bytes
            // were taken.
            copied = copy->GetPosition() == before + got;
            done += got;
        }
        // Also catches a read that stopped early, which leaves the position short of the length.
        copied = copied && copy->GetPosition() == length;
        if (!copied) {
            QL_LOG(LogError, 52014);
            ok = false;
        }
        // Each Close matches one Open above, so a file that someone else holds stays open for
        // them.
        copy->Close();
        source->Close();
    }
    qlfree(reinterpret_cast<void**>(&buffer));
    return ok;
}

// Each child gives its blocks back before it is deleted. The folder itself is left empty but valid
// and can be filled again.
void QlFolder::Destroy()
{
    for (int i = 0; i < m_folderCount; ++i) {
        m_folders[i]->Destroy();
        delete m_folders[i];
    }
    for (int i = 0; i < m_fileCount; ++i) {
        m_files[i]->Destroy();
        delete m_files[i];
    }
    m_folderCount = m_fileCount = 0;
    qlfree(reinterpret_cast<void**>(&m_folders));
    qlfree(reinterpret_cast<void**>(&m_files));
}

// Deleting a subfolder runs its destructor, which calls Release in turn, so the whole subtree
// goes. No block is given back.
void QlFolder::Release()
{
    for (int i = 0; i < m_folderCount; ++i)
        delete m_folders[i];
    for (int i = 0; i < m_fileCount; ++i)
        delete m_files[i];
    m_folderCount = m_fileCount = 0;
    qlfree(reinterpret_cast<void**>(&m_folders));
    qlfree(reinterpret_cast<void**>(&m_files));
}

// An estimate for the whole subtree, this folder's own part included.
int QlFolder::GetSize() const
{
    int size = 13 + 2 * m_name.GetLength();
    for (int i = 0; i < m_folderCount; ++i)
        size += m_folders[i]->GetSize();
    for (int i = 0; i < m_fileCount; ++i)
        size += m_files[i]->GetSize();
    return size;
}

// A folder without subfolders has depth 1; one that holds a folder with a folder inside has depth
// 3.
int QlFolder::GetDepth() const
{
    int deepest = 0;
    for (int i = 0; i < m_folderCount; ++i) {
        const int d = m_folders[i]->GetDepth();
        if (d > deepest)
            deepest = d;
    }
    return deepest + 1;
}

// Replaces what the folder held. When it fails below the header, the children read so far stay,
// and the overload that takes a file clears them from the top.
bool QlFolder::ReadInfo(QlRecordIo& io, int version, int depth)
{
    Release();
    uint8_t type = 0;
    uint16_t files = 0, folders = 0;
    // The depth limit ends the recursion on a record nested too deeply, before it can use up the
    // stack.
    if (depth >= m_MaxDepth || !io.ReadU8(type) || type != kFolderRecord || !io.ReadU16(files) ||
        !io.ReadU16(folders) || !CompoundName::Read(io, m_name))
        return false;
    // Every child needs a record of its own.
    if ((unsigned long long)files * kMinFileRecord + (unsigned long long)folders * kMinFolderRecord > io.Remaining())
        return false;
    if ((folders && !qlcalloc(reinterpret_cast<void**>(&m_folders), folders * sizeof(QlFolder*))) ||
        (files && !qlcalloc(reinterpret_cast<void**>(&m_files), files * sizeof(QlFileLogical*)))) {
        Release();
        return false;
    }
    // The count grows with each object stored, so Release after a failed allocation deletes just
    // those that exist.
    for (; m_folderCount < folders; ++m_folderCount) {
        QlFolder* child = new (std::nothrow) QlFolder;
        if (!child) {
            Release();
            return false;
        }
        m_folders[m_folderCount] = child;
    }
    for (; m_fileCount < files; ++m_fileCount) {
        QlFileLogical* child = new (std::nothrow) QlFileLogical;
        if (!child) {
            Release();
            return false;
        }
        m_files[m_fileCount] = child;
    }
    for (int i = 0; i < m_folderCount; ++i) {
        // Handed down before the child reads its record, because it passes the manager on to its
        // own children.
        m_folders[i]->m_manager = m_manager;
        if (!m_folders[i]->ReadInfo(io, version, depth + 1))
            return false;
    }
    for (int i = 0; i < m_fileCount; ++i) {
        m_files[i]->SetBlockManager(m_manager);
        if (!m_files[i]->ReadInfo(io, version))
            return false;
    }
    return true;
}

// The order of fields has to match ReadInfo: type, file count, folder count, name, then folders
// before files. The counts fit 16 bits because AddFile and AddFolder stop at kMaxChildren.
void QlFolder::WriteInfo(QlRecordIo& io, int version) const
{
    io.WriteU8(kFolderRecord);
    io.WriteU16(m_fileCount);
    io.WriteU16(m_folderCount);
    CompoundName::Write(io, m_name);
    for (int i = 0; i < m_folderCount; ++i)
        m_folders[i]->WriteInfo(io, version);
    for (int i = 0; i < m_fileCount; ++i)
        m_files[i]->WriteInfo(io, version);
}

void QlFolder::ReadInfo(QlFileLogical* info, int version)
{
    if (!info)
        return;
    QlRecordIoFile io(info);
    // The top folder is depth 0. A tree read only in part is dropped, so the caller finds an empty
    // folder.
    if (!ReadInfo(io, version, 0)) {
        Release();
        QL_LOG(LogError, 52005);
    }
}

void QlFolder::WriteInfo(QlFileLogical* info, int version)
{
    if (!info)
        return;
    QlRecordIoFile io(info);
    WriteInfo(io, version);
}

// Takes over the pointer only on success; after false the caller still owns the file and has to
// delete it.
bool QlFolder::AddFile(QlFileLogical* file)
{
    if (m_fileCount >= kMaxChildren || !Resize(m_files, m_fileCount + 1))
        return false;
    m_files[m_fileCount++] = file;
    return true;
}

bool QlFolder::AddFolder(QlFolder* folder)
{
    if (m_folderCount >= kMaxChildren || !Resize(m_folders, m_folderCount + 1))
        return false;
    m_folders[m_folderCount++] = folder;
    return true;
}

// Takes the pointer out without deleting the file, so the caller must have kept it.
bool QlFolder::RemoveFile(int index)
{
    if (index < 0 || index >= m_fileCount)
        return false;
    QlFileLogical* gone = m_files[index];
    for (int i = index; i + 1 < m_fileCount; ++i)
        m_files[i] = m_files[i + 1];
    // The gap is closed before the array shrinks, as shrinking cuts the last entry. Removing index
    // 1 from A B C D gives A C D D; if the resize fails, the loop moves D and C up again and B
    // returns to index 1.
    if (!Resize(m_files, m_fileCount - 1)) {
        for (int i = m_fileCount - 1; i > index; --i)
            m_files[i] = m_files[i - 1];
        m_files[index] = gone;
        return false;
    }
    --m_fileCount;
    return true;
}

// Works as RemoveFile does, undoing the shift when the resize fails; the removed folder stays
// alive and passes to the caller.
bool QlFolder::RemoveFolder(int index)
{
    if (index < 0 || index >= m_folderCount)
        return false;
    QlFolder* gone = m_folders[index];
    for (int i = index; i + 1 < m_folderCount; ++i)
        m_folders[i] = m_folders[i + 1];
    if (!Resize(m_folders, m_folderCount - 1)) {
        for (int i = m_folderCount - 1; i > index; --i)
            m_folders[i] = m_folders[i - 1];
        m_folders[index] = gone;
        return false;
    }
    --m_folderCount;
    return true;
}

}  // namespace Qel
