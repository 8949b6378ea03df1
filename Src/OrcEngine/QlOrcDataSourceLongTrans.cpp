// The Oracle data source's long transactions: the logged user of VnLTUsers
// and the check-out, check-in and undo of all its vector datasets.
#include "OrcEngine/QlOrcDataSource.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

using namespace Oci;

namespace {

// Logs a long-transaction user in against VnLTUsers and passes check-out, check-in and undo on to
// the listed vector datasets. Login fills the logged user's identifier, name and flag, and the
// other three operations answer 0 until that flag is set and the layout is version 50. The dataset
// work goes through one walk over the list, which a callback can end early by returning false.
const int kMsgLoginVersion = 24492;
const int kMsgLoginNotOpen = 24493;
const int kMsgLoginAmbiguous = 39861;

// The layout that long transactions need.
const int kLongTransVersion = 50;

}  // namespace

// Link tables and entries that are no Oracle vector dataset are passed over. False means that a
// call returned false and the datasets after it were not visited; an empty list gives true.
bool QlOrcDataSource::ForEachListedVector(const std::function<bool(QlOrcDatasetVector*)>& call)
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        auto* vector = dynamic_cast<QlOrcDatasetVector*>(m_datasets[i]);
        if (vector && vector->GetType() != QlDataset::LinkTable && !call(vector))
            return false;
    }
    return true;
}

unsigned char QlOrcDataSource::Login(const QlString& user, const QlString& password)
{
    // A refused login leaves nobody logged in.
    LogOff();
    if (m_nVersion != kLongTransVersion) {
        QL_LOG(LogError, kMsgLoginVersion);
        return 0;
    }
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgLoginNotOpen);
        return 0;
    }
    QlString sql, name = user, secret = password;
    sql.Format("Select VnUserID from %s.VnLTUsers where VnUserName = :VnUserName and VnPassword = :VnPassword",
               GetSchema().Cstr());
    int32_t id = 0, other = 0;
    short none = 0, idNull = 0;
    int rows = 0;
    bool ambiguous = false;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(2, const_cast<char*>(secret.Cstr()), secret.GetLength() + 1, &none, SQLT_STR);
        cursor.DefineByPos(1, &other, 4, &idNull, SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        // A second row of another identifier makes the user ambiguous.
        for (; rows < 2; ++rows) {
            try {
                cursor.Fetch(1);
            } catch (QlCursorDataException&) {
                break;  // no row left
            }
            // Rows 7 and 7 give user 7; rows 7 and 9 are ambiguous, and so is a null identifier.
            if (idNull < 0 || (rows > 0 && other != id))
                ambiguous = true;
            id = other;
        }
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    secret = QlString();
    if (ambiguous) {
        QL_LOG(LogError, kMsgLoginAmbiguous);
        return 0;
    }
    if (rows == 0)
        return 0;
    m_nLoggedUserID = id;
    // A dataset's object count is replaced only when ReadUserRecordCount answers above 0;
    // otherwise the count it had stays.
    ForEachListedVector([id](QlOrcDatasetVector* d) {
        int32_t count = 0;
        if (d->ReadUserRecordCount(id, count) > 0)
            d->GetInfo()->m_nObjectCount = count;
        return true;
    });
    m_strLoggedUserName = user;
    m_bLogged = 1;
    return 1;
}

unsigned char QlOrcDataSource::CheckOut()
{
    if (m_nVersion != kLongTransVersion || !m_bLogged)
        return 0;
    // The results are ignored: the callback returns true, so one dataset's answer does not keep
    // the others from their call.
    ForEachListedVector([](QlOrcDatasetVector* d) {
        d->CheckOut();
        return true;
    });
    return 1;
}

unsigned char QlOrcDataSource::CheckIn(unsigned char keep)
{
    if (m_nVersion != kLongTransVersion || !m_bLogged)
        return 0;
    // The first dataset that refuses ends the walk and makes the result 0; those before it have
    // had their call already.
    return ForEachListedVector([keep](QlOrcDatasetVector* d) { return d->CheckIn(keep) != 0; }) ? 1 : 0;
}

unsigned char QlOrcDataSource::UndoCheckOut(unsigned char keep)
{
    if (m_nVersion != kLongTransVersion || !m_bLogged)
        return 0;
    return ForEachListedVector([keep](QlOrcDatasetVector* d) { return d->UndoCheckOut(keep) != 0; }) ? 1 : 0;
}

}  // namespace Qel
