// QlOrcCacheRecordset: the attribute values, from the column caches or
// from the one-row query of the field list.
#include "OrcEngine/QlOrcCacheRecordset.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgClosed = 24186;
const int kMsgEmpty = 24050;
const int kMsgNoRecord = 29495;
const int kMsgNotInQuery = 24485;

// Strips case and outer blanks from both sides of a comparison, so " vnid " and "VNID" are equal
// for FieldListEntry.
std::string Upper(const QlString& text)
{
    QlString copy = text;
    copy.MakeUpper();
    copy.TrimLeft();
    copy.TrimRight();
    return copy.Cstr();
}

// A value the array fetch can hold: the read recordset's buffers take
// integers, doubles, texts and dates.
bool Cacheable(int fieldType)
{
    switch (QlOrcRecordset::GetOCIType(fieldType)) {
    case SQLT_INT:
    case SQLT_FLT:
    case SQLT_STR:
    case SQLT_ODT:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Finds the field-list entry a name refers to: the whole entry or its alias. For "Area*2 AS Size"
// the last " AS " is at 6, so the text from 10, "SIZE", is compared. Gives -1 for a blank name or
// no match.
int QlOrcCacheRecordset::FieldListEntry(const QlString& name) const
{
    const std::string wanted = Upper(name);
    if (wanted.empty())
        return -1;
    for (int i = 0; i < m_aryFieldNames.GetSize(); ++i) {
        const std::string entry = Upper(m_aryFieldNames[i]);
        if (entry == wanted)
            return i;
        // The last " AS " is taken because an expression may hold one itself: "CAST(X AS INT) AS
        // Y" has to give "Y".
        const size_t as = entry.rfind(" AS ");
        if (as == std::string::npos)
            continue;
        std::string alias = entry.substr(as + 4);
        alias.erase(0, alias.find_first_not_of(' '));
        if (alias == wanted)
            return i;
    }
    return -1;
}

// Values are served by name only; this overload leaves the variant untouched.
unsigned char QlOrcCacheRecordset::GetFieldValue(int, QlVariant&) { return 0; }

// A value comes from the column cache, from a cache filled on the spot, or from the one-row query,
// tried in that order. VnGeometry answers as an empty value and VnID comes from the current entry,
// so neither touches the database.
unsigned char QlOrcCacheRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    if (!m_bOpen) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    if (m_nRecordCount == 0) {
        QL_LOG(LogError, kMsgEmpty);
        return 0;
    }
    if (IsBOF() || IsEOF()) {
        QL_LOG(LogError, kMsgNoRecord);
        return 0;
    }
    if (name.CompareNoCase("VnGeometry") == 0) {
        value.Clear();
        return 1;
    }
    if (name.CompareNoCase("VnID") == 0) {
        value.Set(static_cast<int>(m_CurEntry.m_nID));
        return 1;
    }
    // Pass 0 looks in the cache and, on a miss, asks FillColumnValues; pass 1 looks again. A fill
    // that answers 1 without adding a column (a type that cannot be cached) misses twice, and one
    // that answers 0 breaks out; both end at the one-row query below.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < m_aryColumns.GetSize(); ++i)
            if (m_aryColumns[i].m_strName.CompareNoCase(name) == 0) {
                // The cached values are indexed by record position, as FillColumnValues placed
                // them, and the BOF/EOF test above keeps the index on a record.
                value = m_aryColumns[i].m_aryValues[m_nCurIndex];
                return 1;
            }
        if (pass == 0 && !FillColumnValues(name))
            break;
    }
    int column = -1;
    for (int i = 0; i < m_FieldInfos.GetSize() && column < 0; ++i)
        if (m_FieldInfos[i].m_strName.CompareNoCase(name) == 0)
            column = i;
    if (!m_bRowQuery || column < 0 || FieldListEntry(name) < 0) {
        QL_LOG(LogError, kMsgNotInQuery);
        return 0;
    }
    // The row buffer may still hold another record, so it has to be brought to the current one
    // before row 0 is read.
    FlushCurrentRecord();
    ReadColumn(column, 0, value);
    return 1;
}

// Reads one column for all records with a single query and files each value by the position of its
// VnID. An answer of 1 does not promise a cached column, so the caller has to look again.
unsigned char QlOrcCacheRecordset::FillColumnValues(const QlString& name)
{
    // Walks downwards so that a removal does not shift the indices still to be visited.
    for (int i = m_aryColumns.GetSize() - 1; i >= 0; --i)
        if (m_aryColumns[i].m_strName.CompareNoCase(name) == 0)
            m_aryColumns.RemoveAt(i);
    const int entry = FieldListEntry(name);
    if (entry < 0 || !m_bRowQuery)
        return 0;
    int field = -1;
    for (int i = 0; i < m_FieldInfos.GetSize() && field < 0; ++i)
        if (m_FieldInfos[i].m_strName.CompareNoCase(name) == 0)
            field = i;
    if (field < 0)
        return 0;
    if (!Cacheable(m_FieldInfos[field].m_nType))
        return 1;  // served by the one-row query

    QlOrcDatasetVector& dataset = *m_pOrcDataset;
    const QlString condition = BuildLTFilter();
    // The entry goes in as it was written, alias and expression included, so the server computes
    // it; VnID comes first because the loop below reads column 0 as the key.
    QlString sql = "Select VnID," + m_aryFieldNames[entry] + " From " + dataset.GetSchema() + "." +
                   dataset.GetTableName();
    // The condition is put in parentheses so that an OR inside it cannot escape the tile test.
    if (m_nTileID != 0) {
        sql += " WHERE VnLibTileID=:VnLibTileID";
        if (!condition.IsEmpty())
            sql += " AND ( " + condition + ")";
    } else if (!condition.IsEmpty()) {
        sql += " WHERE ( " + condition + ")";
    }
    sql += " ORDER by VNID";

    // The read recordset's statement, buffers and conversions, for the
    // two columns of the statement.
    QlOrcRecordset reader(m_pOrcDataset);
    reader.m_queryDef.m_nOptions = QlQueryDef::Attribute;
    // Bound by address, so this copy has to live until the statement has run.
    int32_t tile = m_nTileID;
    if (m_nTileID != 0)
        reader.m_aryBinds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &tile, "VnLibTileID"));
    QlColumnValues column;
    column.m_strName = name;
    try {
        const std::unordered_map<int32_t, int32_t>& positions = Positions();
        // One slot for each record; a record whose ID the query does not return keeps the slot as
        // it was sized.
        column.m_aryValues.SetSize(m_nRecordCount);
        reader.ExecuteAndDescribe(sql, reader.m_aryBinds);
        // The loop reads column 0 as the ID and column 1 as the value, so any other shape is
        // refused.
        if (reader.m_SelectFieldInfos.GetSize() != 2)
            return 0;
        reader.m_nGeoSize = 0;
        reader.m_nRowSize = reader.AttributeRowSize();
        reader.m_nFetchCount = std::clamp(m_nRecordCount, 1, static_cast<int>(ColumnBatch));
        reader.DefineColumns(true);
        reader.m_nFetchedCount = 0;
        // INT_MAX stands for a total not yet known; the loop takes any other value after a fetch
        // as the end of the rows.
        reader.m_nRecordCount = INT_MAX;
        QlVariant id;
        for (int first = 0;;) {
            reader.FetchWindow(first, reader.m_nFetchCount);
            const int got = reader.m_nBufferLast - reader.m_nBufferFirst + 1;
            for (int row = 0; row < got; ++row) {
                reader.ReadColumn(0, row, id);
                // A row whose ID this recordset does not hold is skipped, as it has no position to
                // go to.
                const auto at = positions.find(id.ToInt());
                if (at != positions.end())
                    reader.ReadColumn(1, row, column.m_aryValues[at->second]);
            }
            // Windows follow one another by what really arrived: with a fetch count of 100 and 230
            // rows, first goes 0, 100, 200, and the short window of 30 ends the loop.
            first += got;
            if (reader.m_nRecordCount != INT_MAX || got < reader.m_nFetchCount)
                break;
        }
    } catch (QlException&) {
        CheckError();
        return 0;
    } catch (std::bad_alloc&) {
        return 0;
    }
    // Added only after the last window, so a failure part-way leaves no half-filled column in the
    // cache.
    m_aryColumns.Add(column);
    return 1;
}

// Opens the one-row query with m_nBindID as its bound variable. FlushCurrentRecord later changes
// that member and executes again without binding anew.
unsigned char QlOrcCacheRecordset::PrepareFieldQuery(const QlString& sql)
{
    if (m_Cursor.IsOpen())
        m_Cursor.Close();
    // Cleared before anything can fail, so that a refused query leaves the row path switched off.
    m_bRowQuery = false;
    m_nBindID = m_CurEntry.m_nID;
    m_aryIDBind.RemoveAll();
    m_aryIDBind.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &m_nBindID, "VNID"));
    // Every column is an attribute here: a geometry column reads as empty
    // and takes no room.
    m_queryDef.m_nOptions = QlQueryDef::Attribute;
    if (!OpenOneRowQuery(sql, m_aryIDBind))
        return 0;
    // An indicator of -1 marks a null, so the columns read as empty until a row has been fetched.
    for (int i = 0; i < m_aryDefines.GetSize(); ++i)
        m_aryDefines[i].m_pIndicators[0] = -1;
    // The row comes when a value is first read from it.
    m_nFetchedID = 0;
    m_bRowQuery = true;
    return 1;
}

void QlOrcCacheRecordset::FlushCurrentRecord()
{
    if (!m_bRowQuery || m_nFetchedID == m_CurEntry.m_nID)
        return;
    // Buffer and indicators are reset before the fetch; otherwise an ID without a row would show
    // the values of the record before it.
    if (m_pRowBuffer)
        std::memset(m_pRowBuffer, 0, static_cast<size_t>(std::max(1, m_nRowSize)));
    for (int i = 0; i < m_aryDefines.GetSize(); ++i)
        m_aryDefines[i].m_pIndicators[0] = -1;
    // The statement reads the ID from this member, so it has to be set before Execute.
    m_nBindID = m_CurEntry.m_nID;
    try {
        m_Cursor.Execute(1, __FILE__, __LINE__);
        m_nFetchedID = m_nBindID;
    } catch (QlCursorDataException&) {
        // No row of that ID: its values read as empty.
        m_nFetchedID = m_nBindID;
    } catch (QlException&) {
        CheckError();
    }
}

}  // namespace Qel
