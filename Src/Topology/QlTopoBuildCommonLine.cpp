// The regions that share a vertex: the builder's form of common-line
// marking, with the dataset's node-snap tolerance.
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"

#include "Engine/QlDatasetVector.h"
#include "Engine/QlRecordset.h"
#include "QlTopoOperators.h"

namespace Qel {

unsigned char QlTopoBuild::MarkUpCommonLine(QlRect2D& bounds, QlRecordset* recordset, QlTopoGrid* neighbours,
                                            QlArray<int>& ids)
{
    if (!recordset || !neighbours)
        return false;
    QlDatasetVector* dataset = recordset->GetDataset();
    const double t = dataset ? QlTopoNodeSnap(*dataset) : 0;
    bounds.Inflate(t / 100, t / 100);
    QlTopoOperators operators;
    return operators.MarkUpSharedVertices(bounds, recordset, neighbours, ids, t / 1000, false);
}

}  // namespace Qel
