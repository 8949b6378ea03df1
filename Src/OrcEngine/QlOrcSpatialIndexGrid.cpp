// QlOrcSpatialIndex: the dynamic grid (index kind 5). The grid table
// VN_GDX_<dataset ID> in the dataset's schema holds a row per cell of each
// record's geometry (QlGeoOperator::ComputeGrid chooses the level and the
// cells) with the record's rectangle; the registry row of VnDynamicIndex
// keeps the grid's parameters.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlProgress.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGridRows.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlTINBlock.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgTitle = 11025;
const int kMsgNotOpened = 29577;
const int kMsgBadType = 24334;
// "正在处理" in the GBK code page.
const char kProcessing[] = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";
// A full gathering of 1048576 rows therefore goes out in 1049 array executions, the last one
// holding 576 rows.
const size_t kInsertRows = 1000;
// The build gathers up to this many rows and writes them in the order of
// their cells, so that a cell's rows lie together in the table.
const size_t kSortedRows = size_t(1) << 20;
// The batch is kBufferBytes / slot kept between 1 and this cap. A slot of 256 bytes would give
// 81920 rows and is cut to 8192; a slot of 1048576 bytes gives 20.
const int kMostBatch = 8192;
const int kBufferBytes = 20971520;
// A geometry slot holds at least this many bytes, whatever the register says.
const int kLeastSlot = 256;

// Tells whether the data source has a transaction running. In that case a failed build leaves the
// rollback to whoever started it.
bool InTrans(const QlOrcDatasetVector& d) { return d.GetDataSource() && d.GetDataSource()->IsTransStarted(); }

// The name must stay in upper case: the build compares it as it stands with all_tables, where
// Oracle keeps unquoted names in upper case.
QlString GridTable(int id)
{
    QlString t;
    t.Format("VN_GDX_%d", id);
    return t;
}

// The grid's parameters as ComputeGrid takes them.
struct Grid {
    // The members are filled by brace lists in this order, here and in AddGridRows, so reordering
    // them would silently mix up sizes and ratio.
    QlPoint2D origin;
    double sizes[3];
    double ratio;

    // The geometry's cells, the inner ones first; none when it cannot be
    // placed.
    void Cells(QlGeometry* g, std::vector<QlPoint>& out) const
    {
        QlGeoOperator::ComputeGridCells(g, origin, sizes, ratio, out);
    }
};

// Grid rows with the indicators of one execution of the prepared insert.
struct GridRows : QlGridRows {
    // One execution of the prepared insert for all rows.
    void Insert(QlOCICursor& cursor) { InsertRange(cursor, *this, 0, Size(), present); Clear(); }
    // One indicator per row, shared by all seven columns, since none of them is ever null.
    std::vector<short> present;

    // Rows first to first + count in one array execution.
    static void InsertRange(QlOCICursor& cursor, QlGridRows& rows, size_t first, size_t count,
                            std::vector<short>& present)
    {
        // Oracle refuses an insert executed for zero rows, so an empty range stops here.
        if (count == 0)
            return;
        // An indicator of 0 marks the value as not null.
        present.assign(count, 0);
        // The insert names no columns, so positions 1 to 3 (ID, cell x, cell y) and 4 to 7 (the
        // rectangle) must follow the column order of the Create table statement.
        int32_t* ints[3] = {rows.ids.data() + first, rows.xs.data() + first, rows.ys.data() + first};
        double* doubles[4] = {rows.w.data() + first, rows.n.data() + first, rows.e.data() + first,
                              rows.s.data() + first};
        // The binds hold addresses, which move with first, so each range binds again. The vectors
        // must not grow between here and Execute.
        for (int k = 0; k < 3; ++k)
            cursor.BindByPos(k + 1, ints[k], 4, present.data(), SQLT_INT);
        for (int k = 0; k < 4; ++k)
            cursor.BindByPos(k + 4, doubles[k], 8, present.data(), SQLT_FLT);
        cursor.Execute(static_cast<int>(count), __FILE__, __LINE__);
    }
};

// How the build reads the records of a dataset type.
enum class Reading { None, Points, Geometries, Cad };

// Picks how the records are read and, where one class fits the whole dataset, creates the one
// object that is loaded again for each record. For Cad and None the pointer stays as it was, and
// the Cad loop creates objects by each record's own type.
Reading ReadingOf(int type, std::unique_ptr<QlGeometry>& geometry)
{
    switch (type) {
    case 1:
    case 137:
        geometry.reset(new QlGeoPoint);
        return Reading::Points;
    case 3:
    case 4:
        geometry.reset(new QlGeoLine);
        return Reading::Geometries;
    case 5:
        geometry.reset(new QlGeoRegion);
        return Reading::Geometries;
    case 7:
        geometry.reset(new QlGeoText);
        return Reading::Geometries;
    case 35:
        geometry.reset(new QlGeoLineM);
        return Reading::Geometries;
    case 155:
        geometry.reset(new QlTINBlock);
        return Reading::Geometries;
    case 149:
        return Reading::Cad;
    default:
        return Reading::None;
    }
}

}  // namespace

// Drops the old grid, creates an empty table and its index, reads all records through one cursor
// while writing their cells through another, then registers the parameters. The dataset's record
// takes the new values only at the end. Everything that can be refused is tested before the drop,
// because the old grid cannot be brought back after it.
bool QlOrcSpatialIndex::BuildSpatialIndexDynamic(QlSpatialIndexInfo& info)
{
    QlOrcDatasetVector* d = Target();
    if (!d || info.m_nIndexType != IndexDynamicGrid)
        return false;
    if (!d->IsOpen() && !d->Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return false;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return false;
    const bool inTrans = InTrans(*d);
    // Refused before the old grid is dropped: it stays in use.
    std::unique_ptr<QlGeometry> geometry;
    // For Cad, geometry is still null after this call.
    const Reading reading = ReadingOf(static_cast<int>(d->GetType()), geometry);
    if (reading == Reading::None) {
        QL_LOG(LogError, kMsgBadType);
        return false;
    }
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgTitle);
    }
    const QlString schema = d->GetSchema(), table = d->GetTableName(), t = GridTable(d->GetID());
    // Not const, because the binds of the registry's delete and insert both take its address.
    int32_t datasetID = d->GetID();
    QlString sql;
    {
        // The catalog holds unquoted names in upper case, so the schema is raised to match;
        // GridTable already gives such a name.
        QlString owner = schema, name = t;
        owner.MakeUpper();
        QlArray<QlOCIBind> binds;
        // SQLT_STR values end with a zero byte, hence the length plus one.
        binds.Add(QlOCIBind(0, SQLT_STR, 1, owner.GetLength() + 1, nullptr, const_cast<char*>(owner.Cstr()), "OWNER"));
        binds.Add(QlOCIBind(0, SQLT_STR, 2, name.GetLength() + 1, nullptr, const_cast<char*>(name.Cstr()), "TNAME"));
        const unsigned int n = connection->ExecStatCount(
            " select count(*) from all_tables where owner = :OWNER and table_name = :TNAME", binds, __FILE__,
            __LINE__);
        // Without the drop the Create below would meet an existing name. Dropping the table also
        // takes its index along, which frees the name idx_VN_GDX_<ID>.
        if (n > 0) {
            sql.Format("Truncate Table %s.%s", schema.Cstr(), t.Cstr());
            connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
            sql.Format("Drop table %s.%s", schema.Cstr(), t.Cstr());
            connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        }
    }
    // The dataset's old registry row goes whether or not the table was there.
    {
        QlArray<QlOCIBind> binds;
        // Removing the row first keeps the dataset to a single registry row once the insert at the
        // end has run.
        binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &datasetID, "VnDatasetID"));
        sql.Format("Delete from %s.VnDynamicIndex where VnDatasetID = :VnDatasetID", schema.Cstr());
        connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
    }
    // Number(38,16) leaves 22 digits before the decimal point and 16 after it.
    sql.Format("Create table %s.%s(VnOID INT Default 0 NOT NULL,VnGX int Default 0 NOT NULL,VnGY int Default 0 NOT "
               "NULL,VnGW Number(38,16) DEFAULT 0 NOT NULL,VnGN Number(38,16) DEFAULT 0 NOT NULL,VnGE Number(38,16) "
               "DEFAULT 0 NOT NULL,VnGS Number(38,16) DEFAULT 0 NOT NULL)",
               schema.Cstr(), t.Cstr());
    connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
    // The index leads with the cell and holds all seven columns, so a search by cell can be
    // answered from it without reading the table.
    sql.Format("Create Index %s.idx_%s ON %s.%s (VnGX, VnGY, VnGW, VnGN, VnGE, VnGS, VnOID)", schema.Cstr(), t.Cstr(),
               schema.Cstr(), t.Cstr());
    // The statements above end the transaction on the server (DDL): from
    // here a failure leaves no grid, and a grid that was in use is
    // registered as no index.
    const bool gridInUse = d->GetInfo()->m_nIndexType == IndexDynamicGrid;
    // Shared way out after the drop. When another kind of index was in use, the dataset's record
    // has not been touched yet and BuildSpatialIndex keeps that index; only a lost grid is
    // registered as gone.
    auto failed = [&] {
        if (!inTrans)
            connection->TransRollBack();
        if (gridInUse)
            RegisterNoIndex(true);
        return false;
    };
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0)) {
        return failed();
    }

    const Grid grid{info.m_gridOrigin, {info.m_dGridSize1, info.m_dGridSize2, info.m_dGridSize3}, info.m_dGridFactor};
    // The count serves the progress display alone; the reading does not stop at it.
    const long long total = std::max(0, d->GetObjectCount());
    // Takes the largest geometry size the dataset reports, and at least kLeastSlot. The batch size
    // and the length test in the loop both rest on this value.
    const int slot = std::max(d->GetMaxGeoSize(), kLeastSlot);
    const int batch = std::max(1, std::min(kBufferBytes / slot, kMostBatch));
    const size_t b = static_cast<size_t>(batch);
    // SQLT_LVB puts a length of four bytes before the data, so a slot of 256 bytes takes 260, and
    // record 3 (counted from 0) starts at byte 780.
    const size_t stride = static_cast<size_t>(slot) + 4;
    std::vector<int32_t> ids(b), types(b);
    std::vector<double> xs(b), ys(b);
    std::vector<unsigned char> values(reading == Reading::Points ? 0 : stride * b);
    // One block of b indicators per column: those of the second column start at b, those of the
    // third at 2 * b.
    std::vector<short> indicators(4 * b);
    if (reading == Reading::Points)
        sql.Format("Select VnID, VnX, VnY from %s.%s", schema.Cstr(), table.Cstr());
    else if (reading == Reading::Cad)
        sql.Format("Select VnID, VnGeometry, VnGeoType from %s.%s", schema.Cstr(), table.Cstr());
    else
        sql.Format("Select VnID, VnGeometry from %s.%s", schema.Cstr(), table.Cstr());
    QlString insert;
    insert.Format("Insert into %s.%s values(:VnID, :VnGridX, :VnGridY,:VnSdriW, :VnSdriN, :VnSdriE, :VnSdriS)",
                  schema.Cstr(), t.Cstr());
    // Two cursors, because rows are inserted while the select is still being fetched.
    QlOCICursor reader(connection), writer(connection);
    GridRows rows;
    std::vector<QlPoint> cells;
    // Type of the object now in geometry, used for Cad records only.
    int cadType = -1;
    try {
        reader.Open();
        reader.Prepare(sql);
        reader.DefineByPos(1, ids.data(), 4, indicators.data(), SQLT_INT);
        if (reading == Reading::Points) {
            reader.DefineByPos(2, xs.data(), 8, &indicators[b], SQLT_FLT);
            reader.DefineByPos(3, ys.data(), 8, &indicators[2 * b], SQLT_FLT);
        } else {
            reader.DefineByPos(2, values.data(), static_cast<int>(stride), &indicators[b], SQLT_LVB);
            if (reading == Reading::Cad)
                reader.DefineByPos(3, types.data(), 4, &indicators[2 * b], SQLT_INT);
        }
        writer.Open();
        writer.Prepare(insert);
        // Zero iterations run the select without fetching, so the rows arrive through FetchBatch
        // into the buffers defined above.
        reader.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        // Every row the statement gives, whatever the register counts.
        for (bool last = false; !last;) {
            // The loop tests last only after the batch is worked through, so the rows delivered
            // together with the end mark are still indexed.
            const int got = reader.FetchBatch(batch, read, last);
            for (int i = 0; i < got; ++i) {
                const size_t at = static_cast<size_t>(i);
                // Position in the whole read, counted from 1: with 8192 rows already read, i = 2
                // gives 8195.
                const long long k = read + i + 1;
                if (reading != Reading::Points && progress.IsShow() && i % 50 == 0) {
                    QlString message;
                    message.Format("%s%lld/%lld...", kProcessing, k, total);
                    progress.SetMessage(message);
                    // Dividing by the larger of total and k keeps the result at 100 or less and
                    // avoids a division by zero: total 0 with k 1 gives 100, total 200 with k 50
                    // gives 25.
                    progress.SetProgressPos(static_cast<int>(std::min<long long>(100, k * 100 / std::max(total, k))));
                }
                // Records with a null ID, coordinate or geometry are passed over and get no grid
                // rows; the build goes on.
                if (indicators[at] < 0)
                    continue;
                QlGeometry* g = nullptr;
                if (reading == Reading::Points) {
                    if (indicators[b + at] < 0 || indicators[2 * b + at] < 0)
                        continue;
                    static_cast<QlGeoPoint*>(geometry.get())->SetPoint(QlPoint2D(xs[at], ys[at]));
                    g = geometry.get();
                } else {
                    if (indicators[b + at] < 0)
                        continue;
                    const unsigned char* value = &values[at * stride];
                    uint32_t length = 0;
                    // Copied rather than read through a pointer, since an odd slot size leaves the
                    // length at an unaligned address.
                    std::memcpy(&length, value, 4);
                    // A length beyond the slot would make the stream run into the next record's
                    // bytes. Values of 8 bytes or fewer are skipped as well.
                    if (length <= 8 || length > static_cast<uint32_t>(slot))
                        continue;
                    if (reading == Reading::Cad) {
                        if (indicators[2 * b + at] < 0)
                            continue;
                        // A run of records of one type shares one object. The null test covers the
                        // first record and a type for which the factory gave nothing.
                        if (types[at] != cadType || !geometry) {
                            geometry.reset(QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(types[at])));
                            cadType = types[at];
                        }
                        if (!geometry)
                            continue;
                    }
                    QlMemoryStream stream;
                    // The stream starts behind the four length bytes and works on the fetch
                    // buffer, which stays unchanged until the next FetchBatch.
                    if (!stream.Open(QlStreamLoad, length, const_cast<unsigned char*>(value + 4)) ||
                        !geometry->Load(stream))
                        continue;
                    g = geometry.get();
                }
                grid.Cells(g, cells);
                const QlRect2D bounds = g->GetBounds();
                // Each cell becomes a row of its own with the same ID and rectangle, so a record
                // spread over 6 cells gives 6 rows.
                rows.Add(ids[at], cells, bounds);
                // Tested after a whole record, so the gathering can pass the limit by the cells of
                // the last one. InsertGridRows empties rows for the next round.
                if (rows.Size() >= kSortedRows) {
                    rows.SortByCell();
                    InsertGridRows(writer, rows, kInsertRows);
                }
            }
            // Raised only after the batch, because k above counts from its old value.
            read += got;
        }
        // Writes what is left below the limit; with nothing left InsertGridRows does nothing.
        rows.SortByCell();
        InsertGridRows(writer, rows, kInsertRows);
        reader.Close();
        writer.Close();
    } catch (QlException&) {
        // Both cursors are closed before failed() rolls back.
        d->CheckError();
        reader.Close();
        writer.Close();
        return failed();
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);

    QlString registryName;
    // Differs from GridTable only in case, which Oracle ignores in unquoted names.
    registryName.Format("Vn_Gdx_%d", d->GetID());
    // The order must match the labels below, which take positions 3 to 8 of the insert.
    double parameters[6] = {info.m_gridOrigin.x, info.m_gridOrigin.y, info.m_dGridFactor,
                            info.m_dGridSize1,   info.m_dGridSize2,   info.m_dGridSize3};
    {
        QlArray<QlOCIBind> binds;
        binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &datasetID, "VnDatasetID"));
        binds.Add(QlOCIBind(0, SQLT_STR, 2, registryName.GetLength() + 1, nullptr,
                            const_cast<char*>(registryName.Cstr()), "VnIndexTableName"));
        const char* labels[6] = {"VnCenterPntX", "VnCenterPntY", "VnGridRatio", "VnGrid0", "VnGrid1", "VnGrid2"};
        for (int k = 0; k < 6; ++k)
            binds.Add(QlOCIBind(0, SQLT_FLT, k + 3, 8, nullptr, &parameters[k], labels[k]));
        sql.Format("Insert into %s.VnDynamicIndex values(:VnDatasetID, :VnIndexTableName, :VnCenterPntX, "
                   ":VnCenterPntY, :VnGridRatio, :VnGrid0, :VnGrid1, :VnGrid2)",
                   schema.Cstr());
        connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, inTrans ? 0 : 1);
    }
    // From here on the upkeep works with these values: AddGridRows reads them to place edited
    // records, so they must be the ones the table was built with. ReBuildSpatialIndex starts from
    // them too.
    QlDatasetVectorInfo& record = *d->GetInfo();
    record.SetIndexType(IndexDynamicGrid);
    record.m_dGridSize1 = info.m_dGridSize1;
    record.m_dGridSize2 = info.m_dGridSize2;
    record.m_dGridSize3 = info.m_dGridSize3;
    record.m_dGridRatio = info.m_dGridFactor;
    record.m_gridOrigin = info.m_gridOrigin;
    return SaveIndexInfo() != 0;
}

// Keeps the grid in step with one edited record: action 1 adds its rows, 16 deletes them, 8
// deletes and adds again. Other actions leave the grid alone and count as success.
bool QlOrcSpatialIndex::UpdateDynamicIdx(int id, int action, QlGeometry* geometry)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return false;
    if (action != 1 && action != 8 && action != 16)
        return true;
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return false;
    // Tested before the delete, so a change without a geometry does not cost the record its old
    // rows.
    if ((action == 1 || action == 8) && !geometry)
        return false;
    const QlString schema = d->GetSchema(), t = GridTable(d->GetID());
    if (action == 16 || action == 8) {
        // The id argument counts for a deletion only; the other actions take the ID from the
        // geometry.
        int32_t gone = action == 16 ? id : geometry->GetID();
        QlArray<QlOCIBind> binds;
        binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &gone, "VnOID"));
        QlString sql;
        sql.Format("Delete from %s.%s where VnOID = :VnOID", schema.Cstr(), t.Cstr());
        // Stopping here keeps a change from adding new rows beside old ones that were not deleted.
        if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0))
            return false;
        if (action == 16)
            return true;
    }
    GridRows rows;
    AddGridRows(geometry->GetID(), geometry, rows);
    // A geometry that falls in no cell is no failure. After action 8 the record then simply has no
    // rows in the grid.
    if (rows.Empty())
        return true;
    QlOCICursor cursor(connection);
    try {
        PrepareGridInsert(cursor);
        // All rows of the record go in one execution, unlike the chunks of the build.
        rows.Insert(cursor);
        cursor.Close();
    } catch (QlException&) {
        // The edit that called decides what becomes of its work.
        d->CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

// Leaves the cursor open and prepared for InsertGridRows or GridRows::Insert; closing it is up to
// the caller. With no return value, a missing dataset is reported by an exception.
void QlOrcSpatialIndex::PrepareGridInsert(QlOCICursor& cursor)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        throw QlCursorGeneralException(0, "no dataset", __FILE__, __LINE__);
    QlString insert;
    insert.Format("Insert into %s.%s values(:VnID, :VnGridX, :VnGridY,:VnSdriW, :VnSdriN, :VnSdriE, :VnSdriS)",
                  d->GetSchema().Cstr(), GridTable(d->GetID()).Cstr());
    cursor.Open();
    cursor.Prepare(insert);
}

// Appends the rows of one geometry without writing them, so a caller can gather several records
// before one InsertGridRows. A missing dataset or geometry adds nothing.
void QlOrcSpatialIndex::AddGridRows(int id, QlGeometry* geometry, QlGridRows& rows) const
{
    if (!m_pDataset || !geometry)
        return;
    // Uses the stored parameters, not those of a build in progress; cells worked out with other
    // sizes would not match the rows already in the table.
    const QlDatasetVectorInfo& record = *m_pDataset->GetInfo();
    const Grid grid{record.m_gridOrigin, {record.m_dGridSize1, record.m_dGridSize2, record.m_dGridSize3},
                    record.m_dGridRatio};
    std::vector<QlPoint> cells;
    grid.Cells(geometry, cells);
    rows.Add(id, cells, geometry->GetBounds());
}

// Writes the rows in their present order in pieces: 2500 rows with a chunk of 1000 go as 1000,
// 1000 and 500. The cursor must hold the prepared grid insert.
void QlOrcSpatialIndex::InsertGridRows(QlOCICursor& cursor, QlGridRows& rows, size_t chunk)
{
    std::vector<short> present;
    // A chunk of 0 is taken as 1, as the loop would otherwise never advance.
    for (size_t first = 0; first < rows.Size(); first += std::max<size_t>(chunk, 1))
        GridRows::InsertRange(cursor, rows, first, std::min(std::max<size_t>(chunk, 1), rows.Size() - first),
                              present);
    // Reached only when each piece went through; after an exception the rows are still there.
    rows.Clear();
}

}  // namespace Qel
