// The SQL Server metadata store: registers, templates, mappings, element
// trees and the register queries.
#include "SqlPlusEngine/QlSqlMetadata.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlTextCodec.h"
#include "Base/QlToolkit.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfos.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRasterSql.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Most of these numbers are only passed on as the log id of a failure. An operation usually has
// one id for all its own failures, so the SQL state logged by Select is what tells them apart.
const int kMsgMissing = 11010;
const int kMsgNoConnection = 11021;
const int kMsgNotOpened = 24180;
const int kMsgListSources = 29182;
const int kMsgListDatasets = 29183;
const int kMsgDeleteMetadata = 29053;
const int kMsgRefreshRaster = 29262;
const int kMsgRefreshVector = 29263;
const int kMsgNoCaption = 29392;
const int kMsgNoFile = 29588;
const int kMsgVectorRegister = 29609;
const int kMsgRasterRegister = 29610;
const int kMsgFillMapping = 29630;
const int kMsgElements = 29631;
const int kMsgFilterQuery = 29633;
const int kMsgBoundsQuery = 29636;
const int kMsgAddElement = 29761;
const int kMsgAddTemplate = 29766;
const int kMsgMapping = 29987;
const int kMsgTemplateNames = 30002;
const int kMsgTaken = 30026;
const int kMsgTemplate = 30145;
// Unlike the other ids, this one is also loaded as a resource string: Fit appends the name of the
// shortened column to that text before logging it.
const int kMsgCut = 29762;
const int kMsgRegister = 29764;
const int kMsgNotXml = 29765;

// Column widths of the store's tables, in characters.
const int kNameChars = 50;
// The width AddMetadataDesc cuts an element value to before it is stored in VnEValue.
const int kValueChars = 2048;
const int kFieldInfoChars = 2048;
const int kCreatorChars = 32;
// The largest template stored or read back.
const size_t kTemplateLimit = 64u << 20;

// The counter rows of VnMaxIDs that the store's identifiers are drawn
// from: below every dataset's (0 and above).
const int kTemplateCounter = -1;
const int kRegisterCounter = -2;
// The counters of the per-source tables start here and run downwards, three for each register
// number. They stay clear of -1 and -2 because CounterOf only subtracts from this value.
const int kFirstTableCounter = -16;

// The text cut to count characters; a cut is logged with what it was for.
std::string Fit(const QlString& text, int count, const char* what)
{
    // The text is cut by characters, but the check compares byte lengths. That is enough, because
    // a cut can only make the text shorter. The caller gets the shortened text and is not told of
    // the cut except through the log.
    std::string all = text.Cstr();
    std::string cut = CutText(all, count);
    if (cut.size() < all.size()) {
        QlString note;
        note.LoadResString(kMsgCut);
        note += what;
        QL_LOG_TEXT(LogError, kMsgCut, note);
    }
    return cut;
}

// Runs sql with params and calls row for each fetched row; false (logged
// with logId and the SQL state) on an ODBC failure.
bool Select(QlODBCConnection* connection, const std::string& sql, Params& params, int logId,
            const std::function<void(QlODBCCursor&)>& row)
{
    // The row callback runs inside the try block, so an ODBC exception raised while it reads a
    // column ends the loop and makes Select return false. Rows handled before that point stay in
    // whatever the callback filled, so callers must go by the return value.
    QlODBCCursor cursor(connection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql.c_str());
        BindAll(cursor, params);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA)
            row(cursor);
    } catch (QlODBCException* e) {
        // The exception arrives as a pointer that this handler owns. It must be logged before it
        // is deleted.
        LogState(logId, e);
        delete e;
        ok = false;
    }
    // Reached after a caught exception as well as after the last row, so the cursor is closed on
    // both paths.
    cursor.Close();
    return ok;
}

int IntAt(QlODBCCursor& cursor, unsigned short column)
{
    // NULL reads as 0, so a caller cannot tell a NULL from a stored zero. A failed read goes to
    // CheckError, whose exception is caught in Select.
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!QlSqlOk(SQLGetData(static_cast<SQLHSTMT>(cursor.GetStatement()), column, SQL_C_SLONG, &value, 0,
                            &indicator)))
        cursor.CheckError(__FILE__, "IntAt", __LINE__);
    return indicator == SQL_NULL_DATA ? 0 : static_cast<int>(value);
}

// The whole text of a column; NULL reads as empty.
QlString TextAt(QlODBCCursor& cursor, unsigned short column)
{
    std::string text;
    bool isNull = false;
    // ReadColumn can return false for a NULL column too, so only a false without the NULL flag is
    // checked as an error.
    if (!QlODBCDatasource::ReadColumn(cursor.GetStatement(), column, SQL_C_CHAR, text, &isNull) && !isNull)
        cursor.CheckError(__FILE__, "TextAt", __LINE__);
    return QlString(text.c_str());
}

// A count of one row; -1 (logged with logId) on a failure.
int Count(QlODBCConnection* connection, const std::string& sql, Params& params, int logId)
{
    // The starting value lets a failure be told from a count: Select failing gives -1, while a
    // query that succeeds but yields no row, or a negative number, gives 0. Callers test for a
    // value below zero before they trust the count.
    int n = -1;
    if (!Select(connection, sql, params, logId, [&](QlODBCCursor& c) { n = IntAt(c, 1); }))
        return -1;
    return n < 0 ? 0 : n;
}

Param PTimeOf(const QlTime& time)
{
    // A year before 1900 is stored as NULL instead of a date, which also covers a time whose year
    // was never set above that.
    if (time.GetYear() < 1900)
        return PNull();
    return PTime(time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond());
}

// The field information a vector register row keeps: "name:type:size"
// per field, separated by ";".
QlString FieldInfoText(QlDatasetVector& vector)
{
    // The types are written as their enum numbers. Two fields could give "Name:10:50;Area:7:8". An
    // empty text is returned when the field list cannot be read, and the register row is still
    // written with it.
    QlFieldInfos fields;
    QlString text;
    if (!vector.GetFieldInfos(fields, 1))
        return text;
    for (int i = 0; i < fields.GetSize(); ++i) {
        QlString one;
        one.Format("%s%s:%d:%d", i ? ";" : "", fields[i].m_strName.Cstr(), static_cast<int>(fields[i].m_nType),
                   fields[i].m_nSize);
        text += one;
    }
    return text;
}

// A value matched literally inside a LIKE pattern (escape character "!"):
// the wildcards of both servers are escaped.
std::string LikeLiteral(const std::string& value)
{
    // The text "50%_a" becomes "50!%!_a". The result is only right in a pattern that declares
    // escape '!', as BuildQueryFilterSQL does, and the escape character itself has to be doubled
    // for the same reason.
    std::string out;
    for (const char c : value) {
        if (c == '!' || c == '%' || c == '_' || c == '[')
            out += '!';
        out += c;
    }
    return out;
}

QlString CharsetCodecName(QlTextCodec::Charset charset)
{
    // Latin1Encoding is a value of QlMetadata and gets its codec name here; every other charset is
    // named by GetCharsetName.
    return charset == QlMetadata::Latin1Encoding ? QlString("ISO-8859-1") : QlTextCodec::GetCharsetName(charset);
}

}  // namespace

QlSqlMetadata::~QlSqlMetadata() = default;

// ---- Store and identifiers ---------------------------------------------------------

QlODBCDatasource* QlSqlMetadata::Store() const { return dynamic_cast<QlODBCDatasource*>(m_pDesDataSource.get()); }

QlODBCConnection* QlSqlMetadata::StoreConnection(bool needSource) const
{
    // Callers pass needSource when they depend on a described source, whose register tables
    // SetDatasource has named; work on the list of sources passes false. A non-null result also
    // proves that Store() is not null, which is why some callers go on to use
    // Store()->GetConnection() without a test.
    QlODBCDatasource* store = Store();
    if (!store || (needSource && !m_pSrcDataSource)) {
        QL_LOG(LogError, kMsgMissing);
        return nullptr;
    }
    QlODBCConnection* connection = store->GetConnection();
    if (!connection || !connection->IsConnected()) {
        QL_LOG(LogError, kMsgNoConnection);
        return nullptr;
    }
    return connection;
}

// Each register number owns three neighbouring counters, with table 0 for the mapping, 1 for
// vector elements and 2 for raster elements. Number 1 gets -19, -20 and -21, and number 2 gets
// -22, -23 and -24, so no two tables share a counter.
int QlSqlMetadata::CounterOf(int n, int table) { return kFirstTableCounter - 3 * n - table; }

int QlSqlMetadata::DrawID(const std::string& table, const char* column, int counter, bool keyed)
{
    // Identifiers can only be drawn from a QlSqlDatasource. Any other store gives 0, and callers
    // treat every result of 0 or less as a failure.
    auto* store = dynamic_cast<QlSqlDatasource*>(m_pDesDataSource.get());
    if (!store)
        return 0;
    return store->DrawIdentifier(
        counter,
        [&]() {
            // DrawIdentifier is given a callback that looks at the numbers already in the table.
            // The value read is handed on reduced by one, 8 as 7, and a 0 is handed on as -1.
            const unsigned int next = store->GetSysTableSelValue(table.c_str(), column);
            return next == 0 ? -1 : static_cast<int>(next) - 1;
        },
        keyed);
}

int QlSqlMetadata::RegisterID(QlDataSource* source, std::string& server, std::string& database, int& engine)
{
    // There are three kinds of result: -1 for a failure, 0 for a source that is not registered,
    // and otherwise its VnID. The out parameters are filled before the query, so SetDatasource can
    // insert a new row from them when the result is 0.
    QlODBCConnection* connection = StoreConnection(false);
    if (!connection)
        return -1;
    if (!source) {
        QL_LOG(LogError, kMsgMissing);
        return -1;
    }
    const QlDsConnection& c = source->GetConnectionInfo();
    engine = c.m_nEngineType;
    server = c.m_strServer.Cstr();
    database = RegisterDatabase(c).Cstr();
    int id = 0;
    Params key = {PText(server), PText(database), PInt(engine)};
    if (!Select(connection,
                "Select VnID from VnMetaDSRegister where VnServer = ? and VnDatabase = ? and VnEngineType = ?", key,
                kMsgRegister, [&](QlODBCCursor& cursor) {
                    // If several rows match, the first one fetched is kept. The test works because
                    // a real register number is above zero.
                    if (id == 0)
                        id = IntAt(cursor, 1);
                }))
        return -1;
    return id;
}

int QlSqlMetadata::RegisterNumber() const
{
    // The number is read back from the mapping table's name, so "VnMetaMapping_7" gives 7 and any
    // other form gives 0. SetRegisterTables must therefore have run before a counter is worked out
    // from it.
    int n = 0;
    return std::sscanf(m_strMappingTable.Cstr(), "VnMetaMapping_%d", &n) == 1 ? n : 0;
}

// ---- Described data sources --------------------------------------------------------

bool QlSqlMetadata::SetDatasource(QlDataSource* source)
{
    std::string server, database;
    int engine = 0;
    int n = RegisterID(source, server, database, engine);
    if (n < 0)
        return false;
    // RegisterID has already checked the store and its connection when its result is not negative,
    // so neither is tested again.
    QlODBCConnection* connection = Store()->GetConnection();
    const bool created = n == 0;
    if (created) {
        n = DrawID("VnMetaDSRegister", "VnID", kRegisterCounter);
        if (n <= 0) {
            QL_LOG(LogError, kMsgRegister);
            return false;
        }
        // The insert names no columns, so the order of these values must be that of the columns in
        // VnMetaDSRegister: number, server, database, engine type, alias.
        Params row = {PInt(n), PText(Fit(server.c_str(), 128, "VnServer")),
                      PText(Fit(database.c_str(), 64, "VnDatabase")),
                      PInt(engine), PText(Fit(source->GetConnectionInfo().m_strAlias, 64, "VnAlias"))};
        if (!Run(connection, "Insert into VnMetaDSRegister values(?,?,?,?,?)", row, kMsgRegister))
            return false;
    }
    // The table names must be set before the list below is used, since the list holds pointers to
    // these members.
    SetRegisterTables(n);
    // The tables that are missing are made: all five for a new row, those
    // an earlier failure left out for a registered one.
    const QlODBCDialect& dialect = connection->GetDialect();
    // Both lists keep the same order, because names[i] is looked up and texts[i] is run for the
    // same table.
    const QlString* names[] = {&m_strMappingTable, &m_strVectorTable, &m_strRasterTable, &m_strVectorRegTable,
                               &m_strRasterRegTable};
    const QlString texts[] = {GetCreateVnMetaMappingSql(n), GetCreateVnMetaVectorSql(n), GetCreateVnMetaRasterSql(n),
                              GetCreateVnMetaVectorRegisterSql(n), GetCreateVnMetaRasterRegisterSql(n)};
    for (int i = 0; i < 5; ++i) {
        // A new row skips the lookup and creates every table. If one creation fails, the register
        // row stays, so the next call finds the source registered, checks each table and makes
        // only those that are absent.
        if (!created) {
            Params table = {PText(names[i]->Cstr())};
            const int there = Count(connection, dialect.TableExists(), table, kMsgRegister);
            if (there < 0)
                return false;
            if (there > 0)
                continue;
        }
        Params none;
        if (!Run(connection, dialect.SchemaStatement(texts[i].Cstr()), none, kMsgRegister))
            return false;
    }
    // The source is taken over only once all its tables stand, so a failed call leaves the earlier
    // source pointer in place. It has to be set before FillMapping, which loads nothing without a
    // source. The current dataset belonged to the earlier source and is dropped.
    m_pSrcDataSource = source;
    m_pCurDataset = nullptr;
    FillMapping(true);
    return true;
}

bool QlSqlMetadata::DeleteDSRegister(QlDataSource* source)
{
    std::string server, database;
    int engine = 0;
    const int n = RegisterID(source, server, database, engine);
    // A source that was never registered counts as deleted and gives true; only the -1 of a failed
    // lookup gives false.
    if (n <= 0)
        return n == 0;
    QlODBCConnection* connection = Store()->GetConnection();
    SetRegisterTables(n);
    const QlODBCDialect& dialect = connection->GetDialect();
    // The tables are dropped before the register row is deleted, because the row is the only
    // record of the number in their names. The outcome of each statement is not passed on: after
    // this point the method returns true.
    for (const QlString* table :
         {&m_strMappingTable, &m_strVectorTable, &m_strRasterTable, &m_strVectorRegTable, &m_strRasterRegTable}) {
        Params none;
        Run(connection, dialect.DropTableIfExists(table->Cstr()), none, kMsgRegister);
    }
    Params key = {PText(server), PText(database), PInt(engine)};
    Run(connection, "Delete from VnMetaDSRegister where VnServer = ? and VnDatabase = ? and VnEngineType = ?", key,
        kMsgRegister);
    // Once the described source itself is removed, the pointer is cleared so that
    // StoreConnection(true) refuses further work on its tables, and the cached mappings go with
    // it.
    if (m_pSrcDataSource == source) {
        m_pSrcDataSource = nullptr;
        m_pCurDataset = nullptr;
        m_mapping.RemoveAll();
    }
    return true;
}

bool QlSqlMetadata::GetDatasoures(QlArray<QlDsConnection>& connections)
{
    // The list is emptied first, so it is empty when the store has no connection.
    connections.RemoveAll();
    QlODBCConnection* connection = StoreConnection(false);
    if (!connection)
        return false;
    Params none;
    return Select(connection, "Select VNSERVER, VNDATABASE, VNENGINETYPE, VNALIAS from VnMetaDSRegister order by VnID",
                  none, kMsgListSources, [&](QlODBCCursor& cursor) {
                      // The columns are read into locals one after the other, and the fourth last.
                      // Reading them all inside the argument list would leave their order open,
                      // and SQLGetData may require ascending columns.
                      const QlString server = TextAt(cursor, 1);
                      const QlString database = TextAt(cursor, 2);
                      const int engine = IntAt(cursor, 3);
                      connections.Add(RegisteredConnection(engine, server, database, TextAt(cursor, 4)));
                  });
}

bool QlSqlMetadata::GetDatasetNames(QlDatasetTierNames& names)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    // Vector datasets are listed before raster ones. The names are added to what the caller's list
    // already holds.
    for (const bool vector : {true, false}) {
        Params none;
        const QlString& table = vector ? m_strVectorRegTable : m_strRasterRegTable;
        const std::string sql = std::string("Select VNDATASETID, VnTileID from ") + table.Cstr();
        // The rows are gathered first and looked up after Select has closed its cursor, so no
        // cursor of this query is open while FindSourceDataset works.
        std::vector<std::pair<int, int>> rows;
        if (!Select(connection, sql, none, kMsgListDatasets,
                    [&](QlODBCCursor& c) { rows.emplace_back(IntAt(c, 1), IntAt(c, 2)); }))
            return false;
        // A register row whose dataset the source no longer has is skipped here without being
        // removed; RefreshRegister is what deletes such rows.
        for (const auto& row : rows)
            if (QlDataset* dataset = FindSourceDataset(row.first, vector)) {
                QL_DATASET_TIER_NAME name;
                name.m_strDatasetName = dataset->GetName();
                name.m_nTileID = row.second;
                names.Add(name);
            }
    }
    return true;
}

// ---- Templates ---------------------------------------------------------------------

bool QlSqlMetadata::AddTemplateFile(QlString name, QlString& path, QlString& description)
{
    if (name.IsEmpty()) {
        QL_LOG(LogError, kMsgNoCaption);
        return false;
    }
    if (path.IsEmpty() || !QlFile::IsExist(path)) {
        QL_LOG(LogError, kMsgNoFile);
        return false;
    }
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    Params key = {PText(name.Cstr())};
    // Names must be unique, because templates are later read and deleted by name alone. A result
    // of -1 also stops the call, but only a real match is reported as taken, since Count has
    // already logged its own failure.
    const int taken = Count(connection, "Select count(*) from VnMetaTemplate where VNNAME = ?", key, kMsgAddTemplate);
    if (taken != 0) {
        if (taken > 0)
            QL_LOG(LogError, kMsgTaken);
        return false;
    }
    QlMarkup document;
    // The file has to load, hold some text and be well formed before anything is drawn or written,
    // so a refused file leaves the store as it was.
    if (!document.Load(path.Cstr()) || document.GetDoc().empty() || !document.IsWellFormed()) {
        QL_LOG(LogError, kMsgNotXml);
        return false;
    }
    const QlTextCodec::Charset encoding = GetFileEncoding(path, true);
    const QlTextCodec::Charset current = QlToolkit::GetCurCharset();
    std::string text = document.GetDoc();
    // A declared charset is converted from even when it is the current
    // one: bytes that are not of that charset refuse the file.
    if (encoding != QlTextCodec::DefaultCharset) {
        // The codec is built with the target charset first and the declared one second, so the
        // template is stored in the current charset of the toolkit.
        QlTextCodec codec(CharsetCodecName(current), CharsetCodecName(encoding));
        QlString converted;
        if (!codec.Convert(converted, text.data(), static_cast<int>(text.size()))) {
            QL_LOG(LogError, kMsgNotXml);
            return false;
        }
        text = converted.Cstr();
    }
    // The limit is tested after the conversion, since the converted bytes are what is stored and
    // their number can differ from the file's. GetTemplateByName reads with the same limit.
    if (text.size() > kTemplateLimit) {
        QL_LOG(LogError, kMsgAddTemplate);
        return false;
    }
    // The number is drawn last, after every check, so a refused file does not use one up.
    const int id = DrawID("VnMetaTemplate", "VnMTID", kTemplateCounter);
    if (id <= 0) {
        QL_LOG(LogError, kMsgAddTemplate);
        return false;
    }
    Params row = {PInt(id), PText(Fit(name, 64, "VnName")), PText(Fit(description, 255, "VnDescription"))};
    // The blob only points into text, which must stay alive and unchanged until RunBlobs returns.
    const std::vector<ODBCRasterSql::Blob> blobs = {
        {reinterpret_cast<const unsigned char*>(text.data()), text.size()}};
    if (!ODBCRasterSql::RunBlobs(connection,
                                 "Insert into VnMetaTemplate(VnMTID, VnName, VnDescription, VnMetaData) values(?,?,?,?)",
                                 row, blobs, kMsgAddTemplate))
        return false;
    // The new template becomes the current one only after the insert has succeeded.
    m_strTemplate = name;
    return true;
}

bool QlSqlMetadata::GetTemplateNames(QlArray<QlString>& names)
{
    QlODBCConnection* connection = StoreConnection(false);
    if (!connection)
        return false;
    Params none;
    // The names come in the order of their numbers and are added to the caller's list, which is
    // not emptied first.
    return Select(connection, "Select VnName from VnMetaTemplate order by VnMTID", none, kMsgTemplateNames,
                  [&](QlODBCCursor& c) { names.Add(TextAt(c, 1)); });
}

QlString QlSqlMetadata::GetTemplateByName(QlString name)
{
    QlODBCConnection* connection = StoreConnection(false);
    // An empty result stands for several cases: no connection, an empty name, an unknown template,
    // a failed query or data that could not be read.
    if (!connection || name.IsEmpty())
        return QlString();
    Params key = {PText(name.Cstr())};
    std::vector<unsigned char> bytes;
    size_t length = 0;
    bool found = false;
    const bool ok = Select(connection, "Select VnMetaData from VnMetaTemplate where VNNAME = ?", key, kMsgTemplate,
                           [&](QlODBCCursor& c) {
                               // Only the first matching row is used; any further ones are fetched
                               // and ignored.
                               if (found)
                                   return;
                               found = true;
                               // A failed read may leave part of the data in the buffer. Setting
                               // the length to zero makes the result empty instead of a shortened
                               // document.
                               if (c.GetLongBinary(1, bytes, length, kTemplateLimit) != 0)
                                   length = 0;
                           });
    if (!ok)
        return QlString();
    // Text up to its first zero byte.
    std::string text(reinterpret_cast<const char*>(bytes.data()), length);
    return QlString(text.c_str());
}

bool QlSqlMetadata::DeleteTemplateByName(QlString name)
{
    QlODBCConnection* connection = StoreConnection(false);
    if (!connection)
        return false;
    Params key = {PText(name.Cstr())};
    if (!Run(connection, "Delete from VnMetaTemplate where VNNAME = ?", key, kMsgTemplate))
        return false;
    // The current template name is cleared when its template is deleted, so it does not go on
    // naming a row that is gone.
    if (m_strTemplate == name)
        m_strTemplate.Empty();
    return true;
}

// ---- Mappings ----------------------------------------------------------------------

bool QlSqlMetadata::AddMapping(MappingField field, QlString tag)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    // The caption is derived from the field, so a field without a name is refused just like an
    // empty tag.
    const QlString caption = GetMappingFieldName(field);
    if (caption.IsEmpty() || tag.IsEmpty()) {
        QL_LOG(LogError, kMsgNoCaption);
        return false;
    }
    const std::string table = m_strMappingTable.Cstr();
    Params key = {PText(tag.Cstr())};
    // A tag may stand for only one field, but the caption is not checked: several tags can map to
    // the same field.
    const int taken = Count(connection, "Select count(*) from " + table + " where VnTag = ?", key, kMsgMapping);
    if (taken != 0) {
        if (taken > 0)
            QL_LOG(LogError, kMsgTaken);
        return false;
    }
    const int id = DrawID(table, "VnID", CounterOf(RegisterNumber(), 0));
    if (id <= 0) {
        QL_LOG(LogError, kMsgMapping);
        return false;
    }
    Params row = {PInt(id), PText(caption.Cstr()), PText(Fit(tag, 128, "VnTag"))};
    if (!Run(connection, "Insert into " + table + "(VnID, VnCaption, VnTag) values(?,?,?)", row, kMsgMapping))
        return false;
    // The cached map is read again from the table, so that it holds the new tag. DeleteMapping
    // does the same.
    FillMapping(true);
    return true;
}

int QlSqlMetadata::GetMapping(QlString tag)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return -1;
    Params key = {PText(tag.Cstr())};
    // The answer comes from the table and not from the cached map. It is -1 both for a failed
    // query and for a tag that is not mapped.
    int field = -1;
    bool found = false;
    if (!Select(connection, std::string("Select VnCaption from ") + m_strMappingTable.Cstr() + " where VnTag = ?", key,
                kMsgMapping, [&](QlODBCCursor& c) {
                    if (!found)
                        field = GetMappingFieldCaption(TextAt(c, 1));
                    found = true;
                }))
        return -1;
    return field;
}

bool QlSqlMetadata::GetAllMapping(QlArray<QlString>& tags, QlArray<int>& fields)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    Params none;
    // Each row adds one entry to both lists, so a tag and its field share an index as long as the
    // caller passes lists of equal length.
    return Select(connection, std::string("Select VnTag, VnCaption from ") + m_strMappingTable.Cstr() + " order by VnID",
                  none, kMsgMapping, [&](QlODBCCursor& c) {
                      tags.Add(TextAt(c, 1));
                      fields.Add(GetMappingFieldCaption(TextAt(c, 2)));
                  });
}

bool QlSqlMetadata::DeleteMapping(QlString tag)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    Params key = {PText(tag.Cstr())};
    if (!Run(connection, std::string("Delete from ") + m_strMappingTable.Cstr() + " where VnTag = ?", key, kMsgMapping))
        return false;
    FillMapping(true);
    return true;
}

void QlSqlMetadata::FillMapping(unsigned char byTag)
{
    // The map is emptied before the connection is tested, so without a store or source it ends up
    // empty and keeps no mappings of an earlier source.
    m_mapping.RemoveAll();
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return;
    Params none;
    Select(connection, std::string("Select VnTag, VnCaption from ") + m_strMappingTable.Cstr(), none, kMsgFillMapping,
           [&](QlODBCCursor& c) {
               const QlString tag = TextAt(c, 1);
               const QlString caption = TextAt(c, 2);
               // The flag picks the direction of the map: nonzero looks up a caption by its tag,
               // zero a tag by its caption. The methods here that change mappings ask for the
               // first.
               if (byTag)
                   m_mapping.SetAt(tag, caption);
               else
                   m_mapping.SetAt(caption, tag);
           });
}

// ---- Element trees -----------------------------------------------------------------

bool QlSqlMetadata::AddMetadataDesc(int rid, int tile, QL_META_ELEMENT& element)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    const std::string table = ElementTable().Cstr();
    // The element table and the counter both depend on m_nVector, so the current dataset kind must
    // be set before an element is added. The two must agree, or numbers would be drawn from the
    // other table's counter.
    const int oid = DrawID(table, "VnOID", CounterOf(RegisterNumber(), m_nVector ? 1 : 2), true);
    if (oid <= 0) {
        QL_LOG(LogError, kMsgAddElement);
        return false;
    }
    // The values follow the column list of the insert below. VnChild is written as -1, since a new
    // element has no child yet; it is filled in when the first child is added.
    Params row = {PInt(rid),
                  PInt(tile),
                  PInt(oid),
                  PInt(element.m_nLevel),
                  PInt(element.m_nParent),
                  PInt(-1),
                  PInt(element.m_nPrevious),
                  PInt(element.m_nNext),
                  PText(Fit(element.m_strName, kNameChars, "VnENAME")),
                  PText(Fit(element.m_strValue, kValueChars, "VnEVALUE"))};
    if (!Run(connection,
             "Insert into " + table +
                 "(VnRID,VnTileID,VnOID,VnLevel,VnParent,VnChild,VnPrevID,VnNextID,VnEName,VnEValue) "
                 "values(?,?,?,?,?,?,?,?,?,?)",
             row, kMsgAddElement))
        return false;
    struct Link {
        bool wanted;
        const char* column;
        int neighbour;
    };
    // A new row must also be linked from its neighbours. Say the new number is 9, the parent 5,
    // the previous element 8 and there is no next one: row 8 gets VnNEXTID 9. Row 5 gets VnChild 9
    // only if the caller left m_nChild at 0, which marks the element as its parent's first child.
    const Link links[] = {{element.m_nParent > 0 && element.m_nChild == 0, "VnChild", element.m_nParent},
                          {element.m_nPrevious > 0, "VnNEXTID", element.m_nPrevious},
                          {element.m_nNext > 0, "VnPREVID", element.m_nNext}};
    for (const Link& link : links) {
        if (!link.wanted)
            continue;
        Params ids = {PInt(oid), PInt(link.neighbour)};
        if (!Run(connection, "update " + table + " set " + link.column + " = ? where VnOID = ?", ids, kMsgAddElement))
            return false;
    }
    // The number is handed back only when the row and all its links are written. Callers need it
    // as the parent or previous number of the elements they add next.
    element.m_nID = oid;
    return true;
}

bool QlSqlMetadata::QueryMetadataWithFilter(QlString filter, QlMetaElements& elements)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    if (filter.IsEmpty()) {
        QL_LOG(LogError, kMsgMissing);
        return false;
    }
    Params none;
    return Select(connection,
                  std::string("select VnOID,VnLevel,VnParent,VnChild,VnPrevID,VnNextID,VnEName,VnEValue from ") +
                      ElementTable().Cstr() + " where " + filter.Cstr() + " ",
                  none, kMsgElements, [&](QlODBCCursor& c) {
                      QL_META_ELEMENT e;
                      // The column numbers follow the select list above and must change together
                      // with it. The dataset and tile numbers are not selected, so the caller has
                      // to know them from its own condition.
                      e.m_nID = IntAt(c, 1);
                      e.m_nLevel = IntAt(c, 2);
                      e.m_nParent = IntAt(c, 3);
                      e.m_nChild = IntAt(c, 4);
                      e.m_nPrevious = IntAt(c, 5);
                      e.m_nNext = IntAt(c, 6);
                      e.m_strName = TextAt(c, 7);
                      e.m_strValue = TextAt(c, 8);
                      elements.Add(e);
                  });
}

bool QlSqlMetadata::IsMetadataExist(int datasetID)
{
    QlODBCConnection* connection = StoreConnection(true);
    // The query goes to the register of the current dataset's kind, so a current dataset is
    // required even though the number to look for is passed in.
    if (!connection || !m_pCurDataset)
        return false;
    Params id = {PInt(datasetID)};
    // One row for any tile is enough. The register is asked, not the element table, and a failed
    // query (-1) reads as not existing.
    return Count(connection, std::string("Select count(*) from ") + RegisterTable().Cstr() + " where VnDatasetID = ?",
                 id, kMsgElements) > 0;
}

bool QlSqlMetadata::DeleteMetadata(QlString dataset, int tile)
{
    // InitDataset has to succeed first, because the statements below take the dataset and tile
    // numbers from the members it leaves behind.
    if (!StoreConnection(true) || !InitDataset(dataset, tile))
        return false;
    QlODBCConnection* connection = Store()->GetConnection();
    Params rows = {PInt(m_nCurDatasetID), PInt(m_nCurTileID)};
    Params reg = {PInt(m_nCurDatasetID), PInt(m_nCurTileID)};
    // The elements go first, and the register row only if that worked. After a failure the row is
    // still there, so IsMetadataExist keeps reporting the dataset and the deletion can be
    // repeated.
    return Run(connection, std::string("delete from ") + ElementTable().Cstr() + " where VnRID = ? and VnTileID = ?",
               rows, kMsgDeleteMetadata) &&
           Run(connection,
               std::string("delete from ") + RegisterTable().Cstr() + " where VnDatasetID = ? and VnTileID = ?", reg,
               kMsgDeleteMetadata);
}

// ---- Registers ---------------------------------------------------------------------

void QlSqlMetadata::UpdateRegister()
{
    if (!m_pCurDataset)
        return;
    // The state is noted before opening, so that only a dataset opened here is closed again at the
    // end.
    const bool wasOpen = m_pCurDataset->IsOpen() != 0;
    if (!wasOpen && !m_pCurDataset->Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return;
    }
    // Topology datasets are kept in the vector register. A dataset that is neither of these nor a
    // raster is left without a register row.
    if (m_pCurDataset->IsVector() || m_pCurDataset->IsTopoDataset())
        UpdateVectorRegister();
    else if (m_pCurDataset->IsRaster())
        UpdateRasterRegister();
    // A dataset the caller had opened stays open.
    if (!wasOpen)
        m_pCurDataset->Close();
}

void QlSqlMetadata::WriteRegister(const std::string& table, const std::string& insertColumns,
                                  const std::string& updateSet, Params& values, int logId)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return;
    // The row is identified by the current dataset and tile, which must be set before the call;
    // values holds only the other columns.
    Params key = {PInt(m_nCurDatasetID), PInt(m_nCurTileID)};
    const int n = Count(connection, "Select count(*) from " + table + " where VnDatasetID = ? and  VnTileID = ?", key,
                        logId);
    // With a failed count it is unknown whether the row exists, and an insert could double it, so
    // nothing is written.
    if (n < 0)
        return;
    std::string sql;
    // The two keys come first in an insert and last in an update, to match where their markers
    // stand. The vector register passes 12 values, so its insert gets 14 markers. The list is
    // changed in place and cannot be used for a second write.
    if (n == 0) {
        std::string markers = "?, ?";
        for (size_t i = 0; i < values.size(); ++i)
            markers += ", ?";
        sql = "Insert into " + table + insertColumns + " values(" + markers + ")";
        values.insert(values.begin(), {PInt(m_nCurDatasetID), PInt(m_nCurTileID)});
    } else {
        sql = "Update " + table + " set " + updateSet + " where VnDatasetID = ? and VnTileID = ?";
        values.push_back(PInt(m_nCurDatasetID));
        values.push_back(PInt(m_nCurTileID));
    }
    Run(connection, sql, values, logId);
}

void QlSqlMetadata::UpdateVectorRegister()
{
    QlDataset& dataset = *m_pCurDataset;
    // The current dataset may be a topology dataset that is not a QlDatasetVector. The pointer is
    // then null, and the row gets a count of 0 and no field information.
    auto* vector = dynamic_cast<QlDatasetVector*>(&dataset);
    const QlRect2D& b = dataset.GetBounds();
    Params values = {PText(Fit(dataset.GetName(), 64, "VnDatasetName")),
                     PText(Fit(dataset.GetTableName(), 64, "VnTableName")),
                     PInt(static_cast<int>(dataset.GetType())),
                     PInt(vector ? vector->GetObjectCount() : 0),
                     PDouble(b.left),
                     PDouble(b.right),
                     PDouble(b.top),
                     PDouble(b.bottom),
                     PText(Fit(vector ? FieldInfoText(*vector) : QlString(), kFieldInfoChars, "VnFieldInfos")),
                     PText(Fit(dataset.GetSchema(), kCreatorChars, "VnCreator")),
                     PTimeOf(dataset.GetDateCreated()),
                     PTimeOf(dataset.GetDateLastUpdated())};
    // The empty column list makes the insert follow the table's own column order: the two keys,
    // then the values as listed above. Their order must also match the markers of the update text.
    WriteRegister(m_strVectorRegTable.Cstr(), "",
                  "VnDatasetName=?, VnTableName=?, VnDatasetType =?, VnRecordCount=?,VnLeft=?,VnRight=?,VnTop=?,"
                  "VnBottom=?, VnFieldInfos=?, VnCreator =?,VnCreateTime =?, VnLastUpdateTime =? ",
                  values, kMsgVectorRegister);
}

void QlSqlMetadata::UpdateRasterRegister()
{
    // The row needs the pixel format, size and no-value of the raster class, so a dataset of
    // another class is not registered.
    auto* raster = dynamic_cast<QlDatasetRaster*>(m_pCurDataset);
    if (!raster)
        return;
    const QlRect2D& b = raster->GetBounds();
    Params values = {PText(Fit(raster->GetName(), 64, "VnDatasetName")),
                     PText(Fit(raster->GetTableName(), 64, "VnTableName")),
                     PInt(static_cast<int>(raster->GetType())),
                     PInt(static_cast<int>(raster->GetPixelFormat())),
                     PDouble(b.left),
                     PDouble(b.right),
                     PDouble(b.top),
                     PDouble(b.bottom),
                     PInt(ODBCRasterSql::NoValueInt(raster->GetNoValue())),
                     PInt(raster->GetWidth()),
                     PInt(raster->GetHeight()),
                     PText(Fit(raster->GetSchema(), kCreatorChars, "VnCreator")),
                     PTimeOf(raster->GetDateCreated())};
    // Both column texts must keep the order of the 13 values above. The insert text also names the
    // two key columns in front, which makes 15.
    WriteRegister(m_strRasterRegTable.Cstr(),
                  "(VnDatasetID, VnTileID, VnDatasetName, VnTableName, VnDatasetType, VnPixelFormat, VnLeft,VnRight,"
                  "VnTop,VnBottom,VnNovalue,VnWidth, VnHeight, VnCreator, VnCreateTime)",
                  "VnDatasetName=?, VnTableName=?, VnDatasetType =?, VnPixelFormat=?,VnLeft=?,VnRight=?,VnTop=?,"
                  "VnBottom=?, VnNovalue=?, VnWidth=?, VnHeight=?,VnCreator =?,VnCreateTime =? ",
                  values, kMsgRasterRegister);
}

bool QlSqlMetadata::RefreshDatasource()
{
    if (!StoreConnection(true))
        return false;
    // The two registers are refreshed independently: trouble with one does not stop the other, and
    // neither result changes the value returned.
    RefreshVectorRegister();
    RefreshRasterRegister();
    return true;
}

bool QlSqlMetadata::RefreshVectorRegister() { return RefreshRegister(true); }
bool QlSqlMetadata::RefreshRasterRegister() { return RefreshRegister(false); }

bool QlSqlMetadata::RefreshRegister(bool vector)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    const std::string elements = (vector ? m_strVectorTable : m_strRasterTable).Cstr();
    const std::string reg = (vector ? m_strVectorRegTable : m_strRasterRegTable).Cstr();
    // The register row of every dataset and tile with elements is written
    // again; those of datasets the source no longer has go with their
    // elements.
    std::vector<std::pair<int, int>> stored;
    Params none;
    const int logId = vector ? kMsgRefreshVector : kMsgRefreshRaster;
    // The element table decides what is refreshed, so a dataset without any element gets no row
    // here. The pairs are collected before any work starts, since the loop deletes from the table
    // being read.
    if (!Select(connection, "Select distinct VNRID, VnTileID from " + elements + " order by VNRID, VnTileID", none,
                logId, [&](QlODBCCursor& c) { stored.emplace_back(IntAt(c, 1), IntAt(c, 2)); }))
        return false;
    // Sets the kind that goes with the chosen tables before the current dataset is changed in the
    // loop.
    m_nVector = vector ? 1 : 0;
    for (const auto& row : stored) {
        QlDataset* dataset = FindSourceDataset(row.first, vector);
        if (!dataset) {
            // The deletion covers all tiles of the dataset. If dataset 12 is gone and had tiles 0
            // and 1, the first pair removes everything and the second finds nothing left.
            Params rows = {PInt(row.first)};
            Params regRows = {PInt(row.first)};
            Run(connection, "Delete from " + elements + " where VnRID = ?", rows, logId);
            Run(connection, "Delete from " + reg + " where VnDatasetID = ?", regRows, logId);
            continue;
        }
        // UpdateRegister and WriteRegister take their dataset and keys from these members. After
        // the loop they still describe the last dataset refreshed, not the one that was current
        // before the call.
        m_pCurDataset = dataset;
        m_nCurDatasetID = row.first;
        m_nCurTileID = row.second;
        UpdateRegister();
    }
    return true;
}

// ---- Register queries --------------------------------------------------------------

std::string QlSqlMetadata::BuildQueryFilterSQL(const QlArray<QlString>& names, const QlArray<QlString>& values,
                                               unsigned char fuzzy, Params& params) const
{
    // An empty text tells the caller that there is nothing to search for, either because the query
    // mode is neither vector nor raster or because no names were given.
    if ((m_nQueryMode != QueryVector && m_nQueryMode != QueryRaster) || names.GetSize() == 0)
        return std::string();
    // Each name and value pair becomes its own subquery on the element table, and the subqueries
    // are joined on dataset and tile. A hit must therefore satisfy all pairs within one tile,
    // though by different element rows.
    const std::string table = (m_nQueryMode == QueryVector ? m_strVectorTable : m_strRasterTable).Cstr();
    std::string from, where;
    for (int i = 0; i < names.GetSize(); ++i) {
        char alias[32];
        std::snprintf(alias, sizeof alias, "tab_%d", i);
        if (i)
            from += ", ";
        from += std::string("(Select VnRID, VnTileID from ") + table + " where VnEName = ? and VnEValue " +
                (fuzzy ? "like ? escape '!'" : "= ?") + ") " + alias;
        // The name is cut to the stored width, so that an overlong name still equals its shortened
        // form in the table. The two values are added in the order of their markers; the join
        // conditions add none.
        params.push_back(PText(Fit(names[i], kNameChars, "VnENAME")));
        params.push_back(PText(fuzzy ? "%" + LikeLiteral(values[i].Cstr()) + "%" : std::string(values[i].Cstr())));
        // The first subquery has nothing to join with. The second adds "tab_0.VnRID=tab_1.VnRID
        // and tab_0.VnTileID=tab_1.VnTileID", and from the third on the condition starts with
        // "and".
        if (i) {
            char join[96];
            // The fixed text takes 60 characters and each of the two numbers at most ten, so the
            // condition fits the buffer.
            std::snprintf(join, sizeof join, "%stab_0.VnRID=tab_%d.VnRID and tab_0.VnTileID=tab_%d.VnTileID ",
                          i > 1 ? "and " : "", i, i);
            where += join;
        }
    }
    std::string sql = "Select tab_0.VnRID, tab_0.VnTileID From " + from;
    if (!where.empty())
        sql += " Where " + where;
    return sql;
}

bool QlSqlMetadata::QueryDTsWithFilterSub(QlArray<QlString> names, QlArray<QlString> values, QlDatasetTierNames& out,
                                          unsigned char fuzzy)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    // Names and values are paired by index, so lists of different length are refused before the
    // query is built.
    if (names.GetSize() != values.GetSize()) {
        QL_LOG(LogError, kMsgMissing);
        return false;
    }
    out.RemoveAll();
    Params params;
    const std::string sql = BuildQueryFilterSQL(names, values, fuzzy, params);
    // Nothing to search for is a success with an empty list, not an error.
    if (sql.empty())
        return true;
    std::vector<std::pair<int, int>> rows;
    if (!Select(connection, sql, params, kMsgFilterQuery,
                [&](QlODBCCursor& c) { rows.emplace_back(IntAt(c, 1), IntAt(c, 2)); }))
        return false;
    const bool vector = m_nQueryMode == QueryVector;
    for (const auto& row : rows) {
        QlDataset* dataset = FindSourceDataset(row.first, vector);
        if (!dataset)
            continue;
        const QlString name = dataset->GetName();
        // The join can return the same dataset and tile more than once: two matching rows in the
        // first subquery and three in the second give six. Only the first is listed, with dataset
        // names compared without regard to case.
        bool listed = false;
        for (int i = 0; i < out.GetSize() && !listed; ++i)
            listed = out[i].m_nTileID == row.second && out[i].m_strDatasetName.CompareNoCase(name) == 0;
        if (!listed) {
            QL_DATASET_TIER_NAME hit;
            hit.m_strDatasetName = name;
            hit.m_nTileID = row.second;
            out.Add(hit);
        }
    }
    return true;
}

std::string QlSqlMetadata::BuildQueryBoundsSQL(const QlRect2D& bounds, Params& params) const
{
    if (m_nQueryMode != QueryVector && m_nQueryMode != QueryRaster)
        return std::string();
    // The values are replaced, not appended, and stand in the order of the markers: right, bottom,
    // left, top. Each edge of the stored box is compared with the opposite edge of the searched
    // one.
    params = {PDouble(bounds.right), PDouble(bounds.bottom), PDouble(bounds.left), PDouble(bounds.top)};
    // This finds boxes that overlap or touch, with top as the larger y. For a search from 0 to 10
    // both ways, a box with left 8, right 20, bottom 5 and top 15 is found, as 8 <= 10, 15 >= 0,
    // 20 >= 0 and 5 <= 10. With left 11 it would not be.
    return std::string("Select VnDatasetID, VnTileID from ") +
           (m_nQueryMode == QueryVector ? m_strVectorRegTable : m_strRasterRegTable).Cstr() +
           " where VnLeft <= ? AND VnTop >= ? AND VnRight >= ? AND VnBottom <= ? ";
}

bool QlSqlMetadata::QueryDTsWithBoundsSub(QlRect2D bounds, QlDatasetTierNames& out)
{
    QlODBCConnection* connection = StoreConnection(true);
    if (!connection)
        return false;
    out.RemoveAll();
    Params params;
    const std::string sql = BuildQueryBoundsSQL(bounds, params);
    if (sql.empty())
        return true;
    std::vector<std::pair<int, int>> rows;
    if (!Select(connection, sql, params, kMsgBoundsQuery,
                [&](QlODBCCursor& c) { rows.emplace_back(IntAt(c, 1), IntAt(c, 2)); }))
        return false;
    // The rows come from the register, where WriteRegister updates an existing dataset and tile
    // instead of adding a second row, so no check for repeats is made as in the filter query.
    // Datasets the source no longer has are left out.
    for (const auto& row : rows)
        if (QlDataset* dataset = FindSourceDataset(row.first, m_nQueryMode == QueryVector)) {
            QL_DATASET_TIER_NAME hit;
            hit.m_strDatasetName = dataset->GetName();
            hit.m_nTileID = row.second;
            out.Add(hit);
        }
    return true;
}

}  // namespace Qel
