// QlODBCCacheRecordset: the cached read cursor and its fixed answers.
#include "ODBCEngine/QlODBCCacheRecordset.h"

namespace Qel {

QlODBCCacheRecordset::QlODBCCacheRecordset() = default;

QlODBCCacheRecordset::QlODBCCacheRecordset(QlODBCDatasetVector*) {}

// The base is named because a written copy constructor would otherwise default-construct it and
// lose its state.
QlODBCCacheRecordset::QlODBCCacheRecordset(const QlODBCCacheRecordset& other)
    : QlODBCRecordset(other), m_mapBounds(other.m_mapBounds)
{
}

QlODBCCacheRecordset& QlODBCCacheRecordset::operator=(const QlODBCCacheRecordset& other)
{
    // Assigning an object to itself changes nothing; otherwise the base part goes first.
    if (this != &other) {
        QlODBCRecordset::operator=(other);
        m_mapBounds = other.m_mapBounds;
    }
    return *this;
}

QlODBCCacheRecordset::~QlODBCCacheRecordset() = default;

}  // namespace Qel
