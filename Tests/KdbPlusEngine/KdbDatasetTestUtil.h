// Helpers of the file-database vector dataset tests: a connected data source
// in a folder of its own, the bytes of a dataset's logical files and the
// rows of the attribute database.
#pragma once

#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoTableDef.h"
#include "KdbPlusEngine/KdbSourceTestUtil.h"
#include "KdbPlusEngine/KdbTestBytes.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"

#include <map>
#include <string>

namespace KdbTest {

// The "IndexTree" of a new dataset whose index bounds are (0, 100, 200, 0):
// an empty R-tree and an empty quad-tree of depth 5.
inline FileBytes NewIndexTree()
{
    return Le().Header("VnIN", 2001999, 1, 2)
        .Head(-1, 2015, 0, 1)
        .Raw({0})
        .Head(-1, 2017, 0, 44)
        .F64(0).F64(100).F64(200).F64(0)
        .U32(5).U32(0).U32(0)
        .b;
}

// A file database of its own, connected.
struct Database {
    explicit Database(const char* tag, const char* password = "") : dir(tag), kdb(dir.File("d.kdb"))
    {
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        source.GetConnectionInfo().m_strPassword = password;
        ok = source.Create() != 0;
    }
    bool Reopen()
    {
        source.Close();
        return source.Open() != 0;
    }
    QlKdbPlusDatasetVector* Create(const char* name, QlDataset::DatasetType type, int options = 0)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = type;
        info.m_nOptions = options;
        info.m_bounds = QlRect2D(0, 100, 200, 0);
        info.m_indexBounds = QlRect2D(0, 100, 200, 0);
        return static_cast<QlKdbPlusDatasetVector*>(source.CreateDatasetVector(info));
    }
    QlKdbPlusDatasetVector* Vector(const char* name)
    {
        return static_cast<QlKdbPlusDatasetVector*>(source.GetDataset(QlString(name)));
    }
    // The bytes of a logical file of a dataset's folder (folders: a path
    // below "Datasets" such as "Net/Net_Node").
    FileBytes File(const std::string& folders, const char* name)
    {
        QlFolder* folder = source.GetDatasetsFolder();
        size_t at = 0;
        while (folder && at <= folders.size()) {
            const size_t slash = folders.find('/', at);
            const std::string part = folders.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            folder = folder->GetSubFolder(QlString(part.c_str()));
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
        const int at_ = folder ? folder->FindFile(name) : -1;
        QlFileLogical* file = at_ >= 0 ? folder->GetFileAt(at_) : nullptr;
        if (!file)
            return {};
        // A file the dataset holds open stays open where it was.
        const bool held = file->IsOpen();
        const unsigned int position = held ? file->GetPosition() : 0;
        if (!held && !folder->OpenFile(name, file))
            return {};
        FileBytes bytes(file->GetLength());
        file->SeekToBegin();
        file->Read(bytes.data(), unsigned(bytes.size()));
        if (held)
            file->Seek(int(position), 0);
        else
            file->Close();
        return bytes;
    }
    // The "VnFieldInfo" rows of a table: field -> caption and sign.
    std::map<std::string, std::pair<std::string, int>> Rows(const char* table)
    {
        std::map<std::string, std::pair<std::string, int>> rows;
        QlDaoRecordset walk(&source.GetDatabase());
        walk.Open(QlDaoRecordset::Table, "VnFieldInfo");
        for (; !walk.IsEOF(); walk.MoveNext())
            if (walk.GetFieldText("VnTableName") == QlString(table))
                rows[walk.GetFieldText("VnFieldName").Cstr()] = {walk.GetFieldText("VnFieldCaption").Cstr(),
                                                                 int(walk.GetFieldValue("VnFieldSign").GetInteger())};
        return rows;
    }
    long long Count(const std::string& sql)
    {
        QlDaoRecordset rows(&source.GetDatabase());
        rows.Open(QlDaoRecordset::Snapshot, sql.c_str());
        return rows.GetFieldValue(0).GetInteger();
    }

    TempFolder dir;
    std::string kdb;
    QlKdbPlusDataSource source;
    bool ok = false;
};

}  // namespace KdbTest
