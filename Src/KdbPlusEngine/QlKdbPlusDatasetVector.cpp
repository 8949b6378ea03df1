/*
 * Keeps a vector dataset as two halves that must agree: a folder of the compound file with the
 * record, metadata, geometry and index files, and a database table with one record per object.
 * Rows of "VnFieldInfo" describe the table's fields and are changed together with the columns in
 * one transaction. Create builds both halves or takes them back; OpenEx opens the files, then the
 * table, compares their counts and repairs or refuses a mismatch. Edits mark the dataset modified,
 * and SaveInfo, also run by Close, writes the files. A Network or TIN2 owns a sub-dataset that is
 * created, opened, saved, renamed and closed through it.
 */
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

#include <cctype>
#include <cmath>
#include <new>
#include <string>
#include <unordered_map>

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlToolkit.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoStatement.h"
#include "Dao/QlDaoTableDef.h"
#include "KdbBytes.h"
#include "KdbCipher.h"
#include "KdbFileHeader.h"
#include "KdbIndexTree.h"
#include "KdbReader.h"
#include "QlKdbPlusDataSource.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

namespace {

// Numbers of message texts. The ones with a "%s" are formatted with a name or reason before they
// are logged; the others go to the log as they are.
const int kMsgNotRegistered = 29595;
const int kMsgBadMetadata = 39164;
const int kMsgFieldRows = 39165;
const int kMsgCountDiffers = 39166;
const int kMsgTableMissing = 39273;
const int kMsgRecordsCutShort = 39274;
const int kMsgFileMissing = 39277;
const int kMsgNoSuchField = 39167;
const int kMsgIndexRefused = 39343;
const int kMsgFieldRefused = 39346;  // "%s": the field and why
const int kMsgDatabaseError = 36700;  // "Database error %s"
const int kMsgBadGeometry = 39168;

const char kFieldInfo[] = "VnFieldInfo";
const char kDescription[] = "Description";
// Depth given to the quad tree of a new dataset; a tree loaded from "IndexTree" does not use it.
const int kNewQuadTreeDepth = 5;
const int kSpatialIndexFiles = 5;  // the information's mark of a dataset with both index files
// An option bit that makes CanUpdate answer 0 even when the data source and the table are
// writable. Create does not keep this bit from the options it is given.
const int kNoUpdateFlag = 0x20000;

// A system field of the attribute table.
struct SystemField {
    const char* name;
    int type;
    // CreateTable turns a null into an empty default text, so VnID, which is required, gets its
    // value from whoever adds the record.
    const char* defaultValue;  // null: none
    bool required;
};

// These two come first in the list of whatever type. VnID carries the primary key that CreateTable
// builds, so it has to be there for Tabular datasets too.
const SystemField kIdFields[] = {{"VnID", QlDaoFieldInfo::Long, nullptr, true},
                                 {"VnUserID", QlDaoFieldInfo::Long, "0", true}};
// Added for one case: the Point sub-dataset of a Network. An ordinary Point dataset has the two id
// fields alone.
const SystemField kNodeFields[] = {{"VnNodeID", QlDaoFieldInfo::Long, nullptr, true}};
const SystemField kLineFields[] = {{"VnLength", QlDaoFieldInfo::Double, "0", true},
                                   {"VnTopoError", QlDaoFieldInfo::Long, "0", true}};
// VnFNode and VnTNode start at -1, not 0. CreateTable also gives these two their field signs, by
// which GetFieldNameBySign finds them whatever a caller expects them to be called.
const SystemField kNetworkFields[] = {
    {"VnEdgeID", QlDaoFieldInfo::Long, "0", true},       {"VnFNode", QlDaoFieldInfo::Long, "-1", true},
    {"VnTNode", QlDaoFieldInfo::Long, "-1", true},       {"VnResistanceA", QlDaoFieldInfo::Double, "1", true},
    {"VnResistanceB", QlDaoFieldInfo::Double, "1", true}, {"VnLength", QlDaoFieldInfo::Double, "0", true},
    {"VnTopoError", QlDaoFieldInfo::Long, "0", true}};
const SystemField kRegionFields[] = {{"VnArea", QlDaoFieldInfo::Double, "0", true},
                                     {"VnPerimeter", QlDaoFieldInfo::Double, "0", true}};
const SystemField kLineMFields[] = {{"VnLength", QlDaoFieldInfo::Double, "0", true}};
const SystemField kPointGLFields[] = {{"VnPointColor", QlDaoFieldInfo::Long, "0", true},
                                      {"VnConjointPoints", QlDaoFieldInfo::LongBinary, nullptr, false}};
const SystemField kTinFields[] = {{"VnSlope", QlDaoFieldInfo::Double, "0", false},
                                  {"VnAspect", QlDaoFieldInfo::Double, "0", false}};

template <size_t N>
void Append(std::vector<SystemField>& out, const SystemField (&fields)[N])
{
    // The array size N is deduced from the argument, so a table of system fields can grow without
    // a count to keep in step.
    out.insert(out.end(), fields, fields + N);
}

// The system fields of a type in creation order.
std::vector<SystemField> SystemFields(QlDataset::DatasetType type, bool node)
{
    std::vector<SystemField> fields;
    fields.reserve(std::size(kIdFields) + std::size(kNetworkFields));  // the longest list: one allocation
    // The order here is a rule, not a matter of taste: CreateTable makes the columns in it, and
    // MakesInOne compares a copy's fields with it position by position. For a Line the list is
    // VnID, VnUserID, VnLength, VnTopoError.
    Append(fields, kIdFields);
    switch (type) {
    case QlDataset::Point:
        if (node)
            Append(fields, kNodeFields);
        break;
    case QlDataset::Line: Append(fields, kLineFields); break;
    case QlDataset::Network: Append(fields, kNetworkFields); break;
    case QlDataset::Region: Append(fields, kRegionFields); break;
    case QlDataset::LineM: Append(fields, kLineMFields); break;
    case QlDataset::PointGL: Append(fields, kPointGLFields); break;
    case QlDataset::TIN2: Append(fields, kTinFields); break;
    default: break;
    }
    return fields;
}

// Table and column names cannot be bound as "?" values, so they enter a statement in brackets.
// Values go through parameters instead.
QlString Bracket(const QlString& name)
{
    return "[" + name + "]";
}

// The one rule for equal field and table names: letter case does not count. NameKey has to follow
// the same rule, or FieldRowIndex and FindRow would give different answers.
bool SameName(const QlString& a, const QlString& b)
{
    return a.CompareNoCase(b) == 0;
}

// One row of "VnFieldInfo".
struct FieldRow {
    QlString field;
    QlString caption;
    QlString format;
    QlString domain;
    // The field sign as a number; 0 means the field has none. SetFieldSign writes it and
    // GetFieldNameBySign searches for it.
    int sign = 0;
    bool updatable = true;
};

// The rows of one table, read by walking the catalogue (names never enter
// the statement).
std::vector<FieldRow> ReadFieldRows(QlDaoDatabase& database, const QlString& table)
{
    // Each call walks the whole catalogue, the rows of other tables included, so its cost grows
    // with the number of fields in the database. CachedFieldRows spares repeated walks, and
    // callers with many names read once and look up in the result. Database exceptions pass to the
    // caller.
    std::vector<FieldRow> rows;
    QlDaoRecordset walk(&database);
    walk.Open(QlDaoRecordset::Table, kFieldInfo, QlDaoRecordset::ReadOnly);
    for (; !walk.IsEOF(); walk.MoveNext()) {
        if (!SameName(walk.GetFieldText("VnTableName"), table))
            continue;
        FieldRow row;
        row.field = walk.GetFieldText("VnFieldName");
        row.caption = walk.GetFieldText("VnFieldCaption");
        row.format = walk.GetFieldText("VnFieldFormat");
        row.domain = walk.GetFieldText("VnFieldDomain");
        const QlDaoVariant sign = walk.GetFieldValue("VnFieldSign");
        // A null sign reads as 0 (no sign) and a null updatable flag as true, the same values a
        // fresh FieldRow has.
        row.sign = sign.IsNull() ? 0 : int(sign.GetInteger());
        const QlDaoVariant updatable = walk.GetFieldValue("VnFieldUpdatable");
        row.updatable = updatable.IsNull() || updatable.GetBool();
        rows.push_back(row);
    }
    return rows;
}

// The rows of a field: how many there are, the first in row.
int FindRow(const std::vector<FieldRow>& rows, const QlString& field, FieldRow& row)
{
    // The search goes on after the first match because callers must tell a doubled row from a
    // single one. With rows "A", "B", "a" and the field "A", the result is 2 and row is a copy of
    // the first; with no match row stays untouched.
    int found = 0;
    for (const FieldRow& r : rows)
        if (SameName(r.field, field) && found++ == 0)
            row = r;
    return found;
}

// A name as SameName compares it: letters in one case, bytes of
// double-byte characters as they are.
std::string NameKey(const QlString& name)
{
    std::string key(name.Cstr(), size_t(name.GetLength()));
    // The cast to unsigned char is needed: where char is signed, bytes above 127 are negative, and
    // tolower is undefined for those.
    for (char& c : key)
        if (!QlToolkit::IsLeadByte(c))
            c = char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The rows of a table by name, for many look-ups: the first row of each
// name and how many rows have it.
class FieldRowIndex {
public:
    // Keeps a reference to the rows, not a copy: the vector must outlive the index and must not
    // change while it is in use.
    explicit FieldRowIndex(const std::vector<FieldRow>& rows) : m_rows(rows)
    {
        m_byName.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            // emplace leaves an existing entry alone, so the stored position stays that of the
            // first row while the count goes up. Rows "A", "B", "a" give the key "a" the pair (0,
            // 2).
            auto at = m_byName.emplace(NameKey(rows[i].field), std::make_pair(i, 0)).first;
            ++at->second.second;
        }
    }
    // Answers as FindRow does: the count is returned, row is the first match, and with 0 it is
    // left unchanged. GetFieldInfos uses it so that a table with many fields does not scan the
    // rows once per field.
    int Find(const QlString& field, FieldRow& row) const
    {
        const auto at = m_byName.find(NameKey(field));
        if (at == m_byName.end())
            return 0;
        row = m_rows[at->second.first];
        return at->second.second;
    }

private:
    const std::vector<FieldRow>& m_rows;
    std::unordered_map<std::string, std::pair<size_t, int>> m_byName;
};

// The field's row (found times), when it has one, gives caption, format,
// domain and the updatable flag; an empty or missing caption is the name. A
// doubled row: false, logged.
bool JoinFoundRow(int found, const FieldRow& row, QlFieldInfo& info)
{
    // A doubled row is refused before info is touched, as nothing tells which of the rows is
    // right.
    if (found > 1) {
        QL_LOG(LogError, kMsgFieldRows);
        return false;
    }
    // info.m_strName must be filled in beforehand, as it stands in for the caption. Without a row,
    // format, domain and the updatable flag stay as info already has them; a missing row is no
    // failure here, unlike in TakeFieldRow.
    info.m_strCaption = found == 1 && !row.caption.IsEmpty() ? row.caption : info.m_strName;
    if (found == 1) {
        info.m_strFormat = row.format;
        info.m_strDomain = row.domain;
        info.m_bUpdatable = row.updatable ? 1 : 0;
    }
    return true;
}

// The form for a single field, with a linear search; a loop over many fields is better served by
// FieldRowIndex and JoinFoundRow.
bool JoinRow(const std::vector<FieldRow>& rows, QlFieldInfo& info)
{
    FieldRow row;
    const int found = FindRow(rows, info.m_strName, row);
    return JoinFoundRow(found, row, info);
}

// The values are bound by position, so their order must be that of the "?" marks in the statement.
QlArray<QlDaoVariant> Values(std::initializer_list<QlDaoVariant> values)
{
    QlArray<QlDaoVariant> out;
    for (const QlDaoVariant& v : values)
        out.Add(v);
    return out;
}

// Describes the column alone. The caption, format and domain of "VnFieldInfo" are joined
// afterwards by JoinRow or JoinFoundRow.
QlFieldInfo FromDao(const QlDaoFieldInfo& f)
{
    QlFieldInfo info;
    QlKdbPlusRecordset::Dao2Ql(f, info);
    return info;
}

// Carries over what the table itself stores. Caption, format, domain and the updatable flag have
// no column property here and go to "VnFieldInfo".
QlDaoFieldInfo ToDao(const QlFieldInfo& info)
{
    QlDaoFieldInfo f;
    f.name = info.m_strName;
    f.type = int(info.m_nType);
    f.size = info.m_nSize;
    f.attributes = info.m_nAttributes;
    f.required = info.m_bRequired != 0;
    f.allowZeroLength = info.m_bAllowZeroLength != 0;
    f.collatingOrder = info.m_nCollatingOrder;
    f.validationRule = info.m_strValidationRule;
    f.validationText = info.m_strValidationText;
    f.defaultValue = info.m_strDefaultValue;
    return f;
}

// A text longer than 255 characters is kept as a memo.
void TextToMemo(QlDaoFieldInfo& f)
{
    // A text of size 255 stays a text; one of size 300 becomes a memo with size 0, since the
    // length limit no longer applies.
    if (f.type == QlDaoFieldInfo::Text && f.size > QlDaoFieldInfo::MaxTextSize) {
        f.type = QlDaoFieldInfo::Memo;
        f.size = 0;
    }
}

// The column CreateFields makes of a field.
QlDaoFieldInfo TableField(const QlFieldInfo& field)
{
    QlDaoFieldInfo f = ToDao(field);
    TextToMemo(f);
    // Zero-length values make sense for the two text types alone, so the flag is dropped for the
    // others whatever the description says. The test comes after TextToMemo so that it sees the
    // final type.
    if (f.type != QlDaoFieldInfo::Text && f.type != QlDaoFieldInfo::Memo)
        f.allowZeroLength = false;
    return f;
}

// The field's row described by field as SetFieldInfo describes it: an empty
// caption or format keeps the row's.
void UpdateFieldRow(QlDaoDatabase& database, const QlString& table, const QlString& name, const FieldRow& row,
                    const QlFieldInfo& field)
{
    // Domain and updatable flag have no such fallback: they are overwritten, even by an empty
    // domain. The statement runs without a catch, so a failure reaches the caller's handler and
    // its transaction.
    const QlString caption = field.m_strCaption.IsEmpty() ? row.caption : field.m_strCaption;
    const QlString format = field.m_strFormat.IsEmpty() ? row.format : field.m_strFormat;
    database.Execute("UPDATE [VnFieldInfo] SET [VnFieldCaption] = ?, [VnFieldFormat] = ?, [VnFieldDomain] = ?, "
                     "[VnFieldUpdatable] = ? WHERE [VnTableName] = ? AND [VnFieldName] = ?",
                     Values({QlDaoVariant(caption), QlDaoVariant(format), QlDaoVariant(field.m_strDomain),
                             QlDaoVariant(field.m_bUpdatable != 0), QlDaoVariant(table), QlDaoVariant(name)}));
}

QlVariant FromDaoValue(const QlDaoVariant& value)
{
    // The narrow integer types all widen to int. Types not listed, null and binary among them,
    // become an empty variant.
    switch (value.GetType()) {
    case QlDaoVariant::VtBool:
    case QlDaoVariant::VtUI1:
    case QlDaoVariant::VtI2:
    case QlDaoVariant::VtI4: return QlVariant(int(value.GetInteger()));
    case QlDaoVariant::VtI8: return QlVariant(static_cast<long long>(value.GetInteger()));
    case QlDaoVariant::VtR4: return QlVariant(float(value.GetReal()));
    case QlDaoVariant::VtR8:
    case QlDaoVariant::VtDecimal: return QlVariant(value.GetReal());
    // A currency value is an integer in ten-thousandths: 125000 becomes 12.5.
    case QlDaoVariant::VtCy: return QlVariant(double(value.GetInteger()) / 10000.0);
    case QlDaoVariant::VtDate: return QlVariant(QlTime(value.GetReal()));
    case QlDaoVariant::VtBStr: return QlVariant(value.GetText());
    default: return QlVariant();
    }
}

// The store's type of a value for a field type; VtEmpty for types a value
// cannot be set to.
QlDaoVariant::VarType ValueType(int fieldType)
{
    // UpdateField and CalculateUniqueValues both use VtEmpty as their refusal, so a field type
    // added here becomes usable in both.
    switch (fieldType) {
    case QlDaoFieldInfo::Boolean: return QlDaoVariant::VtBool;
    case QlDaoFieldInfo::Byte: return QlDaoVariant::VtUI1;
    case QlDaoFieldInfo::Integer: return QlDaoVariant::VtI2;
    case QlDaoFieldInfo::Long: return QlDaoVariant::VtI4;
    case QlDaoFieldInfo::Currency: return QlDaoVariant::VtCy;
    case QlDaoFieldInfo::Single: return QlDaoVariant::VtR4;
    case QlDaoFieldInfo::Double: return QlDaoVariant::VtR8;
    case QlDaoFieldInfo::Date: return QlDaoVariant::VtDate;
    case QlDaoFieldInfo::Text:
    case QlDaoFieldInfo::Memo:
    case QlDaoFieldInfo::Guid: return QlDaoVariant::VtBStr;
    default: return QlDaoVariant::VtEmpty;
    }
}

// The filter goes into the statement as SQL text, not as a bound value. An empty one gives no
// clause, and the statement then covers the whole table.
QlString Where(const QlString& filter)
{
    return filter.IsEmpty() ? QlString() : " WHERE " + filter;
}

}  // namespace

// The rows of the table read last, good while the connection's stamp of
// "VnFieldInfo" (which any change of its rows moves) stays the same.
struct KdbFieldRowCache {
    // Doubles as the valid mark: null means the rows may not be used again. It is compared as an
    // address and not owned.
    const QlDaoDatabase* database = nullptr;
    QlString table;
    unsigned long long stamp = 0;
    std::vector<FieldRow> rows;
};

namespace {

const std::vector<FieldRow>& CachedFieldRows(std::unique_ptr<KdbFieldRowCache>& cache, QlDaoDatabase& database,
                                             const QlString& table)
{
    // Spelled in lower case, as the stamp is looked up by lowered name, and static so that the
    // string is built once.
    static const std::string key = "vnfieldinfo";
    if (!cache)
        cache.reset(new KdbFieldRowCache);
    // A closed database has no stamp to compare, so the rows are read without being marked
    // reusable.
    if (!database.IsOpen()) {
        cache->database = nullptr;
        cache->rows = ReadFieldRows(database, table);
        return cache->rows;
    }
    // The stamp is taken before the rows are read. A change that came after it would make the next
    // comparison fail and the rows be read again, instead of passing old rows off as current.
    const unsigned long long stamp = database.GetConnection().GetTableStampLower(key);
    if (cache->database != &database || cache->stamp != stamp || !SameName(cache->table, table)) {
        // The mark is cleared first and set again after the read. If ReadFieldRows throws, the
        // cache still holds the previous rows but is not taken as valid by the next call.
        cache->database = nullptr;
        cache->rows = ReadFieldRows(database, table);
        cache->database = &database;
        cache->table = table;
        cache->stamp = stamp;
    }
    // The reference points into the cache: the next call for another table, or a reset of the
    // cache, changes or frees what it refers to.
    return cache->rows;
}

}  // namespace

QlKdbPlusDatasetVector::QlKdbPlusDatasetVector(QlKdbPlusDataSource* dataSource, const QlString& name,
                                               QlFolder* folder, QlFolder* parentFolder)
    : m_pFolder(folder), m_pParentFolder(parentFolder)
{
    // The folder is null for a dataset that Create still has to build. The table name starts out
    // equal to the dataset name; OpenEx replaces it with the spelling the database holds.
    m_pDataSource = dataSource;
    m_info.m_strName = name;
    m_info.SetIndexType(IndexRTree);
    m_strTableName = name;
}

QlKdbPlusDatasetVector::~QlKdbPlusDatasetVector()
{
    // Close comes before the sub-datasets are deleted because it closes and saves through them.
    // The sub-datasets belong to this object, so nobody else may delete them.
    Close();
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        delete m_subDatasets[i];
    m_subDatasets.RemoveAll();
}

void QlKdbPlusDatasetVector::SetRecord(const KdbVectorInfoRecord& record, int nextId)
{
    // The whole record is kept besides the values copied into m_info. FillRecord changes it in
    // place, so parts of the record that have no counterpart in the information are written back
    // as they were read.
    m_record = record;
    m_nNextId = nextId;
    m_nKey = record.GetKey();
    m_info.m_nType = DatasetType(record.type);
    m_info.m_nOptions = int32_t(record.options);
    m_info.m_nObjectCount = record.objectCount;
    m_info.m_nReservedInt2 = record.reservedInt;
    m_info.m_bounds = record.bounds;
    m_info.m_dMinZ = record.minZ;
    m_info.m_dMaxZ = record.maxZ;
    m_info.m_indexBounds = record.indexBounds;
    m_info.m_dToleranceDangle = record.toleranceDangle;
    m_info.m_dToleranceNodeSnap = record.toleranceNodeSnap;
    m_info.m_dToleranceSmallPolygon = record.toleranceSmallPolygon;
    m_info.m_dToleranceGrain = record.toleranceGrain;
    m_info.m_nCodecType = QlDataCodec::CodecType(record.codecType);
    m_nCharset = QlTextCodec::Charset(record.GetCharset());
    // The information now equals the stored record, so Close has nothing to write until something
    // changes.
    m_bModified = 0;
}

void QlKdbPlusDatasetVector::FillRecord()
{
    // The reverse of SetRecord, called by WriteInfo just before the record goes to bytes. A value
    // added to one of the two has to be added to the other, or it is lost between saving and
    // opening.
    m_record.type = int32_t(m_info.m_nType);
    m_record.options = uint32_t(m_info.m_nOptions);
    m_record.SetCharset(int(m_nCharset));
    m_record.objectCount = m_info.m_nObjectCount;
    m_record.nextId = m_nNextId;
    m_record.reservedInt = m_info.m_nReservedInt2;
    m_record.bounds = m_info.m_bounds;
    m_record.minZ = m_info.m_dMinZ;
    m_record.maxZ = m_info.m_dMaxZ;
    m_record.indexBounds = m_info.m_indexBounds;
    // The node snap tolerance is stored twice. SetRecord reads toleranceNodeSnap; this copy is
    // kept equal to it.
    m_record.nodeSnapCopy = m_info.m_dToleranceNodeSnap;
    m_record.toleranceDangle = m_info.m_dToleranceDangle;
    m_record.toleranceNodeSnap = m_info.m_dToleranceNodeSnap;
    m_record.toleranceSmallPolygon = m_info.m_dToleranceSmallPolygon;
    m_record.toleranceGrain = m_info.m_dToleranceGrain;
    m_record.codecType = int32_t(m_info.m_nCodecType);
    m_record.SetKey(m_nKey);
}

void QlKdbPlusDatasetVector::SetNodeDataset(QlKdbPlusDatasetVector* node)
{
    // Takes ownership: the destructor deletes what is in m_subDatasets. The parent link lets the
    // node find its data source and makes WriteInfo treat it as a sub-dataset.
    node->SetParentDataset(this);
    if (!node->GetParentFolder())
        node->SetParentFolder(m_pFolder);
    m_subDatasets.Add(node);
}

QlKdbPlusDatasetVector* QlKdbPlusDatasetVector::GetNodeDataset() const
{
    // The first sub-dataset is the one the methods here work with; for a TIN2 it is the vertex
    // dataset, in spite of the name.
    return m_subDatasets.GetSize() > 0 ? static_cast<QlKdbPlusDatasetVector*>(m_subDatasets[0]) : nullptr;
}

QlKdbPlusDataSource* QlKdbPlusDatasetVector::GetKdbDataSource() const
{
    // A sub-dataset without a data source of its own climbs to its parent's. Null at the end of
    // the chain means the dataset belongs to none, which callers treat as a failure.
    if (m_pDataSource)
        return static_cast<QlKdbPlusDataSource*>(m_pDataSource);
    auto* parent = static_cast<QlKdbPlusDatasetVector*>(m_pParentDataset);
    return parent ? parent->GetKdbDataSource() : nullptr;
}

QlDaoDatabase* QlKdbPlusDatasetVector::GetDatabase() const
{
    // Null also for a data source that is not connected, so one test of the result covers both
    // cases.
    QlKdbPlusDataSource* source = GetKdbDataSource();
    return source && source->IsConnected() ? &source->GetDatabase() : nullptr;
}

void QlKdbPlusDatasetVector::KddChanged() const
{
    if (QlKdbPlusDataSource* source = GetKdbDataSource())
        source->KddChanged();
}

unsigned char QlKdbPlusDatasetVector::EnableIndexCopy(unsigned char on)
{
    // The wish is kept for a closed index too: LoadSpatialIndex applies it at the next opening.
    // With an open index the result tells whether the switch worked.
    m_bIndexCopy = on != 0;
    if (m_index.IsOpen())
        return m_index.SetMemoryCopy(m_bIndexCopy) ? 1 : 0;
    return 1;
}

// ---- Creation ----------------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::Create(const QlString& name, DatasetType type, int options, QlFolder* folder,
                                             QlKdbPlusDatasetVector* parent, QlDataCodec::CodecType codec)
{
    // Checks come first and change nothing; from the new folder on, each failure has to end in the
    // clean-up below. The source is taken from m_pDataSource directly, which is why the
    // sub-dataset is constructed with the source although it has a parent.
    QlKdbPlusDataSource* source = static_cast<QlKdbPlusDataSource*>(m_pDataSource);
    QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
    if (!source || !folder || !source->IsConnected() || source->IsReadOnly() ||
        !source->IsAvailableDatasetName(name, state))
        return 0;
    QlDaoDatabase& database = source->GetDatabase();
    try {
        if (database.HasTableDef(name))
            return 0;
    } catch (const QlDaoException&) {
        return 0;
    }
    m_info.m_strName = name;
    m_strTableName = name;
    // The parent must be known before WriteInfo and CreateTable run: the first encrypts the record
    // of a dataset without parent, the second recognises a Network's node table by it.
    m_pParentDataset = parent;
    m_pParentFolder = folder;
    QlFolder* own = nullptr;
    if (folder->FindSubFolder(name) >= 0 || !folder->CreateFolder(name, own) || !own)
        return 0;
    m_pFolder = own;

    const QlString& password = source->GetPassword();
    // The key made from the data source's password is stored in the record through FillRecord.
    m_nKey = KdbCipher::KeyOf(password);
    m_info.m_nType = type;
    // Kept are bits 1 and 2 and the second byte, which holds the charset. Options 0x20103 become
    // 0x103 and the charset is 1. For CAD bit 1 is set even when not asked for.
    int kept = (options & 1) | (options & 2) | (options & 0xFF00);
    if (type == CAD)
        kept |= 1;
    m_info.m_nOptions = kept;
    m_nCharset = QlTextCodec::Charset((options >> 8) & 0xFF);
    m_info.m_nCodecType = codec;
    m_info.m_nObjectCount = 0;
    m_nNextId = 1;

    bool ok = true;
    {
        try {
            // The scope must enclose all the table work, that of the sub-dataset included. Leaving
            // the block without Commit, by a failure or an exception, takes the table and its
            // "VnFieldInfo" rows back.
            QlDaoTransaction scope(database);
            ok = WriteInfo();
            QlFileLogical* file = nullptr;
            if (ok && own->CreateNewFile("Metadata", file) && file) {
                KdbWriter out(*file);
                KdbFileHeader::Metadata(0).Write(out);
                file->Close();
            } else {
                ok = false;
            }
            // A Tabular dataset has neither "Geometry" nor index files; its objects are the
            // records of the table.
            if (ok && type != Tabular) {
                file = nullptr;
                ok = own->CreateNewFile("Geometry", file) && file;
                if (ok) {
                    KdbWriter out(*file);
                    KdbFileHeader::Geometry(0).Write(out);
                    file->Close();
                }
                // The spatial index marks the information: the record again.
                ok = ok && InitialSpatialIndex() && WriteInfo();
            }
            // The sub-dataset lies in this dataset's own folder, so removing that folder on a
            // failure removes it as well. A Network "Roads" gets "Roads_Node", a TIN2 "Hill" gets
            // "Hill_TINVertex"; Renamed builds the same suffixes and must stay in step.
            if (ok && (type == Network || type == TIN2)) {
                const QlString subName = name + (type == Network ? "_Node" : "_TINVertex");
                auto* sub = new (std::nothrow) QlKdbPlusDatasetVector(source, subName, nullptr, own);
                // The sub-dataset's objects lie within the dataset's bounds.
                if (sub) {
                    sub->m_info.m_bounds = m_info.m_bounds;
                    sub->m_info.m_indexBounds = m_info.m_indexBounds;
                }
                ok = sub && sub->Create(subName, type == Network ? Point : PointGL, options, own, this, codec);
                if (ok)
                    SetNodeDataset(sub);
                else
                    delete sub;
            }
            ok = ok && CreateTable(database);
            if (ok)
                scope.Commit();
        } catch (const QlDaoException&) {
            ok = false;
        }
    }
    if (!ok) {
        // Nothing of the dataset stays: the table and rows left with the
        // transaction, the folder goes here.
        for (int i = 0; i < m_subDatasets.GetSize(); ++i)
            delete m_subDatasets[i];
        m_subDatasets.RemoveAll();
        // The index is closed before the folder goes, so that it does not hold a file of a removed
        // folder.
        m_index.Close();
        folder->RemoveElement(name);
        m_pFolder = nullptr;
        return 0;
    }
    KddChanged();
    m_bModified = 1;
    return 1;
}

// Tells whether a copy's fields can all be made with the table itself by CreateTable. That needs
// the system fields of the type first, in creation order, followed by own fields that CreateTable
// may take unchecked.
bool QlKdbPlusDatasetVector::MakesInOne(DatasetType type, const QlFieldInfos& fields)
{
    const std::vector<SystemField> system = SystemFields(type, false);
    if (size_t(fields.GetSize()) < system.size())
        return false;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const QlFieldInfo& field = fields[i];
        // CopyFields describes VnUserID as it describes the system fields.
        const bool described = field.IsSystemField() || SameName(field.m_strName, "VnUserID");
        // Within the system part name and position must both fit. For a Region the fields at 0 to
        // 3 must be VnID, VnUserID, VnArea and VnPerimeter; one out of place gives false.
        if (size_t(i) < system.size()) {
            if (!described || !SameName(field.m_strName, system[size_t(i)].name))
                return false;
            continue;
        }
        // Behind the system part another system field, a name that is not valid or an
        // auto-increment field gives false. Names repeated among the own fields are not looked for
        // here.
        int state = 0;
        if (described || !QlDataSource::IsValidFieldOrTableName(field.m_strName, state) ||
            (field.m_nAttributes & QlDaoFieldInfo::AutoIncrField))
            return false;
    }
    return true;
}

bool QlKdbPlusDatasetVector::CreateTable(QlDaoDatabase& database, int* dropped)
{
    // The node sign is given by the parent's type, so m_pParentDataset has to be set by now; the
    // vertex dataset of a TIN2 is not a node in this sense.
    const bool node = m_pParentDataset && m_pParentDataset->GetType() == Network;
    const std::vector<SystemField> fields = SystemFields(GetType(), node);
    // A copy's fields: its own after the system ones, and the descriptions
    // of the system fields by name.
    std::vector<const QlFieldInfo*> own, described(fields.size(), nullptr);
    // m_pFieldsToCreate is null when no copy is being made, and the loop then does not run. The
    // pointers collected here refer into that list, so it must stay unchanged until the method
    // ends.
    for (int i = 0; m_pFieldsToCreate && i < m_pFieldsToCreate->GetSize(); ++i) {
        const QlFieldInfo& field = (*m_pFieldsToCreate)[i];
        // The search ends at fields.size() for a name that is no system field; that field is the
        // copy's own. Otherwise at is the position whose description the copy supplies.
        size_t at = 0;
        while (at < fields.size() && !SameName(field.m_strName, fields[at].name))
            ++at;
        if (at < fields.size())
            described[at] = &field;
        else
            own.push_back(&field);
    }
    QlDaoTableDef table(&database);
    table.Create(m_strTableName);
    for (const SystemField& s : fields) {
        QlDaoFieldInfo f;
        f.name = s.name;
        f.type = s.type;
        // System fields have types of fixed size, so the size follows from the type and is not
        // listed in the tables above.
        f.size = QlDaoFieldInfo::GetFixedSize(s.type);
        f.required = s.required;
        f.defaultValue = s.defaultValue ? s.defaultValue : "";
        table.CreateField(f);
    }
    for (const QlFieldInfo* field : own)
        table.CreateField(TableField(*field));
    QlDaoIndexInfo key;
    key.name = "VnID_Index";
    key.SetFields("VnID");
    key.primary = true;
    key.unique = true;
    table.CreateIndex(key);
    // Append puts the definition into the database, so the fields and the primary key have to be
    // complete before it.
    table.Append();
    table.Close();
    // "VnFieldInfo" describes the fields the table has, once each: rows left
    // by a table of this name keep their captions for the fields made again,
    // the others go.
    const std::vector<FieldRow> rows = ReadFieldRows(database, m_strTableName);
    int gone = 0;
    // Own fields do not count as kept, even when an old row has their name: the row is deleted
    // here and a new one inserted below. Otherwise such a field would end up with two rows, which
    // the look-ups refuse.
    for (const FieldRow& row : rows) {
        bool kept = false;
        for (const SystemField& s : fields)
            kept = kept || SameName(row.field, s.name);
        if (!kept) {
            if (!DeleteField(m_strTableName, row.field))
                return false;
            ++gone;
        }
    }
    // Counts the rows of fields that are no system fields; doubled rows of system fields removed
    // further down are not in it.
    if (dropped)
        *dropped = gone;
    // The new rows go in one batch, in this order, after the doubled ones
    // went.
    std::vector<QlFieldInfo> inserted;
    for (size_t k = 0; k < fields.size(); ++k) {
        const SystemField& s = fields[k];
        FieldRow row;
        // The rows read before the deletions still serve here, because no row of a system field
        // has been deleted yet. One row stays and is at most described anew; none or several lead
        // to a new row.
        const int found = FindRow(rows, s.name, row);
        if (found == 1) {
            if (described[k])
                UpdateFieldRow(database, m_strTableName, s.name, row, *described[k]);
            continue;
        }
        // DeleteField removes all rows of that name at once, so exactly one is inserted
        // afterwards. The caption of the first old row lives on in it.
        if (found > 1 && !DeleteField(m_strTableName, s.name))
            return false;
        QlFieldInfo info;
        info.m_strName = s.name;
        info.m_strCaption = found > 1 ? row.caption : QlString(s.name);
        if (const QlFieldInfo* d = described[k]) {
            // As the row made and then described: an empty caption or
            // format keeps what the row has.
            if (!d->m_strCaption.IsEmpty())
                info.m_strCaption = d->m_strCaption;
            info.m_strFormat = d->m_strFormat;
            info.m_strDomain = d->m_strDomain;
            info.m_bUpdatable = d->m_bUpdatable;
        }
        inserted.push_back(info);
    }
    for (const QlFieldInfo* field : own)
        inserted.push_back(*field);
    // The order of insertion is system fields, then the copy's own. InsertFields has no
    // transaction of its own; returning false leaves the undoing to the caller's scope.
    if (!inserted.empty() && !InsertFields(m_strTableName, inserted))
        return false;
    // The batch insert does not write "VnFieldSign", so the signs follow as updates once the rows
    // exist.
    if (GetType() == Network) {
        database.Execute("UPDATE [VnFieldInfo] SET [VnFieldSign] = ? WHERE [VnTableName] = ? AND [VnFieldName] = ?",
                         Values({QlDaoVariant(int(SignFNode)), QlDaoVariant(m_strTableName), QlDaoVariant("VnFNode")}));
        database.Execute("UPDATE [VnFieldInfo] SET [VnFieldSign] = ? WHERE [VnTableName] = ? AND [VnFieldName] = ?",
                         Values({QlDaoVariant(int(SignTNode)), QlDaoVariant(m_strTableName), QlDaoVariant("VnTNode")}));
    }
    if (node)
        database.Execute("UPDATE [VnFieldInfo] SET [VnFieldSign] = ? WHERE [VnTableName] = ? AND [VnFieldName] = ?",
                         Values({QlDaoVariant(int(SignNodeID)), QlDaoVariant(m_strTableName), QlDaoVariant("VnNodeID")}));
    return true;
}

// ---- Information ----------------------------------------------------------------------------

bool QlKdbPlusDatasetVector::WriteInfo()
{
    // Creates "Info" or overwrites it, from m_info by way of FillRecord. Create calls it twice for
    // a dataset with geometry, as the mark of the spatial index is set between the calls.
    QlKdbPlusDataSource* source = GetKdbDataSource();
    if (!source || !m_pFolder)
        return false;
    FillRecord();
    unsigned char bytes[KdbVectorInfoRecord::InfoSize];
    m_record.SaveInfo(bytes);
    QlFileLogical* info = nullptr;
    const bool exists = m_pFolder->FindFile("Info") >= 0;
    if (!(exists ? m_pFolder->OpenFile("Info", info) : m_pFolder->CreateNewFile("Info", info)) || !info)
        return false;
    // The record is written from byte 16, behind a header that stays.
    if (!m_pParentDataset)
        KdbCipher::Apply(bytes, sizeof bytes, source->GetPassword());
    // The bytes go to the start of the file, and SetLength cuts off what a longer file held behind
    // them.
    info->SeekToBegin();
    info->Write(bytes, sizeof bytes);
    info->SetLength(sizeof bytes);
    info->Flush();
    info->Close();
    return true;
}

// Applies the password to the "Info" file on disk without touching the record in memory. An empty
// password is a success that changes nothing.
unsigned char QlKdbPlusDatasetVector::Encrypt(const QlString& password)
{
    if (password.IsEmpty())
        return 1;
    QlFileLogical* info = nullptr;
    if (!m_pFolder || !m_pFolder->OpenFile("Info", info) || !info)
        return 0;
    // At most the first 256 bytes are changed and the length stays the same: a file of 100 bytes
    // is changed whole, one of 1000 bytes in its first 256.
    std::vector<unsigned char> bytes(info->GetLength() < 256 ? info->GetLength() : 256);
    info->SeekToBegin();
    bool ok = info->Read(bytes.data(), unsigned(bytes.size())) == bytes.size();
    if (ok) {
        KdbCipher::Apply(bytes.data(), unsigned(bytes.size()), password);
        info->SeekToBegin();
        info->Write(bytes.data(), unsigned(bytes.size()));
    }
    info->Close();
    return ok ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::SaveInfo()
{
    // Writes the record, the description, the index files and the header of "Geometry", in that
    // order. The modified mark goes at the very end, so a failure on the way leaves the dataset
    // marked and a later save does the work again.
    QlKdbPlusDataSource* source = GetKdbDataSource();
    if (!IsOpen() || !source || !source->IsConnected() || source->IsReadOnly())
        return 0;
    if (!m_bModified)
        return 1;
    // The sub-dataset is saved first; if that fails, this dataset's files are left as they are.
    if (QlKdbPlusDatasetVector* node = GetNodeDataset())
        if (node->IsModified() && !node->SaveInfo())
            return 0;
    if (!WriteInfo())
        return 0;
    const QlString description = m_info.m_strDescription;
    // An empty description writes nothing, and an entry already stored stays. Otherwise the entry
    // is found by name and "Metadata" is rewritten only when the text differs.
    if (!description.IsEmpty()) {
        std::vector<MetadataEntry> entries;
        if (!ReadMetadata(entries))
            return 0;
        int at = -1;
        for (size_t i = 0; i < entries.size() && at < 0; ++i)
            if (entries[i].name == kDescription)
                at = int(i);
        if (at < 0 || entries[size_t(at)].value != description) {
            if (at >= 0)
                entries[size_t(at)].value = description;
            else
                entries.push_back({kDescription, description});
            if (!WriteMetadata(entries))
                return 0;
        }
    }
    if (HasGeometry()) {
        if (!SaveSpatialIndex() || !m_pGeometry)
            return 0;
        // The header repeats the object count, so it has to follow whenever the count changes;
        // AddNewIDandPos relies on this save for it.
        unsigned char head[KdbFileHeader::Size];
        KdbFileHeader::Geometry(uint32_t(m_info.m_nObjectCount)).Save(head);
        m_pGeometry->SeekToBegin();
        m_pGeometry->Write(head, sizeof head);
        m_pGeometry->Flush();
    }
    m_bModified = 0;
    // The files changed: the data source saves the pair.
    source->SetModifiedFlag(1);
    return 1;
}

void QlKdbPlusDatasetVector::SetDescription(const QlString& description)
{
    // Changes the text in memory. SaveInfo stores it as the "Description" entry when it runs on a
    // dataset marked modified, and OpenFiles reads it back.
    m_info.m_strDescription = description;
}

// ---- Opening and closing --------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::IsValidDataset()
{
    // Looks for this very object, by address, among the data source's datasets and the first
    // sub-dataset of each Network and TIN2. A dataset taken out of the data source, or not yet in
    // it, is therefore refused by Open.
    QlKdbPlusDataSource* source = GetKdbDataSource();
    if (!source)
        return 0;
    for (int i = 0; i < source->GetDatasetCount(); ++i) {
        QlDataset* dataset = source->GetDataset(i);
        if (dataset == this)
            return 1;
        if (dataset->IsVector() && (dataset->GetType() == Network || dataset->GetType() == TIN2)) {
            const QlSubDtArray& subs = static_cast<QlDatasetVector*>(dataset)->GetSubDatasets();
            if (subs.GetSize() > 0 && subs[0] == this)
                return 1;
        }
    }
    return 0;
}

unsigned char QlKdbPlusDatasetVector::IsOpen() const
{
    // All three are needed, as the methods below use m_pTableDef without testing it again once
    // IsOpen has said yes.
    return m_bOpen && m_pTableDef && m_pFolder ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::Open()
{
    if (IsOpen())
        return 1;
    // The database may have been opened again since the rows were read.
    m_fieldRowCache.reset();
    if (!IsValidDataset()) {
        QL_LOG(LogError, kMsgNotRegistered);
        return 0;
    }
    // A sub-dataset is opened by its parent's OpenEx, which knows the folder it lies in. The
    // parent's result is not used: what counts is whether this dataset is open afterwards.
    if (auto* parent = static_cast<QlKdbPlusDatasetVector*>(m_pParentDataset)) {
        parent->Open();
        return IsOpen();
    }
    QlKdbPlusDataSource* source = GetKdbDataSource();
    return source && source->IsConnected() ? OpenEx(source->GetDatasetsFolder()) : 0;
}

namespace {

// The error record of a dataset that does not open: the text of id names
// the dataset and, when given, what it lacks.
void LogOpenError(int id, const QlString& dataset, const char* lacking = nullptr)
{
    // Works with a number chosen at run time and one or two texts to put in. The text for id has
    // to have as many "%s" places as are given here.
    QlString text;
    if (lacking)
        text.Format(static_cast<unsigned int>(id), dataset.Cstr(), lacking);
    else
        text.Format(static_cast<unsigned int>(id), dataset.Cstr());
    QlLogFile::GetInstance(false).RecordLog(QlLogFile::LogError, id, text, __FILE__, __LINE__);
}

}  // namespace

bool QlKdbPlusDatasetVector::OpenFiles(QlFolder* folder)
{
    // Opens "Metadata" and, for datasets with geometry, "Geometry" and the index files. On false
    // some files may already be open; OpenEx calls CloseFiles for that.
    QlFolder* own = folder ? folder->GetSubFolder(m_info.m_strName) : nullptr;
    if (!own) {
        LogOpenError(kMsgFileMissing, m_info.m_strName, "its folder");
        return false;
    }
    m_pFolder = own;
    m_pParentFolder = folder;
    std::vector<MetadataEntry> entries;
    QlFileLogical* file = nullptr;
    if (own->FindFile("Metadata") < 0 || !own->OpenFile("Metadata", file) || !file) {
        LogOpenError(kMsgFileMissing, m_info.m_strName, "its file Metadata");
        return false;
    }
    m_pMetadata = file;
    if (!ReadMetadata(entries))
        return false;
    if (HasGeometry()) {
        file = nullptr;
        // The buffer starts as zeros and the header is loaded from it only after a full read. A
        // file shorter than a header therefore fails the magic test like one of another kind.
        unsigned char head[KdbFileHeader::Size] = {};
        if (own->FindFile("Geometry") < 0 || !own->OpenFile("Geometry", file) || !file) {
            LogOpenError(kMsgFileMissing, m_info.m_strName, "its file Geometry");
            return false;
        }
        m_pGeometry = file;
        KdbFileHeader header;
        file->SeekToBegin();
        if (file->Read(head, sizeof head) == sizeof head)
            header.Load(head);
        if (!header.HasMagic("VnGM")) {
            QL_LOG(LogError, kMsgBadGeometry);
            return false;
        }
        // Comes after m_pGeometry is set, because an index that has to be made again is made from
        // the geometry records.
        if (!LoadSpatialIndex())
            return false;
    }
    // The description is taken over once the files have all passed, so a refused dataset keeps the
    // one it had. With several entries of that name the last one counts.
    for (const MetadataEntry& e : entries)
        if (e.name == kDescription)
            m_info.m_strDescription = e.value;
    return true;
}

void QlKdbPlusDatasetVector::CloseFiles()
{
    // Copes with a dataset opened halfway, as each part is tested or can be closed when empty. It
    // saves nothing: Close calls SaveInfo first. m_pFolder stays set, so m_bOpen and m_pTableDef
    // are what make IsOpen false.
    if (m_pMetadata)
        m_pMetadata->Close();
    if (m_pGeometry)
        m_pGeometry->Close();
    m_pMetadata = m_pGeometry = nullptr;
    m_index.Close();
    m_rTree.Destroy();
    m_qTree.Delete();
    if (m_pTableDef) {
        // An error while closing the table is dropped, so that the table object is released in
        // spite of it.
        try {
            m_pTableDef->Close();
        } catch (const QlDaoException&) {
        }
    }
    m_pTableDef.reset();
    m_fieldInfos.RemoveAll();
}

unsigned char QlKdbPlusDatasetVector::OpenEx(QlFolder* folder)
{
    // The steps depend on each other: files, sub-dataset, table, comparison of both halves, field
    // list, repair. Up to the table a failure closes what is open directly; after that it goes
    // through refuse, which closes the sub-dataset too.
    QlDaoDatabase* database = GetDatabase();
    if (!database || !OpenFiles(folder)) {
        CloseFiles();
        return 0;
    }
    QlKdbPlusDatasetVector* node = GetNodeDataset();
    if ((GetType() == Network || GetType() == TIN2) && node && !node->OpenEx(m_pFolder)) {
        CloseFiles();
        return 0;
    }
    // Nothing stays open of a dataset refused; id > 0 logs why.
    auto refuse = [&](int id) -> unsigned char {
        if (id > 0)
            LogOpenError(id, m_info.m_strName);
        m_bOpen = 0;
        if (node)
            node->Close();
        CloseFiles();
        return 0;
    };
    // A writable data source repairs the table; a read-only one refuses.
    QlKdbPlusDataSource* owner = GetKdbDataSource();
    const bool readOnly = !owner || owner->IsReadOnly();
    bool tableMissing = false;
    // An exception here leaves tableMissing false. The attempt to open the table below then
    // decides, and refuses when that fails as well.
    try {
        tableMissing = HasGeometry() && !database->HasTableDef(m_strTableName);
    } catch (const QlDaoException&) {
    }
    if (tableMissing && (readOnly || !RepairNoProperty()))
        return refuse(readOnly ? kMsgTableMissing : 0);
    bool repair = false;
    long long rows = 0;
    try {
        m_pTableDef = std::make_unique<QlDaoTableDef>(database);
        m_pTableDef->Open(m_strTableName);
        // The name as the database spells it is used from here on in statements and in the look-up
        // of the "VnFieldInfo" rows.
        m_strTableName = m_pTableDef->GetName();
        rows = m_pTableDef->GetRecordCount();
    } catch (const QlDaoException&) {
        return refuse(0);
    }
    // "Geometry" cut short: its lost records need the repair as well.
    int straddling = -1;
    if (HasGeometry() && HasRecordsCutShort(straddling)) {
        if (readOnly)
            return refuse(kMsgRecordsCutShort);
        repair = true;
    }
    // LoadSpatialIndex sets this mark through RebuildIndex. An index made again need not match the
    // table's records, so the repair runs even when the counts happen to agree.
    if (m_bIndexRebuilt)
        repair = true;
    // Example: the table has 10 records and the information says 12. A Tabular dataset takes over
    // 10, since the table is all it has; with geometry a writable data source repairs and a
    // read-only one refuses.
    if (rows != m_info.m_nObjectCount) {
        if (GetType() == Tabular)
            m_info.m_nObjectCount = int(rows);
        else if (!readOnly)
            repair = true;
        else
            // The agreement of table and index needs a repair, which is not
            // made here: nothing is opened.
            return refuse(kMsgCountDiffers);
    }
    // Has to be set before GetFieldInfos, which returns 0 for a dataset that is not open; refuse
    // sets it back.
    m_bOpen = 1;
    QlFieldInfos fields;
    if (!GetFieldInfos(fields, 0))
        return refuse(0);
    m_fieldInfos = fields;
    m_info.SetIndexType(IndexRTree);
    if (repair && !Repair())
        return refuse(0);
    return 1;
}

void QlKdbPlusDatasetVector::Close()
{
    m_fieldRowCache.reset();
    // Also reached for a dataset that never opened or was refused; there is then nothing to save
    // and no file to close.
    if (!IsOpen()) {
        m_bOpen = 0;
        return;
    }
    if (QlKdbPlusDatasetVector* node = GetNodeDataset())
        node->Close();
    // Saving comes before CloseFiles, because SaveInfo needs the open index, the open "Geometry"
    // and IsOpen. Its result is not looked at: the dataset closes even when the save failed.
    QlKdbPlusDataSource* source = GetKdbDataSource();
    if (m_bModified && source && !source->IsReadOnly())
        SaveInfo();
    ReleaseAllRecordsets();
    CloseFiles();
    m_bOpen = 0;
}

// ---- Identifier index ---------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::Marked(bool changed)
{
    // Passes the index's answer on and marks the dataset modified when it was yes, so that the
    // changed index is saved with the next SaveInfo.
    if (changed)
        m_bModified = 1;
    return changed ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::AddNewIDandPos(int id, int position)
{
    // The object count follows the index: it goes up when the index has grown, not when the call
    // succeeded without adding an entry.
    const int before = m_index.GetCount();
    if (!m_index.AddNewIDandPos(id, position))
        return 0;
    if (m_index.GetCount() > before)
        ++m_info.m_nObjectCount;
    // The header's count follows at the next save.
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::GetIDandGeoPos(int index, int& id, int& position)
{
    return m_index.GetIDandGeoPos(index, id, position) ? 1 : 0;
}

int QlKdbPlusDatasetVector::GetGeoPosByIndex(int index)
{
    return m_index.GetGeoPosByIndex(index);
}

int QlKdbPlusDatasetVector::GetGeoPosByID(int id)
{
    return m_index.GetGeoPosByID(id);
}

unsigned char QlKdbPlusDatasetVector::SetGeoPosByIndex(int index, int position)
{
    return Marked(m_index.SetGeoPosByIndex(index, position));
}

unsigned char QlKdbPlusDatasetVector::SetGeoPosByID(int id, int position)
{
    return Marked(m_index.SetGeoPosByID(id, position));
}

int QlKdbPlusDatasetVector::GetIDByIndex(int index)
{
    return m_index.GetIDByIndex(index);
}

unsigned char QlKdbPlusDatasetVector::SetIDByIndex(int index, int id)
{
    return Marked(m_index.SetIDByIndex(index, id));
}

unsigned char QlKdbPlusDatasetVector::DeleteIDandPos(int id)
{
    // Touches the index alone; the object count of the information is not lowered here, although
    // AddNewIDandPos raises it.
    return Marked(m_index.DeleteIDandPos(id));
}

// ---- Spatial index files ----------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::InitialSpatialIndex()
{
    // For new datasets: an "IndexTree" already there is a failure, not something to overwrite. The
    // files hold an empty R-tree, a quad tree over the index bounds and an index without entries.
    if (!m_pFolder)
        return 0;
    QlFileLogical* tree = nullptr;
    if (m_pFolder->FindFile("IndexTree") >= 0 || !m_pFolder->CreateNewFile("IndexTree", tree) || !tree ||
        !m_index.Create(m_pFolder))
        return 0;
    m_info.m_nObjectCount = 0;
    m_rTree.Destroy();
    // This changes the information, so "Info" has to be written again afterwards, as Create does.
    m_info.m_nReservedInt2 = kSpatialIndexFiles;
    m_qTree.Delete();
    m_qTree.SetEntireBounds(m_info.m_indexBounds);
    m_qTree.Create(kNewQuadTreeDepth);
    const bool ok = KdbIndexTree::Write(*tree, m_rTree, m_qTree);
    tree->Close();
    // The index does not stay open after creation; LoadSpatialIndex opens it together with the
    // trees when the dataset is opened.
    m_index.Close();
    return ok ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::SaveSpatialIndex()
{
    QlFileLogical* tree = nullptr;
    // An index that is not open is a failure: writing the trees without it would leave "IndexTree"
    // and the identifier index at different states.
    if (!m_pFolder || !m_index.IsOpen())
        return 0;
    const bool exists = m_pFolder->FindFile("IndexTree") >= 0;
    if (!(exists ? m_pFolder->OpenFile("IndexTree", tree) : m_pFolder->CreateNewFile("IndexTree", tree)) || !tree)
        return 0;
    const bool written = KdbIndexTree::Write(*tree, m_rTree, m_qTree);
    tree->Close();
    // The identifier index is saved after the trees, and not at all when those could not be
    // written.
    return written && m_index.Save() ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::LoadSpatialIndex()
{
    QlFileLogical* tree = nullptr;
    if (!m_pFolder || m_pFolder->FindFile("IndexTree") < 0 || !m_pFolder->OpenFile("IndexTree", tree) || !tree) {
        QL_LOG(LogError, 39161);
        return 0;
    }
    const bool loaded = KdbIndexTree::Read(*tree, m_rTree, m_qTree);
    tree->Close();
    // A writable data source makes an "Index" cut short again from the
    // records; a read-only one refuses it below.
    QlKdbPlusDataSource* owner = GetKdbDataSource();
    // Reset for each opening, so that OpenEx sees the outcome of this one and not of an earlier
    // one.
    m_bIndexRebuilt = false;
    // RebuildIndex is tried for a writable data source once the trees have loaded. When it answers
    // false the index is opened the normal way; when it answers true the index is already in use
    // and must not be opened again.
    const bool rebuilt = loaded && owner && !owner->IsReadOnly() && RebuildIndex();
    if (!loaded || (!rebuilt && !m_index.Open(m_pFolder))) {
        m_rTree.Destroy();
        m_qTree.Delete();
        return 0;
    }
    if (m_bIndexCopy && !m_index.SetMemoryCopy(true)) {
        m_index.Close();
        return 0;
    }
    return 1;
}

// ---- Metadata -----------------------------------------------------------------------------------

bool QlKdbPlusDatasetVector::ReadMetadata(std::vector<MetadataEntry>& entries)
{
    // Reads the whole file into memory and takes it apart there: a header with magic and count,
    // then per entry a record head and a body of name length, name, value length and value. Sizes
    // are tested before they are used; a single misfit empties the list, logs and gives false.
    entries.clear();
    if (!m_pMetadata)
        return false;
    std::vector<unsigned char> bytes(m_pMetadata->GetLength());
    m_pMetadata->SeekToBegin();
    if (m_pMetadata->Read(bytes.data(), unsigned(bytes.size())) != bytes.size()) {
        QL_LOG(LogError, kMsgBadMetadata);
        return false;
    }
    KdbReader in(bytes.data(), unsigned(bytes.size()));
    KdbFileHeader header;
    // Each entry needs at least a record head, so a count above the remaining bytes divided by the
    // head size cannot be true. This bounds the loop before it starts.
    bool ok = KdbRecordHead::ReadValue(in, header) && header.HasMagic("VnMD") &&
              header.count <= in.Left() / KdbRecordHead::Size;
    for (uint32_t i = 0; ok && i < header.count; ++i) {
        KdbRecordHead head;
        uint64_t nameSize = 0, valueSize = 0;
        unsigned char word[4];
        // A body holds two length words, hence at least 8 bytes.
        ok = KdbRecordHead::ReadValue(in, head) && head.size <= in.Left() && head.size >= 8;
        // The body ends end bytes before the image does.
        const unsigned int end = ok ? in.Left() - head.size : 0;
        // The 4 added keeps room for the second length word. With the name "Description" (11
        // bytes) and a value of 5, the body is 24 bytes: after the first word 20 are left and 15
        // must fit, after the second 5 are left for 5. The lengths are 64 bits wide so that a huge
        // one cannot wrap in the addition.
        ok = ok && in.Read(word, 4) && (nameSize = KdbBytes::GetU32(word)) + 4 <= in.Left() - end;
        std::vector<char> name(ok ? size_t(nameSize) + 1 : 1, 0);
        ok = ok && in.Read(name.data(), unsigned(nameSize)) && in.Read(word, 4) &&
             (valueSize = KdbBytes::GetU32(word)) <= in.Left() - end;
        std::vector<char> value(ok ? size_t(valueSize) + 1 : 1, 0);
        // Bytes left in the body behind the value are skipped, so the next head is read from where
        // this record's size says it starts.
        ok = ok && in.Read(value.data(), unsigned(valueSize)) && in.Skip(in.Left() - end);
        if (ok)
            entries.push_back({QlString(name.data(), int(nameSize)), QlString(value.data(), int(valueSize))});
    }
    if (!ok) {
        entries.clear();
        QL_LOG(LogError, kMsgBadMetadata);
    }
    return ok;
}

bool QlKdbPlusDatasetVector::WriteMetadata(const std::vector<MetadataEntry>& entries)
{
    if (!m_pMetadata)
        return false;
    // The new image is built completely in memory and then written over the old one. SetLength
    // afterwards removes the rest of a longer predecessor, which would otherwise stay behind the
    // last entry.
    std::vector<unsigned char> bytes;
    KdbWriter out(bytes);
    KdbFileHeader::Metadata(uint32_t(entries.size())).Write(out);
    for (const MetadataEntry& e : entries) {
        const uint32_t n = uint32_t(e.name.GetLength()), v = uint32_t(e.value.GetLength());
        // The size counts both length words and both texts, without the record head, just as
        // ReadMetadata takes it.
        KdbRecordHead(0, 0, 0, 8 + n + v).Write(out);
        unsigned char word[4];
        KdbBytes::PutU32(word, n);
        out.Write(word, 4);
        out.Write(e.name.Cstr(), n);
        KdbBytes::PutU32(word, v);
        out.Write(word, 4);
        out.Write(e.value.Cstr(), v);
    }
    m_pMetadata->SeekToBegin();
    m_pMetadata->Write(bytes.data(), unsigned(bytes.size()));
    m_pMetadata->SetLength(unsigned(bytes.size()));
    m_pMetadata->Flush();
    return true;
}

int QlKdbPlusDatasetVector::GetMetadataDescCount()
{
    // Opens the dataset when it is closed, as the other metadata methods do, and leaves it open.
    // -1 tells a failure from an empty list.
    std::vector<MetadataEntry> entries;
    return Open() && ReadMetadata(entries) ? int(entries.size()) : -1;
}

unsigned char QlKdbPlusDatasetVector::GetMetadataDesc(int index, QlString& name, QlString& value)
{
    std::vector<MetadataEntry> entries;
    if (!Open() || !ReadMetadata(entries) || index < 0 || size_t(index) >= entries.size())
        return 0;
    name = entries[size_t(index)].name;
    value = entries[size_t(index)].value;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::AddMetadataDesc(const QlString& name, const QlString& value)
{
    std::vector<MetadataEntry> entries;
    if (!Open() || !CanUpdate() || !ReadMetadata(entries))
        return 0;
    // Appended without looking for the name, so two entries may have the same one; they are told
    // apart by index.
    entries.push_back({name, value});
    if (!WriteMetadata(entries))
        return 0;
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::DeleteMetadataDesc(int index)
{
    std::vector<MetadataEntry> entries;
    if (!Open() || !CanUpdate() || !ReadMetadata(entries) || index < 0 || size_t(index) >= entries.size())
        return 0;
    entries.erase(entries.begin() + index);
    if (!WriteMetadata(entries))
        return 0;
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::ClearMetadataDesc()
{
    std::vector<MetadataEntry> entries;
    // The old entries are read although they are thrown away: a "Metadata" that cannot be read is
    // reported as a failure and not overwritten.
    if (!Open() || !CanUpdate() || !ReadMetadata(entries) || !WriteMetadata({}))
        return 0;
    m_bModified = 1;
    return 1;
}

// ---- State ------------------------------------------------------------------------------------

QlTime QlKdbPlusDatasetVector::TableDate(bool created) const
{
    // Both dates come from the table, not from the files. The zero time stands for a closed
    // dataset as well as for an error of the database.
    if (m_pTableDef) {
        try {
            return created ? m_pTableDef->GetDateCreated() : m_pTableDef->GetDateLastUpdated();
        } catch (const QlDaoException&) {
        }
    }
    return QlTime(static_cast<long long>(0));
}

QlTime QlKdbPlusDatasetVector::GetDateLastUpdated()
{
    return TableDate(false);
}

QlTime QlKdbPlusDatasetVector::GetDateCreated()
{
    return TableDate(true);
}

unsigned char QlKdbPlusDatasetVector::CanUpdate()
{
    QlKdbPlusDataSource* source = GetKdbDataSource();
    // Without an open table the answer is 0, so callers open the dataset before they ask.
    if (!source || source->IsReadOnly() || !m_pTableDef || (m_info.m_nOptions & kNoUpdateFlag))
        return 0;
    return m_pTableDef->CanUpdate() ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::HasAbility(QlEngAbility ability)
{
    const DatasetType type = GetType();
    // For these three types this ability is denied whatever the data source can do; the rest is
    // the data source's answer.
    if (int(ability) == 5 && (type == Network || type == TIN2 || type == LineM))
        return 0;
    QlKdbPlusDataSource* source = GetKdbDataSource();
    return source ? source->HasAbility(ability) : 0;
}

unsigned char QlKdbPlusDatasetVector::IsSupport(QlEngAction action)
{
    const int a = int(action);
    return a == 9 || a == 18 || a == 20 ? 1 : 0;
}

void QlKdbPlusDatasetVector::SetFlag(int flag, unsigned char on)
{
    if (on)
        m_info.m_nOptions |= flag;
    else
        m_info.m_nOptions &= ~flag;
}

// ---- Rename ------------------------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::Rename(const QlString& name)
{
    // A sub-dataset's name is made from its parent's, so it changes with the parent and cannot be
    // changed by itself.
    if (m_pParentDataset)
        return 0;
    // A closed dataset is opened for the renaming and closed again. The modified mark is set
    // before that Close, which therefore saves the information.
    const bool wasOpen = IsOpen();
    if (!Open())
        return 0;
    QlKdbPlusDataSource* source = GetKdbDataSource();
    QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
    const bool ok = CanUpdate() && source->IsAvailableDatasetName(name, state) && Renamed(name);
    if (ok) {
        m_bModified = 1;
        KddChanged();
    }
    if (!wasOpen)
        Close();
    return ok ? 1 : 0;
}

bool QlKdbPlusDatasetVector::Renamed(const QlString& name)
{
    // Changes the name in the table, the "VnFieldInfo" rows and the folder, for a sub-dataset as
    // well: "Roads" to "Streets" also turns "Roads_Node" into "Streets_Node". Needs an open
    // dataset, since m_pTableDef is used untested.
    QlDaoDatabase* database = GetDatabase();
    QlKdbPlusDatasetVector* node = GetType() == Network || GetType() == TIN2 ? GetNodeDataset() : nullptr;
    const QlString old = m_info.m_strName;
    const QlString suffix = GetType() == Network ? "_Node" : "_TINVertex";
    if (!database || !m_pParentFolder || m_pParentFolder->FindSubFolder(name) >= 0)
        return false;
    try {
        QlDaoTransaction scope(*database);
        const char* rows = "UPDATE [VnFieldInfo] SET [VnTableName] = ? WHERE [VnTableName] = ?";
        m_pTableDef->SetName(name);
        database->Execute(rows, Values({QlDaoVariant(name), QlDaoVariant(m_strTableName)}));
        if (node && node->GetTableDef()) {
            node->GetTableDef()->SetName(name + suffix);
            database->Execute(rows, Values({QlDaoVariant(name + suffix), QlDaoVariant(node->GetTableName())}));
        }
        // The folders last: their names are not part of the transaction.
        if (!m_pParentFolder->RenameElement(old, name))
            return false;
        // When the inner folder cannot be renamed, the outer one gets its old name back by hand,
        // while the transaction takes the table changes back by itself.
        if (node && !m_pFolder->RenameElement(node->GetName(), name + suffix)) {
            m_pParentFolder->RenameElement(name, old);
            return false;
        }
        scope.Commit();
    } catch (const QlDaoException&) {
        if (m_pParentFolder->FindSubFolder(name) >= 0)
            m_pParentFolder->RenameElement(name, old);
        return false;
    }
    // The names in memory follow after Commit, so a failure on the way leaves the object as it
    // was.
    m_info.m_strName = name;
    m_strTableName = name;
    if (node) {
        node->m_info.m_strName = name + suffix;
        node->m_strTableName = name + suffix;
        node->m_bModified = 1;
    }
    return true;
}

// ---- "VnFieldInfo" rows --------------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::Run(const QlString& sql, const QlArray<QlDaoVariant>& values)
{
    // For single statements that need no result. Exceptions end here as 0, and the data source
    // hears of the change after a success alone.
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return 0;
    try {
        database->Execute(sql, values);
    } catch (const QlDaoException&) {
        return 0;
    }
    KddChanged();
    return 1;
}

unsigned char QlKdbPlusDatasetVector::InsertField(const QlString& table, const QlFieldInfo& info)
{
    return InsertFields(table, {info});
}

unsigned char QlKdbPlusDatasetVector::InsertFields(const QlString& table, const std::vector<QlFieldInfo>& infos)
{
    // Does not check for rows that already exist; CreateTable removes them before it calls. The
    // captions default to the field name.
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return 0;
    try {
        // Without a format the column's default stands: one statement for
        // the rows without and one for those with, each prepared once.
        QlDaoStatement statements[2];
        for (const QlFieldInfo& info : infos) {
            const QlString caption = info.m_strCaption.IsEmpty() ? info.m_strName : info.m_strCaption;
            const bool format = !info.m_strFormat.IsEmpty();
            // The format is bound last because its column stands last in the longer statement:
            // five values without it, six with it.
            QlArray<QlDaoVariant> values =
                Values({QlDaoVariant(table), QlDaoVariant(info.m_strName), QlDaoVariant(caption),
                        QlDaoVariant(info.m_strDomain), QlDaoVariant(info.m_bUpdatable != 0)});
            if (format)
                values.Add(QlDaoVariant(info.m_strFormat));
            QlDaoStatement& insert = statements[format ? 1 : 0];
            if (!insert.IsPrepared())
                insert.Prepare(*database, QlString("INSERT INTO [VnFieldInfo] ([VnTableName], [VnFieldName], "
                                                   "[VnFieldCaption], [VnFieldDomain], [VnFieldUpdatable]") +
                                              (format ? ", [VnFieldFormat]) VALUES (?, ?, ?, ?, ?, ?)"
                                                      : ") VALUES (?, ?, ?, ?, ?)"));
            // The statement is stepped to its end and reset so that it can be bound again for the
            // next row.
            insert.BindAll(values);
            while (insert.Step()) {
            }
            insert.Reset();
        }
    } catch (const QlDaoException&) {
        // Also needed after an exception, because some rows may have gone in before it. The
        // statements here bypass database.Execute, so the connection is told of the change
        // explicitly.
        database->GetConnection().AllChanged();
        return 0;
    }
    // The rows and the table's counter changed.
    database->GetConnection().AllChanged();
    KddChanged();
    return 1;
}

unsigned char QlKdbPlusDatasetVector::DeleteField(const QlString& table, const QlString& field)
{
    // Removes all rows of that name, doubled ones included. Finding none is a success too, as the
    // statement then simply deletes nothing.
    return Run("DELETE FROM [VnFieldInfo] WHERE [VnTableName] = ? AND [VnFieldName] = ?",
               Values({QlDaoVariant(table), QlDaoVariant(field)}));
}

namespace {

// The field's one row gives the description its caption (the name when
// empty), format, domain and updatable flag; none or a doubled row: false,
// logged, the description unchanged.
bool TakeFieldRow(const std::vector<FieldRow>& rows, const QlString& field, QlFieldInfo& info)
{
    FieldRow row;
    // Exactly one row is demanded: here the row is the answer itself, whereas JoinFoundRow can
    // fall back on what the column tells.
    if (FindRow(rows, field, row) != 1) {
        QL_LOG(LogError, kMsgFieldRows);
        return false;
    }
    info.m_strCaption = row.caption.IsEmpty() ? info.m_strName : row.caption;
    info.m_strFormat = row.format;
    info.m_strDomain = row.domain;
    info.m_bUpdatable = row.updatable ? 1 : 0;
    return true;
}

}  // namespace

unsigned char QlKdbPlusDatasetVector::GetFieldInfo(const QlString& table, const QlString& field, QlFieldInfo& info)
{
    // For the fields of whatever table, not just this dataset's own, and without the dataset being
    // open. info.m_strName must be set by the caller, as it replaces an empty caption; type and
    // size are not filled in.
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return 0;
    try {
        return TakeFieldRow(CachedFieldRows(m_fieldRowCache, *database, table), field, info) ? 1 : 0;
    } catch (const QlDaoException&) {
        return 0;
    }
}

void QlKdbPlusDatasetVector::GetFieldInfos(const std::vector<FieldOfTable>& fields)
{
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return;
    // Each table's rows once, in the order the fields name the tables.
    std::vector<bool> done(fields.size(), false);
    // The cache holds one table at a time, so fields are handled table by table. For tables A, B,
    // A the first round serves entries 0 and 2 and the second entry 1: two reads instead of three.
    // Entries whose rows cannot be had keep their descriptions.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (done[i])
            continue;
        const std::vector<FieldRow>* rows = nullptr;
        try {
            rows = &CachedFieldRows(m_fieldRowCache, *database, fields[i].table);
        } catch (const QlDaoException&) {
            rows = nullptr;
        }
        for (size_t j = i; j < fields.size(); ++j)
            if (!done[j] && fields[j].table == fields[i].table) {
                done[j] = true;
                if (rows)
                    TakeFieldRow(*rows, fields[j].field, *fields[j].info);
            }
    }
}

QlString QlKdbPlusDatasetVector::GetFieldCaption(const QlString& field)
{
    // Falls back to the field's name when the field has no usable row, so the caller has something
    // to show in either case.
    QlFieldInfo info;
    info.m_strName = field;
    return GetFieldInfo(m_strTableName, field, info) ? info.m_strCaption : field;
}

unsigned char QlKdbPlusDatasetVector::SetFieldCaption(const QlString& field, const QlString& caption)
{
    // Goes through the full description so that domain and updatable flag are written back
    // unchanged. An empty caption does not clear the stored one, because UpdateFieldRow keeps the
    // row's.
    QlFieldInfo info;
    if (!GetFieldInfo(field, info))
        return 0;
    info.m_strCaption = caption;
    return SetFieldInfo(field, info);
}

// ---- Fields ---------------------------------------------------------------------------------------

unsigned char QlKdbPlusDatasetVector::FieldsChanged()
{
    // The common end of changes to the table's columns: the list kept in m_fieldInfos is read anew
    // in full and the dataset marked modified.
    GetFieldInfos(m_fieldInfos, 0);
    KddChanged();
    m_bModified = 1;
    return 1;
}

bool QlKdbPlusDatasetVector::DescribeStored(const QlString& name, QlDaoFieldInfo& field)
{
    // Asks the table alone, without "VnFieldInfo", so it also works for a field whose row is
    // missing or doubled.
    if (!m_pTableDef)
        return false;
    try {
        // A name that is not there is an answer, not a failure to log.
        const int at = m_pTableDef->FindField(name);
        if (at < 0)
            return false;
        m_pTableDef->GetFieldInfo(at, field);
    } catch (const QlDaoException&) {
        return false;
    }
    return true;
}

bool QlKdbPlusDatasetVector::HasField(const QlString& name)
{
    QlDaoFieldInfo f;
    return DescribeStored(name, f);
}

bool QlKdbPlusDatasetVector::DescribeField(int index, const QlString& name, QlFieldInfo& field)
{
    // An index from 0 up wins over the name; a negative one means a search by name. The result is
    // put together in a local object, so field is unchanged when the answer is false.
    QlDaoDatabase* database = GetDatabase();
    if (!IsOpen() || !database)
        return false;
    try {
        QlDaoFieldInfo f;
        const int at = index >= 0 ? index : m_pTableDef->FindField(name);
        if (at < 0)
            return false;
        m_pTableDef->GetFieldInfo(at, f);
        QlFieldInfo info = FromDao(f);
        if (!JoinRow(ReadFieldRows(*database, m_strTableName), info))
            return false;
        field = info;
    } catch (const QlDaoException&) {
        return false;
    }
    return true;
}

unsigned char QlKdbPlusDatasetVector::GetFieldInfo(int index, QlFieldInfo& field)
{
    return DescribeField(index < 0 ? -2 : index, QlString(), field) ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    return DescribeField(-1, name, field) ? 1 : 0;
}

unsigned char QlKdbPlusDatasetVector::GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem)
{
    // One field with a doubled row makes the whole call fail and empties the list, so callers do
    // not get a partial one. The rows are read once and indexed for the loop.
    QlDaoDatabase* database = GetDatabase();
    fields.RemoveAll();
    if (!IsOpen() || !database)
        return 0;
    try {
        const std::vector<FieldRow> rows = ReadFieldRows(*database, m_strTableName);
        const FieldRowIndex index(rows);
        const int n = m_pTableDef->GetFieldCount();
        for (int i = 0; i < n; ++i) {
            QlDaoFieldInfo f;
            m_pTableDef->GetFieldInfo(i, f);
            QlFieldInfo info = FromDao(f);
            FieldRow row;
            const int found = index.Find(info.m_strName, row);
            if (!JoinFoundRow(found, row, info)) {
                fields.RemoveAll();
                return 0;
            }
            if (!excludeSystem || !info.IsSystemField())
                fields.Add(info);
        }
    } catch (const QlDaoException&) {
        fields.RemoveAll();
        return 0;
    }
    return 1;
}

unsigned char QlKdbPlusDatasetVector::SetFieldInfo(const QlString& name, const QlFieldInfo& field)
{
    // Changes the description row and nothing of the column itself: another type, size or name in
    // field has no effect.
    QlDaoDatabase* database = GetDatabase();
    if (!IsOpen() || !database)
        return 0;
    try {
        FieldRow row;
        const int found = FindRow(ReadFieldRows(*database, m_strTableName), name, row);
        if (found != 1) {
            QL_LOG(LogError, kMsgFieldRows);
            return 0;
        }
        UpdateFieldRow(*database, m_strTableName, name, row, field);
    } catch (const QlDaoException&) {
        return 0;
    }
    KddChanged();
    return 1;
}

unsigned char QlKdbPlusDatasetVector::SetFieldInfo(int index, const QlFieldInfo& field)
{
    QlFieldInfo current;
    return GetFieldInfo(index, current) ? SetFieldInfo(current.m_strName, field) : 0;
}

int QlKdbPlusDatasetVector::GetFieldCount()
{
    if (!IsOpen())
        return 0;
    try {
        return m_pTableDef->GetFieldCount();
    } catch (const QlDaoException&) {
        return 0;
    }
}

unsigned char QlKdbPlusDatasetVector::IsAvailableFieldName(const QlString& name)
{
    // 1 means the name is valid and not yet taken. 0 also comes back when the dataset cannot be
    // opened, as nothing can be said about its fields then.
    int state = 0;
    if (!QlDataSource::IsValidFieldOrTableName(name, state))
        return 0;
    if (!Open())
        return 0;
    return HasField(name) ? 0 : 1;
}

namespace {

void LogFieldRefused(const QlString& name, const QlString& why)
{
    QL_LOG_NAMED(LogError, kMsgFieldRefused, "\"" + name + "\" (" + why + ")");
}

}  // namespace

bool QlKdbPlusDatasetVector::AcceptsFieldName(const QlString& name)
{
    // The callers have opened the dataset before, so a valid name that is refused here can be
    // reported as already taken.
    if (IsAvailableFieldName(name))
        return true;
    int state = 0;
    LogFieldRefused(name, QlDataSource::IsValidFieldOrTableName(name, state) ? "the dataset has a field of that name"
                                                                             : "not a valid field name");
    return false;
}

unsigned char QlKdbPlusDatasetVector::CreateField(const QlString& name, QlFieldInfo::FieldType type, int size,
                                                  int attributes)
{
    // Makes the description row itself: the name serves as caption and the field is updatable. A
    // text above 255 characters is turned into a memo before it reaches AddField.
    QlDaoDatabase* database = GetDatabase();
    if (!Open() || !CanUpdate() || !database || !AcceptsFieldName(name))
        return 0;
    QlDaoFieldInfo f;
    f.name = name;
    f.type = int(type);
    f.size = size;
    f.attributes = attributes;
    TextToMemo(f);
    QlFieldInfo row;
    row.m_strName = name;
    row.m_strCaption = name;
    row.m_strSourceTable = m_strTableName;
    row.m_bUpdatable = 1;
    return AddField(f, row);
}

unsigned char QlKdbPlusDatasetVector::AddField(const QlDaoFieldInfo& field, const QlFieldInfo& row)
{
    // Column and description row are made in one transaction, so neither is left without the
    // other. The return inside the scope skips Commit and thereby takes the column back.
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return 0;
    try {
        QlDaoTransaction scope(*database);
        m_pTableDef->CreateField(field);
        if (!InsertField(m_strTableName, row))
            return 0;
        scope.Commit();
    } catch (const QlDaoException& e) {
        LogFieldRefused(row.m_strName, e.GetSummary());
        return 0;
    }
    // The new field comes last; the list kept takes it alone when it held
    // the others.
    QlFieldInfo added;
    // Example: the list has 7 fields and the table now 8, so the new one is simply appended. With
    // any other count, or when the field cannot be described, FieldsChanged reads the whole list
    // again.
    if (m_fieldInfos.GetSize() + 1 != GetFieldCount() || !DescribeField(-1, row.m_strName, added))
        return FieldsChanged();
    m_fieldInfos.Add(added);
    KddChanged();
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::CreateField(const QlFieldInfo& field)
{
    QlDaoDatabase* database = GetDatabase();
    if (!Open() || !CanUpdate() || !database || !AcceptsFieldName(field.m_strName))
        return 0;
    // A required field without a default is refused, since the records already in the table would
    // have no value for it.
    if (field.m_bRequired && field.m_strDefaultValue.IsEmpty())
        return 0;
    QlDaoFieldInfo f = ToDao(field);
    TextToMemo(f);
    // Replaces the flag of the description. A text that stays a text gets false here, whereas
    // TableField, used by CreateFields, keeps the caller's choice for it.
    f.allowZeroLength = f.type == QlDaoFieldInfo::Memo || f.type == QlDaoFieldInfo::LongBinary ||
                        f.type == QlDaoFieldInfo::Char;
    return AddField(f, field);
}

unsigned char QlKdbPlusDatasetVector::CreateFields(const QlFieldInfos& fields)
{
    QlDaoDatabase* database = GetDatabase();
    if (!Open() || !CanUpdate() || !database)
        return 0;
    // Names that cannot be used are logged and left out; the others are still created. The check
    // is against the table as it is now, so a name given twice passes it and is left for the
    // database to judge.
    std::vector<QlFieldInfo> kept;
    for (int i = 0; i < fields.GetSize(); ++i)
        if (AcceptsFieldName(fields[i].m_strName))
            kept.push_back(fields[i]);
    if (kept.empty())
        return 0;
    // All or none: a field the database refuses takes the ones before it
    // back with it.
    bool ok = true;
    // Lives outside the try block so that the handler can name the field at which it stopped.
    QlString current;
    try {
        QlDaoTransaction scope(*database);
        for (const QlFieldInfo& field : kept) {
            current = field.m_strName;
            m_pTableDef->CreateField(TableField(field));
            if (!InsertField(m_strTableName, field)) {
                ok = false;
                break;
            }
        }
        if (ok)
            scope.Commit();
    } catch (const QlDaoException& e) {
        LogFieldRefused(current, e.GetSummary());
        ok = false;
    }
    // Read again after a failure as well, so that the list matches the table once the transaction
    // has been taken back.
    GetFieldInfos(m_fieldInfos, 0);
    if (!ok)
        return 0;
    KddChanged();
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::DeleteField(const QlString& name)
{
    QlDaoDatabase* database = GetDatabase();
    if (!Open() || !CanUpdate() || !database || !HasField(name))
        return 0;
    try {
        QlDaoTransaction scope(*database);
        // The description is fetched before the column goes: it has the name as stored, which the
        // statement compares with, while the caller's may differ in case.
        QlDaoFieldInfo f;
        m_pTableDef->GetFieldInfo(name, f);
        m_pTableDef->DeleteField(name);
        database->Execute("DELETE FROM [VnFieldInfo] WHERE [VnTableName] = ? AND [VnFieldName] = ?",
                          Values({QlDaoVariant(m_strTableName), QlDaoVariant(f.name)}));
        scope.Commit();
    } catch (const QlDaoException&) {
        return 0;
    }
    return FieldsChanged();
}

unsigned char QlKdbPlusDatasetVector::DeleteField(int index)
{
    QlFieldInfo field;
    return GetFieldInfo(index, field) ? DeleteField(field.m_strName) : 0;
}

QlString QlKdbPlusDatasetVector::GetFieldNameBySign(FieldSign sign)
{
    // The first row with the sign wins. An empty string means that no field has it or that the
    // rows could not be read.
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return QlString();
    try {
        for (const FieldRow& row : ReadFieldRows(*database, m_strTableName))
            if (row.sign == int(sign))
                return row.field;
    } catch (const QlDaoException&) {
    }
    return QlString();
}

unsigned char QlKdbPlusDatasetVector::SetFieldSign(const QlString& field, FieldSign sign)
{
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return 0;
    try {
        FieldRow row;
        if (FindRow(ReadFieldRows(*database, m_strTableName), field, row) != 1) {
            QL_LOG(LogError, kMsgFieldRows);
            return 0;
        }
        QlDaoTransaction scope(*database);
        // A sign below 50 belongs to one field of a table, so it is first taken from its present
        // holder: with 3 on field "A", giving 3 to "B" leaves 0 on "A". Signs from 50 up may be on
        // several fields. Both updates share a transaction, so the sign is not lost between them.
        if (int(sign) < 50)
            database->Execute("UPDATE [VnFieldInfo] SET [VnFieldSign] = 0 WHERE [VnTableName] = ? AND [VnFieldSign] = ?",
                              Values({QlDaoVariant(m_strTableName), QlDaoVariant(int(sign))}));
        database->Execute("UPDATE [VnFieldInfo] SET [VnFieldSign] = ? WHERE [VnTableName] = ? AND [VnFieldName] = ?",
                          Values({QlDaoVariant(int(sign)), QlDaoVariant(m_strTableName), QlDaoVariant(field)}));
        scope.Commit();
    } catch (const QlDaoException&) {
        return 0;
    }
    KddChanged();
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::ChangeIndex(const QlString& name, const QlString* fields)
{
    // A null fields pointer means delete, otherwise an index over those fields is created. A
    // closed dataset is reported like a refusal by the database.
    bool done = m_pTableDef != nullptr;
    try {
        if (done && fields)
            m_pTableDef->CreateIndex(name, *fields);
        else if (done)
            m_pTableDef->DeleteIndex(name);
    } catch (const QlDaoException&) {
        done = false;
    }
    if (!done) {
        LogOpenError(kMsgIndexRefused, name);
        return 0;
    }
    KddChanged();
    m_bModified = 1;
    return 1;
}

unsigned char QlKdbPlusDatasetVector::CreateIndex(const QlString& fields, const QlString& name)
{
    return ChangeIndex(name, &fields);
}

unsigned char QlKdbPlusDatasetVector::DropIndex(const QlString& name)
{
    return ChangeIndex(name, nullptr);
}

unsigned char QlKdbPlusDatasetVector::UpdateField(const QlString& field, const QlVariant& value, const QlString& filter)
{
    // Sets one value in the records the filter selects. The column name is taken from the table
    // and not from the caller, and the value is bound as a parameter.
    QlDaoFieldInfo f;
    if (!IsOpen() || !DescribeStored(field, f))
        return 0;
    const QlDaoVariant::VarType type = ValueType(f.type);
    // The value is converted to the column's type before it is bound; one that does not convert is
    // refused. Null skips the conversion and is passed on as null.
    QlDaoVariant v = QlDaoVariant::FromValue(value);
    if (type == QlDaoVariant::VtEmpty || (!v.IsNull() && !v.ChangeType(type)))
        return 0;
    return Run("UPDATE " + Bracket(m_strTableName) + " SET " + Bracket(f.name) + " = ?" + Where(filter), Values({v}));
}

unsigned char QlKdbPlusDatasetVector::UpdateFieldEx(const QlString& field, const QlString& expression,
                                                    const QlString& filter)
{
    // The expression is SQL text that the database evaluates for each record, so it may name other
    // fields. No type test is made here; an expression the database refuses gives 0 through Run.
    QlDaoFieldInfo f;
    if (!IsOpen() || !DescribeStored(field, f))
        return 0;
    return Run("UPDATE " + Bracket(m_strTableName) + " SET " + Bracket(f.name) + " = " + expression + Where(filter),
               QlArray<QlDaoVariant>());
}

unsigned char QlKdbPlusDatasetVector::CopyField(const QlString& source, const QlString& destination)
{
    // Overwrites the destination with the source in all records, and creates the destination first
    // when it is missing. Creation, description row and copying share one transaction.
    QlDaoDatabase* database = GetDatabase();
    if (!IsOpen() || !database || !HasField(source))
        return 0;
    try {
        QlDaoTransaction scope(*database);
        QlDaoFieldInfo from;
        m_pTableDef->GetFieldInfo(source, from);
        if (!HasField(destination)) {
            int state = 0;
            if (!QlDataSource::IsValidFieldOrTableName(destination, state))
                return 0;
            QlFieldInfo info;
            DescribeField(-1, source, info);
            QlDaoFieldInfo to = from;
            to.name = destination;
            // The copy must take the source's values as they are, so it cannot number its records
            // itself.
            to.attributes &= ~QlDaoFieldInfo::AutoIncrField;
            m_pTableDef->CreateField(to);
            info.m_strName = destination;
            info.m_strCaption = destination;
            if (!InsertField(m_strTableName, info))
                return 0;
        }
        database->Execute("UPDATE " + Bracket(m_strTableName) + " SET " + Bracket(destination) + " = " +
                          Bracket(from.name));
        scope.Commit();
    } catch (const QlDaoException&) {
        return 0;
    }
    return FieldsChanged();
}

QlVariant QlKdbPlusDatasetVector::Statistic(const QlString& field, QlStatisticMode mode)
{
    // The order is tied to the mode numbers, which start at 1: mode 3 picks the entry at 2, "Avg".
    // A new mode needs its place here and a wider range test below.
    static const char* const functions[] = {"Max", "Min", "Avg", "Sum", "StDev", "Var"};
    QlDaoDatabase* database = GetDatabase();
    if (!IsOpen() || !database || int(mode) < 1 || int(mode) > 6)
        return QlVariant();
    // The name goes into the statement: only a field the table has.
    if (!HasField(field)) {
        QL_LOG(LogError, kMsgNoSuchField);
        return QlVariant();
    }
    try {
        QlDaoFieldInfo f;
        m_pTableDef->GetFieldInfo(field, f);
        QlDaoRecordset rows(database);
        rows.Open(QlDaoRecordset::Snapshot, QlString("SELECT ") + functions[int(mode) - 1] + "(" + Bracket(f.name) +
                                                ") FROM " + Bracket(m_strTableName));
        if (rows.IsEOF())
            return QlVariant();
        return FromDaoValue(rows.GetFieldValue(0));
    } catch (const QlDaoException& e) {
        QL_LOG_TEXT(LogError, kMsgDatabaseError, e.GetSummary());
        return QlVariant();
    }
}

int QlKdbPlusDatasetVector::CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values)
{
    // A negative result is an answer of its own: -3 for a field type whose values cannot be
    // compared as variants. 0 stands for no values as well as for a failure, which is logged when
    // it comes from the name or the database.
    QlDaoDatabase* database = GetDatabase();
    if (!IsOpen() || !database)
        return 0;
    if (!HasField(field)) {
        QL_LOG(LogError, kMsgNoSuchField);
        return 0;
    }
    std::vector<QlVariant> found;
    try {
        QlDaoFieldInfo f;
        m_pTableDef->GetFieldInfo(field, f);
        if (ValueType(f.type) == QlDaoVariant::VtEmpty)
            return -3;
        const QlString column = Bracket(f.name);
        QlDaoRecordset rows(database);
        rows.Open(QlDaoRecordset::Snapshot, "SELECT DISTINCT " + column + " FROM " + Bracket(m_strTableName) +
                                                " WHERE " + column + " IS NOT NULL ORDER BY " + column);
        // Reads one value more than the limit, so that PutUniqueValues can tell a full list from
        // one that goes on: with a limit of 100 the loop stops at 101. The order comes from the
        // statement.
        for (; !rows.IsEOF() && found.size() <= size_t(MaxUniqueValues); rows.MoveNext())
            found.push_back(FromDaoValue(rows.GetFieldValue(0)));
    } catch (const QlDaoException& e) {
        QL_LOG_TEXT(LogError, kMsgDatabaseError, e.GetSummary());
        return 0;
    }
    return PutUniqueValues(found, values);
}

unsigned char QlKdbPlusDatasetVector::DeleteRecords(const int* ids, int count)
{
    // No ids is a success that does nothing; a negative count or a missing list is refused. The
    // records go through a recordset, with their geometry where the dataset has one.
    if (count < 0 || (count > 0 && !ids) || !IsOpen() || !CanUpdate())
        return 0;
    if (count == 0)
        return 1;
    const int option = HasGeometry() ? QlQueryDef::Geometry | QlQueryDef::Attribute : QlQueryDef::Attribute;
    QlRecordset* records = QueryWithIDs(ids, count, option, 0);
    if (!records)
        return 0;
    const unsigned char done = records->DeleteAll();
    // The recordset is released whether or not the deletion worked; the result is saved before
    // that.
    ReleaseRecordset(records);
    return done;
}

unsigned char QlKdbPlusDatasetVector::RefreshInfo()
{
    QlKdbPlusDataSource::LogUnsupported("RefreshInfo");
    return 0;
}

unsigned char QlKdbPlusDatasetVector::InitVariant(QlVariant& value, QlFieldInfo::FieldType type)
{
    // Gives value a zero of the type that fits the field; the casts choose the variant's type. For
    // other field types it returns 0 and leaves value as it was.
    switch (type) {
    case QlFieldInfo::Boolean:
    case QlFieldInfo::Byte: value = static_cast<unsigned char>(0); return 1;
    case QlFieldInfo::Int16: value = static_cast<short>(0); return 1;
    case QlFieldInfo::Int32: value = 0; return 1;
    case QlFieldInfo::Currency:
    case QlFieldInfo::Double: value = 0.0; return 1;
    case QlFieldInfo::Single: value = 0.0f; return 1;
    case QlFieldInfo::Date: value = QlTime(0.0); return 1;
    case QlFieldInfo::Text: value = QlString(); return 1;
    default: return 0;
    }
}

}  // namespace Qel
