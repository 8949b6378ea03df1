// QlRecordsets: the recordsets a vector dataset has handed out.
#pragma once

#include "Base/QlArray.h"
#include "VrEngineApi.h"

namespace Qel {

class QlRecordset;

class VRENGINE_API QlRecordsets : public QlArray<QlRecordset*> {
public:
    QlRecordsets();
    // The copy holds the same recordsets: only one of the two may release them.
    QlRecordsets(const QlRecordsets& other);
    QlRecordsets& operator=(const QlRecordsets& other);
    ~QlRecordsets();

    // Closes each recordset of the list and deletes it through its virtual
    // destructor (null entries are skipped), then empties the list.
    void ReleaseAll();
    // Takes entry index out of the list, then closes and deletes its
    // recordset; false outside the list.
    bool ReleaseAt(int index);
};

}  // namespace Qel
