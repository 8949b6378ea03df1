// QlOrcRecordset: creation, the general SELECT and the clause pieces the
// statements share, the link recordsets, and what the read recordset
// leaves to the statements of other queries.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlJoinItem.h"
#include "Engine/QlLinkItem.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgUnknownQueryType = 24379;
const int kMsgCountFailed = 24383;
const int kMsgFetchFailed = 24384;
const int kMsgFieldsFailed = 24385;
const int kMsgNoIDs = 24386;
const int kMsgNoGeometry = 29399;
const int kMsgDatasetClosed = 29579;
const int kMsgNoOptions = 29655;
const int kMsgKeyWithoutBind = 39822;

bool IsPointType(int type) { return type == 1 || type == 101 || type == 137; }

// The OCI external type and value bytes of a link key of the field type; 0
// bytes for a type that is not bound.
int KeyBind(const QlFieldInfo& field, unsigned short& type)
{
    switch (static_cast<int>(field.m_nType)) {
    case 1:
    case 3:
    case 4:
        type = SQLT_INT;
        return 4;
    case 5:
    case 6:
    case 7:
    case 20:
        type = SQLT_FLT;
        return 8;
    case 8:
    case 22:
    case 23:
        type = SQLT_ODT;
        return static_cast<int>(sizeof(OCIDate));
    case 10:
    case 127:
        type = SQLT_STR;
        return field.m_nSize + 2;
    case 12:
        type = SQLT_STR;
        return 3490;
    default:
        return 0;
    }
}

}  // namespace

// ---- Creation -------------------------------------------------------------------------------

unsigned char QlOrcRecordset::Create(const QlQueryDef& query)
{
    m_queryDef = query;
    // Qualified fields of a link item's table go to that item.
    QlArray<QlString>& fields = m_queryDef.m_fields;
    QlArray<QlLinkItem>& links = m_queryDef.m_linkItems;
    if (links.GetSize() > 0)
        for (int i = fields.GetSize() - 1; i >= 0; --i) {
            if (fields[i].Find('.') <= 0)
                continue;
            QlString upper = fields[i];
            upper.MakeUpper();
            for (int l = 0; l < links.GetSize(); ++l) {
                QlString table = links[l].m_strForeignTable + ".";
                table.MakeUpper();
                if (upper.Find(table) >= 0) {
                    links[l].m_fields.Add(fields[i]);
                    fields.RemoveAt(i, 1);
                    break;
                }
            }
        }
    Close();
    m_nRecordCount = 0;
    m_nCurrentPos = m_nBufferFirst = m_nBufferLast = -1;
    m_strFilter.Empty();
    m_strFromClause.Empty();
    m_aryBinds.RemoveAll();
    if (!m_pOrcDataset || !m_pOrcDataset->IsOpen()) {
        QL_LOG(LogError, kMsgDatasetClosed);
        return 0;
    }
    m_FieldInfos.RemoveAll();
    m_aryFieldNames.RemoveAll();
    if (m_queryDef.m_nOptions <= 0) {
        QL_LOG(LogError, kMsgNoOptions);
        return 0;
    }
    if (HasGeometry() && !m_pOrcDataset->HasGeometry()) {
        QL_LOG(LogError, kMsgNoGeometry);
        return 0;
    }
    if (!InitFields()) {
        QL_LOG(LogError, kMsgFieldsFailed);
        return 0;
    }
    // A filter that does not convert is refused rather than used in part.
    QlString& filter = m_queryDef.m_strFilter;
    if (!filter.IsEmpty() && filter.GetCharset() != m_pOrcDataset->GetCharset() &&
        !filter.ChangeCharset(m_pOrcDataset->GetCharset())) {
        QL_LOG(LogError, kMsgFieldsFailed);
        return 0;
    }
    if (HasGeometry())
        m_nGeoSize = m_pOrcDataset->GetMaxGeoSize();
    unsigned char created = 0;
    switch (m_queryDef.m_nQueryType) {
    case QlQueryDef::General:
        created = CreateWithGeneral(m_queryDef);
        break;
    case QlQueryDef::Bounds:
        created = CreateWithBounds(m_queryDef.m_bounds, m_queryDef.m_nOptions, m_queryDef.m_nMode);
        break;
    case QlQueryDef::IDs:
        if (m_queryDef.m_ids.GetSize() == 0) {
            QL_LOG(LogError, kMsgNoIDs);
            return 0;
        }
        if (m_queryDef.m_strKeyField.IsEmpty())
            m_queryDef.m_strKeyField = "VnID";
        created = CreateWithIDs(m_queryDef.m_ids.GetData(), m_queryDef.m_ids.GetSize(), m_queryDef.m_nOptions,
                                m_queryDef.m_nMode, m_queryDef.m_strKeyField, 0);
        break;
    default:
        QL_LOG(LogError, kMsgUnknownQueryType);
        return 0;
    }
    if (!created)
        return 0;
    m_bOpen = 1;
    return 1;
}

unsigned char QlOrcRecordset::CreateWithGeneral(const QlQueryDef&)
{
    const QlString sql = BuildGeneralSQL();
    m_nRecordCount = ExecuteCounted(sql);
    if (m_nRecordCount < 0) {
        QL_LOG(LogError, kMsgCountFailed);
        return 0;
    }
    return OpenCounted(sql, true);
}

unsigned char QlOrcRecordset::Create2(QlLinkItem& link)
{
    if (!m_pOrcDataset)
        return 0;
    QlQueryDef query;
    query.m_fields = link.m_fields;
    query.m_strFilter = link.m_strFilter;
    query.m_nQueryType = QlQueryDef::General;
    query.m_nCursorType = QlQueryDef::OpenStatic;
    query.m_nOptions = QlQueryDef::Attribute;
    m_queryDef = query;
    m_aryBinds.RemoveAll();
    InitFields();
    QlString sql = BuildGeneralSQL();
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    FreeLinkBinds();
    QlString keys;
    for (int k = 0; k < link.m_primaryKeys.GetSize(); ++k) {
        const QlFieldInfo* field = nullptr;
        for (int f = 0; f < fields.GetSize() && !field; ++f)
            if (fields[f].m_strName.CompareNoCase(link.m_primaryKeys[k]) == 0)
                field = &fields[f];
        if (!field)
            continue;
        unsigned short type = 0;
        const int size = KeyBind(*field, type);
        if (size <= 0) {
            // A key that cannot be bound stays out of the statement.
            QL_LOG_TEXT(LogError, kMsgKeyWithoutBind, field->m_strName);
            continue;
        }
        QlString condition;
        condition.Format(" %s=:PrimaryKeys and", field->m_strName.Cstr());
        keys += condition;
        QlOCIBind bind(0, type, m_aryLinkBinds.GetSize() + 1, size, nullptr, new unsigned char[size](),
                       field->m_strName);
        m_aryLinkBinds.Add(bind);
    }
    if (!keys.IsEmpty()) {
        sql += m_strFilter.IsEmpty() ? " Where " : " and ";
        sql += keys;
        sql.TrimRight("and ");
    }
    m_nRecordCount = 0;
    return FetchData2(sql);
}

unsigned char QlOrcRecordset::PrepareLink()
{
    m_aryLinkRecordsets.RemoveAll();
    const QlArray<QlLinkItem>& links = m_queryDef.m_linkItems;
    for (int l = 0; l < links.GetSize(); ++l)
        m_aryLinkRecordsets.Add(nullptr);
    for (int l = 0; l < links.GetSize(); ++l) {
        QlLinkItem item = links[l];
        m_pOrcDataset->U_CreateLinkDatasource(item.m_connection);
        const QlArray<QlDataSource*>& sources = m_pOrcDataset->m_linkDatasources;
        for (int s = 0; s < sources.GetSize(); ++s) {
            if (!(sources[s]->GetConnectionInfo() == item.m_connection))
                continue;
            auto* foreign = dynamic_cast<QlDatasetVector*>(sources[s]->GetDataset(item.m_strForeignTable));
            if (foreign && foreign->Open())
                m_aryLinkRecordsets[l] = foreign->Query2(item);
            break;
        }
    }
    return 1;
}

// ---- The general statement ------------------------------------------------------------------

unsigned char QlOrcRecordset::IsEnableGranule()
{
    if (!m_pOrcDataset)
        return 0;
    if (IsPointType(m_pOrcDataset->GetType()))
        return m_queryDef.m_nMode == QlQueryDef::GeneralQuery;
    return 1;
}

QlString QlOrcRecordset::BuildLTFilter()
{
    QlString filter;
    if (!m_pOrcDataset || !m_pOrcDataset->HasFlag(0x20))
        return filter;
    auto* source = static_cast<QlOrcDataSource*>(m_pOrcDataset->GetDataSource());
    const int user = source ? source->GetLoggedUserID() : 0;
    const QlString table = m_pOrcDataset->GetTableName();
    const char* t = table.Cstr();
    if (user >= 1)
        filter.Format(" ((%s.VnID>0 AND ((%s.VnCheckedUserID = %d AND %s.VnEditState = 0) OR (%s.VnCheckedUserID <> "
                      "%d)))   OR (%s.VnID<0 AND %s.VncheckedUserID = %d)) ",
                      t, t, user, t, t, user, t, t, user);
    else
        filter.Format(" %s.VnID>0 ", t);
    return filter;
}

QlString QlOrcRecordset::BuildGeneralSQL()
{
    const QlString lt = BuildLTFilter();
    CheckFields(m_aryFieldNames);
    QlString sql = "Select ";
    if (!HasGeometry())
        for (int i = m_aryFieldNames.GetSize() - 1; i >= 0; --i) {
            QlString entry = m_aryFieldNames[i];
            entry.TrimLeft();
            entry.MakeUpper();
            if (entry.Find("VNGEOMETRY") == 0 || entry.Find(".VNGEOMETRY") > 0)
                m_aryFieldNames.RemoveAt(i, 1);
        }
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    for (int i = 0; i < m_aryFieldNames.GetSize(); ++i) {
        bool longBinary = false;
        for (int f = 0; f < fields.GetSize() && !longBinary; ++f)
            longBinary = fields[f].m_nType == QlFieldInfo::LongBinary &&
                         fields[f].m_strName.CompareNoCase(m_aryFieldNames[i]) == 0;
        if (!longBinary)
            sql += m_aryFieldNames[i] + ",";
    }
    sql.TrimRight(',');

    sql += FromPiece(QlString());
    QlString where = InnerJoinConditions();
    if (!m_queryDef.m_strFilter.IsEmpty()) {
        if (!where.IsEmpty())
            where = "(" + where + ") AND ";
        where += " (" + m_queryDef.m_strFilter + ") ";
    }
    auto add = [&where](const QlString& condition) {
        if (!where.IsEmpty())
            where += " AND ";
        where += condition;
    };
    const QlString sequence = SequenceCondition();
    if (!sequence.IsEmpty())
        add(sequence);
    if (!lt.IsEmpty())
        add(" (" + lt + ") ");
    const QlString granule = GranuleCondition();
    if (!granule.IsEmpty())
        add(granule);
    if (!where.IsEmpty())
        sql += " WHERE (" + where + ") ";
    m_strFilter = where;
    if (!m_queryDef.m_strGroupBy.IsEmpty())
        sql += " " + m_queryDef.m_strGroupBy + " ";
    if (!m_queryDef.m_strSort.IsEmpty())
        sql += " " + m_queryDef.m_strSort + " ";
    return VersionRewrite(sql);
}

// ---- Clause pieces the statements share -------------------------------------------------

QlString QlOrcRecordset::FromPiece(const QlString& derived) const
{
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const QlArray<QlJoinItem>& joins = m_queryDef.m_joinItems;
    QlString sql, piece;
    // The table, the outer joins in ANSI form, the derived table, then the
    // inner joins' tables, whose conditions go to the WHERE text.
    // Over a version's view a blank after the table lets the view name it
    // before a comma.
    const QlDataSource* source = m_pOrcDataset->GetDataSource();
    const bool versioned = m_pOrcDataset->HasFlag(0x40000) && source && source->GetDataversionID() > 0;
    piece.Format(versioned ? " FROM %s.%s " : " FROM %s.%s", schema.Cstr(), table.Cstr());
    sql += piece;
    for (int j = 0; j < joins.GetSize(); ++j) {
        const QlJoinItem& join = joins[j];
        if (join.m_nJoinType == QlJoinItem::InnerJoin)
            continue;
        const char* kind = join.m_nJoinType == QlJoinItem::LeftJoin    ? "LEFT"
                           : join.m_nJoinType == QlJoinItem::RightJoin ? "RIGHT"
                                                                       : "FULL";
        piece.Format(" %s JOIN %s.%s ON (%s)", kind, schema.Cstr(), join.m_strForeignTable.Cstr(),
                     join.m_strJoinFilter.IsEmpty() ? "1=1" : join.m_strJoinFilter.Cstr());
        sql += piece;
    }
    if (!derived.IsEmpty())
        sql += "," + derived;
    for (int j = 0; j < joins.GetSize(); ++j)
        if (joins[j].m_nJoinType == QlJoinItem::InnerJoin) {
            piece.Format(",%s.%s", schema.Cstr(), joins[j].m_strForeignTable.Cstr());
            sql += piece;
        }
    if (joins.GetSize() > 0)
        sql += " ";
    return sql;
}

QlString QlOrcRecordset::InnerJoinConditions() const
{
    QlString where;
    bool first = true;
    const QlArray<QlJoinItem>& joins = m_queryDef.m_joinItems;
    for (int j = 0; j < joins.GetSize(); ++j)
        if (joins[j].m_nJoinType == QlJoinItem::InnerJoin) {
            if (!first)
                where += " and ";
            where += joins[j].m_strJoinFilter + " ";
            first = false;
        }
    return where;
}

QlString QlOrcRecordset::SequenceCondition() const
{
    QlString condition;
    if (!m_pOrcDataset->HasFlag(0x08))
        return condition;
    // The default time 0, like -1, selects the current records.
    const double day = m_queryDef.m_sequenceTime.GetTime();
    if (day == -1.0 || day == 0.0) {
        condition.Format(" (%s=0) ", "VnSequenceState");
    } else {
        const QlString t =
            m_queryDef.m_sequenceTime.Format("%Y-%m-%d") + " " + m_queryDef.m_sequenceTime.Format("%H:%M:%S");
        condition.Format(" (%s<=to_date('%s','YYYY-MM-DD HH24:MI:SS') and %s>=to_date('%s','YYYY-MM-DD "
                         "HH24:MI:SS')) ",
                         "VnSequenceStart", t.Cstr(), "VnSequenceEnd", t.Cstr());
    }
    return condition;
}

QlString QlOrcRecordset::GranuleCondition()
{
    QlString condition;
    if (!(m_queryDef.m_dGranule > 0) || !IsEnableGranule())
        return condition;
    m_dGranule = m_queryDef.m_dGranule;
    condition.Format(" (%s.VnGranule > :Granule) ", m_pOrcDataset->GetTableName().Cstr());
    m_aryBinds.Add(QlOCIBind(0, SQLT_FLT, m_aryBinds.GetSize() + 1, 8, nullptr, &m_dGranule, "Granule"));
    return condition;
}

QlString QlOrcRecordset::VersionRewrite(const QlString& statement)
{
    // A sort at the end orders a version's view, a union, as a whole.
    QlString sql = statement, sort;
    if (!m_queryDef.m_strSort.IsEmpty()) {
        const QlString tail = " " + m_queryDef.m_strSort + " ";
        if (statement.GetLength() > tail.GetLength() && statement.Right(tail.GetLength()) == tail) {
            sql = statement.Left(statement.GetLength() - tail.GetLength());
            sort = tail;
        }
    }
    const QlString out = m_pOrcDataset->ReplaceTNameByVName(sql);
    // The copy over the version's table repeats the statement's
    // placeholders: their values are bound once more after the first.
    if (out != sql) {
        const int n = m_aryBinds.GetSize();
        for (int i = 0; i < n; ++i) {
            QlOCIBind bind = m_aryBinds[i];
            bind.m_nPosition += n;
            m_aryBinds.Add(bind);
        }
    }
    return out + sort;
}

unsigned char QlOrcRecordset::OpenEmpty(const QlString& sql, bool executed)
{
    // No row: the statement executed, its columns described.
    try {
        if (!executed)
            ExecuteAndDescribe(sql, m_aryBinds);
    } catch (QlException&) {
        CheckError();
        m_Cursor.Close();
        return 0;
    }
    m_FieldInfos.Append(m_LongFieldInfos);
    m_nCurrentPos = -1;
    return 1;
}

unsigned char QlOrcRecordset::OpenCounted(const QlString& sql, bool executed)
{
    if (m_nRecordCount == 0)
        return OpenEmpty(sql, executed);
    if (!FetchData(sql, executed)) {
        QL_LOG(LogError, kMsgFetchFailed);
        return 0;
    }
    m_nCurrentPos = 0;
    PrepareLink();
    return 1;
}

}  // namespace Qel
