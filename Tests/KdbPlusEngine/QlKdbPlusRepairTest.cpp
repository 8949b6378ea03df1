// The repair at a writable Open. Files of a file database cut short (the
// logical files "Geometry" and "Index" of a dataset, the ".kdb" and ".kdd"
// files on disk): opening the data source and every dataset repairs what a
// writable open can repair or refuses with a log record; no attribute row is
// ever deleted (a row whose feature is gone moves to the side table), and a
// read-only open changes no byte. Rows the repair adds give required user
// fields their initial values; a table made again keeps "VnFieldInfo" in
// step with its fields.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "Dao/QlDaoException.h"
#include "KdbPlusEngine/KdbWalk.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <functional>
#include <set>

using namespace KdbTest;

namespace {

class KdbRepair : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

using Geometries = std::vector<std::unique_ptr<QlGeometry>>;

template <class... G>
Geometries List(G... g)
{
    Geometries out;
    (out.push_back(std::move(g)), ...);
    return out;
}

// Features written straight into a dataset, a row for each.
bool AddFeatures(Database& db, QlKdbPlusDatasetVector& dataset, const Geometries& geometries)
{
    QlKdbPlusRecordset store(&dataset);
    for (size_t i = 0; i < geometries.size(); ++i) {
        const int id = int(i) + 1;
        // A node's row carries its node identifier too.
        const bool node = dataset.GetNodeDataset() == nullptr && dataset.GetParentDataset();
        const std::string insert = "INSERT INTO [" + std::string(dataset.GetName().Cstr()) + "] ([VnID]" +
                                   (node ? ", [VnNodeID]" : "") + ") VALUES (" + std::to_string(id) +
                                   (node ? ", " + std::to_string(id) : "") + ")";
        if (!store.AppendGeometryRecord(id, *geometries[i]) || !db.source.Execute(insert.c_str()))
            return false;
    }
    dataset.SetNextId(int(geometries.size()) + 1);
    dataset.SetModifiedFlag(1);
    return true;
}

const char* const kTables[] = {"P", "L", "R", "N", "N_Node", "T"};

// The identifiers of every table and side table an attribute database holds,
// read from a copy so that the database itself is not touched; a table that
// cannot be read is left out.
std::map<std::string, std::set<int>> RowIds(const TempFolder& dir, const std::string& kdd)
{
    const std::string copy = dir.File("rows.kdd");
    WriteFile(copy, ReadFile(kdd));
    std::map<std::string, std::set<int>> ids;
    try {
        QlDaoDatabase database;
        database.Open(copy.c_str(), false, true);
        for (const char* table : kTables) {
            for (const std::string& name : {std::string(table), std::string(table) + "_Orphans"}) {
                try {
                    if (!database.HasTableDef(name.c_str()))
                        continue;
                    QlDaoRecordset rows(&database);
                    rows.Open(QlDaoRecordset::Snapshot, ("SELECT [VnID] FROM [" + name + "]").c_str());
                    std::set<int>& set = ids[name];
                    for (; !rows.IsEOF(); rows.MoveNext())
                        set.insert(int(rows.GetFieldValue(0).GetInteger()));
                } catch (const QlDaoException&) {
                    ids.erase(name);
                }
            }
        }
        database.Close();
    } catch (const QlDaoException&) {
    }
    std::remove(copy.c_str());
    return ids;
}

// Every row readable before is still in its table or in the side table.
void ExpectRowsKept(const std::map<std::string, std::set<int>>& before,
                    const std::map<std::string, std::set<int>>& after)
{
    for (const auto& [table, ids] : before) {
        if (table.find("_Orphans") != std::string::npos)
            continue;
        std::set<int> kept;
        for (const std::string& name : {table, table + "_Orphans"})
            if (after.count(name))
                kept.insert(after.at(name).begin(), after.at(name).end());
        for (int id : ids)
            EXPECT_TRUE(kept.count(id)) << table << " lost the row of " << id;
    }
}

// A logical file of a dataset's folder (a path below "Datasets") cut to
// length bytes; its length before.
long long CutLogical(const std::string& kdb, const std::string& folders, const char* name, double fraction, long long at)
{
    StoreEditor editor(kdb);
    if (!editor.IsOpen())
        return -1;
    QlFolder* folder = editor.Datasets();
    size_t from = 0;
    while (folder) {
        const size_t slash = folders.find('/', from);
        folder = folder->GetSubFolder(folders.substr(from, slash - from).c_str());
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    QlFileLogical* file = nullptr;
    if (!folder || !folder->OpenFile(name, file) || !file)
        return -1;
    const long long length = file->GetLength();
    file->SetLength(unsigned(fraction * double(length) + double(at)));
    file->Close();
    return length;
}

void CutDisk(const std::string& path, double fraction, long long at)
{
    FileBytes bytes = ReadFile(path);
    bytes.resize(size_t(fraction * double(bytes.size()) + double(at)));
    WriteFile(path, bytes);
}

struct Scenario {
    const char* what;
    const char* folder;  // the dataset's folder below "Datasets"; null: a file on disk
    const char* file;    // the logical file, or "kdb" / "kdd"
    double fraction;     // cut to fraction of the length plus at
    long long at;
    const char* dataset;  // the dataset the cut touches (null: unknown)
    bool repaired;        // whether a writable open repairs it (else it is refused)
    const char* table;    // repaired: the table whose rows of lost features move aside
    size_t orphans;       // and how many
};

const Scenario kScenarios[] = {
    {"geometry inside its header", "L", "Geometry", 0, 9, "L", false, nullptr, 0},
    {"geometry without records", "L", "Geometry", 0, 16, "L", true, "L", 3},
    {"geometry in the middle", "L", "Geometry", 0.5, 0, "L", true, "L", 2},
    {"geometry's last record cut", "L", "Geometry", 1, -1, "L", true, "L", 1},
    {"region geometry's last record cut", "R", "Geometry", 1, -3, "R", true, "R", 1},
    {"point geometry's last record cut", "P", "Geometry", 1, -4, "P", true, "P", 1},
    {"node geometry's last record cut", "N/N_Node", "Geometry", 1, -2, "N", true, "N_Node", 1},
    {"index inside its header", "L", "Index", 0, 12, "L", true, "L", 0},
    {"index in an entry", "L", "Index", 0, 16 + 8 + 4, "L", true, "L", 0},
    {"index with entries missing", "L", "Index", 0, 16 + 8, "L", true, "L", 0},
    {"network index with its last entry missing", "N", "Index", 1, -8, "N", true, "N", 0},
    {"point index with entries missing", "P", "Index", 0, 16 + 8, "P", true, "P", 0},
    {"kdb empty", nullptr, "kdb", 0, 0, nullptr, false, nullptr, 0},
    {"kdb inside its header", nullptr, "kdb", 0, 100, nullptr, false, nullptr, 0},
    {"kdb at a quarter", nullptr, "kdb", 0.25, 0, nullptr, false, nullptr, 0},
    {"kdb at half", nullptr, "kdb", 0.5, 0, nullptr, false, nullptr, 0},
    {"kdb without its last byte", nullptr, "kdb", 1, -1, nullptr, false, nullptr, 0},
    {"kdd empty", nullptr, "kdd", 0, 0, nullptr, false, nullptr, 0},
    {"kdd inside its header", nullptr, "kdd", 0, 60, nullptr, false, nullptr, 0},
    {"kdd at half", nullptr, "kdd", 0.5, 0, nullptr, false, nullptr, 0},
    {"kdd without its last page", nullptr, "kdd", 1, -4096, nullptr, false, nullptr, 0},
    {"kdd without its last byte", nullptr, "kdd", 1, -1, nullptr, false, nullptr, 0},
};

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(KdbRepair, OpenRepairsOrRefusesAndNeverDeletesARow)
{
    Database db("short");
    ASSERT_TRUE(db.ok);
    {
        QlKdbPlusDatasetVector* points = db.Create("P", QlDataset::Point);
        QlKdbPlusDatasetVector* lines = db.Create("L", QlDataset::Line);
        QlKdbPlusDatasetVector* regions = db.Create("R", QlDataset::Region);
        QlKdbPlusDatasetVector* net = db.Create("N", QlDataset::Network);
        ASSERT_TRUE(db.Create("T", QlDataset::Tabular));
        ASSERT_TRUE(points && lines && regions && net && points->Open() && lines->Open() && regions->Open() &&
                    net->Open() && net->GetNodeDataset());
        ASSERT_TRUE(AddFeatures(db, *points, List(MakePoint(1, 2), MakePoint(3, 4), MakePoint(5, 6))));
        ASSERT_TRUE(AddFeatures(db, *lines, List(MakeLine(5, 10, 20), MakeLine(60, 60, 70), MakeLine(40, 5, 5))));
        ASSERT_TRUE(AddFeatures(db, *regions, List(MakeRegion(12), MakeRegion(30, 60, 60))));
        ASSERT_TRUE(AddFeatures(db, *net, List(MakeLine(4, 10, 10), MakeLine(9, 20, 20))));
        ASSERT_TRUE(AddFeatures(db, *net->GetNodeDataset(), List(MakePoint(10, 10), MakePoint(20, 20))));
        ASSERT_TRUE(db.source.Execute("INSERT INTO [T] ([VnID]) VALUES (1)"));
        ASSERT_TRUE(db.source.Execute("INSERT INTO [T] ([VnID]) VALUES (2)"));
        ASSERT_TRUE(db.source.SaveInfo());
    }
    db.source.Close();
    const std::string kdd = db.dir.File("d.kdd");
    const PairBytes pair(db.kdb, kdd);
    const auto intact = RowIds(db.dir, kdd);
    ASSERT_EQ(intact.at("L").size(), 3u);
    {
        ASSERT_TRUE(db.source.Open());
        RestartLog();
        const WalkResult whole = WalkDatabase(db.source);
        EXPECT_TRUE(whole.refused.empty()) << ::testing::PrintToString(whole.refused);
        EXPECT_EQ(whole.unread, 0);
        EXPECT_EQ(ProviderIds(), std::vector<int>{});
        db.source.Close();
    }

    for (const Scenario& s : kScenarios) {
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(std::string(s.what) + (readOnly ? ", read-only" : ", writable"));
            pair.Restore();
            if (s.folder) {
                ASSERT_GT(CutLogical(db.kdb, s.folder, s.file, s.fraction, s.at), 0);
            } else {
                CutDisk(std::string(s.file) == "kdb" ? db.kdb : kdd, s.fraction, s.at);
            }
            const auto before = RowIds(db.dir, kdd);
            const PairBytes cut(db.kdb, kdd);

            db.source.GetConnectionInfo().m_bReadOnly = readOnly ? 1 : 0;
            RestartLog();
            if (!db.source.Open()) {
                EXPECT_FALSE(ErrorIds().empty()) << "a refusal without an error record";
                EXPECT_EQ(s.folder, nullptr) << "the data source refused a dataset's file";
            } else {
                const int registered = db.source.GetDatasetCount();
                RestartLog();
                const WalkResult walk = WalkDatabase(db.source);
                if (!walk.refused.empty()) {
                    EXPECT_FALSE(ErrorIds().empty()) << "a refusal without an error record";
                }
                if (s.dataset) {
                    EXPECT_EQ(registered, 5);
                    const bool opened = Contains(walk.opened, s.dataset);
                    EXPECT_EQ(opened, !readOnly && s.repaired) << ::testing::PrintToString(walk.refused);
                    for (const char* other : {"P", "L", "R", "N", "T"}) {
                        if (std::string(other) != s.dataset) {
                            EXPECT_TRUE(Contains(walk.opened, other)) << other;
                        }
                    }
                    if (opened) {
                        EXPECT_EQ(walk.unread, 0);
                    }
                }
                db.source.Close();
            }
            db.source.GetConnectionInfo().m_bReadOnly = 0;
            if (readOnly) {
                EXPECT_TRUE(ReadFile(db.kdb) == cut.kdbBytes) << "the read-only open changed the kdb";
                EXPECT_TRUE(ReadFile(kdd) == cut.kddBytes) << "the read-only open changed the kdd";
                continue;
            }
            const auto after = RowIds(db.dir, kdd);
            ExpectRowsKept(before, after);
            if (s.table) {
                const std::string side = std::string(s.table) + "_Orphans";
                EXPECT_EQ(after.count(side) ? after.at(side).size() : 0u, s.orphans);
            }
            // What was repaired stays so: it opens again without a repair,
            // with every geometry readable.
            if (s.repaired && db.source.Open()) {
                RestartLog();
                const WalkResult again = WalkDatabase(db.source);
                EXPECT_TRUE(again.refused.empty()) << ::testing::PrintToString(again.refused);
                EXPECT_EQ(again.unread, 0);
                EXPECT_EQ(ProviderIds(), std::vector<int>{});
                db.source.Close();
            }
        }
    }
}

// "Index" cut short: a writable open makes it again from the records of
// "Geometry" as it was (a deleted feature stays deleted, an edited one points
// at its live record); a read-only open refuses it with a record. A point
// dataset, whose records name no feature, is made again only while no edit
// has added a record.
TEST_F(KdbRepair, ACutIndexIsMadeAgainFromTheRecords)
{
    Database db("cutindex");
    ASSERT_TRUE(db.ok);
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    auto edit = [&](const char* name, const std::function<bool(QlRecordset*)>& edits) {
        QlKdbPlusDatasetVector* d = db.Vector(name);
        QlRecordset* rs = d && d->Open() ? d->Query(all) : nullptr;
        const bool ok = rs && edits(rs);
        if (rs)
            d->ReleaseRecordset(rs);
        return ok;
    };
    auto add = [](QlRecordset* rs, std::unique_ptr<QlGeometry> g) { return rs->AddNew(g.get(), 0) == 1 && rs->Update() > 0; };
    auto reshape = [](QlRecordset* rs, int id, std::unique_ptr<QlGeometry> g) {
        return rs->SeekID(id) && rs->Edit() && rs->SetGeometry(*g) && rs->Update() == id;
    };
    auto remove = [](QlRecordset* rs, int id) { return rs->SeekID(id) && rs->Delete(); };
    ASSERT_TRUE(db.Create("L", QlDataset::Line) && db.Create("P", QlDataset::Point) &&
                db.Create("E", QlDataset::Point));
    ASSERT_TRUE(edit("L", [&](QlRecordset* rs) {
        return add(rs, MakeLine(5)) && add(rs, MakeLine(6, 30)) && add(rs, MakeLine(7, 50)) &&
               add(rs, MakeLine(8, 70)) && reshape(rs, 3, MakeLine(40, 50)) && remove(rs, 4);
    }));
    ASSERT_TRUE(edit("P", [&](QlRecordset* rs) {
        return add(rs, MakePoint(1, 2)) && add(rs, MakePoint(3, 4)) && add(rs, MakePoint(5, 6)) && remove(rs, 2);
    }));
    ASSERT_TRUE(edit("E", [&](QlRecordset* rs) {
        return add(rs, MakePoint(1, 2)) && add(rs, MakePoint(3, 4)) && reshape(rs, 1, MakePoint(7, 8));
    }));
    ASSERT_TRUE(db.source.SaveInfo());
    std::map<std::string, FileBytes> saved;
    for (const char* name : {"L", "P", "E"})
        saved[name] = db.File(name, "Index");
    db.source.Close();
    const std::string kdd = db.dir.File("d.kdd");
    const PairBytes pair(db.kdb, kdd);
    for (const char* name : {"L", "P", "E"}) {
        for (const long long at : {12LL, 16LL + 8 + 4}) {
            for (const bool readOnly : {true, false}) {
                SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(at) + (readOnly ? ", read-only" : ""));
                pair.Restore();
                ASSERT_GT(CutLogical(db.kdb, name, "Index", 0, at), 0);
                db.source.GetConnectionInfo().m_bReadOnly = readOnly ? 1 : 0;
                ASSERT_TRUE(db.source.Open());
                RestartLog();
                QlKdbPlusDatasetVector* d = db.Vector(name);
                const bool opened = d && d->Open();
                const bool rebuilds = !readOnly && std::string(name) != "E";
                EXPECT_EQ(opened, rebuilds);
                if (opened) {
                    EXPECT_EQ(ProviderIds(), std::vector<int>{39286});
                    EXPECT_TRUE(db.File(name, "Index") == saved[name]);
                } else {
                    EXPECT_EQ(ErrorIds(), std::vector<int>{39160});
                }
                db.source.Close();
                db.source.GetConnectionInfo().m_bReadOnly = 0;
                if (!rebuilds)
                    continue;
                // Made again once: the next open finds nothing to repair.
                ASSERT_TRUE(db.source.Open());
                RestartLog();
                d = db.Vector(name);
                ASSERT_TRUE(d && d->Open());
                EXPECT_EQ(ProviderIds(), std::vector<int>{});
                EXPECT_TRUE(db.File(name, "Index") == saved[name]);
                const WalkResult walk = WalkDatabase(db.source);
                EXPECT_EQ(walk.unread, 0);
                db.source.Close();
            }
        }
    }
}

// A stored value as text: numbers in C form, null as "(null)".
std::string AsText(const QlDaoVariant& v)
{
    switch (v.GetType()) {
    case QlDaoVariant::VtNull:
    case QlDaoVariant::VtEmpty: return "(null)";
    case QlDaoVariant::VtBStr: return v.GetText().Cstr();
    case QlDaoVariant::VtR4:
    case QlDaoVariant::VtR8: return std::to_string(v.GetReal());
    default: return std::to_string(v.GetInteger());
    }
}

QlFieldInfo UserField(const char* name, QlFieldInfo::FieldType type, bool required, const char* defaultValue = "")
{
    QlFieldInfo f;
    f.m_strName = name;
    f.m_strCaption = name;
    f.m_nType = type;
    f.m_nSize = type == QlFieldInfo::Text ? 20 : 0;
    f.m_bRequired = required ? 1 : 0;
    f.m_bAllowZeroLength = type == QlFieldInfo::Text ? 1 : 0;
    f.m_strDefaultValue = defaultValue;
    return f;
}

// A feature whose row is gone gets one back that its table accepts: the
// required user fields without a default take the initial value of their
// type, those with a default take it, the others stay null.
TEST_F(KdbRepair, RowsAddedForFeaturesGiveRequiredFieldsTheirInitialValues)
{
    const struct {
        QlFieldInfo field;
        const char* value;  // as AsText gives it
    } cases[] = {
        {UserField("Count", QlFieldInfo::Int32, true), "0"},
        {UserField("Small", QlFieldInfo::Int16, true), "0"},
        {UserField("Weight", QlFieldInfo::Double, true), "0.000000"},
        {UserField("Ratio", QlFieldInfo::Single, true), "0.000000"},
        {UserField("Flag", QlFieldInfo::Boolean, true), "0"},
        {UserField("Label", QlFieldInfo::Text, true), ""},
        {UserField("Kind", QlFieldInfo::Int32, true, "7"), "7"},
        {UserField("Note", QlFieldInfo::Text, false), "(null)"},
    };
    Database db("initial");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* lines = db.Create("L", QlDataset::Line);
    ASSERT_TRUE(lines && lines->Open());
    QlFieldInfos fields;
    for (const auto& c : cases)
        fields.Add(c.field);
    ASSERT_TRUE(lines->CreateFields(fields));
    QlKdbPlusRecordset store(lines);
    for (int id = 1; id <= 2; ++id)
        ASSERT_TRUE(store.AppendGeometryRecord(id, *MakeLine(5 + id, 10, 20)));
    lines->SetNextId(3);
    lines->SetModifiedFlag(1);
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.Reopen());
    RestartLog();
    lines = db.Vector("L");
    ASSERT_TRUE(lines->Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{39270});
    EXPECT_EQ(lines->GetObjectCount(), 2);
    QlDaoRecordset rows(&db.source.GetDatabase());
    rows.Open(QlDaoRecordset::Snapshot, "SELECT * FROM [L] WHERE [VnID] = 2");
    ASSERT_FALSE(rows.IsEOF());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.m_strName.Cstr());
        EXPECT_EQ(AsText(rows.GetFieldValue(c.field.m_strName)), c.value);
    }
    rows.Close();
    // The rows stand as the layer's own: a record edits and updates.
    QlQueryDef def;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = lines->Query(def);
    ASSERT_TRUE(rs && rs->MoveFirst());
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue(QlString("Note"), QlVariant(QlString("kept"))));
    EXPECT_GE(rs->Update(), 0);
    lines->ReleaseRecordset(rs);
}

// A table made again describes in "VnFieldInfo" exactly the fields it has:
// the system fields keep their captions and signs, the user fields that went
// with the table lose their rows (logged).
TEST_F(KdbRepair, ATableMadeAgainKeepsTheFieldRowsOfItsFieldsOnly)
{
    Database db("fieldrows");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* lines = db.Create("L", QlDataset::Line);
    QlKdbPlusDatasetVector* net = db.Create("N", QlDataset::Network);
    ASSERT_TRUE(lines && net && lines->Open() && net->Open());
    ASSERT_TRUE(AddFeatures(db, *lines, List(MakeLine(5, 10, 20), MakeLine(8, 30, 40))));
    ASSERT_TRUE(AddFeatures(db, *net, List(MakeLine(4, 10, 10))));
    for (QlKdbPlusDatasetVector* d : {lines, net}) {
        QlFieldInfos user;
        user.Add(UserField("Name", QlFieldInfo::Text, false));
        user.Add(UserField("Lanes", QlFieldInfo::Int32, false));
        ASSERT_TRUE(d->CreateFields(user));
        ASSERT_TRUE(d->SetFieldCaption("VnLength", "Length (m)"));
    }
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.source.Execute("DROP TABLE [L]"));
    ASSERT_TRUE(db.source.Execute("DROP TABLE [N]"));
    ASSERT_TRUE(db.source.SaveInfo());
    ASSERT_TRUE(db.Reopen());
    const struct {
        const char* table;
        std::map<std::string, std::pair<std::string, int>> rows;
    } cases[] = {
        {"L", {{"VnID", {"VnID", 0}}, {"VnUserID", {"VnUserID", 0}}, {"VnLength", {"Length (m)", 0}},
               {"VnTopoError", {"VnTopoError", 0}}}},
        {"N", {{"VnID", {"VnID", 0}}, {"VnUserID", {"VnUserID", 0}}, {"VnEdgeID", {"VnEdgeID", 0}},
               {"VnFNode", {"VnFNode", 2}}, {"VnTNode", {"VnTNode", 3}}, {"VnResistanceA", {"VnResistanceA", 0}},
               {"VnResistanceB", {"VnResistanceB", 0}}, {"VnLength", {"Length (m)", 0}},
               {"VnTopoError", {"VnTopoError", 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        RestartLog();
        QlKdbPlusDatasetVector* d = db.Vector(c.table);
        ASSERT_TRUE(d->Open());
        const std::vector<int> ids = ProviderIds();
        EXPECT_NE(std::find(ids.begin(), ids.end(), 39275), ids.end()) << ::testing::PrintToString(ids);
        EXPECT_EQ(db.Rows(c.table), c.rows);
        QlFieldInfos fields;
        ASSERT_TRUE(d->GetFieldInfos(fields, 0));
        ASSERT_EQ(size_t(fields.GetSize()), c.rows.size());
        for (int i = 0; i < fields.GetSize(); ++i)
            EXPECT_EQ(std::string(fields[i].m_strCaption.Cstr()), c.rows.at(fields[i].m_strName.Cstr()).first);
        EXPECT_EQ(db.Count(std::string("SELECT Count(*) FROM [") + c.table + "]"), d->GetObjectCount());
    }
    // Made again once: the next open finds nothing to repair.
    ASSERT_TRUE(db.Reopen());
    RestartLog();
    ASSERT_TRUE(db.Vector("L")->Open());
    ASSERT_TRUE(db.Vector("N")->Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{});
}

// A dataset whose folder lacks one of its logical files is refused with a
// record naming what is missing, writable or not, and nothing is changed.
TEST_F(KdbRepair, ADatasetMissingAFileIsRefusedWithARecord)
{
    const struct {
        const char* file;
        int id;
    } cases[] = {{"Metadata", 39277}, {"Geometry", 39277}, {"Index", 39160}, {"IndexTree", 39161}};
    Database db("missing");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* lines = db.Create("L", QlDataset::Line);
    ASSERT_TRUE(lines && lines->Open());
    ASSERT_TRUE(AddFeatures(db, *lines, List(MakeLine(5, 10, 20))));
    ASSERT_TRUE(db.source.SaveInfo());
    db.source.Close();
    const std::string kdd = db.dir.File("d.kdd");
    const PairBytes pair(db.kdb, kdd);
    for (const auto& c : cases) {
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (readOnly ? ", read-only" : ", writable"));
            pair.Restore();
            {
                StoreEditor editor(db.kdb);
                ASSERT_TRUE(editor.IsOpen());
                ASSERT_TRUE(editor.Datasets()->GetSubFolder("L")->RemoveElement(c.file));
            }
            const PairBytes cut(db.kdb, kdd);
            db.source.GetConnectionInfo().m_bReadOnly = readOnly ? 1 : 0;
            ASSERT_TRUE(db.source.Open());
            RestartLog();
            EXPECT_FALSE(db.Vector("L")->Open());
            EXPECT_EQ(ErrorIds(), std::vector<int>{c.id});
            db.source.Close();
            db.source.GetConnectionInfo().m_bReadOnly = 0;
            const auto rows = RowIds(db.dir, kdd);
            EXPECT_EQ(rows.count("L") ? rows.at("L").size() : 0u, 1u);
            if (readOnly) {
                EXPECT_TRUE(ReadFile(db.kdb) == cut.kdbBytes);
                EXPECT_TRUE(ReadFile(kdd) == cut.kddBytes);
            }
        }
    }
}

}  // namespace

namespace {

// A feature whose row is gone while the table keeps as many rows as there
// are features (the count at Open agrees): every walk over the cursor steps
// over it and comes to its end, in both directions.
TEST_F(KdbRepair, MovesStepOverAFeatureWithoutItsRow)
{
    const struct {
        int gone;  // the feature whose row takes another identifier
        std::vector<int> forward;
    } cases[] = {{2, {1, 3}}, {1, {2, 3}}, {3, {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gone);
        Database db("rowless");
        ASSERT_TRUE(db.ok);
        QlKdbPlusDatasetVector* lines = db.Create("L", QlDataset::Line);
        ASSERT_TRUE(lines && lines->Open());
        ASSERT_TRUE(AddFeatures(db, *lines, List(MakeLine(5, 10, 20), MakeLine(6, 30, 20), MakeLine(7, 50, 20))));
        ASSERT_TRUE(db.source.Execute(("UPDATE [L] SET [VnID] = 9 WHERE [VnID] = " + std::to_string(c.gone)).c_str()));
        ASSERT_TRUE(db.source.SaveInfo());
        ASSERT_TRUE(db.Reopen());
        lines = db.Vector("L");
        ASSERT_TRUE(lines->Open());
        QlQueryDef all;
        all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = lines->Query(all);
        ASSERT_TRUE(rs);
        std::vector<int> ids, back;
        for (rs->MoveFirst(); !rs->IsEOF() && ids.size() < 10; rs->MoveNext())
            ids.push_back(rs->GetID());
        EXPECT_EQ(ids, c.forward);
        for (rs->MoveLast(); !rs->IsBOF() && back.size() < 10; rs->MovePrev())
            back.insert(back.begin(), rs->GetID());
        EXPECT_EQ(back, c.forward);
        lines->ReleaseRecordset(rs);
    }
}

// The data source's record files that do not read refuse the open with a
// record naming the file, and a read-only open changes nothing.
TEST_F(KdbRepair, RecordFilesThatDoNotReadRefuseTheOpenWithARecord)
{
    const struct {
        const char* file;
        long long length;  // -1: removed
    } cases[] = {{"Projection", -1}, {"Projection", 10}, {"Info", 20}};
    Database db("records");
    ASSERT_TRUE(db.ok);
    db.source.Close();
    const std::string kdd = db.dir.File("d.kdd");
    const PairBytes pair(db.kdb, kdd);
    for (const auto& c : cases) {
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.length) + (readOnly ? ", read-only" : ""));
            pair.Restore();
            {
                StoreEditor editor(db.kdb);
                ASSERT_TRUE(editor.IsOpen());
                QlFolder* info = editor.Root()->GetSubFolder("KdbInfo");
                QlFileLogical* file = nullptr;
                if (c.length < 0) {
                    ASSERT_TRUE(info->RemoveElement(c.file));
                } else {
                    ASSERT_TRUE(info->OpenFile(c.file, file) && file);
                    file->SetLength(unsigned(c.length));
                    file->Close();
                }
            }
            const PairBytes cut(db.kdb, kdd);
            db.source.GetConnectionInfo().m_bReadOnly = readOnly ? 1 : 0;
            RestartLog();
            EXPECT_FALSE(db.source.Open());
            const std::vector<int> ids = ErrorIds();
            EXPECT_NE(std::find(ids.begin(), ids.end(), 39279), ids.end()) << ::testing::PrintToString(ids);
            db.source.Close();
            db.source.GetConnectionInfo().m_bReadOnly = 0;
            if (readOnly) {
                EXPECT_TRUE(ReadFile(db.kdb) == cut.kdbBytes);
                EXPECT_TRUE(ReadFile(kdd) == cut.kddBytes);
            }
        }
    }
}

}  // namespace
