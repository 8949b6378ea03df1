// Arbitrary sequences of recordset calls (moves, seeks, finds, edits,
// deletes, transactions, changes made around the recordsets) on one small
// table through a dynaset, a table-type recordset and a snapshot at once.
// Every call works or throws the layer's exception, and what the
// recordsets show keeps agreeing with the table: the table-type recordset
// counts its rows, a dynaset's current row read again holds the table's
// values.
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoStatement.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

// Runs the input bytes as a script of recordset calls against one table, refilled with eight rows
// for each input. The database and the prepared statements are created on first use and kept for
// the whole process. Step turns bytes into one call, and Check then compares the recordsets with
// direct queries on the same database. An exception from a step is an accepted outcome, but one
// from a check, or a mismatch, traps.
QlDaoDatabase& Database()
{
    static QlDaoDatabase* db = [] {
        // The process id keeps fuzzers running in parallel on separate files; a leftover under a
        // reused id is removed first.
        const std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                 "/dao_recordset_fuzz_" + std::to_string(::getpid()) + ".kdd";
        std::remove(path.c_str());
        QlDaoDatabase* d = new QlDaoDatabase;
        d->Create(path.c_str());
        d->Execute("CREATE TABLE t (VnID LONG, Name TEXT(8), Value DOUBLE, CONSTRAINT VnID_Index PRIMARY KEY (VnID))");
        d->Execute("CREATE INDEX Name_Index ON t (Name DESC, Value)");
        return d;
    }();
    return *db;
}

// The statements of the checks and of the table's rows, prepared once.
struct Statements {
    QlDaoStatement count, name, insert;
};

Statements& Prepared()
{
    static Statements* statements = [] {
        auto* s = new Statements;
        s->count.Prepare(Database(), "SELECT Count(*) FROM t");
        s->name.Prepare(Database(), "SELECT Name FROM t WHERE VnID = ?");
        s->insert.Prepare(Database(), "INSERT INTO t VALUES (?, ?, ?)");
        return s;
    }();
    return *statements;
}

long long Count()
{
    // Reset on both sides starts the count afresh and leaves no half-read statement behind.
    // Without a row the result is -1, which no real count equals.
    QlDaoStatement& s = Prepared().count;
    s.Reset();
    const long long n = s.Step() ? s.GetValue(0).GetInteger() : -1;
    s.Reset();
    return n;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_at < m_size; }
    // Past the end this yields 0, so a step begun on the last byte still gets its arguments.
    int Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int Small(int n) { return Byte() % n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The last filter lacks its right operand, to exercise the error path. Step's Small(6) must match
// the number of entries.
const char* const kFilters[] = {"Value > 3", "Name = 'B'", "VnID IN (2, 5, 7)", "Name LIKE '*a*' OR Value IS NULL",
                                "NOT (VnID < 4)", "Value >"};
const char* const kIndexes[] = {"", "VnID_Index", "name_index"};
const char* const kComparisons[] = {"=", "<", "<=", ">", ">="};

QlDaoVariant Value(Input& in)
{
    switch (in.Small(6)) {
    case 0: return QlDaoVariant::Null();
    case 1: return QlDaoVariant(in.Small(12));
    // Lengths run from 1 to 10, so some exceed the TEXT(8) of Name.
    case 2: return QlDaoVariant(QlString(char('a' + in.Small(4)), 1 + in.Small(10)));
    case 3: return QlDaoVariant(in.Small(100) / 7.0);
    case 4: return QlDaoVariant("");
    default: return QlDaoVariant(std::to_string(in.Small(12)).c_str());
    }
}

// The first byte picks the recordset, the second the call, later ones its arguments: 1, 6, 3 is
// SeekRowId(3) on the table-type recordset.
void Step(QlDaoDatabase& db, QlDaoRecordset* sets[3], Input& in)
{
    QlDaoRecordset& rs = *sets[in.Small(3)];
    switch (in.Small(22)) {
    case 0: rs.MoveFirst(); break;
    case 1: rs.MoveLast(); break;
    case 2: rs.MoveNext(); break;
    case 3: rs.MovePrev(); break;
    // The cast makes backward moves possible: byte 255 moves by -1.
    case 4: rs.Move(static_cast<int8_t>(in.Byte())); break;
    case 5: rs.Move(in.Small(2) ? INT64_MAX : INT64_MIN); break;
    case 6: rs.SeekRowId(in.Small(12)); break;
    case 7: rs.Seek(kComparisons[in.Small(5)], Value(in)); break;
    case 8: rs.SetCurrentIndex(kIndexes[in.Small(3)]); break;
    case 9: {
        const char* filter = kFilters[in.Small(6)];
        switch (in.Small(4)) {
        case 0: rs.FindFirst(filter); break;
        case 1: rs.FindLast(filter); break;
        case 2: rs.FindNext(filter); break;
        default: rs.FindPrev(filter); break;
        }
        break;
    }
    case 10: rs.AddNew(); break;
    case 11: rs.Edit(); break;
    case 12: rs.SetFieldValue(in.Small(4), Value(in)); break;
    // Columns are 0 to 2, so index 3 tries one that does not exist.
    case 13: rs.Update(); break;
    case 14: rs.CancelUpdate(); break;
    case 15: rs.Delete(); break;
    case 16: db.BeginTrans(); break;
    case 17: db.CommitTrans(); break;
    case 18: db.Rollback(); break;
    case 19: rs.Requery(); break;
    case 20: {
        // Changes the table behind the recordsets. Ids 0 to 11 cover both seeded rows (1 to 8) and
        // absent ones.
        QlArray<QlDaoVariant> id;
        id.Add(QlDaoVariant(in.Small(12)));
        db.Execute(in.Small(2) ? "DELETE FROM t WHERE VnID = ?" : "INSERT INTO t (VnID, Name) VALUES (?, 'x')", id);
        break;
    }
    default: rs.GetFieldValue(in.Small(4)); break;
    }
}

void Check(QlDaoRecordset& dynaset, QlDaoRecordset& table)
{
    if (table.GetRecordCount() != Count())
        __builtin_trap();
    // Only a dynaset on a live row with no edit pending can be compared with the stored values.
    if (dynaset.GetEditMode() != QlDaoRecordset::EditNone || dynaset.IsBOF() || dynaset.IsEOF() ||
        dynaset.IsDeleted())
        return;
    // Reads the current row again, since another recordset or a direct statement may have changed
    // it; this can reveal that it is gone, hence the second IsDeleted test.
    dynaset.Move(0);
    if (dynaset.IsDeleted())
        return;
    QlDaoStatement& row = Prepared().name;
    row.Reset();
    // Relies on the row id being equal to VnID in this table.
    row.Bind(0, QlDaoVariant(dynaset.GetRowId()));
    const bool same = row.Step() && row.GetValue(0) == dynaset.GetFieldValue("Name");
    row.Reset();
    if (!same)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QlDaoDatabase& db = Database();
    db.BeginTrans();
    db.Execute("DELETE FROM t");
    QlDaoStatement& insert = Prepared().insert;
    // Row 3 is (3, 'a', 2.25). Row 1 has Value 0.75, so the dynaset's Value > 1 leaves it out.
    for (int i = 1; i <= 8; ++i) {
        insert.Reset();
        insert.Bind(0, QlDaoVariant(i));
        insert.Bind(1, QlDaoVariant(QlString(char('a' + i % 3), 1)));
        insert.Bind(2, QlDaoVariant(i * 0.75));
        insert.Step();
    }
    insert.Reset();
    db.CommitTrans();
    {
        // The enclosing block destroys the recordsets before the rollback loop runs.
        QlDaoRecordset dynaset(&db), table(&db), snapshot(&db);
        dynaset.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t WHERE Value > 1 ORDER BY Name, VnID DESC");
        table.Open(QlDaoRecordset::Table, "t");
        snapshot.Open(QlDaoRecordset::Snapshot, "t");
        QlDaoRecordset* sets[3] = {&dynaset, &table, &snapshot};
        Input in(data, size);
        // The cap of 200 steps bounds the time a long input can take.
        for (int steps = 0; in.More() && steps < 200; ++steps) {
            try {
                Step(db, sets, in);
            } catch (const QlDaoException&) {
            }
            if (!dynaset.IsOpen() || !table.IsOpen())
                continue;  // a Requery that failed
            try {
                Check(dynaset, table);
            } catch (const QlDaoException& e) {
                std::fprintf(stderr, "check failed: %d %s\n", e.GetCode(), e.GetText().Cstr());
                __builtin_trap();
            }
        }
    }
    // Steps may leave several transactions open; all are undone so that the next input starts at
    // depth zero.
    while (db.GetTransactionDepth() > 0)
        db.Rollback();
    return 0;
}
