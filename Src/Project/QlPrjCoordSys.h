// QlPrjCoordSys: the coordinate system that data sources and datasets carry.
//
// Of kind 0 (planar: plain x/y in a length unit), 1 (longitude/latitude:
// the embedded geographic system itself) or 2 (projected: the geographic
// system, a projection and its ten parameters). For kind 1 the unit
// accessors read and write the geographic system's units; otherwise the
// system's own fields. Points go through Forward and Inverse, which the
// projection translator carries out.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"
#include "Base/QlMutex.h"
#include "QlGeoCoordSys.h"
#include "QlPrjParams.h"
#include "QlProjection.h"
#include "QlSpatialRef.h"

namespace Qel {

class VRPROJECT_API QlPrjCoordSys : public QlSpatialRef {
public:
    // The names of the ten parameters, in the order of the stream record:
    // "X0", "Y0", "LON0", "LAT0", "LAT1", "LAT2", "ScaleFactor", "Azimuth",
    // "LON1", "LON2".
    static const QlString ms_PrjParamNames[10];

    // The built-in WGS_1984_UTM_Zone_1N (32601).
    QlPrjCoordSys();
    // User defined (type -1, kind 2) from copies of the three parts; empty
    // name, units 10000.
    QlPrjCoordSys(const QlGeoCoordSys& geo, const QlProjection& projection, const QlPrjParams& params);
    // -1: user defined; 0: planar in metres; 1: longitude/latitude on
    // 4326; any other id: the predefined system. An id found nowhere is
    // logged (message 29279, naming it) and gives the empty user-defined
    // system (type -1, empty name, projection 43000), whose Forward and
    // Inverse fail.
    explicit QlPrjCoordSys(tagPJCoordSysType id);
    QlPrjCoordSys(const QlPrjCoordSys& other);
    QlPrjCoordSys& operator=(const QlPrjCoordSys& other);
    ~QlPrjCoordSys() override;

    // True only when both are projected systems (kind 2) with equal
    // geographic systems, projections, parameters and units. Planar and
    // longitude/latitude systems are unequal even to their own copies.
    bool operator==(const QlSpatialRef& other) const override;

    QlString ToXML(int version) override;
    bool FromXML(const QlString& text, int version) override;
    // The 152-byte record shared with QlGeoCoordSys. The reader reads the
    // whole record first; it answers false and changes nothing when the
    // stream fails, the record is unusable, or an id it names is found
    // nowhere: the predefined system's, or for a user-defined, planar or
    // longitude/latitude system the predefined geographic system's.
    bool SetData(QlStream& stream, int reserved) override;
    bool GetData(QlStream& stream, int reserved) override;

    int GetUnit() const override;
    int GetDistUnit() const override;
    void SetUnit(int unit) override;
    void SetDistUnit(int unit) override;

    tagPJCoordSysType GetTypeID() const { return m_nTypeID; }
    // -1: user defined; 0: SetPlanar with the own unit; 1: SetEarth with the
    // own geographic system; any other id sets kind 2 and answers whether
    // the predefined system was found (nothing else changes when not).
    bool SetTypeID(tagPJCoordSysType id);
    bool SetPlanar(int unit);
    bool SetEarth(const QlGeoCoordSys& geo);

    const QlGeoCoordSys& GetGeoCoordSys() const { return m_geoCoordSys; }
    bool SetGeoCoordSys(const QlGeoCoordSys& geo);
    const QlProjection& GetProjection() const { return m_projection; }
    bool SetProjection(const QlProjection& projection);
    const QlPrjParams& GetPrjParams() const { return m_prjParams; }
    bool SetPrjParams(const QlPrjParams& params);

    // Parameters by name (without regard to case) or by index into
    // ms_PrjParamNames: -1.0 and false for a name or index not in the table;
    // an index outside 0 to 9 gives an empty name.
    QlString GetParamName(int index) const;
    double GetParamValue(const QlString& name) const;
    bool SetParamValue(const QlString& name, double value);
    double GetParamValue(int index) const;
    bool SetParamValue(int index, double value);

    // Geographic coordinates to the projected plane (Forward) and back
    // (Inverse), in place; z is left alone. True when every point was
    // converted; the first failure stops.
    bool Forward(QlPoint2D* points, int count);
    bool Inverse(QlPoint2D* points, int count);
    bool Forward(QlPoint3D* points, int count);
    bool Inverse(QlPoint3D* points, int count);

    bool FromConfigure(tagPJCoordSysType id, int version);

private:
    friend class QlPrjFactory;

    double* Param(int index);

    tagPJCoordSysType m_nTypeID = PCS_USER_DEFINE;
    QlGeoCoordSys m_geoCoordSys;
    QlPrjParams m_prjParams;
    QlProjection m_projection;
    QlMutex m_mutex;
};

}  // namespace Qel
