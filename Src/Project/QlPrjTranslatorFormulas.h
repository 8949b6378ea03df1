// The projection formulas of QlPrjTranslator, one file per family:
//   QlPrjTranslatorCylindrical.cpp  normal cylindrical projections
//   QlPrjTranslatorTransverse.cpp   transverse cylindrical projections
//   QlPrjTranslatorConic.cpp        conic and polyconic projections
//   QlPrjTranslatorPseudoCylindrical.cpp  sinusoidal, Mollweide, Eckert,
//                                   Winkel, quartic authalic, loximuthal
//                                   and Robinson projections
//   QlPrjTranslatorAzimuthal.cpp    azimuthal and two-point projections
//   QlPrjTranslatorOther.cpp        Van der Grinten and Hotine
//
// Forward formulas take longitude x and latitude y in radians, inverse
// formulas easting x and northing y in metres without the false origin;
// each writes its result over its arguments and answers true on success.
// Every inverse adds the central meridian to the longitude it finds.
// Internal header: not installed.
#pragma once

#include <cmath>

#include "QlPrjTranslator.h"

namespace Qel {

// Pairs forward and inverse map projections as stateless functions of one shape: they read a
// translator through t and overwrite a point in place. The parameters a formula depends on, such
// as the central meridian, cone constants and radius, must be set beforehand, since t is const
// here. A return of 0 means the point was rejected, so callers must test it before using x and y,
// and must copy the input first if they still need it. Being nested, the struct may read the
// translator's private members.
struct __attribute__((visibility("hidden"))) QlPrjTranslator::Formulas {
    using T = QlPrjTranslator;
    // Member bodies use these three constants by bare name; helpers in unnamed namespaces lie
    // outside the struct and cannot, so LoximuthalDifference spells out pi/4.
    static constexpr double kPi = 3.141592653589793;
    static constexpr double kHalfPi = 1.5707963267948966;
    static constexpr double kQuarterPi = 0.7853981633974483;

    // ---- Normal cylindrical ----------------------------------------------
    static unsigned char Equidistant_Cylindrical_Forward(const T& t, double& x, double& y);
    // AntiDistance is given the northing divided by m_dArc[0], not metres; the equidistant conic,
    // Bonne and ellipsoidal sinusoidal inverses scale their arc the same way.
    static unsigned char Equidistant_Cylindrical_Inverse(const T& t, double& x, double& y);
    // The factor 0.4 keeps the tangent finite at the pole: its argument there is 81 degrees, which
    // puts the pole at about 2.303 a.
    static unsigned char Miller_Cylindrical_Forward(const T& t, double& x, double& y);
    static unsigned char Miller_Cylindrical_Inverse(const T& t, double& x, double& y);
    // Wraps the longitude difference, unlike the other forwards of this family, so a point across
    // the date line lands on the near side.
    static unsigned char Conformal_Cylindrical_Forward(const T& t, double& x, double& y);
    static unsigned char Conformal_Cylindrical_Inverse(const T& t, double& x, double& y);
    // Both factors come from a cylinder cutting the sphere at 45 degrees: there y is 1.7071 a
    // tan(22.5 degrees), or 0.7071 a.
    static unsigned char Gall_Stereographic_Forward(const T& t, double& x, double& y);
    static unsigned char Gall_Stereographic_Inverse(const T& t, double& x, double& y);
    // Eastings are multiplied by m_dCone and northings divided by it, so their product, and with
    // it the area, does not depend on the parallel chosen.
    static unsigned char EqualArea_Cylindrical_Forward(const T& t, double& x, double& y);
    static unsigned char EqualArea_Cylindrical_Inverse(const T& t, double& x, double& y);

    // ---- Transverse cylindrical --------------------------------------------
    static unsigned char GaussKruger_Forward(const T& t, double& x, double& y);
    static unsigned char GaussKruger_Inverse(const T& t, double& x, double& y);
    static unsigned char Traverse_Conformal_Cylindrical_Forward(const T& t, double& x, double& y);
    static unsigned char Traverse_Conformal_Cylindrical_Inverse(const T& t, double& x, double& y);
    static unsigned char Traverse_Equidistant_Cylindrical_Forward(const T& t, double& x, double& y);
    static unsigned char Traverse_Equidistant_Cylindrical_Inverse(const T& t, double& x, double& y);

    // ---- Conic and polyconic -------------------------------------------------
    static unsigned char EqualArea_Conic_Forward(const T& t, double& x, double& y);
    // The square of the radius is linear in Area(y), so the inverse needs no iteration: it solves
    // for the area term, then takes an arcsine and AntiArea.
    static unsigned char EqualArea_Conic_Inverse(const T& t, double& x, double& y);
    static unsigned char Conformal_Conic_Forward(const T& t, double& x, double& y);
    static unsigned char Conformal_Conic_Inverse(const T& t, double& x, double& y);
    // The equator has its own branch because the parallel's radius N / tan(phi) grows without
    // bound there.
    static unsigned char Normal_Polyconic_Forward(const T& t, double& x, double& y);
    // Newton's method runs on the absolute northing and the sign returns at the end. It starts
    // from the latitude whose meridian arc equals the northing; a step that falls below the
    // equator restarts from a half, then a third of that start, and so on.
    static unsigned char Normal_Polyconic_Inverse(const T& t, double& x, double& y);
    // The apex is the fixed kBonneNorthing, not m_dRho0 as on the other cones; forward and inverse
    // must keep using the same value.
    static unsigned char Bonne_Forward(const T& t, double& x, double& y);
    static unsigned char Bonne_Inverse(const T& t, double& x, double& y);
    static unsigned char Equidistant_Conic_Forward(const T& t, double& x, double& y);
    static unsigned char Equidistant_Conic_Inverse(const T& t, double& x, double& y);
    // The polyconic inverse's Newton function and its derivative.
    static double PolyConicB(const T& t, double phi, double x, double y);
    // PolyConicB is zero when the point lies on the circle of radius N / tan(phi) that forms the
    // parallel. Its x * x term does not vary with phi, so the derivative takes no x. Both replace
    // a tangent of 1e-7 or less in size by 1e-7 to avoid dividing by zero.
    static double PolyConicB1(const T& t, double phi, double y);

    // ---- Pseudo-cylindrical and world projections ------------------------
    static unsigned char Sinusoidal_Forward(const T& t, double& x, double& y);
    static unsigned char Sinusoidal_Inverse(const T& t, double& x, double& y);
    // With half the latitude as the angle, the pole falls at sqrt(2) a sin(45 degrees), which is
    // a.
    static unsigned char Mollweide_Forward(const T& t, double& x, double& y);
    static unsigned char Mollweide_Inverse(const T& t, double& x, double& y);
    static unsigned char EckertV_Forward(const T& t, double& x, double& y);
    static unsigned char EckertV_Inverse(const T& t, double& x, double& y);
    static unsigned char EckertIV_Forward(const T& t, double& x, double& y);
    static unsigned char EckertIV_Inverse(const T& t, double& x, double& y);
    static unsigned char EckertIII_Forward(const T& t, double& x, double& y);
    // The scaled latitude passes through PoleSine first, because EckertIIIWidth takes the root of
    // 1 - q * q and needs q within [-1, 1].
    static unsigned char EckertIII_Inverse(const T& t, double& x, double& y);
    // The width factor q falls from 2 at the equator to 1 at the pole, so the pole is a line half
    // as long as the equator. At 30 degrees q is sqrt(2.5), about 1.581, and the northing about
    // 0.606 a.
    static unsigned char EckertII_Forward(const T& t, double& x, double& y);
    static unsigned char EckertII_Inverse(const T& t, double& x, double& y);
    static unsigned char EckertI_Forward(const T& t, double& x, double& y);
    static unsigned char EckertI_Inverse(const T& t, double& x, double& y);
    static unsigned char WinkelI_Forward(const T& t, double& x, double& y);
    static unsigned char WinkelI_Inverse(const T& t, double& x, double& y);
    // The equator does not map to zero: its northing is a times half the standard parallel, which
    // the inverse subtracts again.
    static unsigned char WinkelII_Forward(const T& t, double& x, double& y);
    static unsigned char WinkelII_Inverse(const T& t, double& x, double& y);
    static unsigned char Quartic_Authalic_Forward(const T& t, double& x, double& y);
    static unsigned char Quartic_Authalic_Inverse(const T& t, double& x, double& y);
    // When the latitude equals the standard parallel the quotient would be 0 / 0, so the branch
    // uses its limit, cos(phi).
    static unsigned char Loximuthal_Forward(const T& t, double& x, double& y);
    static unsigned char Loximuthal_Inverse(const T& t, double& x, double& y);
    static unsigned char Hotine_Forward(const T& t, double& x, double& y);
    static unsigned char Hotine_Inverse(const T& t, double& x, double& y);
    static unsigned char Van_Der_Grinten_I_Forward(const T& t, double& x, double& y);
    static unsigned char Van_Der_Grinten_I_Inverse(const T& t, double& x, double& y);
    // A latitude of 62 degrees takes row 12 with d = 2; its northing cubic gives about 0.7571,
    // times 1.3523 a.
    static unsigned char Robinson_Forward(const T& t, double& x, double& y);
    // A row guessed from the northing is moved down or up until its band encloses the value, since
    // northings are not evenly spaced; only then do the Newton steps start.
    static unsigned char Robinson_Inverse(const T& t, double& x, double& y);
    static unsigned char Sanson_Forward(const T& t, double& x, double& y);
    static unsigned char Sanson_Inverse(const T& t, double& x, double& y);

    // ---- Azimuthal projections ---------------------------------------------
    // The centre of an azimuthal projection and the point's sines and
    // cosines (QlPrjTranslatorAzimuthal.cpp).
    struct Centre;
    // An incomplete type here: code can name it in references, but must see the definition to
    // create one or read its members.
    struct Trig;
    static unsigned char Stereographic_Forward(const T& t, double& x, double& y);
    static unsigned char Stereographic_Inverse(const T& t, double& x, double& y);
    static unsigned char Two_Point_Equidistant_Forward(const T& t, double& x, double& y);
    static unsigned char Two_Point_Equidistant_Inverse(const T& t, double& x, double& y);
    static unsigned char Equidistant_Azimuth_Forward(const T& t, double& x, double& y);
    static unsigned char Equidistant_Azimuth_Inverse(const T& t, double& x, double& y);
    static unsigned char EqualArea_Azimuth_Forward(const T& t, double& x, double& y);
    static unsigned char EqualArea_Azimuth_Inverse(const T& t, double& x, double& y);
    static unsigned char Conformal_Azimuth_Forward(const T& t, double& x, double& y);
    static unsigned char Conformal_Azimuth_Inverse(const T& t, double& x, double& y);
    static unsigned char Orthograph_Forward(const T& t, double& x, double& y);
    static unsigned char Orthograph_Inverse(const T& t, double& x, double& y);
    static unsigned char Gnomonic_Forward(const T& t, double& x, double& y);
    static unsigned char Gnomonic_Inverse(const T& t, double& x, double& y);
    static unsigned char China_Forward(const T& t, double& x, double& y);
    static unsigned char China_Inverse(const T& t, double& x, double& y);
    // The China inverse's Newton function (the bent azimuth less theta) and
    // its derivative.
    static double ChinaA(double azimuth, double z, double theta);
    // Takes no theta, which is only subtracted in ChinaA and drops out of the derivative.
    static double ChinaA1(double azimuth, double z);
};

}  // namespace Qel
