/*
 * Checks the text rewriting from Oracle's SQL to the server's, without a database: a text goes
 * through RewriteStatement and the returned struct is compared field by field. Two tables of
 * OciRewriteRow hold whole input and output texts, and the later tests look at one field each,
 * such as follow, outBinds, selectFrom, ddl or password. Comparisons are byte for byte, so blanks
 * and letter case in the expected texts count. The last test builds random texts from a fixed seed
 * and uses a small scanner of its own, OciRewriteLiterals, to see that literals survive.
 */
#include "OrcEngine/Oci/QlOciRewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel::Oci;

namespace {

// One row of a golden table: oracle goes in, and sent must come out exactly. Both table tests use
// it and also expect error 0, so a text that should be refused belongs in RefusedTexts instead.
struct OciRewriteRow {
    const char* oracle;
    const char* sent;
    // Counts bind occurrences, not distinct names, and includes the binds of a RETURNING ... INTO
    // that is cut from the text. The insert with :a, :id and :b has 3 although only $1 is left in
    // what is sent.
    int placeholders;
};

}  // namespace

TEST(QlOciRewrite, GoldenTable)
{
    // Placeholders are numbered by occurrence from left to right, so (:a, :a) becomes ($1, $2).
    // Many rows come in pairs, one where a word is rewritten and one where the same word must
    // stay, as SYSDATE in the open and 'SYSDATE' in a literal. A removed word leaves the blank
    // before it, which is why "create table t(a int) " ends in one.
    const OciRewriteRow rows[] = {
        {"select a from t where b = :1 and c = :x", "select a from t where b = $1 and c = $2", 2},
        {"insert into t values(:a, :a)", "insert into t values($1, $2)", 2},  // each occurrence its own
        {"select ':1 and :x' from dual where n = :1", "select ':1 and :x' from dual where n = $1", 1},
        {"select 'it''s :a' from dual", "select 'it''s :a' from dual", 0},
        {"select \"col:a\" from t where x=:v", "select \"col:a\" from t where x=$1", 1},
        {"select 1 -- :not a bind\nfrom dual", "select 1 -- :not a bind\nfrom dual", 0},
        {"select /* :c */ 1 from dual", "select /* :c */ 1 from dual", 0},
        {"update t set s = '' where a = 1", "update t set s = NULL where a = 1", 0},
        {"select SYSDATE from dual", "select LOCALTIMESTAMP(0) from dual", 0},
        {"select 'SYSDATE' from dual", "select 'SYSDATE' from dual", 0},
        {"create table t(a int) nologging", "create table t(a int) ", 0},
        {"select x::text from t", "select x::text from t", 0},
        {"select uid from dual", "select oci_compat.uid() from dual", 0},
        {"select SYSDATE - 3 from dual", "select LOCALTIMESTAMP(0) - 3 * interval '1 day' from dual", 0},
        {"select s.seq.NEXTVAL from dual", "select nextval('s.seq') from dual", 0},
        {"insert into t values(seq.nextval, Empty_Blob())", "insert into t values(nextval('seq'), '\\x'::bytea)", 0},
        {"select to_date(:d, 'YYYY-MM-DD HH:MI:SS') from dual",
         "select to_timestamp($1, 'YYYY-MM-DD HH:MI:SS')::timestamp(0) from dual", 1},
        {"select to_date(f(x), 'YYYY') from dual", "select to_timestamp(f(x), 'YYYY')::timestamp(0) from dual", 0},
        {"create index s.i on s.t(a)", "create index i on s.t(a)", 0},
        {"alter table s.t ADD( a Number(10,2), b VarChar2(8) default 'x,y')",
         "alter table s.t ADD COLUMN a numeric(10,2), ADD COLUMN b varchar(8) default 'x,y'", 0},
        {"alter table s.t Add(a Date ,b int)", "alter table s.t ADD COLUMN a timestamp(0) , ADD COLUMN b int", 0},
        {"alter table t add c int", "alter table t add c int", 0},
        {"select add(1, 2) from dual", "select add(1, 2) from dual", 0},
        {"CREATE UNIQUE INDEX s.i ON s.t(a)", "CREATE UNIQUE INDEX i ON s.t(a)", 0},
        {"Create Index If Not Exists s.i on s.t(a)", "Create Index If Not Exists i on s.t(a)", 0},
        {"select oci_compat.uid() from dual", "select oci_compat.uid() from dual", 0},
        {"create table t(a INT, b Number(10,3), c VarChar2(20), d NVARCHAR2(4), e DATE, f Long Raw, g BLOB)",
         "create table t(a INT, b numeric(10,3), c varchar(20), d varchar(4), e timestamp(0), f bytea, g bytea)", 0},
        {"select number, date, blob from t", "select number, date, blob from t", 0},  // only in DDL
        {"create table t(a varchar2(5) default 'DATE')", "create table t(a varchar(5) default 'DATE')", 0},
        {"insert into t(a) values(:a) returning id, b into :id, :b", "insert into t(a) values($1) returning id, b", 3},
        {"update t set a = 1 RETURNING a INTO :x;", "update t set a = 1 RETURNING a", 1},
        {"select a from t, u where t.a = u.a union all select 1 from dual",
         "select a from t, u where t.a = u.a union all select 1 from dual", 0},
        // a derived table of a FROM or JOIN is named when the text leaves it unnamed
        {"Select Count(*) from (select a from t where b = :b)",
         "Select Count(*) from (select a from t where b = $1) ql_oci_derived1", 1},
        {"select * from (select a from t) x where a in (select a from (select a from u) order by a)",
         "select * from (select a from t) x where a in (select a from (select a from u) ql_oci_derived1 order by a)", 0},
        {"select * from t join (select a from u) on t.a = 1", "select * from t join (select a from u) ql_oci_derived1 on t.a = 1", 0},
        {"select * from (select 1 from dual) \"q\"", "select * from (select 1 from dual) \"q\"", 0},
        {"select f(x) from t where x in (1, 2)", "select f(x) from t where x in (1, 2)", 0},
        {"select extract(year from (d)) from t", "select extract(year from (d)) from t", 0},
    };
    // The checks do not stop at a failure: a broken rule shows all the rows it touches in one run,
    // and the Oracle text printed with each failure tells which row it is.
    for (const OciRewriteRow& row : rows) {
        const QlOciRewritten r = RewriteStatement(row.oracle);
        EXPECT_EQ(r.error, 0) << row.oracle;
        EXPECT_EQ(r.text, row.sent) << row.oracle;
        EXPECT_EQ(r.placeholders, row.placeholders) << row.oracle;
    }
}

// A query of all_tab_columns for one table_name reads the view through its
// function of that name (the catalogue's name index); any other form of
// query reads the view.
TEST(QlOciRewrite, OneTableNameReadsTheViewByName)
{
    // The name's value is repeated as the function's argument under the number it already has, so
    // no bind is added. In the first row :d, :o and :t are $1, $2 and $3, the call reads
    // all_tab_columns_named(UPPER($3)), and the count stays 3. A view without an alias gets
    // ALL_TAB_COLUMNS as its alias, so that names qualified by the view still resolve.
    const OciRewriteRow rows[] = {
        {"SELECT c.COLUMN_NAME FROM ALL_TAB_COLUMNS c LEFT OUTER JOIN s.VnFieldInfo f ON f.VnDatasetID=:d AND "
         "upper(f.VnFieldName)=c.COLUMN_NAME WHERE c.OWNER=upper(:o) AND UPPER(c.TABLE_NAME)=UPPER(:t) ORDER BY c.COLUMN_ID",
         "SELECT c.COLUMN_NAME FROM oci_compat.all_tab_columns_named(UPPER($3)) c LEFT OUTER JOIN s.VnFieldInfo f ON "
         "f.VnDatasetID=$1 AND upper(f.VnFieldName)=c.COLUMN_NAME WHERE c.OWNER=upper($2) AND UPPER(c.TABLE_NAME)=UPPER($3) "
         "ORDER BY c.COLUMN_ID", 3},
        {"select count(*) from all_tab_columns where owner=upper(:o) and table_name=upper(:t) and column_name in ('A','B')",
         "select count(*) from oci_compat.all_tab_columns_named(upper($2)) ALL_TAB_COLUMNS where owner=upper($1) and "
         "table_name=upper($2) and column_name in ('A','B')", 2},
        {"Select COUNT(*) from ALL_TAB_COLUMNS where upper(Table_Name) = :t and upper(owner) = :o",
         "Select COUNT(*) from oci_compat.all_tab_columns_named($1) ALL_TAB_COLUMNS where upper(Table_Name) = $1 and "
         "upper(owner) = $2", 2},
        {"select column_name from all_tab_columns as x where x.table_name='VNREGISTER' order by column_id",
         "select column_name from oci_compat.all_tab_columns_named('VNREGISTER') as x where x.table_name='VNREGISTER' "
         "order by column_id", 0},
        // left as they are: an OR, a condition of another table, a name not
        // compared for equality with one value, a second view, a WHERE of
        // another query block, a literal
        {"select * from all_tab_columns where table_name = :t or owner = :o",
         "select * from all_tab_columns where table_name = $1 or owner = $2", 2},
        {"select * from all_tab_columns c, t where t.table_name = :t", "select * from all_tab_columns c, t where t.table_name = $1", 1},
        {"select * from all_tab_columns, t where table_name = :t", "select * from all_tab_columns, t where table_name = $1", 1},
        {"select * from all_tab_columns c where c.table_name like :t", "select * from all_tab_columns c where c.table_name like $1", 1},
        {"select * from all_tab_columns c where c.table_name = :t || 'X'",
         "select * from all_tab_columns c where c.table_name = $1 || 'X'", 1},
        {"select * from all_tab_columns c where not c.table_name = :t", "select * from all_tab_columns c where not c.table_name = $1", 1},
        {"select * from all_tab_columns c where c.column_id between 1 and c.table_name = 'T'",
         "select * from all_tab_columns c where c.column_id between 1 and c.table_name = 'T'", 0},
        {"select * from all_tab_columns c where c.table_name = (select max(table_name) from all_tab_columns)",
         "select * from all_tab_columns c where c.table_name = (select max(table_name) from all_tab_columns)", 0},
        {"select column_name from all_tab_columns union select column_name from t where table_name = 'X'",
         "select column_name from all_tab_columns union select column_name from t where table_name = 'X'", 0},
        {"select 'all_tab_columns where table_name = ''T''' from dual",
         "select 'all_tab_columns where table_name = ''T''' from dual", 0},
    };
    // The rows left as they are go through the same three checks: their binds must still be
    // numbered, only the view's name has to stay.
    for (const OciRewriteRow& row : rows) {
        const QlOciRewritten r = RewriteStatement(row.oracle);
        EXPECT_EQ(r.error, 0) << row.oracle;
        EXPECT_EQ(r.text, row.sent) << row.oracle;
        EXPECT_EQ(r.placeholders, row.placeholders) << row.oracle;
    }
}

TEST(QlOciRewrite, GrantToPublicAlsoGivesTheSchema)
{
    // Two things are needed for the extra grant: PUBLIC as the grantee and a table name with a
    // schema. The next two lines drop one of them each and expect an empty follow.
    EXPECT_EQ(RewriteStatement("GRANT SELECT, INSERT ON s.t TO PUBLIC").follow, "GRANT USAGE ON SCHEMA s TO PUBLIC");
    EXPECT_EQ(RewriteStatement("grant select on t to public").follow, "");
    EXPECT_EQ(RewriteStatement("grant select on s.t to bob").follow, "");
}

TEST(QlOciRewrite, RefusedTexts)
{
    // An error other than 0 means the text is refused. The codes differ by what was left open:
    // 1756 for a literal, 1740 for a quoted name, and 900 for a form that is not supported.
    EXPECT_EQ(RewriteStatement("select 'abc from dual").error, 1756);
    // The doubled quote is a quote inside the literal and does not end it, so this literal runs to
    // the end of the text and is still open there.
    EXPECT_EQ(RewriteStatement("select 'a'' from dual").error, 1756);
    // The outer join mark (+) is refused rather than passed on. The next line shows that the same
    // three characters inside a literal are plain data.
    EXPECT_EQ(RewriteStatement("select a from t, u where t.a = u.a(+)").error, 900);
    EXPECT_EQ(RewriteStatement("select '(+)' from dual").error, 0);
    EXPECT_EQ(RewriteStatement("select \"abc from t").error, 1740);
    // Each target of INTO has to be a bind: a bare name fails here, and a number after a valid
    // bind fails in the next line.
    EXPECT_EQ(RewriteStatement("insert into t values(1) returning a into b").error, 900);
    EXPECT_EQ(RewriteStatement("insert into t values(1) returning a into :b, 3").error, 900);
    // The numbers are bind positions counted from 1, the ones a caller uses to bind the targets.
    // With no bind in the VALUES list the two targets are 1 and 2.
    EXPECT_EQ(RewriteStatement("insert into t values(1) returning a, b into :a, :b").outBinds, (std::vector<int>{1, 2}));
    // a query's top-level FROM, where the row's ctid may be read
    EXPECT_EQ(RewriteStatement("select (select 1 from dual) a from t").selectFrom, 30u);
    // This text has a FROM at its top level too, but it is an INSERT, so no position is given. In
    // the query above, 30 is the offset of the outer "from"; the one inside the parentheses is
    // passed over.
    EXPECT_EQ(RewriteStatement("insert into t select a from u").selectFrom, std::string::npos);
    // a literal right after SYSDATE - n is left as it is: no day interval runs into it
    EXPECT_EQ(RewriteStatement("select SYSDATE - 2'x' from dual").text, "select LOCALTIMESTAMP(0) - 2'x' from dual");
}

TEST(QlOciRewrite, DeclaredTypesAreRecordedAsComments)
{
    // BLOB and Long Raw both become bytea, and NVARCHAR2 becomes varchar, so the declared type
    // cannot be told from the column afterwards. Comments are made for BLOB and NVARCHAR2; Long
    // Raw gets none, and the CONSTRAINT clause between the columns is not taken for a column.
    EXPECT_EQ(RewriteStatement("create table s.t(id int, CONSTRAINT k PRIMARY KEY(id), b BLOB, n NVARCHAR2(4), r Long Raw)")
                  .follow,
              "COMMENT ON COLUMN s.t.b IS 'Oracle type BLOB'; COMMENT ON COLUMN s.t.n IS 'Oracle type NVARCHAR2'");
    // The ADD list with parentheses and the single ADD below it both record types. Number(3) adds
    // nothing to follow.
    EXPECT_EQ(RewriteStatement("alter table t ADD( a BLOB, b Number(3))").follow,
              "COMMENT ON COLUMN t.a IS 'Oracle type BLOB'");
    // A quoted column name keeps its quotes in the comment statement, since without them the
    // server would fold it to lower case and name another column.
    EXPECT_EQ(RewriteStatement("alter table t add \"B\" nvarchar2(3)").follow,
              "COMMENT ON COLUMN t.\"B\" IS 'Oracle type NVARCHAR2'");
    // The word blob in a query is only a column name, so nothing follows.
    EXPECT_EQ(RewriteStatement("select blob from t").follow, "");
}

TEST(QlOciRewrite, GlobalTemporaryTableIsADeclaration)
{
    // The text creates an ordinary table: GLOBAL TEMPORARY and the ON COMMIT clause are taken out
    // of it. What they said goes into follow, as a comment on the table and a trigger on its
    // writes.
    const QlOciRewritten r =
        RewriteStatement("CREATE GLOBAL TEMPORARY TABLE s.t(a INT, b BLOB) ON COMMIT PRESERVE ROWS");
    EXPECT_TRUE(r.ddl);
    EXPECT_EQ(r.text, "CREATE TABLE s.t(a INT, b bytea)");
    // The order within follow is part of the check: first the table's comment, then the trigger,
    // then the comments of the column types.
    EXPECT_EQ(r.follow, "COMMENT ON TABLE s.t IS 'Oracle temporary table PRESERVE ROWS'; CREATE TRIGGER "
                        "ql_oci_temporary BEFORE INSERT OR UPDATE OR DELETE ON s.t FOR EACH STATEMENT EXECUTE "
                        "FUNCTION oci_compat.temporary_template(); COMMENT ON COLUMN s.t.b IS 'Oracle type BLOB'");
    // Without an ON COMMIT clause the rows are deleted at commit. The first 63 characters reach
    // just into the CREATE of the trigger, so the mode is checked without repeating the rest.
    EXPECT_EQ(RewriteStatement("create global temporary table t(a int)").follow.substr(0, 63),
              "COMMENT ON TABLE t IS 'Oracle temporary table DELETE ROWS'; CRE");
    // the names of a text, outside literals and quoted names
    const std::string text = "select s.t.a, b from s.t where c = 'x.y' and \"q.r\" = $1";
    // NameTokens gives pairs of a start and a length, which fit substr directly. A dotted name
    // such as s.t.a is one token, and keywords are tokens like other names.
    std::vector<std::string> names;
    for (const auto& n : NameTokens(text))
        names.push_back(text.substr(n.first, n.second));
    // The literal 'x.y', the quoted name "q.r" and the placeholder $1 are absent, so code that
    // looks up these names cannot mistake data for a table.
    EXPECT_EQ(names, (std::vector<std::string>{"select", "s.t.a", "b", "from", "s.t", "where", "c", "and"}));
}

TEST(QlOciRewrite, DdlIsRecognised)
{
    // Recognition must not depend on letter case or on leading blanks, hence the mix of both in
    // the list.
    for (const char* text : {"CREATE TABLE t(a int)", "  alter table t add b int", "drop table t", "truncate table t",
                             "grant select on t to public", "revoke select on t from public", "rename a to b"})
        EXPECT_TRUE(RewriteStatement(text).ddl) << text;
    // Statements that change or read rows must not be flagged: the call layer commits pending work
    // around DDL, so a wrong flag here would commit a caller's open transaction.
    for (const char* text : {"select 1 from dual", "insert into t values(1)", "update t set a=1", "delete from t"})
        EXPECT_FALSE(RewriteStatement(text).ddl) << text;
}

TEST(QlOciRewrite, Gb18030TextKeepsItsBytes)
{
    // 0xB0 0x3A is no GB18030 pair, but 0x81 0x30 0x81 0x30 is a four-byte
    // character whose second and fourth bytes are ASCII digits; 0xD6 0x5C has
    // a backslash as second byte. Neither starts a bind or ends a word.
    const std::string text = "select '\x81\x30\x81\x30' from t where n = '\xD6\x5C' and a = :1";
    // With one argument the bytes are read as GB18030; the last check of this test passes false
    // and has them read as UTF-8. The choice matters because in GB18030 a byte in the ASCII range
    // may be the second half of a character.
    const QlOciRewritten r = RewriteStatement(text);
    // Everything but the bind comes back byte for byte. Had the scan gone out of step inside a
    // character, it could have missed the closing quote and then :1 as well.
    EXPECT_EQ(r.text, "select '\x81\x30\x81\x30' from t where n = '\xD6\x5C' and a = $1");
    // the full-width space outside a literal is a blank; inside one it stays
    EXPECT_EQ(RewriteStatement("select\xA1\xA1" "1 from dual").text, "select 1 from dual");
    // The same two bytes as in the check above, now between quotes, are data and must not shrink
    // to one blank.
    EXPECT_EQ(RewriteStatement("select '\xA1\xA1' from dual").text, "select '\xA1\xA1' from dual");
    // a bind named by a character whose second byte is a backslash keeps it whole
    EXPECT_EQ(RewriteStatement("select a from t where b = :\xD6\x5C").text, "select a from t where b = $1");
    // in UTF-8 a three-byte character before a quote leaves the quote a quote
    EXPECT_EQ(RewriteStatement("select '\xE4\xB8\xAD' || :1 from dual", false).text,
              "select '\xE4\xB8\xAD' || $1 from dual");
}

TEST(QlOciRewrite, PasswordChangeKeepsTheClearTextOut)
{
    // The password holds a quote and ":1" on purpose: between double quotes neither may start a
    // literal or a bind.
    const QlOciRewritten r = RewriteStatement("ALTER USER Scott IDENTIFIED BY \"Tiger's:1\"");
    EXPECT_TRUE(r.passwordChange);
    EXPECT_TRUE(r.ddl);
    // A role name written without quotes is folded to lower case, as the server stores it. The
    // password below keeps its case.
    EXPECT_EQ(r.role, "scott");
    EXPECT_EQ(r.password, "Tiger's:1");
    // The text may end up in logs and in the server's activity view, so the password is handed
    // over only in its own field.
    EXPECT_EQ(r.text.find("Tiger"), std::string::npos);
    // One word too many after the password and the text is no longer taken for a password change.
    EXPECT_FALSE(RewriteStatement("ALTER USER scott IDENTIFIED BY \"x\" extra").passwordChange);
    EXPECT_FALSE(RewriteStatement("ALTER TABLE scott ADD b int").passwordChange);
}

namespace {

// The literals of a text, in order, as the rewriting scans them.
std::vector<std::string> OciRewriteLiterals(const std::string& s)
{
    // An independent scan for the random test. It knows four states: quoted name, line comment,
    // literal and anything else, so a quote in a name or a comment does not open a literal.
    std::vector<std::string> found;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            // Jumps to the closing double quote and the loop steps past it. An open name ends the
            // scan, since nothing after it can be a literal.
            i = s.find('"', i + 1);
            if (i == std::string::npos)
                break;
        } else if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            // The scan goes on after the line's end. A comment on the last line has no newline,
            // and the scan ends there.
            i = s.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (s[i] == '\'') {
            size_t j = i + 1;
            // Stops at a quote that is not followed by another one. In 'it''s' the quotes at 3 and
            // 4 are a pair and are stepped over by 2, so j ends at 6 and the literal is all 7
            // characters.
            while (j < s.size() && !(s[j] == '\'' && (j + 1 >= s.size() || s[j + 1] != '\'')))
                j += s[j] == '\'' ? 2 : 1;
            // For an open literal j has run past the end; substr cuts the length to what there is,
            // so the rest of the text is taken.
            found.push_back(s.substr(i, j + 1 - i));
            // Puts the scan on the closing quote, which the loop's own step then leaves behind.
            // Without it the closing quote would be read as an opening one.
            i = j;
        }
    }
    return found;
}

}  // namespace

TEST(QlOciRewrite, RandomTextsKeepTheirLiterals)
{
    // The pieces are made to meet badly: two literals side by side join into one with a doubled
    // quote inside, as 'uid''2024', and the comment piece holds a single quote before its newline.
    // The byte pieces bring in two-byte characters, one with a backslash as its second byte.
    const char* pieces[] = {"select ", "a", ", ", ":b", ":1", " from ", "t", " where ", "x = ", "'it''s :a'",
                            "'SYSDATE - 1'", "'uid'", "\"q:name\"", "-- :c '\n", "(", ")", "SYSDATE", " - 2",
                            "to_date(", "'2024'", ", 'YYYY')", "s.q.NEXTVAL", "\xB0\xA1", "'\xD6\x5C'", " union all "};
    const size_t count = sizeof pieces / sizeof pieces[0];
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential generator. The unsigned product wraps by definition, and the upper
    // bits are returned, a number from 0 to 32767, because the low bits of such a generator repeat
    // quickly.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // From 1 to 20 pieces, so the text is never empty here; the byte texts further down may
        // be.
        const int length = 1 + static_cast<int>(next() % 20);
        for (int k = 0; k < length; ++k)
            text += pieces[next() % count];
        const QlOciRewritten r = RewriteStatement(text);
        // A refused text has no result to compare.
        if (r.error)
            continue;
        // the text's literals come out unchanged and in order, among those the rewriting adds
        const std::vector<std::string> in = OciRewriteLiterals(text), out = OciRewriteLiterals(r.text);
        // Walks through the output once and moves on in the input's list at each match. Literals
        // that the rewriting adds, such as '1 day' or a sequence name in nextval, match nothing
        // and are passed over; a literal lost, changed or out of order leaves at short of the end.
        size_t at = 0;
        for (const std::string& literal : out)
            if (at < in.size() && literal == in[at])
                ++at;
        EXPECT_EQ(at, in.size()) << text << "\n-> " << r.text;
    }
    // random bytes: a result or a refusal, never a crash
    for (int round = 0; round < 200; ++round) {
        // From 0 to 39 bytes of any value, zero bytes included, which is why the text is built in
        // a std::string and not in a char array.
        std::string bytes;
        const int length = static_cast<int>(next() % 40);
        for (int k = 0; k < length; ++k)
            bytes += static_cast<char>(next() & 0xff);
        // Even rounds read the bytes as GB18030 and odd ones as UTF-8, so both scanners meet
        // broken characters.
        const QlOciRewritten r = RewriteStatement(bytes, round % 2 == 0);
        // A bound on growth: 39 bytes may become at most 376, and an empty text at most 64. It
        // would catch a loop that keeps adding text.
        EXPECT_TRUE(r.error != 0 || r.text.size() <= bytes.size() * 8 + 64);
    }
}
