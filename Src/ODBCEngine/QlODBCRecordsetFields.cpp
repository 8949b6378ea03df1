// QlODBCRecordset: the select list of a query, the system columns geometry
// reading needs, and the description of the result columns, own and linked.
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRecordset.h"

namespace Qel {

namespace {

// The position of a name is its value in the enum below, and CheckFields tracks these columns in
// an array of 14 flags. A name added, removed or moved here needs the same change in the enum and
// in that size.
const char* const kSystemColumns[14] = {"VnID",    "VnGeometry", "VnLength", "VnArea", "VnPerimeter",
                                        "VnSdriW", "VnSdriE",    "VnSdriN",  "VnSdriS", "VnX",
                                        "VnY",     "VnZ",        "VnGeoType", "VnGranule"};
// Indexes into kSystemColumns, so the order must match it: cW is 5 and picks "VnSdriW".
enum { cID, cGeometry, cLength, cArea, cPerimeter, cW, cE, cN, cS, cX, cY, cZ, cGeoType, cGranule };

// Matched as substrings of an uppercased entry, hence the capitals. The bracket keeps a plain
// column such as COUNTRY from passing for COUNT.
const char* const kAggregates[7] = {"MAX(", "MIN(", "SUM(", "VAR(", "AVG(", "STDEV(", "COUNT("};

}  // namespace

// Rebuilds m_arySelectFields from the query definition and the dataset's fields. Without a dataset
// the list stays empty, and that still counts as success.
bool QlODBCRecordset::InitFields()
{
    m_arySelectFields.RemoveAll();
    if (!m_pDataset)
        return true;
    const QlString table = m_pDataset->GetTableName();
    const bool wantsGeometry = (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
    QlArray<QlString> main, tail;
    // Divides a dataset's fields over two lists. When geometry is wanted, geo fields other than
    // VnGeometry go to tail, which is appended after the loop, so they end up behind even those
    // entries the query names after a "*".
    auto split = [&](const QlFieldInfos& infos) {
        for (int i = 0; i < infos.GetSize(); ++i) {
            const QlFieldInfo& info = infos[i];
            const QlString entry = table + "." + info.m_strName;
            if (info.IsGeoField() && wantsGeometry && info.m_strName.CompareNoCase("VnGeometry") != 0)
                tail.Add(entry);
            else
                main.Add(entry);
        }
    };
    const QlArray<QlString>& fields = m_queryDef.m_fields;
    if (fields.GetSize() > 0) {
        for (int i = 0; i < fields.GetSize(); ++i) {
            QlString entry = fields[i];
            entry.TrimLeft();
            entry.TrimRight();
            // Only a bare star or this table's own star is expanded. A star on another table, or
            // an expression, goes into the list as written, apart from the trimmed ends.
            if (entry == "*" || entry.CompareNoCase(table + ".*") == 0) {
                QlFieldInfos infos;
                m_pDataset->GetFieldInfos(infos, false);
                split(infos);
            } else {
                main.Add(entry);
            }
        }
    } else {
        QlFieldInfos infos;
        m_pDataset->GetFieldInfos(infos, (m_queryDef.m_nOptions & QlQueryDef::Attribute) == 0);
        split(infos);
    }
    main.Append(tail);

    QlString pattern;
    // Uppercased because the entries are compared as uppercase copies: for table roads this gives
    // ROADS.VNID. The entries in main keep their own spelling.
    pattern.Format("%s.VnID", table.Cstr());
    pattern.MakeUpper();
    bool hasID = false;
    for (int i = 0; i < main.GetSize(); ++i) {
        QlString entry = main[i];
        entry.MakeUpper();
        if (entry == "VNID" || entry == pattern) {
            hasID = true;
            break;
        }
        if (m_queryDef.m_strGroupBy.IsEmpty())
            for (const char* aggregate : kAggregates)
                if (entry.Find(aggregate) >= 0)
                    m_bAggregate = true;
    }
    // VnID is put in front only when the query names no fields itself. An explicit list is left as
    // given, and with grouping or an aggregate an added ID column would not fit the statement.
    if (!hasID && m_queryDef.m_strGroupBy.IsEmpty() && !m_bAggregate && fields.GetSize() == 0 &&
        m_pDataset->GetType() != 153)
        m_arySelectFields.Add(pattern);
    m_arySelectFields.Append(main);
    return true;
}

// Completes the caller's list in place with the system columns that the dataset type needs for
// reading geometry. Without the Geometry option or a dataset the list is left untouched.
void QlODBCRecordset::CheckFields(QlArray<QlString>& fields)
{
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry) || !m_pDataset)
        return;
    const QlString table = m_pDataset->GetTableName();
    const QlString prefix = table + ".";
    bool found[14] = {};
    for (int i = 0; i < fields.GetSize(); ++i) {
        QlString entry = fields[i];
        entry.TrimLeft();
        entry.TrimRight();
        fields[i] = entry;
        for (int k = 0; k < 14; ++k) {
            if (found[k])
                continue;
            // A column counts as present under its plain or table-qualified name, in either case.
            // An expression around it, such as MAX(VnX), does not count.
            if (entry.CompareNoCase(kSystemColumns[k]) == 0 || entry.CompareNoCase(prefix + kSystemColumns[k]) == 0)
                found[k] = true;
        }
    }
    // In a join another table may have system columns of the same names, and a bare name would
    // then be ambiguous.
    const bool qualified = m_queryDef.m_joinItems.GetSize() > 0;
    auto name = [&](int k) { return qualified ? prefix + kSystemColumns[k] : QlString(kSystemColumns[k]); };
    auto add = [&](std::initializer_list<int> columns) {
        for (int k : columns)
            if (!found[k])
                fields.Add(name(k));
    };
    const int type = m_pDataset->GetType();
    // Types not listed here get no extra columns in this step, only the ID and geometry below. As
    // an example, type 1 with the list {NAME} ends as VnID, NAME, VnX, VnY.
    switch (type) {
    case 5: add({cW, cN, cE, cS, cArea, cPerimeter, cGranule}); break;
    case 3: case 103: add({cW, cN, cE, cS, cLength, cGranule}); break;
    case 1: add({cX, cY}); break;
    case 101: case 137: add({cX, cY, cZ}); break;
    case 149: add({cW, cN, cE, cS, cGeoType}); break;
    case 7: add({cW, cN, cE, cS}); break;
    default: break;
    }
    // A missing ID goes to the front and shifts the other entries by one; one already in the list
    // stays where it is.
    if (!found[cID])
        fields.InsertAt(0, name(cID));
    // These three types get coordinate columns above instead of the geometry column.
    if (type != 1 && type != 101 && type != 137 && !found[cGeometry])
        fields.Add(name(cGeometry));
}

// Describes the result columns as the cursor reports them, so it needs a cursor that already has a
// statement. Caption and required flag come from the dataset where a name matches.
bool QlODBCRecordset::OrganiseFields(QlODBCCursor& cursor, QlFieldInfos& infos)
{
    if (!cursor.GetStatement()) {
        QL_LOG(LogError, 24380);
        return false;
    }
    infos.RemoveAll();
    QlFieldInfos own;
    if (m_pDataset)
        m_pDataset->GetFieldInfos(own, false);
    // A "*" select list gives as many columns as the statement has.
    int columns = m_arySelectFields.GetSize();
    SQLSMALLINT count = 0;
    // If the driver cannot give a count, the length of the select list stands.
    if (QlSqlOk(SQLNumResultCols(static_cast<SQLHSTMT>(cursor.GetStatement()), &count)))
        columns = count;
    // Zero-based, with -1 for no such column; the loop below counts from 1, as ODBC does.
    m_nBase64Column = -1;
    const QlODBCConnection* c = GetConnection();
    const bool base64 = c && !c->GetDialect().LongBinaryBase64("VnGeometry").empty();
    for (int column = 1; column <= columns; ++column) {
        QlString name;
        short type = 0, precision = 0, scale = 0, nullable = 0;
        unsigned long size = 0;
        cursor.GetFieldInfo(static_cast<unsigned short>(column), name, type, size, precision, scale, nullable);
        if (base64 && type != 11 && name.CompareNoCase("VnGeometry") == 0 && m_nBase64Column < 0) {
            // The geometry as the dialect's base64 text (SelectList): the
            // long binary column it reads, for the callers.
            m_nBase64Column = column - 1;
            c->GetDialect().DescribeType(SQL_LONGVARBINARY, size, type, size, precision);
        }
        QlFieldInfo info;
        info.m_strName = name;
        info.m_nType = static_cast<QlFieldInfo::FieldType>(type);
        info.m_nSize = static_cast<int32_t>(size);
        info.m_nPrecision = precision;
        info.m_nScale = scale;
        info.m_strCaption = name;
        info.m_bRequired = false;
        // A computed or renamed column finds no match here and keeps its own name as caption. Type
        // and size stay those of the cursor even on a match.
        for (int f = 0; f < own.GetSize(); ++f) {
            if (own[f].m_strName.CompareNoCase(name) == 0) {
                info.m_strCaption = own[f].m_strCaption;
                info.m_bRequired = own[f].m_bRequired;
                break;
            }
        }
        infos.Add(info);
    }
    // Appended last, so that the positions of the statement's own columns do not move.
    infos.Append(m_aryExtraFieldInfos);
    return true;
}

int QlODBCRecordset::GetFieldCount()
{
    int count = m_aryFieldInfos.GetSize();
    for (int i = 0; i < m_aryLinkRecordsets.GetSize(); ++i)
        if (m_aryLinkRecordsets[i])
            count += m_aryLinkRecordsets[i]->GetFieldCount();
    return count;
}

// Own fields come first, then those of each linked recordset in turn, the same order by which the
// index overload counts.
unsigned char QlODBCRecordset::GetFieldInfos(QlFieldInfos& infos)
{
    infos.RemoveAll();
    infos.Append(m_aryFieldInfos);
    for (int i = 0; i < m_aryLinkRecordsets.GetSize(); ++i) {
        if (!m_aryLinkRecordsets[i])
            continue;
        QlFieldInfos linked;
        if (m_aryLinkRecordsets[i]->GetFieldInfos(linked))
            infos.Append(linked);
    }
    return true;
}

// Takes an index over own and linked fields together. With 5 own fields and links of 3 and 4,
// index 9 leaves 4 after the own fields, then 1 after the first link, so it is field 1 of the
// second link.
unsigned char QlODBCRecordset::GetFieldInfo(int index, QlFieldInfo& info)
{
    if (index < 0)
        return false;
    if (index < m_aryFieldInfos.GetSize()) {
        info = m_aryFieldInfos[index];
        return true;
    }
    int rest = index - m_aryFieldInfos.GetSize();
    for (int i = 0; i < m_aryLinkRecordsets.GetSize(); ++i) {
        QlRecordset* linked = m_aryLinkRecordsets[i];
        if (!linked)
            continue;
        const int count = linked->GetFieldCount();
        if (rest < count)
            return linked->GetFieldInfo(rest, info);
        rest -= count;
    }
    return false;
}

// Own fields are searched before linked ones, so on a duplicate name the own field wins. If
// nothing matches, info keeps its former content.
unsigned char QlODBCRecordset::GetFieldInfo(const QlString& name, QlFieldInfo& info)
{
    for (int i = 0; i < m_aryFieldInfos.GetSize(); ++i) {
        if (m_aryFieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            info = m_aryFieldInfos[i];
            return true;
        }
    }
    for (int i = 0; i < m_aryLinkRecordsets.GetSize(); ++i) {
        if (!m_aryLinkRecordsets[i])
            continue;
        QlFieldInfos linked;
        m_aryLinkRecordsets[i]->GetFieldInfos(linked);
        for (int f = 0; f < linked.GetSize(); ++f) {
            if (linked[f].m_strName.CompareNoCase(name) == 0) {
                info = linked[f];
                return true;
            }
        }
    }
    return false;
}

}  // namespace Qel
