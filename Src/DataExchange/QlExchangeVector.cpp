/*
 * Imports vector files into datasets of a data source, either one dataset per file layer or a
 * single CAD dataset, and holds the matching export loop. An import opens a reader, settles how
 * coordinates convert, prepares datasets, fields and recordsets, and only then walks the records,
 * passing each geometry through conversion into WriteFeature. The member coordinate systems, the
 * two failure counters and the list of created dataset names belong to the running import and are
 * set or reset by OpenReader, so nothing that uses them may run before it. If preparation fails,
 * the created datasets are deleted again; once reading has begun, refused features are only
 * counted and what was written stays.
 */
#include "QlExchangeVector.h"

#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "FileParser/QlFileParseFactory.h"
#include "FileParser/QlFileParseVector.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeometry.h"
#include "QlExchangeExport.h"

namespace Qel {

namespace {

const int kMsgImportStart = 29437;      // a vector import begins
const int kMsgNoDataSource = 11002;     // no data source
const int kMsgEmptyPath = 30033;        // no file path
const int kMsgNoReader = 29236;         // no vector parser for the file type
const int kMsgTitleOpen = 29194;        // progress title while opening (%s)
const int kMsgCannotRead = 29526;       // the reader does not open the file (%s)
const int kMsgPlanarFile = 29600;       // a planar file into a georeferenced data source
const int kMsgNoConversion = 29599;     // the coordinate systems do not convert
const int kMsgNoDataset = 29234;        // no dataset for the layer (%s)
const int kMsgRecordsetsFailed = 29010; // the target datasets could not be prepared
const int kMsgTitleRead = 29716;        // progress title while reading (%s)
const int kMsgRecordsRead = 29428;      // records read (%d)
const int kMsgNoGeometry = 30074;       // a feature without geometry
const int kMsgImportDone = 29551;       // the import is done
const int kMsgWriteFailures = 29441;    // features not written (%d)
const int kMsgConvertFailures = 29442;  // features whose coordinates did not convert (%d)
const int kMsgNotVector = 29094;        // the dataset is not a vector dataset
const int kMsgCannotWrite = 29794;      // the parser does not open the file (%s)

// Used both to create the layer field and to cut the text that goes into it, so the two cannot
// drift apart.
const int kLayerFieldSize = 22;
// The dataset type under which ImportFileAsCAD looks up its dataset info and creates its dataset.
const int kCadType = 149;

// The type whose dataset info serves a 3D or measured layer.
int FallbackType(int type)
{
    // Only the choice of dataset info falls back; the dataset itself is still created with the
    // layer's own type. A layer of type 103 without an info of its own takes the name and codec of
    // the Line info and stays 103.
    switch (type) {
    case 35:
    case 103: return QlDataset::Line;
    case 101: return QlDataset::Point;
    case 105: return QlDataset::Region;
    default: return type;
    }
}

bool HasVnPrefix(const QlString& name)
{
    // The length test comes first, so a one-character name is simply no match. Case does not
    // matter: "VNID" and "vnid" both count.
    return name.GetLength() >= 2 && name.Left(2).CompareNoCase("Vn") == 0;
}

// Every point of a geometry, in one copy; false when it has none.
bool CopyPoints(const QlGeometry& geometry, std::vector<QlPoint2D>& points)
{
    QlAutoPtr<QlPoint2D> data;
    QlAutoPtr<int> counts;
    int parts = 0;
    // The points come as one run with a count per part, which is why the counts are needed as well
    // as the data.
    if (!geometry.GetSpatialData(data, counts, parts, 0) || !data.GetData() || !counts.GetData())
        return false;
    size_t total = 0;
    // Negative counts add nothing. Parts of 4 and 3 points give a total of 7, and the first 7
    // points are copied.
    for (int i = 0; i < parts; ++i)
        total += counts[i] > 0 ? static_cast<size_t>(counts[i]) : 0;
    points.assign(data.GetData(), data.GetData() + total);
    return !points.empty();
}

// The layer text cut to the layer field's size: a longer text would make
// the file database refuse the whole record. The text is cut before the
// character the limit falls in.
QlString LayerText(const QlString& layer)
{
    // A text of exactly 22 fits and is returned unchanged; cutting starts at 23.
    if (layer.GetLength() <= kLayerFieldSize)
        return layer;
    QlString cut = layer.Left(layer.CharBoundary(kLayerFieldSize));
    // The piece is given the charset of the whole text, so its characters are read the same way as
    // before the cut.
    cut.SetCharset(layer.GetCharset());
    return cut;
}

}  // namespace

// With these defaults styles are kept, a spatial index is built, and an own dataset that received
// no record is deleted at the end.
QlExchangeVector::QlExchangeVector()
    : m_dToleranceGrain(0.0001), m_nSrcDefaultUnits(1000), m_nDgnUnitsSelected(2), m_strElevationName("Elevation"),
      m_bKeepStyles(1), m_bIgnoreNetworkTopology(1), m_bIgnoreStyle(0), m_bBuildSpatialIndex(1),
      m_bHoldNoGeometryDataset(0), m_nWriteFailures(0), m_nConvertFailures(0)
{
}

QlExchangeVector::~QlExchangeVector() = default;

// Merges into the member instead of assigning it: keys from an earlier call that are absent here
// stay, and an empty mapper clears nothing. The three setters below work the same way.
void QlExchangeVector::SetSymbolStyleMapper(const QlDict<QlString, QlSymbolStyle>& mapper)
{
    for (auto p = mapper.GetStartPosition(); !mapper.IsEOF(p);) {
        QlString key;
        QlSymbolStyle value;
        mapper.GetNextAssoc(p, key, value);
        m_SymbolStyleMapper.SetAt(key, value);
    }
}

void QlExchangeVector::SetPenStyleMapper(const QlDict<QlString, QlPenStyle>& mapper)
{
    for (auto p = mapper.GetStartPosition(); !mapper.IsEOF(p);) {
        QlString key;
        QlPenStyle value;
        mapper.GetNextAssoc(p, key, value);
        m_PenStyleMapper.SetAt(key, value);
    }
}

void QlExchangeVector::SetBrushStyleMapper(const QlDict<QlString, QlBrushStyle>& mapper)
{
    for (auto p = mapper.GetStartPosition(); !mapper.IsEOF(p);) {
        QlString key;
        QlBrushStyle value;
        mapper.GetNextAssoc(p, key, value);
        m_BrushStyleMapper.SetAt(key, value);
    }
}

void QlExchangeVector::SetFontStyleMapper(const QlDict<QlString, QlFontStyle>& mapper)
{
    for (auto p = mapper.GetStartPosition(); !mapper.IsEOF(p);) {
        QlString key;
        QlFontStyle value;
        mapper.GetNextAssoc(p, key, value);
        m_FontStyleMapper.SetAt(key, value);
    }
}

QlExchangeVector::ConversionMode QlExchangeVector::GetConversionMode(const QlPrjCoordSys& file,
                                                                     const QlPrjCoordSys& dataSource)
{
    const int from = file.GetSpatialRefType();
    const int to = dataSource.GetSpatialRefType();
    // Tested before the file's type, so that a planar file into a planar data source gives
    // ConvertNone and does not run into the failure below.
    if (to == PJ_SPATIALREF_PLANAR)
        return ConvertNone;
    if (from == PJ_SPATIALREF_PLANAR)
        return ConvertFailure;
    if (from == PJ_SPATIALREF_EARTH)
        return to == PJ_SPATIALREF_EARTH ? ConvertNone : ConvertForward;
    // The file is projected here. An earth target needs only the inverse; a projected target needs
    // the inverse of the file's system and then the forward of its own, with earth coordinates in
    // between. Only the types are compared, so two equal projected systems also give ConvertBoth.
    return to == PJ_SPATIALREF_EARTH ? ConvertInverse : ConvertBoth;
}

void QlExchangeVector::HandMappers(QlFileParseVector* reader)
{
    // With styles ignored the reader gets no mapper at all, even if some were set on the
    // exchanger.
    if (m_bIgnoreStyle)
        return;
    reader->SetSymbolStyleMapper(m_SymbolStyleMapper);
    reader->SetPenStyleMaper(m_PenStyleMapper);
    reader->SetBrushStyleMapper(m_BrushStyleMapper);
    reader->SetFontStyleMapper(m_FontStyleMapper);
}

QlDatasetVector* QlExchangeVector::CreateDataset(QlDataSource* dataSource, const QlString& name, int type,
                                                 QlDataCodec::CodecType codec)
{
    QlDatasetVectorInfo info;
    // The name asked for may be taken already, so the dataset can end up with a different one;
    // callers must go by the returned dataset.
    info.m_strName = dataSource->GetUnoccupiedDatasetName(name);
    info.m_nType = static_cast<QlDataset::DatasetType>(type);
    info.m_nCodecType = codec;
    // Two independent flags in one number: 2 for keeping styles, 1 for not ignoring them. The
    // constructor's defaults give 2 + 1 = 3.
    info.m_nOptions = (m_bKeepStyles ? 2 : 0) + (m_bIgnoreStyle ? 0 : 1);
    QlDatasetVector* dataset = dataSource->CreateDatasetVector(info);
    // The name is recorded as soon as the dataset exists, so that DropRecords can delete it even
    // when a later step fails before a recordset info is made for it.
    if (dataset)
        m_CreatedDatasets.Add(dataset->GetName());
    return dataset;
}

QlDatasetVector* QlExchangeVector::FindOrCreateDataset(QlDataSource* dataSource, QlFileParseVector* reader,
                                                       const RecordsetInfos& infos, const QlString& layer, int type)
{
    // A layer whose name an earlier layer gave as its source layer gets no dataset of its own: it
    // goes into the parent of that earlier layer's dataset. Only layers already prepared are in
    // infos, so the order of the file's layers matters.
    for (auto p = infos.GetStartPosition(); !infos.IsEOF(p);) {
        QlString key;
        QlRecordsetInfo* info = nullptr;
        infos.GetNextAssoc(p, key, info);
        if (!info->m_pRecordset || info->m_strSourceLayer.CompareNoCase(layer) != 0)
            continue;
        QlDatasetVector* parent = dynamic_cast<QlDatasetVector*>(info->m_pRecordset->GetDataset()->GetParentDataset());
        // The first match decides. A missing parent or one of another type answers null, which
        // makes ImportFile abandon the import, and no new dataset is tried.
        return parent && parent->GetType() == type ? parent : nullptr;
    }
    QlImportDatasetInfo datasetInfo;
    if (!GetImportDatasetInfo(static_cast<QlDataset::DatasetType>(type), datasetInfo) &&
        !GetImportDatasetInfo(static_cast<QlDataset::DatasetType>(FallbackType(type)), datasetInfo))
        return nullptr;
    // The name is required even when the reader names datasets by layer and it would not be used.
    if (datasetInfo.m_strName.IsEmpty())
        return nullptr;
    return CreateDataset(dataSource, reader->IsDatasetNameByLayer() ? layer : datasetInfo.m_strName, type,
                         datasetInfo.m_nCodecType);
}

void QlExchangeVector::AddFields(QlFileParseVector* reader, int layer, QlDatasetVector* dataset,
                                 QlRecordsetInfo& info)
{
    // A closed dataset lists no fields, and its unoccupied names would
    // then be the names asked for.
    if (!dataset->IsOpen())
        dataset->Open();
    // A file field of a "Vn" name goes into the dataset's field of that
    // name and type, unless that is one of the system's own fields: a
    // file's "VnID" must not overwrite the identifier.
    auto fieldFor = [&](const QlString& name, int type, int size) {
        QlFieldInfo existing;
        if (HasVnPrefix(name) && dataset->GetFieldInfo(name, existing) && existing.m_nType == type &&
            !existing.IsSystemField())
            return name;
        // Any other name is made unoccupied first, so the field may be called something else than
        // in the file. That is why the name actually created is returned and kept.
        QlFieldInfo created;
        created.m_strName = dataset->GetUnoccupiedFieldName(name);
        created.m_nType = static_cast<QlFieldInfo::FieldType>(type);
        created.m_nSize = size;
        return dataset->CreateField(created) ? created.m_strName : QlString();
    };
    const int extended = reader->GetExtendFieldCount(layer);
    for (int j = 0; j < extended; ++j) {
        QlString name;
        int type = 0, size = 0;
        reader->GetExtendFieldInfo(layer, j, name, type, size);
        // The position in this array is the reader's field index, so a field that could not be
        // created still adds an entry.
        info.m_ExtendFieldNames.Add(fieldFor(name, type, size));
    }
    const int fields = reader->GetFieldCount(layer);
    for (int j = 0; j < fields; ++j) {
        QlFieldInfo field;
        if (!reader->GetFieldInfo(layer, j, field)) {
            // The empty name holds the place of field j. If the second of three fields has no
            // info, the names are A, empty, C, and WriteFeature still reads field 2 for C.
            info.m_FieldNames.Add(QlString());
            continue;
        }
        info.m_FieldNames.Add(fieldFor(field.m_strName, field.m_nType, field.m_nSize));
    }
    // Made after the file's own fields, so that a file field of the same name keeps it and the
    // layer field takes another. WriteFeature therefore uses the name stored in info, not the
    // member.
    if (!m_strLayerFieldName.IsEmpty()) {
        const QlString name = dataset->GetUnoccupiedFieldName(m_strLayerFieldName);
        if (dataset->CreateField(name, QlFieldInfo::Text, kLayerFieldSize, 0))
            info.m_strLayerField = name;
    }
}

QlRecordset* QlExchangeVector::QueryAll(QlDatasetVector* dataset)
{
    QlQueryDef query;
    // A dataset without geometry is queried for its attributes only.
    if (!dataset->HasGeometry())
        query.m_nOptions = QlQueryDef::Attribute;
    return dataset->Query(query);
}

bool QlExchangeVector::ConvertGeometry(QlGeometry* geometry, ConversionMode mode)
{
    if (mode == ConvertNone)
        return true;
    // The geometry's own conversion does not tell a point that failed:
    // its points are tried on a copy first.
    std::vector<QlPoint2D> points;
    // A geometry that yields no points skips the trial and goes straight to its own conversion.
    if (CopyPoints(*geometry, points)) {
        const int n = static_cast<int>(points.size());
        // The trial changes the copied points in place, so with ConvertBoth the forward step below
        // works on the earth coordinates this step produced. The order of the two cannot be
        // swapped.
        if ((mode == ConvertInverse || mode == ConvertBoth) && !m_fileCoordSys.Inverse(points.data(), n))
            return false;
        if ((mode == ConvertForward || mode == ConvertBoth) && !m_dsCoordSys.Forward(points.data(), n))
            return false;
    }
    // Same modes and same order as in the trial, now on the geometry itself.
    if (mode == ConvertInverse || mode == ConvertBoth)
        geometry->PJInverse(&m_fileCoordSys);
    if (mode == ConvertForward || mode == ConvertBoth)
        geometry->PJForward(&m_dsCoordSys);
    return true;
}

// Takes the attributes from the reader's current record, so it must be called between
// BeginReadOneRecord and EndReadOneRecord. It may be called several times for one record, each
// call adding a row with the same attributes. The geometry stays the caller's to delete.
void QlExchangeVector::WriteFeature(QlFileParseVector* reader, QlRecordsetInfo& info, QlGeometry* geometry,
                                    const QlString& layer)
{
    QlRecordset* rs = info.m_pRecordset;
    // The providers answer a refused AddNew with 0 or -1.
    if (rs->AddNew(geometry, 0) <= 0) {
        ++m_nWriteFailures;
        return;
    }
    // The layer text counts as an attribute too and is left out with the others.
    if (!m_bIgnoreAttribute) {
        // One variant serves field after field. It is written only when the reader answers true,
        // so a field without a value stays unset instead of repeating the value before it.
        QlVariant value;
        for (int k = 0; k < info.m_ExtendFieldNames.GetSize(); ++k)
            if (!info.m_ExtendFieldNames[k].IsEmpty() && reader->GetExtendFieldValue(k, value))
                rs->SetFieldValue(info.m_ExtendFieldNames[k], value);
        for (int k = 0; k < info.m_FieldNames.GetSize(); ++k)
            if (!info.m_FieldNames[k].IsEmpty() && reader->GetFieldValue(k, value))
                rs->SetFieldValue(info.m_FieldNames[k], value);
        if (!info.m_strLayerField.IsEmpty())
            rs->SetFieldValue(info.m_strLayerField, LayerText(layer));
    }
    if (rs->Update() <= 0) {
        // The pending record is given up before the next feature calls AddNew on the same
        // recordset.
        rs->CancelUpdate();
        ++m_nWriteFailures;
    }
}

void QlExchangeVector::FinishRecord(QlRecordsetInfo& info)
{
    // Datasets that belong to a parent are not finished here: they get no bounds or index from
    // this step and are not deleted when empty.
    if (!info.m_bOwnDataset || !info.m_pRecordset)
        return;
    QlDatasetVector* dataset = info.m_pRecordset->GetDataset();
    // Read while the recordset is still held; it decides below whether the dataset is completed or
    // deleted.
    const int count = info.m_pRecordset->GetRecordCount();
    // The recordset goes back before bounds and index are built or the dataset is deleted, so none
    // of these meets an open recordset of this import.
    dataset->ReleaseRecordset(info.m_pRecordset);
    info.m_pRecordset = nullptr;
    if (count > 0) {
        dataset->ComputeBounds();
        if (info.m_bBuildIndex) {
            // The default parameters; a provider without the default kind
            // (a dynamic grid, which neither the file database nor the
            // workspace builds) gets an R-tree.
            QlSpatialIndexInfo index;
            if (!QlSpatialIndex::IsSupported(dataset, index.m_nIndexType))
                index = QlSpatialIndexInfo(IndexRTree);
            QlSpatialIndex::BuildSpatialIndex(dataset, index);
        }
        dataset->Close();
    } else if (!info.m_bKeepWhenEmpty) {
        QlDataSource* dataSource = dataset->GetDataSource();
        if (dataSource)
            dataSource->DeleteDataset(dataset->GetName());
    }
}

// Undoes the preparation of an import. Recordsets are released first, then the datasets are
// deleted by the names CreateDataset recorded, so datasets that were in the data source before
// stay untouched.
void QlExchangeVector::DropRecords(QlDataSource* dataSource, RecordsetInfos& infos)
{
    for (auto p = infos.GetStartPosition(); !infos.IsEOF(p);) {
        QlString key;
        QlRecordsetInfo* info = nullptr;
        infos.GetNextAssoc(p, key, info);
        if (info->m_pRecordset)
            info->m_pRecordset->GetDataset()->ReleaseRecordset(info->m_pRecordset);
        info->m_pRecordset = nullptr;
    }
    for (int i = 0; i < m_CreatedDatasets.GetSize(); ++i)
        dataSource->DeleteDataset(m_CreatedDatasets[i]);
    m_CreatedDatasets.RemoveAll();
    FreeRecords(infos);
}

// Deletes only the info objects. Their recordsets must have been released or finished before,
// since the pointers are lost here.
void QlExchangeVector::FreeRecords(RecordsetInfos& infos)
{
    for (auto p = infos.GetStartPosition(); !infos.IsEOF(p);) {
        QlString key;
        QlRecordsetInfo* info = nullptr;
        infos.GetNextAssoc(p, key, info);
        delete info;
    }
    infos.RemoveAll();
}

// The counts are of attempted rows, not of file records. A compound of 3 parts that are all
// refused adds 3 write failures, while the same compound failing to convert adds 1, because
// conversion comes before the split.
bool QlExchangeVector::ReportLosses()
{
    QlString text;
    if (m_nWriteFailures > 0) {
        text.Format(static_cast<unsigned int>(kMsgWriteFailures), m_nWriteFailures);
        QL_LOG_TEXT(LogError, kMsgWriteFailures, text);
    }
    if (m_nConvertFailures > 0) {
        text.Format(static_cast<unsigned int>(kMsgConvertFailures), m_nConvertFailures);
        QL_LOG_TEXT(LogError, kMsgConvertFailures, text);
    }
    return m_nWriteFailures == 0 && m_nConvertFailures == 0;
}

// On success the caller owns the reader and must close it and hand it to DestroyFileVector. On
// failure a reader already made is destroyed here, so the caller has nothing to clean up.
QlFileParseVector* QlExchangeVector::OpenReader(QlDataSource* dataSource, const QlString& path, bool asCad,
                                                ConversionMode& mode)
{
    QL_LOG(LogDebug, kMsgImportStart);
    if (!dataSource) {
        QL_LOG(LogError, kMsgNoDataSource);
        return nullptr;
    }
    if (path.IsEmpty()) {
        QL_LOG(LogError, kMsgEmptyPath);
        return nullptr;
    }
    QlFileParseVector* reader = QlFileParseFactory::CreateFileVector(m_nFileType);
    if (!reader) {
        QL_LOG(LogError, kMsgNoReader);
        return nullptr;
    }
    HandMappers(reader);
    // These options reach the reader only in a CAD import. The layer import applies the attribute
    // and coordinate system flags itself.
    if (asCad) {
        reader->SetImportVersion(m_nVersion);
        reader->SetIsIgnoreStyle(m_bIgnoreStyle);
        reader->SetIsIgnoreAttribute(m_bIgnoreAttribute);
        reader->SetIsIgnoreCoordSys(m_bIgnoreCoordSys);
    }
    if (m_bShowProgress)
        m_progress.SetTitleMessage(kMsgTitleOpen, path.Cstr());
    if (!reader->OpenForRead(path)) {
        QL_LOG_NAMED(LogError, asCad ? kMsgCannotWrite : kMsgCannotRead, path);
        QlFileParseFactory::DestroyFileVector(reader);
        return nullptr;
    }
    mode = ConvertNone;
    if (!m_bIgnoreCoordSys) {
        // Kept in members because ConvertGeometry uses both systems for each feature and the
        // getters show them after the import.
        m_dsCoordSys = dataSource->GetPrjCoordSys();
        // A file without a system is planar: a new system is a projected
        // one, whose inverse would move the file's points as if they were
        // in its zone.
        m_fileCoordSys = QlPrjCoordSys();
        // The placeholder is planar, so GetConversionMode refuses it for a data source that is not
        // planar. A file without a system can enter such a data source only when coordinate
        // systems are ignored.
        if (!reader->GetSpatialRef(m_fileCoordSys))
            m_fileCoordSys.SetPlanar(m_dsCoordSys.GetUnit());
        mode = GetConversionMode(m_fileCoordSys, m_dsCoordSys);
        if (mode == ConvertFailure) {
            QL_LOG(LogError, kMsgPlanarFile);
            QL_LOG(LogError, kMsgNoConversion);
            reader->Close();
            QlFileParseFactory::DestroyFileVector(reader);
            return nullptr;
        }
    }
    // Counts and names start fresh for each import. A name left over from an earlier one would let
    // DropRecords delete a dataset that import had completed.
    m_nWriteFailures = 0;
    m_nConvertFailures = 0;
    m_CreatedDatasets.RemoveAll();
    return reader;
}

// Opens the record phase; the caller ends it with EndReadRecord after its loop.
void QlExchangeVector::BeginRecordLoop(QlFileParseVector* reader, const QlString& path)
{
    reader->BeginReadRecord();
    if (m_bShowProgress) {
        m_progress.SetTitleMessage(kMsgTitleRead, path.Cstr());
        m_progress.SetProgressPos(0);
    }
}

void QlExchangeVector::StepProgress(QlFileParseVector* reader, int count)
{
    // The count is the zero-based index in the loop, so a file of 250 records reports at 0, 100
    // and 200.
    if (m_bShowProgress && count % 100 == 0) {
        m_progress.SetMessage(kMsgRecordsRead, count);
        m_progress.SetProgressPos(reader->GetCurrentPercent());
    }
}

// Works in two passes: first every usable layer gets its dataset, fields and recordset, then the
// records are read once and sent to the recordset of their layer. One layer that cannot be
// prepared ends the import before any feature is written.
unsigned char QlExchangeVector::ImportFile(QlDataSource* dataSource, const QlString& path)
{
    ConversionMode mode = ConvertNone;
    QlFileParseVector* reader = OpenReader(dataSource, path, false, mode);
    if (!reader)
        return 0;
    RecordsetInfos infos;
    bool built = true;
    const int layers = reader->GetLayerCount();
    for (int i = 0; i < layers && built; ++i) {
        QlString name, sourceLayer;
        int type = 0;
        // A layer without info gets no entry in infos. Its features are passed over later and the
        // import goes on.
        if (!reader->GetLayerInfo(i, name, type, sourceLayer))
            continue;
        QlDatasetVector* dataset = FindOrCreateDataset(dataSource, reader, infos, name, type);
        if (!dataset) {
            QL_LOG_NAMED(LogFatal, kMsgNoDataset, name);
            built = false;
            break;
        }
        // Belongs to this function until SetAt puts it into infos; from then on FreeRecords
        // deletes it.
        QlRecordsetInfo* info = new QlRecordsetInfo;
        info->m_bOwnDataset = dataset->GetParentDataset() ? 0 : 1;
        info->m_strSourceLayer = sourceLayer;
        info->m_bKeepWhenEmpty = m_bHoldNoGeometryDataset;
        // The fields are created before the recordset is opened, since WriteFeature sets them by
        // name through that recordset.
        AddFields(reader, i, dataset, *info);
        info->m_pRecordset = QueryAll(dataset);
        if (!info->m_pRecordset) {
            // Not in infos yet, so DropRecords would not free it. The dataset itself is already in
            // the list of created names and is deleted there.
            delete info;
            built = false;
            break;
        }
        info->m_bBuildIndex = m_bBuildSpatialIndex;
        QlRecordsetInfo* earlier = nullptr;
        if (infos.Lookup(name, earlier)) {
            // Two layers of one name: the later one takes the name, the
            // earlier one's recordset goes back to its dataset.
            if (earlier->m_pRecordset)
                earlier->m_pRecordset->GetDataset()->ReleaseRecordset(earlier->m_pRecordset);
            delete earlier;
        }
        infos.SetAt(name, info);
    }
    if (!built) {
        QL_LOG(LogError, kMsgRecordsetsFailed);
        // Must run before the reader's cleanup returns control, as nothing later looks at infos or
        // the created names.
        DropRecords(dataSource, infos);
        reader->Close();
        QlFileParseFactory::DestroyFileVector(reader);
        return 0;
    }

    BeginRecordLoop(reader, path);
    // One point object made at the first multipoint and refilled for each member, then deleted
    // after the loop.
    QlGeoPoint* member = nullptr;
    for (int count = 0; !reader->IsEndOfRecords(); ++count) {
        reader->BeginReadOneRecord();
        const QlString layer = reader->GetLayerOfGeometry();
        QlRecordsetInfo* info = nullptr;
        QlGeometry* geometry = nullptr;
        // A feature whose layer has no recordset is neither read nor written, and it does not
        // count as a loss. The record is still begun and ended so that the reader moves on.
        if (infos.Lookup(layer, info) && info->m_pRecordset) {
            reader->ReadOneGeometry(geometry);
            if (!geometry) {
                // Logged at debug level only; such features do not make the import answer 0.
                QL_LOG(LogDebug, kMsgNoGeometry);
            } else if (!ConvertGeometry(geometry, mode)) {
                // Conversion ran on the whole geometry, before any splitting, so a single bad
                // point leaves out the entire feature and counts once.
                ++m_nConvertFailures;
            } else if (geometry->GetType() == QlGeometry::GeoCompound) {
                QlGeoCompound* compound = static_cast<QlGeoCompound*>(geometry);
                // Each part becomes a record of its own, with the attributes of the compound.
                // Parts are already converted here and are not deleted separately.
                for (int k = 0; k < compound->GetSubCount(); ++k)
                    if (QlGeometry* part = compound->GetGeometry(k))
                        WriteFeature(reader, *info, part, layer);
            } else if (geometry->GetType() == QlGeometry::GeoMultiPoint) {
                const QlGeoMultiPoint* multi = static_cast<QlGeoMultiPoint*>(geometry);
                // Split like a compound: a multipoint of 5 points gives 5 records with the same
                // attributes and layer.
                for (int k = 0; k < multi->GetSubCount(); ++k) {
                    if (!member)
                        member = new QlGeoPoint;
                    if (multi->GetSub(k, member))
                        WriteFeature(reader, *info, member, layer);
                }
            } else {
                WriteFeature(reader, *info, geometry, layer);
            }
        }
        reader->EndReadOneRecord();
        // Deleted only after the last WriteFeature, since compound parts and multipoint members
        // are taken from it; null for a record without geometry.
        delete geometry;
        StepProgress(reader, count);
    }
    delete member;
    reader->EndReadRecord();
    reader->Close();
    QlFileParseFactory::DestroyFileVector(reader);
    // Finishing waits for the last record, because only then does the record count tell whether a
    // dataset is to be completed or dropped as empty.
    for (auto p = infos.GetStartPosition(); !infos.IsEOF(p);) {
        QlString key;
        QlRecordsetInfo* info = nullptr;
        infos.GetNextAssoc(p, key, info);
        FinishRecord(*info);
    }
    FreeRecords(infos);
    // The datasets now stand on their own and are no longer candidates for DropRecords.
    m_CreatedDatasets.RemoveAll();
    const bool complete = ReportLosses();
    QL_LOG(LogDebug, kMsgImportDone);
    // An answer of 0 here means some features are missing; the datasets and the features that were
    // written remain.
    return complete ? 1 : 0;
}

// Unlike ImportFile, sends every layer into one dataset and writes each geometry whole, so
// compounds and multipoints stay single records.
unsigned char QlExchangeVector::ImportFileAsCAD(QlDataSource* dataSource, const QlString& path)
{
    ConversionMode mode = ConvertNone;
    QlFileParseVector* reader = OpenReader(dataSource, path, true, mode);
    if (!reader)
        return 0;
    QlRecordsetInfo info;
    QlImportDatasetInfo datasetInfo;
    QlDatasetVector* dataset = nullptr;
    if (GetImportDatasetInfo(static_cast<QlDataset::DatasetType>(kCadType), datasetInfo) &&
        !datasetInfo.m_strName.IsEmpty())
        dataset = CreateDataset(dataSource, reader->IsDatasetNameByLayer() ? QlString() : datasetInfo.m_strName,
                                kCadType, datasetInfo.m_nCodecType);
    if (dataset) {
        info.m_bKeepWhenEmpty = m_bHoldNoGeometryDataset;
        // Only the fields of layer 0 are created, and they serve the features of the whole file.
        AddFields(reader, 0, dataset, info);
        info.m_pRecordset = QueryAll(dataset);
        info.m_bBuildIndex = m_bBuildSpatialIndex;
    }
    // Catches three cases at once: no named dataset info for the type, a dataset that could not be
    // created, and a query that gave no recordset.
    if (!info.m_pRecordset) {
        QL_LOG(LogError, kMsgRecordsetsFailed);
        // There is no recordset to release, so an empty map is enough; DropRecords still deletes a
        // dataset created above.
        RecordsetInfos none;
        DropRecords(dataSource, none);
        reader->Close();
        QlFileParseFactory::DestroyFileVector(reader);
        return 0;
    }

    // Every feature carries the first layer's name up to its first "_".
    QlString layerText, name, sourceLayer;
    int type = 0;
    if (reader->GetLayerInfo(0, name, type, sourceLayer)) {
        const int cut = name.Find('_');
        // "Roads_line" has its "_" at 5 and gives "Roads". A name without "_" gives an empty text.
        layerText = cut >= 0 ? name.Left(cut) : QlString();
    }
    BeginRecordLoop(reader, path);
    for (int count = 0; !reader->IsEndOfRecords(); ++count) {
        reader->BeginReadOneRecord();
        QlGeometry* geometry = nullptr;
        reader->ReadOneGeometry(geometry);
        if (!geometry)
            QL_LOG(LogDebug, kMsgNoGeometry);
        else if (!ConvertGeometry(geometry, mode))
            ++m_nConvertFailures;
        else
            WriteFeature(reader, info, geometry, layerText);
        reader->EndReadOneRecord();
        delete geometry;
        StepProgress(reader, count);
    }
    reader->EndReadRecord();
    reader->Close();
    QlFileParseFactory::DestroyFileVector(reader);
    // The CAD dataset is not finished here; its recordset goes back to it.
    dataset->ReleaseRecordset(info.m_pRecordset);
    info.m_pRecordset = nullptr;
    m_CreatedDatasets.RemoveAll();
    const bool complete = ReportLosses();
    QL_LOG(LogDebug, kMsgImportDone);
    return complete ? 1 : 0;
}

unsigned char QlExchangeVector::ExportFile(QlDataSource* dataSource, const QlString& path)
{
    QlDataset* found = ExchangeExport::FindDataset(dataSource, path, m_strDatasetName, kMsgNoDataSource);
    if (!found)
        return 0;
    QlDatasetVector* dataset = found->IsVector() ? dynamic_cast<QlDatasetVector*>(found) : nullptr;
    if (!dataset) {
        QL_LOG(LogError, kMsgNotVector);
        return 0;
    }
    // The open state is remembered so that each way out can leave the dataset as it was found.
    const unsigned char wasOpen = dataset->IsOpen();
    dataset->Open();
    auto restore = [&] {
        if (!wasOpen)
            dataset->Close();
    };
    QlFileParseVector* writer = QlFileParseFactory::CreateFileVector(m_nFileType);
    if (!writer) {
        QL_LOG(LogError, kMsgNoReader);
        restore();
        return 0;
    }
    if (!writer->OpenForWrite(path)) {
        QL_LOG_NAMED(LogError, kMsgCannotWrite, path);
        QlFileParseFactory::DestroyFileVector(writer);
        restore();
        return 0;
    }
    // No parser of the system opens vector files for writing, so nothing
    // comes this far; a writer would get the dataset's records in turn.
    QlRecordset* rs = QueryAll(dataset);
    writer->BeginWriteRecord();
    if (rs) {
        QlFieldInfos fields;
        dataset->GetFieldInfos(fields, 1);
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            // A record whose geometry cannot be fetched is left out entirely. For a recordset
            // without geometry the test is skipped and the record is written with a null geometry.
            if (rs->HasGeometry() && !rs->GetGeometry(geometry))
                continue;
            writer->BeginWriteOneRecord();
            writer->WriteOneGeometry(rs->HasGeometry() ? geometry : nullptr, m_strDatasetName);
            // Values are addressed by position: j is the index in the list from GetFieldInfos, and
            // a field without a value is passed over without shifting the others.
            for (int j = 0; j < fields.GetSize(); ++j) {
                QlVariant value;
                if (rs->GetFieldValue(fields[j].m_strName, value))
                    writer->SetFieldValue(j, value);
            }
            writer->EndWriteOneRecord();
        }
        // The same pointer is handed to GetGeometry for each record, so it is deleted once, after
        // the last.
        delete geometry;
    }
    writer->EndWriteRecord();
    writer->Close();
    QlFileParseFactory::DestroyFileVector(writer);
    // The recordset goes back before restore, which may close the dataset.
    if (rs)
        dataset->ReleaseRecordset(rs);
    restore();
    return 1;
}

}  // namespace Qel
