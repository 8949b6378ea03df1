// The Oracle metadata store: the store and its connection, registering
// described data sources, templates and mappings.
#include "OrcEngine/QlOrcMetadata.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlTextCodec.h"
#include "Base/QlToolkit.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlEngineType.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcHelper.h"
#include "OrcEngine/QlOrcMetadataSql.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Qel {

using namespace Oci;
using namespace OrcMetadataSql;

namespace {

// Serves both for a missing store and for a missing described data source.
const int kMsgMissing = 11010;
const int kMsgNoConnection = 11021;
const int kMsgNoName = 24397;
const int kMsgNoFile = 24398;
const int kMsgTemplateTaken = 24399;
const int kMsgEmptyTemplate = 24400;
const int kMsgTagTaken = 24401;
const int kMsgNotConverted = 24494;
const int kMsgNotOracleStore = 39870;
const int kMsgTemplateNotXml = 39871;
const int kMsgLobWrite = 39874;
const int kMsgRegistration = 39875;

// Column widths in characters.
const int kServerChars = 128;
// These widths repeat the VarChar2 columns in the DDL of QlOrcHelper and have to follow them when
// a column grows.
const int kDatabaseChars = 64;
const int kAliasChars = 64;
const int kNameChars = 64;
// Used for VnTag as well as VnCaption, since both are 128 wide in VnMetaMapping_<n>.
const int kCaptionChars = 128;

// The key of a described data source: server, database and engine type.
struct SourceKey {
    // The source must not be null. The database is not taken from the connection record directly
    // but through RegisterDatabase, so that storing and looking up use the same form of it.
    explicit SourceKey(QlDataSource* source)
    {
        const QlDsConnection& c = source->GetConnectionInfo();
        server = c.m_strServer;
        engine = c.m_nEngineType;
        database = QlMetadata::RegisterDatabase(c);
    }
    // Compares what the sources point to, not the objects: two QlDataSource objects for the same
    // server, database and engine are equal. The alias plays no part.
    bool operator==(const SourceKey& other) const
    {
        return server == other.server && database == other.database && engine == other.engine;
    }

    // The condition on the register's key columns, its values bound from
    // position 1 on (the key outlives the statement). An empty text is
    // Oracle's null, which no "=" matches: its column is asked to be null.
    QlString Condition(QlArray<QlOCIBind>& binds)
    {
        // With server "ORCL", an empty database and engine 12 the result is "VnServer = :VnServer
        // and VnDatabase is null and VnEngineType = :VnEngineType", with the server bound at 1 and
        // the engine at 2.
        QlString sql;
        int position = 1;
        auto text = [&](const char* column, const QlString& value) {
            if (value.IsEmpty()) {
                sql += QlString(column) + " is null and ";
                return;
            }
            sql += QlString(column) + " = :" + column + " and ";
            // The position moves on only when a value is bound, so the positions stay without gaps
            // when a column is asked to be null.
            binds.Add(TextBind(position++, value));
        };
        text("VnServer", server);
        text("VnDatabase", database);
        sql += "VnEngineType = :VnEngineType";
        binds.Add(IntBind(position, engine));
        return sql;
    }

    QlString server;
    QlString database;
    int32_t engine = 0;
};

// The text of the call layer's last error on the connection.
QlString LastOciError(QlOCIConnection* connection)
{
    // To be called straight after the failing call, since a later OCI call on the same error
    // handle can replace the error.
    QlString text;
    QlOCIErrorText(connection->m_pError, 512, text);
    return text;
}

using LobHolder = std::unique_ptr<OCILobLocator, void (*)(OCILobLocator*)>;

// A new BLOB locator of the connection, null when none can be had.
LobHolder NewLocator(QlOCIConnection* connection)
{
    OCILobLocator* locator = nullptr;
    // The descriptor is client memory belonging to the environment. It refers to a BLOB only once
    // a query has been defined on it and executed.
    if (OCIDescriptorAlloc(connection->m_pEnv, reinterpret_cast<void**>(&locator), OCI_DTYPE_LOB, 0, nullptr) !=
        OCI_SUCCESS)
        locator = nullptr;
    // Frees the descriptor alone; the BLOB in the table is not touched. Having no captures, the
    // lambda converts to the plain function pointer that LobHolder asks for.
    return LobHolder(locator, [](OCILobLocator* l) {
        if (l)
            OCIDescriptorFree(l, OCI_DTYPE_LOB);
    });
}

// The template text converted from the file's charset into the process's
// when the file is in a Unicode form of another charset.
bool TemplateText(QlMarkup& document, QlString& path, std::string& text)
{
    text = document.GetDoc();
    const QlTextCodec::Charset file = QlMetadata::GetFileEncoding(path, true);
    const QlTextCodec::Charset process = QlToolkit::GetCurCharset();
    // The comparison relies on the order of the enumeration: charsets before UTF8Charset are
    // passed on unchanged. An empty text also counts as success here, and AddTemplateFile refuses
    // it afterwards.
    if (file < QlTextCodec::UTF8Charset || file == process || text.empty())
        return true;
    QlTextCodec codec;
    QlString converted;
    if (!codec.Open(process, file) || !codec.Convert(converted, text.data(), static_cast<int>(text.size()))) {
        QL_LOG(LogError, kMsgNotConverted);
        return false;
    }
    text = converted.StdString();
    // The document gets the converted text back, so that AddTemplateFile's test for well-formed
    // markup looks at the same text that is stored.
    document.SetDoc(text.c_str());
    return true;
}

}  // namespace

QlOrcMetadata::~QlOrcMetadata() = default;

// Each call makes a new object, and the result is null, not an exception, when memory runs out.
QlMetadata* QlOrcDataSource::GetMetaData() { return new (std::nothrow) QlOrcMetadata; }

// ---- The store -----------------------------------------------------------------------

QlOrcDataSource* QlOrcMetadata::Store(bool needSource) const
{
    // The tests run from the general to the particular, and each failure is logged here, so
    // callers just return on null without logging again.
    QlDataSource* des = m_pDesDataSource.get();
    if (!des) {
        QL_LOG(LogError, kMsgMissing);
        return nullptr;
    }
    // Being a QlOrcDataSource is not enough: the engine type is tested as well, because the
    // statements in this class need the tables of that kind of store.
    auto* store = dynamic_cast<QlOrcDataSource*>(des);
    if (!store || store->GetEngineType() != QlEngineTypes::TavPlusOracle) {
        QL_LOG(LogError, kMsgNotOracleStore);
        return nullptr;
    }
    // A source that calls itself open may still have no connection or a dropped one, so all three
    // conditions are tested.
    QlOCIConnection* connection = store->GetConnection();
    if (!store->IsOpen() || !connection || !connection->IsConnected()) {
        QL_LOG(LogError, kMsgNoConnection);
        return nullptr;
    }
    // The mapping methods ask for the source because they work on the mapping table of the current
    // one. Registering and templates do without it.
    if (needSource && !m_pSrcDataSource) {
        QL_LOG(LogError, kMsgMissing);
        return nullptr;
    }
    return store;
}

QlOCIConnection* QlOrcMetadata::Connection(bool needSource) const
{
    QlOrcDataSource* store = Store(needSource);
    return store ? store->GetConnection() : nullptr;
}

// A transaction the caller has started on the store is the caller's to end. The methods here then
// neither commit nor roll back, and undo their own rows by statements.
bool QlOrcMetadata::InTrans() const { return m_pDesDataSource && m_pDesDataSource->IsTransStarted(); }

void QlOrcMetadata::CommitUnlessInTrans() const
{
    // The cast of a null pointer gives null, so without a store this does nothing.
    auto* store = dynamic_cast<QlOrcDataSource*>(m_pDesDataSource.get());
    if (store && store->GetConnection() && !InTrans())
        store->GetConnection()->TransCommit();
}

QlString QlOrcMetadata::Qualified(const QlString& table) const
{
    // The store is used without a test, so call this only after Connection or Store has succeeded.
    // It serves sequences as well as tables.
    return m_pDesDataSource->GetSchema() + "." + table;
}

// ---- Described data sources ----------------------------------------------------------

int QlOrcMetadata::RegistrationNumber(QlDataSource* source) const
{
    // Three kinds of result: -1 for an error, 0 for a source that is not registered, otherwise its
    // VnID. Callers must keep -1 and 0 apart, or an error would look like a new source.
    QlOCIConnection* connection = Connection(false);
    if (!connection)
        return -1;
    if (!source) {
        QL_LOG(LogError, kMsgMissing);
        return -1;
    }
    SourceKey key(source);
    QlArray<QlOCIBind> binds;
    // With min the query yields one value even if several rows share the key, and the same one
    // each time: rows 4 and 9 give 4.
    const QlString sql = "Select min(VnID) from " + Qualified("VnMetaDSRegister") + " where " + key.Condition(binds);
    bool failed = false;
    const unsigned int n = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    return failed ? -1 : static_cast<int>(n);
}

bool QlOrcMetadata::DeleteRegisterRow(QlDataSource* source) const
{
    // Removes every row with this key, not just the one whose number was found. The connection is
    // not tested, so RegistrationNumber must have succeeded before.
    SourceKey key(source);
    QlArray<QlOCIBind> binds;
    const QlString sql = "Delete from " + Qualified("VnMetaDSRegister") + " where " + key.Condition(binds);
    return Connection(false)->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, !InTrans()) != 0;
}

bool QlOrcMetadata::CreateRegistration(int n)
{
    QlOCIConnection* connection = Connection(false);
    const QlString schema = m_pDesDataSource->GetSchema();
    // The order of the names is fixed: mapping, vector, raster, vector register, raster register.
    // Each must be the name that the matching DDL text builds from n, or the undo statements would
    // miss their tables.
    const QlArray<QlString> names = RegisterTables(n);
    // statement, and what drops its object again
    std::vector<std::pair<QlString, QlString>> steps;
    auto table = [&](const QlString& sql, const QlString& name) {
        steps.emplace_back(sql, "Drop Table " + Qualified(name));
    };
    // The sequence name is "vn_seq_" plus the table name, which is how AddMapping finds it again.
    // Only the first three tables get one, so there are eight steps in all.
    auto sequence = [&](const QlString& name) {
        const QlString sequenceName = "vn_seq_" + name;
        steps.emplace_back(QlOrcHelper::GetCreateSequenceSql(schema, sequenceName, 1),
                           "Drop Sequence " + Qualified(sequenceName));
    };
    table(QlOrcHelper::GetCreateVnMetaMapping(schema, n), names[0]);
    sequence(names[0]);
    table(QlOrcHelper::GetCreateVnMetaVector(schema, n), names[1]);
    sequence(names[1]);
    table(QlOrcHelper::GetCreateVnMetaRaster(schema, n), names[2]);
    sequence(names[2]);
    table(QlOrcHelper::GetCreateVnMetaVectorRegister(schema, n), names[3]);
    table(QlOrcHelper::GetCreateVnMetaRasterRegister(schema, n), names[4]);
    // Oracle commits with each DDL statement, so a rollback cannot take a table back; what was
    // made has to be dropped.
    for (size_t i = 0; i < steps.size(); ++i) {
        if (connection->ExecUpdate(steps[i].first.Cstr(), __FILE__, __LINE__, 0))
            continue;
        QL_LOG_TEXT(LogError, kMsgRegistration, steps[i].first);
        // Goes back from the step before the failed one. If step 4, the raster table, fails, the
        // vector sequence, vector table, mapping sequence and mapping table are dropped in that
        // order. Testing k before the decrement keeps the unsigned counter from wrapping below 0.
        for (size_t k = i; k-- > 0;)
            connection->ExecUpdate(steps[k].second.Cstr(), __FILE__, __LINE__, 0);
        return false;
    }
    CommitUnlessInTrans();
    return true;
}

bool QlOrcMetadata::SetDatasource(QlDataSource* source)
{
    // Also tests the store and a null source, so nothing below has to.
    int n = RegistrationNumber(source);
    if (n < 0)
        return false;
    QlOCIConnection* connection = Connection(false);
    if (n == 0) {
        SourceKey key(source);
        // The alias is written only with a new row. A source that is registered already keeps the
        // alias it was stored with.
        QlString alias = source->GetConnectionInfo().m_strAlias;
        QlArray<QlOCIBind> binds;
        binds.Add(TextBind(1, key.server));
        binds.Add(TextBind(2, key.database));
        binds.Add(IntBind(3, key.engine));
        binds.Add(TextBind(4, alias));
        const QlString sql = "Insert into " + Qualified("VnMetaDSRegister") +
                             "(VnID, VnServer, VnDatabase, VnEngineType, VnAlias) values(" +
                             Qualified("vn_seq_VnMetaDSRegister") +
                             ".nextval, :VnServer, :VnDatabase, :VnEngineType, :VnAlias)";
        // The result is not looked at: reading the number again shows whether the row is there,
        // and also fetches the VnID that the sequence gave it.
        connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, !InTrans());
        n = RegistrationNumber(source);
        if (n <= 0) {
            QL_LOG(LogError, kMsgRegistration);
            return false;
        }
        // A registration without its tables would never work: its row goes
        // with what was made.
        if (!CreateRegistration(n)) {
            DeleteRegisterRow(source);
            return false;
        }
    }
    // The order matters: FillMapping reads the mapping table of the current source and asks
    // Connection for that source, so the table names and m_pSrcDataSource must be set before it.
    SetRegisterTables(n);
    m_pSrcDataSource = source;
    // A current dataset would belong to the source described before.
    m_pCurDataset = nullptr;
    FillMapping(1);
    return true;
}

bool QlOrcMetadata::DeleteDSRegister(QlDataSource* source)
{
    const int n = RegistrationNumber(source);
    // A source that was never registered counts as deleted; only -1 is a failure.
    if (n <= 0)
        return n == 0;
    QlOCIConnection* connection = Connection(false);
    // The row goes first: a registration is never left without its tables.
    // A table that is gone already is no failure.
    if (!DeleteRegisterRow(source))
        return false;
    // The number has to be read before the row is deleted, because the table names are built from
    // it.
    const QlArray<QlString> tables = RegisterTables(n);
    for (int i = 0; i < tables.GetSize(); ++i)
        connection->ExecUpdate(("drop table " + Qualified(tables[i])).Cstr(), __FILE__, __LINE__, !InTrans());
    // The described data source goes when it is the one unregistered.
    if (m_pSrcDataSource && SourceKey(m_pSrcDataSource) == SourceKey(source)) {
        // The sources were compared by key, so this also happens when the caller passes another
        // object for the same data source. Mapping and table names go too, since they belonged to
        // the dropped tables.
        m_pSrcDataSource = nullptr;
        m_pCurDataset = nullptr;
        m_mapping.RemoveAll();
        SetRegisterTables(0);
    }
    return true;
}

bool QlOrcMetadata::GetDatasoures(QlArray<QlDsConnection>& sources)
{
    // Emptied before the connection is tested, so a failure does not leave old entries behind.
    sources.RemoveAll();
    QlOCIConnection* connection = Connection(false);
    if (!connection)
        return false;
    TextSlot server(kServerChars), database(kDatabaseChars), alias(kAliasChars);
    IntSlot engine;
    const QlString sql =
        "Select VNSERVER, VNDATABASE, VNENGINETYPE, VNALIAS from " + Qualified("VnMetaDSRegister") + " order by VnID";
    const Rows read = ReadRows(
        connection, sql,
        [&](QlOCICursor& cursor) {
            // The positions follow the select list, so a column added there shifts the numbers
            // here.
            server.Define(cursor, 1);
            database.Define(cursor, 2);
            engine.Define(cursor, 3);
            alias.Define(cursor, 4);
        },
        [&]() { sources.Add(RegisteredConnection(engine.Value(), server.Text(), database.Text(), alias.Text())); });
    // An empty register is a success with an empty list.
    return read != Rows::Failed;
}

// ---- Templates -----------------------------------------------------------------------

bool QlOrcMetadata::AddTemplateFile(QlString name, QlString& filePath, QlString& description)
{
    QlOCIConnection* connection = Connection(false);
    if (!connection)
        return false;
    if (name.IsEmpty()) {
        QL_LOG(LogError, kMsgNoName);
        return false;
    }
    if (filePath.IsEmpty() || !QlFile::IsExist(filePath)) {
        QL_LOG(LogError, kMsgNoFile);
        return false;
    }
    // The table would accept a second template of the same name, and GetTemplateByName reads a
    // single row, so the name must be free.
    QlArray<QlOCIBind> key;
    key.Add(TextBind(1, name));
    bool failed = false;
    // A failed count is told apart by the flag, not by the number, so an error is never taken for
    // a free name.
    const QlString count = "Select count(*) from " + Qualified("VnMetaTemplate") + " where VnName = :VnName";
    const unsigned int taken = connection->ExecStatCount(count.Cstr(), key, __FILE__, __LINE__, &failed);
    if (failed)
        return false;
    if (taken > 0) {
        QL_LOG(LogError, kMsgTemplateTaken);
        return false;
    }
    QlMarkup document;
    document.Load(filePath.Cstr());
    std::string text;
    // The conversion comes before the checks below, so they judge the text in the form that goes
    // into the table.
    if (!TemplateText(document, filePath, text))
        return false;
    if (text.empty()) {
        QL_LOG(LogError, kMsgEmptyTemplate);
        return false;
    }
    // A text of another form (UCS-2 among them) or no markup is no template.
    if (text.find('\0') != std::string::npos || !document.IsWellFormed()) {
        QL_LOG(LogError, kMsgTemplateNotXml);
        return false;
    }

    // Taken before the insert, so that a missing locator leaves no row to undo.
    LobHolder locator = NewLocator(connection);
    if (!locator)
        return false;
    const QlString schema = m_pDesDataSource->GetSchema();
    // Stays 0 until the insert returns the new number; the clean-up below uses that to tell
    // whether there is a row to delete.
    int32_t id = 0;
    QlOCICursor cursor(connection);
    bool written = false;
    try {
        // Oracle writes a BLOB through the locator of one that exists, so the row is inserted with
        // empty_blob() first and its text follows. A null column would give no locator to write
        // to.
        QlString sql = "Insert into " + Qualified("VnMetaTemplate") + "(VnMTID, VnName, VnMetaData, VnDescription) values(" +
                       Qualified("vn_seq_VnMetaTemplate") +
                       ".nextval, :VnName, empty_blob(), :VnDescription) returning VnMTID into :VnMTID";
        // An indicator of 0 marks a bound value as present. An empty description still ends up as
        // null, as Oracle treats an empty text so.
        short none = 0;
        cursor.Open();
        cursor.Prepare(sql);
        // SQLT_STR is a text ended by a zero byte, which the + 1 counts in.
        cursor.BindByPos(1, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(2, const_cast<char*>(description.Cstr()), description.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(3, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        // Writing through a locator needs the row locked, hence "for update". A commit between
        // this select and the write would release the lock.
        sql = "Select VnMetaData from " + Qualified("VnMetaTemplate") + " where VnMTID = :VnMTID for update";
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        OCILobLocator* lob = locator.get();
        short lobIndicator = 0;
        // For a BLOB the target is the address of the locator pointer and the size is that of the
        // pointer, not of the data.
        cursor.DefineByPos(1, &lob, static_cast<int>(sizeof lob), &lobIndicator, SQLT_BLOB);
        cursor.Execute(1, __FILE__, __LINE__);
        if (lobIndicator >= 0) {
            const ub4 size = static_cast<ub4>(text.size());
            // Goes in as the number of bytes to write and comes back as the number written, so it
            // is compared with size afterwards. The offset 1 in the call is the first byte.
            ub4 amount = size;
            // With buffering on, a successful write may still sit in the client. Only the flush
            // sends it to the server, so the flush is part of the success test.
            OCILobEnableBuffering(connection->m_pSvcCtx, connection->m_pError, lob);
            written = OCILobWrite(connection->m_pSvcCtx, connection->m_pError, lob, &amount, 1, &text[0], size,
                                  OCI_ONE_PIECE, nullptr, nullptr, 0, 0) == OCI_SUCCESS &&
                      amount == size &&
                      OCILobFlushBuffer(connection->m_pSvcCtx, connection->m_pError, lob, OCI_LOB_BUFFER_NOFREE) ==
                          OCI_SUCCESS;
            if (!written)
                QL_LOG_TEXT(LogError, kMsgLobWrite, LastOciError(connection));
        } else {
            QL_LOG(LogError, kMsgLobWrite);
        }
    } catch (QlException&) {
        written = false;
    }
    cursor.Close();
    if (!written) {
        // A template is never kept without its text.
        if (!InTrans()) {
            // Rolling back inside a caller's transaction would also throw away the caller's own
            // work, so in that case just the new row is deleted, by its number.
            connection->TransRollBack();
        } else if (id > 0) {
            QlArray<QlOCIBind> row;
            row.Add(IntBind(1, id));
            connection->ExecUpdate(("Delete from " + Qualified("VnMetaTemplate") + " where VnMTID = :VnMTID").Cstr(),
                                   row, __FILE__, __LINE__, 0);
        }
        return false;
    }
    CommitUnlessInTrans();
    // Set last, so a failed call leaves the former current template in place.
    m_strTemplate = name;
    return true;
}

bool QlOrcMetadata::GetTemplateNames(QlArray<QlString>& names)
{
    QlOCIConnection* connection = Connection(false);
    if (!connection)
        return false;
    // Names are added to what the array already holds; it is not emptied first, unlike in
    // GetDatasoures.
    TextSlot name(kNameChars);
    return ReadRows(
               connection, "Select VnName from " + Qualified("VnMetaTemplate") + " order by VnMTID",
               [&](QlOCICursor& cursor) { name.Define(cursor, 1); }, [&]() { names.Add(name.Text()); }) !=
           Rows::Failed;
}

QlString QlOrcMetadata::GetTemplateByName(QlString name)
{
    // An empty result stands for a missing connection, an unknown name, an error and an empty
    // template alike; callers cannot tell them apart.
    QlOCIConnection* connection = Connection(false);
    if (!connection || name.IsEmpty())
        return QlString();
    LobHolder locator = NewLocator(connection);
    if (!locator)
        return QlString();
    OCILobLocator* lob = locator.get();
    short lobIndicator = 0;
    QlOCICursor cursor(connection);
    try {
        short none = 0;
        cursor.Open();
        cursor.Prepare("Select VnMetaData from " + Qualified("VnMetaTemplate") + " where VnName = :VnName");
        cursor.BindByPos(1, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &none, SQLT_STR);
        cursor.DefineByPos(1, &lob, static_cast<int>(sizeof lob), &lobIndicator, SQLT_BLOB);
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();  // no row, or the server's error
        return QlString();
    }
    ub4 length = 0;
    std::string bytes;
    // A null column is tested first, as its locator refers to no BLOB. The length of a BLOB is in
    // bytes, so it can size the buffer directly.
    if (lobIndicator >= 0 &&
        OCILobGetLength(connection->m_pSvcCtx, connection->m_pError, lob, &length) == OCI_SUCCESS && length > 0) {
        bytes.resize(length);
        ub4 amount = length;
        if (OCILobRead(connection->m_pSvcCtx, connection->m_pError, lob, &amount, 1, &bytes[0], length, nullptr,
                       nullptr, 0, 0) != OCI_SUCCESS)
            amount = 0;
        // Cuts the buffer to what was really read, down to nothing after an error, so no zero
        // padding gets into the text.
        bytes.resize(amount);
    }
    cursor.Close();
    // Nothing is converted on the way out: the bytes are those AddTemplateFile stored, in the
    // charset its process used then.
    return QlString(bytes);
}

bool QlOrcMetadata::DeleteTemplateByName(QlString name)
{
    QlOCIConnection* connection = Connection(false);
    if (!connection)
        return false;
    QlArray<QlOCIBind> key;
    key.Add(TextBind(1, name));
    if (!connection->ExecUpdate(("Delete from " + Qualified("VnMetaTemplate") + " where VnName = :VnName").Cstr(),
                                key, __FILE__, __LINE__, !InTrans()))
        return false;
    // The current template must not go on naming a deleted one; another current template is kept.
    if (m_strTemplate == name)
        m_strTemplate.Empty();
    return true;
}

// ---- Mappings ------------------------------------------------------------------------

bool QlOrcMetadata::AddMapping(QlMetadata::MappingField field, QlString tag)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    // A field without a name gives an empty caption and is refused together with an empty tag.
    QlString caption = GetMappingFieldName(field);
    if (caption.IsEmpty() || tag.IsEmpty()) {
        QL_LOG(LogError, kMsgNoName);
        return false;
    }
    // Only the tag has to be unique, because GetMapping looks up by it. Several tags may share one
    // caption, that is, map to the same field.
    QlArray<QlOCIBind> key;
    key.Add(TextBind(1, tag));
    bool failed = false;
    const QlString count = "Select count(*) from " + Qualified(m_strMappingTable) + " where VnTag = :VnTag";
    const unsigned int taken = connection->ExecStatCount(count.Cstr(), key, __FILE__, __LINE__, &failed);
    if (failed)
        return false;
    if (taken > 0) {
        QL_LOG(LogError, kMsgTagTaken);
        return false;
    }
    QlArray<QlOCIBind> row;
    row.Add(TextBind(1, caption));
    row.Add(TextBind(2, tag));
    // CreateRegistration writes the prefix as "vn_seq_"; Oracle folds unquoted names to upper
    // case, so both spellings name the same sequence.
    const QlString sql = "Insert into " + Qualified(m_strMappingTable) + "(VnID, VnCaption, VnTag) values(" +
                         Qualified("Vn_seq_" + m_strMappingTable) + ".nextval, :VnCaption, :VnTag)";
    if (!connection->ExecUpdate(sql.Cstr(), row, __FILE__, __LINE__, !InTrans()))
        return false;
    // Read again from the table, so the map in memory shows what is stored.
    FillMapping(1);
    return true;
}

int QlOrcMetadata::GetMapping(QlString tag)
{
    QlOCIConnection* connection = Connection(true);
    // -1 comes from here when there is no connection or no current source. An unknown tag takes
    // another way, through GetMappingFieldCaption with an empty text.
    if (!connection)
        return -1;
    TextSlot caption(kCaptionChars);
    QlOCICursor cursor(connection);
    try {
        short none = 0;
        cursor.Open();
        cursor.Prepare("Select VnCaption from " + Qualified(m_strMappingTable) + " where VnTag = :VnTag");
        cursor.BindByPos(1, const_cast<char*>(tag.Cstr()), tag.GetLength() + 1, &none, SQLT_STR);
        caption.Define(cursor, 1);
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();  // no row: no caption
        // An error from the server ends here as well and looks to the caller like an unknown tag.
        return GetMappingFieldCaption(QlString());
    }
    cursor.Close();
    return GetMappingFieldCaption(caption.Text());
}

bool QlOrcMetadata::GetAllMapping(QlArray<QlString>& tags, QlArray<int>& fields)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    TextSlot tag(kCaptionChars), caption(kCaptionChars);
    return ReadRows(
               connection, "Select VnTag, VnCaption from " + Qualified(m_strMappingTable) + " order by VnID",
               [&](QlOCICursor& cursor) {
                   tag.Define(cursor, 1);
                   caption.Define(cursor, 2);
               },
               [&]() {
                   // Both arrays grow together, one entry each per row, so equal indexes belong
                   // together as long as they came in with equal lengths. Neither is emptied
                   // first.
                   tags.Add(tag.Text());
                   fields.Add(GetMappingFieldCaption(caption.Text()));
               }) != Rows::Failed;
}

bool QlOrcMetadata::DeleteMapping(QlString tag)
{
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return false;
    QlArray<QlOCIBind> key;
    key.Add(TextBind(1, tag));
    if (!connection->ExecUpdate(("Delete from " + Qualified(m_strMappingTable) + " where VnTag = :VnTag").Cstr(), key,
                                __FILE__, __LINE__, !InTrans()))
        return false;
    // Without this the deleted tag would stay in the map in memory.
    FillMapping(1);
    return true;
}

void QlOrcMetadata::FillMapping(unsigned char byTag)
{
    // Emptied before anything can fail, so after an error the map is empty and does not keep the
    // mapping of another source.
    m_mapping.RemoveAll();
    QlOCIConnection* connection = Connection(true);
    if (!connection)
        return;
    TextSlot first(kCaptionChars), second(kCaptionChars);
    // The first column becomes the key: the tag when byTag is set, the caption otherwise. As
    // captions may repeat, the second form can meet the same key more than once. The calls in this
    // class pass 1.
    const QlString sql = (byTag ? "Select VnTag, VnCaption from " : "Select VnCaption,VnTag from ") +
                         Qualified(m_strMappingTable) + " order by VnID";
    ReadRows(
        connection, sql,
        [&](QlOCICursor& cursor) {
            first.Define(cursor, 1);
            second.Define(cursor, 2);
        },
        [&]() { m_mapping.SetAt(first.Text(), second.Text()); });
}

}  // namespace Qel
