// QlRefTranslator: converts coordinates from a source coordinate system to a
// destination coordinate system, each planar, longitude/latitude or
// projected.
//
// Setting a system chooses once which chain of steps a point needs and
// binds them: the inverse projection of the source, the datum transformation
// when the geographic systems differ, the forward projection of the
// destination, or a plain scale between two length units. The status tells
// which:
//    3  a planar system on either side: nothing translates
//    4  earth to earth, geographic systems differ: datum
//    5  earth to earth, the same geographic system: nothing translates
//    6  earth to projected, geographic systems differ: datum, projection
//    7  earth to projected on its own geographic system: projection
//    8  projected to earth, geographic systems differ: unprojection, datum
//    9  projected to earth on its geographic system: unprojection
//   10  projected to projected, geographic systems differ: unprojection,
//       datum, projection
//   11  projected to projected, same geographic system: unprojection,
//       projection
//   12  the two projected systems equal: nothing translates
//   13  projected systems that differ only in their length unit: scale
//   -1  never scheduled, or kinds the translator does not know
// Forward runs from source to destination, otherwise from destination to
// source. The systems are owned copies.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"
#include "Base/QlString.h"
#include "QlGeoTranslator.h"
#include "QlPrjCoordSys.h"
#include "QlPrjTranslator.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlRefTranslator {
public:
    // Status -1, method 9603, unit scale 1, two default systems.
    QlRefTranslator();
    // The same state: the two references are not read.
    QlRefTranslator(const QlSpatialRef* source, const QlSpatialRef* destination);
    // The copy's steps are bound to the copy's own systems.
    QlRefTranslator(const QlRefTranslator& other);
    QlRefTranslator& operator=(const QlRefTranslator& other);
    virtual ~QlRefTranslator();

    // Copy the system in, reschedule, answer the status.
    int SetPrjCoordSysSrc(const QlPrjCoordSys& coordSys);
    int SetPrjCoordSysDes(const QlPrjCoordSys& coordSys);
    // Replace the geographic system of the owned source or destination,
    // reschedule, answer the status.
    int SetGeoCoordSysSrc(const QlGeoCoordSys& geo);
    int SetGeoCoordSysDes(const QlGeoCoordSys& geo);
    const QlPrjCoordSys& GetPrjCoordSysSrc() const { return m_source; }
    const QlPrjCoordSys& GetPrjCoordSysDes() const { return m_destination; }

    // The datum transformation method; setting it reschedules.
    void SetGeoTransMethod(tagGeoTransMethod method);
    tagGeoTransMethod GetGeoTransMethod() const { return m_nMethod; }
    // The seven parameters, read at each translation (no rescheduling).
    void SetGeoTransParams(const QlGeoTransParams& params);
    const QlGeoTransParams& GetGeoTransParams() const;

    int GetTranslatorSatus() const { return m_nStatus; }
    // False for the statuses that translate nothing (3, 5, 12, -1).
    unsigned char IsValid() const;

    // One point; on failure of a chain of steps x and y come back as they
    // were (h, which the datum step may change, is not restored). In the
    // direction from destination to source the statuses 3, 5 and 12 log
    // their failure.
    unsigned char Translate(double& x, double& y, double& h, bool forward) const;
    unsigned char Translate(double& x, double& y, bool forward) const;
    // Each point in turn (the z of a QlPoint3D as height); the first failure
    // ends the loop. A null array fails; no points succeed.
    unsigned char Translate(QlPoint2D* points, long long count, bool forward) const;
    unsigned char Translate(QlPoint3D* points, long long count, bool forward) const;

    // The translator has no parameters of its own.
    int GetParamsCount() const { return 0; }
    QlString GetParamName(int) const { return QlString(); }
    double GetParamValue(const QlString&) const { return 0; }
    double GetParamValue(int) const { return 0; }
    bool SetParamValue(const QlString&, double) { return false; }
    bool SetParamValue(int, double) { return false; }

protected:
    int Schedule();

private:
    // Binds the steps the status needs to the own systems.
    void BindSteps();
    unsigned char Chain(double& x, double& y, double& h, bool forward) const;

    int m_nStatus = -1;
    tagGeoTransMethod m_nMethod = GEOTRANS_GEOCENTRIC_TRANSLATION;
    QlPrjCoordSys m_source;
    QlPrjCoordSys m_destination;
    QlPrjTranslator m_sourceTranslator;
    QlPrjTranslator m_destinationTranslator;
    QlGeoTranslator m_geoTranslator;
    double m_dUnitScale = 1;
};

}  // namespace Qel
