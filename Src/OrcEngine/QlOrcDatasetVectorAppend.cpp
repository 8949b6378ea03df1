// QlOrcDatasetVector: Append, the bulk load of any provider's recordset into
// the dataset's table with array inserts. Fields meet by name; the new
// records take identifiers drawn from the dataset's sequence, one statement
// for several batches, so that other writers of the table (an edit recordset's AddNew, a
// second append) keep drawing unique ones; the sequence is kept. The keys,
// bounds and measures of the rows are computed here, the library tile and
// the dynamic grid are kept, and the register row follows by one bound
// statement at the end.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlProgress.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGridRows.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcSpatialIndex.h"
#include "Project/QlPrjCoordSys.h"

#include "Engine/QlDBRTree.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoRecordset = 29300;
const int kMsgNotOpened = 29577;
const int kMsgCannotUpdate = 29564;
const int kMsgNoRecords = 29769;
const int kMsgNoGeometry = 24439;
const int kMsgTypeRefused = 24408;
const int kMsgNoStatement = 29103;
const int kMsgTitle = 11026;
const int kMsgUnboundField = 39880;
const int kMsgEndStep = 39881;
const int kMsgSourceFailed = 39882;
const int kMsgNoIdentifiers = 39883;

// "正在处理" in the GBK code page.
const char kProcessing[] = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";
// A slot starts with the 4-byte length, so a geometry of up to 65532 saved bytes fits; a longer
// one takes the stub and later update in Append.
const int kGeometrySlot = 65536;
const size_t kGridRows = 8192;
const int kOutsideKeyLevel = 5;

// How Append treats a destination type.
enum class Kind { Tabular, Point, Point3D, Line, Region, Text, Cad, None };

// Kind::None means that Append refuses the destination before it touches the table. A type added
// here also needs its fixed columns, and the matching Put calls in the row loop of Append, in the
// same order.
Kind KindOf(int type)
{
    switch (type) {
    case 0:
        return Kind::Tabular;
    case 1:
        return Kind::Point;
    case 101:
    case 137:
        return Kind::Point3D;
    case 3:
    case 4:
    case 35:
    case 103:
        return Kind::Line;
    case 5:
        return Kind::Region;
    case 7:
        return Kind::Text;
    case 149:
        return Kind::Cad;
    default:
        return Kind::None;
    }
}

// Points keep their coordinates in plain columns and tabular rows have no geometry, so those kinds
// get neither a VnGeometry column nor the second pass for large forms.
bool HasGeometryColumn(Kind k) { return k != Kind::Tabular && k != Kind::Point && k != Kind::Point3D; }

// Two different field types match only inside one group; 0 means no group, so such a type meets
// only its own kind. For example 3 into 4 matches (both group 2), while 1 into 3 does not.
int GroupOf(int type)
{
    if (type == 6 || type == 7)
        return 1;
    if (type >= 2 && type <= 4)
        return 2;
    if (type == 10 || type == 12)
        return 3;
    return 0;
}

// The slot of a destination field type and its call-interface type; 0: no
// bind.
int SlotOf(const QlFieldInfo& field, unsigned short& ociType)
{
    switch (static_cast<int>(field.m_nType)) {
    case 1:
    case 3:
    case 4:
        ociType = SQLT_INT;
        return 4;
    case 5:
    case 6:
    case 7:
    case 20:
        ociType = SQLT_FLT;
        return 8;
    case 8:
    case 22:
    case 23:
        ociType = SQLT_ODT;
        return 8;
    case 10:
        ociType = SQLT_STR;
        return std::max(0, static_cast<int>(field.m_nSize)) + 2;
    case 127:
        ociType = SQLT_STR;
        return 2 * std::max(0, static_cast<int>(field.m_nSize)) + 2;
    case 12:
        ociType = SQLT_STR;
        return QlOrcDatasetVector::kMemoSlot;
    default:
        return 0;
    }
}

// One bound column of the batch: its slots follow each other in the batch
// buffer from offset, its indicators in their own array.
struct Column {
    Column(const QlString& n, int s, unsigned short t) : name(n), slot(s), type(t) {}
    QlString name;
    int slot;
    unsigned short type;
    size_t offset = 0;
    std::vector<short> indicators;
};

// A geometry too long for its batch slot, kept whole until all batches are in. The key is copied
// from the row at once, but id stays 0 until the batch has drawn its identifiers.
struct LargeGeometry {
    int32_t id;
    int32_t key;
    std::vector<unsigned char> form;  // the 4-byte length, then the bytes
};

// The batch: every column's slots, column after column.
class Batch {
public:
    // Columns lie one after another, each with room for all rows. With 128 rows a VnID column
    // takes bytes 0 to 511 and an 8-byte column after it starts at 512. Call it after the last
    // column is added and before Bind, since it sets the offsets and allocates the memory that
    // Bind hands out.
    void Lay(std::vector<Column>& columns, int rows)
    {
        size_t offset = 0;
        for (Column& c : columns) {
            c.offset = offset;
            offset += static_cast<size_t>(c.slot) * static_cast<size_t>(rows);
            c.indicators.assign(static_cast<size_t>(rows), 0);
        }
        m_buffer.assign(offset, 0);
    }
    // The slots cleared for the next batch, but a long binary column's:
    // each of its rows is framed by the length written before its bytes,
    // and clearing its 64 KB slots cost more than the rest of the batch.
    void Clear(std::vector<Column>& columns)
    {
        // Everything is overwritten in place and nothing is reallocated, so the addresses bound
        // once stay good for every batch. The indicators are reset for the long binary column too;
        // otherwise a null left by one batch would blank the same row of the next.
        for (Column& c : columns) {
            if (c.type != SQLT_LVB)
                std::fill_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(c.offset),
                            static_cast<size_t>(c.slot) * c.indicators.size(), 0);
            std::fill(c.indicators.begin(), c.indicators.end(), 0);
        }
    }
    unsigned char* Slot(const Column& c, int row)
    {
        return m_buffer.data() + c.offset + static_cast<size_t>(row) * static_cast<size_t>(c.slot);
    }
    void Bind(QlOCICursor& cursor, std::vector<Column>& columns)
    {
        // Position i + 1 is the column's place in the vector, so the order of the columns must be
        // the order of the placeholders in the statement. The slot size given with each bind is
        // also the step from one row to the next.
        for (size_t i = 0; i < columns.size(); ++i)
            cursor.BindByPos(static_cast<int>(i) + 1, m_buffer.data() + columns[i].offset, columns[i].slot,
                             columns[i].indicators.data(), columns[i].type);
    }

private:
    std::vector<unsigned char> m_buffer;
};

// The bytes are copied because a slot may lie at any offset, aligned for T or not. The type of the
// argument decides how many bytes are written, so it must be 4 bytes wide for an SQLT_INT slot and
// a double for SQLT_FLT.
template <class T>
void Put(unsigned char* slot, T value)
{
    std::memcpy(slot, &value, sizeof value);
}

// The bind keeps the address of value, not its content, so the variable must outlive the
// statement's execution. The same holds for DoubleBind.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

QlOCIBind DoubleBind(int position, double& value, const char* name)
{
    return QlOCIBind(0, SQLT_FLT, position, 8, nullptr, &value, name);
}

// Identifiers from the dataset's sequence by one query over a temporary
// identifier table holding 1 to most: as many as the records still to come
// are expected to need (at least a batch's, at most most), so that a load
// takes one query for several batches. Identifiers drawn and not used stay
// unused. A sequence behind the table's largest identifier (rows written
// around it) is made to start after it once, at the first draw.
class IdentifierDraw {
public:
    IdentifierDraw(QlOrcDatasetVector& d, QlOrcDataSource* source) : m_d(d), m_source(source) {}
    ~IdentifierDraw() { Release(); }

    // Takes a temporary table and fills it; false without one (throws what
    // the cursor throws).
    bool Start(int most, int largest)
    {
        m_most = most;
        m_largest = largest;
        m_table = m_source ? m_source->GetFreeTempTableID() : -1;
        if (m_table < 0)
            return false;
        // The table is marked as taken before it is filled, and stays so until Release clears the
        // mark.
        m_source->SetTempTableEngrossedFlag(m_table, 1);
        QlOCIConnection* connection = m_d.GetConnection();
        QlString sql;
        sql.Format("Delete from %s.VnID_tmp%d", m_d.GetSchema().Cstr(), m_table);
        QlOCICursor cursor(connection);
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        // Both arrays are read when the statement executes, so they must live until then. The
        // numbers run from 1 without gaps, which lets Fetch get exactly n rows by asking for VnID
        // <= n.
        std::vector<int32_t> numbers(static_cast<size_t>(most));
        for (int i = 0; i < most; ++i)
            numbers[static_cast<size_t>(i)] = i + 1;
        std::vector<short> present(static_cast<size_t>(most), 0);
        sql.Format("Insert Into %s.VnID_tmp%d(VnID) Values(:VnID)", m_d.GetSchema().Cstr(), m_table);
        cursor.Prepare(sql);
        cursor.BindByPos(1, numbers.data(), 4, present.data(), SQLT_INT);
        cursor.Execute(most, __FILE__, __LINE__);
        cursor.Close();
        return true;
    }

    // count identifiers, ascending, of which expected (the records still to
    // come, this batch's included) are likely to be asked for; throws what
    // the cursor throws.
    bool Draw(int count, long long expected, std::vector<int32_t>& out)
    {
        out.clear();
        if (count <= 0)
            return true;
        if (static_cast<int>(m_pool.size()) < count) {
            // The pool is filled up to the expected need, but not beyond m_most. With m_most 1024,
            // an empty pool, count 128 and expected 3000, 1024 identifiers are fetched and serve
            // eight batches; with 40 expected and count 40, only 40 are fetched.
            const long long want = std::max<long long>(count, std::min<long long>(expected, m_most));
            const int more = static_cast<int>(std::min<long long>(want, m_most)) - static_cast<int>(m_pool.size());
            std::vector<int32_t> drawn;
            if (!Fetch(more, drawn))
                return false;
            // Fetch sorts, so front() is the smallest one drawn. If it is not above the table's
            // largest identifier, the whole draw is dropped, the sequence restarted and the same
            // number fetched again. With a largest of 500 and a draw starting at 120, the next
            // draw starts from 501.
            if (!m_checked) {
                m_checked = true;
                if (drawn.front() <= m_largest && (!Restart(m_largest + 1) || !Fetch(more, drawn)))
                    return false;
            }
            m_pool.insert(m_pool.end(), drawn.begin(), drawn.end());
        }
        // Identifiers leave from the front of the pool, so the rows of a load get them in the
        // order in which they were drawn.
        out.assign(m_pool.begin(), m_pool.begin() + count);
        m_pool.erase(m_pool.begin(), m_pool.begin() + count);
        return true;
    }

    void Release()
    {
        // m_table is -1 before Start, after a Start that found no table, and after a first
        // Release, so Append can call this itself and the destructor can call it again without
        // effect.
        if (m_table < 0)
            return;
        QlString sql;
        sql.Format("Delete from %s.VnID_tmp%d", m_d.GetSchema().Cstr(), m_table);
        m_d.GetConnection()->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        m_source->SetTempTableEngrossedFlag(m_table, 0);
        m_table = -1;
    }

private:
    bool Fetch(int count, std::vector<int32_t>& out)
    {
        out.assign(static_cast<size_t>(count), 0);
        QlString sql;
        // The query returns one row, and so one nextval, for each temporary row with VnID up to
        // count. This gets many identifiers in a single round of the statement.
        sql.Format("Select %s.%s.nextval from %s.VnID_tmp%d where VnID <= :VnCount", m_d.GetSchema().Cstr(),
                   m_d.GetSequenceName().Cstr(), m_d.GetSchema().Cstr(), m_table);
        int32_t n = count;
        short present = 0;
        std::vector<short> indicators(static_cast<size_t>(count), 0);
        QlOCICursor cursor(m_d.GetConnection());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &n, 4, &present, SQLT_INT);
        cursor.DefineByPos(1, out.data(), 4, indicators.data(), SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        bool last = false;
        const int got = cursor.FetchBatch(count, 0, last);
        cursor.Close();
        // A short result counts as failure, since the zeros left at the end of out would otherwise
        // become identifiers.
        if (got != count)
            return false;
        // Rows of a query without an ordering may come back in any order; Draw relies on the
        // smallest being first.
        std::sort(out.begin(), out.end());
        return true;
    }

    // The sequence made again to start at first (it lagged behind the
    // table).
    bool Restart(int first)
    {
        QlOCIConnection* connection = m_d.GetConnection();
        const QlString schema = m_d.GetSchema(), sequence = m_d.GetSequenceName();
        QlString sql;
        sql.Format("DROP SEQUENCE %s.%s", schema.Cstr(), sequence.Cstr());
        connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        sql.Format("CREATE SEQUENCE %s.%s START WITH %d", schema.Cstr(), sequence.Cstr(), first);
        return connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0) != 0;
    }

    QlOrcDatasetVector& m_d;
    QlOrcDataSource* m_source;
    int m_table = -1;
    int m_largest = 0;
    bool m_checked = false;
    int m_most = 0;
    std::vector<int32_t> m_pool;
};

}  // namespace

// The records pass in batches: read from the source into the column slots, given identifiers, then
// inserted by one array execute; oversized geometries and the register row follow after the last
// batch. Returns 1 when everything was read and registered, and also for a source without records.
// A 0 does not always mean that nothing was stored: if the source breaks off midway, the rows read
// until then are still inserted and committed.
unsigned char QlOrcDatasetVector::Append(QlRecordset* source, unsigned char, QlString tileName)
{
    if (!source) {
        QL_LOG(LogError, kMsgNoRecordset);
        return 0;
    }
    // A false from Open is an error only when the dataset is not open afterwards either.
    if (!Open() && !IsOpen()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    if (!CanUpdate()) {
        QL_LOG(LogError, kMsgCannotUpdate);
        return 0;
    }
    // Another provider may not know its count (-1) or answer 0 wrongly: the
    // records are read to the end; the count only shapes the progress.
    const int stated = source->GetRecordCount();
    if (stated <= 0 && (!source->MoveFirst() || source->IsEOF())) {
        QL_LOG(LogDebug, kMsgNoRecords);
        return 1;
    }
    QlDatasetVector* from = source->GetDataset();
    if (!from || !from->IsOpen())
        return 0;
    const int d = static_cast<int>(GetType()), s = static_cast<int>(from->GetType());
    // A tabular destination takes the fields of any source. For the others, a source with bit 1 of
    // its options set must have the same type, except that 149 takes every type and 3 also takes
    // 4; without that bit only a source of type 0 passes.
    if (d != 0) {
        if (!(static_cast<int>(source->GetOptions()) & 1)) {
            if (s != 0) {
                QL_LOG(LogError, kMsgNoGeometry);
                return 0;
            }
        } else if (!(s == d || d == 149 || (s == 4 && d == 3))) {
            QL_LOG(LogError, kMsgTypeRefused);
            return 0;
        }
    }
    const Kind kind = KindOf(d);
    if (kind == Kind::None) {
        QL_LOG(LogError, kMsgNoStatement);
        return 0;
    }
    QlOCIConnection* connection = GetConnection();
    QlOrcDataSource* orcSource = static_cast<QlOrcDataSource*>(m_pDataSource);
    if (!connection || !orcSource)
        return 0;

    QlRect2D sourceBounds;
    // The source dataset's stored bounds are used only when the recordset covers all its objects.
    // A filtered recordset or an unknown count has its bounds computed from the records, which
    // moves through them; the load therefore goes back to the first record later.
    if (stated > 0 && stated == from->GetObjectCount() && !from->GetBounds().IsNull()) {
        sourceBounds = from->GetBounds();
    } else {
        double minZ = 0, maxZ = 0;
        source->ComputeBounds(sourceBounds, minZ, maxZ);
    }
    const QlPrjCoordSys projection = m_pDataSource->GetPrjCoordSys();
    const bool lonLat = projection.GetTypeID() == PCS_EARTH_LONGITUDE_LATITUDE;
    const double axis = projection.GetGeoCoordSys().GetHorizonDatum().GetSpheroid().GetAxis();

    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgTitle);
    }

    // Field matching: by name, system fields aside, type 11 never.
    struct Pair {
        QlString sourceName;
        QlFieldInfo field;
    };
    std::vector<Pair> pairs;
    {
        QlFieldInfos fields;
        source->GetFieldInfos(fields);
        for (int i = 0; i < fields.GetSize(); ++i) {
            const QlFieldInfo& f = fields[i];
            if (f.IsSystemField())
                continue;
            QlFieldInfo mine;
            if (!GetFieldInfo(f.m_strName, mine))
                continue;
            // The types are compared as source (a) and destination (b). The destination's own
            // description is kept in the pair, because it decides the slot and the conversion,
            // while the source name is kept to read the value.
            const int a = static_cast<int>(f.m_nType), b = static_cast<int>(mine.m_nType);
            if (b == QlFieldInfo::LongBinary)
                continue;
            if (a == b || (GroupOf(a) != 0 && GroupOf(a) == GroupOf(b)))
                pairs.push_back({f.m_strName, mine});
        }
    }

    const IndexType indexKind = m_info.m_nIndexType;
    // The library tile of this append.
    long tile = -1;
    // One library record describes the whole append: the source bounds, the stated count and a
    // name. If any step fails, tile stays -1 and the rows are inserted without a tile number.
    if (indexKind == IndexLibTile && kind != Kind::Tabular) {
        QlOrcDatasetVector* library = LibraryDataset();
        if (library) {
            // With no records in the dataset, library entries of earlier loads describe nothing
            // any more.
            if (GetObjectCount() <= 0)
                library->Truncate();
            library->Open();
            QlQueryDef q;
            q.m_nQueryType = QlQueryDef::General;
            q.m_nOptions = static_cast<QlQueryDef::QueryOption>(3);
            q.m_nCursorType = QlQueryDef::OpenDynamic;
            // A filter that is never true gives a recordset without rows, which is enough to add
            // one.
            q.m_strFilter = "1<0";
            QlRecordset* r = library->Query(q);
            if (r) {
                QlGeoRegion region;
                region.Make(sourceBounds, 0);
                if (r->AddNew(&region, 0)) {
                    r->SetFieldValue("VnRecordCount", QlVariant(std::max(stated, 0)));
                    r->SetFieldValue("VnLibTileName", QlVariant(tileName.IsEmpty() ? from->GetName() : tileName));
                    tile = r->Update();
                }
                r->Close();
                library->ReleaseRecordset(r);
            }
        }
    }
    const bool withTile = HasFlag(0x10000) && indexKind == IndexLibTile && tile > 0 && kind != Kind::Tabular;

    // The new bounds: the dataset's (when it has records), the source's and
    // those of every geometry appended (a provider's stated bounds may lag).
    QlRect2D newBounds;
    bool bounded = false;
    // The first rectangle replaces newBounds and later ones are joined to it, so the value a
    // default rectangle happens to have never enters the result.
    auto grow = [&](const QlRect2D& r) {
        if (!bounded)
            newBounds = r;
        else
            newBounds.Union(r);
        bounded = true;
    };
    if (GetObjectCount() > 0)
        grow(m_info.m_bounds);
    if (!sourceBounds.IsNull())
        grow(sourceBounds);

    // The statement and its columns.
    std::vector<Column> columns;
    QlString names, values;
    // Adds a column to the batch, the name list and the placeholder list together, which keeps the
    // three in step. The row loop fills the slots by counting through the columns, so its Put
    // calls must follow the order of these calls.
    auto fixed = [&](const char* name, int slot, unsigned short type) {
        columns.push_back({name, slot, type});
        names += name;
        names += ",";
        values += ":";
        values += name;
        values += ",";
    };
    fixed("VnID", 4, SQLT_INT);
    switch (kind) {
    case Kind::Point:
    case Kind::Point3D:
        fixed("VnX", 8, SQLT_FLT);
        fixed("VnY", 8, SQLT_FLT);
        if (kind == Kind::Point3D)
            fixed("VnZ", 8, SQLT_FLT);
        break;
    case Kind::Line:
    case Kind::Region:
    case Kind::Text:
    case Kind::Cad:
        fixed("VnKey", 4, SQLT_INT);
        fixed("VnSdriW", 8, SQLT_FLT);
        fixed("VnSdriN", 8, SQLT_FLT);
        fixed("VnSdriE", 8, SQLT_FLT);
        fixed("VnSdriS", 8, SQLT_FLT);
        fixed("VnGranule", 8, SQLT_FLT);
        if (kind == Kind::Line)
            fixed("VnLength", 8, SQLT_FLT);
        if (kind == Kind::Region) {
            fixed("VnArea", 8, SQLT_FLT);
            fixed("VnPerimeter", 8, SQLT_FLT);
        }
        if (kind == Kind::Cad)
            fixed("VnGeoType", 4, SQLT_INT);
        break;
    default:
        break;
    }
    // The row loop jumps to this index to find the first matched field. It is taken before the
    // tile, which is written into the statement as a number and so has neither a column nor a bind
    // position.
    const size_t fixedCount = columns.size();
    if (withTile) {
        QlString literal;
        literal.Format("%ld,", tile);
        names += "VnLibTileID,";
        values += literal;
    }
    // Matched fields without a bind are left out of the statement.
    std::vector<Pair> bound;
    for (const Pair& p : pairs) {
        unsigned short type = 0;
        const int slot = SlotOf(p.field, type);
        if (slot == 0) {
            QL_LOG_NAMED(LogWarning, kMsgUnboundField, p.field.m_strName);
            continue;
        }
        bound.push_back(p);
        columns.push_back({p.field.m_strName, slot, type});
        names += p.field.m_strName + ",";
        values += ":" + p.field.m_strName + ",";
    }
    // VnGeometry comes last in the columns, so after the matched fields the row loop's index
    // points at it. The other branch cuts off the trailing comma, which here is followed by one
    // more name.
    const bool geometryColumn = HasGeometryColumn(kind);
    if (geometryColumn) {
        columns.push_back({"VnGeometry", kGeometrySlot, SQLT_LVB});
        names += "VnGeometry) ";
        values += ":VnGeometry) ";
    } else {
        names = names.Left(names.GetLength() - 1) + ") ";
        values = values.Left(values.GetLength() - 1) + ") ";
    }
    QlString insert;
    insert.Format(("Insert Into %s.%s (" + names + " Values (" + values).Cstr(), GetSchema().Cstr(),
                  m_strTableName.Cstr());

    // The geometry slots set the limit: 128 rows of 65536 bytes already make 8 MB, while rows of
    // points or plain fields are small enough for 1024.
    const int batchRows = kind == Kind::Tabular || kind == Kind::Point ? 1024 : 128;
    Batch batch;
    batch.Lay(columns, batchRows);

    CommitUnlessInTrans();

    // The key grid.
    QlTLQuadTree keys;
    bool keyed = false;
    int indexLevel = 0;
    // Only these two index kinds compute a key; in the others VnKey is written as 0 and the
    // register keeps its index level. The R-tree case takes the bounds of the loaded tree, or the
    // index bounds when there is none.
    if (indexKind == IndexRTree) {
        keys.SetEntireBounds(QlOrcSpatialIndex::KeyGrid(m_pRTree ? m_pRTree->GetBound() : GetIndexBounds()),
                             kOutsideKeyLevel);
        keyed = true;
        indexLevel = kOutsideKeyLevel;
    } else if (indexKind == IndexQuadTreeKey) {
        keys.SetEntireBounds(GetIndexBounds(), static_cast<short>(m_info.m_nIndexLevel));
        keyed = true;
        indexLevel = m_info.m_nIndexLevel;
    }
    const bool grid = indexKind == IndexDynamicGrid && kind != Kind::Tabular;
    QlOrcSpatialIndex spatialIndex(this);

    // Inside a transaction of the caller, this method neither commits nor rolls back; after a 0
    // the caller decides what becomes of the rows.
    const bool inTrans = InTrans() != 0;
    const QlDataCodec::CodecType codec =
        kind == Kind::Line || kind == Kind::Region ? GetCodecType() : QlDataCodec::encRaw;
    std::vector<LargeGeometry> large;
    // Starts from the known largest size, so an append can raise that value but not lower it.
    unsigned int largest = static_cast<unsigned int>(std::max(0, m_nMaxGeoSize));
    long long added = 0, read = 0;
    const long long shown = std::max(stated, 0);
    bool sourceFailed = false;
    QlOCICursor cursor(connection), gridCursor(connection);
    IdentifierDraw draw(*this, orcSource);
    std::vector<int32_t> ids;
    QlGridRows gridRows;
    // The grid rows of the batch name their records by row until the
    // identifiers are drawn.
    std::vector<int> largeRows;
    // Declared outside the try block so that the handler can delete the current one. It is set to
    // null after each delete, so no path deletes it twice.
    QlGeometry* geometry = nullptr;
    try {
        // The temporary table is sized for eight batches: 8192 numbers for batches of 1024 and
        // 1024 for batches of 128.
        if (!draw.Start(std::min(8 * batchRows, 8192), GetMaxVnID())) {
            QL_LOG(LogError, kMsgNoIdentifiers);
            return 0;
        }
        if (grid)
            spatialIndex.PrepareGridInsert(gridCursor);
        cursor.Open();
        cursor.Prepare(insert);
        // One bind serves all batches, since the buffer and the indicators stay in place from here
        // on.
        batch.Bind(cursor, columns);
        // A failed move counts as a source error only when the recordset is not at its end; at the
        // end there is simply nothing to read. MoveNext below is judged the same way.
        if (!source->MoveFirst() && !source->IsEOF())
            sourceFailed = true;
        while (!sourceFailed && !source->IsEOF()) {
            batch.Clear(columns);
            const size_t largeFirst = large.size();
            largeRows.clear();
            int rows = 0;
            // r counts the records read and rows those taken. A record without a geometry is
            // skipped and leaves no gap in the slots, and rows can never pass batchRows.
            for (int r = 0; r < batchRows && !source->IsEOF(); ++r) {
                ++read;
                if (progress.IsShow() && r % 50 == 0) {
                    // The total is raised to the current record when the stated count is too low
                    // or unknown, so the percentage stays at 100 or below. With 200 stated and
                    // read at 51, the position is 52 * 100 / 200 = 26.
                    const long long total = std::max(shown, read + 1);
                    progress.SetProgressPos(static_cast<int>(std::min<long long>(100, (read + 1) * 100 / total)));
                    QlString message;
                    message.Format("%s%lld/%lld...", kProcessing, read + 1, total);
                    progress.SetMessage(message);
                }
                bool take = true;
                if (kind != Kind::Tabular) {
                    delete geometry;
                    geometry = nullptr;
                    take = source->GetGeometry(geometry) && geometry;
                }
                if (take) {
                    const int row = rows++;
                    if (geometry)
                        grow(geometry->GetBounds());
                    // Column 0 is VnID, which is filled after the batch has been read, once the
                    // number of rows is known.
                    size_t c = 1;
                    if (kind == Kind::Point || kind == Kind::Point3D) {
                        const QlRect2D b = geometry->GetBounds();
                        // A geometry that is not a GeoPoint is stored by the left bottom corner of
                        // its bounds.
                        QlPoint2D p(b.left, b.bottom);
                        if (geometry->GetType() == QlGeometry::GeoPoint)
                            p = static_cast<QlGeoPoint*>(geometry)->GetPoint();
                        Put(batch.Slot(columns[c++], row), p.x);
                        Put(batch.Slot(columns[c++], row), p.y);
                        if (kind == Kind::Point3D) {
                            // The source's own height, 0 without one.
                            QlVariant z;
                            double height = 0;
                            if (source->GetFieldValue("VnZ", z) && z.GetType() != QlVariant::VarNull)
                                height = z.ToDouble();
                            Put(batch.Slot(columns[c++], row), height);
                        }
                    } else if (kind != Kind::Tabular) {
                        // The text is converted before the bounds are taken and the geometry
                        // saved, so the stored form carries the dataset's character set.
                        if (kind == Kind::Text || kind == Kind::Cad)
                            geometry->ChangeTextCharset(GetCharset());
                        const QlRect2D b = geometry->GetBounds();
                        int32_t key = 0;
                        if (keyed)
                            key = keys.GetKeyByBounds(b);
                        // A negative key is stored as 0, the same value as without a key index.
                        Put(batch.Slot(columns[c++], row), std::max<int32_t>(key, 0));
                        Put(batch.Slot(columns[c++], row), b.left);
                        Put(batch.Slot(columns[c++], row), b.top);
                        Put(batch.Slot(columns[c++], row), b.right);
                        Put(batch.Slot(columns[c++], row), b.bottom);
                        // The granule is the longer side of the bounds: a geometry 10 wide and 4
                        // high gets 10.
                        Put(batch.Slot(columns[c++], row), std::max(b.Width(), b.Height()));
                        if (kind == Kind::Line)
                            Put(batch.Slot(columns[c++], row), lonLat ? QlGeoOperator::GetRadianDistance(geometry, axis)
                                                                      : geometry->GetLength());
                        if (kind == Kind::Region) {
                            // GetArea takes a pointer it could write through, so it gets a copy
                            // and projection stays constant.
                            QlPrjCoordSys p = projection;
                            const double area = lonLat && geometry->GetType() == QlGeometry::GeoRegion
                                                    ? static_cast<QlGeoRegion*>(geometry)->GetArea(&p)
                                                    : geometry->GetArea();
                            Put(batch.Slot(columns[c++], row), area);
                            Put(batch.Slot(columns[c++], row), lonLat ? QlGeoOperator::GetRadianDistance(geometry, axis)
                                                                      : geometry->GetLength());
                        }
                        if (kind == Kind::Cad)
                            Put(batch.Slot(columns[c++], row), static_cast<int32_t>(geometry->GetType()));
                    }
                    c = fixedCount;
                    for (const Pair& p : bound) {
                        // The index advances before the null check, so a skipped value does not
                        // shift the following fields, or the geometry after them, into a wrong
                        // column.
                        Column& column = columns[c++];
                        QlVariant value;
                        if (!source->GetFieldValue(p.sourceName, value) || value.GetType() == QlVariant::VarNull) {
                            column.indicators[static_cast<size_t>(row)] = -1;
                            continue;
                        }
                        Var2Ptr(batch.Slot(column, row), p.field, value);
                    }
                    if (geometryColumn) {
                        QlMemoryStream stream;
                        // If the geometry cannot be saved, only its column becomes null; the row
                        // still goes in with its key, bounds and fields.
                        if (!stream.Open(QlStreamStore, 256) || !geometry->Save(stream, codec, kind != Kind::Cad)) {
                            columns[c].indicators[static_cast<size_t>(row)] = -1;
                        } else {
                            const uint32_t length = static_cast<uint32_t>(stream.GetPosition());
                            unsigned char* slot = batch.Slot(columns[c], row);
                            // The comparison includes the length prefix: 65532 bytes fill the slot
                            // exactly, 65533 take the other branch. A geometry of 70000 bytes
                            // leaves its first 4 bytes in the slot and a form of 70004 bytes in
                            // large.
                            if (length + 4 <= static_cast<uint32_t>(kGeometrySlot)) {
                                Put(slot, length);
                                std::memcpy(slot + 4, stream.GetData(), length);
                            } else {
                                // A stub now, the whole form after the batches.
                                Put(slot, static_cast<uint32_t>(4));
                                std::memcpy(slot + 4, stream.GetData(), 4);
                                LargeGeometry entry{0, 0, std::vector<unsigned char>(length + 4)};
                                // Column 1 is VnKey for every kind that has a geometry column, and
                                // it was filled above for this row.
                                std::memcpy(&entry.key, batch.Slot(columns[1], row), 4);
                                std::memcpy(entry.form.data(), &length, 4);
                                std::memcpy(entry.form.data() + 4, stream.GetData(), length);
                                large.push_back(std::move(entry));
                                largeRows.push_back(row);
                            }
                            // The size compared here includes the 4-byte length, for stored and
                            // postponed geometries alike.
                            largest = std::max(largest, length + 4);
                        }
                    }
                    if (grid)
                        spatialIndex.AddGridRows(row, geometry, gridRows);
                }
                // Leaving the inner loop keeps the rows gathered so far: they are inserted below,
                // and the outer loop then ends because of the flag.
                if (!source->MoveNext() && !source->IsEOF()) {
                    sourceFailed = true;
                    break;
                }
            }
            // A batch in which every record was skipped has nothing to insert; the loop condition
            // decides whether more records follow.
            if (rows == 0)
                continue;
            // read already includes this batch, so its rows are added back. With 3000 stated, the
            // first batch of 1024 passes 3000 - 1024 + 1024 = 3000. With an unknown count the
            // difference is negative and only the batch's own rows are asked for.
            if (!draw.Draw(rows, std::max<long long>(rows, shown - read + rows), ids)) {
                QL_LOG(LogError, kMsgNoIdentifiers);
                throw QlCursorGeneralException(0, "identifiers", __FILE__, __LINE__);
            }
            for (int r = 0; r < rows; ++r)
                Put(batch.Slot(columns[0], r), ids[static_cast<size_t>(r)]);
            // largeRows starts anew with each batch while large keeps growing, so largeFirst links
            // the two. With two entries from earlier batches and largeRows holding 5 and 9,
            // large[2] gets ids[5] and large[3] gets ids[9].
            for (size_t i = 0; i < largeRows.size(); ++i)
                large[largeFirst + i].id = ids[static_cast<size_t>(largeRows[i])];
            cursor.Execute(rows, __FILE__, __LINE__);
            // The grid rows follow the insert of their records and use the same identifiers. Until
            // this loop, their ids are row numbers within the batch.
            if (grid) {
                for (int32_t& id : gridRows.ids)
                    id = ids[static_cast<size_t>(id)];
                QlOrcSpatialIndex::InsertGridRows(gridCursor, gridRows, kGridRows);
            }
            added += rows;
        }
        delete geometry;
        geometry = nullptr;
        gridCursor.Close();
        // The forms are written one statement at a time, since each has its own length and buffer
        // and so must be bound anew. The cursor is prepared again here, which ends its use for the
        // insert.
        if (geometryColumn && !large.empty()) {
            QlString sql;
            sql.Format("Update %s.%s set VnKey=:VnKey, VnGeometry=:VnGeometry where VnID=:VnID", GetSchema().Cstr(),
                       m_strTableName.Cstr());
            cursor.Prepare(sql);
            for (LargeGeometry& e : large) {
                short present[3] = {0, 0, 0};
                cursor.BindByPos(1, &e.key, 4, &present[0], SQLT_INT);
                cursor.BindByPos(2, e.form.data(), static_cast<int>(e.form.size()), &present[1], SQLT_LVB);
                cursor.BindByPos(3, &e.id, 4, &present[2], SQLT_INT);
                cursor.Execute(1, __FILE__, __LINE__);
            }
            large.clear();
        }
        cursor.Close();
    } catch (QlException&) {
        delete geometry;
        CheckError();
        cursor.Close();
        gridCursor.Close();
        // Only a transaction of this method is rolled back. The temporary table is released after
        // that, so the rollback does not undo its emptying.
        if (!inTrans)
            connection->TransRollBack();
        draw.Release();
        return 0;
    }
    draw.Release();
    if (progress.IsShow())
        progress.SetProgressPos(100);
    if (sourceFailed)
        QL_LOG(LogError, kMsgSourceFailed);

    // The register row: the rows added, bounds, index level and the largest
    // geometry, bound.
    bool ended = true;
    {
        // These locals exist to be bound by address and must stay in scope until ExecUpdate has
        // run. The largest size is capped because the bind is a signed 4-byte integer.
        int32_t count = static_cast<int32_t>(added), level = indexLevel, id = m_nID;
        int32_t maxSize = static_cast<int32_t>(std::min<unsigned int>(largest, 0x7fffffffu));
        double left = newBounds.left, right = newBounds.right, top = newBounds.top, bottom = newBounds.bottom;
        QlArray<QlOCIBind> binds;
        QlString sql;
        binds.Add(IntBind(1, count, "VnRecordCount"));
        if (kind == Kind::Tabular) {
            level = -1;
            binds.Add(IntBind(2, level, "VnIndexLevel"));
            binds.Add(IntBind(3, id, "VnDatasetID"));
            // The count is added to the stored value inside the statement, so rows registered by
            // other writers in the meantime are not lost.
            sql.Format("Update %s.VnRegister Set VnRecordCount=VnRecordCount+:VnRecordCount,VnIndexLevel=:VnIndexLevel,"
                       "VnLastUpdateTime=SYSDATE WHERE VnDatasetID=:VnDatasetID",
                       GetSchema().Cstr());
        } else {
            binds.Add(IntBind(2, maxSize, "VnMaxGeometrySize"));
            binds.Add(DoubleBind(3, left, "VnLeft"));
            binds.Add(DoubleBind(4, right, "VnRight"));
            binds.Add(DoubleBind(5, top, "VnTop"));
            binds.Add(DoubleBind(6, bottom, "VnBottom"));
            QlString levelPart;
            if (keyed) {
                binds.Add(IntBind(7, level, "VnIndexLevel"));
                levelPart = ",VnIndexLevel=:VnIndexLevel";
            }
            // The dataset's position depends on the optional index level: seven binds stand before
            // it with a key index, making it 8, and six without, making it 7.
            binds.Add(IntBind(binds.GetSize() + 1, id, "VnDatasetID"));
            sql.Format(("Update %s.VnRegister Set VnRecordCount=VnRecordCount+:VnRecordCount,"
                        "VnMaxGeometrySize=:VnMaxGeometrySize,VnOnceFetchCount=4096,VnLastUpdateTime=SYSDATE,"
                        "VnLeft=:VnLeft,VnRight=:VnRight,VnTop=:VnTop,VnBottom=:VnBottom" +
                        levelPart + " WHERE VnDatasetID=:VnDatasetID")
                           .Cstr(),
                       GetSchema().Cstr());
        }
        if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0)) {
            QL_LOG_TEXT(LogError, kMsgEndStep, "VnRegister");
            ended = false;
        }
    }
    // Rows, grid rows and register row become permanent together here. After a failed commit the
    // members in memory stay as they were.
    if (!inTrans && !connection->TransCommit()) {
        QL_LOG_TEXT(LogError, kMsgEndStep, "commit");
        return 0;
    }
    // The members are changed only after the register row was, so that count, bounds and largest
    // size in memory follow what was registered.
    if (ended) {
        SetObjectCount(m_info.m_nObjectCount + static_cast<int>(added));
        if (kind != Kind::Tabular) {
            m_info.m_bounds = newBounds;
            m_nMaxGeoSize = static_cast<int>(std::min<unsigned int>(largest, 0x7fffffffu));
            if (keyed)
                m_info.m_nIndexLevel = indexLevel;
        }
        // As registered; GetOnceFetchCount caps it by the largest geometry.
        m_nOnceFetchCount = 4096;
    }
    return ended && !sourceFailed ? 1 : 0;
}

}  // namespace Qel
