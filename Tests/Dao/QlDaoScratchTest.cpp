// Databases made exclusively for their owner, and the scratch journal.
#include "DaoTestUtil.h"

#include "Dao/QlDaoConnection.h"

#include <fstream>
#include <sys/stat.h>

using namespace Qel;
using namespace DaoTest;

namespace {

std::string Pragma(QlDaoDatabase& d, const char* name)
{
    QlDaoStatement s;
    s.PrepareNative(d.GetConnection(), std::string("PRAGMA ") + name, 250);
    return s.Step() ? s.GetUtf8(0) : std::string();
}

}  // namespace

TEST(DaoPrivate, MadeForTheOwnerAloneAndNeverOverAnExistingFileOrLink)
{
    TempDb db("private");
    {
        // The block ends this object's life before the file is asked for again, so the later
        // refusal rests on the file alone.
        QlDaoDatabase d;
        d.CreatePrivate(db.Name());
        // lstat describes the entry itself and would not follow a link; the mask drops the file
        // type bits and leaves the permissions.
        struct stat st;
        ASSERT_EQ(lstat(db.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        d.Execute("CREATE TABLE T (A LONG)");
        d.Execute("INSERT INTO T (A) VALUES (1)");
    }
    // The existing database stays as it is.
    EXPECT_EQ(CodeOf([&] { QlDaoDatabase().CreatePrivate(db.Name()); }), QlDaoException::DatabaseExists);
    QlDaoDatabase again;
    again.Open(db.Name());
    EXPECT_EQ(Rows(again, "SELECT A FROM T"), "1");
    again.Close();

    // A link, even one to nothing, is not followed.
    TempDb target("linktarget");
    TempDb link("link");
    // The target was never created, so the link dangles. A create that followed it would make the
    // target file, which the access check below would find.
    ASSERT_EQ(symlink(target.path.c_str(), link.path.c_str()), 0);
    EXPECT_EQ(CodeOf([&] { QlDaoDatabase().CreatePrivate(link.Name()); }), QlDaoException::DatabaseExists);
    EXPECT_NE(access(target.path.c_str(), F_OK), 0);
    EXPECT_EQ(CodeOf([&] { QlDaoDatabase().CreatePrivate(QlString()); }), QlDaoException::InvalidArgument);
}

// Made private and switched to the scratch journal, or made a scratch
// database at once: the same journal, transactions and file.
TEST(DaoPrivate, ScratchJournalKeepsTransactionsWithoutSideFiles)
{
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "CreateScratch" : "CreatePrivate, UseScratchJournal");
        TempDb db("scratch");
        // Declared after db and so destroyed before it, at the end of each pass.
        QlDaoDatabase d;
        if (atOnce) {
            d.CreateScratch(db.Name());
        } else {
            d.CreatePrivate(db.Name());
            d.UseScratchJournal();
        }
        struct stat st;
        ASSERT_EQ(lstat(db.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(Pragma(d, "journal_mode"), "memory");
        // SQLite reports this setting as a number, where 0 is OFF.
        EXPECT_EQ(Pragma(d, "synchronous"), "0");
        d.Execute("CREATE TABLE T (A LONG)");
        d.BeginTrans();
        d.Execute("INSERT INTO T (A) VALUES (1)");
        // Must be asked while the transaction holds a change: SQLite's default journal file exists
        // now but is deleted on commit.
        EXPECT_NE(access((db.path + "-journal").c_str(), F_OK), 0);
        // The inner rollback undoes only the 2; the outer commit keeps the 1.
        d.BeginTrans();
        d.Execute("INSERT INTO T (A) VALUES (2)");
        d.Rollback();
        d.CommitTrans();
        EXPECT_EQ(Rows(d, "SELECT A FROM T"), "1");
        EXPECT_EQ(CodeOf([&] { QlDaoDatabase().CreateScratch(db.Name()); }), QlDaoException::DatabaseExists);
    }
}
