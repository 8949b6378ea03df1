// Recordsets: the three kinds, a table of moves and finds from known
// positions, the table type's index and Seek, the dynaset's keyset, and the
// read-only queries.
#include "Dao/DaoTestUtil.h"

#include "Dao/QlDaoRecordset.h"

#include <climits>
#include <functional>

using namespace Qel;
using namespace DaoTest;

namespace {

// Table t: VnID 1 to 5, Name "a" to "e", Value 10 to 50.
class QlDaoRecordsets : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Create(file.Name());
        MakeTable(db);
        for (int i = 1; i <= 5; ++i) {
            QlArray<QlDaoVariant> row;
            row.Add(QlDaoVariant(i));
            row.Add(QlDaoVariant(QlString(char('a' + i - 1), 1)));
            row.Add(QlDaoVariant(10.0 * i));
            db.Execute("INSERT INTO t VALUES (?, ?, ?)", row);
        }
    }
    // Rows 6 to last after the five of SetUp, named "n".
    void AddRowsTo(int last)
    {
        for (int i = 6; i <= last; ++i) {
            QlArray<QlDaoVariant> row;
            row.Add(QlDaoVariant(i));
            row.Add(QlDaoVariant(QlString("n")));
            row.Add(QlDaoVariant(10.0 * i));
            db.Execute("INSERT INTO t VALUES (?, ?, ?)", row);
        }
    }
    TempDb file{"recordsets", true};
    QlDaoDatabase db;
};

// Where a recordset stands: "BOF", "EOF", "deleted" or the row's VnID.
std::string At(QlDaoRecordset& rs)
{
    if (rs.IsDeleted())
        return "deleted";
    if (rs.IsBOF())
        return "BOF";
    if (rs.IsEOF())
        return "EOF";
    return std::to_string(rs.GetFieldValue("VnID").GetInteger());
}

long long Id(QlDaoRecordset& rs)
{
    return rs.GetFieldValue("VnID").GetInteger();
}

double DaoRecordsetValue(QlDaoRecordset& rs)
{
    double v = -1;
    rs.GetFieldValue("Value").ToDouble(v);
    return v;
}

}  // namespace

TEST_F(QlDaoRecordsets, MovesAndFindsFromKnownPositions)
{
    using Step = std::function<bool(QlDaoRecordset&)>;
    const auto move = [](long long n) -> Step { return [n](QlDaoRecordset& rs) { return rs.Move(n), true; }; };
    const Step next = [](QlDaoRecordset& rs) { return rs.MoveNext(), true; };
    const Step prev = [](QlDaoRecordset& rs) { return rs.MovePrev(), true; };
    const auto findNext = [](const char* f) -> Step { return [f](QlDaoRecordset& rs) { return rs.FindNext(f); }; };
    const auto findPrev = [](const char* f) -> Step { return [f](QlDaoRecordset& rs) { return rs.FindPrev(f); }; };
    const auto findFirst = [](const char* f) -> Step { return [f](QlDaoRecordset& rs) { return rs.FindFirst(f); }; };
    const auto findLast = [](const char* f) -> Step { return [f](QlDaoRecordset& rs) { return rs.FindLast(f); }; };
    struct Case {
        const char* start;  // first, last, bof, eof or row3
        Step step;
        const char* expected;  // the position, " nomatch" or " !code"
        bool find;
    };
    const Case cases[] = {
        {"first", next, "2", false},
        {"first", prev, "BOF", false},
        {"bof", prev, "BOF !3021", false},
        {"bof", next, "1", false},
        {"last", next, "EOF", false},
        {"eof", next, "EOF !3021", false},
        {"eof", prev, "5", false},
        {"row3", move(0), "3", false},
        {"row3", move(2), "5", false},
        {"row3", move(3), "EOF", false},
        {"row3", move(-2), "1", false},
        {"row3", move(-3), "BOF", false},
        {"row3", move(1000000000000LL), "EOF", false},
        {"row3", move(LLONG_MAX), "EOF", false},
        {"row3", move(LLONG_MIN), "BOF", false},
        {"bof", move(1), "1", false},
        {"bof", move(-1), "BOF !3021", false},
        {"bof", move(0), "BOF !3021", false},
        {"eof", move(-1), "5", false},
        {"eof", move(2), "EOF !3021", false},
        {"first", findNext("Value > 25"), "3", true},
        {"row3", findNext("Value > 25"), "4", true},
        {"last", findNext("Value > 25"), "5 nomatch", true},
        {"eof", findNext("Value > 0"), "EOF nomatch", true},
        {"bof", findNext("Value > 0"), "1", true},
        {"row3", findPrev("Value < 25"), "2", true},
        {"eof", findPrev("[Value] > 0"), "5", true},
        {"bof", findPrev("Value > 0"), "BOF nomatch", true},
        {"row3", findFirst("Name = 'E'"), "5", true},  // text compares without case
        {"row3", findLast("Value < 35"), "3", true},
        {"row3", findFirst("Value > 100"), "3 nomatch", true},
        {"row3", findFirst("t.VnID IN (2, 4) AND Name LIKE '?'"), "2", true},
        {"row3", findNext("Value >"), "3 !3075", true},
        {"row3", findNext("NoSuchField = 1"), "3 !3061", true},
        {"row3", findNext("Mid(Name, 1) = 'a'"), "3 !3085", true},
        {"row3", findNext("VnID = ?"), "3 !3061", true},
    };
    struct Kind {
        int type;
        const char* source;
    };
    const Kind kinds[] = {{QlDaoRecordset::Table, "t"},
                          {QlDaoRecordset::Dynaset, "SELECT * FROM t ORDER BY Value, VnID DESC"},
                          {QlDaoRecordset::Snapshot, "SELECT * FROM t ORDER BY VnID"},
                          {QlDaoRecordset::Dynaset, "SELECT t.VnID, Name, Value FROM t"}};
    for (const Kind& kind : kinds) {
        QlDaoRecordset rs(&db);
        rs.Open(kind.type, kind.source);
        EXPECT_EQ(kind.type, rs.GetType()) << kind.source;
        for (const Case& c : cases) {
            if (c.find && kind.type == QlDaoRecordset::Table)
                continue;
            const std::string start = c.start;
            if (start == "first" || start == "bof") {
                rs.MoveFirst();
                if (start == "bof")
                    rs.MovePrev();
            } else if (start == "last" || start == "eof") {
                rs.MoveLast();
                if (start == "eof")
                    rs.MoveNext();
            } else {
                rs.MoveFirst();
                rs.Move(2);
            }
            std::string outcome;
            const int code = CodeOf([&] {
                if (!c.step(rs))
                    outcome = " nomatch";
            });
            outcome = At(rs) + outcome + (code ? " !" + std::to_string(code) : "");
            EXPECT_EQ(c.expected, outcome) << kind.source << " from " << c.start << " case " << (&c - cases);
        }
    }
}

TEST_F(QlDaoRecordsets, TableFollowsItsCurrentIndexAndSeeks)
{
    db.Execute("CREATE INDEX Name_Index ON t (Name DESC)");
    QlDaoTableDef def(&db);
    def.Open("t");
    QlDaoRecordset rs(&db);
    rs.Open(def);
    EXPECT_EQ(QlDaoRecordset::Table, rs.GetType());
    EXPECT_STREQ("", rs.GetCurrentIndex());
    EXPECT_EQ(QlDaoException::NoCurrentIndex, CodeOf([&] { rs.Seek("=", QlDaoVariant(3)); }));

    // One index under two spellings.
    rs.SetCurrentIndex("VnId_Index");
    EXPECT_STREQ("VnID_Index", rs.GetCurrentIndex());
    EXPECT_TRUE(rs.Seek("=", QlDaoVariant(3)));
    EXPECT_FALSE(rs.IsNoMatch());
    EXPECT_EQ(3, Id(rs));
    EXPECT_FALSE(rs.Seek("=", QlDaoVariant(99)));
    EXPECT_TRUE(rs.IsNoMatch());
    EXPECT_EQ(3, Id(rs));  // where it stood
    EXPECT_TRUE(rs.Seek("=", QlDaoVariant("4")));  // the key converts to the field's type
    EXPECT_EQ(4, Id(rs));
    EXPECT_TRUE(rs.Seek(">", QlDaoVariant(4)));
    EXPECT_EQ(5, Id(rs));
    EXPECT_TRUE(rs.Seek("<=", QlDaoVariant(2)));
    EXPECT_EQ(2, Id(rs));
    EXPECT_FALSE(rs.Seek("<", QlDaoVariant(1)));

    // Moves follow the index: names descending.
    rs.SetCurrentIndex("name_index");
    EXPECT_EQ(2, Id(rs));  // the current row stays current
    rs.MoveFirst();
    EXPECT_EQ(5, Id(rs));
    rs.MoveNext();
    EXPECT_EQ(4, Id(rs));
    EXPECT_TRUE(rs.Seek("=", QlDaoVariant("B")));
    EXPECT_EQ(2, Id(rs));
    rs.MoveNext();
    EXPECT_EQ(1, Id(rs));

    // A row added takes its place in the index's order.
    rs.AddNew();
    rs.SetFieldValue("VnID", QlDaoVariant(6));
    rs.SetFieldValue("Name", QlDaoVariant("cc"));
    EXPECT_EQ(6, rs.Update());
    EXPECT_EQ(1, Id(rs));
    rs.MoveFirst();
    std::string order;
    for (; !rs.IsEOF(); rs.MoveNext())
        order += std::to_string(Id(rs));
    EXPECT_EQ("546321", order);

    // Errors of the table type.
    EXPECT_EQ(QlDaoException::IndexNotFound, CodeOf([&] { rs.SetCurrentIndex("Nope"); }));
    EXPECT_EQ(QlDaoException::InvalidArgument, CodeOf([&] {
                  QlArray<QlDaoVariant> two;
                  two.Add(QlDaoVariant("a"));
                  two.Add(QlDaoVariant(1));
                  rs.Seek("=", two);
              }));
    EXPECT_EQ(QlDaoException::InvalidArgument, CodeOf([&] { rs.Seek("~", QlDaoVariant("a")); }));
    EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { rs.FindFirst("VnID = 1"); }));
    QlDaoRecordset dynaset(&db);
    dynaset.Open(QlDaoRecordset::Dynaset, "t");
    EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { dynaset.Seek("=", QlDaoVariant(1)); }));
    EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { dynaset.SetCurrentIndex("VnID_Index"); }));
    QlDaoRecordset bad(&db);
    EXPECT_EQ(QlDaoException::InvalidOperation, CodeOf([&] { bad.Open(QlDaoRecordset::Table, "SELECT * FROM t"); }));
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { bad.Open(QlDaoRecordset::Table, "missing"); }));
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { bad.Open(QlDaoRecordset::Table, "_DaoTables"); }));
    EXPECT_FALSE(bad.IsOpen());
}

TEST_F(QlDaoRecordsets, TableShowsRowsOthersAddAndDelete)
{
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "[t]");
    table.SetCurrentIndex("VnID_Index");
    QlDaoRecordset other(&db);
    other.Open(QlDaoRecordset::Dynaset, "t");
    other.AddNew();
    other.SetFieldValue("VnID", QlDaoVariant(9));
    other.Update();
    db.Execute("DELETE FROM t WHERE VnID = 2");
    EXPECT_EQ(5, table.GetRecordCount());
    EXPECT_TRUE(table.Seek("=", QlDaoVariant(9)));
    table.MoveFirst();
    table.MoveNext();
    EXPECT_EQ(3, Id(table));
    // The table's own row numbers: its VnID.
    EXPECT_EQ(3, table.GetRowId());
    EXPECT_TRUE(table.SeekRowId(9));
    EXPECT_FALSE(table.SeekRowId(2));
}

// A table nothing had changed yet when the recordset opened, then changed
// through the database and through another recordset: each change shows.
TEST_F(QlDaoRecordsets, TableSeesTheFirstChangesOfATableOpenedUnchanged)
{
    MakeTable(db, "fresh");
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "fresh");
    EXPECT_EQ(0, table.GetRecordCount());
    QlArray<QlDaoVariant> row;
    row.Add(QlDaoVariant(7));
    row.Add(QlDaoVariant(QlString("g")));
    row.Add(QlDaoVariant(1.0));
    db.Execute("INSERT INTO fresh VALUES (?, ?, ?)", row);
    EXPECT_EQ(1, table.GetRecordCount());
    QlDaoRecordset other(&db);
    other.Open(QlDaoRecordset::Dynaset, "fresh");
    other.AddNew();
    other.SetFieldValue("VnID", QlDaoVariant(8));
    other.Update();
    EXPECT_EQ(2, table.GetRecordCount());
    table.MoveLast();
    EXPECT_EQ(8, Id(table));
}

TEST_F(QlDaoRecordsets, DynasetKeysetIsFixedAtOpen)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name FROM t WHERE Value >= 20 ORDER BY Value DESC");
    EXPECT_EQ(QlDaoRecordset::Dynaset, rs.GetType());
    EXPECT_EQ(4, rs.GetRecordCount());
    EXPECT_EQ(5, Id(rs));
    // A row another caller adds is not in it; a row changed so that it no
    // longer meets the condition stays, with its new values.
    db.Execute("INSERT INTO t VALUES (7, 'g', 70)");
    db.Execute("UPDATE t SET Value = 0, Name = 'x' WHERE VnID = 4");
    EXPECT_EQ(4, rs.GetRecordCount());
    rs.MoveNext();
    EXPECT_EQ(4, Id(rs));
    EXPECT_STREQ("x", rs.GetFieldText("Name"));
    // The keyset positions by row number at once, in any order of rows.
    EXPECT_TRUE(rs.SeekRowId(2));
    EXPECT_EQ(2, Id(rs));
    EXPECT_FALSE(rs.SeekRowId(1));  // not selected
    EXPECT_FALSE(rs.SeekRowId(7));  // added after the opening
    EXPECT_EQ(2, Id(rs));
    rs.MovePrev();
    EXPECT_EQ(3, rs.GetRowId());
    // Rows added through it come at the end.
    rs.AddNew();
    rs.SetFieldValue("VnID", QlDaoVariant(8));
    EXPECT_EQ(8, rs.Update());
    EXPECT_EQ(8, rs.GetLastModified());
    EXPECT_EQ(3, Id(rs));
    rs.MoveLast();
    EXPECT_EQ(8, Id(rs));
    EXPECT_EQ(5, rs.GetRecordCount());
    // Requery reads the keyset again.
    rs.Requery();
    EXPECT_EQ(4, rs.GetRecordCount());
    EXPECT_EQ(7, Id(rs));
}

TEST_F(QlDaoRecordsets, DeletedRowIsAHoleUntilTheCursorLeaves)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    rs.Move(2);
    rs.Delete();
    EXPECT_TRUE(rs.IsDeleted());
    EXPECT_FALSE(rs.IsBOF());
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_EQ(4, rs.GetRecordCount());
    EXPECT_EQ(QlDaoException::RecordDeleted, CodeOf([&] { rs.GetFieldValue("Name"); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.Edit(); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.Delete(); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.SetFieldValue("Name", QlDaoVariant("z")); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.Move(0); }));
    rs.MoveNext();
    EXPECT_EQ("4", At(rs));
    rs.MovePrev();
    EXPECT_EQ("2", At(rs));  // over the hole
    rs.Move(2);
    EXPECT_EQ("5", At(rs));
    rs.Move(-3);
    EXPECT_EQ("1", At(rs));
    EXPECT_FALSE(rs.FindNext("VnID = 3"));
    EXPECT_FALSE(rs.SeekRowId(3));
    // Deleting every row leaves the hole, then an empty recordset.
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
        rs.Delete();
    EXPECT_EQ(0, rs.GetRecordCount());
    EXPECT_TRUE(rs.IsBOF() && rs.IsEOF());
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.MoveFirst(); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.Move(1); }));
    EXPECT_EQ("", Rows(db, "SELECT * FROM t"));
}

TEST_F(QlDaoRecordsets, QueriesOfSeveralTablesAndSnapshotsAreReadOnly)
{
    db.Execute("CREATE TABLE Kinds (VnID LONG, Label TEXT(10))");
    db.Execute("INSERT INTO Kinds VALUES (1, 'one')");
    db.Execute("INSERT INTO Kinds VALUES (3, 'three')");
    const char* const readOnly[] = {
        "SELECT * FROM (t LEFT OUTER JOIN Kinds ON t.VnID = Kinds.VnID) ORDER BY t.VnID",
        "SELECT Name, Count(*) AS RSCOUNT FROM t GROUP BY Name",
        "SELECT DISTINCT Name FROM t",
        "SELECT Max(Value) FROM t",
        "SELECT t.VnID FROM t, Kinds WHERE t.VnID = Kinds.VnID",
        "SELECT VnID FROM t UNION SELECT VnID FROM Kinds",
    };
    for (const char* sql : readOnly) {
        QlDaoRecordset rs(&db);
        rs.Open(QlDaoRecordset::Dynaset, sql);
        EXPECT_EQ(QlDaoRecordset::Snapshot, rs.GetType()) << sql;
        EXPECT_FALSE(rs.CanUpdate()) << sql;
        EXPECT_FALSE(rs.CanAppend()) << sql;
        EXPECT_TRUE(rs.CanTransact()) << sql;
        EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { rs.AddNew(); })) << sql;
        EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { rs.Edit(); })) << sql;
        EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { rs.Delete(); })) << sql;
        EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { rs.GetRowId(); })) << sql;
    }
    // The join: fields of one name told apart by their tables; finds on the
    // copy's values, names qualified or not.
    QlDaoRecordset join(&db);
    join.Open(QlDaoRecordset::Dynaset,
              "SELECT * FROM (t LEFT OUTER JOIN Kinds ON t.VnID = Kinds.VnID) ORDER BY t.VnID");
    ASSERT_EQ(5, join.GetFieldCount());
    QlDaoFieldInfo info;
    join.GetFieldInfo(0, info);
    EXPECT_STREQ("t.VnID", info.name);
    join.GetFieldInfo(3, info);
    EXPECT_STREQ("Kinds.VnID", info.name);
    EXPECT_STREQ("Kinds", info.sourceTable);
    EXPECT_EQ(QlDaoFieldInfo::Long, info.type);
    EXPECT_EQ(5, join.GetRecordCount());
    EXPECT_TRUE(join.FindFirst("Label = 'THREE'"));
    EXPECT_EQ(3, join.GetFieldValue("t.VnID").GetInteger());
    EXPECT_TRUE(join.FindNext("Kinds.VnID IS NULL"));
    EXPECT_EQ(4, join.GetFieldValue(0).GetInteger());
    EXPECT_TRUE(join.FindPrev("[t].[VnID] = 1 AND Value = 10"));
    EXPECT_FALSE(join.FindNext("Label = 'one'"));
    EXPECT_EQ(QlDaoException::TooFewParameters, CodeOf([&] { join.FindFirst("Nothing = 1"); }));
    // Names inside a subquery are its own tables'.
    QlDaoRecordset copy(&db);
    copy.Open(QlDaoRecordset::Snapshot, "SELECT VnID, Value FROM t ORDER BY VnID");
    EXPECT_TRUE(copy.FindLast("VnID IN (SELECT VnID FROM Kinds)"));
    EXPECT_EQ(3, Id(copy));

    // A snapshot is the rows as they were when it opened.
    QlDaoRecordset snapshot(&db);
    snapshot.Open(QlDaoRecordset::Snapshot, "t");
    db.Execute("UPDATE t SET Name = 'changed'");
    db.Execute("DELETE FROM t WHERE VnID = 1");
    EXPECT_EQ(5, snapshot.GetRecordCount());
    EXPECT_STREQ("a", snapshot.GetFieldText("Name"));
    db.Execute("DROP TABLE Kinds");
    snapshot.MoveLast();
    EXPECT_STREQ("e", snapshot.GetFieldText(1));
}

TEST_F(QlDaoRecordsets, ValuesAndDescriptionsByNameAndPosition)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset,
            "SELECT t.VnID, Name AS Label, Value * 2 AS Twice, 'x' AS Mark, 7 AS Seven, Value FROM t AS t "
            "WHERE VnID = 2");
    ASSERT_EQ(6, rs.GetFieldCount());
    EXPECT_TRUE(rs.CanUpdate());
    EXPECT_EQ(1, rs.GetFieldIndex("label"));
    EXPECT_EQ(0, rs.GetFieldIndex("t.VnID"));
    EXPECT_EQ(5, rs.GetFieldIndex("t.Value"));
    EXPECT_EQ(-1, rs.GetFieldIndex("Name"));
    EXPECT_EQ(QlDaoVariant(2), rs.GetFieldValue(0));
    EXPECT_EQ(QlDaoVariant(QlString("b")), rs.GetFieldValue("Label"));
    EXPECT_EQ(QlDaoVariant(40.0), rs.GetFieldValue("Twice"));
    EXPECT_STREQ("40", rs.GetFieldText(2));
    EXPECT_STREQ("7", rs.GetFieldText("Seven"));
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { rs.GetFieldValue(6); }));
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { rs.GetFieldValue("Nope"); }));

    struct Expected {
        const char* name;
        int type;
        int size;
        const char* sourceField;
        bool updatable;
    };
    const Expected expected[] = {
        {"VnID", QlDaoFieldInfo::Long, 4, "VnID", true},     {"Label", QlDaoFieldInfo::Text, 20, "Name", true},
        {"Twice", QlDaoFieldInfo::Double, 8, "", false},     {"Mark", QlDaoFieldInfo::Text, 255, "", false},
        {"Seven", QlDaoFieldInfo::Long, 4, "", false},       {"Value", QlDaoFieldInfo::Double, 8, "Value", true},
    };
    for (int i = 0; i < 6; ++i) {
        QlDaoFieldInfo info;
        rs.GetFieldInfo(i, info);
        EXPECT_STREQ(expected[i].name, info.name);
        EXPECT_EQ(expected[i].type, info.type) << i;
        EXPECT_EQ(expected[i].size, info.size) << i;
        EXPECT_EQ(i, info.ordinalPosition);
        EXPECT_STREQ(expected[i].sourceField, info.sourceField);
        EXPECT_STREQ(expected[i].updatable ? "t" : "", info.sourceTable);
        EXPECT_EQ(expected[i].updatable, (info.attributes & QlDaoFieldInfo::UpdatableField) != 0) << i;
    }
    QlDaoFieldInfo label;
    rs.GetFieldInfo("Label", label);
    EXPECT_TRUE(label.allowZeroLength);
    rs.Edit();
    EXPECT_EQ(QlDaoException::FieldNotUpdatable, CodeOf([&] { rs.SetFieldValue("Twice", QlDaoVariant(1.0)); }));
    rs.SetFieldValue("Label", QlDaoVariant("renamed"));
    rs.Update();
    EXPECT_EQ("renamed", Rows(db, "SELECT Name FROM t WHERE VnID = 2"));

    // Filter and sort texts are the caller's.
    rs.SetFilter("VnID > 1");
    rs.SetSort("Name DESC");
    EXPECT_STREQ("VnID > 1", rs.GetFilter());
    EXPECT_STREQ("Name DESC", rs.GetSort());
    EXPECT_EQ(1, rs.GetRecordCount());
}

// A column that only picks a field's value (Min, Max, First, Last) is
// described and typed as the field, in any form of the field's name; other
// expressions keep the type of their values.
TEST_F(QlDaoRecordsets, ColumnsThatPickAFieldsValueTakeItsType)
{
    db.Execute("CREATE TABLE Events (VnID LONG, Kind SHORT, D DATETIME, Label TEXT(12), Done BIT)");
    db.Execute("INSERT INTO Events VALUES (1, 1, #2021-06-14#, 'b', true)");
    db.Execute("INSERT INTO Events VALUES (2, 1, #2021-06-20#, 'c', false)");
    db.Execute("INSERT INTO Events VALUES (3, 2, #2021-06-01#, 'a', true)");
    struct Case {
        const char* sql;
        int type;  // of the first column's description
        QlDaoVariant value;
    };
    const QlDaoVariant first = QlDaoVariant::Date(44361), latest = QlDaoVariant::Date(44367);
    const Case cases[] = {
        {"SELECT Max([D]) FROM [Events]", QlDaoFieldInfo::Date, latest},
        {"SELECT Min(D) AS Earliest, Count(*) FROM Events", QlDaoFieldInfo::Date, QlDaoVariant::Date(44348)},
        {"SELECT First(Events.D) FROM Events", QlDaoFieldInfo::Date, first},
        {"SELECT Last([e].[D]) Latest FROM Events AS e WHERE Kind = 1", QlDaoFieldInfo::Date, latest},
        {"SELECT Max(e.D) FROM Events e, t WHERE t.VnID = e.VnID AND e.Kind = 1", QlDaoFieldInfo::Date, latest},
        {"SELECT Max(Label) FROM Events", QlDaoFieldInfo::Text, QlDaoVariant(QlString("c"))},
        {"SELECT Max(Done) FROM Events", QlDaoFieldInfo::Boolean, QlDaoVariant(false)},
        {"SELECT Max(D) FROM Events WHERE Kind = 9", QlDaoFieldInfo::Date, QlDaoVariant::Null()},
        {"SELECT Max(D) + 1 FROM Events", QlDaoFieldInfo::Double, QlDaoVariant(44368.0)},
        {"SELECT Sum(Kind) FROM Events", QlDaoFieldInfo::Long, QlDaoVariant(4)},
        {"SELECT Max(D) FROM Events UNION SELECT Max(Value) FROM t", QlDaoFieldInfo::Double, QlDaoVariant(44367.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        QlDaoRecordset rs(&db);
        rs.Open(QlDaoRecordset::Snapshot, c.sql);
        QlDaoFieldInfo info;
        rs.GetFieldInfo(0, info);
        EXPECT_EQ(c.type, info.type);
        EXPECT_EQ(info.type == QlDaoFieldInfo::Text ? 12 : QlDaoFieldInfo::GetFixedSize(info.type), info.size);
        EXPECT_STREQ("", info.sourceField);
        EXPECT_EQ(0, info.attributes & QlDaoFieldInfo::UpdatableField);
        rs.MoveLast();
        const QlDaoVariant value = rs.GetFieldValue(0);
        EXPECT_EQ(c.value.GetType(), value.GetType());
        if (!c.value.IsNull()) {
            EXPECT_EQ(c.value, value);
        }
    }
    // First and Last by group, in the rows' order.
    EXPECT_EQ("1|b|c;2|a|a", Rows(db, "SELECT Kind, First(Label), Last(Label) FROM Events GROUP BY Kind ORDER BY Kind"));
}

TEST_F(QlDaoRecordsets, MillionRowKeyset)
{
    db.Execute("CREATE TABLE Big (VnID LONG PRIMARY KEY, Value DOUBLE)");
    QlDaoStatement fill;
    fill.PrepareNative(db.GetConnection(),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                       "INSERT INTO \"Big\" SELECT i, i * 0.5 FROM n",
                       1);
    fill.Step();
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM Big");
    EXPECT_EQ(1000000, rs.GetRecordCount());
    EXPECT_TRUE(rs.SeekRowId(765432));
    EXPECT_EQ(QlDaoVariant(382716.0), rs.GetFieldValue("Value"));
    rs.Move(-765431);
    EXPECT_EQ(1, Id(rs));
    rs.MoveLast();
    EXPECT_EQ(1000000, Id(rs));
    rs.Move(-1000000000000LL);
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_TRUE(rs.FindLast("Value < 10"));
    EXPECT_EQ(19, Id(rs));
}

TEST_F(QlDaoRecordsets, TableReadsItsRowsAgainOnlyWhenTheyMayHaveChanged)
{
    MakeTable(db, "b");
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "t");
    table.SetCurrentIndex("VnID_Index");
    QlDaoRecordset other(&db);
    other.Open(QlDaoRecordset::Table, "b");
    const long long reads = table.GetKeysetReads();
    // A walk over t that seeks each row and writes it into b, as a copy
    // does, in a transaction with a savepoint for each row: t's row numbers
    // are not read again.
    db.BeginTrans();
    for (table.MoveFirst(); !table.IsEOF(); table.MoveNext()) {
        const QlDaoVariant id = table.GetFieldValue("VnID");
        QlDaoTransaction row(db);
        other.AddNew();
        other.SetFieldValue("VnID", id);
        other.SetFieldValue("Name", table.GetFieldValue("Name"));
        other.Update();
        row.Commit();
        EXPECT_TRUE(table.Seek("=", id));
    }
    db.CommitTrans();
    other.MoveFirst();
    other.Edit();
    other.SetFieldValue("Value", QlDaoVariant(1.5));
    other.Update();
    other.Delete();
    db.Execute("UPDATE b SET Value = 2 WHERE VnID > 3");
    db.Execute("INSERT INTO b (VnID, Name) SELECT VnID + 10, Name FROM t");
    EXPECT_EQ("9", Rows(db, "SELECT count(*) FROM b"));
    EXPECT_EQ(5, table.GetRecordCount());
    table.MoveLast();
    EXPECT_EQ(reads, table.GetKeysetReads());

    // Every way t's rows change, through this connection and another one:
    // the table shows the rows as they are.
    QlDaoRecordset dynaset(&db);
    dynaset.Open(QlDaoRecordset::Dynaset, "t");
    QlDaoDatabase second;
    second.Open(file.Name());
    struct Case {
        const char* what;
        std::function<void()> change;
        long long count;
        long long last;
    };
    const Case cases[] = {
        {"a statement", [&] { db.Execute("INSERT INTO t (VnID, Name) VALUES (6, 'f')"); }, 6, 6},
        {"another recordset",
         [&] {
             dynaset.AddNew();
             dynaset.SetFieldValue("VnID", QlDaoVariant(7));
             dynaset.Update();
         },
         7, 7},
        {"a statement the layer does not mark",
         [&] {
             QlDaoStatement raw;
             raw.PrepareNative(db.GetConnection(), "DELETE FROM \"t\" WHERE \"VnID\" = 7", 1);
             raw.Step();
         },
         6, 6},
        {"a rollback to a savepoint",
         [&] {
             db.BeginTrans();
             db.Execute("INSERT INTO t (VnID, Name) VALUES (8, 'h')");
             db.BeginTrans();
             db.Execute("DELETE FROM t WHERE VnID < 3");
             EXPECT_EQ(5, table.GetRecordCount());
             db.Rollback();
             db.CommitTrans();
         },
         7, 8},
        {"a transaction rolled back",
         [&] {
             db.BeginTrans();
             db.Execute("DELETE FROM t");
             EXPECT_EQ(0, table.GetRecordCount());
             db.Rollback();
         },
         7, 8},
        {"another connection",
         [&] {
             second.Execute("DELETE FROM t WHERE VnID = 8");
             EXPECT_EQ("6", Rows(db, "SELECT count(*) FROM t"));  // this connection reads the file again
         },
         6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long long before = table.GetKeysetReads();
        c.change();
        EXPECT_EQ(c.count, table.GetRecordCount());
        EXPECT_LT(before, table.GetKeysetReads());
        table.MoveLast();
        EXPECT_EQ(c.last, Id(table));
    }
}

namespace {

// The VnIDs of a walk from the first row, " "-separated.
std::string RecordsetsWalk(QlDaoRecordset& rs)
{
    std::string out;
    if (rs.IsBOF() && rs.IsEOF())
        return out;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
        out += (out.empty() ? "" : " ") + std::to_string(Id(rs));
    return out;
}

}  // namespace

TEST_F(QlDaoRecordsets, KeysetOfNumbersInTheirOrderIsReadAsARun)
{
    // The rows of t as SQLite reads their numbers without an order: the
    // dynaset's order whatever index the table has.
    const auto plainOrder = [this](const char* table) {
        QlDaoStatement keys;
        keys.PrepareNative(db.GetConnection(), std::string("SELECT rowid FROM \"") + table + "\"", 1);
        std::string out;
        while (keys.Step())
            out += (out.empty() ? "" : " ") + std::to_string(keys.GetInteger(0));
        return out;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* rows;  // in the order of the numbers
    };
    const Case cases[] = {
        {"numbers one by one", [] {}, "1 2 3 4 5"},
        {"a gap", [this] { db.Execute("DELETE FROM t WHERE VnID = 3"); }, "1 2 4 5"},
        {"no rows", [this] { db.Execute("DELETE FROM t"); }, ""},
        {"one row", [this] { db.Execute("DELETE FROM t WHERE VnID <> 4"); }, "4"},
        {"a run from far on", [this] { db.Execute("UPDATE t SET VnID = VnID + 1000000"); },
         "1000001 1000002 1000003 1000004 1000005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db.Close();
        file.Remove();
        SetUp();
        c.change();
        QlDaoRecordset table(&db), dynaset(&db);
        table.Open(QlDaoRecordset::Table, "t");
        dynaset.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
        EXPECT_EQ(c.rows, RecordsetsWalk(table));
        EXPECT_EQ(c.rows, RecordsetsWalk(dynaset));
        // The keyset finds each row by its number, and no other.
        const std::string rows = " " + std::string(c.rows) + " ";
        for (QlDaoRecordset* rs : {&table, &dynaset})
            for (const long long id : {1LL, 3LL, 4LL, 1000002LL, 3000000LL})
                EXPECT_EQ(rows.find(" " + std::to_string(id) + " ") != std::string::npos, rs->SeekRowId(id)) << id;
        // Rows added after the last number, or below the first, take their
        // places.
        QlDaoRecordset adder(&db);
        adder.Open(QlDaoRecordset::Table, "t");
        adder.AddNew();
        adder.SetFieldValue("VnID", QlDaoVariant(2000000));
        adder.Update();
        table.GetRecordCount();  // a table sees the change at its next move or count
        EXPECT_EQ(std::string(c.rows) + (*c.rows ? " " : "") + "2000000", RecordsetsWalk(table));
    }

    // A table with another index: a dynaset keeps the order SQLite gives,
    // a table its current index's.
    db.Close();
    file.Remove();
    SetUp();
    db.Execute("CREATE INDEX Name_Index ON t (Name)");
    for (int i = 1; i <= 5; ++i) {
        QlArray<QlDaoVariant> row;
        row.Add(QlDaoVariant(QlString(char('f' - i), 1)));
        row.Add(QlDaoVariant(i));
        db.Execute("UPDATE t SET Name = ? WHERE VnID = ?", row);
    }
    QlDaoRecordset dynaset(&db);
    dynaset.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    EXPECT_EQ(plainOrder("t"), RecordsetsWalk(dynaset));
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "t");
    const long long reads = table.GetKeysetReads();
    // From the numbers' order to the index of the numbers: the keyset stays.
    table.SetCurrentIndex("VnID_Index");
    EXPECT_EQ(reads, table.GetKeysetReads());
    EXPECT_EQ("1 2 3 4 5", RecordsetsWalk(table));
    table.SetCurrentIndex("Name_Index");
    EXPECT_LT(reads, table.GetKeysetReads());
    EXPECT_EQ("5 4 3 2 1", RecordsetsWalk(table));
    table.SetCurrentIndex("");
    EXPECT_EQ("1 2 3 4 5", RecordsetsWalk(table));
}

TEST_F(QlDaoRecordsets, FieldNamesFollowTheColumnsOfEachOpening)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT Name, VnID FROM t");
    EXPECT_EQ(1, rs.GetFieldIndex("VnID"));
    EXPECT_EQ(1, rs.GetFieldIndex("vnid"));
    EXPECT_EQ(1, rs.GetFieldIndex("t.VnID"));
    EXPECT_EQ(-1, rs.GetFieldIndex("Value"));
    EXPECT_EQ(1, Id(rs));
    rs.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Value AS Name FROM t");
    EXPECT_EQ(0, rs.GetFieldIndex("VnID"));
    EXPECT_EQ(1, rs.GetFieldIndex("Name"));
    EXPECT_EQ(QlDaoVariant(10.0), rs.GetFieldValue("Name"));
    rs.Close();
    EXPECT_EQ(-1, rs.GetFieldIndex("VnID"));
}

// A walk that writes as it goes sees every row as stored: the rows it read
// ahead stay good while only another table changes, and are read again
// when a trigger of its own table changes rows it read ahead.
TEST_F(QlDaoRecordsets, WalkReadsAheadAcrossWritesElsewhereAndSeesTriggers)
{
    AddRowsTo(600);
    db.Execute("CREATE TABLE log (Seen LONG)");
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name, Value FROM t");
    int rows = 0;
    for (; !rs.IsEOF(); rs.MoveNext(), ++rows) {
        const long long id = Id(rs);
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(rs), 10.0 * id) << id;
        QlArray<QlDaoVariant> seen;
        seen.Add(QlDaoVariant(int(id)));
        db.Execute("INSERT INTO log VALUES (?)", seen);
        rs.Edit();
        rs.SetFieldValue("Name", QlDaoVariant(QlString("w")));
        rs.Update();
    }
    EXPECT_EQ(rows, 600);

    // Each update of a row now doubles the value of the next one.
    // (SQLite's own text: the Jet dialect has no triggers.)
    db.GetConnection().Exec("CREATE TRIGGER bump AFTER UPDATE OF Name ON t BEGIN "
                            "UPDATE t SET Value = Value * 2 WHERE VnID = NEW.VnID + 1; END");
    rs.MoveFirst();
    for (; !rs.IsEOF(); rs.MoveNext()) {
        const long long id = Id(rs);
        const double want = id == 1 ? 10.0 : 20.0 * id;
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(rs), want) << id;
        rs.Edit();
        rs.SetFieldValue("Name", QlDaoVariant(QlString("v")));
        rs.Update();
    }
}

// A table walked on an index, writing each row as it goes, sees every row as
// stored and keeps to the index's order: a plain field, the index's own
// field (the row moves on), and a trigger that changes the row ahead.
TEST_F(QlDaoRecordsets, TableWalkWritingEachRowSeesRowsAsStored)
{
    AddRowsTo(300);
    db.Execute("CREATE INDEX Value_Index ON t (Value)");
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Table, "t");
    rs.SetCurrentIndex("VnID_Index");
    long long rows = 0, last = 0;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext(), ++rows) {
        const long long id = Id(rs);
        ASSERT_EQ(last + 1, id);
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(rs), 10.0 * id) << id;
        last = id;
        rs.Edit();
        rs.SetFieldValue("Name", QlDaoVariant(QlString("w")));
        rs.Update();
        ASSERT_EQ(id, Id(rs));
    }
    EXPECT_EQ(300, rows);

    // Walked on the values, each written anew in the same order: the
    // recordset finds its place again at each move.
    rs.SetCurrentIndex("Value_Index");
    rows = 0;
    last = 0;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext(), ++rows) {
        const long long id = Id(rs);
        ASSERT_EQ(last + 1, id);
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(rs), 10.0 * id) << id;
        last = id;
        rs.Edit();
        rs.SetFieldValue("Value", QlDaoVariant(10.0 * id + 5));
        rs.Update();
    }
    EXPECT_EQ(300, rows);

    // Each update of a row now doubles the value of the next one.
    db.GetConnection().Exec("CREATE TRIGGER bump AFTER UPDATE OF Name ON t BEGIN "
                            "UPDATE t SET Value = Value * 2 WHERE VnID = NEW.VnID + 1; END");
    rs.SetCurrentIndex("VnID_Index");
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        const long long id = Id(rs);
        const double stored = 10.0 * id + 5;
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(rs), id == 1 ? stored : 2 * stored) << id;
        rs.Edit();
        rs.SetFieldValue("Name", QlDaoVariant(QlString("v")));
        rs.Update();
    }
}

// A walk read ahead shows at each move what another recordset of the same
// database changed since the move before: the rows it holds are good only
// until its table changes.
TEST_F(QlDaoRecordsets, WalkShowsAtEachMoveTheRowsAnotherRecordsetChanged)
{
    AddRowsTo(600);
    QlDaoRecordset walk(&db);
    QlDaoRecordset other(&db);
    walk.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name, Value FROM t");
    other.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name, Value FROM t");
    long long rows = 0;
    for (; !walk.IsEOF(); walk.MoveNext(), ++rows) {
        const long long id = Id(walk);
        ASSERT_EQ(rows + 1, id);
        // Every row but the first was changed while the walk stood before it.
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(walk), id == 1 ? 10.0 : 10.0 * id + 1) << id;
        if (id % 7 == 0)
            continue;  // and some rows are left as they are for several moves
        if (other.SeekRowId(id + 1)) {
            other.Edit();
            other.SetFieldValue("Value", QlDaoVariant(10.0 * (id + 1) + 1));
            other.Update();
        }
        if (id % 7 == 6 && other.SeekRowId(id + 2)) {
            other.Edit();
            other.SetFieldValue("Value", QlDaoVariant(10.0 * (id + 2) + 1));
            other.Update();
        }
    }
    EXPECT_EQ(600, rows);
}

// The finds keep the rows they found with their values, and each find shows
// the changes made since the last: through another recordset of the same
// database (a value, a row that no longer meets the condition, a row
// deleted), through the recordset itself, and another connection's once
// this one reads the file again.
TEST_F(QlDaoRecordsets, FindsShowTheChangesMadeBetweenThem)
{
    AddRowsTo(200);
    const QlString big("Value >= 100");
    QlDaoRecordset rs(&db);
    QlDaoRecordset other(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name, Value FROM t");
    other.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name, Value FROM t");
    const auto set = [&](long long id, const char* field, const QlDaoVariant& value) {
        ASSERT_TRUE(other.SeekRowId(id));
        other.Edit();
        other.SetFieldValue(field, value);
        other.Update();
    };
    ASSERT_TRUE(rs.FindFirst(big));
    EXPECT_EQ(10, Id(rs));

    // A move from a row found, or a find, shows what changed since.
    set(11, "Name", QlDaoVariant(QlString("w")));
    rs.MoveNext();
    EXPECT_EQ(11, Id(rs));
    EXPECT_STREQ("w", rs.GetFieldText("Name"));
    rs.MovePrev();
    set(11, "Name", QlDaoVariant(QlString("x")));
    ASSERT_TRUE(rs.FindNext(big));
    EXPECT_EQ(11, Id(rs));
    EXPECT_STREQ("x", rs.GetFieldText("Name"));

    set(12, "Value", QlDaoVariant(5.0));
    ASSERT_TRUE(other.SeekRowId(13));
    other.Delete();
    ASSERT_TRUE(rs.FindNext(big));
    EXPECT_EQ(14, Id(rs));

    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant(QlString("y")));
    rs.Update();
    ASSERT_TRUE(rs.FindPrev(big));
    EXPECT_EQ(11, Id(rs));
    ASSERT_TRUE(rs.FindNext(big));
    EXPECT_EQ(14, Id(rs));
    EXPECT_STREQ("y", rs.GetFieldText("Name"));

    {
        QlDaoDatabase second;
        second.Open(file.Name());
        second.Execute("UPDATE t SET Name = 'z' WHERE VnID = 15");
        second.Execute("UPDATE t SET Value = 1 WHERE VnID = 16");
    }
    QlDaoRecordset read(&db);
    read.Open(QlDaoRecordset::Snapshot, "SELECT Count(*) FROM t");
    ASSERT_TRUE(rs.FindNext(big));
    EXPECT_EQ(15, Id(rs));
    EXPECT_STREQ("z", rs.GetFieldText("Name"));
    ASSERT_TRUE(rs.FindNext(big));
    EXPECT_EQ(17, Id(rs));

    // Every row found, in order, with the values as they are now.
    long long found = 0, last = 0;
    for (bool hit = rs.FindFirst(big); hit; hit = rs.FindNext(big), ++found) {
        const long long id = Id(rs);
        ASSERT_LT(last, id);
        ASSERT_DOUBLE_EQ(DaoRecordsetValue(rs), 10.0 * id);
        last = id;
    }
    EXPECT_EQ(200 - 10 + 1 - 3, found);
}
