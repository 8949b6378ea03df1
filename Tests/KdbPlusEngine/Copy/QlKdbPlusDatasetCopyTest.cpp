// Vector datasets copied into a file database (the provider's own copy and
// the engine's, within the database, from another file database and from a
// memory data source): every record in order with its attributes and
// geometry, identifiers renumbered densely as Append gives them, a
// network's nodes, and the spatial index when asked. Append from a memory
// dataset with the field mapping.
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/GeometryTestBytes.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "MemoryDataSource.h"

#include <cmath>
#include <functional>

using namespace KdbTest;
using MemoryEngine::MemoryDataset;
using MemoryEngine::MemoryDataSource;

namespace {

// Fills datasets with known records, copies or appends them, and reads the result back to compare
// it with the source. FillKdb and FillMemory write the same records, made by GeometryOf and
// ValuesOf, to a file database and a memory source, and both drop the ones in kDeleted, so the
// same expectation serves either source. Read turns a dataset into comparable rows, and Renumbered
// gives those rows the identifiers a copy assigns. Sources must be filled, and those in the file
// database indexed, before the first copy, because the copy test looks them up again by name for
// each run.
class KdbCopy : public ::testing::Test {
protected:
    // Starts the log afresh, since the copy test expects no provider identifiers in it at its very
    // end and leftovers of another test would fail it.
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

// The provider's own copy, reachable.
struct LocalCopy : QlKdbPlusDataSource {
    using QlKdbPlusDataSource::CopyDatasetLocal;
};

// The copy test makes one source of each type under the letter NameOf gives, so a type added here
// also needs a letter of its own there.
const QlDataset::DatasetType kTypes[] = {QlDataset::Tabular, QlDataset::Point, QlDataset::Line, QlDataset::Region,
                                         QlDataset::Network};

const char* NameOf(QlDataset::DatasetType type)
{
    // The letter serves as dataset name and as prefix of the copies' names. Only the first four
    // types have their own; anything else falls to "N", so two such types in one database would
    // clash.
    switch (type) {
    case QlDataset::Tabular: return "T";
    case QlDataset::Point: return "P";
    case QlDataset::Line: return "L";
    case QlDataset::Region: return "R";
    default: return "N";
    }
}

// Record i of a dataset of type: its geometry (null for a tabular one).
std::unique_ptr<QlGeometry> GeometryOf(QlDataset::DatasetType type, int i)
{
    // Each shape depends on i, so records that change places or geometries show up in the
    // comparison. Record 2 is the point (6.5, 97), or a region of 7 vertices around (24, 7), or a
    // line of 5 points starting at (10, 4). Lines and networks share the default branch.
    switch (type) {
    case QlDataset::Tabular: return nullptr;
    case QlDataset::Point: return MakePoint(3.25 * i, 100 - 1.5 * i);
    case QlDataset::Region: return MakeRegion(5 + i, 10 + 7 * i, 5 + i);
    default: return MakeLine(3 + i, 5 * i, 2 + i);
    }
}

std::vector<QlVariant> ValuesOf(int i)
{
    // The order is that of AddFields: FillMemory hands the values over by position and FillKdb
    // picks the field name by index. Record 1 gives "name1", -13 and 0.333..., record 3 gives
    // "name3", 1 and 1.
    return {QlVariant(QlString(("name" + std::to_string(i)).c_str())), QlVariant(i * 7 - 20), QlVariant(i / 3.0)};
}

// Identifiers run from 1 to 6. With 2 and 5 deleted, records 1, 3, 4 and 6 remain, which a copy
// numbers 1 to 4; the tests write that count as kRecords - 2.
const int kRecords = 6;
// These are identifiers, not indexes. One gap lies early and one late, so the records after each
// gap must shift by a different amount: 3 becomes 2, but 6 becomes 4.
const int kDeleted[] = {2, 5};

void AddFields(QlDatasetVector* ds)
{
    ds->CreateField("Name", QlFieldInfo::Text, 20, 0);
    ds->CreateField("Num", QlFieldInfo::Int32, 4, 0);
    ds->CreateField("Ratio", QlFieldInfo::Double, 8, 0);
}

// kRecords records through a recordset, then two deleted.
bool FillKdb(QlDatasetVector* ds, QlDataset::DatasetType type)
{
    // The fields have to exist before the query, because the recordset sets them by name on the
    // new records.
    AddFields(ds);
    QlQueryDef def;
    def.m_nOptions = type == QlDataset::Tabular ? QlQueryDef::Attribute
                                                : QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = ds->Query(def);
    bool ok = rs != nullptr;
    // The first failure ends the loop, and ok carries it to the caller. Update returns the new
    // record's identifier, which has to equal i, or the deletions below would hit other records
    // than those in kDeleted.
    for (int i = 1; ok && i <= kRecords; ++i) {
        const std::unique_ptr<QlGeometry> g = GeometryOf(type, i);
        // For a tabular dataset g is empty, so AddNew receives a null geometry.
        ok = rs->AddNew(g.get(), 0) == 1;
        const std::vector<QlVariant> values = ValuesOf(i);
        for (size_t f = 0; ok && f < values.size(); ++f)
            ok = rs->SetFieldValue(f == 0 ? "Name" : f == 1 ? "Num" : "Ratio", values[f]);
        ok = ok && rs->Update() == i;
    }
    for (int id : kDeleted)
        ok = ok && rs->SeekID(id) && rs->Delete();
    ds->ReleaseRecordset(rs);
    return ok;
}

void FillMemory(MemoryDataset* ds, QlDataset::DatasetType type)
{
    AddFields(ds);
    for (int i = 1; i <= kRecords; ++i) {
        const std::unique_ptr<QlGeometry> g = GeometryOf(type, i);
        ds->AddRecord(g.get(), ValuesOf(i));
    }
    // The record stays in the list and only its flag is set, so positions do not move; identifier
    // 5 is entry 4 whether or not 2 was flagged before it.
    for (int id : kDeleted)
        ds->Records()[size_t(id - 1)].deleted = true;
}

// The records of a dataset as read through a recordset, in order: the
// identifier, then the geometry's binary record and the three values.
using Rows = std::vector<std::pair<int, std::string>>;

Rows Read(QlDatasetVector* ds)
{
    Rows rows;
    // A null dataset or one that cannot be opened yields no rows. That would equal another empty
    // result, which is why the copy test checks the number of rows before it compares them.
    if (!ds || (!ds->IsOpen() && !ds->Open()))
        return rows;
    QlQueryDef def;
    if (ds->GetType() == QlDataset::Tabular)
        def.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rs = ds->Query(def);
    // The walk needs a successful MoveFirst and ends at the end of the records or on a failed
    // move. A null recordset skips it and leaves the rows empty.
    for (bool on = rs && rs->MoveFirst(); on && !rs->IsEOF(); on = rs->MoveNext()) {
        std::string row;
        QlGeometry* g = nullptr;
        // A geometry that cannot be read adds no bytes, so the row begins with the bar of the
        // first field and differs from a row whose geometry was read. Tabular rows always look
        // like that, for example "|name1|-13|" and then the ratio.
        if (ds->GetType() != QlDataset::Tabular && rs->GetGeometry(g) && g) {
            const GeometryTest::Bytes bytes = GeometryTest::Record(*g, QlDataCodec::encRaw, true);
            // The iterators keep zero bytes inside the binary record, at which a C string would
            // end.
            row.assign(bytes.begin(), bytes.end());
        }
        // The geometry belongs to the caller once read, so it is freed for each record; deleting
        // null when there was none does nothing.
        delete g;
        for (const char* name : {"Name", "Num", "Ratio"}) {
            QlVariant v;
            // An unreadable field becomes "?" instead of being left out, so a lost field cannot
            // make the later values look shifted into its place.
            row += std::string("|") + (rs->GetFieldValue(name, v) ? v.ToString().Cstr() : "?");
        }
        rows.emplace_back(rs->GetID(), row);
    }
    ds->ReleaseRecordset(rs);
    return rows;
}

// The rows with identifiers 1, 2, ... as a copy numbers them.
Rows Renumbered(Rows rows)
{
    // The rows come by value, so the caller's stay as they are. Identifiers 1, 3, 4, 6 become 1,
    // 2, 3, 4 while the contents keep their order.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].first = int(i) + 1;
    return rows;
}

// A network's node dataset: three nodes, the second deleted.
bool FillKdbNodes(QlKdbPlusDatasetVector* nodes)
{
    // The caller passes the result of GetNodeDataset straight in, so a network without a node
    // dataset is reported here as a failure.
    if (!nodes || !nodes->Open())
        return false;
    QlQueryDef def;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = nodes->Query(def);
    bool ok = rs != nullptr;
    for (int i = 1; ok && i <= 3; ++i) {
        const auto p = MakePoint(i, 2 * i);
        // The node identifier is the caller's to give.
        ok = rs->AddNew(p.get(), 0) == 1 && rs->SetFieldValue("VnNodeID", QlVariant(100 + i)) && rs->Update() == i;
    }
    // Deleting the middle node leaves a gap, so a copy that kept the old record identifiers could
    // be told from one that numbers them anew.
    ok = ok && rs->SeekID(2) && rs->Delete();
    nodes->ReleaseRecordset(rs);
    return ok;
}

std::vector<std::pair<QlString, double>> NodePoints(QlDatasetVector* nodes)
{
    std::vector<std::pair<QlString, double>> out;
    if (!nodes || (!nodes->IsOpen() && !nodes->Open()))
        return out;
    QlQueryDef def;
    QlRecordset* rs = nodes->Query(def);
    for (bool on = rs && rs->MoveFirst(); on && !rs->IsEOF(); on = rs->MoveNext()) {
        QlGeometry* g = nullptr;
        rs->GetGeometry(g);
        // The left bound of a point is its x, which for node i is i. A missing geometry gives -1,
        // a value no node has.
        out.emplace_back(QlString(std::to_string(rs->GetID()).c_str()), g ? g->GetBounds().left : -1);
        delete g;
    }
    nodes->ReleaseRecordset(rs);
    return out;
}

// The node-identifier values of a copied node dataset, in order.
std::vector<int> NodeIdValues(QlKdbPlusDatasetVector* nodes)
{
    std::vector<int> out;
    // The field is found by its sign and not by a fixed name, so the check does not depend on what
    // the copy calls it. The dataset is not opened here: the copy test calls NodePoints first,
    // which does that.
    const QlString field = nodes->GetFieldNameBySign(QlDatasetVector::SignNodeID);
    QlQueryDef def;
    QlRecordset* rs = nodes->Query(def);
    for (bool on = rs && rs->MoveFirst(); on && !rs->IsEOF(); on = rs->MoveNext()) {
        QlVariant v;
        out.push_back(rs->GetFieldValue(field, v) ? int(v.ToInt()) : -1);
    }
    nodes->ReleaseRecordset(rs);
    return out;
}

TEST_F(KdbCopy, CopiesEveryRecordInOrderRenumberedWithTheIndexWhenAsked)
{
    Database db("copy");
    // This second database only receives copies; the file sources all live in the first one.
    Database other("copyother");
    ASSERT_TRUE(db.ok && other.ok);
    MemoryDataSource memory;
    ASSERT_TRUE(memory.Open());
    for (QlDataset::DatasetType type : kTypes) {
        QlKdbPlusDatasetVector* ds = db.Create(NameOf(type), type);
        ASSERT_TRUE(ds && ds->Open());
        ASSERT_TRUE(FillKdb(ds, type)) << NameOf(type);
        // The source gets an R-tree of its own, networks included, so that a copy made without an
        // index can be seen not to take over the source's.
        if (type != QlDataset::Tabular) {
            QlSpatialIndexInfo rtree(IndexRTree);
            ASSERT_TRUE(ds->BuildSpatialIndex(rtree));
        }
        if (type == QlDataset::Network) {
            ASSERT_TRUE(FillKdbNodes(ds->GetNodeDataset()));
        }
        MemoryDataset* m = memory.CreateMemoryDataset(NameOf(type), type);
        ASSERT_TRUE(m && m->Open());
        FillMemory(m, type);
        // The memory source only has the index type noted in its information; no index is built
        // for it here.
        m->GetInfo()->SetIndexType(IndexRTree);
        if (type == QlDataset::Network) {
            auto* nodes = static_cast<MemoryDataset*>(m->GetChildDataset());
            ASSERT_TRUE(nodes && nodes->Open());
            for (int i = 1; i <= 3; ++i) {
                const auto p = MakePoint(i, 2 * i);
                nodes->AddRecord(p.get());
            }
            // Entry 1 is the second node, the same one FillKdbNodes deletes, so both kinds of
            // source give the same expected nodes.
            nodes->Records()[1].deleted = true;
        }
    }

    // The using declaration in LocalCopy opens the name, but the pointer's type still refers to a
    // member of QlKdbPlusDataSource. It can therefore be applied to the plain source of db, with
    // no LocalCopy object and no cast.
    auto local = &LocalCopy::CopyDatasetLocal;
    // One route of copying: source looks the dataset up by its type letter, copy runs the call
    // under test. The lambdas hold references to the databases above, so they must not outlive
    // this test.
    struct Way {
        const char* what;
        std::function<QlDatasetVector*(const char* name)> source;
        std::function<QlDataset*(QlDataset* from, const QlString& name, unsigned char build)> copy;
    };
    const std::vector<Way> ways = {
        {"own copy within the database", [&](const char* n) { return db.Vector(n); },
         [&](QlDataset* from, const QlString& name, unsigned char build) {
             return (db.source.*local)(from, name, QlDataCodec::CodecType(0), build);
         }},
        {"engine copy within the database", [&](const char* n) { return db.Vector(n); },
         [&](QlDataset* from, const QlString& name, unsigned char build) {
             return db.source.CopyDataset(from, name, QlDataCodec::CodecType(0), build);
         }},
        {"engine copy from another file database", [&](const char* n) { return db.Vector(n); },
         [&](QlDataset* from, const QlString& name, unsigned char build) {
             return other.source.CopyDataset(from, name, QlDataCodec::CodecType(0), build);
         }},
        {"engine copy from a memory data source",
         [&](const char* n) { return static_cast<QlDatasetVector*>(memory.GetMemoryDataset(n)); },
         [&](QlDataset* from, const QlString& name, unsigned char build) {
             return db.source.CopyDataset(from, name, QlDataCodec::CodecType(0), build);
         }},
    };
    // The counter runs on across the ways, so names stay unique in the database that receives
    // several of them: the first way makes T_c1 to N_c10, the second starts at T_c11.
    int made = 0;
    for (const Way& way : ways)
        for (QlDataset::DatasetType type : kTypes)
            for (unsigned char build : {0, 1}) {
                const std::string name = std::string(NameOf(type)) + "_c" + std::to_string(++made);
                SCOPED_TRACE(std::string(way.what) + ", " + name);
                QlDatasetVector* from = way.source(NameOf(type));
                ASSERT_TRUE(from);
                // The expectation is read from the source itself right before the copy, so it
                // would also show a source that an earlier copy had changed, through the count
                // checked next.
                const Rows want = Renumbered(Read(from));
                ASSERT_EQ(want.size(), size_t(kRecords - 2));
                QlDataset* copy = way.copy(from, name.c_str(), build);
                ASSERT_TRUE(copy);
                auto* target = dynamic_cast<QlKdbPlusDatasetVector*>(copy);
                ASSERT_TRUE(target);
                EXPECT_EQ(target->GetType(), type);
                EXPECT_EQ(Read(target), want);
                // Four records numbered 1 to 4 leave 5 as the next identifier, which is kRecords -
                // 1. A copy that carried the source's counter over would give 7.
                EXPECT_EQ(target->GetNextId(), kRecords - 1);
                // The spatial index service builds no index on a network.
                if (type != QlDataset::Tabular && type != QlDataset::Network) {
                    // Built: every feature in the R-tree; else all still in the quad-tree.
                    EXPECT_EQ(target->GetRTree().IsEmpty(), !build);
                    // Without a build all 4 records still count as dirty; a build has to bring
                    // that down to 0.
                    EXPECT_EQ(target->GetDirtyRecordCount(), build ? 0 : kRecords - 2);
                }
                if (type == QlDataset::Network) {
                    QlKdbPlusDatasetVector* nodes = target->GetNodeDataset();
                    ASSERT_TRUE(nodes);
                    const auto points = NodePoints(nodes);
                    ASSERT_EQ(points.size(), 2u);
                    EXPECT_STREQ(points[0].first.Cstr(), "1");
                    EXPECT_STREQ(points[1].first.Cstr(), "2");
                    // Nodes 1 and 3 survive with x of 1 and 3, while their record identifiers
                    // close up to 1 and 2.
                    EXPECT_DOUBLE_EQ(points[0].second, 1);
                    EXPECT_DOUBLE_EQ(points[1].second, 3);
                    // The nodes keep the identifiers their lines refer to.
                    EXPECT_EQ(NodeIdValues(nodes), (std::vector<int>{1, 3}));
                }
            }
    EXPECT_TRUE(ProviderIds().empty());
    memory.Close();
}

// 20,000 features of a memory dataset appended with the mapping by name and
// compatible type.
TEST_F(KdbCopy, AppendsTwentyThousandMemoryFeaturesThroughTheMapping)
{
    const int n = 20000;
    MemoryDataSource memory;
    ASSERT_TRUE(memory.Open());
    MemoryDataset* from = memory.CreateMemoryDataset("Src", QlDataset::Point);
    ASSERT_TRUE(from && from->Open());
    // The table prefix has to be dropped in the mapping: the target's field is plain "Name", and
    // its values are checked below.
    from->CreateField("T.Name", QlFieldInfo::Text, 20, 0);
    from->CreateField("Count", QlFieldInfo::Int32, 4, 0);
    from->CreateField("Ratio", QlFieldInfo::Double, 8, 0);
    // Text against the target's Int32: the types do not fit, so the field is expected to stay null
    // even though "12" reads as a number.
    from->CreateField("Code", QlFieldInfo::Text, 10, 0);
    from->CreateField("VnSdriW", QlFieldInfo::Double, 8, 0);
    for (int i = 0; i < n; ++i) {
        QlGeoPoint p;
        // The last point is (199.99, 10.002), so all of them lie within the bounds (0, 100, 200,
        // 0) that Database::Create sets.
        p.Make(i * 0.01, 50 - i * 0.002);
        from->AddRecord(&p, {QlVariant(QlString(("n" + std::to_string(i)).c_str())), QlVariant(i % 30000),
                             QlVariant(i / 7.0), QlVariant(QlString("12")), QlVariant(-1.0)});
    }

    Database db("appendmemory");
    QlKdbPlusDatasetVector* to = db.Create("Dst", QlDataset::Point);
    ASSERT_TRUE(db.ok && to && to->Open());
    ASSERT_TRUE(to->CreateField("Name", QlFieldInfo::Text, 20, 0));
    // Narrower than the source's Int32, yet nothing is cut: the largest value is 19999 and an
    // Int16 holds up to 32767.
    ASSERT_TRUE(to->CreateField("Count", QlFieldInfo::Int16, 2, 0));
    ASSERT_TRUE(to->CreateField("Ratio", QlFieldInfo::Single, 4, 0));
    ASSERT_TRUE(to->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    QlQueryDef def;
    QlRecordset* rs = from->Query(def);
    ASSERT_TRUE(rs);
    // One transaction spans the whole append. The append is checked with EXPECT, since an ASSERT
    // would leave the test on failure with the transaction still open.
    db.source.GetDatabase().BeginTrans();
    EXPECT_TRUE(to->Append(rs, 1, QlString()));
    db.source.GetDatabase().CommitTrans();
    from->ReleaseRecordset(rs);
    ASSERT_EQ(to->GetObjectCount(), n);

    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* got = to->Query(all);
    ASSERT_TRUE(got);
    // Mismatches are counted and checked once after the loop, so a systematic error gives one
    // failure and not thousands.
    int i = 0, wrong = 0;
    for (bool on = got->MoveFirst(); on && !got->IsEOF(); on = got->MoveNext(), ++i) {
        QlGeometry* g = nullptr;
        QlVariant name, count, ratio, code;
        const bool read = got->GetGeometry(g) && g && got->GetFieldValue("Name", name) &&
                          got->GetFieldValue("Count", count) && got->GetFieldValue("Ratio", ratio) &&
                          got->GetFieldValue("Code", code);
        // read comes first because g may be null when it is false. The coordinates are compared
        // exactly, which holds as the same expressions made them; the ratio passed through a
        // Single and gets a tolerance.
        const bool same = read && got->GetID() == i + 1 && g->GetBounds().left == i * 0.01 &&
                          g->GetBounds().top == 50 - i * 0.002 &&
                          std::string(name.ToString().Cstr()) == "n" + std::to_string(i) &&
                          count.ToInt() == i % 30000 && std::fabs(ratio.ToDouble() - float(i / 7.0)) < 1e-3 &&
                          code.GetType() == QlVariant::VarNull;
        wrong += same ? 0 : 1;
        delete g;
    }
    to->ReleaseRecordset(got);
    EXPECT_EQ(i, n);
    EXPECT_EQ(wrong, 0);
    memory.Close();
}

// The type a dataset with geometry takes: its own, a line dataset a
// network's, a CAD dataset any.
TEST_F(KdbCopy, AppendTakesTheRecordsOfATypeThatFits)
{
    struct Case {
        QlDataset::DatasetType from, to;
        bool taken;
    };
    const std::vector<Case> cases = {
        {QlDataset::Network, QlDataset::Line, true},   {QlDataset::Line, QlDataset::Line, true},
        {QlDataset::Region, QlDataset::CAD, true},     {QlDataset::Point, QlDataset::CAD, true},
        {QlDataset::Point, QlDataset::Region, false},  {QlDataset::Line, QlDataset::Network, false},
        {QlDataset::Region, QlDataset::Line, false},
    };
    MemoryDataSource memory;
    ASSERT_TRUE(memory.Open());
    Database db("appendtypes");
    ASSERT_TRUE(db.ok);
    int made = 0;
    for (const Case& c : cases) {
        // The number keeps names apart where a source type occurs more than once: the two point
        // cases become P4 and P5, and their targets ToP4 and ToP5.
        const std::string name = std::string(NameOf(c.from)) + std::to_string(++made);
        SCOPED_TRACE(name);
        MemoryDataset* from = memory.CreateMemoryDataset(name.c_str(), c.from);
        ASSERT_TRUE(from && from->Open());
        FillMemory(from, c.from);
        // The target gets no fields from the test, so whether the append is taken rests on the
        // dataset types and not on a field mapping.
        QlKdbPlusDatasetVector* to = db.Create(("To" + name).c_str(), c.to);
        ASSERT_TRUE(to && to->Open());
        QlQueryDef def;
        QlRecordset* rs = from->Query(def);
        ASSERT_TRUE(rs);
        // Restarted right before the append, so that the identifiers checked below come from this
        // case alone.
        RestartLog();
        EXPECT_EQ(to->Append(rs, 0, QlString()) != 0, c.taken);
        from->ReleaseRecordset(rs);
        // A refused append must leave the target empty, not partly filled; a taken one brings the
        // 4 records that are not deleted.
        EXPECT_EQ(to->GetObjectCount(), c.taken ? kRecords - 2 : 0);
        EXPECT_EQ(ProviderIds(), c.taken ? std::vector<int>{} : std::vector<int>{39268});
    }
    memory.Close();
}

}  // namespace
