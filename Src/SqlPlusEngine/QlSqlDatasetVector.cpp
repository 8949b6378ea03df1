// The SQL Server vector dataset: its tables, register row, identifiers,
// opening and sub-datasets.
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlEditRecordset.h"
#include "SqlPlusEngine/QlSqlRecordset.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlRegistry.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasetVectorVersion.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <cmath>
#include <cstdio>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// The limit for fetch count times largest geometry size, applied when a register row is loaded and
// when Open has to work out a count.
constexpr int kFetchBudget = 20971520;
constexpr int kFlagDataVersions = 0x40000;
constexpr int kMaxFetchCount = 8192;

// The columns every table with geometry starts with ("%s" the table).
const char kSqlVectorGeoHead[] =
    "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnKey\t\tint DEFAULT 0 NOT NULL,"
    "VnSdriW\tFLOAT DEFAULT 0 NOT NULL,VnSdriN\tFLOAT DEFAULT 0 NOT NULL,VnSdriE\tFLOAT DEFAULT 0 NOT NULL,"
    "VnSdriS\tFLOAT DEFAULT 0 NOT NULL,VnGranule\tFLOAT DEFAULT 0,";

// The type is cast to QlFieldInfo::FieldType on registration. Each name listed for a dataset type
// has to be a column that TableText creates for that type, so the lists and the CREATE texts
// change together.
struct SqlVectorSystemField {
    const char* name;
    int type;
    bool updatable;
};

// Every table's first field and its user field.
const SqlVectorSystemField kSqlVectorCommon[] = {{"VnID", 4, false}, {"VnUserID", 4, true}};
const SqlVectorSystemField kSqlVectorGeo[] = {{"VnKey", 4, false},     {"VnSdriW", 7, false},
                                              {"VnSdriN", 7, false},   {"VnSdriE", 7, false},
                                              {"VnSdriS", 7, false},   {"VnGranule", 7, false},
                                              {"VnGeometry", 128, false}};
const SqlVectorSystemField kSqlVectorLine[] = {{"VnLength", 7, false}, {"VnTopoError", 4, true}};
const SqlVectorSystemField kSqlVectorNetwork[] = {
    {"VnEdgeID", 4, false},      {"VnFNode", 4, true},        {"VnTNode", 4, true}, {"VnResistanceA", 7, true},
    {"VnResistanceB", 7, true}, {"VnLength", 7, false},      {"VnTopoError", 4, true}};
const SqlVectorSystemField kSqlVectorRegion[] = {{"VnArea", 7, false}, {"VnPerimeter", 7, false}};
const SqlVectorSystemField kSqlVectorXY[] = {{"VnX", 7, true}, {"VnY", 7, true}};
const SqlVectorSystemField kSqlVectorXYZ[] = {{"VnX", 7, true}, {"VnY", 7, true}, {"VnZ", 7, true}};

template <size_t N>
void SqlVectorAppend(std::vector<SqlVectorSystemField>& out, const SqlVectorSystemField (&fields)[N])
{
    out.insert(out.end(), fields, fields + N);
}

// The system fields of a type, in the order they are registered.
std::vector<SqlVectorSystemField> SqlVectorSystemFields(int type, bool underNetwork)
{
    // VnID and VnUserID come first for every type, although VnUserID stands further back in the
    // tables with geometry: this is the order of registration, not of the columns. underNetwork
    // matters for type 1 alone, and types without a case, such as 0 and 155, get just the two
    // common fields.
    std::vector<SqlVectorSystemField> out;
    SqlVectorAppend(out, kSqlVectorCommon);
    switch (type) {
    case 1:
        SqlVectorAppend(out, kSqlVectorXY);
        if (underNetwork)
            out.push_back({"VnNodeID", 4, true});
        break;
    case 3:
    case 35:
    case 103:
        SqlVectorAppend(out, kSqlVectorGeo);
        SqlVectorAppend(out, kSqlVectorLine);
        if (type == 35)
            out.push_back({"VnRouteID", 4, false});
        break;
    case 4:
        SqlVectorAppend(out, kSqlVectorGeo);
        SqlVectorAppend(out, kSqlVectorNetwork);
        break;
    case 5:
        SqlVectorAppend(out, kSqlVectorGeo);
        SqlVectorAppend(out, kSqlVectorRegion);
        break;
    case 7:
        SqlVectorAppend(out, kSqlVectorGeo);
        break;
    case 101:
    case 137:
        SqlVectorAppend(out, kSqlVectorXYZ);
        if (type == 137) {
            out.push_back({"VnPointColor", 4, true});
            out.push_back({"VnConjointPoints", 128, false});
        }
        break;
    case 149:
        SqlVectorAppend(out, kSqlVectorGeo);
        out.push_back({"VnGeoType", 3, false});
        break;
    default:
        break;
    }
    return out;
}

// Replaces the first "%s" by plain text search, not by printf, so a percent sign elsewhere in the
// text or in the table name has no effect. Text without the marker comes back unchanged.
std::string SqlVectorFormat(const std::string& text, const std::string& table)
{
    std::string out = text;
    const size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, table);
    return out;
}

}  // namespace

QlSqlDatasetVector::QlSqlDatasetVector() = default;

QlSqlDatasetVector::QlSqlDatasetVector(QlDataSource* source) { m_pDataSource = source; }

QlSqlDatasetVector::~QlSqlDatasetVector()
{
    // Closing comes before the sub-datasets are deleted. They belong to this object, whether
    // Create, CreateSubDataset or AdoptSubDataset put them in the list.
    Close();
    for (int i = m_subDatasets.GetSize() - 1; i >= 0; --i)
        delete m_subDatasets[i];
    m_subDatasets.RemoveAll();
}

// Null when the data source is of another kind or missing; callers test for it.
QlSqlDatasource* QlSqlDatasetVector::Source() const { return dynamic_cast<QlSqlDatasource*>(m_pDataSource); }

// Gives the CREATE statement with "%s" still in place of the table name, for SqlVectorFormat to
// fill in. An unknown type gives an empty string, which Create takes as a refusal (29103).
std::string QlSqlDatasetVector::TableText(int type, bool underNetwork)
{
    const std::string geo = kSqlVectorGeoHead;
    switch (type) {
    case 0: return "CREATE TABLE %s (VnID\t\tint NOT NULL PRIMARY KEY,VnUserID\tint DEFAULT 0 NOT NULL)";
    // A point dataset under a network is its node dataset and needs the extra column VnNodeID.
    // Create passes the same flag to RegisterSystemFields, so that the column and its field go
    // together.
    case 1:
        if (underNetwork)
            return "CREATE TABLE %s (VnID\t\tint NOT NULL PRIMARY KEY,VnX\t\tFLOAT DEFAULT 0.0 ,VnY\t\tFLOAT DEFAULT "
                   "0.0,VnUserID\tint DEFAULT 0 NOT NULL,VnNodeID\tint DEFAULT 0) ";
        return "CREATE TABLE %s (VnID\t\tint NOT NULL PRIMARY KEY,VnX\t\tFLOAT DEFAULT 0.0 ,VnY\t\tFLOAT DEFAULT "
               "0.0,VnUserID\tint DEFAULT 0 NOT NULL)";
    case 3:
    case 103:
        return geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT NULL,"
                     "VnTopoError int DEFAULT 0 NOT NULL)";
    case 4:
        return geo + " VnGeometry image,VnUserID\tint DEFAULT 0 NOT NULL,VnEdgeID\tint DEFAULT 0 NOT NULL,"
                     "VnFNode\tint DEFAULT -1 NOT NULL,VnTNode\tint DEFAULT -1 NOT NULL,VnResistanceA FLOAT DEFAULT "
                     "0 NOT NULL,VnResistanceB FLOAT DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT NULL,"
                     "VnTopoError int DEFAULT 0 NOT NULL)";
    case 5:
        return geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnArea\t\tFLOAT DEFAULT 0 NOT NULL,"
                     "VnPerimeter FLOAT DEFAULT 0 NOT NULL)";
    case 7: return geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL)";
    case 35:
        return geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT NULL,"
                     "VnTopoError int DEFAULT 0 NOT NULL,VnRouteID\tint DEFAULT 0 NOT NULL)";
    case 101:
        return "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnX\t\tFLOAT DEFAULT 0 NOT NULL,VnY\t\tFLOAT "
               "DEFAULT 0 NOT NULL,VnZ\t\tFLOAT DEFAULT 0 NOT NULL,VnUserID\tint DEFAULT 0 NOT NULL)";
    case 137:
        return "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnX\t\tFLOAT DEFAULT 0 NOT NULL,VnY\t\tFLOAT "
               "DEFAULT 0 NOT NULL,VnZ\t\tFLOAT DEFAULT 0 NOT NULL,VnPointColor int DEFAULT 0 NOT NULL, "
               "VnUserID\tint DEFAULT 0 NOT NULL,VnConjointPoints image)";
    case 149:
        return geo + " VnGeoType\tSMALLINT DEFAULT 0 NOT NULL, VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL)";
    // The placeholder itself is passed as the table name, so that this text is filled in later
    // like the others.
    case 155: return GetCreateTinSql("%s").Cstr();
    default: return std::string();
    }
}

// These are the types whose table starts with the geometry head, and type 155. Attribute tables
// and the point types 1, 101 and 137 have no index table.
bool QlSqlDatasetVector::HasIndexTable(int type)
{
    switch (type) {
    case 3: case 4: case 5: case 7: case 35: case 103: case 149: case 155: return true;
    default: return false;
    }
}

// ---- Register rows --------------------------------------------------------------------

void QlSqlDatasetVector::LoadRegisterRow(const QlSqlRegisterRow& row, bool currentForm)
{
    // Takes over a register row without touching the store. currentForm tells whether the row has
    // the dynamic index and TIN tolerance columns to go by; without it the index type is used as
    // stored and the tolerance is left alone.
    m_nID = row.id;
    m_info.m_strName = row.name.c_str();
    m_strTableName = row.table.c_str();
    m_strIndexTableName = row.indexTable.c_str();
    m_info.m_nType = static_cast<DatasetType>(row.type);
    m_info.m_nObjectCount = row.recordCount > 0 ? row.recordCount : 0;
    m_info.m_bounds = QlRect2D(row.left, row.top, row.right, row.bottom);
    m_info.m_dMinZ = row.minZ;
    m_info.m_dMaxZ = row.maxZ;
    SetOptions(row.options);
    // The character set is kept in bits 8 to 15 of the options: 0x10300 gives 3. The base class's
    // method is named outright because the dataset's own SetCharset writes to the register.
    QlDatasetVector::SetCharset(static_cast<QlTextCodec::Charset>((row.options >> 8) & 0xFF));
    int indexType = row.indexType;
    if (currentForm) {
        // The option 0x10000 decides first, whatever index type the row holds. A row that says
        // IndexLibTile without that option falls back to no index, and only then does a dynamic
        // index count. So options 0x10300 give IndexLibTile even when dynamicIndex is 1.
        if (row.options & 0x10000)
            indexType = IndexLibTile;
        else if (row.indexType == IndexLibTile)
            indexType = IndexNone;
        else if (row.dynamicIndex > 0)
            indexType = IndexDynamicGrid;
        m_info.m_dTinTolerance = row.tinTolerance;
    }
    m_info.SetIndexType(static_cast<IndexType>(indexType));
    m_info.m_indexBounds = QlRect2D(row.indexLeft, row.indexTop, row.indexRight, row.indexBottom);
    SetIndexLevel(row.indexLevel);
    m_info.m_dToleranceDangle = row.dangle;
    m_info.m_dToleranceExtend = row.fuzzy;
    m_info.m_dToleranceGrain = row.grain;
    m_info.m_dToleranceNodeSnap = row.nodeSnap;
    m_info.m_dToleranceSmallPolygon = row.smallPolygon;
    m_nMaxGeoSize = row.maxGeometrySize > 0 ? row.maxGeometrySize : 0;
    // Keeps a batch within the budget. With a largest geometry of 4096 and a stored count of 8192
    // the product is 33554432, so the count drops to 20971520 / 4096 = 5120. With 256 the product
    // is 2097152 and 8192 stays. The product is taken in 64 bits because two large int values
    // could overflow. A count of 0 is left for Open to replace.
    int fetch = row.onceFetchCount > 0 ? row.onceFetchCount : 0;
    if (m_nMaxGeoSize > 0 && static_cast<long long>(fetch) * m_nMaxGeoSize >= kFetchBudget)
        fetch = kFetchBudget / m_nMaxGeoSize;
    m_nOnceFetchCount = fetch;
    m_info.m_nCodecType = static_cast<QlDataCodec::CodecType>(row.codec);
    if (!row.descriptionNull)
        SetDescription(row.description.c_str());
    // Cleared last, so that none of the setters above leaves a freshly loaded dataset marked as
    // changed.
    m_bModified = false;
}

// Takes ownership of the child. With only set, the child replaces all earlier ones, which are
// deleted, so it must not be in the list already. Otherwise it is inserted by rising TIN
// tolerance, behind those of equal value: a new 5 among 1, 5, 5, 10 goes to index 3. The child's
// tolerance must therefore be loaded before this call.
void QlSqlDatasetVector::AdoptSubDataset(QlSqlDatasetVector* child, bool only)
{
    child->SetParentDataset(this);
    if (only) {
        for (int i = 0; i < m_subDatasets.GetSize(); ++i)
            delete m_subDatasets[i];
        m_subDatasets.RemoveAll();
        m_subDatasets.Add(child);
        return;
    }
    const double tolerance = TinTolerance(*child->GetInfo());
    int at = 0;
    while (at < m_subDatasets.GetSize() && TinTolerance(*m_subDatasets[at]->GetInfo()) <= tolerance)
        ++at;
    m_subDatasets.InsertAt(at, child);
}

// ---- Opening -------------------------------------------------------------------------

unsigned char QlSqlDatasetVector::Open()
{
    // The open flag is tested under the lock, so that of two threads opening at once the second
    // finds the work done.
    QlMutexLock lock(GetOpenCloseLock());
    lock.lock();
    if (m_bOpen)
        return true;
    // Fields already held, as after Create, are not read again.
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos()) {
        m_bOpen = false;
        QL_LOG(LogError, 29528);
        return false;
    }
    if (QlDatasetVector* first = m_subDatasets[0])
        first->Open();
    const QlString folder = QlRegistry::Root()["CacheFileLocation"];
    // Without a configured folder the cache goes to the system's temporary path.
    SetCacheTempPath(folder.IsEmpty() ? QlFile::GetTemporaryPath() : folder);

    // A dynamic grid keeps its index table name, origin, ratio and cell sizes in VnDynamicIndex,
    // not in the register row. A missing row is no error: the values held stay and the dataset
    // still opens.
    if (m_info.GetIndexType() == IndexDynamicGrid) {
        QlODBCCursor cursor(GetConnection());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            QL_LOG(LogError, 29532);
            return false;
        }
        try {
            cursor.Prepare("Select VNINDEXTABLENAME, VNCENTERPNTX, VNCENTERPNTY, VNGRIDRATIO,VNGRID0, "
                           "VNGRID1,VNGRID2 from VnDynamicIndex where VNDATASETID = ?");
            Params key = {PInt(m_nID)};
            BindAll(cursor, key);
            cursor.Execute();
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            if (cursor.Fetch() != SQL_NO_DATA) {
                char name[65] = {0};
                SQLLEN indicator = 0;
                double values[6] = {0};
                SQLLEN indicators[6] = {0};
                if (!QlSqlOk(SQLGetData(h, 1, SQL_C_CHAR, name, sizeof name, &indicator)))
                    cursor.CheckError(__FILE__, "Open", __LINE__);
                // SQLGetData is called in rising column order, as many ODBC drivers demand. Column
                // 1 was the name, so the six numbers are columns 2 to 7.
                for (int i = 0; i < 6; ++i)
                    if (!QlSqlOk(SQLGetData(h, static_cast<SQLUSMALLINT>(i + 2), SQL_C_DOUBLE, &values[i], 0,
                                            &indicators[i])))
                        cursor.CheckError(__FILE__, "Open", __LINE__);
                if (indicator != SQL_NULL_DATA)
                    m_strIndexTableName = name;
                // The order of the targets must match the select list. They are written only after
                // all columns were read, and a NULL leaves the value already held.
                double* targets[6] = {&m_info.m_gridOrigin.x, &m_info.m_gridOrigin.y, &m_info.m_dGridRatio,
                                      &m_info.m_dGridSize1,   &m_info.m_dGridSize2,   &m_info.m_dGridSize3};
                for (int i = 0; i < 6; ++i)
                    if (indicators[i] != SQL_NULL_DATA)
                        *targets[i] = values[i];
            }
        } catch (QlODBCException* e) {
            LogState(29532, e);
            delete e;
            return false;
        }
        cursor.Close();
    } else if (m_info.GetIndexType() == IndexRTree && m_strIndexTableName.IsEmpty()) {
        // An R-tree without an index table has nothing to load its trunk from, so the dataset is
        // treated as having no index.
        m_info.SetIndexType(IndexNone);
    } else if (m_info.GetIndexType() == IndexRTree) {
        // The trunk and the leaf-buffer size; without a sound trunk the
        // dataset keeps its kind and its queries fail until a rebuild.
        QlODBCSpatialIndex(this).LoadRTreeTrunk();
    }

    m_bOpen = true;
    // Works out a count when the register gave none. A largest geometry of 5000000 gives 20971520
    // / 5000000 = 4; an unknown size gives 8192, which is also the ceiling. A geometry larger than
    // the whole budget would give 0, so at least one row is fetched.
    if (m_nOnceFetchCount < 1) {
        const int largest = GetMaxGeoSize();
        int count = largest > 0 ? kFetchBudget / largest : kMaxFetchCount;
        if (count > kMaxFetchCount)
            count = kMaxFetchCount;
        m_nOnceFetchCount = count < 1 ? 1 : count;
        SetMaxGeoSize(GetMaxGeoSize());
    }
    // Setting the character set may mark the dataset as changed, although opening changes nothing,
    // so the flag is saved here and put back afterwards.
    const unsigned char modified = m_bModified;
    const auto charset = static_cast<QlTextCodec::Charset>((m_info.m_nOptions >> 8) & 0xFF);
    if (m_nID > 0)
        SetCharset(charset);
    else
        QlDatasetVector::SetCharset(charset);  // no register row to write
    m_bModified = modified;
    return true;
}

QlTime QlSqlDatasetVector::GetDateLastUpdated()
{
    // Asks the store on each call, since the object keeps no copy of the time. No connection, no
    // row, a NULL or an ODBC error all give a default QlTime; fractions of a second are dropped.
    QlODBCCursor cursor(GetConnection());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return QlTime();
    QlTime result;
    try {
        cursor.Prepare("Select VnLastUpdateTime from VnRegister where VnDatasetID = ?");
        Params key = {PInt(m_nID)};
        BindAll(cursor, key);
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (cursor.Fetch() != SQL_NO_DATA) {
            SQL_TIMESTAMP_STRUCT t{};
            SQLLEN indicator = 0;
            if (QlSqlOk(SQLGetData(h, 1, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator)) &&
                indicator != SQL_NULL_DATA)
                result = QlTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
        }
    } catch (QlODBCException* e) {
        LogState(29998, e);
        delete e;
        result = QlTime();
    }
    cursor.Close();
    return result;
}

// ---- Creating ------------------------------------------------------------------------

int QlSqlDatasetVector::DrawDatasetID()
{
    QlSqlDatasource* source = Source();
    return source ? source->DrawDatasetID() : 0;
}

bool QlSqlDatasetVector::RegisterSystemFields(bool underNetwork)
{
    bool ok = true;
    // SetFieldInfo stands before && ok so that it runs for every field even after one has failed;
    // the result is true only if all succeeded.
    for (const SqlVectorSystemField& f : SqlVectorSystemFields(m_info.m_nType, underNetwork))
        ok = SetFieldInfo(f.name, f.name, static_cast<QlFieldInfo::FieldType>(f.type), QlString(), QlString(),
                          f.updatable) && ok;
    return ok;
}

unsigned char QlSqlDatasetVector::Create(const QlString& name, QlDataset* parent, const QlDatasetVectorInfo& info)
{
    // The order of the steps matters: name checks, then the tables, then the identifier and the
    // register row that names them, then the fields and children that refer to that identifier.
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29594);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    // The name becomes a table name and is written into the CREATE statement, where it cannot be a
    // bound parameter, so it has to be valid as it stands.
    if (!IsValidName(name) || QlODBCDialect::IsReservedWord(name.Cstr())) {
        QL_LOG(LogError, 29054);
        return false;
    }
    m_info.m_strName = name;
    m_strTableName = name;
    // A parent that is no vector dataset, such as a topology, gives null here. It still counts as
    // a parent further down, for the "S" mark and for VnParentID.
    QlDatasetVector* parentVector = dynamic_cast<QlDatasetVector*>(parent);
    if (parentVector)
        SetParentDataset(parentVector);
    const std::string table = name.Cstr();

    // A name that a dataset has (as its name or table) or a table has.
    std::vector<Cell> row;
    // The text is given twice because the statement has two markers. A count query yields exactly
    // one row, so any result other than 1 means that the query failed.
    Params names = {PText(table), PText(table)};
    if (QueryRow(c,
                 "Select count(*) from VnRegister where " + dialect.NameEquals("VnDatasetName", "?") + " or " +
                     dialect.NameEquals("VnTableName", "?"),
                 names, row, 29594) != 1)
        return false;
    if (row[0].value > 0) {
        QL_LOG(LogError, 11022);
        return false;
    }
    Params tableName = {PText(table)};
    if (QueryRow(c, dialect.TableExists(), tableName, row, 29594) != 1)
        return false;
    if (row[0].value > 0) {
        QL_LOG(LogError, 11022);
        return false;
    }

    // "N" is a dataset of its own, "P" one with a sub-table, "S" a child; being a child wins over
    // "P". A network "Roads" registers "Roads_Node" as its sub-table, the name its node dataset is
    // created with below.
    std::string isSub = "N";
    std::string subTable;
    m_info.m_nType = info.m_nType;
    m_info.m_strDescription = info.m_strDescription;
    if (info.m_nType == Network) {
        isSub = "P";
        subTable = table + "_Node";
    }
    if (parent)
        isSub = "S";
    const bool underNetwork = parent && parent->GetType() == Network;
    const std::string text = TableText(info.m_nType, underNetwork);
    if (text.empty()) {
        QL_LOG(LogError, 29103);
        return false;
    }
    Params none;
    if (!Run(c, dialect.SchemaStatement(SqlVectorFormat(text, table)), none, 29594))
        return false;
    m_info.m_bounds = info.m_bounds;

    if (HasIndexTable(info.m_nType)) {
        const std::string index = "vn_idx_" + table;
        Params indexName = {PText(index)};
        // An index table that already exists under this name is used as it is. The member is
        // emptied before the creation, so that a failure leaves no name of a table that was not
        // made.
        if (QueryRow(c, dialect.TableExists(), indexName, row, 29803) != 1)
            return false;
        if (row[0].value < 1) {
            m_strIndexTableName.Empty();
            if (!Run(c, dialect.SchemaStatement("CREATE TABLE " + index +
                                                "(ID int NOT NULL PRIMARY KEY,DataSize int, idxData image)"),
                     none, 29803))
                return false;
        }
        m_strIndexTableName = index.c_str();
    }

    m_nID = DrawDatasetID();
    if (m_nID < 1) {
        QL_LOG(LogError, 29594);
        return false;
    }
    // The bits 0x08, 0x20, 0x40 and 0x80 are not taken over into the row: 0x3E9 becomes 0x301. The
    // character set in bits 8 to 15 is untouched, here 3. Type 149 gets 0x01 in any case.
    m_info.m_nOptions = info.m_nOptions & ~(0x08 | 0x20 | 0x40 | 0x80);
    if (info.m_nType == 149)
        m_info.m_nOptions |= 0x01;
    QlDatasetVector::SetCharset(static_cast<QlTextCodec::Charset>((m_info.m_nOptions >> 8) & 0xFF));
    m_info.m_nCodecType = info.m_nCodecType;
    const QlRect2D& b = info.m_bounds;
    // The values follow the markers of the statement below one by one, 15 of each. The bounds go
    // in as left, right, top, bottom, and the table text is given twice, as dataset name and as
    // table name. Z range, largest geometry size and fetch count are literals in the statement and
    // take no value here.
    Params reg = {PInt(m_nID),
                  PText(table),
                  PText(table),
                  PText(m_strIndexTableName.Cstr()),
                  PText(subTable),
                  PText(isSub),
                  PInt(static_cast<int>(info.m_nType)),
                  PDouble(b.left),
                  PDouble(b.right),
                  PDouble(b.top),
                  PDouble(b.bottom),
                  PInt(m_info.m_nOptions),
                  PInt(static_cast<int>(m_info.m_nCodecType)),
                  PText(m_info.m_strDescription.Cstr()),
                  PDouble(TinTolerance(info))};
    if (!Run(c,
             "Insert into VnRegister (VnDatasetID,VnDatasetName,VnTableName,VnIndexTableName,VnSubTableName,"
             "VnIsSub,VnDatasetType,VnLeft,VnRight,VnTop,VnBottom,VnMinZ,VnMaxZ,VnOption,VnEncType,VnDescription,"
             "VnMaxGeometrySize,VnOnceFetchCount,VnTinTolerance) values (?,?,?,?,?,?,?,?,?,?,?,0,0,?,?,?,256,8192,?)",
             reg, 29594))
        return false;
    Params id = {PInt(m_nID)};
    Params id2 = {PInt(m_nID)};
    // The delete clears any row left under this identifier, so that the insert starts its counter
    // at 0 with no second row beside it.
    if (!Run(c, "delete from VnMaxIDs where VnDatasetID = ?", id, 29594) ||
        !Run(c, "insert into VnMaxIDs values(?,0)", id2, 29594))
        return false;

    // Has to come before the SetFieldSign calls below, which name fields registered here.
    RegisterSystemFields(underNetwork);
    m_info.m_dMinZ = 0;
    m_info.m_dMaxZ = 0;
    m_info.m_nObjectCount = 0;
    // These two repeat the literals 256 and 8192 of the register row, so the object agrees with
    // the store without a reload.
    m_nMaxGeoSize = 256;
    m_nOnceFetchCount = 8192;
    m_bOpen = true;

    // A network makes its node dataset through this same method with itself as parent. That call
    // reads the network's type to add VnNodeID and its identifier for VnParentID, so both must be
    // set by now.
    if (info.m_nType == Network) {
        QlDatasetVectorInfo nodeInfo;
        nodeInfo.m_nType = Point;
        nodeInfo.m_nOptions = info.m_nOptions;
        nodeInfo.m_bounds = info.m_bounds;
        const QlString nodeName = (table + "_Node").c_str();
        nodeInfo.m_strName = nodeName;
        auto* node = new QlSqlDatasetVector(m_pDataSource);
        if (!node->Create(nodeName, this, nodeInfo)) {
            delete node;
            return false;
        }
        const bool signs = SetFieldSign("VnFNode", SignFNode) && SetFieldSign("VnTNode", SignTNode) &&
                           SetFieldSign("VnEdgeID", SignEdgeID) && node->SetFieldSign("VnNodeID", SignNodeID);
        // Added before the outcome of the signs is tested, so that the node has an owner that
        // deletes it even when this method returns false.
        m_subDatasets.Add(node);
        if (!signs)
            return false;
    }
    if (info.m_nType == LineM && !SetFieldSign("VnRouteID", SignRouteID))
        return false;
    // The insert above leaves VnParentID out, so the link is written separately, for children of
    // any parent type.
    if (parent) {
        Params link = {PInt(parent->GetID()), PInt(m_nID)};
        if (!Run(c, "Update VnRegister set VnParentID = ? where Vndatasetid = ?", link, 29594))
            return false;
    }
    // Gets the caller's options, not the masked ones. It stands after the register row because
    // 0x40000 makes version tables for a dataset that must already have its identifier.
    RegisterOption(info.m_nOptions);
    QueryFieldInfos();
    m_bModified = false;
    return true;
}

// ---- Identifiers, queries, versions ---------------------------------------------

int QlSqlDatasetVector::GetNewID()
{
    // 0 stands for failure, so no object can have the identifier 0; callers must test for it. A
    // missing SQL Server source ends the same way.
    QlSqlDatasource* source = Source();
    const unsigned int id = source ? source->GetSeqValue(m_nID) : 0;
    if (id == 0)
        QL_LOG(LogError, 29806);
    return static_cast<int>(id);
}

QlRecordset* QlSqlDatasetVector::Query(const QlQueryDef& def)
{
    QlMutexLock lock(GetRecordsetLock());
    lock.lock();
    if (!IsOpen()) {
        QL_LOG(LogError, 24180);
        return nullptr;
    }
    // The caller's definition is constant, so the cursor type and options are adjusted in a copy.
    QlQueryDef copy(def);
    QlString group = copy.m_strGroupBy;
    group.MakeUpper();
    // The upper-case strings serve only the search; the clauses themselves keep their spelling.
    // Grouped rows are no longer single objects, so they are read with a static cursor and without
    // geometry. Sorting also forces a static cursor but leaves the options alone.
    if (group.Find("GROUP BY") >= 0) {
        copy.m_nCursorType = QlQueryDef::OpenStatic;
        copy.m_nOptions = QlQueryDef::Attribute;
    }
    QlString sort = copy.m_strSort;
    sort.MakeUpper();
    if (sort.Find("ORDER BY") >= 0)
        copy.m_nCursorType = QlQueryDef::OpenStatic;
    QlODBCRecordset* recordset = nullptr;
    // Tested after the changes above, so a dynamic query that groups or sorts gets the read-only
    // kind of recordset and not the editing one.
    if (copy.m_nCursorType == QlQueryDef::OpenDynamic) {
        recordset = new QlSqlEditRecordset(this);
    } else {
        // A dataset with option 16 refuses geometry through a static cursor. A dynamic cursor does
        // not reach this test.
        if (copy.m_strGroupBy.IsEmpty() && (copy.m_nOptions & QlQueryDef::Geometry) && HasFlag(16)) {
            QL_LOG(LogError, 24179);
            return nullptr;
        }
        recordset = new QlSqlRecordset(this);
    }
    if (!recordset->Create(copy)) {
        delete recordset;
        return nullptr;
    }
    // Listed only after Create succeeded; a failed recordset is deleted and leaves no pointer
    // behind.
    m_recordsets.Add(recordset);
    return recordset;
}

QlRecordset* QlSqlDatasetVector::Query2(QlLinkItem& link)
{
    if (!IsOpen()) {
        QL_LOG(LogError, 24180);
        return nullptr;
    }
    QlSqlRecordset* recordset = new QlSqlRecordset(this);
    if (!recordset->Create2(link)) {
        delete recordset;
        return nullptr;
    }
    // Unlike Query, this holds the lock only while the list is changed, so the recordset is
    // created outside it.
    QlMutexLock lock(GetRecordsetLock());
    lock.lock();
    m_recordsets.Add(recordset);
    return recordset;
}

QlRecordset* QlSqlDatasetVector::QueryWithBounds(const QlRect2D& bounds, QlQueryDef::QueryOption option,
                                                 QlQueryDef::QueryMode)
{
    // An empty rectangle is refused rather than passed on as a query that matches nothing. The
    // query mode has no influence.
    if (bounds.IsEmpty() || bounds.IsNull()) {
        QL_LOG(LogError, 24259);
        return nullptr;
    }
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = bounds;
    def.m_nOptions = option;
    return Query(def);
}

QlRecordset* QlSqlDatasetVector::QueryWithIDs(int* ids, int count, QlQueryDef::QueryOption option,
                                              QlQueryDef::QueryMode)
{
    if (count < 1 || !ids) {
        QL_LOG(LogError, 29628);
        return nullptr;
    }
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    // The identifiers are copied into the definition, so the caller's array is not needed after
    // the call.
    for (int i = 0; i < count; ++i)
        def.m_ids.Add(ids[i]);
    def.m_nOptions = option;
    return Query(def);
}

// This form refuses in every case; posting goes through the two overloads that return the
// conflicts.
unsigned char QlSqlDatasetVector::PostToMainVersion(int, int, QlPostOption) { return false; }

// ---- Data versions --------------------------------------------------------------

unsigned char QlSqlDatasetVector::RegisterOption(int option)
{
    // Data versions need tables of their own and are split off from the other options. For 0x40001
    // the base class registers 0x1 first, and 0x40000 goes through the steps below.
    if (!(option & kFlagDataVersions))
        return QlODBCDatasetVector::RegisterOption(option);
    const int others = option & ~kFlagDataVersions;
    if (others != 0 && !QlODBCDatasetVector::RegisterOption(others))
        return false;
    // Option and tables are checked separately because one can be there without the other: Create
    // may already have stored the bit in the register row while no table exists. Then only the
    // tables are made.
    if (HasFlag(kFlagDataVersions) && HasVersionTables())
        return true;
    // The tables first: the option is stored only once they are made.
    QlSqlDatasetVectorVersion version(this);
    if (!HasVersionTables() && !version.RegisterOption(kFlagDataVersions)) {
        QL_LOG(LogError, 29756);
        return false;
    }
    // If the option cannot be stored, the version tables are unregistered again, so that none
    // remain for a dataset without the option.
    if (!HasFlag(kFlagDataVersions) && !QlODBCDatasetVector::RegisterOption(kFlagDataVersions)) {
        version.UnRegisterOption(kFlagDataVersions);
        QL_LOG(LogError, 29756);
        return false;
    }
    SetModifiedFlag(true);
    return true;
}

unsigned char QlSqlDatasetVector::UnRegisterOption(int option)
{
    if (!(option & kFlagDataVersions))
        return QlODBCDatasetVector::UnRegisterOption(option);
    // The reverse of the order in RegisterOption: the option goes first, so the dataset is not
    // marked as having versions while its tables are being removed.
    if (!QlODBCDatasetVector::UnRegisterOption(option))
        return false;
    if (!QlSqlDatasetVectorVersion(this).UnRegisterOption(kFlagDataVersions)) {
        QL_LOG(LogError, 29319);
        return false;
    }
    SetModifiedFlag(true);
    return true;
}

bool QlSqlDatasetVector::HasVersionTables()
{
    QlODBCConnection* c = GetConnection();
    if (!c)
        return false;
    // One table stands for the whole set. A failing query also gives false, like a missing table.
    Params table = {PText(GetDVATabName().Cstr())};
    std::vector<Cell> row;
    return QueryRow(c, c->GetDialect().TableExists(), table, row, 29756) == 1 && row[0].value > 0;
}

void QlSqlDatasetVector::U_RefreshExtInfo(int version)
{
    // What the object still holds unsaved is flushed first, so that the row read below does not
    // bring back older values.
    FlushRegister();
    QlODBCConnection* c = GetConnection();
    if (!c)
        return;
    Params params = {PInt(m_nID)};
    std::string sql = "Select VnRecordCount,VnLeft,VnRight,Vntop,VnBottom from VnRegister where VnDatasetID = ?";
    // In a version the count is the sum of the main row and the version's row: 100 in the register
    // and 5 in VnExtInfo give 105. The bounds are not combined; they come from the version's row
    // alone.
    if (version > 0) {
        sql = "Select a.VnRecordCount+b.VnRecordCount,a.VnLeft,a.VnRight,a.Vntop,a.VnBottom from VnExtInfo a, "
              "VnRegister b where a.VnDatasetID = b.VnDatasetID and a.VnDatasetID = ? and a.VnActionID = ?";
        params.push_back(PInt(version));
    }
    std::vector<Cell> row;
    // No row (or a failure, logged): the values held stay.
    if (QueryRow(c, sql, params, row, 29791) != 1)
        return;
    m_info.m_nObjectCount = static_cast<int32_t>(row[0].value);
    // The columns come as left, right, top, bottom, while SetRect is given left, top, right,
    // bottom, hence the order 1, 3, 2, 4.
    m_info.m_bounds.SetRect(row[1].value, row[3].value, row[2].value, row[4].value);
}

bool QlSqlDatasetVector::U_DeleteVersion(int version) { return QlSqlDatasetVectorVersion(this).U_DeleteVersion(version); }

unsigned char QlSqlDatasetVector::RollBackVersion(int version)
{
    return QlSqlDatasetVectorVersion(this).RollBackVersion(version);
}

unsigned char QlSqlDatasetVector::PostToMainVersion(int version, QlPostOption option,
                                                    QlArray<QlCheckConflict>& conflicts)
{
    return QlSqlDatasetVectorVersion(this).PostToMainVersion(version, option, conflicts);
}

unsigned char QlSqlDatasetVector::PostToMainVersion(QlString version, QlPostOption option,
                                                    QlArray<QlCheckConflict>& conflicts)
{
    return QlSqlDatasetVectorVersion(this).PostToMainVersion(version, option, conflicts);
}

bool QlSqlDatasetVector::U_CheckConflict(int version) { return QlSqlDatasetVectorVersion(this).U_CheckConflict(version); }

bool QlSqlDatasetVector::U_ExtractConflicts(int version, QlArray<QlCheckConflict>& conflicts)
{
    return QlSqlDatasetVectorVersion(this).U_ExtractConflicts(version, conflicts);
}

QlDataset* QlSqlDatasetVector::GetTopoAdscriptionDT()
{
    QlODBCConnection* c = GetConnection();
    if (!c || !m_pDataSource)
        return nullptr;
    std::vector<Cell> row;
    Params key = {PInt(m_nID)};
    // Goes the way back along the relation rows that QlSqlDatasetTopo::AddDataset writes: this
    // dataset is the VnRelationID and the topology the VnDatasetID. One row is looked at, so a
    // member of several topologies gets one of them. Null also when the data source holds no
    // dataset with that identifier.
    if (QueryRow(c, "Select VNDATASETID from VnTopoRelation where VNRELATIONID = ?", key, row, 29594) != 1 ||
        row[0].isNull)
        return nullptr;
    const int id = static_cast<int>(row[0].value);
    for (int i = 0; i < m_pDataSource->GetDatasetCount(); ++i) {
        QlDataset* dataset = m_pDataSource->GetDataset(i);
        if (dataset && dataset->GetID() == id)
            return dataset;
    }
    return nullptr;
}

// ---- Sub-datasets ----------------------------------------------------------------------

unsigned char QlSqlDatasetVector::CreateSubDataset(QlDatasetVectorInfo& info)
{
    const double tolerance = TinTolerance(info);
    // A tolerance below 1e-10 counts as none. So a child with tolerance 0 is accepted under any
    // type, while one with 2.5 needs a parent of type 155 or one with the IndexLibTile index.
    if (m_info.m_nType != 155 && std::fabs(tolerance) >= 1e-10 && m_info.GetIndexType() != IndexLibTile) {
        QL_LOG(LogError, 30156);
        return false;
    }
    auto* child = new QlSqlDatasetVector(m_pDataSource);
    if (!child->Create(info.m_strName, this, info)) {
        delete child;
        return false;
    }
    // The child keeps its tolerance, by which the children stay in order.
    child->GetInfo()->m_dTinTolerance = tolerance;
    // The same order as in AdoptSubDataset, so children stand alike whether created now or loaded
    // later. Create writes the tolerance only to the register row, which is why it is set on the
    // object before this search.
    int at = 0;
    while (at < m_subDatasets.GetSize() && TinTolerance(*m_subDatasets[at]->GetInfo()) <= tolerance)
        ++at;
    m_subDatasets.InsertAt(at, child);
    return true;
}

unsigned char QlSqlDatasetVector::DeleteSubDataset(QlString& name)
{
    // Only children of a type 155 dataset or of one indexed by IndexLibTile can be deleted here,
    // which keeps the node dataset of a network from being removed alone.
    if (m_info.m_nType != 155 && m_info.GetIndexType() != IndexLibTile) {
        QL_LOG(LogError, 30156);
        return false;
    }
    QlSqlDatasource* source = Source();
    for (int i = 0; i < m_subDatasets.GetSize(); ++i) {
        QlDatasetVector* child = m_subDatasets[i];
        if (!child || child->GetName().CompareNoCase(name) != 0)
            continue;
        // The store comes first: if it refuses, the child stays in the list and usable.
        if (!source || !source->DeleteSubDataset(child))
            return false;
        m_subDatasets.RemoveAt(i, 1);
        // The child has left the list before it is deleted, so this dataset's destructor will not
        // delete it again. Its rows are gone by now, so it is marked as having nothing to save.
        child->SetModifiedFlag(false);
        delete child;
        m_subDatasets.FreeExtra();
        return true;
    }
    return false;
}

}  // namespace Qel
