// The log's dataset mode over each provider at hand: the memory engine and
// the temporary workspace. A log object of the test's own writes into the
// dataset; the process's log keeps the engine's records in memory.
#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Base/QlThread.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlLogDataset.h"
#include "Geometry/GeometryTestLog.h"
#include "ServicesTestKit.h"
#include "../KdbTestSource.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace Qel;
using namespace ServicesTest;

// Exercises a QlLogFile opened on a dataset: which data sources it accepts, how a record becomes a
// row, which thread writes and when, and what happens to a batch the dataset refuses.
// LogDatasetTest repeats its tests on three providers, LogThreadTest uses a source that notes
// threads and can log records itself, and LogBatchTest uses memory datasets told to fail. The
// flush interval is shared by the whole process, so each fixture saves it, sets its own, and
// restores it after closing its log. Rows are read back from the dataset, while refusals are
// looked up in the process's log under id 24182.
const std::vector<std::string> kLogFields = {"LogDateTime", "LogTimeSpan", "LogLevel",    "LogDescription",
                                             "LogThreadID", "LogResID",    "LogCodeFile", "LogCodeLine"};
// Only the start of the code file is compared with this, so an extension after it does not matter.
const char kEngineSource[] = "Src/Engine/QlLogDataset";

// One provider the dataset mode runs on.
struct LogProvider {
    const char* name;
    DataSourcePtr (*make)();
    // Closes and opens the store again; null when the provider keeps
    // nothing across that.
    bool (*reopen)(QlDataSource&);
    // The attribute tables keep fields as the database layer does: a date
    // takes 8 bytes and only texts carry the zero-length flag.
    bool layerFields = false;
};

// A file database made afresh in a folder of its own.
std::string g_kdbServer;
DataSourcePtr MakeFileDatabase()
{
    // A writable array, because mkdtemp puts the name it chose in place of the X's. Each call
    // thereby gets a new folder and an empty database.
    char dir[] = "/tmp/qllogkdbXXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    g_kdbServer = std::string(dir) + "/log.kdb";
    return DataSourcePtr(KdbTestSource::Connect(g_kdbServer, true));
}

// The same object is closed and opened. The caller looks its dataset up by name again afterwards
// instead of keeping a pointer from before.
bool ReopenFileDatabase(QlDataSource& ds)
{
    ds.Close();
    return ds.Open() != 0;
}

// GoogleTest prints a parameter with this when it reports a test; without it the struct would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const LogProvider& p) { return os << p.name; }

QlString Utf8(const char* text)
{
    QlString s(text);
    s.SetCharset(QlTextCodec::UTF8Charset);
    return s;
}

// Goes through Utf8 first so that the conversion starts from the charset the bytes are really in.
// A failed conversion is reported as a test failure, but the string is still returned.
QlString InCharset(const char* utf8, int charset)
{
    QlString s = Utf8(utf8);
    EXPECT_TRUE(s.ChangeCharset(charset));
    return s;
}

std::string Repeat(const char* text, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += text;
    return s;
}

// Comparing wide strings compares characters, so the charset in which a provider gives its text
// back does not matter.
std::wstring WideOf(const char* utf8) { return Wide(Utf8(utf8)); }

// Every record is written at once unless a test says otherwise; the batches
// have tests of their own.
class LogDatasetTest : public GeometryTest::LoggedTest, public ::testing::WithParamInterface<LogProvider> {
protected:
    // The interval is read before it is changed, so that TearDown can put the old one back. The
    // repeat filter is turned off because tests log the same text many times over, such as ten
    // records reading "worker".
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_interval = GetLogFlushInterval();
        SetLogFlushInterval(0);
        m_log.SetFilterRepeat(0);
    }
    // The data source of a test is a local of its body and is already gone when this runs, so a
    // log left open there is closed without its data source. Closing comes before the interval is
    // restored, so that a log still open works under the test's interval to its end.
    void TearDown() override
    {
        m_log.Close(1);
        SetLogFlushInterval(m_interval);
        LoggedTest::TearDown();
    }
    // Closed, with the settings of a new log and no repeat filter.
    void CloseLog()
    {
        m_log.Close(1);
        m_log.SetFilterRepeat(0);
    }

    // A failed expectation here does not end the test, and the pointer may be null, for instance
    // when no folder could be made. Tests that go on to dereference it assert it themselves.
    DataSourcePtr Make()
    {
        DataSourcePtr ds = GetParam().make();
        EXPECT_TRUE(ds && ds->IsOpen());
        return ds;
    }
    void Record(QlLogFile::LogLevelType level, int id, const QlString& text, const char* file = "Src/Test/Case",
                int line = 7)
    {
        m_log.RecordLog(level, id, text, file, line);
    }
    // The records of the test's log as it kept them, oldest first.
    std::vector<QlLogItem> Kept()
    {
        // Asks for records whose id differs from 0, which matches all that these tests log, since
        // they use no id 0.
        QlLogQueryDef def;
        def.m_strOperator = "!=";
        def.m_nResID = 0;
        QlArray<QlLogItem> items;
        m_log.Query(def, items);
        return std::vector<QlLogItem>(items.begin(), items.end());
    }
    // Counts the refusals in the process's log and checks the level and source of each on the way.
    // The log is not emptied, so a test that refuses repeatedly compares the count before and
    // after.
    static int Refusals()
    {
        int n = 0;
        for (const QlLogItem& item : Records())
            if (item.m_nResID == 24182) {
                EXPECT_EQ(item.m_level, QlLogFile::LogError);
                EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()).rfind(kEngineSource, 0), 0u);
                ++n;
            }
        return n;
    }

    QlLogFile m_log;
    int m_interval = 0;
};

// The ids come in the order of the rows, so comparing them checks the order of writing as well as
// what was written.
std::vector<int> LogDatasetTestIds(QlDatasetVector& dataset)
{
    std::vector<int> ids;
    for (const Row& row : Rows(dataset, {"LogResID"}))
        ids.push_back(row.at("LogResID").ToInt());
    return ids;
}

// ---- Opening --------------------------------------------------------------------

struct OpenCase {
    const char* what;
    // Prepares the data source; false when the provider cannot hold the case.
    bool (*prepare)(QlDataSource&);
    bool opens;
    std::vector<std::string> fields;  // of "Log" afterwards, when it opens
};

// The two fields already there keep their places, and the six missing ones follow in the order of
// kLogFields.
const std::vector<std::string> kPartialThenRest = {"LogLevel",    "LogResID",    "LogDateTime", "LogTimeSpan",
                                                   "LogDescription", "LogThreadID", "LogCodeFile", "LogCodeLine"};

// An existing table is completed when its fields agree and refused when one has another type, as
// with LogLevel as Int32. A dataset under another name has no influence. A source that is closed
// or read-only, a name held by a raster or link table, and a dataset that does not open are
// refused too.
const OpenCase kOpenCases[] = {
    {"no dataset of the name", [](QlDataSource&) { return true; }, true, kLogFields},
    {"a dataset with LogLevel and LogResID",
     [](QlDataSource& ds) {
         QlDatasetVector* d = NewDataset(ds, "Log", QlDataset::Tabular);
         return d && d->CreateField("LogLevel", QlFieldInfo::Text, 10, 0) && d->CreateField("LogResID", QlFieldInfo::Int32, 4, 0);
     },
     true, kPartialThenRest},
    {"a dataset of another name", [](QlDataSource& ds) { return NewDataset(ds, "Other", QlDataset::Point) != nullptr; },
     true, kLogFields},
    {"a closed data source",
     [](QlDataSource& ds) {
         ds.Close();
         return true;
     },
     false, {}},
    {"a read-only data source",
     [](QlDataSource& ds) {
         // Set on a source that is already open, so the log has to look at the flag itself and
         // cannot rely on the open having failed.
         ds.GetConnectionInfo().m_bReadOnly = 1;
         return true;
     },
     false, {}},
    {"LogLevel of another type",
     [](QlDataSource& ds) {
         QlDatasetVector* d = NewDataset(ds, "Log", QlDataset::Tabular);
         return d && d->CreateField("LogLevel", QlFieldInfo::Int32, 4, 0);
     },
     false, {}},
    {"a raster of the name",
     [](QlDataSource& ds) {
         QlDatasetRasterInfo info;
         info.m_strName = "Log";
         info.m_nWidth = info.m_nHeight = 4;
         return ds.CreateDatasetRaster(info) != nullptr;
     },
     false, {}},
    {"a link table of the name", [](QlDataSource& ds) { return NewDataset(ds, "Log", QlDataset::LinkTable) != nullptr; },
     false, {}},
    {"a dataset of the name that does not open",
     [](QlDataSource& ds) {
         // For a source that is not a MemoryDataSource the cast gives null, the lambda returns
         // false, and the case is skipped.
         auto* memory = dynamic_cast<MemoryEngine::MemoryDataSource*>(&ds);
         MemoryEngine::MemoryDataset* d = memory ? memory->CreateMemoryDataset("Log", QlDataset::Tabular) : nullptr;
         if (d)
             d->SetFailOpen(true);
         return d != nullptr;
     },
     false, {}},
};

TEST_P(LogDatasetTest, OpenCreatesCompletesOrRefusesTheDataset)
{
    int held = 0;
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        DataSourcePtr ds = Make();
        ASSERT_TRUE(ds);
        if (!c.prepare(*ds))
            continue;  // the provider has no such dataset
        ++held;
        // The process's log keeps the refusals of earlier rows, so only the difference tells what
        // this row added: 1 for a refusal, 0 otherwise.
        const int before = Refusals();
        EXPECT_EQ(m_log.Open(ds.get(), "Log") != 0, c.opens);
        EXPECT_EQ(m_log.IsOpen() != 0, c.opens);
        EXPECT_EQ(Refusals() - before, c.opens ? 0 : 1);
        if (c.opens) {
            QlDatasetVector* log = VectorOf(*ds, "Log");
            ASSERT_TRUE(log);
            EXPECT_EQ(log->GetType(), QlDataset::Tabular);
            EXPECT_EQ(FieldNames(*log), c.fields);
        }
        // Closed while ds still exists; the next row opens the same log object on a new data
        // source.
        CloseLog();
    }
    // Skipped rows pass unnoticed, so at least five of the nine must have run for the test to mean
    // anything.
    EXPECT_GE(held, 5);
}

// The fields made when the engine loaded, as the new dataset has them.
TEST_P(LogDatasetTest, NewDatasetHasTheEightFieldsOfTheList)
{
    DataSourcePtr ds = Make();
    ASSERT_TRUE(m_log.Open(ds.get(), "log"));
    const QlFieldInfos fields = Fields(*VectorOf(*ds, "log"));
    const QlFieldInfo::FieldType types[] = {QlFieldInfo::Date,  QlFieldInfo::Int32, QlFieldInfo::Text,
                                            QlFieldInfo::Text,  QlFieldInfo::Int32, QlFieldInfo::Int32,
                                            QlFieldInfo::Text,  QlFieldInfo::Int32};
    // The 100 of LogDescription and the 80 of LogCodeFile are the lengths at which the cases of
    // WriteCases expect their texts to be cut.
    const int sizes[] = {16, 4, 10, 100, 4, 4, 80, 4};
    ASSERT_EQ(fields.GetSize(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(kLogFields[i]);
        EXPECT_EQ(fields[i].m_strName.Cstr(), kLogFields[i]);
        EXPECT_EQ(fields[i].m_nType, types[i]);
        const bool layer = GetParam().layerFields;
        EXPECT_EQ(fields[i].m_nSize, layer && types[i] == QlFieldInfo::Date ? 8 : sizes[i]);
        EXPECT_EQ(fields[i].m_nAttributes, 0);
        EXPECT_EQ(fields[i].m_bRequired, 0);
        // On the provider with layer fields the flag is checked for texts alone, since its other
        // types do not carry it.
        if (!layer || types[i] == QlFieldInfo::Text) {
            EXPECT_EQ(fields[i].m_bAllowZeroLength, 1);
        }
        EXPECT_TRUE(fields[i].m_strDefaultValue.IsEmpty());
        EXPECT_TRUE(fields[i].m_strIndexMark.IsEmpty());
    }
}

// ---- Writing --------------------------------------------------------------------

struct WriteCase {
    const char* what;
    QlLogFile::LogLevelType level;
    int id;
    QlString text;
    std::string codeFile;
    int datasetCharset;  // 0: the dataset as the log makes it
    const char* level_;
    std::wstring stored;
    std::string storedFile;
};

// Lengths count characters, not bytes: 60 repeats of a two-character text are 120 characters, of
// which 50 repeats, or 100 characters, remain, while 30 repeats fit whole. In a charset without
// them each of the two characters becomes one question mark. A level outside the named ones is
// stored as "unknown". As a function this runs within the test, so a failed conversion is reported
// there.
std::vector<WriteCase> WriteCases()
{
    // 4 + 86 = 90 characters, ten more than LogCodeFile holds, so the first 80 are expected.
    const std::string longFile = "Src/" + std::string(86, 'f');
    return {
        {"an error record", QlLogFile::LogError, 24452, "No data provider is registered for the engine type.",
         "Src/Engine/QlDataSourceManager", 0, "error", L"No data provider is registered for the engine type.",
         "Src/Engine/QlDataSourceManager"},
        {"a level without a name", QlLogFile::LogLevelType(250), 9, "x", "Src/A", 0, "unknown", L"x", "Src/A"},
        {"a text longer than the field", QlLogFile::LogWarning, 9, QlString(std::string(150, 'a')), "Src/A", 0,
         "warning", std::wstring(100, L'a'), "Src/A"},
        {"multibyte characters that fit", QlLogFile::LogInfo, 9, InCharset(Repeat("日志", 30).c_str(), 1), "Src/A", 0,
         "info", WideOf(Repeat("日志", 30).c_str()), "Src/A"},
        {"multibyte characters cut by characters", QlLogFile::LogInfo, 9, InCharset(Repeat("日志", 60).c_str(), 1),
         "Src/A", 0, "info", WideOf(Repeat("日志", 50).c_str()), "Src/A"},
        {"a text in another charset", QlLogFile::LogInfo, 9, Utf8("日志 ok"), "Src/A", 0, "info", WideOf("日志 ok"),
         "Src/A"},
        {"characters the dataset's charset lacks", QlLogFile::LogInfo, 9, Utf8("日志 ok"), "Src/A",
         QlTextCodec::EastEuropeCharset, "info", L"?? ok", "Src/A"},
        {"a source path longer than the field", QlLogFile::LogError, 9, "x", longFile, 0, "error", L"x",
         longFile.substr(0, 80)},
    };
}

TEST_P(LogDatasetTest, RecordIsStoredWithEveryValueOfTheItem)
{
    for (const WriteCase& c : WriteCases()) {
        SCOPED_TRACE(c.what);
        DataSourcePtr ds = Make();
        if (c.datasetCharset) {
            // Made beforehand without any fields, so that the log adds its own to a dataset whose
            // charset is already set and must convert the text to it.
            QlDatasetVector* d = NewDataset(*ds, "Log", QlDataset::Tabular);
            ASSERT_TRUE(d);
            d->SetCharset(static_cast<QlTextCodec::Charset>(c.datasetCharset));
        }
        ASSERT_TRUE(m_log.Open(ds.get(), "Log"));
        Record(c.level, c.id, c.text, c.codeFile.c_str(), 4321);
        // The test cannot know the time and time span given to the record, so it takes them from
        // the item the log kept and compares the row with that.
        const std::vector<QlLogItem> kept = Kept();
        ASSERT_EQ(kept.size(), 1u);
        const std::vector<Row> rows = Rows(*VectorOf(*ds, "Log"), kLogFields);
        ASSERT_EQ(rows.size(), 1u);
        Row row = rows[0];
        EXPECT_EQ(row["LogResID"].ToInt(), c.id);
        EXPECT_STREQ(row["LogLevel"].ToString().Cstr(), c.level_);
        EXPECT_EQ(Wide(row["LogDescription"].ToString()), c.stored);
        EXPECT_STREQ(row["LogCodeFile"].ToString().Cstr(), c.storedFile.c_str());
        EXPECT_EQ(row["LogCodeLine"].ToInt(), 4321);
        // The date is counted in days, so 1.0 / 86400 allows a difference of one second for a
        // store that keeps less precise times.
        EXPECT_NEAR(row["LogDateTime"].ToDouble(), kept[0].m_time.GetTime(), 1.0 / 86400);
        EXPECT_EQ(row["LogTimeSpan"].ToInt(), kept[0].m_nTimeSpan);
        EXPECT_EQ(row["LogThreadID"].ToInt(), static_cast<int>(QlThread::GetCurrentThreadId()));
        CloseLog();
    }
}

TEST_P(LogDatasetTest, RecordsGoNowhereAfterTheDataSourceIsDeleted)
{
    // The process's own log is used because the QL_LOG macros write there.
    QlLogFile& log = QlLogFile::GetInstance(true);
    DataSourcePtr ds = Make();
    ASSERT_TRUE(log.Open(ds.get(), "Log"));
    log.SetFilterRepeat(0);
    QL_LOG_TEXT(LogError, 24452, "before");
    EXPECT_EQ(Rows(*VectorOf(*ds, "Log"), kLogFields).size(), 1u);
    // Deletes the data source under an open log. The log still counts as open, but neither the
    // records that follow nor the close may touch the dataset that is gone.
    ds.reset();
    EXPECT_TRUE(log.IsOpen());
    QL_LOG_TEXT(LogError, 24452, "after");
    QL_LOG(LogWarning, 24155);
    log.Close(1);
    EXPECT_FALSE(log.IsOpen());
}

TEST_P(LogDatasetTest, RecordsAreThereAfterTheStoreIsOpenedAgain)
{
    if (!GetParam().reopen)
        GTEST_SKIP() << GetParam().name << " keeps no store across a reopen";
    DataSourcePtr ds = Make();
    ASSERT_TRUE(m_log.Open(ds.get(), "Log"));
    Record(QlLogFile::LogError, 24452, "kept");
    // Closing the log first makes it let go of its dataset before the store beneath is closed.
    m_log.Close(1);
    ASSERT_TRUE(GetParam().reopen(*ds));
    const std::vector<Row> rows = Rows(*VectorOf(*ds, "Log"), kLogFields);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("LogResID").ToInt(), 24452);
}

// A record logged on another thread is queued, and the opening thread's next record writes the
// queue before itself. That gives 1000 to 1009 and then 2000, eleven rows. A record queued after
// that has no later record to carry it, so the close writes it as the twelfth.
TEST_P(LogDatasetTest, RecordsOfOtherThreadsWaitForTheOpeningThread)
{
    DataSourcePtr ds = Make();
    ASSERT_TRUE(m_log.Open(ds.get(), "Log"));
    std::thread worker([this] {
        for (int i = 0; i < 10; ++i)
            Record(QlLogFile::LogInfo, 1000 + i, "worker");
    });
    // Joined before the owner logs, so the ten records are certain to be waiting by then.
    worker.join();
    QlDatasetVector& log = *VectorOf(*ds, "Log");
    EXPECT_TRUE(Rows(log, kLogFields).empty());
    Record(QlLogFile::LogInfo, 2000, "owner");
    std::vector<Row> rows = Rows(log, kLogFields);
    ASSERT_EQ(rows.size(), 11u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(rows[i]["LogResID"].ToInt(), 1000 + i);
    EXPECT_EQ(rows[10]["LogResID"].ToInt(), 2000);
    // Waiting at close: written then.
    std::thread([this] { Record(QlLogFile::LogInfo, 3000, "late"); }).join();
    m_log.Close(1);
    rows = Rows(log, kLogFields);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[11]["LogResID"].ToInt(), 3000);
}

// Records wait for their batch; each trigger writes all that wait, in order.
TEST_P(LogDatasetTest, WaitingRecordsAreWrittenAtEachTrigger)
{
    // With a negative interval the passing of time triggers nothing, so records 1 and 2 stay
    // waiting until a flush is asked for.
    SetLogFlushInterval(-1);
    DataSourcePtr ds = Make();
    ASSERT_TRUE(m_log.Open(ds.get(), "Log"));
    QlDatasetVector& log = *VectorOf(*ds, "Log");
    using Ids = std::vector<int>;
    Record(QlLogFile::LogInfo, 1, "a");
    Record(QlLogFile::LogInfo, 2, "b");
    EXPECT_EQ(LogDatasetTestIds(log), Ids{});
    // Asked to: only the opening thread writes.
    std::thread([&ds] { EXPECT_FALSE(FlushLogDataset(ds.get(), "Log")); }).join();
    // The name has to be that of the log's dataset, though case does not count: "Other" writes
    // nothing, while "log" below finds "Log".
    EXPECT_FALSE(FlushLogDataset(ds.get(), "Other"));
    EXPECT_EQ(LogDatasetTestIds(log), Ids{});
    EXPECT_TRUE(FlushLogDataset(ds.get(), "log"));
    EXPECT_EQ(LogDatasetTestIds(log), (Ids{1, 2}));
    // A record of another level goes with those before it.
    Record(QlLogFile::LogInfo, 3, "c");
    // The change from info to warning writes the waiting record 3 and this one together. Record 5
    // has the same level as 4 and therefore waits again.
    Record(QlLogFile::LogWarning, 4, "d");
    EXPECT_EQ(LogDatasetTestIds(log), (Ids{1, 2, 3, 4}));
    Record(QlLogFile::LogWarning, 5, "e");
    EXPECT_EQ(LogDatasetTestIds(log), (Ids{1, 2, 3, 4}));
    // The interval has passed since the last write.
    SetLogFlushInterval(0);
    Record(QlLogFile::LogWarning, 6, "f");
    EXPECT_EQ(LogDatasetTestIds(log), (Ids{1, 2, 3, 4, 5, 6}));
    // An hour in milliseconds. Record 6 was written a moment ago, so 7 and the other thread's 8
    // are far from due and stay for the close.
    SetLogFlushInterval(3600 * 1000);
    Record(QlLogFile::LogWarning, 7, "g");
    std::thread([this] { Record(QlLogFile::LogWarning, 8, "h"); }).join();
    EXPECT_EQ(LogDatasetTestIds(log), (Ids{1, 2, 3, 4, 5, 6}));
    // The close.
    m_log.Close(1);
    EXPECT_EQ(LogDatasetTestIds(log), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Refusals(), 0);
}

// A null reopen makes the test of reopening skip that provider. The last argument turns the
// provider's name into part of the test's name, so the names must consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Providers, LogDatasetTest,
                         ::testing::Values(LogProvider{"Memory", MakeMemory, nullptr},
                                           LogProvider{"Workspace", MakeWorkspace, nullptr},
                                           LogProvider{"FileDatabase", MakeFileDatabase, ReopenFileDatabase, true}),
                         [](const ::testing::TestParamInfo<LogProvider>& info) { return std::string(info.param.name); });

// ---- The opening thread and providers that log --------------------------------------

// A memory dataset that notes the threads of its calls and, when asked,
// logs a record of its own in every query.
class WatchedDataset : public MemoryEngine::MemoryDataset {
public:
    using MemoryDataset::MemoryDataset;
    unsigned char Open() override
    {
        Note();
        return MemoryDataset::Open();
    }
    QlRecordset* Query(const QlQueryDef& queryDef) override
    {
        Note();
        // Goes to the process's log, whichever log is writing. When that is the same log the
        // record arrives in the middle of its own write, and when it is another log the data
        // source is busy with the first.
        if (logs)
            QL_LOG_TEXT(LogError, 36804, "the provider logs");
        return MemoryDataset::Query(queryDef);
    }
    void Close() override
    {
        Note();
        MemoryDataset::Close();
    }
    // Returns a copy made under the lock, so a test can go through it while calls are still being
    // noted.
    std::vector<unsigned> Threads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads;
    }
    // Read without the lock, so tests change it only when no other thread is using the dataset.
    bool logs = false;

private:
    void Note()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_threads.push_back(QlThread::GetCurrentThreadId());
    }
    std::mutex m_lock;
    std::vector<unsigned> m_threads;
};

class WatchedSource : public MemoryEngine::MemoryDataSource {
public:
    // Follows the rule that a name must be given and be new, then makes a WatchedDataset in place
    // of the plain one. The dataset takes over logs as it stands at this moment; changing it on
    // the source later has no effect on datasets already made.
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override
    {
        if (info.m_strName.IsEmpty() || GetDataset(info.m_strName))
            return nullptr;
        // Logged before the dataset exists, so a log that is just being opened on it has nothing
        // yet to write the record into.
        if (logsOnCreate)
            QL_LOG_TEXT(LogWarning, 36809, "the provider creates");
        auto* dataset = new WatchedDataset(this, info, 100 + m_datasets.GetSize());
        dataset->logs = logs;
        m_datasets.Add(dataset);
        return dataset;
    }
    // Null when there is no dataset of the name or it is not a WatchedDataset. The tests use the
    // result unchecked, after an Open that created the dataset.
    WatchedDataset* Watched(const char* name) { return dynamic_cast<WatchedDataset*>(GetDataset(name)); }
    bool logs = false;
    bool logsOnCreate = false;
};

class LogThreadTest : public GeometryTest::LoggedTest {
protected:
    // The source must be created before the log can open on it. A failed assertion here keeps the
    // test body from running, so the tests can count on an open log whose owner is the test's
    // thread.
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_interval = GetLogFlushInterval();
        SetLogFlushInterval(0);
        m_source.Create();
        m_log.SetFilterRepeat(0);
        ASSERT_TRUE(m_log.Open(&m_source, "Log"));
    }
    void TearDown() override
    {
        m_log.Close(1);
        SetLogFlushInterval(m_interval);
        LoggedTest::TearDown();
    }
    void Record(int id) { m_log.RecordLog(QlLogFile::LogInfo, id, "r", "Src/Test/Case", 1); }
    size_t Stored() { return Rows(*VectorOf(m_source, "Log"), {"LogResID"}).size(); }

    // Declared before m_log and so destroyed after it: the log does not outlive the source it
    // writes into.
    WatchedSource m_source;
    QlLogFile m_log;
    int m_interval = 0;
};

// Four workers and the owner log 50 records each. Worker t uses the ids from 10000 * (t + 1), the
// first one 10000 to 10049, and the owner 1 to 50, so no id repeats and 250 must be stored.
TEST_F(LogThreadTest, OnlyTheOpeningThreadTouchesTheDataSource)
{
    const unsigned owner = QlThread::GetCurrentThreadId();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
                Record(10000 * (t + 1) + i);
        });
    // The owner keeps writing and reading its data source meanwhile.
    for (int i = 0; i < 50; ++i) {
        Record(i + 1);
        // Queries the dataset between the writes, on the same thread, while workers keep adding to
        // the queue.
        Stored();
    }
    for (std::thread& w : workers)
        w.join();
    // Writes the worker records that came after the owner's last one. It runs on the owner's
    // thread, so the dataset's Close is noted with that thread too.
    m_log.Close(1);
    for (unsigned thread : m_source.Watched("Log")->Threads())
        EXPECT_EQ(thread, owner);
    // A record that arrives while another is being handed to the dataset
    // waits for it: every record is stored, once.
    const std::vector<Row> rows = Rows(*VectorOf(m_source, "Log"), {"LogResID"});
    std::set<int> ids;
    // insert gives false in second for an id already there, so a record stored twice fails here.
    for (const Row& row : rows)
        EXPECT_TRUE(ids.insert(row.at("LogResID").ToInt()).second);
    EXPECT_EQ(ids.size(), 250u);
}

TEST_F(LogThreadTest, EveryWaitingRecordIsWrittenInOrder)
{
    std::thread([this] {
        for (int i = 0; i < 100; ++i)
            Record(1000 + i);
    }).join();
    // The single record of the opening thread takes the hundred waiting ones with it and comes
    // last, making 101 rows.
    Record(1);
    const std::vector<Row> rows = Rows(*VectorOf(m_source, "Log"), {"LogResID"});
    ASSERT_EQ(rows.size(), 101u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rows[i].at("LogResID").ToInt(), 1000 + i);
    EXPECT_EQ(rows[100].at("LogResID").ToInt(), 1);
}

// The closing thread writes what waits and closes the dataset.
TEST_F(LogThreadTest, AnotherThreadsCloseWritesTheWaitingRecordsAndClosesTheDataset)
{
    // The log was opened on the test's thread, so this record only waits; nothing but the close
    // below can write it.
    std::thread([this] { Record(1000); }).join();
    unsigned closer = 0;
    std::thread([this, &closer] {
        closer = QlThread::GetCurrentThreadId();
        m_log.Close(1);
    }).join();
    EXPECT_FALSE(m_log.IsOpen());
    WatchedDataset& log = *m_source.Watched("Log");
    EXPECT_FALSE(log.IsOpen());
    // Copied before the rows are read, because that query would add the test's thread at the end,
    // where the closer's is expected.
    const std::vector<unsigned> threads = log.Threads();
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(threads.back(), closer);
    const std::vector<Row> rows = Rows(log, {"LogResID"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("LogResID").ToInt(), 1000);
}

// Workers log while another thread closes the log: each worker logs a
// first batch before the close starts and a second one that races it.
// Whatever the log accepted is stored, once; nothing else is.
TEST_F(LogThreadTest, RecordsLoggedWhileAnotherThreadClosesAreAllStored)
{
    const int kWorkers = 3, kBefore = 20, kDuring = 20;
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    std::vector<std::vector<int>> accepted(kWorkers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBefore + kDuring; ++i) {
                const int id = 10000 * (t + 1) + i;
                // RecordLog tells whether the log took the record, and only those ids are expected
                // in the dataset. Each worker fills its own vector, so no lock is needed.
                if (m_log.RecordLog(QlLogFile::LogInfo, id, "r", "Src/Test/Case", 1))
                    accepted[t].push_back(id);
                // Signals once, after the worker's twentieth record. The closer waits for this
                // from all three, so 60 records precede the close and up to 60 more race it.
                if (i + 1 == kBefore) {
                    std::lock_guard<std::mutex> guard(lock);
                    ++ready;
                    changed.notify_all();
                }
            }
        });
    threads.emplace_back([&] {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is checked before waiting as well, so the closer does not hang if the
        // workers were ready before it got here.
        changed.wait(guard, [&] { return ready == kWorkers; });
        guard.unlock();
        m_log.Close(1);
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(m_log.IsOpen());
    EXPECT_FALSE(m_source.Watched("Log")->IsOpen());
    std::set<int> expected;
    for (int t = 0; t < kWorkers; ++t) {
        // The first twenty were logged while the log was surely open and must have been taken; how
        // many of the rest were depends on the race.
        EXPECT_GE(accepted[t].size(), size_t(kBefore));
        expected.insert(accepted[t].begin(), accepted[t].end());
    }
    // A multiset keeps duplicates. Equal sizes together with equal sets mean that each accepted id
    // is stored exactly once.
    std::multiset<int> stored;
    for (const Row& row : Rows(*VectorOf(m_source, "Log"), {"LogResID"}))
        stored.insert(row.at("LogResID").ToInt());
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_EQ(std::set<int>(stored.begin(), stored.end()), expected);
}

// The process's log writes into the dataset; the provider's own records in
// the middle of a write are dropped, not written beneath it.
TEST_F(LogThreadTest, ProviderRecordsDuringAWriteCauseNoRecursion)
{
    m_log.Close(1);
    WatchedSource source;
    // Set before the log opens, because the dataset takes the flag over when it is created.
    source.logs = true;
    source.Create();
    QlLogFile& log = QlLogFile::GetInstance(true);
    ASSERT_TRUE(log.Open(&source, "Log"));
    log.SetFilterRepeat(0);
    for (int i = 0; i < 5; ++i)
        QL_LOG_TEXT(LogError, 100 + i, "application");
    // Reading the rows queries the dataset too, which would log one more record while the result
    // is being checked.
    source.Watched("Log")->logs = false;
    const std::vector<Row> rows = Rows(*VectorOf(source, "Log"), {"LogResID"});
    // Each of the five writes made the provider log 36804 into the same log, and no such row may
    // appear.
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rows[i].at("LogResID").ToInt(), 100 + i);
    // The process's log lives longer than the local source, so it is closed before the source
    // goes.
    log.Close(1);
}

// The process's log opened into a dataset keeps what the open itself logs:
// the provider's record made while the dataset is created reaches the
// dataset, and the record of a refused open stays in the log's memory.
TEST_F(LogThreadTest, TheOpensOwnRecordsAreKept)
{
    m_log.Close(1);
    QlLogFile& process = QlLogFile::GetInstance(true);
    WatchedSource source;
    source.logsOnCreate = true;
    source.Create();
    ASSERT_TRUE(process.Open(&source, "Log"));
    // The record 36809 has been made during the open. The next record follows it into the dataset,
    // so the rows read 36809 and then 7.
    source.logsOnCreate = false;
    QL_LOG_TEXT(LogError, 7, "next");
    const std::vector<Row> rows = Rows(*VectorOf(source, "Log"), {"LogResID"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("LogResID").ToInt(), 36809);
    EXPECT_EQ(rows[1].at("LogResID").ToInt(), 7);

    // Not created and therefore not open, so the log refuses it. The log has also left its earlier
    // dataset by then, as IsOpen shows.
    MemoryEngine::MemoryDataSource closed;
    EXPECT_FALSE(process.Open(&closed, "Log"));
    EXPECT_FALSE(process.IsOpen());
    std::vector<int> kept;
    for (const QlLogItem& item : Records())
        kept.push_back(item.m_nResID);
    // The refusal stands alone: the records that went into the dataset are not in the log's
    // memory.
    EXPECT_EQ(kept, std::vector<int>{24182});
    EXPECT_EQ(QlErrorObj::GetInstance().GetLast(0).m_nErrorCode, 24182u);
}

// Two logs into one data source: the provider's record through the second
// log, made while the first writes, waits for the second log's next record.
TEST_F(LogThreadTest, ARecordOfAnotherLogDuringAWriteWaits)
{
    m_log.Close(1);
    WatchedSource source;
    source.Create();
    QlLogFile& process = QlLogFile::GetInstance(true);
    ASSERT_TRUE(process.Open(&source, "Process"));
    process.SetFilterRepeat(0);
    ASSERT_TRUE(m_log.Open(&source, "Log"));
    // Record(1) writes into "Log", whose query logs 36804 to the process's log. The interval is 0,
    // so that record would be due at once, yet "Process" stays empty because its data source is in
    // the middle of a write. The record with id 7 then brings it along, first in order.
    source.Watched("Log")->logs = true;
    Record(1);
    source.Watched("Log")->logs = false;
    EXPECT_EQ(Rows(*VectorOf(source, "Log"), {"LogResID"}).size(), 1u);
    EXPECT_TRUE(Rows(*VectorOf(source, "Process"), {"LogResID"}).empty());
    QL_LOG_TEXT(LogError, 7, "next");
    const std::vector<Row> rows = Rows(*VectorOf(source, "Process"), {"LogResID"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("LogResID").ToInt(), 36804);
    EXPECT_EQ(rows[1].at("LogResID").ToInt(), 7);
    // Both logs refer to the local source and are closed before it is destroyed.
    m_log.Close(1);
    process.Close(1);
}

}  // namespace

namespace {

// ---- Refused records ------------------------------------------------------------

// A memory data source that keeps transactions and counts their calls (a
// rollback undoes nothing here).
class LogBatchTransactedSource : public MemoryEngine::MemoryDataSource {
public:
    // Says that the source keeps transactions, which makes the log use them instead of deleting
    // the added records one by one.
    LogBatchTransactedSource() { GetConnectionInfo().m_bTransacted = 1; }
    unsigned char BeginTrans() override
    {
        ++begun;
        return 1;
    }
    void Commit() override { ++committed; }
    void Rollback() override { ++rolledBack; }
    int begun = 0, committed = 0, rolledBack = 0;
};

class LogBatchTest : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_interval = GetLogFlushInterval();
        // Batches do not end by time here, and Record uses a single level, so only a flush or a
        // close writes them. Each test thereby decides which records share a batch.
        SetLogFlushInterval(-1);
        m_log.SetFilterRepeat(0);
    }
    void TearDown() override
    {
        m_log.Close(1);
        SetLogFlushInterval(m_interval);
        LoggedTest::TearDown();
    }
    void Record(int id) { m_log.RecordLog(QlLogFile::LogInfo, id, "r", "Src/Test/Case", 1); }
    // The records of the process's log that tell of an undone batch.
    static std::vector<std::string> Undone()
    {
        std::vector<std::string> texts;
        for (const QlLogItem& item : Records())
            if (item.m_nResID == 24182 && item.m_level == QlLogFile::LogError)
                texts.push_back(item.m_strDescription.Cstr());
        return texts;
    }
    // The cast is dereferenced unchecked, so the log must have been opened on "Log" in a memory
    // data source first.
    MemoryEngine::MemoryDataset& Dataset(QlDataSource& ds)
    {
        return *dynamic_cast<MemoryEngine::MemoryDataset*>(ds.GetDataset("Log"));
    }

    QlLogFile m_log;
    int m_interval = 0;
};

}  // namespace

// Without transactions the records the batch added are deleted again; the
// batch before stays, and the log goes on with the next one.
TEST_F(LogBatchTest, RefusedRecordUndoesItsBatchAndIsLogged)
{
    MemoryEngine::MemoryDataSource ds;
    ds.Create();
    ASSERT_TRUE(m_log.Open(&ds, "Log"));
    MemoryEngine::MemoryDataset& log = Dataset(ds);
    Record(1);
    ASSERT_TRUE(FlushLogDataset(&ds, "Log"));
    Record(2);
    Record(3);
    Record(4);
    // The records of this batch take the identifiers 2 to 4.
    log.SetFailUpdateOf(3);
    // The flush answers true although its batch was undone: the result does not tell whether the
    // records were stored, which is why the process's log is checked.
    EXPECT_TRUE(FlushLogDataset(&ds, "Log"));
    EXPECT_EQ(LogDatasetTestIds(log), std::vector<int>{1});
    const std::vector<std::string> undone = Undone();
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_NE(undone[0].find("Log"), std::string::npos) << undone[0];
    EXPECT_NE(undone[0].find("batch of 3 records"), std::string::npos) << undone[0];
    // Lets updates succeed again. Record 5 is then stored after 1, and no second undone batch is
    // reported.
    log.SetFailUpdateOf(0);
    Record(5);
    m_log.Close(1);
    EXPECT_EQ(LogDatasetTestIds(log), (std::vector<int>{1, 5}));
    EXPECT_EQ(Undone().size(), 1u);
}

// Where the data source keeps transactions, one transaction per batch,
// committed, or rolled back at a refusal.
TEST_F(LogBatchTest, BatchIsOneTransactionRolledBackAtARefusal)
{
    LogBatchTransactedSource ds;
    ds.Create();
    ASSERT_TRUE(m_log.Open(&ds, "Log"));
    Record(1);
    Record(2);
    ASSERT_TRUE(FlushLogDataset(&ds, "Log"));
    // Two records, one transaction: it is begun for the batch and not for each record.
    EXPECT_EQ(ds.begun, 1);
    EXPECT_EQ(ds.committed, 1);
    EXPECT_EQ(ds.rolledBack, 0);
    EXPECT_TRUE(Undone().empty());
    Record(3);
    Record(4);
    // Refuses the second record of the batch, when the transaction has already begun. Only the
    // counters are compared afterwards, as the rollback here leaves the rows alone.
    Dataset(ds).SetFailUpdateOf(4);
    ASSERT_TRUE(FlushLogDataset(&ds, "Log"));
    EXPECT_EQ(ds.begun, 2);
    EXPECT_EQ(ds.committed, 1);
    EXPECT_EQ(ds.rolledBack, 1);
    EXPECT_EQ(Undone().size(), 1u);
    // Nothing waits: the close starts no transaction.
    m_log.Close(1);
    EXPECT_EQ(ds.begun, 2);
}

// A dataset that refuses to be queried undoes the batch the same way.
TEST_F(LogBatchTest, DatasetThatCannotBeQueriedLogsTheBatch)
{
    MemoryEngine::MemoryDataSource ds;
    ds.Create();
    ASSERT_TRUE(m_log.Open(&ds, "Log"));
    Record(1);
    // Set after the log has opened, so that the query fails when the close writes the batch and
    // not during the open.
    Dataset(ds).SetFailQuery(true);
    m_log.Close(1);
    // Reading the rows needs a query as well, so it is allowed again before they are looked at.
    Dataset(ds).SetFailQuery(false);
    EXPECT_TRUE(LogDatasetTestIds(Dataset(ds)).empty());
    const std::vector<std::string> undone = Undone();
    ASSERT_EQ(undone.size(), 1u);
    // The space after "record" rules out the plural, so a batch of one has to be worded in the
    // singular.
    EXPECT_NE(undone[0].find("batch of 1 record "), std::string::npos) << undone[0];
}
