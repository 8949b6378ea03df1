#include "QlKdbPlusRecordset.h"

#include "QlKdbPlusDatasetVector.h"

namespace Qel {

QlKdbPlusRecordset::QlKdbPlusRecordset(QlKdbPlusDatasetVector* dataset)
{
    m_pDataset = dataset;
}

QlKdbPlusRecordset::~QlKdbPlusRecordset()
{
    QlKdbPlusRecordset::Close();
}

QlKdbPlusDatasetVector* QlKdbPlusRecordset::GetKdbDataset() const
{
    return static_cast<QlKdbPlusDatasetVector*>(m_pDataset);
}

bool QlKdbPlusRecordset::IsOpen() const
{
    return m_pDataset && m_pDataset->IsOpen();
}

// The cursor over the Jet table is not kept yet: these answer "not
// supported".
unsigned char QlKdbPlusRecordset::GetFieldValue(int, QlVariant&) { return 0; }
unsigned char QlKdbPlusRecordset::GetFieldValue(const QlString&, QlVariant&) { return 0; }
unsigned char QlKdbPlusRecordset::SetFieldValue(int, const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::SetFieldValue(int, const QlVariant&) { return 0; }
unsigned char QlKdbPlusRecordset::SetFieldValue(const QlString&, const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::SetFieldValue(const QlString&, const QlVariant&) { return 0; }
unsigned char QlKdbPlusRecordset::SetFieldValueNull(int) { return 0; }
unsigned char QlKdbPlusRecordset::SetFieldValueNull(const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::FindFirst(const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::FindLast(const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::FindNext(const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::FindPrev(const QlString&) { return 0; }
unsigned char QlKdbPlusRecordset::Move(int) { return 0; }
unsigned char QlKdbPlusRecordset::MoveFirst() { return 0; }
unsigned char QlKdbPlusRecordset::MoveLast() { return 0; }
unsigned char QlKdbPlusRecordset::MoveNext() { return 0; }
unsigned char QlKdbPlusRecordset::MovePrev() { return 0; }
unsigned char QlKdbPlusRecordset::MoveTo(int) { return 0; }
unsigned char QlKdbPlusRecordset::DeleteAll() { return 0; }
unsigned char QlKdbPlusRecordset::CopyField(const QlString&, const QlString&) { return 0; }
int QlKdbPlusRecordset::GetID() { return -1; }
unsigned char QlKdbPlusRecordset::SetGeometry(QlGeometry&) { return 0; }
unsigned char QlKdbPlusRecordset::SeekID(int) { return 0; }
int QlKdbPlusRecordset::Update() { return -1; }
unsigned char QlKdbPlusRecordset::CancelUpdate() { return 0; }
unsigned char QlKdbPlusRecordset::Edit() { return 0; }
int QlKdbPlusRecordset::AddNew(QlGeometry*, unsigned char) { return -1; }
unsigned char QlKdbPlusRecordset::Delete() { return 0; }
void QlKdbPlusRecordset::FlushCurrentRecord() {}
unsigned char QlKdbPlusRecordset::CanTransact() { return 0; }
unsigned char QlKdbPlusRecordset::CanUpdate() { return 0; }
unsigned char QlKdbPlusRecordset::CanAppend() { return 0; }
unsigned char QlKdbPlusRecordset::IsSupport(QlEngAction) { return 0; }
unsigned char QlKdbPlusRecordset::Lock() { return 0; }
unsigned char QlKdbPlusRecordset::UnLock() { return 0; }
QlString QlKdbPlusRecordset::GetRecordCheckedBy() { return QlString(); }
unsigned char QlKdbPlusRecordset::UndoCheckOutCurrent(unsigned char) { return 0; }
unsigned char QlKdbPlusRecordset::CheckInCurrent(unsigned char) { return 0; }
unsigned char QlKdbPlusRecordset::CheckOutCurrent() { return 0; }
unsigned char QlKdbPlusRecordset::UndoCheckOut(unsigned char) { return 0; }
unsigned char QlKdbPlusRecordset::CheckIn(unsigned char) { return 0; }
unsigned char QlKdbPlusRecordset::CheckOut() { return 0; }

}  // namespace Qel
