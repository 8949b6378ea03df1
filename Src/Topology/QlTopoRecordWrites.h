// Reaching and deleting records the builder read earlier, shared by the
// operations that delete lines; cutting lines into pieces and writing them
// back, shared by the intersection operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"
#include "Base/QlLogFile.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoGlobalFunctions.h"

namespace Qel {

// The recordset on the record of the id, read at position: by SeekID (a
// provider may walk every row before a position once records are deleted),
// else by MoveTo; true only when the record there has the id.
inline bool QlTopoReachRecord(QlRecordset& recordset, int position, int id)
{
    if (recordset.SeekID(id) && recordset.GetID() == id)
        return true;
    return recordset.MoveTo(position) && recordset.GetID() == id;
}

// Deletes the records (positions and ids, in reading order) from the last to
// the first. A record that cannot be reached is logged (unreachableId) and
// ends the deletion with false before anything else is deleted; a refused
// Delete ends it by the write rule (written).
inline bool QlTopoDeleteRecords(QlRecordset& recordset, const std::vector<int>& positions,
                                const std::vector<int>& ids, bool (*written)(int), int unreachableId)
{
    for (size_t k = positions.size(); k-- > 0;) {
        if (!QlTopoReachRecord(recordset, positions[k], ids[k])) {
            QL_LOG(LogError, unreachableId);
            return false;
        }
        if (!written(recordset.Delete()))
            return false;
    }
    return true;
}

// A query of the type and options in ascending VnID order.
inline QlQueryDef QlTopoByIDQuery(QlQueryDef::QueryType type, int options)
{
    QlQueryDef def;
    def.m_nQueryType = type;
    def.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
    def.m_strSort.Format("ORDER BY %s ", "VnID");
    return def;
}

// The pieces of cut lines, kept until the walk over the records is done (a
// write during the walk would make the provider read ahead again).
struct QlTopoPieceBook {
    struct Cut {
        int id;
        size_t firstPiece, pieceCount;
    };
    std::vector<QlPoint2D> points;
    std::vector<std::pair<size_t, int>> pieces;  // (first point, count)
    std::vector<Cut> lines;
    QlGeoLine work;
    // The piece being cut (scratch of QlTopoCutLine).
    std::vector<QlPoint2D> piece;
    // A piece is kept when its length exceeds this by 1e-12 or more.
    double shortest = 0;

    void Reserve(size_t lineCount, size_t pieceCount, size_t pointCount)
    {
        lines.reserve(lineCount);
        pieces.reserve(pieceCount);
        points.reserve(pointCount);
    }
    void StartLine(int id) { lines.push_back({id, pieces.size(), 0}); }
    void Close(const std::vector<QlPoint2D>& piece)
    {
        // The length of the line made of the piece, without making it.
        if (piece.size() < 2)
            return;
        double length = 0;
        for (size_t k = 1; k < piece.size(); ++k)
            length += QlOpPoints::Distance(piece[k - 1], piece[k]);
        if (!(length - shortest >= 1e-12))
            return;
        pieces.emplace_back(points.size(), int(piece.size()));
        points.insert(points.end(), piece.begin(), piece.end());
        ++lines.back().pieceCount;
    }
    bool Make(size_t piece) { return work.Make(points.data() + pieces[piece].first, pieces[piece].second) != 0; }
};

// Cuts a line's parts (partSizes of the points v) at its sorted cut points
// ((0-based segment, point), by segment and along it) into pieces of the
// book's current line: a cut point equal (within tolerance) to the piece's
// last point is not appended again, nor a vertex equal to it; a piece is
// closed when it holds a point that differs from its first.
inline void QlTopoCutLine(const QlPoint2D* v, const int* partSizes, int parts,
                          const std::vector<std::pair<int32_t, QlPoint2D>>& cuts, double tolerance,
                          QlTopoPieceBook& book)
{
    std::vector<QlPoint2D>& piece = book.piece;
    auto eq = [&](QlPoint2D p, QlPoint2D q) { return QlTopoGlobalFunctions::EQ(p, q, tolerance); };
    auto closable = [&]() {
        if (piece.size() < 2)
            return false;
        for (size_t i = 1; i < piece.size(); ++i)
            if (!eq(piece[i], piece[0]))
                return true;
        return false;
    };
    size_t k = 0;
    int first = 0;
    for (int part = 0; part < parts; first += std::max(partSizes[part], 0), ++part) {
        const int size = std::max(partSizes[part], 0);
        if (size < 2)
            continue;
        piece.assign(1, v[first]);
        for (int j = first; j < first + size - 1; ++j) {
            while (k < cuts.size() && cuts[k].first < j)
                ++k;
            for (; k < cuts.size() && cuts[k].first == j; ++k) {
                const QlPoint2D& q = cuts[k].second;
                if (piece.size() == 1 && eq(q, piece[0]))
                    continue;
                if (!eq(q, piece.back()))
                    piece.push_back(q);
                if (closable())
                    book.Close(piece);
                piece.assign(1, q);
            }
            if (!eq(v[j + 1], piece.back()))
                piece.push_back(v[j + 1]);
        }
        if (closable())
            book.Close(piece);
    }
}

inline void QlTopoCutLine(const QlGeoLine& line, const std::vector<std::pair<int32_t, QlPoint2D>>& cuts,
                          double tolerance, QlTopoPieceBook& book)
{
    QlTopoCutLine(line.GetPoints(0), line.GetPolyCounts(), line.GetSubCount(), cuts, tolerance, book);
}

// Writes the book: the first piece of a line replaces its geometry (found
// by SeekID in all), so that the record keeps its id and attributes; the
// others are added through append, fill(line index, append) setting their
// fields before the Update. The ids of lines without a piece go to emptied.
// False by the write rule (written) at the first refused write; what was
// written stays.
template <typename Fill>
bool QlTopoWritePieces(QlTopoPieceBook& book, QlRecordset& all, QlRecordset& append, bool (*written)(int),
                       QlArray<int>& emptied, Fill fill)
{
    for (size_t l = 0; l < book.lines.size(); ++l) {
        const QlTopoPieceBook::Cut& cut = book.lines[l];
        if (cut.pieceCount == 0) {
            emptied.Add(cut.id);
            continue;
        }
        if (!(written(all.SeekID(cut.id)) && book.Make(cut.firstPiece) && written(all.Edit()) &&
              written(all.SetGeometry(book.work)) && written(all.Update())))
            return false;
        for (size_t k = 1; k < cut.pieceCount; ++k)
            if (!(book.Make(cut.firstPiece + k) && written(append.AddNew(&book.work, false)) && fill(l, append) &&
                  written(append.Update())))
                return false;
    }
    return true;
}

}  // namespace Qel
