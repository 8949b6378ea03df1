// QlODBCHsiTile: one library tile under construction: a grid cell (row and
// column) or a run of one field value, the identifiers of its member
// records and the union of their rectangles. Build stores it as a row of
// the dataset's tile table and writes its number into the members' rows.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlVariant.h"
#include "ODBCEngine/VrODBCEngineApi.h"

namespace Qel {

class QlODBCDatasetVector;

class VRODBCENGINE_API QlODBCHsiTile {
public:
    QlODBCHsiTile() = default;
    QlODBCHsiTile(const QlODBCHsiTile& other) = default;
    QlODBCHsiTile& operator=(const QlODBCHsiTile& other) = default;
    virtual ~QlODBCHsiTile();

    // Appends the member; the bounds grow to hold its rectangle. True.
    unsigned char AddGeometry(int id, double left, double top, double right, double bottom);
    // Stores the tile row ("Row%ld&Col%ld" or the field value as its name)
    // and sets the members' VnLibTileID to its number. False, the members
    // untouched, without members or dataset (logged) or when the row cannot
    // be stored.
    unsigned char Build();
    // The number the stored row got; 0 before a Build that stored it.
    int GetTileID() const { return m_nTileID; }

    int m_nKind = 0;  // 0 a grid cell, 1 a field value
    QlVariant m_value;
    int m_nRow = -1;
    int m_nCol = -1;
    QlRect2D m_bounds;
    QlArray<int> m_members;
    QlODBCDatasetVector* m_pDataset = nullptr;

private:
    int m_nTileID = 0;
};

}  // namespace Qel
