// The server's own B-tree on a vector dataset's VnKey column and its bounds
// columns, which the quad-tree key conditions and the R-tree's records
// outside its leaves (VnKey >= -1), both with the bounds condition, are read
// through. Internal to the provider.
#pragma once

namespace Qel {

class QlOrcDatasetVector;

// After a build that succeeded (built), makes the index "idx_<table>_VnKey"
// on the dataset's table unless it is there (it goes with the table);
// answers built. Nothing is made inside a transaction of the data source
// (the index is DDL, which would commit it) nor for a table without VnKey;
// a failing statement leaves a warning record.
unsigned char QlOrcCreateServerIndex(QlOrcDatasetVector* d, unsigned char built);

}  // namespace Qel
