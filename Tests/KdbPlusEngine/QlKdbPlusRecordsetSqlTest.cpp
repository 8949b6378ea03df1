// The file-database recordset's SELECT texts: a table of query definitions
// with the exact text each gives, every text run on the database layer; the
// sequence time's literal whatever the process locale.
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoTableDef.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

// Compares the SELECT text built from each query definition with an expected string, then opens
// that text on a scratch database and counts its rows, so a text must be both identical and
// executable. The fixture makes the database file anew for each of its tests and removes it
// afterwards; the table helper adds the fields to a definition before appending it to the
// database. The locale test formats times only and needs no database.
void MakeTable(QlDaoDatabase& db, const char* name, std::initializer_list<std::pair<const char*, int>> fields)
{
    QlDaoTableDef def(&db);
    def.Create(name);
    // Text fields are created 40 wide; the other types pass a size of 0.
    for (const auto& f : fields)
        def.CreateField(f.first, f.second, f.second == QlDaoFieldInfo::Text ? 40 : 0);
    def.Append();
}

// Roads (line), Parcels (region), Owners and Kinds (tables), a few rows.
struct QlKdbPlusRecordsetSelect : ::testing::Test {
    void SetUp() override
    {
        // Clears a file left under the same name by an earlier run; the result is ignored because
        // usually there is none.
        std::remove(path.c_str());
        db.Create(QlString(path.c_str()));
        const int L = QlDaoFieldInfo::Long, T = QlDaoFieldInfo::Text, D = QlDaoFieldInfo::Double,
                  B = QlDaoFieldInfo::Boolean, Dt = QlDaoFieldInfo::Date;
        // The INSERT statements below name no columns, so their values depend on this field order.
        MakeTable(db, "Roads",
                  {{"VnID", L}, {"VnLength", D}, {"Name", T}, {"Kind", L}, {"Owner", L}, {"VnSequenceStart", Dt},
                   {"VnSequenceEnd", Dt}, {"VnSequenceState", B}});
        // Parcels gets no rows, so its case expects a count of 0.
        MakeTable(db, "Parcels", {{"VnID", L}, {"VnPerimeter", D}, {"VnArea", D}, {"Name", T}});
        MakeTable(db, "Owners", {{"OwnerID", L}, {"OwnerName", T}});
        MakeTable(db, "Kinds", {{"KindID", L}, {"KindName", T}});
        db.Execute("INSERT INTO Roads VALUES (1, 10, 'a', 2, 1, #2020-01-01 00:00:00#, #9999-12-31 00:00:00#, true)");
        db.Execute("INSERT INTO Roads VALUES (2, 20, 'b', 2, 2, #2020-01-01 00:00:00#, #2024-01-01 00:00:00#, false)");
        // Owner 9 has no row in Owners: the left join keeps this road, the inner join drops it.
        db.Execute("INSERT INTO Roads VALUES (3, 30, 'c', 1, 9, #2024-01-01 00:00:00#, #9999-12-31 00:00:00#, true)");
        db.Execute("INSERT INTO Owners VALUES (1, 'x')");
        db.Execute("INSERT INTO Owners VALUES (2, 'y')");
        db.Execute("INSERT INTO Kinds VALUES (1, 'lane')");
        db.Execute("INSERT INTO Kinds VALUES (2, 'street')");
    }
    void TearDown() override
    {
        db.Close();
        std::remove(path.c_str());
    }
    // The process id keeps test processes running at once in one folder from sharing a file.
    std::string path = "kdbsql_" + std::to_string(::getpid()) + ".kdd";
    QlDaoDatabase db;
};

// The condition goes in as written, so both of its sides must already carry their table names.
QlJoinItem SqlJoin(QlJoinItem::JoinType type, const char* table, const char* on)
{
    QlJoinItem item;
    item.m_nJoinType = type;
    item.m_strForeignTable = table;
    item.m_strJoinFilter = on;
    return item;
}

}  // namespace

TEST_F(QlKdbPlusRecordsetSelect, SelectTextsAreExactAndRun)
{
    const QlTime t(2024, 3, 5, 14, 7, 9);
    // Both comparisons are strict. At this time roads 1 and 3 match, while road 2 ended on
    // 2024-01-01, which gives 2 rows, or 1 together with Kind = 2.
    const char* const during = "(VnSequenceStart < #2024-03-05 14:07:09# AND VnSequenceEnd > #2024-03-05 14:07:09#)";
    const QlJoinItem left = SqlJoin(QlJoinItem::LeftJoin, "Owners", "Roads.Owner = Owners.OwnerID");
    const QlJoinItem right = SqlJoin(QlJoinItem::RightJoin, "Kinds", "Roads.Kind = Kinds.KindID");
    const QlJoinItem inner = SqlJoin(QlJoinItem::InnerJoin, "Owners", "Roads.Owner = Owners.OwnerID");
    const QlJoinItem full = SqlJoin(QlJoinItem::FullJoin, "Kinds", "Roads.Kind = Kinds.KindID");
    struct Case {
        const char* table;
        int type;
        // Matters when no time is set: true then adds the VnSequenceState condition, which roads 1
        // and 3 meet. A set time gives the start and end condition with either value.
        bool sequence;
        // In the expected texts 0 keeps both grouping and sort, 1 drops both and orders by VnID,
        // and 2 drops the grouping but keeps the sort.
        int queryType;
        int options;
        std::vector<const char*> fields;
        // Each join wraps the text before it in parentheses, so the order of the items decides the
        // nesting.
        std::vector<QlJoinItem> joins;
        const char* filter;
        // A default QlTime stands for no time condition.
        QlTime time;
        const char* groupBy;
        const char* sort;
        std::string expected;
        long long rows;
    };
    // Spacing is part of the expected text: two spaces before FROM, and none before WHERE when a
    // time is the only condition. With options 3 the system fields missing from a field list are
    // appended; names match regardless of case, table prefix and outer blanks, and "roads.*"
    // covers them all. For inner then full join, roads 1 and 2 pass the first and the unmatched
    // kind 1 adds a third row.
    const Case cases[] = {
        {"Roads", 3, false, 0, 3, {}, {}, "", QlTime(), "", "", "SELECT *  FROM [Roads]", 3},
        {"Roads", 3, false, 0, 3, {"Name"}, {}, "", QlTime(), "", "",
         "SELECT Name,Roads.VnID,Roads.VnLength  FROM [Roads]", 3},
        {"Roads", 4, false, 0, 1, {" roads.vnid ", "vnlength"}, {}, "", QlTime(), "", "",
         "SELECT  roads.vnid ,vnlength  FROM [Roads]", 3},
        {"Parcels", 5, false, 0, 3, {"Name", "VnArea"}, {}, "", QlTime(), "", "",
         "SELECT Name,VnArea,Parcels.VnID,Parcels.VnPerimeter  FROM [Parcels]", 0},
        {"Roads", 3, false, 0, 3, {"Name", " roads.* "}, {}, "", QlTime(), "", "",
         "SELECT Name, roads.*   FROM [Roads]", 3},
        {"Roads", 3, false, 0, 2, {"Name"}, {}, "", QlTime(), "", "", "SELECT Name  FROM [Roads]", 3},
        {"Roads", 3, false, 0, 3, {}, {left}, "", QlTime(), "", "",
         "SELECT *  FROM (Roads LEFT OUTER JOIN Owners ON Roads.Owner = Owners.OwnerID )", 3},
        {"Roads", 3, false, 0, 3, {}, {left, right}, "", QlTime(), "", "",
         "SELECT *  FROM ((Roads LEFT OUTER JOIN Owners ON Roads.Owner = Owners.OwnerID ) RIGHT OUTER JOIN Kinds "
         "ON Roads.Kind = Kinds.KindID )",
         3},
        {"Roads", 3, false, 0, 3, {}, {inner, full}, "", QlTime(), "", "",
         "SELECT *  FROM ((Roads INNER JOIN Owners ON Roads.Owner = Owners.OwnerID ) FULL OUTER JOIN Kinds "
         "ON Roads.Kind = Kinds.KindID )",
         3},
        {"Roads", 3, false, 0, 3, {}, {}, "Kind = 2", QlTime(), "", "", "SELECT *  FROM [Roads] WHERE Kind = 2", 2},
        {"Roads", 3, false, 0, 3, {}, {}, "", t, "", "", std::string("SELECT *  FROM [Roads]WHERE ") + during, 2},
        {"Roads", 3, true, 0, 3, {}, {}, "Kind = 2", t, "", "",
         std::string("SELECT *  FROM [Roads] WHERE Kind = 2 AND ") + during, 1},
        {"Roads", 3, true, 0, 3, {}, {}, "", QlTime(), "", "", "SELECT *  FROM [Roads] Where VnSequenceState = true ",
         2},
        {"Roads", 3, false, 0, 2, {"Kind", "COUNT(*) AS N"}, {}, "", QlTime(), "GROUP BY Kind", "ORDER BY Kind",
         "SELECT Kind,COUNT(*) AS N  FROM [Roads] GROUP BY Kind ORDER BY Kind", 2},
        {"Roads", 3, false, 1, 3, {}, {}, "Kind = 2", QlTime(), "GROUP BY Kind", "ORDER BY Name",
         "SELECT *  FROM [Roads] WHERE Kind = 2 ORDER BY Roads.VnID", 2},
        {"Roads", 3, true, 1, 3, {}, {}, "", QlTime(), "", "",
         "SELECT *  FROM [Roads] Where VnSequenceState = true  ORDER BY Roads.VnID", 2},
        {"Roads", 3, false, 2, 3, {}, {}, " VnID IN (1,3) ", QlTime(), "GROUP BY Kind", "ORDER BY Name DESC",
         "SELECT *  FROM [Roads] WHERE  VnID IN (1,3)  ORDER BY Name DESC", 2},
    };
    for (const Case& c : cases) {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::QueryType(c.queryType);
        def.m_nOptions = QlQueryDef::QueryOption(c.options);
        for (const char* f : c.fields)
            def.m_fields.Add(f);
        for (const QlJoinItem& j : c.joins)
            def.m_joinItems.Add(j);
        def.m_strFilter = c.filter;
        def.m_sequenceTime = c.time;
        def.m_strGroupBy = c.groupBy;
        def.m_strSort = c.sort;
        // The query type is passed on its own as well as in the definition; both come from the
        // same case value.
        const QlString sql = QlKdbPlusRecordset::BuildSql(def, c.table, c.type, c.sequence, c.queryType);
        EXPECT_EQ(std::string(sql.Cstr()), c.expected);
        QlDaoRecordset rs(&db);
        // An exception fails this case alone, and the remaining texts still run.
        try {
            rs.Open(QlDaoRecordset::Dynaset, sql);
            long long n = 0;
            // Counted by walking to the end, so every row is really fetched.
            for (; !rs.IsEOF(); rs.MoveNext())
                ++n;
            EXPECT_EQ(n, c.rows) << sql.Cstr();
        } catch (const QlDaoException& e) {
            ADD_FAILURE() << sql.Cstr() << ": " << e.GetCode();
        }
    }
}

TEST(QlKdbPlusRecordsetSql, SequenceTimeLiteralFollowsNoLocale)
{
    // Null means the locale is not installed; the checks then run under the locale already in
    // force.
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Month, day and hour are padded to two digits.
    EXPECT_STREQ(QlKdbPlusRecordset::FormatSequenceTime(QlTime(2024, 3, 5, 14, 7, 9)).Cstr(), "2024-03-05 14:07:09");
    // Midnight still writes its time part.
    EXPECT_STREQ(QlKdbPlusRecordset::FormatSequenceTime(QlTime(1999, 12, 31, 0, 0, 0)).Cstr(), "1999-12-31 00:00:00");
    // Returns to "C", the locale a program starts in, so that later tests in this process do not
    // run under the German one.
    if (previous)
        std::setlocale(LC_ALL, "C");
}
