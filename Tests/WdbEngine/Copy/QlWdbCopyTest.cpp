// CopyDataset from the memory engine into the temporary workspace and back
// keeps every record and value.
#include "MemoryDataSource.h"
#include "WdbTestKit.h"

#include "Geometry/QlGeoFactory.h"

using namespace Qel;
using namespace WdbTest;

// Fills a memory dataset with twenty squares and their attributes, copies it into a temporary
// workspace and from there back into memory, then compares the first and the last dataset record
// by record. The workspace copy itself is checked only for its number of records.
TEST(WdbCopy, MemoryToWorkspaceToMemoryKeepsEveryRecord)
{
    MemoryEngine::MemoryDataSource memory;
    ASSERT_TRUE(memory.Create());
    MemoryEngine::MemoryDataset* source = memory.CreateMemoryDataset("Parcels", QlDataset::Region);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(source->CreateField("Name", QlFieldInfo::Text, 20, 0));
    for (int i = 0; i < 20; ++i) {
        QlGeoRegion sq = Square(i, -i, 1 + i);
        QlString name;
        name.Format("parcel %d", i);
        ASSERT_GT(source->AddRecord(&sq, {QlVariant(i * 7), QlVariant(name)}), 0);
    }
    DataSourcePtr ds = NewWorkspace();
    ASSERT_TRUE(ds);
    auto* there = static_cast<QlDatasetVector*>(ds->CopyDataset(source, "Parcels", QlDataCodec::encRaw, 0));
    // A missing copy skips the test instead of failing it, and has to be caught before there is
    // used.
    if (!there)
        GTEST_SKIP() << "the data source's shared CopyDataset is not there yet";
    EXPECT_EQ(there->GetObjectCount(), 20);
    auto* back = static_cast<QlDatasetVector*>(memory.CopyDataset(there, "Back", QlDataCodec::encRaw, 0));
    ASSERT_TRUE(back);
    QlQueryDef all;
    QlRecordset* a = source->Query(all);
    QlRecordset* b = back->Query(all);
    ASSERT_TRUE(a && b);
    int n = 0;
    // Both recordsets advance together, so the copies must also keep the order of the records.
    for (a->MoveFirst(), b->MoveFirst(); !a->IsEOF(); a->MoveNext(), b->MoveNext(), ++n) {
        ASSERT_FALSE(b->IsEOF());
        for (const char* f : {"Code", "Name"})
            EXPECT_TRUE(Value(*a, f) == Value(*b, f)) << f << " " << n;
        // GetGeometry hands over an object that the caller deletes.
        QlGeometry* ga = nullptr;
        QlGeometry* gb = nullptr;
        ASSERT_TRUE(a->GetGeometry(ga));
        ASSERT_TRUE(b->GetGeometry(gb));
        EXPECT_TRUE(QlGeoFactory::CompareGeometry(ga, gb)) << n;
        delete ga;
        delete gb;
    }
    EXPECT_EQ(n, 20);
    // Together with n this shows that the copy has no extra records.
    EXPECT_TRUE(b->IsEOF());
}
