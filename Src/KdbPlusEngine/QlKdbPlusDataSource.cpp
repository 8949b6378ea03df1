/*
 * Manages a data source made of two files that must stand at the same save: a compound file with a
 * folder for each dataset, and an attribute database with the tables. Opening finishes an
 * interrupted swap, checks the password, compares the stamps, fills the dataset list and, when
 * writable, begins a transaction that lasts until the next save. Saving flushes the datasets and
 * source records, then commits both files in a fixed order that the next opening can complete.
 * Compaction copies everything into a second pair and lets the reopening swap it in.
 */
#include "QlKdbPlusDataSource.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Base/QlRegistry.h"
#include "CompoundFile/QlFileDisk.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoSaveRecord.h"
#include "Dao/QlDaoTableDef.h"
#include "KdbCipher.h"
#include "KdbFileSwap.h"
#include "KdbFileHeader.h"
#include "KdbRasterLayout.h"
#include "KdbPlatform.h"
#include "KdbReader.h"
#include "KdbSaveStamp.h"
#include "QlKdbPlusDatasetRaster.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbProjectionInfo.h"

#include <cstring>
#include <new>

namespace Qel {

namespace {

const int kMsgFileMissing = 29588;
const int kMsgNotCompound = 19026;
const int kMsgNoDatasets = 30066;
const int kMsgNoKdbInfo = 30068;
const int kMsgNoInfo = 30067;
const int kMsgVersion = 29174;
const int kMsgFillFailed = 29622;
const int kMsgNoTopo = 29049;
const int kMsgUnsupported = 29724;
const int kMsgBadInfo = 39163;
const int kMsgNotAPair = 39150;
const int kMsgSaveCompleted = 39151;
const int kMsgNoFieldInfo = 39152;
const int kMsgBadName = 39153;
const int kMsgNoJetPassword = 39154;
const int kMsgStoppedSave = 39155;
const int kMsgCopyingRaster = 24095;
const int kMsgFolderNotRegistered = 39260;
const int kMsgCopyFailed = 39261;
const int kMsgCountDiffers = 39262;
const int kMsgSwapFinished = 39263;
const int kMsgSwapNotFinished = 39264;
const int kMsgSwapReadOnly = 39265;
const int kMsgCompactFailed = 39266;
const int kMsgDestinationExists = 39267;
const int kMsgBadRecordFile = 39279;
const int kMsgLocked = 39287;
const int kMsgDatasetNotSaved = 39288;
const int kMsgWrongPassword = 39340;
const int kMsgExists = 39341;
const int kMsgUnsupportedOperation = 39342;
const int kMsgNoServer = 39344;
const int kMsgFolder = 39345;

// Passed only when a compound file is created; the calls that open one do not give a block size.
const int kBlockSize = 8192;
// The newest version ReadSourceRecords accepts. It equals the SourceVersion that Create writes, so
// raising that one alone would make new files impossible to open.
const int kMaxSourceVersion = 5000;
// OpenFiles takes this table as the sign of a proper attribute database. DeleteDataset spells the
// name out again in its SQL, so a change has to be made in both places.
const char kFieldInfo[] = "VnFieldInfo";

// Works on its own copy of the path, so the connection keeps the spelling the caller gave.
QlString Normalized(QlString path)
{
    path.Replace('\\', '/');
    return path;
}

QlDaoFieldInfo Column(const char* name, int type, int size, int attributes, bool required, bool zeroLength,
                      const char* defaultValue)
{
    QlDaoFieldInfo f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.attributes = attributes;
    f.required = required;
    f.allowZeroLength = zeroLength;
    f.defaultValue = defaultValue;
    return f;
}

// The field-information table, column by column.
void CreateFieldInfoTable(QlDaoDatabase& database)
{
    QlDaoTableDef table(&database);
    table.Create(kFieldInfo);
    table.CreateField(Column("VnID", QlDaoFieldInfo::Long, 4, QlDaoFieldInfo::AutoIncrField, true, false, ""));
    table.CreateField(Column("VnTableName", QlDaoFieldInfo::Text, 64, 0, true, true, ""));
    table.CreateField(Column("VnFieldName", QlDaoFieldInfo::Text, 64, 0, true, true, ""));
    table.CreateField(Column("VnFieldCaption", QlDaoFieldInfo::Text, 64, 0, true, true, ""));
    // This default carries its own double quotes inside the string, unlike the bare 0 and true of
    // the columns below.
    table.CreateField(Column("VnFieldFormat", QlDaoFieldInfo::Text, 64, 0, true, false, "\"######.#####\""));
    table.CreateField(Column("VnFieldSign", QlDaoFieldInfo::Long, 4, 0, false, false, "0"));
    table.CreateField(Column("VnFieldDomain", QlDaoFieldInfo::Text, 64, 0, true, true, ""));
    table.CreateField(Column("VnFieldUpdatable", QlDaoFieldInfo::Boolean, 1, 0, true, false, "true"));
    table.Append();
    table.Close();
}

// The first bytes of the disk file (its header), for comparison.
std::vector<unsigned char> ReadPrefix(const QlString& path, size_t size)
{
    // An empty result means failure, and also results from a size of 0. ReconcileStamps relies on
    // this: without the old bytes it could not put the header back, so it does not write a new
    // one.
    std::vector<unsigned char> bytes(size);
    QlFileDisk disk;
    if (!disk.Open(path, QlStreamLoad) || disk.ReadAt(0, bytes.data(), int(size)) != int(size))
        bytes.clear();
    return bytes;
}

// Reads from the start, but at most limit bytes: a 500-byte file with a limit of 192 gives 192, a
// 150-byte file gives 150 and still succeeds. Callers have to test the length or let the record's
// reader find the shortage.
bool ReadAll(QlFileLogical& file, std::vector<unsigned char>& bytes, unsigned int limit)
{
    const unsigned int n = file.GetLength() < limit ? file.GetLength() : limit;
    bytes.resize(n);
    file.SeekToBegin();
    return file.Read(bytes.data(), n) == n;
}

}  // namespace

QlKdbPlusDataSource::QlKdbPlusDataSource()
{
    m_connection.m_nEngineType = QlEngineTypes::KdbPlus;
}

QlKdbPlusDataSource::~QlKdbPlusDataSource()
{
    // Destroying a connected, writable source can therefore still write: Close saves pending
    // changes first.
    Close();
}

// Either file name, or one without an extension, can serve as the server: "D:\maps\town.kdd" leads
// to "D:/maps/town.kdb" here and to the ".kdd" beside it in KddPath.
QlString QlKdbPlusDataSource::KdbPath(const QlString& server)
{
    return QlFile::ChangeExt(Normalized(server), "kdb");
}

QlString QlKdbPlusDataSource::KddPath(const QlString& server)
{
    return QlFile::ChangeExt(Normalized(server), "kdd");
}

QlString QlKdbPlusDataSource::GetJetPassword()
{
    return QlRegistry::Root()["JetPassword"];
}

// ---- Create ------------------------------------------------------------------------------

// False with a record when the connection names no file or a folder.
bool QlKdbPlusDataSource::NamesFilePair() const
{
    if (m_connection.m_strServer.IsEmpty()) {
        QL_LOG(LogError, kMsgNoServer);
        return false;
    }
    // Both names are tested, since the connection gives one name and the second file is derived
    // from it.
    for (const QlString& path : {KdbPath(m_connection.m_strServer), KddPath(m_connection.m_strServer)}) {
        if (KdbPlatform::IsFolder(path)) {
            QL_LOG_NAMED(LogError, kMsgFolder, path);
            return false;
        }
    }
    return true;
}

// Builds the pair in stages: the compound file with its records and stamp 1, then the attribute
// database with a save record of the same stamp and token, and finally an ordinary opening. The
// refusals come before the first file is touched.
unsigned char QlKdbPlusDataSource::Create()
{
    if (!NamesFilePair())
        return 0;
    if (IsConnected())
        Close();
    m_connection.m_bReadOnly = 0;
    m_connection.m_bTransacted = 0;
    // Encryption follows from the password alone; what the caller put into the flag is
    // overwritten. The attribute database gets the registry's password, not the user's, so a
    // missing registry entry stops the creation here.
    m_connection.m_bEncrypt = m_connection.m_strPassword.IsEmpty() ? 0 : 1;
    const QlString jetPassword = GetJetPassword();
    if (m_connection.m_bEncrypt && jetPassword.IsEmpty()) {
        QL_LOG(LogError, kMsgNoJetPassword);
        return 0;
    }
    const QlString kdbPath = KdbPath(m_connection.m_strServer);
    const QlString kddPath = KddPath(m_connection.m_strServer);
    // Either file of a pair already there is kept: its features would go.
    // Only the empty ".kdb" a compaction reserved for its copy is replaced.
    const bool reserved = m_bReplaceReserved && !QlFile::IsExist(kddPath);
    if (!reserved && (QlFile::IsExist(kdbPath) || QlFile::IsExist(kddPath))) {
        QL_LOG_NAMED(LogError, kMsgExists, QlFile::IsExist(kdbPath) ? kdbPath : kddPath);
        return 0;
    }
    if (reserved && QlFile::IsExist(kdbPath))
        QlFile::Delete(kdbPath);
    m_connection.m_strDatabase = kdbPath;

    // The compound file, saved whole before the attribute database exists:
    // a pair stopped half way never opens.
    if (!m_storehouse.Create(kdbPath, kBlockSize))
        return 0;
    QlFolder* root = m_storehouse.GetRootFolder();
    if (!root->CreateFolder("KdbInfo", m_pKdbInfo) || !root->CreateFolder("Datasets", m_pDatasets)) {
        CloseFiles();
        return 0;
    }
    QlFileLogical* file = nullptr;
    // A fresh record, because this object may have held another source before. SetVersion and
    // SetPasswordCheck both set the modified mark, so it is cleared after them.
    m_info = QlKdbDataSourceInfo();
    m_info.SetVersion(QlKdbDataSourceInfo::SourceVersion);
    m_info.SetPasswordCheck(KdbCipher::CheckOf(m_connection.m_strPassword));
    m_info.SetModified(false);
    bool ok = m_pKdbInfo->CreateNewFile("Info", file) && file;
    if (ok) {
        KdbWriter out(*file);
        KdbFileHeader::SourceInfo().Write(out);
        m_info.Write(out);
        file->Close();
    }
    // Cleared so that the test after the next CreateNewFile cannot pass on the pointer of the file
    // just closed.
    file = nullptr;
    ok = ok && m_pKdbInfo->CreateNewFile("Projection", file) && file;
    if (ok) {
        KdbWriter out(*file);
        QlKdbProjectionInfo().Write(out);
        file->Close();
    }
    KdbSaveStamp stamp;
    // The count starts at 1 because ReconcileStamps refuses a save record with a stamp below 1.
    stamp.stamp = 1;
    stamp.token = KdbSaveStamp::NewToken();
    std::vector<unsigned char> header;
    // The steps stop at the first failure. PrepareSave fills header, which goes into the save
    // record below, so that even the first record describes the compound file it belongs to.
    ok = ok && stamp.Write(*m_pKdbInfo) && m_storehouse.PrepareSave(header) && m_storehouse.CompleteSave();
    CloseFiles();
    if (!ok)
        return 0;

    // The attribute database in one transaction with its save record.
    try {
        m_database.Create(kddPath, QlDaoDatabase::LangGeneral,
                          QlDaoDatabase::Version40 | (m_connection.m_bEncrypt ? QlDaoDatabase::Encrypt : 0));
        // Password, table and save record become valid together at Commit. An exception before it
        // skips the commit and ends in the handler below.
        QlDaoTransaction scope(m_database);
        if (m_connection.m_bEncrypt)
            m_database.SetPassword("", jetPassword);
        CreateFieldInfoTable(m_database);
        QlDaoSaveRecord record;
        record.stamp = (long long)stamp.stamp;
        record.token = stamp.token;
        record.prepared = header;
        QlDaoSaveRecord::Write(m_database, record);
        scope.Commit();
    } catch (const QlDaoException&) {
        m_database.Close();
        return 0;
    }
    // The attribute database stays open for the opening when it is what Open
    // would open: shared and without a password.
    m_bDatabaseKept = !m_connection.m_bExclusive && !m_connection.m_bEncrypt;
    if (!m_bDatabaseKept)
        m_database.Close();
    const unsigned char opened = Open();
    if (m_bDatabaseKept) {
        // An Open that did not open the pair.
        m_bDatabaseKept = false;
        if (!IsConnected())
            m_database.Close();
    }
    return opened;
}

// ---- Open --------------------------------------------------------------------------------

unsigned char QlKdbPlusDataSource::Open()
{
    // The flag is good for one opening and is taken down at once. If the source was still
    // connected, Close has also closed the attribute database, so nothing is left to hand over.
    bool kept = m_bDatabaseKept;
    m_bDatabaseKept = false;
    if (IsConnected()) {
        Close();
        kept = false;
    }
    return OpenPair(kept);
}

// Runs the whole opening. With databaseOpen the attribute database is already open from Create and
// is used as it stands; this method then has to close it on failure, too.
unsigned char QlKdbPlusDataSource::OpenPair(bool databaseOpen)
{
    m_connection.m_bTransacted = 0;
    // Assumed until the end, so that an early return counts as a plain refusal. OpenFiles and
    // CheckPassword change it to WrongPassword, which HasPassword asks for afterwards.
    m_refusal = Refused;
    // For the refusals before OpenFiles, when a database handed over is the only thing that can be
    // open. Later failures go through CloseFiles.
    const auto refuse = [&] {
        if (databaseOpen)
            m_database.Close();
        return 0;
    };
    if (!NamesFilePair())
        return refuse();
    const QlString kdbPath = KdbPath(m_connection.m_strServer);
    const QlString kddPath = KddPath(m_connection.m_strServer);
    // Comes before the test for existence, because a swap that stopped half way may not have put
    // both files under their final names yet.
    if (!SettleSwap(kdbPath))
        return refuse();
    if (!QlFile::IsExist(kdbPath) || !QlFile::IsExist(kddPath)) {
        QL_LOG_NAMED(LogError, kMsgFileMissing, QlFile::IsExist(kdbPath) ? kddPath : kdbPath);
        return refuse();
    }
    if (!OpenFiles(kdbPath, kddPath, databaseOpen)) {
        CloseFiles();
        return 0;
    }
    m_bOpen = 1;
    // A dataset that cannot be read is left out and does not make the opening fail. The change
    // marks are cleared afterwards, so that nothing done while loading leads to a save at closing.
    FillDatasets();
    m_bModified = 0;
    m_bKddChanged = false;
    m_refusal = NotRefused;
    return 1;
}

// Opens the attribute database first and the compound file second, then validates them. On false,
// files may still be open and the folder pointers set; OpenPair cleans up with CloseFiles.
bool QlKdbPlusDataSource::OpenFiles(const QlString& kdbPath, const QlString& kddPath, bool databaseOpen)
{
    const bool readOnly = m_connection.m_bReadOnly != 0;
    QlString connect;
    // A database handed over is open already and needs no connect string. Otherwise the registry's
    // password is required, and its absence is reported before the open is tried.
    if (m_connection.m_bEncrypt && !databaseOpen) {
        const QlString jetPassword = GetJetPassword();
        if (jetPassword.IsEmpty()) {
            QL_LOG(LogError, kMsgNoJetPassword);
            return false;
        }
        connect = ";PWD=" + jetPassword;
    }
    try {
        if (!databaseOpen)
            m_database.Open(kddPath, m_connection.m_bExclusive != 0, readOnly, connect);
        if (!m_database.HasTableDef(kFieldInfo)) {
            QL_LOG_NAMED(LogError, kMsgNoFieldInfo, kddPath);
            return false;
        }
    } catch (const QlDaoException& e) {
        // Only this code marks the refusal as a wrong password; other database errors stay plain
        // refusals. The record names the compound file, the path that stands for the pair.
        if (e.GetCode() == QlDaoException::BadPassword) {
            m_refusal = WrongPassword;
            QL_LOG_NAMED(LogError, kMsgWrongPassword, kdbPath);
        }
        return false;
    }

    if (!m_storehouse.Open(kdbPath, readOnly ? QlStreamLoad : QlStreamReadWrite)) {
        QL_LOG_NAMED(LogError, kMsgNotCompound, kdbPath);
        return false;
    }
    // The password is checked before anything is written.
    if (!LocateFolders() || !CheckPassword(kdbPath) || !ReconcileStamps(kdbPath) || !ReadSourceRecords())
        return false;
    // This transaction stays open for the whole session. Statements run inside it, SaveBoth
    // commits it and begins the next one, and closing without a save drops what it holds.
    if (!readOnly) {
        try {
            m_database.BeginTrans();
        } catch (const QlDaoException&) {
            // Another data source holds the pair open for writing.
            QL_LOG_NAMED(LogError, kMsgLocked, kddPath);
            return false;
        }
    }
    return true;
}

// True when the pair may be opened. Without a marker no swap is under way, so files with the
// swap's names are leftovers and a writable opening removes them; a read-only one leaves the disk
// as it is.
bool QlKdbPlusDataSource::SettleSwap(const QlString& kdbPath)
{
    const QlString stem = QlFile::StripExt(kdbPath);
    if (!KdbFileSwap::HasMarker(stem)) {
        if (!m_connection.m_bReadOnly)
            KdbFileSwap::RemoveLeftovers(stem);
        return true;
    }
    // A compaction stopped in its swap: only a writable open finishes it.
    if (m_connection.m_bReadOnly) {
        QL_LOG_NAMED(LogError, kMsgSwapReadOnly, kdbPath);
        return false;
    }
    if (KdbFileSwap::Finish(stem) != KdbFileSwap::Finished) {
        QL_LOG_NAMED(LogError, kMsgSwapNotFinished, kdbPath);
        return false;
    }
    QL_LOG_NAMED(LogWarning, kMsgSwapFinished, kdbPath);
    return true;
}

// Sets both folder pointers from the tree of the storehouse now open. They belong to that tree, so
// they are cleared whenever it is closed, and ReconcileStamps calls this again after reopening.
bool QlKdbPlusDataSource::LocateFolders()
{
    QlFolder* root = m_storehouse.GetRootFolder();
    m_pDatasets = root->GetSubFolder("Datasets");
    m_pKdbInfo = root->GetSubFolder("KdbInfo");
    if (!m_pDatasets) {
        QL_LOG(LogError, kMsgNoDatasets);
        return false;
    }
    if (!m_pKdbInfo) {
        QL_LOG(LogError, kMsgNoKdbInfo);
        return false;
    }
    if (m_pKdbInfo->FindFile("Info") < 0) {
        QL_LOG(LogError, kMsgNoInfo);
        return false;
    }
    return true;
}

// Decides whether the two files belong together. With a save record at 7, a compound file at 7 is
// a match and one at 6 missed its last step, which is completed here; 5 or 8 is refused, as is a
// different token or a stamp in only one of the files.
bool QlKdbPlusDataSource::ReconcileStamps(const QlString& kdbPath)
{
    QlDaoSaveRecord record;
    bool recorded = false;
    try {
        recorded = QlDaoSaveRecord::Read(m_database, record);
    } catch (const QlDaoException&) {
        return false;
    }
    KdbSaveStamp stamp;
    bool present = false;
    const bool read = stamp.Read(*m_pKdbInfo, present);
    // A stamp file that exists but cannot be read is refused and not taken for a pair without
    // stamps, which would be given a new token.
    if (present && !read)
        return false;
    // Remembers whether the database holds a save record. SaveBoth may save the compound file
    // alone only if it does.
    m_bHasStamp = recorded;
    if (!present && !recorded) {
        // A pair from before the stamps: the first save gives it some.
        m_nStamp = 0;
        m_token = KdbSaveStamp::NewToken();
        return true;
    }
    if (!present || !recorded || stamp.token != record.token || record.stamp < 1 ||
        (stamp.stamp != (unsigned long long)record.stamp && stamp.stamp + 1 != (unsigned long long)record.stamp)) {
        QL_LOG_NAMED(LogError, kMsgNotAPair, kdbPath);
        return false;
    }
    m_token = record.token;
    m_nStamp = (unsigned long long)record.stamp;
    // Equal stamps need no repair. From here on the compound file is exactly one save behind.
    if (stamp.stamp == (unsigned long long)record.stamp)
        return true;

    // The attribute database committed a save whose header the compound
    // file did not get: write that header and read the tree again.
    if (m_connection.m_bReadOnly) {
        QL_LOG_NAMED(LogError, kMsgStoppedSave, kdbPath);
        return false;
    }
    // The header is about to be overwritten on the disk, so its present bytes are kept for the way
    // back. The storehouse is closed first because WriteHeader works on the path, not on the open
    // object.
    const std::vector<unsigned char> before = ReadPrefix(kdbPath, record.prepared.size());
    m_storehouse.Close(0);
    m_pDatasets = m_pKdbInfo = nullptr;
    bool done = !before.empty() && QlStorehouse::WriteHeader(kdbPath, record.prepared) &&
                m_storehouse.Open(kdbPath, QlStreamReadWrite) && LocateFolders();
    // Proof that the header fitted: the reopened tree must show the recorded token and the
    // recorded stamp, for example 7 where 6 was read before.
    KdbSaveStamp after;
    done = done && after.Read(*m_pKdbInfo, present) && after.token == record.token &&
           after.stamp == (unsigned long long)record.stamp;
    if (!done) {
        // Not the save the record describes: the file is left as it was.
        m_storehouse.Close(0);
        m_pDatasets = m_pKdbInfo = nullptr;
        if (!before.empty())
            QlStorehouse::WriteHeader(kdbPath, before);
        QL_LOG_NAMED(LogError, kMsgNotAPair, kdbPath);
        return false;
    }
    QL_LOG_NAMED(LogWarning, kMsgSaveCompleted, kdbPath);
    return true;
}

// Skips the file header and takes the record's size from its head, which info.Read checks against
// the bytes there. The file is closed on success and on failure, and both callers rely on the
// failure being logged here.
bool QlKdbPlusDataSource::ReadInfoRecord(QlKdbDataSourceInfo& info)
{
    QlFileLogical* file = nullptr;
    bool ok = m_pKdbInfo->OpenFile("Info", file) && file;
    if (ok) {
        KdbReader in(*file);
        KdbRecordHead head;
        ok = in.Skip(KdbFileHeader::Size) && head.Read(in) && info.Read(in, head.size);
        file->Close();
    }
    if (!ok)
        QL_LOG_NAMED(LogError, kMsgBadRecordFile, "Info");
    return ok;
}

// Compares the stored check with the one of the connection's password. Only a stored check of 0
// together with a given password leads to the slower test of the datasets. Nothing is written, so
// a refusal leaves both files as they were.
bool QlKdbPlusDataSource::CheckPassword(const QlString& kdbPath)
{
    QlKdbDataSourceInfo info;
    if (!ReadInfoRecord(info))
        return false;
    const QlString& password = m_connection.m_strPassword;
    const unsigned int check = info.GetPasswordCheck();
    bool right = check == KdbCipher::CheckOf(password);
    if (check == 0 && !password.IsEmpty()) {
        // A file without a password or older than the check: every vector
        // dataset's record must decipher with the password's key.
        right = true;
        for (int i = 0; right && i < m_pDatasets->GetSubFolderCount(); ++i) {
            QlFileLogical* file = nullptr;
            if (!m_pDatasets->GetSubFolder(i)->OpenFile("Info", file) || !file)
                continue;
            std::vector<unsigned char> bytes;
            // Only files of exactly 192 bytes hold a vector dataset's record; folders with another
            // length, as those of rasters, say nothing about the password and are passed over.
            const bool vector = file->GetLength() == KdbVectorInfoRecord::InfoSize &&
                                ReadAll(*file, bytes, KdbVectorInfoRecord::InfoSize);
            file->Close();
            if (!vector)
                continue;
            // Works on the copy in memory; the file keeps its enciphered bytes.
            KdbCipher::Apply(bytes.data(), unsigned(bytes.size()), password);
            // A wrong stream already garbles the tag of the header.
            KdbFileHeader header;
            header.Load(bytes.data());
            KdbReader in(bytes.data(), unsigned(bytes.size()));
            KdbVectorInfoRecord record;
            // The order matters: ReadInfo skips the header untested, so the tag is compared first,
            // and the key has a meaning only once the record has been read. One record that fails
            // ends the loop.
            right = std::memcmp(header.magic, KdbFileHeader::DatasetInfo().magic, 4) == 0 && record.ReadInfo(in) &&
                    record.GetKey() == KdbCipher::KeyOf(password);
        }
    }
    if (!right) {
        m_refusal = WrongPassword;
        QL_LOG_NAMED(LogError, kMsgWrongPassword, kdbPath);
    }
    return right;
}

// Reads the record a second time, since CheckPassword kept its copy to itself. The members change
// only after the version test: 5000 passes, 5001 is refused.
bool QlKdbPlusDataSource::ReadSourceRecords()
{
    QlKdbDataSourceInfo info;
    if (!ReadInfoRecord(info))
        return false;
    if (info.GetVersion() > kMaxSourceVersion) {
        m_storehouse.Close(0);
        m_pDatasets = m_pKdbInfo = nullptr;
        QL_LOG(LogError, kMsgVersion);
        return false;
    }
    m_info = info;
    m_strDescription = info.GetDescription();

    QlFileLogical* file = nullptr;
    bool ok;
    if (!m_pKdbInfo->OpenFile("Projection", file) || !file) {
        QL_LOG_NAMED(LogError, kMsgBadRecordFile, "Projection");
        return false;
    }
    QlKdbProjectionInfo projection;
    {
        KdbReader in(*file);
        ok = projection.Read(in);
    }
    file->Close();
    if (!ok) {
        QL_LOG_NAMED(LogError, kMsgBadRecordFile, "Projection");
        return false;
    }
    QlPrjCoordSys cs;
    // A projection that cannot be converted does not stop the opening; m_prjCoordSys then keeps
    // the value it had.
    if (projection.ToPrjCoordSys(cs))
        m_prjCoordSys = cs;
    return true;
}

// ---- The registry --------------------------------------------------------------------------

void QlKdbPlusDataSource::DeleteDatasets()
{
    // The array owns its datasets, so each is closed and deleted before the pointers are dropped.
    // Callers must not keep a dataset pointer beyond this.
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        m_datasets[i]->Close();
        delete m_datasets[i];
    }
    m_datasets.RemoveAll();
}

// Rebuilds the list from the folders. The length of "Info" tells the kinds apart: more than 192
// bytes is tried as a raster, exactly 192 as a vector, and less is logged as damaged. A folder
// left out stays in the file, where AllFoldersRegistered finds it before a compaction.
unsigned char QlKdbPlusDataSource::FillDatasets()
{
    DeleteDatasets();
    if (!m_pDatasets)
        return 0;
    for (int i = 0; i < m_pDatasets->GetSubFolderCount(); ++i) {
        QlFolder* folder = m_pDatasets->GetSubFolder(i);
        const QlString name = folder->GetName();
        // The name goes into SQL between brackets: only what the rules allow.
        int state = 0;
        if (!IsValidFieldOrTableName(name, state)) {
            QL_LOG_NAMED(LogError, kMsgBadName, name);
            continue;
        }
        QlFileLogical* info = nullptr;
        // A folder without an "Info" is passed over without a record.
        if (!folder->OpenFile("Info", info) || !info)
            continue;
        const unsigned int length = info->GetLength();
        info->Close();
        if (length > KdbVectorInfoRecord::InfoSize) {
            auto* raster = new (std::nothrow) QlKdbPlusDatasetRaster(this, name, folder);
            if (raster && raster->ReadInfo() && IsSupport(raster->GetType()))
                m_datasets.Add(raster);
            else
                delete raster;
            continue;
        }
        if (length != KdbVectorInfoRecord::InfoSize) {
            QL_LOG_NAMED(LogError, kMsgBadInfo, name);
            continue;
        }
        auto* vector = new (std::nothrow) QlKdbPlusDatasetVector(this, name, folder, m_pDatasets);
        if (!vector)
            continue;
        // A network or a TIN2 is of use only with its node dataset, so it is dropped when that
        // cannot be read. The short circuit matters: the type is known only after ReadDatasetInfo
        // has set the record.
        if (!ReadDatasetInfo(vector) || !IsSupport(vector->GetType()) ||
            ((vector->GetType() == QlDataset::Network || vector->GetType() == QlDataset::TIN2) &&
             !ReadNodeDataset(vector, folder))) {
            delete vector;
            continue;
        }
        m_datasets.Add(vector);
    }
    return 1;
}

// Deciphers the record with the connection's password and accepts it only if the key inside
// belongs to that password. The dataset receives nothing until all tests have passed, so on 0 the
// caller can simply delete it.
unsigned char QlKdbPlusDataSource::ReadDatasetInfo(QlKdbPlusDatasetVector* dataset)
{
    QlFileLogical* file = nullptr;
    if (!dataset->GetFolder()->OpenFile("Info", file) || !file)
        return 0;
    std::vector<unsigned char> bytes;
    const bool read = ReadAll(*file, bytes, KdbVectorInfoRecord::InfoSize);
    file->Close();
    if (!read)
        return 0;
    const QlString& password = m_connection.m_strPassword;
    KdbCipher::Apply(bytes.data(), unsigned(bytes.size()), password);
    KdbReader in(bytes.data(), unsigned(bytes.size()));
    KdbVectorInfoRecord record;
    int next = 0;
    // TakeNextId comes last and supplies the identifier that the dataset counts on from; a record
    // with no identifier left is refused.
    if (!record.ReadInfo(in) || record.GetKey() != KdbCipher::KeyOf(password) || !record.TakeNextId(next))
        return 0;
    dataset->SetRecord(record, next);
    return 1;
}

bool QlKdbPlusDataSource::ReadNodeDataset(QlKdbPlusDatasetVector* network, QlFolder* folder)
{
    // The node folder lies inside the network's own folder: "Roads" has "Roads_Node", and a TIN2
    // of that name has "Roads_TINVertex".
    const QlString name = network->GetName() + (network->GetType() == QlDataset::TIN2 ? "_TINVertex" : "_Node");
    QlFolder* nodeFolder = folder->GetSubFolder(name);
    QlFileLogical* file = nullptr;
    if (!nodeFolder || !nodeFolder->OpenFile("Info", file) || !file)
        return false;
    std::vector<unsigned char> bytes;
    const bool read = ReadAll(*file, bytes, KdbVectorInfoRecord::InfoSize);
    file->Close();
    // Unlike the parent's record in ReadDatasetInfo, these bytes are read without KdbCipher::Apply
    // and the key is not compared.
    KdbReader in(bytes.data(), unsigned(bytes.size()));
    KdbVectorInfoRecord record;
    if (!read || !record.ReadInfo(in))
        return false;
    auto* node = new (std::nothrow) QlKdbPlusDatasetVector(this, name, nodeFolder);
    if (!node)
        return false;
    // Here the object count sets the lower limit, not the largest identifier: 12 objects with a
    // stored 12 give 13, while a stored 20 stays 20.
    const int next = record.objectCount >= record.nextId ? record.objectCount + 1 : record.nextId;
    node->SetRecord(record, next);
    // The node dataset is not added to m_datasets; it is reached through its network, as
    // DeleteDataset and CountRows do.
    network->SetNodeDataset(node);
    return true;
}

// ---- Save and close --------------------------------------------------------------------------

bool QlKdbPlusDataSource::WriteSourceRecords()
{
    QlFileLogical* file = nullptr;
    if (!m_pKdbInfo->OpenFile("Info", file) || !file)
        return false;
    // The description is kept in m_strDescription while the source is open and enters the record
    // only here. Changing m_info's text elsewhere would be undone by the next save.
    m_info.SetDescription(m_strDescription);
    // The file header that Create wrote stays; only head and record behind it are rewritten.
    // "Projection" below is written from its first byte.
    file->Seek(int(KdbFileHeader::Size), 0);
    {
        KdbWriter out(*file);
        m_info.Write(out);
    }
    // Cuts off what a longer record left behind: a description shortened from 30 to 10 bytes would
    // otherwise keep 20 old bytes at the end.
    file->SetLength(file->GetPosition());
    file->Close();

    file = nullptr;
    if (!m_pKdbInfo->OpenFile("Projection", file) || !file)
        return false;
    QlKdbProjectionInfo projection;
    projection.FromPrjCoordSys(m_prjCoordSys);
    file->SeekToBegin();
    {
        KdbWriter out(*file);
        projection.Write(out);
    }
    file->SetLength(file->GetPosition());
    file->Close();
    return true;
}

// Saves both files so that a stop at any step can be settled at the next opening. From stamp 7,
// the compound file is prepared with 8, the database commits a record with 8 and the prepared
// header, and then the compound file is completed. A stop before the commit leaves both at 7; a
// stop after it leaves 8 against 7, which ReconcileStamps completes.
bool QlKdbPlusDataSource::SaveBoth()
{
    KdbSaveStamp stamp;
    stamp.token = m_token;
    // With nothing of the attribute database's to commit, the compound file
    // is saved alone at the stamp both files stand at: either of its states
    // pairs with that database.
    if (m_bHasStamp && m_database.GetTransactionDepth() == 1 && !m_database.HasPendingWrites()) {
        stamp.stamp = m_nStamp;
        if (!stamp.Write(*m_pKdbInfo) || !m_storehouse.Save())
            return false;
        m_bKddChanged = false;
        return true;
    }
    stamp.stamp = m_nStamp + 1;
    std::vector<unsigned char> header;
    if (!stamp.Write(*m_pKdbInfo) || !m_storehouse.PrepareSave(header))
        return false;
    try {
        QlDaoSaveRecord record;
        record.stamp = (long long)stamp.stamp;
        record.token = m_token;
        record.prepared = header;
        QlDaoSaveRecord::Write(m_database, record);
        // The point of decision: until this commit the save can be abandoned, and after it the new
        // stamp is valid.
        m_database.CommitTrans();
    } catch (const QlDaoException&) {
        m_storehouse.AbandonSave();
        return false;
    }
    // Set before CompleteSave and whatever it returns, because the database already stands at the
    // new stamp. Counting on from the old one would use the same number twice.
    m_nStamp = stamp.stamp;
    m_bHasStamp = true;
    m_bKddChanged = false;
    bool ok = m_storehouse.CompleteSave();
    try {
        // The session needs an open transaction again for the writes that follow. A failure here
        // is reported as a failed save although the commit has taken place.
        m_database.BeginTrans();
    } catch (const QlDaoException&) {
        ok = false;
    }
    return ok;
}

// Flushes changed datasets first, then the source's own records, and commits both files last. The
// order matters because SaveBoth takes only what has reached the storehouse and the transaction by
// then.
unsigned char QlKdbPlusDataSource::SaveInfo()
{
    if (!IsConnected() || m_connection.m_bReadOnly)
        return 0;
    // A dataset whose files did not take its changes stops the save: the
    // pair stays at its last save, the changes of the others held for the next.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (m_datasets[i]->IsModified() && !m_datasets[i]->SaveInfo()) {
            QL_LOG_NAMED(LogError, kMsgDatasetNotSaved, m_datasets[i]->GetName());
            return 0;
        }
    if (!WriteSourceRecords() || !SaveBoth())
        return 0;
    // Reached only after a complete save; after a failure the mark stays, so a later save or Close
    // tries again.
    m_bModified = 0;
    return 1;
}

// Releases the files and clears the folder pointers, but leaves the dataset list and m_bOpen
// alone. Close deletes the datasets before it calls this, as they hold folders of the tree that
// goes here.
void QlKdbPlusDataSource::CloseFiles()
{
    m_storehouse.Close(0);
    m_pDatasets = m_pKdbInfo = nullptr;
    // Changes not saved leave with the transaction (an attached source with
    // the connection).
    m_database.Close();
    m_pAttachedSource = nullptr;
}

void QlKdbPlusDataSource::Close()
{
    if (!IsConnected())
        return;
    // A dataset's changes reach the disk only with a save of the pair.
    bool changed = m_bModified || m_bKddChanged;
    for (int i = 0; i < m_datasets.GetSize() && !changed; ++i) {
        changed = m_datasets[i]->IsModified() != 0;
        // A sub-dataset has its own mark, which is asked here besides that of its parent.
        if (!changed && m_datasets[i]->IsVector()) {
            const QlSubDtArray& subs = static_cast<QlDatasetVector*>(m_datasets[i])->GetSubDatasets();
            for (int k = 0; k < subs.GetSize() && !changed; ++k)
                changed = subs[k]->IsModified() != 0;
        }
    }
    // The result is not used: closing goes on after a failed save, and the changes it could not
    // store leave with the files. A caller that has to know should call SaveInfo first.
    if (!m_connection.m_bReadOnly && changed)
        SaveInfo();
    DeleteDatasets();
    CloseFiles();
    m_bOpen = 0;
}

// ---- Other operations -------------------------------------------------------------------------

unsigned char QlKdbPlusDataSource::Execute(const QlString& statement)
{
    if (!IsConnected())
        return 0;
    try {
        m_database.Execute(statement, QlDaoDatabase::FailOnError);
    } catch (const QlDaoException&) {
        return 0;
    }
    m_bKddChanged = true;
    return 1;
}

// Not offered by this engine: returns 0 without a record and leaves the connection as it is.
unsigned char QlKdbPlusDataSource::ChangePassword(const QlString&)
{
    return 0;
}

// Removes a dataset from the tables, the list and the compound file in that order. The change
// becomes lasting with the next save, to which the marks lead; the pointer a caller holds is
// invalid afterwards.
unsigned char QlKdbPlusDataSource::DeleteDataset(const QlString& name)
{
    if (!IsConnected() || m_connection.m_bReadOnly || !m_pDatasets)
        return 0;
    const int at = FindDatasetIndex(name);
    if (at < 0)
        return 0;
    if (m_datasets[at]->IsRaster())
        return DeleteRasterDataset(at);
    QlDataset* dataset = m_datasets[at];
    dataset->Close();
    // Copied now, because the folder is removed by name after the dataset has been deleted.
    const QlString folderName = dataset->GetName();
    if (dataset->IsVector()) {
        auto* vector = static_cast<QlKdbPlusDatasetVector*>(dataset);
        QlArray<QlString> tables;
        // A node dataset has a table of its own, which would stay behind if only the parent's were
        // dropped.
        if (QlKdbPlusDatasetVector* node = vector->GetNodeDataset())
            tables.Add(node->GetTableName());
        tables.Add(vector->GetTableName());
        // Errors of the attribute database are swallowed: the folder goes
        // whatever they leave.
        for (int i = 0; i < tables.GetSize(); ++i) {
            try {
                if (m_database.HasTableDef(tables[i]))
                    m_database.DeleteTableDef(tables[i]);
            } catch (const QlDaoException&) {
            }
            // A separate attempt, so that a table that could not be dropped does not keep its rows
            // in the field information. The name is passed as a parameter and not joined into the
            // statement.
            try {
                QlArray<QlDaoVariant> values;
                values.Add(QlDaoVariant(tables[i]));
                m_database.Execute("DELETE FROM [VnFieldInfo] WHERE [VnTableName] = ?", values);
            } catch (const QlDaoException&) {
            }
        }
        m_bKddChanged = true;
    }
    m_datasets.RemoveAt(at);
    delete dataset;
    if (!m_pDatasets->RemoveElement(folderName))
        return 0;
    m_bModified = 1;
    return 1;
}

// Ignores case, so "roads" finds "Roads"; returns -1 when no dataset matches.
int QlKdbPlusDataSource::FindDatasetIndex(const QlString& name) const
{
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        if (m_datasets[i] && m_datasets[i]->GetName().CompareNoCase(name) == 0)
            return i;
    return -1;
}

// Expects an index that FindDatasetIndex has just given and does not check it. Unlike the vector
// case, no table of the attribute database is touched, so only the compound file is marked as
// changed.
unsigned char QlKdbPlusDataSource::DeleteRasterDataset(int index)
{
    QlDataset* dataset = m_datasets[index];
    const QlString folder = dataset->GetName();
    if (dataset->IsOpen())
        dataset->Close();
    m_datasets.RemoveAt(index);
    delete dataset;
    if (!m_pDatasets || !m_pDatasets->RemoveElement(folder))
        return 0;
    m_bModified = 1;
    return 1;
}

QlDatasetVector* QlKdbPlusDataSource::CreateDatasetVector(const QlDatasetVectorInfo& info)
{
    return CreateVector(info, nullptr);
}

// Creates the dataset, registers it and saves the pair at once. fields is passed through to
// Create; null is what CreateDatasetVector gives.
QlDatasetVector* QlKdbPlusDataSource::CreateVector(const QlDatasetVectorInfo& info, const QlFieldInfos* fields)
{
    // Raster types are kept by raster datasets.
    const bool raster = info.m_nType >= QlDataset::Image && info.m_nType <= QlDataset::WCS;
    if (!IsSupport(info.m_nType) || raster) {
        QL_LOG(LogError, kMsgUnsupported);
        return nullptr;
    }
    InvalidNameState state = NameEmpty;
    if (!IsAvailableDatasetName(info.m_strName, state) || !IsConnected() || m_connection.m_bReadOnly ||
        !m_pDatasets)
        return nullptr;
    auto* dataset = new (std::nothrow) QlKdbPlusDatasetVector(this, info.m_strName, nullptr, m_pDatasets);
    if (!dataset)
        return nullptr;
    // The bounds go into the new "Info" and the quad-tree at once.
    dataset->SetBounds(info.m_bounds);
    dataset->SetIndexBounds(info.m_indexBounds);
    // The pointer is lent for the Create call only and is taken back below, because the dataset
    // may outlive the caller's field list.
    dataset->SetFieldsToCreate(fields);
    const bool created =
        dataset->Create(info.m_strName, info.m_nType, info.m_nOptions, m_pDatasets, nullptr, info.m_nCodecType);
    dataset->SetFieldsToCreate(nullptr);
    if (!created) {
        delete dataset;
        return nullptr;
    }
    // Everything is written; the save below takes it to the disk.
    dataset->SetModifiedFlag(0);
    if (QlKdbPlusDatasetVector* node = dataset->GetNodeDataset())
        node->SetModifiedFlag(0);
    m_datasets.Add(dataset);
    m_bKddChanged = true;
    // Saved at once; only a save that failed leaves the data source marked.
    m_bModified = WriteSourceRecords() && SaveBoth() ? 0 : 1;
    return dataset;
}

QlDatasetTopo* QlKdbPlusDataSource::CreateDatasetTopo(QlString)
{
    QL_LOG(LogError, kMsgNoTopo);
    return nullptr;
}

QlDatasetRaster* QlKdbPlusDataSource::CreateDatasetRaster(const QlDatasetRasterInfo& info)
{
    static const int formats[] = {1, 4, 8, 16, 24, 32, 48, 64, 320, 3200, 6400};
    bool known = false;
    // A format outside the list is refused before anything is created; the flag stays set after
    // the first match.
    for (int format : formats)
        known = known || info.m_nPixelFormat == format;
    if (!IsSupport(info.m_nType) || !known) {
        QL_LOG(LogError, kMsgUnsupported);
        return nullptr;
    }
    InvalidNameState state = NameEmpty;
    if (!IsConnected() || m_connection.m_bReadOnly || !IsAvailableDatasetName(info.m_strName, state))
        return nullptr;
    auto* raster = new (std::nothrow) QlKdbPlusDatasetRaster(this, info.m_strName, nullptr);
    if (!raster)
        return nullptr;
    raster->SetCodecType(info.m_nCodecType);
    if (!raster->Create(info)) {
        delete raster;
        return nullptr;
    }
    m_datasets.Add(raster);
    // The new folder and its files reach the disk with the pair's save.
    if (!WriteSourceRecords() || !SaveBoth()) {
        m_datasets.RemoveAt(m_datasets.GetSize() - 1);
        delete raster;
        return nullptr;
    }
    // Set although the pair was just saved, so that closing saves once more and takes along what
    // is written into the raster after this call.
    m_bModified = 1;
    return raster;
}

// ---- Local copies ----------------------------------------------------------------------------

QlDataset* QlKdbPlusDataSource::CopyRasterLocal(QlDatasetRaster* source, const QlString& name,
                                                QlDataCodec::CodecType codec)
{
    auto* target = dynamic_cast<QlKdbPlusDatasetRaster*>(CreateDatasetFrom(name, source, codec));
    if (!target)
        return nullptr;
    target->SetGeoReference(source->GetGeoReference());
    target->SetClipRegion(source->GetClipRegion());
    auto* stored = dynamic_cast<QlKdbPlusDatasetRaster*>(source);
    const QlDataCodec::CodecType from = source->GetCodecType();
    bool copied = true;
    // With equal codecs and compressed storage the stored records can be taken over without
    // unpacking them. A source of another engine or a different codec goes block by block.
    if (stored && from == target->GetCodecType() && KdbRasterLayout::IsCompressed(from)) {
        copied = CopyZippedRasterLocal(stored, target) != 0;
    } else {
        QlProgress progress;
        if (progress.IsShow())
            progress.SetMessage(kMsgCopyingRaster, name.Cstr(),
                                source->GetDataSource() ? source->GetDataSource()->GetAlias().Cstr() : "");
        copied = CopyRasterBlocks(source, target, &progress);
    }
    if (!copied) {
        // The source gives back the blocks loaded for the copy, and DeleteDataset then deletes the
        // object behind target, so the pointer must not be used after it.
        source->ReleaseAllBlock();
        DeleteDataset(target->GetName());
        return nullptr;
    }
    FinishRasterCopy(source, target);
    // Grids take their colour table at opening; the copy keeps it now.
    if (source->GetType() == QlDataset::Grid || source->GetType() == QlDataset::DEM)
        target->SetGridColorTable(source->GetColorTable());
    m_bModified = 1;
    return target;
}

// Copies block by block; 3 block rows and 4 block columns give the numbers 0 to 11. A changed
// block in the source's cache is newer than its stored record and is compressed afresh; otherwise
// the record is appended as it is. A block with neither is left out. Both rasters must use the
// same codec, which the caller has tested.
unsigned char QlKdbPlusDataSource::CopyZippedRasterLocal(QlKdbPlusDatasetRaster* source,
                                                        QlKdbPlusDatasetRaster* target)
{
    const int blocks = source->GetRowBlockCount() * source->GetColBlockCount();
    try {
        std::vector<unsigned char> record;
        for (int n = 0; n < blocks; ++n) {
            QlImgBlock* cached = source->CachedBlockAt(n);
            if (cached && cached->IsModified()) {
                // A copy: the source's block stays changed for its own save.
                QlImgBlock copy(*cached);
                copy.SetModifiedFlag(1);
                target->SaveCompressedBlock(&copy);
            } else if (source->ReadStoredRecord(n, record)) {
                target->AppendStoredRecord(n, record);
            }
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

unsigned char QlKdbPlusDataSource::IsSupport(QlDataset::DatasetType type) const
{
    // The engine's types less link tables and topology.
    switch (type) {
    case QlDataset::LinkTable:
    case QlDataset::Topo: return 0;
    default: return QlDataSource::IsSupport(type);
    }
}

// Offers no transaction to the caller, since the engine keeps one of its own open for the save. It
// logs a warning and returns the flag unchanged, which OpenPair has set to 0.
unsigned char QlKdbPlusDataSource::BeginTrans()
{
    LogUnsupported("BeginTrans");
    return m_connection.m_bTransacted;
}

void QlKdbPlusDataSource::LogUnsupported(const char* operation)
{
    QL_LOG_NAMED(LogWarning, kMsgUnsupportedOperation, operation);
}

// ---- Copies and compaction ---------------------------------------------------------------

QlDataset* QlKdbPlusDataSource::CopyDatasetLocal(QlDataset* source, const QlString& name,
                                                 QlDataCodec::CodecType codec, unsigned char build)
{
    if (!IsConnected() || m_connection.m_bReadOnly || !source)
        return nullptr;
    if (!source->IsOpen() && !source->Open())
        return nullptr;
    if (source->IsRaster())
        return CopyRasterLocal(static_cast<QlDatasetRaster*>(source), name, codec);
    if (!source->IsVector())
        return nullptr;
    QlDataset* target = CopyVector(static_cast<QlDatasetVector*>(source), name, codec, build);
    if (target)
        m_bModified = 1;
    return target;
}

// Adds up the rows of the dataset's table and of its node table: 120 lines and 80 nodes give 200.
// Failure is -1, so it cannot be mistaken for an empty table. The cast requires a vector dataset
// of this engine.
long long QlKdbPlusDataSource::CountRows(QlKdbPlusDataSource& source, QlDataset* dataset)
{
    if (!dataset || !dataset->IsVector())
        return -1;
    auto* vector = static_cast<QlKdbPlusDatasetVector*>(dataset);
    QlArray<QlString> tables;
    tables.Add(vector->GetTableName());
    if (QlKdbPlusDatasetVector* node = vector->GetNodeDataset())
        tables.Add(node->GetTableName());
    long long rows = 0;
    try {
        for (int i = 0; i < tables.GetSize(); ++i) {
            // Asks the given source's own database object, so the count is made inside that
            // source's open transaction.
            QlDaoRecordset count(&source.m_database);
            count.Open(QlDaoRecordset::Snapshot, "SELECT Count(*) FROM [" + tables[i] + "]");
            rows += count.GetFieldValue(0).GetInteger();
        }
    } catch (const QlDaoException&) {
        return -1;
    }
    return rows;
}

// Compares the folders on the disk with the list FillDatasets built, with exact case. It goes on
// after the first missing one, so that a single call logs them all.
bool QlKdbPlusDataSource::AllFoldersRegistered()
{
    bool all = true;
    for (int i = 0; m_pDatasets && i < m_pDatasets->GetSubFolderCount(); ++i) {
        const QlString name = m_pDatasets->GetSubFolder(i)->GetName();
        bool found = false;
        for (int k = 0; k < m_datasets.GetSize() && !found; ++k)
            found = m_datasets[k]->GetName() == name;
        if (!found) {
            // A dataset of another password, a name the rules refuse or a
            // damaged record: a copy would drop it.
            QL_LOG_NAMED(LogError, kMsgFolderNotRegistered, name);
            all = false;
        }
    }
    return all && m_pDatasets;
}

bool QlKdbPlusDataSource::CopyAllInto(QlKdbPlusDataSource& target)
{
    // Replaces the record Create made in the target, including the password check, so both sources
    // must have the same password. The callers set it before creating.
    target.m_info = m_info;
    target.m_strDescription = m_strDescription;
    target.m_prjCoordSys = m_prjCoordSys;
    target.m_bModified = 1;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets[i];
        const QlString name = dataset->GetName();
        // A vector dataset as its stored records and rows where it can be.
        QlDataset* copy = nullptr;
        if (auto* vector = dynamic_cast<QlKdbPlusDatasetVector*>(dataset))
            copy = target.CopyStored(*vector, name);
        // A stored copy has its rows counted against the source's as they
        // are copied.
        const bool counted = copy != nullptr;
        // The fallback when no stored copy was made, either because the dataset is of another
        // class or because CopyStored returned null.
        if (!copy)
            copy = target.CopyDatasetLocal(dataset, name, QlDataCodec::CodecType(0), 0);
        if (!copy) {
            QL_LOG_NAMED(LogError, kMsgCopyFailed, name);
            return false;
        }
        const long long from = counted ? 0 : CountRows(*this, dataset);
        if (!counted && (from < 0 || from != CountRows(target, copy))) {
            QL_LOG_NAMED(LogError, kMsgCountDiffers, name);
            return false;
        }
        // The description lives in the dataset's own files.
        copy->SetDescription(dataset->GetDescription());
        // The target's SaveInfo passes over datasets without this mark, so the description would
        // not be written without it.
        copy->SetModifiedFlag(1);
    }
    return target.SaveInfo() != 0;
}

// Rewrites the pair into a fresh copy beside it and exchanges the two. Until the swap has begun
// the original files are not replaced, so each failure before that ends with the old pair still
// usable.
unsigned char QlKdbPlusDataSource::Compact(unsigned char)
{
    if (!IsConnected() || m_connection.m_bTransacted || m_connection.m_bReadOnly || !AllFoldersRegistered())
        return 0;
    const QlString kdbPath = KdbPath(m_connection.m_strServer);
    const QlString stem = QlFile::StripExt(kdbPath);
    QlString copyStem, oldStem;
    // Saved first so that the disk holds every change should a later step fail. ReserveCopy then
    // supplies the names for the copy and for the old files.
    if (!SaveInfo() || !KdbFileSwap::ReserveCopy(stem, copyStem, oldStem)) {
        QL_LOG_NAMED(LogError, kMsgCompactFailed, kdbPath);
        return 0;
    }
    bool copied;
    {
        // The inner block ends the copy's life, and with it its hold on the files, before they are
        // synchronised and renamed.
        QlKdbPlusDataSource copy;
        copy.m_connection.m_strServer = copyStem + ".kdb";
        copy.m_connection.m_strPassword = m_connection.m_strPassword;
        // ReserveCopy has left an empty ".kdb" under the copy's name, which Create would otherwise
        // refuse as an existing file.
        copy.m_bReplaceReserved = true;
        copied = copy.Create() && CopyAllInto(copy);
        copy.Close();
    }
    if (!copied) {
        // The pair is untouched and stays open.
        KdbFileSwap::RemoveFiles(copyStem);
        QL_LOG_NAMED(LogError, kMsgCompactFailed, kdbPath);
        return 0;
    }
    // The original files must be released before they can change their names. From here on the
    // datasets of this source are gone, and callers have to fetch them again.
    Close();
    // Both copies and their folder are forced to the disk before Begin sets the swap going; a
    // marker that survived a power failure without its copies would lead the next opening to
    // incomplete files.
    const bool begun = KdbFileSwap::SyncFile(copyStem + ".kdb") && KdbFileSwap::SyncFile(copyStem + ".kdd") &&
                       KdbFileSwap::SyncFolderOf(copyStem) && KdbFileSwap::Begin(stem, copyStem, oldStem);
    if (!begun) {
        // With the marker set, the copy may be needed to finish the swap and must stay. Without it
        // the copy is of no use and is removed.
        if (!KdbFileSwap::HasMarker(stem))
            KdbFileSwap::RemoveFiles(copyStem);
        QL_LOG_NAMED(LogError, kMsgCompactFailed, kdbPath);
        // Restores the connection to the pair; the result of Compact stays 0 even if this
        // succeeds.
        Open();
        return 0;
    }
    // Open finishes the swap (and does again whenever this one stopped).
    return Open();
}

unsigned char QlKdbPlusDataSource::CompactDatabase(const QlString& source, const QlString& destination, int, int)
{
    if (m_connection.m_bTransacted)
        return 0;
    // Makes the source read-only before passing on the connection's own password. The overload
    // with a password leaves this flag as it finds it.
    m_connection.m_bReadOnly = 1;
    return CompactDatabase(source, destination, 0, 0, m_connection.m_strPassword);
}

// Copies source into a new pair at destination and leaves both closed. This object serves as the
// reader, so its connection names source, with the given password, when the method returns. Both
// integers are ignored.
unsigned char QlKdbPlusDataSource::CompactDatabase(const QlString& source, const QlString& destination, int, int,
                                                   const QlString& password)
{
    if (m_connection.m_bTransacted)
        return 0;
    // Create replaces the files it finds: an existing database (this one
    // among them) is never the destination.
    const QlString kdb = KdbPath(destination);
    const QlString kdd = KddPath(destination);
    if (destination.IsEmpty() || QlFile::IsExist(kdb) || QlFile::IsExist(kdd)) {
        QL_LOG_NAMED(LogError, kMsgDestinationExists, kdb);
        return 0;
    }
    m_connection.m_strServer = source;
    m_connection.m_bExclusive = 1;
    m_connection.m_strPassword = password;
    // A source with a folder that is not in the list is refused, as copying it would lose that
    // dataset.
    if (!Open() || !AllFoldersRegistered()) {
        Close();
        return 0;
    }
    bool copied;
    {
        QlKdbPlusDataSource copy;
        copy.m_connection.m_strServer = destination;
        copy.m_connection.m_strPassword = password;
        copied = copy.Create() && CopyAllInto(copy);
        copy.Close();
    }
    Close();
    // Neither file existed at the start, so what lies there now comes from the failed copy and can
    // be deleted, together with the journal beside the attribute database.
    if (!copied) {
        QlFile::Delete(kdb);
        QlFile::Delete(kdd);
        QlFile::Delete(kdd + "-journal");
        return 0;
    }
    return 1;
}

unsigned char QlKdbPlusDataSource::RepairDatabase(const QlString&, const QlString&)
{
    return 0;
}

// Opens the compound file for reading and looks only for the "KdbInfo" folder; the attribute
// database, the stamps and the password are not examined. A file that cannot be opened gives 0.
unsigned char QlKdbPlusDataSource::IsKdb5File(const QlString& path)
{
    QlStorehouse store;
    if (!store.Open(Normalized(path), QlStreamLoad))
        return 0;
    const unsigned char found = store.GetRootFolder()->GetSubFolder("KdbInfo") ? 1 : 0;
    store.Close(0);
    return found;
}

// Finds out by trying: the file is opened with the password now in the connection, and 1 means
// that it was refused for that password. A missing or damaged file gives 0, as does an opening
// that succeeds. The connection keeps the new path and stays exclusive and read-only afterwards.
unsigned char QlKdbPlusDataSource::HasPassword(const QlString& path)
{
    if (IsConnected())
        Close();
    m_connection.m_strServer = path;
    m_connection.m_bExclusive = 1;
    m_connection.m_bReadOnly = 1;
    const unsigned char opened = Open();
    const bool refused = !opened && m_refusal == WrongPassword;
    Close();
    return refused ? 1 : 0;
}

}  // namespace Qel
