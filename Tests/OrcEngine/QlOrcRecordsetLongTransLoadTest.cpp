// Load of record-level long transactions on the kit's server: eight data
// sources, each its own connection, long-transaction user and database
// user, edit one dataset of 2,000 records for several rounds in an order
// drawn from a fixed seed (check-outs of overlapping scopes, edits,
// deletes, locks, check-ins and undos). A model applies each operation as
// the state table of the records says; every result must be the model's
// (an operation on a record another user holds or locks refused), and at
// the end of each round every row, lock and register count must be the
// model's: nothing lost, nothing another user's overwritten.
#include "OrcLongTransKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qel;

namespace {

const int kRecords = 2000;
const int kUsers = 8;
const int kRounds = 6;
const int kOpsPerTurn = 4;

// The state table of the records, as the operations change it.
struct Model {
    struct Record {
        bool exists = true;
        int x = 0;
        int holder = 0;
        int state = 0;  // 0, 2 modified, 4 deleted
        bool copy = false;
        int copyX = 0;
        int lock = -1;
        int copyLock = -1;
    };
    std::vector<Record> records;  // by ID, 0 unused
    std::map<int, int> counts;    // register rows: 0 the dataset's, else a user's

    Model()
    {
        records.resize(kRecords + 1);
        for (int i = 1; i <= kRecords; ++i)
            records[i].x = i;
        counts[0] = kRecords;
    }
    void Register(int user)
    {
        if (!counts.count(user))
            counts[user] = counts[0];
    }
    // The row a user's recordset holds for the record: -1 the copy, 1 the
    // shared row, 0 none.
    int Seen(int user, int id) const
    {
        const Record& r = records[id];
        if (!r.exists)
            return 0;
        if (r.copy && r.holder == user)
            return -1;
        if ((r.holder == user && r.state == 0) || r.holder != user)
            return 1;
        return 0;
    }
    // Edit and delete: the record seen, not locked by another database
    // user (through the row held), the user's or free with automatic
    // check-out.
    bool MayChange(int user, int dbUser, bool automatic, int id) const
    {
        const int seen = Seen(user, id);
        if (!seen)
            return false;
        const Record& r = records[id];
        const int lock = seen < 0 ? r.copyLock : r.lock;
        if (lock > 0 && lock != dbUser)
            return false;
        return seen < 0 || r.holder == user || (r.holder == 0 && automatic);
    }
    void Edit(int user, int id, int x)
    {
        Record& r = records[id];
        if (!r.copy) {
            if (r.holder == 0)
                Register(user);
            r.holder = user;
            r.state = 2;
            r.copy = true;
            r.copyLock = r.lock;
        }
        r.copyX = x;
    }
    void Delete(int user, int id)
    {
        Record& r = records[id];
        if (r.holder == 0)
            Register(user);
        r.holder = user;
        r.state = 4;
        r.copy = false;
        counts[user] -= 1;
    }
    void CheckOut(int user, int first, int last)
    {
        for (int id = first; id <= last; ++id)
            if (records[id].exists && records[id].holder == 0)
                records[id].holder = user;
        Register(user);
    }
    // Check-in (publish) or undo of the user's records in [first, last].
    void End(int user, int first, int last, bool publish, bool keep)
    {
        int deleted = 0;
        for (int id = first; id <= last; ++id) {
            Record& r = records[id];
            if (!r.exists || r.holder != user)
                continue;
            if (r.state == 4) {
                ++deleted;
                if (publish)
                    r.exists = false;
            } else if (r.copy && publish) {
                r.x = r.copyX;
                r.lock = r.copyLock;
            }
            r.copy = false;
            r.state = 0;
            if (!keep)
                r.holder = 0;
        }
        if (publish) {
            for (auto& c : counts)
                if (c.first != user)
                    c.second -= deleted;
        } else if (counts.count(user)) {
            counts[user] += deleted;
        }
        if (!keep) {
            bool holds = false;
            for (int id = 1; id <= kRecords && !holds; ++id)
                holds = records[id].exists && records[id].holder == user;
            if (!holds)
                counts.erase(user);
        }
    }
    bool LockRefused(int dbUser, int first, int last) const
    {
        for (int id = first; id <= last; ++id)
            if (records[id].exists && records[id].lock > -1 && records[id].lock != dbUser)
                return true;
        return false;
    }
    void Lock(int dbUser, int first, int last, bool lock)
    {
        for (int id = first; id <= last; ++id) {
            Record& r = records[id];
            if (!r.exists)
                continue;
            if (lock)
                r.lock = dbUser;
            else if (r.lock == dbUser)
                r.lock = -1;
        }
    }
    // "id:x:holder:state:lock" of every row, by VnID.
    std::string Rows() const
    {
        std::vector<std::pair<int, std::string>> rows;
        for (int id = 1; id <= kRecords; ++id) {
            const Record& r = records[id];
            if (!r.exists)
                continue;
            if (r.copy)
                rows.push_back({-id, std::to_string(-id) + ":" + std::to_string(r.copyX) + ":" +
                                         std::to_string(r.holder) + ":2:" + std::to_string(r.copyLock)});
            rows.push_back({id, std::to_string(id) + ":" + std::to_string(r.x) + ":" + std::to_string(r.holder) + ":" +
                                    std::to_string(r.state) + ":" + std::to_string(r.lock)});
        }
        std::sort(rows.begin(), rows.end());
        std::string out;
        for (const auto& r : rows)
            out += (out.empty() ? "" : ",") + r.second;
        return out;
    }
    std::string Counts() const
    {
        std::string out;
        for (const auto& c : counts)
            out += (out.empty() ? "" : ",") + std::to_string(c.first) + ":" + std::to_string(c.second);
        return out;
    }
    int Visible(int user) const
    {
        int n = 0;
        for (int id = 1; id <= kRecords; ++id)
            n += Seen(user, id) != 0;
        return n;
    }
};

class QlOrcRecordsetLongTransLoadTest : public OrcTestKit::LongTransSuite {
protected:
    void SetUp() override { Start("qlorcltloadtest"); }

    std::string DatabaseRows(QlOrcDatasetVector* d)
    {
        std::string out;
        for (const auto& r : OrcTestKit::Rows(kit, "select VnID, VnX, VnCheckedUserID, VnEditState, VnLockedUserID "
                                                   "from " + Table(d) + " order by VnID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + std::to_string(std::stoi(r[1])) + ":" + r[2] + ":" + r[3] +
                   ":" + r[4];
        kit.TransCommit();
        return out;
    }
};

}  // namespace

TEST_F(QlOrcRecordsetLongTransLoadTest, EightUsersLoseNothingAndEveryConflictIsRefused)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* made = Points("Load", kRecords, 0x20 | 0x40);
    ASSERT_NE(made, nullptr);
    struct User {
        int id;
        int dbUser;
        bool automatic;
        std::unique_ptr<QlOrcDataSource> source;
        QlOrcDatasetVector* d;
    };
    std::vector<User> users;
    for (int i = 0; i < kUsers; ++i) {
        const int id = 11 + i;
        ASSERT_TRUE(AddUser(id));
        User u{id, 111 + i, i % 2 == 1, OpenAs(id, 111 + i), nullptr};
        ASSERT_NE(u.source, nullptr);
        u.source->SetAutoCheckOut(u.automatic ? 1 : 0);
        u.d = DatasetOf(*u.source, "Load");
        ASSERT_NE(u.d, nullptr);
        users.push_back(std::move(u));
    }
    Model model;
    std::mt19937 random(20261217u);
    auto draw = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Refusals the model expected, by kind.
    std::map<std::string, int> refused;
    int x = 100000;

    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < kUsers * kOpsPerTurn; ++turn) {
            User& u = users[static_cast<size_t>(turn % kUsers)];
            const int kind = draw(100);
            // Scopes overlap: 8 users over 2,000 records, 40 to 160 each.
            const int first = 1 + draw(kRecords - 160), last = first + 40 + draw(120);
            const std::string what = "round " + std::to_string(round) + " turn " + std::to_string(turn) + " user " +
                                     std::to_string(u.id) + " kind " + std::to_string(kind);
            if (kind < 25) {
                int before = 0;
                for (int id = first; id <= last; ++id)
                    before += model.records[id].exists && model.records[id].holder != 0 &&
                              model.records[id].holder != u.id;
                refused["check-out of another's record"] += before;
                auto r = Open(u.d, Query(("VnID >= " + std::to_string(first) + " and VnID <= " +
                                            std::to_string(last)).c_str()));
                ASSERT_TRUE(r && r->CheckOut()) << what;
                model.CheckOut(u.id, first, last);
            } else if (kind < 75) {
                // Edit or delete of one record, often one another user holds.
                const bool edit = kind < 55;
                int id = 1 + draw(kRecords);
                if (draw(2) == 0) {
                    for (int k = 0; k < 50; ++k) {
                        const int other = 1 + draw(kRecords);
                        if (model.records[other].holder != 0 && model.records[other].holder != u.id) {
                            id = other;
                            break;
                        }
                    }
                }
                const bool expected = model.MayChange(u.id, u.dbUser, u.automatic, id);
                auto r = Open(u.d, ByIDs({id}));
                ASSERT_NE(r, nullptr) << what;
                bool done = false;
                if (r->GetRecordCount() == 1 && r->MoveFirst())
                    done = edit ? MovePoint(*r, ++x) > 0 : r->Delete() != 0;
                ASSERT_EQ(done, expected) << what << (edit ? " edit " : " delete ") << id;
                if (done && edit)
                    model.Edit(u.id, id, x);
                else if (done)
                    model.Delete(u.id, id);
                else if (model.records[id].exists && model.records[id].holder != 0 &&
                         model.records[id].holder != u.id)
                    refused[edit ? "edit of another's record" : "delete of another's record"] += 1;
            } else if (kind < 85) {
                // Locks of small scopes among the first hundred records.
                const int start = 1 + draw(95), end = start + 5;
                std::vector<int> ids;
                for (int id = start; id <= end; ++id)
                    ids.push_back(id);
                auto r = Open(u.d, ByIDs(ids));
                ASSERT_NE(r, nullptr) << what;
                if (kind < 81) {
                    const bool expected = !model.LockRefused(u.dbUser, start, end);
                    ASSERT_EQ(r->Lock() != 0, expected) << what;
                    if (expected)
                        model.Lock(u.dbUser, start, end, true);
                    else
                        refused["lock of another's record"] += 1;
                } else {
                    ASSERT_TRUE(r->UnLock()) << what;
                    model.Lock(u.dbUser, start, end, false);
                }
            } else {
                // Check-in or undo, over everything or a range, kept or not.
                const bool publish = kind < 95, whole = draw(2) == 0, keep = draw(4) == 0;
                auto r = whole ? Open(u.d, Query())
                               : Open(u.d, Query(("VnID >= " + std::to_string(first) + " and VnID <= " +
                                                    std::to_string(last)).c_str()));
                ASSERT_NE(r, nullptr) << what;
                ASSERT_TRUE(publish ? r->CheckIn(keep) : r->UndoCheckOut(keep)) << what;
                model.End(u.id, whole ? 1 : first, whole ? kRecords : last, publish, keep);
            }
        }
        ASSERT_EQ(DatabaseRows(made), model.Rows()) << "round " << round;
        ASSERT_EQ(Counts(made), model.Counts()) << "round " << round;
    }
    // What each user sees is what his register row counts.
    for (const User& u : users) {
        auto r = Open(u.d, Query());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetRecordCount(), model.Visible(u.id)) << u.id;
        if (model.counts.count(u.id)) {
            EXPECT_EQ(model.counts.at(u.id), model.Visible(u.id)) << u.id;
        }
    }
    EXPECT_GT(refused["check-out of another's record"], 0);
    EXPECT_GT(refused["edit of another's record"], 0);
    EXPECT_GT(refused["delete of another's record"], 0);
    EXPECT_GT(refused["lock of another's record"], 0);
    // Everyone checks in: the shared rows alone, released, counted.
    for (User& u : users) {
        auto r = Open(u.d, Query());
        ASSERT_TRUE(r && r->CheckIn(0));
        model.End(u.id, 1, kRecords, true, false);
    }
    EXPECT_EQ(DatabaseRows(made), model.Rows());
    EXPECT_EQ(Counts(made), model.Counts());
    EXPECT_EQ(Count("select count(*) from Load where VnID < 0 or VnCheckedUserID <> 0"), 0);
}
