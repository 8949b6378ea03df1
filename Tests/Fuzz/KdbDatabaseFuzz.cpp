// A whole file database whose ".kdb" bytes are the input, beside the
// attribute database it was made with: the data source opens read-only and
// then writable, and every dataset is opened and walked (queries, cursor
// moves, geometry and fields). Each open either refuses or opens, never
// crashes, a read-only open changes no byte of either file, and no
// attribute row is deleted.
//
// The databases are made once per process, one for each kind of dataset (a
// point, a line, a region, a network with its nodes, a text and a table
// dataset; one or two records each), in memory where /dev/shm exists. The
// input's first byte picks the database, the rest is its ".kdb": a small
// database walks fast, and each kind's code is still reached. Run with
// -write_seed=DIR to write the first corpus entries into DIR: each database
// whole, and some with a logical file cut short, which a writable open
// repairs or refuses.
#include "Base/QlLogFile.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoSaveRecord.h"
#include "KdbPlusEngine/KdbSaveStamp.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include "../KdbPlusEngine/KdbWalk.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition)
{
    if (!condition)
        abort();
}

Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char block[16384];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}

void WriteFile(const std::string& path, const unsigned char* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr && std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

std::unique_ptr<QlGeometry> Line(int n, double x0, double y0)
{
    std::vector<QlPoint2D> points;
    for (int i = 0; i < n; ++i)
        points.emplace_back(x0 + i * 0.37, y0 + 5 * std::sin(i * 0.3));
    auto line = std::make_unique<QlGeoLine>();
    line->Make(points.data(), n);
    return line;
}

std::unique_ptr<QlGeometry> Region(int n, double x0, double y0)
{
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        ring.emplace_back(x0 + 8 * std::cos(a), y0 + 8 * std::sin(a));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(ring.data(), n);
    return region;
}

std::unique_ptr<QlGeometry> Point(double x, double y)
{
    auto point = std::make_unique<QlGeoPoint>();
    point->Make(x, y);
    return point;
}

std::unique_ptr<QlGeometry> Text(const char* text)
{
    auto made = std::make_unique<QlGeoText>();
    made->Make(QlString(text), QlPoint2D(3, 4), 30);
    return made;
}

QlKdbPlusDatasetVector* Create(QlKdbPlusDataSource& source, const char* name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    info.m_bounds = QlRect2D(0, 100, 200, 0);
    info.m_indexBounds = info.m_bounds;
    auto* dataset = static_cast<QlKdbPlusDatasetVector*>(source.CreateDatasetVector(info));
    Check(dataset && dataset->Open());
    return dataset;
}

// Features written into a dataset with a row each, a user field filled.
void Add(QlKdbPlusDataSource& source, QlKdbPlusDatasetVector& dataset, std::vector<std::unique_ptr<QlGeometry>> list)
{
    Check(dataset.CreateField("Name", QlFieldInfo::Text, 20, 0));
    QlKdbPlusRecordset store(&dataset);
    const std::string table = dataset.GetName().Cstr();
    // A node's row carries its node identifier too.
    const bool node = dataset.GetParentDataset() != nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        Check(store.AppendGeometryRecord(int(i) + 1, *list[i]));
        Check(source.Execute(("INSERT INTO [" + table + "] ([VnID], [Name]" + (node ? ", [VnNodeID]" : "") +
                              ") VALUES (" + id + ", 'f" + id + "'" + (node ? ", " + id : "") + ")")
                                 .c_str()));
    }
    dataset.SetNextId(int(list.size()) + 1);
    dataset.SetModifiedFlag(1);
}

template <class... G>
std::vector<std::unique_ptr<QlGeometry>> List(G... g)
{
    std::vector<std::unique_ptr<QlGeometry>> out;
    (out.push_back(std::move(g)), ...);
    return out;
}

// The compound file again with blocks of 512 bytes, so that the input stays
// small.
void Shrink(const std::string& kdb)
{
    const std::string small = kdb + ".small";
    {
        QlStorehouse from, to;
        Check(from.Open(kdb.c_str(), QlStreamLoad) && to.Create(small.c_str(), 512));
        Check(from.GetRootFolder()->CopyTo(*to.GetRootFolder()) && to.Save());
        to.Close(0);
        from.Close(0);
    }
    Check(std::rename(small.c_str(), kdb.c_str()) == 0);
}

using RowIds = std::map<std::string, std::set<int>>;

// The identifiers of each table with those of its side table, read from a
// copy of the attribute database.
RowIds ReadRows(const std::string& kdd, const std::string& copy, const std::vector<std::string>& tables)
{
    const Bytes bytes = ReadFile(kdd);
    WriteFile(copy, bytes.data(), bytes.size());
    RowIds ids;
    try {
        QlDaoDatabase database;
        database.Open(copy.c_str(), false, true);
        for (const std::string& table : tables) {
            for (const std::string& name : {table, table + "_Orphans"}) {
                if (!database.HasTableDef(name.c_str()))
                    continue;
                QlDaoRecordset rows(&database);
                rows.Open(QlDaoRecordset::Snapshot, ("SELECT [VnID] FROM [" + name + "]").c_str());
                for (; !rows.IsEOF(); rows.MoveNext())
                    ids[table].insert(int(rows.GetFieldValue(0).GetInteger()));
            }
        }
        database.Close();
    } catch (const QlDaoException&) {
        abort();
    }
    std::remove(copy.c_str());
    return ids;
}

// One token for the pair in every process, so that a ".kdb" from the corpus
// belongs to the attribute database a process makes.
void FixToken(const std::string& kdb, const std::string& kdd)
{
    const std::vector<unsigned char> token{'K', 'd', 'b', 'D', 'a', 't', 'a', 'b', 'a', 's', 'e', 'F', 'u', 'z', 'z', '!'};
    try {
        QlDaoDatabase database;
        database.Open(kdd.c_str());
        QlDaoSaveRecord record;
        Check(QlDaoSaveRecord::Read(database, record));
        record.token = token;
        QlDaoSaveRecord::Write(database, record);
        database.Close();
    } catch (const QlDaoException&) {
        abort();
    }
    QlStorehouse store;
    Check(store.Open(kdb.c_str(), QlStreamReadWrite));
    QlFolder* info = store.GetRootFolder()->GetSubFolder("KdbInfo");
    KdbSaveStamp stamp;
    bool present = false;
    Check(info && stamp.Read(*info, present) && present);
    stamp.token = token;
    Check(stamp.Write(*info) && store.Save());
    store.Close(0);
}

// One database of the process: its files, their bytes as made, its
// tables and the rows they hold.
struct Sample {
    std::string kdb, kdd;
    Bytes kddBytes, kdbBytes;
    std::vector<std::string> tables;
    RowIds rows;
};

std::string& TheDir()
{
    static std::string dir;
    return dir;
}

std::vector<Sample>& TheSamples()
{
    static std::vector<Sample> samples;
    return samples;
}

void Remove()
{
    for (const Sample& s : TheSamples()) {
        std::remove(s.kdb.c_str());
        std::remove(s.kdd.c_str());
        std::remove((s.kdd + "-journal").c_str());
    }
    std::remove((TheDir() + "/rows.kdd").c_str());
    std::remove((TheDir() + "/cut.kdb").c_str());
    ::rmdir(TheDir().c_str());
}

// The database named kind holding the datasets that fill makes.
void MakeSample(const std::string& kind, const std::vector<std::string>& tables,
                void (*fill)(QlKdbPlusDataSource& source))
{
    Sample s;
    s.kdb = TheDir() + "/" + kind + ".kdb";
    s.kdd = TheDir() + "/" + kind + ".kdd";
    s.tables = tables;
    {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = s.kdb.c_str();
        Check(source.Create());
        fill(source);
        Check(source.SaveInfo());
        source.Close();
    }
    Shrink(s.kdb);
    FixToken(s.kdb, s.kdd);
    {
        // Every dataset of the sample opens and reads.
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = s.kdb.c_str();
        source.GetConnectionInfo().m_bReadOnly = 1;
        Check(source.Open());
        const KdbTest::WalkResult walk = KdbTest::WalkDatabase(source);
        Check(walk.refused.empty() && walk.unread == 0 && walk.opened.size() == tables.size());
        source.Close();
    }
    s.kdbBytes = ReadFile(s.kdb);
    s.kddBytes = ReadFile(s.kdd);
    s.rows = ReadRows(s.kdd, TheDir() + "/rows.kdd", s.tables);
    Check(s.rows.size() == s.tables.size());
    TheSamples().push_back(std::move(s));
}

void MakeSamples()
{
    // In memory where there is such a file system: every run saves.
    char shm[] = "/dev/shm/kdb_database_fuzz_XXXXXX";
    char tmp[] = "/tmp/kdb_database_fuzz_XXXXXX";
    const char* dir = ::mkdtemp(shm);
    if (!dir)
        dir = ::mkdtemp(tmp);
    Check(dir != nullptr);
    TheDir() = dir;
    // Made before Remove is registered, so that they outlive it.
    TheSamples().reserve(6);
    std::atexit(Remove);
    MakeSample("point", {"P"}, [](QlKdbPlusDataSource& source) {
        Add(source, *Create(source, "P", QlDataset::Point), List(Point(1, 2)));
    });
    MakeSample("line", {"L"}, [](QlKdbPlusDataSource& source) {
        Add(source, *Create(source, "L", QlDataset::Line), List(Line(5, 10, 20), Line(30, 60, 70)));
    });
    MakeSample("region", {"R"}, [](QlKdbPlusDataSource& source) {
        Add(source, *Create(source, "R", QlDataset::Region), List(Region(12, 30, 30), Region(7, 80, 60)));
    });
    MakeSample("network", {"N", "N_Node"}, [](QlKdbPlusDataSource& source) {
        QlKdbPlusDatasetVector* net = Create(source, "N", QlDataset::Network);
        Add(source, *net, List(Line(4, 10, 10)));
        Add(source, *net->GetNodeDataset(), List(Point(10, 10)));
    });
    MakeSample("text", {"X"}, [](QlKdbPlusDataSource& source) {
        Add(source, *Create(source, "X", QlDataset::Text), List(Text("text")));
    });
    MakeSample("table", {"T"}, [](QlKdbPlusDataSource& source) {
        Create(source, "T", QlDataset::Tabular);
        Check(source.Execute("INSERT INTO [T] ([VnID]) VALUES (1)"));
    });
}

void RestartLog()
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    log.Open(QlLogFile::Memory);
    log.SetFilterRepeat(0);
}

// Every refusal leaves an error record.
void CheckErrorRecord()
{
    Check(!KdbTest::ErrorIds().empty());
}

// Whether the data source opened.
bool Session(const Sample& s, bool readOnly)
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = s.kdb.c_str();
    source.GetConnectionInfo().m_bReadOnly = readOnly ? 1 : 0;
    RestartLog();
    if (!source.Open()) {
        CheckErrorRecord();
        return false;
    }
    KdbTest::WalkHooks hooks;
    hooks.beforeOpen = RestartLog;
    hooks.refused = [](const std::string&) { CheckErrorRecord(); };
    KdbTest::WalkDatabase(source, hooks);
    source.Close();
    return true;
}

// The sample's ".kdb" with a logical file of a dataset folder (folders
// below "Datasets") shorter by the given bytes.
Bytes Cut(const Sample& s, std::initializer_list<const char*> folders, const char* name, unsigned int by)
{
    const std::string path = TheDir() + "/cut.kdb";
    WriteFile(path, s.kdbBytes.data(), s.kdbBytes.size());
    {
        QlStorehouse store;
        Check(store.Open(path.c_str(), QlStreamReadWrite));
        QlFolder* folder = store.GetRootFolder()->GetSubFolder("Datasets");
        for (const char* part : folders)
            folder = folder ? folder->GetSubFolder(part) : nullptr;
        QlFileLogical* file = nullptr;
        Check(folder && folder->OpenFile(name, file) && file && file->GetLength() > by);
        file->SetLength(file->GetLength() - by);
        file->Close();
        Check(store.Save());
        store.Close(0);
    }
    Bytes bytes = ReadFile(path);
    std::remove(path.c_str());
    return bytes;
}

// A corpus entry: the byte that picks the sample, then the ".kdb".
Bytes Entry(size_t sample, const Bytes& kdb)
{
    Bytes entry{static_cast<unsigned char>(sample)};
    entry.insert(entry.end(), kdb.begin(), kdb.end());
    return entry;
}

}  // namespace

// Each input makes and frees many small blocks in the attribute database's
// queries: the sanitizer neither fills new blocks nor keeps freed ones long
// (a use after free within the last 16 MB of frees is still caught), and
// records allocation stacks 10 frames deep. The shared sanitizer runtime
// finds this only when the program exports it; ASAN_OPTIONS still
// overrides.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "max_malloc_fill_size=0:quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    MakeSamples();
    const char flag[] = "-write_seed=";
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], flag, sizeof flag - 1) != 0)
            continue;
        const std::string dir = (*argv)[i] + sizeof flag - 1;
        const std::vector<Sample>& samples = TheSamples();
        const char* const names[] = {"point", "line", "region", "network", "text", "table"};
        for (size_t k = 0; k < samples.size(); ++k) {
            const Bytes whole = Entry(k, samples[k].kdbBytes);
            WriteFile(dir + "/database-" + names[k], whole.data(), whole.size());
        }
        const struct {
            const char* name;
            Bytes bytes;
        } cuts[] = {{"database-line-geometry-cut", Entry(1, Cut(samples[1], {"L"}, "Geometry", 1))},
                    {"database-region-index-cut", Entry(2, Cut(samples[2], {"R"}, "Index", 4))},
                    {"database-node-geometry-cut", Entry(3, Cut(samples[3], {"N", "N_Node"}, "Geometry", 3))}};
        for (const auto& cut : cuts)
            WriteFile(dir + "/" + cut.name, cut.bytes.data(), cut.bytes.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<Sample>& samples = TheSamples();
    const Sample& s = samples[data[0] % samples.size()];
    const Bytes kdb(data + 1, data + size);
    std::remove((s.kdd + "-journal").c_str());
    WriteFile(s.kdb, kdb.data(), kdb.size());
    WriteFile(s.kdd, s.kddBytes.data(), s.kddBytes.size());
    Session(s, true);
    Check(ReadFile(s.kdb) == kdb);
    Check(ReadFile(s.kdd) == s.kddBytes);
    if (!Session(s, false) || ReadFile(s.kdd) == s.kddBytes)
        return 0;
    // No attribute row is ever deleted: a row whose feature is gone moves
    // to the side table.
    const RowIds after = ReadRows(s.kdd, TheDir() + "/rows.kdd", s.tables);
    for (const auto& [table, ids] : s.rows)
        for (int id : ids)
            Check(after.count(table) && after.at(table).count(id));
    return 0;
}
