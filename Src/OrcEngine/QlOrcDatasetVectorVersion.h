// QlOrcDatasetVectorVersion: the data versions of an Oracle vector dataset,
// made on the stack around a dataset for one call.
#pragma once

namespace Qel {

class QlOrcDatasetVector;

class QlOrcDatasetVectorVersion {
public:
    QlOrcDatasetVectorVersion() = default;
    explicit QlOrcDatasetVectorVersion(QlOrcDatasetVector* dataset) : m_pDataset(dataset) {}
    QlOrcDatasetVectorVersion(const QlOrcDatasetVectorVersion&) = default;
    QlOrcDatasetVectorVersion& operator=(const QlOrcDatasetVectorVersion&) = default;
    virtual ~QlOrcDatasetVectorVersion();

    // Makes the dataset's version tables.
    virtual unsigned char RegisterOption(int option);
    // Drops the dataset's version tables and extension rows.
    unsigned char UnRegisterOptionDataVersion();

private:
    QlOrcDatasetVector* m_pDataset = nullptr;
};

}  // namespace Qel
