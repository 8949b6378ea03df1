// Temporary tables: made in one connection alone, found, filled, queried and
// dropped like stored ones, never written into the file or its catalogue,
// gone with the connection or a rollback.
#include "Dao/DaoTestUtil.h"
#include "Dao/QlDaoRecordset.h"

using namespace Qel;
using namespace DaoTest;

namespace {

// A temporary table of one double "Value" holding values.
QlString MakeTemporary(QlDaoDatabase& db, std::initializer_list<double> values)
{
    QlDaoTableDef def(&db);
    def.CreateTemporary("Tmp");
    def.CreateField("Value", QlDaoFieldInfo::Double, 8);
    def.Append();
    EXPECT_TRUE(def.IsTemporary());
    QlDaoRecordset rs(&db);
    rs.Open(def);
    for (double v : values) {
        rs.AddNew();
        rs.SetFieldValue("Value", QlDaoVariant(v));
        rs.Update();
    }
    return def.GetName();
}

// A count read past the translator, which keeps SQLite's own tables out.
long long NativeCount(QlDaoDatabase& db, const char* sql)
{
    QlDaoStatement s;
    s.PrepareNative(db.GetConnection(), sql, 1);
    return s.Step() ? s.GetValue(0).GetInteger() : -1;
}

}  // namespace

TEST(QlDaoTemporaryTable, UniqueNamesQueriedAndDroppedWithoutTraceInTheFile)
{
    TempDb file("temporary");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db, "Tmp1");  // a stored table holding the first name tried
    const QlString a = MakeTemporary(db, {1.0, 2.0, 6.0});
    const QlString b = MakeTemporary(db, {});
    EXPECT_STRNE(a.Cstr(), "Tmp1");
    EXPECT_STRNE(a.Cstr(), b.Cstr());
    EXPECT_TRUE(db.HasTableDef(a));
    EXPECT_EQ(db.GetTableDefCount(), 1);  // not listed
    // Nothing of it in the file's schema or catalogue.
    EXPECT_EQ(NativeCount(db, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'Tmp%' AND name <> 'Tmp1'"), 0);
    EXPECT_EQ(NativeCount(db, "SELECT count(*) FROM _DaoTables"), 1);

    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, QlString("SELECT Avg([Value]) as avg FROM [") + a + "]");
    double avg = 0;
    ASSERT_TRUE(rs.GetFieldValue(0).ToDouble(avg));
    EXPECT_DOUBLE_EQ(avg, 3.0);
    rs.Close();

    // Its definition stays as made; a stored table cannot take its name.
    QlDaoTableDef open(&db);
    open.Open(a);
    EXPECT_TRUE(open.IsTemporary());
    EXPECT_EQ(CodeOf([&] { open.CreateField("Other", QlDaoFieldInfo::Long, 4); }), QlDaoException::NotSupported);
    EXPECT_NE(CodeOf([&] { MakeTable(db, a.Cstr()); }), 0);

    db.DeleteTableDef(a);
    EXPECT_FALSE(db.HasTableDef(a));
    EXPECT_TRUE(db.HasTableDef("Tmp1"));

    // A rollback takes a table made inside it; closing takes the rest.
    db.BeginTrans();
    const QlString c = MakeTemporary(db, {4.0});
    EXPECT_TRUE(db.HasTableDef(c));
    db.Rollback();
    EXPECT_FALSE(db.HasTableDef(c));
    db.Close();
    db.Open(file.Name());
    EXPECT_FALSE(db.HasTableDef(b));
    EXPECT_EQ(NativeCount(db, "SELECT count(*) FROM sqlite_temp_schema"), 0);
}

TEST(QlDaoTemporaryTable, AnotherConnectionNeverSeesIt)
{
    TempDb file("temporary_peer");
    QlDaoDatabase db;
    db.Create(file.Name());
    const QlString a = MakeTemporary(db, {1.0});
    QlDaoDatabase peer;
    peer.Open(file.Name());
    EXPECT_FALSE(peer.HasTableDef(a));
    // The peer may make a table of that name in the file; each sees its own.
    MakeTable(peer, a.Cstr());
    EXPECT_EQ(Rows(peer, (std::string("SELECT count(*) FROM [") + a.Cstr() + "]").c_str()), "0");
    EXPECT_EQ(Rows(db, (std::string("SELECT count(*) FROM [") + a.Cstr() + "]").c_str()), "1");
}
