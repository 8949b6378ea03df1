// Reaching and deleting records the builder read earlier, shared by the
// operations that delete lines.
#pragma once

#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"

namespace Qel {

// The recordset on the record of the id, read at position: by SeekID (a
// provider may walk every row before a position once records are deleted),
// else by MoveTo; true only when the record there has the id.
inline bool QlTopoReachRecord(QlRecordset& recordset, int position, int id)
{
    if (recordset.SeekID(id) && recordset.GetID() == id)
        return true;
    return recordset.MoveTo(position) && recordset.GetID() == id;
}

// Deletes the records (positions and ids, in reading order) from the last to
// the first. A record that cannot be reached is logged (unreachableId) and
// ends the deletion with false before anything else is deleted; a refused
// Delete ends it by the write rule (written).
inline bool QlTopoDeleteRecords(QlRecordset& recordset, const std::vector<int>& positions,
                                const std::vector<int>& ids, bool (*written)(int), int unreachableId)
{
    for (size_t k = positions.size(); k-- > 0;) {
        if (!QlTopoReachRecord(recordset, positions[k], ids[k])) {
            QL_LOG(LogError, unreachableId);
            return false;
        }
        if (!written(recordset.Delete()))
            return false;
    }
    return true;
}

}  // namespace Qel
