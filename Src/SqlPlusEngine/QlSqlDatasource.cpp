// The SQL Server data source: connect, create, open, counters.
#include "SqlPlusEngine/QlSqlDatasource.h"

#include "Base/QlLogFile.h"
#include "Engine/QlEngineType.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "Engine/QlDatasetRaster.h"
#include "SqlPlusEngine/QlSqlDatasetRaster.h"
#include "SqlPlusEngine/QlSqlDatasetTopo.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlMetadata.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Qel {

namespace {

// The record's text is the resource string of the id, with the exception's SQLSTATE appended when
// there is one; callers without an exception pass null. The exception stays the caller's, so
// handlers log first and delete it afterwards.
void SqlDatasourceLog(int id, const QlODBCException* e)
{
    QlString text;
    text.LoadResString(id);
    if (e)
        text += e->GetSqlState();
    QL_LOG_TEXT(LogError, id, text);
}

}  // namespace

QlSqlDatasource::QlSqlDatasource() { m_connection.m_nEngineType = QlEngineTypes::SqlPlus; }

// The qualified call runs the base class's Close directly, without virtual dispatch.
QlSqlDatasource::~QlSqlDatasource() { QlODBCDatasource::Close(); }

// Connects, or reconnects, the one connection object: an existing one is disconnected and used
// again, so the pointer keeps its value. With an empty driver the server name goes to Connect as
// the data source and the database argument is not used; only DriverConnect takes it. Nothing is
// logged here and a failed connection is not deleted: both are left to the callers.
bool QlSqlDatasource::ConnectTo(const QlString& database)
{
    if (!m_pConnection)
        m_pConnection = new QlODBCConnection;
    else
        m_pConnection->DisConnect();
    m_bOwnsConnection = true;
    if (m_connection.m_strDriver.IsEmpty())
        m_bConnected = m_pConnection->Connect(m_connection.m_strServer, m_connection.m_strUser,
                                              m_connection.m_strPassword);
    else
        m_bConnected = m_pConnection->DriverConnect(m_connection.m_strDriver, m_connection.m_strServer, database,
                                                    m_connection.m_strUser, m_connection.m_strPassword);
    return m_bConnected;
}

bool QlSqlDatasource::ConnectDB()
{
    if (ConnectTo(m_connection.m_strDatabase))
        return true;
    QL_LOG(LogError, 24323);
    return false;
}

// On an open store only the ODBC connection is made again and the listed datasets stay. Otherwise
// Open does the work, with auto-connect forced on for the call, because Open returns true without
// connecting when it is off. The caller's setting is put back whatever the outcome.
unsigned char QlSqlDatasource::Connect()
{
    if (m_bOpen)
        return ConnectDB();
    const unsigned char autoConnect = m_connection.m_bAutoConnect;
    m_connection.m_bAutoConnect = true;
    const unsigned char opened = Open();
    m_connection.m_bAutoConnect = autoConnect;
    return opened;
}

unsigned char QlSqlDatasource::Open()
{
    if (m_bOpen)
        Close();
    // Success here means only that nothing was to be done: there is no connection and m_bOpen is
    // not set. Connect completes the opening later.
    if (!m_connection.m_bAutoConnect)
        return true;
    if (!ConnectDB()) {
        QL_LOG(LogError, 24044);
        return false;
    }
    // The pushed terminator counts in the bound size: "VnRegister" has 10 characters, so 11 bytes
    // are bound. The length itself comes from SQL_NTS, which makes the driver read up to the
    // terminator. Both table and nts are bound by address and must live until the count has run.
    std::string table = "VnRegister";
    table.push_back('\0');
    QlSqlLen nts = SQL_NTS;
    QlArray<QlODBCBind> binds;
    binds.Add(QlODBCBind(1, 10, static_cast<int>(table.size()), "table", &table[0], &nts));
    bool failed = false;
    const unsigned int registers =
        m_pConnection->ExecStatCount(m_pConnection->GetDialect().TableExists().c_str(), binds, __FILE__, &failed);
    // A database without VnRegister is no store and is refused, unless m_bExpandOpen is set. Then
    // neither a missing register nor a failed count ends the opening, and OpenExpandTable can list
    // the plain tables at the end.
    if ((failed || registers < 1) && !m_connection.m_bExpandOpen) {
        QL_LOG(LogError, 11022);
        DeleteConnection();
        return false;
    }
    const bool hasInfo = ReadDatasourceInfo();
    if (!hasInfo && !m_connection.m_bExpandOpen) {
        QL_LOG(LogError, 30077);
        DeleteConnection();
        return false;
    }
    // The registers: a failing reader fails the opening, nothing listed.
    auto fail = [&](int id) {
        // From here on datasets may already be listed, so a failure goes through Close and not
        // just DeleteConnection as above.
        QL_LOG(LogError, id);
        Close();
        return false;
    };
    // The vector register is read only for version 5000 with its information row present.
    // UpdateVersion decides the form: true means the current columns are there and OpenRegister53
    // reads them, false leaves the store to OpenRegister50. Either reader gets a second try before
    // the opening fails.
    if (hasInfo && registers > 0 && GetVersion() == 5000) {
        if (UpdateVersion()) {
            if (!OpenRegister53() && !OpenRegister53())
                return fail(29519);
        } else if (!OpenRegister50() && !OpenRegister50()) {
            return fail(29518);
        }
    }
    if (!OpenImgRegister50())
        return fail(29518);
    if (m_connection.m_bExpandOpen && !OpenExpandTable())
        return fail(29523);
    // Set only after every reader has succeeded, so IsWritable refuses changes while the registers
    // are still being read.
    m_bOpen = true;
    return true;
}

// Works from the maintenance database, since the target may not exist yet: looks the name up,
// creates the database if it is not found, then connects to it. On success the connection is on
// the target database; on every failure it is deleted.
bool QlSqlDatasource::CreateDatabase()
{
    // No connection exists yet to supply a dialect, so the driver name decides which maintenance
    // database to use. After connecting, the connection's own dialect is used for the statements.
    const QlODBCDialect dialect(QlODBCDialect::FromDriverName(m_connection.m_strDriver.Cstr()));
    if (!ConnectTo(dialect.MaintenanceDatabase())) {
        QL_LOG(LogError, 24241);
        DeleteConnection();
        return false;
    }
    try {
        std::string name = m_connection.m_strDatabase.Cstr();
        // A writable, terminated copy for the parameter: a name of 5 bytes is bound as 6.
        std::vector<char> bound(name.begin(), name.end());
        bound.push_back('\0');
        QlSqlLen nts = SQL_NTS;
        QlArray<QlODBCBind> binds;
        binds.Add(QlODBCBind(1, 10, static_cast<int>(bound.size()), "name", bound.data(), &nts));
        const QlODBCDialect& server = m_pConnection->GetDialect();
        bool failed = false;
        const unsigned int found = m_pConnection->ExecStatCount(server.DatabaseExists().c_str(), binds, __FILE__, &failed);
        // A failed lookup is not the same as a count of 0: going on would try to create a database
        // that may exist.
        if (failed) {
            SqlDatasourceLog(29592, nullptr);
            DeleteConnection();
            return false;
        }
        if (found == 0) {
            // On SQL Server this becomes the folder of the master database's file, for the new
            // database to be placed beside it. It stays empty on PostgreSQL, and also when the
            // cursor does not open or no value is fetched; creation goes on either way.
            std::string folder;
            if (!server.IsPostgreSql()) {
                QlODBCCursor cursor(m_pConnection);
                if (cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
                    cursor.Prepare("SELECT filename FROM MASTER.DBO.SYSDATABASES WHERE DBID=1");
                    cursor.Execute();
                    SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
                    char file[256] = {0};
                    SQLLEN length = 0;
                    if (SQL_SUCCEEDED(SQLFetch(h)) &&
                        SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_CHAR, file, sizeof(file), &length)) &&
                        length != SQL_NULL_DATA) {
                        folder = file;
                        while (!folder.empty() && folder.back() == ' ')
                            folder.pop_back();
                        // The search runs on an upper-case copy so that the path keeps its own
                        // case. Bytes are changed one for one, so positions agree in both strings:
                        // in "C:\Data\master.mdf" the name is found at 8, and erasing its 10
                        // characters leaves "C:\Data\".
                        std::string upper = folder;
                        for (char& ch : upper)
                            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                        const size_t master = upper.find("MASTER.MDF");
                        if (master != std::string::npos)
                            folder.erase(master, 10);
                    }
                    cursor.Close();
                }
            }
            if (!m_pConnection->ExecUpdate(server.CreateDatabase(name, folder).c_str())) {
                SqlDatasourceLog(29592, nullptr);
                DeleteConnection();
                return false;
            }
        }
    } catch (QlODBCException* e) {
        // Exceptions are thrown as pointers, so the handler must delete them, after the log has
        // read the SQLSTATE.
        SqlDatasourceLog(29592, e);
        delete e;
        DeleteConnection();
        return false;
    }
    // ConnectTo first disconnects from the maintenance database, then reaches the target, whether
    // it was just created or already there.
    if (!ConnectTo(m_connection.m_strDatabase)) {
        QL_LOG(LogError, 24241);
        DeleteConnection();
        return false;
    }
    return true;
}

// Runs the schema statements in index order on one cursor, over the connection that Create has
// made. The first exception ends the run and deletes the connection.
bool QlSqlDatasource::CreateSchema()
{
    const QlODBCDialect& dialect = m_pConnection->GetDialect();
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    try {
        for (int i = 0; i < GetCreateSchemaCount(); ++i) {
            const QlString text = GetCreateSchemaSql(i);
            // The GetMaxID procedure is recognised by comparing its text and replaced whole by the
            // dialect's own version. Every other statement is passed through SchemaStatement to
            // suit the server.
            const std::string sql = text == GetCreateGetMaxIDProcSql() ? dialect.MaxIdProcedure()
                                                                         : dialect.SchemaStatement(text.Cstr());
            cursor.DirectExecute(sql.c_str());
            // Frees the statement's state so that the same cursor can run the next one.
            cursor.FreeStmt();
        }
    } catch (QlODBCException* e) {
        SqlDatasourceLog(29592, e);
        delete e;
        // The cursor works on this connection, so it is closed before the connection is deleted.
        cursor.Close();
        DeleteConnection();
        return false;
    }
    cursor.Close();
    return true;
}

// Without a driver, an open store keeps its connection and a closed one is connected by data
// source name; no database is created on that path, as ConnectTo cannot choose one there. With a
// driver, the store is closed first and CreateDatabase is the fallback when the target cannot be
// reached. The schema and the information row follow on whichever connection results.
unsigned char QlSqlDatasource::Create()
{
    if (m_connection.m_strDriver.IsEmpty()) {
        if (!m_bOpen && !ConnectTo(m_connection.m_strDatabase)) {
            DeleteConnection();
            m_bOpen = false;
            QL_LOG(LogError, 24323);
            return false;
        }
    } else {
        Close();
        if (!ConnectTo(m_connection.m_strDatabase) && !CreateDatabase())
            return false;
    }
    if (!CreateSchema())
        return false;
    // The same value that Open compares GetVersion() with before it reads the vector register.
    m_nVersion = 5000;
    if (!SetDatasourceInfo()) {
        DeleteConnection();
        return false;
    }
    m_bModified = false;
    m_bOpen = true;
    return true;
}

unsigned char QlSqlDatasource::IsAvailableDatasetName(const QlString& name, InvalidNameState& state)
{
    if (!QlODBCDatasource::IsAvailableDatasetName(name, state))
        return false;
    // The result datasets of the topologies have their names too.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* topo = dynamic_cast<QlSqlDatasetTopo*>(m_datasets[i]))
            for (int k = 0; k < topo->GetResultDatasets().GetSize(); ++k) {
                QlDatasetVector* result = topo->GetResultDatasets()[k];
                // Letter case is ignored: with a result dataset "Roads", the name "ROADS" is taken
                // too.
                if (result && result->GetName().CompareNoCase(name) == 0) {
                    state = NameUsed;
                    QL_LOG(LogError, 29054);
                    return false;
                }
            }
    if (QlODBCDialect::IsReservedWord(name.Cstr())) {
        state = NameReserved;
        QL_LOG(LogError, 29054);
        return false;
    }
    return true;
}

// Rasters, topologies and plain vectors each have their own path, but in the same order: the
// stored tables and rows go first, then the list entry, then the object. A failure in the first
// step returns before the list is touched.
unsigned char QlSqlDatasource::DeleteDataset(const QlString& name)
{
    if (!IsWritable())
        return false;
    QlDataset* dataset = GetDataset(name);
    if (!dataset)
        return true;
    if (dataset->IsRaster()) {
        auto* raster = dynamic_cast<QlDatasetRaster*>(dataset);
        if (!raster || !DeleteRaster(raster))
            return false;
        for (int i = 0; i < m_datasets.GetSize(); ++i)
            if (m_datasets[i] == dataset) {
                m_datasets.RemoveAt(i, 1);
                break;
            }
        dataset->SetModifiedFlag(false);
        delete dataset;
        return true;
    }
    if (auto* topo = dynamic_cast<QlSqlDatasetTopo*>(dataset)) {
        // Its rows and result datasets go; then the members that no other
        // topology holds lose the option.
        if (!topo->IsOpen())
            topo->Open();
        // Must come before DeleteTopoRows, which deletes this topology's relation rows: the loop
        // below still needs to know the members afterwards.
        QlArray<QlTopoDTPricision> members;
        topo->GetAllRelation(members);
        if (!DeleteTopoRows(topo))
            return false;
        using namespace ODBCVectorSql;
        for (int i = 0; i < members.GetSize(); ++i) {
            QlDatasetVector* member = members[i].dataset;
            std::vector<Cell> row;
            Params key = {PInt(member ? member->GetID() : 0)};
            // This topology's relation rows are already gone, so the count covers only the others.
            // A member shared with one other topology counts 1 and keeps option 0x80000; one held
            // here alone counts 0 and loses it. A query that gives no row leaves the option as it
            // is.
            if (member && member->HasFlag(0x80000) &&
                QueryRow(m_pConnection, "Select count(*) from VnTopoRelation where VnRelationID = ?", key, row,
                         29256) == 1 &&
                row[0].value == 0)
                member->UnRegisterOption(0x80000);
        }
        for (int i = 0; i < m_datasets.GetSize(); ++i)
            if (m_datasets[i] == dataset) {
                m_datasets.RemoveAt(i, 1);
                break;
            }
        delete topo;
        return true;
    }
    QlDatasetVector* vector =
        dataset->IsVector() && !dataset->IsTopoDataset() ? dynamic_cast<QlDatasetVector*>(dataset) : nullptr;
    if (!vector) {
        QL_LOG(LogError, 29256);
        return false;
    }
    if (vector->IsOpen())
        vector->Close();
    // A reference to the vector's own array, used again after the rows are gone, so it must not be
    // touched once the dataset is deleted.
    const QlSubDtArray& subs = vector->GetSubDatasets();
    // Sub-datasets go before their parent: if one fails, the parent's register row is still there.
    for (int i = 0; i < subs.GetSize(); ++i)
        if (!DeleteSubDataset(subs[i]))
            return false;
    if (!DeleteSubDataset(vector))
        return false;
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (m_datasets[i] == dataset) {
            m_datasets.RemoveAt(i, 1);
            break;
        }
    // No topology keeps the dataset as a member.
    using namespace ODBCVectorSql;
    Params member = {PInt(vector->GetID())};
    Run(m_pConnection, "Delete from VnTopoRelation where VnRelationID = ?", member, 29256);
    // Done before the object is deleted, as a topology may hold it among its members.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (auto* topo = dynamic_cast<QlSqlDatasetTopo*>(m_datasets[i]))
            topo->Close();
    dataset->SetModifiedFlag(false);
    for (int i = 0; i < subs.GetSize(); ++i)
        if (subs[i])
            subs[i]->SetModifiedFlag(false);
    delete dataset;
    return true;
}

// Clears the result datasets first and the topology's own rows last, its register row at the very
// end, so a failure on the way leaves the topology registered. The topology object and its place
// in the list are left to DeleteDataset.
bool QlSqlDatasource::DeleteTopoRows(QlSqlDatasetTopo* topo)
{
    using namespace ODBCVectorSql;
    if (!topo || !m_pConnection) {
        QL_LOG(LogError, 29256);
        return false;
    }
    const QlSubDtArray& results = topo->GetResultDatasets();
    for (int k = 0; k < results.GetSize(); ++k) {
        QlDatasetVector* result = results[k];
        if (!result)
            continue;
        if (result->IsOpen())
            result->Close();
        // A result table dropped by hand leaves its rows only.
        std::vector<Cell> row;
        Params table = {PText(result->GetTableName().Cstr())};
        const int found = QueryRow(m_pConnection, m_pConnection->GetDialect().TableExists(), table, row, 29256);
        if (found == 1 && row[0].value > 0) {
            if (!DeleteSubDataset(result))
                return false;
            continue;
        }
        // DeleteSubDataset cannot serve here, since it truncates and drops the main table, which
        // is missing. An index table may remain, so it is looked up on its own. Its name has to be
        // joined into the drop statement, hence the check; a name that does not pass is left
        // alone.
        const std::string index = result->GetIndexTableName().Cstr();
        Params indexName = {PText(index)};
        if (found == 1 && !index.empty() && IsSafeStoredName(index) &&
            QueryRow(m_pConnection, m_pConnection->GetDialect().TableExists(), indexName, row, 29256) == 1 &&
            row[0].value > 0) {
            Params none;
            if (!Run(m_pConnection, "Drop table " + index, none, 29256))
                return false;
        }
        Params id1 = {PInt(result->GetID())}, id2 = {PInt(result->GetID())}, id3 = {PInt(result->GetID())};
        // A negative found means the lookup itself failed. It stops here before any row is
        // deleted, because the table may still exist.
        if (found < 0 || !Run(m_pConnection, "Delete from VnRegister where VnDatasetID = ?", id1, 29256) ||
            !Run(m_pConnection, "Delete from VnMaxIDs where VnDatasetID = ?", id2, 29256) ||
            !Run(m_pConnection, "Delete from VnFieldInfo where VnDatasetID = ?", id3, 29256))
            return false;
    }
    // Waits until the loop has ended, because results refers to the topology's own array.
    topo->DropResultDatasets();
    Params rules = {PInt(topo->GetID())}, relations = {PInt(topo->GetID())}, reg = {PInt(topo->GetID())};
    return Run(m_pConnection, "Delete from VnTopoRules where VnTopoDTID = ?", rules, 29256) &&
           Run(m_pConnection, "Delete from VnTopoRelation where VnDatasetID = ?", relations, 29256) &&
           Run(m_pConnection, "Delete from VnRegister where VnDatasetID = ?", reg, 29256);
}

bool QlSqlDatasource::DeleteSubDataset(QlDatasetVector* dataset)
{
    using namespace ODBCVectorSql;
    if (!dataset) {
        QL_LOG(LogError, 11000);
        return false;
    }
    if (!m_pConnection) {
        QL_LOG(LogError, 29256);
        return false;
    }
    const QlODBCDialect& dialect = m_pConnection->GetDialect();
    const std::string table = dataset->GetTableName().Cstr();
    std::string index = dataset->GetIndexTableName().Cstr();
    // A library-tile index names no table (a blank): the leaf table the
    // dataset was made with may still be there.
    const bool blank = !index.empty() && index.find_first_not_of(' ') == std::string::npos;
    // For table "Roads" this gives "vn_idx_Roads". As that table may be absent, it is dropped
    // below with DropTableIfExists, while an index table named in the register is dropped outright
    // and its absence is a failure.
    if (blank)
        index = "vn_idx_" + table;
    // The names enter the statements: each is checked again first.
    if (!IsSafeStoredName(table) || (!index.empty() && !IsSafeStoredName(index))) {
        QL_LOG(LogError, 29256);
        return false;
    }
    Params none;
    if (!index.empty() &&
        !Run(m_pConnection, blank ? dialect.DropTableIfExists(index) : "Drop table " + index, none, 29256))
        return false;
    Params name = {PText(dataset->GetName().Cstr())};
    Params id1 = {PInt(dataset->GetID())};
    Params id2 = {PInt(dataset->GetID())};
    Params id3 = {PInt(dataset->GetID())};
    Params none2;
    Params none3;
    // The chain stops at the first failing statement. VnMetaData is matched by dataset name and
    // the other registers by identifier, so both must still be those the rows were stored with.
    return Run(m_pConnection, "Delete from VnMetaData where VnDatasetName = ?", name, 29256) &&
           Run(m_pConnection, "Delete from VnRegister where VnDatasetID = ?", id1, 29256) &&
           Run(m_pConnection, "Delete from VnMaxIDs where VnDatasetID = ?", id2, 29256) &&
           Run(m_pConnection, dialect.Truncate(table), none2, 29256) &&
           Run(m_pConnection, "Drop table " + table, none3, 29256) &&
           Run(m_pConnection, "Delete from VnFieldInfo where VnDatasetID = ?", id3, 29256);
}

// All refusals come before the object is made, and it is listed only after its Create succeeds, so
// a failure leaves no entry to take back.
QlDatasetVector* QlSqlDatasource::CreateDatasetVector(const QlDatasetVectorInfo& info)
{
    InvalidNameState state = NameEmpty;
    if (!IsAvailableDatasetName(info.m_strName, state)) {
        QL_LOG(LogError, 29054);
        return nullptr;
    }
    if (!IsSupport(info.m_nType)) {
        QL_LOG(LogError, 29724);
        return nullptr;
    }
    if (!IsWritable())
        return nullptr;
    auto* dataset = new QlSqlDatasetVector(this);
    if (!dataset->Create(info.m_strName, nullptr, info)) {
        dataset->SetModifiedFlag(false);
        delete dataset;
        return nullptr;
    }
    m_datasets.Add(dataset);
    return dataset;
}

// Logs the reason itself, so callers just return on false.
bool QlSqlDatasource::IsWritable() const
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (m_connection.m_bReadOnly) {
        QL_LOG(LogError, 29330);
        return false;
    }
    return true;
}

// Makes no name check of its own, unlike the vector and raster creators; refusing a name is up to
// the topology's Create.
QlDatasetTopo* QlSqlDatasource::CreateDatasetTopo(QlString name)
{
    if (!IsWritable())
        return nullptr;
    auto* topo = new QlSqlDatasetTopo(this);
    if (!topo->Create(name)) {
        delete topo;
        return nullptr;
    }
    m_datasets.Add(topo);
    return topo;
}

QlDatasetRaster* QlSqlDatasource::CreateDatasetRaster(const QlDatasetRasterInfo& info)
{
    InvalidNameState state = NameEmpty;
    if (!IsAvailableDatasetName(info.m_strName, state)) {
        QL_LOG(LogError, 29054);
        return nullptr;
    }
    if (!IsSupport(info.m_nType)) {
        QL_LOG(LogError, 29724);
        return nullptr;
    }
    // The format is compared by its number; one outside this list is refused before an object is
    // made.
    switch (static_cast<int>(info.m_nPixelFormat)) {
    case 1: case 4: case 8: case 16: case 24: case 32: case 48: case 64: case 320: case 3200: case 6400: break;
    default: QL_LOG(LogError, 29724); return nullptr;
    }
    if (!IsWritable())
        return nullptr;
    auto* dataset = new QlSqlDatasetRaster(this);
    if (!dataset->Create(info)) {
        dataset->SetModifiedFlag(false);
        // Detached before the delete, so the destructor finds no data source.
        dataset->SetDataSource(nullptr);
        delete dataset;
        return nullptr;
    }
    m_datasets.Add(dataset);
    m_bModified = true;
    return dataset;
}

// Drops the pyramid tiers and then the raster itself. The tier objects are deleted here; the
// raster object is left to DeleteDataset, which still has to take it off the list.
bool QlSqlDatasource::DeleteRaster(QlDatasetRaster* raster)
{
    using namespace ODBCVectorSql;
    if (!m_pConnection) {
        QL_LOG(LogError, 29256);
        return false;
    }
    const QlODBCDialect& dialect = m_pConnection->GetDialect();
    // One dataset's table and rows: its register row by its identifier, its
    // metadata rows by its name (equal, the name bound).
    auto drop = [&](QlDataset* dataset) {
        const std::string table = dataset->GetTableName().Cstr();
        if (!IsSafeStoredName(table)) {
            QL_LOG(LogError, 29256);
            return false;
        }
        Params none;
        Params id = {PInt(dataset->GetID())};
        Params name = {PText(dataset->GetName().Cstr())};
        // A table that is already missing does not stop the chain, so the rows of such a raster
        // can still be removed.
        return Run(m_pConnection, dialect.DropTableIfExists(table), none, 29256) &&
               Run(m_pConnection, "Delete from VnImgRegister where VnDatasetID = ?", id, 29256) &&
               Run(m_pConnection, "Delete from VnMetaData where VnDatasetName = ?", name, 29256);
    };
    if (raster->IsOpen())
        raster->Close();
    QlArray<QlDataset*>& tiers = raster->GetPyramidDatasets();
    // Goes from the last tier down, so RemoveAt never moves an entry not yet visited. Each tier
    // leaves the array as soon as its table and rows are gone; after a failure the array holds
    // just the tiers still to be dropped. Null entries are simply removed.
    for (int i = tiers.GetSize() - 1; i >= 0; --i) {
        QlDataset* tier = tiers[i];
        if (tier && !drop(tier))
            return false;
        tiers.RemoveAt(i);
        if (tier) {
            tier->SetModifiedFlag(false);
            tier->Close();
            delete tier;
        }
    }
    return drop(raster);
}

// Vectors go to CopyVector. For a raster a new dataset is created and listed first and then
// filled, so later failures undo it with DeleteDataset, which removes its table and rows as well
// as the object.
QlDataset* QlSqlDatasource::CopyDatasetLocal(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                             unsigned char build)
{
    if (!source) {
        QL_LOG(LogError, 11000);
        return nullptr;
    }
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return nullptr;
    }
    if (source->IsVector())
        return CopyVector(static_cast<QlDatasetVector*>(source), name, codec, build);
    auto* from = dynamic_cast<QlDatasetRaster*>(source);
    if (!from)
        return nullptr;
    QlDataset* created = CreateDatasetFrom(name, source, codec);
    if (!created) {
        QL_LOG(LogError, 11000);
        return nullptr;
    }
    auto* target = dynamic_cast<QlDatasetRaster*>(created);
    if (!target || (!target->IsOpen() && !target->Open())) {
        QL_LOG(LogError, 24180);
        DeleteDataset(created->GetName());
        return nullptr;
    }
    if (from->GetType() == QlDataset::MrSID || from->GetType() == QlDataset::ECW) {
        DeleteDataset(created->GetName());
        return nullptr;
    }
    // Block row by block row, so that two rows of blocks are held at most.
    const int rows = from->GetRowBlockCount(), cols = from->GetColBlockCount();
    for (int row = 0; row < rows; ++row) {
        // Lets go of the previous row's source blocks before this row is cached across its full
        // width.
        from->ReleaseAllBlock();
        from->CacheByBlock(0, row, cols, 1);
        for (int col = 0; col < cols; ++col) {
            QlImgBlock* in = nullptr;
            QlImgBlock* out = nullptr;
            // The sizes must match exactly, since the copy below takes its length from the source
            // block: a smaller target would be overrun and a larger one left partly unfilled.
            if (!from->GetBlockAt(row, col, in) || !target->GetBlockAt(row, col, out) || !in->GetBlockData() ||
                !out->GetBlockData() || in->GetByteSize() != out->GetByteSize()) {
                QL_LOG(LogError, 11000);
                from->ReleaseAllBlock();
                DeleteDataset(created->GetName());
                return nullptr;
            }
            std::memcpy(out->GetBlockData(), in->GetBlockData(), static_cast<size_t>(in->GetByteSize()));
            // The bytes were written straight into the buffer, so the block has to be told that it
            // changed.
            out->SetModifiedFlag(1);
        }
        auto* odbc = dynamic_cast<QlODBCDatasetRaster*>(target);
        // An ODBC raster reports whether releasing its blocks worked, and a failure ends the copy.
        // For another raster type the comma expression calls ReleaseAllBlock and yields false, so
        // that case never counts as a failure.
        if (odbc ? !odbc->ReleaseAllBlocks() : (target->ReleaseAllBlock(), false)) {
            from->ReleaseAllBlock();
            DeleteDataset(created->GetName());
            return nullptr;
        }
    }
    from->ReleaseAllBlock();
    if (from->GetType() == QlDataset::Grid || from->GetType() == QlDataset::DEM)
        target->SetGridColorTable(from->GetColorTable());
    target->SetMaxZ(from->GetMaxZ());
    target->SetMinZ(from->GetMinZ());
    target->SetClipRegion(from->GetClipRegion());
    target->SetGeoReference(from->GetGeoReference());
    // Comes after the setters, so that the z range, clip region and georeference set above are in
    // place when the information is saved.
    target->SaveInfo();
    // Comes last, when all blocks have been copied and the tiers can be built from them.
    if (build)
        target->BuildPyramid(1);
    return target;
}

int QlSqlDatasource::DrawDatasetID()
{
    return DrawIdentifier(0, [this]() { return GetMaxTableID(); });
}

// Draws, compares with the largest identifier in use and, if the counter lags, raises it and draws
// again. With the counter at 4 and 9 in use, the first draw gives 5, the counter is raised to 9
// and the second draw gives 10. Another user may take numbers in between, so three draws are made
// before giving up with 0.
int QlSqlDatasource::DrawIdentifier(int counter, const std::function<int()>& largest, bool newCounterOnly)
{
    using namespace ODBCVectorSql;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned int id = GetSeqValue(counter);
        if (id == 0)
            return 0;
        // An identifier above 1 shows that the counter was in use before, so the cost of calling
        // largest() is saved.
        if (newCounterOnly && id > 1)
            return static_cast<int>(id);
        const int inUse = largest();
        if (inUse < 0)
            return 0;
        if (static_cast<int>(id) > inUse)
            return static_cast<int>(id);
        // The condition VnMaxID < ? keeps the counter from being lowered when another connection
        // has raised it further meanwhile.
        Params raise = {PInt(inUse), PInt(counter), PInt(inUse)};
        if (!Run(m_pConnection, "update VnMaxIDs set VnMaxID = ? where VnDatasetID = ? and VnMaxID < ?", raise, 29594))
            return 0;
    }
    return 0;
}

// Gives null instead of throwing when memory runs out.
QlMetadata* QlSqlDatasource::GetMetaData() { return new (std::nothrow) QlSqlMetadata; }

// Calls the stored procedure GetMaxID and takes the counter from its output parameter. The result
// starts at -2, so an exception on the way returns that without further handling. The connection
// must exist; GetSeqValue checks it.
long QlSqlDatasource::DrawCounter(int datasetID)
{
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return -2;
    long result = -2;
    try {
        QlString sql;
        sql.Format("{call GetMaxID(%d,?)}", datasetID);
        SQLUINTEGER value = 0;
        SQLLEN indicator = 0;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // Bound first and executed directly: fewer round trips a draw.
        SQLBindParameter(h, 1, SQL_PARAM_OUTPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, &value, 0, &indicator);
        cursor.DirectExecute(sql);
        // The loop is empty on purpose: the driver may fill output parameters only after all
        // results have been passed, so value and indicator are not read before it ends.
        for (SQLRETURN rc = SQLMoreResults(h); SQL_SUCCEEDED(rc); rc = SQLMoreResults(h)) {
        }
        // A null output is how the procedure's answer shows that the dataset has no counter row.
        result = indicator == SQL_NULL_DATA ? -1 : static_cast<long>(value);
    } catch (QlODBCException* e) {
        SqlDatasourceLog(29535, e);
        delete e;
    }
    cursor.Close();
    return result;
}

// Turns the value before the increase into the new identifier by adding one: a counter at 7 gives
// 8. A row made here starts at 0, so its first identifier is 1, the value DrawIdentifier takes as
// the sign of a new counter. As 0 means failure, no valid identifier is 0.
unsigned int QlSqlDatasource::GetSeqValue(int datasetID)
{
    if (!m_pConnection)
        return 0;
    long value = DrawCounter(datasetID);
    if (value == -1) {
        // No counter row: made as a new store's is, then drawn once more.
        QlString insert;
        insert.Format("Insert into VnMaxIDs values(%d,0)", datasetID);
        // The result is not needed: if no row was made, the second draw is negative again and ends
        // in the error below.
        m_pConnection->ExecUpdate(insert.Cstr());
        value = DrawCounter(datasetID);
    }
    if (value < 0) {
        QL_LOG(LogError, 29535);
        return 0;
    }
    return static_cast<unsigned int>(value) + 1;
}

}  // namespace Qel
