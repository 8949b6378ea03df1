// The web-service dataset shells: every slot they answer with a constant,
// the field list, the owned data sources (closed last to first, never by a
// copy) and the release of recordsets made by datasets of owned data sources
// of the temporary workspace (loaded by the manager from the output folder).
#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlWebDatasetRaster.h"
#include "Engine/QlWebDatasetVector.h"
#include "Engine/Vector/VectorTestKit.h"
#include "WdbTestKit.h"

#include "Base/QlMemoryStream.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Qel;
using MemoryEngine::MemoryDataSource;
using VectorTest::VectorFixture;

// A memory data source that writes its closing and its deletion into a list.
class ProbeSource : public MemoryDataSource {
public:
    // The probe opens itself, so it is already open when a dataset takes it over. The event list
    // is borrowed and must outlive the probe, because the destructor still writes to it.
    ProbeSource(std::vector<std::string>* events, const char* name) : m_events(events), m_name(name) { Open(); }
    // A "close" entry can come only from a call made while the probe is alive: once this body has
    // run, a virtual call from the base destructor no longer reaches the override below. An owner
    // that deletes without closing therefore leaves a "delete" entry alone.
    ~ProbeSource() override { m_events->push_back("delete " + m_name); }
    void Close() override
    {
        // Each call is written down, even one on a source already closed, so closing twice would
        // show as two entries.
        m_events->push_back("close " + m_name);
        MemoryDataSource::Close();
    }

private:
    std::vector<std::string>* m_events;
    std::string m_name;
};

using VectorSlot = std::pair<const char*, std::function<bool(QlWebDatasetVector&)>>;

// Runs a table of named checks against one dataset. Each lambda returns true when the slot gives
// its expected answer. The entries share the dataset and run in order, so a slot that changed its
// state would carry over into later entries and into the modified check at the end.
TEST(WebVector, EveryOverriddenSlotGivesItsConstantAnswer)
{
    QlDatasetVectorInfo info;
    info.m_strName = "Roads";
    info.m_nType = QlDataset::Line;
    QlWebDatasetVector web(info);
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 16);
    QlSpatialIndexInfo index(IndexRTree);
    QlFieldInfo field;
    field.m_strName = "F";
    QlFieldInfos fields;
    fields.Add(field);
    QlArray<QlString> names;
    QlArray<int> ints, ints2, ints3;
    QlArray<QlCheckConflict> conflicts;
    QlArray<QlVariant> values;
    QlRect2D rect(0, 1, 1, 0);
    QlRectUInt urect(0, 1, 1, 0);
    QlString text;
    double lo = 0, hi = 0;
    int a = 0, b = 0;
    const int ids[] = {1};
    // The vector shell answers its four time getters with this zero time, unlike the raster shell,
    // whose two dates must not be zero.
    const QlTime zero(0.0);
    // The lambdas that need arguments capture the locals above by reference, so the table must not
    // outlive this function.
    const std::vector<VectorSlot> slots = {
        {"GetName", [](QlWebDatasetVector& w) { return w.GetName() == QlString("Roads"); }},
        {"GetType", [](QlWebDatasetVector& w) { return w.GetType() == QlDataset::Line; }},
        {"Rename", [](QlWebDatasetVector& w) { return !w.Rename("Other") && w.GetName() == QlString("Roads"); }},
        {"SaveInfo", [](QlWebDatasetVector& w) { return !w.SaveInfo(); }},
        {"RefreshInfo", [](QlWebDatasetVector& w) { return !w.RefreshInfo(); }},
        {"ComputeBounds", [](QlWebDatasetVector& w) { return !w.ComputeBounds(); }},
        {"CanUpdate", [](QlWebDatasetVector& w) { return !w.CanUpdate(); }},
        {"RegisterOption", [](QlWebDatasetVector& w) { return !w.RegisterOption(1); }},
        {"UnRegisterOption", [](QlWebDatasetVector& w) { return !w.UnRegisterOption(1); }},
        {"HasAbility", [](QlWebDatasetVector& w) { return !w.HasAbility(QlEngAbility(1)); }},
        {"IsSupport", [](QlWebDatasetVector& w) { return !w.IsSupport(QlEngAction(1)); }},
        {"HasGeometry", [](QlWebDatasetVector& w) { return !w.HasGeometry(); }},
        {"SetMaxGeoSize", [](QlWebDatasetVector& w) { return !w.SetMaxGeoSize(9) && w.GetMaxGeoSize() == 0; }},
        {"Append", [](QlWebDatasetVector& w) { return !w.Append(nullptr, 0, QlString()); }},
        {"IsAvailableFieldName", [](QlWebDatasetVector& w) { return !w.IsAvailableFieldName("Free"); }},
        {"SetFieldSign", [](QlWebDatasetVector& w) { return !w.SetFieldSign("F", QlDatasetVector::FieldSign(1)); }},
        {"ComputeRecCount", [](QlWebDatasetVector& w) { return !w.ComputeRecCount(); }},
        {"DeleteRecords", [&](QlWebDatasetVector& w) { return !w.DeleteRecords(ids, 1); }},
        {"RollBackVersion", [](QlWebDatasetVector& w) { return !w.RollBackVersion(1); }},
        {"PostToMainVersion(int)", [](QlWebDatasetVector& w) { return !w.PostToMainVersion(1, 2, QlPostOption(0)); }},
        {"PostToMainVersion(conflicts)",
         [&](QlWebDatasetVector& w) { return !w.PostToMainVersion(1, QlPostOption(0), conflicts); }},
        {"CheckOut", [](QlWebDatasetVector& w) { return !w.CheckOut(); }},
        {"CheckIn", [](QlWebDatasetVector& w) { return !w.CheckIn(1); }},
        {"UndoCheckOut", [](QlWebDatasetVector& w) { return !w.UndoCheckOut(1); }},
        {"StoreRTreeLeaf", [&](QlWebDatasetVector& w) { return !w.StoreRTreeLeaf(512, stream); }},
        {"StoreRTreeTrunk", [&](QlWebDatasetVector& w) { return !w.StoreRTreeTrunk(stream); }},
        {"LoadRTreeLeaf", [&](QlWebDatasetVector& w) { return w.LoadRTreeLeaf(0, stream) == 0; }},
        {"BuildSpatialIndex", [&](QlWebDatasetVector& w) { return !w.BuildSpatialIndex(index); }},
        {"ReBuildSpatialIndex", [](QlWebDatasetVector& w) { return !w.ReBuildSpatialIndex(); }},
        {"UpdateSpatialIndex", [](QlWebDatasetVector& w) { return !w.UpdateSpatialIndex(); }},
        {"DropSpatialIndex", [](QlWebDatasetVector& w) { return !w.DropSpatialIndex(); }},
        {"GetLibTileIDs", [&](QlWebDatasetVector& w) { return !w.GetLibTileIDs(rect, ints); }},
        {"GetLibTileInfo", [&](QlWebDatasetVector& w) { return !w.GetLibTileInfo(1, rect, a, b); }},
        {"IsSpatialIndexDirty", [](QlWebDatasetVector& w) { return !w.IsSpatialIndexDirty(); }},
        {"GetDirtyRecordCount", [](QlWebDatasetVector& w) { return w.GetDirtyRecordCount() == 0; }},
        {"Query", [](QlWebDatasetVector& w) { return w.Query(QlQueryDef()) == nullptr; }},
        {"GetRecordsetAt", [](QlWebDatasetVector& w) { return w.GetRecordsetAt(0) == nullptr; }},
        {"GetRecordsetCount", [](QlWebDatasetVector& w) { return w.GetRecordsetCount() == 0; }},
        {"ReleaseRecordset(int)", [](QlWebDatasetVector& w) { return !w.ReleaseRecordset(0) && !w.ReleaseRecordset(-1); }},
        {"QueryWithLibTileID", [&](QlWebDatasetVector& w) { return w.QueryWithLibTileID(1, names, 0) == nullptr; }},
        {"dates", [&](QlWebDatasetVector& w) {
             return w.GetDateCreated() == zero && w.GetDateLastUpdated() == zero &&
                    w.GetRegistSequenceTime() == zero && w.GetLUSequenceTime() == zero;
         }},
        {"empty texts", [](QlWebDatasetVector& w) {
             return w.GetMiniatureDtName().IsEmpty() && w.GetFieldNameBySign(QlDatasetVector::FieldSign(1)).IsEmpty() &&
                    w.GetGeoColName().IsEmpty();
         }},
        {"Statistic", [](QlWebDatasetVector& w) {
             // The type is checked as well as the value, because a variant of another type that
             // converts to 0 would otherwise pass.
             const QlVariant v = w.Statistic("F", QlStatisticMode(0));
             return v.ToInt() == 0 && v.GetType() == QlVariant::VarInt;
         }},
        {"SetFlag", [](QlWebDatasetVector& w) {
             // The options are compared with their value before the call, not with a fixed number,
             // so the entry holds whatever options the dataset started with.
             const int options = w.GetOptions();
             w.SetFlag(0x10, 1);
             return w.GetOptions() == options;
         }},
        {"UpdateField", [](QlWebDatasetVector& w) { return !w.UpdateField("F", QlVariant(1), QlString()); }},
        {"UpdateFieldEx", [](QlWebDatasetVector& w) { return !w.UpdateFieldEx("F", "1", QlString()); }},
        {"CopyField", [](QlWebDatasetVector& w) { return !w.CopyField("F", "G"); }},
        {"CreateIndex", [](QlWebDatasetVector& w) { return !w.CreateIndex("F", "I"); }},
        {"DropIndex", [](QlWebDatasetVector& w) { return !w.DropIndex("I"); }},
        {"CreateFields", [&](QlWebDatasetVector& w) { return !w.CreateFields(fields) && w.GetFieldCount() == 0; }},
        {"CreateField(name)",
         [](QlWebDatasetVector& w) { return !w.CreateField("G", QlFieldInfo::Int32, 4, 0); }},
        {"CreateField(info)", [&](QlWebDatasetVector& w) { return !w.CreateField(field); }},
        {"DeleteField", [](QlWebDatasetVector& w) { return !w.DeleteField(0) && !w.DeleteField("F"); }},
        {"Truncate", [](QlWebDatasetVector& w) { return !w.Truncate(); }},
        {"CalculateUniqueValues", [&](QlWebDatasetVector& w) { return w.CalculateUniqueValues("F", values) == 0; }},
        {"BuildHierarchicalSpatialIndex", [&](QlWebDatasetVector& w) {
             // The three overloads take a rectangle, a text and a number as first argument. The
             // explicit QlString selects the text one.
             return !w.BuildHierarchicalSpatialIndex(rect, 0) && !w.BuildHierarchicalSpatialIndex(QlString("F"), 0) &&
                    !w.BuildHierarchicalSpatialIndex(3, 0);
         }},
        {"CalculateExtremum", [&](QlWebDatasetVector& w) { return !w.CalculateExtremum("F", lo, hi); }},
        {"AppendNetwork", [](QlWebDatasetVector& w) { return !w.AppendNetwork(nullptr, 0); }},
        {"Resample", [](QlWebDatasetVector& w) { return !w.Resample(1.0, 0); }},
        {"members answered without a service", [&](QlWebDatasetVector& w) {
             // CheckError gives nothing to compare, so it is only called. The later check that
             // text is empty relies on no earlier entry having written to that shared string.
             w.CheckError();
             return w.GetBoundsDirectly() == QlRect2D() && w.GetCheckedUserID() == 0 && w.GetLockedUserID() == 0 &&
                    !w.Create("N", nullptr, QlDatasetVectorInfo()) && !w.ExtractLeafData(urect, ints, ints2, ints3) &&
                    !w.GetLibTileSQL(rect, text) && text.IsEmpty() && !w.RegisterUser(1, 1) &&
                    w.GetBasalURL().IsEmpty();
         }},
    };
    // EXPECT is used so that one wrong slot does not hide the others. The name is printed because
    // the failing line is the same for all of them.
    for (const VectorSlot& slot : slots)
        EXPECT_TRUE(slot.second(web)) << slot.first;
    // Neither the refused Rename nor SetFlag nor any other slot in the table may leave the dataset
    // marked as modified.
    EXPECT_FALSE(web.IsModified());
}

// Exposes the protected option setter.
class WebRaster : public QlWebDatasetRaster {
public:
    using QlWebDatasetRaster::QlWebDatasetRaster;
    using QlWebDatasetRaster::SetOptions;
};

// First reads back what the info structure supplied, then the constant answers, and finally runs
// the setters from a table that says which of them mark the dataset as modified. The subclass
// above is needed for the SetOptions row.
TEST(WebRaster, EveryOverriddenSlotAndWhichSettersMarkTheDatasetModified)
{
    QlDatasetRasterInfo info;
    info.m_strName = "Ortho";
    info.m_nType = QlDataset::DatasetType(86);
    info.m_bounds = QlRect2D(1, 4, 3, 2);
    info.m_nCodecType = QlDataCodec::CodecType(2);
    info.m_dMinZ = -5;
    info.m_dMaxZ = 9;
    info.m_nOptions = 3;
    WebRaster web(info);
    EXPECT_EQ(web.GetName(), QlString("Ortho"));
    EXPECT_EQ(web.GetType(), QlDataset::DatasetType(86));
    EXPECT_TRUE(web.GetTableName().IsEmpty());
    EXPECT_EQ(web.GetMinZ(), -5);
    EXPECT_EQ(web.GetMaxZ(), 9);
    EXPECT_EQ(web.GetDimension(), 2);
    EXPECT_TRUE(web.IsRaster());
    EXPECT_FALSE(web.IsVector() || web.IsTopoDataset() || web.IsLinkTable());
    EXPECT_EQ(web.GetBounds(), QlRect2D(1, 4, 3, 2));
    EXPECT_EQ(web.GetCodecType(), QlDataCodec::CodecType(2));
    EXPECT_EQ(web.GetOptions(), 3);
    EXPECT_FALSE(web.SaveInfo());
    EXPECT_FALSE(web.RefreshInfo());
    // Only "not zero" can be checked here, since the moment of the call is not known in advance.
    EXPECT_NE(web.GetDateCreated().GetTime(), 0.0);  // the current time
    EXPECT_NE(web.GetDateLastUpdated().GetTime(), 0.0);
    EXPECT_TRUE(web.GetBasalURL().IsEmpty());
    // The raster shell accepts a new name, where the vector shell refuses one and keeps the old.
    EXPECT_TRUE(web.Rename("Other"));
    EXPECT_EQ(web.GetName(), QlString("Other"));
    EXPECT_TRUE(web.Open());
    // Opening a dataset that is already open also answers true.
    EXPECT_TRUE(web.Open());
    EXPECT_TRUE(web.IsOpen());

    // Each row holds a setter and the modified state expected after it. SetBounds and Rename
    // change the dataset without marking it; the other four mark it.
    const struct {
        const char* name;
        std::function<void(WebRaster&)> set;
        bool modifies;
    } setters[] = {
        {"SetBounds", [](WebRaster& w) { w.SetBounds(QlRect2D(0, 9, 9, 0)); }, false},
        {"Rename", [](WebRaster& w) { w.Rename("Again"); }, false},
        {"SetCodecType", [](WebRaster& w) { w.SetCodecType(QlDataCodec::CodecType(0)); }, true},
        {"SetMinZ", [](WebRaster& w) { w.SetMinZ(1); }, true},
        {"SetMaxZ", [](WebRaster& w) { w.SetMaxZ(2); }, true},
        {"SetOptions", [](WebRaster& w) { w.SetOptions(7); }, true},
    };
    for (const auto& s : setters) {
        // The flag is cleared before each row. Without this, the mark left by SetCodecType would
        // let SetMinZ, SetMaxZ and SetOptions pass even if they marked nothing.
        web.SetModifiedFlag(0);
        s.set(web);
        EXPECT_EQ(web.IsModified(), s.modifies) << s.name;
    }
    // The values must have arrived whether or not the setter marked the dataset: the bounds are
    // new although SetBounds left the flag clear.
    EXPECT_EQ(web.GetBounds(), QlRect2D(0, 9, 9, 0));
    EXPECT_EQ(web.GetCodecType(), QlDataCodec::CodecType(0));
    EXPECT_EQ(web.GetMinZ(), 1);
    EXPECT_EQ(web.GetMaxZ(), 2);
    EXPECT_EQ(web.GetOptions(), 7);
}

// Works on one list that grows from empty to five entries. Each step depends on the entries left
// by the one before, so the steps cannot be reordered.
TEST(WebVector, FieldListOperations)
{
    QlWebDatasetVector web;
    QlFieldInfo out;
    QlFieldInfos all;
    EXPECT_FALSE(web.GetFieldInfos(all, 0));  // empty list
    EXPECT_FALSE(web.GetFieldInfo(0, out));
    // A name is put into the output first, so that a lookup which writes to it would be noticed.
    out.m_strName = "Kept";
    EXPECT_FALSE(web.GetFieldInfo(QlString("Any"), out));
    EXPECT_EQ(out.m_strName, QlString("Kept"));  // the empty list changes nothing

    QlFieldInfo field;
    field.m_strName = "Width";
    field.m_nType = QlFieldInfo::Double;
    // Setting an index past the end extends the list: index 3 in an empty list gives four entries,
    // with 0 to 2 as fields without a name.
    EXPECT_TRUE(web.SetFieldInfo(3, field));
    ASSERT_EQ(web.GetFieldCount(), 4);
    ASSERT_TRUE(web.GetFieldInfo(3, out));
    EXPECT_EQ(out.m_strName, QlString("Width"));
    ASSERT_TRUE(web.GetFieldInfo(1, out));
    EXPECT_TRUE(out.m_strName.IsEmpty());
    // With four entries the valid indexes are 0 to 3, so 4 is the first one refused.
    EXPECT_FALSE(web.GetFieldInfo(4, out));
    EXPECT_FALSE(web.GetFieldInfo(-1, out));

    // In a list that has entries, a failed search still writes the sought name to the output.
    // Callers must go by the return value and cannot count on the output being unchanged.
    EXPECT_FALSE(web.GetFieldInfo(QlString("Missing"), out));
    EXPECT_EQ(out.m_strName, QlString("Missing"));
    // Names are matched without regard to case, so "WIDTH" finds the entry "Width" at index 3.
    ASSERT_TRUE(web.GetFieldInfo(QlString("WIDTH"), out));
    EXPECT_EQ(out.m_nType, QlFieldInfo::Double);

    field.m_nType = QlFieldInfo::Int32;
    EXPECT_TRUE(web.SetFieldInfo(QlString("width"), field));  // replaces
    EXPECT_EQ(web.GetFieldCount(), 4);
    field.m_strName = "Name";
    // No entry is called "Name" yet, so the field is added at index 4 and the count goes from 4 to
    // 5.
    EXPECT_TRUE(web.SetFieldInfo(QlString("Name"), field));  // appends
    EXPECT_EQ(web.GetFieldCount(), 5);
    // Setting by index does not look for duplicate names: entries 0 and 4 are now both "Name", and
    // the count stays 5.
    EXPECT_TRUE(web.SetFieldInfo(0, field));
    ASSERT_TRUE(web.GetFieldInfos(all, 1));
    ASSERT_EQ(all.GetSize(), 5);
    EXPECT_EQ(all[0].m_strName, QlString("Name"));
    EXPECT_EQ(all[3].m_nType, QlFieldInfo::Int32);
    EXPECT_FALSE(web.SetFieldInfo(-1, field));
}

TEST(WebDatasets, CloseClosesAndDeletesTheOwnedDataSourcesLastToFirst)
{
    // Declared outside the inner block so that it outlives the dataset, whose destructor may still
    // add entries through the probes.
    std::vector<std::string> events;
    {
        QlWebDatasetVector vector;
        EXPECT_TRUE(vector.AddDataSource(new ProbeSource(&events, "1")));
        // The pointer is kept only to offer the same source a second time. It dangles once Close
        // has deleted the source.
        auto* second = new ProbeSource(&events, "2");
        EXPECT_TRUE(vector.AddDataSource(second));
        // A source listed twice would be closed and deleted twice, so the second offer is refused
        // and the events below name it only once.
        EXPECT_FALSE(vector.AddDataSource(second));  // owned already
        EXPECT_FALSE(vector.AddDataSource(nullptr));
        EXPECT_TRUE(vector.Open());
        // Each source is closed and deleted before the next one is touched: source 2 is gone
        // before source 1 is closed.
        vector.Close();
        EXPECT_FALSE(vector.IsOpen());
        EXPECT_EQ(vector.GetDataSourceCount(), 0);
        EXPECT_EQ(events, (std::vector<std::string>{"close 2", "delete 2", "close 1", "delete 1"}));
        vector.Close();  // nothing left
    }
    // Still the four entries of the first Close: neither the second Close nor the destructor found
    // a source to release.
    EXPECT_EQ(events.size(), 4u);

    events.clear();
    {
        QlWebDatasetRaster raster;
        raster.AddDataSource(new ProbeSource(&events, "1"));
        raster.AddDataSource(new ProbeSource(&events, "2"));
        raster.Open();
        raster.Close();
        EXPECT_FALSE(raster.IsOpen());
        EXPECT_EQ(raster.GetDataSourceCount(), 0);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"close 2", "delete 2", "close 1", "delete 1"}));
}

// A copy owns no data source, and assigning keeps the target's own; the
// destructor closes and deletes what the dataset owns (ASan checks that
// nothing is deleted twice or left allocated).
TEST(WebDatasets, CopiesOwnNoDataSourceAndDestructorsReleaseTheOwnedOnes)
{
    std::vector<std::string> events;
    {
        // Held by pointer so that the original can be destroyed at a chosen moment, after its
        // copies have been closed or destroyed.
        auto original = std::make_unique<QlWebDatasetVector>();
        original->AddDataSource(new ProbeSource(&events, "1"));
        QlFieldInfo field;
        field.m_strName = "A";
        original->SetFieldInfo(0, field);
        {
            // The field list is copied but the data sources are not, so the copy has one field and
            // no source.
            QlWebDatasetVector copy(*original);
            EXPECT_EQ(copy.GetDataSourceCount(), 0);
            EXPECT_EQ(copy.GetFieldCount(), 1);
            // Closing the copy must not reach source "1" of the original. The event list checked
            // after this block would show it.
            copy.Close();
            QlWebDatasetVector assigned;
            assigned.AddDataSource(new ProbeSource(&events, "own"));
            // Assigning takes over the field list only. The count of 1 below is the target's own
            // source "own", not source "1" of the original.
            assigned = *original;
            EXPECT_EQ(assigned.GetDataSourceCount(), 1);
            EXPECT_EQ(assigned.GetFieldCount(), 1);
        }
        // Both inner datasets are destroyed by now. Only "own" was released, and by the
        // destructor, since assigned was never closed by hand.
        EXPECT_EQ(events, (std::vector<std::string>{"close own", "delete own"}));
        EXPECT_EQ(original->GetDataSourceCount(), 1);
        original.reset();
        EXPECT_EQ(events, (std::vector<std::string>{"close own", "delete own", "close 1", "delete 1"}));
    }
    events.clear();
    {
        auto original = std::make_unique<QlWebDatasetRaster>();
        original->AddDataSource(new ProbeSource(&events, "1"));
        QlWebDatasetRaster copy(*original);
        QlWebDatasetRaster assigned;
        assigned = *original;
        EXPECT_EQ(copy.GetDataSourceCount(), 0);
        EXPECT_EQ(assigned.GetDataSourceCount(), 0);
        copy.Close();
        assigned.Close();
        EXPECT_TRUE(events.empty());
        // The copy and the assigned raster outlive the original here, so their destructors run
        // after source "1" is gone and must not touch it.
        original.reset();
        EXPECT_EQ(events, (std::vector<std::string>{"close 1", "delete 1"}));
    }
}

// Provides a workspace with known content and a way to open a recordset for a chosen query type,
// since the release of a recordset depends on the type of the query that made it.
class WebRelease : public VectorFixture {
protected:
    // A workspace of the manager holding a region dataset of three squares.
    QlDataSource* Workspace(QlDatasetVector*& dataset)
    {
        WdbTest::DataSourcePtr ds = WdbTest::NewWorkspace();
        EXPECT_TRUE(ds);
        // EXPECT does not stop the function, and the ASSERT macros cannot be used in a function
        // that returns a value, so null is handled by hand. The caller's dataset pointer is then
        // left as it was.
        if (!ds)
            return nullptr;
        dataset = WdbTest::NewDataset(*ds, "Squares", QlDataset::Region);
        EXPECT_TRUE(dataset && dataset->Open());
        // The condition is never true, so the recordset starts empty and serves only for adding
        // the squares.
        QlRecordset* rs = dataset->Query(WdbTest::Filter("1<0"));
        for (int i = 0; i < 3; ++i) {
            QlGeoRegion square = WdbTest::Square(i * 2, 0, 1);
            EXPECT_GT(WdbTest::Add(*rs, &square), 0);
        }
        // Given back so that the dataset starts with no open recordsets. The tests count them from
        // zero.
        dataset->ReleaseRecordset(rs);
        // Ownership passes to the caller, who must hold the pointer in a smart pointer or hand it
        // to a web dataset.
        return ds.release();
    }

    static QlRecordset* Query(QlDatasetVector* dataset, QlQueryDef::QueryType type)
    {
        QlQueryDef q;
        q.m_nQueryType = type;
        // Bounds and identifier are filled in for every type, so one definition serves General,
        // Bounds and IDs queries alike.
        q.m_bounds = QlRect2D(-1, 2, 10, -1);
        q.m_ids.Add(1);
        QlRecordset* rs = dataset->Query(q);
        EXPECT_NE(rs, nullptr);
        return rs;
    }
};

// The steps build on each other: the recordset opened before any source is owned is used again
// once two sources are, and the later steps use up those two sources one after the other.
TEST_F(WebRelease, RecordsetsOfOwnedWorkspacesThroughTheFiveSteps)
{
    QlWebDatasetVector web;
    // No owned data source: refused and logged, the recordset left alone.
    QlDatasetVector* foreign = nullptr;
    WdbTest::DataSourcePtr other(Workspace(foreign));
    ASSERT_TRUE(foreign);
    QlRecordset* stray = Query(foreign, QlQueryDef::General);
    TakeIdsFrom("");
    EXPECT_FALSE(web.ReleaseRecordset(stray));
    EXPECT_FALSE(web.ReleaseRecordset(nullptr));
    // The two refused calls together must leave exactly these two records, in this order.
    EXPECT_EQ(TakeInOrder("Src/Engine/QlWebDatasetVector"), (std::vector<int>{24481, 29312}));
    EXPECT_EQ(foreign->GetRecordsetCount(), 1);

    QlDatasetVector* a = nullptr;
    QlDatasetVector* b = nullptr;
    QlDataSource* first = Workspace(a);
    QlDataSource* second = Workspace(b);
    ASSERT_TRUE(first && second);
    // From here the web dataset owns both sources. The pointers a and b are valid only as long as
    // it keeps them.
    ASSERT_TRUE(web.AddDataSource(first));
    ASSERT_TRUE(web.AddDataSource(second));

    // A recordset of a data source not owned: true, nothing changed,
    // whatever its query.
    for (auto type : {QlQueryDef::General, QlQueryDef::Bounds, QlQueryDef::IDs}) {
        // The General turn reuses the stray recordset, while the other two open a new one each.
        // The foreign dataset therefore ends with three open recordsets.
        QlRecordset* rs = type == QlQueryDef::General ? stray : Query(foreign, type);
        EXPECT_TRUE(web.ReleaseRecordset(rs));
        EXPECT_EQ(web.GetDataSourceCount(), 2);
        EXPECT_GE(foreign->GetRecordsetCount(), 1);
        // Reading the identifiers shows that the recordset was not destroyed, although the release
        // answered true.
        EXPECT_EQ(WdbTest::IDs(*rs).empty(), false);  // still usable
    }
    EXPECT_EQ(foreign->GetRecordsetCount(), 3);

    // General and IDs queries go back to their dataset; the data source stays.
    for (auto type : {QlQueryDef::General, QlQueryDef::IDs}) {
        QlRecordset* rs = Query(b, type);
        ASSERT_EQ(b->GetRecordsetCount(), 1);
        EXPECT_TRUE(web.ReleaseRecordset(rs));
        // The dataset has no open recordset left, yet its data source stays. An emptied dataset
        // alone does not cause the source to be dropped.
        EXPECT_EQ(b->GetRecordsetCount(), 0);
        EXPECT_EQ(web.GetDataSourceCount(), 2);
    }
    // A bounds query of a dataset holding another recordset goes back to it.
    QlRecordset* kept = Query(b, QlQueryDef::General);
    QlRecordset* bounds = Query(b, QlQueryDef::Bounds);
    EXPECT_TRUE(web.ReleaseRecordset(bounds));
    // Two recordsets were open and one remains, so the source must be kept for the sake of the
    // other.
    EXPECT_EQ(b->GetRecordsetCount(), 1);
    EXPECT_EQ(b->GetRecordsetAt(0), kept);
    EXPECT_EQ(web.GetDataSourceCount(), 2);
    // Its last recordset: the data source is closed and deleted with its
    // datasets and recordsets.
    EXPECT_TRUE(web.ReleaseRecordset(kept) && b->GetRecordsetCount() == 0);
    // This time the bounds recordset is the only one open, and that makes its release take the
    // whole source along. After it, b, second and bounds all dangle and must not be used.
    bounds = Query(b, QlQueryDef::Bounds);
    EXPECT_TRUE(web.ReleaseRecordset(bounds));
    ASSERT_EQ(web.GetDataSourceCount(), 1);

    // The remaining one goes with Close (and would with the destructor).
    Query(a, QlQueryDef::General);
    // The recordset just opened is left unreleased on purpose: Close must cope with a source that
    // still has one open.
    web.Close();
    EXPECT_EQ(web.GetDataSourceCount(), 0);
    EXPECT_TRUE(TakeIdsFrom("Src/Engine/QlWebDatasetVector").empty());
}

}  // namespace
