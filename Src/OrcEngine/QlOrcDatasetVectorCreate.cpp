// QlOrcDatasetVector: creation (table, index table, sequence, register and
// description rows by type), the network's node dataset, TIN2 levels,
// U_CreateTable and the small queries.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Engine/QlFieldInfos.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcHelper.h"

#include <cmath>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

// Message numbers for QL_LOG. Create logs kMsgNameTaken when the register already holds the name.
// When the count query itself fails, it returns 0 without logging any of these.
const int kMsgNameTaken = 24427;
const int kMsgNodeDatasetFailed = 24428;
const int kMsgSequenceFailed = 29215;
const int kMsgIndexTableFailed = 29242;
const int kMsgNoLayout = 29449;
const int kMsgSubDatasetRefused = 30156;
const int kMsgNoSubDataset = 24446;
const int kMsgTableNameNotIdentifier = 39816;
const int kMsgCreateUndone = 39817;
const int kMsgOptionsNotAll = 39865;

// The option bits whose storage RegisterOption adds: registered by it, not
// written with the row (else it would find them set and add nothing).
const int32_t kStorageOptions = 0x8 | 0x10 | 0x20 | 0x40 | 0x40000;

// The run of columns shared by the layouts with bounds. It ends in a comma and a blank, so
// whatever is appended must start with another column.
const char kKeyBounds[] = "VnKey int DEFAULT -2 NOT NULL,VnSdriW Number(38,16) DEFAULT 0 NOT NULL,VnSdriN "
                          "Number(38,16) DEFAULT 0 NOT NULL,VnSdriE Number(38,16) DEFAULT 0 NOT NULL,VnSdriS "
                          "Number(38,16) DEFAULT 0 NOT NULL,VnGranule Number(38,16) DEFAULT 0, ";

// The table statement of a type, with "%s.%s" for schema and table; empty
// for a type without a layout.
QlString TableStatement(QlDataset::DatasetType type)
{
    // The text is a Format pattern: CreateObjects puts the schema and the table into the two %s,
    // in that order. A literal percent sign added to a layout would have to be doubled.
    const QlString head = "CREATE TABLE %s.%s (VnID int PRIMARY KEY NOT NULL,";
    // The text stops without a comma or a closing bracket, so each case using it adds either
    // ",column..." or ")". Oracle allows one LONG or LONG RAW column in a table, so a layout built
    // on this cannot take a second.
    const QlString geometry = QlString(kKeyBounds) + "VnGeometry long Raw, VnUserID int DEFAULT 0 NOT NULL";
    switch (static_cast<int>(type)) {
    case 0:
        return "CREATE TABLE %s.%s (VnID int NOT NULL PRIMARY KEY,VnUserID int DEFAULT 0 NOT NULL) nologging";
    case 1:
        return "CREATE TABLE %s.%s (VnID int NOT NULL PRIMARY KEY,VnX Number(38,16) DEFAULT 0 NOT NULL,VnY "
               "Number(38,16) DEFAULT 0 NOT NULL,VnUserID int DEFAULT 0 NOT NULL) nologging";
    case 3:
    case 35:
    case 103:
        return head + geometry + ",VnLength Number(38,16) DEFAULT 0 NOT NULL,VnTopoError int DEFAULT 0 NOT NULL)";
    // The one layout with VnFNode and VnTNode, the columns CreateObjects marks with signs for a
    // Network. Both default to -1, while VnEdgeID defaults to 0.
    case 4:
        return head + geometry +
               ",VnEdgeID INT DEFAULT 0 NOT NULL,VnFNode int DEFAULT -1 NOT NULL,VnTNode int DEFAULT -1 NOT "
               "NULL,VnResistanceA Number(38,16) DEFAULT 0 NOT NULL,VnResistanceB Number(38,16) DEFAULT 0 NOT "
               "NULL,VnLength Number(38,16) DEFAULT 0 NOT NULL,VnTopoError int DEFAULT 0 NOT NULL)";
    case 5:
        return head + geometry +
               ",VnArea Number(38,16) DEFAULT 0 NOT NULL,VnPerimeter Number(38,16) DEFAULT 0 NOT NULL)";
    case 7:
        return head + geometry + ")";
    case 101:
        return head + "VnKey int DEFAULT -2 NOT NULL,VnX Number(38,16) DEFAULT 0 NOT NULL,VnY Number(38,16) "
                      "DEFAULT 0 NOT NULL,VnZ Number(38,16) DEFAULT 0 NOT NULL,VnUserID int DEFAULT 0 NOT NULL)";
    case 137:
        return head + "VnKey int DEFAULT -2 NOT NULL,VnX Number(38,16) DEFAULT 0 NOT NULL,VnY Number(38,16) "
                      "DEFAULT 0 NOT NULL,VnZ Number(38,16) DEFAULT 0 NOT NULL,VnPointColor int DEFAULT 0 NOT "
                      "NULL, VnUserID int DEFAULT 0 NOT NULL,VnConjointPoints BLOB)";
    // Built from kKeyBounds and not from the geometry text, because VnGeoType stands between the
    // bounds and VnGeometry here.
    case 149:
        return head + kKeyBounds +
               "VnGeoType int DEFAULT 0 NOT NULL, VnGeometry long Raw, VnUserID int DEFAULT 0 NOT NULL)";
    // The text only has to be non-empty, so that Create's layout test passes. CreateObjects takes
    // the real statement for TIN2 from the helper.
    case 155:
        return "%s.%s";  // QlOrcHelper::GetCreateTinSql
    // Create tests for this empty text and refuses the type before any object exists, so nothing
    // has to be undone.
    default:
        return QlString();
    }
}

// One future row of VnFieldInfo. CreateObjects passes the name as the caption too, and hands
// updatable on to SetFieldInfo as it stands.
struct SystemField {
    const char* name;
    QlFieldInfo::FieldType type;
    unsigned char updatable;
};

// The description rows of a type after VnID and VnUserID, in their order.
std::vector<SystemField> SystemFields(QlDataset::DatasetType type)
{
    using F = QlFieldInfo;
    // Mirrors kKeyBounds followed by VnGeometry. A column added to that text also needs an entry
    // here to get a description row; without one, QueryFieldInfos derives its field type from the
    // Oracle type.
    const std::vector<SystemField> bounds = {{"VnKey", F::Int32, 0},       {"VnSdriW", F::Double, 0},
                                             {"VnSdriN", F::Double, 0},   {"VnSdriE", F::Double, 0},
                                             {"VnSdriS", F::Double, 0},   {"VnGranule", F::Double, 0},
                                             {"VnGeometry", F::Blob, 0}};
    std::vector<SystemField> out;
    // Appends to what is already in the list. The cases that start from the bounds must assign
    // them first, since an assignment after add would throw the added fields away.
    auto add = [&out](std::initializer_list<SystemField> fields) { out.insert(out.end(), fields); };
    switch (static_cast<int>(type)) {
    case 1:
        add({{"VnKey", F::Int32, 0}, {"VnX", F::Double, 1}, {"VnY", F::Double, 1}});
        break;
    // The coordinates carry updatable 1, unlike the bounds of the geometry types, which are all 0.
    case 101:
    case 137:
        add({{"VnKey", F::Int32, 0}, {"VnX", F::Double, 1}, {"VnY", F::Double, 1}, {"VnZ", F::Double, 1}});
        break;
    case 3:
    case 35:
    case 103:
        out = bounds;
        add({{"VnLength", F::Double, 0}, {"VnTopoError", F::Int32, 1}});
        break;
    case 5:
        out = bounds;
        add({{"VnArea", F::Double, 0}, {"VnPerimeter", F::Double, 0}});
        break;
    // VnEdgeID is a column of this layout but gets no row here, so QueryFieldInfos reads its type
    // from the Oracle column.
    case 4:
        out = bounds;
        add({{"VnFNode", F::Int32, 1},
             {"VnTNode", F::Int32, 1},
             {"VnResistanceA", F::Double, 1},
             {"VnResistanceB", F::Double, 1},
             {"VnLength", F::Double, 0},
             {"VnTopoError", F::Int32, 1}});
        break;
    case 7:
    case 155:
        out = bounds;
        break;
    case 149:
        out = bounds;
        add({{"VnGeoType", F::Int32, 0}});
        break;
    // Types with no further fields, such as 0, end up with just the VnID and VnUserID rows that
    // CreateObjects puts in front.
    default:
        break;
    }
    return out;
}

// The bind points into the buffer of value, so value must stay alive and unchanged until the
// statement has run. The length counts the terminating zero, as SQLT_STR expects. An indicator of
// 0 marks the text as not NULL.
QlOCIBind StringBind(int position, QlString& value, const char* name)
{
    static short none = 0;
    return QlOCIBind(none, SQLT_STR, position, value.GetLength() + 1, nullptr, const_cast<char*>(value.Cstr()), name);
}

}  // namespace

// Null when the dataset has no data source; the methods that run statements test for it first. The
// cast relies on the source being a QlOrcDataSource.
QlOCIConnection* QlOrcDatasetVector::GetConnection() const
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    return source ? source->GetConnection() : nullptr;
}

unsigned char QlOrcDatasetVector::InTrans() const { return m_pDataSource && m_pDataSource->IsTransStarted(); }

// Outside a transaction each step is committed at once. Inside one, the work is left for whoever
// started it to commit or roll back, so the methods here must use this instead of calling
// TransCommit directly.
void QlOrcDatasetVector::CommitUnlessInTrans()
{
    if (!InTrans() && GetConnection())
        GetConnection()->TransCommit();
}

// The three types whose tables hold VnX and VnY as plain columns instead of a VnGeometry value.
unsigned char QlOrcDatasetVector::IsPointDT()
{
    const int type = GetType();
    return type == 1 || type == 137 || type == 101;
}

// Refuses what it can before the first CREATE: a bad table name, a name already registered, a type
// without a layout. CreateObjects then builds the storage and lists what it made, and DropMade
// takes that list back on failure. The storage options come last, because RegisterOption works on
// a dataset that already exists.
unsigned char QlOrcDatasetVector::Create(const QlString& name, QlDataset* parent, const QlDatasetVectorInfo& info)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const QlString schema = GetSchema();
    m_info.m_strName = name;
    m_strTableName = name;
    const bool longName = QlOrcHelper::IsLongName(m_strTableName, info.m_nType == Network) != 0;
    if (longName) {
        // A long name cannot name the table, so the id is drawn first and the table is named after
        // it: id 57 gives VNDATASET_57. CreateObjects must then insert this same id and not draw
        // another.
        QlString sql;
        sql.Format("select %s.Vn_seq_VnRegister.NextVal from dual", schema.Cstr());
        bool failed = false;
        const unsigned int id = connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
        if (failed)
            return 0;
        m_nID = static_cast<int32_t>(id);
        m_strTableName.Format("VNDATASET_%d", m_nID);
    }
    m_pParentDataset = parent;
    m_info.m_nType = info.m_nType;
    m_info.m_bounds = info.m_bounds;
    m_info.m_strDescription = info.m_strDescription;
    int32_t option = info.m_nOptions;
    // Bit 0x1 survives for CAD alone and bit 0x10000 for no type. For a Network, 0x10009 becomes
    // 0x10008 here and 0x8 after the next step.
    if (info.m_nType != CAD)
        option &= ~0x1;
    option &= ~0x10000;

    // The register's mark for the place in a family: "N" stands alone, "S" has a parent, "P" is a
    // Network without a parent. The mark "S" wins for a Network that has a parent.
    m_strIsSub = "N";
    m_strSubTableName = QlString();
    if (parent) {
        m_strIsSub = "S";
        if (info.m_nType == Network)
            m_strSubTableName = m_strTableName + "_Node";
    } else if (info.m_nType == Network) {
        m_strIsSub = "P";
    }

    // A table name cannot be bound and is written into the statements as text, so it has to be a
    // plain identifier. The test comes after the long name was replaced; the dataset's own name is
    // bound and needs no such test.
    if (!QlOrcDataSource::IsOracleIdentifier(m_strTableName)) {
        QL_LOG(LogError, kMsgTableNameNotIdentifier);
        return 0;
    }
    {
        // Equal names without case; the names are bound, so "_" and "%"
        // stand for themselves.
        QlString sql, dataset = m_info.m_strName, table = m_strTableName;
        // Both columns are searched because either can clash. If the long-named dataset 57 owns
        // table VNDATASET_57, a new dataset called vndataset_57 has a different dataset name but
        // would need the same table.
        sql.Format("Select Count(*) from %s.VnRegister where upper(VnDatasetName) = upper(:VnDatasetName) OR "
                   "upper(VnTableName) = upper(:VnTableName)",
                   schema.Cstr());
        // The binds point into the local copies dataset and table, which therefore have to outlive
        // the query.
        QlArray<QlOCIBind> binds;
        binds.Add(StringBind(1, dataset, "VnDatasetName"));
        binds.Add(StringBind(2, table, "VnTableName"));
        bool failed = false;
        const unsigned int n = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
        // A failed query counts as a refusal too, since the names are then not known to be free.
        // Only a real clash is logged here.
        if (failed || n > 0) {
            if (!failed)
                QL_LOG(LogError, kMsgNameTaken);
            return 0;
        }
    }
    if (TableStatement(info.m_nType).IsEmpty()) {
        QL_LOG(LogError, kMsgNoLayout);
        return 0;
    }

    // Filled by CreateObjects in the order of creation; DropMade walks it backwards.
    std::vector<QlString> made;
    // The row is registered without the storage bits, while RegisterOption below gets them all.
    // With option 0x1008, CreateObjects receives 0x1000 and RegisterOption 0x1008, so it still
    // finds 0x8 to add.
    if (!CreateObjects(info, option & ~kStorageOptions, made)) {
        // The list is empty when the very first CREATE TABLE failed; then there is nothing to
        // drop.
        if (!made.empty()) {
            QL_LOG(LogError, kMsgCreateUndone);
            DropMade(made);
        }
        return 0;
    }
    // The options with their storage; the dataset stands without those
    // that cannot be added.
    QueryFieldInfos();
    if (!RegisterOption(option))
        QL_LOG(LogWarning, kMsgOptionsNotAll);
    m_bModified = 0;
    m_bOpen = 1;
    return 1;
}

// Makes the table, index table, sequence, register row and description rows, then for a Network
// the node dataset. Each finished step is noted in made before the next one starts, so a return of
// 0 leaves the caller an exact list to undo. A rollback could not do this, because Oracle commits
// with each CREATE statement.
unsigned char QlOrcDatasetVector::CreateObjects(const QlDatasetVectorInfo& info, int32_t option,
                                                std::vector<QlString>& made)
{
    QlOCIConnection* connection = GetConnection();
    const QlString schema = GetSchema();
    QlString sql;
    if (info.m_nType == TIN2)
        sql = QlOrcHelper::GetCreateTinSql(schema, m_strTableName);
    else
        sql.Format(TableStatement(info.m_nType).Cstr(), schema.Cstr(), m_strTableName.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0))
        return 0;
    // The tags DropMade understands: "T " and a table, "S " and a sequence, "R" for the register
    // row, "F" for the description rows. The name starts after two characters.
    made.push_back("T " + m_strTableName);

    // A Tabular dataset has no index table and keeps this blank. Oracle stores an empty string as
    // NULL, so the blank is what gets registered; TrimRight removes it from the member afterwards.
    m_strIndexTableName = " ";
    if (info.m_nType != Tabular) {
        sql.Format("CREATE TABLE %s.vn_idx_%s(ID int Primary key, DataSize int, idxData long raw)", schema.Cstr(),
                   m_strTableName.Cstr());
        if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0)) {
            QL_LOG(LogError, kMsgIndexTableFailed);
            return 0;
        }
        m_strIndexTableName = "vn_idx_" + m_strTableName;
        made.push_back("T " + m_strIndexTableName);
    }
    sql.Format("CREATE SEQUENCE %s.vn_seq_%s START WITH 1", schema.Cstr(), m_strTableName.Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0)) {
        QL_LOG(LogError, kMsgSequenceFailed);
        return 0;
    }
    made.push_back("S vn_seq_" + m_strTableName);

    // The normalized copy, not info.m_bounds, goes into the register row, into m_info and on to
    // the node dataset.
    QlRect2D bounds = info.m_bounds;
    bounds.Normalize();

    // The register row, every value bound by its type.
    CommitUnlessInTrans();
    // Must give the same answer as the test in Create, hence the same name and flag. True means
    // that m_nID was already drawn and the table was named after it.
    const bool longName = QlOrcHelper::IsLongName(m_info.m_strName, info.m_nType == Network) != 0;
    const QlString columns = "INSERT INTO %s.VnRegister (VnDatasetID,VnDatasetName,VnTableName,VnIndexTableName,"
                             "VnSubTableName,VnParentID,VnIsSub,VnDatasetType,VnLeft,VnRight,VnTop,VnBottom,VnMinZ,"
                             "VnMaxZ,VnLastUpdate,VnOption,VnEncType,VnMaxGeometrySize,VnCreator,VnTinTolerance) ";
    // The binds below go by position, so this order and theirs must change together. The twenty
    // columns take the id, fifteen bound values and four literals: 0, 0, SYSDATE and 256.
    const QlString values = ":VnDatasetName,:VnTableName,:VnIndexTableName,:VnSubTableName,:VnParentID,:VnIsSub,"
                            ":VnDatasetType,:VnLeft,:VnRight, :VnTop, :VnBottom, 0,0, SYSDATE, :VnOption, "
                            ":VnEncType,256,:Creator,:VnTinTolerance)";
    // A long name inserts the id it already has. Otherwise the sequence supplies the id within the
    // INSERT, and the returning clause hands it back through bind 16.
    if (longName)
        sql.Format((columns + "VALUES( %d," + values).Cstr(), schema.Cstr(), m_nID);
    else
        sql.Format((columns + "VALUES( %s.Vn_seq_VnRegister.nextVal," + values + " returning VnDatasetID into "
                              ":VnDatasetID")
                       .Cstr(),
                   schema.Cstr(), schema.Cstr());
    // Local copies, because the binds keep addresses that must stay valid until Execute.
    QlString name = m_info.m_strName, table = m_strTableName, index = m_strIndexTableName,
             sub = m_strSubTableName, isSub = m_strIsSub, creator = schema;
    // A dataset without a parent is registered with parent id 0.
    int32_t parentID = m_pParentDataset ? m_pParentDataset->GetID() : 0;
    int32_t type = info.m_nType, encType = info.m_nCodecType, registered = option, id = -1;
    double left = bounds.left, right = bounds.right, top = bounds.top, bottom = bounds.bottom;
    double tolerance = info.m_dTinTolerance;
    // An indicator of -1 makes the bound value NULL, so an empty sub-table name is stored as NULL.
    short none = 0, nullSub = sub.IsEmpty() ? -1 : 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(2, const_cast<char*>(table.Cstr()), table.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(3, const_cast<char*>(index.Cstr()), index.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(4, const_cast<char*>(sub.Cstr()), sub.GetLength() + 1, &nullSub, SQLT_STR);
        cursor.BindByPos(5, &parentID, 4, &none, SQLT_INT);
        cursor.BindByPos(6, const_cast<char*>(isSub.Cstr()), isSub.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(7, &type, 4, &none, SQLT_INT);
        cursor.BindByPos(8, &left, 8, &none, SQLT_FLT);
        cursor.BindByPos(9, &right, 8, &none, SQLT_FLT);
        cursor.BindByPos(10, &top, 8, &none, SQLT_FLT);
        cursor.BindByPos(11, &bottom, 8, &none, SQLT_FLT);
        cursor.BindByPos(12, &registered, 4, &none, SQLT_INT);
        cursor.BindByPos(13, &encType, 4, &none, SQLT_INT);
        cursor.BindByPos(14, const_cast<char*>(creator.Cstr()), creator.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(15, &tolerance, 8, &none, SQLT_FLT);
        // Position 16 exists just in the statement with the returning clause; binding it for a
        // long name would address a placeholder that is not there.
        if (!longName)
            cursor.BindByPos(16, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        // The rollback concerns the register row alone and is left out inside the caller's
        // transaction. The tables and the sequence stay until DropMade removes them.
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    } catch (QlCursorDataException&) {
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    }
    // Has to happen before the description rows are written, since SetFieldInfo files them under
    // m_nID.
    if (!longName)
        m_nID = id;
    CommitUnlessInTrans();
    made.push_back("R");

    // The description rows of the system fields.
    made.push_back("F");
    // "F" is already in the list at this point, so if the third row fails, the first two are still
    // deleted.
    std::vector<SystemField> fields = {{"VnID", QlFieldInfo::Int32, 0}, {"VnUserID", QlFieldInfo::Int32, 1}};
    for (const SystemField& f : SystemFields(info.m_nType))
        fields.push_back(f);
    // SetFieldInfo turns the empty format and domain into single blanks. Rows left over for the
    // same id and name are updated rather than doubled.
    for (const SystemField& f : fields)
        if (!SetFieldInfo(f.name, f.name, f.type, QlString(), QlString(), f.updatable))
            return 0;

    // Copying info replaces the whole of m_info, and info may carry a different name from the one
    // passed to Create.
    const QlString keepName = m_info.m_strName;
    m_info = info;
    m_info.m_strName = keepName;
    m_info.m_bounds = bounds;
    m_info.m_nIndexType = IndexNone;
    m_info.m_nObjectCount = 0;
    m_info.m_nOptions = registered;
    // The charset sits in bits 8 to 15 of the options: 0x0400 gives 4. Masking the storage bits
    // does not touch these, so the node dataset gets the same charset from registered.
    m_nCharset = static_cast<QlTextCodec::Charset>((info.m_nOptions >> 8) & 0xff);
    m_nMaxGeoSize = 256;
    m_strIndexTableName.TrimRight();
    SetMyOption(0x1);

    // The signs can be set now because the description rows of these fields exist. The node
    // dataset follows once the network has its id and bounds.
    if (info.m_nType == Network) {
        SetFieldSign("VnFNode", SignFNode);
        SetFieldSign("VnTNode", SignTNode);
        SetFieldSign("VnID", SignEdgeID);
        // Owned here until release, so each early return below also destroys the object.
        std::unique_ptr<QlOrcDatasetVector> node(new QlOrcDatasetVector(
            static_cast<QlOrcDataSource*>(m_pDataSource), QlString(), QlString(), Point));
        QlDatasetVectorInfo nodeInfo;
        nodeInfo.m_nOptions = registered;
        nodeInfo.m_nType = Point;
        nodeInfo.m_nCodecType = info.m_nCodecType;
        nodeInfo.m_bounds = bounds;
        // Built from the table name, so a long-named network with id 57 gets the node name
        // VNDATASET_57_Node.
        nodeInfo.m_strName = m_strTableName + "_Node";
        node->SetCharset(static_cast<QlTextCodec::Charset>((registered >> 8) & 0xff));
        // On failure the nested Create removes its own objects, so the caller just has to undo the
        // network's.
        if (!node->Create(nodeInfo.m_strName, this, nodeInfo)) {
            QL_LOG(LogError, kMsgNodeDatasetFailed);
            return 0;
        }
        if (!node->AddColumn("VnNodeID", QlFieldInfo::Int32, 4) || !node->SetFieldSign("VnNodeID", SignNodeID)) {
            QL_LOG(LogError, kMsgNodeDatasetFailed);
            // The node was created in full, so its own list of objects is gone and is rebuilt
            // here. The network's objects stay in made for the caller.
            std::vector<QlString> nodeMade = {"T " + node->m_strTableName, "T " + node->m_strIndexTableName,
                                              "S vn_seq_" + node->m_strTableName, "R", "F"};
            node->DropMade(nodeMade);
            return 0;
        }
        // From here on the list of sub-datasets holds the node.
        m_subDatasets.Add(node.release());
    }
    return 1;
}

// Goes backwards, so the rows are deleted before the sequence and the tables. Results are not
// examined: one failed drop does not keep the rest from being tried.
void QlOrcDatasetVector::DropMade(const std::vector<QlString>& made)
{
    QlOCIConnection* connection = GetConnection();
    const QlString schema = GetSchema();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        QlString sql;
        if (*it == "R" || *it == "F") {
            // Without an id there is no row to name, so the entry is passed over.
            if (m_nID < 0)
                continue;
            sql.Format(*it == "R" ? "Delete from %s.VnRegister where VnDatasetID = %d"
                                  : "Delete from %s.VnFieldInfo where VnDatasetID = %d",
                       schema.Cstr(), m_nID);
        } else if (it->Left(2) == "T ") {
            sql.Format("Drop table %s.%s", schema.Cstr(), it->Mid(2).Cstr());
        } else {
            sql.Format("Drop sequence %s.%s", schema.Cstr(), it->Mid(2).Cstr());
        }
        connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, InTrans() ? 0 : 1);
    }
}

// Adds the column, then its description row, marked as updatable. m_fieldInfos is not reloaded, so
// a caller that needs the column in the list has to call QueryFieldInfos.
unsigned char QlOrcDatasetVector::AddColumn(const QlString& name, QlFieldInfo::FieldType type, int size)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || !QlOrcDataSource::IsOracleIdentifier(name))
        return 0;
    QlString sql;
    sql.Format("Alter table %s.%s add %s %s", GetSchema().Cstr(), m_strTableName.Cstr(), name.Cstr(),
               GetStringbyFieldtype(type, size).Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, InTrans() ? 0 : 1))
        return 0;
    return SetFieldInfo(name, name, type, QlString(), QlString(), 1);
}

// Creates a child dataset and files it by tolerance. Only a TIN2 may hold children with a
// tolerance; for other types it has to be zero within 1e-10.
unsigned char QlOrcDatasetVector::CreateSubDataset(QlDatasetVectorInfo& info)
{
    const double tolerance = info.m_dTinTolerance;
    if (GetType() != TIN2 && !(tolerance < 1e-10 && tolerance > -1e-10)) {
        QL_LOG(LogError, kMsgSubDatasetRefused);
        return 0;
    }
    std::unique_ptr<QlOrcDatasetVector> sub(
        new QlOrcDatasetVector(static_cast<QlOrcDataSource*>(m_pDataSource), QlString(), QlString(), info.m_nType));
    if (!sub->Create(info.m_strName, this, info))
        return 0;
    // Keeps the list in ascending order of tolerance. With 1, 5 and 10 present, a new 5 goes to
    // index 2, behind its equal; if none is larger, it goes to the end.
    int at = m_subDatasets.GetSize();
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        if (m_subDatasets[i]->GetInfo()->m_dTinTolerance > tolerance) {
            at = i;
            break;
        }
    m_subDatasets.InsertAt(at, sub.release());
    return 1;
}

// Finds the level without regard to case, removes its storage and rows, then destroys the object.
unsigned char QlOrcDatasetVector::DeleteSubDataset(QlString& name)
{
    if (GetType() != TIN2) {
        QL_LOG(LogError, kMsgSubDatasetRefused);
        return 0;
    }
    for (int i = 0; i < m_subDatasets.GetSize(); ++i) {
        QlDatasetVector* sub = m_subDatasets[i];
        if (sub->GetName().CompareNoCase(name) != 0)
            continue;
        auto* sub2 = static_cast<QlOrcDatasetVector*>(sub);
        // Written in the order of creation because DropMade goes backwards. The index table, if
        // there is one, goes in right behind the table.
        std::vector<QlString> made = {"T " + sub2->m_strTableName, "S vn_seq_" + sub2->m_strTableName, "R", "F"};
        if (!sub2->m_strIndexTableName.IsEmpty())
            made.insert(made.begin() + 1, "T " + sub2->m_strIndexTableName);
        sub2->DropMade(made);
        QlString sql;
        // Needs the id of the level, so it has to run before the object is deleted.
        sql.Format("Delete from %s.VnDynamicIndex where VnDatasetID = %d", GetSchema().Cstr(), sub->GetID());
        GetConnection()->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, InTrans() ? 0 : 1);
        // Taken off the list first, so that the list does not hold a pointer to a destroyed
        // object.
        m_subDatasets.RemoveAt(i);
        delete sub;
        return 1;
    }
    QL_LOG(LogError, kMsgNoSubDataset);
    return 0;
}

// Looks up this dataset's id in VnTopoRelation and returns the dataset of the related id from the
// data source's list. Null means no relation, a failed query, or an id which the list does not
// hold.
QlDataset* QlOrcDatasetVector::GetTopoAdscriptionDT()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return nullptr;
    QlString sql;
    sql.Format("Select VNDATASETID from %s.VnTopoRelation where VNRELATIONID = %d", GetSchema().Cstr(), m_nID);
    bool failed = false;
    // Used to read one number, not to count. An id of 0 is taken as no relation.
    const unsigned int id = connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
    if (failed || id == 0)
        return nullptr;
    for (int i = 0; i < m_pDataSource->GetDatasetCount(); ++i) {
        QlDataset* dataset = m_pDataSource->GetDataset(i);
        if (dataset && dataset->GetID() == static_cast<int>(id))
            return dataset;
    }
    return nullptr;
}

// Makes a plain table without any register or description rows. Field names and default texts go
// into the statement as they stand, so the caller must pass valid Oracle text.
unsigned char QlOrcDatasetVector::U_CreateTable(QlString name, QlFieldInfos& fields)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || name.IsEmpty() || fields.GetSize() == 0 || !QlOrcDataSource::IsOracleIdentifier(name))
        return 0;
    QlString sql;
    sql.Format("Create table %s.%s (", GetSchema().Cstr(), name.Cstr());
    for (int i = 0; i < fields.GetSize(); ++i) {
        const QlFieldInfo& f = fields[i];
        sql += f.m_strName + " " + GetStringbyFieldtype(f.m_nType, f.m_nSize);
        // Default and NOT NULL are written together or not at all: a required field without a
        // default becomes a nullable column.
        if (f.m_bRequired && !f.m_strDefaultValue.IsEmpty())
            sql += " default " + f.m_strDefaultValue + " NOT NULL,";
        else
            sql += ",";
    }
    // There is at least one field, so the text ends in a comma that has to go before the bracket.
    sql.TrimRight(',');
    sql += " )";
    return connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1);
}

// The size counts for types 10 and 127 alone. Several field types share "int", so the column
// cannot tell them apart afterwards; the exact type is kept in the description row.
QlString QlOrcDatasetVector::GetStringbyFieldtype(QlFieldInfo::FieldType type, int size)
{
    QlString text;
    switch (static_cast<int>(type)) {
    // 38 digits in all with 16 behind the point, which leaves 22 in front of it.
    case 5:
    case 6:
    case 7:
        return "Number(38,16)";
    case 8:
        return "DATE";
    case 10:
        text.Format("VARCHAR2(%d)", size);
        return text;
    case 11:
    case 128:
        return "long raw";
    case 12:
        return "VARCHAR2(3096)";
    case 15:
        return "ROWID";
    case 127:
        // NVARCHAR2 counts its size in characters, not bytes, which is why Var2Ptr allows twice
        // the size for this type.
        text.Format("NVARCHAR2(%d)", size);
        return text;
    default:
        return "int";
    }
}

}  // namespace Qel
