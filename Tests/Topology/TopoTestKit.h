// What the topology tests share: vector datasets of every kind the topology
// code reads and writes, in a scratch workspace of engine type 30 and in a
// new file database in a private temporary folder, both made through the
// data-source manager from the plug-ins in the output folder; generators of
// lattices, segment soups and nested squares; and a loop that runs a
// scenario table on both providers.
//
// The two providers answer AddNew differently (the workspace with the new
// record's id, the file database with 1 or 0); the kit's Add treats only -1
// as failure and takes the id from Update, as the topology code does.
#pragma once

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace TopoTestKit {

using namespace Qel;

// The records logged while work runs, into a memory log of their own,
// repeats kept.
inline std::vector<QlLogItem> Logged(const std::function<void()>& work)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    if (!log.Open(QlLogFile::Memory)) {
        ADD_FAILURE() << "the memory log did not open";
        return {};
    }
    log.SetFilterRepeat(0);
    work();
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "!=";
    def.m_nResID = 0;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    log.Close(1);
    return std::vector<QlLogItem>(items.GetData(), items.GetData() + items.GetSize());
}

enum class Provider { Workspace, FileDatabase };
const Provider kProviders[] = {Provider::Workspace, Provider::FileDatabase};

inline const char* ProviderName(Provider provider)
{
    return provider == Provider::Workspace ? "temporary workspace" : "file database";
}

// A folder of its own under the system's temporary folder (mode 0700),
// removed with everything in it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        std::string pattern = std::string(QlFile::GetTemporaryPath().Cstr());
        if (!pattern.empty() && pattern.back() != '/')
            pattern += '/';
        pattern += "topotest_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()))
            m_path = name.data();
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    std::string File(const char* name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

struct SourceDeleter {
    void operator()(QlDataSource* ds) const { delete ds; }
};
using SourcePtr = std::unique_ptr<QlDataSource, SourceDeleter>;

// A file database in folder with one vector dataset of the name and type,
// filled by fill (fields, records), then opened again read-only, so that it
// refuses every write. Null, with a failure added, when it cannot be made.
inline SourcePtr ReadOnlyDataset(const PrivateFolder& folder, const char* name, QlDataset::DatasetType type,
                                 const std::function<void(QlDatasetVector&)>& fill)
{
    const std::string path = folder.File("readonly.kdb");
    {
        SourcePtr source(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
        if (!source) {
            ADD_FAILURE() << "the file database is not loaded";
            return nullptr;
        }
        source->GetConnectionInfo().m_strServer = path.c_str();
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = type;
        QlDatasetVector* dataset = source->Create() ? source->CreateDatasetVector(info) : nullptr;
        if (!dataset) {
            ADD_FAILURE() << "the dataset was not made";
            return nullptr;
        }
        dataset->Open();
        fill(*dataset);
        source->Close();
    }
    SourcePtr source(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
    source->GetConnectionInfo().m_strServer = path.c_str();
    source->GetConnectionInfo().m_bReadOnly = 1;
    if (!source->Open() || !dynamic_cast<QlDatasetVector*>(source->GetDataset(QlString(name)))) {
        ADD_FAILURE() << "the file database did not open read-only";
        return nullptr;
    }
    return source;
}

// ReadOnlyDataset of a line dataset "Lines".
inline SourcePtr ReadOnlyLines(const PrivateFolder& folder, const std::function<void(QlDatasetVector&)>& fill)
{
    return ReadOnlyDataset(folder, "Lines", QlDataset::Line, fill);
}

// The dataset "Lines" of a source made by ReadOnlyLines.
inline QlDatasetVector* LinesOf(QlDataSource& source)
{
    return dynamic_cast<QlDatasetVector*>(source.GetDataset(QlString("Lines")));
}

// A data source of one provider, created afresh; null Get() when the
// provider is not loaded or refuses.
class Store {
public:
    explicit Store(Provider provider) : m_provider(provider)
    {
        if (provider == Provider::Workspace) {
            m_source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
        } else if (m_folder.IsValid()) {
            m_source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
            if (m_source)
                m_source->GetConnectionInfo().m_strServer = m_folder.File("topo.kdb").c_str();
        }
        if (m_source && !m_source->Create())
            m_source.reset();
    }
    ~Store()
    {
        if (m_source)
            m_source->Close();
        m_source.reset();
    }

    QlDataSource* Get() const { return m_source.get(); }
    Provider GetProvider() const { return m_provider; }

    // A new vector dataset of the name and type, opened; null on failure.
    QlDatasetVector* NewDataset(const char* name, QlDataset::DatasetType type) const
    {
        if (!m_source)
            return nullptr;
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = type;
        QlDatasetVector* dataset = m_source->CreateDatasetVector(info);
        if (dataset && !dataset->IsOpen() && !dataset->Open())
            return nullptr;
        return dataset;
    }

private:
    Provider m_provider;
    PrivateFolder m_folder;
    SourcePtr m_source;
};

// The dataset types the topology code reads and writes.
const QlDataset::DatasetType kDatasetKinds[] = {QlDataset::Point, QlDataset::Line, QlDataset::Region};

// ---- Generators -----------------------------------------------------------------

using Shapes = std::vector<std::unique_ptr<QlGeometry>>;

inline std::unique_ptr<QlGeometry> Line(std::vector<QlPoint2D> points)
{
    auto line = std::make_unique<QlGeoLine>();
    line->Make(points.data(), int(points.size()));
    return line;
}

inline std::unique_ptr<QlGeometry> Square(double x, double y, double side)
{
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(QlRect2D(x, y + side, x + side, y), 1);
    return region;
}

inline std::unique_ptr<QlGeometry> Point(double x, double y)
{
    auto point = std::make_unique<QlGeoPoint>();
    point->Make(x, y);
    return point;
}

// rows + 1 horizontal and cols + 1 vertical lines over a cols x rows lattice
// of cells of side cell: every inner lattice point is a crossing.
inline Shapes LatticeLines(int cols, int rows, double cell)
{
    Shapes shapes;
    for (int r = 0; r <= rows; ++r)
        shapes.push_back(Line({{0, r * cell}, {cols * cell, r * cell}}));
    for (int c = 0; c <= cols; ++c)
        shapes.push_back(Line({{c * cell, 0}, {c * cell, rows * cell}}));
    return shapes;
}

// The cells of the lattice as squares sharing their edges.
inline Shapes LatticeSquares(int cols, int rows, double cell)
{
    Shapes shapes;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            shapes.push_back(Square(c * cell, r * cell, cell));
    return shapes;
}

// count random lines of 2 to 4 vertices on the integer grid 0 to extent:
// crossings, touches, overlaps and repeated points are common.
inline Shapes Soup(int count, int extent, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, extent);
    std::uniform_int_distribution<int> vertices(2, 4);
    Shapes shapes;
    while (int(shapes.size()) < count) {
        std::vector<QlPoint2D> points;
        for (int n = vertices(random), i = 0; i < n; ++i)
            points.emplace_back(coordinate(random), coordinate(random));
        if (points[0] == points[1])
            continue;
        shapes.push_back(Line(points));
    }
    return shapes;
}

// depth squares about one centre, each inside the previous by step.
inline Shapes NestedSquares(int depth, double step)
{
    Shapes shapes;
    const double side = 2 * depth * step;
    for (int i = 0; i < depth; ++i)
        shapes.push_back(Square(i * step, i * step, side - 2 * i * step));
    return shapes;
}

// A lattice of points.
inline Shapes LatticePoints(int cols, int rows, double cell)
{
    Shapes shapes;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c)
            shapes.push_back(Point(c * cell, r * cell));
    return shapes;
}

// Whether the closed segment a-b meets the closed box [x0, x1] x [y0, y1]:
// the segment's parameter range clipped against both slabs.
inline bool SegmentMeetsBox(QlPoint2D a, QlPoint2D b, double x0, double y0, double x1, double y1)
{
    double t0 = 0, t1 = 1;
    const double d[2] = {b.x - a.x, b.y - a.y}, p[2] = {a.x, a.y}, lo[2] = {x0, y0}, hi[2] = {x1, y1};
    for (int axis = 0; axis < 2; ++axis) {
        if (d[axis] == 0) {
            if (p[axis] < lo[axis] || p[axis] > hi[axis])
                return false;
            continue;
        }
        double ta = (lo[axis] - p[axis]) / d[axis], tb = (hi[axis] - p[axis]) / d[axis];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return false;
    }
    return true;
}

// ---- Records ------------------------------------------------------------------------

// Adds the record through rs; its id, or -1 when AddNew or Update fails.
inline int Add(QlRecordset& rs, QlGeometry* geometry)
{
    if (rs.AddNew(geometry, 0) == -1)
        return -1;
    return rs.Update();
}

// Writes the shapes into the dataset in order through one recordset; the
// ids, -1 for a record that failed.
inline std::vector<int> Write(QlDatasetVector& dataset, const Shapes& shapes)
{
    std::vector<int> ids;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return ids;
    for (const auto& shape : shapes)
        ids.push_back(Add(*rs, shape.get()));
    dataset.ReleaseRecordset(rs);
    return ids;
}

// The ids of a general query, in its order.
inline std::vector<int> ReadIDs(QlDatasetVector& dataset)
{
    std::vector<int> ids;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return ids;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ids.push_back(rs->GetID());
    dataset.ReleaseRecordset(rs);
    return ids;
}

// A read-only recordset over geometries held in memory: record i has ID
// ids[i] (100 + i unless given); a null geometry is a record without one.
// The count it reports may be set apart from the records it holds; Reads
// counts the geometries handed out. The bounds pass over compounds.
class MemoryRecordset : public QlRecordset {
public:
    explicit MemoryRecordset(std::vector<std::unique_ptr<QlGeometry>> shapes, std::vector<int> ids = {})
        : m_shapes(std::move(shapes)), m_ids(std::move(ids))
    {
        for (size_t i = m_ids.size(); i < m_shapes.size(); ++i)
            m_ids.push_back(100 + int(i));
        m_count = int(m_shapes.size());
    }
    void ReportCount(int count) { m_count = count; }
    int Reads() const { return m_reads; }

    unsigned char IsEmpty() override { return m_shapes.empty(); }
    unsigned char IsBOF() override { return m_pos < 0; }
    unsigned char IsEOF() override { return m_pos >= int(m_shapes.size()); }
    void Close() override {}
    unsigned char GetFieldValue(int, QlVariant&) override { return 0; }
    unsigned char GetFieldValue(const QlString&, QlVariant&) override { return 0; }
    unsigned char SetFieldValue(int, const QlString&) override { return 0; }
    unsigned char SetFieldValue(int, const QlVariant&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlString&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlVariant&) override { return 0; }
    unsigned char SetFieldValueNull(int) override { return 0; }
    unsigned char SetFieldValueNull(const QlString&) override { return 0; }
    unsigned char FindFirst(const QlString&) override { return 0; }
    unsigned char FindLast(const QlString&) override { return 0; }
    unsigned char FindNext(const QlString&) override { return 0; }
    unsigned char FindPrev(const QlString&) override { return 0; }
    unsigned char Move(int rows) override { return MoveTo(m_pos + rows); }
    unsigned char MoveFirst() override { return MoveTo(0); }
    unsigned char MoveLast() override { return MoveTo(int(m_shapes.size()) - 1); }
    unsigned char MoveNext() override { return MoveTo(m_pos + 1); }
    unsigned char MovePrev() override { return MoveTo(m_pos - 1); }
    unsigned char MoveTo(int position) override
    {
        m_pos = position < 0 ? -1 : std::min(position, int(m_shapes.size()));
        return m_pos >= 0 && m_pos < int(m_shapes.size());
    }
    int GetRecordCount() override { return m_count; }
    unsigned char GetFieldInfos(QlFieldInfos&) override { return 0; }
    unsigned char GetFieldInfo(int, QlFieldInfo&) override { return 0; }
    unsigned char GetFieldInfo(const QlString&, QlFieldInfo&) override { return 0; }
    int GetFieldCount() override { return 0; }
    unsigned char DeleteAll() override { return 0; }
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    unsigned char Refresh() override { return 1; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    int GetID() override { return m_pos >= 0 && m_pos < int(m_shapes.size()) ? m_ids[size_t(m_pos)] : -1; }
    unsigned char GetGeometryDirect(QlGeometry*&) override { return 0; }
    unsigned char GetGeometry(QlGeometry*& geometry) override
    {
        if (IsEOF() || m_pos < 0)
            return 0;
        ++m_reads;
        const QlGeometry* shape = m_shapes[size_t(m_pos)].get();
        if (!shape)
            return 0;
        delete geometry;
        geometry = QlGeoFactory::CloneGeometry(shape);
        if (geometry)
            geometry->SetID(GetID());
        return geometry != nullptr;
    }
    unsigned char SetGeometry(QlGeometry&) override { return 0; }
    unsigned char SeekID(int) override { return 0; }
    int Update() override { return -1; }
    unsigned char CancelUpdate() override { return 0; }
    unsigned char Edit() override { return 0; }
    int AddNew(QlGeometry*, unsigned char) override { return -1; }
    unsigned char Delete() override { return 0; }
    void FlushCurrentRecord() override {}
    unsigned char CanTransact() override { return 0; }
    unsigned char CanUpdate() override { return 0; }
    unsigned char CanAppend() override { return 0; }
    unsigned char IsSupport(QlEngAction) override { return 0; }
    unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) override
    {
        minZ = maxZ = 0;
        bool any = false;
        for (const auto& shape : m_shapes) {
            if (!shape || shape->GetType() == QlGeometry::GeoCompound)
                continue;
            const QlRect2D& b = shape->GetBounds();
            if (!any)
                bounds = b;
            bounds.left = std::min(bounds.left, b.left);
            bounds.right = std::max(bounds.right, b.right);
            bounds.bottom = std::min(bounds.bottom, b.bottom);
            bounds.top = std::max(bounds.top, b.top);
            any = true;
        }
        return any;
    }
    unsigned char Lock() override { return 1; }
    unsigned char UnLock() override { return 1; }
    QlString GetRecordCheckedBy() override { return QlString(); }
    unsigned char UndoCheckOutCurrent(unsigned char) override { return 0; }
    unsigned char CheckInCurrent(unsigned char) override { return 0; }
    unsigned char CheckOutCurrent() override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char CheckOut() override { return 0; }

private:
    std::vector<std::unique_ptr<QlGeometry>> m_shapes;
    std::vector<int> m_ids;
    int m_pos = -1;
    int m_count = 0;
    int m_reads = 0;
};

// Runs test on a fresh store of each provider, under its name.
inline void OnEachProvider(const std::function<void(Store&)>& test)
{
    for (Provider provider : kProviders) {
        SCOPED_TRACE(ProviderName(provider));
        Store store(provider);
        ASSERT_NE(store.Get(), nullptr) << ProviderName(provider) << " is not loaded from the output folder";
        test(store);
    }
}

}  // namespace TopoTestKit
