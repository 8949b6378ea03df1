// Helpers of the coordinate-system tests.
#pragma once

#include "Base/QlMemoryStream.h"
#include "Base/QlString.h"
#include "Project/QlPrjCoordSys.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace PrjTest {

// A document as the markup writes it: one element per line, each line ended
// by "\r\n".
inline std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

// Little-endian record builder.
struct Bytes {
    std::vector<unsigned char> data;
    Bytes& I(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Bytes& D(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            data.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        return *this;
    }
};

// What GetData of the object writes.
template <class T>
std::vector<unsigned char> Saved(T& object)
{
    Qel::QlMemoryStream stream;
    stream.Open(Qel::QlStreamStore, 64);
    object.GetData(stream, 0);
    const unsigned char* p = stream.GetData();
    return std::vector<unsigned char>(p, p + stream.GetLength());
}

// SetData of the object over the bytes; the bytes read come back in used.
template <class T>
bool Load(T& object, std::vector<unsigned char> bytes, unsigned long long* used = nullptr)
{
    Qel::QlMemoryStream stream;
    stream.Open(Qel::QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    const bool ok = object.SetData(stream, 0);
    if (used)
        *used = stream.GetPosition();
    return ok;
}

// A projected system of that type on a user-defined spheroid, in degrees on
// Greenwich, with the parameters given by their names ("X0", "LON0" ...).
inline Qel::QlPrjCoordSys Projected(int type, const std::vector<std::pair<std::string, double>>& params,
                                    double axis = 6378137.0, double flatten = 0.0033528107, int unit = 10000)
{
    using namespace Qel;
    const QlGeoCoordSys geo(QlHorizonDatum(QlSpheroid(axis, flatten, "spheroid"), "datum"),
                            QlPrimeMeridian(0.0, "Greenwich"), 1001745329, "geographic");
    QlPrjCoordSys prj(geo, QlProjection(static_cast<tagPJObjectType>(type)), QlPrjParams());
    for (const auto& p : params)
        prj.SetParamValue(QlString(p.first.c_str()), p.second);
    prj.SetUnit(unit);
    return prj;
}

}  // namespace PrjTest
