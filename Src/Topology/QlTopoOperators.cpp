#include "QlTopoOperators.h"

#include <cmath>

namespace Qel {

QlTopoOperators::QlTopoOperators() : m_dInterval(1e-10) {}
QlTopoOperators::QlTopoOperators(const QlTopoOperators& other) : m_dInterval(other.m_dInterval) {}
QlTopoOperators& QlTopoOperators::operator=(const QlTopoOperators& other)
{
    m_dInterval = other.m_dInterval;
    return *this;
}
QlTopoOperators::~QlTopoOperators() = default;

void QlTopoOperators::SetInterval(double interval)
{
    if (interval >= 1e-10 && std::isfinite(interval))
        m_dInterval = interval;
}

}  // namespace Qel
