// The Oracle metadata store: element trees, dataset summaries, deleting and
// refreshing, and finding datasets by their elements or their bounds.
#include "OrcEngine/QlOrcMetadata.h"

#include "Base/QlLogFile.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataset.h"
#include "Engine/QlDatasetRaster.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcMetadataSql.h"
#include "OrcEngine/QlOrcOciDate.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace Qel {

using namespace Oci;
using namespace OrcMetadataSql;

namespace {

const int kMsgMissing = 11010;
const int kMsgDatasetNotFound = 24402;
const int kMsgElementTooLong = 39872;
const int kMsgFilterSizes = 39873;
const int kMsgSourceNotOpen = 39876;

// These size the read buffers of QueryMetadataWithFilter and equal MaxNameBytes and MaxValueBytes,
// the limits AddMetadataDesc enforces. Change them together, or a stored text could be longer than
// the buffer that reads it.
const int kElementNameChars = 50;
const int kElementValueChars = 2048;

// What the summaries of both kinds keep of a dataset.
struct Summary {
    // Copies what it needs into members because the binds below hand over addresses, which OCI
    // reads at execution. The Summary must therefore outlive the Execute in WriteSummary.
    explicit Summary(QlDataset& dataset)
        : name(dataset.GetName()), table(dataset.GetTableName()), creator(dataset.GetSchema()),
          type(static_cast<int32_t>(dataset.GetType())), created(ToOciDate(dataset.GetDateCreated()))
    {
        // The order left, right, top, bottom is that of the bounds placeholders in both summary
        // statements, so it cannot be changed here alone.
        const QlRect2D& b = dataset.GetBounds();
        bounds[0] = b.left;
        bounds[1] = b.right;
        bounds[2] = b.top;
        bounds[3] = b.bottom;
        // The column's own default: an empty text would be a null.
        if (creator.IsEmpty())
            creator = " ";
    }
    // Name, table name and type from position 1, the bounds from 5.
    void BindHead(QlOCICursor& cursor)
    {
        // The length includes the terminating zero, as SQLT_STR expects. Position 4 is left free
        // for the caller: the record count for vectors, the pixel format for rasters.
        cursor.BindByPos(1, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(2, const_cast<char*>(table.Cstr()), table.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(3, &type, 4, &none, SQLT_INT);
        // Index 0 to 3 gives positions 5 to 8.
        for (int i = 0; i < 4; ++i)
            cursor.BindByPos(5 + i, &bounds[i], 8, &none, SQLT_FLT);
    }
    void BindText(QlOCICursor& cursor, int position, QlString& text)
    {
        cursor.BindByPos(position, const_cast<char*>(text.Cstr()), text.GetLength() + 1, &none, SQLT_STR);
    }
    // The date is taken by reference and bound by address, so the caller's variable must live
    // until the statement has run. SQLT_ODT is the external type for an OCIDate structure.
    void BindDate(QlOCICursor& cursor, int position, OCIDate& date)
    {
        cursor.BindByPos(position, &date, static_cast<int>(sizeof date), &none, SQLT_ODT);
    }

    QlString name, table, creator;
    int32_t type;
    double bounds[4];
    OCIDate created;
    // The null indicator shared by the binds: 0 marks a value as not null. It is a member so that
    // its address stays valid until execution.
    short none = 0;
};

// Writes the summary row of the dataset and tile into table (qualified):
// "Update ... set <set>" when the row is there, else "Insert ... values(id,
// tile, <values>)"; bind binds the values of both from position 1 on.
void WriteSummary(QlOCIConnection* connection, const QlString& table, int id, int tile, const char* set,
                  const char* values, const std::function<void(QlOCICursor&)>& bind)
{
    QlString count, update, insert;
    // The identifier and tile are written into the text as integers, so they use up no bind
    // position and the bound values can start at 1 in both statements.
    count.Format("Select count(*) from %s where VnDatasetID = %d and  VnTileID = %d", table.Cstr(), id, tile);
    update.Format("Update %s set %s  where VnDatasetID = %d and VnTileID = %d", table.Cstr(), set, id, tile);
    // No column list is given, so the values must follow the column order of the summary table:
    // identifier, tile, then the rest.
    insert.Format("Insert into %s values(%d, %d, %s)", table.Cstr(), id, tile, values);
    bool failed = false;
    // A failed count cannot decide between update and insert, so neither is run then.
    const unsigned int rows = connection->ExecStatCount(count.Cstr(), __FILE__, __LINE__, &failed);
    if (failed)
        return;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        // One bind function serves both statements because set and values name the same
        // placeholders in the same order. With no row counted the insert is prepared, with one or
        // more the update.
        cursor.Prepare(rows > 0 ? update : insert);
        bind(cursor);
        // Nothing is committed here; UpdateRegister does that for the elements and the summary
        // together.
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException&) {
        // logged by the cursor; the elements stay
    }
    cursor.Close();
}

}  // namespace

// ---- Element trees -------------------------------------------------------------------

bool QlOrcMetadata::AddMetadataDesc(int datasetId, int tile, QL_META_ELEMENT& element)
{
    // The element is inserted first, because the server assigns its identifier, and then its
    // neighbours are updated to point to it. A failure in either step takes back the document
    // through DropDocument.
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    const QlString table = ElementTable();
    // The server would refuse the element in the middle of its document.
    if (element.m_strName.GetLength() > MaxNameBytes || element.m_strValue.GetLength() > MaxValueBytes) {
        // The name is cut to 50 bytes for the log, as it may itself be the text that is too long.
        // A name of exactly 50 bytes is still accepted.
        QL_LOG_TEXT(LogError, kMsgElementTooLong, element.m_strName.Left(MaxNameBytes));
        // Elements of this document stored by earlier calls must go too, otherwise a partial tree
        // would remain.
        DropDocument(connection, table, datasetId, tile, element.m_nLevel);
        return false;
    }
    const QlString target = Qualified(table);
    // VnOID comes from the sequence and VnChild is the literal -1, so neither takes a bind
    // position. That leaves six integers at 1 to 6, the name at 7, the value at 8 and the returned
    // identifier at 9.
    const QlString sql =
        "Insert into " + target +
        "(VnRID,VnTileID,VnOID,VnLevel,VnParent,VnChild,VnPrevID,VnNextID,VnEName,VnEValue) values(:VnRID,:VnTileID," +
        Qualified("vn_seq_" + table) +
        ".nextval,:VnLevel,:VnParent,-1,:VnPrevID,:VnNextID,:VnName,:VnValue) returning VnOID into :VnNewId";
    // The order must match the first six placeholders: dataset, tile, level, parent, previous,
    // next.
    int32_t values[6] = {datasetId, tile, element.m_nLevel, element.m_nParent, element.m_nPrevious, element.m_nNext};
    int32_t id = 0;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        for (int i = 0; i < 6; ++i)
            cursor.BindByPos(i + 1, &values[i], 4, &none, SQLT_INT);
        cursor.BindByPos(7, const_cast<char*>(element.m_strName.Cstr()), element.m_strName.GetLength() + 1, &none,
                         SQLT_STR);
        cursor.BindByPos(8, const_cast<char*>(element.m_strValue.Cstr()), element.m_strValue.GetLength() + 1, &none,
                         SQLT_STR);
        // An output bind: the server writes the new VnOID into id during Execute, so id is still 0
        // before that.
        cursor.BindByPos(9, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        // The links to the new element: its parent's first child (and the
        // parent's next when it is the element before), the previous
        // element's next and the next element's previous.
        int32_t neighbour = 0;
        // For the columns VnChild and VnNEXTID this builds "update ... set VnChild = :VnChild,
        // VnNEXTID = :VnNEXTID where VnOID = :VnOID". The new identifier goes to positions 1 and 2
        // and the neighbour's to 3. The neighbour is kept outside the lambda so that the bound
        // address stays valid.
        auto link = [&](std::initializer_list<const char*> columns, int32_t other) {
            neighbour = other;
            QlString set;
            for (const char* column : columns)
                set += QlString(set.IsEmpty() ? "" : ", ") + column + " = :" + column;
            cursor.Prepare("update " + target + " set " + set + " where VnOID = :VnOID");
            int position = 1;
            for (size_t i = 0; i < columns.size(); ++i)
                cursor.BindByPos(position++, &id, 4, &none, SQLT_INT);
            // After the loop, position is one past the last column, which is the placeholder of
            // the where clause.
            cursor.BindByPos(position, &neighbour, 4, &none, SQLT_INT);
            cursor.Execute(1, __FILE__, __LINE__);
        };
        // A child value of 0 is the caller's sign that this element is its parent's first child.
        // It is not stored, since the new row gets -1. A root, with no parent above 0, has no
        // parent to link.
        const bool firstChild = element.m_nParent > 0 && element.m_nChild == 0;
        // With parent 7 and previous 7, one update sets both links of row 7. With parent 7 and
        // previous 9, row 7 gets its child here and row 9 gets its next below.
        const bool afterParent = firstChild && element.m_nPrevious == element.m_nParent;
        if (afterParent)
            link({"VnChild", "VnNEXTID"}, element.m_nParent);
        else if (firstChild)
            link({"VnChild"}, element.m_nParent);
        // Skipped when the previous element is the parent, whose next was set by the combined
        // update.
        if (element.m_nPrevious > 0 && !afterParent)
            link({"VnNEXTID"}, element.m_nPrevious);
        // Applies when the element is placed before an existing one, which then has to point back
        // to it.
        if (element.m_nNext > 0)
            link({"VnPREVID"}, element.m_nNext);
    } catch (QlException&) {
        // The insert may have succeeded before a link update failed, so the new row can be among
        // those taken back.
        cursor.Close();
        DropDocument(connection, table, datasetId, tile, element.m_nLevel);
        return false;
    }
    cursor.Close();
    // Set once the insert and all link updates have succeeded; after a failure the caller's
    // element keeps its old identifier.
    element.m_nID = id;
    return true;
}

// Outside a transaction the rollback discards everything uncommitted on the connection. Inside one
// that would also lose the caller's earlier work, so just the rows of this document are deleted.
void QlOrcMetadata::DropDocument(QlOCIConnection* connection, const QlString& table, int datasetId, int tile,
                                 int failedLevel) const
{
    // Outside a transaction nothing since the document's root is committed.
    if (!InTrans()) {
        connection->TransRollBack();
        return;
    }
    // A root that failed stored nothing.
    if (failedLevel <= 0)
        return;
    // The newest level 0 row of the dataset and tile is taken as the root of the refused document.
    // If the roots are 3 and 10 and the rows run to 12, then 10, 11 and 12 go and the document at
    // 3 stays. This relies on the sequence giving later rows higher identifiers.
    const QlString target = Qualified(table);
    int32_t rid = datasetId, tileID = tile;
    // The placeholder names repeat, but binding by position counts each occurrence in a SQL
    // statement, hence four binds for two values.
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, rid));
    binds.Add(IntBind(2, tileID));
    binds.Add(IntBind(3, rid));
    binds.Add(IntBind(4, tileID));
    const QlString sql = "delete from " + target +
                         " where VnRID = :VnRID and VnTileID = :VnTileID and VnOID >= (select max(VnOID) from " +
                         target + " where VnRID = :VnRID and VnTileID = :VnTileID and VnLevel = 0)";
    connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
}

bool QlOrcMetadata::QueryMetadataWithFilter(QlString filter, QlMetaElements& elements)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    // An empty condition would leave a bare "where", which is not valid SQL.
    if (filter.IsEmpty()) {
        QL_LOG(LogError, kMsgMissing);
        return false;
    }
    // The slots are defined once per query and read again for each row, so the row function copies
    // their contents into a new element.
    IntSlot numbers[6];
    TextSlot name(kElementNameChars), value(kElementValueChars);
    const QlString sql = "select VnOID,VnLevel,VnParent,VnChild,VnPrevID,VnNextID,VnEName,VnEValue from " +
                         Qualified(ElementTable()) + " where " + filter + " ";
    // Just a complete read returns true. Rows read before a failure have already been added to
    // elements and stay there.
    return ReadRows(
               connection, sql,
               [&](QlOCICursor& cursor) {
                   for (int i = 0; i < 6; ++i)
                       numbers[i].Define(cursor, i + 1);
                   name.Define(cursor, 7);
                   value.Define(cursor, 8);
               },
               [&]() {
                   QL_META_ELEMENT e;
                   e.m_nID = numbers[0].Value();
                   e.m_nLevel = numbers[1].Value();
                   e.m_nParent = numbers[2].Value();
                   e.m_nChild = numbers[3].Value();
                   e.m_nPrevious = numbers[4].Value();
                   e.m_nNext = numbers[5].Value();
                   e.m_strName = name.Text();
                   e.m_strValue = value.Text();
                   elements.Add(e);
               }) == Rows::All;
}

bool QlOrcMetadata::IsMetadataExist(int datasetId)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection || !m_pCurDataset)
        return false;
    QlString sql;
    // The test looks at the summary and not at the elements, and it names no tile: a summary for
    // any tile of the dataset is enough.
    sql.Format("Select count(*) from %s where VnDatasetID = %d", Qualified(SummaryTable()).Cstr(), datasetId);
    return connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__) > 0;
}

// ---- Summaries -----------------------------------------------------------------------

void QlOrcMetadata::UpdateRegister()
{
    // This return and the next one leave before the commit, so the elements stay uncommitted in
    // both cases.
    if (!Connection(true))
        return;
    if (!m_pCurDataset) {
        QL_LOG(LogError, kMsgMissing);
        return;
    }
    // Noted before Open is called, because afterwards it could not be told whether the caller or
    // this method opened the dataset.
    const bool wasOpen = m_pCurDataset->IsOpen() != 0;
    // Open is tried just when the dataset is closed. If it fails no summary is written, but the
    // commit below still keeps the elements.
    if (wasOpen || m_pCurDataset->Open()) {
        // Topology datasets are summarised in the vector table. A dataset that is neither vector,
        // topology nor raster gets no summary.
        if (m_pCurDataset->IsVector() || m_pCurDataset->IsTopoDataset())
            UpdateVectorRegister();
        else if (m_pCurDataset->IsRaster())
            UpdateRasterRegister();
        // A dataset the caller had opened stays open.
        if (!wasOpen)
            m_pCurDataset->Close();
    }
    // The end of an import: its elements and summary.
    CommitUnlessInTrans();
}

void QlOrcMetadata::UpdateVectorRegister()
{
    QlOCIConnection* connection = Connection(true);
    if (!connection || !m_pCurDataset)
        return;
    Summary row(*m_pCurDataset);
    int32_t count = m_pCurDataset->GetObjectCount();
    QlString fieldInfos = "aa";
    OCIDate updated = ToOciDate(m_pCurDataset->GetDateLastUpdated());
    // Both texts name 12 placeholders in one order: name, table, type, count, four bounds, field
    // infos, creator, creation time, update time. A new column has to enter both texts at the same
    // place, and the bind positions after it move up.
    WriteSummary(connection, Qualified(m_strVectorRegTable), m_nCurDatasetID, m_nCurTileID,
                 "VnDatasetName=:VnDatasetName, VnTableName=:VnTableName, VnDatasetType =:VnDatasetType, "
                 "VnRecordCount=:VnRecordCount,VnLeft=:VnLeft,VnRight=:VnRight,VnTop=:VnTop,VnBottom=:VnBottom, "
                 "VnFieldInfos=:VnFieldInfos, VnCreator =:VnCreator,VnCreateTime =:VnCreateTime, "
                 "VnLastUpdateTime =:VnLastUpdateTime",
                 ":VnDatasetName, :VnTableName, :VnDatasetType,:VnRecordCount,:VnLeft, :VnRight, :VnTop, :VnBottom, "
                 ":VnFieldInfos, :VnCreator,:VnCreateTime,:VnLastUpdateTime",
                 [&](QlOCICursor& cursor) {
                     // BindHead fills 1 to 3 and 5 to 8; the lines below fill 4 and 9 to 12. The
                     // locals are captured by reference and live until WriteSummary returns.
                     row.BindHead(cursor);
                     cursor.BindByPos(4, &count, 4, &row.none, SQLT_INT);
                     row.BindText(cursor, 9, fieldInfos);
                     row.BindText(cursor, 10, row.creator);
                     row.BindDate(cursor, 11, row.created);
                     row.BindDate(cursor, 12, updated);
                 });
}

void QlOrcMetadata::UpdateRasterRegister()
{
    QlOCIConnection* connection = Connection(true);
    // The cast gives null when there is no current dataset or it is not a QlDatasetRaster; no
    // summary is written then.
    auto* raster = dynamic_cast<QlDatasetRaster*>(m_pCurDataset);
    if (!connection || !raster)
        return;
    Summary row(*raster);
    int32_t format = static_cast<int32_t>(raster->GetPixelFormat()), width = raster->GetWidth(),
            height = raster->GetHeight();
    double noValue = raster->GetNoValue();
    // Here the order has 13 positions: pixel format at 4, the bounds at 5 to 8, no-value, width
    // and height at 9 to 11, creator at 12, creation time at 13.
    WriteSummary(connection, Qualified(m_strRasterRegTable), m_nCurDatasetID, m_nCurTileID,
                 "VnDatasetName=:VnDatasetName, VnTableName=:VnTableName, VnDatasetType =:VnDatasetType, "
                 "VnPixelFormat=:VnPixelFormat,VnLeft=:VnLeft,VnRight=:VnRight,VnTop=:VnTop,VnBottom=:VnBottom, "
                 "VnNovalue=:VnNovalue, VnWidth=:VnWidth, VnHeight=:VnHeight,VnCreator =:VnCreator,"
                 "VnCreateTime =:VnCreateTime",
                 ":VnDatasetName, :VnTableName, :VnDatasetType,:VnPixelFormat,:VnLeft, :VnRight, :VnTop, :VnBottom, "
                 ":VnNovalue,:VnWidth, :VnHeight,:VnCreator,:VnCreateTime",
                 [&](QlOCICursor& cursor) {
                     row.BindHead(cursor);
                     cursor.BindByPos(4, &format, 4, &row.none, SQLT_INT);
                     cursor.BindByPos(9, &noValue, 8, &row.none, SQLT_FLT);
                     cursor.BindByPos(10, &width, 4, &row.none, SQLT_INT);
                     cursor.BindByPos(11, &height, 4, &row.none, SQLT_INT);
                     row.BindText(cursor, 12, row.creator);
                     row.BindDate(cursor, 13, row.created);
                 });
}

// ---- Deleting and refreshing ---------------------------------------------------------

bool QlOrcMetadata::DeleteMetadata(QlString datasetName, int tile)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    // InitDataset resolves the name; the dataset identifier and tile used by both deletes are read
    // from the current members after it.
    if (!InitDataset(datasetName, tile)) {
        QL_LOG(LogError, kMsgDatasetNotFound);
        return false;
    }
    int32_t id = m_nCurDatasetID, tileID = m_nCurTileID;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare("delete from " + Qualified(ElementTable()) + " where VnRID = :VnRID and VnTileID = :VnTileID ");
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &tileID, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        // The cursor is prepared again for the second statement, so the identifier and tile have
        // to be bound anew.
        cursor.Prepare("delete from " + Qualified(SummaryTable()) +
                       " where VnDatasetID = :VnDatasetID and VnTileID = :VnTileID ");
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.BindByPos(2, &tileID, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();
        // If the second delete fails, this restores the elements removed by the first. With a
        // transaction open, that decision is left to the caller.
        if (!InTrans())
            connection->TransRollBack();
        return false;
    }
    cursor.Close();
    // One commit covers both deletes, so elements and summary disappear together.
    CommitUnlessInTrans();
    return true;
}

bool QlOrcMetadata::RefreshDatasource()
{
    if (!Connection(true))
        return false;
    // A data source that is not open lists no dataset: every row would go.
    if (!m_pSrcDataSource->IsOpen()) {
        QL_LOG(LogError, kMsgSourceNotOpen);
        return false;
    }
    // The two results are not combined: the raster refresh runs whatever the vector refresh
    // returned.
    RefreshVectorRegister();
    RefreshRasterRegister();
    return true;
}

bool QlOrcMetadata::RefreshVectorRegister() { return RefreshRegister(true); }
bool QlOrcMetadata::RefreshRasterRegister() { return RefreshRegister(false); }

bool QlOrcMetadata::RefreshRegister(bool vector)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    const QlString elements = Qualified(vector ? m_strVectorTable : m_strRasterTable);
    const QlString summaries = Qualified(vector ? m_strVectorRegTable : m_strRasterRegTable);
    // The identifiers are collected first and the deletes run afterwards, so the element table is
    // not changed while it is being read. A dataset that has a summary but no elements is not
    // visited.
    std::vector<int32_t> ids;
    IntSlot id;
    // Either exception ends the reading: the identifiers read are refreshed.
    ReadRows(
        connection, "Select distinct(VNRID) from " + elements, [&](QlOCICursor& cursor) { id.Define(cursor, 1); },
        [&]() {
            if (std::find(ids.begin(), ids.end(), id.Value()) == ids.end())
                ids.push_back(id.Value());
        });
    for (int32_t rid : ids) {
        // With identifiers 3, 5 and 8 in the table and datasets 3 and 8 still in the source, just
        // the rows of 5 are deleted.
        if (FindSourceDataset(rid, vector))
            continue;
        // One bind list serves both deletes, as each has the identifier at position 1. Neither
        // names a tile, so the rows of all tiles go.
        QlArray<QlOCIBind> binds;
        binds.Add(IntBind(1, rid));
        // No CommitUnlessInTrans follows the loop; the test for an open transaction goes into the
        // last argument of each ExecUpdate instead.
        connection->ExecUpdate(("Delete from " + elements + " where VnRID = :VnRID").Cstr(), binds, __FILE__, __LINE__,
                               !InTrans());
        connection->ExecUpdate(("Delete from " + summaries + " where VnDatasetID = :VnDatasetID").Cstr(), binds,
                               __FILE__, __LINE__, !InTrans());
    }
    return true;
}

// ---- Finding datasets ----------------------------------------------------------------

bool QlOrcMetadata::FindDatasets(const QlString& sql, const std::function<void(QlOCICursor&)>& bind, bool vector,
                                 bool strict, QlDatasetTierNames& result) const
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    // The query builders return an empty text for a mode they do not serve or for missing
    // conditions, and that ends here.
    if (sql.IsEmpty()) {  // nothing to find by
        QL_LOG(LogError, kMsgMissing);
        return false;
    }
    IntSlot id, tile;
    const Rows read = ReadRows(
        connection, sql,
        [&](QlOCICursor& cursor) {
            // GetDatasetNames passes nullptr, as its queries have no placeholders; calling an
            // empty std::function would throw.
            if (bind)
                bind(cursor);
            id.Define(cursor, 1);
            tile.Define(cursor, 2);
        },
        [&]() {
            // Identifiers that name no dataset of this kind in the described source are passed
            // over without an error. A dataset found with two tiles gives two hits.
            if (QlDataset* dataset = FindSourceDataset(id.Value(), vector)) {
                QL_DATASET_TIER_NAME hit;
                hit.m_strDatasetName = dataset->GetName();
                hit.m_nTileID = tile.Value();
                result.Add(hit);
            }
        });
    // A broken read counts as success when strict is false. The hits added before the break stay
    // in result either way.
    return read == Rows::All || (read == Rows::Broken && !strict);
}

bool QlOrcMetadata::GetDatasetNames(QlDatasetTierNames& names)
{
    if (!Connection(true))
        return false;
    // The raster summaries are read just when the vector ones succeeded. If the raster part fails,
    // the vector names already appended remain.
    return FindDatasets("Select VNDATASETID, VnTileID from " + Qualified(m_strVectorRegTable), nullptr, true, true,
                        names) &&
           FindDatasets("Select VNDATASETID, VnTileID from " + Qualified(m_strRasterRegTable), nullptr, false, true,
                        names);
}

QlString QlOrcMetadata::BuildQueryBoundsSQL(QlRect2D bounds, QlArray<double>& values) const
{
    if (!m_pDesDataSource) {  // no schema to name the tables by
        QL_LOG(LogError, kMsgMissing);
        return QlString();
    }
    auto part = [&](const QlString& table) {
        // The values are added in placeholder order: right, bottom, left, top. With bounds left
        // 10, right 20, bottom 30, top 40, a summary from left 20 to 25 and bottom 32 to top 35 is
        // found, since 20 <= 20, 35 >= 30, 25 >= 10 and 32 <= 40. With its left at 21 it is not.
        // Top is taken as the larger y value.
        values.Add(bounds.right);
        values.Add(bounds.bottom);
        values.Add(bounds.left);
        values.Add(bounds.top);
        return "Select VnDatasetID, VnTileID from " + Qualified(table) +
               " where VnLeft <= :VnRight AND VnTop >= :VnBottom AND VnRight >= :VnLeft AND VnBottom <= :VnTop ";
    };
    switch (m_nQueryMode) {
    case QueryVector: return part(m_strVectorRegTable);
    case QueryRaster: return part(m_strRasterRegTable);
    case QueryBoth: {
        // The part runs twice, so values ends with eight doubles for the eight placeholders of the
        // joined query. Union returns a dataset and tile pair once even if both tables give it.
        const QlString vector = part(m_strVectorRegTable);
        return "(" + vector + ")" + "Union" + "(" + part(m_strRasterRegTable) + ")";
    }
    default: return QlString();
    }
}

QlString QlOrcMetadata::BuildQueryFilterSQL(const QlArray<QlString>& names, const QlArray<QlString>& values,
                                            bool fuzzy, QlArray<QlString>& binds) const
{
    if (!m_pDesDataSource) {
        QL_LOG(LogError, kMsgMissing);
        return QlString();
    }
    if (names.GetSize() != values.GetSize()) {
        QL_LOG(LogError, kMsgFilterSizes);
        return QlString();
    }
    // Each pair becomes its own select and intersect keeps the dataset and tile pairs found by all
    // of them, so the matches may lie in different elements. Names a, b with values 1, 2 give two
    // selects and the binds a, 1, b, 2.
    auto part = [&](const QlString& table) {
        QlString sql;
        for (int i = 0; i < names.GetSize(); ++i) {
            if (i)
                sql += " intersect ";
            sql += "Select VnRID, VnTileID from " + Qualified(table) + " where VnEName = :VnEName and VnEValue " +
                   (fuzzy ? "like" : "=") + " :VnEValue";
            binds.Add(names[i]);
            // A fuzzy value 12 is bound as %12%. Because of like, a % or _ within the value also
            // works as a wildcard.
            binds.Add(fuzzy ? "%" + values[i] + "%" : values[i]);
        }
        return sql;
    };
    switch (m_nQueryMode) {
    case QueryVector: return part(m_strVectorTable);
    case QueryRaster: return part(m_strRasterTable);
    case QueryBoth: {
        // As with the bounds, the second part appends its own binds: two pairs give eight texts in
        // this mode.
        const QlString vector = part(m_strVectorTable);
        return "(" + vector + ")" + "Union" + "(" + part(m_strRasterTable) + ")";
    }
    default: return QlString();
    }
}

bool QlOrcMetadata::QueryDTsWithFilterSub(QlArray<QlString> names, QlArray<QlString> values,
                                          QlDatasetTierNames& result, unsigned char fuzzy)
{
    if (!Connection(true))
        return false;
    if (names.GetSize() != values.GetSize()) {
        QL_LOG(LogError, kMsgFilterSizes);
        return false;
    }
    // The bind function passes the addresses of these strings, so the array has to stay alive and
    // unchanged until FindDatasets returns.
    QlArray<QlString> texts;
    const QlString sql = BuildQueryFilterSQL(names, values, fuzzy != 0, texts);
    short none = 0;
    // The kind comes from the mode: QueryVector looks the identifiers up as vector datasets, any
    // other mode as raster. The read is strict, so a server error midway makes the search fail.
    return FindDatasets(
        sql,
        [&](QlOCICursor& cursor) {
            for (int i = 0; i < texts.GetSize(); ++i)
                cursor.BindByPos(i + 1, const_cast<char*>(texts[i].Cstr()), texts[i].GetLength() + 1, &none,
                                 SQLT_STR);
        },
        m_nQueryMode == QueryVector, true, result);
}

bool QlOrcMetadata::QueryDTsWithBoundsSub(QlRect2D bounds, QlDatasetTierNames& result)
{
    if (!Connection(true))
        return false;
    // Filled by the builder and bound by address, so it must outlive the FindDatasets call.
    QlArray<double> values;
    const QlString sql = BuildQueryBoundsSQL(bounds, values);
    short none = 0;
    // Unlike the filter search this one is not strict: a read that breaks off still returns true,
    // with the hits found so far.
    return FindDatasets(
        sql,
        [&](QlOCICursor& cursor) {
            for (int i = 0; i < values.GetSize(); ++i)
                cursor.BindByPos(i + 1, &values[i], 8, &none, SQLT_FLT);
        },
        m_nQueryMode == QueryVector, false, result);
}

}  // namespace Qel
