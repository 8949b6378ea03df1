// The SQL Server metadata store on the test server: registering described
// data sources (a store of this provider and a file database), templates in
// three charsets and of more than 16 KB, tag mappings into the caller's
// arrays, element trees with their parent and sibling links, the filter and
// bounds queries over the registers, refreshing after a deleted dataset, and
// identifiers drawn by two writers at once; stored rows are checked with
// plain SQL.
#include "Base/QlTextCodec.h"
#include "Base/QlToolkit.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlEngineType.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "SqlPlusEngine/QlSqlMetadata.h"
#include "SurveyDatasets.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

// The store object with its protected members in reach and a store data
// source that the test owns.
class MetaHandle : public QlSqlMetadata {
public:
    // The deleter does nothing, so the handle shares the pointer without owning the store. The
    // test has to keep the store alive for as long as the handle may use it.
    void UseStore(QlDataSource* store) { m_pDesDataSource.reset(store, [](QlDataSource*) {}); }
    using QlSqlMetadata::AddMetadataDesc;
    using QlSqlMetadata::IsMetadataExist;
    // The table names belong to the source bound last: SetDatasource fills them and a call with
    // another source replaces them. Copy a name out first if it is still needed after the next
    // binding.
    std::string Vector() const { return m_strVectorTable.Cstr(); }
    std::string Raster() const { return m_strRasterTable.Cstr(); }
    std::string Mapping() const { return m_strMappingTable.Cstr(); }
    std::string VectorReg() const { return m_strVectorRegTable.Cstr(); }
    std::string RasterReg() const { return m_strRasterRegTable.Cstr(); }
    // Tests that call AddMetadataDesc directly set this first, because no import has told the
    // object which kind of dataset it writes. With true, the rows go to the table that Vector()
    // names.
    void SetVectorKind(bool vector) { m_nVector = vector ? 1 : 0; }
};

// Fixture with a server database for the store, a separate source that is being described, and a
// folder for input files. Results are read back with plain SQL through Text and Int, so a check
// does not rest on the metadata object's own reading.
class SqlMetadataTest : public ODBCTestKit::ServerTest {
protected:
    // Gives an unopened source; the caller decides between Create, for a database that is not
    // there yet, and Open. The alias is derived from the name, so "sqlmeta_described" is
    // registered as "alias_sqlmeta_described", which the register checks compare.
    static std::unique_ptr<QlSqlDatasource> Source(const std::string& database)
    {
        auto source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_strAlias = ("alias_" + database).c_str();
        c.m_bAutoConnect = true;
        return source;
    }
    // Null means that Create failed, with the failure and the ODBC texts already recorded. Callers
    // still have to assert the pointer before they use it.
    static std::unique_ptr<QlSqlDatasource> Store(const std::string& database)
    {
        auto source = Source(database);
        if (!source->Create()) {
            ADD_FAILURE() << "no store " << database << ": " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
    // A described store with the line dataset "Roads", the region dataset
    // "Parcels" and the grid "Dem".
    static std::unique_ptr<QlSqlDatasource> Described(const std::string& database)
    {
        auto source = Store(database);
        if (!source)
            return nullptr;
        std::string why;
        if (!SurveyDatasets::Make(*source, why)) {
            ADD_FAILURE() << "no dataset " << why << ": " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
    // A data source that is only a connection record: registered, never
    // opened.
    static std::unique_ptr<QlSqlDatasource> Record(const std::string& database)
    {
        // Registering a source needs its connection fields and no open connection, so tests that
        // don't import datasets can name a database that was not made.
        auto source = Source(database);
        source->GetConnectionInfo().m_bAutoConnect = false;
        return source;
    }

    static QlString Text(QlSqlDatasource& s, const std::string& sql)
    {
        QlODBCCursor cursor(s.GetConnection());
        std::string text;
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return QlString();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            bool isNull = false;
            // Fetching as characters lets the same helper read numbers, texts and concatenations;
            // Int turns the digits back into a number.
            QlODBCDatasource::ReadColumn(h, 1, SQL_C_CHAR, text, &isNull);
            if (isNull)
                text = "<null>";
        } else {
            text = "<none>";
        }
        cursor.Close();
        return QlString(text.c_str());
    }
    static int Int(QlSqlDatasource& s, const std::string& sql) { return std::atoi(Text(s, sql).Cstr()); }
    static bool Exec(QlSqlDatasource& s, const std::string& sql) { return s.GetConnection()->ExecUpdate(sql.c_str()); }
    // Both sides are lowered because PostgreSQL folds unquoted names to lower case, while the
    // metadata object keeps them in mixed case, such as VnMetaMapping_1.
    static bool TableThere(QlSqlDatasource& s, const std::string& table)
    {
        return Int(s, "select count(*) from pg_tables where lower(tablename) = lower('" + table + "')") == 1;
    }

    // A new store in database and the object on it, bound to a record
    // source.
    std::unique_ptr<QlSqlDatasource> m_store;
    // Members are destroyed in reverse order, so m_meta goes before the two sources it points to.
    // Keep both declared above it.
    std::unique_ptr<QlSqlDatasource> m_described;
    MetaHandle m_meta;
    bool Bind(const std::string& database)
    {
        m_store = Store(database);
        if (!m_store)
            return false;
        // The store has to be set before SetDatasource, which fails with 11010 when there is none.
        m_meta.UseStore(m_store.get());
        // Kept in a member rather than a local, so that the described source is still there when
        // the test body works with m_meta after Bind returns.
        m_described = Record(database + "_src");
        return m_meta.SetDatasource(m_described.get());
    }

    // Files written into a folder of the test's own.
    std::string m_folder;
    void SetUp() override
    {
        ServerTest::SetUp();
        // mkdtemp overwrites the six X in place, so the pattern has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/QlSqlMetadataXXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_folder = pattern;
    }
    // GoogleTest calls this even after a fatal failure in SetUp. If mkdtemp failed, m_folder is
    // still empty and the command gets an empty path, which removes nothing.
    void TearDown() override
    {
        (void)!std::system(("rm -rf '" + m_folder + "'").c_str());
        ServerTest::TearDown();
    }
    // Writes the bytes unchanged, in binary mode and by their counted size, so that files in other
    // charsets, or with bytes that don't fit their declared charset, reach the parser exactly as
    // given.
    QlString File(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // An EXPECT, because the ASSERT macros return without a value and can't be used in a
        // function that returns one. The test for null below guards the write instead.
        EXPECT_TRUE(f);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return QlString(path.c_str());
    }
    // A bytes text in the current charset.
    static std::string Current(const std::string& bytes, const char* from)
    {
        // The target charset comes first and the source second. The expected text is computed from
        // the toolkit's current charset, so the comparison does not depend on which one is set.
        QlTextCodec codec(QlTextCodec::GetCharsetName(QlToolkit::GetCurCharset()), QlString(from));
        QlString out;
        EXPECT_TRUE(codec.Convert(out, bytes.data(), static_cast<int>(bytes.size())));
        return out.Cstr();
    }
};

// Runs without the server requirement, since nothing here connects: the source is default
// constructed and the metadata object has no store.
TEST_F(SqlMetadataTest, GetMetaDataGivesAnUnboundStore)
{
    QlSqlDatasource source;
    // The caller owns the object that GetMetaData returns.
    std::unique_ptr<QlMetadata> meta(source.GetMetaData());
    ASSERT_TRUE(dynamic_cast<QlSqlMetadata*>(meta.get()));
    EXPECT_EQ(meta->GetSrcDataSource(), nullptr);
    EXPECT_EQ(meta->GetDesDataSource(), nullptr);
    // Without a store every operation fails with 11010.
    QlArray<QlDsConnection> sources;
    EXPECT_FALSE(meta->GetDatasoures(sources));
    EXPECT_FALSE(meta->SetDatasource(&source));
    // The failure value follows the return type: false above, an empty string here and -1 for a
    // field number.
    EXPECT_TRUE(meta->GetTemplateByName("any").IsEmpty());
    EXPECT_EQ(meta->GetMapping("tag"), -1);
    EXPECT_TRUE(Logged(11010));
    // 11021 belongs to a store that is set but whose connection is closed, as the end of the next
    // test shows. The two states have to stay distinguishable in the log.
    EXPECT_FALSE(Logged(11021));
}

// Follows one store through its register: first binding, repeated binding, repair of a dropped
// table, a second source of another engine, deletion and a fresh registration. The steps build on
// each other, because the row counts and identifiers checked later depend on the earlier ones.
TEST_F(SqlMetadataTest, SetDatasourceRegistersOnceAndDeleteDropsTheTables)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlmeta_register");
    ASSERT_TRUE(store);
    MetaHandle meta;
    meta.UseStore(store.get());

    auto described = Record("sqlmeta_described");
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    // The register row's identifier becomes the suffix of the five table names; with VnID 3 the
    // mapping table is VnMetaMapping_3. A missing row would read as 0, which the next assertion
    // catches.
    const int n = Int(*store, "select VnID from VnMetaDSRegister where VnDatabase = 'sqlmeta_described'");
    ASSERT_GT(n, 0);
    const std::string suffix = "_" + std::to_string(n);
    EXPECT_EQ(meta.Mapping(), "VnMetaMapping" + suffix);
    EXPECT_EQ(meta.Vector(), "VnMetaVector" + suffix);
    EXPECT_EQ(meta.Raster(), "VnMetaRaster" + suffix);
    EXPECT_EQ(meta.VectorReg(), "VnMetaVectorRegister" + suffix);
    EXPECT_EQ(meta.RasterReg(), "VnMetaRasterRegister" + suffix);
    for (const std::string& t : {meta.Mapping(), meta.Vector(), meta.Raster(), meta.VectorReg(), meta.RasterReg()})
        EXPECT_TRUE(TableThere(*store, t)) << t;
    // Joining the columns checks three values with one query. A NULL in any of them makes the
    // whole text NULL, so it would read as "<null>" and fail the comparison.
    EXPECT_EQ(Text(*store, "select VnServer || '|' || VnEngineType || '|' || VnAlias from VnMetaDSRegister where "
                           "VnID = " + std::to_string(n)),
              QlString((PgTestServer::Folder() + "|16|alias_sqlmeta_described").c_str()));

    // A second call creates nothing; another source gets other tables.
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaDSRegister"), 1);
    EXPECT_EQ(meta.Mapping(), "VnMetaMapping" + suffix);

    // A table that an earlier failure left out is made by the next call.
    ASSERT_TRUE(Exec(*store, "drop table " + meta.RasterReg()));
    // The register row is already there, so the call has to check each table and not stop at the
    // row. The count below shows that the repair adds no second row.
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    EXPECT_TRUE(TableThere(*store, meta.RasterReg()));
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaDSRegister"), 1);

    // A file database: its path is the server, no database text.
    std::unique_ptr<QlDataSource> kdb(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
    ASSERT_TRUE(kdb);
    kdb->GetConnectionInfo().m_strServer = (m_folder + "/described.kdb").c_str();
    kdb->GetConnectionInfo().m_strAlias = "parcels file";
    // The file lies in the test's own folder, so TearDown removes it together with the other
    // files.
    ASSERT_TRUE(kdb->Create());
    ASSERT_TRUE(meta.SetDatasource(kdb.get()));
    EXPECT_NE(meta.Mapping(), "VnMetaMapping" + suffix);
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaDSRegister where VnEngineType = 14 and VnDatabase = ''"), 1);
    // Copied now because the name is needed after the registration is deleted, to look for the
    // table in the catalogue.
    const std::string fileTable = meta.VectorReg();
    EXPECT_TRUE(TableThere(*store, fileTable));
    QlDatasetTierNames names;
    // An empty register is a success with no names, not a failure.
    EXPECT_TRUE(meta.GetDatasetNames(names));
    EXPECT_EQ(names.GetSize(), 0);

    QlArray<QlDsConnection> sources;
    ASSERT_TRUE(meta.GetDatasoures(sources));
    // The sources come back in the order in which they were registered: the server database first,
    // then the file database.
    ASSERT_EQ(sources.GetSize(), 2);
    EXPECT_EQ(sources[0].m_nEngineType, 16);
    EXPECT_STREQ(sources[0].m_strDatabase.Cstr(), "sqlmeta_described");
    EXPECT_STREQ(sources[0].m_strAlias.Cstr(), "alias_sqlmeta_described");
    EXPECT_EQ(sources[1].m_nEngineType, 14);
    EXPECT_STREQ(sources[1].m_strServer.Cstr(), (m_folder + "/described.kdb").c_str());

    // Deleting drops the five tables and the row, and leaves the other source.
    EXPECT_TRUE(meta.DeleteDSRegister(kdb.get()));
    EXPECT_FALSE(TableThere(*store, fileTable));
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaDSRegister"), 1);
    // The object was last bound to the file database, so this shows that the argument decides
    // which registration is deleted, not the current binding.
    EXPECT_TRUE(meta.DeleteDSRegister(described.get()));
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaDSRegister"), 0);
    EXPECT_FALSE(TableThere(*store, "VnMetaMapping" + suffix));
    // A new registration draws a new identifier.
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    // The register is empty at this point, so an identifier taken from the highest remaining row
    // would start over. A greater one shows that used identifiers, and with them the table
    // suffixes, are not given out again.
    EXPECT_GT(Int(*store, "select VnID from VnMetaDSRegister"), n);
    kdb->Close();

    // A store whose connection is gone: 11021.
    store->Close();
    EXPECT_FALSE(meta.SetDatasource(described.get()));
    EXPECT_TRUE(Logged(11021));
}

// Each accepted template leaves one row and each refused one leaves none, so the row counts
// further down depend on the exact sequence of calls above them.
TEST_F(SqlMetadataTest, TemplatesAreStoredWholeInTheCurrentCharset)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Bind("sqlmeta_templates"));
    auto& store = m_store;
    MetaHandle& meta = m_meta;

    // "Grüße, Straße" in three encodings, each declared by its prolog.
    struct Case {
        const char* name;
        const char* declared;
        // The converter's name may differ from the one in the prolog: text declared as GB2312 is
        // converted as GB18030, which covers it.
        const char* codec;
        std::string body;
    };
    // The literals are split after \x9F and \xDF because the next letter, e, is a hexadecimal
    // digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"utf8", "UTF-8", "UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xE6\xB5\x8B"},
        {"gb", "GB2312", "GB18030", "\xB2\xE2\xCA\xD4 \xB5\xD8\xCD\xBC"},
        {"latin1", "ISO-8859-1", "ISO-8859-1", "Gr\xFC\xDF" "e Stra\xDF" "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + c.declared +
                                "\"?>\n<meta><title>" + c.body + "</title></meta>";
        QlString path = File(std::string(c.name) + ".xml", xml);
        QlString description = "charset case";
        ASSERT_TRUE(meta.AddTemplateFile(c.name, path, description)) << ODBCTestKit::DiagTexts();
        const std::string back = meta.GetTemplateByName(c.name).Cstr();
        // Looks for the title element instead of comparing the whole text, so the check is about
        // the converted characters and not about the prolog around them.
        EXPECT_NE(back.find("<title>" + Current(c.body, c.codec) + "</title>"), std::string::npos) << back;
        // A second add of the name is refused.
        EXPECT_FALSE(meta.AddTemplateFile(c.name, path, description));
        EXPECT_TRUE(Logged(30026));
    }

    // More than 16 KB comes back whole.
    std::string big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<meta>";
    // The size ends the loop and i only numbers the items. It stops at the first item that reaches
    // 102400 bytes, more than six times 16 KB.
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "<item n=\"" + std::to_string(i) + "\">value " + std::to_string(i) + "</item>";
    big += "</meta>";
    QlString bigPath = File("big.xml", big);
    QlString none;
    ASSERT_TRUE(meta.AddTemplateFile("big", bigPath, none));
    // The text is plain ASCII, so the stored form can be compared byte for byte, prolog included.
    // For the same reason length() in the next check equals the byte count.
    EXPECT_EQ(std::string(meta.GetTemplateByName("big").Cstr()), big);
    EXPECT_EQ(Int(*store, "select length(VnMetaData) from VnMetaTemplate where VnName = 'big'"),
              static_cast<int>(big.size()));

    // A quote in a name is a name like any other.
    QlString quoted = "it's \"quoted\"";
    ASSERT_TRUE(meta.AddTemplateFile(quoted, bigPath, none));
    EXPECT_EQ(std::string(meta.GetTemplateByName(quoted).Cstr()), big);

    QlArray<QlString> names;
    ASSERT_TRUE(meta.GetTemplateNames(names));
    // Three charset cases, "big" and the quoted name make five; the refused second adds left no
    // row behind. The names are listed in the order they were added.
    ASSERT_EQ(names.GetSize(), 5);
    EXPECT_STREQ(names[0].Cstr(), "utf8");
    EXPECT_STREQ(names[4].Cstr(), quoted.Cstr());
    std::set<int> ids;
    for (int i = 1; i <= 5; ++i)
        ids.insert(Int(*store, "select VnMTID from VnMetaTemplate order by VnMTID offset " + std::to_string(i - 1)));
    EXPECT_EQ(ids.size(), 5u);

    EXPECT_TRUE(meta.DeleteTemplateByName("gb"));
    EXPECT_TRUE(meta.GetTemplateByName("gb").IsEmpty());
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaTemplate"), 4);

    // Refusals: no name, no file, an empty file, a file that is no XML.
    QlString missing = (m_folder + "/missing.xml").c_str();
    QlString empty = File("empty.xml", "");
    QlString text = File("text.xml", "just some words, no markup at all");
    // Starts like valid XML but never closes its elements, so looking at the prolog alone is not
    // enough to refuse it.
    QlString cut = File("cut.xml", "<?xml version=\"1.0\"?><meta><a>open");
    EXPECT_FALSE(meta.AddTemplateFile("", bigPath, none));
    EXPECT_TRUE(Logged(29392));
    EXPECT_FALSE(meta.AddTemplateFile("missing", missing, none));
    EXPECT_TRUE(Logged(29588));
    for (QlString* bad : {&empty, &text, &cut})
        EXPECT_FALSE(meta.AddTemplateFile("bad", *bad, none)) << bad->Cstr();
    EXPECT_TRUE(Logged(29765));
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaTemplate where VnName = 'bad'"), 0);
    // A file that declares UTF-8 but holds Latin-1 bytes is refused too.
    QlString wrong = File("wrong.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><meta>Gr\xFC\xDF" "e</meta>");
    EXPECT_FALSE(meta.AddTemplateFile("wrong", wrong, none));
    EXPECT_EQ(Int(*store, "select count(*) from VnMetaTemplate where VnName = 'wrong'"), 0);

    // A template of 10 MB is kept whole too.
    std::string huge = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<meta>";
    const std::string item = "<item>" + std::string(1000, 'h') + "</item>";
    // Each item adds 1013 bytes, 13 for the tags and 1000 for the text, so it takes 10352 items to
    // reach 10485760 bytes.
    while (huge.size() < 10u * 1024 * 1024)
        huge += item;
    huge += "</meta>";
    QlString hugePath = File("huge.xml", huge);
    ASSERT_TRUE(meta.AddTemplateFile("huge", hugePath, none));
    // Compares the length alone; a failed comparison of the texts would print both in full.
    EXPECT_EQ(meta.GetTemplateByName("huge").GetLength(), static_cast<int>(huge.size()));
}

TEST_F(SqlMetadataTest, MappingsFillTheCallersArrays)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Bind("sqlmeta_mapping"));
    auto& store = m_store;
    MetaHandle& meta = m_meta;

    struct Case {
        QlMetadata::MappingField field;
        const char* tag;
        bool ok;
        int logged;
    };
    // The cases run in order and depend on it. The fourth reuses the tag "east" of the first with
    // another field and is refused, so a tag maps to one field. A logged value of 0 means that no
    // code is checked.
    const Case cases[] = {
        {QlMetadata::EastBL, "east", true, 0},
        {QlMetadata::DatasetName, "it's \"name\"", true, 0},
        {QlMetadata::Height, "height", true, 0},
        {QlMetadata::WestBL, "east", false, 30026},
        {static_cast<QlMetadata::MappingField>(16), "none", false, 29392},
        {static_cast<QlMetadata::MappingField>(-1), "none", false, 29392},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(meta.AddMapping(c.field, c.tag), c.ok);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
    // Three of the six cases were accepted. The refused ones must not leave a row.
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.Mapping()), 3);
    EXPECT_EQ(Text(*store, "select VnCaption from " + meta.Mapping() + " where VnTag = 'east'"), "#eastBL");
    EXPECT_EQ(meta.GetMapping("it's \"name\""), QlMetadata::DatasetName);
    EXPECT_EQ(meta.GetMapping("height"), QlMetadata::Height);
    // A tag that is not there gives -1, which is also the answer at the end of the test when the
    // table is gone; the log tells the two apart.
    EXPECT_EQ(meta.GetMapping("absent"), -1);

    QlArray<QlString> tags;
    QlArray<int> fields;
    ASSERT_TRUE(meta.GetAllMapping(tags, fields));
    // The two arrays run in parallel: fields[i] belongs to tags[i], in the order in which the
    // mappings were added.
    ASSERT_EQ(tags.GetSize(), 3);
    ASSERT_EQ(fields.GetSize(), 3);
    EXPECT_STREQ(tags[0].Cstr(), "east");
    EXPECT_EQ(fields[0], QlMetadata::EastBL);
    EXPECT_STREQ(tags[1].Cstr(), "it's \"name\"");
    EXPECT_EQ(fields[1], QlMetadata::DatasetName);
    EXPECT_EQ(fields[2], QlMetadata::Height);

    EXPECT_TRUE(meta.DeleteMapping("east"));
    EXPECT_EQ(meta.GetMapping("east"), -1);
    // Deleting has to free the tag, otherwise this add would be refused with 30026 like the
    // duplicate above.
    EXPECT_TRUE(meta.AddMapping(QlMetadata::NorthBL, "east"));
    EXPECT_EQ(meta.GetMapping("east"), QlMetadata::NorthBL);

    // An ODBC error is a failure, not a success.
    ASSERT_TRUE(Exec(*store, "drop table " + meta.Mapping()));
    tags.RemoveAll();
    fields.RemoveAll();
    EXPECT_FALSE(meta.GetAllMapping(tags, fields));
    EXPECT_TRUE(Logged(29987));
    EXPECT_EQ(meta.GetMapping("east"), -1);
}

// Element rows of a table: oid -> (parent, child, previous, next).
struct Links {
    // The link values are identifiers of other rows. A 0 or a negative value names no element; the
    // middle child below is stored with -1 as its child.
    int parent, child, prev, next;
};

TEST_F(SqlMetadataTest, AddMetadataDescLinksParentsAndSiblings)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Bind("sqlmeta_links"));
    auto& store = m_store;
    MetaHandle& meta = m_meta;
    meta.SetVectorKind(true);
    // Queries the row anew at each call, so a result shows the links after the latest add. The
    // caller's structs are no substitute, because adding an element also changes its neighbours'
    // rows.
    auto links = [&](int oid) {
        const std::string where = " from " + meta.Vector() + " where VnOID = " + std::to_string(oid);
        return Links{Int(*store, "select VnParent" + where), Int(*store, "select VnChild" + where),
                     Int(*store, "select VnPrevID" + where), Int(*store, "select VnNextID" + where)};
    };
    // Leaves the identifier unset, since AddMetadataDesc draws it and writes it back into m_nID.
    // The links of the next element are then built from that value.
    auto element = [](const char* name, int level, int parent, int child, int prev, int next) {
        QL_META_ELEMENT e;
        e.m_strName = name;
        e.m_strValue = std::string(name).append(" value").c_str();
        e.m_nLevel = level;
        e.m_nParent = parent;
        e.m_nChild = child;
        e.m_nPrevious = prev;
        e.m_nNext = next;
        return e;
    };
    QL_META_ELEMENT root = element("root", 0, 0, 0, 0, 0);
    // The first two arguments are stored as VnRID and VnTileID, which the filter query at the end
    // of this test selects by.
    ASSERT_TRUE(meta.AddMetadataDesc(7, 2, root));
    ASSERT_GT(root.m_nID, 0);
    // The first child: the parent's child link.
    QL_META_ELEMENT first = element("first", 1, root.m_nID, 0, 0, 0);
    ASSERT_TRUE(meta.AddMetadataDesc(7, 2, first));
    EXPECT_EQ(links(root.m_nID).child, first.m_nID);
    // The last child after it: the previous sibling's next link.
    QL_META_ELEMENT last = element("last", 1, root.m_nID, -1, first.m_nID, 0);
    ASSERT_TRUE(meta.AddMetadataDesc(7, 2, last));
    EXPECT_EQ(links(first.m_nID).next, last.m_nID);
    // An element with a previous sibling must not replace the parent's child link, or the elements
    // before it could no longer be reached from the parent.
    EXPECT_EQ(links(root.m_nID).child, first.m_nID);
    // A middle child: both neighbours.
    QL_META_ELEMENT middle = element("middle", 1, root.m_nID, -1, first.m_nID, last.m_nID);
    // Writes one row and changes two others. If the identifiers were 1 to 4 in the order added,
    // the chain 2, 3 becomes 2, 4, 3: first points on to middle and last points back to it.
    ASSERT_TRUE(meta.AddMetadataDesc(7, 2, middle));
    const Links m = links(middle.m_nID);
    EXPECT_EQ(m.parent, root.m_nID);
    EXPECT_EQ(m.prev, first.m_nID);
    EXPECT_EQ(m.next, last.m_nID);
    EXPECT_EQ(m.child, -1);
    EXPECT_EQ(links(first.m_nID).next, middle.m_nID);
    EXPECT_EQ(links(last.m_nID).prev, middle.m_nID);
    EXPECT_EQ(links(root.m_nID).child, first.m_nID);
    std::set<int> oids = {root.m_nID, first.m_nID, middle.m_nID, last.m_nID};
    EXPECT_EQ(oids.size(), 4u);
    // Counters that are lost (or that a store written by older software
    // never had) start past the identifiers in use.
    ASSERT_TRUE(Exec(*store, "delete from VnMaxIDs where VnDatasetID < 0"));
    QL_META_ELEMENT after = element("after", 1, root.m_nID, -1, 0, 0);
    ASSERT_TRUE(meta.AddMetadataDesc(8, 0, after));
    // The set is sorted, so its last entry is the highest identifier in use. A counter that
    // restarted at 1 would repeat one of the existing four.
    EXPECT_GT(after.m_nID, *oids.rbegin());

    // Texts longer than the columns are cut at a character boundary.
    std::string longValue;
    // Gives 2100 characters of two bytes, 4200 bytes together, which is past the 4096 bytes
    // allowed below.
    while (longValue.size() < 2100 * 2)
        longValue += "\xC3\xA9";  // é in UTF-8
    QL_META_ELEMENT big = element("x", 1, root.m_nID, -1, last.m_nID, 0);
    big.m_strName = std::string(60, 'n').c_str();
    big.m_strValue = longValue.c_str();
    // Cutting is a success with a logged message, not a failure, so a caller has to look at the
    // log to learn that text was lost.
    ASSERT_TRUE(meta.AddMetadataDesc(7, 2, big)) << ODBCTestKit::DiagTexts();
    EXPECT_TRUE(Logged(29762));
    QlMetaElements read;
    ASSERT_TRUE(meta.QueryMetadataWithFilter(("VnOID = " + std::to_string(big.m_nID)).c_str(), read));
    ASSERT_EQ(read.GetSize(), 1);
    EXPECT_EQ(read[0].m_strName.GetLength(), 50);
    const std::string value = read[0].m_strValue.Cstr();
    EXPECT_LE(value.size(), 4096u);
    // Every character takes two bytes, so an odd length would mean that a character was cut in
    // half. A plain cut at 4095 bytes would leave a lone C3 at the end.
    EXPECT_EQ(value.size() % 2, 0u);
    EXPECT_EQ(value, longValue.substr(0, value.size()));

    // A NULL value reads as empty; the filter selects by the caller's text.
    ASSERT_TRUE(Exec(*store, "update " + meta.Vector() + " set VnEVALUE = NULL where VnOID = " +
                                 std::to_string(middle.m_nID)));
    read.RemoveAll();
    // The text is used as the condition of the query, so it may carry its own order by. Sorting by
    // VnOID puts root first, which was added first.
    ASSERT_TRUE(meta.QueryMetadataWithFilter(" VnRID = 7 and VNTILEID = 2 order by VnOID", read));
    // Root, first, last, middle and the cut element; "after" was stored under 8 and 0 and is not
    // selected.
    ASSERT_EQ(read.GetSize(), 5);
    EXPECT_EQ(read[0].m_nID, root.m_nID);
    EXPECT_STREQ(read[0].m_strValue.Cstr(), "root value");
    for (const QL_META_ELEMENT& e : read)
        if (e.m_nID == middle.m_nID) {
            EXPECT_STREQ(e.m_strName.Cstr(), "middle");
            EXPECT_TRUE(e.m_strValue.IsEmpty());
        }
    // An empty filter is refused instead of being taken as a request for every row.
    EXPECT_FALSE(meta.QueryMetadataWithFilter("", read));
    EXPECT_FALSE(meta.QueryMetadataWithFilter("no such column = 1", read));
    EXPECT_TRUE(Logged(29631));
}

TEST_F(SqlMetadataTest, DatasetTreesAreImportedQueriedRefreshedAndDeleted)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlmeta_trees");
    ASSERT_TRUE(store);
    auto described = Described("sqlmeta_trees_src");
    ASSERT_TRUE(described);
    MetaHandle meta;
    meta.UseStore(store.get());
    ASSERT_TRUE(meta.SetDatasource(described.get()));
    // The identifiers are read now because the rows are keyed by them and Roads is deleted later
    // in the test, after which its identifier could not be looked up.
    const int roads = described->GetDataset(QlString("Roads"))->GetID();
    const int dem = described->GetDataset(QlString("Dem"))->GetID();

    // A tree of 1,000 elements comes back as it went in.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<meta><kind>road</kind>";
    // Starts at 2 for meta and kind. A full group adds 10, itself, its name and eight items, so 99
    // groups reach 992; the hundredth adds 2 and six items and ends at exactly 1000.
    int count = 2;
    for (int i = 0; count < 1000; ++i) {
        xml += "<group><name>g" + std::to_string(i) + "</name>";
        count += 2;
        for (int k = 0; k < 8 && count < 1000; ++k, ++count)
            xml += "<item>v" + std::to_string(i * 8 + k) + "</item>";
        xml += "</group>";
    }
    xml += "</meta>";
    QlString roadsFile = File("roads.xml", xml);
    ASSERT_TRUE(meta.ImportMetadata("Roads", 0, roadsFile)) << ODBCTestKit::DiagTexts();
    const std::string rows = " from " + meta.Vector() + " where VnRID = " + std::to_string(roads);
    EXPECT_EQ(Int(*store, "select count(*)" + rows), 1000);
    EXPECT_EQ(Int(*store, "select count(distinct VnOID)" + rows), 1000);
    // Every first child is its parent's child; every next link is answered
    // by the previous link of the element it names.
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.Vector() + " p join " + meta.Vector() +
                              " c on c.VnOID = p.VnChild where c.VnParent <> p.VnOID"),
              0);
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.Vector() + " a join " + meta.Vector() +
                              " b on b.VnOID = a.VnNextID where b.VnPrevID <> a.VnOID"),
              0);
    // All elements but the last have a next link, so the chain runs through the whole tree. Links
    // between siblings alone would give 898, because the root, meta's children and the children of
    // the 100 groups would each end a chain of their own.
    EXPECT_EQ(Int(*store, "select count(*)" + rows + " and VnNextID > 0"), 999);
    QlString back;
    ASSERT_TRUE(meta.GetMetadata("Roads", 0, back));
    EXPECT_NE(std::string(back.Cstr()).find("<item>v7</item>"), std::string::npos);
    EXPECT_EQ(std::string(back.Cstr()).find("<item>v7</item>"), std::string(back.Cstr()).find("<item>v7<"));
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.VectorReg() + " where VnDatasetID = " + std::to_string(roads)),
              1);
    EXPECT_EQ(Text(*store, "select VnDatasetName from " + meta.VectorReg()), "Roads");

    // A raster's tree and register row.
    QlString demFile = File("dem.xml", "<?xml version=\"1.0\"?><meta><kind>dem</kind><source>survey</source></meta>");
    // The second argument is the tile, 1 here, and DeleteMetadata needs the same value at the end.
    // The tree has three elements: meta, kind and source.
    ASSERT_TRUE(meta.ImportMetadata("Dem", 1, demFile));
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.Raster() + " where VnRID = " + std::to_string(dem)), 3);
    // The document says nothing about width or no-value, so these numbers come from the grid
    // dataset itself when the register row is written.
    EXPECT_EQ(Int(*store, "select VnWidth from " + meta.RasterReg()), 40);
    EXPECT_EQ(Int(*store, "select VnNovalue from " + meta.RasterReg()), -9999);

    QlDatasetTierNames names;
    ASSERT_TRUE(meta.GetDatasetNames(names));
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_STREQ(names[0].m_strDatasetName.Cstr(), "Roads");
    EXPECT_STREQ(names[1].m_strDatasetName.Cstr(), "Dem");
    EXPECT_EQ(names[1].m_nTileID, 1);

    // Name and value queries: exact, fuzzy, two pairs, a quote in the value.
    struct Filter {
        int mode;
        std::vector<std::string> names, values;
        unsigned char fuzzy;
        const char* hit;
    };
    // Mode 1 searches the vector tree and mode 2 the raster tree. Several pairs must all hold for
    // one dataset, though in different elements: "road" and "v9" hit, "road" and "x" do not. Fuzzy
    // finds part of a value, as "oa" in "road", but _ and % count as plain characters, and so does
    // a quote.
    const Filter filters[] = {
        {1, {"kind"}, {"road"}, 0, "Roads"},     {1, {"kind"}, {"oa"}, 1, "Roads"},
        {1, {"kind"}, {"oa"}, 0, nullptr},        {1, {"kind", "item"}, {"road", "v9"}, 0, "Roads"},
        {1, {"kind", "item"}, {"road", "x"}, 0, nullptr}, {2, {"source"}, {"survey"}, 0, "Dem"},
        {2, {"kind"}, {"road"}, 0, nullptr},      {1, {"kind"}, {"road' or '1'='1"}, 0, nullptr},
        {1, {"kind"}, {"r_ad"}, 1, nullptr},      {1, {"kind"}, {"%"}, 1, nullptr},
    };
    for (const Filter& f : filters) {
        SCOPED_TRACE(f.values[0]);
        QlArray<QlString> ns, vs;
        for (const std::string& s : f.names)
            ns.Add(s.c_str());
        for (const std::string& s : f.values)
            vs.Add(s.c_str());
        meta.SetQueryMode(static_cast<QlMetadata::MetaQueryMode>(f.mode));
        QlDatasetTierNames hits;
        // Finding nothing is still a success, so the hit count and not the return value tells
        // whether a dataset matched.
        ASSERT_TRUE(meta.QueryDTsWithFilter(ns, vs, hits, f.fuzzy));
        if (f.hit) {
            ASSERT_EQ(hits.GetSize(), 1);
            EXPECT_STREQ(hits[0].m_strDatasetName.Cstr(), f.hit);
        } else {
            EXPECT_EQ(hits.GetSize(), 0);
        }
    }

    // Bounds queries over both registers.
    struct Bounds {
        int mode;
        QlRect2D rect;
        const char* hit;
    };
    // The corners are given as left, top, right, bottom, with top above bottom. The last case
    // repeats the first rectangle in mode 2, which shows that the mode and not the rectangle
    // chooses the register.
    const Bounds bounds[] = {
        {1, QlRect2D(50, 150, 150, 50), "Roads"}, {1, QlRect2D(100, 100, 200, 0), "Roads"},
        {1, QlRect2D(200, 300, 300, 200), nullptr}, {2, QlRect2D(1200, 1200, 1250, 1100), "Dem"},
        {2, QlRect2D(50, 150, 150, 50), nullptr},
    };
    for (const Bounds& b : bounds) {
        meta.SetQueryMode(static_cast<QlMetadata::MetaQueryMode>(b.mode));
        QlDatasetTierNames hits;
        ASSERT_TRUE(meta.QueryDTsWithBounds(b.rect, hits));
        if (b.hit) {
            ASSERT_EQ(hits.GetSize(), 1) << b.rect.left;
            EXPECT_STREQ(hits[0].m_strDatasetName.Cstr(), b.hit);
        } else {
            EXPECT_EQ(hits.GetSize(), 0) << b.rect.left;
        }
    }

    // Refreshing after Roads was deleted from the described source removes
    // its rows and keeps the raster's.
    ASSERT_TRUE(described->DeleteDataset("Roads"));
    // Compares the registers with the datasets the described source has now, so that source must
    // still be open here.
    EXPECT_TRUE(meta.RefreshDatasource());
    EXPECT_EQ(Int(*store, "select count(*)" + rows), 0);
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.VectorReg()), 0);
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.Raster()), 3);
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.RasterReg()), 1);

    // DeleteMetadata: the raster's elements and register row of that tile.
    EXPECT_FALSE(meta.DeleteMetadata("Roads", 0));
    EXPECT_TRUE(meta.DeleteMetadata("Dem", 1));
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.Raster()), 0);
    EXPECT_EQ(Int(*store, "select count(*) from " + meta.RasterReg()), 0);
}

TEST_F(SqlMetadataTest, TwoWritersNeverShareAnIdentifier)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlmeta_writers");
    ASSERT_TRUE(store);
    // Uses Source and Open, not Store, because Create fails on a database that already has its
    // tables. This gives a second connection to the same store.
    auto second = Source("sqlmeta_writers");
    ASSERT_TRUE(second->Open());
    auto described = Record("sqlmeta_writers_src");
    MetaHandle a, b;
    a.UseStore(store.get());
    b.UseStore(second.get());
    // The first binding makes the register row and the tables and the second finds them, so both
    // handles write to the same table. This happens before the threads start.
    ASSERT_TRUE(a.SetDatasource(described.get()));
    ASSERT_TRUE(b.SetDatasource(described.get()));
    EXPECT_EQ(a.Vector(), b.Vector());
    a.SetVectorKind(true);
    b.SetVectorKind(true);
    const int perWriter = 60;
    // Each element names the one before it as previous, so an add also updates an earlier row of
    // the same writer. The result goes out through ok, and the loop ends at the first failure.
    auto write = [&](MetaHandle& m, int rid, bool& ok) {
        ok = true;
        int previous = 0;
        for (int i = 0; i < perWriter && ok; ++i) {
            QL_META_ELEMENT e;
            e.m_strName = "e";
            e.m_nLevel = 1;
            e.m_nPrevious = previous;
            ok = m.AddMetadataDesc(rid, 0, e);
            previous = e.m_nID;
        }
    };
    bool okA = false, okB = false;
    // Each thread has its own handle, data source, dataset number and flag, so the writers meet in
    // the database and not in shared objects.
    std::thread t1([&] { write(a, 1, okA); });
    std::thread t2([&] { write(b, 2, okB); });
    // Both joins have to come before the flags are read and the rows are counted.
    t1.join();
    t2.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    // With 60 elements from each writer, 120 distinct identifiers are expected; one identifier
    // given out twice would lower the count.
    EXPECT_EQ(Int(*store, "select count(distinct VnOID) from " + a.Vector()), 2 * perWriter);
    // Each writer's chain links only its own elements.
    EXPECT_EQ(Int(*store, "select count(*) from " + a.Vector() + " x join " + a.Vector() +
                              " y on y.VnOID = x.VnNextID where y.VnRID <> x.VnRID"),
              0);
}

}  // namespace
