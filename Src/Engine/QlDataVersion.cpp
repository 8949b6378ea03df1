/*
 * Tests the arguments of each version operation and passes the accepted ones on. Operations on the
 * whole store go to the data source, those on one layer to the vector dataset, and the target's
 * own answer comes back unchanged. A refused call ends with 0 before the target is touched.
 * Nothing is kept between the calls, so they need no order here.
 */
#include "QlDataVersion.h"

#include "Base/QlLogFile.h"
#include "QlDataSource.h"
#include "QlDatasetVector.h"

namespace Qel {

namespace {

// One number for each kind of operation, so the log tells which one was refused; both forms of
// PostToMainVersion share 24458.
const int kMsgCreateRefused = 24381;
const int kMsgDeleteRefused = 24382;
const int kMsgChooseByNameRefused = 24453;
const int kMsgChooseByIDRefused = 24454;
const int kMsgListRefused = 24455;
const int kMsgRegisterRefused = 24456;
const int kMsgUnRegisterRefused = 24457;
const int kMsgPostRefused = 24458;
const int kMsgRollBackRefused = 24459;

}  // namespace

// The refusal of each operation: logged from here with the line of its test.
#define QL_VERSION_REFUSE(refused, id) \
    do {                               \
        if (refused) {                 \
            QL_LOG(LogError, (id));    \
            return 0;                  \
        }                              \
    } while (0)

QlDataVersion::~QlDataVersion() = default;

unsigned char QlDataVersion::CreateDataVersion(QlDataSource* dataSource, QlString& name, QlString& description)
{
    // Only the name must not be empty; an empty description is passed on.
    QL_VERSION_REFUSE(!dataSource || name.IsEmpty(), kMsgCreateRefused);
    return dataSource->CreateDataVersion(name, description);
}

unsigned char QlDataVersion::DeleteDataVersion(QlDataSource* dataSource, QlString& name)
{
    QL_VERSION_REFUSE(!dataSource || name.IsEmpty(), kMsgDeleteRefused);
    return dataSource->DeleteDataVersion(name);
}

unsigned char QlDataVersion::SetCurrentVersion(QlDataSource* dataSource, QlString& name)
{
    QL_VERSION_REFUSE(!dataSource || name.IsEmpty(), kMsgChooseByNameRefused);
    return dataSource->SetCurrentVersion(name);
}

unsigned char QlDataVersion::SetCurrentVersion(QlDataSource* dataSource, int id)
{
    // Every id goes through, negative ones too: whether such a version exists is for the data
    // source to say.
    QL_VERSION_REFUSE(!dataSource, kMsgChooseByIDRefused);
    return dataSource->SetCurrentVersion(id);
}

unsigned char QlDataVersion::GetDataVersionInfos(QlDataSource* dataSource, QlArray<QlDataVersionInfo>& infos)
{
    QL_VERSION_REFUSE(!dataSource, kMsgListRefused);
    return dataSource->GetDataVersionInfos(infos);
}

unsigned char QlDataVersion::Register(QlDatasetVector* dataset)
{
    QL_VERSION_REFUSE(!dataset, kMsgRegisterRefused);
    // Passes the option bit 0x40000 to a virtual method whose version in QlDataset answers 0.
    return dataset->RegisterOption(VersionOption);
}

unsigned char QlDataVersion::UnRegister(QlDatasetVector* dataset)
{
    QL_VERSION_REFUSE(!dataset, kMsgUnRegisterRefused);
    return dataset->UnRegisterOption(VersionOption);
}

unsigned char QlDataVersion::PostToMainVersion(QlDatasetVector* dataset, QlString name, QlPostOption option,
                                               QlArray<QlCheckConflict>& conflicts)
{
    // A missing dataset and an empty name give the same record, so the log alone does not tell
    // them apart.
    QL_VERSION_REFUSE(!dataset || name.IsEmpty(), kMsgPostRefused);
    return dataset->PostToMainVersion(name, option, conflicts);
}

unsigned char QlDataVersion::PostToMainVersion(QlDatasetVector* dataset, int id, QlPostOption option,
                                               QlArray<QlCheckConflict>& conflicts)
{
    QL_VERSION_REFUSE(!dataset, kMsgPostRefused);
    return dataset->PostToMainVersion(id, option, conflicts);
}

unsigned char QlDataVersion::RollBackVersion(QlDatasetVector* dataset, int id)
{
    QL_VERSION_REFUSE(!dataset, kMsgRollBackRefused);
    return dataset->RollBackVersion(id);
}

}  // namespace Qel
