// Every call into GDAL/OGR of the parser library is in this file.
#include "QlFileVectorOGR.h"

#include <typeinfo>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <mutex>
#include <vector>

#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlStyle.h"
#include "Base/QlTextCodec.h"
#include "Base/QlTextStyle.h"
#include "Base/QlTime.h"
#include "Engine/QlFieldInfo.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Project/QlGeoCoordSys.h"
#include "Project/QlHorizonDatum.h"
#include "Project/QlPrimeMeridian.h"
#include "Project/QlPrjCoordSys.h"
#include "Project/QlPrjParams.h"
#include "Project/QlProjection.h"
#include "Project/QlSpheroid.h"

namespace Qel {

namespace {

// Message numbers for the log. Those marked %s are logged through QL_LOG_NAMED with the text to
// insert; the one marked %d is formatted first and logged as text.
const int kMsgDriver = 29033;         // the driver that opened the file (%s)
const int kMsgNoDriver = 29034;       // a source without a driver
const int kMsgUnknownGeometry = 29099;  // a record whose geometry cannot be made
const int kMsgUnknownLayerType = 29100; // a layer type without a dataset type
const int kMsgCounting = 29140;       // counting the features
const int kMsgFeatureCount = 29141;   // the feature count (%d)
const int kMsgNoLayer = 29984;        // a source without a layer
const int kMsgLayerIndexAsType = 29999; // the layer index given as its type
const int kMsgCannotOpen = 30006;     // no driver reads the path (%s)

// The charset set on every string made from GDAL text, since GDAL hands out names and values in
// UTF-8.
const int kUtf8 = QlTextCodec::UTF8Charset;
// The dataset type reported for layers of geometry collections, whose members may be points, lines
// and regions side by side.
const int kCadDataset = 149;

// The drivers are registered once per process and never torn down: other
// readers of the process may still hold sources.
void RegisterDriversOnce()
{
    // call_once also makes a second thread wait until the registration is complete, so no thread
    // opens a source against a half-filled driver list.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Null gives an empty string, so the results of OGR calls that return null for a missing attribute
// can be passed in directly.
QlString Utf8(const char* text)
{
    QlString s(text ? text : "");
    s.SetCharset(kUtf8);
    return s;
}

// A split source has a single OGR layer that is read, but is shown to callers as one layer per
// kind of geometry. This is the name ending and dataset type of such a layer.
struct PseudoLayer {
    const char* suffix;
    int type;
};
// The order is fixed: GetLayerOfGeometry picks an entry by its position (0 point, 1 line, 2
// region, 3 text), and GetLayerCount and the field methods count on four entries.
const PseudoLayer kPseudoLayers[4] = {{"_Point", 1}, {"_Line", 3}, {"_Region", 5}, {"_Text", 7}};

// The file name without folders and without its last extension.
QlString FileTitle(const QlString& path)
{
    const std::string& p = path.StdString();
    // Both separators count, so "data\roads.tab" and "data/roads.tab" both give "roads".
    const size_t slash = p.find_last_of("/\\");
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // Only the last extension goes: "roads.tar.gz" gives "roads.tar". A dot in first place is no
    // extension, so ".tab" stays whole instead of becoming empty.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    QlString title(name);
    title.SetCharset(path.GetCharset());
    return title;
}

// The dataset type of an OGR geometry type (2.5D and measured forms as 2D);
// -1 when there is none.
int DatasetTypeOf(OGRwkbGeometryType type)
{
    switch (wkbFlatten(type)) {
    case wkbPoint:
    case wkbMultiPoint:
        return 1;
    case wkbLineString:
    case wkbMultiLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve:
        return 3;
    case wkbPolygon:
    case wkbMultiPolygon:
    case wkbCurvePolygon:
    case wkbMultiSurface:
        return 5;
    case wkbGeometryCollection:
        return kCadDataset;
    // Also reached for wkbUnknown, which OGR reports for layers that may mix geometry types, and
    // for wkbNone, a layer without geometry.
    default:
        return -1;
    }
}

// Looks only at the start of the string, ignoring case. A string that begins with another tool,
// such as "PEN(...);LABEL(...)", is no label here, although FirstTool would find the label in it.
bool IsLabel(const char* styleString)
{
    return styleString && strncasecmp(styleString, "LABEL", 5) == 0;
}

// The code text of a tool identifier: what follows prefix up to the next
// ".", "," or the end; empty when the identifier does not hold prefix.
QlString CodeText(const char* id, const char* prefix)
{
    // The identifier is null when the tool carries none; the empty result then makes MappedCode
    // report that there is no code.
    if (!id)
        return QlString();
    const char* at = strstr(id, prefix);
    if (!at)
        return QlString();
    at += strlen(prefix);
    // A closing quote ends the code as well. With prefix "mapinfo-pen-", the identifier
    // "mapinfo-pen-2,ogr-pen-0" gives "2".
    const size_t length = strcspn(at, ".,\"");
    return QlString(at, static_cast<int>(length));
}

// A decimal integer that fits an int, and nothing else.
bool ParseCode(const QlString& text, int& code)
{
    const std::string& s = text.StdString();
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // Nine digits at most: 999999999 fits an int, while some numbers of ten digits do not. This
    // refuses a few valid ten-digit values in exchange for never overflowing. A sign alone is
    // refused too.
    if (i == s.size() || s.size() - i > 9)
        return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9')
            return false;
    code = text.ToInt();
    return true;
}

// The code of an identifier, through the mapper when it has the code text.
template <class V, class Member>
bool MappedCode(const char* id, const char* prefix, const QlDict<QlString, V>& mapper, Member member,
                int& code, V* mapped)
{
    QlString text = CodeText(id, prefix);
    if (text.IsEmpty())
        return false;
    // An entry of the mapper replaces the code text, and the replacement must itself be a decimal
    // integer. With an entry that maps "35" to "12" the code is 12; without one it is 35. The
    // whole entry goes to mapped, if given, so that the caller can use its other members.
    V entry;
    if (mapper.Lookup(text, entry)) {
        text = entry.*member;
        if (mapped)
            *mapped = entry;
    }
    return ParseCode(text, code);
}

// The colour of a colour parameter as QlRGB; false when it is not set.
bool ToolColour(OGRStyleToolH tool, int param, unsigned int& colour)
{
    int isNull = 1;
    const char* text = OGR_ST_GetParamStr(tool, param, &isNull);
    if (isNull || !text || !*text)
        return false;
    // The alpha value is fetched because the call asks for it, but it is dropped: the result holds
    // only red, green and blue.
    int r = 0, g = 0, b = 0, a = 0;
    if (!OGR_ST_GetRGBFromString(tool, text, &r, &g, &b, &a))
        return false;
    colour = QlRGB(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b));
    return true;
}

// On false, value is left as it was, so callers can preset a default and ignore the result, as
// LabelFromString does for size and angle.
bool ToolNumber(OGRStyleToolH tool, int param, double& value)
{
    int isNull = 1;
    const double v = OGR_ST_GetParamDbl(tool, param, &isNull);
    if (isNull)
        return false;
    value = v;
    return true;
}

// The text belongs to the tool, so it has to be used before OGR_ST_Destroy is called on that tool.
const char* ToolText(OGRStyleToolH tool, int param)
{
    int isNull = 1;
    const char* text = OGR_ST_GetParamStr(tool, param, &isNull);
    return isNull ? nullptr : text;
}

// The first tool of a kind in a style string; null when there is none. The
// caller destroys it.
OGRStyleToolH FirstTool(const char* styleString, OGRSTClassId kind)
{
    if (!styleString || !*styleString)
        return nullptr;
    OGRStyleMgrH manager = OGR_SM_Create(nullptr);
    OGRStyleToolH found = nullptr;
    if (OGR_SM_InitStyleString(manager, styleString)) {
        const int count = OGR_SM_GetPartCount(manager, nullptr);
        // The loop stops at the first match, so found is never overwritten. Every tool that is not
        // returned has to be destroyed here, because OGR_SM_GetPart makes a new one on each call.
        for (int i = 0; i < count && !found; ++i) {
            OGRStyleToolH tool = OGR_SM_GetPart(manager, i, nullptr);
            if (!tool)
                continue;
            if (OGR_ST_GetType(tool) == kind)
                found = tool;
            else
                OGR_ST_Destroy(tool);
        }
    }
    // The tool found is an object of its own and outlives the manager it was taken from.
    OGR_SM_Destroy(manager);
    return found;
}

// ---- Field types ----------------------------------------------------------------

// The field type of this system for an OGR type and subtype; NoType for
// the types that have none.
QlFieldInfo::FieldType FieldTypeOf(OGRFieldType type, OGRFieldSubType subType)
{
    // The subtype narrows the type: an OFTInteger is a Boolean, Int16 or Int32 field depending on
    // it. Lists and binary fields fall to NoType, which GetFieldInfo and GetFieldValue refuse.
    switch (type) {
    case OFTInteger:
        if (subType == OFSTBoolean)
            return QlFieldInfo::Boolean;
        if (subType == OFSTInt16)
            return QlFieldInfo::Int16;
        return QlFieldInfo::Int32;
    case OFTInteger64:
        return QlFieldInfo::BigInt;
    case OFTReal:
        return subType == OFSTFloat32 ? QlFieldInfo::Single : QlFieldInfo::Double;
    case OFTString:
        return QlFieldInfo::Text;
    case OFTDate:
        return QlFieldInfo::Date;
    case OFTTime:
    // Times of day and full date-times share one field type; GetFieldValue asks OGR again for the
    // original type to tell them apart.
    case OFTDateTime:
        return QlFieldInfo::Time;
    default:
        return QlFieldInfo::NoType;
    }
}

// Bytes of the fixed-width types.
int FixedSizeOf(QlFieldInfo::FieldType type)
{
    switch (type) {
    case QlFieldInfo::Boolean: return 1;
    case QlFieldInfo::Int16: return 2;
    case QlFieldInfo::Int32:
    case QlFieldInfo::Single: return 4;
    // Eight bytes for BigInt, Double, Date and Time. Text has no fixed size and is handled in
    // GetFieldInfo before this function is asked.
    default: return 8;
    }
}

// ---- Coordinate systems ----------------------------------------------------------

struct SpheroidName {
    // One spelling of a spheroid name and the code it suggests.
    const char* name;
    int code;
};

// Many ellipsoids are listed under a spelling with spaces and one with underscores, and several
// names can share a code. A match is only a candidate: SpheroidOf compares the numbers before it
// uses the code.
const SpheroidName kSpheroidNames[] = {
    {"Airy 1930", 7001}, {"Airy_1830", 7001},
    {"Airy 1930 (modified for Ireland 1965", 7002}, {"Airy_Modified", 7002},
    {"ATS77 (Average Terrestrial System 1977)", 7041}, {"ATS_1977", 7041},
    {"Australian", 7003},
    {"Bessel 1841", 7004}, {"Bessel_1841", 7004},
    {"Bessel 1841 (modified for NGO 1948)", 7005}, {"Bessel_Modified", 7005},
    {"Bessel 1841 (modified for Schwarzeck)", 7006}, {"Bessel_Namibia", 7006},
    {"Clarke 1858", 7007}, {"Clarke_1858", 7007},
    {"Clarke 1866", 7008}, {"Clarke_1866", 7008},
    {"Clarke 1866 (modified for Michigan)", 7009}, {"Clarke_1866_Michigan", 7009},
    {"Clarke 1880", 7034}, {"Clarke_1880", 7034},
    {"Clarke 1880 (modified for Arc 1950)", 7013}, {"Clarke_1880_Arc", 7013},
    {"Clarke 1880 (modified for IGN)", 7011}, {"Clarke_1880_IGN", 7011},
    {"Clarke 1880 (modified for Jamaica)", 7012}, {"Clarke_1880_RGS", 7012},
    {"Clarke 1880 (modified for Merchich)", 7014}, {"Clarke_1880_SGA", 7014},
    {"Clarke 1880 (modified for Palestine)", 7010}, {"Clarke_1880_Benoit", 7010},
    {"Everest (Brunei and East Malaysia)", 7016}, {"Everest_Definition_1967", 7016},
    {"Everest (India 1830)", 7015}, {"Everest_Adjustment_1937", 7015},
    {"Everest (India 1956)", 7017}, {"Everest_Definition_1962", 7017},
    {"Everest (W. Malaysia and Singapore 1948)", 7018}, {"Everest_1830_Modified", 7018},
    {"Everest (West Malaysia 1969)", 7018},
    {"Fischer 1960", 40002}, {"Fischer_1960", 40002},
    {"Fischer 1960 (modified for South Asia)", 40004}, {"Fischer_Modified", 40004},
    {"Fischer 1968", 40003}, {"Fischer_1968", 40003},
    {"GEM_10C", 7031},
    {"GRS 67", 7036}, {"GRS_1967", 7036},
    {"GRS 80", 7019}, {"GRS_1980", 7019},
    {"Helmert 1906", 7020}, {"Helmert_1906", 7020},
    {"Hough", 40005}, {"Hough_1960", 40005},
    {"IAG 75", 40023},
    {"Indonesian", 7021},
    {"International 1924", 7022}, {"International_1924", 7022},
    {"Krassovsky", 7024}, {"Krasovsky_1940", 7024},
    {"New International 1967", 7023}, {"International_1967", 7023},
    {"NWL 9D", 7025}, {"NWL_9D", 7025},
    {"NWL 10D", 7026}, {"NWL_10D", 7026},
    {"OSU86F", 7032}, {"OSU_86F", 7032},
    {"OSU91A", 7033}, {"OSU_91A", 7033},
    {"Plessis 1817", 7027}, {"Plessis_1817", 7027},
    {"South American", 7036},
    {"Sphere", 7035},
    {"Sphere_ARC_INFO", 40008},
    {"Struve 1860", 7028}, {"Struve_1860", 7028},
    {"Walbeck", 40007},
    {"War Office", 7029}, {"War_Office", 7029},
    {"WGS 66", 40001}, {"WGS_1966", 40001},
    {"WGS 72", 7043}, {"WGS_1972", 7043},
    {"WGS 84", 7030}, {"WGS_1984", 7030},
    {"Xian_1980", 40023},
};

// Case is ignored, so "wgs_1984" gives 7030. Null and unknown names give 0, which SpheroidOf takes
// as no candidate.
int SpheroidCodeOf(const char* name)
{
    if (!name)
        return 0;
    for (const SpheroidName& s : kSpheroidNames)
        if (strcasecmp(s.name, name) == 0)
            return s.code;
    return 0;
}

// The file's axis and flattening always; the code of its name only when the
// predefined spheroid of that code is the same ellipsoid (a name table can
// name a code that subsystem 4 does not know, or one shared by two
// ellipsoids), else a user-defined spheroid.
QlSpheroid SpheroidOf(OGRSpatialReferenceH srs)
{
    OGRErr err = OGRERR_NONE;
    const double axis = OSRGetSemiMajor(srs, &err);
    const double inverse = OSRGetInvFlattening(srs, &err);
    // OGR gives an inverse flattening of 0 for a sphere. That becomes flattening 0 instead of a
    // division by zero; 298.257223563 becomes about 0.00335281.
    const double flatten = inverse > 0 ? 1.0 / inverse : 0.0;
    const char* name = OSRGetAttrValue(srs, "SPHEROID", 0);
    const int code = SpheroidCodeOf(name);
    if (code != 0) {
        // The type is read back after construction because the table may hold a code that
        // QlSpheroid does not know. The tolerances are 1 mm on the axis and 1e-9 on the
        // flattening. WGS 84 and GRS 80 differ by less than that (about 1.6e-11 in flattening), so
        // it is the name that tells those two apart.
        QlSpheroid known(static_cast<tagPJSpheroidType>(code));
        if (known.GetTypeID() == code && std::fabs(known.GetAxis() - axis) <= 1e-3 &&
            std::fabs(known.GetFlatten() - flatten) <= 1e-9) {
            // The values of the file replace the predefined ones even though they are nearly
            // equal, so nothing is lost to the tolerance.
            known.SetAxis(axis);
            known.SetFlatten(flatten);
            return known;
        }
    }
    return QlSpheroid(axis, flatten, Utf8(name));
}

// Codes an angular unit as 1000000000 plus its size in radians times 1e8, rounded. A degree
// (0.0174532925) gives 1001745329 and a grad (0.0157079633) gives 1001570796. The sum fits an int
// for units up to about 11 radians.
int AngleUnitCode(double radiansPerUnit)
{
    return 1000000000 + static_cast<int>(std::llround(radiansPerUnit * 1e8));
}

// Builds the geographic system from the inside out: spheroid, datum, meridian, then angular unit.
// Used for geographic systems and as the base of projected ones; distUnit is the linear unit as
// GetSpatialRef codes it, in 1/10000 metre.
QlGeoCoordSys GeoCoordSysOf(OGRSpatialReferenceH srs, int distUnit)
{
    QlHorizonDatum datum(SpheroidOf(srs), Utf8(OSRGetAttrValue(srs, "DATUM", 0)));
    // A meridian of its own keeps its value: only Greenwich is the
    // predefined 8901.
    char* meridianName = nullptr;
    const double meridianValue = OSRGetPrimeMeridian(srs, &meridianName);
    QlPrimeMeridian meridian;
    if (meridianValue != 0.0)
        meridian = QlPrimeMeridian(meridianValue, Utf8(meridianName));
    // A unit that is not positive is replaced by the degree, as AngleUnitCode could not code it in
    // a useful way.
    const double angular = OSRGetAngularUnits(srs, nullptr);
    QlGeoCoordSys geo(datum, meridian, AngleUnitCode(angular > 0 ? angular : 0.0174532925199433),
                      Utf8(OSRGetAttrValue(srs, "GEOGCS", 0)));
    geo.SetDistUnit(distUnit);
    return geo;
}

// A WKT projection name and the projection type it is read as. Two names may lead to one type, as
// both Mercator forms do.
struct ProjectionRow {
    const char* name;
    int type;
};

// The projections with a formula in subsystem 4 (New Zealand map grid has
// none; oblique and polar stereographic systems of other formulas are not
// listed either).
const ProjectionRow kProjections[] = {
    {"Albers_Conic_Equal_Area", PRJ_ALBERS},
    {"Azimuthal_Equidistant", PRJ_AZIMUTHAL_EQUIDISTANT},
    {"Cylindrical_Equal_Area", PRJ_CYLINDRICAL_EQUAL_AREA},
    {"Eckert_IV", PRJ_ECKERT_IV},
    {"Eckert_VI", PRJ_ECKERT_VI},
    {"Equidistant_Conic", PRJ_EQUIDISTANT_CONIC},
    {"Gall_Stereographic", PRJ_GALL_STEREOGRAPHIC},
    {"Hotine_Oblique_Mercator", PRJ_HOTINE_OBLIQUE_MERCATOR},
    {"Hotine_Oblique_Mercator_Azimuth_Center", PRJ_HOTINE_AZIMUTH_CENTER},
    {"Lambert_Azimuthal_Equal_Area", PRJ_LAMBERT_AZIMUTHAL_EQUAL_AREA},
    {"Lambert_Conformal_Conic_2SP", PRJ_LAMBERT_CONFORMAL_CONIC},
    {"Mercator_1SP", PRJ_MERCATOR},
    {"Mercator_2SP", PRJ_MERCATOR},
    {"Miller_Cylindrical", PRJ_MILLER_CYLINDRICAL},
    {"Mollweide", PRJ_MOLLWEIDE},
    {"Robinson", PRJ_ROBINSON},
    {"Sinusoidal", PRJ_SINUSOIDAL},
    {"Stereographic", PRJ_STEREOGRAPHIC},
    {"Transverse_Mercator", PRJ_TRANSVERSE_MERCATOR},
};

// Returns 0 for a projection that is not in the table, on which GetSpatialRef gives up. The name
// must not be null, since strcasecmp reads it.
int ProjectionTypeOf(const char* name)
{
    for (const ProjectionRow& row : kProjections)
        if (strcasecmp(row.name, name) == 0)
            return row.type;
    return 0;
}

// A parameter by the first of its names the system has; fallback when none.
double Param(OGRSpatialReferenceH srs, const char* name, const char* otherName, double fallback)
{
    for (const char* n : {name, otherName}) {
        if (!n)
            continue;
        // The error code, not the value, tells whether the parameter exists: a parameter that is
        // present may well equal the fallback.
        OGRErr err = OGRERR_NONE;
        const double value = OSRGetProjParm(srs, n, fallback, &err);
        if (err == OGRERR_NONE)
            return value;
    }
    return fallback;
}

// Collects the projection parameters, with defaults for those the system lacks. The name is needed
// besides the type because Mercator_1SP and Mercator_2SP share PRJ_MERCATOR but define their scale
// differently.
QlPrjParams ParamsOf(OGRSpatialReferenceH srs, int type, const QlSpheroid& spheroid, const char* name)
{
    QlPrjParams p;
    p.FalseEasting = Param(srs, SRS_PP_FALSE_EASTING, nullptr, 0);
    p.FalseNorthing = Param(srs, SRS_PP_FALSE_NORTHING, nullptr, 0);
    // Some projections name their origin by a centre instead of a central meridian and latitude of
    // origin. The centre names are tried second, here and for the parallel below.
    p.CentralMeridian = Param(srs, SRS_PP_CENTRAL_MERIDIAN, SRS_PP_LONGITUDE_OF_CENTER, 0);
    p.CentralParallel = Param(srs, SRS_PP_LATITUDE_OF_ORIGIN, SRS_PP_LATITUDE_OF_CENTER, 0);
    p.StandardParallel1 = Param(srs, SRS_PP_STANDARD_PARALLEL_1, nullptr, 0);
    p.StandardParallel2 = Param(srs, SRS_PP_STANDARD_PARALLEL_2, nullptr, 0);
    // A missing scale factor means no scaling, so the default is 1 and not 0 as for the other
    // parameters.
    p.ScaleFactor = Param(srs, SRS_PP_SCALE_FACTOR, nullptr, 1);
    if (type == PRJ_HOTINE_OBLIQUE_MERCATOR || type == PRJ_HOTINE_AZIMUTH_CENTER)
        p.Azimuth = Param(srs, SRS_PP_AZIMUTH, nullptr, 0);
    else if (type == PRJ_AZIMUTHAL_EQUIDISTANT || type == PRJ_LAMBERT_AZIMUTHAL_EQUAL_AREA)
        p.Azimuth = 90;
    // The Mercator of subsystem 4 is true to scale on its first standard
    // parallel: a scale factor k0 on the equator is the parallel where
    // cos(phi) / sqrt(1 - e2 sin2(phi)) = k0.
    if (type == PRJ_MERCATOR && strcasecmp(name, "Mercator_1SP") == 0) {
        const double f = spheroid.GetFlatten();
        // The square of the eccentricity from the flattening, as the formula above needs it.
        const double e2 = f * (2 - f);
        const double k0 = p.ScaleFactor;
        if (k0 > 0 && k0 < 1) {
            // The formula above solved for sin2(phi): squaring gives 1 - s2 = k0^2 (1 - e2 s2),
            // hence s2 = (1 - k0^2) / (1 - k0^2 e2). On WGS 84 with k0 = 0.9996, s2 is about
            // 0.000805 and the parallel about 1.63 degrees.
            const double s2 = (1 - k0 * k0) / (1 - k0 * k0 * e2);
            p.StandardParallel1 = std::asin(std::sqrt(s2)) * 57.29577951308232;
        } else {
            // With k0 = 1 the true-to-scale parallel is the equator itself. A factor above 1 has
            // no such parallel, since the cosine term cannot exceed 1, and is set to the equator
            // too.
            p.StandardParallel1 = 0;
        }
        // The scale now lies in the standard parallel; leaving k0 here as well would apply it
        // twice.
        p.ScaleFactor = 1;
    }
    return p;
}

// ---- Geometries -----------------------------------------------------------------------

// The points of a ring or line appended in one copy.
void RingPoints(OGRGeometryH ring, std::vector<QlPoint2D>& points, std::vector<int>& counts)
{
    // An empty ring adds neither points nor a count. So every count is positive and the counts add
    // up to the number of points, which is what the Make calls in MakeGeometry are given.
    const int n = OGR_G_GetPointCount(ring);
    if (n <= 0)
        return;
    const size_t first = points.size();
    points.resize(first + static_cast<size_t>(n));
    // Taken after the resize, which may have moved the array.
    QlPoint2D* out = points.data() + first;
    // OGR writes x and y straight into the point structures: both strides are the size of a
    // QlPoint2D, so each pair lands in its own element. This needs x and y to be doubles. Heights
    // are not asked for.
    OGR_G_GetPoints(ring, &out->x, sizeof(QlPoint2D), &out->y, sizeof(QlPoint2D), nullptr, 0);
    counts.push_back(n);
}

// Every ring of a polygon, exterior first.
void PolygonRings(OGRGeometryH polygon, std::vector<QlPoint2D>& points, std::vector<int>& counts)
{
    // The rings are appended flat. When several polygons are collected, nothing in the arrays
    // marks where one polygon ends and the next begins.
    const int rings = OGR_G_GetGeometryCount(polygon);
    for (int i = 0; i < rings; ++i)
        RingPoints(OGR_G_GetGeometryRef(polygon, i), points, counts);
}

}  // namespace

// No source is open yet. The name layer -1 matches no layer index, so the first GetLayerOfGeometry
// looks the name up.
QlFileVectorOGR::QlFileVectorOGR()
    : m_hDataSource(nullptr), m_hLayer(nullptr), m_hFeature(nullptr), m_hFeatureDefn(nullptr), m_nFeatureCount(0),
      m_nLayer(0), m_nRead(0), m_bSplit(0), m_nNameLayer(-1)
{
}

QlFileVectorOGR::~QlFileVectorOGR()
{
    CloseSource();
}

// Releases the source and puts the reading state back to that of a new object. It can be called
// when nothing is open, and runs before each open, on Close and on destruction.
void QlFileVectorOGR::CloseSource()
{
    // The cached field types and style flag are keyed by the address of a layer definition. A
    // source opened later may get a definition at the same address, so the keys must not survive
    // the source.
    m_hTypesDefn = nullptr;
    m_hStyleDefn = nullptr;
    // The record goes before the source, because it refers to a layer definition that the source
    // owns.
    if (m_hFeature)
        OGR_F_Destroy(static_cast<OGRFeatureH>(m_hFeature));
    if (m_hDataSource)
        GDALClose(static_cast<GDALDatasetH>(m_hDataSource));
    m_hFeature = nullptr;
    m_hDataSource = nullptr;
    m_hLayer = nullptr;
    m_hFeatureDefn = nullptr;
    m_strDriverName.Empty();
    m_nFeatureCount = 0;
    m_nLayer = 0;
    m_nRead = 0;
    m_bSplit = 0;
    m_strTitle.Empty();
    m_nNameLayer = -1;
    m_strLayerName.Empty();
}

// Null without a source or for an index out of range. GetFieldCount and GetFieldInfo rely on this
// by passing -1 for a layer that does not exist. The layer belongs to the source and is not
// released by the caller.
void* QlFileVectorOGR::LayerAt(int index) const
{
    if (!m_hDataSource || index < 0 || index >= GDALDatasetGetLayerCount(static_cast<GDALDatasetH>(m_hDataSource)))
        return nullptr;
    return GDALDatasetGetLayer(static_cast<GDALDatasetH>(m_hDataSource), index);
}

unsigned char QlFileVectorOGR::OpenForRead(const QlString& path)
{
    CloseSource();
    RegisterDriversOnce();
    // Only vector drivers are tried, and the source is opened for reading only.
    GDALDatasetH source = GDALOpenEx(path.Cstr(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!source) {
        QL_LOG_NAMED(LogError, kMsgCannotOpen, path);
        return 0;
    }
    GDALDriverH driver = GDALGetDatasetDriver(source);
    if (!driver) {
        QL_LOG(LogError, kMsgNoDriver);
        GDALClose(source);
        return 0;
    }
    // The member is set only after the driver check, so the failure path above closes the local
    // handle itself and leaves the object closed.
    m_hDataSource = source;
    m_strDriverName = Utf8(GDALGetDriverShortName(driver));
    // These drivers are shown as four layers by kind of geometry, although only OGR layer 0 is
    // read. The flag changes the layer count, the layer names and the field lookup, and stops
    // reading after the first layer.
    m_bSplit = m_strDriverName.CompareNoCase("MapInfo File") == 0 || m_strDriverName.CompareNoCase("SDE") == 0;
    m_strTitle = FileTitle(path);
    QL_LOG_NAMED(LogDebug, kMsgDriver, m_strDriverName);

    m_nLayer = 0;
    m_hLayer = LayerAt(0);
    // A source without a layer still counts as opened. Reading then ends at once, because
    // IsEndOfRecords finds no layer.
    if (!m_hLayer) {
        QL_LOG(LogDebug, kMsgNoLayer);
        return 1;
    }
    QL_LOG(LogDebug, kMsgCounting);
    // Percentages count over every layer that reading goes through.
    const int layers = m_bSplit ? 1 : GDALDatasetGetLayerCount(source);
    long long total = 0;
    for (int i = 0; i < layers; ++i) {
        // The 1 lets OGR walk through the whole layer when the driver has no quick count, which
        // can take long on big files. A negative count means unknown and is left out of the sum.
        const long long count = OGR_L_GetFeatureCount(static_cast<OGRLayerH>(LayerAt(i)), 1);
        if (count > 0)
            total += count;
    }
    // The sum is kept in 64 bits and cut to the largest int, so sources with more records do not
    // turn the count negative.
    m_nFeatureCount = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    // The text is made only for a log that takes records of this level.
    if (QlLogFile::GetInstance().GetLevel() <= QlLogFile::LogDebug) {
        QlString text;
        text.Format(static_cast<unsigned int>(kMsgFeatureCount), m_nFeatureCount);
        QL_LOG_TEXT(LogDebug, kMsgFeatureCount, text);
    }
    return 1;
}

int QlFileVectorOGR::GetLayerCount()
{
    if (!m_hDataSource)
        return 0;
    return m_bSplit ? 4 : GDALDatasetGetLayerCount(static_cast<GDALDatasetH>(m_hDataSource));
}

// For a split source the names are the file title with a suffix, such as "roads_Line", the same
// that GetLayerOfGeometry gives for a record. Other sources use the names of their OGR layers.
unsigned char QlFileVectorOGR::GetLayerInfo(int index, QlString& name, int& type, QlString&)
{
    if (index < 0 || index >= GetLayerCount())
        return 0;
    // The title is the default name; it stays when the layer has no definition, and type is then
    // not set.
    name = m_strTitle;
    if (m_bSplit) {
        name += kPseudoLayers[index].suffix;
        type = kPseudoLayers[index].type;
        return 1;
    }
    OGRLayerH layer = static_cast<OGRLayerH>(LayerAt(index));
    OGRFeatureDefnH defn = layer ? OGR_L_GetLayerDefn(layer) : nullptr;
    if (!defn)
        return 1;
    name = Utf8(OGR_FD_GetName(defn));
    const int datasetType = DatasetTypeOf(OGR_FD_GetGeomType(defn));
    if (datasetType < 0) {
        QL_LOG(LogError, kMsgUnknownLayerType);
        QL_LOG(LogError, kMsgLayerIndexAsType);
        type = index;
    } else {
        type = datasetType;
    }
    return 1;
}

void QlFileVectorOGR::Close()
{
    CloseSource();
}

// Turns the reference system of the current layer into coordSys. A false result, for no reference
// system or one that cannot be expressed, leaves coordSys as it was.
unsigned char QlFileVectorOGR::GetSpatialRef(QlPrjCoordSys& coordSys)
{
    OGRSpatialReferenceH srs = m_hLayer ? OGR_L_GetSpatialRef(static_cast<OGRLayerH>(m_hLayer)) : nullptr;
    if (!srs)
        return 0;
    // Linear units are coded in 1/10000 metre: a metre gives 10000, a foot of 0.3048 m gives 3048.
    const int unit = static_cast<int>(std::llround(OSRGetLinearUnits(srs, nullptr) * 10000));
    if (OSRIsLocal(srs)) {
        coordSys.SetPlanar(unit);
        return 1;
    }
    if (OSRIsGeographic(srs)) {
        coordSys.SetEarth(GeoCoordSysOf(srs, unit));
        return 1;
    }
    // What is neither local, geographic nor projected, such as a geocentric system, has no
    // counterpart here.
    if (!OSRIsProjected(srs))
        return 0;
    const char* name = OSRGetAttrValue(srs, "PROJECTION", 0);
    if (!name)
        return 1;
    const int type = ProjectionTypeOf(name);
    if (type == 0)
        return 0;
    const QlGeoCoordSys geo = GeoCoordSysOf(srs, unit);
    QlProjection projection(static_cast<tagPJObjectType>(type));
    // Reading the type back shows whether QlProjection knows it. Without this check a system could
    // be built on another projection than the file asks for.
    if (projection.GetProjectionType() != type)
        return 0;
    // The system is completed in a local object and assigned only at the end. The spheroid is
    // taken from the geographic system just built, so the Mercator conversion uses the same
    // flattening.
    QlPrjCoordSys result(geo, projection, ParamsOf(srs, type, geo.GetHorizonDatum().GetSpheroid(), name));
    result.SetName(Utf8(OSRGetAttrValue(srs, "PROJCS", 0)));
    result.SetUnit(unit);
    result.SetDistUnit(unit);
    coordSys = result;
    return 1;
}

// Counts the current layer alone, and anew on each call, unlike m_nFeatureCount, which OpenForRead
// sums over the layers to be read.
int QlFileVectorOGR::GetFeatureCount()
{
    if (!m_hLayer)
        return 0;
    const long long count = OGR_L_GetFeatureCount(static_cast<OGRLayerH>(m_hLayer), 1);
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

QlRect2D QlFileVectorOGR::GetLayerExtent()
{
    return QlRect2D(0, 0, 0, 0);
}

int QlFileVectorOGR::GetFieldCount(int layer)
{
    // The four layers of a split source share the fields of OGR layer 0. Another index becomes -1,
    // for which LayerAt gives null. The result -1 means no such layer, while 0 is a layer without
    // fields.
    OGRLayerH h = static_cast<OGRLayerH>(LayerAt(m_bSplit ? (layer >= 0 && layer < 4 ? 0 : -1) : layer));
    OGRFeatureDefnH defn = h ? OGR_L_GetLayerDefn(h) : nullptr;
    return defn ? OGR_FD_GetFieldCount(defn) : -1;
}

unsigned char QlFileVectorOGR::GetFieldInfo(int layer, int field, QlFieldInfo& info)
{
    // The same layer mapping as in GetFieldCount.
    OGRLayerH h = static_cast<OGRLayerH>(LayerAt(m_bSplit ? (layer >= 0 && layer < 4 ? 0 : -1) : layer));
    OGRFeatureDefnH defn = h ? OGR_L_GetLayerDefn(h) : nullptr;
    if (!defn || field < 0 || field >= OGR_FD_GetFieldCount(defn))
        return 0;
    OGRFieldDefnH f = OGR_FD_GetFieldDefn(defn, field);
    const QlFieldInfo::FieldType type = FieldTypeOf(OGR_Fld_GetType(f), OGR_Fld_GetSubType(f));
    // A field without a matching type is refused but keeps its place in the count, so field
    // indices stay those of the file and can be passed to GetFieldValue unchanged.
    if (type == QlFieldInfo::NoType)
        return 0;
    info.m_strName = Utf8(OGR_Fld_GetNameRef(f));
    info.m_nType = type;
    // Texts are as wide as the file says; every other type has its size.
    const int width = OGR_Fld_GetWidth(f);
    // OGR gives width 0 for a text without a set limit; 255 is taken then.
    info.m_nSize = type == QlFieldInfo::Text ? (width > 0 ? width : 255) : FixedSizeOf(type);
    info.m_nPrecision = OGR_Fld_GetPrecision(f);
    return 1;
}

// Rewinds the current layer only; going back to the first layer is done by BeginReadRecord.
void QlFileVectorOGR::ResetReading()
{
    if (m_hLayer)
        OGR_L_ResetReading(static_cast<OGRLayerH>(m_hLayer));
}

// Starts a pass over the records from the first layer, whatever an earlier pass left behind. The
// percentage starts again from 0 as well.
void QlFileVectorOGR::BeginReadRecord()
{
    if (m_hFeature)
        OGR_F_Destroy(static_cast<OGRFeatureH>(m_hFeature));
    m_hFeature = nullptr;
    m_hFeatureDefn = nullptr;
    m_nRead = 0;
    m_nLayer = 0;
    m_hLayer = LayerAt(0);
    ResetReading();
}

// Despite its name this also moves on: it drops the current record and fetches the next, which the
// other methods then read from m_hFeature. It has to be called exactly once per record, as a
// second call would skip one.
unsigned char QlFileVectorOGR::IsEndOfRecords()
{
    if (m_hFeature)
        OGR_F_Destroy(static_cast<OGRFeatureH>(m_hFeature));
    m_hFeature = nullptr;
    // A loop and not a single step, so that empty layers between filled ones are passed over.
    while (m_hLayer) {
        OGRFeatureH feature = OGR_L_GetNextFeature(static_cast<OGRLayerH>(m_hLayer));
        if (feature) {
            m_hFeature = feature;
            ++m_nRead;
            return 0;
        }
        // A source of several layers reads on in the next one.
        if (m_bSplit || !LayerAt(m_nLayer + 1))
            return 1;
        // The index and the handle move together. GetLayerOfGeometry compares the index with that
        // of its cached name, so the change makes it look up the new name.
        m_hLayer = LayerAt(++m_nLayer);
        m_hFeatureDefn = nullptr;
        ResetReading();
    }
    return 1;
}

// Belongs after IsEndOfRecords, which may have moved on to another layer with another definition.
void QlFileVectorOGR::BeginReadOneRecord()
{
    m_hFeatureDefn = m_hLayer ? OGR_L_GetLayerDefn(static_cast<OGRLayerH>(m_hLayer)) : nullptr;
}

namespace {

// spare made new (no identifier, no style) when it is exactly a T, which
// the caller then owns; otherwise spare is deleted and a new T made.
template <class T>
T* FreshGeometry(QlGeometry*& spare, QlGeometry::Type type)
{
    QlGeometry* old = spare;
    // Cleared before anything else, so that the guard in MakeGeometry, which holds the same
    // pointer by reference, does not delete the object a second time.
    spare = nullptr;
    // The type code alone is not enough: an object of a class derived from T could report the same
    // code, and the caller asked for a plain T.
    if (old && old->GetType() == type && typeid(*old) == typeid(T)) {
        T* same = static_cast<T*>(old);
        // The identifier and style are those of the previous record and would otherwise show up on
        // this one, as a record without a style sets none.
        same->SetID(0);
        same->SetStyle(nullptr);
        return same;
    }
    delete old;
    return new T;
}

}  // namespace

QlGeometry* QlFileVectorOGR::MakeGeometry(void* ogrGeometry, const char* styleString, unsigned char& failed,
                                          QlGeometry* spare) const
{
    // The spare goes back to the heap on every path that does not use it.
    struct SpareGuard {
        // A reference, so the guard sees the null that FreshGeometry leaves behind and deletes
        // only a spare that was not taken.
        QlGeometry*& spare;
        ~SpareGuard() { delete spare; }
    } guard{spare};
    OGRGeometryH g = static_cast<OGRGeometryH>(ogrGeometry);
    OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(g));
    // Curves come as their line approximations.
    OGRGeometryH linear = nullptr;
    if (type == wkbCircularString || type == wkbCompoundCurve || type == wkbCurvePolygon ||
        type == wkbMultiCurve || type == wkbMultiSurface) {
        // The approximation is a new geometry owned here. A curve polygon becomes a polygon and a
        // multi-surface a multi-polygon, so the type is read again below and the ordinary cases do
        // the rest.
        linear = OGR_G_GetLinearGeometry(g, 0, nullptr);
        if (!linear) {
            failed = 1;
            return nullptr;
        }
        g = linear;
        type = wkbFlatten(OGR_G_GetGeometryType(g));
    }
    // Stays null for an empty geometry and for a type without a counterpart. That is no failure
    // unless failed is set as well, and ReadOneGeometry then succeeds without a geometry.
    QlGeometry* made = nullptr;
    // Work arrays kept between records: each case is done with them before
    // it returns, and a collection, whose members use them, uses none.
    static thread_local std::vector<QlPoint2D> points;
    static thread_local std::vector<int> counts;
    // Clearing keeps the memory, so once the arrays have grown to the largest record, later ones
    // need no allocation.
    points.clear();
    counts.clear();
    switch (type) {
    case wkbPoint: {
        const QlPoint2D at(OGR_G_GetX(g, 0), OGR_G_GetY(g, 0));
        if (IsLabel(styleString)) {
            QlString text;
            QlTextStyle style;
            QlGeoText* geoText = new QlGeoText;
            // The order counts: LabelFromString fills text and style, and only then can Make use
            // the text and the angle.
            if (LabelFromString(styleString, text, style) && geoText->Make(text, at, style.GetAngle())) {
                geoText->SetTextStyle(style);
                geoText->SetTextCharset(QlTextCodec::UTF8Charset);
                made = geoText;
            } else {
                delete geoText;
                QL_LOG(LogWarning, kMsgUnknownGeometry);
                failed = 1;
            }
        } else if (!OGR_G_IsEmpty(g)) {
            QlGeoPoint* point = FreshGeometry<QlGeoPoint>(spare, QlGeometry::GeoPoint);
            point->Make(at);
            made = point;
        }
        break;
    }
    case wkbLineString:
    case wkbLinearRing: {
        RingPoints(g, points, counts);
        // A line without points is an empty geometry, not a failure.
        if (points.empty())
            break;
        QlGeoLine* line = FreshGeometry<QlGeoLine>(spare, QlGeometry::GeoLine);
        if (line->Make(points.data(), static_cast<int>(points.size())))
            made = line;
        else {
            delete line;
            failed = 1;
        }
        break;
    }
    case wkbMultiLineString:
    case wkbPolygon:
    case wkbMultiPolygon: {
        const int members = OGR_G_GetGeometryCount(g);
        if (type == wkbPolygon)
            PolygonRings(g, points, counts);
        // The loop is for the two multi types; a polygon had its rings collected above, and its
        // members are rings, not parts. For a multi-polygon of two squares, the first with a
        // square hole, the arrays end up with 15 points and the counts 5, 5, 5.
        for (int i = 0; type != wkbPolygon && i < members; ++i) {
            OGRGeometryH member = OGR_G_GetGeometryRef(g, i);
            if (type == wkbMultiPolygon)
                PolygonRings(member, points, counts);
            else
                RingPoints(member, points, counts);
        }
        if (counts.empty())
            break;
        QlGeoParts* parts = nullptr;
        unsigned char ok = 0;
        if (type == wkbMultiLineString) {
            QlGeoLine* line = FreshGeometry<QlGeoLine>(spare, QlGeometry::GeoLine);
            ok = line->Make(points.data(), counts.data(), static_cast<int>(counts.size()));
            parts = line;
        } else {
            QlGeoRegion* region = FreshGeometry<QlGeoRegion>(spare, QlGeometry::GeoRegion);
            ok = region->Make(points.data(), counts.data(), static_cast<int>(counts.size()));
            parts = region;
        }
        // Line and region meet here through their common base, so the check and the clean-up are
        // written once. An invalid shape fails the record instead of being handed out.
        if (ok && parts->IsValid())
            made = parts;
        else {
            delete parts;
            failed = 1;
        }
        break;
    }
    case wkbMultiPoint: {
        const int members = OGR_G_GetGeometryCount(g);
        for (int i = 0; i < members; ++i) {
            OGRGeometryH member = OGR_G_GetGeometryRef(g, i);
            // An empty member has no coordinates to read and would otherwise turn into a false
            // point.
            if (!OGR_G_IsEmpty(member))
                points.emplace_back(OGR_G_GetX(member, 0), OGR_G_GetY(member, 0));
        }
        if (points.empty())
            break;
        QlGeoMultiPoint* multi = new QlGeoMultiPoint;
        multi->Make(points.data(), static_cast<int>(points.size()));
        made = multi;
        break;
    }
    case wkbGeometryCollection: {
        // Each member by its own type; the members carry the style of the
        // feature, as they are written one by one.
        QlGeoCompound* compound = new QlGeoCompound;
        const int members = OGR_G_GetGeometryCount(g);
        for (int i = 0; i < members; ++i) {
            unsigned char memberFailed = 0;
            // Members get no style string, so a point in a collection is made as a point even when
            // the style is a label. A member that fails or is empty is skipped and does not fail
            // the collection.
            QlGeometry* member = MakeGeometry(OGR_G_GetGeometryRef(g, i), nullptr, memberFailed);
            if (!member)
                continue;
            if (!m_bIgnoreStyle && styleString && *styleString) {
                QlStyle style;
                StyleFromString(styleString, style);
                member->SetStyle(&style);
            }
            // A member the compound refuses is not taken over and has to be deleted here.
            if (!compound->AddCompound(member, false))
                delete member;
        }
        // A collection without a usable member gives no geometry, which is not counted as a
        // failure.
        if (compound->GetSubCount() > 0)
            made = compound;
        else
            delete compound;
        break;
    }
    default:
        QL_LOG(LogDebug, kMsgUnknownGeometry);
        break;
    }
    // Comes after the switch because g is this geometry while the cases run. A case therefore has
    // to leave by break; a return would leak the approximation.
    if (linear)
        OGR_G_DestroyGeometry(linear);
    return made;
}

// Returns true with a null geometry for a record that has none or an empty one. False means no
// current record or a geometry that could not be made; geometry is null then too.
unsigned char QlFileVectorOGR::ReadOneGeometry(QlGeometry*& geometry)
{
    // What geometry held is made again when it is of the class needed.
    QlGeometry* spare = geometry;
    // Cleared first, so the caller never keeps a pointer to an object that is deleted or reused on
    // the way.
    geometry = nullptr;
    OGRFeatureH feature = static_cast<OGRFeatureH>(m_hFeature);
    OGRGeometryH g = feature ? OGR_F_GetGeometryRef(feature) : nullptr;
    if (!g) {
        delete spare;
        return feature ? 1 : 0;
    }
    const char* styleString = StyleStringOf(feature);
    unsigned char failed = 0;
    geometry = MakeGeometry(g, styleString, failed, spare);
    if (failed) {
        delete geometry;
        geometry = nullptr;
        return 0;
    }
    // A text already got its style from the label in MakeGeometry. A compound gets the style here
    // in addition to its members.
    if (geometry && !m_bIgnoreStyle && styleString && *styleString && geometry->GetType() != QlGeometry::GeoText) {
        QlStyle style;
        StyleFromString(styleString, style);
        geometry->SetStyle(&style);
    }
    return 1;
}

QlString QlFileVectorOGR::GetLayerOfGeometry()
{
    OGRFeatureH feature = static_cast<OGRFeatureH>(m_hFeature);
    OGRGeometryH g = feature ? OGR_F_GetGeometryRef(feature) : nullptr;
    if (!g)
        return QlString();
    if (!m_bSplit) {
        // The name of the layer being read, found once per layer.
        if (m_nNameLayer != m_nLayer) {
            OGRFeatureDefnH defn = m_hLayer ? OGR_L_GetLayerDefn(static_cast<OGRLayerH>(m_hLayer)) : nullptr;
            m_strLayerName = defn ? Utf8(OGR_FD_GetName(defn)) : m_strTitle;
            m_nNameLayer = m_nLayer;
        }
        return m_strLayerName;
    }
    // A label is asked for first, because a labelled point would otherwise count as a point. With
    // the title "roads", a line string gives "roads_Line" and a label "roads_Text"; whatever is
    // neither label, line nor region goes to "roads_Point".
    const int type = DatasetTypeOf(OGR_G_GetGeometryType(g));
    const int index = IsLabel(StyleStringOf(feature)) ? 3 : type == 3 ? 1 : type == 5 ? 2 : 0;
    return m_strTitle + kPseudoLayers[index].suffix;
}

// False without a current record, for a bad index or for a field type that has no counterpart. An
// unset or null field succeeds with a cleared value.
unsigned char QlFileVectorOGR::GetFieldValue(int field, QlVariant& value)
{
    OGRFeatureH feature = static_cast<OGRFeatureH>(m_hFeature);
    if (!feature)
        return 0;
    // The record's own definition: that of the layer it was read from.
    OGRFeatureDefnH defn = OGR_F_GetDefnRef(feature);
    if (!defn || field < 0)
        return 0;
    const std::vector<int>& types = FieldTypesOf(defn);
    if (static_cast<size_t>(field) >= types.size())
        return 0;
    const QlFieldInfo::FieldType type = static_cast<QlFieldInfo::FieldType>(types[static_cast<size_t>(field)]);
    if (type == QlFieldInfo::NoType)
        return 0;
    // Asked before any conversion, because the OGR getters return 0 or an empty text for such a
    // field, which could not be told from a real value.
    if (!OGR_F_IsFieldSetAndNotNull(feature, field)) {
        value.Clear();
        return 1;
    }
    switch (type) {
    case QlFieldInfo::Boolean:
        value = static_cast<unsigned char>(OGR_F_GetFieldAsInteger(feature, field) != 0);
        break;
    case QlFieldInfo::Int16:
        value = static_cast<short>(OGR_F_GetFieldAsInteger(feature, field));
        break;
    case QlFieldInfo::Int32:
        value = OGR_F_GetFieldAsInteger(feature, field);
        break;
    case QlFieldInfo::BigInt:
        value = static_cast<long long>(OGR_F_GetFieldAsInteger64(feature, field));
        break;
    case QlFieldInfo::Single:
        value = static_cast<float>(OGR_F_GetFieldAsDouble(feature, field));
        break;
    case QlFieldInfo::Double:
        value = OGR_F_GetFieldAsDouble(feature, field);
        break;
    case QlFieldInfo::Text:
        value = Utf8(OGR_F_GetFieldAsString(feature, field));
        break;
    default: {
        // The time zone is read but not applied, so the clock time is the one stored in the file.
        // Fractions of a second are cut below. For a time of day, 06:30:00 gives 23400 / 86400,
        // about 0.2708.
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
        float second = 0;
        if (!OGR_F_GetFieldAsDateTimeEx(feature, field, &year, &month, &day, &hour, &minute, &second, &zone))
            break;
        // A time of day has no date: it is the fraction of the day alone.
        if (OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, field)) == OFTTime)
            value = QlTime((hour * 3600 + minute * 60 + static_cast<int>(second)) / 86400.0);
        else if (year >= 10 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
            value = QlTime(year, month, day, hour, minute, static_cast<int>(second));
        break;
    }
    }
    return 1;
}

// The field types of a definition, worked out once and kept until a record with another definition
// comes, so GetFieldValue need not ask OGR for each value. The reference shows other content after
// a call with another definition.
const std::vector<int>& QlFileVectorOGR::FieldTypesOf(void* defn)
{
    if (defn != m_hTypesDefn) {
        OGRFeatureDefnH d = static_cast<OGRFeatureDefnH>(defn);
        const int n = OGR_FD_GetFieldCount(d);
        m_fieldTypes.resize(static_cast<size_t>(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) {
            OGRFieldDefnH f = OGR_FD_GetFieldDefn(d, i);
            m_fieldTypes[static_cast<size_t>(i)] = FieldTypeOf(OGR_Fld_GetType(f), OGR_Fld_GetSubType(f));
        }
        m_hTypesDefn = defn;
    }
    return m_fieldTypes;
}

// The style string of a record, or null when it has none; the text belongs to the record. A
// shapefile without a field "OGR_STYLE" is taken to have no styles, which is found once per
// definition and saves the query for each record.
const char* QlFileVectorOGR::StyleStringOf(void* feature)
{
    OGRFeatureH f = static_cast<OGRFeatureH>(feature);
    OGRFeatureDefnH defn = OGR_F_GetDefnRef(f);
    if (defn != m_hStyleDefn) {
        m_bStyleless = m_strDriverName == "ESRI Shapefile" && OGR_FD_GetFieldIndex(defn, "OGR_STYLE") < 0;
        m_hStyleDefn = defn;
    }
    return m_bStyleless ? nullptr : OGR_F_GetStyleString(f);
}

// Releases the current record and with it the texts that belong to it, such as its style string. A
// caller that leaves this out leaks nothing, as IsEndOfRecords also drops the old record.
void QlFileVectorOGR::EndReadOneRecord()
{
    if (m_hFeature)
        OGR_F_Destroy(static_cast<OGRFeatureH>(m_hFeature));
    m_hFeature = nullptr;
}

int QlFileVectorOGR::GetCurrentPercent()
{
    // Also keeps the division below from a count of 0, as with an empty source.
    if (!m_hDataSource || m_nFeatureCount <= 0)
        return 0;
    const long long percent = m_nRead * 100 / m_nFeatureCount;
    // Capped because the count is taken at opening and may be lower than the number of records
    // read, for instance when a layer could not tell its count. 50 of 200 records give 25.
    return percent > 100 ? 100 : static_cast<int>(percent);
}

// Ends the pass but leaves the source open, so BeginReadRecord can start another one.
void QlFileVectorOGR::EndReadRecord()
{
    EndReadOneRecord();
}

// Takes the first symbol, pen and brush of the string and sets only what they state; the rest of
// style keeps its values. A string without any of these tools is no error.
unsigned char QlFileVectorOGR::StyleFromString(const QlString& styleString, QlStyle& style) const
{
    const char* s = styleString.Cstr();
    unsigned int colour = 0;
    double number = 0;
    int code = 0;
    if (OGRStyleToolH symbol = FirstTool(s, OGRSTCSymbol)) {
        double size = 0;
        // The size is read now but set last, because the mapper entry found below may scale it.
        const bool hasSize = ToolNumber(symbol, OGRSTSymbolSize, size);
        if (ToolNumber(symbol, OGRSTSymbolAngle, number))
            style.SetMarkerAngle(number);
        QlSymbolStyle mapped;
        // Without a mapper entry the factor stays 1 and the size is unchanged. With an entry whose
        // factor is 0.5, a size of 12 becomes 6.
        mapped.m_dSizeFactor = 1;
        if (MappedCode(ToolText(symbol, OGRSTSymbolId), "mapinfo-sym-", m_SymbolStyleMapper,
                       &QlSymbolStyle::m_strSymbol, code, &mapped))
            style.SetMarkerStyle(code);
        if (hasSize)
            style.SetMarkerSize(size * mapped.m_dSizeFactor);
        OGR_ST_Destroy(symbol);
    }
    if (OGRStyleToolH pen = FirstTool(s, OGRSTCPen)) {
        // Has to come before the width is read: OGR then converts a width given in another unit,
        // such as points or millimetres, to pixels. A width of 3 pixels is set as 0.3.
        OGR_ST_SetUnit(pen, OGRSTUPixel, 1.0);
        if (ToolColour(pen, OGRSTPenColor, colour))
            style.SetLineColor(colour);
        if (ToolNumber(pen, OGRSTPenWidth, number))
            style.SetLineWidth(number * 0.1);
        // The template argument is written out because it cannot be deduced from the nullptr
        // passed for mapped; only the code is wanted here.
        if (MappedCode<QlPenStyle>(ToolText(pen, OGRSTPenId), "mapinfo-pen-", m_PenStyleMapper,
                                   &QlPenStyle::m_strStyle, code, nullptr))
            style.SetLineStyle(code);
        OGR_ST_Destroy(pen);
    }
    if (OGRStyleToolH brush = FirstTool(s, OGRSTCBrush)) {
        // Each colour is set on its own, so a brush that states only a foreground leaves the
        // background as it was.
        if (ToolColour(brush, OGRSTBrushBColor, colour))
            style.SetFillBackColor(colour);
        if (ToolColour(brush, OGRSTBrushFColor, colour))
            style.SetFillForeColor(colour);
        if (MappedCode<QlBrushStyle>(ToolText(brush, OGRSTBrushId), "mapinfo-brush-", m_BrushStyleMapper,
                                     &QlBrushStyle::m_strStyle, code, nullptr))
            style.SetFillStyle(code);
        OGR_ST_Destroy(brush);
    }
    return 1;
}

// False when the string holds no label tool or the label has no text; MakeGeometry then fails the
// record. On true, style holds the angle as well, which the caller needs to place the text.
unsigned char QlFileVectorOGR::LabelFromString(const QlString& styleString, QlString& text, QlTextStyle& style) const
{
    OGRStyleToolH label = FirstTool(styleString.Cstr(), OGRSTCLabel);
    if (!label)
        return 0;
    const char* labelText = ToolText(label, OGRSTLabelTextString);
    if (!labelText || !*labelText) {
        OGR_ST_Destroy(label);
        return 0;
    }
    text = Utf8(labelText);
    QlString face = Utf8(ToolText(label, OGRSTLabelFontName));
    // Both stay 0 when the label does not state them, as ToolNumber leaves its argument alone.
    double size = 0, angle = 0;
    ToolNumber(label, OGRSTLabelSize, size);
    ToolNumber(label, OGRSTLabelAngle, angle);
    double height = size * 0.001, width = size * 0.001;
    QlFontStyle mapped;
    // A mapped font replaces the name and corrects size and angle. A size of 12 gives a height of
    // 0.012; with a height factor of 1.5 that becomes 0.018. The offset is added to the angle of
    // the label, so it also counts for a label without one.
    if (!face.IsEmpty() && m_FontStyleMapper.Lookup(face, mapped)) {
        face = mapped.m_strFaceName;
        height *= mapped.m_dHeightFactor;
        width *= mapped.m_dWidthFactor;
        angle += mapped.m_dAngleOffset;
    }
    style.SetFaceName(face);
    style.SetHeight(height);
    style.SetWidth(width);
    style.SetAngle(angle);
    unsigned int colour = 0;
    if (ToolColour(label, OGRSTLabelBColor, colour))
        style.SetBackColor(colour);
    if (ToolColour(label, OGRSTLabelFColor, colour))
        style.SetForeColor(colour);
    // Only now, as the text, font name and colours are all read from the tool.
    OGR_ST_Destroy(label);
    return 1;
}

}  // namespace Qel
