// QlOrcRecordset: queries by a rectangle. The index decides the path: the
// R-tree's leaves give an ID list, the dynamic grid a derived table of its
// grid table, the quad-tree keys and the library tiles a condition before the
// plain bounds condition; a rectangle covering more of the dataset than the
// index-use ratio scans the table by bounds alone.
#include "OrcEngine/QlOrcRecordset.h"

#include "Base/QlEfficiency.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlTLQuadTree.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <cmath>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgCountNegative = -100;
const int kMsgBadRectangle = 24379;
// A grid size whose magnitude is below this counts as zero, which marks the level as not in use.
const double kLeastGridSize = 1e-10;
// The most cell columns a level of the grid statement lists.
const int kMostListedColumns = 32;

// Takes its argument by value, so the caller's rectangle keeps its own corner order.
QlRect2D Normalized(QlRect2D r)
{
    r.Normalize();
    return r;
}

// One NaN or infinite side is enough to fail, which keeps such values out of the area arithmetic
// and the binds.
bool Finite(const QlRect2D& r)
{
    return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom);
}

// The intersection of two normalized rectangles; invalid (left > right)
// when they do not meet.
QlRect2D Overlap(const QlRect2D& a, const QlRect2D& b)
{
    return QlRect2D(std::fmax(a.left, b.left), std::fmin(a.top, b.top), std::fmin(a.right, b.right),
                    std::fmax(a.bottom, b.bottom));
}

bool Meets(const QlRect2D& i) { return i.left <= i.right && i.bottom <= i.top; }

}  // namespace

QlString QlOrcRecordset::BoundsSelectList()
{
    if (m_aryFieldNames.GetSize() == 0)
        return "SELECT * ";
    CheckFields(m_aryFieldNames);
    // With this flag set, the geometry column is dropped from an explicit field list, whatever the
    // case of its name.
    const bool noGeometry = m_pOrcDataset->HasFlag(0x10) != 0;
    QlString sql = "SELECT ";
    for (int i = 0; i < m_aryFieldNames.GetSize(); ++i) {
        const QlString& entry = m_aryFieldNames[i];
        if (noGeometry && entry.CompareNoCase("VnGeometry") == 0)
            continue;
        // Long binaries other than the geometry wait for their own reads.
        QlFieldInfo f;
        // An entry that GetFieldInfo does not find stays in the list as written; only a known long
        // binary that is not a geometry field is skipped.
        if (m_pOrcDataset->GetFieldInfo(entry, f) && f.m_nType == QlFieldInfo::LongBinary && !f.IsGeoField())
            continue;
        sql += entry + ",";
    }
    sql.TrimRight();
    sql = sql.Left(sql.GetLength() - 1) + " ";
    return sql;
}

// Adds no parentheses of its own, so a condition holding an OR must arrive already wrapped;
// otherwise the joined AND would bind tighter than its OR.
void QlOrcRecordset::AddCondition(QlString& where, const QlString& condition)
{
    if (!where.IsEmpty())
        where += " AND ";
    where += condition;
}

// Both statement builders call this, so the record filters stay the same whether the grid or the
// plain bounds finds the rows.
void QlOrcRecordset::AddRowConditions(QlString& where)
{
    const QlString lt = BuildLTFilter();
    if (!lt.IsEmpty())
        AddCondition(where, " (" + lt + ") ");
    const QlString sequence = SequenceCondition();
    if (!sequence.IsEmpty())
        AddCondition(where, sequence);
    if (!m_queryDef.m_strFilter.IsEmpty())
        AddCondition(where, " (" + m_queryDef.m_strFilter + ") ");
}

// Builds the statement for the plain bounds path and fills m_aryBinds to match it. The text and
// the binds belong together, so a second build invalidates the first statement's binds.
QlString QlOrcRecordset::BuildBoundsSQL(const QlRect2D& rect)
{
    m_aryBinds.RemoveAll();
    const QlRect2D q = Normalized(rect), d = Normalized(m_pOrcDataset->GetBounds());
    // Only exact equality with the dataset's bounds counts as whole. The statement then has no
    // rectangle condition and no binds, and the index is not consulted.
    const bool whole = q == d;
    const QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();

    // The index's condition, which only narrows the bounds condition.
    QlString key;
    if (!whole && info.m_nIndexType == IndexQuadTreeKey) {
        QlTLQuadTree tree;
        tree.SetEntireBounds(info.m_indexBounds, static_cast<short>(info.m_nIndexLevel));
        // If the rectangle misses the index's extent the key stays empty, and the bounds condition
        // alone selects the rows.
        if (info.m_indexBounds.IsIntersect(q))
            key = tree.BuildQdTreeSQL(q);
    } else if (!whole && info.m_nIndexType == IndexLibTile) {
        QlString tiles;
        if (m_pOrcDataset->GetLibTileSQL(q, tiles))
            key = tiles;
        // A current version's rows lie in tile 1 until they are posted.
        const QlDataSource* source = m_pOrcDataset->GetDataSource();
        // The OR added here is safe to join because the key is wrapped in parentheses again when
        // it is put before the bounds condition.
        if (!key.IsEmpty() && m_pOrcDataset->HasFlag(0x40000) && source && source->GetDataversionID() > 0)
            key = "(" + key + ") or VnLibTileID = 1";
    }

    QlString sql = BoundsSelectList();
    sql += FromPiece(QlString());
    QlString where;
    const QlString joins = InnerJoinConditions();
    if (!joins.IsEmpty())
        where = "(" + joins + ") ";
    auto add = [&where](const QlString& condition) { AddCondition(where, condition); };
    if (!whole) {
        QlString condition;
        if (m_pOrcDataset->IsPointDT()) {
            // Points are compared with a rectangle grown by a ten-millionth of its width, so
            // rounding does not lose those on the edge. A width of 1000 gives 0.0001, and the same
            // margin is used vertically.
            const double e = q.Width() / 10000000.0;
            m_dBoundsBinds[0] = q.right + e;
            m_dBoundsBinds[1] = q.bottom - e;
            m_dBoundsBinds[2] = q.left - e;
            m_dBoundsBinds[3] = q.top + e;
            condition = " (VnX <= :VnRight AND VnY>= :VnBottom AND VnX >= :VnLeft AND VnY <= :VnTop) ";
        } else {
            // Two boxes meet when each starts before the other ends, edges included. A record
            // spanning 10..20 is found by a query of 20..30, since 10 <= 30 and 20 >= 20.
            m_dBoundsBinds[0] = q.right;
            m_dBoundsBinds[1] = q.bottom;
            m_dBoundsBinds[2] = q.left;
            m_dBoundsBinds[3] = q.top;
            condition = " (VnSDRIW <= :VnRight AND VnSDRIN >= :VnBottom AND VnSDRIE >= :VnLeft AND VnSDRIS <= "
                        ":VnTop) ";
        }
        static const char* const labels[4] = {"VnRight", "VnBottom", "VnLeft", "VnTop"};
        // Each bind holds the address of a member, not of a local, so the values outlive this
        // method. Positions follow the order of the placeholders in the condition, so the two must
        // be changed together.
        for (int k = 0; k < 4; ++k)
            m_aryBinds.Add(QlOCIBind(0, SQLT_FLT, m_aryBinds.GetSize() + 1, 8, nullptr, &m_dBoundsBinds[k], labels[k]));
        if (!key.IsEmpty()) {
            QlString narrowed;
            narrowed.Format(" (%s) AND %s", key.Cstr(), condition.Cstr());
            condition = narrowed;
        }
        add(condition);
    }
    AddRowConditions(where);
    const QlString granule = GranuleCondition();
    if (!granule.IsEmpty())
        add(granule);
    // OpenBoundsResult reads this to decide whether the dataset's own object count can be used, so
    // it is set even when the condition is empty.
    m_strFilter = where;
    if (!where.IsEmpty())
        sql += " WHERE " + where;
    if (!m_queryDef.m_strGroupBy.IsEmpty())
        sql += " " + m_queryDef.m_strGroupBy + " ";
    if (!m_queryDef.m_strSort.IsEmpty())
        sql += " " + m_queryDef.m_strSort + " ";
    return VersionRewrite(sql);
}

// Returns the derived table VnGdx, or an empty string when no cells are found. The rectangle must
// already be normalized, because its sides go into the binds as they are.
QlString QlOrcRecordset::BuildFilterFromDynamic(QlRect2D rect)
{
    m_rcQueryBounds = rect;
    m_aryBinds.RemoveAll();
    QlString text;
    if (!m_pOrcDataset->FindQueryGrids(m_rcQueryBounds, m_aryQueryGrids) || m_aryQueryGrids.GetSize() == 0)
        return text;
    const QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    const QlString schema = m_pOrcDataset->GetSchema();
    QlString g;
    g.Format("VN_GDX_%d", m_pOrcDataset->GetID());
    const char* t = g.Cstr();
    // The distinct keeps a record that several rows of the grid table lead to from coming back
    // more than once through the join.
    text.Format("(Select distinct(%s.VnOID) from %s.%s where  (%s.VnGW <=:VnSDRIE AND %s.VnGN >=:VnSDRIS AND "
                "%s.VnGE >=:VnGW AND %s.VnGS <=:VnSDRIN) ",
                t, schema.Cstr(), t, t, t, t, t);
    const double e = m_pOrcDataset->IsPointDT() ? rect.Width() / 10000000.0 : 0.0;
    m_dBoundsBinds[0] = rect.right + e;
    m_dBoundsBinds[1] = rect.bottom - e;
    m_dBoundsBinds[2] = rect.left - e;
    m_dBoundsBinds[3] = rect.top + e;
    // The labels follow the placeholders of the text above: right, bottom, left, top. The version
    // part below reuses the same labels and values.
    static const char* const labels[4] = {"VnSDRIE", "VnSDRIS", "VnGW", "VnSDRIN"};
    for (int k = 0; k < 4; ++k)
        m_aryBinds.Add(QlOCIBind(0, SQLT_FLT, m_aryBinds.GetSize() + 1, 8, nullptr, &m_dBoundsBinds[k], labels[k]));

    QlString level;
    level.Format(" (%s.VnGX >= :VnGridXLeft and %s.VnGX <= :VnGridXRight and %s.VnGY >= :VnGridYBottom and "
                 "%s.VnGY <= :VnGridYTop) ",
                 t, t, t, t);
    // Three levels of two corner points need indexes 0 to 5, so the array is sized for the highest
    // one the loop can read.
    m_aryQueryGrids.SetSize(6);
    const double sizes[3] = {info.m_dGridSize1, info.m_dGridSize2, info.m_dGridSize3};
    static const char* const gridLabels[4] = {"VnGridXLeft", "VnGridXRight", "VnGridYBottom", "VnGridYTop"};
    // A level of few cell columns lists them: the grid table's index, which
    // leads with VnGX, then reads each column's cell rows only, instead of
    // every row of the columns' range.
    m_nGridColumnBinds.clear();
    // The binds keep pointers to the elements of this vector, so it must not reallocate while it
    // fills. Three levels of at most 32 columns need 96 places, all reserved here; raising either
    // limit means raising this too.
    m_nGridColumnBinds.reserve(3 * static_cast<size_t>(kMostListedColumns));
    // The rectangle applies to every level: "and (level 0 or level 1 or
    // level 2)".
    int pair = 0;
    for (int n = 0; n < 3; ++n) {
        // Skipped levels take no pair. With sizes 100, 0 and 400 the third level reads points 2
        // and 3 and uses bind slots 4 to 7.
        if (!(sizes[n] >= kLeastGridSize || sizes[n] <= -kLeastGridSize))
            continue;
        text += pair == 0 ? "and (" : "or ";
        const QlPoint& first = m_aryQueryGrids[2 * pair];
        const QlPoint& last = m_aryQueryGrids[2 * pair + 1];
        // Counted in 64 bits so that the difference of two far-apart cell numbers cannot overflow.
        // Columns 5 to 36 make 32 and are listed; 5 to 37 make 33 and use the range form.
        const long long columns = static_cast<long long>(last.x) - first.x + 1;
        if (columns >= 1 && columns <= kMostListedColumns) {
            QlString listed;
            listed.Format(" (%s.VnGX in (", t);
            for (long long c = 0; c < columns; ++c) {
                // The placeholder name repeats, but each occurrence gets its own bind with the
                // next position and its own value.
                listed += c == 0 ? ":VnGridX" : ", :VnGridX";
                m_nGridColumnBinds.push_back(static_cast<int32_t>(first.x + c));
                m_aryBinds.Add(QlOCIBind(0, SQLT_INT, m_aryBinds.GetSize() + 1, 4, nullptr,
                                         &m_nGridColumnBinds.back(), "VnGridX"));
            }
            QlString rows;
            rows.Format(") and %s.VnGY >= :VnGridYBottom and %s.VnGY <= :VnGridYTop) ", t, t);
            text += listed + rows;
            // Only the row slots, 2 and 3, of this level's four are filled, because the columns
            // are bound through the list.
            m_nGridBinds[4 * pair + 2] = first.y;
            m_nGridBinds[4 * pair + 3] = last.y;
            for (int k = 2; k < 4; ++k)
                m_aryBinds.Add(QlOCIBind(0, SQLT_INT, m_aryBinds.GetSize() + 1, 4, nullptr,
                                         &m_nGridBinds[4 * pair + k], gridLabels[k]));
        } else {
            text += level;
            const int32_t values[4] = {first.x, last.x, first.y, last.y};
            for (int k = 0; k < 4; ++k) {
                m_nGridBinds[4 * pair + k] = values[k];
                m_aryBinds.Add(QlOCIBind(0, SQLT_INT, m_aryBinds.GetSize() + 1, 4, nullptr,
                                         &m_nGridBinds[4 * pair + k], gridLabels[k]));
            }
        }
        ++pair;
    }
    text += ") ";

    const QlDataSource* source = m_pOrcDataset->GetDataSource();
    const int version = source ? source->GetDataversionID() : 0;
    if (m_pOrcDataset->HasFlag(0x40000) && version >= 1) {
        // The version's deleted records are left out; its added records
        // come in where they meet the rectangle.
        m_nVersionBind = version;
        QlString piece;
        // The union's column takes its name from the first select, so the outer join on
        // VnGdx.VnOID also covers the added records.
        piece.Format("And %s.VnOID not in (Select VnID from %s.%s where VnDataVersionID = :VnVersionID) Union all "
                     "(Select VnID from %s.%s where VnDataVersionID = :VnVersionID and (VnSDRIW <=:VnSDRIE AND "
                     "VnSDRIN >=:VnSDRIS AND VnSDRIE >=:VnGW AND VnSDRIS <=:VnSDRIN))",
                     t, schema.Cstr(), m_pOrcDataset->GetDVDTabName().Cstr(), schema.Cstr(),
                     m_pOrcDataset->GetDVATabName().Cstr());
        text += piece;
        // The version placeholder occurs twice, both times before the rectangle's four, so its two
        // binds come first and share one value.
        for (int k = 0; k < 2; ++k)
            m_aryBinds.Add(QlOCIBind(0, SQLT_INT, m_aryBinds.GetSize() + 1, 4, nullptr, &m_nVersionBind, "VnVersionID"));
        for (int k = 0; k < 4; ++k)
            m_aryBinds.Add(
                QlOCIBind(0, SQLT_FLT, m_aryBinds.GetSize() + 1, 8, nullptr, &m_dBoundsBinds[k], labels[k]));
    }
    text += ") VnGdx ";
    return text;
}

QlString QlOrcRecordset::BuildDynamicSQL(QlRect2D rect)
{
    QlString sql = BoundsSelectList();
    const QlString dyn = BuildFilterFromDynamic(rect);
    // Set before the empty test, so the fallback leaves an empty FROM clause here. BuildBoundsSQL
    // then clears the binds and starts its own.
    m_strFromClause = dyn;
    // Without cells the grid answers nothing: the bounds statement gives
    // the same records.
    if (dyn.IsEmpty())
        return BuildBoundsSQL(rect);
    sql += FromPiece(dyn);
    QlString where;
    const QlString joins = InnerJoinConditions();
    if (!joins.IsEmpty())
        where = "(" + joins + ") ";
    auto add = [&where](const QlString& condition) { AddCondition(where, condition); };
    QlString join;
    join.Format(" (VnGdx.VnOID = %s.VnID) ", m_pOrcDataset->GetTableName().Cstr());
    // This join condition means the filter is never empty on the grid path, so OpenBoundsResult
    // runs the statement for its count there.
    add(join);
    AddRowConditions(where);
    m_strFilter = where;
    sql += " WHERE " + where;
    if (!m_queryDef.m_strGroupBy.IsEmpty())
        sql += " " + m_queryDef.m_strGroupBy + " ";
    if (!m_queryDef.m_strSort.IsEmpty())
        sql += " " + m_queryDef.m_strSort + " ";
    return VersionRewrite(sql);
}

// Returns 0 on failure. An R-tree query ends in an ID list, while the other paths build a
// statement and hand it to OpenBoundsResult.
unsigned char QlOrcRecordset::CreateWithBounds(const QlRect2D& rect, int options, int mode)
{
    QlEfficiency::Begin(__FILE__, __LINE__);
    if (!m_pOrcDataset || !Finite(rect)) {
        QL_LOG(LogError, kMsgBadRectangle);
        return 0;
    }
    const QlRect2D d = Normalized(m_pOrcDataset->GetBounds()), q = Normalized(rect);
    const QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    const int kind = info.m_nIndexType;

    // The index serves a rectangle that meets its extent and covers no more
    // of the dataset's area than the index-use ratio.
    bool use = true;
    QlRect2D overlap = q;
    if (kind == IndexDynamicGrid || kind == IndexRTree) {
        // The grid is measured against the dataset's bounds and the R-tree against its own extent,
        // but the ratio is taken of the dataset's area for both.
        overlap = Overlap(q, kind == IndexDynamicGrid ? d : Normalized(info.m_indexBounds));
        use = Meets(overlap);
        const double area = d.Width() * d.Height();
        // In a dataset of 100 by 100, an overlap of 60 by 50 covers 0.3, so the index is used if
        // the ratio is 0.3 or more. A dataset without area skips the test and keeps the index.
        if (use && area > 0 && overlap.Width() * overlap.Height() / area > m_pOrcDataset->GetOptimizeRatio())
            use = false;
    }

    QlDBRTree* tree = m_pOrcDataset->GetRTree();
    if (kind == IndexRTree && tree && use) {
        QlArray<int> ids;
        GetNonRTreeIDs(q, ids);
        QlRectUInt mapped;
        QlArray<int> inside, crossed;
        QlArray<QlRectUInt> insideRects, crossedRects;
        // The tree is asked only for the part inside its extent, while the calls on either side
        // take the full rectangle.
        tree->Query(overlap, mapped, inside, crossed);
        QlArray<int> leafIDs;
        m_pOrcDataset->ExtractLeafData(mapped, leafIDs, inside, insideRects, crossed, crossedRects, 0,
                                       m_queryDef.m_dGranule);
        ids.Append(leafIDs);
        // Runs after the leaf IDs are appended, so it works on the combined list.
        RefineVersionTabIDs(q, ids);
        m_queryDef.m_strKeyField = "VnID";
        return CreateWithIDs(ids.GetData(), ids.GetSize(), options, mode, m_queryDef.m_strKeyField, 0);
    }

    const QlString sql = kind == IndexDynamicGrid && use ? BuildDynamicSQL(q) : BuildBoundsSQL(q);
    return OpenBoundsResult(sql, q, d, mode);
}

// Must follow the statement builder, because it depends on the m_strFilter that the builder left.
unsigned char QlOrcRecordset::OpenBoundsResult(const QlString& sql, const QlRect2D& q, const QlRect2D& d, int mode)
{
    const bool stored =
        q == d && m_strFilter.IsEmpty() && !IsStatisticalQuery() && mode == 0 && !m_pOrcDataset->HasFlag(0x40000);
    // The stored count saves executing a count, but holds only if nothing narrows the rows: the
    // whole bounds, no filter, no statistics, mode 0 and no version flag. A count of zero is not
    // an error and still opens.
    m_nRecordCount = stored ? m_pOrcDataset->GetObjectCount() : ExecuteCounted(sql);
    if (m_nRecordCount < 0) {
        QL_LOG_TEXT(LogError, kMsgCountNegative, QlString());
        return 0;
    }
    return OpenCounted(sql, !stored);
}

}  // namespace Qel
