/*
 * Converts coordinates between two coordinate systems through up to three steps: inverse
 * projection, datum transformation and forward projection. Changing a system or the method runs
 * Schedule, which reduces the pair to a status number, and BindSteps, which hands the systems to
 * the translators of the steps in use. Translate acts on that number: it refuses, scales by a unit
 * ratio, or lets Chain run the steps that StepsOf lists. Status and bindings must therefore be
 * renewed whenever m_source or m_destination changes.
 */
#include "QlRefTranslator.h"

#include "Base/QlLogFile.h"

namespace Qel {

namespace {

// The steps of each status: the source system's inverse projection, the
// datum transformation and the destination system's forward projection
// (forward order; the reverse runs them backwards, each reversed).
struct Steps {
    bool unproject;
    bool datum;
    bool project;
};

// Returns false and leaves steps untouched for a status without a chain. Status 8, for example, is
// a projected source and a geographic destination on different datums: unproject, then shift the
// datum.
bool StepsOf(int status, Steps& steps)
{
    switch (status) {
    case 4: steps = {false, true, false}; return true;
    case 6: steps = {false, true, true}; return true;
    case 7: steps = {false, false, true}; return true;
    case 8: steps = {true, true, false}; return true;
    case 9: steps = {true, false, false}; return true;
    case 10: steps = {true, true, true}; return true;
    case 11: steps = {true, false, true}; return true;
    default: return false;
    }
}

}  // namespace

QlRefTranslator::QlRefTranslator() = default;

QlRefTranslator::QlRefTranslator(const QlSpatialRef*, const QlSpatialRef*) {}

QlRefTranslator::QlRefTranslator(const QlRefTranslator& other)
{
    *this = other;
}

QlRefTranslator& QlRefTranslator::operator=(const QlRefTranslator& other)
{
    if (this != &other) {
        m_nStatus = other.m_nStatus;
        m_nMethod = other.m_nMethod;
        m_source = other.m_source;
        m_destination = other.m_destination;
        // Just the parameters are taken from the other's datum translator; its coordinate systems
        // are those of the other object.
        m_geoTranslator.SetGeoTransParams(other.m_geoTranslator.GetGeoTransParams());
        m_dUnitScale = other.m_dUnitScale;
        // The copied status is still right for the copied systems, so no new Schedule is needed,
        // but the step translators must be given this object's systems.
        BindSteps();
    }
    return *this;
}

QlRefTranslator::~QlRefTranslator() = default;

int QlRefTranslator::SetPrjCoordSysSrc(const QlPrjCoordSys& coordSys)
{
    m_source = coordSys;
    return Schedule();
}

int QlRefTranslator::SetPrjCoordSysDes(const QlPrjCoordSys& coordSys)
{
    m_destination = coordSys;
    return Schedule();
}

int QlRefTranslator::SetGeoCoordSysSrc(const QlGeoCoordSys& geo)
{
    // Replacing the datum can change the step list, for instance from status 7 to 6 when the two
    // datums no longer match.
    m_source.SetGeoCoordSys(geo);
    return Schedule();
}

int QlRefTranslator::SetGeoCoordSysDes(const QlGeoCoordSys& geo)
{
    m_destination.SetGeoCoordSys(geo);
    return Schedule();
}

void QlRefTranslator::SetGeoTransMethod(tagGeoTransMethod method)
{
    m_nMethod = method;
    Schedule();
}

void QlRefTranslator::SetGeoTransParams(const QlGeoTransParams& params)
{
    // No Schedule here: the parameters have no part in choosing the status.
    m_geoTranslator.SetGeoTransParams(params);
}

const QlGeoTransParams& QlRefTranslator::GetGeoTransParams() const
{
    return m_geoTranslator.GetGeoTransParams();
}

unsigned char QlRefTranslator::IsValid() const
{
    Steps steps;
    // Zero also covers 5 and 12, where source and destination already agree and there is nothing
    // to convert.
    return StepsOf(m_nStatus, steps) || m_nStatus == 13;
}

int QlRefTranslator::Schedule()
{
    const int k1 = m_source.GetSpatialRefType();
    const int k2 = m_destination.GetSpatialRefType();
    const bool geoDiffer = !(m_source.GetGeoCoordSys() == m_destination.GetGeoCoordSys());
    // Tested first, so a planar system on either side gives 3 whatever the other one is.
    if (k1 == PJ_SPATIALREF_PLANAR || k2 == PJ_SPATIALREF_PLANAR)
        m_nStatus = 3;
    else if (k1 == PJ_SPATIALREF_EARTH && k2 == PJ_SPATIALREF_EARTH)
        m_nStatus = geoDiffer ? 4 : 5;
    else if (k1 == PJ_SPATIALREF_EARTH && k2 == PJ_SPATIALREF_PROJECTED)
        m_nStatus = geoDiffer ? 6 : 7;
    else if (k1 == PJ_SPATIALREF_PROJECTED && k2 == PJ_SPATIALREF_EARTH)
        m_nStatus = geoDiffer ? 8 : 9;
    else if (k1 == PJ_SPATIALREF_PROJECTED && k2 == PJ_SPATIALREF_PROJECTED) {
        // Full equality comes before the finer tests. Status 13 is then left for systems that
        // differ although datum, projection and parameters match, and that difference is handled
        // as one of units.
        if (m_source == m_destination)
            m_nStatus = 12;
        else if (geoDiffer)
            m_nStatus = 10;
        else if (m_source.GetProjection() == m_destination.GetProjection() &&
                 m_source.GetPrjParams() == m_destination.GetPrjParams())
            m_nStatus = 13;
        else
            m_nStatus = 11;
    } else {
        m_nStatus = -1;
    }
    BindSteps();
    return m_nStatus;
}

void QlRefTranslator::BindSteps()
{
    // Starts all false because StepsOf writes nothing for statuses such as 3 or 12; both
    // projection translators are then given null.
    Steps steps = {false, false, false};
    StepsOf(m_nStatus, steps);
    m_sourceTranslator.SetPrjCoordSys(steps.unproject ? &m_source : nullptr);
    m_destinationTranslator.SetPrjCoordSys(steps.project ? &m_destination : nullptr);
    // Without a datum step the old binding may stay, since Chain does not call m_geoTranslator
    // then.
    if (steps.datum) {
        m_geoTranslator.SetGeoCoordSysSrc(&m_source.GetGeoCoordSys());
        m_geoTranslator.SetGeoCoordSysDes(&m_destination.GetGeoCoordSys());
    }
    if (m_nStatus == 13)
        m_dUnitScale = static_cast<double>(m_source.GetUnit()) / m_destination.GetUnit();
}

unsigned char QlRefTranslator::Translate(double& x, double& y, bool forward) const
{
    // A height of 0 stands in for the datum step, and the height that comes out is dropped.
    double h = 0;
    return Translate(x, y, h, forward);
}

unsigned char QlRefTranslator::Translate(double& x, double& y, double& h, bool forward) const
{
    // Statuses 3, 5 and 12 return 0 with the coordinates unchanged, and log only in reverse. For 5
    // and 12 the caller must not read 0 as a bad point: the coordinates already fit the
    // destination.
    switch (m_nStatus) {
    case 3:
        if (!forward)
            QL_LOG(LogError, 24405);
        return 0;
    case 5:
        if (!forward)
            QL_LOG(LogError, 24406);
        return 0;
    case 12:
        if (!forward)
            QL_LOG(LogError, 24407);
        return 0;
    case 13:
        if (forward) {
            x *= m_dUnitScale;
            y *= m_dUnitScale;
        } else {
            x /= m_dUnitScale;
            y /= m_dUnitScale;
        }
        return 1;
    default:
        return Chain(x, y, h, forward);
    }
}

unsigned char QlRefTranslator::Chain(double& x, double& y, double& h, bool forward) const
{
    Steps steps;
    if (!StepsOf(m_nStatus, steps))
        return 0;
    // The steps overwrite x and y in place, so the input is kept to undo a chain that fails
    // halfway.
    const double x0 = x, y0 = y;
    bool ok;
    if (forward)
        ok = (!steps.unproject || m_sourceTranslator.Translate(x, y, false)) &&
             (!steps.datum || m_geoTranslator.Translate(x, y, h, m_nMethod, true)) &&
             (!steps.project || m_destinationTranslator.Translate(x, y, true));
    else
        ok = (!steps.project || m_destinationTranslator.Translate(x, y, false)) &&
             (!steps.datum || m_geoTranslator.Translate(x, y, h, m_nMethod, false)) &&
             (!steps.unproject || m_sourceTranslator.Translate(x, y, true));
    if (!ok) {
        x = x0;
        y = y0;
    }
    return ok;
}

unsigned char QlRefTranslator::Translate(QlPoint2D* points, long long count, bool forward) const
{
    if (!points)
        return 0;
    for (long long i = 0; i < count; ++i) {
        double h = 0;
        // Stops at the first failure: earlier points stay converted, that one and the later ones
        // do not. A count of 0 returns 1.
        if (!Translate(points[i].x, points[i].y, h, forward))
            return 0;
    }
    return 1;
}

unsigned char QlRefTranslator::Translate(QlPoint3D* points, long long count, bool forward) const
{
    if (!points)
        return 0;
    for (long long i = 0; i < count; ++i)
        if (!Translate(points[i].x, points[i].y, points[i].z, forward))
            return 0;
    return 1;
}

}  // namespace Qel
