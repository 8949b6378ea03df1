// Editing through recordsets: the corners of AddNew, Edit, Update,
// CancelUpdate and Delete, every field type through the variant,
// transactions and savepoints, two recordsets on one table, and tables
// changed under an open recordset.
#include "Dao/DaoTestUtil.h"

#include "Base/QlTextCodec.h"
#include "Dao/QlDaoRecordset.h"

#include <cmath>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <thread>

using namespace Qel;
using namespace DaoTest;

namespace {

// Table t of MakeTable with rows 1 to 3, and table r whose Code is required
// and refuses "".
class QlDaoEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Create(file.Name());
        MakeTable(db);
        db.Execute("INSERT INTO t VALUES (1, 'a', 10)");
        db.Execute("INSERT INTO t VALUES (2, 'b', 20)");
        db.Execute("INSERT INTO t VALUES (3, 'c', 30)");
        QlDaoTableDef def(&db);
        def.Create("r");
        def.CreateField("VnID", QlDaoFieldInfo::Long, 4, QlDaoFieldInfo::AutoIncrField);
        QlDaoFieldInfo code;
        code.name = "Code";
        code.type = QlDaoFieldInfo::Text;
        code.size = 8;
        code.required = true;
        def.CreateField(code);
        QlDaoFieldInfo state;
        state.name = "State";
        state.type = QlDaoFieldInfo::Boolean;
        state.defaultValue = "true";
        def.CreateField(state);
        def.Append();
    }
    TempDb file{"edits", true};
    QlDaoDatabase db;
};

long long Id(QlDaoRecordset& rs)
{
    return rs.GetFieldValue("VnID").GetInteger();
}

}  // namespace

TEST_F(QlDaoEdits, AddNewUpdateAndTheCurrentRow)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    rs.MoveNext();
    rs.AddNew();
    EXPECT_EQ(QlDaoRecordset::EditAdd, rs.GetEditMode());
    EXPECT_TRUE(rs.GetFieldValue("Name").IsNull());
    rs.SetFieldValue("VnID", QlDaoVariant(10));
    rs.SetFieldValue(1, QlDaoVariant("new"));
    EXPECT_STREQ("new", rs.GetFieldText("Name"));
    EXPECT_EQ(10, rs.Update());
    EXPECT_EQ(QlDaoRecordset::EditNone, rs.GetEditMode());
    EXPECT_EQ(2, Id(rs));  // the row before AddNew
    EXPECT_STREQ("b", rs.GetFieldText("Name"));
    EXPECT_EQ(4, rs.GetRecordCount());
    rs.MoveLast();
    EXPECT_EQ(10, Id(rs));
    EXPECT_EQ("10|new|null", Rows(db, "SELECT * FROM t WHERE VnID = 10"));

    // A row numbered by SQLite when its key is left out.
    rs.AddNew();
    rs.SetFieldValue("Name", QlDaoVariant("auto"));
    EXPECT_EQ(11, rs.Update());
    EXPECT_EQ(11, rs.GetLastModified());

    // Edit writes the fields set and reads the row again.
    rs.MoveFirst();
    rs.Edit();
    rs.SetFieldValue("Value", QlDaoVariant("12.5"));  // text converts to the field's type
    EXPECT_EQ(QlDaoVariant(12.5), rs.GetFieldValue("Value"));
    EXPECT_STREQ("a", rs.GetFieldText("Name"));
    EXPECT_EQ(1, rs.Update());
    EXPECT_EQ("1|a|12.5", Rows(db, "SELECT * FROM t WHERE VnID = 1"));
    EXPECT_EQ(QlDaoVariant(12.5), rs.GetFieldValue(2));

    // CancelUpdate drops the buffer; moves drop it too.
    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant("dropped"));
    rs.CancelUpdate();
    EXPECT_STREQ("a", rs.GetFieldText("Name"));
    EXPECT_EQ(QlDaoException::UpdateWithoutEdit, CodeOf([&] { rs.Update(); }));
    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant("dropped"));
    rs.MoveNext();
    EXPECT_EQ(QlDaoRecordset::EditNone, rs.GetEditMode());
    EXPECT_EQ("a", Rows(db, "SELECT Name FROM t WHERE VnID = 1"));

    // Without Edit or AddNew nothing is written.
    EXPECT_EQ(QlDaoException::UpdateWithoutEdit, CodeOf([&] { rs.SetFieldValue("Name", QlDaoVariant("x")); }));
    EXPECT_EQ(QlDaoException::UpdateWithoutEdit, CodeOf([&] { rs.SetFieldValueNull(1); }));
    rs.MoveFirst();
    rs.MovePrev();
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.Edit(); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.Delete(); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.SetFieldValue("Name", QlDaoVariant("x")); }));
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.GetFieldValue(0); }));
    // A key taken twice fails the Update and keeps the buffer.
    rs.AddNew();
    rs.SetFieldValue("VnID", QlDaoVariant(2));
    EXPECT_EQ(QlDaoException::DuplicateKey, CodeOf([&] { rs.Update(); }));
    EXPECT_EQ(QlDaoRecordset::EditAdd, rs.GetEditMode());
    rs.SetFieldValue("VnID", QlDaoVariant(20));
    EXPECT_EQ(20, rs.Update());
}

TEST_F(QlDaoEdits, RefusedRowsKeepTheBuffer)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Table, "r");
    EXPECT_TRUE(rs.IsBOF() && rs.IsEOF());
    rs.AddNew();
    EXPECT_EQ(QlDaoVariant(true), rs.GetFieldValue("State"));  // the field's default
    EXPECT_EQ(QlDaoException::NullInRequired, CodeOf([&] { rs.Update(); }));
    rs.SetFieldValue("Code", QlDaoVariant(""));
    EXPECT_EQ(QlDaoException::ZeroLengthText, CodeOf([&] { rs.Update(); }));
    rs.SetFieldValue("Code", QlDaoVariant("too long a code"));
    EXPECT_EQ(QlDaoException::FieldTooSmall, CodeOf([&] { rs.Update(); }));
    EXPECT_EQ(QlDaoRecordset::EditAdd, rs.GetEditMode());
    EXPECT_STREQ("too long a code", rs.GetFieldText("Code"));
    rs.SetFieldValue("Code", QlDaoVariant("ok"));
    EXPECT_EQ(1, rs.Update());
    EXPECT_EQ("1|ok|True", Rows(db, "SELECT * FROM r"));
    rs.MoveFirst();
    rs.Edit();
    rs.SetFieldValueNull("Code");
    EXPECT_EQ(QlDaoException::NullInRequired, CodeOf([&] { rs.Update(); }));
    EXPECT_TRUE(rs.GetFieldValue("Code").IsNull());
    rs.CancelUpdate();
    EXPECT_EQ("1|ok|True", Rows(db, "SELECT * FROM r"));
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] {
                  rs.Edit();
                  rs.SetFieldValue("State", QlDaoVariant("perhaps"));
              }));
    // A counter is numbered by the table.
    rs.AddNew();
    rs.SetFieldValue("Code", QlDaoVariant("two"));
    EXPECT_EQ(2, rs.Update());
}

TEST_F(QlDaoEdits, ReadOnlyRecordsetsAndDatabases)
{
    QlDaoRecordset option(&db);
    option.Open(QlDaoRecordset::Dynaset, "t", QlDaoRecordset::ReadOnly);
    EXPECT_FALSE(option.CanUpdate());
    EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { option.Edit(); }));
    QlDaoFieldInfo info;
    option.GetFieldInfo("Name", info);
    EXPECT_EQ(0, info.attributes & QlDaoFieldInfo::UpdatableField);
    option.Close();
    db.Close();
    QlDaoDatabase reader;
    reader.Open(file.Name(), false, true);
    QlDaoRecordset rs(&reader);
    rs.Open(QlDaoRecordset::Table, "t");
    EXPECT_FALSE(rs.CanUpdate());
    EXPECT_TRUE(rs.CanTransact());
    EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { rs.AddNew(); }));
    EXPECT_EQ(3, rs.GetRecordCount());
    QlDaoRecordset snapshot(&reader);
    snapshot.Open(QlDaoRecordset::Snapshot, "SELECT * FROM t");  // made in memory
    EXPECT_EQ(3, snapshot.GetRecordCount());
}

TEST_F(QlDaoEdits, EveryFieldTypeRoundTripsThroughTheVariant)
{
    struct Case {
        int type;
        QlDaoVariant value;
        QlDaoVariant::VarType back;
        const char* text;
    };
    const unsigned char bytes[] = {0, 1, 2, 255};
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {QlDaoFieldInfo::Boolean, QlDaoVariant(true), QlDaoVariant::VtBool, "True"},
        {QlDaoFieldInfo::Byte, QlDaoVariant(200), QlDaoVariant::VtUI1, "200"},
        {QlDaoFieldInfo::Integer, QlDaoVariant(-300), QlDaoVariant::VtI2, "-300"},
        {QlDaoFieldInfo::Long, QlDaoVariant("70000"), QlDaoVariant::VtI4, "70000"},
        {QlDaoFieldInfo::Currency, QlDaoVariant(12.3456), QlDaoVariant::VtCy, "12.3456"},
        {QlDaoFieldInfo::Single, QlDaoVariant(0.5), QlDaoVariant::VtR4, "0.5"},
        {QlDaoFieldInfo::Double, QlDaoVariant(-inf), QlDaoVariant::VtR8, "-inf"},
        {QlDaoFieldInfo::Date, QlDaoVariant("2020-01-01 18:00"), QlDaoVariant::VtDate, "2020-01-01 18:00:00"},
        {QlDaoFieldInfo::Binary, QlDaoVariant::Binary(bytes, 4), QlDaoVariant::VtBinary, nullptr},
        {QlDaoFieldInfo::Text, QlDaoVariant(12), QlDaoVariant::VtBStr, "12"},
        {QlDaoFieldInfo::LongBinary, QlDaoVariant::Binary(bytes, 3), QlDaoVariant::VtBinary, nullptr},
        {QlDaoFieldInfo::Memo, QlDaoVariant(QlString('m', 1000)), QlDaoVariant::VtBStr, nullptr},
        {QlDaoFieldInfo::BigInt, QlDaoVariant(1LL << 40), QlDaoVariant::VtI8, "1099511627776"},
        {QlDaoFieldInfo::Decimal, QlDaoVariant::Decimal(-1.5), QlDaoVariant::VtDecimal, "-1.5"},
        {QlDaoFieldInfo::Double, QlDaoVariant(inf), QlDaoVariant::VtR8, "inf"},
    };
    QlDaoTableDef def(&db);
    def.Create("AllTypes");
    int n = 0;
    for (const Case& c : cases)
        def.CreateField(QlString("F") + QlString::From(n++), c.type, 0);
    def.CreateField("Nan", QlDaoFieldInfo::Double, 0);
    def.Append();
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "AllTypes");
    rs.AddNew();
    for (int i = 0; i < n; ++i)
        rs.SetFieldValue(i, cases[i].value);
    // SQLite keeps a NaN as null: it is null at once, in the buffer.
    rs.SetFieldValue("Nan", QlDaoVariant(std::nan("")));
    EXPECT_TRUE(rs.GetFieldValue("Nan").IsNull());
    rs.Update();
    rs.MoveFirst();
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const QlDaoVariant v = rs.GetFieldValue(i);
        EXPECT_EQ(c.back, v.GetType()) << "type " << c.type;
        if (c.text) {
            EXPECT_STREQ(c.text, rs.GetFieldText(i)) << "type " << c.type;
        } else {
            QlDaoVariant given = c.value;
            EXPECT_TRUE(given.ChangeType(c.back));
            EXPECT_EQ(given, v) << "type " << c.type;
        }
    }
    EXPECT_EQ(-1, rs.GetFieldValue(0).GetInteger());  // Booleans as -1 and 0
    EXPECT_TRUE(rs.GetFieldValue("Nan").IsNull());
    // Values that do not fit their fields fail as they are set.
    rs.Edit();
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] { rs.SetFieldValue(1, QlDaoVariant(256)); }));
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] { rs.SetFieldValue(5, QlDaoVariant(inf)); }));
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] { rs.SetFieldValue(8, QlDaoVariant("bytes?")); }));
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] { rs.SetFieldValue(3, QlDaoVariant(std::nan(""))); }));
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] { rs.GetFieldText(8); }));
}

TEST_F(QlDaoEdits, TextInTheCallersCharset)
{
    db.SetCharset(QlTextCodec::GB2312Charset);
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "t");
    rs.Edit();
    QlString gbk("\xC3\xFB\xB3\xC6");  // 名称
    gbk.SetCharset(QlTextCodec::GB2312Charset);
    rs.SetFieldValue("Name", QlDaoVariant(gbk));
    // Bytes that are not GBK are refused and leave the buffer as it was.
    QlString broken("\xC3");
    broken.SetCharset(QlTextCodec::GB2312Charset);
    EXPECT_EQ(QlDaoException::InvalidArgument, CodeOf([&] { rs.SetFieldValue("Name", QlDaoVariant(broken)); }));
    EXPECT_EQ(gbk, rs.GetFieldText("Name"));
    rs.Update();
    EXPECT_EQ(gbk, rs.GetFieldText("Name"));
    EXPECT_EQ(QlTextCodec::GB2312Charset, rs.GetFieldValue("Name").GetText().GetCharset());
    QlString filter = QlString("Name = '") + gbk + "'";
    filter.SetCharset(QlTextCodec::GB2312Charset);
    EXPECT_TRUE(rs.FindFirst(filter));
    // Text the caller's charset cannot hold fails as it is read.
    QlString emoji("\xF0\x9F\x98\x80");
    emoji.SetCharset(QlTextCodec::UTF8Charset);
    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant(emoji));
    rs.Update();
    db.SetCharset(QlTextCodec::RussianCharset);
    EXPECT_EQ(QlDaoException::TypeConversion, CodeOf([&] { rs.GetFieldValue("Name"); }));
    db.SetCharset(QlTextCodec::UTF8Charset);
    EXPECT_EQ(emoji, rs.GetFieldText("Name"));
}

TEST_F(QlDaoEdits, SavepointsTakeBackWhatTheRecordsetDid)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t ORDER BY VnID");
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "t");
    table.SetCurrentIndex("VnID_Index");
    // A row and what goes with it, in one savepoint: undone when the rest fails.
    const auto addWith = [&](int id, bool restSucceeds) {
        QlDaoTransaction scope(db);
        rs.AddNew();
        rs.SetFieldValue("VnID", QlDaoVariant(id));
        rs.Update();
        if (!restSucceeds)
            return false;
        scope.Commit();
        return true;
    };
    EXPECT_FALSE(addWith(4, false));
    EXPECT_EQ(3, rs.GetRecordCount());
    EXPECT_FALSE(rs.SeekRowId(4));
    EXPECT_EQ(3, table.GetRecordCount());
    EXPECT_TRUE(addWith(4, true));  // the same number again
    EXPECT_EQ(4, rs.GetRecordCount());
    EXPECT_TRUE(rs.SeekRowId(4));
    EXPECT_TRUE(table.Seek("=", QlDaoVariant(4)));

    // Nested levels: the inner one rolls back alone.
    db.BeginTrans();
    rs.AddNew();
    rs.SetFieldValue("VnID", QlDaoVariant(5));
    rs.Update();
    db.BeginTrans();
    rs.MoveFirst();
    rs.Delete();
    rs.AddNew();
    rs.SetFieldValue("VnID", QlDaoVariant(6));
    rs.Update();
    rs.MoveLast();
    EXPECT_EQ(6, Id(rs));
    db.Rollback();
    EXPECT_TRUE(rs.IsEOF());  // the current row left with the level
    EXPECT_EQ(5, rs.GetRecordCount());
    rs.MoveFirst();
    EXPECT_EQ(1, Id(rs));  // deleted, and back
    db.CommitTrans();
    rs.MoveLast();
    EXPECT_EQ(5, Id(rs));
    EXPECT_EQ("1;2;3;4;5", Rows(db, "SELECT VnID FROM t ORDER BY VnID"));
    // A whole transaction rolled back.
    db.BeginTrans();
    rs.Delete();
    db.Rollback();
    EXPECT_FALSE(rs.IsDeleted());
    EXPECT_EQ(5, Id(rs));
    EXPECT_EQ(5, table.GetRecordCount());
}

// After Update every column of a field written shows the value as stored,
// whichever fields the updates write in turn.
TEST_F(QlDaoEdits, AnUpdateShowsItsValuesInEveryColumnOfTheirFields)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT VnID, Name, Value, Name AS Again, Value AS Twice FROM t ORDER BY VnID");
    const auto row = [&] {
        return std::string((rs.GetFieldText(1) + "|" + rs.GetFieldText(2) + "|" + rs.GetFieldText(3) + "|" +
                            rs.GetFieldText(4))
                               .Cstr());
    };
    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant("first"));
    rs.Update();
    EXPECT_EQ("first|10|first|10", row());
    rs.Edit();
    rs.SetFieldValue("Value", QlDaoVariant(7));  // a whole number into a double field
    rs.Update();
    EXPECT_EQ("first|7|first|7", row());
    EXPECT_EQ(QlDaoVariant(7.0), rs.GetFieldValue("Twice"));
    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant("second"));
    rs.SetFieldValue("Value", QlDaoVariant(2.5));
    rs.Update();
    EXPECT_EQ("second|2.5|second|2.5", row());
    rs.MoveNext();
    rs.Edit();
    rs.SetFieldValue("Name", QlDaoVariant("third"));
    rs.Update();
    EXPECT_EQ("third|20|third|20", row());
    EXPECT_EQ("1|second|2.5;2|third|20;3|c|30", Rows(db, "SELECT VnID, Name, Value FROM t ORDER BY VnID"));
}

// Rows added one after another are taken back by the level they were
// added at, whatever was added around them at other levels.
TEST_F(QlDaoEdits, RunsOfAddsAcrossLevelsRollBackByLevel)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t ORDER BY VnID");
    const auto add = [&](int from, int to) {
        for (int id = from; id <= to; ++id) {
            rs.AddNew();
            rs.SetFieldValue("VnID", QlDaoVariant(id));
            rs.Update();
        }
    };
    const auto ids = [&] {
        std::string text;
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
            text += (text.empty() ? "" : ";") + std::to_string(Id(rs));
        return text;
    };
    db.BeginTrans();
    add(4, 6);
    db.BeginTrans();
    add(7, 9);
    db.Rollback();
    EXPECT_EQ(6, rs.GetRecordCount());
    add(10, 11);  // after the rows the inner level took back
    db.BeginTrans();
    add(12, 13);
    db.CommitTrans();  // joins the run around it
    add(14, 14);
    EXPECT_EQ("1;2;3;4;5;6;10;11;12;13;14", ids());
    EXPECT_TRUE(rs.SeekRowId(12));
    db.Rollback();
    EXPECT_EQ(3, rs.GetRecordCount());
    EXPECT_FALSE(rs.SeekRowId(4));
    EXPECT_FALSE(rs.SeekRowId(12));
    EXPECT_EQ("1;2;3", ids());
    EXPECT_EQ("1;2;3", Rows(db, "SELECT VnID FROM t ORDER BY VnID"));
    // Committed runs stay.
    db.BeginTrans();
    add(20, 22);
    db.CommitTrans();
    EXPECT_EQ("1;2;3;20;21;22", ids());
}

TEST_F(QlDaoEdits, TwoRecordsetsSeeEachOthersChanges)
{
    QlDaoRecordset one(&db);
    QlDaoRecordset two(&db);
    one.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t ORDER BY VnID");
    two.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t ORDER BY VnID DESC");
    two.Edit();
    two.SetFieldValue("Name", QlDaoVariant("seen"));
    two.Update();
    one.MoveLast();
    EXPECT_STREQ("seen", one.GetFieldText("Name"));
    // A row deleted through the other: a hole found when it is read.
    one.MoveFirst();
    two.MoveNext();
    two.Delete();  // row 2
    one.MoveNext();
    EXPECT_EQ(3, Id(one));
    EXPECT_EQ(2, one.GetRecordCount());
    EXPECT_FALSE(one.SeekRowId(2));
    two.MoveNext();
    EXPECT_EQ(1, Id(two));
    one.MoveFirst();
    two.Delete();  // row 1, the other's current row
    EXPECT_STREQ("a", one.GetFieldText("Name"));  // its copy until it reads again
    EXPECT_EQ(QlDaoException::RecordDeleted, CodeOf([&] { one.Edit(); }));
    EXPECT_TRUE(one.IsDeleted());
    one.MoveNext();
    EXPECT_EQ(3, Id(one));
    one.Edit();
    one.SetFieldValue("Value", QlDaoVariant(1.0));
    db.Execute("DELETE FROM t WHERE VnID = 3");
    EXPECT_EQ(QlDaoException::RecordDeleted, CodeOf([&] { one.Update(); }));
    EXPECT_TRUE(one.IsDeleted());
    // Another connection's changes show at the next read.
    QlDaoDatabase other;
    other.Open(file.Name());
    other.Execute("INSERT INTO t VALUES (7, 'g', 70)");
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "t");
    other.Execute("INSERT INTO t VALUES (8, 'h', 80)");
    table.MoveFirst();
    EXPECT_EQ(2, table.GetRecordCount());
    table.MoveLast();
    EXPECT_EQ(8, Id(table));
}

// A walk onward reads its rows in place and holds SQLite's read between
// moves; it lets go before another connection of the thread writes and
// before its own database drops a table, the row shown kept as it was.
// A walk outside a transaction holds no lock between moves, so another
// thread's connection writes the file while it is half way.
TEST_F(QlDaoEdits, AWalkHalfWayLetsAnotherThreadWrite)
{
    QlDaoRecordset walk(&db);
    walk.Open(QlDaoRecordset::Dynaset, "t");
    walk.MoveNext();
    walk.MoveNext();
    EXPECT_EQ(3, Id(walk));
    walk.MovePrev();
    walk.MoveNext();
    int code = 0;
    std::thread writer([&] {
        try {
            QlDaoDatabase other;
            other.Open(file.Name());
            other.Execute("UPDATE t SET Name = 'w' WHERE VnID = 1");
        } catch (const QlDaoException& e) {
            code = e.GetCode();
        }
    });
    writer.join();
    EXPECT_EQ(0, code);
    walk.MoveFirst();
    EXPECT_STREQ("w", walk.GetFieldText("Name"));
}

// On scratch data a walk onward stands on its rows and reads them in place.
TEST_F(QlDaoEdits, WalkLetsGoForWritesAndDefinitions)
{
    db.UseScratchJournal();
    QlDaoRecordset walk(&db);
    walk.Open(QlDaoRecordset::Dynaset, "t");
    walk.MoveNext();
    EXPECT_EQ(2, Id(walk));
    // The same file by another spelling of its path.
    const size_t slash = file.path.rfind('/');
    const std::string spelled = slash == std::string::npos ? "./" + file.path
                                                           : file.path.substr(0, slash) + "/./" + file.path.substr(slash + 1);
    QlDaoDatabase other;
    other.Open(QlString(spelled));
    other.Execute("UPDATE t SET Name = 'z' WHERE VnID >= 2");
    EXPECT_STREQ("b", walk.GetFieldText("Name"));
    walk.MoveNext();
    EXPECT_EQ(3, Id(walk));
    EXPECT_STREQ("z", walk.GetFieldText("Name"));
    walk.MoveFirst();
    walk.MoveNext();
    db.DeleteTableDef("r");
    EXPECT_STREQ("z", walk.GetFieldText("Name"));
    walk.MoveNext();
    EXPECT_EQ(3, Id(walk));
    // Rows deleted ahead of the walk are passed over, rows added elsewhere
    // are not in it.
    walk.MoveFirst();
    walk.MoveNext();
    other.Execute("INSERT INTO t VALUES (4, 'd', 40)");
    db.Execute("DELETE FROM t WHERE VnID = 3");
    walk.MoveNext();
    EXPECT_TRUE(walk.IsEOF());
    QlDaoRecordset again(&db);
    again.Open(QlDaoRecordset::Dynaset, "t");
    again.MoveNext();
    EXPECT_EQ(2, Id(again));
    db.DeleteTableDef("t");
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { again.MoveNext(); }));
    EXPECT_EQ(2, Id(again));
    EXPECT_STREQ("z", again.GetFieldText("Name"));
}

TEST_F(QlDaoEdits, TableDroppedOrChangedUnderAnOpenRecordset)
{
    QlDaoRecordset dynaset(&db);
    dynaset.Open(QlDaoRecordset::Dynaset, "t");
    QlDaoRecordset table(&db);
    table.Open(QlDaoRecordset::Table, "t");
    QlDaoRecordset snapshot(&db);
    snapshot.Open(QlDaoRecordset::Snapshot, "t");
    // Another connection may drop it: the recordsets hold no lock.
    QlDaoDatabase other;
    other.Open(file.Name());
    other.DeleteTableDef("t");
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { dynaset.MoveNext(); }));
    EXPECT_EQ(1, Id(dynaset));
    EXPECT_NE(0, CodeOf([&] { dynaset.Edit(); }));
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { table.MoveNext(); }));
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { table.GetRecordCount(); }));
    snapshot.MoveLast();  // a copy needs no table
    EXPECT_EQ(3, Id(snapshot));
    // A table of the same name with other fields is not read as the old one.
    other.Execute("CREATE TABLE t (VnID LONG PRIMARY KEY, Other TEXT(5), More TEXT(5), Most TEXT(5))");
    other.Execute("INSERT INTO t VALUES (2, 'x', 'y', 'z')");
    EXPECT_EQ(QlDaoException::InvalidOperation, CodeOf([&] { dynaset.MoveNext(); }));
    // The database closing closes its recordsets.
    db.Close();
    EXPECT_FALSE(dynaset.IsOpen());
    EXPECT_FALSE(table.IsOpen());
    EXPECT_EQ(QlDaoException::InvalidOperation, CodeOf([&] { snapshot.MoveFirst(); }));
    db.Open(file.Name());
    dynaset.Open(QlDaoRecordset::Dynaset, "r");
    EXPECT_TRUE(dynaset.IsOpen());
    // A recordset outliving its database is closed and knows the database is gone.
    std::unique_ptr<QlDaoDatabase> gone(new QlDaoDatabase);
    gone->Open(file.Name());
    QlDaoRecordset orphan(gone.get());
    orphan.Open(QlDaoRecordset::Snapshot, "r");
    gone.reset();
    EXPECT_FALSE(orphan.IsOpen());
    EXPECT_EQ(QlDaoException::InvalidOperation, CodeOf([&] { orphan.Open(QlDaoRecordset::Dynaset, "r"); }));
}

TEST_F(QlDaoEdits, AWalkThatEditsEachRowShowsEveryChange)
{
    db.Execute("DELETE FROM t");
    QlDaoStatement fill;
    fill.PrepareNative(db.GetConnection(),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 2 FROM n WHERE i < 299) "
                       "INSERT INTO \"t\" SELECT i, 'n', i FROM n",
                       1);
    fill.Step();
    // Odd row numbers, which do not run on one by one.
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    db.BeginTrans();
    long long rows = 0;
    for (; !rs.IsEOF(); rs.MoveNext(), ++rows) {
        const long long id = Id(rs);
        EXPECT_EQ(id == 103 ? -1.0 : double(id), rs.GetFieldValue("Value").GetReal()) << id;
        if (id == 101) {
            // Changed behind the walk, ahead of it: the walk shows it.
            db.Execute("UPDATE t SET Value = -1 WHERE VnID = 103");
        }
        if (id == 103)
            continue;
        rs.Edit();
        rs.SetFieldValue("Value", QlDaoVariant(rs.GetFieldValue("Value").GetReal() + 1000));
        if (id == 151) {
            // A value the field refuses: the row and the walk stay.
            rs.SetFieldValue("Name", QlDaoVariant(std::string(30, 'x').c_str()));
            EXPECT_NE(0, CodeOf([&] { rs.Update(); }));
            rs.CancelUpdate();
            EXPECT_EQ(151.0, rs.GetFieldValue("Value").GetReal());
            continue;
        }
        EXPECT_EQ(id, rs.Update());
        EXPECT_EQ(double(id + 1000), rs.GetFieldValue("Value").GetReal());
    }
    EXPECT_EQ(150, rows);
    // Back over rows edited after they were read ahead.
    rs.MoveLast();
    for (int k = 0; k < 5; ++k, rs.MovePrev())
        EXPECT_EQ(double(Id(rs) + 1000), rs.GetFieldValue("Value").GetReal()) << Id(rs);
    EXPECT_EQ("1001", Rows(db, "SELECT Value FROM t WHERE VnID = 1"));
    EXPECT_EQ("103|-1;151|151", Rows(db, "SELECT VnID, Value FROM t WHERE Value < 1000 AND VnID > 101"));
    EXPECT_EQ("148", Rows(db, "SELECT count(*) FROM t WHERE Value > 1000"));
    // Taken back: the walk shows the rows as they were.
    db.Rollback();
    rs.MoveFirst();
    EXPECT_EQ(1.0, rs.GetFieldValue("Value").GetReal());
    rs.Move(51);
    EXPECT_EQ(103, Id(rs));
    EXPECT_EQ(103.0, rs.GetFieldValue("Value").GetReal());
}

// An edit of a row by its number, without reading it: the fields set read
// as set, the others only after a move; the row written is the one named,
// a refused one keeps the rest as it was.
TEST_F(QlDaoEdits, AnEditByRowNumberWritesWhatIsSetWithoutReadingTheRow)
{
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    EXPECT_EQ(1, Id(rs));
    rs.EditRowId(3);
    EXPECT_FALSE(rs.IsFieldSet(2));
    rs.SetFieldValue("Value", QlDaoVariant(33.0));
    EXPECT_TRUE(rs.IsFieldSet(2));
    EXPECT_FALSE(rs.IsFieldSet(1));
    EXPECT_EQ(33.0, rs.GetFieldValue("Value").GetReal());
    EXPECT_EQ(QlDaoException::NoCurrentRecord, CodeOf([&] { rs.GetFieldValue("Name"); }));
    QlDaoRawValue raw;
    EXPECT_FALSE(rs.GetFieldRaw(1, raw));
    EXPECT_EQ(3, rs.Update());
    EXPECT_EQ(3, rs.GetRowId());
    EXPECT_FALSE(rs.IsFieldSet(2));
    EXPECT_EQ("1|a|10;2|b|20;3|c|33", Rows(db, "SELECT * FROM t"));
    // The row is read at the next move, and an Edit reads it first.
    rs.Edit();
    EXPECT_STREQ("c", rs.GetFieldText("Name"));
    rs.CancelUpdate();
    rs.MovePrev();
    EXPECT_EQ(2, Id(rs));
    rs.MoveNext();
    EXPECT_EQ(33.0, rs.GetFieldValue("Value").GetReal());

    // The row shown stays shown when it is the one named.
    rs.MoveFirst();
    rs.EditRowId(1);
    EXPECT_STREQ("a", rs.GetFieldText("Name"));
    rs.SetFieldValue("Name", QlDaoVariant(std::string(30, 'x').c_str()));
    EXPECT_NE(0, CodeOf([&] { rs.Update(); }));
    rs.CancelUpdate();
    EXPECT_EQ("1|a|10", Rows(db, "SELECT * FROM t WHERE VnID = 1"));

    // Rows not in the recordset or deleted, and snapshots.
    EXPECT_EQ(QlDaoException::RecordDeleted, CodeOf([&] { rs.EditRowId(99); }));
    db.Execute("DELETE FROM t WHERE VnID = 2");
    rs.EditRowId(2);
    rs.SetFieldValue("Value", QlDaoVariant(1.0));
    EXPECT_EQ(QlDaoException::RecordDeleted, CodeOf([&] { rs.Update(); }));
    EXPECT_EQ(QlDaoException::RecordDeleted, CodeOf([&] { rs.EditRowId(2); }));
    QlDaoRecordset snapshot(&db);
    snapshot.Open(QlDaoRecordset::Snapshot, "SELECT * FROM t");
    EXPECT_NE(0, CodeOf([&] { snapshot.EditRowId(1); }));
    EXPECT_EQ("1|a|10;3|c|33", Rows(db, "SELECT * FROM t"));
}

TEST_F(QlDaoEdits, TypedSettersSetWhatTheVariantSetterSets)
{
    // SetFieldLong and SetFieldReal against SetFieldValue of the same
    // number, into every kind of field: the same refusal, the same value
    // in the buffer and as stored.
    const int types[] = {QlDaoFieldInfo::Byte,  QlDaoFieldInfo::Integer, QlDaoFieldInfo::Long,
                         QlDaoFieldInfo::Single, QlDaoFieldInfo::Double, QlDaoFieldInfo::Text,
                         QlDaoFieldInfo::Binary, QlDaoFieldInfo::BigInt};
    const int longs[] = {0, -7, 300, 70000, 2147483647};
    const double reals[] = {0.0, -2.5, 1e300, std::nan(""), std::numeric_limits<double>::infinity()};
    QlDaoTableDef def(&db);
    def.Create("Typed");
    def.CreateField("VnID", QlDaoFieldInfo::Long, 4, QlDaoFieldInfo::AutoIncrField);
    int n = 0;
    for (int type : types)
        def.CreateField(QlString("F") + QlString::From(n++), type, 0);
    def.Append();
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM Typed");
    const auto both = [&](int column, const std::function<void()>& typed, const QlDaoVariant& value) {
        QlDaoVariant shown[2];
        int codes[2];
        long long rows[2] = {-1, -1};
        for (int k = 0; k < 2; ++k) {
            rs.AddNew();
            codes[k] = CodeOf([&] { k == 0 ? typed() : rs.SetFieldValue(column, value); });
            if (codes[k] == 0) {
                shown[k] = rs.GetFieldValue(column);
                rows[k] = rs.Update();
            } else {
                rs.CancelUpdate();
            }
        }
        EXPECT_EQ(codes[1], codes[0]) << "column " << column;
        EXPECT_EQ(shown[1].GetType(), shown[0].GetType()) << "column " << column;
        EXPECT_EQ(shown[1], shown[0]) << "column " << column;
        if (rows[0] < 0 || rows[1] < 0)
            return;
        QlDaoVariant stored[2];
        for (int k = 0; k < 2; ++k) {
            QlDaoRecordset one(&db);
            one.Open(QlDaoRecordset::Snapshot,
                     QlString("SELECT * FROM Typed WHERE VnID = ") + QlString::From(int(rows[k])));
            stored[k] = one.GetFieldValue(column);
        }
        EXPECT_EQ(stored[1].GetType(), stored[0].GetType()) << "column " << column;
        EXPECT_EQ(stored[1], stored[0]) << "column " << column;
    };
    for (int column = 1; column <= n; ++column) {
        for (int v : longs)
            both(column, [&] { rs.SetFieldLong(column, v); }, QlDaoVariant(v));
        for (double v : reals)
            both(column, [&] { rs.SetFieldReal(column, v); }, QlDaoVariant(v));
    }
    // Outside an edit they refuse as it does.
    const int refused = CodeOf([&] { rs.SetFieldValue(1, QlDaoVariant(1)); });
    EXPECT_NE(0, refused);
    EXPECT_EQ(refused, CodeOf([&] { rs.SetFieldLong(1, 1); }));
    EXPECT_EQ(refused, CodeOf([&] { rs.SetFieldReal(1, 1.0); }));
}

TEST_F(QlDaoEdits, RowsWrittenOneAfterAnotherStoreEveryValueAsSet)
{
    // Numbers repeated, changed, made null and back, between refused rows
    // and edits: every row stores what was set for it.
    const struct {
        int id;
        const char* name;  // null: the field left null
        double value;      // NaN: null
        bool refused;
    } rows[] = {
        {4, "x", 1.5, false},  {5, "x", 1.5, false},   {6, "y", 2.0, false},     {7, "y", 1.5, false},
        {8, nullptr, NAN, false}, {9, nullptr, NAN, false}, {10, "z", 0.0, false},  {11, "z", -0.0, false},
        {12, "far too long a name here", 3.0, true}, {12, "w", 3.0, false},     {13, "w", 3.0, false},
    };
    QlDaoRecordset rs(&db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    std::map<int, std::pair<QlDaoVariant, QlDaoVariant>> expected;
    for (const auto& row : rows) {
        rs.AddNew();
        rs.SetFieldValue(0, QlDaoVariant(row.id));
        rs.SetFieldValue(1, row.name ? QlDaoVariant(QlString(row.name)) : QlDaoVariant::Null());
        rs.SetFieldValue(2, std::isnan(row.value) ? QlDaoVariant::Null() : QlDaoVariant(row.value));
        const int code = CodeOf([&] { rs.Update(); });
        EXPECT_EQ(code != 0, row.refused) << row.id;
        if (code != 0) {
            rs.CancelUpdate();
            continue;
        }
        expected[row.id] = {row.name ? QlDaoVariant(QlString(row.name)) : QlDaoVariant::Null(),
                            std::isnan(row.value) ? QlDaoVariant::Null() : QlDaoVariant(row.value)};
        // An edit of another row between the adds, through its own statement.
        rs.MoveFirst();
        rs.Edit();
        rs.SetFieldValue(2, QlDaoVariant(double(row.id)));
        rs.Update();
    }
    QlDaoRecordset read(&db);
    read.Open(QlDaoRecordset::Snapshot, "SELECT VnID, Name, Value FROM t WHERE VnID > 3 ORDER BY VnID");
    size_t count = 0;
    for (; !read.IsEOF(); read.MoveNext(), ++count) {
        const int id = int(read.GetFieldValue(0).GetInteger());
        ASSERT_EQ(expected.count(id), 1u) << id;
        EXPECT_EQ(read.GetFieldValue(1), expected[id].first) << id;
        EXPECT_EQ(read.GetFieldValue(2), expected[id].second) << id;
    }
    EXPECT_EQ(count, expected.size());
    QlDaoRecordset first(&db);
    first.Open(QlDaoRecordset::Snapshot, "SELECT Value FROM t WHERE VnID = 1");
    EXPECT_EQ(first.GetFieldValue(0), QlDaoVariant(13.0));
}
