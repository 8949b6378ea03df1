// A whole file database whose ".kdb" bytes are the input, beside the
// attribute database it was made with: the data source opens read-only and
// then writable, and every dataset is opened and walked (queries, cursor
// moves, geometry and fields). Each open either refuses or opens, never
// crashes, a read-only open changes no byte of either file, and no
// attribute row is deleted.
//
// The database (a point, line, region, network and text dataset with records
// and a table) is made once per process. Run with -write_seed=DIR to write
// its ".kdb" into DIR as the first corpus entries: whole, and with logical
// files cut short, which a writable open repairs or refuses.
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
#include <fstream>
#include <initializer_list>
#include <iterator>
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
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const unsigned char* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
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

const char* const kTables[] = {"P", "L", "R", "N", "N_Node", "X", "T"};

using RowIds = std::map<std::string, std::set<int>>;

// The identifiers of each table with those of its side table, read from a
// copy of the attribute database.
RowIds ReadRows(const std::string& kdd, const std::string& copy)
{
    const Bytes bytes = ReadFile(kdd);
    WriteFile(copy, bytes.data(), bytes.size());
    RowIds ids;
    try {
        QlDaoDatabase database;
        database.Open(copy.c_str(), false, true);
        for (const char* table : kTables) {
            for (const std::string& name : {std::string(table), std::string(table) + "_Orphans"}) {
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

struct Sample {
    std::string dir, kdb, kdd;
    Bytes kddBytes, kdbBytes;
    RowIds rows;
};

Sample& TheSample()
{
    static Sample sample;
    return sample;
}

void Remove()
{
    const Sample& s = TheSample();
    std::remove(s.kdb.c_str());
    std::remove(s.kdd.c_str());
    std::remove((s.kdd + "-journal").c_str());
    std::remove((s.dir + "/rows.kdd").c_str());
    ::rmdir(s.dir.c_str());
}

void MakeSample()
{
    Sample& s = TheSample();
    // In memory where there is such a file system: every run saves.
    char shm[] = "/dev/shm/kdb_database_fuzz_XXXXXX";
    char tmp[] = "/tmp/kdb_database_fuzz_XXXXXX";
    const char* dir = ::mkdtemp(shm);
    if (!dir)
        dir = ::mkdtemp(tmp);
    Check(dir != nullptr);
    s.dir = dir;
    s.kdb = s.dir + "/d.kdb";
    s.kdd = s.dir + "/d.kdd";
    std::atexit(Remove);
    {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = s.kdb.c_str();
        Check(source.Create());
        Add(source, *Create(source, "P", QlDataset::Point), List(Point(1, 2), Point(3, 4), Point(50, 60)));
        Add(source, *Create(source, "L", QlDataset::Line), List(Line(5, 10, 20), Line(30, 60, 70)));
        Add(source, *Create(source, "R", QlDataset::Region), List(Region(12, 30, 30), Region(7, 80, 60)));
        QlKdbPlusDatasetVector* net = Create(source, "N", QlDataset::Network);
        Add(source, *net, List(Line(4, 10, 10), Line(6, 20, 20)));
        Add(source, *net->GetNodeDataset(), List(Point(10, 10), Point(20, 20)));
        Add(source, *Create(source, "X", QlDataset::Text), List(Text("ab"), Text("text")));
        Create(source, "T", QlDataset::Tabular);
        Check(source.Execute("INSERT INTO [T] ([VnID]) VALUES (1)"));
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
        Check(walk.refused.empty() && walk.unread == 0 && walk.opened.size() == 7);
        source.Close();
    }
    s.kdbBytes = ReadFile(s.kdb);
    s.kddBytes = ReadFile(s.kdd);
    s.rows = ReadRows(s.kdd, s.dir + "/rows.kdd");
    Check(s.rows.size() == sizeof kTables / sizeof kTables[0]);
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
bool Session(bool readOnly)
{
    const Sample& s = TheSample();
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
Bytes Cut(std::initializer_list<const char*> folders, const char* name, unsigned int by)
{
    const Sample& s = TheSample();
    const std::string path = s.dir + "/cut.kdb";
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    MakeSample();
    const char flag[] = "-write_seed=";
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], flag, sizeof flag - 1) != 0)
            continue;
        const std::string dir = (*argv)[i] + sizeof flag - 1;
        const Sample& s = TheSample();
        const struct {
            const char* name;
            Bytes bytes;
        } seeds[] = {{"database", s.kdbBytes},
                     {"database-line-geometry-cut", Cut({"L"}, "Geometry", 1)},
                     {"database-node-geometry-cut", Cut({"N", "N_Node"}, "Geometry", 3)},
                     {"database-region-index-cut", Cut({"R"}, "Index", 4)}};
        for (const auto& seed : seeds)
            WriteFile(dir + "/" + seed.name, seed.bytes.data(), seed.bytes.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Sample& s = TheSample();
    std::remove((s.kdd + "-journal").c_str());
    WriteFile(s.kdb, data, size);
    WriteFile(s.kdd, s.kddBytes.data(), s.kddBytes.size());
    Session(true);
    Check(ReadFile(s.kdb) == Bytes(data, data + size));
    Check(ReadFile(s.kdd) == s.kddBytes);
    if (!Session(false))
        return 0;
    // No attribute row is ever deleted: a row whose feature is gone moves
    // to the side table.
    const RowIds after = ReadRows(s.kdd, s.dir + "/rows.kdd");
    for (const auto& [table, ids] : s.rows)
        for (int id : ids)
            Check(after.count(table) && after.at(table).count(id));
    return 0;
}
