// The ODBC vector dataset on a store the SQL Server plug-in makes on the test
// server: a test subclass fills the provider's slots the least way (its
// register row and table written here, fields read with SQLColumns), and
// every value is checked on the server with plain SQL.
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlQueryDef.h"
#include "MemoryDataset.h"
#include "MemoryRecordset.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Recordsets that count how many of them were closed and deleted.
int g_vectorTestRecordsetsDeleted = 0;

class VectorTestRecordset : public MemoryEngine::MemoryRecordset {
public:
    VectorTestRecordset(MemoryEngine::MemoryDataset* dataset, const QlQueryDef& def)
        : MemoryEngine::MemoryRecordset(dataset, def, {})
    {
    }
    // The pool holds plain QlRecordset pointers; the virtual destructor brings their deletion
    // here, so the counter rises by exactly one for each recordset really deleted.
    ~VectorTestRecordset() override { ++g_vectorTestRecordsetsDeleted; }
};

// The provider's slots the least way.
class VectorTestDataset : public QlODBCDatasetVector {
public:
    // The members are filled directly and the register is not read, so an object can be built for
    // an id without a row or with a null source. The tests use that to reach the failure paths.
    // Name and table name start out equal.
    VectorTestDataset(QlDataSource* source, int id, const std::string& table, DatasetType type)
        : m_memory(nullptr, QlDatasetVectorInfo(), 1)
    {
        m_pDataSource = source;
        m_nID = id;
        m_strTableName = table.c_str();
        m_info.m_strName = table.c_str();
        m_info.m_nType = type;
    }
    // Close has to run here and not be left to the base class: the pooled recordsets were built on
    // m_memory, and members are destroyed before the base destructor starts. A test that closed
    // the dataset itself therefore closes it once more.
    ~VectorTestDataset() override { Close(); }

    // The results of the two calls are not looked at, so opening succeeds even when the register
    // or the table cannot be read.
    unsigned char Open() override
    {
        m_bOpen = true;
        RefreshOption();
        GetObjectCount();
        return true;
    }
    // As a provider's Query: the recordset joins the pool under its lock.
    QlRecordset* Query(const QlQueryDef& def) override
    {
        // The recordset is built before the lock is taken, so the lock covers only the Add. The
        // pool owns it from then on: the caller's pointer is borrowed and dies with
        // ReleaseRecordset or Close.
        QlRecordset* rs = new VectorTestRecordset(&m_memory, def);
        QlMutexLock lock(GetRecordsetLock());
        lock.lock();
        m_recordsets.Add(rs);
        return rs;
    }
    using QlDatasetVector::Append;
    unsigned char Append(QlRecordset*, unsigned char, QlString) override { return false; }
    QlRecordset* QueryWithLibTileID(int, QlArray<QlString>&, double) override { return nullptr; }
    using QlODBCDatasetVector::GetLibTileIDs;
    unsigned char GetLibTileIDs(const QlRect2D& rect, QlArray<int>& ids) override
    {
        // The inherited overload takes a rectangle it may change, so it works on a copy and the
        // caller's const rectangle keeps its corners.
        QlRect2D copy = rect;
        return QlODBCDatasetVector::GetLibTileIDs(copy, ids);
    }
    unsigned char GetLibTileInfo(int, QlRect2D&, int&, int&) override { return false; }
    unsigned char CreateFields(const QlFieldInfos&) override { return false; }
    // Adds the column with ALTER TABLE and loads the field list again, so that later lookups by
    // name find it. Types other than Int16, Double and Text become int. A text field of size 20
    // becomes varchar(20), and one of size 0 or less becomes varchar(1), since a length below 1 is
    // not valid.
    unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int) override
    {
        std::string sqlType = "int";
        if (type == QlFieldInfo::Int16)
            sqlType = "smallint";
        else if (type == QlFieldInfo::Double)
            sqlType = "float";
        else if (type == QlFieldInfo::Text)
            sqlType = "varchar(" + std::to_string(size > 0 ? size : 1) + ")";
        QlODBCConnection* c = GetConnection();
        if (!c || !c->ExecUpdate(("alter table " + std::string(m_strTableName.Cstr()) + " add " + name.Cstr() + " " +
                                  sqlType)
                                     .c_str()))
            return false;
        // Counted as soon as the server has the column, before the reload, so Created() tells how
        // many columns were added even if reading the list fails.
        ++m_created;
        return QueryFieldInfos();
    }
    unsigned char CreateField(const QlFieldInfo& field) override
    {
        return CreateField(field.m_strName, field.m_nType, field.m_nSize, 0);
    }
    unsigned char DeleteField(int) override { return false; }
    unsigned char DeleteField(const QlString&) override { return false; }

    // The library-tile sub-dataset: its table made here.
    unsigned char CreateSubDataset(QlDatasetVectorInfo& info) override
    {
        // Only the identifier and the four sides are made here; the further tile columns are left
        // to the code under test, and the last test looks for them. The refusal flag is checked
        // first, so a refused call leaves no table behind. The sub-dataset takes the parent's id
        // plus 1000, for example 1135 for 135, which keeps it apart from the ids the tests use.
        QlODBCConnection* c = GetConnection();
        const std::string table = info.m_strName.Cstr();
        if (m_refuseSub || !c || !c->ExecUpdate(("create table " + table +
                                  " (VnID int, VnSdriW float, VnSdriN float, VnSdriE float, VnSdriS float)")
                                     .c_str()))
            return false;
        m_subDatasets.Add(new VectorTestDataset(m_pDataSource, m_nID + 1000, table, info.m_nType));
        return true;
    }
    unsigned char DeleteSubDataset(QlString& name) override
    {
        // Only the first sub-dataset is considered, and its table name must match apart from case.
        // The object is deleted and its entry removed before the table is dropped, so a failing
        // DROP gives false with the sub-dataset already gone from the list.
        QlDatasetVector* sub = m_subDatasets[0];
        if (!sub || sub->GetTableName().CompareNoCase(name) != 0)
            return false;
        delete sub;
        m_subDatasets.RemoveAt(0, 1);
        QlODBCConnection* c = GetConnection();
        return c && c->ExecUpdate(("drop table " + std::string(name.Cstr())).c_str());
    }

    // Works one way for the life of the object: CreateSubDataset then fails before it reaches the
    // server, which lets a test see how registering library tiles copes.
    void RefuseSubDatasets() { m_refuseSub = true; }
    int Created() const { return m_created; }
    bool Modified() const { return m_bModified; }
    void SetModified(bool modified) { m_bModified = modified; }
    void SetMaxGeo(int size) { m_nMaxGeoSize = size; }
    using QlODBCDatasetVector::RefreshOption;

protected:
    // The table's columns as the driver lists them.
    unsigned char QueryFieldInfos() override
    {
        // A missing connection is reported before the list is cleared, so the fields already known
        // survive that case. Once the clearing has happened, a failure leaves the list empty or
        // only partly filled.
        QlODBCConnection* c = GetConnection();
        if (!c)
            return false;
        m_fieldInfos.RemoveAll();
        QlODBCCursor cursor(c);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return false;
        // PostgreSQL folds unquoted names to lower case when a table is created, and the catalogue
        // is searched with the folded name: Lib_vt_tiles is stored as lib_vt_tiles and would not
        // be found as written in the tests.
        std::string table = m_strTableName.Cstr();
        for (char& ch : table)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        cursor.PrepareColumns(table.c_str());
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        while (SQL_SUCCEEDED(SQLFetch(h))) {
            char name[256] = {0};
            SQLSMALLINT sqlType = 0;
            SQLINTEGER columnSize = 0;
            SQLLEN length = 0;
            // The numbers are fixed by the result set of SQLColumns: 4 is the column name, 5 the
            // SQL data type and 7 the column size. They are read in ascending order because a
            // driver need not support going back to an earlier column with SQLGetData.
            SQLGetData(h, 4, SQL_C_CHAR, name, sizeof name, &length);
            SQLGetData(h, 5, SQL_C_SSHORT, &sqlType, 0, &length);
            SQLGetData(h, 7, SQL_C_SLONG, &columnSize, 0, &length);
            QlFieldInfo field;
            field.m_strName = name;
            short fieldType = 0, precision = 0;
            unsigned long size = 0;
            // The dialect turns the driver's type and size into the library's field type and size,
            // so the tests see the same mapping that the provider's dialect defines.
            c->GetDialect().DescribeType(sqlType, static_cast<unsigned long>(columnSize), fieldType, size, precision);
            field.m_nType = static_cast<QlFieldInfo::FieldType>(fieldType);
            field.m_nSize = static_cast<int32_t>(size);
            m_fieldInfos.Add(field);
        }
        cursor.Close();
        // An unknown table gives no rows and not an error, so an empty list is what reports it as
        // a failure.
        return m_fieldInfos.GetSize() > 0;
    }

private:
    // Backs only the recordsets that Query hands out; the rows on the server are not visible
    // through it.
    MemoryEngine::MemoryDataset m_memory;
    int m_created = 0;
    bool m_refuseSub = false;
};

class ODBCDatasetVectorTest : public ODBCTestKit::ServerTest {
protected:
    // The store of the suite, made once by the plug-in.
    static QlDataSource* Store()
    {
        // Both statics last for the whole run. The tried flag is set before the work, so a failed
        // creation is not repeated for each test: the first caller records the failure and later
        // ones simply get nullptr.
        static std::unique_ptr<QlDataSource> store;
        static bool tried = false;
        if (!tried) {
            tried = true;
            if (Database("odbc_vector").empty())
                return nullptr;
            store.reset(QlDataSourceManager::CreateDataSource(16));
            if (!store)
                return nullptr;
            // The connection record has to be in place before Create, which reads from it where to
            // make the store. On failure the half-made source is dropped, so callers have only a
            // null check to do.
            store->GetConnectionInfo() = Record();
            if (!store->Create()) {
                ADD_FAILURE() << "no store: " << ODBCTestKit::DiagTexts();
                store.reset();
            }
        }
        return store.get();
    }
    // Returns a new record on each call, so a test can change the engine type or server in its own
    // copy without disturbing the shared store.
    static QlDsConnection Record()
    {
        QlDsConnection c;
        c.m_nEngineType = static_cast<QlEngineType>(16);
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = "odbc_vector";
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        return c;
    }
    // The level of the first record of the id; 0 when none.
    static int LoggedLevel(int id)
    {
        // The first match decides: a second record with the same id but another level would go
        // unnoticed, so tests check the level right after the call that logs it, or clear the log
        // first.
        for (const QlLogItem& item : Records())
            if (item.m_nResID == id)
                return item.m_level;
        return 0;
    }
    // A record of the id written by the source file.
    static bool LoggedFrom(int id, const char* file)
    {
        // The id alone may be written by more than one source file, so the file name is checked as
        // well. It is searched for as a part of the recorded path, which makes the folder
        // irrelevant.
        for (const QlLogItem& item : Records())
            if (item.m_nResID == id && std::string(item.m_strCodeFile.Cstr()).find(file) != std::string::npos)
                return true;
        return false;
    }
    // The cast is dereferenced at once, so the store must exist. QL_VECTOR_REQUIRE checks Store()
    // before it calls this, and helpers such as Exec and Value rely on that order.
    static QlODBCConnection* Conn() { return dynamic_cast<QlODBCDatasource*>(Store())->GetConnection(); }
    static bool Exec(const std::string& sql)
    {
        // A failed statement is recorded with the driver's messages but does not stop the test, so
        // later checks still run on whatever state the server is in.
        const bool ok = Conn()->ExecUpdate(sql.c_str());
        EXPECT_TRUE(ok) << sql << ": " << ODBCTestKit::DiagTexts();
        return ok;
    }
    // Column 1 of the first row; NaN for no row or NULL.
    static double Value(const std::string& sql)
    {
        QlODBCCursor cursor(Conn());
        // NaN is equal to nothing, itself included, so EXPECT_EQ on a query that gave no row or
        // NULL fails and cannot be taken for a stored 0.
        double v = std::numeric_limits<double>::quiet_NaN();
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return v;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            SQLLEN indicator = 0;
            double got = 0;
            SQLGetData(h, 1, SQL_C_DOUBLE, &got, 0, &indicator);
            // For NULL the driver sets only the indicator and leaves the buffer alone; without
            // this test the 0 in got would be returned as if it were stored.
            if (indicator != SQL_NULL_DATA)
                v = got;
        }
        cursor.Close();
        return v;
    }
    static std::string TextValue(const std::string& sql)
    {
        QlODBCCursor cursor(Conn());
        // A missing row gives "(none)" and a stored NULL gives "(null)", so a test can tell the
        // two apart. Text beyond 2047 characters would be cut by the buffer.
        std::string out = "(none)";
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return out;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            char buffer[2048] = {0};
            SQLLEN indicator = 0;
            SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            out = indicator == SQL_NULL_DATA ? "(null)" : buffer;
        }
        cursor.Close();
        return out;
    }
    // A register row and a table of records for a new dataset.
    static std::unique_ptr<VectorTestDataset> Make(int id, const std::string& table, QlDataset::DatasetType type,
                                                   const std::string& columns = "")
    {
        Exec("drop table if exists " + table);
        Exec("create table " + table +
             " (VnID int, VnSdriW float, VnSdriN float, VnSdriE float, VnSdriS float, VnX float, VnY float, "
             "VnUserID int" +
             (columns.empty() ? "" : "," + columns) + ")");
        Exec("delete from VnRegister where VnDatasetID = " + std::to_string(id));
        Exec("insert into VnRegister (VnDatasetID, VnDatasetName, VnTableName, VnDatasetType, VnOption) values (" +
             std::to_string(id) + ", '" + table + "', '" + table + "', " + std::to_string(static_cast<int>(type)) +
             ", 0)");
        return std::make_unique<VectorTestDataset>(Store(), id, table, type);
    }
};

// A macro and not a function, because ASSERT_NE leaves only the function it stands in: from a
// helper, the test body would carry on with a null store. The store is checked before the
// connection since Conn() dereferences it.
#define QL_VECTOR_REQUIRE()         \
    QL_PG_REQUIRE();                \
    ASSERT_NE(Store(), nullptr);    \
    ASSERT_NE(Conn(), nullptr)

}  // namespace

// The second Close finds everything released already and must do nothing, and the destructor adds
// a third. The miniature's name is built by putting "Lib_" before vt_close, the same form as the
// tile tables in later tests.
TEST_F(ODBCDatasetVectorTest, CloseTwiceAndTheMiniatureName)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(101, "vt_close", QlDataset::Region);
    ASSERT_TRUE(dataset->Open());
    EXPECT_STREQ(dataset->GetMiniatureDtName().Cstr(), "Lib_vt_close");
    dataset->Close();
    dataset->Close();
    EXPECT_FALSE(dataset->IsOpen());
}

TEST_F(ODBCDatasetVectorTest, RegisterOptionEightAddsTheServersDateTimeColumn)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(102, "vt_option8", QlDataset::Region);
    // The rows are there before the column is added, which shows that existing records get a time
    // too and not only those inserted later.
    Exec("insert into vt_option8 (VnID) values (1), (2), (3)");
    ASSERT_TRUE(dataset->Open());
    // Cleared so that the check after the call means something: the option goes straight to the
    // register and must not leave the dataset waiting for a SaveInfo.
    dataset->SetModified(false);
    ASSERT_TRUE(dataset->RegisterOption(8)) << ODBCTestKit::DiagTexts();
    EXPECT_FALSE(dataset->Modified());
    EXPECT_EQ(TextValue("select data_type from information_schema.columns where table_name = 'vt_option8' and "
                        "column_name = 'vnlastupdatetime'"),
              "timestamp without time zone");
    EXPECT_EQ(Value("select count(*) from vt_option8 where VnLastUpdateTime is null"), 0);
    EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 102"), 8);
    EXPECT_TRUE(dataset->HasFlag(8));
    // A new row takes the default.
    Exec("insert into vt_option8 (VnID) values (4)");
    EXPECT_EQ(Value("select count(*) from vt_option8 where VnLastUpdateTime is null"), 0);

    // Set already: true without writing.
    Exec("update VnRegister set VnOption = 8 where VnDatasetID = 102");
    EXPECT_TRUE(dataset->RegisterOption(8));
    // Unregistered, the column stays; registering again finds it.
    EXPECT_TRUE(dataset->UnRegisterOption(8));
    EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 102"), 0);
    // The column is still in the table, and adding it again would be refused by the server as a
    // duplicate, so registering has to notice it and write only the option.
    EXPECT_TRUE(dataset->RegisterOption(8)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 102"), 8);
}

// The stamp is set to NULL after opening, so a value found at the end can only come from the
// option writes. Refusing sub-datasets makes the library-tile option fail on purpose.
TEST_F(ODBCDatasetVectorTest, OptionsStampTheRegisterOnlyWhenWritten)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(103, "vt_options", QlDataset::Region);
    dataset->RefuseSubDatasets();
    ASSERT_TRUE(dataset->Open());
    Exec("update VnRegister set VnLastUpdateTime = null where VnDatasetID = 103");
    struct Case {
        bool reg;
        int option;
        bool result;
        int stored;  // VnOption afterwards
        int logged;  // 0: none expected
    };
    // The cases build on each other. From 0 the first gives 0x80000; adding 0x20004 gives 0xA0004;
    // taking away 0x4 leaves 0xA0000, and doing so again is refused because the bit is no longer
    // there. Without 0x80000 there remains 0x20000, which the last two must not change. Inserting
    // or reordering a case means working out the stored values again.
    const Case cases[] = {
        {true, 0x80000, true, 0x80000, 0},
        {true, 0x20000 | 0x4, true, 0xA0004, 0},
        {false, 0x4, true, 0xA0000, 0},
        {false, 0x4, false, 0xA0000, 24363},  // not set
        {false, 0x80000, true, 0x20000, 0},
        {true, 0x10000, false, 0x20000, 24362},  // no library-tile sub-dataset
        {false, 0x10000, true, 0x20000, 0},      // always allowed, index type 1
    };
    for (const Case& c : cases) {
        // Restarts only the log part of the fixture, so that an id logged by an earlier case
        // cannot satisfy the check of this one. The table and the dataset stay as they are.
        ODBCTestKit::LoggedTest::TearDown();
        ODBCTestKit::LoggedTest::SetUp();
        const bool got = c.reg ? dataset->RegisterOption(c.option) : dataset->UnRegisterOption(c.option);
        EXPECT_EQ(got, c.result) << c.reg << " " << c.option;
        EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 103"), c.stored) << c.option;
        EXPECT_EQ(dataset->GetOptions(), c.stored) << c.option;
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.option;
        }
    }
    EXPECT_EQ(Value("select count(*) from VnRegister where VnDatasetID = 103 and VnLastUpdateTime is not null"), 1);
    EXPECT_EQ(Value("select VnIndexType from VnRegister where VnDatasetID = 103"), 1);

    // The charset byte.
    dataset->SetCharset(static_cast<QlTextCodec::Charset>(0x86));
    EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 103"), 0x28600);
    EXPECT_EQ(dataset->GetCharset(), 0x86);

    // Without a connection the register cannot be written: false, the
    // options as they were.
    VectorTestDataset orphan(nullptr, 103, "vt_options", QlDataset::Region);
    // SetOptions changes only the object, so the orphan gets a bit to lose without touching the
    // register. The two failing calls then show that the options in memory follow the register and
    // are not changed ahead of it.
    orphan.SetOptions(0x80000);
    EXPECT_FALSE(orphan.UnRegisterOption(0x80000));
    EXPECT_EQ(orphan.GetOptions(), 0x80000);
    EXPECT_FALSE(orphan.RegisterOption(0x100));
    EXPECT_EQ(orphan.GetOptions(), 0x80000);
}

// Three separate conditions each make the dataset read-only: it is not open, its connection is
// marked read-only, or option 0x20000 is set. Only the unopened case is checked for its log
// record.
TEST_F(ODBCDatasetVectorTest, CanUpdateAndFetchSizing)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(104, "vt_update", QlDataset::Line);
    EXPECT_FALSE(dataset->CanUpdate());
    EXPECT_EQ(LoggedLevel(29331), 300);
    ASSERT_TRUE(dataset->Open());
    EXPECT_TRUE(dataset->CanUpdate());
    // The store is shared by the whole suite, so the flag has to be put back; left set, it would
    // make later tests fail. The check between is an EXPECT, which does not leave the test early.
    Store()->GetConnectionInfo().m_bReadOnly = true;
    EXPECT_FALSE(dataset->CanUpdate());
    Store()->GetConnectionInfo().m_bReadOnly = false;
    dataset->SetOptions(0x20000);
    EXPECT_FALSE(dataset->CanUpdate());

    struct Case {
        int maxGeo, onceFetch, expected;
    };
    // The expected counts fit a budget of 20971520 bytes divided by the largest geometry. 20971520
    // / 5000 is 4194.3, cut to 4194; 30000000 exceeds the budget and is raised to 1; 2560 gives
    // exactly 8192. The configured count is an upper limit, so 100 stays 100, and a size of 0 is
    // not divided by but leaves the count alone.
    const Case cases[] = {{0, 8192, 8192}, {30000000, 8192, 1}, {5000, 8192, 4194}, {5000, 100, 100},
                          {2560, 8192, 8192}};
    for (const Case& c : cases) {
        dataset->SetMaxGeo(c.maxGeo);
        dataset->SetOnceFetchCount(c.onceFetch);
        EXPECT_EQ(dataset->GetOnceFetchCount(), c.expected) << c.maxGeo;
    }
}

TEST_F(ODBCDatasetVectorTest, RenameComparesWholeNamesWithoutCase)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(105, "vt_rename", QlDataset::Point);
    auto other = Make(106, "vt_other", QlDataset::Point);
    // The rival names are put in directly: AXB in the vector register and Image1 in the raster
    // register. A new name must be free in both, since the two registers share one set of dataset
    // names.
    Exec("update VnRegister set VnDatasetName = 'AXB' where VnDatasetID = 106");
    Exec("delete from VnImgRegister where VnDatasetID = 107");
    Exec("insert into VnImgRegister (VnDatasetID, VnDatasetName, VnTableName, VnDatasetType) values (107, "
         "'Image1', 'Image1', 81)");
    ASSERT_TRUE(dataset->Open());
    struct Case {
        const char* name;
        bool result;
        int logged;
    };
    // The cases run on one dataset, so each accepted name is the starting point of the next. A_B
    // would match AXB if the name were used as a LIKE pattern, where the underscore stands for one
    // character. The 30 and 31 character names mark both sides of the length limit.
    const Case cases[] = {
        {"axb", false, 29335},     // another vector dataset, other case
        {"IMAGE1", false, 29335},  // a raster dataset
        {"A_B", true, 0},          // no pattern: not "AXB"
        {"A%B", false, 0},         // not a valid name
        {"it's", false, 0},
        {"with blank", false, 0},
        {"", false, 0},
        {"abcdefghijabcdefghijabcdefghij", true, 0},   // 30 characters
        {"abcdefghijabcdefghijabcdefghijk", false, 0},  // 31
        {"select", true, 0},                           // a reserved word is bound, not pasted
        {"VT_RENAME", true, 0},                        // its own name in other case
    };
    for (const Case& c : cases) {
        ODBCTestKit::LoggedTest::TearDown();
        ODBCTestKit::LoggedTest::SetUp();
        // Cleared for each case, so that a true flag afterwards is due to this rename and not to
        // the one before.
        dataset->SetModified(false);
        EXPECT_EQ(dataset->Rename(c.name), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(TextValue("select VnDatasetName from VnRegister where VnDatasetID = 105"), c.name);
            EXPECT_STREQ(dataset->GetName().Cstr(), c.name);
            EXPECT_TRUE(dataset->Modified());
        } else {
            // A refused name must not have reached the register; the row still holds the last
            // accepted one.
            EXPECT_NE(TextValue("select VnDatasetName from VnRegister where VnDatasetID = 105"), c.name);
        }
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.name;
        }
    }
    // On a read-only connection even a free and valid name is refused. The flag is restored at
    // once because the store is shared.
    Store()->GetConnectionInfo().m_bReadOnly = true;
    EXPECT_FALSE(dataset->Rename("Fresh"));
    EXPECT_TRUE(Logged(29327));
    Store()->GetConnectionInfo().m_bReadOnly = false;
}

TEST_F(ODBCDatasetVectorTest, SaveInfoOnlyGrowsTheStoredExtent)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(108, "vt_save", QlDataset::Region);
    // The stored extent is 10 by 10 with top above bottom, the order the sides have throughout:
    // growing means a smaller left and bottom but a larger right and top.
    Exec("update VnRegister set VnLeft = 0, VnTop = 10, VnRight = 10, VnBottom = 0 where VnDatasetID = 108");
    ASSERT_TRUE(dataset->Open());
    // With nothing modified SaveInfo succeeds but only logs, so the extent in the register is not
    // touched.
    dataset->SetModified(false);
    EXPECT_TRUE(dataset->SaveInfo());
    EXPECT_EQ(LoggedLevel(24355), 300);

    // Inside the stored extent: nothing moves.
    dataset->GetInfo()->m_bounds = QlRect2D(2, 8, 8, 2);
    dataset->SetDescription(std::string(300, 'd').c_str());
    ASSERT_TRUE(dataset->SaveInfo()) << ODBCTestKit::DiagTexts();
    EXPECT_FALSE(dataset->Modified());
    // Packs the four sides into one number to check them with one query: left 0, top 10 times 100,
    // right 10 times 10000 and bottom 0 make 101000. Any side taken from the smaller rectangle
    // would change the sum.
    EXPECT_EQ(Value("select VnLeft + 100 * VnTop + 10000 * VnRight + 1000000 * VnBottom from VnRegister where "
                    "VnDatasetID = 108"),
              0 + 1000 + 100000 + 0);
    // The 300 characters are cut to 255 and not refused.
    EXPECT_EQ(TextValue("select VnDescription from VnRegister where VnDatasetID = 108"), std::string(255, 'd'));

    // Partly outside: each side grows alone.
    dataset->GetInfo()->m_bounds = QlRect2D(-1.25, 9, 12.5, 0.5);
    dataset->SetDescription("");
    ASSERT_TRUE(dataset->SaveInfo());
    EXPECT_EQ(Value("select VnLeft from VnRegister where VnDatasetID = 108"), -1.25);
    EXPECT_EQ(Value("select VnTop from VnRegister where VnDatasetID = 108"), 10);
    EXPECT_EQ(Value("select VnRight from VnRegister where VnDatasetID = 108"), 12.5);
    EXPECT_EQ(Value("select VnBottom from VnRegister where VnDatasetID = 108"), 0);
    EXPECT_EQ(TextValue("select VnDescription from VnRegister where VnDatasetID = 108"), "(null)");

    // A statement that cannot run: false, still modified.
    VectorTestDataset orphan(nullptr, 108, "vt_save", QlDataset::Region);
    // The flag has to survive the failed save, or the change would be lost: a later SaveInfo would
    // find nothing to write.
    orphan.SetModified(true);
    EXPECT_FALSE(orphan.SaveInfo());
    EXPECT_TRUE(orphan.Modified());
}

TEST_F(ODBCDatasetVectorTest, FieldListsAndTheFieldCatalogue)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(110, "vt_fields", QlDataset::Region, "Name varchar(20), NAME2 int, Geo float");
    // Emptied completely, because the test expects the catalogue to number its rows from 1.
    Exec("delete from VnFieldInfo");
    EXPECT_EQ(dataset->GetFieldCount(), 0);
    QlFieldInfo field;
    EXPECT_FALSE(dataset->GetFieldInfo("name", field));  // the list is not loaded by name
    QlFieldInfos all, user;
    // The second argument chooses the list: 0 gives all columns, the eight that Make creates plus
    // the three added here, and 1 leaves out the system fields. VnUserID counts as a user field in
    // spite of its prefix. The names come back in lower case because the server folded them.
    ASSERT_TRUE(dataset->GetFieldInfos(all, 0));
    ASSERT_TRUE(dataset->GetFieldInfos(user, 1));
    EXPECT_EQ(all.GetSize(), 11);
    std::vector<std::string> names;
    for (int i = 0; i < user.GetSize(); ++i)
        names.push_back(user[i].m_strName.Cstr());
    EXPECT_EQ(names, (std::vector<std::string>{"vnuserid", "name", "name2", "geo"}));

    ASSERT_TRUE(dataset->GetFieldInfo("NaMe", field));
    EXPECT_STREQ(field.m_strName.Cstr(), "name");
    EXPECT_EQ(field.m_nType, QlFieldInfo::Text);
    ASSERT_TRUE(dataset->GetFieldInfo(0, field));
    EXPECT_STREQ(field.m_strName.Cstr(), "vnid");
    // The valid indexes run from 0 to the count less one, so both neighbours of that range are
    // tried.
    EXPECT_FALSE(dataset->GetFieldInfo(-1, field));
    EXPECT_FALSE(dataset->GetFieldInfo(dataset->GetFieldCount(), field));
    EXPECT_TRUE(Logged(29990));

    // The catalogue row: the first gets VnID 1, a second call updates it.
    QlFieldInfo info;
    // The apostrophe would end a quoted SQL text early, so the row can only be stored if the
    // caption is bound or escaped. The "%s" below checks in the same way that a format text is not
    // itself taken as a format.
    info.m_strCaption = "Name's caption";
    info.m_nType = QlFieldInfo::Text;
    info.m_strDomain = "a,b";
    info.m_bUpdatable = 1;
    ASSERT_TRUE(dataset->SetFieldInfo("name", info)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value("select VnID from VnFieldInfo where VnDatasetID = 110 and VnFieldName = 'name'"), 1);
    info.m_strCaption = "";
    info.m_strFormat = "%s";
    info.m_bUpdatable = 0;
    ASSERT_TRUE(dataset->SetFieldInfo("name", info));
    // Rows are matched by dataset and field name: the second call updates the row with VnID 1
    // instead of adding another.
    EXPECT_EQ(Value("select count(*) from VnFieldInfo"), 1);
    EXPECT_EQ(TextValue("select VnFieldFormat from VnFieldInfo where VnID = 1"), "%s");
    EXPECT_EQ(Value("select VnFieldUpdatable from VnFieldInfo where VnID = 1"), 0);
    // Counting from 0, the eight fixed columns take 0 to 7, so name is 8 and name2 is 9. Being new
    // to the catalogue, it gets the next VnID, 2.
    ASSERT_TRUE(dataset->SetFieldInfo(9, info));  // by index: "name2"
    EXPECT_EQ(Value("select VnID from VnFieldInfo where VnFieldName = 'name2'"), 2);
    EXPECT_FALSE(dataset->SetFieldInfo(99, info));
    EXPECT_TRUE(Logged(30049));
    // With caption and format both empty the call is refused, although the domain is still filled
    // in; an empty field name is refused under an id of its own.
    info.m_strFormat = "";
    EXPECT_FALSE(dataset->SetFieldInfo("name", info));
    EXPECT_TRUE(Logged(24358));
    EXPECT_FALSE(dataset->SetFieldInfo("", info));
    EXPECT_TRUE(Logged(24357));

    struct NameCase {
        const char* name;
        bool available;
    };
    // A name is taken if a column has it in any case, which covers system columns as well.
    // Otherwise it has to be a plain identifier of at most 30 characters that does not start with
    // an underscore.
    const NameCase names2[] = {{"NAME", false}, {"VnSdriW", false}, {"Fresh", true},
                               {"abcdefghijabcdefghijabcdefghij", true}, {"abcdefghijabcdefghijabcdefghijk", false},
                               {"a b", false}, {"_x", false}, {"a'b", false}};
    for (const NameCase& c : names2)
        EXPECT_EQ(dataset->IsAvailableFieldName(c.name), c.available) << c.name;
    EXPECT_TRUE(Logged(24176));
    EXPECT_STREQ(dataset->GetFieldNameBySign(QlDatasetVector::SignNodeID).Cstr(), "");
    EXPECT_TRUE(dataset->SetFieldSign("name", QlDatasetVector::SignNodeID));
}

TEST_F(ODBCDatasetVectorTest, AttributeIndexesCheckTheirNames)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(111, "vt_index", QlDataset::Region, "Name varchar(20), Val int");
    auto other = Make(112, "vt_index_other", QlDataset::Region, "Val int");
    const char* count = "select count(*) from pg_indexes where tablename = 'vt_index'";
    // The blanks around the names are trimmed before the fields are checked, so a list typed with
    // spaces gives one index over both columns.
    ASSERT_TRUE(dataset->CreateIndex(" Name , Val", "vt_index_nv")) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value(count), 1);
    // The index is found although the case differs. That counts as success, with a record of level
    // 200 and no second index.
    EXPECT_TRUE(dataset->CreateIndex("Val", "VT_INDEX_NV"));  // on this table already
    EXPECT_EQ(LoggedLevel(24356), 200);
    EXPECT_EQ(Value(count), 1);
    // Names that are no identifiers never reach the server.
    EXPECT_FALSE(dataset->CreateIndex("Val); drop table vt_index_other; --", "vt_index_x"));
    EXPECT_FALSE(dataset->CreateIndex("Val", "x y"));
    EXPECT_FALSE(dataset->CreateIndex("Val,", "vt_index_y"));
    // A count of 0 also proves that the other table still exists: had it been dropped, Value would
    // give NaN and the check would fail.
    EXPECT_EQ(Value("select count(*) from vt_index_other"), 0);
    // The name of an index of another table is not this table's index.
    ASSERT_TRUE(other->CreateIndex("Val", "vt_index_taken"));
    EXPECT_FALSE(dataset->CreateIndex("Val", "vt_index_taken"));
    EXPECT_TRUE(Logged(29241));
    EXPECT_EQ(Value(count), 1);

    EXPECT_TRUE(dataset->DropIndex("vt_index_nv"));
    EXPECT_EQ(Value(count), 0);
    // Dropping is not repeatable: an index that is gone gives false, unlike creating one that
    // exists.
    EXPECT_FALSE(dataset->DropIndex("vt_index_nv"));
    EXPECT_FALSE(dataset->DropIndex("a;b"));
}

TEST_F(ODBCDatasetVectorTest, UpdateFieldBindsEveryVariantType)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(113, "vt_updfield", QlDataset::Region,
                        "I int, B bigint, D float, T timestamp, S varchar(40), Copy1 varchar(40)");
    Exec("insert into vt_updfield (VnID) values (1), (2), (3)");
    struct Case {
        const char* field;
        QlVariant value;
        const char* check;  // the text form of the value on the server
    };
    // A leap day just before midnight, so a shift by a time zone or a lost second would show as
    // another date or text.
    const QlTime time(2024, 2, 29, 23, 59, 58);
    const Case cases[] = {
        {"I", QlVariant(static_cast<unsigned char>(200)), "200"},
        {"I", QlVariant(static_cast<short>(-7)), "-7"},
        {"I", QlVariant(123456789), "123456789"},
        {"B", QlVariant(5000000000LL), "5000000000"},
        {"D", QlVariant(0.1f), nullptr},  // doubles compare bit for bit
        {"D", QlVariant(1.0 / 3.0), nullptr},
        {"T", QlVariant(time), "2024-02-29 23:59:58"},
        {"S", QlVariant(QlString("O'Brien; drop table x")), "O'Brien; drop table x"},
    };
    for (const Case& c : cases) {
        // The filter leaves out record 2, which must stay NULL in the field at hand. That catches
        // an update that loses its condition.
        ASSERT_TRUE(dataset->UpdateField(c.field, c.value, "VnID <> 2")) << c.field << ODBCTestKit::DiagTexts();
        if (c.check)
            EXPECT_EQ(TextValue(std::string("select ") + c.field + " from vt_updfield where VnID = 1"), c.check);
        else
            EXPECT_EQ(Value("select D from vt_updfield where VnID = 1"), c.value.ToDouble());
        EXPECT_EQ(TextValue(std::string("select ") + c.field + " from vt_updfield where VnID = 2"), "(null)")
            << c.field;
    }
    // An empty filter sets every record.
    ASSERT_TRUE(dataset->UpdateField("I", QlVariant(5), ""));
    EXPECT_EQ(Value("select count(*) from vt_updfield where I = 5"), 3);
    // A null variant and a binary one have no binding here and are refused before anything is
    // written, as is a field text that would smuggle a second assignment into the statement. The
    // count of 3 afterwards confirms it.
    EXPECT_FALSE(dataset->UpdateField("I", QlVariant(), ""));
    EXPECT_FALSE(dataset->UpdateField("I", QlVariant(reinterpret_cast<const unsigned char*>("ab"), 2), ""));
    EXPECT_TRUE(Logged(29100));
    EXPECT_FALSE(dataset->UpdateField("I = 1, S", QlVariant(1), ""));
    EXPECT_EQ(Value("select count(*) from vt_updfield where I = 5"), 3);

    // The expression is computed by the server for each row. All three hold 5, so record 2 becomes
    // 5 * 2 + 2 = 12, record 3 becomes 13, and record 1 stays 5: 30 in total, the sum the copy
    // below must reproduce.
    ASSERT_TRUE(dataset->UpdateFieldEx("I", "I * 2 + VnID", "VnID >= 2"));
    EXPECT_EQ(Value("select sum(I) from vt_updfield"), 5 + 12 + 13);

    // Into an existing field: values only; into a new one: created first.
    ASSERT_TRUE(dataset->CopyField("S", "Copy1"));
    EXPECT_EQ(dataset->Created(), 0);
    // Only records 1 and 3 have a text in S. In record 2 both fields are NULL, and NULL = NULL is
    // not true in SQL, so the count is 2.
    EXPECT_EQ(Value("select count(*) from vt_updfield where Copy1 = S"), 2);
    ASSERT_TRUE(dataset->CopyField("I", "Copy2")) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(dataset->Created(), 1);
    EXPECT_EQ(Value("select sum(Copy2) from vt_updfield"), 30);
    // The source field must exist, and a new target needs a valid field name; "Copy 3" fails
    // because of its blank.
    EXPECT_FALSE(dataset->CopyField("Missing", "Copy3"));
    EXPECT_FALSE(dataset->CopyField("I", "Copy 3"));
}

TEST_F(ODBCDatasetVectorTest, StatisticOverIntegerDoubleAndDateFields)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(120, "vt_stat", QlDataset::Region, "I int, D float, T timestamp");
    // The four rows get dates that rise with the index, from 2020-01-10 00:30:15 to 2020-04-13
    // 03:30:15, so the minimum and maximum are the first and last row. The doubles are exact in
    // binary and in six decimals, so to_string loses nothing.
    const std::vector<int> ints = {3, -4, 10, 7};
    const std::vector<double> doubles = {0.5, 2.25, -1.125, 8};
    for (size_t i = 0; i < ints.size(); ++i)
        Exec("insert into vt_stat (VnID, I, D, T) values (" + std::to_string(i + 1) + ", " + std::to_string(ints[i]) +
             ", " + std::to_string(doubles[i]) + ", '2020-0" + std::to_string(i + 1) + "-1" + std::to_string(i) +
             " 0" + std::to_string(i) + ":30:15')");
    // Aggregates skip NULL, so this row must not change the mean or the divisor of the variance.
    Exec("insert into vt_stat (VnID) values (9)");  // NULLs in every column
    // Works out the expected values in the order of modes 1 to 6: maximum, minimum, mean, sum,
    // standard deviation, variance. The variance is that of a sample, divided by one less than the
    // count. For the integers the sum is 16, the mean 4 and the squares 1 + 64 + 36 + 9 = 110, so
    // the variance is 110 / 3.
    auto stats = [](const auto& v) {
        double sum = 0, lo = v[0], hi = v[0];
        for (auto x : v) {
            sum += x;
            lo = std::min<double>(lo, x);
            hi = std::max<double>(hi, x);
        }
        const double mean = sum / v.size();
        double squares = 0;
        for (auto x : v)
            squares += (x - mean) * (x - mean);
        const double variance = squares / (v.size() - 1);
        return std::vector<double>{hi, lo, mean, sum, std::sqrt(variance), variance};
    };
    const std::vector<double> intStats = stats(ints), doubleStats = stats(doubles);
    for (int mode = 1; mode <= 6; ++mode) {
        // Integer fields answer with a double as well, since a mean or deviation is rarely whole.
        // The lower-case "d" shows that the field is found without regard to case.
        const QlVariant i = dataset->Statistic("I", static_cast<QlStatisticMode>(mode));
        const QlVariant d = dataset->Statistic("d", static_cast<QlStatisticMode>(mode));
        EXPECT_EQ(i.GetType(), QlVariant::VarDouble) << mode;
        EXPECT_NEAR(i.ToDouble(), intStats[mode - 1], 1e-12) << mode;
        EXPECT_NEAR(d.ToDouble(), doubleStats[mode - 1], 1e-12) << mode;
    }
    const QlVariant latest = dataset->Statistic("T", StatMaximum);
    ASSERT_EQ(latest.GetType(), QlVariant::VarTime);
    const QlTime t(latest.GetValue().tmVal);
    EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), "2020-04-13 03:30:15");
    const QlVariant earliest = dataset->Statistic("T", StatMinimum);
    EXPECT_EQ(QlTime(earliest.GetValue().tmVal).Format("%Y-%m-%d %H:%M:%S"), "2020-01-10 00:30:15");
    // No sum of times: a failure, a null variant.
    EXPECT_EQ(dataset->Statistic("T", StatSum).GetType(), QlVariant::VarNull);
    EXPECT_TRUE(Logged(29910));
    // The values just outside the modes 1 to 6; they are refused with a null variant.
    for (int mode : {0, 7}) {
        EXPECT_EQ(dataset->Statistic("I", static_cast<QlStatisticMode>(mode)).GetType(), QlVariant::VarNull);
        EXPECT_TRUE(Logged(24359));
    }
    EXPECT_EQ(dataset->Statistic("I) from vt_stat; --", StatMaximum).GetType(), QlVariant::VarNull);

    // An empty table: 0.0, and a cleared time.
    Exec("delete from vt_stat");
    // SQL gives NULL for the maximum of no rows. For a number this becomes the double 0.0, so a
    // caller cannot tell it from a real 0 by the result alone, while a time becomes a null
    // variant.
    const QlVariant empty = dataset->Statistic("I", StatMaximum);
    EXPECT_EQ(empty.GetType(), QlVariant::VarDouble);
    EXPECT_EQ(empty.ToDouble(), 0.0);
    EXPECT_EQ(dataset->Statistic("T", StatMaximum).GetType(), QlVariant::VarNull);
}

TEST_F(ODBCDatasetVectorTest, UniqueValuesUpToThreeThousand)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(121, "vt_unique", QlDataset::Region, "I int, D float, S varchar(20), B bytea");
    QlArray<QlVariant> values;
    // The 42 marks the caller's array: on failure it must still be there, and on success it must
    // be gone, because the values replace the content and are not appended.
    values.Add(QlVariant(42));
    EXPECT_EQ(dataset->CalculateUniqueValues("I", values), -2);  // empty
    EXPECT_EQ(values.GetSize(), 1);

    // The 6000 rows hold each remainder from 0 to 2999 twice, exactly the 3000 distinct values
    // still accepted. D gets the three values 0, 0.25 and 0.5.
    Exec("insert into vt_unique (VnID, I, D) select g, g % 3000, (g % 3) / 4.0 from generate_series(1, 6000) g");
    ASSERT_EQ(dataset->CalculateUniqueValues("I", values), 1);
    ASSERT_EQ(values.GetSize(), 3000);
    EXPECT_EQ(values[0].ToInt(), 0);
    EXPECT_EQ(values[2999].ToInt(), 2999);
    // One distinct value more passes the limit, which gives -1 and no partial list. The row leaves
    // D at NULL, which supplies the NULL group checked next.
    Exec("insert into vt_unique (VnID, I) values (6001, 3000)");
    values.RemoveAll();
    values.Add(QlVariant(42));
    EXPECT_EQ(dataset->CalculateUniqueValues("I", values), -1);  // 3001
    EXPECT_EQ(values.GetSize(), 1);

    // A NULL group gives a null variant, after the values on this server.
    ASSERT_EQ(dataset->CalculateUniqueValues("D", values), 1);
    ASSERT_EQ(values.GetSize(), 4);
    EXPECT_EQ(values[0].ToDouble(), 0.0);
    EXPECT_EQ(values[1].ToDouble(), 0.25);
    EXPECT_EQ(values[2].ToDouble(), 0.5);
    EXPECT_EQ(values[3].GetType(), QlVariant::VarNull);

    Exec("update vt_unique set S = case when VnID % 3 = 0 then 'pear' when VnID % 3 = 1 then 'apple''s' else "
         "'twenty characters!!' end");
    ASSERT_EQ(dataset->CalculateUniqueValues("S", values), 1);
    ASSERT_EQ(values.GetSize(), 3);
    EXPECT_EQ(values[0].ToString(), "apple's");
    EXPECT_EQ(values[1].ToString(), "pear");
    EXPECT_EQ(values[2].ToString(), "twenty characters!!");
    EXPECT_EQ(values[0].GetType(), QlVariant::VarString);

    // A binary field gives -3, and a text that is no field name gives 0, so only 1 means success;
    // a plain test for non-zero would take the negative codes for success.
    EXPECT_EQ(dataset->CalculateUniqueValues("B", values), -3);
    EXPECT_EQ(dataset->CalculateUniqueValues("S from vt_unique", values), 0);
}

TEST_F(ODBCDatasetVectorTest, ComputeBoundsAddsTheMargin)
{
    QL_VECTOR_REQUIRE();
    auto points = Make(122, "vt_bounds", QlDataset::Point);
    Exec("insert into vt_bounds (VnID, VnX, VnY) values (1, 1, 2), (2, 3, 4), (3, null, null)");
    // The object count is set by hand because the points were inserted behind the dataset's back,
    // and with a count of 0 ComputeBounds would not look at them. A tolerance of 0 selects the
    // margin derived from the extent.
    points->GetInfo()->m_nObjectCount = 3;
    points->GetInfo()->m_dToleranceNodeSnap = 0;
    ASSERT_TRUE(points->ComputeBounds()) << ODBCTestKit::DiagTexts();
    const QlRect2D b = points->GetBounds();
    // The points span 2 by 2, and each side moves out by 2 / 100000 = 0.00002. The record with
    // NULL coordinates has no influence.
    EXPECT_EQ(b.left, 1 - 0.00002);
    EXPECT_EQ(b.top, 4 + 0.00002);
    EXPECT_EQ(b.right, 3 + 0.00002);
    EXPECT_EQ(b.bottom, 2 - 0.00002);
    EXPECT_TRUE(points->Modified());
    EXPECT_EQ(Value("select VnLeft from VnRegister where VnDatasetID = 122"), 1 - 0.00002);
    EXPECT_EQ(Value("select VnTop from VnRegister where VnDatasetID = 122"), 4 + 0.00002);
    EXPECT_EQ(Value("select VnMaxZ from VnRegister where VnDatasetID = 122"), 0);

    // With a snap tolerance the margin is ten times its value: 0.5 gives 5, so left 1 becomes -4,
    // top 4 becomes 9, right 3 becomes 8 and bottom 2 becomes -3.
    points->GetInfo()->m_dToleranceNodeSnap = 0.5;
    ASSERT_TRUE(points->ComputeBounds());
    EXPECT_EQ(points->GetBounds().left, -4);
    EXPECT_EQ(points->GetBounds().top, 9);
    EXPECT_EQ(Value("select VnRight from VnRegister where VnDatasetID = 122"), 8);
    EXPECT_EQ(Value("select VnBottom from VnRegister where VnDatasetID = 122"), -3);

    // Regions read the record bounds; no record count: nothing to do.
    auto regions = Make(123, "vt_bounds2", QlDataset::Region);
    Exec("insert into vt_bounds2 (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) values (1, -10, 5, 0, -5), "
         "(2, 0, 10, 20, 0)");
    // Set to 0 although the table has two rows: the call then succeeds without reading them and
    // leaves the register alone.
    regions->GetInfo()->m_nObjectCount = 0;
    EXPECT_TRUE(regions->ComputeBounds());
    EXPECT_EQ(Value("select VnRight from VnRegister where VnDatasetID = 123"), 0);
    regions->GetInfo()->m_nObjectCount = 2;
    ASSERT_TRUE(regions->ComputeBounds());
    // The two records together span -10 to 20 across and -5 to 10 up, 30 by 15, and the margin
    // comes from the 15.
    EXPECT_EQ(regions->GetBounds().right, 20 + 15.0 / 100000);

    // A tabular dataset has no geometry to measure, so the call fails even with a record count.
    auto table = Make(124, "vt_bounds3", QlDataset::Tabular);
    table->GetInfo()->m_nObjectCount = 1;
    EXPECT_FALSE(table->ComputeBounds());
    EXPECT_TRUE(Logged(24179));

    // Stored and read back bit for bit; a rectangle that is not finite is refused.
    const QlRect2D odd(0.1 + 0.2, 1e300 / 3, 123456789.123456789, -1.0 / 3);
    regions->GetInfo()->m_dToleranceNodeSnap = 0;
    regions->SetBounds(odd);
    // Clears the extent in memory, so that what is read next can only come from the register.
    regions->GetInfo()->m_bounds = QlRect2D();
    const QlRect2D read = regions->GetBoundsDirectly();
    EXPECT_EQ(std::memcmp(&read, &odd, sizeof read), 0);
    regions->SetBounds(QlRect2D(0, std::nan(""), 1, 0));
    EXPECT_TRUE(Logged(30054));
    EXPECT_EQ(Value("select VnLeft from VnRegister where VnDatasetID = 123"), odd.left);
    // The corners are put in order first, giving 0 to 1 both ways, and then moved out by the
    // tolerance itself, not by ten times as in ComputeBounds: top 2 and left -1.
    regions->GetInfo()->m_dToleranceNodeSnap = 1;
    regions->SetBounds(QlRect2D(1, 0, 0, 1));  // corners swapped
    EXPECT_EQ(Value("select VnTop from VnRegister where VnDatasetID = 123"), 2);
    EXPECT_EQ(Value("select VnLeft from VnRegister where VnDatasetID = 123"), -1);
}

TEST_F(ODBCDatasetVectorTest, CountsSizesAndRemoval)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(125, "vt_counts", QlDataset::Region);
    Exec("insert into vt_counts (VnID) select g from generate_series(1, 5) g");
    ASSERT_TRUE(dataset->ComputeRecCount());
    EXPECT_EQ(Value("select VnRecordCount from VnRegister where VnDatasetID = 125"), 5);
    EXPECT_EQ(dataset->GetObjectCount(), 5);

    // Identifiers 2 and 4 exist, 77 does not: the count follows the records.
    const int ids[] = {2, 77, 4};
    ASSERT_TRUE(dataset->DeleteRecords(ids, 3)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value("select count(*) from vt_counts"), 3);
    EXPECT_EQ(Value("select VnRecordCount from VnRegister where VnDatasetID = 125"), 3);
    // An empty list is a success with nothing to do, while a null list with a positive length or a
    // negative length is an error.
    EXPECT_TRUE(dataset->DeleteRecords(ids, 0));
    EXPECT_FALSE(dataset->DeleteRecords(nullptr, 2));
    EXPECT_FALSE(dataset->DeleteRecords(ids, -1));
    EXPECT_TRUE(Logged(24515));

    struct SizeCase {
        int stored, size;
        bool result;
        int storedAfter, onceFetch, held;
    };
    // The register keeps the larger of the stored and the new size, and the fetch count follows
    // from that larger one: 20971520 / 5000 is 4194. The object holds the size it was given, even
    // a smaller or negative one. If the larger size is still 0, the call fails and changes neither
    // side, which the held 1234 shows.
    const SizeCase sizes[] = {
        {5000, 100, true, 5000, 4194, 100},
        {0, 1000, true, 1000, 8192, 1000},
        {0, 0, false, 0, 8192, 1234},   // no count from a size of 0
        {0, -5, false, 0, 8192, 1234},
        {300, -5, true, 300, 69905, -5},
    };
    for (const SizeCase& c : sizes) {
        Exec("update VnRegister set VnMaxGeometrySize = " + std::to_string(c.stored) +
             ", VnOnceFetchCount = 8192 where VnDatasetID = 125");
        dataset->SetMaxGeo(1234);
        EXPECT_EQ(dataset->SetMaxGeoSize(c.size), c.result) << c.size;
        EXPECT_EQ(Value("select VnMaxGeometrySize from VnRegister where VnDatasetID = 125"), c.storedAfter);
        EXPECT_EQ(Value("select VnOnceFetchCount from VnRegister where VnDatasetID = 125"),
                  std::min(c.onceFetch, 8192))
            << c.size;
        EXPECT_EQ(dataset->GetMaxGeoSize(), c.held) << c.size;
    }
    // The object still holds -5 from the last case and must now take the 300 from the register.
    dataset->RefreshMaxGeoSize();
    EXPECT_EQ(dataset->GetMaxGeoSize(), 300);

    ASSERT_TRUE(dataset->Truncate());
    EXPECT_EQ(Value("select count(*) from vt_counts"), 0);
    EXPECT_EQ(dataset->GetObjectCount(), 0);
    // Without the register row nothing is counted or stored.
    VectorTestDataset missing(Store(), 999, "vt_missing_table", QlDataset::Region);
    missing.GetInfo()->m_nObjectCount = 7;
    EXPECT_FALSE(missing.ComputeRecCount());
    EXPECT_EQ(missing.GetInfo()->m_nObjectCount, 7);
    EXPECT_TRUE(Logged(30038));
}

TEST_F(ODBCDatasetVectorTest, RecordsetPoolReleasesEachOnce)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(130, "vt_pool", QlDataset::Region);
    ASSERT_TRUE(dataset->Open());
    // The counter is global and other tests may have deleted recordsets, so it starts again from 0
    // here.
    g_vectorTestRecordsetsDeleted = 0;
    QlQueryDef def;
    QlRecordset* first = dataset->Query(def);
    QlRecordset* second = dataset->Query(def);
    QlRecordset* third = dataset->Query(def);
    ASSERT_EQ(dataset->GetRecordsetCount(), 3);
    EXPECT_EQ(dataset->GetRecordsetAt(1), second);
    EXPECT_EQ(dataset->GetRecordsetAt(-1), nullptr);
    EXPECT_EQ(dataset->GetRecordsetAt(3), nullptr);
    EXPECT_EQ(LoggedLevel(24360), 300);
    EXPECT_FALSE(dataset->ReleaseRecordset(3));
    EXPECT_EQ(LoggedLevel(24361), 300);
    EXPECT_EQ(dataset->GetRecordsetCount(), 3);

    EXPECT_TRUE(dataset->ReleaseRecordset(second));
    EXPECT_EQ(g_vectorTestRecordsetsDeleted, 1);
    // The pointer now refers to a deleted object, so the pool may only compare it with its entries
    // and must not follow it. It finds no match, and the counter stays at 1.
    EXPECT_FALSE(dataset->ReleaseRecordset(second));  // released already
    EXPECT_EQ(LoggedLevel(24157), 300);
    EXPECT_EQ(g_vectorTestRecordsetsDeleted, 1);
    EXPECT_TRUE(dataset->ReleaseRecordset(0));
    // Releasing closes the gap: with second gone and then first, third moves down to index 0. A
    // loop that releases by index has to run backwards or keep taking index 0.
    EXPECT_EQ(dataset->GetRecordsetAt(0), third);
    EXPECT_NE(first, third);
    // Close releases the rest.
    dataset->Close();
    EXPECT_EQ(g_vectorTestRecordsetsDeleted, 3);
    EXPECT_EQ(dataset->GetRecordsetCount(), 0);
}

TEST_F(ODBCDatasetVectorTest, LinkedDataSourcesOncePerRecord)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(131, "vt_link", QlDataset::Region);
    QlDsConnection record = Record();
    // Starts as false so that the change shows: on success the flag is set in the caller's own
    // record, not only in the linked source.
    record.m_bExpandOpen = false;
    dataset->X_CreateLinkDatasource(record);
    EXPECT_TRUE(record.m_bExpandOpen);
    ASSERT_EQ(dataset->GetLinkDatasourceCount(), 1) << ODBCTestKit::DiagTexts();
    EXPECT_TRUE(dataset->GetLinkDatasource(0)->IsOpen());
    EXPECT_EQ(dataset->GetLinkDatasource(0)->GetEngineType(), 16);
    // Equal to the first record after its flag was set, so it is recognised as already linked and
    // no second connection is opened.
    QlDsConnection again = Record();
    again.m_bExpandOpen = true;
    dataset->X_CreateLinkDatasource(again);
    EXPECT_EQ(dataset->GetLinkDatasourceCount(), 1);

    // No provider of the type: nothing, the record as it was.
    QlDsConnection unknown = Record();
    unknown.m_nEngineType = static_cast<QlEngineType>(99);
    unknown.m_bExpandOpen = false;
    dataset->X_CreateLinkDatasource(unknown);
    EXPECT_FALSE(unknown.m_bExpandOpen);
    EXPECT_EQ(dataset->GetLinkDatasourceCount(), 1);
    // A source that does not open is not kept.
    QlDsConnection refused = Record();
    // The server entry is a folder here, so one that does not exist makes the connection itself
    // fail, after the provider has been created; that source must be thrown away again.
    refused.m_strServer = "/nonexistent-folder";
    dataset->X_CreateLinkDatasource(refused);
    EXPECT_EQ(dataset->GetLinkDatasourceCount(), 1);
    // The file is checked too, so that the record is known to come from the dataset and not from
    // the data source that failed to open.
    EXPECT_TRUE(LoggedFrom(24323, "QlODBCDatasetVector.cpp"));
    EXPECT_EQ(dataset->GetLinkDatasource(1), nullptr);

    dataset->Close();
    EXPECT_EQ(dataset->GetLinkDatasourceCount(), 0);
}

TEST_F(ODBCDatasetVectorTest, LibraryTilesAndTheirCondition)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(132, "vt_tiles", QlDataset::Region);
    dataset->GetInfo()->m_bounds = QlRect2D(0, 100, 100, 0);
    struct Case {
        QlRect2D rect;
        bool result;
        const char* sql;  // appended to "x"
    };
    // Without library tiles: tile 0 for a rectangle meeting the extent.
    const Case plain[] = {
        {QlRect2D(10, 20, 20, 10), true, "x VnLibTileID=0"},
        {QlRect2D(100, 20, 120, 10), true, "x VnLibTileID=0"},  // touching
        {QlRect2D(200, 20, 220, 10), true, "x 1 = 0 "},         // apart: refused, nothing selected
        {QlRect2D(std::nan(""), 20, 220, 10), true, "x 1 = 0 "},
    };
    for (const Case& c : plain) {
        QlString sql = "x";
        EXPECT_EQ(dataset->GetLibTileSQL(c.rect, sql), c.result) << c.rect.left;
        EXPECT_STREQ(sql.Cstr(), c.sql) << c.rect.left;
    }
    EXPECT_TRUE(Logged(29362));

    // Tiles of 10 x 10 along the bottom row, 1 to 9; tile 9 a second time
    // over tile 1 (overlapping); tile 11 empty (no area).
    Exec("drop table if exists Lib_vt_tiles");
    Exec("create table Lib_vt_tiles (VnID int, VnSdriW float, VnSdriN float, VnSdriE float, VnSdriS float)");
    // Tile g reaches from (g - 1) * 10 to g * 10 across and from 0 to 10 up, so tile 3 covers 20
    // to 30. Tile 11 is the single point (50, 5).
    Exec("insert into Lib_vt_tiles select g, (g - 1) * 10, 10, g * 10, 0 from generate_series(1, 8) g");
    Exec("insert into Lib_vt_tiles values (9, 0, 10, 10, 0), (11, 50, 5, 50, 5)");
    // Set in the object only; from here on the tile table is searched instead of the fixed answer
    // of tile 0.
    dataset->SetOptions(0x10000);
    struct TileCase {
        QlRect2D rect;
        std::vector<int> ids;
        const char* sql;
    };
    // Identifiers that rise by one are joined into a run. A run of two or more becomes a BETWEEN,
    // a single one an equality, and the parts are joined with OR: 5, 6, 11 gives one BETWEEN and
    // one equality. The second case has its left and right swapped and must give the same as the
    // first.
    const TileCase tileCases[] = {
        // Tiles 3, 4, 5, and 2, 6 and 11 that its edges at 20 and 50 touch:
        // a record on a tile's edge meets the rectangle there.
        {QlRect2D(20, 5, 50, 1), {2, 3, 4, 5, 6, 11}, "x VnLibTileID BETWEEN 2 AND 6 OR  VnLibTileID=11"},
        {QlRect2D(50, 1, 20, 5), {2, 3, 4, 5, 6, 11}, "x VnLibTileID BETWEEN 2 AND 6 OR  VnLibTileID=11"},
        {QlRect2D(21, 5, 49, 1), {3, 4, 5}, "x VnLibTileID BETWEEN 3 AND 5"},
        // Tile 1 and its overlapping twin 9: two runs of one.
        {QlRect2D(1, 5, 2, 1), {1, 9}, "x VnLibTileID=1 OR  VnLibTileID=9"},
        // The tile without area inside the rectangle is met (points may lie there).
        {QlRect2D(41, 9, 59, 1), {5, 6, 11}, "x VnLibTileID BETWEEN 5 AND 6 OR  VnLibTileID=11"},
        // Above the tiles: none, a condition that selects nothing.
        {QlRect2D(1, 50, 2, 20), {}, "x 1 = 0 "},
    };
    for (const TileCase& c : tileCases) {
        QlArray<int> ids;
        QlRect2D rect = c.rect;
        ASSERT_TRUE(dataset->GetLibTileIDs(rect, ids)) << ODBCTestKit::DiagTexts();
        std::vector<int> got(ids.begin(), ids.end());
        // Sorted because only the set of identifiers matters for this check.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.ids) << c.sql;
        QlString sql = "x";
        EXPECT_TRUE(dataset->GetLibTileSQL(c.rect, sql));
        EXPECT_STREQ(sql.Cstr(), c.sql);
    }
    // Identifiers in descending order make no run.
    Exec("delete from Lib_vt_tiles");
    Exec("insert into Lib_vt_tiles values (5, 0, 10, 10, 0)");
    Exec("insert into Lib_vt_tiles values (4, 0, 10, 10, 0)");
    QlString sql;
    // Both tiles cover the rectangle and are read as 5 and then 4. A run needs the next identifier
    // to be one higher, so they stay two equalities.
    EXPECT_TRUE(dataset->GetLibTileSQL(QlRect2D(1, 5, 2, 1), sql));
    EXPECT_STREQ(sql.Cstr(), " VnLibTileID=5 OR  VnLibTileID=4");

    // 10000 tiles make one condition; 10001 none.
    Exec("delete from Lib_vt_tiles");
    // The tiles all cover the same square, so each of them is met and the number of rows is the
    // number of identifiers in the condition.
    Exec("insert into Lib_vt_tiles select g, 0, 10, 10, 0 from generate_series(1, 10000) g");
    sql = "";
    EXPECT_TRUE(dataset->GetLibTileSQL(QlRect2D(1, 5, 2, 1), sql));
    EXPECT_STREQ(sql.Cstr(), " VnLibTileID BETWEEN 1 AND 10000");
    Exec("insert into Lib_vt_tiles values (10001, 0, 10, 10, 0)");
    sql = "y";
    // One tile beyond the limit gives false and an untouched text, so the caller must look at the
    // result before using the condition.
    EXPECT_FALSE(dataset->GetLibTileSQL(QlRect2D(1, 5, 2, 1), sql));
    EXPECT_STREQ(sql.Cstr(), "y");
    EXPECT_EQ(LoggedLevel(29363), 400);

    // A tile table that cannot be read.
    Exec("drop table Lib_vt_tiles");
    QlArray<int> ids;
    QlRect2D rect(1, 5, 2, 1);
    // Asking for the identifiers reports the unreadable table, but the condition built from it is
    // still true with "1 = 0", so a query using it selects nothing and does not fall back to the
    // whole dataset.
    EXPECT_FALSE(dataset->GetLibTileIDs(rect, ids));
    EXPECT_TRUE(Logged(29988));
    sql = "";
    EXPECT_TRUE(dataset->GetLibTileSQL(rect, sql));
    EXPECT_STREQ(sql.Cstr(), " 1 = 0 ");
}

TEST_F(ODBCDatasetVectorTest, QueryGridsOfTheCorners)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(133, "vt_grids", QlDataset::Region);
    QlDatasetVectorInfo* info = dataset->GetInfo();
    info->m_bounds = QlRect2D(-100, 100, 100, -100);
    info->m_gridOrigin = QlPoint2D(0, 0);
    // Cells of the first grid size are numbered from this base, those of the second from
    // 0x30000000, so a cell number also tells its grid.
    const int base = 0x10000000;
    struct Case {
        double s1, s2, s3;
        QlRect2D rect;
        bool result;
        std::vector<std::pair<int, int>> cells;
    };
    // The result is a pair of corner cells, the lower left first. With size 10, x from 5 to 15
    // gives columns 0 to 1, and y from -5 to 25 gives rows -1 to 2. Row -1 needs rounding down:
    // cutting -0.5 to a whole number would give 0 and lose a row. A size of 1e-11 counts as no
    // grid, like 0.
    const Case cases[] = {
        {10, 0, 0, QlRect2D(5, 25, 15, -5), true, {{base, base - 1}, {base + 1, base + 2}}},
        {10, 0, 0, QlRect2D(15, -5, 5, 25), true, {{base, base - 1}, {base + 1, base + 2}}},  // swapped
        {0, 0, 0, QlRect2D(5, 25, 15, -5), true, {}},
        {0, 10, 1e-11, QlRect2D(5, 25, 15, -5), true, {{0x30000000, 0x30000000 - 1}, {0x30000000 + 1, 0x30000000 + 2}}},
        // Unbounded corners are clipped to the extent.
        {10, 0, 0, QlRect2D(-1e300, 1e300, 1e300, -1e300), true, {{base - 10, base - 10}, {base + 10, base + 10}}},
        {10, 0, 0, QlRect2D(std::nan(""), 25, 15, -5), false, {}},
    };
    for (const Case& c : cases) {
        info->m_dGridSize1 = c.s1;
        info->m_dGridSize2 = c.s2;
        info->m_dGridSize3 = c.s3;
        QlArray<QlPoint> cells;
        // A leftover cell that must be gone afterwards, also when no grid is in use or the
        // rectangle is refused.
        cells.Add(QlPoint(1, 1));
        EXPECT_EQ(dataset->FindQueryGrids(c.rect, cells), c.result) << c.rect.left;
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < cells.GetSize(); ++i)
            got.emplace_back(cells[i].x, cells[i].y);
        EXPECT_EQ(got, c.cells) << c.rect.left;
    }
    // A tiny grid size over an extent without bounds stays within int.
    info->m_bounds = QlRect2D();
    info->m_dGridSize1 = 1e-9;
    QlArray<QlPoint> cells;
    ASSERT_TRUE(dataset->FindQueryGrids(QlRect2D(-1e30, 1e30, 1e30, -1e30), cells));
    ASSERT_EQ(cells.GetSize(), 2);
    EXPECT_EQ(cells[0].x, std::numeric_limits<int>::min());
    EXPECT_EQ(cells[1].y, std::numeric_limits<int>::max());
}

TEST_F(ODBCDatasetVectorTest, SpatialIndexCallsWithoutAnIndex)
{
    QL_VECTOR_REQUIRE();
    auto dataset = Make(134, "vt_index_calls", QlDataset::Region);
    QlArray<int> ids, ids2;
    QlMaybeItems maybe;
    EXPECT_FALSE(dataset->RTreeSpatialQuery(nullptr, ids, maybe, ids2, SpatialInside, 0));
    EXPECT_TRUE(Logged(29845));
    // Kind 1: nothing to build again, the drop only writes the register.
    EXPECT_FALSE(dataset->ReBuildSpatialIndex());
    EXPECT_TRUE(dataset->DropSpatialIndex());
    EXPECT_EQ(dataset->GetDirtyRecordCount(), 0);
    EXPECT_FALSE(dataset->IsSpatialIndexDirty());
    // A grid query of a dataset without a grid is refused like the R-tree's.
    EXPECT_FALSE(dataset->DynamicSpatialQuery(nullptr, ids, maybe, ids2, SpatialInside, 0));
    const std::vector<int> logged = LoggedIds();
    // The log is not cleared between the two queries, so the count of 2 shows that each of them
    // was refused and recorded.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 29845), 2);
    EXPECT_FALSE(dataset->StatisticIndex(Store()));
    EXPECT_FALSE(dataset->RefreshInfo());
    EXPECT_EQ(dataset->GetNewID(), 0);
}

TEST_F(ODBCDatasetVectorTest, LibraryTilesOfAnEmptyDatasetMakeNoTile)
{
    QL_VECTOR_REQUIRE();
    // CreateSubDataset uses a plain CREATE TABLE, which would fail on a tile table left by an
    // earlier run.
    Exec("drop table if exists Lib_vt_libtile");
    auto dataset = Make(135, "vt_libtile", QlDataset::Region);
    ASSERT_TRUE(dataset->Open());
    // Registering makes the sub-dataset through the slot above, adds the tile number column to the
    // main table and three more columns to the tile table. With no records there is nothing to
    // divide, so the tile table must stay empty. The names are compared in lower case because the
    // catalogue stores them so.
    ASSERT_TRUE(dataset->RegisterOption(0x10000)) << ODBCTestKit::DiagTexts();
    ASSERT_EQ(dataset->GetSubDatasets().GetSize(), 1);
    EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 135"), 0x10000);
    EXPECT_EQ(TextValue("select data_type from information_schema.columns where table_name = 'vt_libtile' and "
                        "column_name = 'vnlibtileid'"),
              "integer");
    EXPECT_EQ(Value("select count(*) from information_schema.columns where table_name = 'lib_vt_libtile' and "
                    "column_name in ('vnrecordcount', 'vnversion', 'vnlibtilename')"),
              3);
    EXPECT_EQ(Value("select count(*) from Lib_vt_libtile"), 0);

    // Puts in an index kind other than 1, so that the 1 found after unregistering was really
    // written by that call.
    Exec("update VnRegister set VnIndexType = 4 where VnDatasetID = 135");
    ASSERT_TRUE(dataset->UnRegisterOption(0x10000));
    EXPECT_EQ(dataset->GetSubDatasets().GetSize(), 0);
    EXPECT_EQ(Value("select VnIndexType from VnRegister where VnDatasetID = 135"), 1);
    EXPECT_EQ(Value("select VnOption from VnRegister where VnDatasetID = 135"), 0);
    // The tile table itself must be gone from the server, not just the entry in the sub-dataset
    // list.
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = 'lib_vt_libtile'"), 0);
}
