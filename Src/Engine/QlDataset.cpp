/*
 * Gives the abstract dataset its starting state, the fallback answers of the operations that a
 * derived class need not provide, and the names of the type codes. The fallbacks touch no member:
 * SetDescription drops its text and GetDescription gives an empty one, so a class that keeps such
 * a value overrides both.
 */
#include "QlDataset.h"

#include "QlDataSource.h"

namespace Qel {

namespace {

struct TypeName {
    QlDataset::DatasetType type;
    const char* name;
};

// Searched from the top by GetTypeName: the order is free, but of two rows with one code only the
// first would be found.
const TypeName kTypeNames[] = {
    {QlDataset::Tabular, "Tabular"}, {QlDataset::Point, "Point"},     {QlDataset::Line, "Line"},
    {QlDataset::Network, "Network"}, {QlDataset::Region, "Region"},   {QlDataset::LineM, "LineM"},
    {QlDataset::Image, "Image"},     {QlDataset::MrSID, "MrSID"},     {QlDataset::Grid, "Grid"},
    {QlDataset::DEM, "DEM"},         {QlDataset::ECW, "ECW"},         {QlDataset::PointZ, "PointZ"},
    {QlDataset::LineZ, "LineZ"},     {QlDataset::RegionZ, "RegionZ"}, {QlDataset::PointGL, "PointGL"},
    {QlDataset::TIN, "TIN"},         {QlDataset::CAD, "CAD"},         {QlDataset::LinkTable, "LinkTable"},
    {QlDataset::Topo, "Topo"},       {QlDataset::TIN2, "TIN2"},
};

}  // namespace

QlDataset::QlDataset() : m_nID(-1), m_bOpen(0), m_bModified(0), m_pDataSource(nullptr) {}

// Copies the members as they are, the open flag and the pointer to the data source included.
QlDataset::QlDataset(const QlDataset& other) = default;
QlDataset& QlDataset::operator=(const QlDataset& other) = default;
QlDataset::~QlDataset() = default;

unsigned char QlDataset::IsOpen() const { return m_bOpen; }
unsigned char QlDataset::ComputeBounds() { return 0; }
// -1 rather than 0, which would read as an empty dataset.
int QlDataset::GetObjectCountDirectly() { return -1; }
int QlDataset::GetObjectCount() { return -1; }
int QlDataset::GetStoredSpace() { return -1; }
QlString QlDataset::GetDescription() { return QlString(); }
void QlDataset::SetDescription(const QlString&) {}
unsigned char QlDataset::CanUpdate() { return 0; }
unsigned char QlDataset::RegisterOption(int) { return 0; }
unsigned char QlDataset::UnRegisterOption(int) { return 0; }
unsigned char QlDataset::HasFlag(int) { return 0; }
unsigned char QlDataset::HasAbility(QlEngAbility) { return 0; }
unsigned char QlDataset::IsSupport(QlEngAction) { return 0; }
unsigned char QlDataset::Lock() { return 0; }
unsigned char QlDataset::Unlock() { return 0; }

QlString QlDataset::GetSchema() const
{
    // Asked of the data source at each call, so no copy can go stale.
    return m_pDataSource ? m_pDataSource->GetSchema() : QlString();
}

QlString QlDataset::GetTypeName(DatasetType type)
{
    for (const TypeName& entry : kTypeNames)
        if (entry.type == type)
            return entry.name;
    return QlString();
}

}  // namespace Qel
