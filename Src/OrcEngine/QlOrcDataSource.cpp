// The Oracle data source: connecting, opening and closing, the data source
// record, and the link tables of an expanded open.
#include "OrcEngine/QlOrcDataSource.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlTextCodec.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVector.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <cstring>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgConnectFailed = 24044;
const int kMsgSystemTablesMissing = 29749;
const int kMsgReadInfoFailed = 30077;
const int kMsgRegister50Failed = 29520;
const int kMsgRegister51Failed = 29521;
const int kMsgSaveInfoFailed = 24364;
const int kMsgSchemaNotIdentifier = 39810;
const int kMsgBadCoordSys = 39811;
const int kMsgDescriptionTooLong = 39812;
const int kMsgLinkNameSkipped = 39813;

// The charset of the connection's texts.
const int kServerCharset = QlTextCodec::GB2312Charset;
// The widest description the record's column holds, in bytes.
const int kDescriptionBytes = 255;
// Link-table names are fetched this many at a time.
const int kLinkBatch = 128;
// A catalogue name's slot: all_tables gives up to 128 characters.
const int kNameSlot = 129;
// The longest coordinate-system record read back.
const int kProjectInfoBytes = 65536;

// Plain range tests, because the library's character functions depend on the locale and could let
// through letters outside ASCII.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The user numbers start at -1, meaning none known, and the temporary-table bits at 0, meaning all
// free.
QlOrcDataSource::QlOrcDataSource()
    : m_nOracleUserID(-1), m_pConnection(nullptr), m_nLoggedUserID(-1), m_bConnected(0), m_tempTables{}
{
    m_connection.m_nEngineType = QlEngineTypes::TavPlusOracle;
    // These version values stand until ReadInfo replaces them; for a table without a row, they are
    // what SetDataSourceInfo writes.
    m_nVersion = 50;
    m_nMinorVersion = 52;
    m_nVersionDate = 20070425;
}

// Through Close, destroying an open data source may still save its record and commit.
QlOrcDataSource::~QlOrcDataSource() { Close(); }

bool QlOrcDataSource::IsOracleIdentifier(const QlString& name)
{
    const char* s = name.Cstr();
    const int n = name.GetLength();
    // The length is tested first, so s[0] is looked at only when there is a character. "A_1$"
    // passes; "1A", "_A" and a quoted name do not.
    if (n < 1 || n > MaxNameLength || !IsAsciiLetter(s[0]))
        return false;
    for (int i = 1; i < n; ++i)
        if (!IsAsciiLetter(s[i]) && !IsAsciiDigit(s[i]) && s[i] != '_' && s[i] != '$' && s[i] != '#')
            return false;
    return true;
}

bool QlOrcDataSource::IsTierTableName(const QlString& name)
{
    QlString tail = name.Right(5);
    tail.TrimRight(" 123456789");
    return tail.CompareNoCase("Tier") == 0;
}

// The single place where the connection is freed. The pointer is cleared, so a second call does
// nothing and GetConnection gives null.
void QlOrcDataSource::DropConnection()
{
    if (m_pConnection) {
        m_pConnection->Disconnect();
        delete m_pConnection;
        m_pConnection = nullptr;
    }
    m_bConnected = 0;
}

// Closes first, which also deletes the listed datasets; a reconnect that has to keep them goes to
// ConnectPool directly.
unsigned char QlOrcDataSource::Connect(const QlString& server, const QlString& user, const QlString& password,
                                       int poolMin, int poolMax, int poolIncrement)
{
    Close();
    return ConnectPool(server, user, password, poolMin, poolMax, poolIncrement);
}

unsigned char QlOrcDataSource::ConnectPool(const QlString& server, const QlString& user, const QlString& password,
                                           int poolMin, int poolMax, int poolIncrement)
{
    // The schema enters the statements as a name: only an identifier does.
    if (!IsOracleIdentifier(GetSchema())) {
        QL_LOG(LogError, kMsgSchemaNotIdentifier);
        QL_LOG(LogError, kMsgConnectFailed);
        return 0;
    }
    // An existing connection object is used again, so on success a reconnect leaves the pointer
    // the datasets share unchanged.
    if (!m_pConnection)
        m_pConnection = new QlOCIConnection;
    m_pConnection->Connect(server.Cstr(), user.Cstr(), password.Cstr(), poolMin, poolMax, poolIncrement);
    m_bConnected = m_pConnection->IsConnected();
    if (!m_bConnected) {
        DropConnection();
        QL_LOG(LogError, kMsgConnectFailed);
        return 0;
    }
    QlOCICursor cursor(m_pConnection);
    int32_t uid = 0;
    // The user's number is not essential: when the query fails, m_nOracleUserID keeps its former
    // value and the connection still counts as made.
    try {
        cursor.Open();
        cursor.Prepare("select uid from dual");
        cursor.DefineByPos(1, &uid, 4, nullptr, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        m_nOracleUserID = uid;
    } catch (QlException&) {
        cursor.Close();
    }
    return m_bConnected;
}

// Gives -1 on failure, to tell it apart from a count of 0. Open tests for less than 1, so there a
// failed count is treated like a missing table.
long QlOrcDataSource::CountTables(const QlString& owner, const QlString& table)
{
    if (!m_pConnection)
        return -1;
    QlString o = owner, t = table;
    // The catalogue keeps unquoted names in upper case, and the comparison in the statement is
    // exact.
    o.MakeUpper();
    t.MakeUpper();
    short none = 0;
    QlArray<QlOCIBind> binds;
    // The binds point into the local strings, which therefore have to outlive the statement; the
    // extra byte is the terminating zero that SQLT_STR expects.
    binds.Add(QlOCIBind(none, SQLT_STR, 1, o.GetLength() + 1, nullptr, const_cast<char*>(o.Cstr()), "owner"));
    binds.Add(QlOCIBind(none, SQLT_STR, 2, t.GetLength() + 1, nullptr, const_cast<char*>(t.Cstr()), "table_name"));
    bool failed = false;
    const unsigned int n = m_pConnection->ExecStatCount(
        "select count(*) from all_tables where owner = :owner and table_name = :table_name", binds, __FILE__,
        __LINE__, &failed);
    return failed ? -1 : static_cast<long>(n);
}

// The order matters: connect, check the system tables, read the record, bring the schema up to
// date, read the registers, and last list the link tables.
unsigned char QlOrcDataSource::Open()
{
    if (m_bOpen)
        Close();
    // This success leaves m_bOpen unset, so a true answer alone does not mean that the data source
    // is open.
    if (!m_connection.m_bAutoConnect)
        return 1;
    if (!Connect(m_connection.m_strServer, m_connection.m_strUser, m_connection.m_strPassword,
                 m_connection.m_nPoolMinConnections, m_connection.m_nPoolMaxConnections,
                 m_connection.m_nPoolIncrement)) {
        m_bOpen = 0;
        QL_LOG(LogError, kMsgConnectFailed);
        return 0;
    }
    const QlString schema = GetSchema();
    const long registers = CountTables(schema, "VNREGISTER");
    const long info = CountTables(schema, "VNDATASOURCEINFO");
    const long images = CountTables(schema, "VNIMGREGISTER");
    // An expanded open does without the system tables; whether the registers are read then depends
    // on the information table alone.
    if (!m_connection.m_bExpandOpen && (registers < 1 || info < 1 || images < 1)) {
        QL_LOG(LogError, kMsgSystemTablesMissing);
        return 0;
    }
    if (info >= 1) {
        if (!ReadInfo()) {
            QL_LOG(LogError, kMsgReadInfoFailed);
            return 0;
        }
        U_UpdatetoQel();
        // A register read that fails part-way takes back what it listed.
        const int listed = m_datasets.GetSize();
        // Deletes from the end down to the former size, so datasets listed before this read stay
        // and the indices still to be visited do not move.
        auto dropListed = [this, listed]() {
            for (int i = m_datasets.GetSize() - 1; i >= listed; --i) {
                delete m_datasets[i];
                m_datasets.RemoveAt(i);
            }
        };
        // Only versions below 50 take the first pair of readers; version 50 itself is already read
        // by the second pair.
        if (GetVersion() < 50) {
            if (!OpenRegister50() || !OpenImgRegister50()) {
                dropListed();
                QL_LOG(LogError, kMsgRegister50Failed);
                return 0;
            }
        } else if (!OpenRegister51() || !OpenImgRegister51()) {
            dropListed();
            QL_LOG(LogError, kMsgRegister51Failed);
            return 0;
        }
    }
    // This comes after the registers because NameInUse must already see the registered datasets;
    // otherwise their tables would be listed a second time as link tables.
    if (m_connection.m_bExpandOpen)
        ListLinkTables();
    // The reads end their transaction: the server keeps no lock for them.
    m_pConnection->TransCommit();
    // Set last, so that after a failed Open a Close saves and commits nothing and just drops the
    // connection.
    m_bOpen = 1;
    return 1;
}

// A dataset's own table or name answers 2 at once. A match on a tier or sub-dataset is only noted
// as 1 and the walk goes on, since a later dataset may own the name itself.
int QlOrcDataSource::NameInUse(const QlString& name) const
{
    int found = 0;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets[i];
        if (!dataset)
            continue;
        if (dataset->GetTableName().CompareNoCase(name) == 0 || dataset->GetName().CompareNoCase(name) == 0)
            return 2;
        if (dataset->IsRaster()) {
            QlArray<QlDataset*>& tiers = static_cast<QlDatasetRaster*>(dataset)->GetPyramidDatasets();
            for (int j = 0; j < tiers.GetSize(); ++j)
                if (tiers[j] && (tiers[j]->GetTableName().CompareNoCase(name) == 0 ||
                                 tiers[j]->GetName().CompareNoCase(name) == 0))
                    found = 1;
        } else if (QlDatasetVector* vector = dynamic_cast<QlDatasetVector*>(dataset)) {
            const QlSubDtArray& subs = vector->GetSubDatasets();
            for (int j = 0; j < subs.GetSize(); ++j) {
                QlDatasetVector* sub = subs[j];
                if (sub && (sub->GetTableName().CompareNoCase(name) == 0 || sub->GetName().CompareNoCase(name) == 0))
                    found = 1;
            }
        }
    }
    return found;
}

// Counts the tables, then fetches their names in batches and lists those not yet known. Errors are
// not reported to the caller: what was listed before a failure stays.
void QlOrcDataSource::ListLinkTables()
{
    const QlString schema = GetSchema();
    QlString owner = schema;
    short none = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(none, SQLT_STR, 1, owner.GetLength() + 1, nullptr, const_cast<char*>(owner.Cstr()), "owner"));
    bool failed = false;
    long left = static_cast<long>(m_pConnection->ExecStatCount(
        "Select Count(*) from all_tables where owner = :owner", binds, __FILE__, __LINE__, &failed));
    if (failed || left <= 0)
        return;
    // The batch shrinks with what is left: 300 tables are fetched as 128, 128 and 44, and then a
    // batch of 0 ends the loop.
    long batch = left < kLinkBatch ? left : kLinkBatch;
    // Sized for the largest batch, because the define keeps pointing at this buffer and each fetch
    // overwrites it.
    std::vector<char> names(static_cast<size_t>(kLinkBatch) * kNameSlot, 0);
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare("select Table_name from all_tables where owner = :owner");
        cursor.Bind(binds);
        OCIDefine* define = nullptr;
        cursor.DefineByPos(1, define, names.data(), kNameSlot, nullptr, SQLT_STR);
        // Tells OCI to step 129 bytes from one row to the next, so row 2 starts at byte 258. The
        // read loop below computes the same offsets.
        OCIDefineArrayOfStruct(define, m_pConnection->m_pError, kNameSlot, 0, 0, 0);
        unsigned int seen = 0;
        bool more = true;
        // Running out of rows comes as an exception, but the rows that did arrive are in the
        // buffer. So only the flag is set, and the loop below still handles them before it stops.
        try {
            cursor.Execute(static_cast<int>(batch), __FILE__, __LINE__);
        } catch (QlCursorDataException&) {
            more = false;  // fewer rows than counted
        }
        for (;;) {
            // The row count runs over all fetches, so the new rows are those beyond seen: with a
            // total of 300 and 256 seen, r goes from 0 to 43.
            const unsigned int total = cursor.GetRowCount();
            for (unsigned int r = 0; r + seen < total && r < static_cast<unsigned int>(batch); ++r) {
                const QlString name(&names[static_cast<size_t>(r) * kNameSlot]);
                // Tables with the "vn" prefix and those recognised as pyramid tiers are not
                // offered as link tables.
                if (name.Left(2).CompareNoCase("vn") == 0 || IsTierTableName(name))
                    continue;
                // Table names are put into statements as text, so a name that would need quotes is
                // logged and left out.
                if (!IsOracleIdentifier(name)) {
                    QL_LOG_TEXT(LogInfo, kMsgLinkNameSkipped, name);
                    continue;
                }
                // Either answer, 1 or 2, keeps the table out. Link tables added in this loop count
                // too, so names differing only in case are listed once.
                if (NameInUse(name))
                    continue;
                m_datasets.Add(new QlOrcDatasetVector(this, name, name, QlDataset::LinkTable));
            }
            seen = total;
            left -= batch;
            batch = left < kLinkBatch ? left : kLinkBatch;
            if (!more || batch <= 0)
                break;
            try {
                cursor.Fetch(static_cast<int>(batch));
            } catch (QlCursorDataException&) {
                more = false;
            }
        }
    } catch (QlException&) {
    }
    cursor.Close();
}

unsigned char QlOrcDataSource::Connect()
{
    if (!m_bOpen) {
        // Open would return at once without connecting if the flag were off; it is set for this
        // call only and then put back, whatever the result.
        const unsigned char autoConnect = m_connection.m_bAutoConnect;
        m_connection.m_bAutoConnect = 1;
        const unsigned char result = Open();
        m_connection.m_bAutoConnect = autoConnect;
        return result;
    }
    // Goes past Close on purpose, so the listed datasets survive the reconnect.
    return ConnectPool(m_connection.m_strServer, m_connection.m_strUser, m_connection.m_strPassword,
                       m_connection.m_nPoolMinConnections, m_connection.m_nPoolMaxConnections,
                       m_connection.m_nPoolIncrement);
}

// Asks the server itself; m_bConnected only tells how the last connection attempt ended.
unsigned char QlOrcDataSource::IsConnected()
{
    if (!m_pConnection)
        return 0;
    return m_pConnection->ExecStatCount("select 1 from dual", __FILE__, __LINE__) > 0;
}

// Everything that needs the server comes before DropConnection: saving the record, closing the
// datasets, committing.
void QlOrcDataSource::Close()
{
    if (m_bOpen) {
        // The result is not looked at, so a failed save does not keep the data source from
        // closing.
        if (m_bModified)
            SaveInfo();
        for (int i = 0; i < m_datasets.GetSize(); ++i) {
            if (QlDataset* dataset = m_datasets[i]) {
                dataset->Close();
                delete dataset;
            }
        }
        // The list is emptied before Commit, which goes through the vector datasets to clear their
        // bits; the objects are already deleted here.
        m_datasets.RemoveAll();
        // What is pending is kept, as a logoff from the server keeps it: an
        // open transaction of a transacted data source through Commit.
        if (m_bConnected && m_pConnection) {
            if (m_connection.m_bTransacted && m_bTransStarted)
                Commit();
            else
                m_pConnection->TransCommit();
        }
    }
    // Outside the test for m_bOpen, so the connection that a failed Open left up is released as
    // well.
    DropConnection();
    m_bOpen = 0;
    m_bTransStarted = 0;
}

// The row is fetched into locals first; the members change only once it has arrived, so a failed
// read leaves them as they were.
unsigned char QlOrcDataSource::ReadInfo()
{
    if (!m_pConnection)
        return 0;
    QlString sql;
    sql.Format("SELECT VNVERSION,VnMinorVersion,VNCOORDSYS, VNCOORDUNIT, VNDISTANCEUNIT,VNDSDESCRIPTION,VnProjectinfo,"
               "VnVersionDate FROM %s.VnDataSourceInfo",
               GetSchema().Cstr());
    int32_t version = 0, minor = 0, type = 0, unit = 0, distUnit = 0, date = 0;
    short versionInd = 0, minorInd = 0, typeInd = 0, unitInd = 0, distInd = 0, dateInd = 0;
    // Room for 4000 bytes and the terminating zero.
    std::vector<char> description(4001, 0);
    short descriptionInd = 0;
    // SQLT_LVB puts a 4-byte length before the data, hence the 4 bytes on top of the limit.
    std::vector<unsigned char> info(4 + kProjectInfoBytes, 0);
    short infoInd = 0;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &version, 4, &versionInd, SQLT_INT);
        cursor.DefineByPos(2, &minor, 4, &minorInd, SQLT_INT);
        cursor.DefineByPos(3, &type, 4, &typeInd, SQLT_INT);
        cursor.DefineByPos(4, &unit, 4, &unitInd, SQLT_INT);
        cursor.DefineByPos(5, &distUnit, 4, &distInd, SQLT_INT);
        cursor.DefineByPos(6, description.data(), static_cast<int>(description.size()), &descriptionInd, SQLT_STR);
        cursor.DefineByPos(7, info.data(), static_cast<int>(info.size()), &infoInd, SQLT_LVB);
        cursor.DefineByPos(8, &date, 4, &dateInd, SQLT_INT);
        try {
            cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlCursorDataException& e) {
            // No row: the record keeps its defaults until SaveInfo writes one.
            cursor.Close();
            // 1403 is Oracle's "no data found". An empty table counts as a successful read; other
            // data errors make the read fail.
            if (e.GetErrorInfo().m_nErrorCode == 1403) {
                m_bModified = 0;
                return 1;
            }
            return 0;
        }
    } catch (QlException&) {
        cursor.Close();
        return 0;
    }
    cursor.Close();
    // A negative indicator means null, read as 0. In Open, a null version therefore falls under
    // the layout before 50.
    m_nVersion = versionInd < 0 ? 0 : version;
    m_nMinorVersion = minorInd < 0 ? 0 : minor;
    m_nVersionDate = dateInd < 0 ? 0 : date;
    m_strDescription = QlString();
    // Only an indicator of 0 means a complete value: negative is null and positive is cut short,
    // and both leave the description empty.
    if (descriptionInd == 0) {
        QlString text(description.data());
        text.SetCharset(kServerCharset);
        // When the conversion fails, the bytes are kept as they came instead of losing the
        // description.
        if (text.ChangeCharset(QlTextCodec::DefaultCharset))
            m_strDescription = text;
        else
            m_strDescription = QlString(description.data());
    }
    // -1 lies outside 0 to 2, so a null type is not applied by itself and kindOf turns it into
    // projected.
    if (typeInd < 0)
        type = -1;
    uint32_t length = 0;
    std::memcpy(&length, info.data(), 4);
    auto kindOf = [](int32_t t) { return t >= 0 && t <= 2 ? static_cast<tagPJSpatialRefType>(t) : PJ_SPATIALREF_PROJECTED; };
    // A null record leaves only the type and unit columns to go by; a record with data is parsed;
    // one of length 0 changes nothing.
    if (infoInd < 0) {
        if (type >= 0 && type <= 2)
            m_prjCoordSys.SetSpatialRefType(static_cast<tagPJSpatialRefType>(type));
        if (unitInd == 0)
            m_prjCoordSys.SetUnit(unit);
        if (distInd == 0)
            m_prjCoordSys.SetDistUnit(distUnit);
    } else if (length > 0) {
        // A record its reader refuses leaves the default system in place.
        QlPrjCoordSys read;
        // Built in a separate object, so a parse that fails half-way cannot damage the current
        // system.
        read.SetSpatialRefType(kindOf(type));
        if (distInd == 0)
            read.SetDistUnit(distUnit);
        QlMemoryStream stream;
        // The data start behind the 4-byte length that was copied out above.
        stream.Open(QlStreamLoad, length, info.data() + 4);
        if (read.SetData(stream, 5))
            m_prjCoordSys = read;
        else
            QL_LOG(LogError, kMsgBadCoordSys);
        stream.Close();
    }
    m_bModified = 0;
    return 1;
}

// Modified datasets are saved only when the data source's own flag is set too. After a failure the
// flag stays, so the next save tries again.
unsigned char QlOrcDataSource::SaveInfo()
{
    if (!m_bModified)
        return 1;
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (m_datasets[i] && m_datasets[i]->IsModified())
            m_datasets[i]->SaveInfo();
    if (!SetDataSourceInfo()) {
        QL_LOG(LogError, kMsgSaveInfoFailed);
        return 0;
    }
    m_bModified = 0;
    return 1;
}

// Inserts the record or updates it, depending on whether the table has a row, and reads its values
// from the members ReadInfo fills.
unsigned char QlOrcDataSource::SetDataSourceInfo()
{
    if (!m_pConnection)
        return 0;
    // The connection's texts are GB18030; the column holds 255 bytes of them.
    QlString description = m_strDescription;
    // The conversion works on a copy and comes before the length test, because the limit is in
    // server bytes: 128 Chinese characters of two bytes make 256 and are refused, not cut.
    if (description.GetCharset() != kServerCharset)
        description.ChangeCharset(kServerCharset);
    if (description.GetLength() > kDescriptionBytes) {
        QL_LOG(LogError, kMsgDescriptionTooLong);
        return 0;
    }
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 1024);
    m_prjCoordSys.GetData(stream, 5);
    // The position after writing is the number of bytes written. A stream of 10 bytes gives a
    // buffer of 14 whose first 4 hold the 10, the form ReadInfo takes apart.
    const uint32_t streamLength = static_cast<uint32_t>(stream.GetPosition());
    std::vector<unsigned char> info(4 + streamLength, 0);
    std::memcpy(info.data(), &streamLength, 4);
    if (streamLength)
        std::memcpy(info.data() + 4, stream.GetData(), streamLength);
    stream.Close();

    const QlString schema = GetSchema();
    QlString count;
    count.Format("select count(*) from %s.VnDataSourceInfo", schema.Cstr());
    bool failed = false;
    const unsigned int rows = m_pConnection->ExecStatCount(count.Cstr(), __FILE__, __LINE__, &failed);
    // A failed count must not pass for 0, or a second row could be inserted.
    if (failed)
        return 0;
    QlString sql;
    // Both statements name the eight placeholders in the same order, so one set of positional
    // binds serves either; a column added to one has to be added at the same place in the other.
    if (rows == 0)
        sql.Format("insert into %s.VnDataSourceInfo (VnVersion,VnMinorVersion,VnCoordSys,VnCoordUnit,VnDistanceUnit,"
                   "VnDsDescription,VnProjectInfo,VnVersionDate) values(:VnVersion,:VnMinorVersion,:VnCoordSys,"
                   ":VnCoordUnit,:VnDistanceUnit,:VnDsDescription,:VnProjectInfo,:VnVersionDate)",
                   schema.Cstr());
    else
        sql.Format("Update %s.VnDataSourceInfo set VnVersion = :VnVersion,VnMinorVersion = :VnMinorVersion,"
                   "VnCoordSys = :VnCoordSys,VnCoordUnit = :VnCoordUnit,VnDistanceUnit = :VnDistanceUnit,"
                   "VnDsDescription = :VnDsDescription,VnProjectInfo = :VnProjectInfo,VnVersionDate = :VnVersionDate",
                   schema.Cstr());
    // The binds take addresses of 4-byte integers, so the values are copied into locals that live
    // until Execute.
    int32_t version = m_nVersion, minor = m_nMinorVersion, date = m_nVersionDate;
    int32_t type = m_prjCoordSys.GetSpatialRefType(), unit = m_prjCoordSys.GetUnit(),
            distUnit = m_prjCoordSys.GetDistUnit();
    // -1 writes a null: an empty description is stored that way, and so is an empty coordinate
    // stream, for which ReadInfo then goes by the type and unit columns.
    short present = 0, descriptionInd = description.IsEmpty() ? -1 : 0, infoInd = streamLength ? 0 : -1;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &version, 4, &present, SQLT_INT);
        cursor.BindByPos(2, &minor, 4, &present, SQLT_INT);
        cursor.BindByPos(3, &type, 4, &present, SQLT_INT);
        cursor.BindByPos(4, &unit, 4, &present, SQLT_INT);
        cursor.BindByPos(5, &distUnit, 4, &present, SQLT_INT);
        cursor.BindByPos(6, const_cast<char*>(description.Cstr()), description.GetLength() + 1, &descriptionInd,
                         SQLT_STR);
        cursor.BindByPos(7, info.data(), static_cast<int>(info.size()), &infoInd, SQLT_LVB);
        cursor.BindByPos(8, &date, 4, &present, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        return 0;
    }
    // Within a started transaction the write stays pending for Commit or Rollback. Otherwise it is
    // committed here, and a failed commit counts as a failed save, which keeps the modified flag
    // set.
    if (!m_bTransStarted && !m_pConnection->TransCommit())
        return 0;
    return 1;
}

}  // namespace Qel
