// QlOrcRecordset: aggregates over the recordset's records, run by
// statements of their own: the statistics of a field and the bounds of the
// records from their stored bounds columns.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcEditRecordset.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoBounds = 30041;
const int kMsgNoGeometry = 24179;

// The most columns an aggregate statement reads.
const int kMostAggregates = 6;

// The aggregate functions of the statistic modes 1 to 6.
const char* const kAggregates[] = {"Max", "MIN", "AVG", "SUM", "STDDEV", "VARIANCE"};

enum class ResultKind { None, Integer, Real };

ResultKind KindOf(int fieldType)
{
    switch (fieldType) {
    case QlFieldInfo::Boolean:
    case QlFieldInfo::Byte:
    case QlFieldInfo::Int16:
    case QlFieldInfo::Int32:
    case QlFieldInfo::BigInt:
        return ResultKind::Integer;
    case QlFieldInfo::Currency:
    case QlFieldInfo::Single:
    case QlFieldInfo::Double:
    case QlFieldInfo::Numeric:
    case QlFieldInfo::Decimal:
    case QlFieldInfo::Float:
        return ResultKind::Real;
    default:
        return ResultKind::None;
    }
}

// A whole number toward zero: a 32-bit integer where it fits, else a 64-bit
// one, else (out of range, not finite) the double itself.
QlVariant Truncated(double value)
{
    if (!std::isfinite(value))
        return QlVariant(value);
    const double whole = std::trunc(value);
    if (whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())
        return QlVariant(static_cast<int>(whole));
    if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)
        return QlVariant(static_cast<long long>(whole));
    return QlVariant(value);
}

bool IsPoint3D(int type) { return type == 101 || type == 137; }

}  // namespace

bool QlOrcRecordset::HeldIDs(QlArray<int>&) { return false; }

bool QlOrcEditRecordset::HeldIDs(QlArray<int>& ids)
{
    ids = m_aryIDs;
    return true;
}

bool QlOrcRecordset::RecordsClause(QlString& clause, bool& bound)
{
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    bound = false;
    if (!m_strFilter.IsEmpty()) {
        // The WHERE text carries the statement's placeholders and may name
        // its joined and derived tables: then the records are those of the
        // statement's identifiers, so that the tables it joins leave the
        // caller's field names alone.
        const QlString from = FromPiece(m_strFromClause);
        clause.Format(" From %s.%s", schema.Cstr(), table.Cstr());
        if (m_strFromClause.IsEmpty() && m_queryDef.m_joinItems.GetSize() == 0)
            clause += " Where " + m_strFilter;
        else
            clause += " Where " + table + ".VnID in (Select " + table + ".VnID" + from + " Where " + m_strFilter + ")";
        bound = m_aryBinds.GetSize() > 0;
        return true;
    }
    clause.Format(" From %s.%s", schema.Cstr(), table.Cstr());
    // Records chosen by a list of IDs: the IDs query's, or those a bounds
    // query collected from the R-tree. They are matched through the
    // temporary ID table held, else one taken and filled for the purpose.
    const bool byIDs = m_queryDef.m_nQueryType == QlQueryDef::IDs;
    QlArray<int> ids;
    if (m_nTempTableID < 0) {
        if (byIDs)
            ids = m_queryDef.m_ids;
        else if (m_queryDef.m_nQueryType != QlQueryDef::Bounds || !HeldIDs(ids))
            return true;
        if (!AddIDsToTempTable(ids.GetData(), ids.GetSize())) {
            ReleaseTempTable();
            return false;
        }
    }
    QlString tmp, where;
    tmp.Format("VnID_tmp%d", static_cast<int>(m_nTempTableID));
    const char* s = schema.Cstr();
    // The IDs of an IDs query stand for their working copies too.
    if (m_pOrcDataset->HasFlag(0x20) && (byIDs || ids.GetSize() == 0))
        where.Format(" WHERE ( VNID in(Select VNID from %s.%s) or -VNID in(Select VNID from %s.%s) ) ", s, tmp.Cstr(),
                     s, tmp.Cstr());
    else
        where.Format(" WHERE ( VNID in(Select VNID from %s.%s)) ", s, tmp.Cstr());
    clause += where;
    return true;
}

bool QlOrcRecordset::RunAggregates(const QlString* functions, const QlString* columns, int count, double* values,
                                   short* indicators)
{
    if (!m_pOrcDataset || !m_pConnection || count < 1 || count > kMostAggregates)
        return false;
    QlString clause;
    bool bound = false;
    if (!RecordsClause(clause, bound))
        return false;
    QlString sql = "Select ";
    for (int i = 0; i < count; ++i)
        sql += (i ? "," : "") + functions[i] + "(" + columns[i] + ")";
    sql += clause;
    // Over a current data version the records are the statement's rows
    // rewritten for it: the aggregates are taken over them.
    QlString inner = "Select ";
    for (int i = 0; i < count; ++i) {
        QlString column;
        column.Format("%s(%s) VnAggregate%d", i ? "," : "", columns[i].Cstr(), i);
        inner += column;
    }
    inner += clause;
    const QlString rewritten = m_pOrcDataset->ReplaceTNameByVName(inner);
    if (rewritten != inner) {
        sql = "Select ";
        for (int i = 0; i < count; ++i) {
            QlString column;
            column.Format("%s%s(VnAggregate%d)", i ? "," : "", functions[i].Cstr(), i);
            sql += column;
        }
        sql += " From (" + rewritten + ") VnAggregates";
    }
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        if (bound)
            cursor.Bind(m_aryBinds);
        for (int i = 0; i < count; ++i) {
            indicators[i] = -1;
            cursor.DefineByPos(i + 1, &values[i], 8, &indicators[i], SQLT_FLT);
        }
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

QlVariant QlOrcRecordset::Statistic(const QlString& field, QlStatisticMode mode)
{
    ResultKind kind = ResultKind::None;
    QlFieldInfo info;
    if (GetFieldInfo(field, info))
        kind = KindOf(info.m_nType);
    const QlVariant zero = kind == ResultKind::Real ? QlVariant(0.0) : QlVariant(0);
    const int m = static_cast<int>(mode);
    if (m < 1 || m > 6)
        return zero;
    const QlString function = kAggregates[m - 1];
    double value = 0;
    short indicator = -1;
    if (!RunAggregates(&function, &field, 1, &value, &indicator))
        return zero;
    if (kind == ResultKind::None)
        return QlVariant(0);
    // No record, or only null values: no aggregate.
    if (indicator < 0)
        return QlVariant();
    return kind == ResultKind::Real ? QlVariant(value) : Truncated(value);
}

unsigned char QlOrcRecordset::ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ)
{
    bounds.SetEmpty();
    minZ = maxZ = 0;
    if (IsEmpty()) {
        QL_LOG(LogError, kMsgNoBounds);
        return 0;
    }
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        QL_LOG(LogError, kMsgNoGeometry);
        return 0;
    }
    const int type = m_pOrcDataset->GetType();
    const bool point = m_pOrcDataset->IsPointDT() != 0;
    // left, top, right, bottom; then the height range of 3D points. The
    // columns are the table's: a joined table may have columns so named.
    const char* const names[kMostAggregates] = {point ? "VnX" : "VnSdriW", point ? "VnY" : "VnSdriN",
                                                point ? "VnX" : "VnSdriE", point ? "VnY" : "VnSdriS",
                                                "VnZ",                     "VnZ"};
    const QlString functions[kMostAggregates] = {"MIN", "MAX", "MAX", "MIN", "MIN", "MAX"};
    const int count = IsPoint3D(type) ? 6 : 4;
    const QlString table = m_pOrcDataset->GetTableName();
    QlString columns[kMostAggregates];
    for (int i = 0; i < count; ++i)
        columns[i] = table + "." + names[i];
    double values[kMostAggregates] = {};
    short indicators[kMostAggregates] = {};
    if (!RunAggregates(functions, columns, count, values, indicators))
        return 0;
    // Records without stored bounds give none.
    for (int i = 0; i < 4; ++i)
        if (indicators[i] < 0) {
            QL_LOG(LogError, kMsgNoBounds);
            return 0;
        }
    bounds = QlRect2D(values[0], values[1], values[2], values[3]);
    if (count == 6) {
        minZ = indicators[4] < 0 ? 0 : values[4];
        maxZ = indicators[5] < 0 ? 0 : values[5];
    }
    return 1;
}

}  // namespace Qel
