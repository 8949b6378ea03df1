// QlODBCRecordset: the SELECT texts of the general, bounds, dynamic-grid and
// ID queries, and their rewriting for the current data version.
#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCRecordset.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace Qel {

namespace {

// Dataset flag under which BuildDynamicSQL adds a condition on the sequence columns.
constexpr int kFlagTimeSequence = 8;
// Dataset flag without which ReplaceTNameByVName returns a text unchanged.
constexpr int kFlagDataVersions = 0x40000;
// Used both to name the view in FROM and to qualify its columns; the two must agree or the
// statement would not resolve.
const char kViewAlias[] = "VnViewAlais";

// Bytes from 0x80 up count as part of a name, so names with letters outside ASCII are not cut. The
// cast matters, since isalnum is undefined for a negative char.
bool IsNameChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || c == '#' || c == '@' || u >= 0x80;
}

}  // namespace

// Joins the fields with commas. Where geometry is asked for and the dialect reads long binaries as
// base64, the geometry column becomes that expression under the alias VnGeometry, so the result
// column keeps its name.
QlString QlODBCRecordset::SelectList(const QlArray<QlString>& fields) const
{
    const QlODBCConnection* c = (m_queryDef.m_nOptions & QlQueryDef::Geometry) ? GetConnection() : nullptr;
    QlString s;
    for (int i = 0; i < fields.GetSize(); ++i) {
        if (i > 0)
            s += ",";
        QlString entry = fields[i];
        entry.TrimLeft();
        entry.TrimRight();
        // Without a dot the position is -1 and Mid(0) is the whole entry, so both VnGeometry and
        // T.VnGeometry are recognised.
        const int dot = entry.ReverseFind('.');
        const std::string base64 = c && entry.Mid(dot + 1).CompareNoCase("VnGeometry") == 0
                                       ? c->GetDialect().LongBinaryBase64(entry.Cstr())
                                       : std::string();
        s += base64.empty() ? fields[i] : QlString(base64.c_str()) + " AS VnGeometry";
    }
    return s;
}

// False for the point types, which are tested by VnX and VnY. It therefore also decides which
// columns a spatial condition names.
bool QlODBCRecordset::IsEnableGranule() const
{
    if (!m_pDataset)
        return false;
    const int type = m_pDataset->GetType();
    return type != 1 && type != 101 && type != 137;
}

// Positions follow the order of the array, so each bind must be added in the order in which its
// marker stands in the text. Needed after every change to the array.
void QlODBCRecordset::Renumber()
{
    for (int i = 0; i < m_aryParamBinds.GetSize(); ++i)
        m_aryParamBinds[i].m_position = static_cast<short>(i + 1);
}

// Adds four binds that point into values, so that array must outlive the execution; the callers
// pass a member. Because edges count, a record whose west bound is 10 still meets a rectangle
// whose right is 10.
QlString QlODBCRecordset::SpatialTerm(const QlRect2D& rect, const QlString& qualifier, double* values)
{
    // Right, bottom, left, top: the record's (or point's) bounds meet the
    // rectangle, edges included.
    values[0] = rect.right;
    values[1] = rect.bottom;
    values[2] = rect.left;
    values[3] = rect.top;
    const char* t = qualifier.Cstr();
    QlString term;
    if (IsEnableGranule())
        term.Format("%s.VnSdriW <= ? AND %s.VnSdriN >= ? AND %s.VnSdriE >= ? AND %s.VnSdriS <= ?", t, t, t, t);
    else
        term.Format("%s.VnX <= ? AND %s.VnY>= ? AND %s.VnX >= ? AND %s.VnY <= ?", t, t, t, t);
    for (int i = 0; i < 4; ++i)
        m_aryParamBinds.Add(QlODBCBind(0, 7, 8, QlString(), &values[i], nullptr));
    Renumber();
    return term;
}

// Join types 0 to 3 index the table of keywords, and an item outside that range is left out. Each
// join ends in a blank, so that the next text can follow directly.
QlString QlODBCRecordset::JoinClause() const
{
    const char* kinds[4] = {"Inner Join ", "Left Join ", "Right Join ", "Full Join "};
    QlString s;
    for (int i = 0; i < m_queryDef.m_joinItems.GetSize(); ++i) {
        const QlJoinItem& join = m_queryDef.m_joinItems[i];
        if (join.m_nJoinType < 0 || join.m_nJoinType > 3)
            continue;
        s += QlString(kinds[join.m_nJoinType]) + join.m_strForeignTable + " on " + join.m_strJoinFilter + " ";
    }
    return s;
}

QlString QlODBCRecordset::BuildGeneralSQL()
{
    const QlString table = m_pDataset->GetTableName();
    const QlString lt = BuildLTFilter();
    CheckFields(m_arySelectFields);
    QlString s = "Select ";
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        // Run from the end, so that removing an entry does not shift those still to be looked at.
        for (int i = m_arySelectFields.GetSize() - 1; i >= 0; --i) {
            QlString entry = m_arySelectFields[i];
            entry.TrimLeft();
            entry.MakeUpper();
            const int dotted = entry.Find(".VNGEOMETRY");
            if (entry.Find("VNGEOMETRY") == 0 || dotted > 0)
                m_arySelectFields.RemoveAt(i);
        }
    }
    s += SelectList(m_arySelectFields);
    s.TrimRight(',');
    QlString from;
    from.Format(" FROM %s ", table.Cstr());
    s += from;
    s += JoinClause();
    QlString w;
    const QlRect2D& bounds = m_queryDef.m_bounds;
    // A rectangle equal to the dataset's bounds needs no condition, and then no spatial binds are
    // added either.
    if (!bounds.IsNull() && !bounds.IsEmpty() && !(bounds == m_pDataset->GetBounds())) {
        QlRect2D r = bounds;
        r.Normalize();
        w += QlString(" (") + SpatialTerm(r, table, m_spatialValues) + ") and ";
    }
    if (!m_queryDef.m_strFilter.IsEmpty())
        w += QlString(" (") + m_queryDef.m_strFilter + ") and ";
    if (!lt.IsEmpty())
        w += QlString(" (") + lt + ") and ";
    // Each condition was added with a trailing "and ", so the last one is cut off here: " (x) and
    // " becomes " (x) ".
    if (w.GetLength() >= 4 && w.Right(4) == "and ")
        w = w.Left(w.GetLength() - 4);
    if (!w.IsEmpty()) {
        s += QlString(" where ") + w;
        // The tail is the condition without its "where", still with the table's own name, as only
        // the returned text goes through ReplaceTNameByVName.
        m_strSQLTail = w;
    }
    return ReplaceTNameByVName(s);
}

// Gathers the condition in m_strSQLTail step by step and joins each part to what is already there,
// so the tail must be empty on entry.
QlString QlODBCRecordset::BuildBoundsSQL(const QlRect2D& rect)
{
    const QlString table = m_pDataset->GetTableName();
    QlString s;
    if (m_arySelectFields.GetSize() == 0) {
        s = "SELECT * ";
    } else {
        CheckFields(m_arySelectFields);
        s = QlString("SELECT ") + SelectList(m_arySelectFields) + ",";
        s.TrimRight();
        s = s.Left(s.GetLength() - 1) + " ";
    }
    s += QlString("FROM ") + table;
    const QlString joins = JoinClause();
    if (!joins.IsEmpty())
        s += QlString(" ") + joins;
    if (!(rect == m_pDataset->GetBounds())) {
        QlODBCDatasetVector* dataset = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
        // With this index type the tile condition comes first and the exact test on the bounds is
        // added behind it. When no tile condition is to be had, the bounds test stands alone.
        if (dataset && m_pDataset->GetInfo()->GetIndexType() == IndexLibTile) {
            QlString tiles;
            if (dataset->GetLibTileSQL(rect, tiles) && !tiles.IsEmpty())
                m_strSQLTail = tiles;
        }
        const QlString c = SpatialTerm(rect, table, m_spatialValues);
        if (m_strSQLTail.IsEmpty())
            m_strSQLTail = c;
        else
            m_strSQLTail = QlString("(") + m_strSQLTail + ") and (" + c + ")";
    }
    const QlString lt = BuildLTFilter();
    if (!lt.IsEmpty())
        m_strSQLTail = m_strSQLTail.IsEmpty() ? lt : m_strSQLTail + " and " + lt;
    const QlString& filter = m_queryDef.m_strFilter;
    // The filter goes without brackets only when it is the whole condition. Behind other terms
    // they keep an "or" within it from undoing those terms: in "x and (p or q)" the x must still
    // hold.
    if (!filter.IsEmpty())
        m_strSQLTail = m_strSQLTail.IsEmpty() ? filter : m_strSQLTail + " and (" + filter + ")";
    if (!m_strSQLTail.IsEmpty())
        s += QlString(" WHERE ") + m_strSQLTail;
    return ReplaceTNameByVName(s);
}

// Finds the identifiers through the grid table in a subquery and joins them to the dataset's
// table. Binds are added in the order of the text: the cells of each level, the envelope, the
// sequence times, the granule.
QlString QlODBCRecordset::BuildDynamicSQL(QlRect2D rect)
{
    const QlString table = m_pDataset->GetTableName();
    const char* t = table.Cstr();
    QlODBCDatasetVector* dataset = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    // Copied into a member because the envelope binds below point at its four sides, and the
    // parameter is gone when the statement runs.
    m_rcQueryBounds = rect;
    m_aryQueryGrids.RemoveAll();
    if (dataset)
        dataset->FindQueryGrids(rect, m_aryQueryGrids);

    QlString s;
    if (m_arySelectFields.GetSize() == 0) {
        s = "SELECT * ";
    } else {
        CheckFields(m_arySelectFields);
        s = QlString("SELECT ") + SelectList(m_arySelectFields) + ",";
        s.TrimRight();
        s = s.Left(s.GetLength() - 1) + " ";
    }
    QlString grid;
    grid.Format("Vn_GDX_%d", m_pDataset->GetID());
    const char* g = grid.Cstr();

    // The cells of each level in use: FindQueryGrids gives two per level
    // whose size is not 0, in level order, so a level left out takes none.
    // The window takes one cell more about it: a record whose rectangle
    // spans at most 4 cells has a cell next to every cell it spans, so each
    // record whose bounds meet the rectangle is found but those wider than
    // that at the largest size, found where their geometry lies.
    for (int k = 0; k + 1 < m_aryQueryGrids.GetSize(); k += 2) {
        QlPoint& low = m_aryQueryGrids[k];
        QlPoint& high = m_aryQueryGrids[k + 1];
        // A window from 3 to 5 becomes 2 to 6. The limits of int are left as they are, since a
        // step beyond them would overflow.
        low.x = low.x > INT_MIN ? low.x - 1 : low.x;
        low.y = low.y > INT_MIN ? low.y - 1 : low.y;
        high.x = high.x < INT_MAX ? high.x + 1 : high.x;
        high.y = high.y < INT_MAX ? high.y + 1 : high.y;
    }
    const QlDatasetVectorInfo* info = m_pDataset->GetInfo();
    const double sizes[3] = {info->m_dGridSize1, info->m_dGridSize2, info->m_dGridSize3};
    QlString cells;
    int cell = 0;
    for (int k = 0; k < 3; ++k) {
        // A level of size 0 has no cells in the array, so cell does not advance for it. With sizes
        // 0, 10 and 100, the second level takes elements 0 and 1 and the third takes 2 and 3.
        if (std::fabs(sizes[k]) < 1e-10)
            continue;
        if (cell + 1 >= m_aryQueryGrids.GetSize())
            break;
        QlPoint& low = m_aryQueryGrids[cell];
        QlPoint& high = m_aryQueryGrids[cell + 1];
        cell += 2;
        // Low x, high x, low y, high y, as the markers of the term below ask for them. The binds
        // point into m_aryQueryGrids, which must not be resized before the statement has run.
        void* targets[4] = {&low.x, &high.x, &low.y, &high.y};
        for (void* target : targets)
            m_aryParamBinds.Add(QlODBCBind(0, 4, 4, QlString(), target, nullptr));
        QlString term;
        term.Format(" (%s.VnGX >= ? and %s.VnGX <= ? and %s.VnGY >= ? and %s.VnGY <= ?) ", g, g, g, g);
        if (!cells.IsEmpty())
            cells += "OR";
        cells += term;
    }
    // Left, top, right and bottom meet VnGE, VnGS, VnGW and VnGN in turn: the cell's record must
    // end east of the left side, start south of the top, and so on.
    double* envelope[4] = {&m_rcQueryBounds.left, &m_rcQueryBounds.top, &m_rcQueryBounds.right,
                           &m_rcQueryBounds.bottom};
    for (double* target : envelope)
        m_aryParamBinds.Add(QlODBCBind(0, 7, 8, QlString(), target, nullptr));
    Renumber();
    QlString env;
    env.Format("(%s.VnGE >=?  AND %s.VnGS <=? AND %s.VnGW <=? AND %s.VnGN >=?)", g, g, g, g);
    // Every level's cells, then the envelope over all of them.
    QlString condition = cells.IsEmpty() ? env : QlString("(") + cells + ") AND " + env;
    QlString derived;
    // A record can lie in several cells; distinct keeps it from coming back once for each of them.
    derived.Format(" (Select distinct(%s.VnOID) from %s where ", g, g);
    m_strGridSubquery = derived + condition + ") VnGDX_";

    QlString from;
    from.Format(" FROM %s,%s ", t, m_strGridSubquery.Cstr());
    s += from;
    for (int i = 0; i < m_queryDef.m_joinItems.GetSize(); ++i) {
        const QlJoinItem& join = m_queryDef.m_joinItems[i];
        if (join.m_nJoinType == 0 || join.m_nJoinType == 1)
            s += QlString(join.m_nJoinType == 0 ? " Inner Join " : " Left Join ") + join.m_strForeignTable + " on " +
                 join.m_strJoinFilter + " ";
    }

    // The rest of the condition; the tail holds it behind the grid test as
    // a condition on the table alone.
    QlString rest;
    const QlString lt = BuildLTFilter();
    if (!lt.IsEmpty())
        rest += QlString(" AND ") + " (" + lt + ") ";
    if (m_pDataset->HasFlag(kFlagTimeSequence)) {
        const QlTime& time = m_queryDef.m_sequenceTime;
        // A time of -1 means that none was asked for, and the records whose VnSequenceState is 0
        // are taken instead.
        if (time.GetTime() != -1.0) {
            m_sequenceStamp.year = static_cast<int16_t>(time.GetYear());
            m_sequenceStamp.month = static_cast<uint16_t>(time.GetMonth());
            m_sequenceStamp.day = static_cast<uint16_t>(time.GetDay());
            m_sequenceStamp.hour = static_cast<uint16_t>(time.GetHour());
            m_sequenceStamp.minute = static_cast<uint16_t>(time.GetMinute());
            m_sequenceStamp.second = static_cast<uint16_t>(time.GetSecond());
            m_sequenceStamp.fraction = 0;
            rest += " AND  (VnSequenceStart<=? and VnSequenceEnd>=?) ";
            // Both markers take the same stamp, so the record's span must contain that moment,
            // ends included. The 16 bytes are the size of an ODBC timestamp structure.
            for (int i = 0; i < 2; ++i)
                m_aryParamBinds.Add(QlODBCBind(0, 23, 16, QlString(), &m_sequenceStamp, nullptr));
        } else {
            rest += " AND  (VnSequenceState=0) ";
        }
    }
    if (!m_queryDef.m_strFilter.IsEmpty())
        rest += QlString(" AND ") + " (" + m_queryDef.m_strFilter + ") ";
    // Applies only to a granule above 0 and to types that are not points. The value is copied into
    // a member because the bind keeps its address.
    if (m_queryDef.m_dGranule > 0 && IsEnableGranule()) {
        m_granuleValue = m_queryDef.m_dGranule;
        QlString term;
        term.Format(" AND (%s.VnGranule > ?) ", t);
        rest += term;
        m_aryParamBinds.Add(QlODBCBind(0, 7, 8, QlString(), &m_granuleValue, nullptr));
    }
    // The sequence and granule binds came after the first numbering, so the positions are set
    // again.
    Renumber();
    QlString w;
    w.Format(" %s.VnID = VnGDX_.VnOID ", t);
    s += QlString(" WHERE ") + w + rest;
    // The same cells, envelope and rest in the same order as in the statement, so the binds fit
    // the tail as well. IN replaces the join, which makes it a condition on the table alone.
    QlString in;
    in.Format(" %s.VnID IN (Select %s.VnOID from %s where ", t, g, g);
    m_strSQLTail = in + condition + ") " + rest;
    return ReplaceTNameByVName(s);
}

// Writes the markers only and adds no binds; the caller supplies one identifier for each. markers
// must be at least 1, since an IN list may not be empty.
QlString QlODBCRecordset::BuildIDsSQL(int markers)
{
    CheckFields(m_arySelectFields);
    QlString s = QlString("Select ") + SelectList(m_arySelectFields);
    s.TrimRight(',');
    QlString from;
    from.Format(" from %s where VnID in ( ", m_pDataset->GetTableName().Cstr());
    s += from;
    for (int i = 0; i < markers; ++i)
        s += i == 0 ? "?" : ",?";
    s += ")";
    return ReplaceTNameByVName(s);
}

// Puts a view of the current data version in place of the table: its rows without those listed as
// deleted for the version, together with the rows added in it. The binds of the text must already
// be in m_aryParamBinds, because the view's own values are inserted among them.
QlString QlODBCRecordset::ReplaceTNameByVName(QlString sql)
{
    QlDataSource* source = m_pDataset ? m_pDataset->GetDataSource() : nullptr;
    const int version = source ? source->GetDataversionID() : 0;
    if (!m_pDataset || !m_pDataset->HasFlag(kFlagDataVersions) || version <= 0)
        return sql;

    const QlString table = m_pDataset->GetTableName();
    QlFieldInfos infos;
    m_pDataset->GetFieldInfos(infos, false);
    // The fields are named one by one because both halves of the UNION ALL need the same columns
    // in the same order.
    QlString f = "Select ";
    for (int i = 0; i < infos.GetSize(); ++i)
        f += (i > 0 ? QlString(",") : QlString()) + infos[i].m_strName;
    const QlString deleted = m_pDataset->GetDVDTabName();
    const QlString added = m_pDataset->GetDVATabName();
    // A bounds query read by its statement takes only the added records of
    // the rectangle; its four values are bound.
    const bool bounded = m_queryDef.m_nQueryType == QlQueryDef::Bounds && !m_bFetchByIDs;
    QlString view;
    if (bounded) {
        QlRect2D r = m_queryDef.m_bounds;
        r.Normalize();
        // Right, bottom, left, top, as the markers of cond ask. They are kept apart from the
        // values of the outer condition, as both sets are bound at once.
        m_viewValues[0] = r.right;
        m_viewValues[1] = r.bottom;
        m_viewValues[2] = r.left;
        m_viewValues[3] = r.top;
        const char* cond = IsEnableGranule() ? "VnSdriW <= ? AND VnSdriN >= ? AND VnSdriE >= ? AND VnSdriS <= ?"
                                              : "VnX <= ? AND VnY>= ? AND VnX >= ? AND VnY <= ?";
        view.Format("%s from %s where vnid not in (select Vnid from %s where VnVersionID = %d) union all (%s from %s "
                    "where VnVersionID = %d AND %s) ",
                    f.Cstr(), table.Cstr(), deleted.Cstr(), version, f.Cstr(), added.Cstr(), version, cond);
    } else {
        view.Format("%s from %s where vnid not in (select Vnid from %s where VnVersionID = %d) union all (%s from %s "
                    "where VnVersionID = %d) ",
                    f.Cstr(), table.Cstr(), deleted.Cstr(), version, f.Cstr(), added.Cstr(), version);
    }

    // Walk the text: literals and quoted names are copied as they stand;
    // a name equal to the table's is the alias when it qualifies a column
    // and the view under the alias when it is a FROM item.
    const std::string& in = sql.StdString();
    std::string out;
    int markers = 0;
    QlArray<int> insertions;  // the marker counts where a view goes
    std::string lastWord;
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < in.size()) {
                if (in[j] == c) {
                    // A doubled quote is part of the literal, so 'it''s' is passed over as one. A
                    // literal that is never closed is copied to the end of the text.
                    if (j + 1 < in.size() && in[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const size_t end = j < in.size() ? j + 1 : in.size();
            out.append(in, i, end - i);
            i = end;
            lastWord.clear();
            continue;
        }
        // A name counts only at its first character and not behind a dot, so a column that bears
        // the table's name is left alone in "x.T".
        if (IsNameChar(c) && (i == 0 || (!IsNameChar(in[i - 1]) && in[i - 1] != '.'))) {
            size_t j = i;
            while (j < in.size() && IsNameChar(in[j]))
                ++j;
            const QlString word(in.substr(i, j - i));
            // "Select T.VnID from T" becomes "Select VnViewAlais.VnID from ( view ) VnViewAlais".
            // The view's text goes straight to the output and is not walked, so the table named
            // inside it stays the real one.
            if (word.CompareNoCase(table) == 0) {
                if (j < in.size() && in[j] == '.') {
                    out += kViewAlias;
                } else if (QlString(lastWord).CompareNoCase("FROM") == 0) {
                    out += std::string("( ") + view.Cstr() + ") " + kViewAlias;
                    if (bounded) {
                        // Notes how many markers come before the view, then counts the view's own
                        // four, so that a later position already allows for them.
                        insertions.Add(markers);
                        markers += 4;
                    }
                } else {
                    out += word.Cstr();
                }
            } else {
                out += word.Cstr();
            }
            lastWord = word.Cstr();
            i = j;
            continue;
        }
        // Only markers outside quotes arrive here, as literals were copied above.
        if (c == '?')
            ++markers;
        // Blanks keep the last word, so FROM still counts across them; a bracket or comma between
        // the two ends that.
        if (!std::isspace(static_cast<unsigned char>(c)))
            lastWord.clear();
        out += c;
        ++i;
    }
    // Taken in ascending order, so each position is right once the earlier ones are in. In a
    // bounds query whose view stands before the condition, the view's values go in at 0 and take
    // positions 1 to 4, and the rectangle's move to 5 to 8.
    for (int k = 0; k < insertions.GetSize(); ++k)
        for (int v = 0; v < 4; ++v)
            m_aryParamBinds.InsertAt(insertions[k] + v, QlODBCBind(0, 7, 8, QlString(), &m_viewValues[v], nullptr));
    Renumber();
    QlString result(out);
    // The text was rebuilt from plain bytes, so the charset of the input has to be set again.
    result.SetCharset(sql.GetCharset());
    return result;
}

}  // namespace Qel
