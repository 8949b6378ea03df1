// QlKdbPlusRecordsetSequence: the recordset of a dataset registered as a
// sequence (option 8). Its rows carry "VnSequenceStart", "VnSequenceEnd",
// "VnSequenceState" and "VnSequenceOrgID": an edit keeps the old values as a
// closed historic version of the same feature, and a deletion only closes the
// current version (its row, index entry and record stay).
#pragma once

#include "Base/QlDict.h"
#include "Base/QlVariant.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

class QlKdbPlusRecordsetSequence : public QlKdbPlusRecordset {
public:
    explicit QlKdbPlusRecordsetSequence(QlKdbPlusDatasetVector* dataset);
    ~QlKdbPlusRecordsetSequence() override;

    // Keeps the current values of the fields that are not system fields.
    unsigned char Edit() override;
    // An edit writes the current version (start now) and adds the historic
    // copy with the old values and geometry (end now, state false), both or
    // neither; adding starts a version of its own. The identifier, or -1.
    int Update() override;
    // Closes the current version: end now, state false.
    unsigned char Delete() override;

    // The end of a current version: 9999-12-31.
    static QlTime OpenEnd();

private:
    int UpdateEditedVersion();
    // Adds the closed copy of the version just written; its index, or -1.
    int AddHistoricCopy(QlGeometry* geometry, const QlDaoVariant& orgId, const QlDaoVariant& start,
                        const QlDaoVariant& end);
    // Takes a feature just added back out of the store and the selection.
    void DropAdded(int index, const QlGeometry* geometry);

    QlDict<int, QlVariant> m_oldValues;
};

}  // namespace Qel
