// What the tests of the rule checker's preprocessing share: geometries as
// point lists with part sizes, read back by identifier, and layers on the
// memory engine.
#pragma once

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"

#include "MemoryDataSource.h"
#include "TopoRulesCheckAccess.h"
#include "TopoTestKit.h"

#include <map>
#include <ostream>
#include <vector>

namespace TopoIniTestKit {

using namespace TopoTestKit;

using Points = std::vector<QlPoint2D>;
using RulesAccess = QlTopoRulesCheckTestAccess;

// A stored geometry as its points and part sizes.
struct IniShape {
    // Points of all parts lie end to end in this one array; the boundaries between parts are known
    // only from counts.
    Points points;
    // One size per part, in the order the parts are laid out in points. For parts of 2 and 3
    // points it holds {2, 3} beside five points.
    std::vector<int> counts;
    // Both arrays have to agree, in order. Four points stored as one part of 4 differ from the
    // same four stored as two parts of 2, and a ring that starts at another vertex counts as a
    // different shape.
    bool operator==(const IniShape& o) const { return points == o.points && counts == o.counts; }
};

// Lets a failed comparison print readable coordinates, with a bar between parts. An empty shape
// prints nothing.
inline std::ostream& operator<<(std::ostream& os, const IniShape& s)
{
    // left counts the points still due in the current part. If counts is empty it starts at 0 and
    // wraps at the first decrement, which is defined for unsigned values, and the points then
    // print as one run.
    for (size_t i = 0, part = 0, left = s.counts.empty() ? 0 : size_t(s.counts[0]); i < s.points.size(); ++i) {
        // The bar is written just before the first point of the next part, so none trails at the
        // end. With counts {2, 3}, left reaches 0 after two points; at i = 2 the bar is printed
        // and left becomes 3.
        if (left == 0 && part + 1 < s.counts.size()) {
            os << " |";
            left = size_t(s.counts[++part]);
        }
        os << " (" << s.points[i].x << "," << s.points[i].y << ")";
        --left;
    }
    return os;
}

// Copies the coordinates out, so the result stays valid after the geometry is deleted or refilled.
// A null pointer fails both casts and, like a geometry of any other type, gives an empty shape.
inline IniShape ShapeOf(const QlGeometry* geometry)
{
    IniShape shape;
    if (auto* parts = dynamic_cast<const QlGeoParts*>(geometry)) {
        // Reads all points in one go from the start of part 0, which relies on the parts being
        // stored contiguously and in order.
        shape.points.assign(parts->GetPoints(0), parts->GetPoints(0) + parts->GetPointCount());
        shape.counts.assign(parts->GetPolyCounts(), parts->GetPolyCounts() + parts->GetSubCount());
    } else if (auto* point = dynamic_cast<const QlGeoPoint*>(geometry)) {
        // A point is recorded as one part of size 1, so it compares equal to Expect({{p}}).
        shape.points.push_back(point->GetPoint());
        shape.counts.push_back(1);
    }
    return shape;
}

// Every record's geometry, by identifier.
inline std::map<int, IniShape> ReadShapes(QlDatasetVector& dataset)
{
    // The map is ordered by identifier, so the result is the same whichever way the recordset is
    // walked.
    std::map<int, IniShape> shapes;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return shapes;
    // The same pointer is handed to each GetGeometry call and deleted once after the loop. That is
    // why ShapeOf must copy and not keep references.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry))
            shapes[rs->GetID()] = ShapeOf(geometry);
    delete geometry;
    // The recordset goes back through the dataset and is not deleted here, because
    // DescendingDataset has to unwrap its own recordsets at this point.
    dataset.ReleaseRecordset(rs);
    return shapes;
}

// Flattens the parts into one point array plus sizes, the form that Make takes. Parts {a, b} and
// {c, d, e} become a, b, c, d, e with counts {2, 3}.
inline std::unique_ptr<QlGeometry> MultiLine(const std::vector<Points>& parts)
{
    Points points;
    std::vector<int> counts;
    for (const auto& part : parts) {
        points.insert(points.end(), part.begin(), part.end());
        counts.push_back(int(part.size()));
    }
    auto line = std::make_unique<QlGeoLine>();
    line->Make(points.data(), counts.data(), int(counts.size()));
    return line;
}

// A region of closed rings given as they are stored.
inline std::unique_ptr<QlGeometry> Rings(const std::vector<Points>& rings)
{
    // No closing point is added while flattening, so the caller repeats the first point: a square
    // is passed as five points.
    Points points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        counts.push_back(int(ring.size()));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// Builds the expected value with the same flattening as MultiLine and Rings, but without a
// geometry, so it can be compared directly with ShapeOf or an entry from ReadShapes.
inline IniShape Expect(const std::vector<Points>& parts)
{
    IniShape shape;
    for (const auto& part : parts) {
        shape.points.insert(shape.points.end(), part.begin(), part.end());
        shape.counts.push_back(int(part.size()));
    }
    return shape;
}

// Keeps the data source together with the layers created in it, so a test should hold this object
// for as long as it uses a dataset returned by Add.
struct MemoryLayers {
    MemoryEngine::MemoryDataSource source;
    // Returns null if the source can't create the dataset. The shapes are lent through get(), so
    // the caller's list still owns them.
    MemoryEngine::MemoryDataset* Add(const char* name, QlDataset::DatasetType type, const Shapes& shapes)
    {
        MemoryEngine::MemoryDataset* dataset = source.CreateMemoryDataset(QlString(name), type);
        if (!dataset)
            return nullptr;
        dataset->Open();
        for (const auto& shape : shapes)
            dataset->AddRecord(shape.get());
        // Runs after the last record is added, so that the bounds take in the whole layer.
        dataset->ComputeBounds();
        return dataset;
    }
    // Creates the source on construction, so it has been set up before the first Add.
    MemoryLayers() { source.Create(); }
};


// A recordset of the memory engine walked the other way round: the records
// come in descending identifier order.
class DescendingRecordset : public QlRecordset {
public:
    // Starts on the inner recordset's last record, so a caller that reads without calling
    // MoveFirst also begins at the highest identifier. The inner recordset is not released by this
    // class; DescendingDataset::ReleaseRecordset does that.
    DescendingRecordset(QlDatasetVector* owner, QlRecordset* inner) : m_inner(inner)
    {
        // Names the wrapping dataset as the owner, not the plain memory dataset behaviour beneath
        // it.
        m_pDataset = owner;
        m_inner->MoveLast();
    }
    QlRecordset* Inner() const { return m_inner; }
    unsigned char IsEmpty() override { return m_inner->IsEmpty(); }
    // The two end tests are swapped along with the moves: running off the inner front is the end
    // of this walk.
    unsigned char IsBOF() override { return m_inner->IsEOF(); }
    unsigned char IsEOF() override { return m_inner->IsBOF(); }
    void Close() override { m_inner->Close(); }
    unsigned char GetFieldValue(int a0, QlVariant& a1) override { return m_inner->GetFieldValue(a0, a1); }
    unsigned char GetFieldValue(const QlString& a0, QlVariant& a1) override { return m_inner->GetFieldValue(a0, a1); }
    unsigned char SetFieldValue(int a0, const QlString& a1) override { return m_inner->SetFieldValue(a0, a1); }
    unsigned char SetFieldValue(int a0, const QlVariant& a1) override { return m_inner->SetFieldValue(a0, a1); }
    unsigned char SetFieldValue(const QlString& a0, const QlString& a1) override { return m_inner->SetFieldValue(a0, a1); }
    unsigned char SetFieldValue(const QlString& a0, const QlVariant& a1) override { return m_inner->SetFieldValue(a0, a1); }
    unsigned char SetFieldValueNull(int a0) override { return m_inner->SetFieldValueNull(a0); }
    unsigned char SetFieldValueNull(const QlString& a0) override { return m_inner->SetFieldValueNull(a0); }
    unsigned char FindFirst(const QlString& a0) override { return m_inner->FindFirst(a0); }
    unsigned char FindLast(const QlString& a0) override { return m_inner->FindLast(a0); }
    unsigned char FindNext(const QlString& a0) override { return m_inner->FindNext(a0); }
    unsigned char FindPrev(const QlString& a0) override { return m_inner->FindPrev(a0); }
    unsigned char Move(int a0) override { return m_inner->Move(a0); }
    unsigned char MoveFirst() override { return m_inner->MoveLast(); }
    unsigned char MoveLast() override { return m_inner->MoveFirst(); }
    // With identifiers 1, 2, 3 the walk starts at 3, steps to 2 and 1, and the next step takes the
    // inner recordset before its first record, which IsEOF reports as the end.
    unsigned char MoveNext() override { return m_inner->MovePrev(); }
    unsigned char MovePrev() override { return m_inner->MoveNext(); }
    unsigned char MoveTo(int a0) override { return m_inner->MoveTo(a0); }
    int GetRecordCount() override { return m_inner->GetRecordCount(); }
    unsigned char GetFieldInfos(QlFieldInfos& a0) override { return m_inner->GetFieldInfos(a0); }
    unsigned char GetFieldInfo(int a0, QlFieldInfo& a1) override { return m_inner->GetFieldInfo(a0, a1); }
    unsigned char GetFieldInfo(const QlString& a0, QlFieldInfo& a1) override { return m_inner->GetFieldInfo(a0, a1); }
    int GetFieldCount() override { return m_inner->GetFieldCount(); }
    unsigned char DeleteAll() override { return m_inner->DeleteAll(); }
    QlVariant Statistic(const QlString& a0, QlStatisticMode a1) override { return m_inner->Statistic(a0, a1); }
    unsigned char Refresh() override { return m_inner->Refresh(); }
    unsigned char CopyField(const QlString& a0, const QlString& a1) override { return m_inner->CopyField(a0, a1); }
    int GetID() override { return m_inner->GetID(); }
    unsigned char GetGeometryDirect(QlGeometry*& a0) override { return m_inner->GetGeometryDirect(a0); }
    unsigned char GetGeometry(QlGeometry*& a0) override { return m_inner->GetGeometry(a0); }
    unsigned char SetGeometry(QlGeometry& a0) override { return m_inner->SetGeometry(a0); }
    // Seeking by identifier has no direction, so it is passed on unchanged.
    unsigned char SeekID(int a0) override { return m_inner->SeekID(a0); }
    int Update() override { return m_inner->Update(); }
    unsigned char CancelUpdate() override { return m_inner->CancelUpdate(); }
    unsigned char Edit() override { return m_inner->Edit(); }
    int AddNew(QlGeometry* a0, unsigned char a1) override { return m_inner->AddNew(a0, a1); }
    unsigned char Delete() override { return m_inner->Delete(); }
    void FlushCurrentRecord() override { m_inner->FlushCurrentRecord(); }
    unsigned char CanTransact() override { return m_inner->CanTransact(); }
    unsigned char CanUpdate() override { return m_inner->CanUpdate(); }
    unsigned char CanAppend() override { return m_inner->CanAppend(); }
    unsigned char IsSupport(QlEngAction a0) override { return m_inner->IsSupport(a0); }
    unsigned char ComputeBounds(QlRect2D& a0, double& a1, double& a2) override { return m_inner->ComputeBounds(a0, a1, a2); }
    unsigned char Lock() override { return m_inner->Lock(); }
    unsigned char UnLock() override { return m_inner->UnLock(); }
    QlString GetRecordCheckedBy() override { return m_inner->GetRecordCheckedBy(); }
    unsigned char UndoCheckOutCurrent(unsigned char a0) override { return m_inner->UndoCheckOutCurrent(a0); }
    unsigned char CheckInCurrent(unsigned char a0) override { return m_inner->CheckInCurrent(a0); }
    unsigned char CheckOutCurrent() override { return m_inner->CheckOutCurrent(); }
    unsigned char UndoCheckOut(unsigned char a0) override { return m_inner->UndoCheckOut(a0); }
    unsigned char CheckIn(unsigned char a0) override { return m_inner->CheckIn(a0); }
    unsigned char CheckOut() override { return m_inner->CheckOut(); }

private:
    QlRecordset* m_inner;
};

// A memory dataset whose queries answer in descending identifier order.
class DescendingDataset : public MemoryEngine::MemoryDataset {
public:
    using MemoryDataset::MemoryDataset;
    // Wraps what the base query returns. A null result stays null, so callers can still test for
    // failure.
    QlRecordset* Query(const QlQueryDef& def) override
    {
        QlRecordset* inner = MemoryDataset::Query(def);
        return inner ? new DescendingRecordset(this, inner) : nullptr;
    }
    using MemoryDataset::ReleaseRecordset;
    // Undoes Query: the base gets back the recordset it handed out, and the wrapper made here is
    // deleted. The using declaration above keeps the base's other overloads visible, which this
    // override would otherwise hide.
    unsigned char ReleaseRecordset(QlRecordset* recordset) override
    {
        // A recordset that isn't a wrapper, or a null pointer, fails the cast and goes to the base
        // as it is.
        auto* wrapper = dynamic_cast<DescendingRecordset*>(recordset);
        if (!wrapper)
            return MemoryDataset::ReleaseRecordset(recordset);
        // Must come before the delete, since the inner pointer is read from the wrapper. The
        // base's result is kept to be returned afterwards.
        const unsigned char ok = MemoryDataset::ReleaseRecordset(wrapper->Inner());
        delete wrapper;
        return ok;
    }
};

}  // namespace TopoIniTestKit
