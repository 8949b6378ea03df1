/*
 * Writes and reads an integer point as two unsigned words, x before y, with casts carrying
 * negative coordinates through both ways.
 */
#include "QlPoint.h"

#include "Base/QlStream.h"

namespace Qel {

QlStream& operator<<(QlStream& s, const QlPoint& p)
{
    return s << static_cast<unsigned int>(p.x) << static_cast<unsigned int>(p.y);
}

QlStream& operator>>(QlStream& s, QlPoint& p)
{
    unsigned int x = static_cast<unsigned int>(p.x);
    unsigned int y = static_cast<unsigned int>(p.y);
    s >> x >> y;
    p.x = static_cast<int>(x);
    p.y = static_cast<int>(y);
    return s;
}

}  // namespace Qel
