/*
 * Walks a cursor over the records of a MemoryDataset and edits them through pending values.
 * ResolveColumns turns requested names into columns, and a read goes from Current through
 * ColumnValue to SourceValue. Moves scan with ToNext and ToPrevious, which stop at records that
 * Selected accepts and keep m_nPos in step with the two end flags. Edit or AddNew starts an edit,
 * the setters change only the pending data, and Update writes it to the dataset. A move that
 * starts a scan cancels the edit, so Update has to come first.
 */
#include "MemoryRecordset.h"

#include "MemoryGeometry.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace MemoryEngine {

namespace {

// The order matches the sides array in SourceValue: the index found here is kept in the column and
// later picks left, top, right or bottom.
const char* const kBoundNames[] = {"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"};

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Works byte by byte, so the length stays the same and a position found in the result also fits
// the original text, as ResolveColumns needs. The inner cast avoids passing tolower a negative
// value.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

QlFieldInfo DoubleField(const QlString& name)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_nType = QlFieldInfo::Double;
    field.m_nSize = 8;
    field.m_bUpdatable = 0;
    return field;
}

// A plain column: the identifier, a stored field or a bound of the geometry.
bool PlainColumn(MemoryDataset& dataset, const std::string& name, MemoryRecordset::Column& column)
{
    const QlString text(name);
    // Bound names are tried before the dataset's fields, so a field with such a name, in any
    // letter case, is hidden by the bound.
    for (int side = 0; side < 4; ++side)
        if (text.CompareNoCase(kBoundNames[side]) == 0) {
            column.info = DoubleField(kBoundNames[side]);
            column.source = {MemoryRecordset::Source::Bound, side};
            return true;
        }
    const int field = dataset.FindField(text);
    if (field < 0)
        return false;
    dataset.GetFieldInfo(field, column.info);
    // Field 0 is the identifier and is read from record.id; the other fields keep their number as
    // the index into record.values.
    column.source = {field == 0 ? MemoryRecordset::Source::ID : MemoryRecordset::Source::Stored, field};
    return true;
}

// "(A-B) as Name".
bool DifferenceColumn(MemoryDataset& dataset, const std::string& text, size_t as, MemoryRecordset::Column& column)
{
    // The position given is that of the four characters " as ". In "(A-B) as C" it is 5, so the
    // expression is the first 5 characters and the alias starts at 9.
    std::string expression = Trimmed(text.substr(0, as));
    const std::string alias = Trimmed(text.substr(as + 4));
    if (expression.size() < 2 || expression.front() != '(' || expression.back() != ')' || alias.empty())
        return false;
    expression = expression.substr(1, expression.size() - 2);
    // The first minus splits the expression, so the left name cannot contain one. Both operands
    // must be plain columns, which rules out nested differences.
    const size_t minus = expression.find('-');
    if (minus == std::string::npos)
        return false;
    MemoryRecordset::Column minuend, subtrahend;
    if (!PlainColumn(dataset, Trimmed(expression.substr(0, minus)), minuend) ||
        !PlainColumn(dataset, Trimmed(expression.substr(minus + 1)), subtrahend))
        return false;
    column.info = DoubleField(QlString(alias));
    column.source = minuend.source;
    column.difference = true;
    column.subtrahend = subtrahend.source;
    return true;
}

}  // namespace

MemoryRecordset::MemoryRecordset(MemoryDataset* dataset, const QlQueryDef& queryDef, std::vector<Column> columns)
    : m_columns(std::move(columns))
{
    // Dataset and query must be in place before MoveFirst, because its scan reads both. The
    // recordset starts on the first selected record, or with both end flags set if there is none.
    m_pDataset = dataset;
    m_queryDef = queryDef;
    MoveFirst();
}

MemoryRecordset::~MemoryRecordset() = default;

// An empty list stands for all fields of the dataset in their own order. Otherwise one name that
// cannot be resolved fails the whole call, and columns then holds just those resolved before it.
bool MemoryRecordset::ResolveColumns(MemoryDataset& dataset, const QlArray<QlString>& fields,
                                     std::vector<Column>& columns)
{
    columns.clear();
    if (fields.GetSize() == 0) {
        for (int i = 0; i < dataset.GetFieldCount(); ++i) {
            Column column;
            dataset.GetFieldInfo(i, column.info);
            column.source = {i == 0 ? Source::ID : Source::Stored, i};
            columns.push_back(column);
        }
        return true;
    }
    for (const QlString& field : fields) {
        const std::string text(field.Cstr());
        const size_t as = Lower(text).find(" as ");
        Column column;
        const bool known = as == std::string::npos ? PlainColumn(dataset, Trimmed(text), column)
                                                   : DifferenceColumn(dataset, text, as, column);
        if (!known)
            return false;
        columns.push_back(column);
    }
    return true;
}

MemoryDataset& MemoryRecordset::Memory() const
{
    // The cast relies on the constructor, which accepts only a MemoryDataset.
    return *static_cast<MemoryDataset*>(m_pDataset);
}

// Null when the cursor is at either end, after Close, or on a record marked deleted, so callers
// test the pointer rather than the flags. The result points into the dataset itself: writing
// through it changes the stored record.
MemoryDataset::Record* MemoryRecordset::Current() const
{
    auto& records = Memory().Records();
    if (m_bBOF || m_bEOF || m_nPos < 0 || m_nPos >= static_cast<long long>(records.size()))
        return nullptr;
    MemoryDataset::Record& record = records[static_cast<size_t>(m_nPos)];
    return record.deleted ? nullptr : &record;
}

// Ignores letter case and returns the first match. The -1 for an unknown name is passed on to
// methods whose range checks turn it into a failure.
int MemoryRecordset::FindColumn(const QlString& name) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].info.m_strName.CompareNoCase(name) == 0)
            return static_cast<int>(i);
    return -1;
}

QlVariant MemoryRecordset::SourceValue(const MemoryDataset::Record& record, const Source& source) const
{
    switch (source.kind) {
    case Source::ID:
        return QlVariant(record.id);
    case Source::Stored:
        // A record may hold fewer values than the dataset has fields; the rest read as empty
        // variants.
        return static_cast<size_t>(source.index) < record.values.size() ? record.values[size_t(source.index)]
                                                                           : QlVariant();
    case Source::Bound: {
        if (!record.geometry)
            return QlVariant();
        const QlRect2D& bounds = record.geometry->GetBounds();
        const double sides[] = {bounds.left, bounds.top, bounds.right, bounds.bottom};
        return QlVariant(sides[source.index]);
    }
    }
    return QlVariant();
}

// Leaves value untouched if the column is out of range. A difference converts both sides to
// double, so 7.5 and 2 give 5.5.
bool MemoryRecordset::ColumnValue(const MemoryDataset::Record& record, int column, QlVariant& value) const
{
    if (column < 0 || column >= static_cast<int>(m_columns.size()))
        return false;
    const Column& c = m_columns[static_cast<size_t>(column)];
    value = SourceValue(record, c.source);
    if (c.difference)
        value = QlVariant(value.ToDouble() - SourceValue(record, c.subtrahend).ToDouble());
    return true;
}

// Without a Bounds query each record that is not deleted matches, with or without a geometry; with
// one, a record lacking a geometry is left out.
bool MemoryRecordset::Selected(const MemoryDataset::Record& record) const
{
    if (record.deleted)
        return false;
    if (m_queryDef.m_nQueryType != QlQueryDef::Bounds)
        return true;
    if (!record.geometry)
        return false;
    QlRect2D r = m_queryDef.m_bounds;
    // The test below needs ordered sides, with top as the larger y. Touching edges count: a query
    // from x 0 to 10 still accepts bounds whose left is 10 if they also meet in y.
    r.Normalize();
    const QlRect2D& b = record.geometry->GetBounds();
    return b.left <= r.right && b.right >= r.left && b.bottom <= r.top && b.top >= r.bottom;
}

// The start index is itself tested. With no match the position becomes the record count, one past
// the last, so a later step back begins at the last record.
void MemoryRecordset::ToNext(size_t from)
{
    auto& records = Memory().Records();
    for (size_t i = from; i < records.size(); ++i)
        if (Selected(records[i])) {
            m_nPos = static_cast<long long>(i);
            m_bBOF = m_bEOF = false;
            return;
        }
    m_nPos = static_cast<long long>(records.size());
    m_bEOF = true;
}

// The start is clamped to the last record. The index is signed so that the loop can end below 0,
// and with no match the position -1 makes a later step forward begin at record 0.
void MemoryRecordset::ToPrevious(long long from)
{
    auto& records = Memory().Records();
    for (long long i = std::min(from, static_cast<long long>(records.size()) - 1); i >= 0; --i)
        if (Selected(records[static_cast<size_t>(i)])) {
            m_nPos = i;
            m_bBOF = m_bEOF = false;
            return;
        }
    m_nPos = -1;
    m_bBOF = true;
}

// ---- QlTableRecordset -----------------------------------------------------------

void MemoryRecordset::Close()
{
    CancelUpdate();
    m_nPos = -1;
    // With both flags set, MoveNext and MovePrev fail and Current gives null until MoveFirst,
    // MoveLast or SeekID finds a record.
    m_bBOF = m_bEOF = true;
}

unsigned char MemoryRecordset::GetFieldValue(int index, QlVariant& value)
{
    const MemoryDataset::Record* record = Current();
    return record && ColumnValue(*record, index, value);
}

unsigned char MemoryRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    return GetFieldValue(FindColumn(name), value);
}

unsigned char MemoryRecordset::SetFieldValue(int index, const QlString& value)
{
    return SetPending(index, QlVariant(value));
}

unsigned char MemoryRecordset::SetFieldValue(int index, const QlVariant& value)
{
    return SetPending(index, value);
}

unsigned char MemoryRecordset::SetFieldValue(const QlString& name, const QlString& value)
{
    return SetPending(FindColumn(name), QlVariant(value));
}

unsigned char MemoryRecordset::SetFieldValue(const QlString& name, const QlVariant& value)
{
    return SetPending(FindColumn(name), value);
}

unsigned char MemoryRecordset::SetFieldValueNull(int index)
{
    return SetPending(index, QlVariant());
}

unsigned char MemoryRecordset::SetFieldValueNull(const QlString& name)
{
    return SetPending(FindColumn(name), QlVariant());
}

// The field setters all end here. A value is taken only during an edit and only for a stored
// column; the identifier, bounds and differences are refused. It is filed under the dataset's
// field index, which can differ from the column's position in this recordset.
unsigned char MemoryRecordset::SetPending(int column, const QlVariant& value)
{
    if (m_nEditMode == EditNone || column < 0 || column >= GetFieldCount())
        return 0;
    const Column& c = m_columns[static_cast<size_t>(column)];
    if (c.difference || c.source.kind != Source::Stored)
        return 0;
    m_pendingValues[static_cast<size_t>(c.source.index)] = value;
    return 1;
}

// Steps over selected records one by one. MoveNext succeeds on reaching the end, so the flag is
// tested too: from the first of 3 records Move(2) returns 1, while Move(3) returns 0 and stays at
// the end. Move(0) changes nothing.
unsigned char MemoryRecordset::Move(int rows)
{
    for (; rows > 0; --rows)
        if (!MoveNext() || m_bEOF)
            return 0;
    for (; rows < 0; ++rows)
        if (!MovePrev() || m_bBOF)
            return 0;
    return 1;
}

unsigned char MemoryRecordset::MoveFirst()
{
    CancelUpdate();
    m_bBOF = false;
    ToNext(0);
    // Both flags set together mean that no record is selected.
    if (m_bEOF) {
        m_bBOF = true;
        return 0;
    }
    return 1;
}

unsigned char MemoryRecordset::MoveLast()
{
    CancelUpdate();
    m_bEOF = false;
    ToPrevious(static_cast<long long>(Memory().Records().size()) - 1);
    if (m_bBOF) {
        m_bEOF = true;
        return 0;
    }
    return 1;
}

// Moving onto the end succeeds; moving from it fails.
unsigned char MemoryRecordset::MoveNext()
{
    if (m_bEOF)
        return 0;
    // Comes after the end test, so a MoveNext refused at the end leaves an open edit as it was.
    CancelUpdate();
    m_bBOF = false;
    ToNext(static_cast<size_t>(m_nPos + 1));
    return 1;
}

unsigned char MemoryRecordset::MovePrev()
{
    if (m_bBOF)
        return 0;
    CancelUpdate();
    m_bEOF = false;
    ToPrevious(m_nPos - 1);
    return 1;
}

// Positions count from 0 among the selected records: MoveTo(2) goes to the first and steps twice.
// A negative position fails before the cursor moves; one past the last leaves it at the end.
unsigned char MemoryRecordset::MoveTo(int position)
{
    if (position < 0 || !MoveFirst())
        return 0;
    return position == 0 ? 1 : Move(position);
}

int MemoryRecordset::GetRecordCount()
{
    // A count that was set explicitly takes precedence over the real one.
    if (m_bCountSet)
        return m_nReportedCount;
    if (m_queryDef.m_nQueryType != QlQueryDef::Bounds)
        return static_cast<int>(Memory().GetIDs().size());
    int count = 0;
    for (const MemoryDataset::Record& record : Memory().Records())
        count += Selected(record);
    return count;
}

unsigned char MemoryRecordset::GetFieldInfos(QlFieldInfos& fields)
{
    fields.RemoveAll();
    for (const Column& column : m_columns)
        fields.Add(column.info);
    return 1;
}

unsigned char MemoryRecordset::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (index < 0 || index >= GetFieldCount())
        return 0;
    field = m_columns[static_cast<size_t>(index)].info;
    return 1;
}

unsigned char MemoryRecordset::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    return GetFieldInfo(FindColumn(name), field);
}

// ---- QlRecordset ----------------------------------------------------------------

unsigned char MemoryRecordset::DeleteAll()
{
    CancelUpdate();
    // Goes through the dataset's whole record list, not just the query's selection; the cursor
    // then ends up as after Close.
    for (MemoryDataset::Record& record : Memory().Records())
        Memory().Forget(record);
    m_nPos = -1;
    m_bBOF = m_bEOF = true;
    return 1;
}

int MemoryRecordset::GetID()
{
    const MemoryDataset::Record* record = Current();
    return record ? record->id : -1;
}

unsigned char MemoryRecordset::GetGeometry(QlGeometry*& geometry)
{
    const MemoryDataset::Record* record = Current();
    if (!record || !record->geometry)
        return 0;
    // The copy is made before the old object is deleted, so on failure the caller's pointer stays
    // as it was. On success the object passed in is freed, so the pointer must be null or own
    // something made with new.
    QlGeometry* copy = CloneGeometry(*record->geometry);
    if (!copy)
        return 0;
    delete geometry;
    geometry = copy;
    return 1;
}

unsigned char MemoryRecordset::SetGeometry(QlGeometry& geometry)
{
    if (m_nEditMode == EditNone)
        return 0;
    std::unique_ptr<QlGeometry> copy(CloneGeometry(geometry));
    if (!copy)
        return 0;
    m_pendingGeometry = std::move(copy);
    // This mode tells Update to replace the geometry as well. While a record is being added the
    // mode stays EditAdding, where Update takes the pending geometry anyway.
    if (m_nEditMode == EditInProgress)
        m_nEditMode = EditGeometryPending;
    return 1;
}

// Looks at the identifier and the deleted mark only, not at the query's bounds. If nothing is
// found, the position and an open edit stay as they are.
unsigned char MemoryRecordset::SeekID(int id)
{
    auto& records = Memory().Records();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].id == id && !records[i].deleted) {
            CancelUpdate();
            m_nPos = static_cast<long long>(i);
            m_bBOF = m_bEOF = false;
            return 1;
        }
    return 0;
}

// Returns the identifier of the record written, or -1 when no edit is open, the record is gone or
// the dataset is told to fail this update. Whatever the outcome, the edit is closed afterwards.
int MemoryRecordset::Update()
{
    const EditMode mode = m_nEditMode;
    if (mode == EditNone)
        return -1;
    MemoryDataset& memory = Memory();
    if (mode == EditAdding) {
        // Copied because CancelUpdate resets m_nPendingID before the identifier is returned.
        const int id = m_nPendingID;
        if (memory.FailsUpdateOf(id)) {
            CancelUpdate();
            return -1;
        }
        MemoryDataset::Record record;
        record.id = id;
        record.geometry = std::move(m_pendingGeometry);
        record.values = std::move(m_pendingValues);
        // The pending data has already been moved into the record, so this reset only ends the
        // edit and loses nothing.
        CancelUpdate();
        memory.Store(std::move(record));
        return id;
    }
    MemoryDataset::Record* record = Current();
    if (!record || memory.FailsUpdateOf(record->id)) {
        CancelUpdate();
        return -1;
    }
    // Keeps the number of values the record has now, whatever the pending list holds.
    m_pendingValues.resize(record->values.size());
    record->values = std::move(m_pendingValues);
    // After a plain Edit no geometry is pending, and moving the empty pointer would erase the
    // stored one.
    if (mode == EditGeometryPending)
        record->geometry = std::move(m_pendingGeometry);
    CancelUpdate();
    return record->id;
}

// Also the common reset that moves, deletions and Update rely on; with no edit open it merely sets
// the idle state again.
unsigned char MemoryRecordset::CancelUpdate()
{
    m_nEditMode = EditNone;
    m_pendingValues.clear();
    m_pendingGeometry.reset();
    m_nPendingID = -1;
    return 1;
}

unsigned char MemoryRecordset::Edit()
{
    const MemoryDataset::Record* record = Current();
    if (!record)
        return 0;
    CancelUpdate();
    // The pending list starts as a full copy because Update replaces all values, so fields that
    // are not set keep their old content.
    m_pendingValues = record->values;
    m_nEditMode = EditInProgress;
    return 1;
}

int MemoryRecordset::AddNew(QlGeometry* geometry, unsigned char)
{
    CancelUpdate();
    int fixed = 0;
    // When the dataset has a fixed answer, it is returned without starting an edit, so a following
    // Update gives -1.
    if (Memory().FixedAddNew(fixed))
        return fixed;
    if (geometry) {
        m_pendingGeometry.reset(CloneGeometry(*geometry));
        // A geometry that cannot be copied ends the call before an identifier is requested or the
        // edit begins.
        if (!m_pendingGeometry)
            return -1;
    }
    // One empty value for each dataset field, so SetPending can write by field index, even if this
    // recordset shows fewer columns.
    m_pendingValues.assign(static_cast<size_t>(Memory().GetFieldCount()), QlVariant());
    m_nPendingID = Memory().NextID();
    m_nEditMode = EditAdding;
    return m_nPendingID;
}

unsigned char MemoryRecordset::Delete()
{
    MemoryDataset::Record* record = Current();
    if (!record)
        return 0;
    CancelUpdate();
    // The position is not changed, so a following MoveNext scans on from the next index.
    Memory().Forget(*record);
    return 1;
}

unsigned char MemoryRecordset::ComputeBounds(QlRect2D& bounds, double&, double&)
{
    // The bounds come from the dataset, not from the query's selection, and the two double
    // arguments are left unchanged.
    return Memory().LiveBounds(bounds);
}

}  // namespace MemoryEngine
