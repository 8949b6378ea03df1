// The bulk append of a SQL Server vector dataset: every record of a source
// recordset of any provider, batch by batch through the connection's bulk
// add (column arrays, the geometry records streamed as data at execution),
// the identifiers reserved as one range beforehand.
#include "SqlPlusEngine/QlSqlAppendPlan.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlProgress.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGridRows.h"
#include "Geometry/QlGeoText.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

// ---- The plan ---------------------------------------------------------------------------

namespace {

// The comparison ignores case, so a source that spells its column "vnid" still matches the "VnID"
// of the tables below.
bool SameName(const QlString& a, const char* b) { return a.CompareNoCase(QlString(b)) == 0; }

// Names that are not copied from a source. Several of them, such as VnID, VnLength and
// VnLibTileID, are also fixed columns that Append fills itself; copying them as well would list a
// column twice in the statement.
const char* const kSkippedNames[] = {"VnID",      "VnGeometry",  "VnSdriW",    "VnSdriN",      "VnSdriE",
                                     "VnSdriS",   "VnX",         "VnY",        "VnZ",          "VnLength",
                                     "VnArea",    "VnPerimeter", "VnKey",      "VnGranule",    "VnTopoError",
                                     "VnEdgeID",  "VnNodeID",    "VnGeoType",  "VnSequenceStart",
                                     "VnSequenceEnd", "VnLibTileID", "VnSequenceState"};

// The spelling that goes into the column list for these names, whatever case the field carries.
const char* const kCanonicalNames[] = {"VnUserID",   "VnTopoError",   "VnCheckedUserID", "VnEditState",
                                       "VnSdriT",    "VnSdriB",       "VnSdriI",         "VnFNode",
                                       "VnTNode",    "VnResistanceA", "VnResistanceB",   "VnAspect",
                                       "VnSlope",    "VnConjointPoints", "VnPointColor"};

// Type 16 counts as an integer here, but BindType uses it only as a source for a real column,
// never as a target.
bool IsIntegerType(int t) { return t == 1 || t == 2 || t == 3 || t == 4 || t == 16; }
bool IsRealType(int t) { return t == 5 || t == 6 || t == 7 || t == 19 || t == 20 || t == 21; }
bool IsTextType(int t) { return t == 10 || t == 12 || t == 18 || t == 127; }
bool IsTimeType(int t) { return t == 8 || t == 22 || t == 23; }

}  // namespace

// Must accept the same types for which FixedColumns returns a list, since Append relies on this
// check and then takes the first column to be VnID.
bool QlSqlAppendPlan::HasColumnTable(int type)
{
    switch (type) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 35: case 101: case 103: case 137: case 149: return true;
    default: return false;
    }
}

// These are the types whose fixed columns include the bounds and whose rows carry a VnGeometry
// value. The point types 1, 101 and 137 are not among them: their position is held in plain
// coordinate columns.
bool QlSqlAppendPlan::IsGeometryType(int type)
{
    return type == 3 || type == 4 || type == 5 || type == 7 || type == 35 || type == 103 || type == 149;
}

// The order of the list is binding: Append builds the column text, the column arrays and the bind
// types from it in turn. VnID stays first because Append writes the identifier into bind 0. An
// unknown type gives an empty list.
std::vector<QlSqlAppendPlan::Column> QlSqlAppendPlan::FixedColumns(int type, bool tile, bool node)
{
    std::vector<Column> out = {{"VnID", 4}};
    const std::vector<Column> bounds = {{"VnKey", 4},  {"VnSdriW", 7}, {"VnSdriN", 7},
                                        {"VnSdriE", 7}, {"VnSdriS", 7}, {"VnGranule", 7}};
    switch (type) {
    // Returns before the tile column is added, so a table of type 0 gets VnID alone even when tile
    // is set.
    case 0: return out;
    case 1:
        out.insert(out.end(), {{"VnX", 7}, {"VnY", 7}});
        // This case returns by itself because the node column follows the tile column; falling
        // through to the common ending would add VnLibTileID a second time.
        if (tile)
            out.push_back({"VnLibTileID", 4});
        if (node)
            out.push_back({"VnNodeID", 4});
        return out;
    case 101:
    case 137: out.insert(out.end(), {{"VnX", 7}, {"VnY", 7}, {"VnZ", 7}}); break;
    case 3:
    case 35:
    case 103:
        out.insert(out.end(), bounds.begin(), bounds.end());
        out.push_back({"VnLength", 7});
        break;
    case 4:
        out.insert(out.end(), bounds.begin(), bounds.end());
        out.insert(out.end(), {{"VnEdgeID", 4}, {"VnLength", 7}});
        break;
    case 5:
        out.insert(out.end(), bounds.begin(), bounds.end());
        out.insert(out.end(), {{"VnArea", 7}, {"VnPerimeter", 7}});
        break;
    case 7: out.insert(out.end(), bounds.begin(), bounds.end()); break;
    case 149:
        out.insert(out.end(), bounds.begin(), bounds.end());
        out.push_back({"VnGeoType", 3});
        break;
    default: return {};
    }
    if (tile)
        out.push_back({"VnLibTileID", 4});
    return out;
}

// The sum of the bytes of the fixed columns in one row. Type 5 without a tile gives 4 for VnID, 4
// for VnKey, 5 x 8 for the bounds and the granule and 2 x 8 for area and perimeter: 64. With a
// tile it is 68.
int QlSqlAppendPlan::FixedRowWidth(int type, bool tile, bool node)
{
    int width = 0;
    for (const Column& c : FixedColumns(type, tile, node))
        width += BindWidth(c.bindType, 0);
    return width;
}

bool QlSqlAppendPlan::IsSkippedName(const QlString& name)
{
    for (const char* skipped : kSkippedNames)
        if (SameName(name, skipped))
            return true;
    return false;
}

// Chooses the bind type for copying source type s into target type t; 0 means the field is left
// out. Integers go into integers of any width except 16, but a source of type 1 only into type 1
// or a real. Reals never go into integers. So (4, 3) gives 3, (4, 5) gives 7, while (5, 4) and (1,
// 4) give 0.
int QlSqlAppendPlan::BindType(int s, int t)
{
    if (t == 11 || t == 17 || t == 9)
        return 0;
    const bool same = s == t;
    if (IsIntegerType(t) && t != 16 && (same || (IsIntegerType(s) && s != 1 && s != 16) || (s == 1 && t == 1)))
        return t;
    if (IsRealType(t) && (same || IsRealType(s) || IsIntegerType(s)))
        return t == 6 ? 6 : 7;  // currency, numerics and floats as doubles
    // Type 18 is accepted as a source of text but not as a target.
    if (IsTextType(t) && t != 18 && (same || IsTextType(s)))
        return 10;
    if (IsTimeType(t) && (same || IsTimeType(s)))
        return t == 22 ? 22 : 23;  // a date-time keeps its time of day
    return 0;
}

// The bytes of one text slot. The extra byte holds the terminating zero, by which AppendArrayText
// finds the end of the value: a field of size 50 takes 51. Fields without a size get a set width
// by type.
int QlSqlAppendPlan::TextWidth(int targetType, int size)
{
    if (size < 1)
        return targetType == 10 ? 256 : 3097;
    return size + 1;
}

// Type 17 is not listed and counts as 0, so geometry does not enter the row width; its space is
// governed by the geometry column's own buffer.
int QlSqlAppendPlan::BindWidth(int bindType, int textWidth)
{
    switch (bindType) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: case 6: return 4;
    case 7: return 8;
    case 22: return 6;   // SQL_TIME_STRUCT
    case 23: return 16;  // SQL_TIMESTAMP_STRUCT
    case 10: return textWidth;
    default: return 0;
    }
}

// The rows one batch may hold, 0 when not even one row fits. The division rounds down and one is
// added, so the result is at least 1; were the limit 1000 bytes, rows of 64 would give 16. Append
// also sums the bytes and flushes before the limit is passed, in that case after 15 rows.
int QlSqlAppendPlan::BatchSize(int rowWidth, int records)
{
    if (rowWidth < 1 || rowWidth > kMostBatchBytes || records < 1)
        return 0;
    return std::min({kMostBatchBytes / rowWidth + 1, kMostBatchRows, records});
}

QlString QlSqlAppendPlan::CanonicalName(const QlString& name)
{
    for (const char* canonical : kCanonicalNames)
        if (SameName(name, canonical))
            return QlString(canonical);
    return name;
}

// ---- The append --------------------------------------------------------------------------

namespace {

// One copied field: the source field, the target's name and its bind.
struct MappedField {
    // The index in the source recordset, not in the target; the values are read by it.
    int source;
    // The target's own spelling, put through CanonicalName, because it is the name that enters the
    // column list.
    QlString name;
    int bindType;
    // Bytes of one value; for text it is also the slot size of the column array.
    int width;
};

// Takes ownership of the exception, which is thrown by pointer here, and deletes it; the caller
// must not use it afterwards.
void LogAppend(int id, QlODBCException* e)
{
    LogState(id, e);
    delete e;
}

// Where the server reads arrays (PostgreSQL), a batch goes as one INSERT
// of one array text per column: psqlODBC runs parameter arrays as one
// statement a row.
const char* ArrayElementType(int bindType)
{
    switch (bindType) {
    case 1: return "bool";
    case 2: case 3: return "int2";
    case 4: return "int4";
    case 6: return "float4";
    case 7: return "float8";
    case 10: return "text";
    case 22: return "time";
    case 23: return "timestamp";
    default: return "bytea";
    }
}

// std::to_chars ignores the locale, so the decimal mark is always a point, and writes the shortest
// text that reads back as the same value. 64 characters hold any of the types used here.
template <typename T>
void AppendNumber(std::string& out, T value)
{
    char number[64];
    const auto done = std::to_chars(number, number + sizeof number, value);
    out.append(number, done.ptr);
}

// The rows of a column bind as an array literal; the row of the oversize
// record takes its bytes.
void AppendArrayText(std::string& out, QlColumnBind& bind, int bindType, int rows, int oversizeRow,
                     const std::vector<unsigned char>& oversize)
{
    static const char kHex[] = "0123456789abcdef";
    // Starts the text anew. An integer column with the values 5, null and 7 becomes {5,NULL,7}.
    out = "{";
    const int size = bind.GetFieldSize();
    for (int r = 0; r < rows; ++r) {
        if (r)
            out += ',';
        // Slots lie one field size apart, whatever the type, so a value may be unaligned; the
        // cases below therefore copy it out with memcpy instead of casting the pointer.
        const unsigned char* slot = bind.GetData() + static_cast<size_t>(r) * static_cast<size_t>(size);
        // The unquoted NULL is the null value; a text that reads NULL is quoted below and stays a
        // text. Geometry is exempt from the check and is always written as bytes.
        if (bindType != 17 && bind.GetIndicator()[r] == SQL_NULL_DATA) {
            out += "NULL";
            continue;
        }
        switch (bindType) {
        case 1: out += *slot ? 't' : 'f'; break;
        case 2: AppendNumber(out, static_cast<int>(*slot)); break;
        case 3: {
            int16_t v;
            std::memcpy(&v, slot, sizeof v);
            AppendNumber(out, static_cast<int>(v));
            break;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, slot, sizeof v);
            AppendNumber(out, v);
            break;
        }
        case 6: {
            float v;
            std::memcpy(&v, slot, sizeof v);
            AppendNumber(out, v);
            break;
        }
        case 7: {
            double v;
            std::memcpy(&v, slot, sizeof v);
            AppendNumber(out, v);
            break;
        }
        case 22: {
            // Times are quoted inside the array, e.g. "09:05:00".
            SQL_TIME_STRUCT t;
            std::memcpy(&t, slot, sizeof t);
            char text[32];
            std::snprintf(text, sizeof text, "\"%02u:%02u:%02u\"", t.hour, t.minute, t.second);
            out += text;
            break;
        }
        case 23: {
            SQL_TIMESTAMP_STRUCT t;
            std::memcpy(&t, slot, sizeof t);
            char text[48];
            std::snprintf(text, sizeof text, "\"%04d-%02u-%02u %02u:%02u:%02u\"", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
            out += text;
            break;
        }
        case 10: {
            out += '"';
            // Only the quote and the backslash have a meaning inside a quoted array element, so
            // only they get a backslash: a"b becomes "a\"b".
            for (const char* p = reinterpret_cast<const char*>(slot); *p; ++p) {
                if (*p == '"' || *p == '\\')
                    out += '\\';
                out += *p;
            }
            out += '"';
            break;
        }
        default: {
            unsigned char* data = nullptr;
            unsigned int length = 0;
            // The oversize record was never placed in the column's buffer, so its bytes come from
            // the separate vector.
            if (r == oversizeRow) {
                data = const_cast<unsigned char*>(oversize.data());
                length = static_cast<unsigned int>(oversize.size());
            } else {
                bind.GetBinaryValue(r, data, length);
            }
            // Writes a quote, two backslashes and an x. The array parser takes one backslash away,
            // which leaves the \x that opens the hexadecimal form of bytea: the bytes 1 and 171
            // end up as \x01ab.
            out += "\"\\\\x";
            for (unsigned int k = 0; k < length; ++k) {
                out += kHex[data[k] >> 4];
                out += kHex[data[k] & 15];
            }
            out += '"';
            break;
        }
        }
    }
    out += '}';
}

}  // namespace

// Works in a fixed order: checks, the extent and the field mapping, the column layout, the
// reserved identifiers, then the rows in batches, and last the register row, the grid rows and the
// bounds. The layout must be settled before the identifiers are drawn, so that a row that is too
// wide uses none up.
unsigned char QlSqlDatasetVector::Append(QlRecordset* source, unsigned char, QlString tileName)
{
    if (!IsOpen() && !Open()) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (!CanUpdate()) {
        QL_LOG(LogError, 29331);
        return false;
    }
    if (!source) {
        QL_LOG(LogError, 11000);
        return false;
    }
    // This count fixes both the size of the identifier range and the end of the row loop, so the
    // two must use the same value.
    const int total = source->GetRecordCount();
    if (total < 1) {
        QL_LOG(LogError, 11022);
        return true;
    }
    QlDatasetVector* from = source->GetDataset();
    if (!from || !from->IsOpen()) {
        QL_LOG(LogError, 11000);
        return false;
    }
    const int type = GetType();
    // A dataset without geometry takes only field values, so any source will do and the geometry
    // checks are passed over.
    if (type != Tabular) {
        if (!source->HasGeometry()) {
            QL_LOG(LogError, 24179);
            return false;
        }
        if (from->GetType() != type && type != CAD && !(type == Line && from->GetType() == Network)) {
            QL_LOG(LogError, 24408);
            return false;
        }
    }
    // Types without a table of fixed columns take no rows.
    if (!QlSqlAppendPlan::HasColumnTable(type)) {
        QL_LOG(LogError, 29103);
        return false;
    }
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 11021);
        return false;
    }

    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetTitleMessage(QlString("正往数据集里加记录"));
        progress.SetProgressPos(0);
    }

    // Read before any row is added: the value decides whether old tiles are cleared and whether
    // the old bounds are joined to the new ones.
    const int before = GetObjectCount();
    // The extent of what comes.
    QlRect2D appended;
    // A recordset as large as its dataset is taken to be the whole of it, whose bounds are already
    // known; otherwise the records have to be gone through.
    if (from->GetObjectCount() == total) {
        appended = from->GetBounds();
    } else {
        double z1 = 0, z2 = 0;
        source->ComputeBounds(appended, z1, z2);
    }

    // The fields copied: the source's that the target has, of a type that
    // takes them; numerics last.
    std::vector<MappedField> mapped, numerics;
    for (int i = 0; i < source->GetFieldCount(); ++i) {
        QlFieldInfo field;
        if (!source->GetFieldInfo(i, field) || QlSqlAppendPlan::IsSkippedName(field.m_strName))
            continue;
        QlFieldInfo target;
        // A source field that the target lacks is passed over without a message; no field is
        // created here.
        if (FindField(field.m_strName) < 0 || !GetFieldInfo(field.m_strName, target))
            continue;
        const int t = static_cast<int>(target.m_nType), s = static_cast<int>(field.m_nType);
        const int bind = QlSqlAppendPlan::BindType(s, t);
        if (bind == 0) {
            // Fields that cannot be converted are reported and left out, and the append goes on.
            // Targets of types 11 and 17 are left out silently.
            if (t != 11 && t != 17) {
                QlString text;
                text.Format("%s: %d -> %d", target.m_strName.Cstr(), s, t);
                QL_LOG_TEXT(LogWarning, 24161, text);
            }
            continue;
        }
        const int width = QlSqlAppendPlan::BindWidth(bind, QlSqlAppendPlan::TextWidth(t, target.m_nSize));
        MappedField m{i, QlSqlAppendPlan::CanonicalName(target.m_strName), bind, width};
        (t == 19 || t == 20 ? numerics : mapped).push_back(m);
    }
    // Has to happen before the column text, the arrays and the bind types are built, as all three
    // follow the order of this vector.
    mapped.insert(mapped.end(), numerics.begin(), numerics.end());

    // The spatial index.
    const IndexType kind = GetInfo()->GetIndexType();
    // Only these two index kinds give a record a computed VnKey; for the others it is 0.
    const bool keyed = kind == IndexRTree || kind == IndexQuadTreeKey;
    const QlRect2D indexBounds = GetIndexBounds();
    const bool grid = kind == IndexDynamicGrid;
    // Remains -1 when the dataset has no sub-dataset to hold tiles, and that value then goes into
    // VnLibTileID.
    int tile = -1;
    const bool tiled = kind == IndexLibTile;
    if (tiled) {
        QlDatasetVector* tiles = nullptr;
        for (int i = 0; i < GetSubDatasets().GetSize(); ++i)
            if (GetSubDatasets()[i] && GetSubDatasets()[i]->GetName().CompareNoCase(GetMiniatureDtName()) == 0)
                tiles = GetSubDatasets()[i];
        // Without a child of the expected name the first sub-dataset serves.
        if (!tiles && GetSubDatasets().GetSize() > 0)
            tiles = GetSubDatasets()[0];
        if (tiles) {
            // A dataset without records can have no valid tiles, so leftovers are removed before
            // the new one is stored.
            if (before == 0)
                tiles->Truncate();
            const QlString name = tileName.IsEmpty() ? from->GetName() : tileName;
            tile = QlODBCSpatialIndex::StoreTile(*this, 0, appended, total, 0, name);
        }
    }

    // Points of a network's nodes carry the node identifier (into a target
    // that has the column).
    QlDataset* parent = from->GetParentDataset();
    // The parent looked at is the source's, not the target's: the nodes of a network may be
    // appended to any point dataset that has the column.
    const bool node = type == Point && parent && parent->GetType() == Network && FindField("VnNodeID") >= 0;
    const std::vector<QlSqlAppendPlan::Column> fixed = QlSqlAppendPlan::FixedColumns(type, tiled, node);
    int rowWidth = QlSqlAppendPlan::FixedRowWidth(type, tiled, node);
    for (const MappedField& m : mapped)
        rowWidth += m.width;
    const int batch = QlSqlAppendPlan::BatchSize(rowWidth, total);
    if (batch < 1) {
        QlString text;
        text.Format("%d", rowWidth);
        QL_LOG_TEXT(LogError, 29808, text);
        return false;
    }
    const bool geometric = QlSqlAppendPlan::IsGeometryType(type);
    // The order is fixed columns, mapped fields, geometry. The arrays and bindTypes below are
    // filled in the same order, and a change to one must be made to all. VnID is always present,
    // so the later names can start with a comma.
    std::string columns;
    for (const QlSqlAppendPlan::Column& col : fixed)
        columns += std::string(columns.empty() ? "" : ",") + col.name;
    for (const MappedField& m : mapped)
        columns += std::string(",") + m.name.Cstr();
    if (geometric)
        columns += ",VnGeometry";
    const int columnCount = static_cast<int>(fixed.size() + mapped.size()) + (geometric ? 1 : 0);

    // The identifiers M + 1 to M + N, reserved by one statement.
    long long reserved = -1;
    // The first pass may find no counter row for this dataset; it then inserts one at 0 and the
    // second pass reserves from it. A failed query ends the append at once.
    for (int attempt = 0; attempt < 2 && reserved < 0; ++attempt) {
        Params p = {PInt(total), PInt(m_nID)};
        std::vector<Cell> row;
        const int got = QueryRow(c, c->GetDialect().ReserveCounterRange(), p, row, 29808);
        if (got < 0)
            return false;
        if (got == 1 && !row[0].isNull) {
            reserved = static_cast<long long>(row[0].value);
        } else if (attempt == 0) {
            Params make = {PInt(m_nID)};
            Run(c, "Insert into VnMaxIDs values(?,0)", make, 29808);
        }
    }
    // Also catches the -1 that is left when both passes gave nothing.
    if (reserved < total) {
        QL_LOG(LogError, 29808);
        return false;
    }
    // The statement returns the end of the range. With a counter at 40 and 10 records it gives 50,
    // next becomes 40 and the records get 41 to 50.
    int next = static_cast<int>(reserved - total);

    // The column arrays.
    QlColumnBinds binds;
    // Rows 0 to batch - 1 are used, since the loop flushes as soon as r + 1 reaches batch.
    for (const QlSqlAppendPlan::Column& col : fixed)
        binds.Add(new QlColumnBind(col.bindType, batch + 2));
    for (const MappedField& m : mapped)
        binds.Add(m.bindType == 10 ? new QlColumnBind(10, batch + 2, m.width) : new QlColumnBind(m.bindType, batch + 2));
    QlColumnBind* blobs = geometric ? new QlColumnBind(17, batch + 2, QlSqlAppendPlan::kGeometrySlot) : nullptr;
    if (blobs)
        binds.Add(blobs);
    // Gives null for a column that this type's table does not have, which lets the row code offer
    // a value without asking for the type.
    auto fixedAt = [&](const char* name) -> QlColumnBind* {
        for (size_t k = 0; k < fixed.size(); ++k)
            if (std::strcmp(fixed[k].name, name) == 0)
                return binds[static_cast<int>(k)];
        return nullptr;
    };

    // What the rows read of the source besides its geometry.
    QlString edgeField, nodeField;
    if (type == Network) {
        QlFieldInfos fields;
        from->GetFieldInfos(fields, false);
        for (int i = 0; i < fields.GetSize(); ++i)
            if (SameName(fields[i].m_strName, "VnEdgeID"))
                edgeField = fields[i].m_strName;
    }
    // Found by its sign, as the field with the node identifier may have any name in the source.
    if (node)
        nodeField = from->GetFieldNameBySign(static_cast<FieldSign>(1));

    QlGridRows gridRows;
    QlGeometry* geometry = nullptr;
    // One placeholder, made at the first record without geometry and shared by all later ones.
    std::unique_ptr<QlGeometry> empty;
    // The record that did not fit the geometry buffer, first of its batch,
    // sent whole.
    std::vector<unsigned char> oversize;
    // -1 while no oversize record is waiting; flush sets it back after sending.
    int oversizeRow = -1;
    QlMemoryStream stream;
    const QlDataCodec::CodecType codec = type == CAD ? QlDataCodec::CodecType(0) : GetCodecType();
    int largest = 0;
    int taken = 0;
    bool ok = true;
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29808);
        return false;
    }
    // The bind type of each column, in statement order.
    std::vector<int> bindTypes;
    for (const QlSqlAppendPlan::Column& col : fixed)
        bindTypes.push_back(col.bindType);
    for (const MappedField& m : mapped)
        bindTypes.push_back(m.bindType);
    if (geometric)
        bindTypes.push_back(17);
    std::vector<std::string> arrayTypes;
    for (int t : bindTypes)
        arrayTypes.push_back(ArrayElementType(t));
    const std::string arrayInsert = c->GetDialect().ArrayInsert(m_strTableName.Cstr(), columns, arrayTypes);
    try {
        // An empty text from the dialect selects the column arrays. They are bound once, with
        // columns numbered from 1, and refilled for every batch, so a batch must be sent before
        // row 0 is written again.
        if (arrayInsert.empty()) {
            cursor.BulkAddPrepare(m_strTableName.Cstr(), columns.c_str(), columnCount, batch);
            for (int k = 0; k < binds.GetSize(); ++k)
                cursor.BulkAddBind(static_cast<unsigned short>(k + 1), *binds[k]);
        }

        // Sends rows rows: as array texts, or the column arrays with the
        // geometry records as data at execution.
        auto flush = [&](int rows) {
            // A flush can be asked for with nothing collected, for instance when the very first
            // record does not fit the geometry buffer.
            if (rows < 1)
                return;
            if (!arrayInsert.empty()) {
                Params arrays(bindTypes.size());
                for (size_t k = 0; k < bindTypes.size(); ++k) {
                    // Each column travels as a single text parameter, whatever its type; the
                    // element types were given to ArrayInsert.
                    arrays[k].kind = Param::KText;
                    AppendArrayText(arrays[k].s, *binds[static_cast<int>(k)], bindTypes[k], rows, oversizeRow,
                                    oversize);
                }
                QlODBCCursor insert(c);
                if (!insert.Open(SQL_CURSOR_FORWARD_ONLY))
                    throw new QlODBCException;
                // The inner handler only closes the statement's cursor; the exception goes on to
                // the handler around the whole loop, which logs it.
                try {
                    BindAll(insert, arrays);
                    insert.DirectExecute(arrayInsert.c_str());
                } catch (...) {
                    insert.Close();
                    throw;
                }
                insert.Close();
                oversizeRow = -1;
                oversize.clear();
                return;
            }
            // When the call asks for data, the geometry records are sent one by one in row order.
            // Only the geometry column is sent this way, which is why the count of requests can
            // serve as the row number.
            short rc = cursor.BulkAddRows(rows);
            void* token = nullptr;
            if (rc == SQL_NEED_DATA)
                rc = cursor.ParamData(&token);
            int r = 0;
            while (rc == SQL_NEED_DATA && blobs && r < rows) {
                unsigned char* data = nullptr;
                unsigned int length = 0;
                if (r == oversizeRow) {
                    data = oversize.data();
                    length = static_cast<unsigned int>(oversize.size());
                } else {
                    blobs->GetBinaryValue(r, data, length);
                }
                // Its result tells whether another row still waits for its data.
                rc = cursor.PutData(data, static_cast<QlSqlLen>(length), &token);
                ++r;
            }
            // SQL_NO_DATA counts as a good end, not as a failure.
            if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
                throw new QlODBCException;
            oversizeRow = -1;
            oversize.clear();
            if (progress.IsShow())
                progress.SetProgressPos(static_cast<int>(static_cast<long long>(taken) * 100 / total));
        };

        source->MoveFirst();
        int r = 0;
        long long estimate = 0;
        // The second condition keeps the identifiers inside the reserved range even if the source
        // yields more records than it counted.
        while (!source->IsEOF() && taken < total) {
            if (progress.IsShow() && r % 50 == 0) {
                QlString message;
                message.Format("正在处理%d/%d...", taken + 1, total);
                progress.SetMessage(message);
            }
            // Tested before the record is read, so the row about to be filled becomes row 0 of the
            // next batch.
            if (estimate + rowWidth > QlSqlAppendPlan::kMostBatchBytes) {
                flush(r);
                r = 0;
                estimate = 0;
            }
            // Only a candidate: next is raised further down, once the geometry has its place, so a
            // record that is tried again keeps the same identifier.
            const int id = next + 1;
            QlRect2D b;
            double granule = 0;
            if (type != Tabular) {
                // The object of the previous record has been deleted by its owner, so the pointer
                // must be cleared before it is passed in again.
                geometry = nullptr;
                if (!source->GetGeometry(geometry) || !geometry)
                    geometry = nullptr;
            }
            // Frees the geometry at the end of each pass, also when the pass is left by continue,
            // break or an exception.
            std::unique_ptr<QlGeometry> owned(geometry);
            QlGeometry* g = geometry;
            if (geometric) {
                // A record without geometry is still added, with an empty object of a fitting
                // class; the code below can then use g without a null check.
                if (!g) {
                    if (!empty) {
                        if (type == Region)
                            empty.reset(new QlGeoRegion);
                        else if (type == Text)
                            empty.reset(new QlGeoText);
                        else if (type == CAD)
                            empty.reset(new QlGeoPoint);
                        else
                            empty.reset(new QlGeoLine);
                    }
                    g = empty.get();
                }
                if (type == Text || type == CAD)
                    g->ChangeTextCharset(GetCharset());
                b = g->GetBounds();
                // The longer side of the bounds: an object 30 wide and 12 high has a granule of
                // 30.
                granule = b.Height() < b.Width() ? b.Width() : b.Height();
                stream.Close();
                if (!stream.Open(QlStreamStore, 256) || !g->Save(stream, codec, type != CAD)) {
                    QL_LOG(LogError, 29808);
                    ok = false;
                    break;
                }
                const unsigned int length = static_cast<unsigned int>(stream.GetPosition());
                // Three outcomes are told apart: above 0 the record is in the buffer, 0 means the
                // batch must be sent first, below 0 means it has to be sent from its own copy.
                const int placed = blobs->SetBinaryValue(r, stream.GetData(), length);
                // The source has not moved and neither next nor taken has changed, so the record
                // is simply read again as row 0.
                if (placed == 0) {
                    flush(r);
                    r = 0;
                    estimate = 0;
                    continue;  // the same record opens the next batch
                }
                // The bytes are copied because the stream is reused for the next record. The row
                // is recorded as 0, so this branch depends on the record being the first of its
                // batch.
                if (placed < 0) {
                    oversize.assign(stream.GetData(), stream.GetData() + length);
                    oversizeRow = 0;
                    blobs->GetIndicator()[0] = SQL_LEN_DATA_AT_EXEC(static_cast<QlSqlLen>(length));
                }
                largest = std::max(largest, static_cast<int>(length));
            } else if (type != Tabular) {
                const auto* point = dynamic_cast<const QlGeoPoint*>(g);
                if (point)
                    b = QlRect2D(point->GetX(), point->GetY(), point->GetX(), point->GetY());
            }
            // Only collected here and written after all records are in. It stands behind the retry
            // above, as a record read twice would otherwise leave its cells twice.
            if (grid && g) {
                std::vector<QlPoint> cells;
                if (QlODBCSpatialIndex::GridCells(*GetInfo(), g, cells))
                    gridRows.Add(id, cells, b);
            }
            ++next;
            QlVariant v(static_cast<int>(id));
            // Bind 0 is VnID, the first of the fixed columns.
            binds[0]->SetFieldValue(r, v);
            // A value for a column the table lacks is dropped, so the point code can offer VnZ
            // although type 1 has no such column.
            auto put = [&](const char* name, QlVariant value) {
                if (QlColumnBind* bind = fixedAt(name))
                    bind->SetFieldValue(r, value);
            };
            if (geometric) {
                put("VnKey", QlVariant(keyed ? QlODBCSpatialIndex::MovedRecordKey(indexBounds, b) : 0));
                put("VnSdriW", QlVariant(b.left));
                put("VnSdriN", QlVariant(b.top));
                put("VnSdriE", QlVariant(b.right));
                put("VnSdriS", QlVariant(b.bottom));
                put("VnGranule", QlVariant(granule));
                if (type == Region) {
                    put("VnArea", QlVariant(g->GetArea()));
                    put("VnPerimeter", QlVariant(g->GetLength()));
                } else if (type == 3 || type == 35 || type == 103 || type == Network) {
                    put("VnLength", QlVariant(g->GetLength()));
                }
                if (type == CAD)
                    put("VnGeoType", QlVariant(static_cast<short>(g->GetType())));
                if (type == Network) {
                    // The source's edge identifier is kept where there is one that is not null;
                    // otherwise the geometry's own ID takes its place.
                    QlVariant edge;
                    if (!edgeField.IsEmpty() && source->GetFieldValue(edgeField, edge) &&
                        edge.GetType() != QlVariant::VarNull)
                        put("VnEdgeID", QlVariant(static_cast<int>(static_cast<int32_t>(edge.ToLong()))));
                    else
                        put("VnEdgeID", QlVariant(g->GetID()));
                }
            } else if (type != Tabular) {
                const auto* point = dynamic_cast<const QlGeoPoint*>(g);
                // A record without a point is kept, at 0, 0.
                put("VnX", QlVariant(point ? point->GetX() : 0.0));
                put("VnY", QlVariant(point ? point->GetY() : 0.0));
                put("VnZ", QlVariant(0.0));
                if (node) {
                    QlVariant value;
                    // A source without the field, or one that cannot be read, gives node 0.
                    if (nodeField.IsEmpty() || !source->GetFieldValue(nodeField, value))
                        value = QlVariant(0);
                    put("VnNodeID", value);
                }
            }
            if (tiled)
                put("VnLibTileID", QlVariant(tile));
            // The arrays of the mapped fields start right after the fixed ones: with 9 fixed
            // columns, field 0 is bind 9. A value that cannot be read is passed on as an empty
            // variant, which also replaces what the previous batch left in the slot.
            for (size_t k = 0; k < mapped.size(); ++k) {
                QlVariant value;
                if (!source->GetFieldValue(mapped[k].source, value))
                    value = QlVariant();
                binds[static_cast<int>(fixed.size() + k)]->SetFieldValue(r, value);
            }
            estimate += rowWidth;
            ++taken;
            // The source moves on before the test below, so that IsEOF tells whether this record
            // was the last and the remaining rows must go out. Here r is still the index of the
            // row just filled, hence r + 1 rows.
            source->MoveNext();
            if (r + 1 == batch || source->IsEOF() || taken == total) {
                flush(r + 1);
                r = 0;
                estimate = 0;
            } else {
                ++r;
            }
        }
    } catch (QlODBCException* e) {
        LogAppend(29808, e);
        ok = false;
    }
    cursor.Close();
    if (!ok)
        return false;

    // The register: the records taken, the largest geometry, the fetch.
    if (largest > m_nMaxGeoSize)
        m_nMaxGeoSize = largest;
    // Keeps one fetch within 20 MB: with a largest geometry of 1048576 bytes a count of 4096 is
    // cut to 20, while with 256 bytes it stays 4096. A geometry above the limit would give 0,
    // which is raised to 1.
    if (m_nMaxGeoSize > 0) {
        long long fetch = m_nOnceFetchCount;
        if (fetch <= 0 || fetch * m_nMaxGeoSize >= 20971520)
            fetch = 20971520 / m_nMaxGeoSize;
        m_nOnceFetchCount = static_cast<int>(std::min<long long>(std::max<long long>(fetch, 1), 8192));
    }
    {
        // The count is added to the stored one within the statement; the size and the fetch count
        // replace the stored values.
        Params p = {PInt(taken), PInt(m_nMaxGeoSize), PInt(m_nOnceFetchCount), PInt(m_nID)};
        if (!Run(c,
                 "Update VnRegister Set VnRecordCount = VnRecordCount + ?,VnLastUpdateTime = " +
                     c->GetDialect().Now() + ",VnMaxGeometrySize = ?,VnOnceFetchCount = ? Where VnDatasetID = ?",
                 p, 29808))
            return false;
    }

    // The grid rows of every record at once.
    if (grid && !gridRows.Empty()) {
        // A failure here makes the result false, but the records stay and the bounds and the
        // register information are still brought up to date.
        try {
            QlODBCSpatialIndex::InsertGridRows(c, m_nID, gridRows);
        } catch (QlODBCException* e) {
            LogAppend(30130, e);
            ok = false;
        }
    }

    // In a dataset that was empty the new extent replaces the old bounds, which described no
    // record; otherwise the two are joined.
    if (GetObjectCount() > 0) {
        QlRect2D r = appended;
        if (before > 0)
            r.Union(GetBounds());
        SetBounds(r);
    }
    // Records outside the R-tree's build: the tree's level tells.
    if (keyed && GetIndexLevel() != 5) {
        SetIndexLevel(5);
        Params p = {PInt(5), PInt(m_nID)};
        Run(c, "Update VnRegister set VnIndexLevel = ? where VnDatasetID = ?", p, 29808);
    }
    SaveInfo();
    SetModifiedFlag(true);
    return ok;
}

}  // namespace Qel
