// Table definitions: fields and indexes, their descriptions after reopening,
// renaming, deleting, the list of tables, and the catalogue kept apart.
#include "Dao/DaoTestUtil.h"
#include "Dao/QlDaoCatalogue.h"
#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoRecordset.h"

using namespace Qel;
using namespace DaoTest;

namespace {

// Folds the properties of a field into one line, so a single string comparison covers the whole
// description and a failure prints it. Letters mark the numbers and brackets the texts: "t10 s64
// a0 o1 r1 z1" is type 10, size 64, attributes 0, ordinal 1, required, zero length allowed.
std::string Describe(const QlDaoFieldInfo& f)
{
    QlString s;
    s.Format("%s t%d s%d a%d o%d r%d z%d c%d f[%s] sf[%s] st[%s] vr[%s] vt[%s] d[%s]", f.name.Cstr(), f.type, f.size,
             f.attributes, f.ordinalPosition, int(f.required), int(f.allowZeroLength), f.collatingOrder,
             f.foreignName.Cstr(), f.sourceField.Cstr(), f.sourceTable.Cstr(), f.validationRule.Cstr(),
             f.validationText.Cstr(), f.defaultValue.Cstr());
    return s.Cstr();
}

// Lists the fields in index order with "-" before a descending one, then the flags that are set:
// "ByNote(-Note,Code)" or "VnID_Index(VnID) primary unique".
std::string Describe(const QlDaoIndexInfo& x)
{
    std::string s = std::string(x.name.Cstr()) + "(";
    for (int i = 0; i < x.fields.GetSize(); ++i)
        s += std::string(i ? "," : "") + (x.fields[i].descending ? "-" : "") + x.fields[i].name.Cstr();
    return s + ")" + (x.primary ? " primary" : "") + (x.unique ? " unique" : "") + (x.required ? " required" : "");
}

std::vector<std::string> Definition(QlDaoTableDef& def)
{
    std::vector<std::string> lines;
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        QlDaoFieldInfo f;
        def.GetFieldInfo(i, f);
        lines.push_back(Describe(f));
    }
    for (int i = 0; i < def.GetIndexCount(); ++i) {
        QlDaoIndexInfo x;
        def.GetIndexInfo(i, x);
        lines.push_back(Describe(x));
    }
    return lines;
}

// Sets just these six properties; the others keep what QlDaoFieldInfo starts with, and a test
// needing more assigns them to the result. The default is expression text, so a text default
// carries its own quotes ("\"n/a\""), while an empty string stands for no default.
QlDaoFieldInfo Field(const char* name, int type, int size, bool required, bool zeroLength, const char* defaultValue)
{
    QlDaoFieldInfo f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    f.allowZeroLength = zeroLength;
    f.defaultValue = defaultValue;
    return f;
}

// The field table of the file database's own field registry.
void MakeFieldRegistry(QlDaoDatabase& db)
{
    // Create starts a definition in memory, CreateField fills it, and the table exists in the
    // database only after Append. The tests count on these eight fields and their order, as
    // expected rows and ordinals are spelled out.
    QlDaoTableDef def(&db);
    def.Create("VnFieldInfo");
    QlDaoFieldInfo id = Field("VnID", QlDaoFieldInfo::Long, 4, true, false, "");
    // Makes VnID a counter, so inserts can leave it out although it is required; its description
    // shows a16.
    id.attributes = QlDaoFieldInfo::AutoIncrField;
    def.CreateField(id);
    def.CreateField(Field("VnTableName", QlDaoFieldInfo::Text, 64, true, true, ""));
    def.CreateField(Field("VnFieldName", QlDaoFieldInfo::Text, 64, true, true, ""));
    def.CreateField(Field("VnFieldCaption", QlDaoFieldInfo::Text, 64, true, true, ""));
    def.CreateField(Field("VnFieldFormat", QlDaoFieldInfo::Text, 64, true, false, "\"######.#####\""));
    def.CreateField(Field("VnFieldSign", QlDaoFieldInfo::Long, 4, false, false, "0"));
    def.CreateField(Field("VnFieldDomain", QlDaoFieldInfo::Text, 64, true, true, ""));
    def.CreateField(Field("VnFieldUpdatable", QlDaoFieldInfo::Boolean, 1, true, false, "true"));
    def.Append();
}

}  // namespace

TEST(QlDaoTableDef, DescriptionsSurviveReopening)
{
    TempDb file("describe");
    // Declared outside the block because it must outlive the first database, which is destroyed at
    // the closing brace. The later comparison then reads the file through a new object.
    std::vector<std::string> before;
    {
        QlDaoDatabase db;
        db.Create(file.Name());
        MakeFieldRegistry(db);
        QlDaoTableDef def(&db);
        // Opened in lower case on purpose: lookup ignores case, while the source table in the
        // expected lines keeps the spelling given at creation.
        def.Open("vnfieldinfo");
        // Gives the properties that the registry fields leave empty a value too, so that losing
        // one of them on the way to the file would show.
        QlDaoFieldInfo full = Field("Note", QlDaoFieldInfo::Memo, 0, false, true, "\"n/a\"");
        full.foreignName = "Caption";
        full.collatingOrder = 1033;
        full.validationText = "shown on failure";
        def.CreateField(full);
        def.CreateIndex("ByTable", "VnTableName, VnFieldName");
        before = Definition(def);
    }
    // The source field and source table are filled in although the test sets neither. The added
    // field gets the next ordinal, 8, and the index line follows the nine field lines.
    const std::vector<std::string> expected = {
        "VnID t4 s4 a16 o0 r1 z0 c0 f[] sf[VnID] st[VnFieldInfo] vr[] vt[] d[]",
        "VnTableName t10 s64 a0 o1 r1 z1 c0 f[] sf[VnTableName] st[VnFieldInfo] vr[] vt[] d[]",
        "VnFieldName t10 s64 a0 o2 r1 z1 c0 f[] sf[VnFieldName] st[VnFieldInfo] vr[] vt[] d[]",
        "VnFieldCaption t10 s64 a0 o3 r1 z1 c0 f[] sf[VnFieldCaption] st[VnFieldInfo] vr[] vt[] d[]",
        "VnFieldFormat t10 s64 a0 o4 r1 z0 c0 f[] sf[VnFieldFormat] st[VnFieldInfo] vr[] vt[] d[\"######.#####\"]",
        "VnFieldSign t4 s4 a0 o5 r0 z0 c0 f[] sf[VnFieldSign] st[VnFieldInfo] vr[] vt[] d[0]",
        "VnFieldDomain t10 s64 a0 o6 r1 z1 c0 f[] sf[VnFieldDomain] st[VnFieldInfo] vr[] vt[] d[]",
        "VnFieldUpdatable t1 s1 a0 o7 r1 z0 c0 f[] sf[VnFieldUpdatable] st[VnFieldInfo] vr[] vt[] d[true]",
        "Note t12 s0 a0 o8 r0 z1 c1033 f[Caption] sf[Note] st[VnFieldInfo] vr[] vt[shown on failure] d[\"n/a\"]",
        "ByTable(VnTableName,VnFieldName)",
    };
    EXPECT_EQ(expected, before);
    QlDaoDatabase db;
    db.Open(file.Name(), false, true);
    QlDaoTableDef def(&db);
    def.Open("VnFieldInfo");
    EXPECT_EQ(before, Definition(def));
    QlDaoFieldInfo byName;
    def.GetFieldInfo("VNFIELDSIGN", byName);
    EXPECT_EQ(before[5], Describe(byName));
    QlDaoIndexInfo index;
    def.GetIndexInfo("bytable", index);
    EXPECT_EQ(before[9], Describe(index));
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { def.GetFieldInfo("Missing", byName); }));
    // Valid positions are 0 to 8; 9 is one past the end and fails with the same code as an unknown
    // name.
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { def.GetFieldInfo(9, byName); }));
}

TEST(QlDaoTableDef, DefaultsRequiredAndZeroLengthApplyToNewRows)
{
    TempDb file("rules");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeFieldRegistry(db);
    // Leaves out the counter and the three fields with a default. The two empty captions are given
    // explicitly, because those fields are required and have no default, but do accept zero
    // length.
    db.Execute("INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain) "
               "VALUES ('t', 'a', '', '')");
    // VnID becomes 1 and the format, sign and updatable fields take their defaults. Nothing
    // between two bars is zero-length text; a null would print as "null".
    EXPECT_EQ("1|t|a||######.#####|0||True", Rows(db, "SELECT * FROM VnFieldInfo"));
    struct Case {
        const char* sql;
        int code;
    };
    // Each statement breaks one rule. A required field left out counts as null; 65 characters do
    // not fit in 64; 2147483648 is one more than a signed 32-bit number holds; and a Boolean field
    // does not take the number 1. The updates need the row inserted above, since an update that
    // matches no row writes nothing.
    const Case cases[] = {
        {"INSERT INTO VnFieldInfo (VnFieldName, VnFieldCaption, VnFieldDomain) VALUES ('b', '', '')",
         QlDaoException::NullInRequired},
        {"INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain, VnFieldFormat) "
         "VALUES ('t', 'b', '', '', '')",
         QlDaoException::ZeroLengthText},
        {"UPDATE VnFieldInfo SET VnTableName = Null", QlDaoException::NullInRequired},
        {"UPDATE VnFieldInfo SET VnFieldFormat = ''", QlDaoException::ZeroLengthText},
        {"UPDATE VnFieldInfo SET VnTableName = '12345678901234567890123456789012345678901234567890123456789012345'",
         QlDaoException::FieldTooSmall},
        {"UPDATE VnFieldInfo SET VnFieldSign = 2147483648", QlDaoException::Overflow},
        {"UPDATE VnFieldInfo SET VnFieldSign = 'many'", QlDaoException::TypeConversion},
        {"UPDATE VnFieldInfo SET VnFieldUpdatable = 1", QlDaoException::TypeConversion},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, CodeOf([&] { db.Execute(c.sql); })) << c.sql;
    // The row is the same as before the loop, so a refused statement changed nothing, and no
    // refused insert added a row.
    EXPECT_EQ("1|t|a||######.#####|0||True", Rows(db, "SELECT * FROM VnFieldInfo"));

    // An added required field leaves the rows that exist alone; a value
    // written into it is checked.
    QlDaoTableDef def(&db);
    def.Open("VnFieldInfo");
    def.CreateField(Field("Later", QlDaoFieldInfo::Text, 10, true, false, ""));
    // Succeeds although Later is null in this row and required: the update does not write that
    // field, so it is not checked.
    db.Execute("UPDATE VnFieldInfo SET VnFieldSign = 5");
    EXPECT_EQ(QlDaoException::ZeroLengthText, CodeOf([&] { db.Execute("UPDATE VnFieldInfo SET Later = ''"); }));
    EXPECT_EQ(QlDaoException::NullInRequired,
              CodeOf([&] {
                  db.Execute("INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain) "
                             "VALUES ('t', 'c', '', '')");
              }));
    db.Execute("UPDATE VnFieldInfo SET Later = 'x'");
    // Once the field has a value it cannot go back to null, even though the row held null before.
    EXPECT_EQ(QlDaoException::NullInRequired, CodeOf([&] { db.Execute("UPDATE VnFieldInfo SET Later = Null"); }));
    EXPECT_EQ("1|5|x", Rows(db, "SELECT VnID, VnFieldSign, Later FROM VnFieldInfo"));
}

TEST(QlDaoTableDef, CounterNeverReusesANumberAndTheKeyIsTheRowNumber)
{
    TempDb file("counter");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeFieldRegistry(db);
    const char* insert =
        "INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain) VALUES ('t', 'f', '', '')";
    db.Execute(insert);
    db.Execute(insert);
    // Removes the highest number in use. Taking the largest remaining number plus one would give 2
    // again; the next insert must get 3.
    db.Execute("DELETE FROM VnFieldInfo WHERE VnID = 2");
    db.Execute(insert);
    EXPECT_EQ("1;3", Rows(db, "SELECT VnID FROM VnFieldInfo ORDER BY VnID"));

    MakeTable(db, "Roads");
    db.Execute("INSERT INTO Roads VALUES (5, 'a', 1)");
    EXPECT_EQ(QlDaoException::DuplicateKey, CodeOf([&] { db.Execute("INSERT INTO Roads VALUES (5, 'b', 2)"); }));
    // VnID is SQLite's row number: the key costs no index of its own.
    EXPECT_EQ("5", Rows(db, "SELECT VnID FROM Roads"));
    QlDaoTableDef def(&db);
    def.Open("Roads");
    // The index behind the primary key is listed like others but cannot be removed, and for the
    // same reason its field cannot be deleted below.
    EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { def.DeleteIndex("vnid_index"); }));
    EXPECT_EQ(QlDaoException::FieldInIndex, CodeOf([&] { def.DeleteField("VnID"); }));
    // A counter has to be part of the table when it is created; adding one to a table that already
    // exists is refused.
    QlDaoFieldInfo counter = Field("Serial", QlDaoFieldInfo::Long, 4, false, false, "");
    counter.attributes = QlDaoFieldInfo::AutoIncrField;
    EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { def.CreateField(counter); }));
}

TEST(QlDaoTableDef, ChangesOfAnOpenTable)
{
    TempDb file("changes");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db, "Parcels");
    db.Execute("INSERT INTO Parcels VALUES (1, 'x', 2)");
    QlDaoTableDef def(&db);
    def.Open("Parcels");
    // Kept to show that the creation time survives the field and index changes, the rename and the
    // reopening.
    const QlTime created = def.GetDateCreated();
    EXPECT_GT(created.GetTime(), 0.0);
    EXPECT_TRUE(def.CanUpdate());
    def.CreateField(Field("Owner", QlDaoFieldInfo::Text, 30, false, true, "\"nobody\""));
    def.CreateIndex("owner_index", "Owner, Name");
    EXPECT_EQ(QlDaoException::IndexExists, CodeOf([&] { def.CreateIndex("OWNER_INDEX", "Name"); }));
    // Owner is held by owner_index, so its deletion is refused. The index also covers Name, which
    // is why it is dropped before that field is deleted.
    EXPECT_EQ(QlDaoException::FieldInIndex, CodeOf([&] { def.DeleteField("Owner"); }));
    def.DeleteIndex("Owner_Index");
    def.DeleteField("Name");
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { def.DeleteField("Name"); }));
    def.SetName("Lots");
    EXPECT_STREQ("Lots", def.GetName());
    EXPECT_EQ(created, def.GetDateCreated());
    // Greater or equal, because the clock may not have moved on between the creation and the last
    // change.
    EXPECT_GE(def.GetDateLastUpdated().GetTime(), created.GetTime());
    EXPECT_EQ(1, def.GetRecordCount());
    // The existing row lost its Name value, kept its third one and took the default of the added
    // field, written without the quotes of the expression.
    EXPECT_EQ("1|2|nobody", Rows(db, "SELECT * FROM Lots"));
    QlDaoFieldInfo owner;
    // Owner was added at position 3 and moved to 2 when Name was deleted. Its source table follows
    // the rename to Lots.
    def.GetFieldInfo(2, owner);
    EXPECT_EQ("Owner t10 s30 a0 o2 r0 z1 c0 f[] sf[Owner] st[Lots] vr[] vt[] d[\"nobody\"]", Describe(owner));
    EXPECT_EQ(QlDaoException::InputTableNotFound, CodeOf([&] { Rows(db, "SELECT * FROM Parcels"); }));
    // The database opens again with catalogue and schema agreeing.
    db.Close();
    db.Open(file.Name());
    QlDaoTableDefInfo info;
    db.GetTableDefInfo("lots", info);
    EXPECT_STREQ("Lots", info.name);
    EXPECT_EQ(1, info.recordCount);
    EXPECT_EQ(created, info.dateCreated);
}

// A field added to a table that holds rows: the rows take its default or
// null, a default its own limits refuse is refused, and afterwards every
// field's limits and checks hold again for the rows written.
TEST(QlDaoTableDef, FieldsAddedToATableWithRowsKeepEveryCheck)
{
    TempDb file("addchecks");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db, "Parcels");
    db.Execute("INSERT INTO Parcels VALUES (1, 'x', 2)");
    QlDaoTableDef def(&db);
    def.Open("Parcels");
    // This overload sets no default and does not make the field required, so the existing row gets
    // null.
    def.CreateField("Count", QlDaoFieldInfo::Integer, 2);
    def.CreateField(Field("Kind", QlDaoFieldInfo::Byte, 1, false, false, "7"));
    def.CreateField(Field("Code", QlDaoFieldInfo::Text, 3, false, false, ""));
    // Required with a default: the existing row takes 5, unlike a required field without a
    // default, which leaves such a row null.
    def.CreateField(Field("Must", QlDaoFieldInfo::Long, 4, true, false, "5"));
    // 300 is above the Byte limit of 255. CodeOf gives 0 when nothing is thrown, so any refusal
    // passes here.
    EXPECT_NE(0, CodeOf([&] { def.CreateField(Field("Big", QlDaoFieldInfo::Byte, 1, false, false, "300")); }));
    // Three original fields and four added ones; the refused one left no trace in the definition.
    EXPECT_EQ(7, def.GetFieldCount());
    EXPECT_EQ("1|x|2|null|7|null|5", Rows(db, "SELECT * FROM Parcels"));
    // One value too large or too long for each limit: 40000 for a 2-byte integer (at most 32767),
    // 256 for a byte, four characters for three. The last entry expects 0, as it must be accepted.
    const struct {
        const char* sql;
        int code;
    } writes[] = {
        {"INSERT INTO Parcels (VnID, Count) VALUES (2, 40000)", QlDaoException::Overflow},
        {"INSERT INTO Parcels (VnID, Kind) VALUES (3, 256)", QlDaoException::Overflow},
        {"INSERT INTO Parcels (VnID, Code) VALUES (4, 'long')", QlDaoException::FieldTooSmall},
        {"INSERT INTO Parcels (VnID, Code) VALUES (5, '')", QlDaoException::ZeroLengthText},
        {"UPDATE Parcels SET Must = Null", QlDaoException::NullInRequired},
        {"INSERT INTO Parcels (VnID, Count, Code) VALUES (6, -3, 'abc')", 0},
    };
    for (const auto& w : writes)
        EXPECT_EQ(w.code, CodeOf([&] { db.Execute(w.sql); })) << w.sql;
    // Only VnID 6 was added. It names neither Kind nor Must and so takes their defaults, 7 and 5.
    EXPECT_EQ("1|x|2|null|7|null|5;6|null|null|-3|7|abc|5", Rows(db, "SELECT * FROM Parcels ORDER BY VnID"));
    // The database opens again with catalogue and schema agreeing.
    db.Close();
    db.Open(file.Name());
    QlDaoTableDef again(&db);
    again.Open("Parcels");
    EXPECT_EQ(7, again.GetFieldCount());
    // Byte is unsigned, so -1 lies below its range. The check still holds after reopening, which
    // shows that it is stored with the table.
    EXPECT_EQ(QlDaoException::Overflow, CodeOf([&] { db.Execute("INSERT INTO Parcels (VnID, Kind) VALUES (7, -1)"); }));
}

TEST(QlDaoTableDef, ListCreateAndDeleteTables)
{
    TempDb file("list");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db, "B");
    MakeTable(db, "A");
    // The same kinds of definition made through SQL: a bracketed name with a space, a counter that
    // is not the key, and a primary key named by its constraint.
    db.Execute("CREATE TABLE [Temp Ids] ([VnID] LONG NOT NULL, Label TEXT(8), Code COUNTER, "
               "CONSTRAINT pk PRIMARY KEY (VnID))");
    ASSERT_EQ(3, db.GetTableDefCount());
    QlDaoTableDefInfo info;
    std::string names;
    for (int i = 0; i < db.GetTableDefCount(); ++i) {
        db.GetTableDefInfo(i, info);
        names += std::string(info.name.Cstr()) + ";";
    }
    // Tables are listed in the order of creation, not by name: B comes before A.
    EXPECT_EQ("B;A;Temp Ids;", names);  // the catalogue's tables never show
    QlDaoTableDef def(&db);
    def.Open("temp ids");
    QlDaoFieldInfo code;
    def.GetFieldInfo("Code", code);
    EXPECT_EQ(QlDaoFieldInfo::AutoIncrField, code.attributes);
    QlDaoIndexInfo pk;
    def.GetIndexInfo("PK", pk);
    EXPECT_TRUE(pk.primary);

    struct Case {
        const char* sql;
        int code;
    };
    // In "[a]b]" the first closing bracket ends the name and the rest does not parse. Field names
    // that differ only in case count as the same. The catalogue's own tables are reported as not
    // found, whatever the case of the name.
    const Case cases[] = {
        {"CREATE TABLE A (x LONG)", QlDaoException::TableExists},
        {"CREATE TABLE _DaoTables (x LONG)", QlDaoException::InvalidName},
        {"CREATE TABLE [a]b] (x LONG)", QlDaoException::SyntaxError},
        {"CREATE TABLE [a.b] (x LONG)", QlDaoException::InvalidName},
        {"CREATE TABLE c (x LONG, X TEXT)", QlDaoException::FieldDefinedTwice},
        {"CREATE TABLE c (x WIDGET)", QlDaoException::InvalidFieldType},
        {"CREATE TABLE c (x COUNTER, y COUNTER)", QlDaoException::InvalidFieldType},
        {"CREATE TABLE c (x TEXT(300))", QlDaoException::InvalidArgument},
        {"CREATE INDEX i ON A (Missing)", QlDaoException::ItemNotFound},
        {"DROP TABLE Missing", QlDaoException::ItemNotFound},
        {"SELECT * FROM _DaoFields", QlDaoException::InputTableNotFound},
        {"DELETE FROM [_daotables]", QlDaoException::InputTableNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, CodeOf([&] {
                      // A rfind limited to position 0 tests for a prefix. Queries go through Rows
                      // because they return rows; the other statements are executed.
                      if (std::string(c.sql).rfind("SELECT", 0) == 0)
                          Rows(db, c.sql);
                      else
                          db.Execute(c.sql);
                  }))
            << c.sql;
    db.Execute("ALTER TABLE A ADD COLUMN Extra SHORT DEFAULT 3");
    db.Execute("INSERT INTO A (VnID) VALUES (1)");
    EXPECT_EQ("1|null|null|3", Rows(db, "SELECT * FROM A"));
    db.Execute("ALTER TABLE A DROP COLUMN Extra");
    db.Execute("CREATE UNIQUE INDEX ByName ON A (Name DESC)");
    db.Execute("DROP INDEX ByName ON A");
    db.Execute("DROP TABLE B");
    db.DeleteTableDef("a");
    EXPECT_FALSE(db.HasTableDef("A"));
    // Temp Ids is the one table left, as B went through SQL and A through DeleteTableDef.
    EXPECT_EQ(1, db.GetTableDefCount());
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { db.DeleteTableDef("A"); }));
    // A table definition whose table was dropped elsewhere fails clearly.
    QlDaoDatabase other;
    other.Open(file.Name());
    other.Execute("DROP TABLE [Temp Ids]");
    // The definition was opened before the other connection dropped the table, yet it notices the
    // change instead of answering from what it read earlier.
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { def.GetFieldCount(); }));
    db.Close();
    db.Open(file.Name());
    EXPECT_EQ(0, db.GetTableDefCount());
}

TEST(QlDaoTableDef, NewDefinitionChecksBeforeAppending)
{
    TempDb file("append");
    QlDaoDatabase db;
    db.Create(file.Name());
    QlDaoTableDef def(&db);
    def.Create("Empty");
    // A failed Append leaves the definition open for more changes, which the rest of this test
    // builds on.
    EXPECT_EQ(QlDaoException::NoFields, CodeOf([&] { def.Append(); }));
    def.CreateField("A", QlDaoFieldInfo::Long, 4);
    // Names, types, rules and defaults are checked as soon as a field is added. A refused field is
    // not kept, so the definition still holds just A.
    EXPECT_EQ(QlDaoException::FieldDefinedTwice, CodeOf([&] { def.CreateField("a", QlDaoFieldInfo::Text, 5); }));
    EXPECT_EQ(QlDaoException::InvalidFieldType, CodeOf([&] { def.CreateField("B", 14, 0); }));
    EXPECT_EQ(QlDaoException::InvalidFieldType, CodeOf([&] { def.CreateField("B", 127, 10); }));
    QlDaoFieldInfo rule = Field("C", QlDaoFieldInfo::Long, 4, false, false, "");
    // A validation rule is refused, while a validation text on its own is accepted and stored in
    // the other tests.
    rule.validationRule = ">0";
    EXPECT_EQ(QlDaoException::NotSupported, CodeOf([&] { def.CreateField(rule); }));
    EXPECT_EQ(QlDaoException::InvalidArgument,
              CodeOf([&] { def.CreateField(Field("D", QlDaoFieldInfo::Date, 8, false, false, "Now()")); }));
    // Accepted for now although Missing is no field: the fields of an index are looked up when the
    // definition is appended.
    def.CreateIndex("ix", "A, Missing");
    EXPECT_EQ(QlDaoException::ItemNotFound, CodeOf([&] { def.Append(); }));
    // The failed Append created no table, not even one without the index.
    EXPECT_FALSE(db.HasTableDef("Empty"));
    // Taking out the faulty index is enough to make the same definition valid, and its name can
    // still be changed before it is stored.
    def.DeleteIndex("IX");
    def.SetName("Full");
    def.Append();
    EXPECT_TRUE(def.IsAppended());
    EXPECT_TRUE(db.HasTableDef("full"));
    EXPECT_EQ(QlDaoException::InvalidOperation, CodeOf([&] { def.Append(); }));
}

// A definition read once is kept: one changed through another connection,
// or changed and rolled back, is read as it now stands.
// The description a new table is served with, without reading it back, is
// the one another connection reads from the catalogue: a primary key as
// unique, descending fields, every property of a field.
TEST(QlDaoTableDef, NewTableIsDescribedAsStored)
{
    TempDb file("madedefs");
    QlDaoDatabase a, b;
    a.Create(file.Name());
    b.Open(file.Name());
    // Opens a new table definition on each call, so the answer comes from the database object and
    // not from a definition left open.
    const auto definition = [](QlDaoDatabase& db, const char* table) {
        QlDaoTableDef def(&db);
        def.Open(table);
        return Definition(def);
    };
    MakeTable(a, "Parcels");
    {
        QlDaoTableDef def(&a);
        def.Create("Owners");
        def.CreateField("Code", QlDaoFieldInfo::Long, 4);
        QlDaoFieldInfo full = Field("Note", QlDaoFieldInfo::Text, 40, true, false, "\"n/a\"");
        full.foreignName = "Caption";
        full.collatingOrder = 1033;
        full.validationText = "shown on failure";
        def.CreateField(full);
        QlDaoIndexInfo byNote;
        byNote.name = "ByNote";
        byNote.SetFields("Note, Code");
        // Must follow SetFields, which fills the list from the names; element 0 is then Note.
        byNote.fields[0].descending = true;
        def.CreateIndex(byNote);
        def.Append();
    }
    // A row written between the creation and the reads keeps nothing stale.
    QlDaoRecordset rows(&a);
    rows.Open(QlDaoRecordset::Table, "Parcels");
    rows.AddNew();
    rows.SetFieldValue("VnID", QlDaoVariant(1));
    rows.Update();
    rows.Close();
    for (const char* table : {"Parcels", "Owners"}) {
        const std::vector<std::string> made = definition(a, table);
        // The first connection made the tables and the second only reads them, so equal lines mean
        // that both see the same definition.
        EXPECT_EQ(definition(b, table), made) << table;
    }
    // The last line is the index, as fields come first. A primary key is reported as unique too,
    // though nothing asks for that separately.
    EXPECT_EQ("VnID_Index(VnID) primary unique", definition(a, "Parcels").back());
    EXPECT_EQ("ByNote(-Note,Code)", definition(a, "Owners").back());
}

TEST(QlDaoTableDef, KeptDefinitionsFollowChangesElsewhereAndRollbacks)
{
    TempDb file("keptdefs");
    QlDaoDatabase a, b;
    a.Create(file.Name());
    MakeTable(a, "Parcels");
    b.Open(file.Name());
    const auto fieldCount = [](QlDaoDatabase& db) {
        QlDaoTableDef def(&db);
        def.Open("Parcels");
        return def.GetFieldCount();
    };
    // Both connections read the definition before it changes. Without this neither would hold an
    // older one, and the checks below would prove little.
    ASSERT_EQ(3, fieldCount(a));
    ASSERT_EQ(3, fieldCount(b));
    {
        QlDaoTableDef def(&b);
        def.Open("Parcels");
        def.CreateField(Field("Owner", QlDaoFieldInfo::Text, 30, false, true, ""));
    }
    EXPECT_EQ(4, fieldCount(a));
    // A recordset must see the added field as well, not just a table definition.
    QlDaoRecordset rows(&a);
    rows.Open(QlDaoRecordset::Table, "Parcels");
    EXPECT_EQ(4, rows.GetFieldCount());
    rows.Close();

    a.BeginTrans();
    {
        QlDaoTableDef def(&a);
        def.Open("Parcels");
        def.DeleteField("Owner");
    }
    // Inside the transaction the connection sees its own deletion: 4 fields become 3. After the
    // rollback it must be back at 4, so the shorter definition may not be kept.
    EXPECT_EQ(3, fieldCount(a));
    a.Rollback();
    EXPECT_EQ(4, fieldCount(a));
    EXPECT_EQ(4, fieldCount(b));
}

// Rows moved from an attached database into a table of the same definition
// come as they are (a row from before a required field was added too), the
// table keeps its checks, and the database its catalogue; a table of
// another definition takes nothing.
TEST(QlDaoTableDef, RowsCopiedFromATableOfTheSameDefinition)
{
    TempDb sourceFile("copy_source"), targetFile("copy_target");
    {
        QlDaoDatabase source;
        source.Create(sourceFile.Name());
        MakeFieldRegistry(source);
        // Written before Later exists, so this row holds null in a field that is required from
        // then on. The second row is written with a value.
        source.Execute("INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain) "
                       "VALUES ('t', 'a', '', '')");
        QlDaoTableDef def(&source);
        def.Open("VnFieldInfo");
        def.CreateField(Field("Later", QlDaoFieldInfo::Text, 10, true, false, ""));
        source.Execute("INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain, Later) "
                       "VALUES ('u', 'b', 'c', 'd', 'x')");
    }
    const std::string rows = "1|t|a||######.#####|0||True|null;2|u|b|c|######.#####|0|d|True|x";
    QlDaoDatabase target;
    target.Create(targetFile.Name());
    MakeFieldRegistry(target);
    QlDaoTableDef def(&target);
    def.Open("VnFieldInfo");
    QlDaoCatalogue& catalogue = target.GetCatalogue();
    // SQLite attaches a database to one connection only, so this has to run on the target's own
    // connection, which the catalogue works with. The name src is what CopyRowsFrom is given.
    target.GetConnection().Exec("ATTACH DATABASE '" + sourceFile.path + "' AS src");
    // The result is the number of rows copied, or -1 when the copy is refused.
    EXPECT_EQ(-1, catalogue.CopyRowsFrom("src", "VnFieldInfo", "VnFieldInfo"));  // no "Later" yet
    EXPECT_EQ("", Rows(target, "SELECT * FROM VnFieldInfo"));
    // Built with the same arguments as in the source, which makes the two definitions equal and
    // lets the next copy go through.
    def.CreateField(Field("Later", QlDaoFieldInfo::Text, 10, true, false, ""));
    EXPECT_EQ(2, catalogue.CopyRowsFrom("src", "VnFieldInfo", "VnFieldInfo"));
    EXPECT_EQ(rows, Rows(target, "SELECT * FROM VnFieldInfo"));
    EXPECT_EQ(-1, catalogue.CopyRowsFrom("src", "VnFieldInfo", "VnFieldInfo"));  // no longer empty
    target.GetConnection().Exec("DETACH DATABASE src");
    // The copy let a null through in the first row, but statements after it are checked as usual.
    EXPECT_EQ(QlDaoException::ZeroLengthText, CodeOf([&] { target.Execute("UPDATE VnFieldInfo SET Later = ''"); }));
    EXPECT_EQ(QlDaoException::NullInRequired,
              CodeOf([&] {
                  target.Execute("INSERT INTO VnFieldInfo (VnTableName, VnFieldName, VnFieldCaption, VnFieldDomain) "
                                 "VALUES ('t', 'c', '', '')");
              }));
    def.Close();
    target.Close();
    QlDaoDatabase again;
    again.Open(targetFile.Name());
    // Read through a new database object, so the rows, including the null in the required field,
    // come from the file.
    EXPECT_EQ(rows, Rows(again, "SELECT * FROM VnFieldInfo"));
}
