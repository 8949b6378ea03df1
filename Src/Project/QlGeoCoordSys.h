// QlGeoCoordSys: a longitude/latitude coordinate system (kind 1): a
// horizontal datum with its spheroid, a prime meridian and an angle unit.
#pragma once

#include "Base/QlMutex.h"
#include "QlHorizonDatum.h"
#include "QlPrimeMeridian.h"
#include "QlSpatialRef.h"

namespace Qel {

class VRPROJECT_API QlGeoCoordSys : public QlSpatialRef {
public:
    // The built-in GCS_WGS_1984 (4326), in degrees.
    QlGeoCoordSys();
    // -1: user defined with the built-in datum and meridian and unit 10000
    // until the caller sets one; any other id: the predefined system, or the
    // built-in one when the id is found nowhere.
    explicit QlGeoCoordSys(tagGeoCoordSysType id);
    // User defined (type -1).
    QlGeoCoordSys(const QlHorizonDatum& datum, const QlPrimeMeridian& meridian, int unit,
                  const QlString& name);
    // Copies everything but the distance unit, which stays 10000.
    QlGeoCoordSys(const QlGeoCoordSys& other);
    // Copies everything but the distance unit, which the target keeps.
    QlGeoCoordSys& operator=(const QlGeoCoordSys& other);
    ~QlGeoCoordSys() override;

    // True when the other reference is a geographic system of kind 1 with an
    // equal datum, prime meridian and unit. Any other class of reference
    // (a projected system set to longitude/latitude among them) is unequal.
    bool operator==(const QlSpatialRef& other) const override;

    QlString ToXML(int version) override;
    bool FromXML(const QlString& text, int version) override;
    // The 152-byte record shared with QlPrjCoordSys. The reader reads the
    // whole record first; it answers false and changes nothing when the
    // stream fails, the record is unusable or it names a predefined system
    // found nowhere.
    bool SetData(QlStream& stream, int reserved) override;
    bool GetData(QlStream& stream, int reserved) override;

    tagGeoCoordSysType GetTypeID() const { return m_nTypeID; }
    // -1 makes it user defined (datum, meridian and units kept) and answers
    // true; another id answers whether the predefined system was found
    // (nothing changes when not).
    bool SetTypeID(tagGeoCoordSysType id);
    const QlHorizonDatum& GetHorizonDatum() const { return m_datum; }
    bool SetHorizonDatum(const QlHorizonDatum& datum);
    const QlPrimeMeridian& GetPrimeMeridian() const { return m_meridian; }
    bool SetPrimeMeridian(const QlPrimeMeridian& meridian);

    bool FromConfigure(tagGeoCoordSysType id, int version);

private:
    friend class QlPrjFactory;

    QlHorizonDatum m_datum;
    QlPrimeMeridian m_meridian;
    tagGeoCoordSysType m_nTypeID = GCS_WGS_1984;
    QlMutex m_mutex;
};

}  // namespace Qel
