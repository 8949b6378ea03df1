// The data versions of a SQL Server store: VnVersions and the current
// version of the data source.
#include "SqlPlusEngine/QlSqlDatasource.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataVersionInfo.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasetVectorVersion.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <cstring>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Marks the vector datasets that take part in versions. Creating, deleting and switching a version
// pass over datasets without it.
constexpr int kFlagDataVersions = 0x40000;
// The counter row of VnMaxIDs that version identifiers are drawn from (no
// dataset has a negative identifier).
constexpr int kVersionCounter = -1;
// VnVersionName's width.
constexpr size_t kVersionNameBytes = 64;

// Folding both sides makes the match ignore letter case whatever the collation of the store. The
// name is bound as a parameter, so quotes in it need no escaping.
const char kVersionIdOfName[] = "Select VnVersionID from VnVersions where upper(VnVersionName) = upper(?)";

}  // namespace

// Returns 0 if no version has the name. A failed query also returns 0, so a caller that would
// create or delete on that answer must pass failed and test it.
int QlSqlDatasource::FindVersionID(const QlString& name, bool* failed)
{
    if (failed)
        *failed = false;
    if (!m_pConnection)
        return 0;
    Params p = {PText(name.Cstr())};
    std::vector<Cell> row;
    const int got = QueryRow(m_pConnection, kVersionIdOfName, p, row, 29235);
    if (got < 0 && failed)
        *failed = true;
    return got == 1 && !row.empty() && !row[0].isNull ? static_cast<int>(row[0].value) : 0;
}

bool QlSqlDatasource::HasVersionTables() { return m_pConnection && HasSystemTable("VnVersions"); }

// Stores a new version and makes it current. The order matters: the tables must exist before the
// name is looked up, and the version row is written before the datasets get their entries for it.
// For a name already stored, the insert is skipped and the given description is not used.
unsigned char QlSqlDatasource::CreateDataVersion(QlString& name, QlString& description)
{
    if (!IsWritable())
        return false;
    // The limit counts bytes: 64 pass, 65 are refused. GetDataVersionInfos sizes its name buffer
    // by the same constant.
    if (name.IsEmpty() || std::strlen(name.Cstr()) > kVersionNameBytes) {
        QL_LOG(LogError, 29790);
        return false;
    }
    const QlODBCDialect& dialect = m_pConnection->GetDialect();
    Params none;
    if (!HasVersionTables() &&
        (!Run(m_pConnection, dialect.SchemaStatement(GetCreateVnVersionsSql().Cstr()), none, 29235) ||
         !Run(m_pConnection, dialect.SchemaStatement(GetCreateVnExtInfoSql().Cstr()), none, 29235)))
        return false;
    bool failed = false;
    int id = FindVersionID(name, &failed);
    if (failed)
        return false;
    if (id <= 0) {
        // One draw from the counter row: two clients never take one number.
        id = DrawIdentifier(kVersionCounter, [this]() {
            Params p;
            std::vector<Cell> row;
            const int got = QueryRow(m_pConnection, "Select max(VnVersionID) from VnVersions", p, row, 29235);
            return got < 0 ? -1 : got == 0 || row.empty() || row[0].isNull ? 0 : static_cast<int>(row[0].value);
        });
        if (id <= 0) {
            QL_LOG(LogError, 29235);
            return false;
        }
        // The limit of 256 for the description goes with the 257-byte buffer that
        // GetDataVersionInfos reads it into.
        Params p = {PInt(id), PText(name.Cstr()), PText(CutText(description.Cstr(), 256))};
        if (!Run(m_pConnection, "insert into VnVersions (VnVersionID,VnVersionName,VnDescription) values (?,?,?) ", p,
                 29235))
            return false;
        // Inside a transaction already begun on the data source, the commit is left to whoever
        // began it; committing here would also fix that transaction's other changes.
        if (!m_bTransStarted)
            m_pConnection->TransCommit();
        for (int i = 0; i < m_datasets.GetSize(); ++i) {
            auto* vector = dynamic_cast<QlSqlDatasetVector*>(m_datasets[i]);
            if (vector && vector->HasFlag(kFlagDataVersions))
                QlSqlDatasetVectorVersion(vector).U_FillExtInfos(id);
        }
    }
    // A name that is there already (letter case aside) is made current too.
    return SetCurrentVersion(id);
}

// A missing version, or a store without version tables, counts as success, as there is nothing to
// delete. A failed lookup does not.
unsigned char QlSqlDatasource::DeleteDataVersion(QlString& name)
{
    if (IsReadOnly()) {
        QL_LOG(LogError, 29330);
        return false;
    }
    if (!m_pConnection || !HasVersionTables())
        return true;
    bool failed = false;
    const int id = FindVersionID(name, &failed);
    if (failed)
        return false;
    if (id < 1)
        return true;
    bool ok = true;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        auto* vector = dynamic_cast<QlSqlDatasetVector*>(m_datasets[i]);
        // The call stands before "&& ok", so the remaining datasets are still handled after one
        // has failed. The two deletes below follow the same pattern.
        if (vector && vector->HasFlag(kFlagDataVersions))
            ok = vector->U_DeleteVersion(id) && ok;
    }
    Params p = {PInt(id)};
    ok = Run(m_pConnection, "delete from VnExtInfo where VNACTIONID = ?", p, 29235) && ok;
    ok = Run(m_pConnection, "delete from VnVersions where VnVersionID = ?", p, 29235) && ok;
    // The data source must not stay on a version that is gone, so it falls back to 0, meaning no
    // version.
    if (ok && m_nDataVersionID == id)
        SetCurrentVersion(0);
    return ok;
}

// Asking for the version that is already current returns at once, without a query or a refresh of
// the datasets.
unsigned char QlSqlDatasource::SetCurrentVersion(int id)
{
    if (id == m_nDataVersionID)
        return true;
    if (id > 0) {
        // Only a version the store holds.
        Params p = {PInt(id)};
        std::vector<Cell> row;
        if (!m_pConnection || !HasVersionTables() ||
            QueryRow(m_pConnection, "Select VnVersionID from VnVersions where VnVersionID = ?", p, row, 29235) != 1) {
            QL_LOG(LogError, 11022);
            return false;
        }
    } else {
        // Zero and negative values both mean no version: -3 is stored as 0. The store is not asked
        // in this case.
        id = 0;
    }
    m_nDataVersionID = id;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        auto* vector = dynamic_cast<QlSqlDatasetVector*>(m_datasets[i]);
        if (vector && vector->HasFlag(kFlagDataVersions))
            vector->U_RefreshExtInfo(id);
    }
    return true;
}

// An unknown name or a failed lookup leaves the current version as it was.
unsigned char QlSqlDatasource::SetCurrentVersion(QlString& name)
{
    bool failed = false;
    const int id = HasVersionTables() ? FindVersionID(name, &failed) : 0;
    if (failed || id <= 0) {
        QL_LOG(LogError, 11022);
        return false;
    }
    return SetCurrentVersion(id);
}

// Having no versions is reported as false with an empty list, the same as a failed count. If
// reading fails later, infos may keep the entries read so far.
unsigned char QlSqlDatasource::GetDataVersionInfos(QlArray<QlDataVersionInfo>& infos)
{
    infos.RemoveAll();
    bool failed = false;
    const unsigned int count = m_pConnection && HasVersionTables()
                                   ? m_pConnection->ExecStatCount("Select count(1) from VnVersions", __FILE__, &failed)
                                   : 0;
    if (failed || count == 0) {
        QL_LOG(LogError, 11022);
        return false;
    }
    QlODBCCursor cursor(m_pConnection);
    bool ok = true;
    try {
        // Throwing here sends a failed open through the same handler as the other errors, which
        // logs and deletes the exception.
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare("Select VnVersionID,VnVersionName,VnDescription,VnCreateTime from VnVersions order by VnVersionID");
        SQLINTEGER id = 0;
        char name[kVersionNameBytes + 1] = {}, text[257] = {};
        SQL_TIMESTAMP_STRUCT time{};
        QlSqlLen idLen = 0, nameLen = 0, textLen = 0, timeLen = 0;
        cursor.Execute();
        // The variables are bound once and refilled by each fetch. For a NULL the buffer may still
        // hold the previous row's text, so the length indicators decide, not the buffers.
        cursor.DefineByPos(1, &id, 4, &idLen, 4);
        cursor.DefineByPos(2, name, sizeof name, &nameLen, 10);
        cursor.DefineByPos(3, text, sizeof text, &textLen, 10);
        cursor.DefineByPos(4, &time, sizeof time, &timeLen, 23);
        // The count taken before limits the loop, so versions added by others in the meantime are
        // not necessarily read.
        for (unsigned int i = 0; i < count && QlSqlOk(cursor.Fetch()); ++i) {
            QlDataVersionInfo info;
            info.m_nID = id;
            info.m_strName = nameLen == SQL_NULL_DATA ? QlString() : QlString(name);
            info.m_strDescription = textLen == SQL_NULL_DATA ? QlString() : QlString(text);
            // Without a stored time the entry keeps the default of QlDataVersionInfo.
            if (timeLen != SQL_NULL_DATA)
                info.m_createTime = QlTime(time.year, time.month, time.day, time.hour, time.minute, time.second);
            infos.Add(info);
        }
    } catch (QlODBCException* e) {
        LogState(29997, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

}  // namespace Qel
