/*
 * Moves a fixed-size coordinate system record through a stream and turns its raw numbers into a
 * unit code, a datum and a meridian. Read and Write share one field order, so a change to one must
 * be made in the other. GeoUnitCode and BuildEarthModel work on the fields already loaded and
 * never touch the stream.
 */
#include "QlCoordSysRecord.h"

#include "Base/QlStream.h"
#include "QlHorizonDatum.h"
#include "QlPrimeMeridian.h"

namespace Qel {

void QlCoordSysRecord::Write(QlStream& stream) const
{
    stream << first << second << projection << datum << spheroid << meridian << flag << planeUnit;
    stream.Save(params, 10);
    stream << axis << flatten << meridianValue << unitScale << geoUnit;
}

bool QlCoordSysRecord::Read(QlStream& stream)
{
    if (stream.GetStatus() != QlStreamOK)
        return false;
    stream >> first >> second >> projection >> datum >> spheroid >> meridian >> flag >> planeUnit;
    stream.Load(params, 10);
    stream >> axis >> flatten >> meridianValue >> unitScale >> geoUnit;
    return stream.GetStatus() == QlStreamOK;
}

bool QlCoordSysRecord::GeoUnitCode(int& code) const
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused before
    // the cast, where it would be undefined.
    if (!(geoUnit > -2147483649.0 && geoUnit < 2147483648.0))
        return false;
    code = static_cast<int>(geoUnit);
    // A fraction such as 0.7 truncates to 0 and so takes this code too.
    if (code == 0)
        code = 1001745329;
    return true;
}

void QlCoordSysRecord::BuildEarthModel(QlHorizonDatum& outDatum, QlPrimeMeridian& outMeridian) const
{
    if (datum == DATUM_USER_DEFINE) {
        QlHorizonDatum built(DATUM_USER_DEFINE);
        if (spheroid == SPHEROID_USER_DEFINE) {
            QlSpheroid own(SPHEROID_USER_DEFINE);
            own.SetAxis(axis);
            own.SetFlatten(flatten);
            built.SetSpheroid(own);
        } else {
            built.SetSpheroid(QlSpheroid(static_cast<tagPJSpheroidType>(spheroid)));
        }
        outDatum = built;
    } else {
        // Built from the type alone: the record's spheroid, axis and flattening go unread here.
        outDatum = QlHorizonDatum(static_cast<tagDatumType>(datum));
    }
    if (meridian == PRIMEMERIDIAN_USER_DEFINE) {
        QlPrimeMeridian built(PRIMEMERIDIAN_USER_DEFINE);
        built.SetValue(meridianValue);
        outMeridian = built;
    } else {
        outMeridian = QlPrimeMeridian(static_cast<tagPJPrimeMeridianType>(meridian));
    }
}

}  // namespace Qel
