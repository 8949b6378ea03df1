/*
 * Holds the engine-independent part of a data source: copying datasets between sources, finding
 * and checking dataset names, and converting coordinate systems. A copy goes from CopyDataset to a
 * vector or raster routine, which has CreateDatasetFrom make an empty target of the same
 * structure, fills it, and deletes it again if filling fails. Names are tested against the list of
 * datasets and everything nested in them, and the free-name search repairs a name according to the
 * state that test returns. The projection methods share one loop over the datasets and then change
 * the source's own coordinate system. Operations that need a particular engine do nothing here and
 * answer 0, null or a fixed negative number.
 */
#include "QlDataSource.h"

#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Base/QlStringW.h"
#include "Base/QlTextCodec.h"
#include "Project/QlRefTranslator.h"
#include "QlDataSourceManager.h"
#include "QlDatasetRaster.h"
#include "QlDatasetVector.h"
#include "QlFieldInfos.h"
#include "QlLogDataset.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"
#include "QlSpatialIndex.h"
#include "QlSpatialIndexInfo.h"

#include <cstring>
#include <functional>
#include <vector>

namespace Qel {

namespace {

// Returned where a caller expects an identifier or a field maximum, so it has to be told apart
// from a real result.
const int kNotSupported = -100000;

struct EngineName {
    QlEngineType type;
    const char* name;
};

// Constant data: plug-ins ask for names while the engine initialises.
const EngineName kEngineNames[] = {
    {QlEngineTypes::Sde, "SDE Engine"},
    {QlEngineTypes::OracleSpatial, "Oracle Spatial Engine"},
    {QlEngineTypes::TavPlusOracle, "TAV Plus for Oracle"},
    {QlEngineTypes::KdbPlus, "KDB Plus Engine"},
    {QlEngineTypes::SqlPlus, "DOD Izidav Azav Eveved"},
    {QlEngineTypes::Db2, "DB2 Engine"},
    {QlEngineTypes::KingBase, "KingBase Engine"},
    {QlEngineTypes::Memory, "Memory Engine"},
    {QlEngineTypes::ReadOnlyFile, "Read Only File Formate"},
    {QlEngineTypes::Wdb, "Wdb Engine"},
    {QlEngineTypes::ExtFile, "ExtFile Engine"},
};

const char kInvalidEngine[] = "Invalid Engine Type";

const int kMsgNameEmpty = 24264;
const int kMsgNameTooLong = 24265;
// Compared with GetLength, which counts bytes, so a name in a multi-byte charset reaches the limit
// with fewer characters.
const int kMaxNameBytes = 30;

const int kMsgNameUnavailable = 29054;
const int kMsgCopyReadOnly = 29558;
const int kMsgSourceNotOpened = 24155;
const int kMsgCreateNotWritable = 29328;
const int kMsgCreateSourceNotOpened = 29713;
const int kMsgAppendFailed = 29559;
const int kMsgBlockSizesDiffer = 29560;
const int kMsgDatasetNotConverted = 29561;
const int kMsgNoFreeName = 29563;
const int kMsgNoTranslator = 24447;
const int kMsgPlanarTarget = 24448;
const int kMsgNotProjectedTarget = 24449;
const int kMsgNotGeographic = 24450;
const int kMsgNotProjected = 24451;
// Records logged with a text of their own instead of a catalogue id.
const int kMsgLiteral = -100;

// The free-name search: a used name keeps at most this many bytes before
// its number; repairs and numbers tried before the search gives up.
const int kNumberedStemBytes = 26;
// Two bytes below the limit, so a name cut once passes the length test and a one-letter prefix
// still fits.
const int kShortenedNameBytes = 28;
const int kMaxNameRepairs = 32;
const int kMaxNameNumber = 100000;

// Copies between data sources of these engine types query the source once
// before the copy.
const QlEngineType kEngineQueriedFirst = 23;
const int kOptionRegistered = 0x20000;
const double kCopyFactor = 0.5999999;

// The name as UTF-16 code units: characters beyond the basic plane become
// two surrogates. Empty when the name does not convert from its charset.
std::vector<char16_t> Utf16Units(const QlString& name)
{
    QlStringW wide;
    wide.FromString(name, static_cast<QlTextCodec::Charset>(name.GetCharset()));
    std::vector<char16_t> units;
    units.reserve(static_cast<size_t>(wide.GetLength()));
    // wchar_t has 16 bits on some platforms and 32 on others. Where it has 16, surrogates arrive
    // ready-made and pass through the else branch unchanged.
    for (const wchar_t c : wide.StdString()) {
        const uint32_t code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            // For U+1F600 the remainder is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its
            // lower ten, 0x200, give 0xDE00.
            const uint32_t v = code - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + ((v >> 10) & 0x3FF)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

// Takes an int because the name check passes bytes as signed numbers; negative ones fall outside
// both ranges. The locale plays no part, unlike with isalpha.
bool IsAsciiLetter(int b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

bool IsAsciiDigit(int b)
{
    return b >= '0' && b <= '9';
}

// A text written in the source as UTF-8, in the default charset.
QlString LiteralText(const char* utf8)
{
    QlString text(utf8);
    // The charset is declared first and converted second; in the other order the conversion would
    // start from the wrong charset.
    text.SetCharset(QlTextCodec::UTF8Charset);
    text.ChangeCharset(QlTextCodec::DefaultCharset);
    return text;
}

// A dataset occupies two names, its own and that of its table, and both are compared without
// regard to case. Null entries match nothing.
bool NamedAs(QlDataset* dataset, const QlString& name)
{
    return dataset && (dataset->GetName().CompareNoCase(name) == 0 || dataset->GetTableName().CompareNoCase(name) == 0);
}

QlString WithCharsetOf(const char* text, const QlString& other)
{
    QlString result(text);
    result.SetCharset(other.GetCharset());
    return result;
}

QlDatasetVector* FirstSubDataset(QlDatasetVector& dataset)
{
    return dataset.GetSubDatasets()[0];
}

// The dataset and its data source are open, or can be opened.
bool OpenSource(QlDataset* source)
{
    // The order matters: each test relies on the one before it. A closed dataset is opened as a
    // side effect, but a closed data source is not.
    return source && source->GetDataSource() && source->GetDataSource()->IsOpen() &&
           (source->IsOpen() || source->Open());
}

// The field definitions of source in target: the user fields created in
// their order, then the system fields and "VnUserID" described as the
// source describes them.
void CopyFields(QlDatasetVector& source, QlDatasetVector& target, unsigned char excludeSystem)
{
    QlFieldInfos fields, moved;
    source.GetFieldInfos(fields, excludeSystem);
    // Running backwards keeps the indexes of the fields still to be visited valid after RemoveAt.
    // The moved fields end up in reverse order, which does no harm because SetFieldInfo addresses
    // them by name.
    for (int i = fields.GetSize() - 1; i >= 0; --i)
        if (fields[i].m_strName.CompareNoCase("VnUserID") == 0 || fields[i].IsSystemField()) {
            moved.Add(fields[i]);
            fields.RemoveAt(i);
        }
    target.CreateFields(fields);
    for (int i = 0; i < moved.GetSize(); ++i)
        target.SetFieldInfo(moved[i].m_strName, moved[i]);
}

// The node dataset of a network in the data source's list: its network
// converts it.
bool IsConvertedWithParent(QlDatasetVector& dataset)
{
    QlDataset* parent = dataset.GetParentDataset();
    // Only the first sub-dataset counts; any other dataset with a parent is still converted by
    // itself.
    return parent && parent->IsVector() && FirstSubDataset(*static_cast<QlDatasetVector*>(parent)) == &dataset;
}

}  // namespace

QlDataSource::QlDataSource()
    : m_bOpen(0), m_nVersion(0), m_nMinorVersion(0), m_nVersionDate(0), m_bModified(0), m_nDataVersionID(0),
      m_bAutoCheckOut(0), m_bTransStarted(0), m_bLogged(0)
{
}

QlDataSource::QlDataSource(const QlDataSource& other) = default;
QlDataSource& QlDataSource::operator=(const QlDataSource& other) = default;

QlDataSource::~QlDataSource()
{
    // The log may be writing its records into one of our datasets.
    QlLogFile::GetInstance(false).SetDataSourceNull(this);
    ForgetLogDataSource(this);
    QlDataSourceManager::ForgetDataSource(this);
}

unsigned char QlDataSource::Execute(const QlString&) { return 0; }

// The checks run from cheap to costly, and the source is opened only once the copy is known to be
// possible. The copy routines below rely on an open source with a data source and do not test for
// them again.
QlDataset* QlDataSource::CopyDataset(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                     unsigned char build)
{
    if (!source)
        return nullptr;
    if (IsReadOnly()) {
        QL_LOG(LogError, kMsgCopyReadOnly);
        return nullptr;
    }
    if (source->IsTopoDataset() || source->GetType() == QlDataset::LinkTable)
        return nullptr;
    QlDataSource* from = source->GetDataSource();
    if (!from || from->GetEngineType() == QlEngineTypes::HixFile)
        return nullptr;
    if (!OpenSource(source)) {
        QL_LOG(LogError, kMsgSourceNotOpened);
        return nullptr;
    }
    // Two sources of the same engine and version take the engine's own route. Wdb is excluded and
    // goes through the record or block copy even between two Wdb sources.
    if (from->GetEngineType() == GetEngineType() && from->GetVersion() == GetVersion() &&
        GetEngineType() != QlEngineTypes::Wdb)
        return CopyDatasetLocal(source, name, codec, build);
    if (source->IsVector())
        return CopyVector(static_cast<QlDatasetVector*>(source), name, codec, build);
    if (source->IsRaster())
        return CopyRaster(static_cast<QlDatasetRaster*>(source), name, codec, build);
    return nullptr;
}

QlDataset* QlDataSource::CopyVector(QlDatasetVector* source, const QlString& name, QlDataCodec::CodecType codec,
                                    unsigned char build)
{
    // A tabular dataset has no geometry to fetch, so its query asks for attributes alone. The same
    // query object is used again for the actual copy.
    QlQueryDef query;
    if (source->GetType() == QlDataset::Tabular)
        query.m_nOptions = QlQueryDef::Attribute;
    const QlEngineType from = source->GetDataSource()->GetEngineType();
    if (from == kEngineQueriedFirst || from == QlEngineTypes::Wdb)
        if (QlRecordset* first = source->Query(query))
            source->ReleaseRecordset(first);
    QlDatasetVector* target = CreateVectorFrom(name, source, codec);
    if (!target)
        return nullptr;
    // A target that failed to fill goes again, so that no half copy keeps
    // the name.
    bool filled = AppendQueried(*source, query, *target);
    // A network's nodes, a TIN2 dataset's vertices.
    if (filled && (source->GetType() == QlDataset::Network || source->GetType() == QlDataset::TIN2)) {
        // The nested dataset is a table of its own that appending to the parent does not fill.
        // When either side has none, the copy still counts as complete.
        QlDatasetVector* fromSub = FirstSubDataset(*source);
        QlDatasetVector* toSub = FirstSubDataset(*target);
        if (fromSub && toSub) {
            QlQueryDef subQuery;
            subQuery.m_nCursorLocation = QlQueryDef::UseClient;
            filled = AppendQueried(*fromSub, subQuery, *toSub);
        }
    }
    if (!filled) {
        QL_LOG(LogError, kMsgAppendFailed);
        DeleteDataset(target->GetName());
        return nullptr;
    }
    // The index is built after the records are in, with the index type of the source, so that it
    // covers all of them.
    if (build) {
        QlSpatialIndexInfo index(source->GetInfo()->GetIndexType());
        QlSpatialIndex::BuildSpatialIndex(target, index);
    }
    target->SetCopyFactor(kCopyFactor);
    return target;
}

// Narrows the result of CreateDatasetFrom to a vector dataset. A target of another kind is
// deleted, so a null result leaves no dataset behind under the name.
QlDatasetVector* QlDataSource::CreateVectorFrom(const QlString& name, QlDataset* source, QlDataCodec::CodecType codec)
{
    QlDataset* created = CreateDatasetFrom(name, source, codec);
    if (!created)
        return nullptr;
    if (!created->IsVector()) {
        DeleteDataset(created->GetName());
        return nullptr;
    }
    return static_cast<QlDatasetVector*>(created);
}

// The recordset is closed and released whether or not the append worked; the caller gets only the
// outcome and decides about the target.
bool QlDataSource::AppendQueried(QlDatasetVector& source, const QlQueryDef& query, QlDatasetVector& target)
{
    QlRecordset* records = source.Query(query);
    if (!records)
        return false;
    const bool appended = target.Append(records, 1, QlString()) != 0;
    records->Close();
    source.ReleaseRecordset(records);
    return appended;
}

QlDataset* QlDataSource::CopyRaster(QlDatasetRaster* source, const QlString& name, QlDataCodec::CodecType codec,
                                    unsigned char build)
{
    if (source->GetType() == QlDataset::WMS || source->GetType() == QlDataset::WCS) {
        QL_LOG_TEXT(LogError, kMsgLiteral, LiteralText("WMS and WCS datasets cannot be copied."));
        return nullptr;
    }
    QlDataset* created = CreateDatasetFrom(name, source, codec);
    if (!created)
        return nullptr;
    // The blocks can only be reached in an open dataset, so a target that does not open is removed
    // before anything is copied.
    if (!created->IsRaster() || (!created->IsOpen() && !created->Open())) {
        DeleteDataset(created->GetName());
        return nullptr;
    }
    auto* target = static_cast<QlDatasetRaster*>(created);
    target->SetClipRegion(source->GetClipRegion());
    if (!CopyRasterBlocks(source, target, nullptr)) {
        // The source may hold blocks loaded before the failure. They are released here because
        // FinishRasterCopy, which does so after a good copy, is skipped.
        source->ReleaseAllBlock();
        DeleteDataset(target->GetName());
        return nullptr;
    }
    // This has to precede the pyramid, which is built from the target once its blocks are released
    // and its information is saved.
    FinishRasterCopy(source, target);
    if (build)
        target->BuildPyramid(1);
    return target;
}

// Both rasters are walked with the source's block counts, which fits because CreateDatasetFrom
// gives the target the same width, height and block size. It stops at the first block that fails
// and leaves the clean-up to the caller.
bool QlDataSource::CopyRasterBlocks(QlDatasetRaster* source, QlDatasetRaster* target, QlProgress* progress)
{
    const int rows = source->GetRowBlockCount(), cols = source->GetColBlockCount();
    const bool show = progress && progress->IsShow() && rows > 0 && cols > 0;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            QlImgBlock* from = nullptr;
            QlImgBlock* to = nullptr;
            if (!source->GetBlockAt(row, col, from) || !target->GetBlockAt(row, col, to))
                return false;
            // A block of another layout would overrun the target's.
            if (!to->Init() || to->GetByteSize() != from->GetByteSize() || !to->GetBlockData()) {
                QL_LOG(LogError, kMsgBlockSizesDiffer);
                return false;
            }
            std::memcpy(to->GetBlockData(), from->GetBlockData(), static_cast<size_t>(from->GetByteSize()));
            // The bytes were written past the block's own methods, so it has to be told that its
            // contents changed.
            to->SetModifiedFlag(1);
            if (show)
                progress->SetProgressPos(
                    static_cast<int>((static_cast<int64_t>(row) * cols + col + 1) * 100 / (static_cast<int64_t>(rows) * cols)));
        }
    return true;
}

// The blocks of both rasters are released before the target's description is completed. Elevation
// limits and colours are taken over for DEM and Grid only, other types get limits of 0, and
// SaveInfo comes last so that it stores these settings.
void QlDataSource::FinishRasterCopy(QlDatasetRaster* source, QlDatasetRaster* target)
{
    target->ReleaseAllBlock();
    source->ReleaseAllBlock();
    if (source->GetType() == QlDataset::DEM || source->GetType() == QlDataset::Grid) {
        target->SetMinZ(source->GetMinZ());
        target->SetMaxZ(source->GetMaxZ());
        target->SetColorset(source->GetColorset());
    } else {
        target->SetMinZ(0);
        target->SetMaxZ(0);
    }
    target->SaveInfo();
}

QlMetadata* QlDataSource::GetMetaData() { return nullptr; }
QlEngineProc* QlDataSource::GetEngineProc() { return nullptr; }

unsigned char QlDataSource::SaveWorkspace(QlDsConnection, QlString, int, unsigned char*, int) { return 0; }
unsigned char QlDataSource::LoadWorkspace(QlDsConnection, QlString, int, unsigned char*&, int&) { return 0; }
unsigned char QlDataSource::GetWorkspaceInfo(QlDsConnection, QlArray<QlWorkspaceInfo>&) { return 0; }
unsigned char QlDataSource::DeleteWorkspaceInfo(QlDsConnection, QlString) { return 0; }
unsigned char QlDataSource::CreateDataVersion(QlString&, QlString&) { return 0; }
unsigned char QlDataSource::DeleteDataVersion(QlString&) { return 0; }
unsigned char QlDataSource::SetCurrentVersion(int) { return 0; }
unsigned char QlDataSource::SetCurrentVersion(QlString&) { return 0; }
unsigned char QlDataSource::GetDataVersionInfos(QlArray<QlDataVersionInfo>&) { return 0; }

// An engine type missing from the table is no error: the caller receives the fixed text for an
// invalid engine.
QlString QlDataSource::GetEngineName() const
{
    for (const EngineName& entry : kEngineNames)
        if (entry.type == m_connection.m_nEngineType)
            return entry.name;
    return kInvalidEngine;
}

// Each round tests the name and repairs the one fault reported, since a repair can cause another.
// A 30-byte name that starts with a digit becomes 31 bytes with the "T", is then cut to 28 and
// tested again. The round limit ends cases that never settle, and the result is then empty.
QlString QlDataSource::GetUnoccupiedDatasetName(const QlString& name)
{
    QlString result = name;
    InvalidNameState state = NameEmpty;
    for (int repair = 0; repair < kMaxNameRepairs; ++repair) {
        if (IsAvailableDatasetName(result, state))
            return result;
        switch (state) {
        case NameTooLong:
            result = result.Left(kShortenedNameBytes);
            break;
        case NameUsed:
            // When no number is free, setting the counter to its limit ends the loop after this
            // round and leads to the error below.
            if (!NumberName(result))
                repair = kMaxNameRepairs;
            break;
        case NameBadPrefix:
            result = result.Mid(2);
            break;
        case NameLeadingDigit:
            result = WithCharsetOf("T", result) + result;
            break;
        case NameReserved:
            result += "_User";
            break;
        default:
            // An empty name or one with a forbidden character is replaced as a whole. If
            // "NewDataset" is taken as well, the next round numbers it.
            result = WithCharsetOf("NewDataset", result);
            break;
        }
    }
    QL_LOG(LogError, kMsgNoFreeName);
    return QlString();
}

bool QlDataSource::NumberName(QlString& name)
{
    QlString stem = name.GetLength() > kNumberedStemBytes ? name.Left(kNumberedStemBytes) : name;
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        QlString suffix;
        suffix.Format("_%d", number);
        // The number must not push the name past the length that stops it.
        const int room = kMaxNameBytes - suffix.GetLength();
        // Short suffixes leave a 26-byte stem whole, since "_999" makes exactly 30 bytes. "_1000"
        // has five bytes, so room is 25 and the stem loses one more.
        const QlString candidate = (stem.GetLength() > room ? stem.Left(room) : stem) + suffix;
        InvalidNameState state = NameUsed;
        // A candidate refused for a reason other than being used also ends the search, because
        // counting on would not cure it. The caller's next round sees that state and repairs it.
        if (IsAvailableDatasetName(candidate, state) || state != NameUsed) {
            name = candidate;
            return true;
        }
    }
    // The name is left as it was when every number is taken.
    return false;
}

// The state is written only when the name is refused, so callers must not read it after a success.
// Every refusal is logged as an error, including each taken number that NumberName tries.
unsigned char QlDataSource::IsAvailableDatasetName(const QlString& name, InvalidNameState& state)
{
    int check = state;
    if (!IsValidFieldOrTableName(name, check)) {
        state = static_cast<InvalidNameState>(check);
        QL_LOG_NAMED(LogError, kMsgNameUnavailable, name);
        return 0;
    }
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets[i];
        if (!dataset)
            continue;
        bool used = NamedAs(dataset, name);
        // Nested datasets occupy names in the same source although they need not be in its list:
        // the sub-datasets of a vector dataset and the pyramid tiers of a raster. A clash with one
        // of them counts like a clash with a listed dataset.
        if (!used && dataset->IsVector()) {
            const QlSubDtArray& subs = static_cast<QlDatasetVector*>(dataset)->GetSubDatasets();
            for (int k = 0; !used && k < subs.GetSize(); ++k)
                used = NamedAs(subs[k], name);
        } else if (!used && dataset->IsRaster()) {
            QlArray<QlDataset*>& tiers = static_cast<QlDatasetRaster*>(dataset)->GetPyramidDatasets();
            for (int k = 0; !used && k < tiers.GetSize(); ++k)
                used = NamedAs(tiers[k], name);
        }
        if (used) {
            state = NameUsed;
            QL_LOG_NAMED(LogError, kMsgNameUnavailable, name);
            return 0;
        }
    }
    return 1;
}

int QlDataSource::GetVersion() { return m_nVersion; }
unsigned char QlDataSource::HasAbility(QlEngAbility) const { return 0; }

// Types that are not listed, such as WMS and WCS, are answered with 0.
unsigned char QlDataSource::IsSupport(QlDataset::DatasetType type) const
{
    switch (type) {
    case QlDataset::Tabular:
    case QlDataset::Point:
    case QlDataset::Line:
    case QlDataset::Network:
    case QlDataset::Region:
    case QlDataset::Text:
    case QlDataset::LineM:
    case QlDataset::Image:
    case QlDataset::Grid:
    case QlDataset::DEM:
    case QlDataset::PointZ:
    case QlDataset::LineZ:
    case QlDataset::RegionZ:
    case QlDataset::PointGL:
    case QlDataset::CAD:
    case QlDataset::LinkTable:
    case QlDataset::Topo:
    case QlDataset::TIN2:
        return 1;
    default:
        return 0;
    }
}

unsigned char QlDataSource::IsSupport(QlEngAction) const { return 0; }

// Copies structure only: type, fields or raster layout, with the codec chosen by the caller.
// Records and blocks are left to the copy routines, and the edit history uses the same method to
// make its object tables.
QlDataset* QlDataSource::CreateDatasetFrom(const QlString& name, QlDataset* source, QlDataCodec::CodecType codec)
{
    if (!IsOpen() || IsReadOnly()) {
        QL_LOG(LogError, kMsgCreateNotWritable);
        return nullptr;
    }
    if (!OpenSource(source)) {
        QL_LOG(LogError, kMsgCreateSourceNotOpened);
        return nullptr;
    }
    if (source->IsVector()) {
        auto* from = static_cast<QlDatasetVector*>(source);
        QlDatasetVectorInfo info = *from->GetInfo();
        info.m_strName = name;
        // The bit describes the source dataset and must not pass to the new one: options 0x20003
        // become 0x00003.
        info.m_nOptions &= ~kOptionRegistered;
        info.m_nCodecType = codec;
        QlDatasetVector* target = CreateDatasetVector(info);
        if (!target)
            return nullptr;
        CopyFields(*from, *target, 0);
        QlDatasetVector* fromSub = FirstSubDataset(*from);
        QlDatasetVector* toSub = FirstSubDataset(*target);
        // The nested datasets get the same treatment as their parents. For TIN2 the system fields
        // are left out of the source's list, whereas a network's nodes keep theirs.
        if (fromSub && toSub && (from->GetType() == QlDataset::Network || from->GetType() == QlDataset::TIN2))
            CopyFields(*fromSub, *toSub, from->GetType() == QlDataset::TIN2);
        return target;
    }
    if (source->IsRaster()) {
        auto* from = static_cast<QlDatasetRaster*>(source);
        const QlDatasetRasterInfo& shape = *from->GetInfo();
        QlDatasetRasterInfo info;
        info.m_strName = name;
        info.m_nType = shape.m_nType;
        info.m_nPixelFormat = shape.m_nPixelFormat;
        info.m_nWidth = shape.m_nWidth;
        info.m_nHeight = shape.m_nHeight;
        info.m_nBlockSize = shape.m_nBlockSize;
        info.m_nOptions = shape.m_nOptions;
        info.m_colorset = shape.m_colorset;
        info.m_bounds = shape.m_bounds;
        // Without it the empty cells of a grid would read as values.
        info.m_dNoValue = shape.m_dNoValue;
        info.m_nCodecType = codec;
        return CreateDatasetRaster(info);
    }
    return nullptr;
}

// The new dataset takes its type from the recordset's dataset but its fields from the recordset,
// so a query over few fields gives a narrow table. The recordset stays the caller's; only its
// cursor moves.
QlDatasetVector* QlDataSource::RecordsetToDataset(QlRecordset* recordset, QlString name)
{
    if (!recordset || !recordset->GetDataset())
        return nullptr;
    QlFieldInfos fields;
    recordset->GetFieldInfos(fields);
    QlDatasetVectorInfo info = *recordset->GetDataset()->GetInfo();
    info.m_strName = name;
    info.m_nOptions = 0;
    QlDatasetVector* target = CreateDatasetVector(info);
    if (!target)
        return nullptr;
    target->Open();
    // Fields whose names begin with "Vn", in any case, are not created, and unlike in CopyFields
    // that includes "VnUserID". The backward loop keeps the remaining indexes valid.
    for (int i = fields.GetSize() - 1; i >= 0; --i)
        if (fields[i].m_strName.Left(2).CompareNoCase("Vn") == 0)
            fields.RemoveAt(i);
    target->CreateFields(fields);
    // An empty recordset is no failure and yields an empty dataset with the fields in place.
    if (recordset->GetRecordCount() > 0) {
        recordset->MoveFirst();
        if (!target->Append(recordset, 1, QlString())) {
            QL_LOG(LogError, kMsgAppendFailed);
            DeleteDataset(target->GetName());
            return nullptr;
        }
    }
    return target;
}

// Applies the given conversion to each listed vector dataset with geometry, apart from nodes that
// their network converts. One failure does not stop the rest; it makes the result false and is
// logged once after the loop.
bool QlDataSource::ConvertDatasets(const std::function<unsigned char(QlDatasetVector&)>& convert)
{
    bool converted = true;
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets[i];
        if (!dataset || !dataset->IsVector())
            continue;
        auto& vector = *static_cast<QlDatasetVector*>(dataset);
        if (!vector.HasGeometry() || IsConvertedWithParent(vector))
            continue;
        if (!convert(vector))
            converted = false;
    }
    if (!converted)
        QL_LOG(LogError, kMsgDatasetNotConverted);
    return converted;
}

unsigned char QlDataSource::PJConvert(QlRefTranslator* translator)
{
    if (!translator || m_prjCoordSys.GetSpatialRefType() == PJ_SPATIALREF_PLANAR) {
        QL_LOG(LogError, kMsgNoTranslator);
        return 0;
    }
    if (translator->GetPrjCoordSysDes().GetSpatialRefType() == PJ_SPATIALREF_PLANAR) {
        QL_LOG(LogError, kMsgPlanarTarget);
        return 0;
    }
    // Whatever source system the translator held is replaced by this data source's, so callers
    // need to set only the destination.
    translator->SetPrjCoordSysSrc(m_prjCoordSys);
    const bool converted =
        ConvertDatasets([translator](QlDatasetVector& dataset) { return dataset.PJConvert(translator); });
    // Assigned after the loop, because the datasets are converted from the system that this member
    // held until now.
    m_prjCoordSys = translator->GetPrjCoordSysDes();
    return converted;
}

unsigned char QlDataSource::PJForward(QlPrjCoordSys* target)
{
    if (!target || target->GetSpatialRefType() != PJ_SPATIALREF_PROJECTED) {
        QL_LOG(LogError, kMsgNotProjectedTarget);
        return 0;
    }
    // Forward projection starts from geographic coordinates, so a planar or an already projected
    // source is refused before any dataset is touched.
    if (m_prjCoordSys.GetSpatialRefType() != PJ_SPATIALREF_EARTH) {
        QL_LOG(LogError, kMsgNotGeographic);
        return 0;
    }
    const bool converted = ConvertDatasets([target](QlDatasetVector& dataset) { return dataset.PJForward(target); });
    m_prjCoordSys = *target;
    return converted;
}

unsigned char QlDataSource::PJInverse()
{
    if (m_prjCoordSys.GetSpatialRefType() != PJ_SPATIALREF_PROJECTED) {
        QL_LOG(LogError, kMsgNotProjected);
        return 0;
    }
    // The datasets receive a pointer to the member itself, so it must stay projected until the
    // loop has finished.
    const bool converted =
        ConvertDatasets([this](QlDatasetVector& dataset) { return dataset.PJInverse(&m_prjCoordSys); });
    // The geographic part is copied out first, because SetEarth changes the very object that it
    // comes from.
    const QlGeoCoordSys geographic = m_prjCoordSys.GetGeoCoordSys();
    m_prjCoordSys.SetEarth(geographic);
    return converted;
}

// There are no transactions at this level: starting one reports 0, and Commit and Rollback have no
// effect.
unsigned char QlDataSource::BeginTrans() { return 0; }
void QlDataSource::Commit() {}
void QlDataSource::Rollback() {}
unsigned char QlDataSource::UndoCheckOut(unsigned char) { return 0; }
unsigned char QlDataSource::CheckIn(unsigned char) { return 0; }
unsigned char QlDataSource::CheckOut() { return 0; }
unsigned char QlDataSource::Login(const QlString&, const QlString&) { return 0; }
unsigned char QlDataSource::IsLogged() const { return m_bLogged; }
void QlDataSource::LogOff() { m_bLogged = 0; }
int QlDataSource::GetMaxTableID() { return kNotSupported; }
int QlDataSource::GetFieldMaxValue(const QlString&, const QlString&) { return kNotSupported; }

// CopyDataset passes this null on as its own result, without logging anything.
QlDataset* QlDataSource::CopyDatasetLocal(QlDataset*, const QlString&, QlDataCodec::CodecType, unsigned char)
{
    return nullptr;
}

// Sets the modified flag even when the text is the same as before.
void QlDataSource::SetDescription(QlString description)
{
    m_strDescription = description;
    m_bModified = 1;
}

void QlDataSource::SetPrjCoordSys(const QlPrjCoordSys& prjCoordSys)
{
    m_prjCoordSys = prjCoordSys;
    m_bModified = 1;
}

QlString QlDataSource::GetName() const
{
    // The underscore is added even without a database: server "a.wdb" alone gives "a.wdb_".
    return m_connection.m_strServer + "_" + m_connection.m_strDatabase;
}

QlString QlDataSource::GetSchema() const
{
    // Without a database the user name stands in for it: user "scott" gives "SCOTT".
    QlString schema = m_connection.m_strDatabase.IsEmpty() ? m_connection.m_strUser : m_connection.m_strDatabase;
    schema.MakeUpper();
    return schema;
}

// The state is written only when the name is refused. The emptiness and length tests come first
// and are logged here; the character tests below only set the state.
unsigned char QlDataSource::IsValidFieldOrTableName(const QlString& name, int& state)
{
    if (name.IsEmpty()) {
        state = NameEmpty;
        QL_LOG(LogError, kMsgNameEmpty);
        return 0;
    }
    if (name.GetLength() > kMaxNameBytes) {
        state = NameTooLong;
        QL_LOG(LogError, kMsgNameTooLong);
        return 0;
    }
    const std::vector<char16_t> units = Utf16Units(name);
    if (units.empty()) {
        state = NameInvalidChar;
        return 0;
    }
    for (size_t i = 0; i < units.size(); ++i) {
        // A unit with two non-zero bytes is accepted at once, as with U+4E2D. For the others the
        // non-zero byte decides: "A" is 0x0041 and passes as a letter, U+00E9 gives -23 and is
        // refused, and a zero unit is refused too.
        const unsigned low = units[i] & 0xFF;
        const unsigned high = units[i] >> 8;
        if (low && high)
            continue;
        // The non-zero byte, as a signed 8-bit number: bytes from 0x80 are
        // no ASCII character.
        const int b = static_cast<signed char>(low ? low : high);
        const bool digit = IsAsciiDigit(b);
        if (!digit && !IsAsciiLetter(b) && b != '_') {
            state = NameInvalidChar;
            return 0;
        }
        // Only the first unit is held to this rule, and a leading underscore is reported with the
        // same state as a digit. GetUnoccupiedDatasetName answers both by putting "T" in front, so
        // "_a" becomes "T_a".
        if (i == 0 && (digit || b == '_')) {
            state = NameLeadingDigit;
            return 0;
        }
    }
    return 1;
}

// Looks only at the names of listed datasets, ignoring case. Table names and nested datasets are
// not searched, so a name can be taken for IsAvailableDatasetName and still give null here.
QlDataset* QlDataSource::GetDataset(const QlString& name) const
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* dataset = m_datasets[i];
        if (dataset && dataset->GetName().CompareNoCase(name) == 0)
            return dataset;
    }
    return nullptr;
}

}  // namespace Qel
