// QlTINBlock: one block of a triangulated irregular network, type code 139,
// dimension 1.
//
// The block carries 3D points, triangles over them, the origin locations of
// the points it borrows from neighbouring blocks, a list of neighbouring
// triangle locations, its elevation range and precomputed contour layers.
// The code that builds a network fills it through the accessors and gives
// the stored values their meaning; the block stores, copies and writes them
// as they are. Most geometry operations do nothing for a block, and its
// bounds are whatever was loaded, copied or set, never computed.
//
// Points 0 to live - 1 are the block's own; location entry i belongs to
// point live + i. Only the first triangle-count triangles are walked by the
// queries (never more than are stored), and a triangle whose skip flag is
// set, or whose vertex indexes leave the points, is not used.
//
// Body in the binary record (codec and provider form do not matter; counts
// are uint32):
//
//   bounds        left, right, top, bottom as doubles
//   counts        real point count R, live count L, dead count
//   points        R times x, y, z
//   locations     R - L times the second value, then the first
//   triangles     real count T, walked count, then T records of 47 bytes:
//                 3 bytes, 2 doubles, 3 vertex indexes, 3 times (int32,
//                 byte), the skip flag
//   neighbours    count N, then N times (int32, byte, int32)
//   elevation     minimum, maximum
//   contours      layer count K, then per layer its level (double) and line
//                 count M, per line its element count E and E times the
//                 value (double) and identifier (int32)
#pragma once

#include <atomic>
#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"
#include "Base/QlArray.h"
#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

// One triangle of a block, kept in raw storage (trivially copyable).
struct QlTriEdge {
    int32_t value = 0;
    unsigned char flag = 0;
};

class QlTri {
public:
    unsigned char bytes[3];
    double value1;
    double value2;
    int32_t vertex[3];  // indexes into the block's points
    QlTriEdge edges[3];
    unsigned char skip;  // non-zero: the queries ignore the triangle
};

// The origin of a point the block borrows.
struct PntLocation {
    int32_t first;
    int32_t second;
};

// A triangle location in the neighbour list.
struct TriLocation {
    int32_t first = -1;
    unsigned char flag = 0;
    int32_t second = 0;
};

// One element of a contour line.
struct Contour {
    double value;
    int32_t id;
};

// The contour lines of one elevation; the layer owns its lines.
struct ContourLayer {
    double level = 0;
    QlArray<QlArray<Contour>*> lines;
};

// What HitTest1 and ToTriInfo report of a triangle.
struct TriInfo {
    double value1 = 0;
    double value2 = 0;
    QlPoint2D vertex[3];
};

// The search structure HitTest1 keeps between queries.
struct QlTinSearch;

// The block's record. The three arrays are raw storage of the C heap; the
// neighbour entries are objects owned by the record.
struct TinBlock {
    QlTri* triangles = nullptr;
    QlPoint3D* points = nullptr;
    PntLocation* locations = nullptr;
    QlArray<TriLocation*> neighbours;
    int triCount = 0;      // walked by the queries
    int realTriCount = 0;  // allocated and stored
    int livePntCount = 0;
    int deadPntCount = 0;
    int realPntCount = 0;  // allocated and stored
};

class VRGEOMETRY_API QlTINBlock : public QlGeometry {
public:
    // No record, no contour layers, elevation 0 to 0.
    QlTINBlock();
    // Base data and a record and contour layers of its own.
    QlTINBlock(const QlTINBlock& other);
    QlTINBlock& operator=(const QlTINBlock& other);
    ~QlTINBlock() override;

    // ---- Record (the accessors below expect one) ----------------------------
    // Creates an empty record when there is none; returns the record.
    TinBlock* AllocTinBlock();
    // Releases the record, then empties the contour layers.
    void DeleteTinBlock();
    bool IsInUse() const { return m_pBlock != nullptr; }

    // Resize the arrays to n entries, keeping the contents up to the smaller
    // size (new entries zero); the real count becomes n. Null when n is 0 or
    // the allocation fails (then the old array and count stay).
    QlTri* AllocRealTriCount(int n);
    QlPoint3D* AllocRealPntCount(int n);
    // n entries: resized in place when the dead count is non-zero, otherwise
    // a new array takes the old one's place. The point counts stay.
    PntLocation* AllocPntLocation(int n);
    // The location of point i, null unless live <= i < real.
    PntLocation* GetOriLocation(int i);

    // The record owns loc from then on; its index.
    int AddNeighbour(TriLocation* loc);
    TriLocation* GetNeighbour(int i) { return m_pBlock->neighbours[i]; }
    int GetNbrCount() const { return m_pBlock->neighbours.GetSize(); }

    // One field each; the pointer and count setters neither allocate nor
    // release. The arrays handed out for writing (and every setter and
    // allocation) make the next queries read points and triangles again;
    // after writing through an array taken before a query, call
    // ContentsChanged.
    QlTri* GetTriangle()
    {
        DropSearch();
        return m_pBlock->triangles;
    }
    const QlTri* GetTriangle() const { return m_pBlock->triangles; }
    void SetTriangle(QlTri* triangles)
    {
        m_pBlock->triangles = triangles;
        DropSearch();
    }
    QlPoint3D* GetPoints()
    {
        DropSearch();
        return m_pBlock->points;
    }
    const QlPoint3D* GetPoints() const { return m_pBlock->points; }
    void SetPoints(QlPoint3D* points)
    {
        m_pBlock->points = points;
        DropSearch();
    }
    PntLocation* GetPntLocation() const { return m_pBlock->locations; }
    int GetTriCount() const { return m_pBlock->triCount; }
    void SetTriCount(int n)
    {
        m_pBlock->triCount = n;
        DropSearch();
    }
    int GetRealTriCount() const { return m_pBlock->realTriCount; }
    void SetRealTricount(int n)
    {
        m_pBlock->realTriCount = n;
        DropSearch();
    }
    int GetLivePntCount() const { return m_pBlock->livePntCount; }
    void SetLivePntCount(int n) { m_pBlock->livePntCount = n; }
    int GetDeadPntCount() const { return m_pBlock->deadPntCount; }
    void SetDeadPntCount(int n) { m_pBlock->deadPntCount = n; }
    int GetRealPntCount() const { return m_pBlock->realPntCount; }
    void SetRealPntCount(int n)
    {
        m_pBlock->realPntCount = n;
        DropSearch();
    }
    // Drops what the queries keep of the points and triangles.
    void ContentsChanged() { DropSearch(); }
    double GetMin() const { return m_dMin; }
    void SetMin(double z) { m_dMin = z; }
    double GetMax() const { return m_dMax; }
    void SetMax(double z) { m_dMax = z; }
    QlArray<ContourLayer*>& GetContourLayer() { return m_contourLayers; }
    const QlArray<ContourLayer*>& GetContourLayer() const { return m_contourLayers; }

    // Deletes every line of every layer, every layer, and empties the array.
    static void DeleteContourLayer(QlArray<ContourLayer*>& layers);

    // Deep copy of the other's record, elevation range and contour layers,
    // and its bounds; identifier and style stay. False, the record holding
    // the copied counts and no arrays, when the other's live or real point
    // count is not positive or its live count exceeds its real count; false
    // (logged) when an allocation fails.
    unsigned char Make(const QlTINBlock& other);

    // ---- Queries (nothing changes) ------------------------------------------
    // The first usable triangle around the vertex nearest to point (x and y)
    // that holds it, in index order; failing that, the first other usable
    // triangle that holds it. A point on an edge is held. tolerance is not
    // used. The queries after a change scan the block until it has answered
    // about as many as a search structure costs to make; the next one makes
    // the structure (the used vertices and the triangles filed by cells,
    // the triangles around each vertex; in a block of a few triangles the
    // usable ones listed with their boxes) that later queries use until the
    // next change. It is never stored, a copy makes its own, and const
    // queries from several threads do not race.
    unsigned char HitTest1(const QlPoint2D& point, double tolerance, TriInfo& info) const;
    // How many queries after a change a block of walked triangles (the
    // smaller of the two triangle counts) over points (the real count)
    // answers by scanning before it makes its search structure.
    static int ScansBeforeSearch(int walked, int points);
    // The triangle's two values and its vertices; a vertex index outside the
    // points gives (0, 0).
    void ToTriInfo(const QlTri* tri, TriInfo& info) const;
    // A new array (delete[] by the caller) of one closed line of 4 points
    // per usable triangle, in index order, at the start of an array of
    // walked-count lines; count the lines made. Null and 0 without
    // triangles.
    void ToGeoLine(QlGeoLine*& lines, int& count) const;
    // The identifiers found by binary search in each line of the contour
    // layer just above z; empty when z is at or above the highest level or
    // there is no layer. A line without elements gives -1.
    void FindContours(double z, QlArray<int>& ids) const;

    // ---- Virtual operations ---------------------------------------------------
    // Releases the record and empties the contour layers when there is a
    // record; the bounds become (0, 0, 0, 0) in any case.
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // True, nothing handed out.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    // A record with points and triangles, a triangle count above 0 and live
    // points.
    bool IsValid() const override;
    // True for every point; the triangle test is HitTest1.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // True, nothing changed.
    bool Resize(const QlRect2D& rect) override;
    // False, nothing written, without points or when an array the counts
    // call for is missing or the live count exceeds the real count.
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False without a log record when the live or real point count is not
    // positive; false (logged) when the live count exceeds the real count or
    // a count asks for more bytes than are left. The block keeps what was
    // read before the failure.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // Empty; FromXML reads nothing and answers true.
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;

protected:
    // The bounds as stored.
    QlRect2D ComputeBounds() const override;

    // The side of (px, py) relative to the directed edge (x1, y1) to
    // (x2, y2): 1 to the left (counterclockwise), -1 to the right, 0 on its
    // line. An edge within 1e-10 of vertical is tested by x alone; a
    // degenerate edge answers 1.
    static int counterclockwise(double x1, double y1, double x2, double y2, double px, double py);
    // Over the ring x0, y0, x1, y1, x2, y2 (x0, y0 may follow): the first
    // edge that does not answer 1 gives the result; 1 inside.
    static int PntInTriangle(const QlPoint2D& point, const double* ring);

private:
    static void ReleaseRecord(TinBlock*& block);
    // Forgets the search structure and the count of scans.
    void DropSearch()
    {
        if (m_search.load(std::memory_order_relaxed))
            DropSearchNow();
        else
            m_scans.store(0, std::memory_order_relaxed);
    }
    void DropSearchNow();
    // HitTest1 of a block without a search structure after its first query:
    // a scan, counted, or the structure made and asked.
    unsigned char ScanOrMake(const QlPoint2D& point, TriInfo& info) const;
    // HitTest1 but for the answers a kept block of a few triangles gives at
    // once.
    unsigned char KeptOrScannedHit(const QlPoint2D& point, TriInfo& info) const;
    // HitTest1 by one pass over the points and the walk over the walked
    // triangles.
    unsigned char ScanHit(const QlPoint2D& point, int walked, TriInfo& info) const;
    // Blocks of at most this many triangles keep their usable triangles in
    // a list instead of cells.
    static constexpr int kTinFew = 64;
    // HitTest1 through the search structure; -1 when it cannot tell.
    int SearchHit(const QlTinSearch& search, const QlPoint2D& point) const;
    // The structure for the record as it is now, kept by the first of
    // threads making it at once.
    const QlTinSearch* MakeSearch() const;
    const QlTinSearch* Keep(const QlTinSearch* search) const;
    static void CopyLayers(const QlArray<ContourLayer*>& from, QlArray<ContourLayer*>& to);
    // A record whose arrays are there for all its counts.
    static bool IsComplete(const TinBlock* block);
    // The triangles the queries may walk.
    int WalkedCount() const
    {
        const TinBlock* b = m_pBlock;
        if (!b || !b->triangles || !b->points || b->triCount <= 0)
            return 0;
        return b->triCount < b->realTriCount ? b->triCount : b->realTriCount;
    }
    // A walked triangle the queries use: not skipped, vertices inside the
    // points.
    bool IsUsable(const QlTri& tri) const
    {
        const int n = m_pBlock->realPntCount;
        return !tri.skip && tri.vertex[0] >= 0 && tri.vertex[0] < n && tri.vertex[1] >= 0 && tri.vertex[1] < n &&
               tri.vertex[2] >= 0 && tri.vertex[2] < n;
    }

    TinBlock* m_pBlock = nullptr;
    QlArray<ContourLayer*> m_contourLayers;
    double m_dMin = 0;
    double m_dMax = 0;
    mutable std::atomic<const QlTinSearch*> m_search{nullptr};
    mutable std::atomic<int> m_scans{0};
};

}  // namespace Qel
