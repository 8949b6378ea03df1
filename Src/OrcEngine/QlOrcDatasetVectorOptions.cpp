// QlOrcDatasetVector: the option word's bits with their storage, added by
// RegisterOption and removed by UnRegisterOption.
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoTileDataset = 24330;
const int kMsgTilesRefused = 24443;
const int kMsgTilesNotPrepared = 24444;
const int kMsgNotRegistered = 24445;
const int kMsgVersionsNotDropped = 29319;
const int kMsgVersionsNotMade = 29756;
const int kMsgOptionRefused = 39863;
const int kMsgOptionKept = 39864;
const int kMsgTotalNotComputed = 39866;

// Values of single bits in the option word, so they can be or-ed together and tested apart. A bit
// that needs storage must also stand in kStorageOrder: RegisterOption would otherwise write it
// into the word without calling AddOptionStorage.
const int kLongTransactions = 0x20;
const int kLocking = 0x40;
const int kTimeSequence = 0x8;
const int kTotalSize = 0x10;
const int kLibraryTiles = 0x10000;
const int kDataVersions = 0x40000;

// The order in which RegisterOption adds the bits' storage.
const int kStorageOrder[] = {kLongTransactions, kLocking, kTimeSequence, kLibraryTiles, kTotalSize, kDataVersions};

// The abilities (HasAbility) the bits need.
const int kAbilityTiles = 2;
const int kAbilityLongTransactions = 4;
const int kAbilityTimeSequence = 5;
const int kAbilityLocking = 6;

// Upper case matters here: CountColumns compares these names as they stand with column_name, and
// Oracle keeps unquoted names in upper case. The mixed-case names in the Alter Table statements
// end up as these.
const char* const kCheckOutColumns[] = {"VNCHECKEDUSERID", "VNEDITSTATE"};
const char* const kLockColumns[] = {"VNLOCKEDUSERID"};

// The time-sequence columns: start, end, state, source record.
const char* const kSequenceStart = "VnSequenceStart";
const char* const kSequenceEnd = "VnSequenceEnd";
const char* const kSequenceState = "VnSequenceState";
const char* const kSequenceOrgID = "VnSequenceOrgID";

// The bind receives the address of value, so the caller's variable must live until the statement
// has run. The 4 is the size of an int32_t in bytes.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

}  // namespace

// Adds the storage of each requested bit that is not yet set, then records the whole request in
// the option word. An option that is already set counts as success and changes nothing.
unsigned char QlOrcDatasetVector::RegisterOption(int option)
{
    if (!GetConnection())
        return 0;
    RefreshOption();
    if (HasFlag(option))
        return 1;
    // Kept and put back after QueryFieldInfos, so that a successful registration leaves the
    // modified state as it found it.
    const unsigned char modified = m_bModified;
    // With option 0x60 and 0x40 already set, only 0x20 gets storage.
    for (int bit : kStorageOrder)
        if ((option & bit) && !HasFlag(bit) && !AddOptionStorage(bit))
            return 0;
    // Written after the storage steps: if one of them fails, the word does not claim storage that
    // was never made.
    if (!WriteOption(m_info.m_nOptions | option))
        return 0;
    QueryFieldInfos();
    m_bModified = modified;
    // The first child dataset of a network takes the same option, and its result becomes the
    // result of this call.
    if (GetType() == Network && m_subDatasets.GetSize() > 0)
        return m_subDatasets[0]->RegisterOption(option);
    return 1;
}

unsigned char QlOrcDatasetVector::ExecCommitted(const QlString& sql)
{
    // Inside an open transaction the last argument is 0 and the commit is left to that
    // transaction; outside it is 1. Oracle commits around DDL such as Alter Table by itself, so
    // the argument matters for the Update and Delete statements.
    return GetConnection()->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, InTrans() ? 0 : 1);
}

// Expects one bit at a time, as the loop in RegisterOption passes it. A return of 0 stops the
// registration before the option word is written; a bit without a case here needs no storage and
// succeeds.
unsigned char QlOrcDatasetVector::AddOptionStorage(int bit)
{
    const QlString schema = GetSchema();
    const char* s = schema.Cstr();
    const char* t = m_strTableName.Cstr();
    auto refused = [](int id) {
        QL_LOG(LogError, id);
        return static_cast<unsigned char>(0);
    };
    QlString sql;
    switch (bit) {
    case kLongTransactions:
    case kLocking: {
        const bool checkOut = bit == kLongTransactions;
        if (!HasAbility(checkOut ? kAbilityLongTransactions : kAbilityLocking))
            return refused(kMsgOptionRefused);
        // Columns that an earlier removal of the bit left stay as they are.
        const long present = checkOut ? CountColumns(kCheckOutColumns, 2) : CountColumns(kLockColumns, 1);
        // A negative count means that the query failed, so it is unknown whether the columns exist
        // and the table is left alone.
        if (present < 0)
            return 0;
        if (present == (checkOut ? 2 : 1))
            return 1;
        // The defaults mark a record as free: 0 for a check-out, -1 for a lock.
        // RemoveOptionStorage relies on them when it counts records with values above 0 and above
        // -1, so both places must change together.
        sql.Format(checkOut ? "Alter Table %s.%s Add(VnCheckedUserID int DEFAULT 0, VnEditState int DEFAULT 0)"
                            : "Alter Table %s.%s Add(VnLockedUserID int default -1 not NULL)",
                   s, t);
        return ExecCommitted(sql);
    }
    case kTimeSequence: {
        if (!HasAbility(kAbilityTimeSequence))
            return refused(kMsgOptionRefused);
        sql.Format("Alter Table %s.%s Add(%s Date DEFAULT SYSDATE ,%s Date DEFAULT "
                   "TO_DATE('9999-12-30','YYYY-MM-DD') ,%s int DEFAULT 0, %s int DEFAULT 0 )",
                   s, t, kSequenceStart, kSequenceEnd, kSequenceState, kSequenceOrgID);
        if (!ExecCommitted(sql))
            return 0;
        // The defaults serve later records; this sets the existing ones. The source record needs
        // the Update in any case, because a column default cannot refer to another column such as
        // VnID.
        sql.Format("Update %s.%s Set %s=SYSDATE,%s=TO_DATE('9999-12-30','YYYY-MM-DD'),%s=0,%s=VnID ", s, t,
                   kSequenceStart, kSequenceEnd, kSequenceState, kSequenceOrgID);
        if (!ExecCommitted(sql))
            return 0;
        // The suffix follows the table name directly: a table ROADS gets the indexes ROADSSS,
        // ROADSSE and ROADSST.
        const char* indexes[][2] = {{"SS", kSequenceStart}, {"SE", kSequenceEnd}, {"ST", kSequenceState}};
        for (const auto& index : indexes) {
            sql.Format("Create Index %s.%s%s on %s.%s(%s)", s, t, index[0], s, t, index[1]);
            if (!ExecCommitted(sql))
                return 0;
        }
        return 1;
    }
    case kLibraryTiles:
        if (!HasAbility(kAbilityTiles))
            return refused(kMsgTilesRefused);
        if (!QlOrcSpatialIndex(this).PrepareLib())
            return refused(kMsgTilesNotPrepared);
        return 1;
    case kTotalSize:
        // Recorded for lines and regions; for other types the bit alone.
        if (GetType() != Line && GetType() != Region)
            return 1;
        return HasGeometry() && RecordTotalGeometrySize();
    case kDataVersions:
        if (!QlOrcDatasetVectorVersion(this).RegisterOption(kDataVersions))
            return refused(kMsgVersionsNotMade);
        return 1;
    default:
        return 1;
    }
}

// Returns how many of the named columns the table has, or -1 when the query fails. The names are
// put into the SQL text between quotes, so they must be fixed names without quotes of their own;
// owner and table are bound.
long QlOrcDatasetVector::CountColumns(const char* const* columns, int count)
{
    QlString sql, owner = GetSchema(), table = m_strTableName, list;
    for (int i = 0; i < count; ++i)
        list += QlString(i ? ",'" : "'") + columns[i] + "'";
    sql.Format("select count(*) from all_tab_columns where owner=upper(:OWNER) and table_name=upper(:TNAME) and "
               "column_name in (%s)",
               list.Cstr());
    QlArray<QlOCIBind> binds;
    // SQLT_STR is a zero-terminated string, hence the extra byte in the length. The binds point
    // into the local strings, which outlive the query.
    binds.Add(QlOCIBind(0, SQLT_STR, 1, owner.GetLength() + 1, nullptr, const_cast<char*>(owner.Cstr()), "OWNER"));
    binds.Add(QlOCIBind(0, SQLT_STR, 2, table.GetLength() + 1, nullptr, const_cast<char*>(table.Cstr()), "TNAME"));
    bool failed = false;
    const unsigned int n = GetConnection()->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    return failed ? -1 : static_cast<long>(n);
}

// Reads every geometry in batches, adds up the sizes and stores the sum in the dataset's
// VnRegister row. Any failure returns 0, which keeps the total-size bit from being registered.
unsigned char QlOrcDatasetVector::RecordTotalGeometrySize()
{
    QlOCIConnection* connection = GetConnection();
    const QlString schema = GetSchema();
    // Limits the batch to 1 through 0x7fffffff: a count of 0 still fetches one row at a time, and
    // the cast to int cannot turn negative.
    const int batch = static_cast<int>(std::max(1u, std::min(GetOnceFetchCount(), 0x7fffffffu)));
    // Each value as large as the largest registered geometry, after its
    // 4-byte length.
    const int element = std::max(m_nMaxGeoSize, 1) + 4;
    // With a batch of 100 and a largest geometry of 1000 bytes, each element takes 1004 bytes and
    // the buffer 100400; value i starts at i * 1004.
    std::vector<unsigned char> values(static_cast<size_t>(batch) * static_cast<size_t>(element));
    std::vector<short> indicators(static_cast<size_t>(batch), 0);
    QlString sql;
    sql.Format("Select VnGeometry From %s.%s", schema.Cstr(), m_strTableName.Cstr());
    int64_t total = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, values.data(), element, indicators.data(), SQLT_LVB);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(batch, read, last);
            for (int i = 0; i < got; ++i) {
                // A negative indicator means a null geometry, whose length stays 0. Lengths of 100
                // and 250 and one null add 104 + 254 + 4 = 362.
                uint32_t length = 0;
                if (indicators[static_cast<size_t>(i)] >= 0)
                    std::copy_n(&values[static_cast<size_t>(i) * static_cast<size_t>(element)], 4,
                                reinterpret_cast<unsigned char*>(&length));
                total += 4 + static_cast<int64_t>(length);
            }
            read += got;
        }
        cursor.Close();
    } catch (QlException&) {
        // A geometry longer than the largest registered one is cut by the
        // fetch: no total rather than a short one.
        CheckError();
        cursor.Close();
        QL_LOG(LogError, kMsgTotalNotComputed);
        return 0;
    }
    // The sum is kept in 64 bits so that this test sees its true value; the bind below holds 32
    // bits, so 2147483647 is the largest total that can be stored.
    if (total > INT32_MAX) {
        QL_LOG(LogError, kMsgTotalNotComputed);
        return 0;
    }
    int32_t stored = static_cast<int32_t>(total), id = m_nID;
    sql.Format("Update %s.VnRegister Set VnTotalGeometrySize = :TGEO WHERE VNDatasetID=:DTID", schema.Cstr());
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, stored, "TGEO"));
    binds.Add(IntBind(2, id, "DTID"));
    return connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1);
}

// Replaces the whole word, so callers pass the old bits together with their change. The copy in
// m_info follows only after the update has succeeded, which keeps memory and table in step.
unsigned char QlOrcDatasetVector::WriteOption(int32_t option)
{
    QlString sql;
    sql.Format("Update %s.VnRegister set VnOption=:VnOption where VnDatasetID=:VnDatasetID", GetSchema().Cstr());
    int32_t word = option, id = m_nID;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, word, "VnOption"));
    binds.Add(IntBind(2, id, "VnDatasetID"));
    // Outside a transaction committed before and after, rolled back when it
    // fails.
    if (!GetConnection()->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1))
        return 0;
    m_info.m_nOptions = option;
    return 1;
}

// Takes the storage away first and clears the bit only if that worked, so a refused removal leaves
// the option registered. Clearing 0x20 from 0x60 writes 0x40. Unlike in RegisterOption, having
// nothing to do returns 0.
unsigned char QlOrcDatasetVector::UnRegisterOption(int option)
{
    if (!GetConnection())
        return 0;
    RefreshOption();
    if (!HasFlag(option)) {
        QL_LOG(LogInfo, kMsgNotRegistered);
        return 0;
    }
    const unsigned char modified = m_bModified;
    if (!RemoveOptionStorage(option) || !WriteOption(m_info.m_nOptions & ~option))
        return 0;
    QueryFieldInfos();
    m_bModified = modified;
    return 1;
}

// Expects a single bit, since the switch compares the whole value.
unsigned char QlOrcDatasetVector::RemoveOptionStorage(int option)
{
    const QlString schema = GetSchema();
    const char* s = schema.Cstr();
    const char* t = m_strTableName.Cstr();
    QlString sql;
    switch (option) {
    case kLongTransactions:
    case kLocking: {
        const bool checkOut = option == kLongTransactions;
        // Not while a record is checked out or locked.
        sql.Format(checkOut ? "Select Count(*) from %s.%s where VnCheckedUserID>0"
                            : "Select Count(*) from %s.%s where VnLockedUserID>-1",
                   s, t);
        bool failed = false;
        // A failed count refuses the removal just as a count above 0 does; the message is logged
        // only when records really hold the option.
        if (GetConnection()->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed) != 0 || failed) {
            if (!failed)
                QL_LOG(LogError, kMsgOptionKept);
            return 0;
        }
        for (const char* column : checkOut ? std::vector<const char*>{"VnCheckedUserID", "VnEditState"}
                                           : std::vector<const char*>{"VnLockedUserID"}) {
            sql.Format("Alter Table %s.%s Drop column %s", s, t, column);
            if (!ExecCommitted(sql))
                return 0;
        }
        return 1;
    }
    case kTimeSequence:
        // The records' history stays: the option is never removed.
        QL_LOG(LogError, kMsgOptionKept);
        return 0;
    case kLibraryTiles: {
        QlOrcDatasetVector* library = LibraryDataset();
        if (!library) {
            QL_LOG(LogError, kMsgNoTileDataset);
            return 0;
        }
        const QlString tiles = library->GetTableName();
        sql.Format("Delete from %s.VnRegister where VnDatasetID = %d", s, library->GetID());
        if (!ExecCommitted(sql))
            return 0;
        const char* statements[] = {"Truncate Table %s.%s", "Drop Table %s.%s", "Drop Sequence %s.vn_seq_%s",
                                    "Drop TABLE %s.vn_idx_%s"};
        // Each text takes the schema and then the tile table's name, so a new statement must have
        // the same two places in that order. For a tile table T the last two drop vn_seq_T and
        // vn_idx_T.
        for (const char* statement : statements) {
            sql.Format(statement, s, tiles.Cstr());
            if (!ExecCommitted(sql))
                return 0;
        }
        for (int i = 0; i < m_subDatasets.GetSize(); ++i)
            if (m_subDatasets[i] == library) {
                // Taken out of the array before the delete below, so that m_subDatasets does not
                // keep a pointer to a destroyed object.
                m_subDatasets.RemoveAt(i);
                break;
            }
        // Its storage is gone: the object goes with it.
        delete library;
        sql.Format("Alter Table %s.%s Drop column VnLibTileID", s, t);
        ExecCommitted(sql);
        return 1;
    }
    case kDataVersions:
        // The bit stays while the version tables do.
        if (!QlOrcDatasetVectorVersion(this).UnRegisterOptionDataVersion()) {
            QL_LOG(LogError, kMsgVersionsNotDropped);
            return 0;
        }
        return 1;
    default:
        return 1;
    }
}

}  // namespace Qel
