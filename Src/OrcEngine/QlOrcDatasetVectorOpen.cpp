// QlOrcDatasetVector: open and close, the register's information (save,
// refresh, bounds, dates, name, counts, sizes, charset), emptying the table,
// the abilities and actions, and statements over the current data version.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlRegistry.h"
#include "Base/QlTime.h"
#include "Engine/QlDBRTree.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <cctype>
#include <cstring>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgFieldsNotRead = 24425;
const int kMsgCannotUpdate = 24426;
const int kMsgRenameReadOnly = 29327;
const int kMsgRenameTaken = 29335;
const int kMsgTruncateDropsIndex = 39819;

// The fetch budget of one array fetch.
const double kFetchBudget = 20971520;

// The bind is given the address of value, not the number itself, so callers pass a named local
// that is still alive when the statement runs. The size 4 matches int32_t.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

QlOCIBind DoubleBind(int position, double& value, const char* name)
{
    return QlOCIBind(0, SQLT_FLT, position, 8, nullptr, &value, name);
}

// SQLT_STR is a zero-terminated text, so the size counts the terminator too: "Roads" is bound with
// 6 bytes. Pointer and length are taken here, so the string must stay alive and unchanged until
// the statement has run.
QlOCIBind TextBind(int position, QlString& value, const char* name)
{
    return QlOCIBind(0, SQLT_STR, position, value.GetLength() + 1, nullptr, const_cast<char*>(value.Cstr()), name);
}

// The position of the first top-level WHERE of a statement, outside
// literals, quoted names and parentheses, in any case; -1 when none.
int TopLevelWhere(const QlString& statement)
{
    const char* s = statement.Cstr();
    const int n = statement.GetLength();
    int depth = 0;
    // Oracle names may hold "_", "$" and "#", so these count as word characters. WHERE_ID or
    // X$WHERE is therefore no hit, while ")WHERE(" is one.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; };
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // Stops on the closing quote, and the outer loop steps past it. A doubled quote inside
            // a literal reads as two literals side by side, which skips the same text. A literal
            // that never closes ends the scan, and the answer is -1.
            for (++i; i < n && s[i] != c; ++i) {
            }
            continue;
        }
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = depth > 0 ? depth - 1 : 0;
        else if (depth == 0 && i + 5 <= n && (i == 0 || !word(s[i - 1])) && (i + 5 == n || !word(s[i + 5])) &&
                 QlString(s + i, 5).CompareNoCase("WHERE") == 0)
            return i;
    }
    return -1;
}

}  // namespace

void QlOrcDatasetVector::CheckError() const
{
    if (auto* source = static_cast<QlOrcDataSource*>(m_pDataSource))
        source->CheckError();
}

// ---- Open and close ---------------------------------------------------------------------

unsigned char QlOrcDatasetVector::Open()
{
    // Close takes the same mutex, so opening and closing never overlap. A second Open finds the
    // dataset open and returns 1 without loading again.
    QlMutexLock lock(m_openLock);
    lock.lock();
    if (IsOpen())
        return 1;
    // This bit is down while loading runs and is set again once the fields and index have been
    // dealt with, so a return for missing fields leaves it cleared.
    UnsetMyOption(0x1);
    // Oracle keeps unquoted names in upper case in its dictionary, so the name is raised before
    // the fields are queried.
    m_strTableName.MakeUpper();
    // A table without columns is none (the dictionary has no row of it).
    if (m_fieldInfos.GetSize() == 0 && (!QueryFieldInfos() || m_fieldInfos.GetSize() == 0)) {
        QL_LOG(LogError, kMsgFieldsNotRead);
        return 0;
    }
    SetCacheTempPath(GetCacheFolderSetting());
    // Neither loader reports a result: when an index read fails, the dataset still opens with
    // whatever index values it holds.
    if (m_info.m_nIndexType == IndexDynamicGrid)
        LoadDynamicGrid();
    else if (m_info.m_nIndexType == IndexRTree && !m_strIndexTableName.IsEmpty())
        LoadTrunk();
    if (GetType() == Network && m_subDatasets.GetSize() > 0)
        m_subDatasets[0]->Open();
    SetMyOption(0x1);
    m_bOpen = 1;
    // The charset sits in bits 8 to 15 of the option word: 0x40320 gives 3. SetCharset puts the
    // same bits back, finds the word unchanged and so sends no update from here.
    SetCharset(static_cast<QlTextCodec::Charset>((m_info.m_nOptions >> 8) & 0xff));
    // Under a current data version the version's own information is fetched on top of what the
    // register gave.
    if (HasFlag(0x40000) && m_pDataSource && m_pDataSource->GetDataversionID() > 0)
        U_RefreshExtInfo(m_pDataSource->GetDataversionID());
    return 1;
}

void QlOrcDatasetVector::LoadDynamicGrid()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return;
    QlString sql;
    sql.Format("Select VNCENTERPNTX, VNCENTERPNTY, VNGRIDRATIO,VNGRID0, VNGRID1,VNGRID2,VnIndextableName from "
               "%s.VnDynamicIndex where VNDATASETID = :VNDATASETID",
               GetSchema().Cstr());
    int32_t id = m_nID;
    double values[6] = {0};
    // The first six indicators belong to the six numbers read, the seventh to the id that is
    // bound. The index table name has its own indicator further down.
    short indicators[7] = {0};
    char name[65] = {0};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &indicators[6], SQLT_INT);
        // Columns are defined by position, so the select list, values and the targets array below
        // must keep one order: centre x, centre y, ratio, then the three grid sizes.
        for (int i = 0; i < 6; ++i)
            cursor.DefineByPos(i + 1, &values[i], 8, &indicators[i], SQLT_FLT);
        short nameIndicator = 0;
        cursor.DefineByPos(7, name, sizeof name, &nameIndicator, SQLT_STR);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        // A null value keeps what the dataset holds.
        double* targets[6] = {&m_info.m_gridOrigin.x, &m_info.m_gridOrigin.y, &m_info.m_dGridRatio,
                              &m_info.m_dGridSize1,   &m_info.m_dGridSize2,   &m_info.m_dGridSize3};
        // Values are copied only after the fetch has succeeded, so a failed read cannot leave the
        // grid half changed.
        for (int i = 0; i < 6; ++i)
            if (indicators[i] >= 0)
                *targets[i] = values[i];
        if (nameIndicator >= 0)
            m_strIndexTableName = QlString(name).TrimRight();
    } catch (QlException&) {
        // No row (or a failed read): the values held stay.
        CheckError();
        cursor.Close();
    }
}

// Clears the pointer after deleting, so it may be called when there is no tree or twice in a row.
// LoadTrunk, Close and Truncate all rely on that.
void QlOrcDatasetVector::FreeTrunk()
{
    if (m_pRTree) {
        m_pRTree->Destroy();
        delete m_pRTree;
        m_pRTree = nullptr;
    }
}

// Works in two reads: the largest DataSize in the index table sizes a buffer, then the row with id
// 0 is fetched into it and handed to the tree.
void QlOrcDatasetVector::LoadTrunk()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return;
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Select Max(DataSize) from %s.%s", schema.Cstr(), m_strIndexTableName.Cstr());
    int32_t largest = 0;
    short indicator = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &largest, 4, &indicator, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return;
    }
    if (indicator < 0 || largest <= 0)
        return;  // no rows: no trunk
    // Room for twice the largest entry: a largest DataSize of 3000 gives 6000. Sizes above
    // 0x3fffffff are not doubled, because the product would not fit an int.
    m_nMaxLeafSize = largest > 0x3fffffff ? 0x7fffffff : 2 * largest;
    OCIRaw* raw = nullptr;
    // With a null raw, OCIRawResize allocates a new one. A failure here leaves nothing to free, so
    // the early return is enough; from here on, each path must reach the resize to 0 at the end.
    if (OCIRawResize(connection->m_pEnv, connection->m_pError, static_cast<ub4>(m_nMaxLeafSize), &raw) != OCI_SUCCESS)
        return;
    ub4 length = 0;
    sql.Format("Select idxData from %s.%s where id=0", schema.Cstr(), m_strIndexTableName.Cstr());
    try {
        cursor.Open();
        cursor.Prepare(sql);
        // SQLT_LVB puts a four-byte length before the data, hence the 4 added to the size.
        // OCIRawSize reads that length back after the fetch.
        cursor.DefineByPos(1, raw, m_nMaxLeafSize + 4, &indicator, SQLT_LVB);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        length = indicator < 0 ? 0 : OCIRawSize(connection->m_pEnv, raw);
    } catch (QlException&) {
        // A failed read counts as a trunk row without bytes.
        CheckError();
        cursor.Close();
        length = 0;
    }
    if (length > 0) {
        QlMemoryStream stream;
        stream.Open(QlStreamLoad, length, OCIRawPtr(connection->m_pEnv, raw));
        // An existing tree object is emptied and used again; only the first load creates one.
        if (!m_pRTree)
            m_pRTree = new QlDBRTree;
        else
            m_pRTree->Destroy();
        m_pRTree->SetVector(this);
        // Damaged bytes are refused (and logged) by the tree: no trunk.
        if (!m_pRTree->Load(stream))
            FreeTrunk();
        stream.Close();
    } else {
        FreeTrunk();
    }
    // Resizing to 0 frees the raw. It comes last because the stream was opened on the raw's bytes.
    OCIRawResize(connection->m_pEnv, connection->m_pError, 0, &raw);
}

void QlOrcDatasetVector::Close()
{
    QlMutexLock lock(m_openLock);
    lock.lock();
    if (m_subDatasets.GetSize() > 0)
        m_subDatasets[0]->Close();
    // Must come before the open state is cleared: SaveInfo asks CanUpdate, which refuses a dataset
    // that is not open, and pending changes would then be lost.
    SaveInfo();
    UnsetMyOption(0x1);
    FreeTrunk();
    ReleaseAllRecordsets();
    // The linked data sources belong to this dataset: each one is closed and deleted here, and the
    // list is emptied so that no dead pointer stays behind.
    for (int i = 0; i < m_linkDatasources.GetSize(); ++i) {
        m_linkDatasources[i]->Close();
        delete m_linkDatasources[i];
    }
    m_linkDatasources.RemoveAll();
    m_bOpen = 0;
}

// ---- The register row -------------------------------------------------------------------

unsigned char QlOrcDatasetVector::CanUpdate() { return IsOpen() && !HasFlag(0x20000); }

// Writes codec, Z range, tolerances and description. Bounds, record count and largest geometry
// size are not part of it; SetBounds, ComputeRecCount and SetMaxGeometrySize write those with
// their own statements.
unsigned char QlOrcDatasetVector::SaveInfo()
{
    // Nothing changed counts as success, even for a dataset that is closed or may not be updated.
    if (!m_bModified)
        return 1;
    QlOCIConnection* connection = GetConnection();
    if (!CanUpdate() || !connection) {
        QL_LOG(LogError, kMsgCannotUpdate);
        return 0;
    }
    if (m_subDatasets.GetSize() > 0)
        m_subDatasets[0]->SaveInfo();
    QlString sql;
    sql.Format("Update %s.VnRegister set VnEncType=:encType,VnMinZ=:MinZ,VnMaxZ=:MaxZ,VnToleranceDangle="
               ":VnToleranceDangle,VnToleranceFuzzy=:VnToleranceFuzzy,VnToleranceGrain=:VnToleranceGrain,"
               "VnToleranceNodeSnap=:VnToleranceNodeSnap,VnToleranceSmallPolygon=:VnToleranceSmallPolygon,"
               "VNDESCRIPTION=:VnDescrip WHERE VnDatasetID=:VnDatasetID",
               GetSchema().Cstr());
    int32_t codec = m_info.m_nCodecType, id = m_nID;
    // The binds need addresses of variables, so the members are copied to locals. Note that
    // m_dToleranceExtend is what goes into the column VnToleranceFuzzy.
    double minZ = m_info.m_dMinZ, maxZ = m_info.m_dMaxZ, dangle = m_info.m_dToleranceDangle,
           fuzzy = m_info.m_dToleranceExtend, grain = m_info.m_dToleranceGrain,
           snap = m_info.m_dToleranceNodeSnap, small = m_info.m_dToleranceSmallPolygon;
    QlString description = m_info.m_strDescription;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, codec, "encType"));
    binds.Add(DoubleBind(2, minZ, "MinZ"));
    binds.Add(DoubleBind(3, maxZ, "MaxZ"));
    binds.Add(DoubleBind(4, dangle, "VnToleranceDangle"));
    binds.Add(DoubleBind(5, fuzzy, "VnToleranceFuzzy"));
    binds.Add(DoubleBind(6, grain, "VnToleranceGrain"));
    binds.Add(DoubleBind(7, snap, "VnToleranceNodeSnap"));
    binds.Add(DoubleBind(8, small, "VnToleranceSmallPolygon"));
    binds.Add(TextBind(9, description, "VnDescrip"));
    binds.Add(IntBind(10, id, "VnDatasetID"));
    // The last argument is 1 outside a transaction and 0 inside one, so the write becomes final
    // only with the transaction it belongs to. The other updates in this code follow the same
    // rule.
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1))
        return 0;
    // Cleared only after the row was written, so a failed save is tried again by the next call.
    m_bModified = 0;
    return 1;
}

unsigned char QlOrcDatasetVector::RefreshInfo()
{
    if (!GetConnection())
        return 0;
    // Changes gathered but not yet written must reach the register row first, or the read would
    // bring back older numbers and overwrite the held ones.
    FlushRegister();
    QlString sql;
    sql.Format("Select VnRecordCount,VnLeft,VnTop,VnRight,VnBottom,VnMaxGeometrySize  from %s.VnRegister Where "
               "VnDatasetID=:VnDatasetID",
               GetSchema().Cstr());
    int32_t count = 0, largest = 0;
    QlRect2D bounds;
    bool nulls = false;
    // The values land in locals and are taken over together only when the read succeeded. Null
    // columns are accepted here; nulls is not looked at.
    if (!ReadCountAndBounds(sql, 0, count, bounds, &largest, nulls))
        return 0;
    m_info.m_nObjectCount = count;
    m_info.m_bounds = bounds;
    m_nMaxGeoSize = largest;
    return 1;
}

// The statement must select count, left, top, right and bottom in that order, with the largest
// size as sixth column when largest is given. Its first placeholder is the dataset id; a second
// one, for the version, is bound only when version is above 0.
unsigned char QlOrcDatasetVector::ReadCountAndBounds(const QlString& sql, int version, int32_t& count,
                                                     QlRect2D& bounds, int32_t* largest, bool& nulls)
{
    nulls = false;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    int32_t id = m_nID, bound = version;
    double sides[4] = {0, 0, 0, 0};
    short none = 0, indicators[6] = {0};
    const int columns = largest ? 6 : 5;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        if (version > 0)
            cursor.BindByPos(2, &bound, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &count, 4, &indicators[0], SQLT_INT);
        for (int k = 0; k < 4; ++k)
            cursor.DefineByPos(k + 2, &sides[k], 8, &indicators[k + 1], SQLT_FLT);
        if (largest)
            cursor.DefineByPos(6, largest, 4, &indicators[5], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    // One null among the columns asked for sets the flag, so the caller can tell a missing value
    // from a real 0. The read itself still counts as successful.
    for (int k = 0; k < columns; ++k)
        nulls = nulls || indicators[k] < 0;
    bounds = QlRect2D(sides[0], sides[1], sides[2], sides[3]);
    return 1;
}

// Reads one column of the dataset's register row. The format must hold one %s, filled with the
// schema, and one placeholder for the dataset id. A return of 1 does not mean there is a value: a
// negative indicator marks a null, so callers test both.
unsigned char QlOrcDatasetVector::ReadRegisterValue(const char* format, void* value, int size, unsigned short type,
                                                     short& indicator)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    QlString sql;
    sql.Format(format, GetSchema().Cstr());
    int32_t id = m_nID;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, value, size, &indicator, type);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    return 1;
}

unsigned char QlOrcDatasetVector::RefreshOption()
{
    // No row, or a failed read: the word held stays.
    int32_t option = 0;
    short indicator = 0;
    if (!ReadRegisterValue("Select VnOption from %s.VnRegister where VnDatasetID=:VnDatasetID", &option, 4, SQLT_INT,
                           indicator))
        return 0;
    // A null option leaves the held word alone, yet the call returns 1 because the row was read.
    if (indicator >= 0)
        m_info.m_nOptions = option;
    return 1;
}

void QlOrcDatasetVector::SetBounds(const QlRect2D& bounds)
{
    m_info.m_bounds = bounds;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return;
    const QlString schema = GetSchema();
    QlString sql;
    const int version = m_pDataSource->GetDataversionID();
    // With a current data version the bounds go to that version's VnExtInfo row, and the register
    // keeps the bounds of the base data.
    if (HasFlag(0x40000) && version > 0)
        sql.Format("Update %s.VnExtInfo set VnLeft=:VnLeft,VnRight=:VnRight,VnTop=:VnTop,VnBottom=:VnBottom WHERE "
                   "VnDatasetID=:VnDatasetID and VnActionID = %d",
                   schema.Cstr(), version);
    else
        sql.Format("Update %s.VnRegister set VnLeft=:VnLeft,VnRight=:VnRight,VnTop=:VnTop,VnBottom=:VnBottom "
                   "WHERE VnDatasetID=:VnDatasetID",
                   schema.Cstr());
    // Outside a transaction, earlier work is committed first, so the rollback below can take back
    // no more than this one update.
    CommitUnlessInTrans();
    double left = bounds.left, right = bounds.right, top = bounds.top, bottom = bounds.bottom;
    int32_t id = m_nID;
    QlArray<QlOCIBind> binds;
    // The order follows the placeholders of both statements: left, right, top, bottom. The selects
    // over the same columns use left, top, right, bottom, so the two orders must not be mixed.
    binds.Add(DoubleBind(1, left, "VnLeft"));
    binds.Add(DoubleBind(2, right, "VnRight"));
    binds.Add(DoubleBind(3, top, "VnTop"));
    binds.Add(DoubleBind(4, bottom, "VnBottom"));
    binds.Add(IntBind(5, id, "VnDatasetID"));
    if (!RunStatement(sql, binds)) {
        CheckError();
        // Inside a transaction nothing is rolled back here; that would also undo the caller's
        // earlier statements.
        if (!InTrans())
            connection->TransRollBack();
    }
}

QlRect2D QlOrcDatasetVector::GetBoundsDirectly()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return m_info.m_bounds;
    FlushRegister();
    QlString sql;
    sql.Format("select VnLeft,VnTop,VnRight,VnBottom from  %s.VnRegister Where VnDatasetID=:VNDatasetID",
               GetSchema().Cstr());
    int32_t id = m_nID;
    double values[4] = {0};
    // The indicators start at -1, so a side the fetch does not fill counts as null.
    short none = 0, indicators[4] = {-1, -1, -1, -1};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        for (int i = 0; i < 4; ++i)
            cursor.DefineByPos(i + 1, &values[i], 8, &indicators[i], SQLT_FLT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return m_info.m_bounds;
    }
    // All four sides are needed. One null keeps the held rectangle whole rather than mixing stored
    // and held sides.
    if (indicators[0] < 0 || indicators[1] < 0 || indicators[2] < 0 || indicators[3] < 0)
        return m_info.m_bounds;
    m_info.m_bounds = QlRect2D(values[0], values[1], values[2], values[3]);
    m_bModified = 1;
    return m_info.m_bounds;
}

QlTime QlOrcDatasetVector::ReadRegisterDate(const char* format)
{
    // SQLT_ODT fills an OCIDate, whose year, month, day and time fields are read out one by one
    // below. A null column, a missing row and a failed read all give a default QlTime, so the
    // caller cannot tell them apart.
    OCIDate date = {};
    short indicator = 0;
    if (!ReadRegisterValue(format, &date, sizeof date, SQLT_ODT, indicator) || indicator < 0)
        return QlTime();
    return QlTime(date.OCIDateYYYY, date.OCIDateMM, date.OCIDateDD, date.OCIDateTime.OCITimeHH,
                  date.OCIDateTime.OCITimeMI, date.OCIDateTime.OCITimeSS);
}

QlTime QlOrcDatasetVector::GetDateLastUpdated()
{
    return ReadRegisterDate("SELECT VnLastUpdateTime FROM %s.VnRegister WHERE VnDatasetID=:DTID");
}

QlTime QlOrcDatasetVector::GetDateCreated()
{
    return ReadRegisterDate("SELECT VnCreateTime FROM %s.VnRegister WHERE  VnDatasetID=:DtID");
}

// Nothing is read for the two sequence times; both return a default QlTime.
QlTime QlOrcDatasetVector::GetRegistSequenceTime() { return QlTime(); }
QlTime QlOrcDatasetVector::GetLUSequenceTime() { return QlTime(); }

// The name must be free in both the vector and the image register before the row is changed. Only
// the dataset's name changes: the table and the sequence named after it keep theirs.
unsigned char QlOrcDatasetVector::Rename(const QlString& name)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    if (m_pDataSource->IsReadOnly()) {
        QL_LOG(LogError, kMsgRenameReadOnly);
        return 0;
    }
    const QlString schema = GetSchema();
    QlString newName = name, sql;
    // Equal names without case, the dataset's own row left out; the name
    // bound, so "_" and "%" stand for themselves.
    sql.Format("Select count(*) from %s.VnRegister where upper(VnDatasetName) = upper(:VnDatasetName) and "
               "VnDatasetID <> :VnDatasetID",
               schema.Cstr());
    int32_t id = m_nID;
    QlArray<QlOCIBind> binds;
    binds.Add(TextBind(1, newName, "VnDatasetName"));
    binds.Add(IntBind(2, id, "VnDatasetID"));
    bool failed = false;
    // A failed query stops the rename as a taken name does, but only a taken name logs that
    // message. Because the own row is left out, "Roads" can become "ROADS".
    if (connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed) > 0 || failed) {
        if (!failed)
            QL_LOG(LogError, kMsgRenameTaken);
        return 0;
    }
    sql.Format("Select count(*) from %s.VnImgRegister where upper(VnDatasetName) = upper(:VnDatasetName)",
               schema.Cstr());
    // The image register query has only the name placeholder, so the id bind at index 1 is dropped
    // here and added again for the update.
    binds.RemoveAt(1, 1);
    if (connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed) > 0 || failed) {
        if (!failed)
            QL_LOG(LogError, kMsgRenameTaken);
        return 0;
    }
    CommitUnlessInTrans();
    sql.Format("Update %s.VnRegister set VnDatasetName=:VnDatasetName where VnDatasetID=:VnDatasetID",
               schema.Cstr());
    binds.Add(IntBind(2, id, "VnDatasetID"));
    if (!RunStatement(sql, binds)) {
        CheckError();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    }
    // Changed only after the row was written, so a refused rename leaves the held name as it was.
    m_info.m_strName = name;
    return 1;
}

int QlOrcDatasetVector::GetObjectCount()
{
    // A current data version: the register's count and the version's.
    if (HasFlag(0x40000) && m_pDataSource && m_pDataSource->GetDataversionID() >= 1) {
        U_RefreshExtInfo(m_pDataSource->GetDataversionID());
        return m_info.m_nObjectCount;
    }
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return m_info.m_nObjectCount;
    QlString sql;
    sql.Format("Select VnRecordCount from %s.VnRegister where VnDatasetID = %d", GetSchema().Cstr(), m_nID);
    bool failed = false;
    // On failure the count held from before is returned, so callers get a usable number but no
    // sign of the error.
    const unsigned int count = connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
    if (!failed)
        m_info.m_nObjectCount = static_cast<int32_t>(count);
    return m_info.m_nObjectCount;
}

// Counts the rows of the table itself and stores the result in the register, unlike
// GetObjectCount, which trusts the stored number. The filters depend on the option flags 0x20 and
// 0x8.
unsigned char QlOrcDatasetVector::ComputeRecCount()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    FlushRegister();
    const QlString schema = GetSchema();
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    int32_t user = source->GetLoggedUserID(), id = m_nID;
    QlString count, update, filter;
    count.Format("Select Count(*) from %s.%s", schema.Cstr(), m_strTableName.Cstr());
    update.Format("Update %s.VnRegister set VnRecordCount=:newRecCount  where VnDatasetID=:DTID ", schema.Cstr());
    bool userRow = false;
    if (HasFlag(0x20)) {
        if (user > 0) {
            // For user 7 this counts positive ids checked by another user, positive ids checked by
            // 7 with edit state 0, and negative ids checked by 7. A row with id 5, user 7 and edit
            // state 1 is left out, as is id -5 of user 8.
            filter.Format(" ((VnID>0 AND ((VnCheckedUserID = %d AND VnEditState = 0) OR (VnCheckedUserID <> %d)))  "
                          " OR (VnID<0 AND VncheckedUserID = %d)) ",
                          user, user, user);
            QlString sql;
            sql.Format("Select Count(*) from %s.VnRegister where VnDatasetID=:DTID and VnLTUserID=:LTUID",
                       schema.Cstr());
            QlArray<QlOCIBind> binds;
            binds.Add(IntBind(1, id, "DTID"));
            binds.Add(IntBind(2, user, "LTUID"));
            userRow = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__) > 0;
            // If the user has a register row of their own, only that row receives the count;
            // otherwise the update goes by dataset id alone.
            if (userRow)
                update += " AND VnLTUserID=:LTUID";
        } else {
            filter = " VnID>0 ";
        }
        count += " WHERE " + filter;
    }
    // The text has a WHERE only if the branch above added one, so the joining word depends on it.
    // With both flags and no user the condition reads VnID>0 AND VnSequenceState=0.
    if (HasFlag(0x8))
        count += count.Find(" WHERE ") >= 0 ? " AND VnSequenceState=0" : " WHERE VnSequenceState=0";
    bool failed = false;
    int32_t records = static_cast<int32_t>(connection->ExecStatCount(count.Cstr(), __FILE__, __LINE__, &failed));
    if (failed)
        return 0;  // the register keeps its count
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, records, "newRecCount"));
    binds.Add(IntBind(2, id, "DTID"));
    // The third bind must go with the placeholder appended above; userRow decides both, so binds
    // and statement stay in step.
    if (userRow)
        binds.Add(IntBind(3, user, "LTUID"));
    if (!connection->ExecUpdate(update.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1))
        return 0;
    m_info.m_nObjectCount = records;
    return 1;
}

unsigned char QlOrcDatasetVector::Truncate()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    // Gathered record changes are written before the count is reset.
    FlushRegister();
    const QlString schema = GetSchema();
    const unsigned char commit = InTrans() ? 0 : 1;
    QlString sql;
    // TRUNCATE, like the DROP and CREATE SEQUENCE below, is DDL, which Oracle commits by itself.
    // An open transaction cannot take it back; the commit flag matters for the deletes and the
    // final update.
    sql.Format("TRUNCATE Table %s.%s", schema.Cstr(), m_strTableName.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit))
        return 0;
    // The sequence is dropped and created anew so that it starts at 1 again. Its name must match
    // what GetSequenceName builds.
    sql.Format("DROP SEQUENCE %s.vn_seq_%s", schema.Cstr(), m_strTableName.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0))
        return 0;
    sql.Format("CREATE SEQUENCE %s.vn_seq_%s START WITH %d", schema.Cstr(), m_strTableName.Cstr(), 1);
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0))
        return 0;
    m_info.m_nObjectCount = 0;
    // The index entries would name the records that come next: the spatial
    // index goes with the records, as a dropped one.
    if (GetType() != Tabular) {
        if (m_info.m_nIndexType != IndexNone)
            QL_LOG(LogInfo, kMsgTruncateDropsIndex);
        sql.Format("Delete from %s.vn_idx_%s", schema.Cstr(), m_strTableName.Cstr());
        connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit);
        QlString grid, owner = schema;
        // A dataset with id 12 has its grid table named VN_GDX_12. The name is in capitals because
        // all_tables is compared with it by exact case.
        grid.Format("VN_GDX_%d", m_nID);
        QlArray<QlOCIBind> binds;
        binds.Add(TextBind(1, owner, "o"));
        binds.Add(TextBind(2, grid, "t"));
        // The grid table need not exist, so the dictionary is asked first; a delete on a missing
        // table would fail.
        if (connection->ExecStatCount("select count(*) from all_tables where owner=:o and table_name=:t", binds,
                                      __FILE__, __LINE__) > 0) {
            sql.Format("Delete from %s.%s", schema.Cstr(), grid.Cstr());
            connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit);
        }
        // The tree in memory goes together with the stored entries, or it would still describe
        // records that are no longer there.
        FreeTrunk();
        m_info.m_nIndexType = IndexNone;
    }
    sql.Format("Update %s.VnRegister Set VnRecordCount=0,VnLastUpdateTime=SYSDATE,VnIndexType=1,VnDynamicIndex=0 "
               "Where VnDatasetID=:DTID",
               schema.Cstr());
    int32_t id = m_nID;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, id, "DTID"));
    return connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, commit);
}

// ---- Sizes, charset and flags -----------------------------------------------------------

int QlOrcDatasetVector::GetMaxGeoSize() { return m_nMaxGeoSize; }

// The largest size only ever grows: a size no greater than the held one is a success without a
// write. Only a larger one reaches the unsigned overload of the work below.
unsigned char QlOrcDatasetVector::SetMaxGeoSize(int size)
{
    if (size <= m_nMaxGeoSize)
        return 1;
    return SetMaxGeometrySize(static_cast<unsigned int>(size));
}

unsigned char QlOrcDatasetVector::SetMaxGeometrySize(unsigned int size)
{
    // A size already covered returns 1, while one above 0x7fffffff returns 0 because the column is
    // bound as a signed 32-bit integer.
    if (size <= static_cast<unsigned int>(m_nMaxGeoSize) || size > 0x7fffffffu)
        return size <= static_cast<unsigned int>(m_nMaxGeoSize) ? 1 : 0;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    QlString sql;
    sql.Format("Update %s.VnRegister Set VnMaxGeometrySize = :VnMaxGeometrySize Where VnDatasetID=:VnDatasetID",
               GetSchema().Cstr());
    int32_t value = static_cast<int32_t>(size), id = m_nID;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, value, "VnMaxGeometrySize"));
    binds.Add(IntBind(2, id, "VnDatasetID"));
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1))
        return 0;
    m_nMaxGeoSize = value;
    return 1;
}

unsigned int QlOrcDatasetVector::GetOnceFetchCount()
{
    // Doubles keep the product from overflowing. With 1000 records per fetch and a largest size of
    // 1000 the product is below the budget and 1000 is returned; with a largest size of 100000 it
    // is above, and the result is 20971520 / 100000 = 209.
    const double n = m_nOnceFetchCount, g = m_nMaxGeoSize;
    if (g * n < kFetchBudget || m_nMaxGeoSize <= 0)
        return static_cast<unsigned int>(m_nOnceFetchCount);
    const unsigned int count = static_cast<unsigned int>(20971520 / m_nMaxGeoSize);
    // A geometry larger than the whole budget divides to 0, and a fetch needs at least one record.
    return count == 0 ? 1 : count;
}

void QlOrcDatasetVector::SetCharset(QlTextCodec::Charset charset)
{
    m_nCharset = charset;
    // Only bits 8 to 15 are replaced: word 0x40120 with charset 5 becomes 0x40520. The update
    // below stores the whole word, so flags changed earlier through SetFlag go along with it.
    const int32_t option = (m_info.m_nOptions & ~0xff00) | (static_cast<int32_t>(charset) << 8);
    if (option == m_info.m_nOptions)
        return;  // nothing to store
    m_info.m_nOptions = option;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return;
    QlString sql;
    sql.Format("update %s.vnregister set VnOption=%d where VnDatasetID = %d", GetSchema().Cstr(), option, m_nID);
    connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, InTrans() ? 0 : 1);
}

// Changes the held option word only and sends no statement. RefreshOption replaces that word with
// the stored one.
void QlOrcDatasetVector::SetFlag(int flag, unsigned char set)
{
    if (set)
        m_info.m_nOptions |= flag;
    else
        m_info.m_nOptions &= ~flag;
    m_bModified = 1;
}

// A link table (153) is a plain table too.
unsigned char QlOrcDatasetVector::HasGeometry() { return GetType() != Tabular && GetType() != LinkTable; }
unsigned char QlOrcDatasetVector::HasStyle() { return HasFlag(0x1); }
unsigned char QlOrcDatasetVector::Resample(double, unsigned char) { return 0; }

unsigned char QlOrcDatasetVector::CanTransact()
{
    return m_pDataSource && m_pDataSource->GetConnectionInfo().m_bTransacted;
}

int QlOrcDatasetVector::GetMaxVnID()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    QlString sql;
    sql.Format("Select Max(VnID) from %s.%s", GetSchema().Cstr(), m_strTableName.Cstr());
    // The count call is used to fetch a single number; it returns an unsigned value, hence the
    // cast.
    return static_cast<int>(connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__));
}

QlString QlOrcDatasetVector::GetSequenceName() { return "vn_seq_" + GetTableName(); }

// MOD(VnState,4)>1 holds when the bit of value 2 is set: states 2, 3, 6 and 7 match, 4 and 5 do
// not. Without a match there is no row, so the answer is -1, the same as for a failed read.
int QlOrcDatasetVector::GetLockedUserID()
{
    int32_t user = -1;
    short indicator = 0;
    if (!ReadRegisterValue("Select VnLockedUserID from %s.VnRegister where VnDatasetID=:DTID and MOD(VnState,4)>1",
                           &user, 4, SQLT_INT, indicator) ||
        indicator < 0)
        return -1;
    return user;
}

// ---- Abilities and actions --------------------------------------------------------------

unsigned char QlOrcDatasetVector::HasAbility(QlEngAbility ability)
{
    const int type = GetType();
    // These types are refused abilities 3 to 6. Ability 2 is stricter on Tabular but lets Network
    // through, so it lists its types itself.
    const bool layered = type == Network || type == TIN2 || type == 35;
    const bool source = m_pDataSource && m_pDataSource->HasAbility(ability);
    switch (ability) {
    case 2:
        return source && type != Tabular && type != TIN2 && type != 35;
    case 3:
        return source && !layered && type != Point && type != Tabular;
    case 4:
    case 5:
        // A dataset that has a parent is refused these two, whatever the data source allows.
        return !layered && !m_pParentDataset && source;
    case 6:
        // A question changes nothing: the parent stays.
        return source && !layered;
    // Abilities not listed are granted without asking the data source.
    default:
        return 1;
    }
}

unsigned char QlOrcDatasetVector::IsSupport(QlEngAction action)
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    const bool readOnly = HasFlag(0x20000);
    const int logged = source ? source->GetLoggedUserID() : 0;
    const int type = GetType();
    // The value -1 stands for not known yet, so the register is asked on first need. A user found
    // is kept, while -1 from the query means it is asked again next time. The callers test it
    // last, so the query runs only when the cheaper conditions hold.
    auto lockingUser = [this]() {
        if (m_info.m_nLockedUserID == -1)
            m_info.m_nLockedUserID = GetLockedUserID();
        return m_info.m_nLockedUserID;
    };
    switch (action) {
    case 4:
        // Action 4 needs a logged user and no holder in m_nLTUserID, while 5 and 6 need that
        // holder to be the logged user. So 4 is never offered together with 5 or 6.
        return HasFlag(0x20) && logged >= 1 && m_info.m_nLTUserID <= 0 && !readOnly;
    case 5:
    case 6:
        return HasFlag(0x20) && logged >= 1 && m_info.m_nLTUserID == logged && !readOnly;
    case 7:
        return HasFlag(0x40) && !readOnly && type != Network && type != TIN2 && type != 35 && lockingUser() <= 0;
    case 8:
        // Here the holder is compared with the Oracle user id, not with the logged user id that
        // actions 4 to 6 use.
        return HasFlag(0x40) && !readOnly && source && lockingUser() == source->GetOracleUserID();
    case 9:
        return HasFlag(0x8);
    case 13:
        return HasFlag(0x40) && !readOnly;
    case 15:
        return HasFlag(0x20) && !readOnly;
    default:
        return 1;
    }
}

// ---- Statements over the current data version -----------------------------------------

QlString QlOrcDatasetVector::ReplaceTNameByVName(QlString statement)
{
    // Turns a query on the table into a union of two: base rows not listed for the version, and
    // the version's own rows. Without the flag or a version above 0 the statement comes back
    // unchanged.
    const int version = m_pDataSource ? m_pDataSource->GetDataversionID() : 0;
    if (!HasFlag(0x40000) || version <= 0)
        return statement;
    // Hits are searched in an upper-case copy, and their positions are used to cut the statement
    // itself, so the text around them keeps its case.
    QlString table = GetTableName(), upper = statement;
    table.MakeUpper();
    upper.MakeUpper();
    const int length = table.GetLength();
    QlString exclusion, condition, copy;
    exclusion.Format(" %s.VnID not in (select Vnid from %s.%s where vndataversionID = %d) ", table.Cstr(),
                     GetSchema().Cstr(), GetDVDTabName().Cstr(), version);
    condition.Format(" vndataversionID = %d ", version);
    // The copy: hits outside literals and quoted names, after one of
    // ". +(,-" and before " " or ".".
    const QlString data = GetDVATabName();
    const char* s = upper.Cstr();
    const int n = upper.GetLength();
    int taken = 0;
    // Holds the quote character that opened the current literal or name; only the same character
    // ends it, so an apostrophe inside a quoted name does not.
    char quote = 0;
    for (int i = 0; i < n; ++i) {
        if (quote) {
            if (s[i] == quote)
                quote = 0;
            continue;
        }
        if (s[i] == '\'' || s[i] == '"') {
            quote = s[i];
            continue;
        }
        // A hit needs a character on each side, which also keeps the two reads of its neighbours
        // in range.
        if (i == 0 || length == 0 || i + length >= n || upper.Mid(i, length) != table)
            continue;
        const char before = s[i - 1], after = s[i + length];
        if (!std::strchr(". +(,-", before) || (after != ' ' && after != '.'))
            continue;
        // taken marks the first character not yet copied. The text up to the hit is copied, the
        // version's table name is put in its place, and i is set so that the loop goes on right
        // behind the hit.
        copy += statement.Mid(taken, i - taken) + data;
        taken = i + length;
        i = taken - 1;
    }
    copy += statement.Mid(taken);
    // One joiner serves both halves, because the copy differs only in table names. A WHERE inside
    // a subquery does not count. For version 3, "from S.ROADS where VnID<9" gets " and " before
    // the exclusion in the first half and before vndataversionID = 3 in the second.
    const QlString joiner = TopLevelWhere(statement) >= 0 ? " and " : " Where ";
    return statement + joiner + exclusion + " union all " + copy + joiner + condition;
}

}  // namespace Qel
