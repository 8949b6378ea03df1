// The history store over the temporary workspace: its tables, its paths in
// the temporary folder, object tables, the lookups and the limits.
#include "HistoryTestKit.h"

#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

using namespace Qel;
using namespace HistoryTest;

namespace {

// The tests append a file name straight to this result, so they count on the path ending with a
// separator.
std::string Temp()
{
    return QlFile::GetTemporaryPath().StdString();
}

// A name in the temporary folder that this process alone uses.
std::string Unique(const char* stem)
{
    // The same stem gives the same name throughout the process, which lets CandidatePaths ask for
    // one path twice; different stems keep the tests apart.
    return std::string("hist") + std::to_string(getpid()) + stem;
}

// Takes the path with a one-byte file. Without O_EXCL a file already there is accepted and its
// first byte overwritten. A failed ASSERT leaves only this helper, so the calling test runs on.
void Touch(const std::string& path)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
}

// F_OK asks only whether the path exists, not whether it can be read or written.
bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The fields the store made, without the provider's own "Vn" fields.
std::vector<std::string> UserFields(QlDatasetVector& dv)
{
    QlFieldInfos fields;
    dv.GetFieldInfos(fields, 1);
    std::vector<std::string> names;
    // Each field becomes name/type/size, for example "EventNote/10/255", in the order the provider
    // lists them, so comparing the result also pins the field order. The prefix test ignores case,
    // so a store field starting with "vn" would be dropped here too.
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_strName.Left(2).CompareNoCase("Vn") != 0)
            names.push_back(fields[i].m_strName.StdString() + "/" + std::to_string(int(fields[i].m_nType)) + "/" +
                        std::to_string(fields[i].m_nSize));
    return names;
}

}  // namespace

TEST(QlDataPool, FreshStoreAnswersWithoutDataSource)
{
    QlDataPool pool;
    EXPECT_EQ(pool.GetMaxEventCount(), 10000);
    EXPECT_EQ(pool.GetMaxEventSize(), 1000);
    // Zero and negative limits are refused: the setter answers with the limit still in force, 1000
    // and 10000 here. A positive value is returned as the new limit.
    EXPECT_EQ(pool.SetMaxEventSize(0), 1000);
    EXPECT_EQ(pool.SetMaxEventCount(-5), 10000);
    EXPECT_EQ(pool.SetMaxEventSize(7), 7);
    EXPECT_EQ(pool.GetDataSource(), nullptr);
    EXPECT_EQ(pool.GetEventInfoDv(), nullptr);
    EXPECT_EQ(pool.GetObjInfoDv(), nullptr);
    // Starting at 5 shows who writes the output: an empty name leaves it alone, while a real name
    // with no data source sets it to -1.
    int id = 5;
    EXPECT_EQ(pool.GetTbType("", id), -1);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(pool.GetTbType("EventTable", id), -1);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(pool.GetTbSize("EventTable"), -1);
    QlString name;
    EXPECT_FALSE(pool.GetTbNameFromID(name, 1, 1));
    EXPECT_FALSE(pool.ClearEvtTable("EventTable"));
    EXPECT_FALSE(pool.DeleteEventTable("EventTable"));
    EXPECT_TRUE(pool.GetStorePath().IsEmpty());
}

TEST(QlDataPool, TablesAndTheirFields)
{
    const std::string name = Unique("tables");
    QlDataPool pool;
    ASSERT_TRUE(pool.CreateDatabase(name.c_str()));
    EXPECT_EQ(pool.GetStorePath().StdString(), Temp() + name);
    EXPECT_TRUE(Exists(Temp() + name));
    // A second call finds the store made.
    EXPECT_TRUE(pool.CreateDatabase("other"));
    // The path still carries the first name, so "other" was ignored although the call succeeded.
    EXPECT_EQ(pool.GetStorePath().StdString(), Temp() + name);

    QlDataSource* ds = pool.GetDataSource();
    ASSERT_TRUE(ds && ds->IsOpen());
    EXPECT_EQ(ds->GetConnectionInfo().m_strAlias.StdString(), "historyds");
    QlDatasetVector* events = StoreTable(pool, "EventTable");
    ASSERT_TRUE(events && pool.GetObjInfoDv() && pool.GetEventInfoDv());
    EXPECT_EQ(events->GetType(), QlDataset::Point);
    EXPECT_EQ(UserFields(*events), (std::vector<std::string>{"EventOrdID/3/4", "SubEventID/3/4", "EventID/3/4",
                                                              "EventAction/3/4", "ObjTbID/3/4", "EventNote/10/255"}));
    EXPECT_EQ(UserFields(*pool.GetObjInfoDv()),
              (std::vector<std::string>{"DatasetHandle/10/8", "ObjTbName/10/80", "ObjTbID/3/4", "ObjTbRef/3/4"}));
    EXPECT_EQ(UserFields(*pool.GetEventInfoDv()), (std::vector<std::string>{"EventTbName/10/80", "EvtTbID/3/4"}));
    // Creating the database already registers the event table, hence one row in EventInfo while
    // EventTable itself is empty. A size of 0 means an empty table, -1 means no such table.
    EXPECT_EQ(pool.GetTbSize("EventInfo"), 1);
    EXPECT_EQ(pool.GetTbSize("EventTable"), 0);
    EXPECT_EQ(pool.GetTbSize("Missing"), -1);

    pool.DestoryDatabase();
    EXPECT_EQ(pool.GetDataSource(), nullptr);
    EXPECT_FALSE(Exists(Temp() + name));
}

// Taken paths move on to base0, base1 ...; a file that was there is never
// the store's to delete.
TEST(QlDataPool, CandidatePaths)
{
    const std::string base = Temp() + Unique("paths");
    Touch(base);
    {
        // The scope ends both stores before the checks below, so their destructors must have
        // removed base0 and base1 without an explicit DestoryDatabase call.
        QlDataPool first, second;
        ASSERT_TRUE(first.CreateDatabase(Unique("paths").c_str()));
        // The plain file holds base, so the first store moves on to base0; that file then pushes
        // the second store to base1.
        EXPECT_EQ(first.GetStorePath().StdString(), base + "0");
        ASSERT_TRUE(second.CreateDatabase(Unique("paths").c_str()));
        EXPECT_EQ(second.GetStorePath().StdString(), base + "1");
    }
    EXPECT_TRUE(Exists(base));
    EXPECT_FALSE(Exists(base + "0"));
    EXPECT_FALSE(Exists(base + "1"));

    // Two unnamed stores of one moment get two files.
    QlDataPool a, b;
    ASSERT_TRUE(a.CreateDatabase(""));
    ASSERT_TRUE(b.CreateDatabase(""));
    EXPECT_NE(a.GetStorePath().StdString(), b.GetStorePath().StdString());
    // Only the folder and the two letters "vn" are compared, since the rest of an unnamed store's
    // file name differs from store to store.
    EXPECT_EQ(a.GetStorePath().Left(int(Temp().size()) + 2).StdString(), Temp() + "vn");
    unlink(base.c_str());
}

TEST(QlDataPool, AllCandidatesTaken)
{
    const std::string base = Temp() + Unique("full");
    Touch(base);
    // With the bare name and the suffixes 0 to 999, all 1001 candidates are occupied.
    for (int i = 0; i <= 999; ++i)
        Touch(base + std::to_string(i));
    QlDataPool pool;
    EXPECT_FALSE(pool.CreateDatabase(Unique("full").c_str()));
    EXPECT_EQ(pool.GetDataSource(), nullptr);
    EXPECT_TRUE(pool.GetStorePath().IsEmpty());
    // Nothing of the others' went; freeing the last candidate lets it in.
    EXPECT_TRUE(Exists(base) && Exists(base + "999"));
    // Only the last candidate is freed, so success proves that the search really reaches suffix
    // 999 and that a failed call does not bar a later one.
    unlink((base + "999").c_str());
    EXPECT_TRUE(pool.CreateDatabase(Unique("full").c_str()));
    EXPECT_EQ(pool.GetStorePath().StdString(), base + "999");
    pool.DestoryDatabase();
    unlink(base.c_str());
    for (int i = 0; i <= 999; ++i)
        unlink((base + std::to_string(i)).c_str());
}

class QlDataPoolObjects : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can use a, b and pool
    // without checking them again.
    void SetUp() override
    {
        targets = NewWorkspace();
        ASSERT_TRUE(targets);
        a = MakeTarget(*targets, "A");
        b = MakeTarget(*targets, "B");
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(pool.CreateDatabase(""));
    }

    // Members are destroyed in reverse order, so pool goes while targets, in which a and b were
    // made, still stands. Keep targets declared before pool.
    DataSourcePtr targets;
    QlDatasetVector* a = nullptr;
    QlDatasetVector* b = nullptr;
    QlDataPool pool;
};

TEST_F(QlDataPoolObjects, NamesNumbersAndKinds)
{
    ASSERT_TRUE(pool.CreateObjectTableFromDataset(a));
    // The repeat succeeds without using up a number, which is why b's table below is VnObj2 and
    // not VnObj3.
    ASSERT_TRUE(pool.CreateObjectTableFromDataset(a));  // has one already
    ASSERT_TRUE(pool.CreateObjectTableFromDataset(b));
    EXPECT_FALSE(pool.CreateObjectTableFromDataset(nullptr));

    const long long ha = pool.FindDatasetHandle(a), hb = pool.FindDatasetHandle(b);
    EXPECT_GT(ha, 0);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(pool.GetDatasetFromHandle(ha), a);
    QlString name;
    ASSERT_TRUE(pool.GetObjTbNameFromDatasetHandle(ha, name));
    EXPECT_EQ(name.StdString(), "VnObj1");
    ASSERT_TRUE(pool.GetObjTbNameFromDatasetHandle(hb, name));
    EXPECT_EQ(name.StdString(), "VnObj2");
    long long handle = 0;
    ASSERT_TRUE(pool.GetDatasetHandleFromObjTbName("VnObj2", handle));
    EXPECT_EQ(handle, hb);

    // The object table: the dataset's type and fields, then the store's five.
    QlDatasetVector* table = StoreTable(pool, "VnObj1");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetType(), QlDataset::Region);
    EXPECT_EQ(UserFields(*table), (std::vector<std::string>{"Name/10/40", "Count/4/4", "ObjectID/3/4", "EvtTbID/3/4",
                                                             "SubEventID/3/4", "EventID/3/4", "ObjOperator/3/4"}));

    struct Case {
        const char* name;
        int kind;
        int id;
    };
    int id1 = 0, id2 = 0;
    ASSERT_EQ(pool.GetTbType("VnObj1", id1), 2);
    ASSERT_EQ(pool.GetTbType("VnObj2", id2), 2);
    EXPECT_GT(id1, 0);
    EXPECT_NE(id1, id2);
    // Kind 1 is an event table, 2 an object table, and 0 neither, with the id set to -1. Names
    // match regardless of case. ObjInf exists in the store, yet counts as neither kind.
    for (const Case& c : {Case{"EventTable", 1, 1}, Case{"eventtable", 1, 1}, Case{"VnObj1", 2, id1},
                          Case{"Nothing", 0, -1}, Case{"ObjInf", 0, -1},
                          // A quote of the name stays inside its text.
                          Case{"x' OR '1'='1", 0, -1}, Case{"VnObj1' OR 'a'='a", 0, -1}}) {
        int found = 99;
        EXPECT_EQ(pool.GetTbType(c.name, found), c.kind) << c.name;
        EXPECT_EQ(found, c.id) << c.name;
    }
    // For kind 1 the id plays no part in the lookup; kind 2 below needs an id that is in use, and
    // other kinds fail even with a valid one.
    for (int any : {-1, 0, 1, 77}) {
        EXPECT_TRUE(pool.GetTbNameFromID(name, 1, any));
        EXPECT_EQ(name.StdString(), "EventTable");
    }
    ASSERT_TRUE(pool.GetTbNameFromID(name, 2, id2));
    EXPECT_EQ(name.StdString(), "VnObj2");
    EXPECT_FALSE(pool.GetTbNameFromID(name, 2, 999));
    EXPECT_FALSE(pool.GetTbNameFromID(name, 3, id1));
    EXPECT_FALSE(pool.GetTbNameFromID(name, 0, id1));
    EXPECT_EQ(pool.GetTbSize("VnObj1"), 0);

    // Released, the number is not given again.
    EXPECT_TRUE(pool.ReleaseObjTable(a));
    EXPECT_EQ(pool.GetTbType("VnObj1", id1), 0);
    EXPECT_EQ(pool.GetDataSource()->GetDataset(QlString("VnObj1")), nullptr);
    EXPECT_FALSE(pool.GetObjTbNameFromDatasetHandle(ha, name));
    EXPECT_FALSE(pool.ReleaseObjTable(a));
    ASSERT_TRUE(pool.CreateObjectTableFromDataset(a));
    // Releasing the table did not retire the dataset's handle: ha finds the new table. Number 1
    // was released and 2 belongs to b, so the next is 3, and ObjInf lists VnObj2 and VnObj3.
    ASSERT_TRUE(pool.GetObjTbNameFromDatasetHandle(ha, name));
    EXPECT_EQ(name.StdString(), "VnObj3");
    EXPECT_EQ(pool.GetTbSize("ObjInf"), 2);
}

TEST_F(QlDataPoolObjects, SizesAndClearing)
{
    ASSERT_TRUE(pool.CreateObjectTableFromDataset(a));
    QlDatasetVector* table = StoreTable(pool, "VnObj1");
    ASSERT_TRUE(table);
    EXPECT_EQ(pool.GetTbSize("VnObj1"), 0);
    {
        // The condition matches no row, so the recordset opens empty and serves only for adding.
        // The block closes it before the size is read.
        Rs rs(table, Filter("1<0"));
        for (int i = 0; i < 3; ++i) {
            QlGeoRegion sq = Square(i, 0);
            ASSERT_GT(AddFeature(*rs.get(), sq, "x", i), 0);
        }
    }
    EXPECT_EQ(pool.GetTbSize("VnObj1"), 3);
    int id = 0;
    ASSERT_EQ(pool.GetTbType("VnObj1", id), 2);
    {
        Rs rs(StoreTable(pool, "EventTable"), Filter("1<0"));
        ASSERT_TRUE(rs);
        QlGeoPoint p;
        // The event table is a point dataset, so the new record is given a point; its position
        // does not matter here.
        p.Make(0, 0);
        ASSERT_GT(rs->AddNew(&p, 1), 0);
        // This id ties the event to VnObj1. It is set before Update so that it is stored with the
        // record, and ClearEvtTable follows it to the object table.
        rs->SetFieldValue(QlString("ObjTbID"), QlVariant(id));
        ASSERT_GT(rs->Update(), 0);
    }
    // The event table's records go, with the object tables they name.
    EXPECT_TRUE(pool.ClearEvtTable("EventTable"));
    EXPECT_EQ(pool.GetTbSize("EventTable"), 0);
    // Here -1 shows that the object table itself was dropped, whereas the event table was merely
    // emptied and still answers 0.
    EXPECT_EQ(pool.GetTbSize("VnObj1"), -1);
    EXPECT_EQ(pool.GetTbSize("ObjInf"), 0);
    EXPECT_FALSE(pool.ClearEvtTable("NoSuchTable"));

    EXPECT_TRUE(pool.DeleteEventTable("EventTable"));
    EXPECT_EQ(pool.GetTbSize("EventInfo"), 0);
    EXPECT_EQ(pool.GetTbType("EventTable", id), 0);
    EXPECT_FALSE(pool.DeleteEventTable("EventTable"));
}

// A handle is a small number the store gives, never the object's address,
// and a text that is no number names no dataset.
TEST_F(QlDataPoolObjects, HandlesAreNumbersNotAddresses)
{
    ASSERT_TRUE(pool.CreateObjectTableFromDataset(a));
    const long long handle = pool.FindDatasetHandle(a);
    EXPECT_NE(handle, static_cast<long long>(reinterpret_cast<intptr_t>(a)));
    // Also rules out an address cut to 32 bits and sign-extended, which the full-width comparison
    // above would miss.
    EXPECT_NE(handle, static_cast<long long>(static_cast<int32_t>(reinterpret_cast<intptr_t>(a))));
    {
        Rs rs(pool.GetObjInfoDv(), All());
        ASSERT_TRUE(rs);
        rs->MoveFirst();
        QlVariant text;
        ASSERT_TRUE(rs->GetFieldValue(QlString("DatasetHandle"), text));
        EXPECT_EQ(text.ToString().StdString(), std::to_string(handle));
        // "12x" and " 1" would get through a lenient parser that stops at the first odd character
        // or skips leading blanks; the lookup must reject the whole text and leave the output at
        // 5.
        for (const char* bad : {"abc", "12x", "", " 1"}) {
            ASSERT_TRUE(rs->Edit());
            rs->SetFieldValue(QlString("DatasetHandle"), QlVariant(QlString(bad)));
            ASSERT_GT(rs->Update(), 0);
            long long read = 5;
            EXPECT_FALSE(pool.GetDatasetHandleFromObjTbName("VnObj1", read)) << bad;
            EXPECT_EQ(read, 5);
        }
    }
    // Forgetting works in both directions: the handle no longer yields the dataset, and the
    // dataset no longer has a handle. FindDatasetHandle only looks and answers 0, while
    // GetDatasetHandle hands out a number when there is none.
    pool.ForgetDataset(a);
    EXPECT_EQ(pool.GetDatasetFromHandle(handle), nullptr);
    EXPECT_EQ(pool.FindDatasetHandle(a), 0);
    // A dataset seen again gets a new number.
    EXPECT_GT(pool.GetDatasetHandle(a), handle);
}
