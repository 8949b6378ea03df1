// QlPoint3D: a point in map units with a height.
#pragma once

#include <cmath>

#include "Base/QlDefine.h"
#include "VrAlgorithmApi.h"

namespace Qel {

struct QlPoint3D {
    double x = 0;
    double y = 0;
    double z = 0;

    QlPoint3D() = default;
    QlPoint3D(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    QlPoint3D& operator+=(const QlPoint3D& p)
    {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    QlPoint3D& operator-=(const QlPoint3D& p)
    {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    QlPoint3D& operator*=(double f)
    {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    // A divisor within 1e-10 of 0 leaves the point unchanged.
    QlPoint3D& operator/=(double d)
    {
        if (std::fabs(d) >= 1e-10) {
            x /= d;
            y /= d;
            z /= d;
        }
        return *this;
    }
    QlPoint3D operator-() const { return QlPoint3D(-x, -y, -z); }
};

// Relative tolerance of qlequal on all three coordinates.
inline bool operator==(const QlPoint3D& a, const QlPoint3D& b)
{
    return qlequal(a.x, b.x) && qlequal(a.y, b.y) && qlequal(a.z, b.z);
}
inline bool operator!=(const QlPoint3D& a, const QlPoint3D& b) { return !(a == b); }

}  // namespace Qel
