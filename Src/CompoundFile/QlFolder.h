// QlFolder: a named folder of a storehouse, holding logical files and
// sub-folders in their order of creation. Names are compared byte for byte.
#pragma once

#include "Base/QlString.h"
#include "VrCompoundFileApi.h"

namespace Qel {

class QlBlockManager;
class QlFileLogical;
class QlRecordIo;

class VRCOMPOUNDFILE_API QlFolder {
public:
    // Deepest folder tree a storehouse writes and reads (the root is level 1).
    static constexpr int m_MaxDepth = 1000;

    QlFolder() = default;
    ~QlFolder();
    QlFolder(const QlFolder&) = delete;
    QlFolder& operator=(const QlFolder&) = delete;

    void SetBlockManager(QlBlockManager* manager) { m_manager = manager; }
    QlBlockManager* GetBlockManager() const { return m_manager; }
    QlString GetName() const { return m_name; }
    // An empty name is ignored.
    void SetName(QlString name);

    int GetFileCount() const { return m_fileCount; }
    int GetSubFolderCount() const { return m_folderCount; }
    QlString GetFileName(int index) const;
    QlFileLogical* GetFileAt(int index) const;
    QlFolder* GetSubFolder(int index) const;
    QlFolder* GetSubFolder(const QlString& name) const;
    int FindFile(const QlString& name) const;
    int FindSubFolder(const QlString& name) const;
    // Each count is 0 exactly when its array is absent.
    bool IsValid() const;

    // The folder's object of the file, opened once more (QlFileLogical::Open):
    // each caller closes its own open.
    bool OpenFile(const QlString& name, QlFileLogical*& file);
    bool CreateNewFile(const QlString& name, QlFileLogical*& file);
    bool CreateFolder(const QlString& name, QlFolder*& folder);
    // Sub-folders are searched before files; blocks go back to the free list.
    bool RemoveElement(const QlString& name);
    bool RenameElement(const QlString& oldName, const QlString& newName);
    // Copies the subtree into destination (which may lie in another
    // storehouse); files of the same name there are overwritten.
    bool CopyTo(QlFolder& destination) const;

    // Releases the blocks of the whole subtree and frees the children.
    void Destroy();
    // Frees the children without releasing any block.
    void Release();

    // Estimated size of the folder record with its subtree.
    int GetSize() const;
    void ReadInfo(QlFileLogical* info, int version);
    void WriteInfo(QlFileLogical* info, int version);

protected:
    bool AddFile(QlFileLogical* file);
    bool AddFolder(QlFolder* folder);
    bool RemoveFile(int index);
    bool RemoveFolder(int index);

private:
    friend class QlStorehouse;

    // False for a damaged record; depth counts the levels above this one.
    bool ReadInfo(QlRecordIo& io, int version, int depth);
    void WriteInfo(QlRecordIo& io, int version) const;
    // The depth of the subtree (1 for a folder without sub-folders).
    int GetDepth() const;
    bool Contains(const QlFolder* folder) const;
    // Every name of the subtree fits a record.
    bool NamesFit() const;
    // Calls visit for every file of the subtree until it returns false.
    template <class Visit>
    bool ForEachFile(Visit visit) const;

    QlBlockManager* m_manager = nullptr;
    QlString m_name;
    unsigned short m_fileCount = 0;
    unsigned short m_folderCount = 0;
    QlFileLogical** m_files = nullptr;
    QlFolder** m_folders = nullptr;
};

template <class Visit>
bool QlFolder::ForEachFile(Visit visit) const
{
    for (int i = 0; i < m_folderCount; ++i)
        if (!m_folders[i]->ForEachFile(visit))
            return false;
    for (int i = 0; i < m_fileCount; ++i)
        if (!visit(m_files[i]))
            return false;
    return true;
}

}  // namespace Qel
