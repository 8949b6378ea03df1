#include "OrcEngine/Oci/QlOciRewrite.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qel::Oci;

namespace {

struct OciRewriteRow {
    const char* oracle;
    const char* sent;
    int placeholders;
};

}  // namespace

TEST(QlOciRewrite, GoldenTable)
{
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
        {"CREATE UNIQUE INDEX s.i ON s.t(a)", "CREATE UNIQUE INDEX i ON s.t(a)", 0},
        {"select oci_compat.uid() from dual", "select oci_compat.uid() from dual", 0},
        {"create table t(a INT, b Number(10,3), c VarChar2(20), d NVARCHAR2(4), e DATE, f Long Raw, g BLOB)",
         "create table t(a INT, b numeric(10,3), c varchar(20), d varchar(4), e timestamp(0), f bytea, g bytea)", 0},
        {"select number, date, blob from t", "select number, date, blob from t", 0},  // only in DDL
        {"create table t(a varchar2(5) default 'DATE')", "create table t(a varchar(5) default 'DATE')", 0},
        {"select a from t, u where t.a = u.a union all select 1 from dual",
         "select a from t, u where t.a = u.a union all select 1 from dual", 0},
    };
    for (const OciRewriteRow& row : rows) {
        const QlOciRewritten r = RewriteStatement(row.oracle);
        EXPECT_EQ(r.error, 0) << row.oracle;
        EXPECT_EQ(r.text, row.sent) << row.oracle;
        EXPECT_EQ(r.placeholders, row.placeholders) << row.oracle;
    }
}

TEST(QlOciRewrite, RefusedTexts)
{
    EXPECT_EQ(RewriteStatement("select 'abc from dual").error, 1756);
    EXPECT_EQ(RewriteStatement("select 'a'' from dual").error, 1756);
    EXPECT_EQ(RewriteStatement("select a from t, u where t.a = u.a(+)").error, 900);
    EXPECT_EQ(RewriteStatement("select '(+)' from dual").error, 0);
    EXPECT_EQ(RewriteStatement("select \"abc from t").error, 1740);
}

TEST(QlOciRewrite, DdlIsRecognised)
{
    for (const char* text : {"CREATE TABLE t(a int)", "  alter table t add b int", "drop table t", "truncate table t",
                             "grant select on t to public", "revoke select on t from public", "rename a to b"})
        EXPECT_TRUE(RewriteStatement(text).ddl) << text;
    for (const char* text : {"select 1 from dual", "insert into t values(1)", "update t set a=1", "delete from t"})
        EXPECT_FALSE(RewriteStatement(text).ddl) << text;
}

TEST(QlOciRewrite, Gb18030TextKeepsItsBytes)
{
    // 0xB0 0x3A is no GB18030 pair, but 0x81 0x30 0x81 0x30 is a four-byte
    // character whose second and fourth bytes are ASCII digits; 0xD6 0x5C has
    // a backslash as second byte. Neither starts a bind or ends a word.
    const std::string text = "select '\x81\x30\x81\x30' from t where n = '\xD6\x5C' and a = :1";
    const QlOciRewritten r = RewriteStatement(text);
    EXPECT_EQ(r.text, "select '\x81\x30\x81\x30' from t where n = '\xD6\x5C' and a = $1");
    // the full-width space outside a literal is a blank; inside one it stays
    EXPECT_EQ(RewriteStatement("select\xA1\xA1" "1 from dual").text, "select 1 from dual");
    EXPECT_EQ(RewriteStatement("select '\xA1\xA1' from dual").text, "select '\xA1\xA1' from dual");
    // in UTF-8 a three-byte character before a quote leaves the quote a quote
    EXPECT_EQ(RewriteStatement("select '\xE4\xB8\xAD' || :1 from dual", false).text,
              "select '\xE4\xB8\xAD' || $1 from dual");
}

TEST(QlOciRewrite, PasswordChangeKeepsTheClearTextOut)
{
    const QlOciRewritten r = RewriteStatement("ALTER USER Scott IDENTIFIED BY \"Tiger's:1\"");
    EXPECT_TRUE(r.passwordChange);
    EXPECT_TRUE(r.ddl);
    EXPECT_EQ(r.role, "scott");
    EXPECT_EQ(r.password, "Tiger's:1");
    EXPECT_EQ(r.text.find("Tiger"), std::string::npos);
    EXPECT_FALSE(RewriteStatement("ALTER USER scott IDENTIFIED BY \"x\" extra").passwordChange);
    EXPECT_FALSE(RewriteStatement("ALTER TABLE scott ADD b int").passwordChange);
}
