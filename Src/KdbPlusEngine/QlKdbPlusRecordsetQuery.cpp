// The recordset's queries: the SELECT text, the selection of features, the
// access to the Jet rows, bounds and statistics.
#include "QlKdbPlusRecordset.h"

#include "Base/QlLogFile.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoText.h"
#include "Engine/QlDataset.h"
#include "Geometry/QlGeoFactory.h"
#include "QlKdbPlusDatasetVector.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <new>
#include <string>

namespace Qel {

namespace {

const char* const kIdField = "VnID";

// Whether the list holds name or table.name (trimmed, without case).
bool Lists(const QlArray<QlString>& fields, const QlString& table, const char* name)
{
    const QlString qualified = table + "." + name;
    for (int i = 0; i < fields.GetSize(); ++i) {
        QlString field = fields[i];
        field.TrimLeft();
        field.TrimRight();
        if (field.CompareNoCase(name) == 0 || field.CompareNoCase(qualified) == 0)
            return true;
    }
    return false;
}

// The condition of a sequence time: valid from before it to after it.
QlString SequenceCondition(const QlTime& time)
{
    // The # signs enclose a date in Jet's SQL. Both comparisons are strict, so a record that
    // starts or ends exactly at the given time is left out.
    const QlString t = QlKdbPlusRecordset::FormatSequenceTime(time);
    QlString condition;
    condition.Format("(%s < #%s# AND %s > #%s#)", "VnSequenceStart", t.Cstr(), "VnSequenceEnd", t.Cstr());
    return condition;
}

}  // namespace

QlString QlKdbPlusRecordset::FormatSequenceTime(const QlTime& time)
{
    // The C locale's "%X" is "%H:%M:%S"; that form follows no locale.
    return time.Format("%Y-%m-%d %H:%M:%S");
}

QlString QlKdbPlusRecordset::BuildSql(const QlQueryDef& def, const QlString& table, int type, bool sequence,
                                      int queryType)
{
    QlString sql = "SELECT ";
    if (def.m_fields.GetSize() > 0) {
        // A copy, because columns may be added below and the caller's definition is const.
        QlArray<QlString> fields;
        for (int i = 0; i < def.m_fields.GetSize(); ++i)
            fields.Add(def.m_fields[i]);
        bool all = false;
        // A field "table.*" already brings each column, so nothing needs to be completed.
        for (int i = 0; i < fields.GetSize() && !all; ++i) {
            QlString field = fields[i];
            field.TrimLeft();
            field.TrimRight();
            all = field.CompareNoCase(table + ".*") == 0;
        }
        // A geometry cursor ties its rows to index entries through the identifier, so that column
        // must be in the result even if the caller did not name it. Lines, networks and regions
        // also get their measures. A field already listed is not added twice.
        if ((def.m_nOptions & QlQueryDef::Geometry) && !all) {
            auto complete = [&](const char* name) {
                if (!Lists(fields, table, name))
                    fields.Add(table + "." + name);
            };
            complete(kIdField);
            if (type == QlDataset::Line || type == QlDataset::Network)
                complete("VnLength");
            if (type == QlDataset::Region) {
                complete("VnPerimeter");
                complete("VnArea");
            }
        }
        // Commas go between the fields and a blank after the last one.
        for (int i = 0; i < fields.GetSize(); ++i)
            sql += fields[i] + (i + 1 < fields.GetSize() ? "," : " ");
    } else {
        sql += "* ";
    }

    if (def.m_joinItems.GetSize() > 0) {
        static const char* const formats[] = {"(%s INNER JOIN %s ON %s )", "(%s LEFT OUTER JOIN %s ON %s )",
                                              "(%s RIGHT OUTER JOIN %s ON %s )", "(%s FULL OUTER JOIN %s ON %s )"};
        QlString source = table;
        // Each join wraps the text so far, which becomes its left side: table T with A inner and
        // then B left gives "((T INNER JOIN A ON x ) LEFT OUTER JOIN B ON y )".
        for (int i = 0; i < def.m_joinItems.GetSize(); ++i) {
            const QlJoinItem& item = def.m_joinItems[i];
            // The value picks the text above by its place, so the order of the formats must follow
            // the join types 0 to 3.
            const int kind = item.m_nJoinType;
            if (kind < 0 || kind > 3)
                continue;  // no such join: the item takes no part
            QlString joined;
            joined.Format(formats[kind], source.Cstr(), item.m_strForeignTable.Cstr(), item.m_strJoinFilter.Cstr());
            source = joined;
        }
        sql += " FROM " + source;
    } else {
        sql += " FROM [" + table + "]";
    }

    // A default-constructed time stands for no sequence time.
    const bool timed = def.m_sequenceTime != QlTime();
    if (def.m_strFilter.IsEmpty()) {
        if (timed) {
            sql += "WHERE " + SequenceCondition(def.m_sequenceTime);
        } else if (sequence) {
            QlString state;
            state.Format(" Where %s = true ", "VnSequenceState");
            sql += state;
        }
    } else {
        sql += " WHERE " + def.m_strFilter;
        if (timed)
            sql += " AND " + SequenceCondition(def.m_sequenceTime);
    }

    // The grouping and sort texts are appended as they are, so they must bring their own keywords.
    // The order is fixed: grouping before sorting. A bounds query ignores both and is sorted by
    // the identifier.
    switch (queryType) {
    case QlQueryDef::General:
        if (!def.m_strGroupBy.IsEmpty())
            sql += " " + def.m_strGroupBy;
        if (!def.m_strSort.IsEmpty())
            sql += " " + def.m_strSort;
        break;
    case QlQueryDef::Bounds:
        sql += " ORDER BY " + table + "." + kIdField;
        break;
    case QlQueryDef::IDs:
        if (!def.m_strSort.IsEmpty())
            sql += " " + def.m_strSort;
        break;
    default:
        break;
    }
    return sql;
}

// ---- Logging -------------------------------------------------------------------

namespace {

void Log(int id)
{
    QL_LOG(LogError, id);
}

// The failure's message followed by its cause, in one record.
void Log(int id, const QlString& cause)
{
    if (cause.IsEmpty()) {
        Log(id);
        return;
    }
    QlString text;
    text.LoadString(static_cast<unsigned int>(id));
    QlString tail = cause;
    // Brought to the message's character set before the two are joined, since one string holds one
    // character set.
    tail.ChangeCharset(text.GetCharset());
    text += " ";
    text += tail;
    QL_LOG_TEXT(LogError, id, text);
}

int LiveId(QlKdbPlusDatasetVector* ds, int index)
{
    // The identifier stored in an entry; the callers take -1 as an entry without a live feature.
    return ds->GetIndexFile().GetIDByIndex(index);
}

}  // namespace

// ---- State ---------------------------------------------------------------------

QlKdbPlusDatasetVector* QlKdbPlusRecordset::QueryDataset() const
{
    // An unchecked cast: the recordset must have been made over a dataset of this class, or over
    // none.
    return static_cast<QlKdbPlusDatasetVector*>(m_pDataset);
}

QlDaoRecordset& QlKdbPlusRecordset::Rows()
{
    // Made at first use and kept after closing, so one object serves one opening after another.
    // The dataset must be there, as its database is needed.
    if (!m_pRows)
        m_pRows.reset(new QlDaoRecordset(QueryDataset()->GetDatabase()));
    return *m_pRows;
}

bool QlKdbPlusRecordset::RowsOpen() const
{
    return m_pRows && m_pRows->IsOpen();
}

void QlKdbPlusRecordset::CloseRows()
{
    if (m_pRows && m_pRows->IsOpen())
        m_pRows->Close();
}

bool QlKdbPlusRecordset::IsCursorOpen() const
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    // Each option asks for its own part: geometry for an open dataset and a bitmap, attributes for
    // open rows. A cursor of geometry alone counts as open without any rows, which lets
    // OpenTableAccess put off opening the table.
    const int options = m_queryDef.m_nOptions;
    const bool geometry = (options & QlQueryDef::Geometry) != 0, attributes = (options & QlQueryDef::Attribute) != 0;
    if (geometry && attributes)
        return ds && ds->IsOpen() && RowsOpen() && !m_selection.empty();
    if (geometry)
        return ds && ds->IsOpen() && !m_selection.empty();
    if (attributes)
        return RowsOpen();
    return false;
}

void QlKdbPlusRecordset::ResetSelection()
{
    // First and last are set so that the range is empty and Select can only widen it. The bitmap
    // itself is left to the caller.
    m_nSelectedCount = 0;
    m_nFirstSelected = NoFirst;
    m_nLastSelected = -1;
    m_nPosition = 0;
}

bool QlKdbPlusRecordset::InitSpatialFilterFlag()
{
    ResetSelection();
    const int n = QueryDataset()->GetIndexFile().GetCount();
    // Rounded up to a multiple of 10000 entries: 12345 entries give room for 20000, which takes
    // 2501 bytes. The extra byte keeps the bitmap from being empty with no entries at all, since
    // IsCursorOpen takes an empty bitmap as closed.
    const size_t rounded = (size_t(n < 0 ? 0 : n) + 9999) / 10000 * 10000;
    try {
        m_selection.assign(rounded / 8 + 1, 0);
    } catch (const std::bad_alloc&) {
        m_selection.clear();
        return false;
    }
    return true;
}

void QlKdbPlusRecordset::SetSpatialFilterFlag(int index, bool on)
{
    if (index < 0 || size_t(index) / 8 >= m_selection.size())
        return;
    // Index 13 is bit 5 of byte 1. Only the bit changes here; the count and the ends are kept by
    // Select and by the code that deletes.
    const unsigned char bit = static_cast<unsigned char>(1u << (index % 8));
    if (on)
        m_selection[size_t(index) / 8] |= bit;
    else
        m_selection[size_t(index) / 8] &= static_cast<unsigned char>(~bit);
}

bool QlKdbPlusRecordset::GetSpatialFilterFlag(int index) const
{
    // An index outside the bitmap counts as unselected, so callers may ask about any number.
    if (index < 0 || size_t(index) / 8 >= m_selection.size())
        return false;
    return (m_selection[size_t(index) / 8] >> (index % 8)) & 1;
}

bool QlKdbPlusRecordset::Select(int index)
{
    // Only entries of the index: an identifier beyond it names no feature.
    if (index < 0 || index >= QueryDataset()->GetIndexFile().GetCount() || GetSpatialFilterFlag(index))
        return false;
    // An entry already selected was refused above, so the count rises once for each bit and
    // feeding the same identifier twice does no harm.
    SetSpatialFilterFlag(index, true);
    ++m_nSelectedCount;
    if (index < m_nFirstSelected)
        m_nFirstSelected = index;
    if (index > m_nLastSelected)
        m_nLastSelected = index;
    return true;
}

bool QlKdbPlusRecordset::HasField(const QlString& name)
{
    if (!RowsOpen())
        return false;
    try {
        return m_pRows->GetFieldIndex(name) >= 0;
    } catch (const QlDaoException&) {
        // A failure to look up the column is taken as the column being absent.
        return false;
    }
}

void QlKdbPlusRecordset::ChooseIdField()
{
    SetIdField("VnID");
    // With joined tables the column may come out under its qualified name. This is tested only for
    // cursors with attributes; the callers that open rows for geometry alone make the choice
    // themselves.
    if ((m_queryDef.m_nOptions & QlQueryDef::Attribute) && RowsOpen() && !HasField(m_strIdField))
        SetIdField(QueryDataset()->GetTableName() + ".VnID");
}

bool QlKdbPlusRecordset::IsQueryAll(const QlQueryDef& def)
{
    // Tells whether the definition leaves each feature in, so that the index alone can make the
    // selection.
    if (!def.m_strFilter.IsEmpty())
        return false;
    // The words are searched anywhere in the field text. A plain column whose name holds one, such
    // as MAXDEPTH, counts too, and the selection is then made through the rows.
    static const char* const aggregates[] = {"DISTINCT", "SUM", "AVG", "MAX", "MIN", "COUNT"};
    for (int i = 0; i < def.m_fields.GetSize(); ++i)
        for (const char* word : aggregates)
            if (def.m_fields[i].Find(word) >= 0)
                return false;
    return true;
}

bool QlKdbPlusRecordset::CanOpenTableMode()
{
    if (m_queryDef.m_joinItems.GetSize() > 0)
        return false;
    // No field list means the whole table, which table access gives.
    if (m_queryDef.m_fields.GetSize() == 0)
        return true;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    QlDaoTableDef* table = ds->GetTableDef();
    if (!table)
        return false;
    for (int i = 0; i < m_queryDef.m_fields.GetSize(); ++i) {
        QlString field = m_queryDef.m_fields[i];
        field.TrimLeft();
        field.TrimRight();
        bool found = false;
        try {
            // The field must be a column of the dataset's own table under its bare name. An
            // expression, an alias or a "table.field" text matches none, so such a query keeps its
            // SELECT.
            for (int f = 0; f < table->GetFieldCount() && !found; ++f) {
                QlDaoFieldInfo info;
                table->GetFieldInfo(f, info);
                found = info.name.CompareNoCase(field) == 0;
            }
        } catch (const QlDaoException&) {
            return false;
        }
        if (!found)
            return false;
    }
    return true;
}

QlString QlKdbPlusRecordset::BuildSql(const QlQueryDef& def)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    // The query type is taken from m_queryDef and not from the argument, so m_queryDef must be set
    // before this is called, as Create does.
    return BuildSql(def, ds->GetTableName(), ds->GetType(), ds->HasFlag(8) != 0, m_queryDef.m_nQueryType);
}

// ---- Jet rows ------------------------------------------------------------------

bool QlKdbPlusRecordset::OpenQueryRows(const QlQueryDef& def)
{
    // The rows object is shared, so a former result is closed before the new one opens. A refused
    // statement comes out as an exception, which Create catches and logs.
    CloseRows();
    Rows().Open(QlDaoRecordset::Dynaset, BuildSql(def));
    m_bTableAccess = false;
    return true;
}

void QlKdbPlusRecordset::SetIdField(const QlString& name)
{
    m_strIdField = name;
    // The remembered column belongs to the old name. Clearing it makes IdColumn look the new one
    // up at its next call.
    m_idColumn = IdColumnHit();
}

int QlKdbPlusRecordset::IdColumn()
{
    const QlDaoRecordset* rows = m_pRows.get();
    // The column's place, type and row number test are looked up once and kept while the rows
    // object and its column stamp stay the same. Reading an identifier for each row would
    // otherwise search by name each time.
    if (m_idColumn.rows != rows || m_idColumn.stamp != rows->GetColumnsStamp()) {
        m_idColumn.column = rows->GetFieldIndex(m_strIdField);
        m_idColumn.type = m_idColumn.column >= 0 ? rows->GetValueType(m_idColumn.column) : 0;
        // Whether the identifier is the row number of the table itself; StandingId can then answer
        // without reading a column.
        m_idColumn.rowid = !rows->GetRowidField().empty() &&
                           QlDaoText::SameName(rows->GetRowidField(), QlDaoText::ToUtf8(m_strIdField));
        m_idColumn.rows = rows;
        m_idColumn.stamp = rows->GetColumnsStamp();
    }
    return m_idColumn.column;
}

int QlKdbPlusRecordset::RowId()
{
    // A whole number of a long or wide field, read in place.
    const int column = IdColumn();
    QlDaoRawValue raw;
    if (column >= 0 && m_pRows->GetFieldRaw(column, raw) && raw.storage == QlDaoFieldInfo::StoreInteger) {
        const int type = m_idColumn.type;
        // A number outside the range of int gives 0, the value the callers treat as no identifier.
        // A field of another type goes on to the general reading below.
        if (type == QlDaoFieldInfo::Long || type == QlDaoFieldInfo::BigInt || type == 0)
            return raw.integer > -2147483648LL && raw.integer < 2147483648LL ? int(raw.integer) : 0;
    }
    const QlDaoVariant value = m_pRows->GetFieldValue(m_strIdField);
    double id = 0;
    // The range test is written with a negation so that a NaN, which fails each comparison, also
    // gives 0. A fraction within the range is cut off: 12.7 gives 12.
    if (value.IsNull() || !value.ToDouble(id) || !(id > -2147483648.0 && id < 2147483648.0))
        return 0;
    return int(id);
}

int QlKdbPlusRecordset::StandingId()
{
    // Called for its effect: it brings m_idColumn up to date before the flag in it is read.
    IdColumn();
    long long rowid = 0;
    // Gives 0 when the rows stand on no row or the number does not fit an int, so that a
    // comparison with a real identifier fails.
    if (m_idColumn.rowid)
        return m_pRows->GetCurrentRowid(rowid) && rowid > INT_MIN && rowid <= INT_MAX ? int(rowid) : 0;
    return !m_pRows->IsBOF() && !m_pRows->IsEOF() ? RowId() : 0;
}

bool QlKdbPlusRecordset::OpenTableAccess(bool seek)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    CloseRows();
    // Set before the rows are opened, and even if they are not: EnsureRows takes it as leave to
    // open the table later.
    m_bTableAccess = true;
    SetIdField("VnID");
    m_nCurrentIndex = m_nSelectedCount > 0 ? m_nFirstSelected : -1;
    // A cursor of geometry alone reads no row: its table opens when an edit
    // first needs it (the database layer reads every row's key to open one).
    if (!(m_queryDef.m_nOptions & QlQueryDef::Attribute))
        return true;
    OpenTableRows();
    // Puts the rows on the first selected feature. A missing row makes the result false.
    if (seek && m_nSelectedCount > 0)
        return m_pRows->Seek("=", QlDaoVariant(LiveId(ds, m_nFirstSelected)));
    return true;
}

void QlKdbPlusRecordset::OpenTableRows()
{
    QlDaoRecordset& rows = Rows();
    rows.Open(QlDaoRecordset::Table, QlString("[") + QueryDataset()->GetTableName() + "]");
    // Seek searches through the recordset's current index, so it must be named after each opening.
    rows.SetCurrentIndex("VnId_Index");
}

bool QlKdbPlusRecordset::EnsureRows()
{
    if (RowsOpen())
        return true;
    // Only a cursor in table access may open its rows late; a query's rows cannot be made from the
    // table name alone.
    if (!m_bTableAccess || !IsCursorOpen())
        return false;
    OpenTableRows();
    return RowsOpen();
}

// ---- Creating --------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::Create(const QlQueryDef& def)
{
    // Tested before Close, so a refused definition leaves the cursor that is already open as it
    // was.
    for (int i = 0; i < def.m_joinItems.GetSize(); ++i)
        if (def.m_joinItems[i].m_nJoinType == QlJoinItem::InnerJoin)
            return 0;
    Close();
    if (def.m_nOptions <= 0) {
        Log(29656);
        return 0;
    }
    QlKdbPlusDatasetVector* ds = QueryDataset();
    if (!ds)
        return 0;
    // Kept as a member because the queries below and Refresh read it, and because the filter's
    // character set is then changed without touching the caller's definition.
    m_queryDef = def;
    if (!m_queryDef.m_strFilter.IsEmpty() && m_queryDef.m_strFilter.GetCharset() != ds->GetCharset())
        m_queryDef.m_strFilter.ChangeCharset(ds->GetCharset());
    if ((m_queryDef.m_nOptions & QlQueryDef::Geometry) && !ds->HasGeometry()) {
        Log(29656);
        return 0;
    }
    // This type needs a recordset over its node dataset, and without one the cursor is not
    // created.
    if (ds->GetType() == QlDataset::TIN2 && !CreateSubRecordset())
        return 0;
    bool ok = false;
    QlString cause;
    try {
        switch (m_queryDef.m_nQueryType) {
        case QlQueryDef::General:
            ok = CreateWithGeneral(m_queryDef);
            break;
        case QlQueryDef::Bounds:
            ok = CreateWithBounds(m_queryDef.m_bounds, m_queryDef.m_nOptions, m_queryDef.m_nMode,
                                  m_queryDef.m_strFilter, m_queryDef.m_strSort);
            break;
        case QlQueryDef::IDs:
            ok = CreateWithIDs(m_queryDef.m_ids.GetData(), m_queryDef.m_ids.GetSize(), m_queryDef.m_nOptions,
                               m_queryDef.m_nMode);
            break;
        default:
            break;
        }
    } catch (const QlDaoException& e) {
        ok = false;
        // Kept until after the switch, so that the failure is logged once together with its
        // reason.
        cause = e.GetSummary();  // a missing column, a syntax error, an unknown function ...
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        Log(29624, cause);
        // A query may fail with the bitmap or the rows already made; closing leaves the same state
        // as before any query.
        Close();
        return 0;
    }
    // Column information of the former query is dropped only once the new rows are open, because
    // it is read from them.
    m_fieldInfos.RemoveAll();
    ForgetFieldHits();
    if (m_queryDef.m_nOptions & QlQueryDef::Attribute)
        GetFieldInfos(m_fieldInfos);
    return 1;
}

bool QlKdbPlusRecordset::CreateSubRecordset()
{
    QlKdbPlusDatasetVector* sub = QueryDataset()->GetNodeDataset();
    if (!sub)
        return false;
    std::unique_ptr<QlKdbPlusRecordset> recordset(new QlKdbPlusRecordset(sub));
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    QlFieldInfo color;
    // Only a node table with this column is asked for colours. The option value 3 then adds a
    // further option bit to the 1 used otherwise.
    const bool colored = sub->GetFieldInfo(QlString("VnPointColor"), color) != 0;
    def.m_nOptions = QlQueryDef::QueryOption(colored ? 3 : 1);
    if (colored)
        recordset->SetNeedReadNodeColor(true);
    if (!recordset->Create(def))
        return false;
    // Taken over only after it was created, so m_pSubRecordset never holds a recordset that failed
    // to open.
    m_pSubRecordset = std::move(recordset);
    return true;
}

bool QlKdbPlusRecordset::CreateWithGeneral(const QlQueryDef& def)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    if (!ds || !ds->IsOpen())
        return false;
    const bool geometry = (def.m_nOptions & QlQueryDef::Geometry) != 0;
    const bool attributes = (def.m_nOptions & QlQueryDef::Attribute) != 0;
    // A condition or an aggregate decides through the rows, whether or not
    // the attributes are asked for.
    bool fromRows = !IsQueryAll(def);
    // Even without a condition the rows may decide: when the dataset has flag 8, or when a join is
    // not a left join. A left join keeps each row of the table, so the index alone then gives the
    // same features.
    if (!fromRows) {
        fromRows = ds->HasFlag(8) != 0;
        for (int i = 0; i < def.m_joinItems.GetSize() && !fromRows; ++i)
            fromRows = def.m_joinItems[i].m_nJoinType != QlJoinItem::LeftJoin;
    }
    // Fields, joins, sorting and grouping can be met only by a SELECT; without them the bare table
    // serves.
    const bool query = def.m_fields.GetSize() > 0 || def.m_joinItems.GetSize() > 0 || !def.m_strSort.IsEmpty() ||
                       !def.m_strGroupBy.IsEmpty();
    // Geometry of every feature in table access opens the table's rows
    // alone: the query's rows would be closed unread.
    if (attributes && !(geometry && !fromRows && !query))
        OpenQueryRows(def);
    if (geometry) {
        // Comes before the rows are walked, because Select needs a bitmap of the right size.
        if (!InitSpatialFilterFlag())
            return false;
        ChooseIdField();
        if (fromRows) {
            // Geometry alone still needs the rows that decide the selection.
            if (!RowsOpen()) {
                OpenQueryRows(def);
                SetIdField(HasField("VnID") ? QlString("VnID") : ds->GetTableName() + ".VnID");
            }
            // The layer refuses to move in rows that are not there.
            if (!m_pRows->IsBOF() || !m_pRows->IsEOF())
                for (m_pRows->MoveFirst(); !m_pRows->IsEOF(); m_pRows->MoveNext())
                    Select(RowId() - 1);
        } else {
            // Every live entry in one pass, into the selection just emptied.
            const KdbIndexFile& entries = ds->GetIndexFile();
            // Bits are set directly below, without the tests in Select, so the loop is held to
            // what the bitmap has room for.
            const int n = std::min(entries.GetCount(), int((m_selection.size() - 1) * 8));
            int first = -1, last = -1, count = 0;
            for (int i = 0; i < n; ++i)
                if (entries.GetIDByIndex(i) != -1) {
                    m_selection[size_t(i) / 8] |= static_cast<unsigned char>(1u << (i % 8));
                    if (first < 0)
                        first = i;
                    last = i;
                    ++count;
                }
            // With no live entry the values from ResetSelection stay, which describe an empty
            // range.
            if (count > 0) {
                m_nSelectedCount = count;
                m_nFirstSelected = first;
                m_nLastSelected = last;
            }
        }
        if (!query) {
            // If rows were opened only to decide the selection, they are closed here and the table
            // takes their place.
            OpenTableAccess(attributes);
        } else {
            m_bTableAccess = false;
            if (m_nSelectedCount > 0) {
                m_nCurrentIndex = m_nFirstSelected;
                // The rows start on the first selected feature, so that index and row are in step
                // from the beginning. If that row cannot be found, the creation fails.
                if (RowsOpen() && !SeekVnID(LiveId(ds, m_nFirstSelected)))
                    return false;
            }
        }
    } else {
        m_bTableAccess = false;
        // Without geometry there is no bitmap and the count is simply the number of rows. It is
        // asked for at the last row, after which the rows go back to the first.
        m_nSelectedCount = 0;
        if (!m_pRows->IsBOF() || !m_pRows->IsEOF()) {
            m_pRows->MoveLast();
            m_nSelectedCount = int(m_pRows->GetRecordCount());
            m_pRows->MoveFirst();
        }
    }
    if (RowsOpen()) {
        // The texts are also left on the rows object for later: IsIndexDriven reads the sort text
        // to tell which side decides the moves, and Statistic reads the filter.
        m_pRows->SetFilter(def.m_strFilter);
        m_pRows->SetSort(def.m_strSort);
    }
    return true;
}

namespace {

// Last entry first: the blocks of the first entries are then the ones the
// block cache still holds when the cursor's walk starts on them.
void SortIndexes(QlArray<int>& indexes)
{
    if (indexes.GetSize() > 1)
        std::sort(indexes.GetData(), indexes.GetData() + indexes.GetSize(), std::greater<int>());
}

// Calls take(index) for each live candidate not yet selected and, with the
// list, whose identifier is in it.
template <class Take>
void ForNewCandidates(const QlKdbPlusRecordset& rs, QlKdbPlusDatasetVector* ds, const QlArray<int>& indexes,
                      bool useList, const int* sortedIDs, int count, Take take)
{
    // The list must be sorted in ascending order, as it is searched by halves. Skipping entries
    // already selected lets one entry come from both trees or from both candidate lists.
    for (int i = 0; i < indexes.GetSize(); ++i) {
        const int index = indexes[i];
        const int id = LiveId(ds, index);
        // A tree may still name an entry whose feature is gone; its identifier is then -1.
        if (id == -1 || rs.GetSpatialFilterFlag(index))
            continue;
        if (useList && !std::binary_search(sortedIDs, sortedIDs + count, id))
            continue;
        take(index);
    }
}

}  // namespace

void QlKdbPlusRecordset::CheckCertainKeys(QlArray<int>& indexes, bool useList, const int* sortedIDs, int count)
{
    // The tree has already settled that these meet the window, so no geometry is read.
    ForNewCandidates(*this, QueryDataset(), indexes, useList, sortedIDs, count, [this](int index) { Select(index); });
}

void QlKdbPlusRecordset::CheckMaybeKeys(QlArray<int>& indexes, QlRect2D& rect, bool useList, const int* sortedIDs,
                                        int count)
{
    // A fuzzy query accepts an uncertain candidate as it is and saves reading its record.
    if (m_queryDef.m_nMode & QlQueryDef::FuzzyQuery) {
        CheckCertainKeys(indexes, useList, sortedIDs, count);
        return;
    }
    QlKdbPlusDatasetVector* ds = QueryDataset();
    ForNewCandidates(*this, ds, indexes, useList, sortedIDs, count, [&](int index) {
        QlRect2D bounds;
        double minZ = 0, maxZ = 0;
        // An exact query reads the bounds from the record and compares them with the window. It is
        // the feature's rectangle that counts, not its shape, and a record that cannot be read
        // leaves the feature out.
        if (GetGeometryBoundsDirectly(ds->GetIndexFile().GetGeoPosByIndex(index), bounds, minZ, maxZ) &&
            bounds.IsIntersect(rect))
            Select(index);
    });
}

bool QlKdbPlusRecordset::CreateWithBounds(const QlRect2D& given, int options, int mode, QlString filter,
                                          QlString sort)
{
    (void)mode;
    (void)sort;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    if (!ds || !ds->IsOpen() || !ds->HasGeometry() || !(options & QlQueryDef::Geometry))
        return false;
    // A window of non-finite sides selects nothing that can be told: refused.
    if (!given.IsValid())
        return false;
    QlRect2D rect = given;
    // The corners may be given in any order; the comparisons below need them sorted.
    rect.Normalize();
    const bool attributes = (options & QlQueryDef::Attribute) != 0;
    // A filter text or flag 8 can only be judged by the rows. Their identifiers are gathered
    // first, and an entry must then be in that list as well as meet the window.
    const bool useList = !filter.IsEmpty() || ds->HasFlag(8);
    std::vector<int> ids;
    if (useList) {
        OpenQueryRows(m_queryDef);
        ChooseIdField();
        // ChooseIdField tests the column only for a cursor with attributes. This covers geometry
        // alone, where rows were opened just for the list.
        if (!HasField(m_strIdField))
            SetIdField(HasField("VnID") ? QlString("VnID") : ds->GetTableName() + ".VnID");
        if (!m_pRows->IsBOF() || !m_pRows->IsEOF())
            for (m_pRows->MoveFirst(); !m_pRows->IsEOF(); m_pRows->MoveNext())
                ids.push_back(RowId());
        // Required by the search by halves in ForNewCandidates.
        std::sort(ids.begin(), ids.end());
    }
    if (!InitSpatialFilterFlag())
        return false;
    const int* list = ids.data();
    const int count = int(ids.size());
    // If joining the dataset's bounds to the window leaves the window unchanged, it covers the
    // whole dataset and no tree is needed. Bounds of 0 to 10 and a window of -1 to 11 join to -1
    // to 11.
    QlRect2D all = ds->GetBounds();
    all.Union(rect);
    if (all == rect) {
        if (useList) {
            // The entry must still carry the identifier the row gives; a row whose feature is gone
            // from the index is passed over.
            for (int id : ids)
                if (id >= 1 && LiveId(ds, id - 1) == id)
                    Select(id - 1);
        } else {
            const int n = ds->GetIndexFile().GetCount();
            for (int i = 0; i < n; ++i)
                if (LiveId(ds, i) != -1)
                    Select(i);
        }
    } else {
        QlArray<int> certain, maybe;
        // A fuzzy query takes every key of the leaves it meets; an exact one
        // only those whose bounds meet the window.
        if (m_queryDef.m_nMode & QlQueryDef::FuzzyQuery)
            ds->GetRTree().Query(rect, certain, maybe);
        else
            ds->QueryRTreeKeys(rect, certain, maybe);
        // In the order of the entries: "Index" and "Geometry" are then read
        // block after block, each once, whatever order the tree gives.
        SortIndexes(certain);
        SortIndexes(maybe);
        // The certain ones go first: an uncertain candidate already selected is then skipped
        // without reading its record.
        CheckCertainKeys(certain, useList, list, count);
        CheckMaybeKeys(maybe, rect, useList, list, count);
        // Features added to the quadtree, as RestoreGeometryRecord does, are looked for here. One
        // found in both trees is selected once.
        QlQTreeManager& quad = ds->GetQTreeManager();
        if (quad.GetKeyNum() > 0) {
            QlArray<int> quadCertain, quadMaybe;
            quad.Query(rect, quadCertain, quadMaybe);
            SortIndexes(quadCertain);
            SortIndexes(quadMaybe);
            CheckCertainKeys(quadCertain, useList, list, count);
            CheckMaybeKeys(quadMaybe, rect, useList, list, count);
        }
    }
    m_nCurrentIndex = m_nSelectedCount > 0 ? m_nFirstSelected : -1;
    // Asked only after the selection is made, because table access closes the rows that gave the
    // list.
    if (CanOpenTableMode())
        return OpenTableAccess(attributes);
    // The rows of the list are already the result of the same query, so they are kept for the
    // attributes and closed for geometry alone.
    if (useList) {
        if (!attributes)
            CloseRows();
        else if (m_nSelectedCount > 0)
            SeekVnID(LiveId(ds, m_nFirstSelected));
        return true;
    }
    if (attributes) {
        // No list was needed, so the query's rows are opened only now, for their attributes.
        OpenQueryRows(m_queryDef);
        m_pRows->MoveFirst();
        ChooseIdField();
        if (m_nSelectedCount > 0)
            SeekVnID(LiveId(ds, m_nFirstSelected));
    }
    return true;
}

bool QlKdbPlusRecordset::CreateWithIDs(const int* ids, int count, int options, int mode)
{
    (void)mode;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    if (!ds || !ds->IsOpen() || count < 0 || (count > 0 && !ids))
        return false;
    // Writes the identifiers as a condition: 3 and 7 give " VnID IN (3,7) ".
    auto idFilter = [&] {
        std::string text = " VnID IN (";
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ",";
            text += std::to_string(ids[i]);
        }
        return QlString((text + ") ").c_str());
    };
    const bool attributes = (options & QlQueryDef::Attribute) != 0;
    if (ds->HasGeometry() && (options & QlQueryDef::Geometry)) {
        if (!InitSpatialFilterFlag())
            return false;
        for (int i = 0; i < count; ++i) {
            const int index = ids[i] - 1;
            // Identifiers below 1, beyond the index or of deleted features are passed over without
            // failing the query, and Select ignores repeated ones.
            if (ids[i] < 1 || index >= ds->GetIndexFile().GetCount() || LiveId(ds, index) == -1)
                continue;
            Select(index);
        }
        m_nCurrentIndex = m_nSelectedCount > 0 ? m_nFirstSelected : -1;
        if (CanOpenTableMode())
            return OpenTableAccess(attributes);
        // The selection comes from the index, and the same identifiers then limit the rows, so
        // that both sides hold the same features. The text replaces any filter in the definition.
        m_queryDef.m_strFilter = idFilter();
        OpenQueryRows(m_queryDef);
        m_pRows->SetFilter(m_queryDef.m_strFilter);
        m_pRows->SetSort(m_queryDef.m_strSort);
        ChooseIdField();
        if (attributes && m_nSelectedCount > 0)
            SeekVnID(LiveId(ds, m_nFirstSelected));
        return true;
    }
    // Without geometry the request becomes a general query over the attributes with the
    // identifiers as its condition.
    m_queryDef.m_strFilter = idFilter();
    m_queryDef.m_nOptions = QlQueryDef::Attribute;
    return CreateWithGeneral(m_queryDef);
}

// ---- Closing and rebuilding ----------------------------------------------------------

void QlKdbPlusRecordset::Close()
{
    FreeWorkBuffer();
    // An empty bitmap is what marks a geometry cursor as closed; clear alone would keep the
    // memory.
    m_selection.clear();
    m_selection.shrink_to_fit();
    ResetSelection();
    m_nCurrentIndex = -1;
    if (m_pSubRecordset) {
        m_pSubRecordset->Close();
        m_pSubRecordset.reset();
    }
    // Done while the dataset can still be asked for its database, from which the temporary table
    // is deleted.
    DropStatisticTable();
    if (m_pRows) {
        // The rows object outlives the closing. A sort text left on it would make the next cursor
        // look row-driven to IsIndexDriven.
        m_pRows->SetFilter(QlString());
        m_pRows->SetSort(QlString());
        CloseRows();
    }
    // Back to the state a new query expects; the identifier's name and the remembered columns
    // belong to the rows just closed.
    m_bTableAccess = true;
    SetIdField("VnID");
    m_fieldInfos.RemoveAll();
    ForgetFieldHits();
}

unsigned char QlKdbPlusRecordset::Refresh()
{
    if (!IsCursorOpen())
        return 0;
    // A copy, because Create rewrites m_queryDef while it reads its argument. The query is run
    // afresh, so the cursor's place is not kept.
    const QlQueryDef def = m_queryDef;
    Close();
    return Create(def);
}

// ---- Positions --------------------------------------------------------------------------

bool QlKdbPlusRecordset::IsIndexDriven() const
{
    // Without rows a geometry cursor is always led by the index. With rows, a sort text hands the
    // lead to them, since the order of the entries is then not the order wanted.
    return (m_queryDef.m_nOptions & QlQueryDef::Geometry) && (!m_pRows || m_pRows->GetSort().IsEmpty());
}

unsigned char QlKdbPlusRecordset::IsEmpty()
{
    if (!IsCursorOpen())
        return 1;
    // With geometry the selection counts, even when rows are open beside it.
    if (m_queryDef.m_nOptions & QlQueryDef::Geometry)
        return m_nSelectedCount < 1;
    return m_pRows->IsBOF() && m_pRows->IsEOF();
}

unsigned char QlKdbPlusRecordset::IsBOF()
{
    if (!IsCursorOpen())
        return 1;
    if (IsIndexDriven())
        return m_nLastSelected < m_nFirstSelected || m_nCurrentIndex < m_nFirstSelected;
    return m_pRows->IsBOF();
}

bool QlKdbPlusRecordset::OutsideRows() const
{
    // Both end tests in one, for a caller that has already checked the cursor: the rows are used
    // here without asking whether they exist.
    if (IsIndexDriven())
        return m_nLastSelected < m_nFirstSelected || m_nCurrentIndex < m_nFirstSelected ||
               m_nLastSelected < m_nCurrentIndex;
    return m_pRows->IsBOF() || m_pRows->IsEOF();
}

unsigned char QlKdbPlusRecordset::IsEOF()
{
    if (!IsCursorOpen())
        return 1;
    if (IsIndexDriven())
        return m_nLastSelected < m_nFirstSelected || m_nLastSelected < m_nCurrentIndex;
    return m_pRows->IsEOF();
}

int QlKdbPlusRecordset::GetRecordCount()
{
    // A closed cursor gives -1, which sets it apart from an empty one with 0.
    return IsCursorOpen() ? m_nSelectedCount : -1;
}

bool QlKdbPlusRecordset::PlaceRow()
{
    // With no rows to place there is nothing that can fail, so the index alone moves.
    if (!(m_queryDef.m_nOptions & QlQueryDef::Attribute) || !RowsOpen())
        return true;
    const int id = LiveId(QueryDataset(), m_nCurrentIndex);
    if (!m_bTableAccess)
        return SeekVnID(id);
    // A walk through consecutive identifiers finds the next row of the
    // index next: one step (the layer reads ahead) instead of a seek. Any
    // other case, a row just deleted among them, seeks.
    try {
        // Standing on 41 and wanting 42 takes one step. The edit mode is tested because moving
        // would leave a row that is being edited.
        if (id > 1 && m_pRows->GetEditMode() == QlDaoRecordset::EditNone && StandingId() == id - 1) {
            m_pRows->MoveNext();
            // If the step reached some other row, nothing is lost: the search below finds the
            // right one from anywhere.
            if (StandingId() == id)
                return true;
        }
    } catch (const QlDaoException&) {
    }
    return m_pRows->Seek("=", QlDaoVariant(id));
}

bool QlKdbPlusRecordset::WalkFirst()
{
    // WalkFirst, WalkNext and WalkTo serve loops inside this class. Unlike MoveFirst and MoveNext
    // they neither cancel a pending edit nor settle deletion flags.
    if (IsIndexDriven()) {
        if (m_nSelectedCount < 1)
            return false;
        m_nCurrentIndex = m_nFirstSelected;
        m_nPosition = 0;
        return PlaceRow();
    }
    if (m_pRows->IsBOF() && m_pRows->IsEOF())
        return false;
    m_pRows->MoveFirst();
    m_nPosition = 0;
    if (m_queryDef.m_nOptions & QlQueryDef::Geometry) {
        const int id = RowId();
        if (id == 0)
            return false;
        // With a sort text the rows lead, so the index is taken from the row's identifier.
        m_nCurrentIndex = id - 1;
    }
    return true;
}

bool QlKdbPlusRecordset::WalkNext()
{
    if (IsIndexDriven()) {
        if (m_nSelectedCount < 1 || m_nCurrentIndex > m_nLastSelected)
            return false;
        // Stepping past the last entry succeeds, so a loop must test IsEOF as well as the result.
        if (m_nCurrentIndex == m_nLastSelected) {
            m_nCurrentIndex = m_nLastSelected + 1;
            m_nPosition = m_nSelectedCount;
            return true;
        }
        // Stops at the last selected entry without testing its bit, which keeps the search inside
        // the range.
        do
            ++m_nCurrentIndex;
        while (m_nCurrentIndex < m_nLastSelected && !GetSpatialFilterFlag(m_nCurrentIndex));
        ++m_nPosition;
        // The query's rows are stepped along first. PlaceRow then seeks the entry's row, whichever
        // row the step reached.
        if (!m_bTableAccess && RowsOpen() && (m_queryDef.m_nOptions & QlQueryDef::Attribute))
            m_pRows->MoveNext();
        return PlaceRow();
    }
    if (m_pRows->IsEOF())
        return false;
    m_pRows->MoveNext();
    ++m_nPosition;
    // At the end there is no identifier to read, and the current index keeps its last value.
    if (!m_pRows->IsEOF() && (m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        const int id = RowId();
        if (id == 0)
            return false;
        m_nCurrentIndex = id - 1;
    }
    return true;
}

bool QlKdbPlusRecordset::WalkTo(int index, int position)
{
    m_nCurrentIndex = index;
    m_nPosition = position;
    // Puts a saved cursor back. An index outside the selection is a cursor before or after it,
    // which has no row to place and counts as a success.
    if (IsIndexDriven())
        return index < m_nFirstSelected || index > m_nLastSelected || PlaceRow();
    // Where the rows lead, the row is found by the identifier, one more than the index.
    return SeekVnID(index + 1);
}

// ---- Geometry and bounds ------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::GetGeometryDirect(QlGeometry*& geometry)
{
    geometry = nullptr;
    return 0;
}

unsigned char QlKdbPlusRecordset::GetGeometry(QlGeometry*& geometry)
{
    if (!IsCursorOpen() || !(m_queryDef.m_nOptions & QlQueryDef::Geometry) || OutsideRows())
        return 0;
    // While a new geometry is waiting to be stored, readers see it and not the record in the file.
    // They get a clone, since the pending one still belongs to the edit.
    if (GetEditMode() == EditGeometryPending && GetPendingGeometry()) {
        QlGeometry* clone = QlGeoFactory::CloneGeometry(GetPendingGeometry());
        if (!clone)
            return 0;
        // What the caller passed in is deleted, so it must be null or an object the caller owns.
        // This happens only after the clone exists; a failed clone leaves it untouched.
        delete geometry;
        geometry = clone;
        return 1;
    }
    // The feature may have been deleted while the cursor stood on it.
    if (!GetSpatialFilterFlag(m_nCurrentIndex))
        return 0;
    int id = -1, position = -1;
    // Identifier and position come from the same entry, so the geometry gets the identifier that
    // belongs to its record.
    QueryDataset()->GetIndexFile().GetIDandGeoPos(m_nCurrentIndex, id, position);
    return ReadGeometry(position, id, geometry);
}

void QlKdbPlusRecordset::UnionBounds(QlRect2D& total, double& minZ, double& maxZ, const QlRect2D& add, double z1,
                                     double z2, bool first)
{
    // The first bounds replace the totals instead of being joined to them. Joined to the starting
    // zeros, a layer lying at 100 to 200 would come out as 0 to 200.
    if (first) {
        total = add;
        minZ = z1;
        maxZ = z2;
        return;
    }
    total.Union(add);
    minZ = std::min(minZ, z1);
    maxZ = std::max(maxZ, z2);
}

unsigned char QlKdbPlusRecordset::ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ)
{
    bounds = QlRect2D();
    minZ = maxZ = 0;
    if (IsCursorOpen() && IsEmpty()) {
        Log(30041);
        return 0;
    }
    if (!IsCursorOpen() || !(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        Log(24179);
        return 0;
    }
    // The walk moves the cursor, so its place is kept and given back by WalkTo at the end.
    const int index = m_nCurrentIndex, position = m_nPosition;
    bool first = true;
    try {
        // IsEOF is tested beside the result because WalkNext also succeeds when it steps past the
        // last record.
        for (bool on = WalkFirst(); on && !IsEOF(); on = WalkNext()) {
            QlRect2D one;
            double z1 = 0, z2 = 0;
            GetGeometryBounds(one, z1, z2);
            UnionBounds(bounds, minZ, maxZ, one, z1, z2, first);
            first = false;
        }
        WalkTo(index, position);
    } catch (const QlDaoException&) {
        return 0;
    }
    return 1;
}

// ---- Statistics ----------------------------------------------------------------------

namespace {

const char* StatisticFormat(int mode, bool temporary, bool filtered)
{
    // The temporary table's average is named; the table's deviation keeps
    // its trailing blank.
    static const char* const plain[] = {"SELECT Max([%s]) FROM [%s]", "SELECT Min([%s]) FROM [%s]",
                                        "SELECT Avg([%s]) FROM [%s]", "SELECT Sum([%s]) FROM [%s]",
                                        "SELECT StDev([%s]) FROM [%s] ", "SELECT Var([%s]) FROM [%s]"};
    static const char* const onTemporary[] = {"SELECT Max([%s]) FROM [%s]", "SELECT Min([%s]) FROM [%s]",
                                              "SELECT Avg([%s]) as avg FROM [%s]", "SELECT Sum([%s]) FROM [%s]",
                                              "SELECT StDev([%s]) FROM [%s]", "SELECT Var([%s]) FROM [%s]"};
    static const char* const withFilter[] = {
        "SELECT Max([%s]) FROM [%s] WHERE %s", "SELECT Min([%s]) FROM [%s] WHERE %s",
        "SELECT Avg([%s]) FROM [%s] WHERE %s", "SELECT Sum([%s]) FROM [%s] WHERE %s",
        "SELECT StDev([%s]) FROM [%s] WHERE %s", "SELECT Var([%s]) FROM [%s] WHERE %s"};
    // The modes 1 to 6 choose maximum, minimum, average, sum, deviation and variance, in the order
    // of the lists, so a list may not be reordered alone.
    if (mode < 1 || mode > 6)
        return nullptr;
    // The temporary table holds just the cursor's own records, so a filter is not applied to it
    // again.
    return (temporary ? onTemporary : filtered ? withFilter : plain)[mode - 1];
}

}  // namespace

QlString QlKdbPlusRecordset::GetStatisticTableName() const
{
    return m_pStatTable && m_pStatTable->IsOpen() ? m_pStatTable->GetName() : QlString();
}

void QlKdbPlusRecordset::DropStatisticTable()
{
    if (!m_pStatTable)
        return;
    try {
        // Only a table that was appended exists in the database and must be deleted there. Its
        // name is read before Close, because the deletion needs it afterwards.
        if (m_pStatTable->IsAppended()) {
            const QlString name = m_pStatTable->GetName();
            m_pStatTable->Close();
            QueryDataset()->GetDatabase()->DeleteTableDef(name);
        }
    } catch (const QlDaoException&) {
        // The table goes with the connection at the latest.
    }
    // Dropped whether or not the deletion worked, so the next statistic builds its table anew.
    m_pStatTable.reset();
    m_statColumns.clear();
}

bool QlKdbPlusRecordset::CreateStaticTable()
{
    // Built once and reused by later statistics until DropStatisticTable is called.
    if (m_pStatTable)
        return m_pStatTable->IsAppended();
    if (!RowsOpen())
        return false;
    QlDaoDatabase* db = QueryDataset()->GetDatabase();
    // Copying walks the whole cursor; its place is put back on success and on failure.
    const int index = m_nCurrentIndex, position = m_nPosition;
    std::unique_ptr<QlDaoTableDef> table(new QlDaoTableDef(db));
    try {
        table->CreateTemporary("Tmp");
        m_statColumns.clear();
        for (int c = 0; c < m_pRows->GetFieldCount(); ++c) {
            QlDaoFieldInfo info;
            m_pRows->GetFieldInfo(c, info);
            // Columns of other types are left out of the copy, so Statistic gives an empty result
            // for them.
            if ((info.type >= 1 && info.type <= 8) || info.type == 15) {
                QlDaoFieldInfo copy;
                copy.name = info.name;
                copy.type = info.type;
                copy.size = info.size;
                // A column named "table.field" keeps its field's name.
                const int dot = copy.name.Find('.');
                // "Roads.Width" has its point at 5 and becomes "Width". A point in the first place
                // is left alone.
                if (dot > 0)
                    copy.name = copy.name.Mid(dot + 1);
                bool twice = false;
                // Joined tables may bring the same name twice once the table's name is cut off.
                // The first column keeps it, and the later ones are not copied.
                for (const StatColumn& s : m_statColumns)
                    twice = twice || s.name.CompareNoCase(copy.name) == 0;
                if (twice)
                    continue;
                table->CreateField(copy);
                m_statColumns.push_back(StatColumn{c, copy.name});
            }
        }
        // A table with no columns is not appended; it goes away with the local pointer.
        if (m_statColumns.empty()) {
            m_statColumns.clear();
            return false;
        }
        table->Append();
        // Handed to the member as soon as it exists in the database, so that DropStatisticTable
        // can delete it if the copying fails.
        m_pStatTable = std::move(table);
        QlDaoRecordset rows(db);
        rows.Open(*m_pStatTable);
        // Walks the cursor itself, so the table gets the selected records and no others.
        for (bool on = WalkFirst(); on && !IsEOF(); on = WalkNext()) {
            rows.AddNew();
            for (const StatColumn& s : m_statColumns)
                rows.SetFieldValue(s.name, m_pRows->GetFieldValue(s.column));
            rows.Update();
        }
        rows.Close();
        WalkTo(index, position);
    } catch (const QlDaoException&) {
        // A half-filled table would give wrong figures to later calls, which reuse it without a
        // test.
        DropStatisticTable();
        WalkTo(index, position);
        return false;
    }
    return true;
}

QlVariant QlKdbPlusRecordset::Statistic(const QlString& field, QlStatisticMode mode)
{
    QlVariant result;
    // Each refusal gives an empty value, so the caller cannot tell it from a statistic without
    // rows.
    if (int(mode) < 1 || int(mode) > 6 || !IsCursorOpen() || !(m_queryDef.m_nOptions & QlQueryDef::Attribute))
        return result;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    // A selection made from the index or a window cannot be written as a condition over the
    // dataset's table. Such cursors are copied first, while a plain attribute query is reckoned on
    // the table directly.
    const bool temporary =
        (m_queryDef.m_nOptions & QlQueryDef::Geometry) || m_queryDef.m_nQueryType == QlQueryDef::Bounds;
    QlString table;
    if (temporary) {
        if (!CreateStaticTable())
            return result;
        table = GetStatisticTableName();
        // The field goes into the text: it must be a column of the table.
        bool known = false;
        for (const StatColumn& s : m_statColumns)
            known = known || s.name.CompareNoCase(field) == 0;
        if (!known)
            return result;
    } else {
        table = ds->GetTableName();
        // The table definition is tested first because HasTableField uses it without asking. The
        // name goes into the SQL text here too, so only an existing column is let through.
        if (!ds->GetTableDef() || !HasTableField(field))
            return result;
    }
    QlString filter = m_pRows ? m_pRows->GetFilter() : QlString();
    QlString sql;
    // All three texts are passed whatever the format; those without a condition have two places
    // and do not use the filter.
    sql.Format(StatisticFormat(int(mode), temporary, !filter.IsEmpty()), field.Cstr(), table.Cstr(), filter.Cstr());
    try {
        QlDaoRecordset rows(ds->GetDatabase());
        rows.Open(QlDaoRecordset::Dynaset, sql);
        // With no row in the answer the result stays empty.
        if (!rows.IsEOF())
            Ole2Ql(rows.GetFieldValue(0), result);
        rows.Close();
    } catch (const QlDaoException&) {
        return QlVariant();
    }
    return result;
}

bool QlKdbPlusRecordset::HasTableField(const QlString& field)
{
    // The caller must have made sure that the definition exists. If reading the fields fails, the
    // field counts as unknown.
    QlDaoTableDef* table = QueryDataset()->GetTableDef();
    try {
        for (int f = 0; f < table->GetFieldCount(); ++f) {
            QlDaoFieldInfo info;
            table->GetFieldInfo(f, info);
            if (info.name.CompareNoCase(field) == 0)
                return true;
        }
    } catch (const QlDaoException&) {
    }
    return false;
}

}  // namespace Qel
