// The recordset's queries: the SELECT text, the selection of features, the
// access to the Jet rows, bounds and statistics.
#include "QlKdbPlusRecordset.h"

#include "Engine/QlDataset.h"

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
        QlArray<QlString> fields;
        for (int i = 0; i < def.m_fields.GetSize(); ++i)
            fields.Add(def.m_fields[i]);
        bool all = false;
        for (int i = 0; i < fields.GetSize() && !all; ++i) {
            QlString field = fields[i];
            field.TrimLeft();
            field.TrimRight();
            all = field.CompareNoCase(table + ".*") == 0;
        }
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
        for (int i = 0; i < fields.GetSize(); ++i)
            sql += fields[i] + (i + 1 < fields.GetSize() ? "," : " ");
    } else {
        sql += "* ";
    }

    if (def.m_joinItems.GetSize() > 0) {
        static const char* const formats[] = {"(%s INNER JOIN %s ON %s )", "(%s LEFT OUTER JOIN %s ON %s )",
                                              "(%s RIGHT OUTER JOIN %s ON %s )", "(%s FULL OUTER JOIN %s ON %s )"};
        QlString source = table;
        for (int i = 0; i < def.m_joinItems.GetSize(); ++i) {
            const QlJoinItem& item = def.m_joinItems[i];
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

}  // namespace Qel
