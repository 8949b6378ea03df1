// The dialect: a table of texts with the rows they give, and of texts that
// fail with their codes.
#include "Dao/DaoTestUtil.h"

#include "Dao/QlDaoSqlTranslator.h"

using namespace Qel;
using namespace DaoTest;

namespace {

// One database serves all tests of the fixture, so Roads and Kinds must keep their rows: the
// expected texts depend on them. A test that changes data works on a table of its own and drops
// it.
class QlDaoDialect : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The file object comes first, since the database is created under its name.
        file = new TempDb("dialect");
        db = new QlDaoDatabase;
        db->Create(file->Name());
        db->Execute("CREATE TABLE Roads (VnID LONG PRIMARY KEY, Name TEXT(20), Len DOUBLE, Open BIT, Built DATETIME, "
                    "Kind SHORT)");
        db->Execute("CREATE TABLE Kinds (Kind SHORT, Label TEXT(10))");
        // The four roads differ where the cases need it: names 1 and 2 only in letter case, their
        // dates only in the time of day, 3 and 4 hold SQLite's wildcards _ and %, and 4 has nulls.
        // Kind 9 has no partner in Kinds, and kind 7 there has none in Roads, so each outer join
        // has something to keep.
        db->Execute("INSERT INTO Roads VALUES (1, 'Main Street', 10, true, #2001-02-03#, 1)");
        db->Execute("INSERT INTO Roads VALUES (2, 'main street', 4, false, #2001-02-03 12:00#, 2)");
        db->Execute("INSERT INTO Roads VALUES (3, 'Ring_Road', 6, -1, #1/31/1999#, 9)");
        db->Execute("INSERT INTO Roads VALUES (4, 'Bay 50%', Null, 0, Null, Null)");
        db->Execute("INSERT INTO Kinds VALUES (1, 'street')");
        db->Execute("INSERT INTO Kinds VALUES (2, 'lane')");
        db->Execute("INSERT INTO Kinds VALUES (7, 'track')");
    }
    static void TearDownTestSuite()
    {
        // The database goes before the object that holds its file, the reverse of the set-up.
        delete db;
        delete file;
    }
    static TempDb* file;
    static QlDaoDatabase* db;
};

TempDb* QlDaoDialect::file = nullptr;
QlDaoDatabase* QlDaoDialect::db = nullptr;

}  // namespace

TEST_F(QlDaoDialect, TextsAndTheirRows)
{
    struct Case {
        const char* jet;
        // Fields are joined by | and rows by a semicolon; a null reads as null, and a result
        // without rows is the empty text.
        const char* rows;
    };
    // Some results worked out: NOT IN leaves out road 4, because a null Kind compares as unknown.
    // Var over the lengths 4 and 6 has mean 5 and squares 1 + 1, divided by 2 - 1, giving 2; a
    // single row would divide by 0 and gives null. The full join counts 2 matches, 2 roads without
    // a kind and 1 kind without a road, so 5. DISTINCT folds roads 1 and 2 into one name, as text
    // compares without regard to case.
    const Case cases[] = {
        // Names, strings and Booleans.
        {"SELECT [VnID] FROM [Roads] WHERE [Roads].[Name] = 'MAIN STREET' ORDER BY VnID", "1;2"},
        {"SELECT VnID FROM Roads WHERE Name = \"Ring_Road\"", "3"},
        {"SELECT VnID FROM Roads WHERE Open = true", "1;3"},
        {"SELECT VnID FROM Roads WHERE Open = -1", "1;3"},
        {"SELECT VnID FROM Roads WHERE Open <> 0", "1;3"},
        {"SELECT VnID FROM Roads WHERE Open = False ORDER BY VnID DESC", "4;2"},
        {"SELECT Open FROM Roads WHERE VnID = 1", "True"},
        // Dates as day counts.
        {"SELECT VnID FROM Roads WHERE Built = #2001-02-03#", "1"},
        {"SELECT VnID FROM Roads WHERE Built > #02/03/2001# AND Built < #2001-02-04#", "2"},
        {"SELECT VnID FROM Roads WHERE Built BETWEEN #1/1/1999# AND #12/31/1999 11:59:59 PM#", "3"},
        {"SELECT Built FROM Roads WHERE VnID = 2", "2001-02-03 12:00:00"},
        // LIKE with * and ?; SQLite's own wildcards are plain characters.
        {"SELECT VnID FROM Roads WHERE Name LIKE 'main*' ORDER BY VnID", "1;2"},
        {"SELECT VnID FROM Roads WHERE Name LIKE 'Ring?Road'", "3"},
        {"SELECT VnID FROM Roads WHERE Name LIKE 'Ring_*'", "3"},
        {"SELECT VnID FROM Roads WHERE Name LIKE 'Ring%'", ""},
        {"SELECT VnID FROM Roads WHERE Name LIKE '*50%'", "4"},
        {"SELECT VnID FROM Roads WHERE Name NOT LIKE '*street' ORDER BY VnID", "3;4"},
        // Lists, subqueries, nulls.
        {"SELECT VnID FROM Roads WHERE VnID IN (1, 3, 99) ORDER BY VnID", "1;3"},
        {"SELECT VnID FROM Roads WHERE Kind NOT IN (SELECT Kind FROM Kinds) ORDER BY VnID", "3"},
        {"SELECT VnID FROM Roads WHERE Len IS NULL", "4"},
        {"SELECT VnID FROM Roads WHERE EXISTS (SELECT * FROM Kinds WHERE Kinds.Kind = Roads.Kind) ORDER BY VnID",
         "1;2"},
        {"SELECT VnID FROM Roads WHERE NOT (Len > 5) OR Len IS NULL ORDER BY VnID", "2;4"},
        // Arithmetic: division is never integral.
        {"SELECT 7 / 2, 7 * 2 / 4, 1 + 2 * 3, - -3 FROM Kinds WHERE Kind = 1", "3.5|3.5|7|3"},
        // Aggregates, with sample statistics for StDev and Var.
        {"SELECT COUNT(*) AS RSCOUNT FROM Roads", "4"},
        {"SELECT Count(Len), Sum(Len), Min(Len), Max(Len), Avg(Len) FROM Roads", "3|20|4|10|6.666666666666667"},
        {"SELECT Var(Len), StDev(Len) FROM Roads WHERE Len <= 6", "2|1.4142135623730951"},
        {"SELECT Var(Len), StDev(Len) FROM Roads WHERE VnID = 1", "null|null"},
        {"SELECT StDev([Len]) FROM [Roads] WHERE VnID > 100", "null"},
        // First and Last: the first and last row's value, nulls included.
        {"SELECT First(Name), Last(Len), First(Len) FROM Roads WHERE VnID > 1", "main street|null|4"},
        {"SELECT Last([Name]) FROM [Roads] WHERE VnID > 100", "null"},
        {"SELECT Kind, Count(*) FROM Roads GROUP BY Kind HAVING Count(*) > 0 ORDER BY Kind", "null|1;1|1;2|1;9|1"},
        {"SELECT DISTINCT Name FROM Roads WHERE VnID < 3", "Main Street"},
        // Joins of the four kinds, parenthesised.
        {"SELECT Roads.VnID, Kinds.Label FROM (Roads INNER JOIN Kinds ON Roads.Kind = Kinds.Kind ) ORDER BY 1",
         "1|street;2|lane"},
        {"SELECT Roads.VnID, Label FROM (Roads LEFT OUTER JOIN Kinds ON Roads.Kind = Kinds.Kind ) ORDER BY 1",
         "1|street;2|lane;3|null;4|null"},
        {"SELECT Label FROM (Roads RIGHT OUTER JOIN Kinds ON Roads.Kind = Kinds.Kind ) WHERE Roads.VnID IS NULL",
         "track"},
        {"SELECT Count(*) FROM (Roads FULL OUTER JOIN Kinds ON Roads.Kind = Kinds.Kind )", "5"},
        {"SELECT Count(*) FROM ((Roads LEFT OUTER JOIN Kinds ON Roads.Kind = Kinds.Kind ) LEFT OUTER JOIN Kinds AS K2 "
         "ON K2.Kind = Roads.Kind )",
         "4"},
        {"SELECT Roads.* FROM Roads, Kinds WHERE Roads.Kind = Kinds.Kind AND Label = 'LANE'",
         "2|main street|4|False|2001-02-03 12:00:00|2"},
        {"SELECT VnID FROM Roads WHERE VnID = 1 UNION SELECT Kind FROM Kinds WHERE Kind = 7", "1;7"},
        {"SELECT VnID FROM Roads WHERE VnID = 1;", "1"},
    };
    for (const Case& c : cases) {
        std::string rows;
        // The code is kept apart from the rows because a text that throws leaves rows empty, which
        // would otherwise pass for the LIKE 'Ring%' case that expects no rows. The checks don't
        // stop the loop, so each text is tried.
        const int code = CodeOf([&] { rows = Rows(*db, c.jet); });
        EXPECT_EQ(0, code) << c.jet;
        EXPECT_EQ(c.rows, rows) << c.jet;
    }
}

TEST_F(QlDaoDialect, ChangesInTheDialect)
{
    db->Execute("CREATE TABLE Copy (VnID LONG, Src DOUBLE, Dst DOUBLE)");
    // Road 4 has no Len, so three of the four rows are copied.
    db->Execute("INSERT INTO Copy (VnID, Src) SELECT VnID, Len FROM Roads WHERE Len IS NOT NULL");
    // The count belongs to the latest Execute, so it is read before the next one runs.
    EXPECT_EQ(3, db->GetRecordsAffected());
    db->Execute("Update [Copy] Set [Dst] = [Src] Where [VnID] > 1 ");
    EXPECT_EQ(2, db->GetRecordsAffected());
    // Row 1 fell outside the condition and keeps its null Dst, which makes it the one row the next
    // DELETE finds.
    EXPECT_EQ("1|10|null;2|4|4;3|6|6", Rows(*db, "SELECT * FROM Copy ORDER BY VnID"));
    db->Execute("DELETE Copy.* FROM Copy WHERE Dst IS NULL");
    EXPECT_EQ(1, db->GetRecordsAffected());
    db->Execute("DELETE FROM Copy");
    // Leaves the shared database with the tables it had before.
    db->Execute("DROP TABLE Copy");
}

TEST_F(QlDaoDialect, TextsOutsideTheSubsetFail)
{
    struct Case {
        const char* jet;
        int code;
    };
    // The codes tell the kinds of refusal apart. An unknown name in an expression counts as a
    // parameter without a value, hence TooFewParameters, while an unknown table is
    // InputTableNotFound. Names beginning with sqlite_ get that code too, even when written as a
    // function call. A text that doesn't start as a known statement, the empty one included, is
    // InvalidStatement. One closing semicolon is accepted in the table of good texts, but anything
    // after it is TrailingCharacters.
    const Case cases[] = {
        {"SELECT Name & 'x' FROM Roads", QlDaoException::NotSupported},
        {"SELECT IIf(Open, 1, 0) FROM Roads", QlDaoException::UndefinedFunction},
        {"SELECT Mid(Name, 1, 2) FROM Roads", QlDaoException::UndefinedFunction},
        {"SELECT TOP 1 * FROM Roads", QlDaoException::NotSupported},
        {"SELECT VnID Mod 2 FROM Roads", QlDaoException::NotSupported},
        {"SELECT * FROM Roads LIMIT 1", QlDaoException::SyntaxError},
        {"SELECT * INTO NewRoads FROM Roads", QlDaoException::NotSupported},
        {"SELECT * FROM Roads WHERE Name LIKE 'A#'", QlDaoException::NotSupported},
        {"SELECT * FROM Roads WHERE Name LIKE '[AB]*'", QlDaoException::NotSupported},
        {"SELECT * FROM Roads WHERE Name LIKE Name", QlDaoException::NotSupported},
        {"SELECT Max(Len, Kind) FROM Roads", QlDaoException::SyntaxError},
        {"SELECT Sum(*) FROM Roads", QlDaoException::SyntaxError},
        {"SELECT First(*) FROM Roads", QlDaoException::SyntaxError},
        {"SELECT Last(Name, Len) FROM Roads", QlDaoException::SyntaxError},
        {"SELECT * FROM [Ro]ads]", QlDaoException::SyntaxError},
        {"SELECT * FROM [Roads", QlDaoException::SyntaxError},
        {"SELECT * FROM Roads WHERE Name = 'open", QlDaoException::SyntaxError},
        {"SELECT * FROM Roads WHERE Built = #2001-02-30#", QlDaoException::SyntaxError},
        {"SELECT * FROM Roads; DELETE FROM Roads", QlDaoException::TrailingCharacters},
        // Not a comment: minus, minus and an unknown name.
        {"SELECT * FROM Roads WHERE VnID = 1 -- comment", QlDaoException::TooFewParameters},
        {"SELECT * FROM Roads WHERE (VnID = 1", QlDaoException::SyntaxError},
        {"SELECT * FROM Roads WHERE VnID = 1)", QlDaoException::SyntaxError},
        {"SELECT * FROM Roads WHERE VnID != 1", QlDaoException::SyntaxError},
        {"SELECT * FROM Missing", QlDaoException::InputTableNotFound},
        {"SELECT Missing FROM Roads", QlDaoException::TooFewParameters},
        {"SELECT Kind FROM Roads, Kinds", QlDaoException::AmbiguousField},
        {"SELECT load_extension('x')", QlDaoException::UndefinedFunction},
        {"SELECT sqlite_version()", QlDaoException::InputTableNotFound},
        {"SELECT * FROM sqlite_schema", QlDaoException::InputTableNotFound},
        {"PRAGMA writable_schema = 1", QlDaoException::InvalidStatement},
        {"ATTACH 'x' AS y", QlDaoException::InvalidStatement},
        {"UPDATE Roads INNER JOIN Kinds ON Roads.Kind = Kinds.Kind SET Label = 'x'", QlDaoException::NotSupported},
        {"", QlDaoException::InvalidStatement},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, CodeOf([&] {
                      // A new statement for each text, destroyed even when Prepare or Step throws,
                      // so no failure carries over to the next case.
                      QlDaoStatement s;
                      s.Prepare(*db, c.jet);
                      // Runs to the last row, so an error counts whether it comes from preparing
                      // or from stepping. A text that passes gives 0 instead of a code.
                      while (s.Step()) {
                      }
                  }))
            << c.jet;
    }
}

// Needs no database: these functions work on the text alone.
TEST(QlDaoSqlTranslator, NamesAndDefaults)
{
    struct Name {
        const char* name;
        bool valid;
    };
    // The last two names set the limit: 64 characters pass and 65 fail. A leading underscore is
    // fine by itself, but _DaoFields is refused, and so is the sqlite_ prefix in capitals. Spaces
    // may stand inside a name but not in front.
    const Name names[] = {{"Roads", true},    {"Road 1", true},  {"_Roads", true},  {"道路", true},
                          {" Roads", false},  {"a.b", false},    {"a!b", false},    {"a`b", false},
                          {"a[b", false},     {"a]b", false},    {"a\tb", false},   {"", false},
                          {"_DaoFields", false}, {"SQLITE_x", false},
                          {"1234567890123456789012345678901234567890123456789012345678901234", true},
                          {"12345678901234567890123456789012345678901234567890123456789012345", false}};
    for (const Name& n : names)
        EXPECT_EQ(n.valid, QlDaoSqlTranslator::IsValidName(n.name)) << n.name;
    struct Default {
        const char* jet;
        const char* sqlite;  // null: refused
    };
    // A default is a single literal, with a sign allowed before a number only; calls, sums and
    // bare names are refused. True becomes -1, and a date becomes its day count from 1899-12-30,
    // so 1899-12-31 gives 1. Double-quoted text comes out in single quotes, as SQLite reads double
    // quotes as names.
    const Default defaults[] = {{"\"######.#####\"", "'######.#####'"},
                                {"'it''s'", "'it''s'"},
                                {"true", "-1"},
                                {"False", "0"},
                                {"-1", "-1"},
                                {"1.5e3", "1.5e3"},
                                {"#1899-12-31#", "1"},
                                {"Null", "NULL"},
                                {"Now()", nullptr},
                                {"1+1", nullptr},
                                {"-'x'", nullptr},
                                {"Name", nullptr}};
    for (const Default& d : defaults) {
        std::string out;
        const int code = CodeOf([&] { out = QlDaoSqlTranslator::TranslateDefault(d.jet); });
        // If a good default throws, out stays empty and the comparison fails, so code needs no
        // check of its own in this branch.
        if (d.sqlite) {
            EXPECT_EQ(d.sqlite, out) << d.jet;
        } else {
            EXPECT_EQ(QlDaoException::InvalidArgument, code) << d.jet;
        }
    }
    // A condition cannot close the parenthesis it is placed in.
    int parameters = 0;
    // The result carries its own parentheses, so an OR inside can't bind to whatever stands around
    // it. The star becomes %, and the ESCAPE clause lets a plain % or _ in a pattern be written
    // with a backslash. The one question mark is counted in parameters.
    EXPECT_EQ("(\"a\" = ? AND \"b\" LIKE 'x%' ESCAPE '\\')",
              QlDaoSqlTranslator::TranslateCondition("a = ? and b like 'x*'", parameters));
    EXPECT_EQ(1, parameters);
    // Simply wrapped, this text would read (1=1) OR (1=1), which balances as a whole; the
    // parentheses must therefore match within the condition itself.
    EXPECT_EQ(QlDaoException::SyntaxError,
              CodeOf([&] { QlDaoSqlTranslator::TranslateCondition("1=1) OR (1=1", parameters); }));
    // The closing semicolon that a whole statement may have is refused here, since a condition
    // stands in the middle of one.
    EXPECT_EQ(QlDaoException::TrailingCharacters,
              CodeOf([&] { QlDaoSqlTranslator::TranslateCondition("1=1;", parameters); }));
}
