// QlPrjTranslator: projects single points between a projected coordinate
// system and the geographic system inside it.
//
// Binding a system looks up its projection type in two static tables of
// formulas (forward and inverse), copies the parameters in radians and
// computes once what the formulas share: the spheroid's eccentricities, the
// meridian-arc, conformal and authalic series and the cone or cylinder
// constants of the type. Translate then converts one point: angle unit to
// radians, formula, false origin, length unit, and the reverse. A binding
// whose constants cannot be set up (a cone or cylinder that degenerates)
// binds no formula, so that every Translate fails.
//
// The translator keeps a pointer to the coordinate system, which must
// outlive it; when the system changes, bind it again.
#pragma once

#include "VrProjectApi.h"

namespace Qel {

class QlPrjCoordSys;

class VRPROJECT_API QlPrjTranslator {
public:
    // No coordinate system, no formula, status 0.
    QlPrjTranslator();
    explicit QlPrjTranslator(const QlPrjCoordSys* coordSys);
    // Copies every value, the coordinate-system pointer included.
    QlPrjTranslator(const QlPrjTranslator& other) = default;
    QlPrjTranslator& operator=(const QlPrjTranslator& other) = default;
    virtual ~QlPrjTranslator();

    // Binds the system (null unbinds) and answers the new status: 1 with a
    // system, whether or not its type has formulas, 0 without one.
    int SetPrjCoordSys(const QlPrjCoordSys* coordSys);
    const QlPrjCoordSys* GetPrjCoordSys() const { return m_pCoordSys; }
    int GetTransStatus() const { return m_nStatus; }

    // Forward: longitude x and latitude y in the geographic system's angle
    // unit to easting and northing in the projected system's length unit;
    // otherwise the reverse. On failure x and y keep their values: without
    // a system, for a type without formulas, for a coordinate that is not
    // finite, when the formula fails or when it gives no finite coordinate.
    unsigned char Translate(double& x, double& y, bool forward) const;

protected:
    int Scheduler();

private:
    // The formula bodies, one file per family of projections.
    struct Formulas;
    using Formula = unsigned char (*)(const QlPrjTranslator& t, double& x, double& y);
    // Indexed by projection type minus 43000; entries 0 and 41 stay null.
    static const Formula m_For_FuncTable[42];
    static const Formula m_Inv_FuncTable[42];

    // Shared operations (radians, metres); s = sin phi.
    double AdjLongitude(double lambda) const;
    double N(double phi) const;
    double M(double phi) const;
    double U(double phi) const;
    double AntiM(double m) const;
    double Distance(double phi) const;
    double AntiDistance(double mu) const;
    double Conformal(double phi) const;
    double AntiConformal(double chi) const;
    double Area(double phi) const;
    double AntiArea(double beta) const;
    double MeridianLength(double phi, double s, double c) const;
    double MeridianLengthInverse(double m) const;
    // Answers false when the type's constants cannot be set up.
    bool ComputeEquidistCoefficient();

    // The constants of the two-point equidistant projection.
    struct TwoPoint {
        double cosPhi1 = 0, cosPhi2 = 0, sinPhi1 = 0, sinPhi2 = 0;
        double sinPhi2CosPhi1 = 0, sinPhi1CosPhi2 = 0, sinDeltaCosCos = 0;
        double halfDelta = 0, z0Squared = 0, halfZ0 = 0;
        double cosP = 0, sinP = 0, L = 0, M = 0;
        double tanHalfZ0 = 0, halfBySinHalfZ0 = 0, halfByZ0 = 0;
    };

    // The centre of the azimuthal types: the aspect of the origin latitude,
    // and the sines and cosines of the origin latitude and of the first
    // standard parallel.
    enum Aspect { NorthPolar, SouthPolar, Equatorial, Oblique };
    struct Azimuthal {
        Aspect aspect = Oblique;
        double sinOrigin = 0, cosOrigin = 1;
        double sinParallel = 0, cosParallel = 1;
    };

    const QlPrjCoordSys* m_pCoordSys = nullptr;
    Formula m_pForward = nullptr;
    Formula m_pInverse = nullptr;
    int m_nParallelCount = 1;
    double m_dStdParallel1 = 0;
    double m_dStdParallel2 = 0;
    double m_dCentralMeridian = 0;
    double m_dOriginLatitude = 0;
    double m_dFirstLongitude = 0;
    double m_dSecondLongitude = 0;
    double m_dScale = 0;
    double m_dAzimuth = 0;
    double m_dFalseEasting = 0;
    double m_dFalseNorthing = 0;
    double m_dCone = 0;      // cylinder radius r0, or the cone exponent n
    double m_dRho0 = 0;      // radius of the origin parallel (conic types)
    double m_dConeC = 0;     // radius constant C (conic types and Bonne)
    int m_nStatus = 0;
    double m_dA = 0;
    double m_dF = 0;
    double m_dE2 = 0;
    double m_dE = 0;
    double m_dEp2 = 0;
    double m_dArc[5] = {};        // A0, A2, A4, A6, A8
    double m_dRectifying[4] = {}; // reversion coefficients B2, B4, B6, B8
    double m_dConformal[4] = {};
    double m_dAuthalic[4] = {};
    double m_dAuthalicSeries[4] = {};
    double m_dEn[5] = {};
    double m_dMl0 = 0;
    double m_dRqSeries = 0;
    double m_dRq2Series = 0;
    double m_dRqExact = 0;
    TwoPoint m_twoPoint;
    unsigned char m_bTwoPointValid = 0;
    Azimuthal m_azimuthal;
};

}  // namespace Qel
