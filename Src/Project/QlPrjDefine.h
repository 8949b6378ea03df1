// Kinds of spatial reference and the type ids of the coordinate-system
// objects.
//
// A type id of -1 marks an object whose values the caller gave; every other
// id is predefined and resolved from the built-in defaults or the projection
// configuration file. The enumerations are 32-bit and hold any id: the named
// values are the ones the library itself uses.
#pragma once

#include <cstdint>

namespace Qel {

enum tagPJSpatialRefType : int32_t {
    PJ_SPATIALREF_PLANAR = 0,     // plain x/y with a length unit
    PJ_SPATIALREF_EARTH = 1,      // longitude/latitude
    PJ_SPATIALREF_PROJECTED = 2   // a geographic system with a projection
};

enum tagPJCoordSysType : int32_t {
    PCS_USER_DEFINE = -1,
    PCS_PLANAR = 0,
    PCS_EARTH_LONGITUDE_LATITUDE = 1,
    PCS_WGS_1984_UTM_1N = 32601
};

enum tagGeoCoordSysType : int32_t {
    GCS_USER_DEFINE = -1,
    GCS_WGS_1984 = 4326
};

enum tagDatumType : int32_t {
    DATUM_USER_DEFINE = -1,
    DATUM_WGS_1984 = 6326
};

enum tagPJSpheroidType : int32_t {
    SPHEROID_USER_DEFINE = -1,
    SPHEROID_WGS_1984 = 7030
};

enum tagPJPrimeMeridianType : int32_t {
    PRIMEMERIDIAN_USER_DEFINE = -1,
    PRIMEMERIDIAN_GREENWICH = 8901
};

// Projection types: 43000 is no projection, 43001 to 43040 select the
// projection formulas.
enum tagPJObjectType : int32_t {
    PRJ_NONPROJECTION = 43000,
    PRJ_FIRST_FORMULA = 43001,
    PRJ_PLATE_CARREE = 43001,
    PRJ_EQUIDISTANT_CYLINDRICAL = 43002,
    PRJ_MILLER_CYLINDRICAL = 43003,
    PRJ_MERCATOR = 43004,
    PRJ_GAUSS_KRUGER = 43005,
    PRJ_TRANSVERSE_MERCATOR = 43006,
    PRJ_ALBERS = 43007,
    PRJ_SINUSOIDAL = 43008,
    PRJ_MOLLWEIDE = 43009,
    PRJ_ECKERT_VI = 43010,   // runs the Eckert V formulas, as 43011 does
    PRJ_ECKERT_V = 43011,
    PRJ_ECKERT_IV = 43012,
    PRJ_ECKERT_III = 43013,
    PRJ_ECKERT_II = 43014,
    PRJ_ECKERT_I = 43015,
    PRJ_GALL_STEREOGRAPHIC = 43016,
    PRJ_BEHRMANN = 43017,
    PRJ_WINKEL_I = 43018,
    PRJ_WINKEL_II = 43019,
    PRJ_LAMBERT_CONFORMAL_CONIC = 43020,
    PRJ_POLYCONIC = 43021,
    PRJ_QUARTIC_AUTHALIC = 43022,
    PRJ_LOXIMUTHAL = 43023,
    PRJ_BONNE = 43024,
    PRJ_HOTINE_OBLIQUE_MERCATOR = 43025,
    PRJ_STEREOGRAPHIC = 43026,
    PRJ_EQUIDISTANT_CONIC = 43027,
    PRJ_CASSINI = 43028,
    PRJ_VAN_DER_GRINTEN_I = 43029,
    PRJ_ROBINSON = 43030,
    PRJ_TWO_POINT_EQUIDISTANT = 43031,
    PRJ_AZIMUTHAL_EQUIDISTANT = 43032,
    PRJ_LAMBERT_AZIMUTHAL_EQUAL_AREA = 43033,
    PRJ_CONFORMAL_AZIMUTHAL = 43034,
    PRJ_ORTHOGRAPHIC = 43035,
    PRJ_GNOMONIC = 43036,
    PRJ_AZIMUTHAL_EQUIDISTANT_CORRECTED = 43037,
    PRJ_SANSON_FLAMSTEED = 43038,
    PRJ_CYLINDRICAL_EQUAL_AREA = 43039,
    PRJ_HOTINE_AZIMUTH_CENTER = 43040,
    PRJ_LAST_FORMULA = 43040,
    PRJ_TABLE_END = 43041   // the last entry of the formula tables, always empty
};

// Datum transformation methods: 9603 to 9607 are the EPSG method codes.
// The three seven-parameter codes share one rotation sign, that of the
// coordinate frame rotation (9607).
enum tagGeoTransMethod : int32_t {
    GEOTRANS_GEOCENTRIC_TRANSLATION = 9603,
    GEOTRANS_MOLODENSKY = 9604,
    GEOTRANS_ABRIDGED_MOLODENSKY = 9605,
    GEOTRANS_POSITION_VECTOR = 9606,
    GEOTRANS_COORDINATE_FRAME = 9607,
    GEOTRANS_SEVEN_PARAMETER = 42607
};

// The datum kind; every datum of the system is horizontal.
enum tagPJDatumType : int32_t {
    PJ_DATUM_HORIZONTAL = 0
};

}  // namespace Qel
