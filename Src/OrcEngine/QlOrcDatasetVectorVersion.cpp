// QlOrcDatasetVectorVersion: the version tables and extension rows of a
// dataset, conflicts, roll back and version deletion; the dataset's entry
// points into them.
#include "OrcEngine/QlOrcDatasetVectorVersion.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataVersionInfo.h"
#include "Engine/QlFieldInfos.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

using namespace Oci;

namespace {

const int kMsgRegisterNoDataset = 24416;
const int kMsgDataTableFailed = 24417;
const int kMsgNoDataset = 24420;
const int kMsgNotVersioned = 24421;
const int kMsgConflictWithoutKind = 39844;

}  // namespace

// The dataset is only pointed to, not owned, so there is nothing to release.
QlOrcDatasetVectorVersion::~QlOrcDatasetVectorVersion() = default;

// The bind keeps the address of the value, which is why it is taken by reference: the variable has
// to outlive the call that executes the statement. DoubleBind works the same way.
QlOCIBind QlOrcDatasetVectorVersion::IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

QlOCIBind QlOrcDatasetVectorVersion::DoubleBind(int position, double& value, const char* name)
{
    return QlOCIBind(0, SQLT_FLT, position, 8, nullptr, &value, name);
}

// The order of the arguments matters, as (2, 3) is kind 2 but (3, 2) is kind 3. Any other state
// gives 0, among them the 0 that the posted-edit table has as its default.
int QlOrcDatasetVectorVersion::ConflictKind(int posted, int own)
{
    if (posted == 2)
        return own == 2 ? 1 : own == 3 ? 2 : 0;
    if (posted == 3)
        return own == 2 ? 3 : own == 3 ? 4 : 0;
    return 0;
}

// Has to succeed before the helpers below are used, because they go through m_pDataset without
// testing it. The caller passes the number to log, so that registration and the other operations
// can be told apart.
QlOCIConnection* QlOrcDatasetVectorVersion::Ready(int message) const
{
    QlOCIConnection* connection = m_pDataset ? m_pDataset->GetConnection() : nullptr;
    // Schema and table enter the statements as names: only identifiers do.
    if (!connection || !QlOrcDataSource::IsOracleIdentifier(m_pDataset->GetSchema()) ||
        !QlOrcDataSource::IsOracleIdentifier(m_pDataset->GetTableName())) {
        QL_LOG(LogError, message);
        return nullptr;
    }
    return connection;
}

unsigned char QlOrcDatasetVectorVersion::InTrans() const { return m_pDataset->InTrans(); }

// The last argument 0 leaves the commit to the caller, so several statements can be settled
// together by Settle.
bool QlOrcDatasetVectorVersion::Run(const QlString& sql) const
{
    return m_pDataset->GetConnection()->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0) != 0;
}

// The failure comes through a flag of its own, which keeps a failed query apart from a true count
// of 0. The count is written in both cases and means something only when the result is true.
bool QlOrcDatasetVectorVersion::CountOf(const QlString& sql, long long& count) const
{
    bool failed = false;
    count = static_cast<int32_t>(m_pDataset->GetConnection()->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed));
    return !failed;
}

// Belongs before the first write of an operation that ends in Settle.
void QlOrcDatasetVectorVersion::Begin() const
{
    if (!InTrans())
        m_pDataset->GetConnection()->TransCommit();
}

// Inside a transaction of the data source neither a commit nor a rollback happens here, even for a
// failure: the statements already run stay pending and the owner of the transaction decides about
// them.
unsigned char QlOrcDatasetVectorVersion::Settle(bool ok) const
{
    QlOCIConnection* connection = m_pDataset->GetConnection();
    if (InTrans())
        return ok ? 1 : 0;
    if (ok && connection->TransCommit())
        return 1;
    connection->TransRollBack();
    return 0;
}

// ---- Registration -----------------------------------------------------------------------

unsigned char QlOrcDatasetVectorVersion::RegisterOption(int)
{
    // Oracle commits around each create, alter, truncate and drop. Tables made before a failing
    // step therefore remain, and work pending in an open transaction is committed along with them.
    QlOCIConnection* connection = Ready(kMsgRegisterNoDataset);
    if (!connection)
        return 0;
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString schema = d.GetSchema(), data = d.GetDVATabName(), grid = d.GetDVAIndexTabName(),
                   edits = d.GetDVDTabName(), posted = d.GetDVCTabName();
    QlFieldInfos fields;
    // The version data table gets the dataset's own fields, so that a copy can hold a whole
    // record; the column that tells the versions apart is added after.
    if (!d.GetFieldInfos(fields, 0) || !d.U_CreateTable(data, fields)) {
        QL_LOG(LogError, kMsgDataTableFailed);
        return 0;
    }
    QlString sql;
    sql.Format("alter table %s.%s add(VnDataVersionID int default 0 )", schema.Cstr(), data.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
        return 0;
    // The edits of a version find a record's row by its ID; without the
    // index each looks through every row of every version.
    sql.Format("Create Index %s.idx_%s ON %s.%s (VnID, VnDataVersionID)", schema.Cstr(), data.Cstr(), schema.Cstr(),
               data.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
        return 0;
    // A grid table of an earlier registration goes, with its own registry
    // row; the dataset's grid row stays.
    QlString upper = grid;
    // Oracle's dictionary keeps unquoted table names in upper case, so the name is compared in
    // that form.
    upper.MakeUpper();
    QlString owner = schema;
    short none = 0;
    QlArray<QlOCIBind> binds;
    // SQLT_STR means a text ending in a zero byte, hence the length plus 1. The binds point into
    // owner and upper, which must stay unchanged until the last statement using them has run.
    binds.Add(QlOCIBind(none, SQLT_STR, 1, owner.GetLength() + 1, nullptr, const_cast<char*>(owner.Cstr()), "o"));
    binds.Add(QlOCIBind(none, SQLT_STR, 2, upper.GetLength() + 1, nullptr, const_cast<char*>(upper.Cstr()), "t"));
    bool failed = false;
    const unsigned int old = connection->ExecStatCount("select count(*) from all_tables where owner=:o and table_name=:t",
                                                       binds, __FILE__, __LINE__, &failed);
    // Stopping here matters, since a failed query would otherwise look like a table that does not
    // exist.
    if (failed)
        return 0;
    if (old > 0) {
        // The results of these clean-up statements are not looked at. If the old table could not
        // be dropped, the create below fails on the existing name and ends the registration.
        sql.Format("Truncate Table %s.%s", schema.Cstr(), grid.Cstr());
        connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        sql.Format("Drop table %s.%s", schema.Cstr(), grid.Cstr());
        connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        sql.Format("Delete from %s.VnDynamicIndex where VnDatasetID = %d and upper(VnIndexTableName) = :t",
                   schema.Cstr(), d.GetID());
        // The delete has :t as its only placeholder, so the owner's bind is taken out and the
        // table name moves from position 2 to 1.
        binds.RemoveAt(0, 1);
        binds[0].m_nPosition = 1;
        connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
    }
    sql.Format("Create table %s.%s(VnOID INT Default 0 NOT NULL,VnGX int Default 0 NOT NULL,VnGY int Default 0 NOT "
               "NULL,VnGW Number(38,16) DEFAULT 0 NOT NULL,VnGN Number(38,16) DEFAULT 0 NOT NULL,VnGE Number(38,16) "
               "DEFAULT 0 NOT NULL,VnGS Number(38,16) DEFAULT 0 NOT NULL,VnDataVersionID int default 0)",
               schema.Cstr(), grid.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0))
        return 0;
    // The index starts with the cell columns, so that a range of cells can be looked up directly,
    // and also carries the bounds and the record's ID.
    sql.Format("Create Index %s.idx_%s ON %s.%s (VnGX, VnGY, VnGW, VnGN, VnGE, VnGS, VnOID)", schema.Cstr(),
               grid.Cstr(), schema.Cstr(), grid.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0)) {
        connection->TransRollBack();
        return 0;
    }
    // An edit row inserted without a state counts as changed (2). The posted-edit table below has
    // 0 instead, which forms no conflict until a state is written.
    sql.Format("create table %s.%s (VnID int not Null,VnDataVersionID int default '0',VnEditState int default "
               "'2',VnUpdateTime DATE DEFAULT SYSDATE NOT NULL)",
               schema.Cstr(), edits.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
        return 0;
    // The conflict queries join this table to the posted edits by VnID.
    sql.Format("Create Index %s.idx_%s ON %s.%s (VnID)", schema.Cstr(), edits.Cstr(), schema.Cstr(), edits.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0)) {
        connection->TransRollBack();
        return 0;
    }
    sql.Format("create table %s.%s (VnID int not Null,VnDataVersionID int default '0',VnEditState int default "
               "'0',VnUpdateTime DATE DEFAULT SYSDATE NOT NULL)",
               schema.Cstr(), posted.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1))
        return 0;
    // Every version of the data source gets its row (none listed: none).
    QlArray<QlDataVersionInfo> versions;
    // A row that cannot be made does not fail the registration. U_FillExtInfos adds nothing where
    // a row exists, so rows of an earlier registration stay.
    if (d.GetDataSource() && d.GetDataSource()->GetDataVersionInfos(versions))
        for (int i = 0; i < versions.GetSize(); ++i)
            U_FillExtInfos(versions[i].m_nID);
    return 1;
}

// Each drop is final at once, because Oracle commits it. A table that cannot be dropped ends the
// loop, and the extension rows are then still there.
unsigned char QlOrcDatasetVectorVersion::UnRegisterOptionDataVersion()
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString schema = d.GetSchema();
    const QlString tables[] = {d.GetDVATabName(), d.GetDVAIndexTabName(), d.GetDVDTabName(), d.GetDVCTabName()};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        QlString sql;
        for (const QlString& table : tables) {
            sql.Format("drop table %s.%s", schema.Cstr(), table.Cstr());
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
        }
        // Comes last, so the extension rows go only after all four tables are gone. It is the
        // statement that Settle then commits or leaves to the open transaction.
        sql.Format("Delete from %s.VnExtInfo where VnDatasetID = %d", schema.Cstr(), d.GetID());
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        d.CheckError();
        cursor.Close();
        connection->TransRollBack();
        return 0;
    }
    return Settle(true);
}

unsigned char QlOrcDatasetVectorVersion::U_FillExtInfos(int version)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString schema = d.GetSchema();
    QlString sql;
    // Looking first makes the call repeatable: a second call for the same version succeeds and
    // keeps the count and bounds already stored.
    sql.Format("Select count(*) from %s.VnExtInfo where VnDatasetID = %d and VnActionID = %d", schema.Cstr(), d.GetID(),
               version);
    long long rows = 0;
    if (!CountOf(sql, rows))
        return 0;
    if (rows > 0)
        return 1;
    d.GetObjectCount();
    const QlRect2D bounds = d.GetBoundsDirectly();
    // The count starts at 0 because the row holds a difference. U_RefreshExtInfo adds it to the
    // register's count: with 120 records registered, a new version shows 120, and after a net gain
    // of 5 it shows 125.
    sql.Format("Insert into %s.VnExtInfo(VnDatasetID,VnActionID,VnRecordCount,VnLeft,VnRight ,VnTop ,VnBottom) "
               "values(:VnDatasetID,:VnActionID,0,:VnLeft,:VnRight,:VnTop,:VnBottom)",
               schema.Cstr());
    // Copied into locals because the binds need addresses that last until the statement has run.
    // Positions follow the placeholders: left, right, top, bottom.
    int32_t id = d.GetID(), action = version;
    double left = bounds.left, right = bounds.right, top = bounds.top, bottom = bounds.bottom;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, id, "VnDatasetID"));
    binds.Add(IntBind(2, action, "VnActionID"));
    binds.Add(DoubleBind(3, left, "VnLeft"));
    binds.Add(DoubleBind(4, right, "VnRight"));
    binds.Add(DoubleBind(5, top, "VnTop"));
    binds.Add(DoubleBind(6, bottom, "VnBottom"));
    // Commits by itself unless the data source has a transaction open.
    return connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1);
}

// ---- Conflicts ------------------------------------------------------------------------------

long long QlOrcDatasetVectorVersion::CountConflicts(int version)
{
    // A failure is -1 and not 0, so that a caller can tell it from a version without conflicts.
    if (!Ready(kMsgNoDataset))
        return -1;
    const QlOrcDatasetVector& d = *m_pDataset;
    const QlString schema = d.GetSchema();
    QlString sql;
    // Here a is the version's own edit and b the posted one. A DATE holds whole seconds and the
    // comparison is strict: an own change at 10:00:05 conflicts with a post at 10:00:09, not with
    // one at 10:00:05. The state filter admits just the pairs to which ConflictKind gives a kind.
    sql.Format("Select Count(*) from %s.%s a ,%s.%s b where a.VnID = b.VnID and a.VnUpdateTime < b.VnUpdateTime and "
               "a.VnDataVersionID = %d and a.VnEditState in (2,3) and b.VnEditState in (2,3)",
               schema.Cstr(), m_pDataset->GetDVDTabName().Cstr(), schema.Cstr(), m_pDataset->GetDVCTabName().Cstr(),
               version);
    long long count = 0;
    return CountOf(sql, count) ? count : -1;
}

// A count that failed, -1, answers 0 here as well; CountConflicts tells the two cases apart.
unsigned char QlOrcDatasetVectorVersion::U_CheckConflict(int version) { return CountConflicts(version) > 0; }

unsigned char QlOrcDatasetVectorVersion::U_ExtractConflicts(int version, QlArray<QlCheckConflict>& conflicts)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    const QlString schema = m_pDataset->GetSchema();
    QlString sql;
    // Unlike CountConflicts this does not filter by edit state, so pairs without a kind arrive too
    // and are logged and skipped in the loop. The posted state is column 3 and the version's own
    // column 4.
    sql.Format("Select b.VnID, b.VnDataVersionID,b.VnEditState,a.VnEditState from %s.%s a ,%s.%s b where a.VnID = "
               "b.VnID and a.VnUpdateTime < b.VnUpdateTime and a.VnDataVersionID = :VersionID",
               schema.Cstr(), m_pDataset->GetDVDTabName().Cstr(), schema.Cstr(), m_pDataset->GetDVCTabName().Cstr());
    int32_t bound = version, values[4] = {0};
    short none = 0, indicators[4] = {0};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &bound, 4, &none, SQLT_INT);
        for (int i = 0; i < 4; ++i)
            cursor.DefineByPos(i + 1, &values[i], 4, &indicators[i], SQLT_INT);
        // Executed with 0 rows: the rows come one at a time from FetchBatch, each overwriting the
        // same four values and indicators.
        cursor.Execute(0, __FILE__, __LINE__);
        bool last = false;
        for (long long read = 0; cursor.FetchBatch(1, read, last) == 1; ++read) {
            // A null state gives no kind. The row (57, 4, 2, 3) means that record 57 was changed
            // by a post of version 4 and deleted in this version, which is kind 2.
            const int kind = indicators[2] < 0 || indicators[3] < 0 ? 0 : ConflictKind(values[2], values[3]);
            if (kind == 0) {
                QL_LOG(LogWarning, kMsgConflictWithoutKind);
                continue;
            }
            QlCheckConflict conflict;
            conflict.m_nObjectID = values[0];
            conflict.m_nVersionID = indicators[1] < 0 ? 0 : values[1];
            conflict.m_nKind = kind;
            // Added to what the list already holds; the list is not emptied first.
            conflicts.Add(conflict);
        }
        cursor.Close();
    } catch (QlException&) {
        // What was listed stays.
        m_pDataset->CheckError();
        cursor.Close();
        return 0;
    }
    return 1;
}

unsigned char QlOrcDatasetVectorVersion::U_ExtractConflict(int version, int recordID, QlCheckConflict& conflict)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    const QlString schema = m_pDataset->GetSchema();
    QlString sql;
    // The same pairs as the version's list: its change the earlier one.
    sql.Format("Select b.VnEditState,a.VnEditState from %s.%s a ,%s.%s b where a.VnID = b.VnID and a.vnID = :vnid "
               "and a.VnUpdateTime < b.VnUpdateTime and a.VnDataVersionID = :VnDataVersionID",
               schema.Cstr(), m_pDataset->GetDVDTabName().Cstr(), schema.Cstr(), m_pDataset->GetDVCTabName().Cstr());
    // The states start at 0, which has no kind, so values that were never filled cannot pass for a
    // conflict.
    int32_t id = recordID, bound = version, states[2] = {0};
    short none = 0, indicators[2] = {0};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &bound, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &states[0], 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, &states[1], 4, &indicators[1], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        m_pDataset->CheckError();
        cursor.Close();
        return 0;
    }
    const int kind = indicators[0] < 0 || indicators[1] < 0 ? 0 : ConflictKind(states[0], states[1]);
    // No conflict and a pair without a kind both end here, and the conflict passed in stays
    // unchanged.
    if (kind == 0) {
        QL_LOG(LogWarning, kMsgConflictWithoutKind);
        return 0;
    }
    conflict.m_nObjectID = recordID;
    // The version asked about is named here, whereas the list names the version that posted. The
    // two results are therefore not interchangeable for code that reads m_nVersionID.
    conflict.m_nVersionID = version;
    conflict.m_nKind = kind;
    return 1;
}

// ---- Roll back and deletion --------------------------------------------------------------

bool QlOrcDatasetVectorVersion::DeleteVersionRows(int version)
{
    // The posted-edit table is left out on purpose of the list: its rows record what reached the
    // main table, and the conflicts of other versions are found against them. Nothing is settled
    // here; after a failure the rows already deleted wait for the caller's Settle.
    const QlString schema = m_pDataset->GetSchema();
    // The grid rows go with the copies: a later post moves every grid row
    // of the version into the dataset's grid.
    const QlString tables[] = {m_pDataset->GetDVATabName(), m_pDataset->GetDVAIndexTabName(),
                               m_pDataset->GetDVDTabName()};
    QlString sql;
    for (const QlString& table : tables) {
        sql.Format("delete from %s.%s where VnDataVersionID = %d", schema.Cstr(), table.Cstr(), version);
        if (!Run(sql))
            return false;
    }
    return true;
}

unsigned char QlOrcDatasetVectorVersion::RollBackVersion(int version)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    QlOrcDatasetVector& d = *m_pDataset;
    // Without this option bit the dataset is not registered for versions, so the call ends before
    // anything is committed or written.
    if (!d.HasFlag(0x40000)) {
        QL_LOG(LogError, kMsgNotVersioned);
        return 0;
    }
    Begin();
    const QlString s = d.GetSchema();
    const int id = d.GetID();
    QlString sql;
    // Only built here and run last. The four subqueries take the bounds from VnRegister at the
    // time of execution.
    sql.Format("Update %s.VnExtinfo set VnRecordCount=0, VnLeft=(Select VnLeft from %s.VnRegister where VnDatasetID "
               "= %d), VnRight=(Select VnRight from %s.VnRegister where VnDatasetID = %d), VnTop=(Select VnTop from "
               "%s.VnRegister where VnDatasetID = %d), VnBottom=(Select VnBottom from %s.VnRegister where "
               "VnDatasetID = %d) Where VnDatasetID = %d and VnActionID =%d",
               s.Cstr(), s.Cstr(), id, s.Cstr(), id, s.Cstr(), id, s.Cstr(), id, id, version);
    // Has to come before the update runs, because that statement copies the bounds from the
    // register's row.
    d.FlushRegister();
    const bool ok = DeleteVersionRows(version) && Run(sql);
    // The values in memory are read again only after the changes are settled, so a failure leaves
    // them alone.
    if (!Settle(ok))
        return 0;
    RefreshAfterPost();
    return 1;
}

// Does less than RollBackVersion: the option bit is not tested, the version's extension row stays
// as it is and the dataset's count and bounds are not read again.
unsigned char QlOrcDatasetVectorVersion::U_DeleteVersion(int version)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    Begin();
    return Settle(DeleteVersionRows(version));
}

void QlOrcDatasetVectorVersion::RefreshAfterPost()
{
    QlOrcDatasetVector& d = *m_pDataset;
    QlDataSource* source = d.GetDataSource();
    // What counts is the version the data source currently works in, not the one just posted or
    // rolled back. Above 0 the count is register plus extension row; otherwise the dataset's plain
    // values are read.
    if (d.HasFlag(0x40000) && source && source->GetDataversionID() > 0)
        d.U_RefreshExtInfo(source->GetDataversionID());
    else
        d.RefreshInfo();
}

// ---- The dataset's entry points ----------------------------------------------------------

unsigned char QlOrcDatasetVector::RollBackVersion(int version)
{
    // The helper lives for this one call and holds just the dataset pointer, so nothing carries
    // over between calls. The entry points below work the same way.
    return QlOrcDatasetVectorVersion(this).RollBackVersion(version);
}

unsigned char QlOrcDatasetVector::PostToMainVersion(int version, int recordID, QlPostOption option)
{
    return QlOrcDatasetVectorVersion(this).PostToMainVersion(version, recordID, option);
}

unsigned char QlOrcDatasetVector::PostToMainVersion(int version, QlPostOption option,
                                                    QlArray<QlCheckConflict>& conflicts)
{
    return QlOrcDatasetVectorVersion(this).PostToMainVersion(version, option, conflicts);
}

unsigned char QlOrcDatasetVector::PostToMainVersion(QlString name, QlPostOption option,
                                                    QlArray<QlCheckConflict>& conflicts)
{
    return QlOrcDatasetVectorVersion(this).PostToMainVersion(name, option, conflicts);
}

unsigned char QlOrcDatasetVector::U_DeleteVersion(int version)
{
    return QlOrcDatasetVectorVersion(this).U_DeleteVersion(version);
}

// The argument is not used: the version comes from the data source, so the call refreshes for the
// current version whatever number is passed.
void QlOrcDatasetVector::U_RefreshExtInfo(int)
{
    if (!GetConnection() || !m_pDataSource)
        return;
    // Comes before the query because the query adds the register's stored count to the version's
    // difference.
    FlushRegister();
    const QlString schema = GetSchema();
    QlString sql;
    // Only the count is a sum. The bounds are those of the extension row alone, selected as left,
    // top, right, bottom.
    sql.Format("Select a.VnRecordCount+b.VnRecordCount,a.VnLeft,a.Vntop,a.VnRight,a.VnBottom from %s.VnExtInfo a, "
               "%s.VnRegister b where a.VnDatasetID = b.VnDatasetID and a.VnDatasetID = :VnDatasetID and "
               "a.VnActionID = :VnActionID ",
               schema.Cstr(), schema.Cstr());
    // No row of the version, or a null value: the record stays as it was.
    int32_t count = 0;
    QlRect2D bounds;
    bool nulls = false;
    const int version = m_pDataSource->GetDataversionID();
    // A version below 1 has no extension row to combine, so the query is not even run. All results
    // are held in locals up to this test, so count and bounds in memory change together or not at
    // all.
    if (version < 1 || !ReadCountAndBounds(sql, version, count, bounds, nullptr, nulls) || nulls)
        return;
    m_info.m_nObjectCount = count;
    m_info.m_bounds = bounds;
}

}  // namespace Qel
