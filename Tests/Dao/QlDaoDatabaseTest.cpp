// The database: creation, opening modes, passwords, statements with
// parameters, transactions, termination, and files it refuses.
#include "Dao/DaoTestUtil.h"

#include "Base/QlLogFile.h"

#include <cstdlib>
#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace Qel;
using namespace DaoTest;

namespace {

// Runs f in a child process and gives its exit code.
template <class F>
int InChild(F&& f)
{
    // The child works on a copy of the process, so what f changes in objects stays there; the
    // parent learns of f's work through the exit code and through files.
    const pid_t child = ::fork();
    // _exit skips the destructors of statics and the exit handlers, so the child does not run the
    // parent's cleanup a second time. The system keeps the low 8 bits of the result, so callers
    // use small codes such as 0, 1 and 2.
    if (child == 0)
        ::_exit(f());
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which no exit code can equal, as those run from 0 to
    // 255. A crash therefore fails a comparison with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes can be read back as soon as the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// SQL run on the file by SQLite alone, as another program would.
bool Tamper(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. The
    // SQL runs when the open succeeded.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite may hand out a connection even when the open fails, so it is closed on both paths;
    // closing null does nothing.
    sqlite3_close(db);
    return ok;
}

// Records of a message id in the memory log.
int Logged(int id)
{
    // Counts through a query for an equal resource id, so a test can compare the count before and
    // after an action.
    QlLogQueryDef query;
    query.m_strOperator = "=";
    query.m_nKind = QlLogQueryDef::ByResID;
    query.m_nResID = unsigned(id);
    QlArray<QlLogItem> records;
    QlLogFile::GetInstance(true).Query(query, records);
    return records.GetSize();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(QlDaoDatabase, CreateKeepsLocaleAndOptionsAndRefusesAnExistingFile)
{
    TempDb file("create");
    {
        // The block ends this connection, so the checks below read locale and options from the
        // file and not from the object that created it.
        QlDaoDatabase db;
        db.Create(file.Name(), QlDaoDatabase::LangGeneral, QlDaoDatabase::Encrypt);
        EXPECT_TRUE(db.IsOpen());
        EXPECT_TRUE(db.CanUpdate());
        EXPECT_EQ(0, db.GetTableDefCount());
    }
    QlDaoDatabase db;
    db.Open(file.Name());
    EXPECT_STREQ(";LANGID=0x0409;CP=1252;COUNTRY=0", db.GetLocale());
    EXPECT_TRUE(db.IsEncrypted());
    // Encrypt is an option kept with the file and does not by itself set a password.
    EXPECT_FALSE(db.HasPassword());
    // The file is SQLite's, not enciphered.
    EXPECT_EQ(0u, ReadFile(file.path).find("SQLite format 3"));
    QlDaoDatabase other;
    EXPECT_EQ(QlDaoException::DatabaseExists, CodeOf([&] { other.Create(file.Name()); }));
    EXPECT_EQ(QlDaoException::FileNotFound, CodeOf([&] { other.Open("dao_missing_file.kdd"); }));
}

TEST(QlDaoDatabase, ReadOnlyRefusesEveryChange)
{
    TempDb file("readonly");
    {
        QlDaoDatabase db;
        db.Create(file.Name());
        MakeTable(db);
        db.Execute("INSERT INTO t VALUES (1, 'a', 1.5)");
    }
    QlDaoDatabase db;
    // The second argument asks for exclusive use, the third for reading only.
    db.Open(file.Name(), false, true);
    EXPECT_FALSE(db.CanUpdate());
    EXPECT_EQ("1|a|1.5", Rows(db, "SELECT * FROM t"));
    EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { db.Execute("INSERT INTO t VALUES (2, 'b', 2)"); }));
    EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { db.Execute("CREATE TABLE u (a LONG)"); }));
    // The old password given is the right one, as none was set, so the refusal comes from the
    // opening mode and not from the password.
    EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { db.SetPassword("", "x"); }));
    QlDaoTableDef def(&db);
    def.Open("t");
    EXPECT_FALSE(def.CanUpdate());
    EXPECT_EQ(QlDaoException::ReadOnly, CodeOf([&] { def.CreateField("More", QlDaoFieldInfo::Long, 4); }));
    // The refused CreateField must leave the definition with its three fields, not with a fourth
    // that the file lacks.
    EXPECT_EQ(3, def.GetFieldCount());
}

TEST(QlDaoDatabase, ExclusiveOpenShutsOutEveryOtherOpen)
{
    TempDb file("exclusive");
    {
        QlDaoDatabase db;
        db.Create(file.Name());
    }
    // Exclusive use shuts others out even when the holder itself only reads.
    for (const bool readOnly : {false, true}) {
        QlDaoDatabase db;
        db.Open(file.Name(), true, readOnly);
        QlDaoDatabase second;
        EXPECT_EQ(QlDaoException::FileInUse, CodeOf([&] { second.Open(file.Name()); })) << readOnly;
        EXPECT_EQ(QlDaoException::FileInUse, CodeOf([&] { second.Open(file.Name(), false, true); })) << readOnly;
        // The same refusal is checked from another process. The child reports it as 0 or 1,
        // because a failed expectation recorded in the child would not reach the parent's results.
        const int child = InChild([&] {
            QlDaoDatabase other;
            return CodeOf([&] { other.Open(file.Name()); }) == QlDaoException::FileInUse ? 0 : 1;
        });
        EXPECT_EQ(0, child) << readOnly;
        db.Close();
        // The object refused twice above now opens, so a failed open leaves it usable and Close
        // gives up the exclusive hold.
        second.Open(file.Name());
        EXPECT_TRUE(second.IsOpen());
    }
    // Without exclusivity two connections share the file.
    QlDaoDatabase a, b;
    a.Open(file.Name());
    b.Open(file.Name());
    MakeTable(a);
    // b was opened before a made the table, so it must notice the change; the capital T shows that
    // table names match whatever their case.
    EXPECT_TRUE(b.HasTableDef("T"));
}

TEST(QlDaoDatabase, PasswordOpensOnlyWithItselfAndIsNotStored)
{
    TempDb file("password");
    {
        QlDaoDatabase db;
        db.Create(file.Name());
        db.SetPassword("", "Secret1");
        EXPECT_TRUE(db.HasPassword());
        // The failed change must leave Secret1 in force, which the cases below rely on.
        EXPECT_EQ(QlDaoException::BadPassword, CodeOf([&] { db.SetPassword("wrong", "x"); }));
    }
    EXPECT_EQ(std::string::npos, ReadFile(file.path).find("Secret1"));
    struct Case {
        const char* connect;
        bool opens;
    };
    // The password must match in case and in full: secret1 and Secret both fail. The key PWD is
    // found in either case and at any place in the string, and other parts such as X=1 do not
    // disturb it.
    const Case cases[] = {{"", false},           {";PWD=secret1", false},      {";PWD=Secret", false},
                          {";PWD=Secret1", true}, {";pwd=Secret1;X=1", true}, {"X=2;PWD=Secret1", true}};
    for (const Case& c : cases) {
        QlDaoDatabase db;
        // CodeOf gives 0 when nothing is thrown, so one comparison covers both outcomes.
        EXPECT_EQ(c.opens ? 0 : int(QlDaoException::BadPassword),
                  CodeOf([&] { db.Open(file.Name(), false, true, c.connect); }))
            << c.connect;
        EXPECT_EQ(c.opens, db.IsOpen()) << c.connect;
        if (c.opens) {
            EXPECT_EQ(std::string::npos, std::string(db.GetConnect().Cstr()).find("Secret1"));
        }
    }
    {
        QlDaoDatabase db;
        db.Open(file.Name(), true, false, ";PWD=Secret1;X=1");
        // Only the PWD part is cut out; the rest of the connect string is kept.
        EXPECT_STREQ(";X=1", db.GetConnect());
        // An empty new password removes the protection, which the opens after this block depend
        // on.
        db.SetPassword("Secret1", "");
        EXPECT_FALSE(db.HasPassword());
    }
    // Without a password any connect string opens.
    for (const char* connect : {"", ";PWD=anything"}) {
        QlDaoDatabase db;
        db.Open(file.Name(), false, false, connect);
        EXPECT_TRUE(db.IsOpen()) << connect;
    }
}

TEST(QlDaoDatabase, ExecuteBindsValuesAndCountsRows)
{
    TempDb file("execute");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db);
    QlArray<QlDaoVariant> values;
    values.Add(QlDaoVariant(7));
    // The quote and the semicolon would end the literal if the text were pasted into the SQL;
    // bound as a value it is stored unchanged.
    values.Add(QlDaoVariant("it's; DROP TABLE t"));
    values.Add(QlDaoVariant(2.5));
    db.Execute("INSERT INTO [t] ([VnID], [Name], [Value]) VALUES (?, ?, ?)", values);
    EXPECT_EQ(1, db.GetRecordsAffected());
    db.Execute("INSERT INTO t VALUES (8, 'b', 3)");
    QlArray<QlDaoVariant> filter;
    filter.Add(QlDaoVariant("it's; DROP TABLE t"));
    // Only row 7 matches, so 2.5 becomes 5 while row 8 keeps its 3.
    db.Execute("UPDATE t SET Value = Value * 2 WHERE Name = ?", filter);
    EXPECT_EQ(1, db.GetRecordsAffected());
    EXPECT_EQ("7|it's; DROP TABLE t|5;8|b|3", Rows(db, "SELECT * FROM t ORDER BY VnID"));
    // One placeholder and no values: the statement is refused and the rows stay, as the count of 2
    // after the last DELETE shows.
    EXPECT_EQ(QlDaoException::TooFewParameters, CodeOf([&] { db.Execute("DELETE FROM t WHERE VnID = ?"); }));
    EXPECT_EQ(QlDaoException::SelectNotExecutable, CodeOf([&] { db.Execute("SELECT * FROM t"); }));
    db.Execute("DELETE * FROM t");
    EXPECT_EQ(2, db.GetRecordsAffected());
}

TEST(QlDaoDatabase, TransactionsNestAndRollBack)
{
    TempDb file("transactions");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db);
    db.BeginTrans();
    db.Execute("INSERT INTO t VALUES (1, 'a', 0)");
    // A second BeginTrans opens a level inside the first. The Rollback below takes back row 2 and
    // table u but leaves row 1 pending in the outer level.
    db.BeginTrans();
    db.Execute("INSERT INTO t VALUES (2, 'b', 0)");
    db.Execute("CREATE TABLE u (a LONG)");
    db.Rollback();
    EXPECT_FALSE(db.HasTableDef("u"));
    db.BeginTrans();
    db.Execute("INSERT INTO t VALUES (3, 'c', 0)");
    // This commit only joins row 3 to the outer level; the next one ends the transaction and
    // brings the depth to 0.
    db.CommitTrans();
    db.CommitTrans();
    EXPECT_EQ(0, db.GetTransactionDepth());
    EXPECT_EQ("1;3", Rows(db, "SELECT VnID FROM t ORDER BY VnID"));
    EXPECT_EQ(QlDaoException::NoTransaction, CodeOf([&] { db.CommitTrans(); }));
    {
        QlDaoTransaction scope(db);
        db.Execute("DELETE FROM t");
    }  // not committed: rolled back
    EXPECT_EQ("1;3", Rows(db, "SELECT VnID FROM t ORDER BY VnID"));
    // A table definition opened before a rolled-back change sees the table
    // as it is.
    QlDaoTableDef def(&db);
    def.Open("t");
    db.BeginTrans();
    def.CreateField("Extra", QlDaoFieldInfo::Long, 4);
    EXPECT_EQ(4, def.GetFieldCount());
    db.Rollback();
    // The definition must drop the field it showed inside the transaction and not answer from what
    // it remembered.
    EXPECT_EQ(3, def.GetFieldCount());
}

// Savepoints recur through statements kept prepared: many of them, a
// rollback among them, and again after the database was closed and opened.
TEST(QlDaoDatabase, RecurringSavepointsKeepTheirMeaning)
{
    TempDb file("savepoints");
    QlDaoDatabase db;
    db.Create(file.Name());
    MakeTable(db);
    for (int round = 0; round < 2; ++round) {
        db.BeginTrans();
        for (int id = 1; id <= 20; ++id) {
            // The outer BeginTrans is already open, so each scope is a savepoint that ends with
            // its turn of the loop.
            QlDaoTransaction scope(db);
            // Round 0 adds ids 1 to 20 and round 1 adds 101 to 120, so the rounds share no key.
            db.Execute(("INSERT INTO t VALUES (" + std::to_string(round * 100 + id) + ", 'a', 0)").c_str());
            if (id % 5 != 0)
                scope.Commit();
        }
        db.CommitTrans();
        EXPECT_EQ(0, db.GetTransactionDepth());
        // Ids divisible by 5 are rolled back, 4 of 20, which leaves 16 after the first round and
        // 32 after the second.
        EXPECT_EQ(16 * (round + 1), std::stoi(Rows(db, "SELECT COUNT(*) FROM t"))) << round;
        // Prepared statements belong to one connection, so the next round has to work with newly
        // prepared ones.
        db.Close();
        db.Open(file.Name());
    }
    // 5 was rolled back in the first round and 120 in the second; 119 was committed.
    EXPECT_EQ("0", Rows(db, "SELECT COUNT(*) FROM t WHERE VnID = 5 OR VnID = 120"));
    EXPECT_EQ("1", Rows(db, "SELECT COUNT(*) FROM t WHERE VnID = 119"));
    EXPECT_EQ(QlDaoException::NoTransaction, CodeOf([&] { db.CommitTrans(); }));
}

// Made when the program loads, before the list of open databases: it is
// destroyed after that list would be.
QlDaoDatabase daoDatabaseMadeAtLoad;

TEST(QlDaoDatabase, ADatabaseOfAStaticClosesAtExit)
{
    TempDb file("static");
    const QlString path = file.Name();
    EXPECT_EQ(0, InChild([&] {
        daoDatabaseMadeAtLoad.Create(path);
        if (!daoDatabaseMadeAtLoad.IsOpen())
            return 1;
        // Unlike the _exit in InChild this runs the exit cleanup with the database still open. A
        // crash there ends the child by a signal, and the parent sees -1 instead of 0.
        std::exit(0);  // runs the destructors of statics
        return 2;
    }));
}

TEST(QlDaoDatabase, TerminateLogsAndClosesWhatIsLeftOpen)
{
    TempDb file("terminate");
    QlDaoDatabase kept;
    kept.Create(file.Name());
    {
        // This one closes with its block, so Terminate must count one database and not two.
        QlDaoDatabase closed;
        closed.Open(file.Name());
    }
    QlLogFile& log = QlLogFile::GetInstance(true);
    // The memory log has to be open before Terminate, or there would be no record to look up.
    log.Open(QlLogFile::Memory);
    EXPECT_EQ(1, QlDaoDatabase::Terminate());
    EXPECT_FALSE(kept.IsOpen());
    EXPECT_EQ(0, QlDaoDatabase::Terminate());
    QlLogQueryDef query;
    query.m_strOperator = "=";
    query.m_nKind = QlLogQueryDef::ByResID;
    query.m_nResID = 36704;
    QlArray<QlLogItem> records;
    log.Query(query, records);
    ASSERT_EQ(1, Logged(36704));
    // Stops the test here when the query found nothing, since the next line reads the first
    // record.
    ASSERT_EQ(1, records.GetSize());
    EXPECT_NE(-1, records[0].m_strDescription.Find(file.path.c_str()));
    log.Close(true);
}

// Files the database refuses, each left as it was.
TEST(QlDaoDatabase, RefusesFilesThatAreNotItsOwn)
{
    TempDb file("badfiles");
    {
        QlDaoDatabase db;
        db.Create(file.Name());
        MakeTable(db);
        db.Execute("INSERT INTO t VALUES (1, 'a', 1)");
    }
    // Read after the block has closed the database, so these bytes are the complete file each case
    // starts from.
    const std::string good = ReadFile(file.path);
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Open(QlLogFile::Memory);
    log.SetFilterRepeat(0);
    struct Case {
        const char* what;
        std::string bytes;
        const char* tamper;  // SQL run on the good file with plain SQLite
        int code;
    };
    // The first two cases replace the bytes; the others start from the good file and make tables,
    // columns or indexes disagree with the catalogue.
    const Case cases[] = {
        {"text", "this is not a database at all, just some text in a file of its own" + std::string(600, 'x'), nullptr,
         QlDaoException::UnrecognizedFormat},
        {"truncated", good.substr(0, good.size() / 2), nullptr, QlDaoException::Corrupt},
        {"no catalogue", good, "DROP TABLE _DaoFields", QlDaoException::UnrecognizedFormat},
        {"table not in catalogue", good, "CREATE TABLE extra(a)", QlDaoException::Corrupt},
        {"field not in catalogue", good, "ALTER TABLE t ADD COLUMN b INTEGER", QlDaoException::Corrupt},
        {"table missing", good, "DROP TABLE t", QlDaoException::Corrupt},
        {"checks removed", good, "DELETE FROM _DaoFields WHERE Name = 'Name'", QlDaoException::Corrupt},
        {"index missing", good, "CREATE INDEX x ON t(Name)", QlDaoException::Corrupt},
    };
    for (const Case& c : cases) {
        // Writing the whole file again keeps the damage of one case out of the next.
        WriteFile(file.path, c.bytes);
        if (c.tamper) {
            ASSERT_TRUE(Tamper(file.path, c.tamper)) << c.what;
        }
        // Taken after the tampering, so the later comparison shows what the refused open did and
        // not what Tamper did.
        const std::string before = ReadFile(file.path);
        // The two ids are summed because a refusal may be logged under either; the sum must grow
        // by exactly one.
        const int records = Logged(36701) + Logged(36702);
        QlDaoDatabase db;
        const int code = CodeOf([&] { db.Open(file.Name()); });
        EXPECT_EQ(records + 1, Logged(36701) + Logged(36702)) << c.what;
        // Damage may be noticed early enough to count as an unknown format, so a case expecting
        // Corrupt accepts both codes; one expecting UnrecognizedFormat accepts no other.
        EXPECT_TRUE(code == c.code || (c.code == QlDaoException::Corrupt && code == QlDaoException::UnrecognizedFormat))
            << c.what << ": " << code;
        EXPECT_FALSE(db.IsOpen()) << c.what;
        EXPECT_EQ(before, ReadFile(file.path)) << c.what;
    }
    // A file only readable opens for reading, not for writing (checked by
    // an unprivileged child when the tests run with rights that ignore
    // file modes).
    WriteFile(file.path, good);
    ::chmod(file.path.c_str(), 0444);
    // The child gives 0 for success, 1 for a wrong outcome and 2 when the check cannot be made
    // here.
    const int result = InChild([&] {
        // Giving up root cannot be undone in a process, so it happens in the child and the parent
        // keeps its rights for the chmod that follows.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            return 2;
        // Checks that the file really is readable and not writable for this user; otherwise the
        // opens below would prove nothing.
        if (::access(file.path.c_str(), R_OK) != 0 || ::access(file.path.c_str(), W_OK) == 0)
            return 2;
        QlDaoDatabase db;
        if (CodeOf([&] { db.Open(file.Name()); }) != QlDaoException::CannotOpen)
            return 1;
        db.Open(file.Name(), false, true);
        return Rows(db, "SELECT * FROM t") == "1|a|1" ? 0 : 1;
    });
    ::chmod(file.path.c_str(), 0644);
    log.Close(true);
    // GTEST_SKIP returns from the test, so the file mode and the log are restored before it.
    if (result == 2)
        GTEST_SKIP() << "no unprivileged way to read the file";
    EXPECT_EQ(0, result);
}
