/*
 * Streams a map point as its two doubles, x before y both ways.
 */
#include "QlPoint2D.h"

#include "Base/QlStream.h"

namespace Qel {

QlStream& operator<<(QlStream& s, const QlPoint2D& p)
{
    return s << p.x << p.y;
}

QlStream& operator>>(QlStream& s, QlPoint2D& p)
{
    return s >> p.x >> p.y;
}

}  // namespace Qel
