// QlOrcDatasetVectorVersion: posting a version into the main table by its
// strategies, copying the version's rows, and merging conflicting regions.
#include "OrcEngine/QlOrcDatasetVectorVersion.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlFieldInfos.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgByNameNoDataset = 24418;
const int kMsgNoSuchVersion = 24419;
const int kMsgNoDataset = 24420;
const int kMsgUpkeepFailed = 24422;
const int kMsgUnionNotRegion = 29725;
const int kMsgPrevCopies = 30034;
const int kMsgPrevEdits = 30035;
const int kMsgDamagedGeometry = 39845;
const int kMsgPostUndone = 39846;

// A long raw value read again with a larger buffer at most this many times.
const int kGrowths = 24;

// A long raw value longer than its buffer, and the end of the rows.
bool IsCut(const QlException& e) { return e.GetErrorInfo().m_nErrorCode == 1406; }
bool IsEnd(const QlException& e) { return e.GetErrorInfo().m_nErrorCode == QlOCICursor::NoDataCode; }

// The first receive size of a geometry: the dataset's largest, at least
// this many bytes.
const int kLeastGeometry = 64;

// The receive size of a long raw cut at size bytes: at least twice as large.
int Grown(int size, short indicator)
{
    // Computed in 64 bits so that doubling a large size cannot overflow int, then capped at
    // 0x3fffffff. With size 68 and an indicator of 500 the next size is max(136, 508) = 508. An
    // indicator of -2, which tells no length, loses to the doubling and gives 136.
    const long long wanted = std::max<long long>(2LL * size, static_cast<long long>(indicator) + 8);
    return static_cast<int>(std::min<long long>(wanted, 0x3fffffff));
}

// The 4-byte length of a long raw value as defined.
uint32_t StoredLength(const std::vector<unsigned char>& value)
{
    // The value must hold at least 4 bytes; the receive buffers here start at 64 + 4 = 68. The
    // length counts the data behind the prefix, not the prefix, and the vector itself may be
    // longer than both together.
    uint32_t length = 0;
    std::memcpy(&length, value.data(), 4);
    return length;
}

// The merge of two loaded regions, or the one loaded; null for none or a
// union that fails.
QlGeometry* Merged(QlGeometry* first, QlGeometry* second, int recordID)
{
    // The result is a new geometry only when both regions are given. With one region the argument
    // itself comes back, so a caller has to compare pointers before it takes ownership, or the
    // same geometry is deleted twice.
    QlGeometry* result = nullptr;
    if (first && second) {
        // A failed union may still have set result, so it is deleted before null is returned.
        if (!QlGeoOperator::Union(first, second, result)) {
            delete result;
            return nullptr;
        }
        result->SetID(recordID);
        return result;
    }
    return first ? first : second;
}

}  // namespace

// ---- Choosing the strategy -------------------------------------------------------------

unsigned char QlOrcDatasetVectorVersion::PostToMainVersion(QlString name, QlPostOption option,
                                                           QlArray<QlCheckConflict>& conflicts)
{
    if (!Ready(kMsgByNameNoDataset))
        return 0;
    // A name is turned into a version number here, and the overload taking a number does the rest.
    // Without a data source the number stays 0, which is refused like an unknown name.
    auto* source = static_cast<QlOrcDataSource*>(m_pDataset->GetDataSource());
    const int version = source ? source->FindVersionID(name) : 0;
    if (version <= 0) {
        QL_LOG(LogError, kMsgNoSuchVersion);
        return 0;
    }
    return PostToMainVersion(version, option, conflicts);
}

// Counts the conflicts first, since the option matters only when there are some: without any, the
// version is posted by U_PostToMainVersionLast whatever the option says. With conflicts, 1 hands
// them to the caller instead of starting a post, 2 keeps what was posted before, 4 merges regions,
// and other values also end in U_PostToMainVersionLast. A negative count means the counting
// failed, and nothing is posted.
unsigned char QlOrcDatasetVectorVersion::PostToMainVersion(int version, QlPostOption option,
                                                           QlArray<QlCheckConflict>& conflicts)
{
    if (!m_pDataset || version <= 0) {
        QL_LOG(LogError, kMsgNoDataset);
        return 0;
    }
    const long long found = CountConflicts(version);
    if (found < 0)
        return 0;
    if (found > 0) {
        switch (static_cast<int>(option)) {
        case 1:
            return U_ExtractConflicts(version, conflicts);
        case 2:
            return U_PostToMainVersionPrev(version);
        case 4:
            return U_PostToMainVersionUnion(version);
        default:
            break;
        }
    }
    return U_PostToMainVersionLast(version);
}

// Settles a single conflicting record, and only by merging: for an option other than 4 it reports
// success without touching the database. The conflict is read before Begin, so a record that
// cannot be read leaves nothing to settle.
unsigned char QlOrcDatasetVectorVersion::PostToMainVersion(int version, int recordID, QlPostOption option)
{
    if (static_cast<int>(option) != 4)
        return 1;
    QlCheckConflict conflict;
    if (!Ready(kMsgNoDataset) || !U_ExtractConflict(version, recordID, conflict))
        return 0;
    Begin();
    // The index level is noted before the merge can change it, because EndPost needs the old value
    // if the post fails.
    const int level = m_pDataset->GetInfo()->m_nIndexLevel;
    return EndPost(U_UnionConflict(conflict) != 0, level);
}

// Common end of the posting methods. The caller has called Begin and passes the index level it
// read before its first change. The refresh runs only after Settle has succeeded; otherwise the
// level in memory is put back so that it agrees with the tables again.
unsigned char QlOrcDatasetVectorVersion::EndPost(bool ok, int indexLevel)
{
    if (Settle(ok)) {
        RefreshAfterPost();
        return 1;
    }
    // What the index upkeep changed in memory goes with its rows.
    m_pDataset->GetInfo()->m_nIndexLevel = indexLevel;
    QL_LOG(LogError, kMsgPostUndone);
    return 0;
}

// ---- The three strategies ---------------------------------------------------------------

unsigned char QlOrcDatasetVectorVersion::U_PostToMainVersionLast(int version)
{
    if (!Ready(kMsgNoDataset))
        return 0;
    Begin();
    const int level = m_pDataset->GetInfo()->m_nIndexLevel;
    return EndPost(PostLast(version), level);
}

// Keeps the changes already posted: the version's own copies and edit rows of the conflicting
// records are deleted, and PostLast then posts what is left of the version.
unsigned char QlOrcDatasetVectorVersion::U_PostToMainVersionPrev(int version)
{
    if (!Ready(kMsgNoDataset))
        return 0;
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString s = d.GetSchema(), edits = d.GetDVDTabName(), posted = d.GetDVCTabName();
    QlString conflicting;
    // A record conflicts when this version's edit is older than the posted one. If version 5
    // changed record 12 at 10:00 and a posted row for 12 dates from 10:05, record 12 is listed;
    // had version 5 changed it at 10:10, it would not be.
    conflicting.Format("(Select b.VnID from %s.%s a ,%s.%s b where a.VnID = b.VnID and a.VnUpdateTime < "
                       "b.VnUpdateTime and a.VnDataVersionID = %d)",
                       s.Cstr(), edits.Cstr(), s.Cstr(), posted.Cstr(), version);
    // The version's copies of the conflicting records go with their grid
    // rows, then their edit rows: the posted changes stay.
    struct Drop {
        QlString table;
        const char* column;
        int message;
    } const drops[] = {{d.GetDVATabName(), "VnID", kMsgPrevCopies},
                       {d.GetDVAIndexTabName(), "VnOID", kMsgPrevCopies},
                       {edits, "VnID", kMsgPrevEdits}};
    Begin();
    const int level = d.GetInfo()->m_nIndexLevel;
    bool ok = true;
    QlString sql;
    // The edit table has to come last. The subquery finds the conflicts through the edit rows, so
    // once those are deleted it matches nothing, and the copies and grid rows would stay behind. A
    // failed statement ends the loop and EndPost is told of the failure.
    for (const Drop& drop : drops) {
        sql.Format("delete from %s.%s where %s in %s and VnDataversionID = %d", s.Cstr(), drop.table.Cstr(),
                   drop.column, conflicting.Cstr(), version);
        if (!Run(sql)) {
            QL_LOG(LogError, drop.message);
            ok = false;
            break;
        }
    }
    return EndPost(ok && PostLast(version), level);
}

// Merges conflicting regions inside the version's copies and then posts the version like the last
// strategy. Datasets of another type are refused before Begin. The regions collected in merged
// belong to this method until the loop below deletes them.
unsigned char QlOrcDatasetVectorVersion::U_PostToMainVersionUnion(int version)
{
    if (!Ready(kMsgNoDataset))
        return 0;
    QlOrcDatasetVector& d = *m_pDataset;
    if (d.GetType() != QlDataset::Region) {
        QL_LOG(LogError, kMsgUnionNotRegion);
        return 0;
    }
    Begin();
    const int level = d.GetInfo()->m_nIndexLevel;
    std::vector<std::pair<int, QlGeometry*>> merged;
    // The merge must be finished before PostLast, which moves the copies into the main table and
    // deletes them. A merge made later would find no copy to write to.
    bool ok = MergeIntoCopies(version, merged) && PostLast(version);
    // The key and the grid rows of a merged record follow its merged region
    // (the R-tree and the tiles took the copies' merged bounds).
    const int kind = d.GetInfo()->m_nIndexType;
    // The loop runs after a failure too, because it also frees the regions. Once ok is false the
    // remaining records skip the index work and are just deleted.
    for (auto& m : merged) {
        if (ok && (kind == IndexQuadTreeKey || kind == IndexDynamicGrid)) {
            const QlRect2D bounds = m.second->GetBounds();
            ok = KeepIndex(m.first, 8, m.second, bounds, bounds);
        }
        delete m.second;
    }
    return EndPost(ok, level);
}

// The shared core of the three strategies. It neither begins nor settles anything: the caller does
// both, and a false from any step makes it give up the whole post. The statements depend on their
// order, since the later ones remove rows that the earlier ones read.
bool QlOrcDatasetVectorVersion::PostLast(int version)
{
    QlOrcDatasetVector& d = *m_pDataset;
    // Runs while the version's edit rows and copies are still in their tables; further down both
    // are deleted.
    if (!U_UpdateIndex(version)) {
        QL_LOG(LogError, kMsgUpkeepFailed);
        return false;
    }
    // The R-tree takes the copies once they are in the main table.
    std::vector<int> ids;
    std::vector<QlRect2D> rects;
    const bool rtree = d.GetInfo()->m_nIndexType == IndexRTree && d.GetRTree();
    // Read now because U_CopyDataByVersion deletes the copies at its end. Without a loaded R-tree
    // nothing is read here and nothing is added below.
    if (rtree && !ReadCopyEntries(version, ids, rects))
        return false;
    const QlString s = d.GetSchema(), table = d.GetTableName(), edits = d.GetDVDTabName(), posted = d.GetDVCTabName();
    const int id = d.GetID();
    QlString sql;
    // Posted rows of the same records go first, whichever version they came from, so that an older
    // one does not stay beside the row inserted next.
    sql.Format("delete from %s.%s where VnID in (Select VnID from %s.%s where VnDataVersionID = %d)", s.Cstr(),
               posted.Cstr(), s.Cstr(), edits.Cstr(), version);
    if (!Run(sql))
        return false;
    sql.Format("insert into %s.%s (VnID,VnDataVersionID,VnEditState) (Select VnID,VnDataVersionID,VnEditState from "
               "%s.%s where VnDataVersionID = %d)",
               s.Cstr(), posted.Cstr(), s.Cstr(), edits.Cstr(), version);
    if (!Run(sql))
        return false;
    // Removes the main row of every record the version edited. Changed records return with the
    // copies, deleted ones have no copy and stay away, and new ones had no row here. Left in
    // place, a changed record's old row would stand beside its copy.
    sql.Format("Delete from %s.%s where VnID in (select VnID from %s.%s where VnDataVersionID = %d)", s.Cstr(),
               table.Cstr(), s.Cstr(), edits.Cstr(), version);
    if (!Run(sql))
        return false;
    // The three statements above select their records through these edit rows, so they can go only
    // now.
    sql.Format("Delete from %s.%s where VnDataVersionID = %d", s.Cstr(), edits.Cstr(), version);
    if (!Run(sql) || !U_CopyDataByVersion(version))
        return false;
    if (rtree && !AddCopyEntries(ids, rects))
        return false;
    // The register takes the version's count and extent (kept without an
    // extension row).
    QlString ext;
    // The fragment ends with the closing parenthesis of a scalar subquery. The update below opens
    // five such subqueries and finishes each of them with this same text.
    ext.Format("from %s.VnExtInfo where VnDatasetID = %d and VnActionID = %d)", s.Cstr(), id, version);
    const char* e = ext.Cstr();
    // The count is added, while the four bounds are replaced. With 100 in the register and 3 in
    // the extension row the count becomes 103; without a row, coalesce adds 0 and keeps the old
    // bounds. A null bound in the row also keeps the old one.
    sql.Format("update %s.VnRegister set VnRecordCount = VnRecordCount + coalesce((Select VnRecordcount %s, 0),"
               "VNLEFT = coalesce((select VNLEFT %s, VNLEFT),VNRIGHT = coalesce((select VNRIGHT %s, VNRIGHT),"
               "VNTOP = coalesce((select VNTOP %s, VNTOP),VNBOTTOM = coalesce((select VNBOTTOM %s, VNBOTTOM) where "
               "VnDatasetID = %d ",
               s.Cstr(), e, e, e, e, e, id);
    if (!Run(sql))
        return false;
    // The count is now part of the register. Left as it was, the next post of this version would
    // add it a second time.
    sql.Format("update %s.VnExtInfo set VnRecordCount = 0 where VnDatasetID = %d and VnActionID = %d", s.Cstr(), id,
               version);
    return Run(sql);
}

// ---- Copying the version's rows ------------------------------------------------------------

QlString QlOrcDatasetVectorVersion::CopyColumns(bool& geometry)
{
    // Builds the column list used on both sides of an insert from select. The geometry is left out
    // and reported through the flag, because Oracle does not accept a long raw column in such a
    // select. Fields VnID, VNGEOMETRY and Name give "VnID,Name " and true. An empty list means the
    // fields could not be read or none but the geometry exists, and callers treat it as failure.
    geometry = false;
    QlFieldInfos fields;
    if (!m_pDataset->GetFieldInfos(fields, 0))
        return QlString();
    const QlString qualified = m_pDataset->GetTableName() + ".VNGEOMETRY";
    QlString list;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const QlString& name = fields[i].m_strName;
        if (name.CompareNoCase("VNGEOMETRY") == 0 || name.CompareNoCase(qualified) == 0)
            geometry = true;
        else
            list += name + ",";
    }
    // Blanks go first so that the last character is the comma that Left cuts off.
    list.TrimRight();
    if (list.IsEmpty())
        return list;
    return list.Left(list.GetLength() - 1) + " ";
}

// Moves all copies of a version into the main table: the plain columns in one insert, the
// geometries row by row, then the copies are deleted. The main table must no longer hold rows of
// these records, which PostLast sees to beforehand.
unsigned char QlOrcDatasetVectorVersion::U_CopyDataByVersion(int version)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    const QlOrcDatasetVector& d = *m_pDataset;
    bool geometry = false;
    const QlString s = d.GetSchema(), data = m_pDataset->GetDVATabName(), columns = CopyColumns(geometry);
    if (columns.IsEmpty())
        return 0;
    QlString sql;
    sql.Format("Insert into %s.%s (%s) select %s from %s.%s where VnDataVersionID = :VnDataVersionID", s.Cstr(),
               m_pDataset->GetTableName().Cstr(), columns.Cstr(), columns.Cstr(), s.Cstr(), data.Cstr());
    int32_t bound = version;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, bound, "VnDataVersionID"));
    int copied = 0;
    // CopyGeometries updates rows by ID, so the insert has to have made them. It also reads from
    // the copies, which is why their deletion waits until it has succeeded.
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0) ||
        (geometry && !CopyGeometries(version, 0, copied)))
        return 0;
    sql.Format("delete from %s.%s where VnDataVersionID = %d", s.Cstr(), data.Cstr(), version);
    return Run(sql);
}

// The same copying for one record, used when a conflict is settled alone. Unlike
// U_CopyDataByVersion it leaves the copy in its table.
unsigned char QlOrcDatasetVectorVersion::U_CopyDataByVersionAndID(int version, int recordID)
{
    QlOCIConnection* connection = Ready(kMsgNoDataset);
    if (!connection)
        return 0;
    bool geometry = false;
    const QlString s = m_pDataset->GetSchema(), data = m_pDataset->GetDVATabName(), columns = CopyColumns(geometry);
    if (columns.IsEmpty())
        return 0;
    QlString sql;
    sql.Format("select count(*) from %s.%s where VnID = %d and VnDataVersionID = %d", s.Cstr(), data.Cstr(), recordID,
               version);
    long long rows = 0;
    // An insert from an empty select succeeds with no rows, so a missing copy has to be noticed
    // here to count as a failure.
    if (!CountOf(sql, rows) || rows < 1)
        return 0;
    sql.Format("Insert into %s.%s (%s) select %s from %s.%s where %s.VnID = :VnID  and %s.vndataversionid = "
               ":VnDataVersionID ",
               s.Cstr(), m_pDataset->GetTableName().Cstr(), columns.Cstr(), columns.Cstr(), s.Cstr(), data.Cstr(),
               data.Cstr(), data.Cstr());
    int32_t id = recordID, bound = version;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, id, "VnID"));
    binds.Add(IntBind(2, bound, "VnDataVersionID"));
    int copied = 0;
    return connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0) &&
           (!geometry || CopyGeometries(version, recordID, copied));
}

bool QlOrcDatasetVectorVersion::ReadLongRaw(const QlString& sql, QlArray<QlOCIBind>& binds,
                                            std::vector<unsigned char>& value, bool& found, bool& null, int size)
{
    // The return value tells whether the reading worked, not whether there is a value: true with
    // found false means no such row, and true with null set means a row without a geometry. On
    // success the vector has the size of the buffer, so the real length must be taken from its
    // first 4 bytes.
    found = null = false;
    // A size of 4 or less has no room for data behind the length and stands for the default: the
    // dataset's largest geometry, at least 64 bytes, plus 4.
    if (size <= 4)
        size = std::max(m_pDataset->GetMaxGeoSize(), kLeastGeometry) + 4;
    QlOCICursor cursor(m_pDataset->GetConnection());
    // One first try and up to 24 larger ones. From the least size of 68, twenty-four doublings
    // come to about 1.14 billion bytes, which is past the cap in Grown, so further tries could not
    // get a larger buffer.
    for (int attempt = 0; attempt <= kGrowths; ++attempt) {
        // Resizing may move the vector's memory, so the column is defined again on every attempt
        // with the new address and size.
        value.assign(static_cast<size_t>(size), 0);
        short indicator = 0;
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.Bind(binds);
            cursor.DefineByPos(1, value.data(), size, &indicator, SQLT_LVB);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
        } catch (QlException& e) {
            cursor.Close();
            if (IsEnd(e))
                return true;
            if (!IsCut(e)) {
                m_pDataset->CheckError();
                return false;
            }
            size = Grown(size, indicator);
            continue;
        }
        found = true;
        null = indicator < 0;
        return true;
    }
    return false;
}

bool QlOrcDatasetVectorVersion::CopyGeometries(int version, int recordID, int& copied)
{
    // Fills in the geometries that the column copy left out. A recordID of 0 takes all copies of
    // the version, a positive one just that record. The main rows must exist already, as they are
    // updated and not inserted. copied counts the rows read, those without a geometry included.
    copied = 0;
    QlOrcDatasetVector& d = *m_pDataset;
    QlOCIConnection* connection = d.GetConnection();
    const QlString s = d.GetSchema(), data = d.GetDVATabName();
    QlString select, update, one;
    select.Format("Select VnID,VnGeometry from %s.%s WHERE VnDataVersionID = %d", s.Cstr(), data.Cstr(), version);
    if (recordID > 0) {
        QlString only;
        only.Format(" and VnID = %d", recordID);
        select += only;
    }
    update.Format("Update %s.%s set VnGeometry=:VnGeo where VNID=:VNID", s.Cstr(), d.GetTableName().Cstr());
    one.Format("Select VnGeometry from %s.%s WHERE VnID = :VnID and VnDataVersionID = %d", s.Cstr(), data.Cstr(),
               version);
    const int size = std::max(d.GetMaxGeoSize(), kLeastGeometry) + 4;
    std::vector<unsigned char> buffer(static_cast<size_t>(size)), longer;
    int32_t id = 0;
    short idIndicator = 0, geoIndicator = 0;
    QlOCICursor rows(connection), writer(connection);
    try {
        rows.Open();
        rows.Prepare(select);
        rows.DefineByPos(1, &id, 4, &idIndicator, SQLT_INT);
        rows.DefineByPos(2, buffer.data(), size, &geoIndicator, SQLT_LVB);
        // Executed with no rows so that each Fetch(1) below can deal with a cut value on its own,
        // without ending the walk over the rows.
        rows.Execute(0, __FILE__, __LINE__);
        writer.Open();
        writer.Prepare(update);
        for (;;) {
            bool cut = false;
            try {
                rows.Fetch(1);
            } catch (QlException& e) {
                if (IsEnd(e))
                    break;
                if (!IsCut(e))
                    throw;
                cut = true;
            }
            ++copied;
            // A cut value can carry a negative indicator as well, when its length does not fit the
            // indicator, so a negative one means null only if nothing was cut.
            if (geoIndicator < 0 && !cut)
                continue;  // no geometry: the copied row has none either
            const std::vector<unsigned char>* value = &buffer;
            if (cut) {
                // Longer than the dataset's largest size: read alone.
                int32_t record = id;
                QlArray<QlOCIBind> binds;
                binds.Add(IntBind(1, record, "VnID"));
                bool found = false, null = false;
                // Starts with a size already grown from the one that was too small, which saves a
                // read that would be cut again.
                if (!ReadLongRaw(one, binds, longer, found, null, Grown(size, geoIndicator)) || !found)
                    return false;
                if (null)
                    continue;
                value = &longer;
            }
            const uint32_t length = StoredLength(*value);
            short present = 0;
            // Bound anew for each row, since the value may lie in either buffer and its length
            // changes. A geometry of 100 bytes is sent as 104, the length in front included.
            writer.BindByPos(1, const_cast<unsigned char*>(value->data()), static_cast<int>(length) + 4, &present,
                             SQLT_LVB);
            writer.BindByPos(2, &id, 4, &present, SQLT_INT);
            writer.Execute(1, __FILE__, __LINE__);
        }
        rows.Close();
        writer.Close();
    } catch (QlException&) {
        d.CheckError();
        rows.Close();
        writer.Close();
        return false;
    }
    return true;
}

// ---- Merging conflicting regions -----------------------------------------------------------

bool QlOrcDatasetVectorVersion::ReadGeometry(const QlString& table, int recordID, int version,
                                             QlGeometry*& geometry, bool& found)
{
    // Reads one region from the main table (version -1, no version condition) or from the copies
    // (version 0 and up). True with a null geometry means no row or a row without a geometry, and
    // found tells the two apart. A geometry handed back belongs to the caller.
    geometry = nullptr;
    QlString sql;
    sql.Format("Select VnGeometry from %s.%s WHERE VNID=:VNID", m_pDataset->GetSchema().Cstr(), table.Cstr());
    int32_t id = recordID, bound = version;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, id, "VNID"));
    if (version >= 0) {
        sql += " and VnDataVersionID = :VnDataVersionID";
        binds.Add(IntBind(2, bound, "VnDataVersionID"));
    }
    std::vector<unsigned char> value;
    bool null = false;
    if (!ReadLongRaw(sql, binds, value, found, null))
        return false;
    if (!found || null)
        return true;
    // A stored form shorter than a geometry's counts, or longer than what
    // was read, is no geometry to merge.
    const uint32_t length = StoredLength(value);
    auto region = std::make_unique<QlGeoRegion>();
    QlMemoryStream stream;
    // At least 8 bytes are required, and no more than the buffer holds behind the length: a buffer
    // of 68 bytes can carry 64, so a stored length of 70 is refused before anything is loaded from
    // it.
    if (length < 8 || length > value.size() - 4 || !stream.Open(QlStreamLoad, length, value.data() + 4) ||
        !region->Load(stream)) {
        QL_LOG(LogError, kMsgDamagedGeometry);
        return false;
    }
    stream.Close();
    region->SetID(recordID);
    geometry = region.release();
    return true;
}

// Stores a geometry together with its bounds in one update, so that the row's four bound columns
// cannot differ from its shape. As in ReadGeometry, a negative version means the main table and
// leaves out the version condition. The row must exist already.
bool QlOrcDatasetVectorVersion::WriteGeometry(const QlString& table, int recordID, int version,
                                              const QlGeometry& geometry, QlDataCodec::CodecType codec)
{
    QlOrcDatasetVector& d = *m_pDataset;
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 1024) || !geometry.Save(stream, codec, true))
        return false;
    const uint32_t length = static_cast<uint32_t>(stream.GetPosition());
    std::vector<unsigned char> value(length + 4);
    std::memcpy(value.data(), &length, 4);
    // Copied behind the 4-byte length while the stream is still open, because the data belongs to
    // the stream.
    std::memcpy(value.data() + 4, stream.GetData(), length);
    stream.Close();
    const QlRect2D b = geometry.GetBounds();
    double w = b.left, n = b.top, e = b.right, s = b.bottom;
    int32_t id = recordID, bound = version;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_LVB, 1, static_cast<int>(length) + 4, nullptr, value.data(), "VnGeo"));
    binds.Add(DoubleBind(2, w, "W"));
    binds.Add(DoubleBind(3, n, "N"));
    binds.Add(DoubleBind(4, e, "E"));
    binds.Add(DoubleBind(5, s, "S"));
    binds.Add(IntBind(6, id, "VNID"));
    QlString sql;
    sql.Format("Update %s.%s set VnGeometry=:VnGeo,VnSdriW=:W,VnSdriN=:N,VnSdriE=:E,VnSdriS=:S where VNID=:VNID",
               d.GetSchema().Cstr(), table.Cstr());
    if (version >= 0) {
        sql += " and VnDataVersionID = :VnDataVersionID";
        binds.Add(IntBind(7, bound, "VnDataVersionID"));
    }
    return d.GetConnection()->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0) != 0;
}

// Passes a changed record to the spatial index when the dataset has one of three kinds. For other
// kinds, and for an R-tree that is not there, it returns true: having nothing to maintain does not
// fail the post.
bool QlOrcDatasetVectorVersion::KeepIndex(int recordID, int action, QlGeometry* geometry, const QlRect2D& oldBounds,
                                          const QlRect2D& newBounds)
{
    QlOrcDatasetVector& d = *m_pDataset;
    const int kind = d.GetInfo()->m_nIndexType;
    if (kind != IndexRTree && kind != IndexQuadTreeKey && kind != IndexDynamicGrid)
        return true;
    // The dataset is opened in case its R-tree is missing just because it was closed; the tree is
    // then asked for again.
    if (kind == IndexRTree && !d.GetRTree() && !d.IsOpen())
        d.Open();
    if (kind == IndexRTree && !d.GetRTree())
        return true;  // nothing indexed
    return QlOrcSpatialIndex(&d).UpdateIndexItem(recordID, action, geometry, oldBounds, newBounds) != 0;
}

// Merges one conflict straight into the main table. Kind 1 has a region on both sides, kind 2 is
// read from the main table alone and kind 3 from the copy alone. The caller begins and settles the
// transaction.
unsigned char QlOrcDatasetVectorVersion::U_UnionConflict(QlCheckConflict& conflict)
{
    if (!Ready(kMsgNoDataset))
        return 0;
    const int kind = conflict.m_nKind, id = conflict.m_nObjectID;
    if (kind < 1 || kind > 3)
        return 1;  // both deleted: nothing to merge
    QlOrcDatasetVector& d = *m_pDataset;
    QlGeometry *main = nullptr, *copy = nullptr;
    bool inMain = false, inCopy = false;
    bool ok = (kind == 3 || ReadGeometry(d.GetTableName(), id, -1, main, inMain)) &&
              (kind == 2 || ReadGeometry(d.GetDVATabName(), id, conflict.m_nVersionID, copy, inCopy));
    std::unique_ptr<QlGeometry> ownMain(main), ownCopy(copy);
    // A record the version deleted again, or changed without a copy, has
    // no source row to merge from.
    if (ok && (kind == 2 ? !inMain : !inCopy))
        ok = false;
    QlGeometry* merged = ok ? Merged(main, copy, id) : nullptr;
    // Merged may have returned main or copy itself. Those already have an owner, so only a newly
    // made union is taken over here.
    std::unique_ptr<QlGeometry> ownMerged(merged != main && merged != copy ? merged : nullptr);
    // With both regions present a null result can only be a failed union. With neither present
    // null is normal: the record has no geometry and the writing below is skipped.
    if (ok && main && copy && !merged) {
        QL_LOG(LogError, kMsgDamagedGeometry);
        ok = false;
    }
    const QlRect2D before = main ? main->GetBounds() : QlRect2D();
    // A record of kind 3 is taken from its copy, so its row is inserted first; the update in
    // WriteGeometry would otherwise find no row to change.
    if (ok && kind == 3)
        ok = U_CopyDataByVersionAndID(conflict.m_nVersionID, id);
    if (ok && merged) {
        const QlRect2D after = merged->GetBounds();
        // A record of kind 3 had no earlier bounds in the main table, so its new bounds are passed
        // as the old ones too.
        ok = WriteGeometry(d.GetTableName(), id, -1, *merged, d.GetCodecType()) &&
             KeepIndex(id, kind == 3 ? 1 : 8, merged, kind == 3 ? after : before, after);
    }
    return ok;
}

// Writes the union of both regions into the version's copy of each record changed on both sides.
// The results are collected in merged, which the caller has to free even when false is returned,
// since earlier records may already be in it.
bool QlOrcDatasetVectorVersion::MergeIntoCopies(int version, std::vector<std::pair<int, QlGeometry*>>& merged)
{
    QlArray<QlCheckConflict> conflicts;
    if (!U_ExtractConflicts(version, conflicts))
        return false;
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString s = d.GetSchema();
    for (int i = 0; i < conflicts.GetSize(); ++i) {
        // Only records both sides changed have two regions; a deletion on
        // either side stands as the version has it.
        if (conflicts[i].m_nKind != 1)
            continue;
        const int id = conflicts[i].m_nObjectID;
        QlGeometry *main = nullptr, *copy = nullptr;
        bool inMain = false, inCopy = false;
        if (!ReadGeometry(d.GetTableName(), id, -1, main, inMain) ||
            !ReadGeometry(d.GetDVATabName(), id, version, copy, inCopy)) {
            delete main;
            delete copy;
            return false;
        }
        std::unique_ptr<QlGeometry> ownMain(main), ownCopy(copy);
        if (!inCopy || !main)
            continue;  // nothing to merge into, or nothing to add
        QlGeometry* result = Merged(main, copy, id);
        if (!result) {
            QL_LOG(LogError, kMsgDamagedGeometry);
            return false;
        }
        if (result == main)
            ownMain.release();  // the copy had no region: the main one taken
        // Handed over before the writes below, so a failed write leaves the region with the caller
        // and not without an owner.
        merged.emplace_back(id, result);
        const QlRect2D b = result->GetBounds();
        double l = b.left, t = b.top, r = b.right, bt = b.bottom;
        QlArray<QlOCIBind> binds;
        binds.Add(DoubleBind(1, l, "l"));
        binds.Add(DoubleBind(2, t, "t"));
        binds.Add(DoubleBind(3, r, "r"));
        binds.Add(DoubleBind(4, bt, "b"));
        QlString sql;
        // Widens the version's extent to take in the merged region; PostLast later copies it into
        // the register. Top is the larger y, so top and right use greatest, left and bottom least.
        // A stored extent from 0 to 10 in x and a region from 8 to 15 give 0 to 15.
        sql.Format("update %s.VnExtInfo set VnLeft=least(VnLeft,:l),VnTop=greatest(VnTop,:t),VnRight=greatest("
                   "VnRight,:r),VnBottom=least(VnBottom,:b) where VnDatasetID = %d and VnActionID = %d",
                   s.Cstr(), d.GetID(), version);
        if (!WriteGeometry(d.GetDVATabName(), id, version, *result, d.GetCodecType()) ||
            !d.GetConnection()->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0))
            return false;
    }
    return true;
}

}  // namespace Qel
