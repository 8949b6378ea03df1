#include "QlDataSource.h"

#include "Base/QlLogFile.h"
#include "Base/QlStringW.h"
#include "QlDataSourceManager.h"

#include <vector>

namespace Qel {

namespace {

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
const int kMaxNameBytes = 30;

// The name as UTF-16 code units: characters beyond the basic plane become
// two surrogates. Empty when the name does not convert from its charset.
std::vector<char16_t> Utf16Units(const QlString& name)
{
    QlStringW wide;
    wide.FromString(name, static_cast<QlTextCodec::Charset>(name.GetCharset()));
    std::vector<char16_t> units;
    units.reserve(static_cast<size_t>(wide.GetLength()));
    for (const wchar_t c : wide.StdString()) {
        const uint32_t code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            const uint32_t v = code - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + ((v >> 10) & 0x3FF)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

bool IsAsciiLetter(int b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

bool IsAsciiDigit(int b)
{
    return b >= '0' && b <= '9';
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
    QlDataSourceManager::ForgetDataSource(this);
}

unsigned char QlDataSource::Execute(const QlString&) { return 0; }

// The shared copy operations come with the dataset bases; until then they
// answer failure.
QlDataset* QlDataSource::CopyDataset(QlDataset*, const QlString&, QlDataCodec::CodecType, unsigned char)
{
    return nullptr;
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

QlString QlDataSource::GetEngineName() const
{
    for (const EngineName& entry : kEngineNames)
        if (entry.type == m_connection.m_nEngineType)
            return entry.name;
    return kInvalidEngine;
}

QlString QlDataSource::GetUnoccupiedDatasetName(const QlString&) { return QlString(); }
unsigned char QlDataSource::IsAvailableDatasetName(const QlString&, InvalidNameState&) { return 0; }

int QlDataSource::GetVersion() { return m_nVersion; }
unsigned char QlDataSource::HasAbility(QlEngAbility) const { return 0; }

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

QlDataset* QlDataSource::CreateDatasetFrom(const QlString&, QlDataset*, QlDataCodec::CodecType) { return nullptr; }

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

QlDataset* QlDataSource::CopyDatasetLocal(QlDataset*, const QlString&, QlDataCodec::CodecType, unsigned char)
{
    return nullptr;
}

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
    return m_connection.m_strServer + "_" + m_connection.m_strDatabase;
}

QlString QlDataSource::GetSchema() const
{
    QlString schema = m_connection.m_strDatabase.IsEmpty() ? m_connection.m_strUser : m_connection.m_strDatabase;
    schema.MakeUpper();
    return schema;
}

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
        if (i == 0 && (digit || b == '_')) {
            state = NameLeadingDigit;
            return 0;
        }
    }
    return 1;
}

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
