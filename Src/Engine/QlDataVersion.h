// QlDataVersion: the entry through which applications manage the data
// versions of a versioned store: creating, deleting, listing and choosing
// the versions of a data source, registering vector datasets for
// versioning, posting a version to the main version and rolling a dataset
// back.
//
// It holds no state. Each operation refuses a missing data source or
// dataset (and, where it takes one, an empty name) with a level-400 record
// and false, and otherwise hands its arguments unchanged to the data
// source or dataset, whose answer it returns (the bases answer false).
// Identifiers are not checked; the lists are filled by the provider, which
// appends to them.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlCheckConflict.h"
#include "QlDataVersionInfo.h"
#include "QlPostOption.h"
#include "VrEngineApi.h"

namespace Qel {

class QlDataSource;
class QlDatasetVector;

class VRENGINE_API QlDataVersion {
public:
    // The dataset option of versioning.
    static constexpr int VersionOption = 0x40000;

    QlDataVersion() = default;
    // Nothing to copy.
    QlDataVersion(const QlDataVersion&) {}
    QlDataVersion& operator=(const QlDataVersion&) { return *this; }
    virtual ~QlDataVersion();

    unsigned char CreateDataVersion(QlDataSource* dataSource, QlString& name, QlString& description);
    unsigned char DeleteDataVersion(QlDataSource* dataSource, QlString& name);
    unsigned char SetCurrentVersion(QlDataSource* dataSource, QlString& name);
    unsigned char SetCurrentVersion(QlDataSource* dataSource, int id);
    unsigned char GetDataVersionInfos(QlDataSource* dataSource, QlArray<QlDataVersionInfo>& infos);
    // Sets or clears the versioning option of the dataset.
    unsigned char Register(QlDatasetVector* dataset);
    unsigned char UnRegister(QlDatasetVector* dataset);
    unsigned char PostToMainVersion(QlDatasetVector* dataset, QlString name, QlPostOption option,
                                    QlArray<QlCheckConflict>& conflicts);
    unsigned char PostToMainVersion(QlDatasetVector* dataset, int id, QlPostOption option,
                                    QlArray<QlCheckConflict>& conflicts);
    unsigned char RollBackVersion(QlDatasetVector* dataset, int id);
};

}  // namespace Qel
