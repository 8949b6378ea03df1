/*
 * Checks the ordered, nestable item groups and the reference counting that goes with them. The
 * group tests fill a group with lettered items, apply one operation and compare the resulting
 * order as a string, in which a child group shows as '*'. The counting tests watch a death counter
 * to see when an object is really deleted, directly or through the installed delete handler. That
 * handler is shared static state, so its test puts it back to null at the end.
 */
#include "Base/QlGroup.h"
#include "Base/QlReferenced.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel;

namespace {

// A group of plain items 'A', 'B', ... whose records the fixture owns.
struct Fixture {
    // The group holds pointers to the records, and the records point into names, so a fixture can
    // serve at most eight items.
    QlGroup group;
    std::vector<QlGroup::QlGroupItem*> records;
    char names[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};

    explicit Fixture(int n)
    {
        for (int i = 0; i < n; ++i)
            group.Add(Item(i), 0);
    }
    QlGroup::QlGroupItem* Item(int i)
    {
        records.push_back(new QlGroup::QlGroupItem{&names[i], 0, nullptr});
        return records.back();
    }
    ~Fixture()
    {
        // The group is emptied before the records are deleted, so it is not left holding pointers
        // to freed records.
        group.RemoveAll();
        for (auto* r : records)
            delete r;
    }
};

std::string Order(const QlGroup& g)
{
    std::string s;
    for (int i = 0; i < g.GetCount(); ++i) {
        const QlGroup::QlGroupItem* e = g.GetAt(i);
        s += e->IsGroup() ? '*' : *static_cast<char*>(e->data);
    }
    return s;
}

}  // namespace

TEST(QlGroup, NewGroup)
{
    QlGroup g;
    EXPECT_EQ(0, g.GetCount());
    EXPECT_EQ(0, g.GetItemCount());
    EXPECT_EQ(0, g.GetGroupID());
    EXPECT_EQ(nullptr, g.GetParentGroup());
    EXPECT_EQ(nullptr, g.GetAt(0));
    EXPECT_EQ(nullptr, g.FindItemAt(0));
}

TEST(QlGroup, Moves)
{
    // A false result goes with an unchanged order, as for moving the first item up or an item to
    // its own place. Targets outside the range are clamped: moving 0 to 99 puts A last, and moving
    // 2 to -1 puts C first.
    struct Case {
        const char* op;
        int a, b;
        bool ok;
        const char* order;
    } cases[] = {
        {"top", 2, 0, true, "CAB"},      {"bottom", 0, 0, true, "BCA"}, {"bottom", 2, 0, false, "ABC"},
        {"up", 0, 0, false, "ABC"},      {"down", 0, 0, true, "BAC"},   {"to", 0, 2, true, "BCA"},
        {"to", 2, 0, true, "CAB"},       {"to", 1, 1, false, "ABC"},    {"to", 0, 99, true, "BCA"},
        {"to", 2, -1, true, "CAB"},      {"remove", 0, 0, true, "BC"},  {"remove", 3, 0, false, "ABC"},
    };
    for (const Case& c : cases) {
        // Each case starts again from ABC, so the rows do not depend on one another.
        Fixture f(3);
        const std::string op = c.op;
        bool ok = false;
        if (op == "top")
            ok = f.group.MoveTop(c.a);
        else if (op == "bottom")
            ok = f.group.MoveBottom(c.a);
        else if (op == "up")
            ok = f.group.MoveUp(c.a);
        else if (op == "down")
            ok = f.group.MoveDown(c.a);
        else if (op == "to")
            ok = f.group.MoveTo(c.a, c.b);
        else
            ok = f.group.RemoveAt(c.a);
        EXPECT_EQ(c.ok, ok) << op << " " << c.a << " " << c.b;
        EXPECT_EQ(c.order, Order(f.group)) << op << " " << c.a << " " << c.b;
    }
}

TEST(QlGroup, ChildGroupsAndDissolving)
{
    Fixture f(3);  // A B C
    QlGroup* child = f.group.CreateChildGroup("Roads", 0);
    EXPECT_EQ(&f.group, child->GetParentGroup());
    // The lookup by name ignores case. The lookup by index counts plain items too, so the child is
    // at 3, while index 0 (a plain item) and index 4 (past the end) give null.
    EXPECT_EQ(child, f.group.GetChildGroup("rOADS"));
    EXPECT_EQ(child, f.group.GetChildGroup(3));
    EXPECT_EQ(nullptr, f.group.GetChildGroup(0));
    EXPECT_EQ(nullptr, f.group.GetChildGroup(4));
    EXPECT_EQ(child, f.group.GetChildGroupByID(0));

    // Move B and C into the child: A * and the child holds B C.
    EXPECT_TRUE(QlGroup().MoveTo(1, &f.group, 0, child));
    // C is at index 1 now that B has left. The target index 5 lies past the child's single entry,
    // so C is appended.
    EXPECT_TRUE(QlGroup().MoveTo(1, &f.group, 5, child));
    EXPECT_EQ("A*", Order(f.group));
    EXPECT_EQ("BC", Order(*child));
    EXPECT_EQ(child, f.records[1]->owner);
    EXPECT_EQ(2, f.group.GetCount());
    // GetCount counts direct entries, A and the child, while GetItemCount counts the plain items
    // at both levels: A, B and C. FindItemAt uses the same flattened numbering, so its index 2 is
    // C.
    EXPECT_EQ(3, f.group.GetItemCount());
    EXPECT_EQ('C', *static_cast<char*>(f.group.FindItemAt(2)->data));

    // Keeping a plain item of the child moves it up to its parent.
    EXPECT_TRUE(child->RemoveItem(0, 1));
    EXPECT_EQ("A*B", Order(f.group));
    // Dissolving the child keeps its entries; the child and its record go.
    EXPECT_TRUE(f.group.RemoveItem(1, 1));
    // C, the child's last entry, goes to the end of the parent and does not take the child's
    // place: A*B becomes ABC, not ACB.
    EXPECT_EQ("ABC", Order(f.group));
    EXPECT_EQ(&f.group, f.records[2]->owner);

    // A plain item of a group without parent cannot be kept.
    EXPECT_FALSE(f.group.RemoveItem(0, 1));
    EXPECT_EQ("ABC", Order(f.group));
}

namespace {

// Adds one to the caller's counter on destruction. A copy shares the pointer, so original and copy
// count into the same variable.
struct Counted : QlReferenced {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

// Notes the objects handed to it without deleting them, which leaves them alive for the test to
// look at.
struct Collector : QlDeleteHandler {
    explicit Collector(std::vector<const QlReferenced*>* seen, int* deaths) : seen(seen), deaths(deaths) {}
    ~Collector() override { ++*deaths; }
    void RequestDelete(const QlReferenced* object) override { seen->push_back(object); }
    std::vector<const QlReferenced*>* seen;
    int* deaths;
};

}  // namespace

TEST(QlReferenced, CountsAndDeletes)
{
    int deaths = 0;
    Counted* c = new Counted(&deaths);
    EXPECT_EQ(0, c->GetRefCount());
    c->Ref();
    c->Ref();
    c->Unref();
    EXPECT_EQ(1, c->GetRefCount());
    EXPECT_EQ(0, deaths);

    c->Ref();
    c->Ref();
    c->Ref();
    // A copy starts with a count of 0 of its own, and the later assignment leaves the target's
    // count at 2, since references belong to the object and not to its value.
    Counted* copy = new Counted(*c);
    EXPECT_EQ(0, copy->GetRefCount());
    copy->Ref();
    copy->Ref();
    *copy = *c;
    EXPECT_EQ(2, copy->GetRefCount());
    copy->UnrefNoDelete();
    copy->Unref();
    EXPECT_EQ(1, deaths);

    // The count is 4 here: 1 from the first part and 3 more. Three releases without deletion bring
    // it to 1, and the last Unref deletes.
    c->UnrefNoDelete();
    c->UnrefNoDelete();
    c->UnrefNoDelete();
    EXPECT_EQ(1, c->GetRefCount());
    c->Unref();
    EXPECT_EQ(2, deaths);
}

TEST(QlReferenced, DeleteHandler)
{
    std::vector<const QlReferenced*> seen;
    int handlerDeaths = 0, deaths = 0;
    Collector* a = new Collector(&seen, &handlerDeaths);
    Collector* b = new Collector(&seen, &handlerDeaths);
    QlReferenced::SetDeleteHandler(a);
    // Installing a handler hands over its ownership: the previous one is deleted. Installing the
    // same one again must not delete it.
    QlReferenced::SetDeleteHandler(b);
    EXPECT_EQ(1, handlerDeaths);  // a went
    QlReferenced::SetDeleteHandler(b);
    EXPECT_EQ(b, QlReferenced::GetDeleteHandler());
    EXPECT_EQ(1, handlerDeaths);

    Counted* c = new Counted(&deaths);
    c->Ref();
    c->Unref();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(0, deaths);

    // With the handler gone, the object that survived its first release is deleted by the next
    // one. This also frees b, which points at locals of this test.
    QlReferenced::SetDeleteHandler(nullptr);
    EXPECT_EQ(2, handlerDeaths);
    c->Ref();
    c->Unref();
    EXPECT_EQ(1, deaths);
}
