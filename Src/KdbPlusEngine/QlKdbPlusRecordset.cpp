/*
 * Ties a recordset to its vector dataset, closes it on destruction and turns down locks and
 * check-outs. The dataset pointer lives in an inherited member and GetKdbDataset() casts it back
 * unchecked, which holds because the constructor accepts only a QlKdbPlusDatasetVector.
 */
#include "QlKdbPlusRecordset.h"

#include "QlKdbPlusDatasetVector.h"

namespace Qel {

QlKdbPlusRecordset::QlKdbPlusRecordset(QlKdbPlusDatasetVector* dataset)
{
    m_pDataset = dataset;
}

QlKdbPlusRecordset::~QlKdbPlusRecordset()
{
    // Inside a destructor a virtual call would stop at this class anyway; the qualified name makes
    // that plain.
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

// The file database has no record locks and no check-out of features: these
// answer "not supported".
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
