/*
 * Owns the data sources added to it: closing an entry, or destroying the list, closes and deletes
 * the object.
 */
#include "QlWebDataSources.h"

#include "QlDataSource.h"

namespace Qel {

QlWebDataSources::QlWebDataSources() = default;

// A copy takes over no entries, because two lists holding one pointer would both delete it.
QlWebDataSources::QlWebDataSources(const QlWebDataSources&) {}

QlWebDataSources& QlWebDataSources::operator=(const QlWebDataSources&) { return *this; }

QlWebDataSources::~QlWebDataSources() { CloseAll(); }

bool QlWebDataSources::Add(QlDataSource* dataSource)
{
    // A pointer listed twice would be deleted twice by CloseAll.
    if (!dataSource || Find(dataSource) >= 0)
        return false;
    m_dataSources.Add(dataSource);
    return true;
}

int QlWebDataSources::Find(const QlDataSource* dataSource) const
{
    for (int i = 0; i < m_dataSources.GetSize(); ++i)
        if (m_dataSources[i] == dataSource)
            return i;
    return -1;
}

void QlWebDataSources::CloseAt(int index)
{
    QlDataSource* dataSource = m_dataSources[index];
    // Unlisted first, so Find no longer meets the data source while it closes.
    m_dataSources.RemoveAt(index);
    dataSource->Close();
    delete dataSource;
}

void QlWebDataSources::CloseAll()
{
    while (m_dataSources.GetSize() > 0)
        CloseAt(m_dataSources.GetSize() - 1);
}

QlString QlWebDataSources::ServerOf(QlDataSource* dataSource)
{
    return dataSource ? dataSource->GetConnectionInfo().m_strServer : QlString();
}

}  // namespace Qel
