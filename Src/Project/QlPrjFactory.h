// QlPrjFactory: turns a predefined type id into values.
//
// Six ids are built in (spheroid 7030, datum 6326, prime meridian 8901,
// geographic system 4326, projection 43006, projected system 32601) and
// never touch the configuration file; every other id is read from the
// projection configuration file by the target's FromConfigure. An id found
// in neither leaves the target unchanged and answers false; a null target
// answers false.
#pragma once

#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class QlGeoCoordSys;
class QlGeoTransParams;
class QlHorizonDatum;
class QlPrimeMeridian;
class QlPrjCoordSys;
class QlProjection;
class QlSpheroid;

class VRPROJECT_API QlPrjFactory {
public:
    QlPrjFactory() {}
    QlPrjFactory(const QlPrjFactory&) {}
    QlPrjFactory& operator=(const QlPrjFactory&) { return *this; }
    virtual ~QlPrjFactory();

    static bool CreateObject(tagDatumType id, QlHorizonDatum* datum);
    static bool CreateObject(tagPJPrimeMeridianType id, QlPrimeMeridian* meridian);
    static bool CreateObject(tagPJSpheroidType id, QlSpheroid* spheroid);
    static bool CreateObject(tagGeoCoordSysType id, QlGeoCoordSys* geo);
    static bool CreateObject(tagPJCoordSysType id, QlPrjCoordSys* prj);
    static bool CreateObject(tagPJObjectType id, QlProjection* projection);
    // No predefined transformations between two geographic systems: always
    // false, the parameters untouched.
    static bool CreateObject(tagGeoCoordSysType from, tagGeoCoordSysType to, QlGeoTransParams& params);
};

}  // namespace Qel
