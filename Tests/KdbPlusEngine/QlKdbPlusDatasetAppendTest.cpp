// The vector dataset's field mapping for Append, Truncate and ComputeBounds.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

using namespace KdbTest;

namespace {

// Runs a vector dataset's bulk operations on real databases and checks what remains in the
// attribute table, the index, the geometry file and the log. The field mapping is tested alone on
// hand-made field lists. The tests with records share Filled, which writes geometry through the
// store and rows through SQL under equal identifiers. Since logged ids are compared as whole
// lists, the log is restarted before a phase whose ids count. Datasets are looked up again by name
// once the source has been closed and opened.
class KdbAppend : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

QlFieldInfo AppendField(const char* name, QlFieldInfo::FieldType type)
{
    QlFieldInfo f;
    f.m_strName = name;
    f.m_nType = type;
    return f;
}

TEST_F(KdbAppend, FieldsMapByNameAndCompatibleType)
{
    using F = QlFieldInfo;
    // A row's position doubles as its index in the source list, since each row adds one source
    // field whether or not it has a target.
    struct Case {
        const char* from;
        F::FieldType fromType;
        const char* to;  // the target field of that name; null: not copied
        F::FieldType toType;
        bool copied;
    };
    // "T.Name" must land in "Name", so a table prefix is dropped. Int32 may narrow to Int16 and
    // Double to Single, yet Int32 to Double and Single to Double are refused. The Vn fields near
    // the end have equal types on both sides and still stay out, also when spelled with a prefix
    // or in other letter case.
    const std::vector<Case> cases = {
        {"T.Name", F::Text, "Name", F::Text, true},
        {"Count", F::Int32, "Count", F::Int16, true},
        {"Small", F::Byte, "Small", F::Int32, true},
        {"Ratio", F::Double, "Ratio", F::Single, true},
        {"Float", F::Float, "Float", F::Double, true},
        {"Memo", F::Memo, "Memo", F::Text, true},
        {"Date", F::Date, "Date", F::Date, true},
        {"Text", F::Text, "Text", F::Int32, false},
        {"Long", F::Int32, "Long", F::Double, false},
        {"Single", F::Single, "Single", F::Double, false},
        {"VnID", F::Int32, "VnID", F::Int32, false},
        {"t.vngeometry", F::LongBinary, "VnGeometry", F::LongBinary, false},
        {"VnSdriW", F::Double, "VnSdriW", F::Double, false},
        {"VNSDRIS", F::Double, "VnSdriS", F::Double, false},
        {"Missing", F::Text, nullptr, F::Text, false},
    };
    QlFieldInfos from, to;
    for (const Case& c : cases) {
        from.Add(AppendField(c.from, c.fromType));
        if (c.to)
            to.Add(AppendField(c.to, c.toType));
    }
    const auto mapped = QlKdbPlusDatasetVector::MapAppendFields(from, to);
    size_t at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        // `at` moves on when its entry belongs to row i, so the mapping must keep source order.
        // The first seven rows match and bring `at` to 7, after which the remaining rows must find
        // nothing.
        const bool found = at < mapped.size() && mapped[at].source == int(i);
        EXPECT_EQ(found, cases[i].copied) << cases[i].from;
        if (found) {
            EXPECT_EQ(std::string(mapped[at].target.Cstr()), cases[i].to);
            ++at;
        }
    }
    // An entry out of order or for an unexpected field would hold up the walk and leave `at` below
    // the size.
    EXPECT_EQ(at, mapped.size());
}

TEST_F(KdbAppend, AppendRefusesAnotherTypeAndANullSource)
{
    Database db("appendtype");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* points = db.Create("P", QlDataset::Point);
    QlKdbPlusDatasetVector* regions = db.Create("R", QlDataset::Region);
    ASSERT_TRUE(points && regions && points->Open() && regions->Open());
    EXPECT_FALSE(regions->Append(nullptr, 0, QlString()));
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* source = points->Query(all);
    ASSERT_TRUE(source);
    // The source holds no records, so it is the Point type that a Region dataset turns down, not a
    // record.
    EXPECT_FALSE(regions->Append(source, 0, QlString()));
    // Two calls were refused but one id is expected, so one of the refusals must add no provider
    // id.
    EXPECT_EQ(ProviderIds(), std::vector<int>{39268});
    points->ReleaseRecordset(source);
}

template <class... G>
std::vector<std::unique_ptr<QlGeometry>> Geos(G... g)
{
    // An initializer list would have to copy its elements, which unique_ptr forbids; the fold
    // moves them in one by one, in argument order.
    std::vector<std::unique_ptr<QlGeometry>> v;
    (v.push_back(std::move(g)), ...);
    return v;
}

// A line dataset with records written through the store and rows inserted
// beside them, and a network whose node dataset has some too.
struct Filled {
    // A constructor cannot use the ASSERT macros, which return from the function, so the outcome
    // goes into `ok` and tests must check it first.
    explicit Filled(const char* tag) : db(tag)
    {
        lines = db.Create("L", QlDataset::Line);
        net = db.Create("N", QlDataset::Network);
        ok = db.ok && lines && net && lines->Open() && net->Open() && net->GetNodeDataset() &&
             Add(*lines, "L", Geos(MakeLine(5, 10, 20), MakeLine(3, 60, 70)));
    }
    bool Add(QlKdbPlusDatasetVector& d, const char* table, std::vector<std::unique_ptr<QlGeometry>> geos)
    {
        QlKdbPlusRecordset store(&d);
        for (size_t i = 0; i < geos.size(); ++i) {
            // Identifiers are the positions plus one, and the same number goes into the geometry
            // record and the SQL row; that is what ties the two together.
            const int id = int(i) + 1;
            if (!store.AppendGeometryRecord(id, *geos[i]) ||
                !db.source.Execute(("INSERT INTO [" + std::string(table) + "] ([VnID]) VALUES (" +
                                    std::to_string(id) + ")")
                                       .c_str()))
                return false;
        }
        // The identifiers were chosen by hand, so the counter is moved by hand too: two geometries
        // take 1 and 2 and leave 3 as the next.
        d.SetNextId(int(geos.size()) + 1);
        d.SetModifiedFlag(1);
        return true;
    }
    // Declared first, so it is destroyed after the pointers below, which refer to datasets made
    // through it and are not deleted here.
    Database db;
    QlKdbPlusDatasetVector* lines = nullptr;
    QlKdbPlusDatasetVector* net = nullptr;
    bool ok = false;
};

TEST_F(KdbAppend, TruncateEmptiesTableIndexGeometryAndNodes)
{
    Filled f("truncate");
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.lines->GetIndexFile().GetCount(), 2);
    // Recordsets open on the dataset are empty afterwards.
    std::vector<QlRecordset*> open;
    // The int casts give the list a single element type, because joining two enumerators with |
    // already yields an int.
    for (int options : {QlQueryDef::Geometry | QlQueryDef::Attribute, int(QlQueryDef::Geometry),
                        int(QlQueryDef::Attribute)}) {
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(options);
        open.push_back(f.lines->Query(def));
        ASSERT_TRUE(open.back() && open.back()->MoveFirst());
        ASSERT_FALSE(open.back()->IsEOF());
    }
    ASSERT_EQ(open[0]->GetRecordCount(), 2);
    ASSERT_TRUE(f.lines->Truncate());
    for (size_t i = 0; i < open.size(); ++i) {
        SCOPED_TRACE(i);
        // The return value is left aside because there is no record to move to; the checks below
        // look at the resulting position.
        open[i]->MoveFirst();
        EXPECT_EQ(open[i]->GetRecordCount(), 0);
        EXPECT_TRUE(open[i]->IsEOF());
        EXPECT_EQ(open[i]->GetID(), -1);
    }
    // Filled again through one of them, from identifier 1.
    auto again = MakeLine(4, 1, 1);
    // Identifiers 1 and 2 were used before, so getting 1 shows that Truncate also set the counter
    // back.
    ASSERT_EQ(open[0]->AddNew(again.get(), 0), 1);
    ASSERT_EQ(open[0]->Update(), 1);
    ASSERT_TRUE(open[0]->MoveFirst());
    EXPECT_EQ(open[0]->GetRecordCount(), 1);
    EXPECT_EQ(open[0]->GetID(), 1);
    // Accepts both ways of reporting the end: MoveNext returning false, or returning true with the
    // position at EOF.
    EXPECT_FALSE(open[0]->MoveNext() && !open[0]->IsEOF());
    ASSERT_TRUE(f.lines->Truncate());
    EXPECT_EQ(f.db.Count("SELECT Count(*) FROM [L]"), 0);
    EXPECT_EQ(f.lines->GetIndexFile().GetCount(), 0);
    // An emptied geometry file still has 16 bytes, not zero.
    EXPECT_EQ(f.lines->GetGeometryFile()->GetLength(), 16u);
    EXPECT_EQ(f.lines->GetNextId(), 1);
    EXPECT_EQ(f.lines->GetObjectCount(), 0);
    EXPECT_TRUE(f.lines->GetRTree().IsEmpty());
    EXPECT_EQ(f.lines->GetDirtyRecordCount(), 0);
    ASSERT_TRUE(f.net->Truncate());
    EXPECT_EQ(f.db.Count("SELECT Count(*) FROM [N_Node]"), 0);
    EXPECT_EQ(f.net->GetNodeDataset()->GetIndexFile().GetCount(), 0);
    // It opens again empty, and takes new records from 1.
    ASSERT_TRUE(f.db.Reopen());
    QlKdbPlusDatasetVector* lines = f.db.Vector("L");
    ASSERT_TRUE(lines && lines->Open());
    EXPECT_EQ(lines->GetIndexFile().GetCount(), 0);
    EXPECT_EQ(lines->GetNextId(), 1);

    // A tabular dataset's open recordsets too.
    QlKdbPlusDatasetVector* table = f.db.Create("T", QlDataset::Tabular);
    ASSERT_TRUE(table && table->Open());
    ASSERT_TRUE(f.db.source.Execute("INSERT INTO [T] ([VnID]) VALUES (1)"));
    QlQueryDef attributes;
    attributes.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rows = table->Query(attributes);
    ASSERT_TRUE(rows && rows->MoveFirst() && !rows->IsEOF());
    ASSERT_TRUE(table->Truncate());
    rows->MoveFirst();
    EXPECT_TRUE(rows->IsEOF());
    EXPECT_EQ(rows->GetRecordCount(), 0);

    // Read-only: refused, nothing deleted.
    f.db.source.Close();
    // Changed between Close and Open, so that the new connection is made with it.
    f.db.source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(f.db.source.Open());
    EXPECT_FALSE(f.db.Vector("L")->Truncate());
}

TEST_F(KdbAppend, ComputeBoundsTakesEveryRecordsBounds)
{
    Filled f("bounds");
    ASSERT_TRUE(f.ok);
    ASSERT_TRUE(f.lines->ComputeBounds());
    // Made from the same arguments as the lines in Filled, so the expected union does not depend
    // on what the dataset stored.
    QlRect2D expected = MakeLine(5, 10, 20)->GetBounds();
    expected.Union(MakeLine(3, 60, 70)->GetBounds());
    const QlRect2D got = f.lines->GetBounds();
    EXPECT_DOUBLE_EQ(got.left, expected.left);
    EXPECT_DOUBLE_EQ(got.right, expected.right);
    EXPECT_DOUBLE_EQ(got.top, expected.top);
    EXPECT_DOUBLE_EQ(got.bottom, expected.bottom);
    EXPECT_TRUE(f.lines->IsModified());
    QlKdbPlusDatasetVector* table = f.db.Create("T", QlDataset::Tabular);
    ASSERT_TRUE(table);
    // A tabular dataset has no geometry to take bounds from, so the call reports failure.
    EXPECT_FALSE(table->ComputeBounds());
}

}  // namespace

namespace {

// Rows are made again for the features a missing or short table lacks, with
// their lengths; a read-only data source refuses instead.
TEST_F(KdbAppend, OpenRebuildsAMissingAttributeTableFromTheFeatures)
{
    Filled f("rebuild");
    ASSERT_TRUE(f.ok);
    ASSERT_TRUE(f.db.source.SaveInfo());
    // Dropping the table by SQL bypasses the dataset, so its two features stay behind without
    // rows.
    ASSERT_TRUE(f.db.source.Execute("DROP TABLE [L]"));
    ASSERT_TRUE(f.db.source.SaveInfo());
    f.db.source.Close();
    f.db.source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(f.db.source.Open());
    RestartLog();
    EXPECT_FALSE(f.db.Vector("L")->Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{39273});
    f.db.source.Close();
    f.db.source.GetConnectionInfo().m_bReadOnly = 0;
    ASSERT_TRUE(f.db.source.Open());
    RestartLog();
    QlKdbPlusDatasetVector* lines = f.db.Vector("L");
    ASSERT_TRUE(lines->Open());
    // A repair succeeds but is still logged, under another id than the read-only refusal.
    EXPECT_EQ(ProviderIds(), std::vector<int>{39270});
    EXPECT_EQ(f.db.Count("SELECT Count(*) FROM [L]"), 2);
    QlDaoRecordset rows(&f.db.source.GetDatabase());
    rows.Open(QlDaoRecordset::Snapshot, "SELECT [VnLength] FROM [L] WHERE [VnID] = 1");
    // Filled inserted nothing but VnID, so this length can only have been worked out from the
    // geometry.
    EXPECT_DOUBLE_EQ(rows.GetFieldValue(0).GetReal(), MakeLine(5, 10, 20)->GetLength());
    EXPECT_EQ(lines->GetObjectCount(), 2);
}

}  // namespace
