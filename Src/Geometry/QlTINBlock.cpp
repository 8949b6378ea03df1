/*
 * Owns a triangulated surface as one record of points, locations, triangles and neighbours, with
 * m_dMin, m_dMax and the contour layers kept beside it, and copies, saves and loads it. The three
 * arrays live on the C heap and are handled as raw memory, while neighbours and layers are objects
 * deleted one by one. A record must exist before AddNeighbour, GetOriLocation and the calls that
 * size the arrays, which use it untested. Replacing the record, or resizing its points or
 * triangles, starts with DropSearch. SaveGeoData and LoadGeoData share one field order, and
 * IsComplete decides whether a record can be copied or saved.
 */
#include "QlTINBlock.h"

#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlStream.h"

#include <climits>
#include <cstring>
#include <type_traits>

namespace Qel {

// Entries are resized, zero-filled and copied as bytes, so no constructor or destructor runs on
// them.
static_assert(std::is_trivially_copyable<QlTri>::value, "triangles live in raw storage");
static_assert(std::is_trivially_copyable<PntLocation>::value, "locations live in raw storage");

namespace {

// Stored sizes of the records whose counts are checked before allocating.
const unsigned long long kPointBytes = 24;
const unsigned long long kLocationBytes = 8;
// Must match what ReadTriangle consumes: an understated size would let through a count that the
// stream cannot fill.
const unsigned long long kTriangleBytes = 47;
const unsigned long long kNeighbourBytes = 9;
const unsigned long long kLayerBytes = 12;  // level and line count
const unsigned long long kLineBytes = 4;    // element count
const unsigned long long kContourBytes = 12;

// n entries of T in a new block of the C heap (null for n = 0); false when
// the allocation fails.
template <class T>
bool AllocArray(T*& array, int n)
{
    // n must not be negative, since the cast would turn it into a huge size.
    void* block = nullptr;
    if (!qlcalloc(&block, static_cast<unsigned long>(n) * sizeof(T)))
        return false;
    array = static_cast<T*>(block);
    return true;
}

template <class T>
void FreeArray(T*& array)
{
    void* block = array;
    qlfree(&block);
    array = nullptr;
}

// Resized to n entries keeping the first ones, the new tail zero; the
// array and its count old stay when the allocation fails.
template <class T>
bool ResizeArray(T*& array, int old, int n)
{
    if (n <= 0) {
        FreeArray(array);
        return true;
    }
    void* block = array;
    if (!qlresize(&block, static_cast<unsigned long>(n) * sizeof(T)))
        return false;
    array = static_cast<T*>(block);
    if (old < 0 || !array)
        old = 0;
    // Growing from 3 to 5 entries clears entries 3 and 4; shrinking clears nothing.
    if (n > old)
        std::memset(static_cast<void*>(array + old), 0, static_cast<size_t>(n - old) * sizeof(T));
    return true;
}

// A stored count of records of bytes each, after head more bytes; refused
// (logged) when the stream cannot deliver that many.
bool ReadCount(QlStream& stream, unsigned long long bytes, int& count, unsigned long long head = 0)
{
    uint32_t n = 0;
    if (stream.CanRead(4))
        stream >> n;
    // The product is formed in 64 bits, so it cannot overflow. With 47-byte records and a head of
    // 4, a count of 2 needs 98 more bytes.
    if (stream.GetStatus() != QlStreamOK || n > INT_MAX || !stream.CanRead(head + n * bytes)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    count = static_cast<int>(n);
    return true;
}

// Takes the fields one by one in WriteTriangle's order, so padding in the struct never enters the
// stored form.
void ReadTriangle(QlStream& s, QlTri& t)
{
    s >> t.bytes[0] >> t.bytes[1] >> t.bytes[2] >> t.value1 >> t.value2;
    s >> t.vertex[0] >> t.vertex[1] >> t.vertex[2];
    for (QlTriEdge& e : t.edges)
        s >> e.value >> e.flag;
    s >> t.skip;
}

void WriteTriangle(QlStream& s, const QlTri& t)
{
    s << t.bytes[0] << t.bytes[1] << t.bytes[2] << t.value1 << t.value2;
    s << t.vertex[0] << t.vertex[1] << t.vertex[2];
    for (const QlTriEdge& e : t.edges)
        s << e.value << e.flag;
    s << t.skip;
}

}  // namespace

QlTINBlock::QlTINBlock() = default;

QlTINBlock::QlTINBlock(const QlTINBlock& other) : QlGeometry(other)
{
    // Make copies the range and the layers only when it succeeds, so they are copied here
    // otherwise. Without a source record Make is not called and this block gets none.
    if (!other.m_pBlock || !Make(other)) {
        m_dMin = other.m_dMin;
        m_dMax = other.m_dMax;
        CopyLayers(other.m_contourLayers, m_contourLayers);
    }
}

QlTINBlock& QlTINBlock::operator=(const QlTINBlock& other)
{
    if (this == &other)
        return *this;
    DropSearch();
    QlGeometry::operator=(other);
    if (!other.m_pBlock || !Make(other)) {
        // After a failed Make the new, incomplete record is already installed and stays; only a
        // source without a record removes this one's.
        if (!other.m_pBlock)
            ReleaseRecord(m_pBlock);
        m_dMin = other.m_dMin;
        m_dMax = other.m_dMax;
        CopyLayers(other.m_contourLayers, m_contourLayers);
    }
    return *this;
}

QlTINBlock::~QlTINBlock()
{
    DropSearch();
    ReleaseRecord(m_pBlock);
    DeleteContourLayer(m_contourLayers);
}

// ---- Record ----------------------------------------------------------------------

TinBlock* QlTINBlock::AllocTinBlock()
{
    DropSearch();
    // An existing record is handed back with its contents; a blank one needs a release first, as
    // in LoadGeoData.
    if (!m_pBlock)
        m_pBlock = new TinBlock;
    return m_pBlock;
}

void QlTINBlock::DeleteTinBlock()
{
    DropSearch();
    ReleaseRecord(m_pBlock);
    DeleteContourLayer(m_contourLayers);
}

// Frees what the record owns, then the record, and nulls the caller's pointer. Contour layers
// belong to the block and not to the record, so callers that want them gone delete them
// separately.
void QlTINBlock::ReleaseRecord(TinBlock*& block)
{
    if (!block)
        return;
    FreeArray(block->triangles);
    FreeArray(block->points);
    FreeArray(block->locations);
    for (TriLocation* loc : block->neighbours)
        delete loc;
    block->neighbours.RemoveAll();
    block->triCount = block->realTriCount = 0;
    block->livePntCount = block->deadPntCount = block->realPntCount = 0;
    delete block;
    block = nullptr;
}

QlTri* QlTINBlock::AllocRealTriCount(int n)
{
    // Earlier pointers into the array are invalid after a resize. Null comes back both on failure,
    // where array and count stay, and for n of 0 or less, where the count becomes 0.
    DropSearch();
    if (!ResizeArray(m_pBlock->triangles, m_pBlock->realTriCount, n))
        return nullptr;
    m_pBlock->realTriCount = n > 0 ? n : 0;
    return m_pBlock->triangles;
}

QlPoint3D* QlTINBlock::AllocRealPntCount(int n)
{
    DropSearch();
    if (!ResizeArray(m_pBlock->points, m_pBlock->realPntCount, n))
        return nullptr;
    m_pBlock->realPntCount = n > 0 ? n : 0;
    return m_pBlock->points;
}

PntLocation* QlTINBlock::AllocPntLocation(int n)
{
    if (m_pBlock->deadPntCount != 0) {
        // The record does not keep the array's size, so a grown tail is
        // left as the heap gives it.
        if (!ResizeArray(m_pBlock->locations, n, n))
            return nullptr;
        return m_pBlock->locations;
    }
    // With deadPntCount at 0 the old entries are not kept. The new array is allocated before the
    // old one goes, so a failure changes nothing.
    PntLocation* fresh = nullptr;
    if (n > 0 && !AllocArray(fresh, n))
        return nullptr;
    FreeArray(m_pBlock->locations);
    m_pBlock->locations = fresh;
    return fresh;
}

// Only the points from livePntCount up to realPntCount have a location, and the array starts at
// the first of them. With 5 live of 8, point 6 maps to entry 1, and point 4 gives null.
PntLocation* QlTINBlock::GetOriLocation(int i)
{
    if (!m_pBlock->locations || i < m_pBlock->livePntCount || i >= m_pBlock->realPntCount)
        return nullptr;
    return m_pBlock->locations + (i - m_pBlock->livePntCount);
}

// The record takes ownership: ReleaseRecord deletes each entry, so loc must come from new and be
// added once.
int QlTINBlock::AddNeighbour(TriLocation* loc)
{
    return m_pBlock->neighbours.Add(loc);
}

void QlTINBlock::DeleteContourLayer(QlArray<ContourLayer*>& layers)
{
    for (ContourLayer* layer : layers) {
        if (!layer)
            continue;
        for (QlArray<Contour>* line : layer->lines)
            delete line;
        delete layer;
    }
    layers.RemoveAll();
}

// Builds the whole copy before deleting the old layers, so from and to may be the same array.
void QlTINBlock::CopyLayers(const QlArray<ContourLayer*>& from, QlArray<ContourLayer*>& to)
{
    QlArray<ContourLayer*> copy;
    copy.SetCapacity(from.GetSize());
    for (const ContourLayer* layer : from) {
        if (!layer)
            continue;
        ContourLayer* c = new ContourLayer;
        c->level = layer->level;
        c->lines.SetCapacity(layer->lines.GetSize());
        // A null line becomes an empty one to keep later lines at their index, while null layers
        // are left out above.
        for (const QlArray<Contour>* line : layer->lines)
            c->lines.Add(new QlArray<Contour>(line ? *line : QlArray<Contour>()));
        copy.Add(c);
    }
    DeleteContourLayer(to);
    to = std::move(copy);
}

// The test for copying and saving: points must exist, locations only when some points are not
// live, triangles only when their count is above 0.
bool QlTINBlock::IsComplete(const TinBlock* b)
{
    if (!b || !b->points || b->realPntCount <= 0 || b->livePntCount < 0 || b->livePntCount > b->realPntCount)
        return false;
    if (b->realPntCount != b->livePntCount && !b->locations)
        return false;
    return b->realTriCount >= 0 && (b->realTriCount == 0 || b->triangles);
}

unsigned char QlTINBlock::Make(const QlTINBlock& other)
{
    // Everything is read from the other's record before this one's goes, so
    // a block may copy itself.
    DropSearch();
    const TinBlock* src = other.m_pBlock;
    TinBlock* fresh = new TinBlock;
    // Failures install the new record too: the block then holds the copied counts without points,
    // which IsComplete and IsValid both refuse.
    auto install = [&]() {
        if (m_pBlock != fresh) {
            ReleaseRecord(m_pBlock);
            m_pBlock = fresh;
        }
    };
    SetBounds(other.GetBounds());
    if (src) {
        fresh->realPntCount = src->realPntCount;
        fresh->livePntCount = src->livePntCount;
        fresh->deadPntCount = src->deadPntCount;
    }
    const int real = fresh->realPntCount;
    const int live = fresh->livePntCount;
    if (live <= 0 || real <= 0 || live > real || !IsComplete(src)) {
        install();
        return 0;
    }

    if (!AllocArray(fresh->points, real)) {
        install();
        QL_LOG(LogError, 11023);
        return 0;
    }
    std::memcpy(static_cast<void*>(fresh->points), src->points, static_cast<size_t>(real) * sizeof(QlPoint3D));
    if (real != live) {
        if (!AllocArray(fresh->locations, real - live)) {
            FreeArray(fresh->points);
            install();
            QL_LOG(LogError, 11023);
            return 0;
        }
        std::memcpy(static_cast<void*>(fresh->locations), src->locations,
                    static_cast<size_t>(real - live) * sizeof(PntLocation));
    }
    fresh->realTriCount = src->realTriCount;
    fresh->triCount = src->triCount;
    if (fresh->realTriCount >= 1) {
        if (!AllocArray(fresh->triangles, fresh->realTriCount)) {
            FreeArray(fresh->points);
            FreeArray(fresh->locations);
            install();
            QL_LOG(LogError, 11023);
            return 0;
        }
        std::memcpy(static_cast<void*>(fresh->triangles), src->triangles,
                    static_cast<size_t>(fresh->realTriCount) * sizeof(QlTri));
    }
    fresh->neighbours.SetCapacity(src->neighbours.GetSize());
    // Neighbours are owned by each record, so they are cloned; a null entry becomes a default one
    // and keeps its place.
    for (const TriLocation* loc : src->neighbours)
        fresh->neighbours.Add(new TriLocation(loc ? *loc : TriLocation()));
    m_dMin = other.m_dMin;
    m_dMax = other.m_dMax;
    CopyLayers(other.m_contourLayers, m_contourLayers);
    // Installed last because in a self-copy this releases src, which is read up to here.
    install();
    return 1;
}

// ---- Virtual operations ----------------------------------------------------------

void QlTINBlock::Clear()
{
    DropSearch();
    if (m_pBlock) {
        ReleaseRecord(m_pBlock);
        DeleteContourLayer(m_contourLayers);
    }
    SetBounds(QlRect2D(0, 0, 0, 0));
}

int QlTINBlock::GetDimension() const
{
    return 1;
}

QlGeometry::Type QlTINBlock::GetType() const
{
    return GeoTinBlock;
}

QlPoint2D QlTINBlock::GetInnerPoint() const
{
    return QlPoint2D(0, 0);
}

bool QlTINBlock::GetSpatialData(QlAutoPtr<QlPoint2D>&, QlAutoPtr<int>&, int& subCount, int) const
{
    subCount = 0;
    return true;
}

bool QlTINBlock::IsValid() const
{
    // Stricter than IsComplete: a block with points but no triangles can be copied and saved, yet
    // is not valid.
    return m_pBlock && m_pBlock->points && m_pBlock->triangles && m_pBlock->triCount > 0 &&
           m_pBlock->livePntCount != 0;
}

bool QlTINBlock::HitTest(const QlPoint2D&, double) const
{
    return true;
}

// The transforms from here to Resize leave the points and the bounds as they are.
void QlTINBlock::Inflate(double) {}

void QlTINBlock::Inflate(double, double) {}

void QlTINBlock::Offset(const QlSize2D&) {}

void QlTINBlock::Offset(double) {}

void QlTINBlock::Offset(double, double) {}

void QlTINBlock::Rotate(const QlPoint2D&, double, double, double) {}

bool QlTINBlock::Resize(const QlRect2D&)
{
    return true;
}

QlRect2D QlTINBlock::ComputeBounds() const
{
    // Not derived from the points, so code that moves points has to set the bounds itself.
    return GetStoredBounds();
}

QlString QlTINBlock::ToXML(GMLVersionType, int) const
{
    return QlString();
}

bool QlTINBlock::FromXML(const QlString&, GMLVersionType)
{
    return true;
}

void QlTINBlock::AddHandle(int, const QlPoint2D&, QlEditType::EditToolShape) {}

void QlTINBlock::MakeWithPoints(QlPoint2D*, int, QlEditType::EditToolShape) {}

// ---- Binary body -------------------------------------------------------------------

bool QlTINBlock::SaveGeoData(QlStream& s, QlDataCodec::CodecType, bool) const
{
    const TinBlock* b = m_pBlock;
    // Refused before the first byte, so a false from here leaves nothing in the stream.
    if (!IsComplete(b))
        return false;
    const QlRect2D& r = GetStoredBounds();
    // The order is left, right, top, bottom, unlike that of the QlRect2D constructor LoadGeoData
    // passes them to.
    s << r.left << r.right << r.top << r.bottom;
    s << static_cast<uint32_t>(b->realPntCount) << static_cast<uint32_t>(b->livePntCount)
      << static_cast<uint32_t>(b->deadPntCount);
    for (int i = 0; i < b->realPntCount; ++i)
        s << b->points[i].x << b->points[i].y << b->points[i].z;
    for (int i = 0; i < b->realPntCount - b->livePntCount; ++i)
        s << b->locations[i].second << b->locations[i].first;
    s << static_cast<uint32_t>(b->realTriCount) << static_cast<uint32_t>(b->triCount);
    for (int i = 0; i < b->realTriCount; ++i)
        WriteTriangle(s, b->triangles[i]);
    s << static_cast<uint32_t>(b->neighbours.GetSize());
    for (const TriLocation* loc : b->neighbours) {
        // The count is already written, so a null entry must still take its 9 bytes.
        const TriLocation n = loc ? *loc : TriLocation();
        s << n.first << n.flag << n.second;
    }
    s << m_dMin << m_dMax;
    s << static_cast<uint32_t>(m_contourLayers.GetSize());
    for (const ContourLayer* layer : m_contourLayers) {
        const ContourLayer empty;
        const ContourLayer& l = layer ? *layer : empty;
        s << l.level << static_cast<uint32_t>(l.lines.GetSize());
        for (const QlArray<Contour>* line : l.lines) {
            const int n = line ? line->GetSize() : 0;
            s << static_cast<uint32_t>(n);
            for (int i = 0; i < n; ++i)
                s << (*line)[i].value << (*line)[i].id;
        }
    }
    return s.GetStatus() == QlStreamOK;
}

bool QlTINBlock::LoadGeoData(QlStream& s, QlDataCodec::CodecType, bool)
{
    // The old points are gone even if loading fails, but the old contour layers stay until the new
    // ones are complete.
    DropSearch();
    ReleaseRecord(m_pBlock);
    TinBlock* b = AllocTinBlock();

    double left = 0, right = 0, top = 0, bottom = 0;
    uint32_t real = 0, live = 0, dead = 0;
    // Four 8-byte doubles and three 4-byte counts make 44 bytes.
    if (s.CanRead(44))
        s >> left >> right >> top >> bottom >> real >> live >> dead;
    if (s.GetStatus() != QlStreamOK) {
        QL_LOG(LogError, 29106);
        return false;
    }
    SetBounds(QlRect2D(left, top, right, bottom));
    b->realPntCount = static_cast<int32_t>(real);
    b->livePntCount = static_cast<int32_t>(live);
    b->deadPntCount = static_cast<int32_t>(dead);
    // A stored count above INT_MAX turned negative in the casts and stops here, as does an empty
    // block; neither is logged.
    if (b->livePntCount <= 0 || b->realPntCount <= 0)
        return false;
    // More live points than points would make the location count negative.
    if (b->livePntCount > b->realPntCount || !s.CanRead(kPointBytes * real)) {
        QL_LOG(LogError, 29106);
        return false;
    }

    if (!AllocArray(b->points, b->realPntCount)) {
        QL_LOG(LogError, 11023);
        return false;
    }
    for (int i = 0; i < b->realPntCount; ++i)
        s >> b->points[i].x >> b->points[i].y >> b->points[i].z;
    const int locations = b->realPntCount - b->livePntCount;
    if (locations > 0) {
        if (!s.CanRead(kLocationBytes * static_cast<unsigned int>(locations))) {
            FreeArray(b->points);
            QL_LOG(LogError, 29106);
            return false;
        }
        if (!AllocArray(b->locations, locations)) {
            FreeArray(b->points);
            QL_LOG(LogError, 11023);
            return false;
        }
        for (int i = 0; i < locations; ++i)
            s >> b->locations[i].second >> b->locations[i].first;
    }

    int triangles = 0;
    uint32_t walked = 0;
    // The extra 4 bytes cover the second triangle count, read below without a check of its own.
    if (!ReadCount(s, kTriangleBytes, triangles, 4)) {
        FreeArray(b->points);
        FreeArray(b->locations);
        return false;
    }
    s >> walked;
    b->triCount = static_cast<int32_t>(walked);
    if (triangles >= 1) {
        if (!AllocArray(b->triangles, triangles)) {
            FreeArray(b->points);
            FreeArray(b->locations);
            QL_LOG(LogError, 11023);
            return false;
        }
        b->realTriCount = triangles;
        for (int i = 0; i < triangles; ++i)
            ReadTriangle(s, b->triangles[i]);
    }

    int neighbours = 0;
    // From here on a refusal keeps the points and triangles already read in the record.
    if (!ReadCount(s, kNeighbourBytes, neighbours))
        return false;
    b->neighbours.SetCapacity(neighbours);
    for (int i = 0; i < neighbours; ++i) {
        TriLocation* loc = new TriLocation;
        s >> loc->first >> loc->flag >> loc->second;
        b->neighbours.Add(loc);
    }

    if (!s.CanRead(16)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    s >> m_dMin >> m_dMax;

    int layerCount = 0;
    if (!ReadCount(s, kLayerBytes, layerCount))
        return false;
    // Collected apart, so a refusal below leaves m_contourLayers as it was.
    QlArray<ContourLayer*> layers;
    layers.SetCapacity(layerCount);
    bool sound = true;
    for (int k = 0; k < layerCount && sound; ++k) {
        ContourLayer* layer = new ContourLayer;
        // Added before it is filled, so DeleteContourLayer frees it when reading stops midway.
        layers.Add(layer);
        int lineCount = 0;
        s >> layer->level;
        sound = ReadCount(s, kLineBytes, lineCount);
        for (int m = 0; m < lineCount && sound; ++m) {
            int elements = 0;
            sound = ReadCount(s, kContourBytes, elements);
            if (!sound)
                break;
            QlArray<Contour>* line = new QlArray<Contour>;
            layer->lines.Add(line);
            line->SetSize(elements);
            for (Contour& c : *line)
                s >> c.value >> c.id;
        }
    }
    if (!sound || s.GetStatus() != QlStreamOK) {
        DeleteContourLayer(layers);
        // ReadCount has logged its own refusals, so only a stream error is logged here.
        if (sound)
            QL_LOG(LogError, 29106);
        return false;
    }
    // The old layers are deleted first, since the array holds bare pointers and the move would
    // lose them.
    DeleteContourLayer(m_contourLayers);
    m_contourLayers = std::move(layers);
    return true;
}

}  // namespace Qel
