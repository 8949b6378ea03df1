// QlODBCDatasetTopo: the placeholder topology dataset of the ODBC provider.
#include "ODBCEngine/QlODBCDatasetTopo.h"

#include "Base/QlTime.h"

namespace Qel {

// Gives a topology dataset that works in memory alone: a constructor can tie it to a data source,
// Rename changes the name that GetName returns, and the dates and description are
// default-constructed values.
QlODBCDatasetTopo::QlODBCDatasetTopo() = default;

QlODBCDatasetTopo::QlODBCDatasetTopo(QlDataSource* source) { m_pDataSource = source; }

QlODBCDatasetTopo::QlODBCDatasetTopo(const QlODBCDatasetTopo& other) = default;

QlODBCDatasetTopo& QlODBCDatasetTopo::operator=(const QlODBCDatasetTopo& other)
{
    // The class declares no fields of its own, so the base assignment copies all there is.
    QlDatasetTopo::operator=(other);
    return *this;
}

QlODBCDatasetTopo::~QlODBCDatasetTopo() = default;

QlTime QlODBCDatasetTopo::GetDateLastUpdated() { return QlTime(); }

QlTime QlODBCDatasetTopo::GetDateCreated() { return QlTime(); }

unsigned char QlODBCDatasetTopo::Rename(const QlString& name)
{
    m_strName = name;
    return true;
}

QlString QlODBCDatasetTopo::GetDescription() { return QlString(); }

unsigned char QlODBCDatasetTopo::Create(const QlString&) { return true; }

}  // namespace Qel
