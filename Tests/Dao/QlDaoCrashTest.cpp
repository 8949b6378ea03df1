// A process killed at any write or sync of a script of definitions and
// inserts: reopening finds each statement done or not done, and the
// catalogue agreeing with SQLite's schema.
#include "Dao/DaoTestUtil.h"
#include "Dao/QlDaoFaultVfs.h"
#include "TestSize.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qel;
using namespace DaoTest;

namespace {

using Step = std::function<void(QlDaoDatabase&)>;

// Statements commit one by one; the transaction is one step of three inserts.
std::vector<Step> Script()
{
    return {
        [](QlDaoDatabase& db) { db.Execute("CREATE TABLE A (VnID LONG PRIMARY KEY, Name TEXT(20))"); },
        [](QlDaoDatabase& db) { db.Execute("INSERT INTO A VALUES (1, 'one')"); },
        [](QlDaoDatabase& db) {
            QlDaoTableDef def(&db);
            def.Open("A");
            def.CreateField("Extra", QlDaoFieldInfo::Long, 4);
        },
        [](QlDaoDatabase& db) { db.Execute("INSERT INTO A VALUES (2, 'two', 5)"); },
        [](QlDaoDatabase& db) { db.Execute("CREATE INDEX ByName ON A (Name)"); },
        [](QlDaoDatabase& db) {
            QlDaoTableDef def(&db);
            def.Create("B");
            QlDaoFieldInfo counter;
            counter.name = "Serial";
            counter.type = QlDaoFieldInfo::Long;
            counter.attributes = QlDaoFieldInfo::AutoIncrField;
            def.CreateField(counter);
            QlDaoFieldInfo label;
            label.name = "Label";
            label.type = QlDaoFieldInfo::Text;
            label.size = 10;
            label.required = true;
            label.defaultValue = "\"none\"";
            def.CreateField(label);
            def.Append();
        },
        [](QlDaoDatabase& db) {
            QlDaoTransaction bulk(db);
            for (int i = 0; i < 3; ++i)
                db.Execute("INSERT INTO B (Label) VALUES ('bulk')");
            bulk.Commit();
        },
        [](QlDaoDatabase& db) { db.Execute("ALTER TABLE A DROP COLUMN Extra"); },
        [](QlDaoDatabase& db) {
            QlDaoTableDef def(&db);
            def.Open("B");
            def.SetName("C");
        },
        [](QlDaoDatabase& db) { db.Execute("DROP INDEX ByName ON A"); },
        [](QlDaoDatabase& db) { db.Execute("INSERT INTO C (Label) VALUES ('last')"); },
        [](QlDaoDatabase& db) { db.Execute("DROP TABLE A"); },
    };
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every table with its fields, indexes and rows.
std::string Dump(QlDaoDatabase& db)
{
    std::string s;
    for (int t = 0; t < db.GetTableDefCount(); ++t) {
        QlDaoTableDefInfo info;
        db.GetTableDefInfo(t, info);
        QlDaoTableDef def(&db);
        def.Open(info.name);
        s += std::string("table ") + info.name.Cstr() + ":";
        for (int i = 0; i < def.GetFieldCount(); ++i) {
            QlDaoFieldInfo f;
            def.GetFieldInfo(i, f);
            s += std::string(" ") + f.name.Cstr() + "/" + std::to_string(f.type);
        }
        for (int i = 0; i < def.GetIndexCount(); ++i) {
            QlDaoIndexInfo x;
            def.GetIndexInfo(i, x);
            s += std::string(" index ") + x.name.Cstr();
        }
        s += " rows " + Rows(db, (std::string("SELECT * FROM [") + info.name.Cstr() + "] ORDER BY 1").c_str()) + "\n";
    }
    return s;
}

// Runs the steps in processes forked from a small process of its own: made
// before the test grows, it forks quickly.
class Runner {
public:
    Runner(const std::vector<Step>& script, const std::string& path)
    {
        int requests[2], replies[2];
        if (::pipe(requests) != 0 || ::pipe(replies) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(requests[1]);
            ::close(replies[0]);
            Serve(script, path, requests[0], replies[1]);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        m_requests = requests[1];
        m_replies = replies[0];
    }
    ~Runner()
    {
        const long long quit[2] = {-1, -1};
        if (m_pid > 0 && ::write(m_requests, quit, sizeof quit) == sizeof quit)
            ::waitpid(m_pid, nullptr, 0);
        ::close(m_requests);
        ::close(m_replies);
    }
    // Step k killed at its write or sync killAt: the exit code (0 done,
    // 3 killed, 1 failed), -1 when the runner is gone.
    int Run(size_t k, long long killAt)
    {
        const long long request[2] = {static_cast<long long>(k), killAt};
        int code = -1;
        if (::write(m_requests, request, sizeof request) != sizeof request ||
            ::read(m_replies, &code, sizeof code) != sizeof code)
            return -1;
        return code;
    }

private:
    [[noreturn]] static void Serve(const std::vector<Step>& script, const std::string& path, int in, int out)
    {
        long long request[2];
        while (::read(in, request, sizeof request) == sizeof request && request[0] >= 0) {
            const pid_t child = ::fork();
            if (child == 0) {
                QlDaoFaultVfs::Install(request[1], true);
                try {
                    QlDaoDatabase db;
                    db.Open(path.c_str());
                    script[size_t(request[0])](db);
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (::write(out, &code, sizeof code) != sizeof code)
                break;
        }
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_requests = -1;
    int m_replies = -1;
};

}  // namespace

TEST(QlDaoCrash, EveryStatementIsDoneOrNotDone)
{
    TempDb file("crash", true);
    const std::vector<Step> script = Script();
    Runner runner(script, file.path);
    // The file and its contents after each number of steps.
    std::vector<std::string> files, states;
    {
        QlDaoDatabase db;
        db.Create(file.Name());
        db.Close();
        for (size_t k = 0;; ++k) {
            files.push_back(ReadAll(file.path));
            db.Open(file.Name());
            states.push_back(Dump(db));
            if (k == script.size())
                break;
            script[k](db);
            db.Close();
        }
    }
    // Each step from the file before it, killed at each of its writes and
    // syncs in turn, until it runs to its end (the everyday run: every
    // stride-th write, then each write of the last stride).
    const long long stride = QlTest::KillStride();
    int killed = 0;
    for (size_t k = 0; k < script.size(); ++k) {
        // Killed at write killAt: whether the step ran to its end.
        const auto once = [&](long long killAt) {
            file.Remove();
            WriteAll(file.path, files[k]);
            const int code = runner.Run(k, killAt);
            EXPECT_TRUE(code == 0 || code == 3) << "step " << k << ": exit " << code << " at write " << killAt;
            QlDaoDatabase db;
            std::string state;
            const int error = CodeOf([&] {
                db.Open(file.Name());
                state = Dump(db);
            });
            EXPECT_EQ(0, error) << "step " << k << " killed at write " << killAt;
            if (code == 0) {
                EXPECT_EQ(states[k + 1], state) << "step " << k;
                return true;
            }
            EXPECT_TRUE(state == states[k] || state == states[k + 1])
                << "step " << k << " killed at write " << killAt << ":\n" << state;
            ++killed;
            return false;
        };
        long long killAt = 0;
        while (!once(killAt) && !HasFailure())
            killAt += stride;
        ASSERT_FALSE(HasFailure());
        const int sampled = killed;
        for (long long m = killAt - stride + 1; m > 0 && m < killAt; ++m)
            once(m);
        killed = sampled;
        ASSERT_FALSE(HasFailure());
    }
    // Each step writes and syncs at least twice.
    EXPECT_GE(killed * stride, 2 * (long long)script.size());
}
