// The vector dataset's queries: the recordsets it makes and owns until they
// are released or the dataset closes, and the spatial query over a region.
#include "QlKdbPlusDatasetVector.h"

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Base/QlString.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoTableDef.h"
#include "Engine/QlQueryRegion.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "QlKdbPlusRecordset.h"
#include "QlKdbPlusRecordsetSequence.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Qel {

namespace {

const int kMsgBadRegion = 39290;
const int kMsgOthersFailed = 39291;
// Up to this many known identifiers are excluded in the statement itself.
const size_t kKnownInStatement = 99;

// A temporary table of the connection, dropped when this goes.
class TemporaryIds {
public:
    explicit TemporaryIds(QlDaoDatabase* database) : m_database(database), m_table(database) {}
    // Does nothing when Fill never got as far as appending the table. Exceptions end here, because
    // one leaving a destructor would end the program.
    ~TemporaryIds()
    {
        if (!m_table.IsAppended())
            return;
        try {
            // Taken before Close, as the deletion below goes by name.
            const QlString name = m_table.GetName();
            m_table.Close();
            m_database->DeleteTableDef(name);
        } catch (const QlDaoException&) {
            // It goes with the connection at the latest.
        }
    }
    TemporaryIds(const TemporaryIds&) = delete;
    TemporaryIds& operator=(const TemporaryIds&) = delete;
    // The table with one long field "VnID" holding ids; its name.
    QlString Fill(const std::vector<int>& ids)
    {
        m_table.CreateTemporary("VnTempIds");
        m_table.CreateField("VnID", QlDaoFieldInfo::Long, 4);
        m_table.Append();
        // One transaction around all the rows instead of one for each.
        QlDaoTransaction transaction(*m_database);
        QlDaoRecordset rows(m_database);
        rows.Open(m_table);
        for (int id : ids) {
            rows.AddNew();
            rows.SetFieldValue(0, QlDaoVariant(id));
            rows.Update();
        }
        rows.Close();
        transaction.Commit();
        return m_table.GetName();
    }

private:
    QlDaoDatabase* m_database;
    QlDaoTableDef m_table;
};

}  // namespace

// Sorts the records by their bounds alone: those surely inside go to insideIds, and those that
// need an exact test go to maybeItems with a copy of the region. A null region returns before the
// lists are emptied; any later failure leaves them without the previous results.
unsigned char QlKdbPlusDatasetVector::SpatialQuery(QlGeometry* region, QlArray<int>& insideIds,
                                                   QlMaybeItems& maybeItems, QlArray<int>& outsideIds, int option)
{
    if (!region)
        return 0;
    insideIds.RemoveAll();
    maybeItems.ReleaseAll();
    outsideIds.RemoveAll();
    QlQueryRegion rings;
    if (!rings.Take(*region)) {
        QL_LOG(LogError, kMsgBadRegion);
        return 0;
    }
    // A dataset opened here is closed again on the ways out below, one that was open stays open.
    const bool wasOpen = IsOpen() != 0;
    if (!wasOpen && !Open())
        return 0;
    // Records away from the region's bounds do not come back from this query, so the loop below
    // cannot list the outside ones; ListOthers finds them by exclusion.
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = region->GetBounds();
    def.m_nOptions = QlQueryDef::Geometry;
    auto* records = HasGeometry() ? static_cast<QlKdbPlusRecordset*>(Query(def)) : nullptr;
    if (!records) {
        QL_LOG(LogError, kMsgBadRegion);
        if (!wasOpen)
            Close();
        return 0;
    }
    QlArray<int> candidates;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        QlRect2D bounds;
        double minZ = 0, maxZ = 0;
        if (!records->GetGeometryBounds(bounds, minZ, maxZ))
            continue;
        switch (rings.Relate(bounds)) {
        case QlQueryRegion::Inside: insideIds.Add(records->GetID()); break;
        case QlQueryRegion::Candidate: candidates.Add(records->GetID()); break;
        default: break;
        }
    }
    ReleaseRecordset(records);
    // The item is added even when there are no candidates. It holds a clone, so the caller's
    // region stays the caller's.
    maybeItems.Add(QlMaybeItem(QlGeoFactory::CloneGeometry(region), candidates));

    bool ok = true;
    if (option & SpatialOutside) {
        std::vector<int> known(insideIds.GetData(), insideIds.GetData() + insideIds.GetSize());
        known.insert(known.end(), candidates.GetData(), candidates.GetData() + candidates.GetSize());
        // ListOthers may search this list by halves and needs it ascending: inside 7, 3 and
        // candidate 5 become 3, 5, 7.
        std::sort(known.begin(), known.end());
        ok = ListOthers(known, outsideIds);
        if (!ok)
            QL_LOG(LogError, kMsgOthersFailed);
    }
    if (!wasOpen)
        Close();
    return ok ? 1 : 0;
}

// Options with none of the three bits go to the base class, the only path that uses the tolerance.
unsigned char QlKdbPlusDatasetVector::SpatialQuery(QlGeometry* region, QlArray<int>& insideIds,
                                                   QlMaybeItems& maybeItems, QlArray<int>& outsideIds,
                                                   SpatialQueryOption option, double tolerance)
{
    if ((option & (SpatialInside | SpatialMaybe | SpatialOutside)) == 0)
        return QlDatasetVector::SpatialQuery(region, insideIds, maybeItems, outsideIds, option, tolerance);
    return SpatialQuery(region, insideIds, maybeItems, outsideIds, int(option));
}

// Runs the same query as above, whatever bits are set, and ignores the tolerance.
unsigned char QlKdbPlusDatasetVector::RTreeSpatialQuery(QlGeometry* region, QlArray<int>& insideIds,
                                                        QlMaybeItems& maybeItems, QlArray<int>& outsideIds,
                                                        SpatialQueryOption option, double)
{
    return SpatialQuery(region, insideIds, maybeItems, outsideIds, int(option));
}

// Gives every identifier in the table that is not in known, which must be sorted ascending. The
// statement asks for no order, so others has none to rely on.
bool QlKdbPlusDatasetVector::ListOthers(const std::vector<int>& known, QlArray<int>& others)
{
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return false;
    QlString sql = "SELECT [VnID] FROM [" + GetTableName() + "]";
    // Declared outside the try block so that it outlives the rows reading from its table; the
    // table is dropped after they are gone.
    TemporaryIds temporary(database);
    // A read-only connection makes no table, not even a temporary one: the
    // known are then left out as the rows are read.
    const bool many = known.size() > kKnownInStatement;
    // With 99 known identifiers the statement lists them, with 100 they go to the temporary table,
    // or are compared row by row when the connection cannot write.
    const bool byRows = many && !database->CanUpdate();
    try {
        // An empty list excludes nothing: every record is another.
        if (many && !byRows) {
            sql += " WHERE [VnID] NOT IN (SELECT [VnID] FROM [" + temporary.Fill(known) + "])";
        } else if (!known.empty() && !byRows) {
            std::string list;
            for (int id : known)
                list += (list.empty() ? "" : ",") + std::to_string(id);
            // The identifiers 3, 5, 7 give "NOT IN (3,5,7)". An empty list never gets here, as
            // "NOT IN ()" is not valid SQL.
            sql += QlString(" WHERE [VnID] NOT IN (") + list.c_str() + ")";
        }
        QlDaoRecordset rows(database);
        rows.Open(QlDaoRecordset::Snapshot, sql);
        for (; !rows.IsEOF(); rows.MoveNext()) {
            const int id = int(rows.GetFieldValue(0).GetInteger());
            // Unless byRows is set, the statement has already left the known ones out and no
            // search is needed.
            if (!byRows || !std::binary_search(known.begin(), known.end(), id))
                others.Add(id);
        }
    } catch (const QlDaoException&) {
        // A list read halfway would pass for a complete one.
        others.RemoveAll();
        return false;
    }
    return true;
}

// The dataset owns the recordset it returns: callers give it back through ReleaseRecordset and do
// not delete it. Null means the dataset could not be opened or the query failed.
QlRecordset* QlKdbPlusDatasetVector::Query(const QlQueryDef& queryDef)
{
    if (!OpenForQuery())
        return nullptr;
    QlQueryDef def = queryDef;
    QlString groupBy = def.m_strGroupBy;
    groupBy.MakeUpper();
    // A grouped row stands for several records and has no geometry of its own, so the query is cut
    // down to attributes with a static cursor. The upper-case copy serves this search only; def
    // keeps the text as given.
    if (groupBy.Find("GROUP BY") >= 0) {
        def.m_nOptions = QlQueryDef::Attribute;
        def.m_nCursorType = QlQueryDef::OpenStatic;
    }
    // A registered sequence (option 8) keeps versions through its own recordset.
    QlKdbPlusRecordset* recordset =
        HasFlag(8) ? new QlKdbPlusRecordsetSequence(this) : new QlKdbPlusRecordset(this);
    // Not yet in the list at this point, so a failed recordset is deleted directly.
    if (!recordset->Create(def)) {
        delete recordset;
        return nullptr;
    }
    m_recordsets.Add(recordset);
    return recordset;
}

// Unlike Query, which opens the dataset itself, this expects it to be open and otherwise gives
// null.
QlRecordset* QlKdbPlusDatasetVector::QueryWithBounds(const QlRect2D& bounds, int option, int mode)
{
    if (!IsOpen())
        return nullptr;
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = bounds;
    def.m_nOptions = QlQueryDef::QueryOption(option);
    def.m_nMode = QlQueryDef::QueryMode(mode);
    return Query(def);
}

// The identifiers are copied into the definition before the query runs. A count of 0 is accepted
// even with null ids; a negative count is refused before it can reach SetSize.
QlRecordset* QlKdbPlusDatasetVector::QueryWithIDs(const int* ids, int count, int option, int mode)
{
    if (!IsOpen() || count < 0 || (count > 0 && !ids))
        return nullptr;
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    def.m_ids.SetSize(count);
    for (int i = 0; i < count; ++i)
        def.m_ids[i] = ids[i];
    def.m_nOptions = QlQueryDef::QueryOption(option);
    def.m_nMode = QlQueryDef::QueryMode(mode);
    return Query(def);
}

int QlKdbPlusDatasetVector::GetRecordsetCount()
{
    return m_recordsets.GetSize();
}

// The recordset stays the dataset's own; an index out of range gives null.
QlRecordset* QlKdbPlusDatasetVector::GetRecordsetAt(int index)
{
    return index >= 0 && index < m_recordsets.GetSize() ? m_recordsets[index] : nullptr;
}

// The pointer is only compared with those in the list, so null or a recordset of another dataset
// gives 0 and nothing is released.
unsigned char QlKdbPlusDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (recordset && m_recordsets[i] == recordset)
            return ReleaseRecordset(i);
    return 0;
}

// Takes the same index as GetRecordsetAt. The recordset must not be used afterwards.
unsigned char QlKdbPlusDatasetVector::ReleaseRecordset(int index)
{
    return m_recordsets.ReleaseAt(index) ? 1 : 0;
}

}  // namespace Qel
