// QlODBCRecordset: the values of the fields of linked tables, read by the
// key values of the current record.
#include "Base/QlLogFile.h"
#include "Base/QlTime.h"
#include "Engine/QlLinkItem.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cstring>

namespace Qel {

using ODBCVectorSql::LogState;

// The values come in the order of keys, which is the order in which FetchForeignKeysVal fills its
// parameters. After a false return, values may hold only the first few.
unsigned char QlODBCRecordset::GetForeignKeysVal(QlArray<QlString>& keys, QlArray<QlVariant>& values)
{
    values.RemoveAll();
    for (int i = 0; i < keys.GetSize(); ++i) {
        QlVariant value;
        const int k = FindColumn(keys[i]);
        if (k < 0 || !RefreshPos() || !ReadColumn(k, value))
            return false;
        values.Add(value);
    }
    return true;
}

// Runs on the linked recordset: the key values go into the buffers its parameters are bound to,
// the kept statement is executed again, and its first row becomes a block of one record. A
// parameter without a value is sent as null.
unsigned char QlODBCRecordset::FetchForeignKeysVal(QlArray<QlVariant>& values)
{
    if (m_aryLinkBinds.GetSize() == 0 || m_strSQL.IsEmpty())
        return false;
    // Each key value into its parameter's buffer, by the parameter's type.
    for (int i = 0; i < m_aryLinkBinds.GetSize(); ++i) {
        QlODBCBind& bind = m_aryLinkBinds[i];
        if (!bind.m_indicator)
            continue;
        if (i >= values.GetSize() || values[i].GetType() == QlVariant::VarNull || !bind.m_buffer) {
            *bind.m_indicator = SQL_NULL_DATA;
            continue;
        }
        const QlVariant& v = values[i];
        *bind.m_indicator = 0;
        switch (bind.m_fieldType) {
        case 4: { const int32_t x = v.ToInt(); std::memcpy(bind.m_buffer, &x, 4); break; }
        case 6: { const float x = static_cast<float>(v.ToDouble()); std::memcpy(bind.m_buffer, &x, 4); break; }
        case 7: { const double x = v.ToDouble(); std::memcpy(bind.m_buffer, &x, 8); break; }
        // The structure starts zeroed, so its fraction stays 0 and the key is sent in whole
        // seconds.
        case 23: {
            const QlTime t(v.ToDouble());
            SQL_TIMESTAMP_STRUCT s{};
            s.year = static_cast<SQLSMALLINT>(t.GetYear());
            s.month = static_cast<SQLUSMALLINT>(t.GetMonth());
            s.day = static_cast<SQLUSMALLINT>(t.GetDay());
            s.hour = static_cast<SQLUSMALLINT>(t.GetHour());
            s.minute = static_cast<SQLUSMALLINT>(t.GetMinute());
            s.second = static_cast<SQLUSMALLINT>(t.GetSecond());
            std::memcpy(bind.m_buffer, &s, sizeof s);
            break;
        }
        default: {
            const QlString text = v.ToString();
            // One byte is kept for the terminator: ten characters for a buffer of 8 leave 7 and
            // the '\0', by which SQL_NTS lets the driver find the end.
            const int n = std::min(text.GetLength(), bind.m_size - 1);
            std::memcpy(bind.m_buffer, text.Cstr(), static_cast<size_t>(std::max(n, 0)));
            static_cast<char*>(bind.m_buffer)[std::max(n, 0)] = '\0';
            *bind.m_indicator = SQL_NTS;
            break;
        }
        }
    }
    QlODBCConnection* c = GetConnection();
    m_cursor.SetConnection(c);
    if (!c || !m_cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 30023);
        return false;
    }
    bool ok = true;
    try {
        ResetBuffer();
        m_cursor.Prepare(m_strSQL);
        // Zeroed before the fetch, so that a 0 afterwards means that no row came.
        m_nRowsFetched = 0;
        m_cursor.InitRowset(1, &m_nRowsFetched, nullptr);
        m_cursor.Bind(m_aryParamBinds);
        m_cursor.Define(m_aryColumnBinds);
        m_cursor.Execute();
        m_cursor.Fetch();
        // The rowset has a single row, so the indicator of column k is element k.
        if (m_nRowsFetched == 0) {
            // No row of the key: every value null.
            for (int k = 0; k < m_aryColumnSlots.GetSize(); ++k)
                m_pIndicators[k] = SQL_NULL_DATA;
        }
    } catch (QlODBCException* e) {
        LogState(30023, e);
        delete e;
        ok = false;
    }
    m_cursor.Close();
    // A key without a row still counts as one record, whose fields read as null; only an error
    // leaves none.
    m_nRecordCount = ok ? 1 : 0;
    m_nCurrentPos = m_nBlockFirst = m_nBlockLast = 0;
    m_bBlockValid = ok;
    m_bOpen = true;
    return ok;
}

// Looks the field up by index when index is 0 or more, otherwise by name, where the first linked
// recordset that knows the name wins. answered turns true once that recordset is found and the
// keys are read, even if its fetch then fails.
bool QlODBCRecordset::LinkedValue(const QlString& name, int index, QlVariant& value, bool& answered)
{
    answered = false;
    QlArray<QlLinkItem>& links = m_queryDef.m_linkItems;
    int before = 0;
    for (int i = 0; i < m_aryLinkRecordsets.GetSize() && i < links.GetSize(); ++i) {
        QlRecordset* linked = m_aryLinkRecordsets[i];
        if (!linked)
            continue;
        const int count = linked->GetFieldCount();
        QlFieldInfo info;
        // Indices run on through the linked recordsets. With 3 and 4 fields, index 5 falls in the
        // second, where before is 3, and is read there as field 2.
        const bool holds = index >= 0 ? (index >= before && index < before + count)
                                      : linked->GetFieldInfo(name, info) != 0;
        if (!holds) {
            before += count;
            continue;
        }
        QlArray<QlVariant> keys;
        if (!GetForeignKeysVal(links[i].m_foreignKeys, keys))
            return false;
        answered = true;
        // Fetched anew on each call, so the linked row follows the current record.
        if (!linked->FetchForeignKeysVal(keys))
            return false;
        return index >= 0 ? linked->GetFieldValue(index - before, value) != 0
                          : linked->GetFieldValue(name, value) != 0;
    }
    return false;
}

}  // namespace Qel
