// The Oracle data source's data versions: creating, deleting, listing and
// selecting the versions of VnVersions, each step handed to the vector
// datasets registered for versions (option 0x40000).
#include "Base/QlLogFile.h"
#include "Engine/QlDataVersionInfo.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"
#include "OrcEngine/QlOrcHelper.h"

#include <vector>

namespace Qel {

using namespace Oci;

namespace {

// Keeps the versions in step in three places: the rows of VnVersions, the member m_nDataVersionID,
// and the flagged vector datasets. Creating and deleting first pass VersionsChangeable, change the
// rows, and then tell the datasets; selecting writes nothing to VnVersions and listing only reads.
// The two tables are made by the first creation. Row changes are committed here only while
// m_bTransStarted is false; otherwise they wait for whoever started the transaction.
const int kMsgNotOpen = 24501;
const int kMsgEmptyName = 24502;
const int kMsgBadVersion = 24503;
const int kMsgNoVersions = 24504;
const int kMsgReadOnly = 29329;

// The version list's text buffers: 64 and 256 characters of up to four
// bytes each in the connection's charset, and the terminator.
const int kNameBytes = 4 * 64 + 1;
const int kDescriptionBytes = 4 * 256 + 1;

// VnCreateTime relies on its SYSDATE default: the insert in CreateDataVersion names only the other
// three columns, and GetDataVersionInfos reads the date back.
const char kCreateVersions[] = "CREATE TABLE %s.VnVersions(VnVersionID int NOT NULL PRIMARY KEY,VnVersionName "
                               "VarChar2(64) NOT NULL,VnDescription VarChar2(256) ,VnCreateTime DATE DEFAULT SYSDATE "
                               "NOT NULL)";
const char kCreateExtInfo[] = "CREATE TABLE %s.VnExtInfo(VnDatasetID int not NULL,VnActionID int NOT NULL "
                              ",VnRecordCount int NOT NULL,VnLeft Number(38,16) DEFAULT 0 NOT NULL,VnRight "
                              "Number(38,16) DEFAULT 0 NOT NULL,VnTop Number(38,16) DEFAULT 0 NOT NULL,VnBottom "
                              "Number(38,16) DEFAULT 0 NOT NULL,VnLastUpdateTime DATE DEFAULT SYSDATE NOT NULL)";

}  // namespace

// Called before anything else by the methods that write, because they use m_pConnection afterwards
// without testing it again. Each refusal logs its own message.
bool QlOrcDataSource::VersionsChangeable()
{
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgNotOpen);
        return false;
    }
    if (IsReadOnly()) {
        QL_LOG(LogError, kMsgReadOnly);
        return false;
    }
    return true;
}

// Returns 1 for a name that exists already as well: no row is added then and m_nDataVersionID
// stays as it was, so the result does not tell a new version from an old one.
unsigned char QlOrcDataSource::CreateDataVersion(QlString& name, QlString& description)
{
    if (!VersionsChangeable())
        return 0;
    if (name.IsEmpty()) {
        QL_LOG(LogError, kMsgEmptyName);
        return 0;
    }
    const QlString schema = GetSchema();
    QlString sql;
    // A negative count is a failed query and must not be taken for a missing table. The table name
    // is in capitals because Oracle stores unquoted names that way.
    const long versions = CountTables(schema, "VNVERSIONS");
    if (versions < 0)
        return 0;
    if (versions < 1) {
        // Oracle commits with each DDL statement, whatever m_bTransStarted says, so a table made
        // here stays even when the insert below is rolled back. The sequence supplies VnVersionID
        // to that insert.
        sql.Format(kCreateVersions, schema.Cstr());
        if (!m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
            return 0;
        sql = QlOrcHelper::GetCreateSequenceSql(schema, "vn_seq_VnVersions", 1);
        if (!m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
            return 0;
    }
    const long extensions = CountTables(schema, "VNEXTINFO");
    if (extensions < 0)
        return 0;
    if (extensions < 1) {
        sql.Format(kCreateExtInfo, schema.Cstr());
        if (!m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
            return 0;
    }
    if (FindVersionID(name) > 0)
        return 1;  // the name is taken (without case)
    sql.Format("insert into %s.VnVersions (VnVersionID,VnVersionName,VnDescription) values "
               "(%s.vn_seq_VnVersions.nextval,:VnVersionName,:VnDescription) returning VnVersionID into :VnNewId",
               schema.Cstr(), schema.Cstr());
    // The cursor is given addresses, not values, so these locals have to stay unchanged until
    // Execute has run.
    QlString boundName = name, boundDescription = description;
    int32_t id = 0;
    // An indicator of -1 binds NULL, so an empty description is stored as NULL; 0 means that the
    // value counts.
    short present = 0, described = boundDescription.IsEmpty() ? -1 : 0, returned = 0;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, const_cast<char*>(boundName.Cstr()), boundName.GetLength() + 1, &present, SQLT_STR);
        cursor.BindByPos(2, const_cast<char*>(boundDescription.Cstr()), boundDescription.GetLength() + 1, &described,
                         SQLT_STR);
        // This bind is an output: the returning clause puts the new VnVersionID into id during
        // Execute.
        cursor.BindByPos(3, &id, 4, &returned, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        if (!m_bTransStarted)
            m_pConnection->TransRollBack();
        return 0;
    }
    if (!m_bTransStarted && !m_pConnection->TransCommit())
        return 0;
    // Reached only after the insert, and the commit if one is due, went through; a failure above
    // leaves the earlier version current.
    m_nDataVersionID = id;
    ForEachVector([id](QlOrcDatasetVector* d) {
        if (!d->HasFlag(0x40000))
            return;
        // A new version is filled before it is refreshed; SetCurrentVersion, whose version already
        // exists, does the refresh alone.
        QlOrcDatasetVectorVersion(d).U_FillExtInfos(id);
        d->U_RefreshExtInfo(id);
    });
    return 1;
}

unsigned char QlOrcDataSource::DeleteDataVersion(QlString& name)
{
    if (!VersionsChangeable())
        return 0;
    // A name without a version gives an id below 1 and counts as deleted, so a repeated call
    // succeeds.
    const int id = FindVersionID(name);
    if (id < 1)
        return 1;
    ForEachVector([id](QlOrcDatasetVector* d) {
        if (d->HasFlag(0x40000))
            d->U_DeleteVersion(id);
    });
    const QlString schema = GetSchema();
    // With no transaction started, each of the two deletes commits by itself. The second runs even
    // if the first fails, and the result is 1 only when both succeeded.
    const unsigned char commit = m_bTransStarted ? 0 : 1;
    QlString sql;
    sql.Format("delete from %s.VnVersions where VnVersionID = %d", schema.Cstr(), id);
    const bool versions = m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit);
    sql.Format("delete from %s.VnExtInfo where VNACTIONID = %d", schema.Cstr(), id);
    const bool extensions = m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit);
    // Edits after this must not go to a version that is gone.
    if (m_nDataVersionID == id) {
        // 0 stands for no version, since SetCurrentVersion refuses ids below 1.
        m_nDataVersionID = 0;
        ForEachVector([](QlOrcDatasetVector* d) {
            if (d->HasFlag(0x40000))
                d->RefreshInfo();
        });
    }
    return versions && extensions;
}

unsigned char QlOrcDataSource::SetCurrentVersion(int id)
{
    if (id < 1) {
        QL_LOG(LogError, kMsgBadVersion);
        return 0;
    }
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgNotOpen);
        return 0;
    }
    QlString sql;
    sql.Format("select count(*) from %s.VnVersions where VnVersionID = :VnVersionID", GetSchema().Cstr());
    int32_t bound = id;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &bound, "VnVersionID"));
    bool failed = false;
    // The count can be 0 because the id is unknown, and failed tells that the query itself did not
    // work; both leave the current version unchanged.
    if (m_pConnection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed) < 1 || failed) {
        QL_LOG(LogError, kMsgBadVersion);
        return 0;
    }
    m_nDataVersionID = id;
    ForEachVector([id](QlOrcDatasetVector* d) {
        if (d->HasFlag(0x40000))
            d->U_RefreshExtInfo(id);
    });
    return 1;
}

unsigned char QlOrcDataSource::GetDataVersionInfos(QlArray<QlDataVersionInfo>& infos)
{
    // Emptied before the first check, so a caller never sees entries of an earlier call, even
    // after a failure.
    infos.RemoveAll();
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgNotOpen);
        return 0;
    }
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Select count(1) from %s.VnVersions", schema.Cstr());
    bool failed = false;
    // A list without versions is a failure too: a count of 0 logs kMsgNoVersions and returns 0.
    if (m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed) < 1 || failed) {
        QL_LOG(LogError, kMsgNoVersions);
        return 0;
    }
    sql.Format("Select VnVersionID,VnVersionName,VnDescription,VnCreateTime from %s.VnVersions", schema.Cstr());
    int32_t id = 0;
    std::vector<char> name(kNameBytes), description(kDescriptionBytes);
    OCIDate created{};
    short indicators[4] = {0};
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        // The four defines point at the same locals for the whole loop, so each fetch overwrites
        // the row before it and the values must be copied into info first.
        cursor.DefineByPos(1, &id, 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, name.data(), kNameBytes, &indicators[1], SQLT_STR);
        cursor.DefineByPos(3, description.data(), kDescriptionBytes, &indicators[2], SQLT_STR);
        cursor.DefineByPos(4, &created, sizeof created, &indicators[3], SQLT_ODT);
        // Zero iterations run the query without fetching, so the first FetchBatch gets the first
        // row rather than the second.
        cursor.Execute(0, __FILE__, __LINE__);
        bool last = false;
        for (long long read = 0; cursor.FetchBatch(1, read, last) == 1; ++read) {
            QlDataVersionInfo info;
            info.m_nID = id;
            info.m_strName = indicators[1] < 0 ? QlString() : QlString(name.data());
            info.m_strDescription = indicators[2] < 0 ? QlString() : QlString(description.data());
            if (indicators[3] >= 0)
                info.m_createTime = QlTime(created.OCIDateYYYY, created.OCIDateMM, created.OCIDateDD,
                                           created.OCIDateTime.OCITimeHH, created.OCIDateTime.OCITimeMI,
                                           created.OCIDateTime.OCITimeSS);
            infos.Add(info);
        }
        cursor.Close();
    } catch (QlException&) {
        // The versions listed so far stay.
        cursor.Close();
        return 0;
    }
    return 1;
}

}  // namespace Qel
