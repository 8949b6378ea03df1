/*
 * Imports the XML metadata of a dataset into a store, element by element, and exports it again as
 * XML. An import goes from InitDataset through PrepareImport, which loads the source, the template
 * or a merge of both, to ParseMetadata, which hands each element to AddMetadataDesc. An export
 * queries the elements, puts them into document order by their links and replaces mapped values
 * with live ones. InitDataset comes first on both paths, since it sets the current dataset, its ID
 * and the tile. Merging and parsing share m_nCurLevel as their depth counter.
 */
#include "QlMetadata.h"

#include "Base/QlFile.h"
#include "Base/QlFileStream.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "QlDataSource.h"
#include "QlDataSourceManager.h"
#include "QlDatasetRaster.h"
#include "QlDatasetVector.h"
#include "QlFieldInfos.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Qel {

namespace {

const int kMsgNoProvider = 24470;
const int kMsgInitFailed = 24471;
const int kMsgAlreadyStored = 24472;
const int kMsgNoElements = 24473;
const int kMsgNoRoot = 24474;
const int kMsgBoundsQueryFailed = 24475;
const int kMsgTooDeep = 24490;
const int kMsgNotXml = 24491;
const int kMsgBadProlog = 24492;
const int kMsgBrokenLinks = 24493;
const int kMsgNotConverted = 24494;
const int kMsgNoDataset = 29555;
const int kMsgNoCurrentDataset = 11003;

// The position of a name is its MappingField value: GetMappingFieldName indexes the table by the
// field, and LiveValue switches on the position that GetMappingFieldCaption finds. A new name
// therefore needs its place here and in the enumeration at once. The spelling matters too, as
// lookups compare the whole text and ignore only case.
const char* const kMappingNames[] = {
    "#eastBL",     "#southBL",   "#westBL",     "#northBL",        "#datasetName", "#tableName",
    "#datasetType", "#recordCount", "#feildInfos", "#creator",     "#createTime",  "#lastUpdateTime",
    "#noValue",    "#pixelFormat", "#width",     "#height"};
const int kMappingCount = int(sizeof kMappingNames / sizeof kMappingNames[0]);

struct PixelName {
    int format;
    const char* name;
};

const PixelName kPixelNames[] = {{IPF_MONO, "IPF_MONO"},     {IPF_FBIT, "IPF_FBIT"},   {IPF_BYTE, "IPF_BYTE"},
                                 {IPF_TBYTE, "IPF_TBYTE"},   {IPF_RGB, "IPF_RGB"},     {IPF_RGBA, "IPF_RGBA"},
                                 {IPF_TRGB, "IPF_TRGB"},     {IPF_LONGLONG, "IPF_LONGLONG"}, {IPF_LONG, "IPF_LONG"},
                                 {IPF_FLOAT, "IPF_FLOAT"},   {IPF_DOUBLE, "IPF_DOUBLE"}};

QlString PixelFormatText(int format)
{
    // A format outside the table gives an empty text, which LiveValue then writes in place of the
    // stored value.
    for (const PixelName& entry : kPixelNames)
        if (entry.format == format)
            return entry.name;
    return QlString();
}

// ---- Encodings -------------------------------------------------------------------

QlString CodecName(QlTextCodec::Charset charset)
{
    // Latin1Encoding is a constant of QlMetadata, so its codec name is given here instead of being
    // asked of QlTextCodec.
    return charset == QlMetadata::Latin1Encoding ? QlString("ISO-8859-1") : QlTextCodec::GetCharsetName(charset);
}

// Files in a Unicode form or in Latin-1 are converted into the current
// charset; the other charsets are taken as they are.
bool NeedsConversion(QlTextCodec::Charset encoding)
{
    // The first test relies on the numeric order of the charsets: those from UTF8Charset upward
    // count as Unicode forms. A document already in the current charset is left alone.
    return (encoding >= QlTextCodec::UTF8Charset || encoding == QlMetadata::Latin1Encoding) &&
           encoding != QlToolkit::GetCurCharset();
}

// The document's text converted from encoding into the current charset.
bool ConvertDocument(QlMarkup& document, QlTextCodec::Charset encoding)
{
    // An empty document counts as converted, so a source without text does not fail at this step.
    if (!NeedsConversion(encoding) || document.GetDoc().empty())
        return true;
    QlTextCodec codec(CodecName(QlToolkit::GetCurCharset()), CodecName(encoding));
    QlString converted;
    const std::string& text = document.GetDoc();
    // The result goes into a string of its own and the document is replaced only after success, so
    // a failed conversion leaves the document as it was.
    if (!codec.Convert(converted, text.data(), int(text.size()))) {
        QL_LOG(LogError, kMsgNotConverted);
        return false;
    }
    document.SetDoc(converted.Cstr());
    return true;
}

QlTextCodec::Charset EncodingOfName(const QlString& name)
{
    if (name.CompareNoCase("UTF-8") == 0)
        return QlTextCodec::UTF8Charset;
    if (name.CompareNoCase("ISO-8859-1") == 0)
        return QlMetadata::Latin1Encoding;
    if (name.CompareNoCase("GB2312") == 0)
        return QlTextCodec::GB2312Charset;
    // An unknown name gives the same result as a document that names no encoding at all.
    return QlTextCodec::DefaultCharset;
}

// Found comes with the name filled in. Missing lets the search go on and, at the end of the input,
// means the default encoding. Refused ends the search and makes ReadEncoding fail.
enum class Scan { Found, Missing, Refused };

// One line: "encoding" followed by two double quotes names the encoding.
// An opening quote without its closing one on the line is refused, and so
// is an XML declaration that a cut line leaves unclosed.
Scan ScanLine(const std::string& line, bool cut, QlString& name)
{
    const size_t at = line.find("encoding");
    if (at != std::string::npos) {
        // The search starts behind the 8 letters of "encoding", so quotes of an earlier attribute
        // such as the version are passed over. For a line that starts with encoding="UTF-8", at is
        // 0, open is 9 and close is 15, and the 5 characters from position 10 are the name.
        const size_t open = line.find('"', at + 8);
        if (open != std::string::npos) {
            const size_t close = line.find('"', open + 1);
            if (close == std::string::npos)
                return Scan::Refused;
            name = QlString(line.substr(open + 1, close - open - 1));
            return Scan::Found;
        }
    }
    // The unread rest of a cut line could still name an encoding, so a declaration that has not
    // ended by then is refused instead of being taken as one without a name.
    if (cut) {
        const size_t declaration = line.find("<?xml");
        if (declaration != std::string::npos && line.find("?>", declaration) == std::string::npos)
            return Scan::Refused;
    }
    return Scan::Missing;
}

// Lines of a text or a file, each up to the first line end; a file's line
// is looked at in its first MaxPrologLine bytes only.
Scan ScanText(const char* data, size_t size, bool limit, std::string& line, bool& skipping, QlString& name)
{
    // line and skipping belong to the caller and carry an unfinished line from one call to the
    // next. Text after the last line end is not scanned here: it stays in line, and the caller has
    // to scan it.
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // Either character ends a line, so a CR LF pair yields an extra empty line, which scans as
        // Missing and does no harm.
        if (c == '\n' || c == '\r') {
            if (!skipping) {
                const Scan scan = ScanLine(line, false, name);
                if (scan != Scan::Missing)
                    return scan;
            }
            skipping = false;
            line.clear();
            continue;
        }
        if (skipping)
            continue;
        // Reached when one more byte arrives for a line that already holds MaxPrologLine bytes.
        // The held part is scanned as a cut line and the rest is skipped up to the next line end,
        // which bounds the memory a file without line ends can take. A text already in memory is
        // scanned with limit false and never cut.
        if (limit && line.size() >= size_t(QlMetadata::MaxPrologLine)) {
            const Scan scan = ScanLine(line, true, name);
            if (scan != Scan::Missing)
                return scan;
            skipping = true;
            line.clear();
            continue;
        }
        line += c;
    }
    return Scan::Missing;
}

// Reads the file in blocks of at most 8192 bytes, so 10000 bytes come as 8192 and 1808. line and
// skipping live outside the loop, which lets a line that crosses a block border be scanned whole.
// An empty path, a file that does not open and a short read all give Missing, which ReadEncoding
// treats as the default encoding and not as an error.
Scan ScanFile(const QlString& path, QlString& name)
{
    QlFileStream file;
    if (path.IsEmpty() || !file.Open(path.Cstr(), QlStreamLoad, 8192))
        return Scan::Missing;
    const unsigned long long length = file.GetLength();
    unsigned long long done = 0;
    std::string line;
    bool skipping = false;
    char buffer[8192];
    while (done < length) {
        // The smaller of buffer and remainder is chosen in 64 bits before the cast, so a large
        // file length is not truncated first.
        const unsigned n = length - done > sizeof buffer ? unsigned(sizeof buffer) : unsigned(length - done);
        file.Load(buffer, n);
        // The position tells what came: reading up to the end flags the status.
        if (file.GetPosition() != done + n)
            return Scan::Missing;
        done += n;
        const Scan scan = ScanText(buffer, n, true, line, skipping, name);
        if (scan != Scan::Missing)
            return scan;
    }
    // The last line may have no line end and then still waits in line. If skipping is set, its
    // first bytes were scanned when it was cut, and nothing is left to look at.
    return skipping ? Scan::Missing : ScanLine(line, false, name);
}

// The encoding of a file or a text; false (logged, encoding 1) for a
// prolog that cannot be read.
bool ReadEncoding(const QlString& text, bool isFile, QlTextCodec::Charset& encoding)
{
    // Set before anything can fail, because GetFileEncoding returns this value without looking at
    // the result.
    encoding = QlTextCodec::DefaultCharset;
    QlString name;
    Scan scan;
    if (isFile) {
        scan = ScanFile(text, name);
    } else {
        std::string line;
        bool skipping = false;
        scan = ScanText(text.Cstr(), size_t(text.GetLength()), false, line, skipping, name);
        // A declaration without a line end after it is found only here, since ScanText leaves the
        // last line unscanned.
        if (scan == Scan::Missing)
            scan = ScanLine(line, false, name);
    }
    if (scan == Scan::Refused) {
        QL_LOG(LogError, kMsgBadProlog);
        return false;
    }
    if (scan == Scan::Found)
        encoding = EncodingOfName(name);
    return true;
}

// ---- Documents -------------------------------------------------------------------

// The deepest level of the document below its root (the root is level 0),
// found without recursion; the walk stops past limit.
int DocumentDepth(QlMarkup& document, int limit)
{
    // A document without a root gives -1, which is below every limit; ImportMetadata catches that
    // case with its own FindElem afterwards.
    document.ResetPos();
    if (!document.FindElem())
        return -1;
    int depth = 0;
    int deepest = 0;
    // Each round goes down into the next child or, when there is none left, up one level, where
    // the search goes on behind the child just left. The walk ends when the root has no further
    // child. A root whose child holds one child of its own gives 2.
    for (;;) {
        if (document.FindChildElem()) {
            document.IntoElem();
            if (++depth > deepest)
                deepest = depth;
            // One level past the limit is all the caller needs to know, so the result is at most
            // limit + 1 however deep the document is.
            if (deepest > limit)
                break;
            continue;
        }
        if (depth == 0)
            break;
        document.OutOfElem();
        --depth;
    }
    document.ResetPos();
    return deepest;
}

// The elements in document order, the root first: each one is the element
// the previous one names as next. False (logged) for no root (24474) and
// for links that do not make one document (two roots, a next naming no
// element or one already placed, an id twice, a level that jumps).
bool OrderElements(QlMetaElements& elements)
{
    // Exactly one element of level 0 may exist, and an empty list ends at the missing root, so the
    // steps below can count on n being at least 1.
    const int n = elements.GetSize();
    int root = -1;
    for (int i = 0; i < n; ++i) {
        if (elements[i].m_nLevel != 0)
            continue;
        if (root >= 0) {
            QL_LOG(LogError, kMsgBrokenLinks);
            return false;
        }
        root = i;
    }
    if (root < 0) {
        QL_LOG(LogError, kMsgNoRoot);
        return false;
    }
    // Maps each ID to its position in the unsorted list, so following a next link needs no search
    // through the elements. An ID used twice would make a link ambiguous and is refused.
    std::unordered_map<int32_t, int> byID;
    for (int i = 0; i < n; ++i)
        if (!byID.emplace(elements[i].m_nID, i).second) {
            QL_LOG(LogError, kMsgBrokenLinks);
            return false;
        }
    QlMetaElements ordered;
    ordered.SetCapacity(n);
    std::vector<bool> placed(size_t(n), false);
    ordered.Add(elements[root]);
    placed[size_t(root)] = true;
    // Follows n - 1 links from the root. The placed flags keep a link from returning to an earlier
    // element, so a cycle cannot loop or repeat entries, and after n - 1 successful steps every
    // element is in the list once.
    for (int k = 1; k < n; ++k) {
        const QL_META_ELEMENT& last = ordered[k - 1];
        const auto it = byID.find(last.m_nNext);
        // A next of 0 marks the end of the chain. Met here, it means that elements remain which no
        // link reaches.
        if (last.m_nNext == 0 || it == byID.end() || placed[size_t(it->second)]) {
            QL_LOG(LogError, kMsgBrokenLinks);
            return false;
        }
        const QL_META_ELEMENT& next = elements[it->second];
        // In document order a level may rise by one step only, while it may fall by several: after
        // level 2 the next element can have level 3, 2 or 1, but not 4. GetMetadata depends on
        // this, as it enters one element at most between two neighbours.
        if (next.m_nLevel < 1 || next.m_nLevel > last.m_nLevel + 1 || next.m_nLevel > QlMetadata::MaxLevel) {
            QL_LOG(LogError, kMsgBrokenLinks);
            return false;
        }
        placed[size_t(it->second)] = true;
        ordered.Add(next);
    }
    // The last element must end the chain; a link that goes on from it would name an element
    // already placed or none.
    if (ordered[n - 1].m_nNext != 0) {
        QL_LOG(LogError, kMsgBrokenLinks);
        return false;
    }
    // The caller's list is replaced only after all checks, so a refusal leaves it in its old
    // order.
    elements = std::move(ordered);
    return true;
}

QlString TimeText(const QlTime& time)
{
    // The numbers are not padded with zeros: month 3, day 5, hour 9 and minute 7 end the text as
    // 3-5-9-7.
    QlString text;
    text.Format("%d-%d-%d-%d-%d", time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(), time.GetMinute());
    return text;
}

// The live value of a mapped element; value stays as stored for "#creator"
// and for a field of the other kind of dataset.
void LiveValue(QlDataset& dataset, int field, QlString& value)
{
    // At most one of the two casts is expected to succeed; the null one makes the fields of the
    // other kind fall through without touching value.
    auto* vector = dynamic_cast<QlDatasetVector*>(&dataset);
    auto* raster = dynamic_cast<QlDatasetRaster*>(&dataset);
    const QlRect2D& bounds = dataset.GetBounds();
    switch (field) {
    case QlMetadata::EastBL: value.Format("%.16f", bounds.right); break;
    case QlMetadata::SouthBL: value.Format("%.16f", bounds.bottom); break;
    case QlMetadata::WestBL: value.Format("%.16f", bounds.left); break;
    case QlMetadata::NorthBL: value.Format("%.16f", bounds.top); break;
    case QlMetadata::DatasetName: value = dataset.GetName(); break;
    case QlMetadata::TableName: value = dataset.GetTableName(); break;
    case QlMetadata::DatasetTypeName: value = QlDataset::GetTypeName(dataset.GetType()); break;
    case QlMetadata::RecordCount:
        if (vector)
            value.Format("%d", vector->GetObjectCount());
        break;
    case QlMetadata::FieldInfos:
        // Unlike the other fields of one kind, this one drops the stored value first, so a dataset
        // that is not a vector one, or a failed GetFieldInfos, gives an empty text.
        value.Empty();
        if (vector) {
            QlFieldInfos fields;
            if (vector->GetFieldInfos(fields, 0))
                value = fields.ToXML();
        }
        break;
    case QlMetadata::CreateTime: value = TimeText(dataset.GetDateCreated()); break;
    case QlMetadata::LastUpdateTime: value = TimeText(dataset.GetDateLastUpdated()); break;
    case QlMetadata::NoValue:
        if (raster)
            value.Format("%.16f", raster->GetNoValue());
        break;
    case QlMetadata::PixelFormatName:
        if (raster)
            value = PixelFormatText(raster->GetPixelFormat());
        break;
    case QlMetadata::Width:
        if (raster)
            value.Format("%d", raster->GetWidth());
        break;
    case QlMetadata::Height:
        if (raster)
            value.Format("%d", raster->GetHeight());
        break;
    default: break;  // "#creator" and names outside the table
    }
}

}  // namespace

// ---- Life ------------------------------------------------------------------------

QlMetadata::QlMetadata()
    : m_pSrcDataSource(nullptr), m_nVector(1), m_nCurLevel(0), m_nCurDatasetID(0), m_nCurTileID(0),
      m_pCurDataset(nullptr), m_nQueryMode(QueryBoth)
{
}

QlMetadata::QlMetadata(const QlMetadata& other) = default;
QlMetadata& QlMetadata::operator=(const QlMetadata& other) = default;
QlMetadata::~QlMetadata() = default;

// ---- The store's neutral bodies ------------------------------------------------

bool QlMetadata::SetDatasource(QlDataSource*) { return false; }
bool QlMetadata::DeleteDSRegister(QlDataSource*) { return false; }
bool QlMetadata::GetDatasoures(QlArray<QlDsConnection>&) { return false; }
bool QlMetadata::GetDatasetNames(QlDatasetTierNames&) { return false; }
bool QlMetadata::AddTemplateFile(QlString, QlString&, QlString&) { return false; }
bool QlMetadata::GetTemplateNames(QlArray<QlString>&) { return false; }
// The empty text returned here is what PrepareImport takes as having no template, so the source is
// then used alone.
QlString QlMetadata::GetTemplateByName(QlString) { return QlString(); }
bool QlMetadata::DeleteTemplateByName(QlString) { return false; }
bool QlMetadata::AddMapping(MappingField, QlString) { return false; }
int QlMetadata::GetMapping(QlString) { return -1; }
bool QlMetadata::GetAllMapping(QlArray<QlString>&, QlArray<int>&) { return false; }
bool QlMetadata::DeleteMapping(QlString) { return false; }
bool QlMetadata::RefreshDatasource() { return false; }
bool QlMetadata::DeleteMetadata(QlString, int) { return false; }
// With this answer ImportMetadata regards the dataset as having nothing stored yet and goes on.
bool QlMetadata::IsMetadataExist(int) { return false; }
// Adds nothing, so with this body an empty m_mapping stays empty and ReadMaping writes the values
// as stored.
void QlMetadata::FillMapping(unsigned char) {}
void QlMetadata::UpdateRegister() {}

// ---- Store and dataset ---------------------------------------------------------

bool QlMetadata::OpenDesDatabase(QlDsConnection connection)
{
    QlDataSource* made = QlDataSourceManager::CreateDataSource(connection.m_nEngineType);
    if (!made) {
        QL_LOG(LogError, kMsgNoProvider);
        return false;
    }
    // The member takes over the new data source before it is opened and keeps it even when opening
    // fails. A store that is not null is therefore no proof of an open one; callers have to heed
    // the result.
    m_pDesDataSource.reset(made);
    // The connection has to be in place before Create or Open, which get no arguments. A Wdb store
    // is made anew by Create, while every other engine opens an existing one.
    made->GetConnectionInfo() = connection;
    return connection.m_nEngineType == QlEngineTypes::Wdb ? made->Create() != 0 : made->Open() != 0;
}

bool QlMetadata::SetTemplate(QlString name)
{
    m_strTemplate = name;
    return true;
}

bool QlMetadata::SetQueryMode(MetaQueryMode mode)
{
    m_nQueryMode = mode;
    return true;
}

bool QlMetadata::InitDataset(QlString datasetName, int tile)
{
    // Both the source and the store must be set. This check returns before the current dataset, ID
    // or tile is touched, whereas an unknown dataset name leaves m_pCurDataset null.
    if (!m_pSrcDataSource || !m_pDesDataSource) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    m_pCurDataset = m_pSrcDataSource->GetDataset(datasetName);
    if (!m_pCurDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    // Topology datasets are treated as vector ones here, and FindSourceDataset follows the same
    // rule.
    if (m_pCurDataset->IsVector() || m_pCurDataset->IsTopoDataset())
        m_nVector = 1;
    else if (m_pCurDataset->IsRaster())
        m_nVector = 0;
    m_nCurDatasetID = m_pCurDataset->GetID();
    m_nCurTileID = tile;
    return true;
}

QlDataset* QlMetadata::FindSourceDataset(int id, bool vector) const
{
    if (!m_pSrcDataSource)
        return nullptr;
    for (int i = 0; i < m_pSrcDataSource->GetDatasetCount(); ++i) {
        QlDataset* dataset = m_pSrcDataSource->GetDataset(i);
        // A match of the ID alone does not end the search: if the dataset is of the other kind,
        // the loop goes on, so a vector and a raster dataset may carry the same ID.
        if (!dataset || dataset->GetID() != id)
            continue;
        if (vector ? (dataset->IsVector() || dataset->IsTopoDataset()) : dataset->IsRaster() != 0)
            return dataset;
    }
    return nullptr;
}

QlArray<QlString> QlMetadata::RegisterTables(int n)
{
    // The order of the formats is a contract with SetRegisterTables, which takes the names by
    // index. For n = 3 the list starts with VnMetaMapping_3 and ends with VnMetaRasterRegister_3.
    QlArray<QlString> tables;
    for (const char* format : {"VnMetaMapping_%d", "VnMetaVector_%d", "VnMetaRaster_%d", "VnMetaVectorRegister_%d",
                               "VnMetaRasterRegister_%d"}) {
        QlString table;
        table.Format(format, n);
        tables.Add(table);
    }
    return tables;
}

void QlMetadata::SetRegisterTables(int n)
{
    const QlArray<QlString> tables = RegisterTables(n);
    m_strMappingTable = tables[0];
    m_strVectorTable = tables[1];
    m_strRasterTable = tables[2];
    m_strVectorRegTable = tables[3];
    m_strRasterRegTable = tables[4];
}

QlString QlMetadata::RegisterDatabase(const QlDsConnection& connection)
{
    // TavPlusOracle registers its user and SqlPlus its database; other engines give an empty text.
    // RegisteredConnection does the reverse, so a change to one of them needs the matching change
    // in the other.
    if (connection.m_nEngineType == QlEngineTypes::TavPlusOracle)
        return connection.m_strUser;
    if (connection.m_nEngineType == QlEngineTypes::SqlPlus)
        return connection.m_strDatabase;
    return QlString();
}

QlDsConnection QlMetadata::RegisteredConnection(QlEngineType engine, const QlString& server, const QlString& database,
                                                const QlString& alias)
{
    QlDsConnection connection;
    connection.m_nEngineType = engine;
    connection.m_strServer = server;
    connection.m_strDatabase = database;
    connection.m_strAlias = alias;
    // For this engine the registered database text is the user name (see RegisterDatabase), so it
    // is put back there as well. Fields not set here keep the values of a new connection record.
    if (engine == QlEngineTypes::TavPlusOracle)
        connection.m_strUser = database;
    return connection;
}

// ---- Import ----------------------------------------------------------------------

bool QlMetadata::ImportMetadata(QlString datasetName, int tile, QlString& source)
{
    // The dataset comes first, because the check for stored metadata needs its ID and
    // ParseMetadata stores under its ID and tile.
    if (!InitDataset(datasetName, tile)) {
        QL_LOG(LogError, kMsgInitFailed);
        return false;
    }
    if (IsMetadataExist(m_nCurDatasetID)) {
        QL_LOG(LogError, kMsgAlreadyStored);
        return false;
    }
    QlMarkup document;
    if (!PrepareImport(document, source))
        return false;
    if (!document.IsWellFormed()) {
        QL_LOG(LogError, kMsgNotXml);
        return false;
    }
    // Checked before the first element is stored. ParseMetadata has the same limit, but it stores
    // while it descends and would notice the excess only after the elements above it had gone to
    // the store.
    if (DocumentDepth(document, MaxLevel) > MaxLevel) {
        QL_LOG(LogError, kMsgTooDeep);
        return false;
    }
    // ParseMetadata expects the document to stand on its root and the level to be 0, since it
    // reads the current element before it looks for children.
    document.ResetPos();
    if (!document.FindElem()) {
        QL_LOG(LogError, kMsgNotXml);
        return false;
    }
    QL_META_ELEMENT element;
    m_nCurLevel = 0;
    if (!ParseMetadata(document, element))
        return false;
    // Runs only after the whole tree has been stored, so a failed import does not reach the
    // register.
    UpdateRegister();
    return true;
}

bool QlMetadata::PrepareImport(QlMarkup& document, QlString& source)
{
    // Four cases follow: template and source are merged, a template alone becomes the document, a
    // source alone is loaded and converted, and with neither the document stays empty and
    // ImportMetadata refuses it for want of a root.
    QlString templateText = GetTemplateByName(m_strTemplate);
    const bool exists = !source.IsEmpty() && QlFile::IsExist(source);
    if (!templateText.IsEmpty()) {
        if (exists)
            return MatchingMetaData(document, source, templateText);
        document.SetDoc(templateText.Cstr());
        return true;
    }
    if (!exists)
        return true;
    QlTextCodec::Charset encoding;
    // The encoding is read from the file itself before loading, because it decides how
    // ConvertDocument treats the loaded text.
    if (!ReadEncoding(source, true, encoding))
        return false;
    document.Load(source.Cstr());
    return ConvertDocument(document, encoding);
}

bool QlMetadata::ParseMetadata(QlMarkup& document, QL_META_ELEMENT& element)
{
    // Stores the current element, then its subtree, depth first. The same element record is used
    // for the whole document, so each call overwrites what the one before left in it.
    if (m_nCurLevel > MaxLevel) {
        QL_LOG(LogError, kMsgTooDeep);
        return false;
    }
    element.m_nLevel = m_nCurLevel;
    element.m_strName = QlString(document.GetTagName());
    element.m_strValue = QlString(document.GetData());
    element.m_nNext = 0;
    if (!AddMetadataDesc(m_nCurDatasetID, m_nCurTileID, element))
        return false;
    // Read after AddMetadataDesc and kept in a local, because the recursion overwrites element
    // while every child needs this ID as its parent.
    const int32_t id = element.m_nID;
    bool first = true;
    // After each child's subtree, element holds the element stored last.
    while (document.FindChildElem()) {
        document.IntoElem();
        ++m_nCurLevel;
        element.m_nParent = id;
        // Previous means the element stored before this one, not the sibling. For a root R with
        // children A and B, where A holds C, the order is R, A, C, B: C has the previous A, and B
        // has the previous C but the parent R.
        element.m_nPrevious = element.m_nID;
        // The first child of a parent gets 0 and each later one -1; in the example above A and C
        // get 0 and B gets -1.
        element.m_nChild = first ? 0 : -1;
        first = false;
        const bool ok = ParseMetadata(document, element);
        // Level and document position are restored before the result is looked at, so both are
        // balanced on failure too.
        --m_nCurLevel;
        document.OutOfElem();
        if (!ok)
            return false;
    }
    return true;
}

bool QlMetadata::MatchingMetaData(QlMarkup& document, QlString& source, QlString& templateText)
{
    QlTextCodec::Charset sourceEncoding;
    QlTextCodec::Charset templateEncoding;
    if (!ReadEncoding(source, true, sourceEncoding) || !ReadEncoding(templateText, false, templateEncoding))
        return false;
    QlMarkup sourceDoc;
    sourceDoc.Load(source.Cstr());
    // The source alone is the result unless the merge below replaces it, as when the encodings or
    // the root names differ.
    document = sourceDoc;
    // The merge copies text from both documents without converting it, so it makes sense only when
    // both use one encoding; the result can then be converted once as a whole.
    if (sourceEncoding == templateEncoding) {
        QlMarkup templ(templateText.Cstr());
        sourceDoc.ResetPos();
        templ.ResetPos();
        if (sourceDoc.FindElem() && templ.FindElem() &&
            QlString(sourceDoc.GetTagName()).CompareNoCase(QlString(templ.GetTagName())) == 0) {
            std::string value = sourceDoc.GetData();
            // Text of the source wins and the template fills gaps only: an empty source value
            // takes the template's, while a filled one is kept.
            if (value.empty())
                value = templ.GetData();
            QlMarkup merged;
            merged.AddElem(sourceDoc.GetTagName().c_str(), value.c_str());
            m_nCurLevel = 0;
            if (!MatchingElem(merged, sourceDoc, templ))
                return false;
            document = merged;
        }
    }
    // The document made, merged or not, is what gets converted.
    return ConvertDocument(document, sourceEncoding);
}

bool QlMetadata::MatchingElem(QlMarkup& out, QlMarkup& source, QlMarkup& templ)
{
    // The level counts from the 0 that MatchingMetaData sets, and it bounds the recursion, which
    // goes as deep as both documents agree.
    if (m_nCurLevel >= MaxLevel) {
        QL_LOG(LogError, kMsgTooDeep);
        return false;
    }
    // Names found in both documents. The last loop uses them to add only those template children
    // that the source lacks.
    std::set<std::string> matched;
    source.ResetChildPos();
    while (source.FindChildElem()) {
        const std::string name = source.GetChildTagName();
        // The template is searched from its first child for each source child, so the order of the
        // two documents need not agree. Two source children of one name are both merged with the
        // first template child of that name.
        templ.ResetChildPos();
        if (!templ.FindChildElem(name.c_str())) {
            // A child the template does not know is copied with its whole subtree, so nothing
            // below it needs matching.
            out.AddChildSubDoc(source.GetChildSubDoc().c_str());
            continue;
        }
        matched.insert(name);
        std::string value = source.GetChildData();
        if (value.empty())
            value = templ.GetChildData();
        out.AddChildElem(name.c_str(), value.c_str());
        // All three documents step in and out together. MatchingElem works on the children of
        // wherever each one stands, so a missing step in one would merge children of different
        // parents.
        out.IntoElem();
        source.IntoElem();
        templ.IntoElem();
        ++m_nCurLevel;
        const bool ok = MatchingElem(out, source, templ);
        --m_nCurLevel;
        out.OutOfElem();
        source.OutOfElem();
        templ.OutOfElem();
        if (!ok)
            return false;
    }
    // Children that only the template has come after those of the source, with their subtrees as
    // the template gives them.
    templ.ResetChildPos();
    while (templ.FindChildElem())
        if (!matched.count(templ.GetChildTagName()))
            out.AddChildSubDoc(templ.GetChildSubDoc().c_str());
    return true;
}

// ---- Export ----------------------------------------------------------------------

bool QlMetadata::GetMetadata(QlString datasetName, int tile, QlString& xml)
{
    if (!InitDataset(datasetName, tile)) {
        QL_LOG(LogError, kMsgInitFailed);
        return false;
    }
    // The mapping is filled once and kept for later exports by the same object.
    if (m_mapping.IsEmpty())
        FillMapping(false);
    QlString filter;
    // For ID 12 and tile 0 the condition reads VnRID = 12 and VNTILEID = 0. The sorting by VnOID
    // does not settle the document order; OrderElements does that from the links.
    filter.Format(" VnRID = %d and VNTILEID = %d order by VnOID", m_nCurDatasetID, m_nCurTileID);
    QlMetaElements elements;
    if (!QueryMetadataWithFilter(filter, elements) || elements.GetSize() == 0) {
        QL_LOG(LogError, kMsgNoElements);
        return false;
    }
    if (!OrderElements(elements))
        return false;
    QlMarkup document;
    // Starts at the level of the root, so the first round neither enters nor leaves an element
    // before the root is added.
    int level = elements[0].m_nLevel;
    for (int i = 0; i < elements.GetSize(); ++i) {
        const int next = elements[i].m_nLevel;
        // A higher level means a child of the element just written. One IntoElem is enough, as
        // OrderElements lets no level jump. A lower level leaves one element per step: for the
        // levels 0, 1, 2, 1 the last round calls OutOfElem once and adds a sibling of the second
        // element.
        if (next > level) {
            document.IntoElem();
        } else {
            for (int k = next; k < level; ++k)
                document.OutOfElem();
        }
        level = next;
        if (!ReadMaping(document, elements[i]))
            return false;
    }
    xml = QlString(document.GetDoc());
    return true;
}

bool QlMetadata::ReadMaping(QlMarkup& document, QL_META_ELEMENT& element)
{
    // The stored value stands unless a mapping exists, names this element and leads to a field
    // that LiveValue can fill.
    QlString value = element.m_strValue;
    if (!m_mapping.IsEmpty()) {
        if (!m_pCurDataset) {
            QL_LOG(LogError, kMsgNoCurrentDataset);
            return false;
        }
        // The mapping leads from the element name to a field name, and the table turns that into a
        // number: an element mapped to "#recordCount" gets 7. A field name outside the table gives
        // -1, for which LiveValue changes nothing.
        QlString field;
        if (m_mapping.Lookup(element.m_strName, field))
            LiveValue(*m_pCurDataset, GetMappingFieldCaption(field), value);
    }
    if (!document.AddElem(element.m_strName.Cstr(), value.Cstr())) {
        QL_LOG(LogError, kMsgBrokenLinks);
        return false;
    }
    return true;
}

// ---- Register queries ------------------------------------------------------------

bool QlMetadata::QueryDTsWithBounds(QlRect2D bounds, QlDatasetTierNames& names)
{
    // The lambda binds the bounds, so QueryRegisters can run the same query once or twice without
    // knowing its arguments.
    return QueryRegisters([&](QlDatasetTierNames& hits) { return QueryDTsWithBoundsSub(bounds, hits); }, names,
                          kMsgBoundsQueryFailed);
}

bool QlMetadata::QueryDTsWithFilter(QlArray<QlString> fields, QlArray<QlString> values, QlDatasetTierNames& names,
                                    unsigned char flag)
{
    // The failure number 0 keeps QueryRegisters from logging a failed run itself.
    return QueryRegisters(
        [&](QlDatasetTierNames& hits) { return QueryDTsWithFilterSub(fields, values, hits, flag); }, names, 0);
}

bool QlMetadata::QueryRegisters(const std::function<bool(QlDatasetTierNames&)>& query, QlDatasetTierNames& names,
                                int failureId)
{
    // The query gets no mode as an argument, so m_nQueryMode has to be set before each run. With a
    // single kind chosen, it runs once and fills names directly; a mode that is none of the three
    // adds nothing and succeeds.
    if (m_nQueryMode == QueryVector || m_nQueryMode == QueryRaster)
        return query(names);
    if (m_nQueryMode != QueryBoth)
        return true;
    m_nQueryMode = QueryRaster;
    QlDatasetTierNames hits;
    if (!query(hits)) {
        if (failureId)
            QL_LOG(LogError, failureId);
        return false;
    }
    // Raster hits come before vector hits, and both are appended to what names already holds. They
    // are in the list before the vector run starts, so names can have grown even when the result
    // is false.
    names.Append(hits);
    m_nQueryMode = QueryVector;
    // Emptied between the runs, or the raster hits would be appended a second time.
    hits.RemoveAll();
    if (!query(hits))
        return false;
    names.Append(hits);
    return true;
}

// ---- Names and encodings ---------------------------------------------------------

QlTextCodec::Charset QlMetadata::GetFileEncoding(QlString& text, unsigned char isFile)
{
    QlTextCodec::Charset encoding;
    // The result can be ignored, as ReadEncoding sets the encoding first: a prolog that cannot be
    // read gives DefaultCharset, just as a text without a name does.
    ReadEncoding(text, isFile != 0, encoding);
    return encoding;
}

QlString QlMetadata::GetMappingFieldName(MappingField field)
{
    // The range is checked because a caller can cast any number to the enumeration; outside the
    // table the name is empty.
    return field >= 0 && field < kMappingCount ? QlString(kMappingNames[field]) : QlString();
}

int QlMetadata::GetMappingFieldCaption(QlString name)
{
    // Inverse of GetMappingFieldName, ignoring case: "#EASTBL" gives 0 and "#height" gives 15. The
    // -1 for an unknown name is no valid table index and must not be used as one.
    for (int i = 0; i < kMappingCount; ++i)
        if (name.CompareNoCase(kMappingNames[i]) == 0)
            return i;
    return -1;
}

QlString QlMetadata::DatasetType2String(QlDataset::DatasetType type)
{
    return QlDataset::GetTypeName(type);
}

QlString QlMetadata::PixelFormat2String(PixelFormat format)
{
    return PixelFormatText(format);
}

}  // namespace Qel
