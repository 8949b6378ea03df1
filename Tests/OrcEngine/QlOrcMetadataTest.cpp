// The Oracle metadata store on the kit's server: registering described data
// sources of several engine types, templates in three charsets and the
// refused ones, tag mappings, element trees stored through the base's
// import and walked by their links, summaries, the element and bounds
// queries, deleting and refreshing, what is committed when, the store's
// schema kept to, and the store opened through the manager's plug-in.
// Stored rows are read with plain SQL on the kit's own connection.
#include "OrcDatasetKit.h"

#include "Base/QlMarkup.h"
#include "Base/QlToolkit.h"
#include "Engine/QlDataSourceManager.h"
#include "MemoryDataSource.h"
#include "OrcEngine/QlOrcMetadata.h"
#include "SurveyDatasets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Qel {

// The store object with its inner operations in reach, on a store that the
// test owns.
class QlOrcMetadataTestAccess : public QlOrcMetadata {
public:
    // The deleter does nothing, so the pointer held by the metadata object does not own the store.
    // The fixture's source or a test's local data source can be lent this way and is still
    // destroyed once, by its owner.
    void UseStore(QlDataSource* store) { m_pDesDataSource.reset(store, [](QlDataSource*) {}); }
    using QlOrcMetadata::AddMetadataDesc;
    using QlOrcMetadata::IsMetadataExist;
    // The index picks a table name of the current registration: 0 mappings, 1 vector elements, 2
    // raster elements, 3 vector summaries, 4 raster summaries. There is no range check, so callers
    // must pass 0 to 4.
    std::string Table(int which) const
    {
        const QlString* names[] = {&m_strMappingTable, &m_strVectorTable, &m_strRasterTable, &m_strVectorRegTable,
                                   &m_strRasterRegTable};
        return names[which]->Cstr();
    }
    // The flag picks the direction of the dictionary: true maps a tag to its caption ("east" to
    // "#eastBL"), false maps the caption to the tag.
    void Fill(bool byTag) { FillMapping(byTag); }
    // Copies the dictionary into a sorted std::map, so that a test can compare it with a literal
    // whatever order the original iterates in.
    std::map<std::string, std::string> Dictionary() const
    {
        std::map<std::string, std::string> out;
        auto p = m_mapping.GetStartPosition();
        // GetNextAssoc moves the position on as well as giving the pair, so the loop has no step
        // of its own.
        while (!m_mapping.IsEOF(p)) {
            QlString k, v;
            m_mapping.GetNextAssoc(p, k, v);
            out[k.Cstr()] = v.Cstr();
        }
        return out;
    }
    // The statement text is the result; the numbers to bind to it come back in the values array,
    // in the order of their placeholders.
    QlString Bounds(QlRect2D bounds, QlArray<double>& values) const { return BuildQueryBoundsSQL(bounds, values); }
    QlString Filter(const QlArray<QlString>& names, const QlArray<QlString>& values, bool fuzzy,
                    QlArray<QlString>& binds) const
    {
        return BuildQueryFilterSQL(names, values, fuzzy, binds);
    }
    // Sets the vector flag directly. The bounds and name queries choose their tables by
    // SetQueryMode instead; a test of QueryMetadataWithFilter sets this flag first to read the
    // vector elements.
    void SetKind(bool vector) { m_nVector = vector ? 1 : 0; }
};

}  // namespace Qel

using namespace Qel;

namespace {

using MemoryEngine::MemoryDataSource;

// Nine elements on three levels (meta, title, extent, west, east, contact, name, phone, keywords).
// The expected row count of 9 in several tests is this number, so adding or removing an element
// here means changing those tests and the walk of the links.
const char* const kTree =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<meta><title>Roads of the county</title>"
    "<extent><west>0</west><east>100</east></extent>"
    "<contact><name>Survey office</name><phone>555</phone></contact>"
    "<keywords>roads transport</keywords></meta>";

// Builds an array in one expression, so that tables of cases can hold lists of names and values;
// an empty list gives an empty array.
QlArray<QlString> Texts(std::initializer_list<const char*> texts)
{
    QlArray<QlString> out;
    for (const char* t : texts)
        out.Add(t);
    return out;
}

// Writes a result as "name/tile" items parted by blanks, such as "Roads/2 Dem/0". The order is
// kept, so comparing the text also checks the order in which a query lists datasets.
std::string Names(const QlDatasetTierNames& names)
{
    std::string out;
    for (int i = 0; i < names.GetSize(); ++i)
        out += (out.empty() ? "" : " ") + std::string(names[i].m_strDatasetName.Cstr()) + "/" +
               std::to_string(names[i].m_nTileID);
    return out;
}

// Each test gets a fresh metadata object working on the suite's own store, and a temporary folder
// for the documents it imports. The object writes through the store's connection while the helpers
// read through the kit's, so what Count, Rows and Text see is what has been committed. The base
// class holds the store and is destroyed after the members here, so the borrowed pointer in the
// metadata object stays valid to the end.
class QlOrcMetadataTest : public OrcTestKit::DatasetSuite {
protected:
    // Without a server it stops early, leaving the folder name empty; TearDown tests for that
    // before it removes the folder.
    void SetUp() override
    {
        Start("qlorcmetadatatest");
        if (!PgTestServer::Available())
            return;
        meta.UseStore(&source);
        // mkdtemp writes the name it chose over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/QlOrcMetadataTestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    // Undoes what outlives a test: the process-wide code page, which the charset test changes, and
    // the files on disk. The files go first because rmdir removes a folder only when it is empty.
    void TearDown() override
    {
        QlToolkit::SetAnsiCodePage(0);
        for (const std::string& f : files)
            std::remove(f.c_str());
        if (!folder.empty())
            rmdir(folder.c_str());
    }

    // Writes the bytes exactly as given, in binary mode, since the charset tests depend on every
    // byte. The number of files so far makes the name (f0.xml, f1.xml), so each call gives a new
    // path, and the path is noted for TearDown. A failed open is reported with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    QlString File(const std::string& bytes)
    {
        const std::string path = folder + "/f" + std::to_string(files.size()) + ".xml";
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path;
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(path);
        return QlString(path.c_str());
    }

    // A memory data source with the line dataset "Roads", the region
    // dataset "Parcels" and the grid "Dem", in the schema "SURVEYOR".
    static std::unique_ptr<MemoryDataSource> Described()
    {
        // The caller owns the result and must keep it alive while the store works on it:
        // SetDatasource is given a bare pointer, and RefreshDatasource later looks at the same
        // object without being passed it again.
        auto described = std::make_unique<MemoryDataSource>();
        QlDsConnection& c = described->GetConnectionInfo();
        c.m_strServer = "/data/survey.mem";
        c.m_strUser = "surveyor";
        c.m_strAlias = "survey";
        described->Create();
        std::string why;
        EXPECT_TRUE(SurveyDatasets::Make(*described, why)) << why;
        return described;
    }

    // A data source that is only a connection record.
    template <class Source = MemoryDataSource>
    static std::unique_ptr<QlDataSource> Record(int engine, const char* server, const char* database,
                                                const char* user, const char* alias)
    {
        // Only the connection record is filled in and nothing is opened, so made-up servers will
        // do. The template parameter lets the records of type 12 be a QlOrcDataSource while the
        // others stay memory data sources.
        auto made = std::make_unique<Source>();
        QlDsConnection& c = made->GetConnectionInfo();
        c.m_nEngineType = engine;
        c.m_strServer = server;
        c.m_strDatabase = database;
        c.m_strUser = user;
        c.m_strAlias = alias;
        c.m_bAutoConnect = false;
        return made;
    }

    // The registration number of the described data source now set.
    int Registration() const { return std::atoi(meta.Table(0).substr(std::string("VnMetaMapping_").size()).c_str()); }

    // Reads on the kit's connection end its transaction, so that no lock of
    // the kit holds up a table the store drops.
    long long Count(const std::string& sql)
    {
        // The class name is needed: this method hides the inherited one, and an unqualified call
        // would call itself without end. The number is taken before the commit, and the next read
        // then starts a new transaction.
        const long long n = Suite::Count(sql);
        kit.TransCommit();
        return n;
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        // The rows are copied out before the commit ends the transaction they were read in.
        auto rows = OrcTestKit::Rows(kit, sql);
        kit.TransCommit();
        return rows;
    }
    std::string Text(const std::string& sql)
    {
        const auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }

    // The tables and sequences of registration n in the suite's schema.
    int Objects(int n)
    {
        // Adds up five tables and three sequences, so a complete registration gives 8, an
        // unregistered one whose sequences are kept gives 3, and a number that left nothing behind
        // gives 0.
        int found = 0;
        for (const char* t : {"VnMetaMapping_%d", "VnMetaVector_%d", "VnMetaRaster_%d", "VnMetaVectorRegister_%d",
                              "VnMetaRasterRegister_%d"}) {
            char name[64];
            std::snprintf(name, sizeof name, t, n);
            // The inherited Objects is named with its class because the method here has the same
            // name. The letters are PostgreSQL's relation kinds: "r" for a table, "S" for a
            // sequence.
            found += static_cast<int>(DatasetSuite::Objects("r", name));
        }
        for (const char* s : {"vn_seq_VnMetaMapping_%d", "vn_seq_VnMetaVector_%d", "vn_seq_VnMetaRaster_%d"}) {
            char name[64];
            std::snprintf(name, sizeof name, s, n);
            found += static_cast<int>(DatasetSuite::Objects("S", name));
        }
        return found;
    }

    QlOrcMetadataTestAccess meta;
    std::string folder;
    std::vector<std::string> files;
};

// Registers eight records, of which five are different data sources, then lists and unregisters
// them. The pairs show what decides identity: for type 12 the server and user, whatever the
// database field says; for type 14 the server alone, whatever the user.
TEST_F(QlOrcMetadataTest, RegistersDataSourcesOfSeveralEngineTypesOnce)
{
    QL_PG_REQUIRE();
    auto alpha = Record<QlOrcDataSource>(12, "host=db1", "ignored", "alpha", "first");
    auto alphaAgain = Record<QlOrcDataSource>(12, "host=db1", "other", "alpha", "again");
    auto beta = Record<QlOrcDataSource>(12, "host=db1", "", "beta", "second");
    auto file = Record(14, "/data/parcels.kdb", "ignored", "", "parcels");
    auto fileAgain = Record(14, "/data/parcels.kdb", "", "someone", "");
    auto workspace = Record(30, "/tmp/work.wdb", "ignored", "", "");
    auto sqlServer = Record(16, "server1", "gis", "sa", "sql");
    struct Case {
        QlDataSource* source;
        int sameAs;  // index of the case it is registered as, or -1
        const char* database;
    } cases[] = {
        {alpha.get(), -1, "alpha"},   {alphaAgain.get(), 0, "alpha"}, {beta.get(), -1, "beta"},
        {file.get(), -1, ""},         {fileAgain.get(), 3, ""},       {workspace.get(), -1, ""},
        {sqlServer.get(), -1, "gis"}, {alpha.get(), 0, "alpha"},
    };
    // Runs parallel to the cases, so that a sameAs index, which points to an earlier case, also
    // finds the number that case was given.
    std::vector<int> numbers;
    for (const Case& c : cases) {
        // Counted before the registration, so that the case can tell five new tables from none at
        // all when the data source is known already.
        const long long tables = Count("select count(*) from pg_tables where schemaname = '" + user + "'");
        ASSERT_TRUE(meta.SetDatasource(c.source)) << c.source->GetConnectionInfo().m_strServer.Cstr();
        const int n = Registration();
        numbers.push_back(n);
        EXPECT_EQ(Objects(n), 8) << n;
        if (c.sameAs >= 0) {
            EXPECT_EQ(n, numbers[static_cast<size_t>(c.sameAs)]);
            EXPECT_EQ(Count("select count(*) from pg_tables where schemaname = '" + user + "'"), tables);
        } else {
            EXPECT_EQ(Count("select count(*) from pg_tables where schemaname = '" + user + "'"), tables + 5);
        }
        // The database column is filled by engine type: the user for type 12, nothing for types 14
        // and 30, and the record's own database for type 16. The coalesce lets a null count as an
        // empty text.
        EXPECT_EQ(Text("select coalesce(VnDatabase, '') from VnMetaDSRegister where VnID = " + std::to_string(n)),
                  c.database);
    }
    // Eight calls but five rows: alphaAgain, fileAgain and the second alpha each found the row of
    // an earlier case.
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 5);
    EXPECT_NE(numbers[0], numbers[2]);  // one server, two users

    QlArray<QlDsConnection> sources;
    sources.Add(QlDsConnection());  // emptied first
    ASSERT_TRUE(meta.GetDatasoures(sources));
    // The placeholder record added above would make this 6 if the array were not emptied. The
    // order is that of registration: alpha, beta, file, workspace, sqlServer.
    ASSERT_EQ(sources.GetSize(), 5);
    EXPECT_EQ(sources[0].m_nEngineType, 12);
    EXPECT_STREQ(sources[0].m_strServer.Cstr(), "host=db1");
    EXPECT_STREQ(sources[0].m_strDatabase.Cstr(), "alpha");
    // The user of a type 12 source is given back, while the "sa" of the type 16 source is not: its
    // user is expected empty below.
    EXPECT_STREQ(sources[0].m_strUser.Cstr(), "alpha");
    EXPECT_STREQ(sources[0].m_strAlias.Cstr(), "first");
    EXPECT_EQ(sources[2].m_nEngineType, 14);
    EXPECT_STREQ(sources[2].m_strDatabase.Cstr(), "");
    EXPECT_STREQ(sources[2].m_strUser.Cstr(), "");
    EXPECT_EQ(sources[4].m_nEngineType, 16);
    EXPECT_STREQ(sources[4].m_strDatabase.Cstr(), "gis");
    EXPECT_STREQ(sources[4].m_strUser.Cstr(), "");

    // Unregistering another data source leaves the current registration's
    // tables in use.
    ASSERT_TRUE(meta.SetDatasource(workspace.get()));
    // Remembered so that the deletion of another registration can be shown to leave the object's
    // table names alone.
    const std::string current = meta.Table(0);
    EXPECT_TRUE(meta.DeleteDSRegister(file.get()));
    EXPECT_EQ(Objects(numbers[3]), 3);  // its sequences are kept
    EXPECT_EQ(meta.Table(0), current);
    // More than a comparison of names: the insert proves that the current registration's mapping
    // table still exists and is still used.
    EXPECT_TRUE(meta.AddMapping(QlMetadata::EastBL, "east"));
    // Unregistering the current one lets it go.
    EXPECT_TRUE(meta.DeleteDSRegister(workspace.get()));
    EXPECT_EQ(Objects(numbers[5]), 3);
    // With its registration gone the object has no mapping table to write to, so the same call
    // that succeeded above must now fail.
    EXPECT_FALSE(meta.AddMapping(QlMetadata::EastBL, "east"));
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 3);
    // A register row the server keeps is no success, and its tables stay.
    Oci::OciFaultArmStatement(Env(), "Delete from", -1, 1013);
    // The armed fault makes the server refuse the statement starting with "Delete from". The
    // method has to report that, and the row count and all eight objects must be as before, so the
    // tables may not be dropped ahead of a row that stays.
    EXPECT_FALSE(meta.DeleteDSRegister(sqlServer.get()));
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 3);
    EXPECT_EQ(Objects(numbers[6]), 8);
    // Never registered: true, nothing dropped.
    auto stranger = Record(14, "/data/none.kdb", "", "", "");
    // Cleared here so that the count after the call covers this one deletion, not the refusal
    // provoked above.
    log.Reset();
    EXPECT_TRUE(meta.DeleteDSRegister(stranger.get()));
    EXPECT_EQ(log.Count(400, -100), 0);
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 3);
    // A registration after a deletion gets a new number.
    ASSERT_TRUE(meta.SetDatasource(file.get()));
    // The file source was number numbers[3] before; its sequences still exist under that number.
    // The new number has to lie above the highest one given so far, that of sqlServer.
    EXPECT_GT(Registration(), numbers[6]);
}

// A registration makes a register row, tables and sequences one after another. This test makes a
// late step fail and checks that the earlier ones are undone, then that the same data source can
// be registered once the obstacle is gone.
TEST_F(QlOrcMetadataTest, FailedRegistrationTakesBackWhatItMade)
{
    QL_PG_REQUIRE();
    // The next registration's summary table exists already: its creation
    // fails after four other tables and three sequences.
    ASSERT_TRUE(Sql("create table VnMetaVectorRegister_1 (x int)"));
    auto described = Described();
    log.Reset();
    EXPECT_FALSE(meta.SetDatasource(described.get()));
    EXPECT_EQ(log.Count(400, 39875), 1);
    // The register row must go too; a row left behind would name a data source whose tables do not
    // exist.
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 0);
    EXPECT_EQ(Objects(1), 1);  // only the table that was there
    ASSERT_TRUE(Sql("drop table VnMetaVectorRegister_1"));
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    // The failed attempt has used up number 1, so the successful one is number 2. Taking back a
    // registration does not give its number back.
    EXPECT_EQ(Registration(), 2);
    EXPECT_EQ(Objects(2), 8);
}

// Any statement that named a table without its schema would reach the connected user's own schema.
// Decoys are placed there, so such a statement would show up as a changed decoy or as a missing
// row in the store.
TEST_F(QlOrcMetadataTest, StaysInTheStoresSchema)
{
    QL_PG_REQUIRE();
    // The store's schema is not the connected user's, whose own schema
    // holds a register and a mapping table of number 1 of its own.
    const std::string store = user + "_store";
    QlOCIConnection admin;
    admin.Connect(OrcTestKit::ConnectString(user).c_str(), "postgres", "", 1, 2, 1);
    ASSERT_TRUE(admin.IsConnected());
    // A run that broke off before its last line leaves the schema behind, and creating it again
    // would then fail.
    ASSERT_TRUE(admin.ExecUpdate(("drop schema if exists " + store + " cascade").c_str(), __FILE__, __LINE__, 1));
    ASSERT_TRUE(admin.ExecUpdate(("create schema " + store + " authorization " + user).c_str(), __FILE__, __LINE__, 1));
    QlOrcDataSource other;
    QlDsConnection& c = other.GetConnectionInfo();
    // This copies the whole record through the reference, so the database has to be set after it.
    // That field names the schema the store lives in; server and user stay those of the suite.
    c = source.GetConnectionInfo();
    c.m_strDatabase = store.c_str();
    ASSERT_TRUE(other.Create());
    ASSERT_TRUE(Sql("insert into VnMetaDSRegister values (7, 'decoy', 'decoy', 14, 'decoy')"));
    ASSERT_TRUE(Sql("create table VnMetaMapping_1 (VnID int, VnCaption varchar(128), VnTag varchar(128))"));

    // A second metadata object, because the fixture's own one stays tied to the store in the
    // user's schema.
    QlOrcMetadataTestAccess elsewhere;
    elsewhere.UseStore(&other);
    auto described = Described();
    ASSERT_TRUE(elsewhere.SetDatasource(described.get()));
    EXPECT_EQ(elsewhere.Table(0), "VnMetaMapping_1");
    // In LIKE an underscore stands for any character, so it is escaped to match a literal "_1".
    // The pattern is in small letters because PostgreSQL folds unquoted names to them.
    EXPECT_EQ(Count("select count(*) from pg_tables where schemaname = '" + store + "' and tablename like 'vnmeta%\\_1'"),
              5);
    QlArray<QlDsConnection> sources;
    ASSERT_TRUE(elsewhere.GetDatasoures(sources));
    // Reading the wrong register would give the decoy row, reading both would give two entries.
    ASSERT_EQ(sources.GetSize(), 1);
    EXPECT_STREQ(sources[0].m_strServer.Cstr(), "/data/survey.mem");
    ASSERT_TRUE(elsewhere.AddMapping(QlMetadata::WestBL, "west"));
    QlString path = File(kTree), none;
    ASSERT_TRUE(elsewhere.AddTemplateFile("tree", path, none));
    ASSERT_TRUE(elsewhere.ImportMetadata("Roads", 0, path));
    // All the writing steps are checked in pairs: the rows are in the store's schema, and the
    // tables of the same name in the user's schema stay empty.
    EXPECT_EQ(Count("select count(*) from " + store + ".VnMetaVector_1"), 9);
    EXPECT_EQ(Count("select count(*) from " + store + ".VnMetaTemplate"), 1);
    EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), 0);
    EXPECT_EQ(Count("select count(*) from VnMetaMapping_1"), 0);

    EXPECT_TRUE(elsewhere.DeleteDSRegister(described.get()));
    EXPECT_EQ(Count("select count(*) from pg_tables where schemaname = '" + store + "' and tablename like 'vnmeta%\\_1'"),
              0);
    // The decoy mapping table has the very name that unregistering drops in the other schema, so
    // it would be the one lost if the drop were not qualified. The decoy register row is checked
    // next for the same reason.
    EXPECT_EQ(DatasetSuite::Objects("r", "VnMetaMapping_1"), 1);
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 1);
    // The store is closed before its schema is dropped, since a lock still held by its session
    // would make the drop wait.
    other.Close();
    admin.ExecUpdate(("drop schema " + store + " cascade").c_str(), __FILE__, __LINE__, 1);
}

// Goes through the life of a template: stored after conversion to the process charset, read back
// byte for byte, listed, deleted and refused. The refusals come last and are compared with the
// three rows left by then.
TEST_F(QlOrcMetadataTest, TemplatesAreStoredInTheProcessCharset)
{
    QL_PG_REQUIRE();
    QlToolkit::SetAnsiCodePage(1252);  // the default charset
    ASSERT_EQ(QlToolkit::GetCurCharset(), QlTextCodec::DefaultCharset);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows;
    // "\x9Fe" in one piece would be read as a single, too large character.
    const std::string umlauts = "Gr\xC3\xBC\xC3\x9F" "e";  // UTF-8
    struct Case {
        const char* name;
        const char* declared;
        std::string body;
        std::string stored;  // the body as it is kept
    } cases[] = {
        {"utf8", "UTF-8", umlauts, "Gr\xFC\xDF" "e"},
        {"gb", "GB2312", "\xB2\xE2\xCA\xD4", "\xB2\xE2\xCA\xD4"},
        {"latin1", "ISO-8859-1", "Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The declaration is expected back as it was written, so for the first case the kept text
        // still says UTF-8 although its body has been converted.
        const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.declared + "\"?>\n<meta><title>";
        QlString path = File(head + c.body + "</title></meta>");
        QlString description = "charset case";
        ASSERT_TRUE(meta.AddTemplateFile(c.name, path, description));
        const std::string expected = head + c.stored + "</title></meta>";
        EXPECT_EQ(std::string(meta.GetTemplateByName(c.name).Cstr()), expected);
        // The length is checked in the database as well as through the reader. In the first case
        // the body shrinks from 7 bytes to 5, since each of the two umlaut characters takes two
        // bytes in UTF-8 and one as stored.
        EXPECT_EQ(Count("select length(VnMetaData) from VnMetaTemplate where VnName = '" + std::string(c.name) + "'"),
                  static_cast<long long>(expected.size()));
        // A second file under the name is refused; the first stays.
        QlString other = File(kTree);
        log.Reset();
        EXPECT_FALSE(meta.AddTemplateFile(c.name, other, description));
        EXPECT_EQ(log.Count(400, 24399), 1);
        EXPECT_EQ(std::string(meta.GetTemplateByName(c.name).Cstr()), expected);
    }
    EXPECT_EQ(Text("select VnDescription from VnMetaTemplate where VnName = 'utf8'"), "charset case");

    // More than 64 KB comes back whole.
    std::string big = "<?xml version=\"1.0\"?>\n<meta>";
    // The loop ends by size and not by count; the numbers make every item different, so a piece
    // lost, repeated or out of place would spoil the comparison.
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "<item>value " + std::to_string(i) + "</item>";
    big += "</meta>";
    QlString bigPath = File(big), none;
    ASSERT_TRUE(meta.AddTemplateFile("big", bigPath, none));
    EXPECT_EQ(std::string(meta.GetTemplateByName("big").Cstr()), big);

    QlArray<QlString> names;
    ASSERT_TRUE(meta.GetTemplateNames(names));
    // The three charset cases and "big", in the order they were added; the refused second files
    // have left no names.
    ASSERT_EQ(names.GetSize(), 4);
    EXPECT_STREQ(names[0].Cstr(), "utf8");
    EXPECT_STREQ(names[3].Cstr(), "big");
    EXPECT_TRUE(meta.GetTemplateByName("unknown").IsEmpty());
    // A deletion the server refuses is no success.
    Oci::OciFaultArmStatement(Env(), "Delete from", -1, 1013);
    // The fault serves for one statement: this deletion fails and leaves the template readable,
    // and the same call two lines on succeeds.
    EXPECT_FALSE(meta.DeleteTemplateByName("gb"));
    EXPECT_FALSE(meta.GetTemplateByName("gb").IsEmpty());
    EXPECT_TRUE(meta.DeleteTemplateByName("gb"));
    EXPECT_TRUE(meta.GetTemplateByName("gb").IsEmpty());
    EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), 3);

    // Refusals; none leaves a row.
    QlString missing = (folder + "/missing.xml").c_str();
    QlString empty = File("");
    // Two marker bytes followed by a zero after each ASCII character make this a little-endian
    // UTF-16 file, which is refused although its markup is well formed.
    std::string ucs2 = "\xFF\xFE";
    for (char ch : std::string("<?xml version=\"1.0\"?><meta>a</meta>")) {
        ucs2 += ch;
        ucs2 += '\0';
    }
    QlString wide = File(ucs2);
    QlString words = File("just some words, no markup at all");
    // A Chinese character has no place in code page 1252, set at the start of the test, so this
    // document cannot be converted and is refused with an id of its own.
    QlString chinese = File("<?xml version=\"1.0\" encoding=\"UTF-8\"?><meta>\xE6\xB5\x8B</meta>");
    struct Refusal {
        const char* name;
        QlString* path;
        int id;
    } refusals[] = {
        {"", &bigPath, 24397}, {"missing", &missing, 24398}, {"empty", &empty, 24400},
        {"wide", &wide, 39871}, {"words", &words, 39871},    {"chinese", &chinese, 24494},
    };
    // Each refusal has one thing wrong. The empty name, for instance, comes with the large file
    // that was accepted before, so the id logged can belong to the name alone.
    for (const Refusal& r : refusals) {
        log.Reset();
        EXPECT_FALSE(meta.AddTemplateFile(r.name, *r.path, none)) << r.name;
        EXPECT_EQ(log.Count(400, r.id), 1) << r.name;
    }
    EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), 3);
}

// Storing a template takes two steps, a row and then its text. A check constraint lets the first
// pass, as an empty text is shorter than 10, and refuses the second, so the test can see whether
// the half-made row is removed.
TEST_F(QlOrcMetadataTest, TemplateWhoseTextCannotBeWrittenIsNotKept)
{
    QL_PG_REQUIRE();
    // The server refuses the text of the template "tree" (its row is made
    // with an empty BLOB first).
    ASSERT_TRUE(Sql("alter table VnMetaTemplate add constraint qlmeta_short check (VnName <> 'tree' or "
                    "length(VnMetaData) < 10)"));
    QlString path = File(kTree), none;
    log.Reset();
    EXPECT_FALSE(meta.AddTemplateFile("tree", path, none));
    EXPECT_EQ(log.Count(400, 39874), 1);
    // A row left over here would be a template with a name and no text, and would also block a
    // later attempt under the same name.
    EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), 0);
    // Inside a transaction of the store only the refused row goes.
    source.GetConnectionInfo().m_bTransacted = 1;
    ASSERT_TRUE(source.BeginTrans());
    // This one passes the constraint because its name is not "tree", though it holds the same
    // text. It is there to show that undoing the refused template does not roll back the whole
    // transaction.
    ASSERT_TRUE(meta.AddTemplateFile("kept", path, none));
    EXPECT_FALSE(meta.AddTemplateFile("tree", path, none));
    source.Commit();
    // The names are joined into one text, so a single comparison shows both that "kept" is there
    // and that "tree" is not.
    EXPECT_EQ(Text("select string_agg(VnName, ',') from VnMetaTemplate"), "kept");
}

// The kit's connection is another session and sees committed rows only, which is what makes its
// counts a test of when the store commits.
TEST_F(QlOrcMetadataTest, WorkIsCommittedUnlessTheStoreIsInATransaction)
{
    QL_PG_REQUIRE();
    auto described = Described();
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    const std::string elements = meta.Table(1);
    QlString path = File(kTree), none;
    // Each step is seen at once by another connection.
    ASSERT_TRUE(meta.AddTemplateFile("tree", path, none));
    EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), 1);
    ASSERT_TRUE(meta.ImportMetadata("Roads", 0, path));
    EXPECT_EQ(Count("select count(*) from " + elements), 9);
    EXPECT_EQ(Count("select count(*) from " + meta.Table(3)), 1);

    // In a transaction nothing is seen until the store commits, and a
    // rollback takes it all back.
    source.GetConnectionInfo().m_bTransacted = 1;
    // The rollback round comes first and has to restore the starting state, or the second import
    // of "Parcels" would be refused because its summary existed already.
    for (const bool commit : {false, true}) {
        ASSERT_TRUE(source.BeginTrans());
        ASSERT_TRUE(meta.ImportMetadata("Parcels", 0, path));
        ASSERT_TRUE(meta.AddTemplateFile(commit ? "second" : "third", path, none));
        EXPECT_TRUE(meta.DeleteMetadata("Roads", 0));
        // These are still the nine rows of Roads: the session that reads sees neither the import
        // of Parcels nor the deletion of Roads.
        EXPECT_EQ(Count("select count(*) from " + elements), 9);
        EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), 1);
        if (commit)
            source.Commit();
        else
            source.Rollback();
        // Nine is right in both rounds: after the rollback the rows are those of Roads, after the
        // commit those of Parcels, imported from the same document. The count cannot tell them
        // apart, so the dataset id is compared after the loop.
        EXPECT_EQ(Count("select count(*) from " + elements), 9);
        EXPECT_EQ(Count("select count(*) from VnMetaTemplate"), commit ? 2 : 1);
    }
    EXPECT_EQ(Text("select distinct VnRID from " + elements), std::to_string(described->GetDataset("Parcels")->GetID()));
}

// Checks the mappings in the table, through the lookups and in the object's dictionary. The tag
// with both kinds of quotes has to survive each of these ways unchanged.
TEST_F(QlOrcMetadataTest, MappingsFillTheCallersArraysAndTheDictionary)
{
    QL_PG_REQUIRE();
    auto described = Described();
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    struct Case {
        QlMetadata::MappingField field;
        const char* tag;
        bool ok;
        // The id expected at level 400. For 0 the log is not looked at, so an accepted case checks
        // the result alone.
        int logged;
    } cases[] = {
        {QlMetadata::EastBL, "east", true, 0},
        {QlMetadata::DatasetName, "it's \"name\"", true, 0},
        {QlMetadata::Height, "height", true, 0},
        {QlMetadata::WestBL, "east", false, 24401},
        {QlMetadata::WestBL, "", false, 24397},
        {static_cast<QlMetadata::MappingField>(16), "none", false, 24397},
        {static_cast<QlMetadata::MappingField>(-1), "none", false, 24397},
    };
    for (const Case& c : cases) {
        log.Reset();
        EXPECT_EQ(meta.AddMapping(c.field, c.tag), c.ok) << c.tag;
        if (c.logged) {
            EXPECT_EQ(log.Count(400, c.logged), 1) << c.tag;
        }
    }
    // The table keeps a caption text with a leading "#", not the number of the field; GetMapping
    // and GetAllMapping turn it back into the number.
    EXPECT_EQ(Text("select VnCaption from " + meta.Table(0) + " where VnTag = 'east'"), "#eastBL");
    EXPECT_EQ(meta.GetMapping("it's \"name\""), QlMetadata::DatasetName);
    EXPECT_EQ(meta.GetMapping("height"), QlMetadata::Height);
    EXPECT_EQ(meta.GetMapping("absent"), -1);

    QlArray<QlString> tags;
    QlArray<int> fields;
    // Both arrays start with one entry to show that GetAllMapping appends. That makes 1 + 3 = 4
    // entries, with the mappings from index 1 on, unlike GetDatasoures, which empties its array.
    tags.Add("kept");
    fields.Add(99);
    ASSERT_TRUE(meta.GetAllMapping(tags, fields));
    ASSERT_EQ(tags.GetSize(), 4);
    ASSERT_EQ(fields.GetSize(), 4);
    EXPECT_STREQ(tags[1].Cstr(), "east");
    EXPECT_EQ(fields[1], QlMetadata::EastBL);
    EXPECT_STREQ(tags[3].Cstr(), "height");
    EXPECT_EQ(fields[3], QlMetadata::Height);

    using Dict = std::map<std::string, std::string>;
    // The dictionary stands by tag here although this test has not asked for it; Fill(false) then
    // replaces it by the opposite direction, leaving no entry of the old one.
    EXPECT_EQ(meta.Dictionary(), (Dict{{"east", "#eastBL"}, {"it's \"name\"", "#datasetName"}, {"height", "#height"}}));
    meta.Fill(false);
    EXPECT_EQ(meta.Dictionary(), (Dict{{"#eastBL", "east"}, {"#datasetName", "it's \"name\""}, {"#height", "height"}}));
    EXPECT_TRUE(meta.DeleteMapping("east"));
    EXPECT_EQ(meta.GetMapping("east"), -1);
    // By tag again after the turn above, and without "east": the deletion and the lookup after it
    // do not leave an outdated dictionary behind.
    EXPECT_EQ(meta.Dictionary(), (Dict{{"it's \"name\"", "#datasetName"}, {"height", "#height"}}));
    EXPECT_EQ(Count("select count(*) from " + meta.Table(0)), 2);
}

// Reads the stored rows with plain SQL and follows their links by hand, so the links are checked
// apart from the code that uses them. After that it tests the rebuilt document, the summary rows,
// and whether datasets are left open or closed as they were.
TEST_F(QlOrcMetadataTest, ElementTreeIsLinkedInDocumentOrder)
{
    QL_PG_REQUIRE();
    auto described = Described();
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    QlDataset* roads = described->GetDataset("Roads");
    // Gives the dataset one record, so that the record count in its summary is 1 and not a zero
    // that could also mean nothing was counted.
    static_cast<MemoryEngine::MemoryDataset*>(roads)->AddRecord(nullptr);
    QlString path = File(kTree);
    ASSERT_TRUE(meta.ImportMetadata("Roads", 2, path));
    EXPECT_TRUE(meta.IsMetadataExist(roads->GetID()));

    // The walk from the root along the next links meets the document's
    // elements in order; each names its parent, and its first child when
    // the next element is deeper (-1 otherwise).
    const std::vector<std::pair<std::string, int>> document = {
        {"meta", 0}, {"title", 1},   {"extent", 1}, {"west", 2},     {"east", 2},
        {"contact", 1}, {"name", 2}, {"phone", 2},  {"keywords", 1},
    };
    // Keyed by VnOID, the value the links refer to, so the order in which the server returns the
    // rows does not matter.
    std::map<int, std::vector<std::string>> rows;
    for (const auto& r : Rows("select VnOID, VnLevel, VnParent, VnChild, VnPrevID, VnNextID, VnEName, "
                                               "VnEValue, VnRID, VnTileID from " + meta.Table(1)))
        rows[std::atoi(r[0].c_str())] = r;
    ASSERT_EQ(rows.size(), document.size());
    int at = 0;
    // The walk begins at the element of level 0, as the root's id is not known beforehand.
    for (const auto& r : rows)
        if (r.second[1] == "0")
            at = r.first;
    std::vector<int> walked, parents;
    int previous = 0;
    for (size_t i = 0; i < document.size(); ++i) {
        // Must come before the lookup below: operator[] would add an empty row for an unknown id,
        // and reading its columns would go out of bounds. ASSERT ends the walk at the first broken
        // link.
        ASSERT_EQ(rows.count(at), 1u) << i;
        const std::vector<std::string>& r = rows[at];
        EXPECT_EQ(r[6], document[i].first);
        EXPECT_EQ(std::atoi(r[1].c_str()), document[i].second) << r[6];
        EXPECT_EQ(std::atoi(r[4].c_str()), previous) << r[6];
        EXPECT_EQ(r[8], std::to_string(roads->GetID()));
        EXPECT_EQ(r[9], "2");
        // The vector is the path from the root, and cutting it to the level of the element leaves
        // its parent last. At "contact", level 1, it holds meta, extent and east; cut to one entry
        // it holds meta, which is the parent. The root cuts it to nothing and has parent 0.
        parents.resize(static_cast<size_t>(document[i].second));
        EXPECT_EQ(std::atoi(r[2].c_str()), parents.empty() ? 0 : parents.back()) << r[6];
        const int next = std::atoi(r[5].c_str());
        // In document order a first child follows its parent directly. "extent" is followed by the
        // deeper "west", so child and next are equal; "title" is followed by "extent" on its own
        // level, so its child is -1.
        const bool deeper = i + 1 < document.size() && document[i + 1].second > document[i].second;
        EXPECT_EQ(std::atoi(r[3].c_str()), deeper ? next : -1) << r[6];
        walked.push_back(at);
        parents.push_back(at);
        previous = at;
        at = next;
    }
    EXPECT_EQ(at, 0);  // the last element has no next
    // The second element walked is the title; its text shows that values are stored with the right
    // rows, which the links alone would not.
    EXPECT_EQ(rows[walked[1]][7], "Roads of the county");

    // The base rebuilds the document from the links.
    QlString xml;
    ASSERT_TRUE(meta.GetMetadata("Roads", 2, xml));
    QlMarkup rebuilt(xml.Cstr());
    ASSERT_TRUE(rebuilt.FindElem("meta"));
    ASSERT_TRUE(rebuilt.FindChildElem("extent"));
    // FindChildElem looks among the children of the current element, so extent has to be entered
    // before east can be found.
    rebuilt.IntoElem();
    ASSERT_TRUE(rebuilt.FindChildElem("east"));
    EXPECT_EQ(rebuilt.GetChildData(), "100");

    // The summaries of a vector and of a raster dataset.
    QlDataset* dem = described->GetDataset("Dem");
    // The same document goes to the raster tables because the dataset is a grid; the vector
    // summary read next must still hold a single row.
    ASSERT_TRUE(meta.ImportMetadata("Dem", 0, path));
    EXPECT_EQ(Count("select count(*) from " + meta.Table(2)), 9);
    const auto vector = Rows("select VnDatasetID, VnTileID, VnDatasetName, VnTableName, VnDatasetType, "
                                              "VnRecordCount, VnLeft, VnRight, VnTop, VnBottom, VnFieldInfos, VnCreator "
                                              "from " + meta.Table(3));
    ASSERT_EQ(vector.size(), 1u);
    EXPECT_EQ(vector[0][0], std::to_string(roads->GetID()));
    EXPECT_EQ(vector[0][1], "2");
    EXPECT_EQ(vector[0][2], "Roads");
    EXPECT_EQ(vector[0][3], "Roads");
    EXPECT_EQ(vector[0][4], "3");
    EXPECT_EQ(vector[0][5], "1");
    // Bounds are compared as numbers, since the text form of a floating-point column may differ
    // while the value is the same.
    EXPECT_EQ(std::stod(vector[0][6]), 0);
    EXPECT_EQ(std::stod(vector[0][7]), 100);
    EXPECT_EQ(std::stod(vector[0][8]), 100);
    EXPECT_EQ(std::stod(vector[0][9]), 0);
    EXPECT_EQ(vector[0][10], "aa");
    // The connection record says "surveyor"; the summary holds the name in capitals.
    EXPECT_EQ(vector[0][11], "SURVEYOR");
    const auto raster = Rows("select VnDatasetID, VnDatasetName, VnDatasetType, VnPixelFormat, "
                                              "VnLeft, VnTop, VnNovalue, VnWidth, VnHeight from " + meta.Table(4));
    ASSERT_EQ(raster.size(), 1u);
    EXPECT_EQ(raster[0][0], std::to_string(dem->GetID()));
    EXPECT_EQ(raster[0][1], "Dem");
    EXPECT_EQ(raster[0][2], std::to_string(static_cast<int>(QlDataset::Grid)));
    EXPECT_EQ(raster[0][3], "32");
    EXPECT_EQ(std::stod(raster[0][4]), 1000);
    EXPECT_EQ(std::stod(raster[0][5]), 1300);
    EXPECT_EQ(raster[0][6], "-9999");
    EXPECT_EQ(raster[0][7], "40");
    EXPECT_EQ(raster[0][8], "30");
    // The grid was closed before the import and has to be closed after it; the open dataset at the
    // end of the test is the opposite case.
    EXPECT_FALSE(dem->IsOpen());

    // A second import of a summarised dataset is refused by the base.
    EXPECT_FALSE(meta.ImportMetadata("Roads", 2, path));
    QlDatasetTierNames names;
    ASSERT_TRUE(meta.GetDatasetNames(names));
    // The tile number is listed with the name, so the 2 given at the import comes back; the vector
    // dataset stands before the raster one.
    EXPECT_EQ(Names(names), "Roads/2 Dem/0");

    // A dataset that the caller has open stays open.
    ASSERT_TRUE(described->GetDataset("Parcels")->Open());
    ASSERT_TRUE(meta.ImportMetadata("Parcels", 0, path));
    EXPECT_TRUE(described->GetDataset("Parcels")->IsOpen());
}

// Tries the limits from both sides: a name of 50 and a value of 2048 are accepted, 51 and 2049
// refused. In the refused cases of 51 and 2049 the offending element comes after good ones, so
// rows stored before it was met would be noticed.
TEST_F(QlOrcMetadataTest, DocumentsThatCannotBeStoredAreRefusedWhole)
{
    QL_PG_REQUIRE();
    auto described = Described();
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    const std::string elements = meta.Table(1);
    // Opening tags are appended and closing tags put in front, so they nest properly: a depth of 2
    // gives l0 around l1 around the text. The depth equals the number of elements and thus of
    // rows.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<l" + std::to_string(i) + ">";
            close = "</l" + std::to_string(i) + ">" + close;
        }
        return open + "leaf" + close;
    };
    std::string many = "<meta>";
    // Ten thousand children and the root make the 10001 rows expected below.
    for (int i = 0; i < 10000; ++i)
        many += "<e>" + std::to_string(i) + "</e>";
    many += "</meta>";
    const std::string name51(51, 'n'), name50(50, 'n');
    struct Case {
        const char* what;
        std::string document;
        bool ok;
        long long rows;  // stored for the dataset
        int id;          // logged at level 400 when refused
    } cases[] = {
        {"ten levels", nested(10), true, 10, 0},
        {"ten thousand elements", many, true, 10001, 0},
        {"a name of 50", "<meta><" + name50 + ">x</" + name50 + "></meta>", true, 2, 0},
        {"a value of 2048", "<meta><a>b</a><c>" + std::string(2048, 'v') + "</c></meta>", true, 3, 0},
        {"a name of 51", "<meta><a>b</a><" + name51 + ">x</" + name51 + "></meta>", false, 0, 39872},
        {"a value of 2049", "<meta><a><b>c</b></a><d>" + std::string(2049, 'v') + "</d></meta>", false, 0, 39872},
        {"no XML", "<meta><a>open", false, 0, 24491},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlString path = File(c.document);
        log.Reset();
        EXPECT_EQ(meta.ImportMetadata("Roads", 0, path), c.ok);
        // Without this commit, rows left in an open transaction would be invisible to the kit and
        // the count of 0 would prove nothing.
        source.GetConnection()->TransCommit();  // what a later commit would keep
        EXPECT_EQ(Count("select count(*) from " + elements), c.rows);
        if (c.id) {
            EXPECT_EQ(log.Count(400, c.id), 1);
        }
        if (c.ok) {
            // Clears the dataset for the next case, because an import over an existing summary is
            // refused and would hide what that case tests.
            EXPECT_TRUE(meta.DeleteMetadata("Roads", 0));
        }
    }

    // Inside a transaction the refused document's rows go, earlier ones of
    // the transaction stay.
    source.GetConnectionInfo().m_bTransacted = 1;
    ASSERT_TRUE(source.BeginTrans());
    QlString good = File(kTree);
    ASSERT_TRUE(meta.ImportMetadata("Parcels", 0, good));
    // Case 5 is the value of 2049, whose document has three elements ahead of the bad one. The
    // index depends on the order of the table above.
    QlString bad = File(cases[5].document);
    EXPECT_FALSE(meta.ImportMetadata("Roads", 0, bad));
    source.Commit();
    EXPECT_EQ(Count("select count(*) from " + elements), 9);
    EXPECT_EQ(Text("select distinct VnRID from " + elements), std::to_string(described->GetDataset("Parcels")->GetID()));
}

// Three small documents of three elements each are imported, two for vector datasets and one for
// the grid, and then found, deleted and refreshed. Later parts count on what earlier ones left, so
// their order matters.
TEST_F(QlOrcMetadataTest, DatasetsAreFoundByTheirElementsAndBounds)
{
    QL_PG_REQUIRE();
    auto described = Described();
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    const char* docs[][2] = {
        {"Roads", "<meta><title>Roads of the county</title><keywords>roads transport</keywords></meta>"},
        {"Parcels", "<meta><title>Parcels</title><keywords>land transport</keywords></meta>"},
        {"Dem", "<meta><title>Heights</title><keywords>land relief</keywords></meta>"},
    };
    for (const auto& d : docs) {
        QlString path = File(d[1]);
        ASSERT_TRUE(meta.ImportMetadata(d[0], 0, path)) << d[0];
    }
    // Without fuzzy the whole value has to match, so "transport" misses "roads transport"; with it
    // a part is enough. Several pairs must all hold for one dataset: "transport" and "Parcel"
    // leave Parcels alone. The last case shows that a quote in a value finds nothing but does not
    // break the statement.
    struct Filter {
        QlMetadata::MetaQueryMode mode;
        QlArray<QlString> names, values;
        bool fuzzy;
        std::string found;
    } filters[] = {
        {QlMetadata::QueryVector, Texts({"keywords"}), Texts({"roads transport"}), false, "Roads/0"},
        {QlMetadata::QueryVector, Texts({"keywords"}), Texts({"transport"}), false, ""},
        {QlMetadata::QueryVector, Texts({"keywords"}), Texts({"transport"}), true, "Roads/0 Parcels/0"},
        {QlMetadata::QueryVector, Texts({"keywords", "title"}), Texts({"transport", "Parcel"}), true, "Parcels/0"},
        {QlMetadata::QueryVector, Texts({"keywords", "title"}), Texts({"relief", "Parcel"}), true, ""},
        {QlMetadata::QueryRaster, Texts({"keywords"}), Texts({"land"}), true, "Dem/0"},
        {QlMetadata::QueryBoth, Texts({"keywords"}), Texts({"land"}), true, "Dem/0 Parcels/0"},
        {QlMetadata::QueryBoth, Texts({"title"}), Texts({"it's"}), true, ""},
    };
    for (const Filter& f : filters) {
        meta.SetQueryMode(f.mode);
        QlDatasetTierNames found;
        // Finding nothing is a success with an empty list, not a failure.
        EXPECT_TRUE(meta.QueryDTsWithFilter(f.names, f.values, found, f.fuzzy)) << f.found;
        EXPECT_EQ(Names(found), f.found);
    }
    // Names and values of different numbers: nothing runs.
    meta.SetQueryMode(QlMetadata::QueryVector);
    // The number of statements sent so far that contain this column name; the same number after
    // the refused call shows that no query went to the server.
    const size_t sent = SentWith("VnEName");
    QlDatasetTierNames none;
    log.Reset();
    EXPECT_FALSE(meta.QueryDTsWithFilter(Texts({"keywords", "title"}), Texts({"land"}), none, true));
    EXPECT_EQ(log.Count(400, 39873), 1);
    EXPECT_EQ(SentWith("VnEName"), sent);
    QlArray<QlString> binds;
    EXPECT_TRUE(meta.Filter(Texts({"a"}), Texts({}), false, binds).IsEmpty());
    EXPECT_TRUE(meta.Filter(Texts({}), Texts({}), false, binds).IsEmpty());
    meta.SetQueryMode(QlMetadata::QueryBoth);
    // In this mode the text joins a vector and a raster half. With no names both halves are empty
    // and the joining text remains, so the result is not empty as it is in vector mode.
    EXPECT_STREQ(meta.Filter(Texts({}), Texts({}), false, binds).Cstr(), "()Union()");
    EXPECT_EQ(binds.GetSize(), 0);

    // The rectangle is given as left, top, right, bottom. Touching counts as meeting: a left edge
    // of 100 still finds Roads, which ends at 100, whereas 100.5 does not. That third rectangle
    // lies within the height of Roads, so its sides alone keep it out.
    struct Bounds {
        QlMetadata::MetaQueryMode mode;
        QlRect2D rect;
        std::string found;
    } bounds[] = {
        {QlMetadata::QueryVector, QlRect2D(50, 50, 60, 40), "Roads/0"},
        {QlMetadata::QueryVector, QlRect2D(100, 600, 500, 100), "Roads/0 Parcels/0"},  // corners only
        {QlMetadata::QueryVector, QlRect2D(100.5, 50, 499.5, 40), ""},
        {QlMetadata::QueryRaster, QlRect2D(0, 1000, 1000, 600), "Dem/0"},
        {QlMetadata::QueryBoth, QlRect2D(-10, 2000, 2000, -10), "Dem/0 Roads/0 Parcels/0"},
    };
    for (const Bounds& b : bounds) {
        meta.SetQueryMode(b.mode);
        QlDatasetTierNames found;
        EXPECT_TRUE(meta.QueryDTsWithBounds(b.rect, found)) << b.found;
        EXPECT_EQ(Names(found), b.found);
    }
    // The rectangle travels bound, not formatted.
    meta.SetQueryMode(QlMetadata::QueryBoth);
    QlArray<double> values;
    const std::string text = meta.Bounds(QlRect2D(1.25, 4.5, 3.75, 2.5), values).Cstr();
    EXPECT_EQ(text.find("1.25"), std::string::npos);
    EXPECT_NE(text.find(")Union("), std::string::npos);
    // Four numbers for each half of the union; the statement holds placeholders for both, so the
    // rectangle is bound twice.
    ASSERT_EQ(values.GetSize(), 8);
    EXPECT_EQ(values[0], 3.75);  // right, bottom, left, top
    EXPECT_EQ(values[1], 2.5);
    EXPECT_EQ(values[2], 1.25);
    EXPECT_EQ(values[3], 4.5);

    // Elements by an SQL condition; an empty one or one that is no SQL fails.
    meta.SetKind(true);
    QlMetaElements elements;
    // The text is put into the statement as it stands, which is why it may carry its own "order
    // by". The order makes the title of Roads, imported first, the first element.
    ASSERT_TRUE(meta.QueryMetadataWithFilter("VnEName = 'title' order by VnOID", elements));
    ASSERT_EQ(elements.GetSize(), 2);
    EXPECT_STREQ(elements[0].m_strValue.Cstr(), "Roads of the county");
    EXPECT_EQ(elements[0].m_nLevel, 1);
    EXPECT_EQ(elements[0].m_nChild, -1);
    EXPECT_GT(elements[0].m_nParent, 0);
    EXPECT_FALSE(meta.QueryMetadataWithFilter("", elements));
    log.Reset();
    EXPECT_FALSE(meta.QueryMetadataWithFilter("names are not ; a condition", elements));
    EXPECT_GE(log.Count(400, -100), 1);
    // Neither failed query has touched the caller's array; it still holds the two titles found
    // before.
    EXPECT_EQ(elements.GetSize(), 2);

    // Deleting one dataset's metadata; an unknown dataset is refused.
    log.Reset();
    EXPECT_FALSE(meta.DeleteMetadata("Unknown", 0));
    EXPECT_EQ(log.Count(400, 24402), 1);
    EXPECT_TRUE(meta.DeleteMetadata("Roads", 0));
    // Two vector datasets had three rows each, so the three of Parcels remain.
    EXPECT_EQ(Count("select count(*) from " + meta.Table(1)), 3);
    EXPECT_EQ(Count("select count(*) from " + meta.Table(3)), 1);

    // After Parcels is deleted from its data source, a refresh removes its
    // rows and keeps the raster's; not while the source is closed.
    const int dem = described->GetDataset("Dem")->GetID();
    ASSERT_TRUE(described->DeleteDataset("Parcels"));
    ASSERT_TRUE(meta.RefreshDatasource());
    EXPECT_EQ(Count("select count(*) from " + meta.Table(1)), 0);
    EXPECT_EQ(Count("select count(*) from " + meta.Table(3)), 0);
    EXPECT_EQ(Count("select count(*) from " + meta.Table(2) + " where VnRID = " + std::to_string(dem)), 3);
    EXPECT_EQ(Count("select count(*) from " + meta.Table(4)), 1);
    described->Close();
    log.Reset();
    EXPECT_FALSE(meta.RefreshDatasource());
    EXPECT_EQ(log.Count(400, 39876), 1);
    // A closed source must not be taken for one whose datasets are all gone, or a refresh would
    // wipe the metadata still wanted.
    EXPECT_EQ(Count("select count(*) from " + meta.Table(2)), 3);
}

TEST_F(QlOrcMetadataTest, WhatIsMissingIsRefusedAndTouchesNothing)
{
    QL_PG_REQUIRE();
    auto described = Described();
    QlString path = File(kTree), none;
    QlArray<QlDsConnection> sources;
    QlArray<QlString> names;
    QlArray<int> fields;
    QlMetaElements elements;
    QlDatasetTierNames found;
    // Runs sixteen operations on one object and collects whether each achieved anything. The two
    // lookups that return a value are turned into a bool, so that false means refused throughout.
    // Braces evaluate from left to right, which keeps the calls in the order written.
    const auto calls = [&](QlOrcMetadata& m) {
        return std::vector<bool>{m.SetDatasource(described.get()),
                                 m.GetDatasoures(sources),
                                 m.AddTemplateFile("t", path, none),
                                 m.GetTemplateNames(names),
                                 !m.GetTemplateByName("t").IsEmpty(),
                                 m.DeleteTemplateByName("t"),
                                 m.AddMapping(QlMetadata::EastBL, "east"),
                                 m.GetMapping("east") != -1,
                                 m.GetAllMapping(names, fields),
                                 m.DeleteMapping("east"),
                                 m.GetDatasetNames(found),
                                 m.RefreshDatasource(),
                                 m.DeleteMetadata("Roads", 0),
                                 m.QueryMetadataWithFilter("1 = 1", elements),
                                 m.QueryDTsWithBounds(QlRect2D(0, 1, 1, 0), found),
                                 m.DeleteDSRegister(described.get())};
    };
    // Has to be as long as the list in the lambda; an operation added there needs a seventeenth
    // entry here.
    const std::vector<bool> refused(16, false);
    // No store; a store of another engine; a store that is closed.
    QlOrcMetadataTestAccess bare;
    log.Reset();
    EXPECT_EQ(calls(bare), refused);
    // At least one message for each of the sixteen calls; a call may log more than one, so the
    // number is a lower bound.
    EXPECT_GE(log.Count(400, 11010), 16);
    QlArray<double> bounds;
    QlArray<QlString> binds;
    EXPECT_TRUE(bare.Bounds(QlRect2D(0, 1, 1, 0), bounds).IsEmpty());
    EXPECT_TRUE(bare.Filter(Texts({"a"}), Texts({"b"}), false, binds).IsEmpty());
    QlOrcMetadataTestAccess foreign;
    // The memory data source is open and usable, so the refusal is due to its engine alone.
    foreign.UseStore(described.get());
    log.Reset();
    EXPECT_EQ(calls(foreign), refused);
    EXPECT_GE(log.Count(400, 39870), 16);
    QlOrcDataSource closed;
    // A complete record with which the store could be opened, but nothing opens it; the refusal
    // must come from its state.
    closed.GetConnectionInfo() = source.GetConnectionInfo();
    QlOrcMetadataTestAccess unopened;
    unopened.UseStore(&closed);
    log.Reset();
    EXPECT_EQ(calls(unopened), refused);
    EXPECT_GE(log.Count(400, 11021), 16);
    // A registered store with no described data source refuses what needs
    // one.
    log.Reset();
    EXPECT_FALSE(meta.AddMapping(QlMetadata::EastBL, "east"));
    EXPECT_EQ(meta.GetMapping("east"), -1);
    EXPECT_FALSE(meta.SetDatasource(nullptr));
    EXPECT_FALSE(meta.DeleteDSRegister(nullptr));
    // One message for each of the four calls above, the two that pass a null pointer included.
    EXPECT_EQ(log.Count(400, 11010), 4);
    // Neither count can be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister") + Count("select count(*) from VnMetaTemplate"), 0);
}

// Works through the base interface alone, as a program would: the data source comes from the
// manager by its engine type, the metadata object from the data source, and the store is opened by
// the object itself and not lent to it.
TEST_F(QlOrcMetadataTest, StoreOpenedThroughThePlugIn)
{
    QL_PG_REQUIRE();
    std::unique_ptr<QlDataSource> plugged(QlDataSourceManager::CreateDataSource(12));
    ASSERT_NE(plugged, nullptr);
    std::unique_ptr<QlMetadata> store(plugged->GetMetaData());
    ASSERT_NE(store, nullptr);
    // A copy, so that spoiling the server name leaves the fixture's record fit for the second
    // attempt.
    QlDsConnection unreachable = source.GetConnectionInfo();
    unreachable.m_strServer = "host=/nonexistent dbname=none";
    EXPECT_FALSE(store->OpenDesDatabase(unreachable));
    // The same object is used after the refused attempt, so a failed opening must leave it able to
    // open another store.
    ASSERT_TRUE(store->OpenDesDatabase(source.GetConnectionInfo()));
    auto described = Described();
    ASSERT_TRUE(store->SetDatasource(described.get()));
    // Must come before the import, which puts the dataset's own name into the element mapped to
    // it: the title "Roads of the county" becomes "Roads", as the rebuilt document shows.
    ASSERT_TRUE(store->AddMapping(QlMetadata::DatasetName, "title"));
    QlString path = File(kTree);
    ASSERT_TRUE(store->ImportMetadata("Roads", 0, path));
    EXPECT_EQ(Count("select count(*) from " + std::string(store->GetMetaVectorTable().Cstr())), 9);
    QlString xml;
    ASSERT_TRUE(store->GetMetadata("Roads", 0, xml));
    EXPECT_NE(std::string(xml.Cstr()).find("<title>Roads</title>"), std::string::npos) << xml.Cstr();  // mapped
    QlDatasetTierNames found;
    store->SetQueryMode(QlMetadata::QueryVector);
    ASSERT_TRUE(store->QueryDTsWithBounds(QlRect2D(0, 10, 10, 0), found));
    EXPECT_EQ(Names(found), "Roads/0");
    QlArray<QlDsConnection> sources;
    ASSERT_TRUE(store->GetDatasoures(sources));
    ASSERT_EQ(sources.GetSize(), 1);
    EXPECT_STREQ(sources[0].m_strAlias.Cstr(), "survey");
    // Released while the described data source still exists, since that was declared later and
    // would otherwise be destroyed first. The registration is expected to outlast the object.
    store.reset();
    EXPECT_EQ(Count("select count(*) from VnMetaDSRegister"), 1);
}

}  // namespace
