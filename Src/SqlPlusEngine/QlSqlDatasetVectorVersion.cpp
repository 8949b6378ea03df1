// QlSqlDatasetVectorVersion: the version tables of a dataset, conflicts,
// posts and rollback.
#include "SqlPlusEngine/QlSqlDatasetVectorVersion.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlEngineType.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCTransaction.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// The dataset flag that RollBackVersion and PostToMainVersion require; without it both refuse
// before a transaction begins.
constexpr int kFlagDataVersions = 0x40000;
constexpr int kMsgNoDataset = 30041;
constexpr int kMsgTables = 29055;
constexpr int kMsgNotVersioned = 24326;
constexpr int kMsgBadVersion = 24325;
constexpr int kMsgNotRegions = 29725;
constexpr int kMsgConflicts = 29546;
constexpr int kMsgPost = 29448;
constexpr int kMsgFill = 29767;
constexpr int kMsgCopy = 29401;
constexpr int kMsgIndex = 29377;
constexpr int kMsgUnion = 29795;
constexpr int kMsgDropConflicts = 30035;
constexpr int kMsgNoRows = 11022;
constexpr int kMsgType = 29103;

// The conflicts of a version: its edit rows (a) older than a post (b).
const char kConflictJoin[] = " a ,%s b where a.VnID = b.VnID and a.VnUpdateTime < b.VnUpdateTime and a.VnVersionID = ?";

// Both arguments are edit states, 2 for changed and 3 for deleted. A record the post changed (2)
// and the version deleted (3) gives kind 2; the reverse pair gives 3. Any other state gives 0,
// which UnionConflict passes over.
int ConflictKind(int posted, int edited)
{
    if (posted == 2)
        return edited == 2 ? 1 : edited == 3 ? 2 : 0;
    if (posted == 3)
        return edited == 2 ? 3 : edited == 3 ? 4 : 0;
    return 0;
}

// Records of these types keep a position in VnX and VnY, so TellIndex reads two columns for them
// instead of four bounds and never loads a geometry.
bool IsPointType(int type) { return type == 1 || type == 137; }

bool SqlVersionNoCase(const std::string& a, const char* b)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values, which letters outside ASCII may have.
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both names must end together: "VnI" against "VnID" leaves the loop with no mismatch but is
    // still unequal.
    return i == a.size() && !b[i];
}

// The geometry type a dataset type keeps in VnGeometry; 0 for a type
// without one, -1 for a type versions do not serve.
int GeometryTypeOf(int type)
{
    // The callers test the sign of the answer: below 0 the post is refused, 0 means there is no
    // index to keep, above 0 the records have geometries.
    switch (type) {
    case 0: return 0;
    case 1:
    case 137: return QlGeometry::GeoPoint;
    case 3:
    case 4: return QlGeometry::GeoLine;
    case 5: return QlGeometry::GeoRegion;
    case 7: return QlGeometry::GeoText;
    case 35: return QlGeometry::GeoLineM;
    // The value is above 0 so that the index tests pass, but it is not handed to the geometry
    // factory: TellIndex takes the type of each row from VnGeoType instead.
    case 149: return 149;  // VnGeoType tells
    default: return -1;
    }
}

// One record's index entry as a query gives it.
struct IndexEntry {
    int id = 0;
    // The number UpdateIndexItem files the entry under: a tile number for the tile index, the
    // record's ID for the others.
    int key = 0;
    QlRect2D bounds;
    // Set only for the index types that take geometries. Owning it makes the entry movable but not
    // copyable.
    std::unique_ptr<QlGeometry> geometry;
};

}  // namespace

// The methods that may be called without a dataset test this for null first, which also covers the
// table names below, since those use m_pDataset unchecked.
QlODBCConnection* QlSqlDatasetVectorVersion::Connection() const
{
    return m_pDataset ? m_pDataset->GetConnection() : nullptr;
}

std::string QlSqlDatasetVectorVersion::Table() const { return m_pDataset->GetTableName().Cstr(); }
std::string QlSqlDatasetVectorVersion::RecordTable() const { return m_pDataset->GetDVATabName().Cstr(); }
std::string QlSqlDatasetVectorVersion::EditTable() const { return m_pDataset->GetDVDTabName().Cstr(); }
std::string QlSqlDatasetVectorVersion::PostedTable() const { return m_pDataset->GetDVCTabName().Cstr(); }

// The statement must hold exactly one parameter mark, for the version. When rows is given it
// receives the number of rows affected.
bool QlSqlDatasetVectorVersion::RunVersion(const std::string& sql, int version, int logId, long long* rows)
{
    Params p = {PInt(version)};
    return Run(Connection(), sql, p, logId, rows);
}

bool QlSqlDatasetVectorVersion::RunVersionTogether(const std::vector<std::string>& statements, int version,
                                                   int logId)
{
    // An empty answer means the statements cannot be sent as one, and they then run one by one
    // below.
    const std::string one = Connection()->GetDialect().Together(statements);
    if (!one.empty()) {
        // The version is bound once per statement, so two joined statements need two equal
        // parameters.
        Params p(statements.size(), PInt(version));
        return Run(Connection(), one, p, logId);
    }
    // The first failure ends the loop with the earlier statements already carried out; undoing
    // them is left to the transaction of the caller.
    for (const std::string& sql : statements)
        if (!RunVersion(sql, version, logId))
            return false;
    return true;
}

// ---- Tables -------------------------------------------------------------------------

bool QlSqlDatasetVectorVersion::RegisterOption(int)
{
    QlODBCConnection* c = Connection();
    if (!c) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    const std::string a = RecordTable(), d = EditTable(), p = PostedTable();
    // The tables created so far, so that a failure drops these and no table that was there before.
    std::vector<std::string> made;
    bool ok = true;
    Params none;
    // After a failure each further step does nothing, so the sequence below needs no test between
    // its statements. An empty table name marks a statement that creates no table and so leaves
    // nothing to drop.
    auto step = [&](const std::string& sql, const std::string& table) {
        if (!ok)
            return;
        ok = Run(c, sql, none, kMsgTables);
        if (ok && !table.empty())
            made.push_back(table);
    };
    step(dialect.CopyTableLayout(a, Table()), a);
    QlFieldInfos fields;
    m_pDataset->GetFieldInfos(fields, false);
    for (int i = 0; ok && i < fields.GetSize(); ++i) {
        const QlFieldInfo& f = fields[i];
        std::string value;
        int state = 0;
        // Only a required field with a default that the dialect can express and a valid name gets
        // one on the record table. Other fields are passed over without failing the registration.
        if (f.m_bRequired && !f.m_strDefaultValue.IsEmpty() &&
            dialect.FieldDefault(f.m_nType, f.m_strDefaultValue.Cstr(), value) &&
            QlDataSource::IsValidFieldOrTableName(f.m_strName, state))
            step(dialect.SetColumnDefault(a, f.m_strName.Cstr(), value), std::string());
    }
    // This must come before the indexes, since the one on the record table names the column.
    step(dialect.AlterAddColumns(a, "VnVersionID int default 0"), std::string());
    // Ends with the closing bracket of both create statements. The default matters: PostLast
    // inserts posted rows without a time, so the server's clock at that insert becomes the post
    // time that conflicts are judged by.
    const std::string time = " VnUpdateTime " + dialect.PreciseTimeType() + " default " + dialect.PreciseNow() + ")";
    step("create table " + d + " (VnID int not Null,VnVersionID int default '0',VnEditState int default '2'," + time,
         d);
    step("create table " + p + " (VnID int not Null,VnVersionID int default '0',VnEditState int default '0'," + time,
         p);
    // With the version first, the index serves both the queries for all rows of a version and
    // those for one record of it. The posted table is searched by record in the conflict join,
    // hence its index on VnID alone.
    step(dialect.CreateIndex(a + "_V", a, "VnVersionID,VnID"), std::string());
    step(dialect.CreateIndex(d + "_V", d, "VnVersionID,VnID"), std::string());
    step(dialect.CreateIndex(p + "_I", p, "VnID"), std::string());
    // Version 0 asks for a row for every version that VnVersions holds.
    if (ok)
        ok = U_FillExtInfos(0);
    if (!ok) {
        // The results are ignored, so one table that cannot be dropped does not keep the others
        // from being tried.
        for (const std::string& table : made)
            Run(c, dialect.DropTableIfExists(table), none, kMsgTables);
        QL_LOG(LogError, kMsgTables);
    }
    return ok;
}

bool QlSqlDatasetVectorVersion::UnRegisterOption(int)
{
    QlODBCConnection* c = Connection();
    if (!c) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    Params none;
    bool ok = true;
    // Run stands before "&& ok" so that it is not skipped after a failure: all three tables are
    // tried, and one failure still makes the answer false.
    for (const std::string& table : {RecordTable(), EditTable(), PostedTable()})
        ok = Run(c, c->GetDialect().DropTableIfExists(table), none, kMsgTables) && ok;
    auto* source = dynamic_cast<QlSqlDatasource*>(m_pDataset->GetDataSource());
    // VnExtInfo is touched only where the data source has the version tables; elsewhere dropping
    // the three tables is all the work.
    if (source && source->HasVersionTables()) {
        Params p = {PInt(m_pDataset->GetID())};
        ok = Run(c, "Delete from VnExtInfo where VnDatasetID = ? ", p, kMsgTables) && ok;
    }
    return ok;
}

bool QlSqlDatasetVectorVersion::U_FillExtInfos(int version)
{
    QlODBCConnection* c = Connection();
    if (!c) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    auto* source = dynamic_cast<QlSqlDatasource*>(m_pDataset->GetDataSource());
    // Without the version tables there are no versions to fill in, which counts as success and
    // lets RegisterOption go on.
    if (!source || !source->HasVersionTables())
        return true;
    const QlRect2D b = m_pDataset->GetBoundsDirectly();
    const int id = m_pDataset->GetID();
    // The order follows the parameter marks, not the rectangle: left, right, top, bottom, with the
    // dataset's ID first for the new row and last for the search for existing rows.
    Params p = {PInt(id), PDouble(b.left), PDouble(b.right), PDouble(b.top), PDouble(b.bottom), PInt(id)};
    // One row is made for each version that lacks one, so the call can be repeated: with versions
    // 1, 2 and 3 and a row for 2 only, it adds 1 and 3 and leaves 2 as it was.
    std::string sql = "Insert into VnExtInfo(VnDatasetID,VnActionID,VnRecordCount,VnLeft,VnRight ,VnTop ,VnBottom) "
                      "select ?,v.VnVersionID,0,?,?,?,? from VnVersions v where not exists (select 1 from VnExtInfo e "
                      "where e.VnDatasetID = ? and e.VnActionID = v.VnVersionID)";
    // The extra condition adds a seventh parameter mark, so its value has to be pushed last.
    if (version > 0) {
        sql += " and v.VnVersionID = ?";
        p.push_back(PInt(version));
    }
    return Run(c, sql, p, kMsgFill);
}

bool QlSqlDatasetVectorVersion::U_DeleteVersion(int version)
{
    if (!Connection()) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    // The result is kept rather than returned at once, so the edit rows are deleted even when the
    // record rows could not be. No transaction is begun here; RollBackVersion calls this inside
    // its own.
    const bool records = RunVersion("delete from " + RecordTable() + " where VnVersionID = ?", version, kMsgTables);
    return RunVersion("delete from " + EditTable() + " where VnVersionID = ?", version, kMsgTables) && records;
}

bool QlSqlDatasetVectorVersion::RollBackVersion(int version)
{
    QlODBCConnection* c = Connection();
    if (!c) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    if (!m_pDataset->HasFlag(kFlagDataVersions)) {
        QL_LOG(LogError, kMsgNotVersioned);
        return false;
    }
    if (version <= 0) {
        QL_LOG(LogError, kMsgBadVersion);
        return false;
    }
    // The deletes and the reset of the VnExtInfo row share this transaction, so a version is not
    // left with its rows gone and its old count standing.
    QlODBCTransaction t(c, m_pDataset->GetDataSource());
    // The register row is locked before anything is deleted, the same row a post locks first, so a
    // rollback and a post of this dataset wait for each other.
    bool ok = t.Begin() && t.LockRegisterRow(m_pDataset->GetID(), true, kMsgTables) && U_DeleteVersion(version);
    if (ok) {
        const QlRect2D b = m_pDataset->GetBoundsDirectly();
        Params p = {PDouble(b.left), PDouble(b.right), PDouble(b.top), PDouble(b.bottom), PInt(m_pDataset->GetID()),
                    PInt(version)};
        ok = Run(c,
                 "update VnExtInfo set VnRecordCount = 0,VnLeft = ?,VnRight = ?,VnTop = ?,VnBottom = ? where "
                 "VnDatasetID = ? and VnActionID = ?",
                 p, kMsgTables);
    }
    // The answer of End replaces ok, so a transaction that fails to finish is reported as a failed
    // rollback.
    ok = t.End(ok);
    // Called whatever the outcome, and with the data source's current version, which need not be
    // the one rolled back.
    m_pDataset->U_RefreshExtInfo(m_pDataset->GetDataSource()->GetDataversionID());
    return ok;
}

// ---- Conflicts ----------------------------------------------------------------------

bool QlSqlDatasetVectorVersion::U_CheckConflict(int version)
{
    // False covers no conflict as well as no connection or a failing query. U_ExtractConflicts
    // tells these apart.
    QlODBCConnection* c = Connection();
    if (!c)
        return false;
    char join[512];
    // The joined text opens with the alias "a", so it must directly follow the name of the edit
    // table. The fixed part takes a little over 100 characters, leaving most of the buffer for the
    // posted table's name.
    std::snprintf(join, sizeof join, kConflictJoin, PostedTable().c_str());
    Params p = {PInt(version)};
    std::vector<Cell> row;
    return QueryRow(c, "Select Count(*) from " + EditTable() + join, p, row, kMsgConflicts) == 1 && !row.empty() &&
           row[0].value > 0;
}

bool QlSqlDatasetVectorVersion::U_ExtractConflicts(int version, QlArray<QlCheckConflict>& conflicts)
{
    QlODBCConnection* c = Connection();
    if (!c) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    char join[512];
    std::snprintf(join, sizeof join, kConflictJoin, PostedTable().c_str());
    // The posted row's state comes before the version's own, the order in which ConflictKind takes
    // them.
    const std::string sql =
        "Select b.VnID, b.VnVersionID,b.VnEditState,a.VnEditState from " + EditTable() + join + " order by b.VnID";
    QlODBCCursor cursor(c);
    bool ok = true;
    try {
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare(sql.c_str());
        SQLINTEGER v = version;
        cursor.BindByPos(1, &v, 4, nullptr, 4);
        // These four cells are overwritten by each fetch, so the loop copies their values into a
        // new conflict before fetching again.
        SQLINTEGER cols[4] = {};
        QlSqlLen lens[4] = {};
        cursor.Execute();
        // The output columns are bound after Execute and before the first Fetch; TellIndex keeps
        // the same order.
        for (unsigned short i = 0; i < 4; ++i)
            cursor.DefineByPos(static_cast<unsigned short>(i + 1), &cols[i], 4, &lens[i], 4);
        while (QlSqlOk(cursor.Fetch())) {
            QlCheckConflict conflict;
            conflict.m_nObjectID = cols[0];
            conflict.m_nVersionID = cols[1];
            conflict.m_nKind = ConflictKind(cols[2], cols[3]);
            conflicts.Add(conflict);
        }
    } catch (QlODBCException* e) {
        LogState(kMsgConflicts, e);
        // The exceptions are thrown as pointers made with new, so the handler owns this one and
        // must delete it. Conflicts added before the failure stay in the array.
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// ---- Posts ----------------------------------------------------------------------------

bool QlSqlDatasetVectorVersion::PostToMainVersion(QlString version, QlPostOption option,
                                                  QlArray<QlCheckConflict>& conflicts)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    auto* source = dynamic_cast<QlSqlDatasource*>(m_pDataset->GetDataSource());
    bool failed = false;
    // FindVersionID has two ways to fail: the flag reports a failed lookup, while an ID of 0 or
    // less means that no such version was found. A data source without version tables takes the
    // second way.
    const int id = source && source->HasVersionTables() ? source->FindVersionID(version, &failed) : 0;
    if (failed) {
        QL_LOG(LogError, kMsgPost);
        return false;
    }
    if (id <= 0) {
        QL_LOG(LogError, kMsgBadVersion);
        return false;
    }
    return PostToMainVersion(id, option, conflicts);
}

bool QlSqlDatasetVectorVersion::PostToMainVersion(int version, QlPostOption option,
                                                  QlArray<QlCheckConflict>& conflicts)
{
    QlODBCConnection* c = Connection();
    if (!c || version <= 0) {
        QL_LOG(LogError, kMsgBadVersion);
        return false;
    }
    if (!m_pDataset->HasFlag(kFlagDataVersions)) {
        QL_LOG(LogError, kMsgNotVersioned);
        return false;
    }
    // Uniting geometries is offered for region datasets only, and UnionConflict reads both sides
    // as regions.
    if (option == 4 && m_pDataset->GetType() != 5) {
        QL_LOG(LogError, kMsgNotRegions);
        return false;
    }
    // A dataset type that the copy could not serve is refused here, before the transaction is
    // begun and any row is locked.
    if (GeometryTypeOf(m_pDataset->GetType()) < 0) {
        QL_LOG(LogError, kMsgType);
        return false;
    }
    // The register row, locked and read with whether the version exists.
    QlODBCTransaction t(c, m_pDataset->GetDataSource());
    Params p = {PInt(version)};
    std::vector<Cell> row;
    // The six columns are the bounds, the count and the number of matching versions. The single
    // parameter mark stands in the subquery.
    bool ok = t.Begin() &&
              t.LockRegisterRow(m_pDataset->GetID(), true, kMsgPost,
                                "VnLeft,VnTop,VnRight,VnBottom,VnRecordCount,(select count(*) from VnVersions where "
                                "VnVersionID = ?)",
                                p, row) &&
              row.size() == 6;
    // The register row was read but the version does not exist: the transaction is ended as failed
    // first, so its lock is not held while the caller gets the answer.
    if (ok && row[5].value < 1) {
        t.End(false);
        QL_LOG(LogError, kMsgBadVersion);
        return false;
    }
    // Kept as left, top, right, bottom, count. PostLast builds the new bounds and count from these
    // values, so they must be read under the lock.
    for (size_t i = 0; ok && i < 5; ++i)
        m_register[i] = row[i].value;
    // Cleared for each post, so that an object used twice does not carry the result of the earlier
    // one.
    m_posted = false;
    ok = ok && Posts(version, option, conflicts);
    ok = t.End(ok);
    if (!ok)
        QL_LOG(LogError, kMsgPost);
    if (ok && option != 1) {
        // The posting data source's view of the dataset: the main version's
        // count and bounds (as the post wrote them), with those of its
        // current version.
        QlDatasetVectorInfo* info = m_pDataset->GetInfo();
        if (m_posted) {
            info->m_bounds.SetRect(m_register[0], m_register[1], m_register[2], m_register[3]);
            info->m_nObjectCount = static_cast<int32_t>(m_register[4]);
        } else {
            m_pDataset->GetBoundsDirectly();
        }
        const int current = m_pDataset->GetDataSource()->GetDataversionID();
        if (current > 0 || !m_posted)
            m_pDataset->U_RefreshExtInfo(current);
    }
    return ok;
}

bool QlSqlDatasetVectorVersion::Posts(int version, int option, QlArray<QlCheckConflict>& conflicts)
{
    // The conflicts, read under the lock that keeps other posts out.
    QlArray<QlCheckConflict> met;
    // The list is gathered apart from the caller's, so a query that fails halfway adds nothing to
    // it.
    if (!U_ExtractConflicts(version, met))
        return false;
    const bool conflicting = met.GetSize() > 0;
    // Appended before the option is looked at, so the caller learns of the conflicts whichever way
    // they are settled, and even if a later step fails.
    conflicts.Append(met);
    if (option == 1)
        return true;
    // Options 2 and 4 differ from the rest only when there are conflicts; without any, they go
    // straight to PostLast.
    if (conflicting && option == 2)
        return PostPrev(version);
    if (conflicting && option == 4)
        return PostUnion(version, met);
    return PostLast(version);
}

bool QlSqlDatasetVectorVersion::PostPrev(int version)
{
    // The version's copies and edits of the conflicting records go: the
    // main version keeps them.
    char join[512];
    std::snprintf(join, sizeof join, kConflictJoin, PostedTable().c_str());
    // The text holds one parameter mark in the join and gets a second one appended for the outer
    // condition, hence two equal parameters.
    const std::string conflicting = " where VnID in (Select b.VnID from " + EditTable() + join + ") and VnVersionID = ";
    Params p = {PInt(version), PInt(version)};
    QlODBCConnection* c = Connection();
    // The record table has to come first. Both deletes find the conflicting records through the
    // edit table, so once its rows were gone the other delete would match nothing and the
    // version's copies would still overwrite the main records.
    if (!Run(c, "delete from " + RecordTable() + conflicting + "?", p, kMsgDropConflicts) ||
        !Run(c, "delete from " + EditTable() + conflicting + "?", p, kMsgDropConflicts)) {
        QL_LOG(LogError, kMsgDropConflicts);
        return false;
    }
    return PostLast(version);
}

bool QlSqlDatasetVectorVersion::PostUnion(int version, const QlArray<QlCheckConflict>& conflicts)
{
    // Each conflict is settled by altering the version's own rows, never the main table. PostLast
    // then posts the version as if it had been edited that way from the start.
    for (const QlCheckConflict& conflict : conflicts)
        if (!UnionConflict(version, conflict))
            return false;
    return PostLast(version);
}

bool QlSqlDatasetVectorVersion::UnionConflict(int version, const QlCheckConflict& conflict)
{
    QlODBCConnection* c = Connection();
    const int id = conflict.m_nObjectID;
    // Without its edit row the record is no longer in the list of deletions that PostLast carries
    // out, so the main row survives.
    if (conflict.m_nKind == 2) {
        // Deleted here, changed by the post: the main record stays.
        Params p = {PInt(id), PInt(version)};
        return Run(c, "delete from " + EditTable() + " where VnID = ? and VnVersionID = ?", p, kMsgUnion);
    }
    if (conflict.m_nKind != 1)
        return true;  // the version's record (3) or no record (4) stands
    // The largest geometry known so far may be out of date, so the limit leaves ample room: with
    // the floor of 256 it is 256 * 4 + 1048576 = 1049600 bytes.
    const size_t limit = static_cast<size_t>(std::max(m_pDataset->GetMaxGeoSize(), 256)) * 4 + (1u << 20);
    // Leaves out empty when there is no row or when the value is missing, shorter than 8 bytes or
    // over the limit. A failing statement throws instead, to the handler below.
    auto read = [&](const std::string& sql, bool versioned, std::unique_ptr<QlGeometry>& out) {
        QlODBCCursor cursor(c);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare(sql.c_str());
        SQLINTEGER key = id, v = version;
        cursor.BindByPos(1, &key, 4, nullptr, 4);
        if (versioned)
            cursor.BindByPos(2, &v, 4, nullptr, 4);
        cursor.Execute();
        if (QlSqlOk(cursor.Fetch())) {
            std::vector<unsigned char> bytes;
            size_t length = 0;
            // Read whole by the value's own length, never past it.
            if (cursor.GetLongBinary(1, bytes, length, limit) == 0 && length >= 8)
                out.reset(QlGeoFactory::CreateGeometry(QlGeometry::GeoRegion, bytes.data(), static_cast<int>(length)));
        }
        cursor.Close();
    };
    bool ok = true;
    try {
        std::unique_ptr<QlGeometry> main, mine;
        read("Select VnGeometry from " + Table() + " WHERE VNID=?", false, main);
        read("Select VnGeometry from " + RecordTable() + " WHERE VNID=? and VnVersionID = ?", true, mine);
        std::unique_ptr<QlGeometry> result;
        if (main && mine) {
            QlGeometry* united = nullptr;
            // Success needs both a true answer and an object. An object that comes with a false
            // answer is still deleted, and deleting a null pointer does nothing.
            if (QlGeoOperator::Union(main.get(), mine.get(), united) && united)
                result.reset(united);
            else
                delete united;
        }
        if (!result)
            return true;  // one side alone: the version's record stands
        QlMemoryStream stream;
        if (!stream.Open(QlStreamStore, 256) || !result->Save(stream, m_pDataset->GetCodecType(), true))
            return false;
        // After Save the position of the stream is the number of bytes written. It must fit an
        // int, because the binding below takes the size as one.
        const long long size = static_cast<long long>(stream.GetPosition());
        if (size <= 0 || size >= std::numeric_limits<int>::max())
            return false;
        // The maximum is only ever raised. It feeds the read limits here and in TellIndex, so it
        // has to keep up with a union larger than both of its parts.
        if (size > m_pDataset->GetMaxGeoSize())
            m_pDataset->SetMaxGeoSize(static_cast<int>(size));
        const QlRect2D b = result->GetBounds();
        // The longer side of the bounds: a region 30 wide and 12 high gets 30.
        const double granule = std::max(std::fabs(b.Width()), std::fabs(b.Height()));
        QlODBCCursor cursor(c);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        // The bounds are written along with the geometry because TellIndex reads them from these
        // columns for the index types that do not take the geometry itself.
        cursor.Prepare(("Update " + RecordTable() +
                        " set VnGeometry=?,VnSdriW=?,VnSdriN=?,VnSdriE=?,VnSdriS=?,VnGranule=?,VnArea=?,VnPerimeter=? "
                        "where VNID=? and VnVersionID = ?")
                           .c_str());
        QlSqlLen length = static_cast<QlSqlLen>(size);
        // The order must match the columns of the statement: W, N, E and S take left, top, right
        // and bottom. These fill parameters 2 to 8, after the geometry and before the two keys.
        double values[7] = {b.left, b.top, b.right, b.bottom, granule, result->GetArea(), result->GetLength()};
        SQLINTEGER key = id, v = version;
        // The stream's buffer is bound, not copied here, so the stream must stay open and
        // unchanged until Execute has run.
        cursor.BindByPos(1, const_cast<unsigned char*>(stream.GetData()), static_cast<int>(size), &length, 11);
        for (unsigned short i = 0; i < 7; ++i)
            cursor.BindByPos(static_cast<unsigned short>(i + 2), &values[i], 8, nullptr, 7);
        cursor.BindByPos(9, &key, 4, nullptr, 4);
        cursor.BindByPos(10, &v, 4, nullptr, 4);
        cursor.Execute();
        cursor.Close();
    } catch (QlODBCException* e) {
        LogState(kMsgUnion, e);
        delete e;
        ok = false;
    }
    return ok;
}

bool QlSqlDatasetVectorVersion::PostLast(int version)
{
    QlODBCConnection* c = Connection();
    const std::string t = Table(), a = RecordTable(), d = EditTable(), p = PostedTable();
    // Selects the base records the version changed or deleted. Records it added have no edit row,
    // so this does not match them.
    const std::string edited = " where VnID in (Select VnID from " + d + " where VnVersionID = ?)";
    // The steps below depend on their order. Old index entries are removed while the main rows
    // still hold the old shapes, deletions come before the copy so that the counts stay apart, and
    // the version's own rows go last because every earlier step reads them.
    long long removed = 0, added = 0, copied = 0;
    // The posted table's rows of the edited records replaced (the insert
    // reads the edit table only).
    bool ok = RunVersionTogether({"delete from " + p + edited,
                                  "insert into " + p + " (VnID,VnVersionID,VnEditState) Select VnID,VnVersionID,"
                                                       "VnEditState from " + d + " where VnVersionID = ?"},
                                 version, kMsgPost) &&
              PostDisposeIndex(version) &&
              RunVersion("Delete from " + t + " where VnID in (Select VnID from " + d +
                             " where VnVersionID = ? and VnEditState = 3)",
                         version, kMsgPost, &removed) &&
              CopyDataByVersion(version, added, copied) &&
              RunVersionTogether({"delete from " + a + " where VnVersionID = ?",
                                  "Delete from " + d + " where VnVersionID = ?"},
                                 version, kMsgPost);
    if (!ok)
        return false;

    // The count by the rows the post wrote; the bounds the register's
    // united with the version's, whose VnExtInfo count is reset.
    const int id = m_pDataset->GetID();
    // The reset and the reading of the version's bounds are one statement, so the bounds come from
    // the very row whose count is set to 0.
    Params key = {PInt(id), PInt(version)};
    std::vector<Cell> ext;
    const int gotExt = QueryRow(c,
                                c->GetDialect().UpdateReturning("VnExtInfo", "VnRecordCount = 0",
                                                                "VnDatasetID = ? and VnActionID = ?",
                                                                "VnLeft,VnTop,VnRight,VnBottom"),
                                key, ext, kMsgPost);
    // Only a failing statement stops the post. A version without a VnExtInfo row gives 0, and the
    // main bounds are then kept.
    if (gotExt < 0)
        return false;
    if (Indexed()) {
        // The index upkeep may have moved the register's bounds.
        Params one = {PInt(id)};
        std::vector<Cell> reg;
        if (QueryRow(c, "select VnLeft,VnTop,VnRight,VnBottom,VnRecordCount from VnRegister where VnDatasetID = ?",
                     one, reg, kMsgPost) != 1)
            return false;
        for (size_t i = 0; i < 5; ++i)
            m_register[i] = reg[i].value;
    }
    QlRect2D bounds(m_register[0], m_register[1], m_register[2], m_register[3]);
    // A version that only deleted records does not widen the bounds, and deletions do not shrink
    // them either.
    if (gotExt == 1 && copied > 0) {
        const QlRect2D mine(ext[0].value, ext[1].value, ext[2].value, ext[3].value);
        // The count is the one from before this post. An empty main version has no extent worth
        // keeping, so the version's bounds replace it instead of being united with it.
        if (m_register[4] <= 0)
            bounds = mine;
        else
            bounds.Union(mine);
    }
    bounds.Normalize();
    // The count changes by a difference, and updated rows do not enter it. If a version adds 3
    // records, changes 4 and deletes 2, then added is 3, removed is 2, and a main count of 10
    // becomes 11.
    Params update = {PBigInt(added - removed), PDouble(bounds.left), PDouble(bounds.right), PDouble(bounds.top),
                     PDouble(bounds.bottom), PInt(id)};
    if (!Run(c,
             "update VnRegister set VnRecordCount = VnRecordCount + ?,VNLEFT = ?,VNRIGHT = ?,VNTOP = ?,VNBOTTOM = ? "
             "where VnDatasetID = ?",
             update, kMsgPost))
        return false;
    // Updated only once the register row is written: PostToMainVersion copies these values into
    // the dataset's own information after the transaction has ended well.
    m_register[0] = bounds.left;
    m_register[1] = bounds.top;
    m_register[2] = bounds.right;
    m_register[3] = bounds.bottom;
    m_register[4] += static_cast<double>(added - removed);
    m_posted = true;
    return true;
}

bool QlSqlDatasetVectorVersion::Indexed() const
{
    // A dataset type without a geometry has no index upkeep, whatever index type its information
    // names.
    return GeometryTypeOf(m_pDataset->GetType()) > 0 && m_pDataset->GetInfo()->GetIndexType() != IndexNone;
}

bool QlSqlDatasetVectorVersion::CopyDataByVersion(int version, long long& rows, long long& copied)
{
    // Both counts are set before any check, so the caller finds 0 in them even after an early
    // failure.
    rows = 0;
    copied = 0;
    QlODBCConnection* c = Connection();
    if (!c) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    const int geoType = GeometryTypeOf(m_pDataset->GetType());
    if (geoType < 0) {
        QL_LOG(LogError, kMsgType);
        return false;
    }
    const std::string t = Table(), a = RecordTable();
    // Every column, the geometry with it, in one statement.
    QlFieldInfos fields;
    m_pDataset->GetFieldInfos(fields, false);
    // The same list names the target columns and the selected ones, so the two sides of the insert
    // cannot get out of step.
    std::string columns;
    for (int i = 0; i < fields.GetSize(); ++i)
        columns += (i ? "," : "") + std::string(fields[i].m_strName.Cstr());
    // The records the main version holds take the version's columns; the
    // others (added here, or deleted there since) are inserted.
    std::string assignments;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const std::string name = fields[i].m_strName.Cstr();
        // VnID joins the two tables, so it is not assigned. The comparison ignores case because
        // the field list may spell the name differently.
        if (!SqlVersionNoCase(name, "VnID"))
            assignments += (assignments.empty() ? "" : ",") + name + " = s." + name;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    long long updated = 0;
    // The update must run before the insert. The other way round it would also match the rows just
    // inserted, and copied would count them twice. A table with no column besides VnID has nothing
    // to assign and skips the update.
    if (columns.empty() ||
        (!assignments.empty() &&
         !RunVersion(dialect.UpdateFrom(t, a, assignments, t + ".VnID = s.VnID", "s.VnVersionID = ?"), version,
                     kMsgCopy, &updated)) ||
        !RunVersion("Insert into " + t + " (" + columns + ") select " + columns + " from " + a +
                        " s where s.VnVersionID = ? and not exists (select 1 from " + t + " m where m.VnID = s.VnID)",
                    version, kMsgCopy, &rows))
        return false;
    // Each record of the version is either updated or inserted.
    copied = updated + rows;
    // A version that only deleted records ends here. That is logged but is no failure, so the post
    // goes on.
    if (copied < 1) {
        QL_LOG(LogError, kMsgNoRows);
        return true;
    }
    // The new entries are read from the record table, which holds just this version's rows. The
    // old entries of changed records were removed earlier by PostDisposeIndex.
    if (geoType > 0 && m_pDataset->GetInfo()->GetIndexType() != IndexNone &&
        !TellIndex(" from " + a + " where VnVersionID = ?", version, 1))
        return false;
    return true;  // the version's records are deleted with its edits
}

bool QlSqlDatasetVectorVersion::PostDisposeIndex(int version)
{
    if (GeometryTypeOf(m_pDataset->GetType()) <= 0 || m_pDataset->GetInfo()->GetIndexType() == IndexNone)
        return true;
    // This reads the main table and so must run before it is changed: the entries have to be found
    // by the shapes they were filed under. Changed and deleted records are both included, since a
    // changed one is added again later with its new shape.
    return TellIndex(" from " + Table() + " where VnID in (select VnID from " + EditTable() + " where VnVersionID = ?)",
                     version, 16);
}

bool QlSqlDatasetVectorVersion::TellIndex(const std::string& rest, int version, int mode)
{
    QlODBCConnection* c = Connection();
    const int type = m_pDataset->GetType();
    const int indexType = m_pDataset->GetInfo()->GetIndexType();
    const bool tiles = indexType == IndexLibTile;
    const bool points = IsPointType(type);
    // The grid and the tiles take the geometry; the others its bounds.
    const bool geometry = !points && (indexType == IndexDynamicGrid || tiles);
    // Bound columns first, the long value (read by parts) last.
    std::string list = points ? "VnID,VnX,VnY" : "VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS";
    const bool cad = geometry && type == 149;
    // The stored tile is needed only to find an entry being removed; a new entry goes into tile 1.
    const bool tileColumn = tiles && mode == 16;
    if (cad)
        list += ",VnGeoType";
    if (tileColumn)
        list += ",VnLibTileID";
    if (geometry)
        list += ",VnGeometry";
    // All entries are collected and the cursor is closed before the index is touched, so the index
    // statements do not run while this query is still open.
    std::vector<IndexEntry> entries;
    const size_t limit = static_cast<size_t>(std::max(m_pDataset->GetMaxGeoSize(), 256)) * 4 + (1u << 20);
    QlODBCCursor cursor(c);
    bool ok = true;
    try {
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare(("select " + list + rest).c_str());
        SQLINTEGER v = version;
        cursor.BindByPos(1, &v, 4, nullptr, 4);
        cursor.Execute();
        SQLINTEGER id = 0, geoType = 0, tile = 0;
        double cells[4] = {};
        QlSqlLen lens[7] = {};
        cursor.DefineByPos(1, &id, 4, &lens[0], 4);
        // Points have two coordinates after the ID, the other types four bounds.
        const unsigned short n = points ? 2 : 4;
        for (unsigned short i = 0; i < n; ++i)
            cursor.DefineByPos(static_cast<unsigned short>(i + 2), &cells[i], 8, &lens[i + 1], 7);
        // The optional columns shift the later ones, so positions are counted as the list was
        // built. For type 149 with tiles in mode 16 the ID is 1, the bounds 2 to 5, VnGeoType 6,
        // VnLibTileID 7 and VnGeometry 8.
        unsigned short next = static_cast<unsigned short>(n + 2);
        if (cad)
            cursor.DefineByPos(next++, &geoType, 4, &lens[5], 4);
        if (tileColumn)
            cursor.DefineByPos(next++, &tile, 4, &lens[6], 4);
        const unsigned short blob = next;
        while (QlSqlOk(cursor.Fetch())) {
            IndexEntry e;
            e.id = id;
            // A point becomes a rectangle without extent, its x as left and right and its y as top
            // and bottom.
            e.bounds = points ? QlRect2D(cells[0], cells[1], cells[0], cells[1])
                              : QlRect2D(cells[0], cells[1], cells[2], cells[3]);
            if (geometry) {
                std::vector<unsigned char> bytes;
                size_t length = 0;
                if (cursor.GetLongBinary(blob, bytes, length, limit) == 0 && length >= 8)
                    e.geometry.reset(QlGeoFactory::CreateGeometry(
                        static_cast<QlGeometry::Type>(type == 149 ? geoType : GeometryTypeOf(type)), bytes.data(),
                        static_cast<int>(length)));
                // A record whose geometry cannot be built gives no entry, and the loop goes on
                // with the next one.
                if (!e.geometry)
                    continue;
                // The bounds of the geometry itself take the place of those stored in the row, so
                // the entry's shape and its bounds agree.
                e.bounds = e.geometry->GetBounds();
                e.geometry->SetID(id);
            }
            // For tiles the key is the row's stored tile when removing and 1 when adding; the
            // other index types use the record's ID.
            e.key = tiles ? (tileColumn ? tile : 1) : id;
            entries.push_back(std::move(e));
        }
    } catch (QlODBCException* e) {
        LogState(mode == 1 ? kMsgCopy : kMsgIndex, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    if (!ok)
        return false;
    // The main rows are marked with the tile their entries are about to get, so a later removal
    // reads the right key from VnLibTileID. The text in rest begins with "from", which lets it
    // serve as the subquery here too.
    if (tiles && mode == 1 && !entries.empty() &&
        !RunVersion("Update " + Table() + " set VnLibTileID = 1 where VnID in (select VnID" + rest + ")", version,
                    kMsgCopy))
        return false;
    QlODBCSpatialIndex index(m_pDataset);
    for (IndexEntry& e : entries)
        if (!index.UpdateIndexItem(e.key, mode, mode == 1 ? e.geometry.get() : nullptr, e.bounds, e.bounds)) {
            LogState(mode == 1 ? kMsgCopy : kMsgIndex, nullptr);
            return false;
        }
    return true;
}

}  // namespace Qel
