// The test kit: every dataset kind on both providers, the generators, and
// the record order the topology code relies on (a general query gives the
// records in ascending id order, records added through an open recordset
// after all others).
#include "TopoTestKit.h"

#include "Geometry/QlGeoFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

TEST(QlTopoTestKit, EveryKindOnEveryProvider)
{
    OnEachProvider([](Store& store) {
        int n = 0;
        for (QlDataset::DatasetType kind : kDatasetKinds) {
            const std::string name = "Kind" + std::to_string(n++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), kind);
            ASSERT_NE(dataset, nullptr) << kind;
            EXPECT_EQ(dataset->GetObjectCount(), 0);
        }
    });
}

TEST(QlTopoTestKit, Generators)
{
    const Shapes lattice = LatticeLines(3, 2, 10);
    EXPECT_EQ(lattice.size(), 3u + 4u);
    EXPECT_DOUBLE_EQ(lattice[2]->GetLength(), 30);
    EXPECT_EQ(LatticeSquares(3, 2, 10).size(), 6u);
    EXPECT_EQ(LatticePoints(3, 2, 1).size(), 12u);
    const Shapes nested = NestedSquares(3, 1);
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_DOUBLE_EQ(nested[0]->GetArea(), 36);
    EXPECT_DOUBLE_EQ(nested[2]->GetArea(), 4);
    EXPECT_TRUE(nested[0]->GetBounds().Contains(nested[2]->GetBounds()));
    const Shapes soup = Soup(50, 8, 3), again = Soup(50, 8, 3);
    ASSERT_EQ(soup.size(), 50u);
    for (size_t i = 0; i < soup.size(); ++i) {
        EXPECT_TRUE(soup[i]->IsValid());
        EXPECT_TRUE(QlGeoFactory::CompareGeometry(soup[i].get(), again[i].get()));
    }
}

// Each scenario written on each provider reads back in the order written,
// ids ascending, geometries as written.
TEST(QlTopoTestKit, ScenariosRoundTripInIdOrder)
{
    struct Scenario {
        const char* name;
        QlDataset::DatasetType kind;
        std::function<Shapes()> make;
    } scenarios[] = {
        {"lattice", QlDataset::Line, [] { return LatticeLines(4, 3, 2.5); }},
        {"soup", QlDataset::Line, [] { return Soup(40, 10, 11); }},
        {"squares", QlDataset::Region, [] { return LatticeSquares(3, 3, 1); }},
        {"nested", QlDataset::Region, [] { return NestedSquares(4, 0.5); }},
        {"points", QlDataset::Point, [] { return LatticePoints(3, 3, 1); }},
    };
    OnEachProvider([&](Store& store) {
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(s.name);
            const Shapes shapes = s.make();
            QlDatasetVector* dataset = store.NewDataset(s.name, s.kind);
            ASSERT_NE(dataset, nullptr);
            const std::vector<int> ids = Write(*dataset, shapes);
            ASSERT_EQ(ids.size(), shapes.size());
            for (size_t i = 0; i < ids.size(); ++i) {
                ASSERT_GT(ids[i], 0) << i;
                if (i > 0) {
                    ASSERT_GT(ids[i], ids[i - 1]) << i;
                }
            }
            EXPECT_EQ(dataset->GetObjectCount(), int(shapes.size()));
            EXPECT_EQ(ReadIDs(*dataset), ids);
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            QlGeometry* geometry = nullptr;
            size_t i = 0;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++i) {
                ASSERT_TRUE(rs->GetGeometry(geometry));
                EXPECT_TRUE(QlGeoFactory::CompareGeometry(geometry, shapes[i].get())) << i;
                EXPECT_EQ(geometry->GetID(), ids[i]);
            }
            delete geometry;
            dataset->ReleaseRecordset(rs);
        }
    });
}

// Records added through a recordset while it is open come after the ones
// already there, and the next general query gives all in id order.
TEST(QlTopoTestKit, RecordsAddedWhileOpenComeLast)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* lines = store.NewDataset("Growing", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        const std::vector<int> first = Write(*lines, LatticeLines(2, 2, 1));
        QlRecordset* rs = lines->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        std::vector<int> walked, added;
        const Shapes more = Soup(3, 5, 1);
        size_t k = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            walked.push_back(rs->GetID());
            if (k < more.size()) {
                // Adding moves the recordset: come back to the walked record.
                const int id = Add(*rs, more[k++].get());
                ASSERT_GT(id, 0);
                added.push_back(id);
                ASSERT_TRUE(rs->SeekID(walked.back()));
            }
        }
        lines->ReleaseRecordset(rs);
        ASSERT_GE(walked.size(), first.size());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), walked.begin()));
        for (int id : added)
            EXPECT_GT(id, first.back());
        std::vector<int> all = first;
        all.insert(all.end(), added.begin(), added.end());
        EXPECT_EQ(ReadIDs(*lines), all);
    });
}

// The workspace answers AddNew with the new record's id, the file database
// with 1; both give the id from Update, which is what Add returns.
TEST(QlTopoTestKit, AddNewAnswersOfTheProviders)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* lines = store.NewDataset("Answers", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        QlRecordset* rs = lines->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        const Shapes shapes = LatticeLines(1, 1, 1);
        int previous = 0;
        for (const auto& shape : shapes) {
            const int answer = rs->AddNew(shape.get(), 0);
            const int id = rs->Update();
            ASSERT_GT(id, previous);
            if (store.GetProvider() == Provider::Workspace) {
                EXPECT_EQ(answer, id);
            } else {
                EXPECT_EQ(answer, 1);
            }
            previous = id;
        }
        // Add, on a recordset of its own, takes the id from Update on both.
        EXPECT_GT(Add(*rs, shapes[0].get()), previous);
        lines->ReleaseRecordset(rs);
    });
}
