/*
 * Walks, reads and edits the records of one query on a dataset's table, in one of two ways. A
 * dynaset recordset passes its calls on to m_rows; a keyed one holds the ascending identifiers of
 * its records and reads their columns when they are asked for, from a running statement (the walk)
 * or from rows read ahead. Edit opens a dynaset beside the keys, while OpenRows, reached by the
 * Find methods, adding and deleting, turns a keyed recordset into a dynaset for good. An edit runs
 * from Edit or AddNew through the setters to Update, which tells the dataset what changed; moving
 * or closing abandons it.
 */
#include "QlWdbRecordset.h"

#include "Base/QlMemoryStream.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoText.h"
#include "Geometry/QlGeoFactory.h"
#include "QlWdbDataSource.h"
#include "QlWdbDatasetVector.h"
#include "QlWdbLog.h"
#include "QlWdbValue.h"

#include <algorithm>

namespace Qel {

namespace {

// How a field's stored value reads as the engine's value; the kinds give
// what the database layer's conversion and QlWdbValue::FromDao give.
enum ReadKind : unsigned char { ReadConverted, ReadInt32, ReadInt64, ReadDouble, ReadText };

// The kinds other than ReadConverted let ReadInPlace fill the engine's value straight from the
// stored one. A type not named here goes the longer way through Value and QlWdbValue::FromDao.
ReadKind ReadKindOf(QlFieldInfo::FieldType type)
{
    switch (type) {
    case QlFieldInfo::Int16:
    case QlFieldInfo::Int32: return ReadInt32;
    case QlFieldInfo::BigInt: return ReadInt64;
    case QlFieldInfo::Double: return ReadDouble;
    case QlFieldInfo::Text:
    case QlFieldInfo::Char:
    case QlFieldInfo::WideText:
    case QlFieldInfo::Guid:
    case QlFieldInfo::Memo: return ReadText;
    default: return ReadConverted;
    }
}

}  // namespace

// Each entry of fields is the position of a column in the dataset's field list, negative for a
// column that is not one of its fields.
QlWdbRecordset::QlWdbRecordset(QlWdbDatasetVector* dataset, const QlQueryDef& queryDef,
                               std::unique_ptr<QlDaoRecordset> rows, const std::vector<int>& fields, bool geometry)
    : m_rows(std::move(rows)), m_nVisible(int(fields.size())), m_bGeometry(geometry)
{
    m_pDataset = dataset;
    m_queryDef = queryDef;
    // The parameter rows was moved from and is empty by now, so the member is passed.
    m_described = Describe(*dataset, fields, geometry, m_rows.get());
}

// The keys must be ascending and each there once, because records are found among them by binary
// search. The select list has to name the columns in the order of the description, the geometry's
// two last: edits address the dynaset opened from it by the same column numbers. m_nVisible is
// taken from m_described, which the class must therefore declare before it.
QlWdbRecordset::QlWdbRecordset(QlWdbDatasetVector* dataset, const QlQueryDef& queryDef, QlWdbLargeArray<int> keys,
                               const QlString& columns, std::shared_ptr<const QlWdbColumns> described,
                               bool geometry)
    : m_described(std::move(described)),
      m_nVisible(m_described->fields.GetSize()),
      m_bGeometry(geometry),
      m_bKeyed(true),
      m_bKeyedOpen(true),
      m_keys(std::move(keys)),
      m_columns(columns)
{
    m_pDataset = dataset;
    m_queryDef = queryDef;
    // The geometry's type code and record follow the visible fields: with 5 fields they are
    // columns 5 and 6, and m_nColumns is 7.
    m_nColumns = m_nVisible + (geometry ? 2 : 0);
    // -1 marks a column that has not been asked for; any other value is its place in the select
    // list of the reads, not counting the identifier in front.
    m_slots.assign(size_t(m_nColumns), -1);
    // The keys were taken from the records there.
    m_nLive = (long long)m_keys.size();
    m_liveDeletions = dataset->GetDeletions();
    // With no keys this leaves the position at 0, which is also the size; IsBOF and IsEOF are both
    // true then because the live count is 0.
    Land(0, 1);
}

// The description has one entry per visible column in every list, so that a column number serves
// all of them. A recordset read by identifier has no dynaset and passes null for rows; its fields
// then all come from the dataset.
std::shared_ptr<const QlWdbColumns> QlWdbRecordset::Describe(const QlWdbDatasetVector& dataset,
                                                             const std::vector<int>& fields, bool geometry,
                                                             const QlDaoRecordset* rows)
{
    auto described = std::make_shared<QlWdbColumns>();
    QlFieldInfos& infos = described->fields;
    const int visible = int(fields.size());
    infos.SetCapacity(visible);
    described->reads.assign(size_t(visible), ReadConverted);
    for (int i = 0; i < visible; ++i) {
        if (fields[size_t(i)] >= 0) {
            infos.Add(dataset.Fields()[fields[size_t(i)]]);
            described->reads[size_t(i)] = ReadKindOf(infos[i].m_nType);
            continue;
        }
        QlDaoFieldInfo column;
        // A column the dynaset cannot describe still gets an entry with default values, or the
        // fields after it would slip to wrong column numbers.
        try {
            if (rows)
                rows->GetFieldInfo(i, column);
        } catch (const QlDaoException&) {
        }
        QlFieldInfo computed;
        computed.m_strName = column.name;
        computed.m_nType = QlWdbValue::FromStoredType(column.type);
        computed.m_nSize = column.size;
        computed.m_nOrdinalPosition = i;
        computed.m_bUpdatable = 0;
        infos.Add(computed);
    }
    // Value looks up the stored type by column number, so the geometry's two columns need their
    // types here although they are not fields.
    for (int i = 0; i < visible; ++i)
        described->storedTypes.push_back(QlWdbValue::StoredType(infos[i].m_nType));
    if (geometry) {
        described->storedTypes.push_back(QlDaoFieldInfo::Long);
        described->storedTypes.push_back(QlDaoFieldInfo::LongBinary);
    }
    // The column of each name: by the dynaset, or among the fields of a
    // recordset read by identifier (the geometry's columns are no fields).
    const auto find = [&](const char* name) {
        if (rows)
            return rows->GetFieldIndex(name);
        for (int i = 0; i < visible; ++i)
            if (infos[i].m_strName.CompareNoCase(name) == 0)
                return i;
        return -1;
    };
    // The other methods use these places by number: 0 to 3 are the bounds as left, top, right and
    // bottom, 4 and 6 both take the line length, and 5 takes the area. A negative entry means that
    // the recordset lacks the column.
    const char* measures[] = {"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS", "VnLength", "VnArea", "VnPerimeter"};
    for (int i = 0; i < 7; ++i)
        described->measures[i] = find(measures[i]);
    described->idColumn = find("VnID");
    return described;
}

QlWdbRecordset::~QlWdbRecordset()
{
    // Close also ends a running walk, so that the connection does not keep a holder that no longer
    // exists.
    Close();
}

QlWdbDatasetVector& QlWdbRecordset::Wdb() const
{
    return *static_cast<QlWdbDatasetVector*>(m_pDataset);
}

// ---- Navigation --------------------------------------------------------------------------------

unsigned char QlWdbRecordset::IsBOF()
{
    // Without a live record both ends are reported at once, whatever the position. Move(int)
    // recognises an empty or closed recordset by that.
    if (m_bKeyed)
        return !m_bKeyedOpen || m_pos < 0 || LiveCount() == 0;
    return !m_rows->IsOpen() || m_rows->IsBOF();
}

unsigned char QlWdbRecordset::IsEOF()
{
    if (m_bKeyed)
        return !m_bKeyedOpen || m_pos >= (long long)m_keys.size() || LiveCount() == 0;
    return !m_rows->IsOpen() || m_rows->IsEOF();
}

void QlWdbRecordset::Close()
{
    // m_rows is null in a keyed recordset until its first edit, so the two kinds have to be told
    // apart before it is touched. A keyed recordset does not open again: Refresh refuses it once
    // m_bKeyedOpen is false.
    if (m_bKeyed) {
        m_bKeyedOpen = false;
        m_keys.clear();
        ForgetRead();
        m_read.Clear();
        m_rows.reset();
        m_pos = -1;
    } else if (m_rows->IsOpen()) {
        m_rows->Close();
    }
    m_nEditMode = EditNone;
}

// The pointer to the dynaset's method also names the move for a keyed recordset, which turns it
// into a number: 0 first, 1 last, 2 next, 3 previous. The result says whether the recordset stands
// on a record afterwards, so a step past the last one gives false although the position changed.
bool QlWdbRecordset::Move(void (QlDaoRecordset::*move)())
{
    m_nEditMode = EditNone;
    if (m_bKeyed) {
        const int kind = move == &QlDaoRecordset::MoveFirst  ? 0
                         : move == &QlDaoRecordset::MoveLast ? 1
                         : move == &QlDaoRecordset::MoveNext ? 2
                                                             : 3;
        return KeyedMove(kind);
    }
    try {
        ((*m_rows).*move)();
    } catch (const QlDaoException&) {
        return false;
    }
    return !m_rows->IsEOF() && !m_rows->IsBOF();
}

unsigned char QlWdbRecordset::MoveFirst() { return Move(&QlDaoRecordset::MoveFirst); }
unsigned char QlWdbRecordset::MoveLast() { return Move(&QlDaoRecordset::MoveLast); }
unsigned char QlWdbRecordset::MoveNext() { return Move(&QlDaoRecordset::MoveNext); }
unsigned char QlWdbRecordset::MovePrev() { return Move(&QlDaoRecordset::MovePrev); }

unsigned char QlWdbRecordset::Move(int rows)
{
    m_nEditMode = EditNone;
    if (m_bKeyed) {
        // A move by no rows changes nothing and reports whether there is a current record.
        if (rows == 0)
            return KeyedCurrent();
        if (IsBOF() && IsEOF())
            return 0;
        if (rows > 0 ? IsEOF() : IsBOF())
            return 0;
        const long long size = (long long)m_keys.size();
        long long p = std::min(m_pos, size);
        const int step = rows > 0 ? 1 : -1;
        const long long count = rows > 0 ? (long long)rows : -(long long)rows;
        // Each pass goes on to the next live record, so deleted ones do not count. With keys 1, 2,
        // 3 and 4, where 2 is deleted, Move(2) from record 1 lands on 3 and then on 4. When no
        // live record is left, Land puts the position beyond the end and the loop stops.
        for (long long k = 0; k < count && Land(p + step, step); ++k)
            p = m_pos;
        return !IsEOF() && !IsBOF();
    }
    try {
        m_rows->Move(rows);
    } catch (const QlDaoException&) {
        return 0;
    }
    return !m_rows->IsEOF() && !m_rows->IsBOF();
}

// The position counts from 0 over the records still there: MoveTo(3) is the first record and three
// steps on.
unsigned char QlWdbRecordset::MoveTo(int position)
{
    if (position < 0 || position >= GetRecordCount()) {
        QL_WDB_LOG(WdbMsgNoSuchRecord, "");
        return 0;
    }
    return MoveFirst() && (position == 0 || Move(position));
}

int QlWdbRecordset::GetRecordCount()
{
    if (m_bKeyed)
        return m_bKeyedOpen ? int(LiveCount()) : 0;
    try {
        return m_rows->IsOpen() ? int(m_rows->GetRecordCount()) : 0;
    } catch (const QlDaoException&) {
        return 0;
    }
}

// The condition is evaluated by the dynaset, so the first search on a keyed recordset opens one
// and gives up its keys, as do the other three searches. A condition the store refuses is logged
// and reported like one without a match.
unsigned char QlWdbRecordset::FindFirst(const QlString& condition)
{
    if (!OpenRows())
        return 0;
    try {
        return m_rows->FindFirst(condition);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return 0;
    }
}

unsigned char QlWdbRecordset::FindLast(const QlString& condition)
{
    if (!OpenRows())
        return 0;
    try {
        return m_rows->FindLast(condition);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return 0;
    }
}

unsigned char QlWdbRecordset::FindNext(const QlString& condition)
{
    if (!OpenRows())
        return 0;
    try {
        return m_rows->FindNext(condition);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return 0;
    }
}

unsigned char QlWdbRecordset::FindPrev(const QlString& condition)
{
    if (!OpenRows())
        return 0;
    try {
        return m_rows->FindPrev(condition);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return 0;
    }
}

unsigned char QlWdbRecordset::Refresh()
{
    m_nEditMode = EditNone;
    if (m_bKeyed) {
        // The query asked again: its records as they are now.
        if (!m_bKeyedOpen || !Wdb().KeysOf(m_queryDef, m_keys))
            return 0;
        // The keys were just taken from the table, so all of them are live, and LiveCount need not
        // go through them until the next deletion.
        m_nLive = (long long)m_keys.size();
        m_liveDeletions = Wdb().GetDeletions();
        ForgetRead();
        m_rows.reset();  // its keys are the old ones
        // The next read must not pass for a continued walk: it starts again with one record.
        m_lastRead = -1;
        Land(0, 1);
        return 1;
    }
    try {
        m_rows->Requery();
    } catch (const QlDaoException&) {
        return 0;
    }
    return 1;
}

unsigned char QlWdbRecordset::SeekID(int id)
{
    m_nEditMode = EditNone;
    if (m_bKeyed) {
        // A deleted record keeps its key, so finding the key is not enough and the dataset is
        // asked too. The position changes only when the record is found.
        const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), id);
        if (m_bKeyedOpen && at != m_keys.end() && *at == id && Wdb().IsLive(id)) {
            m_pos = at - m_keys.begin();
            return 1;
        }
        QL_WDB_LOG(WdbMsgNoSuchRecord, "");
        return 0;
    }
    try {
        if (m_rows->SeekRowId(id))
            return 1;
    } catch (const QlDaoException&) {
    }
    QL_WDB_LOG(WdbMsgNoSuchRecord, "");
    return 0;
}

int QlWdbRecordset::GetID()
{
    if (m_bKeyed)
        return KeyedCurrent() ? m_keys[size_t(m_pos)] : -1;
    try {
        if (m_rows->IsOpen() && !m_rows->IsEOF() && !m_rows->IsBOF() && !m_rows->IsDeleted())
            return int(m_rows->GetRowId());
    } catch (const QlDaoException&) {
    }
    return -1;
}

// ---- Reading by identifier ------------------------------------------------------------------

bool QlWdbRecordset::KeyedCurrent() const
{
    // The dataset may have lost the record since the position was reached. There is then no
    // current record, though the position stays where it was until the next move.
    return m_bKeyedOpen && m_pos >= 0 && m_pos < (long long)m_keys.size() && Wdb().IsLive(m_keys[size_t(m_pos)]);
}

// The count is kept together with the dataset's number of deletions. A deletion anywhere in the
// dataset makes the next call go through all the keys once; calls after that return the kept
// number. Records added later are not counted, as their identifiers are not among the keys before
// Refresh.
long long QlWdbRecordset::LiveCount()
{
    if (m_nLive < 0 || m_liveDeletions != Wdb().GetDeletions()) {
        m_liveDeletions = Wdb().GetDeletions();
        m_nLive = 0;
        for (int id : m_keys)
            m_nLive += Wdb().IsLive(id) ? 1 : 0;
    }
    return m_nLive;
}

// Puts the position on the first live key found from the given index in the direction of step,
// which must be 1 or -1. If there is none, the position becomes the size (past the last) or -1
// (before the first), the two values the end tests look for.
bool QlWdbRecordset::Land(long long from, int step)
{
    const long long size = (long long)m_keys.size();
    for (long long p = from; m_bKeyedOpen && p >= 0 && p < size; p += step)
        if (Wdb().IsLive(m_keys[size_t(p)])) {
            m_pos = p;
            return true;
        }
    m_pos = step > 0 ? size : -1;
    return false;
}

bool QlWdbRecordset::KeyedMove(int kind)
{
    const long long size = (long long)m_keys.size();
    switch (kind) {
    case 0:
    case 1:
        // As the dynaset: no record leaves the recordset before its first.
        if (!Land(kind == 0 ? 0 : size - 1, kind == 0 ? 1 : -1)) {
            m_pos = -1;
            return false;
        }
        return true;
    case 2:
        if (IsEOF())
            return false;
        // From before the first record, the next one is the first live one.
        Land(m_pos < 0 ? 0 : m_pos + 1, 1);
        break;
    default:
        if (IsBOF())
            return false;
        // From past the end, the previous record is the last live one.
        Land(m_pos >= size ? size - 1 : m_pos - 1, -1);
        break;
    }
    return !IsEOF() && !IsBOF();
}

// Turns a keyed recordset into a dynaset at the same place: on the current record, past the end or
// before the beginning. The keys are given up only after the dynaset has been opened and placed,
// so on a failure the recordset goes on reading by identifier.
bool QlWdbRecordset::OpenRows()
{
    if (!m_bKeyed)
        return m_rows->IsOpen();
    if (!EditRows())
        return false;
    // This has to be asked while m_bKeyed still holds; afterwards GetID answers from the dynaset.
    const int current = GetID();
    const long long size = (long long)m_keys.size();
    QlDaoRecordset& rows = *m_rows;
    try {
        if (current >= 0) {
            rows.SeekRowId(current);
        } else if (m_pos >= size && !rows.IsEOF()) {
            rows.MoveLast();
            rows.MoveNext();
        } else if (m_pos < 0 && !rows.IsBOF()) {
            rows.MoveFirst();
            rows.MovePrev();
        }
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        m_rows.reset();
        return false;
    }
    m_bKeyed = false;
    m_bKeyedOpen = false;
    m_keys.clear();
    m_keys.shrink_to_fit();
    ForgetRead();
    m_readIds.shrink_to_fit();
    m_read.Reset(0);
    return true;
}

// Opens a dynaset over the same records and columns while the recordset stays keyed, and keeps it
// for later edits. It gets into m_rows only once it is open, because Pending and Edit take a
// dynaset in m_rows for a usable one.
bool QlWdbRecordset::EditRows()
{
    if (!m_bKeyedOpen)
        return false;
    if (m_rows)
        return true;
    auto rows = std::make_unique<QlDaoRecordset>(Wdb().GetDatabase());
    try {
        rows->Open(QlDaoRecordset::Dynaset, Wdb().KeyedQuery(m_columns, m_keys));
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return false;
    }
    m_rows = std::move(rows);
    return true;
}

// Whether the running edit has given the column a value. Such a value is still in the dynaset
// alone, so it must not be read from the table.
bool QlWdbRecordset::Pending(int column) const
{
    return m_nEditMode != EditNone && m_rows && m_rows->IsFieldSet(column);
}

// The copied rows in m_read need no clearing: they are found through m_readIds, and without an
// entry there nothing reaches them.
void QlWdbRecordset::ForgetRead()
{
    StopWalk();
    m_readIds.clear();
    m_readAgain.clear();
    m_againId = -1;
}

// Reads one record on its own, for those this recordset updated after its rows were read or its
// walk began. The columns are the ones asked for, so m_slots fits this row too. It is kept for the
// next columns of the same record until another one is read or Update writes it again.
bool QlWdbRecordset::ReadAgain(long long id, int column, QlDaoRawValue& value)
{
    if (m_againId != id) {
        m_againId = -1;
        try {
            QlDaoStatement& rows = Wdb().RowStatement(m_askedColumns, false);
            rows.Bind(0, QlDaoVariant(int(id)));
            const bool found = rows.Step() && rows.GetColumnCount() == m_askedCount + 1;
            if (found) {
                // The dataset shares the statement among its recordsets and it is good only until
                // the next call, so the row is copied before the reset.
                m_againRow.Reset(m_askedCount);
                m_againRow.Append(rows, 1);
            }
            rows.Reset();
            if (!found)
                return false;
        } catch (const QlDaoException& e) {
            QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
            return false;
        }
        m_againId = id;
    }
    value = m_againRow.Get(0, m_slots[size_t(column)]);
    return true;
}

// m_walkHolds is set while the walk is registered with the connection. The registration is removed
// first, because ReleaseRead clears the pointer it is removed through and does not unregister by
// itself.
void QlWdbRecordset::StopWalk()
{
    if (m_walkHolds) {
        m_walkHolds->RemoveReadHolder(this);
        ReleaseRead();
    }
}

void QlWdbRecordset::ReleaseRead()
{
    m_walk.Reset();
    m_walkHolds = nullptr;
}

// Starts a statement on the first record whose identifier is key or higher and leaves it standing
// there. False means there is no such record or the columns do not fit; no walk is held then. The
// prepared statement is kept and used again while the select list stays the same.
bool QlWdbRecordset::StartWalk(long long key)
{
    QlDaoDatabase& database = *Wdb().GetDatabase();
    if (!m_walk.IsPrepared() || m_walkColumns != m_askedColumns) {
        // Emptied before Prepare: if that throws, the list must not claim to belong to a statement
        // that was not made.
        m_walkColumns.Empty();
        m_walk.Prepare(database, Wdb().RowSql(m_askedColumns, ">= ?"));
        m_walkColumns = m_askedColumns;
    }
    m_walk.Reset();
    m_walk.Bind(0, QlDaoVariant(key));
    if (!m_walk.Step())
        return false;
    if (m_walk.GetColumnCount() != m_askedCount + 1) {
        m_walk.Reset();
        QL_WDB_LOG(WdbMsgQueryFailed, "");
        return false;
    }
    m_walkId = m_walk.GetInteger(0);
    // The walk counts for this state of the table; WalkTo refuses it under another stamp.
    m_walkStamp = m_readStamp;
    m_walkHolds = &database.GetConnection();
    m_walkHolds->AddReadHolder(this);
    return true;
}

// Gives 1 when the walk stands on the record, 0 when the table has no such record, and -1 when the
// walk cannot tell: none is running, the table changed, or the key lies behind it. Standing on 5
// with 7 and 9 to come, key 8 steps to 9 and gives 0; key 9 then gives 1 without a step.
int QlWdbRecordset::WalkTo(long long key, unsigned long long stamp)
{
    if (!m_walkHolds || m_walkStamp != stamp || key < m_walkId)
        return -1;
    try {
        while (m_walkId < key) {
            if (!m_walk.StepOn()) {
                StopWalk();
                return 0;
            }
            m_walkId = m_walk.GetInteger(0);
        }
    } catch (const QlDaoException& e) {
        // The records are read again without the walk.
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        StopWalk();
        return -1;
    }
    return m_walkId == key ? 1 : 0;
}

// Gives the stored value of a column of the current record, from the walk if one is running, else
// from the rows read ahead, else after a new read. A value from the walk belongs to the
// statement's current row and is good until it steps on or is reset.
bool QlWdbRecordset::KeyedRaw(int column, QlDaoRawValue& value)
{
    if (column < 0 || column >= m_nColumns || !KeyedCurrent())
        return false;
    const long long id = m_keys[size_t(m_pos)];
    const unsigned long long stamp = Wdb().GetRowsStamp();
    // Any change of the table's rows makes everything read so far worthless. Update moves
    // m_readStamp along where it knows that the change was its own.
    if (stamp != m_readStamp) {
        ForgetRead();
        m_readStamp = stamp;
    }
    const auto find = [&]() -> long long {
        // The entry after the last one used is tried first, for a walk onward, then the same
        // entry, for further columns of one record. Any other access costs a binary search, which
        // needs m_readIds in ascending order.
        const size_t next = m_readCursor + 1;
        if (next < m_readIds.size() && m_readIds[next] == id)
            return (long long)(m_readCursor = next);
        if (m_readCursor < m_readIds.size() && m_readIds[m_readCursor] == id)
            return (long long)m_readCursor;
        const auto at = std::lower_bound(m_readIds.begin(), m_readIds.end(), id);
        if (at == m_readIds.end() || *at != id)
            return -1;
        return (long long)(m_readCursor = size_t(at - m_readIds.begin()));
    };
    // The walk's record, read in place.
    const auto walked = [&]() {
        if (!m_readAgain.empty() && std::binary_search(m_readAgain.begin(), m_readAgain.end(), id))
            return ReadAgain(id, column, value);
        // Column 0 of the statement is the identifier, so slot 2 is read from column 3.
        value = m_walk.GetRaw(1 + m_slots[size_t(column)]);
        return true;
    };
    // A column not asked for before is missing from the walk's select list, so the walk cannot
    // serve it.
    if (m_walkHolds && m_slots[size_t(column)] >= 0) {
        const int on = WalkTo(id, stamp);
        if (on >= 0)
            return on == 1 && walked();
        StopWalk();
    }
    long long row = m_slots[size_t(column)] < 0 ? -1 : find();
    if (row < 0) {
        // The columns asked so far are the ones read; the geometry's two go
        // together.
        if (m_slots[size_t(column)] < 0) {
            // The 0 only marks the column as asked for; ReadRows gives it its real place. Columns
            // are not dropped again, so each later read brings all those asked for so far.
            m_slots[size_t(column)] = 0;
            if (column >= m_nVisible)
                m_slots[size_t(m_nVisible)] = m_slots[size_t(m_nVisible) + 1] = 0;
            // An empty list makes ReadRows build it again with the new column.
            m_askedColumns.Empty();
        }
        if (!ReadRows())
            return false;
        if (m_walkHolds)
            return WalkTo(id, stamp) == 1 && walked();
        // ReadRows succeeds even when the record is gone from the table; a miss here is how that
        // shows.
        row = find();
        if (row < 0)
            return false;
    }
    if (!m_readAgain.empty() && std::binary_search(m_readAgain.begin(), m_readAgain.end(), id))
        return ReadAgain(id, column, value);
    value = m_read.Get(row, m_slots[size_t(column)]);
    return true;
}

// Reads the current record and perhaps the following ones, as rows copied into m_read or by
// starting a walk. True means that the store did not fail, not that the record was found.
bool QlWdbRecordset::ReadRows()
{
    // A walk onward reads the records it comes to next ahead, more at each
    // read, as one range while their identifiers lie close together (one
    // statement a record costs SQLite less than one of many identifiers).
    const int kMostAhead = 256;
    const bool onward = m_lastRead >= 0 && m_pos > m_lastRead;
    // The number doubles while the reads go forward and falls back to 1 after any other move. With
    // walks off and identifiers close together, reads at positions 0, 1, 3 and 7 ask for 1, 2, 4
    // and 8 records.
    m_readAhead = onward ? std::min(m_readAhead * 2, kMostAhead) : 1;
    m_lastRead = m_pos;
    const size_t first = size_t(m_pos);
    const size_t last = std::min(m_keys.size() - 1, first + size_t(m_readAhead) - 1);
    const long long from = m_keys[first], to = m_keys[last];
    // A range is used while it spans less than twice the number of its keys. Four keys from 10 to
    // 17 differ by 7, below 8, and are read as a range; from 10 to 18 it is 8, and the current
    // record is read alone. The unsigned difference turns a negative one into a huge number, which
    // rules a range out.
    const bool range = last > first && (unsigned long long)(to - from) < 2 * (last - first + 1);
    // The select list of the columns asked, each column's place in it.
    if (m_askedColumns.IsEmpty()) {
        m_askedCount = 0;
        for (int c = 0; c < m_nColumns; ++c)
            if (m_slots[size_t(c)] >= 0) {
                m_askedColumns += (m_askedCount ? ", " : "") + ColumnSql(c);
                // Places are given in column order: with columns 0 and 3 asked for, their slots
                // are 0 and 1.
                m_slots[size_t(c)] = m_askedCount++;
            }
    }
    // Rows read with an earlier select list must go, since the slots now fit the new one.
    ForgetRead();
    m_read.Reset(m_askedCount);
    m_readCursor = 0;
    // A range comes in identifier order: the rows between that the
    // recordset does not hold are passed over, not kept.
    const bool skip = range && std::is_sorted(m_keys.begin() + long(first), m_keys.begin() + long(last) + 1);
    // A walk has no upper end: once started it serves every later record in turn, and the number
    // read ahead has merely decided that it starts. After an Update during a walk, m_walkOff sends
    // the reads to the copied rows below.
    if (skip && !m_walkOff) {
        // The walk serves the records in place; where it finds none, none is there.
        try {
            StartWalk(from);
        } catch (const QlDaoException& e) {
            QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
            return false;
        }
        return true;
    }
    size_t wanted = first;
    try {
        QlDaoStatement& rows = Wdb().RowStatement(m_askedColumns, range);
        rows.Bind(0, QlDaoVariant(int(from)));
        if (range)
            rows.Bind(1, QlDaoVariant(int(to)));
        while (rows.Step()) {
            if (rows.GetColumnCount() != m_askedCount + 1) {
                rows.Reset();
                m_readIds.clear();
                QL_WDB_LOG(WdbMsgQueryFailed, "");
                return false;
            }
            const long long id = rows.GetInteger(0);
            if (skip) {
                // Rows and keys both ascend, so one pass matches them. With keys 3, 5 and 6 and
                // rows 3, 4, 5 and 6, row 4 finds the wanted key already at 5 and is passed over.
                while (wanted <= last && m_keys[wanted] < id)
                    ++wanted;
                if (wanted > last || m_keys[wanted] != id)
                    continue;
            }
            m_readIds.push_back(id);
            m_read.Append(rows, 1);
            if (!range)
                break;
        }
        rows.Reset();
    } catch (const QlDaoException& e) {
        m_readIds.clear();
        QL_WDB_LOG(WdbMsgQueryFailed, e.GetText().Cstr());
        return false;
    }
    return true;
}

QlString QlWdbRecordset::ColumnSql(int column) const
{
    if (column < m_nVisible)
        return QlWdbDatasetVector::Bracket(Fields()[column].m_strName);
    return QlString("[") + (column == m_nVisible ? QlWdbDatasetVector::GeoTypeColumn : QlWdbDatasetVector::GeometryColumn) +
           "]";
}

// Gives the value as stored, without conversion. False also covers a keyed column with a pending
// value: the caller then has to take it from Value, which asks the dynaset.
bool QlWdbRecordset::Raw(int column, QlDaoRawValue& value)
{
    if (!m_bKeyed)
        return m_rows->GetFieldRaw(column, value);
    return !Pending(column) && KeyedRaw(column, value);
}

// A pending value implies an open dynaset, so m_rows can be used in the first branch even in a
// keyed recordset. Unlike Raw, this throws when there is no current record or its read failed.
QlDaoVariant QlWdbRecordset::Value(int column)
{
    if (!m_bKeyed || Pending(column))
        return m_rows->GetFieldValue(column);
    QlDaoRawValue raw;
    if (!KeyedRaw(column, raw))
        throw QlDaoException(QlDaoException::NoCurrentRecord, "no current record");
    return QlDaoStatement::ToVariant(raw, m_described->storedTypes[size_t(column)], Wdb().GetDatabase()->GetCharset());
}

// ---- Fields ------------------------------------------------------------------------------------

unsigned char QlWdbRecordset::GetFieldInfos(QlFieldInfos& fields)
{
    fields = Fields();
    return 1;
}

unsigned char QlWdbRecordset::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (index < 0 || index >= m_nVisible)
        return 0;
    field = Fields()[index];
    return 1;
}

unsigned char QlWdbRecordset::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    return GetFieldInfo(FindColumn(name, false), field);
}

int QlWdbRecordset::FindColumn(const QlString& name, bool log) const
{
    // Callers ask for the same few names record after record: those found
    // are kept as asked.
    for (const auto& found : m_foundColumns)
        if (found.first == name)
            return found.second;
    for (int i = 0; i < m_nVisible; ++i)
        if (Fields()[i].m_strName.CompareNoCase(name) == 0) {
            // The 16 entries bound the linear search above. A kept place stays right, since the
            // description is not replaced after construction. Names not found are not kept.
            if (m_foundColumns.size() < 16)
                m_foundColumns.emplace_back(name, i);
            return i;
        }
    if (log)
        QL_WDB_LOG(WdbMsgUnknownField, name.Cstr());
    return -1;
}

// False means that the value could not be taken directly, not that it is missing; GetFieldValue
// then converts it through Value. A stored null clears the result, whatever the kind.
bool QlWdbRecordset::ReadInPlace(int index, QlVariant& value)
{
    const unsigned char kind = m_described->reads[size_t(index)];
    QlDaoRawValue raw;
    if (kind == ReadConverted || !Raw(index, raw))
        return false;
    const bool number = raw.storage == QlDaoFieldInfo::StoreInteger || raw.storage == QlDaoFieldInfo::StoreReal;
    if (raw.storage == QlDaoFieldInfo::StoreNone) {
        value.Clear();
        return true;
    }
    switch (kind) {
    case ReadInt32:
        // SQLite can hold text in a column declared as a number. Such a value is left to the
        // conversion.
        if (!number)
            return false;
        value.Set(static_cast<int>(raw.integer));
        return true;
    case ReadInt64:
        if (!number)
            return false;
        value.Set(static_cast<long long>(raw.integer));
        return true;
    case ReadDouble:
        if (!number)
            return false;
        value.Set(raw.real);
        return true;
    case ReadText:
        if (raw.storage != QlDaoFieldInfo::StoreText)
            return false;
        value.Set(QlDaoText::FromUtf8(raw.bytes, raw.length, Wdb().GetDatabase()->GetCharset()));
        return true;
    default: return false;
    }
}

unsigned char QlWdbRecordset::GetFieldValue(int index, QlVariant& value)
{
    if (index < 0 || index >= m_nVisible)
        return 0;
    try {
        if (ReadInPlace(index, value))
            return 1;
        value = QlWdbValue::FromDao(Value(index), Fields()[index].m_nType);
    } catch (const QlDaoException&) {
        return 0;
    }
    return 1;
}

unsigned char QlWdbRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    const int index = FindColumn(name, true);
    return index >= 0 && GetFieldValue(index, value);
}

// All setters for fields end here. The values go into the dynaset, which Edit or BeginAddNew has
// opened, and reach the table with Update. A refused value leaves the edit open.
unsigned char QlWdbRecordset::SetValue(int index, const QlVariant& value)
{
    if (m_nEditMode == EditNone) {
        QL_WDB_LOG(WdbMsgNotEditing, "");
        return 0;
    }
    // The identifier is the dataset's to give.
    if (index < 0 || index >= m_nVisible || index == m_described->idColumn)
        return 0;
    try {
        if (value.GetType() == QlVariant::VarNull)
            m_rows->SetFieldValueNull(index);
        else if (value.GetType() == QlVariant::VarInt)
            m_rows->SetFieldLong(index, value.GetValue().iVal);
        else if (value.GetType() == QlVariant::VarDouble)
            m_rows->SetFieldReal(index, value.GetValue().dVal);
        else
            m_rows->SetFieldValue(index, QlWdbValue::ToDao(value));
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    // A caller writing a bounds column by hand may make it differ from the geometry; the flag has
    // Update tell the dataset to read its bounds again.
    for (int i = 0; i < 4; ++i)
        m_bBoundsSet = m_bBoundsSet || index == m_described->measures[i];
    return 1;
}

unsigned char QlWdbRecordset::SetFieldValue(int index, const QlVariant& value) { return SetValue(index, value); }
unsigned char QlWdbRecordset::SetFieldValue(int index, const QlString& value) { return SetValue(index, QlVariant(value)); }

unsigned char QlWdbRecordset::SetFieldValue(const QlString& name, const QlVariant& value)
{
    const int index = FindColumn(name, true);
    return index >= 0 && SetValue(index, value);
}

unsigned char QlWdbRecordset::SetFieldValue(const QlString& name, const QlString& value)
{
    return SetFieldValue(name, QlVariant(value));
}

unsigned char QlWdbRecordset::SetFieldValueNull(int index) { return SetValue(index, QlVariant()); }

unsigned char QlWdbRecordset::SetFieldValueNull(const QlString& name)
{
    return SetFieldValue(name, QlVariant());
}

// ---- Geometry ----------------------------------------------------------------------------------

unsigned char QlWdbRecordset::GetGeometry(QlGeometry*& geometry)
{
    const int id = GetID();
    if (!m_bGeometry || id < 0)
        return 0;
    // The record is read where the recordset holds it, or, while an edit
    // is pending, from the value the edit shows.
    QlDaoVariant type, record;
    QlDaoRawValue rawType, rawRecord;
    const unsigned char* data = nullptr;
    size_t size = 0;
    long long typeCode = 0;
    try {
        if (Raw(m_nVisible, rawType) && Raw(m_nVisible + 1, rawRecord)) {
            // A record without a geometry has nulls here and ends quietly, without a log entry.
            if (rawType.storage != QlDaoFieldInfo::StoreInteger || rawRecord.storage != QlDaoFieldInfo::StoreBlob)
                return 0;
            typeCode = rawType.integer;
            data = reinterpret_cast<const unsigned char*>(rawRecord.bytes);
            size = size_t(rawRecord.length);
        } else if (m_bKeyed && !Pending(m_nVisible + 1)) {
            // No value is pending, so the read itself failed or found no record, and Value would
            // fail the same way.
            return 0;
        } else {
            type = Value(m_nVisible);
            record = Value(m_nVisible + 1);
            if (type.IsNull() || record.IsNull())
                return 0;
            typeCode = type.GetInteger();
            // data points into the bytes of record, which is declared outside the block so that it
            // lives until LoadGeometry has read them.
            data = record.GetBytes().data();
            size = record.GetBytes().size();
        }
    } catch (const QlDaoException&) {
        return 0;
    }
    if (!QlGeoFactory::LoadGeometry(geometry, QlGeometry::Type(typeCode), data, int(size))) {
        QL_WDB_LOG(WdbMsgBadGeometry, "");
        return 0;
    }
    geometry->SetID(id);
    return 1;
}

void QlWdbRecordset::PutIfPresent(int column, double value)
{
    if (column >= 0)
        m_rows->SetFieldReal(column, value);
}

// Puts the geometry and the columns derived from it into the running edit. The block m_record
// outlives the call, so that geometries of similar size need no new memory. On failure the edit
// stays open, and the caller decides whether to cancel it.
bool QlWdbRecordset::PutGeometry(const QlGeometry& geometry)
{
    if (!m_bGeometry)
        return false;
    // The record is written into the recordset's block, the size of the
    // largest record so far (up to 1 MB); one that does not fit it, into a
    // block grown as it is written.
    QlMemoryStream kept, grown;
    if (m_record.size() < m_recordStep)
        m_record.resize(m_recordStep);
    kept.Open(QlStreamStore, static_cast<unsigned int>(m_record.size()), m_record.data());
    QlMemoryStream* written = &kept;
    // A full block shows as a failed save or a bad stream status; the geometry is then saved a
    // second time from its beginning.
    if (!geometry.Save(kept, QlDataCodec::encRaw, false) || kept.GetStatus() != QlStreamOK) {
        written = &grown;
        grown.Open(QlStreamStore, m_recordStep);
        if (!geometry.Save(grown, QlDataCodec::encRaw, false))
            written = nullptr;
    }
    QlMemoryStream& stream = written ? *written : grown;
    // The length goes on as an int, so more than 0x7fffffff bytes are refused, as is an empty
    // record.
    if (!written || !stream.GetData() || stream.GetLength() == 0 || stream.GetLength() > 0x7fffffffULL) {
        QL_WDB_LOG(WdbMsgBadGeometry, "");
        return false;
    }
    const unsigned long long kMostStep = 1 << 20;
    // The larger size takes effect at the next call. After a record of 200,000 bytes the block has
    // that size; after one of 3 MiB it stops at 1 MiB, and records beyond that keep using the
    // growing stream.
    if (stream.GetLength() > m_recordStep)
        m_recordStep = static_cast<unsigned int>(std::min(stream.GetLength(), kMostStep));
    // The measures follow the geometry whatever the caller asked.
    const double lineLength =
        m_described->measures[4] >= 0 || m_described->measures[6] >= 0 ? geometry.GetLength() : 0.0;
    // The area is computed only when the recordset has a column for it; otherwise the 0 is not
    // written anywhere.
    const double area = m_described->measures[5] >= 0 ? geometry.GetArea() : 0.0;
    return PutStored(int(geometry.GetType()), stream.GetData(), int(stream.GetLength()), geometry.GetBounds(),
                     lineLength, area);
}

// The common end of PutGeometry and AddNewStored: the bytes are written as given, and one line
// length fills both the length and the perimeter column where they exist.
bool QlWdbRecordset::PutStored(int type, const unsigned char* data, int length, const QlRect2D& bounds,
                               double lineLength, double area)
{
    try {
        m_rows->SetFieldLong(m_nVisible, type);
        m_rows->SetFieldBytes(m_nVisible + 1, data, length);
        PutIfPresent(m_described->measures[0], bounds.left);
        PutIfPresent(m_described->measures[1], bounds.top);
        PutIfPresent(m_described->measures[2], bounds.right);
        PutIfPresent(m_described->measures[3], bounds.bottom);
        PutIfPresent(m_described->measures[4], lineLength);
        PutIfPresent(m_described->measures[6], lineLength);
        PutIfPresent(m_described->measures[5], area);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return false;
    }
    // Set after all the writes have succeeded. Update passes these bounds on to the dataset.
    m_pendingBounds = bounds;
    m_bPendingGeometry = true;
    return true;
}

// Hands out the record and its measures as stored, so that AddNewStored can add them to another
// recordset without building the geometry. It is refused during an edit.
bool QlWdbRecordset::GetStoredGeometry(QlWdbStoredGeometry& stored)
{
    if (!m_bGeometry || m_nEditMode != EditNone || GetID() < 0)
        return false;
    QlDaoRawValue type, record;
    try {
        if (!Raw(m_nVisible, type) || !Raw(m_nVisible + 1, record) || type.storage != QlDaoFieldInfo::StoreInteger ||
            record.storage != QlDaoFieldInfo::StoreBlob || record.length <= 0)
            return false;
        for (int k = 0; k < 7; ++k) {
            QlDaoRawValue measure;
            const int column = m_described->measures[k];
            // The flag stays false for a column this recordset lacks or whose value is no number;
            // TakesStored decides whether the rest is enough.
            stored.has[k] = false;
            if (column < 0 || !Raw(column, measure))
                continue;
            if (measure.storage == QlDaoFieldInfo::StoreReal)
                stored.measures[k] = measure.real;
            else if (measure.storage == QlDaoFieldInfo::StoreInteger)
                stored.measures[k] = double(measure.integer);
            else
                continue;
            stored.has[k] = true;
        }
    } catch (const QlDaoException&) {
        return false;
    }
    stored.type = int(type.integer);
    stored.data = reinterpret_cast<const unsigned char*>(record.bytes);
    stored.length = record.length;
    return true;
}

// Checks that the stored geometry brings a value for every derived column this recordset would
// write, since nothing is computed from the bytes.
bool QlWdbRecordset::TakesStored(const QlWdbStoredGeometry& stored)
{
    if (!m_bGeometry || !stored.data || stored.length <= 0)
        return false;
    QlGeometry::Type type = QlGeometry::Type(stored.type);
    if (!IsGeometryTypeValid(type))
        return false;
    for (int k = 0; k < 4; ++k)
        if (!stored.has[k])
            return false;
    // One line length serves both columns: a source with a perimeter but no length is enough to
    // fill a length column here.
    if ((m_described->measures[4] >= 0 || m_described->measures[6] >= 0) && !stored.has[4] && !stored.has[6])
        return false;
    return m_described->measures[5] < 0 || stored.has[5];
}

int QlWdbRecordset::AddNewStored(const QlWdbStoredGeometry& stored)
{
    if (!TakesStored(stored)) {
        QL_WDB_LOG(WdbMsgBadGeometry, "");
        return -1;
    }
    const int idColumn = BeginAddNew();
    if (idColumn < 0)
        return -1;
    const double* m = stored.measures;
    // If neither is there, TakesStored has made sure that no column here takes a line length, and
    // the value is not written. The same holds for the area.
    const double lineLength = stored.has[4] ? m[4] : m[6];
    if (!PutStored(stored.type, stored.data, stored.length, QlRect2D(m[0], m[1], m[2], m[3]), lineLength, m[5])) {
        CancelUpdate();
        return -1;
    }
    return TakeNewID(idColumn);
}

unsigned char QlWdbRecordset::SetGeometry(QlGeometry& geometry)
{
    if (m_nEditMode == EditNone) {
        QL_WDB_LOG(WdbMsgNotEditing, "");
        return 0;
    }
    // A geometry the dataset does not store abandons the pending edit.
    if (m_bGeometry && !IsGeometryStorable(geometry)) {
        CancelUpdate();
        return 0;
    }
    if (!PutGeometry(geometry))
        return 0;
    // A record being added must keep EditAdding, by which Update tells a new record from a changed
    // one.
    if (m_nEditMode == EditInProgress)
        m_nEditMode = EditGeometryPending;
    return 1;
}

// ---- Editing -------------------------------------------------------------------------------------

unsigned char QlWdbRecordset::Edit()
{
    if (m_nEditMode != EditNone || GetID() < 0) {
        QL_WDB_LOG(WdbMsgNotEditing, "");
        return 0;
    }
    // A recordset read by identifier stays so: the record is written by
    // its identifier, its values read as they are.
    if (m_bKeyed ? !EditRows() : !OpenRows())
        return 0;
    try {
        if (m_bKeyed)
            m_rows->EditRowId(GetID());
        else
            m_rows->Edit();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    m_bPendingGeometry = false;
    m_bBoundsSet = false;
    // Update reports this identifier to the dataset and returns it.
    m_nPendingID = GetID();
    m_nEditMode = EditInProgress;
    return 1;
}

int QlWdbRecordset::BeginAddNew()
{
    // Without the identifier column among its fields a recordset cannot add records, as the new
    // number could not be written.
    const int idColumn = (m_bKeyed ? m_bKeyedOpen : m_rows->IsOpen()) ? m_described->idColumn : -1;
    if (m_nEditMode != EditNone || idColumn < 0) {
        QL_WDB_LOG(WdbMsgNotEditing, "");
        return -1;
    }
    // This ends reading by identifier, since the set of keys does not take in new records.
    if (!OpenRows())
        return -1;
    try {
        m_rows->AddNew();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return -1;
    }
    // Set before any value is written: CancelUpdate does nothing in EditNone, and the callers need
    // it when the geometry is refused.
    m_nEditMode = EditAdding;
    m_bPendingGeometry = false;
    m_bBoundsSet = false;
    return idColumn;
}

// Writes the number directly, because SetValue refuses the identifier column. Both callers do this
// after the geometry has gone in, so a refused geometry uses up no number. A number taken for a
// record that is then cancelled is not given back.
int QlWdbRecordset::TakeNewID(int idColumn)
{
    m_nPendingID = Wdb().TakeNextID();
    m_rows->SetFieldLong(idColumn, m_nPendingID);
    return m_nPendingID;
}

// Returns the new identifier before the record is in the table; Update has to follow. The state
// and the geometry are checked before BeginAddNew, so that a refusal at this point leaves a keyed
// recordset keyed. Without a geometry the record is added with its geometry columns unset.
int QlWdbRecordset::AddNew(QlGeometry* geometry, unsigned char)
{
    const bool editable = (m_bKeyed ? m_bKeyedOpen : m_rows->IsOpen()) && m_described->idColumn >= 0;
    if (m_nEditMode != EditNone || !editable) {
        QL_WDB_LOG(WdbMsgNotEditing, "");
        return -1;
    }
    if (geometry && m_bGeometry && !IsGeometryStorable(*geometry))
        return -1;
    const int idColumn = BeginAddNew();
    if (idColumn < 0)
        return -1;
    if (geometry && !PutGeometry(*geometry)) {
        CancelUpdate();
        return -1;
    }
    return TakeNewID(idColumn);
}

// Writes the pending edit and then, only after the store has taken it, brings the dataset's memory
// up to date. If the store refuses, the edit stays open, so that the caller can change the values
// or cancel.
int QlWdbRecordset::Update()
{
    if (m_nEditMode == EditNone) {
        QL_WDB_LOG(WdbMsgNotEditing, "");
        return -1;
    }
    // A record changed under the walk's statement makes SQLite seek its
    // place again at the next step: a walk that writes reads ahead instead.
    if (m_walkHolds) {
        StopWalk();
        // Nothing sets this back, not even Refresh: from here on the recordset copies rows ahead.
        m_walkOff = true;
    }
    // The records read by identifier stay good but this one when nothing
    // else changed the table since they were read.
    QlDaoConnection& connection = Wdb().GetDatabase()->GetConnection();
    const bool keepRead = m_bKeyed && !m_readIds.empty() && m_readStamp == Wdb().GetRowsStamp();
    const unsigned long long allBefore = connection.GetAllTablesStamp();
    try {
        m_rows->Update();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return -1;
    }
    const int id = m_nPendingID;
    // When the stamp over all tables has not moved, the change counts as this record's alone, and
    // the rows read keep their worth under the new stamp. Only this identifier joins m_readAgain,
    // ascending and once, so that KeyedRaw reads it anew. After updating one of 256 rows read
    // ahead, the other 255 are still served from memory.
    if (keepRead && connection.GetAllTablesStamp() == allBefore) {
        m_readStamp = Wdb().GetRowsStamp();
        const auto at = std::lower_bound(m_readAgain.begin(), m_readAgain.end(), (long long)id);
        if (at == m_readAgain.end() || *at != id)
            m_readAgain.insert(at, id);
        // The row read again earlier is now older than the table.
        if (m_againId == id)
            m_againId = -1;
    }
    // The bounds kept in memory follow the columns when the geometry wrote
    // all four; any other write of them has them read again.
    const bool allBounds = m_described->measures[0] >= 0 && m_described->measures[1] >= 0 && m_described->measures[2] >= 0 && m_described->measures[3] >= 0;
    if (m_bBoundsSet || (m_bPendingGeometry && !allBounds))
        Wdb().BoundsWritten();
    // Null bounds tell the dataset of a new record without a geometry.
    if (m_nEditMode == EditAdding)
        Wdb().RecordAdded(id, m_bPendingGeometry ? &m_pendingBounds : nullptr);
    else if (m_bPendingGeometry)
        Wdb().GeometryChanged(id, m_pendingBounds);
    Wdb().GetWdbDataSource()->Changed();
    m_nEditMode = EditNone;
    m_bPendingGeometry = false;
    m_bBoundsSet = false;
    return id;
}

// The state is cleared even if the dynaset throws, so that a new edit can begin.
unsigned char QlWdbRecordset::CancelUpdate()
{
    if (m_nEditMode == EditNone)
        return 0;
    try {
        m_rows->CancelUpdate();
    } catch (const QlDaoException&) {
    }
    m_nEditMode = EditNone;
    m_bPendingGeometry = false;
    m_bBoundsSet = false;
    return 1;
}

unsigned char QlWdbRecordset::Delete()
{
    // Taken first: after the deletion the dynaset no longer gives the identifier the dataset has
    // to be told.
    const int id = GetID();
    if (id < 0) {
        QL_WDB_LOG(WdbMsgNoSuchRecord, "");
        return 0;
    }
    m_nEditMode = EditNone;
    if (!OpenRows())
        return 0;
    try {
        m_rows->Delete();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        return 0;
    }
    Wdb().RecordDeleted(id);
    Wdb().GetWdbDataSource()->Changed();
    // The recordset ends on the following record or past the end, and DeleteAll relies on that to
    // advance.
    MoveNext();
    return 1;
}

unsigned char QlWdbRecordset::DeleteAll()
{
    unsigned char ok = 1;
    for (MoveFirst(); !IsEOF();)
        if (!Delete()) {
            ok = 0;
            // A failed Delete has not moved on, so without this step the loop would not end. If
            // the second of three records is refused, the first and third are still deleted and
            // the result is 0.
            MoveNext();
        }
    return ok;
}

unsigned char QlWdbRecordset::CanUpdate()
{
    // Its dynaset, once opened, takes changes.
    if (m_bKeyed)
        return m_bKeyedOpen;
    return m_rows->IsOpen() && m_rows->CanUpdate();
}

// Unites the bounds columns of the records that have a geometry, without loading any. It walks the
// recordset itself, which abandons a pending edit, and returns to the record it started from. The
// two other parameters are left untouched, as are the bounds when no record has a geometry.
unsigned char QlWdbRecordset::ComputeBounds(QlRect2D& bounds, double&, double&)
{
    const int w = m_described->measures[0], n = m_described->measures[1], e = m_described->measures[2], s = m_described->measures[3];
    if (w < 0 || n < 0 || e < 0 || s < 0 || !m_bGeometry)
        return 0;
    const int current = GetID();
    QlRect2D result;
    bool any = false;
    try {
        for (MoveFirst(); !IsEOF(); MoveNext()) {
            if (Value(m_nVisible + 1).IsNull())
                continue;
            double v[4];
            Value(w).ToDouble(v[0]);
            Value(n).ToDouble(v[1]);
            Value(e).ToDouble(v[2]);
            Value(s).ToDouble(v[3]);
            result.Union(QlRect2D(v[0], v[1], v[2], v[3]));
            any = true;
        }
    } catch (const QlDaoException&) {
        return 0;
    }
    // Without a current record at the start there is nothing to return to, and the recordset stays
    // past the end.
    if (current >= 0) {
        if (m_bKeyed)
            SeekID(current);
        else
            m_rows->SeekRowId(current);
    }
    if (!any)
        return 0;
    bounds = result;
    return 1;
}

}  // namespace Qel
