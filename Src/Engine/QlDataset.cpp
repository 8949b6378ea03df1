#include "QlDataset.h"

namespace Qel {

QlDataset::QlDataset() : m_nID(-1), m_bOpen(0), m_bModified(0), m_pDataSource(nullptr) {}

QlDataset::QlDataset(const QlDataset& other) = default;
QlDataset& QlDataset::operator=(const QlDataset& other) = default;
QlDataset::~QlDataset() = default;

unsigned char QlDataset::IsOpen() const { return m_bOpen; }
unsigned char QlDataset::ComputeBounds() { return 0; }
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

}  // namespace Qel
