#include "QlDBInfo.h"

namespace Qel {

// The version starts at 0 rather than unset: a provider that finds no data
// source leaves it, and 0 is what it then means.
QlDBInfo::QlDBInfo() : m_nDataSourceVersion(0) {}

QlDBInfo::QlDBInfo(const QlDBInfo& other)
    : m_connection(other.m_connection), m_nDataSourceVersion(other.m_nDataSourceVersion)
{
}

QlDBInfo& QlDBInfo::operator=(const QlDBInfo& other)
{
    m_connection = other.m_connection;
    m_nDataSourceVersion = other.m_nDataSourceVersion;
    return *this;
}

}  // namespace Qel
