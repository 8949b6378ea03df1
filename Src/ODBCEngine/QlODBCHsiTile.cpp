// A library tile under construction, stored through the spatial index's
// tile-row writer.
#include "ODBCEngine/QlODBCHsiTile.h"

#include "Base/QlLogFile.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"

#include <string>

namespace Qel {

namespace {

// Collects member ids and their common rectangle through AddGeometry, then lets Build write them
// in two steps: StoreTile yields the tile's number, and SetRecordsTile gives that number to the
// members.
constexpr int kMsgEmptyTile = 29584;

}  // namespace

QlODBCHsiTile::~QlODBCHsiTile() = default;

unsigned char QlODBCHsiTile::AddGeometry(int id, double left, double top, double right, double bottom)
{
    const QlRect2D r(left, top, right, bottom);
    // The first rectangle replaces the initial bounds instead of being merged with them. The id is
    // added afterwards because this test relies on the old count.
    if (m_members.GetSize() == 0)
        m_bounds = r;
    else
        m_bounds.Union(r);
    m_members.Add(id);
    return true;
}

unsigned char QlODBCHsiTile::Build()
{
    if (m_members.GetSize() == 0 || !m_pDataset) {
        QL_LOG(LogError, kMsgEmptyTile);
        return false;
    }
    QlString name;
    // Row 3, column 7 gives "Row3&Col7"; a null field value leaves the name empty.
    if (m_nKind == 0)
        name = ("Row" + std::to_string(m_nRow) + "&Col" + std::to_string(m_nCol)).c_str();
    else if (m_value.GetType() == QlVariant::VarString)
        name = m_value.ToString();
    else if (m_value.GetType() != QlVariant::VarNull)
        name = std::to_string(m_value.ToLong()).c_str();
    const int tile = QlODBCSpatialIndex::StoreTile(*m_pDataset, 0, m_bounds, m_members.GetSize(), 0, name);
    if (tile <= 0)
        return false;
    // Kept even if updating the members then fails, since the row is already stored.
    m_nTileID = tile;
    return QlODBCSpatialIndex::SetRecordsTile(*m_pDataset, tile, m_members.GetData(), m_members.GetSize());
}

}  // namespace Qel
