/*
 * Reads and writes the coordinate system kept beside an image, as XML or as a PRJ text of "key:
 * value" lines. A PRJ text is first gathered line by line into PrjValues, and Build then makes the
 * system from it, taking a type code where one is given and the single values where not. XML goes
 * through QlMarkup to the system's own FromXML. The parsers assign the caller's system only as
 * their last step, so a failed read leaves it unchanged.
 */
#include "QlHixSideFile.h"

#include "Base/QlFile.h"
#include "Base/QlMarkup.h"
#include "HixPlatform.h"
#include "Project/QlPrjFactory.h"

#include <cmath>
#include <vector>

namespace Qel {
namespace HixSideFile {

namespace {

// A side file is a few hundred bytes; anything beyond this is no side file.
constexpr int64_t kMaxSideFileBytes = int64_t(16) << 20;

// Degrees.
constexpr int kDegreeUnit = 1001745329;

bool ReadWhole(const QlString& path, std::string& text)
{
    HixFile file;
    if (!file.Open(path.Cstr()) || file.Size() > kMaxSideFileBytes)
        return false;
    // An empty file gives an empty text and counts as read, because ReadAt accepts a null buffer
    // when the count is 0.
    text.assign(static_cast<size_t>(file.Size()), '\0');
    return file.ReadAt(0, text.empty() ? nullptr : &text[0], file.Size());
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Compares without regard to ASCII case and independently of the locale. The final test needs both
// strings to end together, so "Axis" matches "AXIS" but neither "Axi" nor "Axis2".
bool SameKey(const std::string& key, const char* name)
{
    size_t i = 0;
    for (; i < key.size() && name[i]; ++i) {
        char a = key[i], b = name[i];
        if (a >= 'A' && a <= 'Z')
            a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = char(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return i == key.size() && !name[i];
}

// The kind decides which array of PrjValues receives the value; kIgnored marks a key that is known
// but not stored.
enum PrjKind { kInt, kReal, kName, kIgnored };

// The keys of a PRJ side file, in the order of PrjValues' fields below.
struct PrjKey {
    const char* name;
    PrjKind kind;
};

// A key's position here is its index in PrjValues, so the order must match PrjIndex. The ten
// projection parameters come last, from kFirstParam on, in the order in which Build copies them.
const PrjKey kPrjKeys[] = {
    {"PCSType", kInt},              {"PCSName", kName},           {"GCSType", kInt},
    {"GCSName", kName},             {"DatumType", kInt},          {"DatumName", kName},
    {"SpheroidType", kInt},         {"SpheroidName", kName},      {"Axis", kReal},
    {"Flatten", kReal},             {"PrimeMeridianType", kInt},  {"PrimeMeridianName", kName},
    {"PrimeMeridianValue", kReal},  {"ProjectionType", kInt},     {"ProjectionName", kIgnored},
    {"PCSUnits", kInt},             {"FalseEasting", kReal},      {"FalseNorthing", kReal},
    {"CentralMeridian", kReal},     {"CentralParallel", kReal},   {"StandardParallel1", kReal},
    {"StandardParallel2", kReal},   {"ScaleFactor", kReal},       {"Azimuth", kReal},
    {"FirstPointLongitude", kReal}, {"SecondPointLongitude", kReal},
};
constexpr int kPrjKeyCount = int(sizeof kPrjKeys / sizeof kPrjKeys[0]);

enum PrjIndex {
    kPcsType, kPcsName, kGcsType, kGcsName, kDatumType, kDatumName, kSpheroidType, kSpheroidName, kAxis,
    kFlatten, kMeridianType, kMeridianName, kMeridianValue, kProjectionType, kProjectionName, kPcsUnits,
    kFirstParam
};

// The values of the keys, with the defaults of a file that names none.
struct PrjValues {
    // Each array has a slot for every key, though a key uses only the one of its kind; this lets
    // one index serve all three.
    int ints[kPrjKeyCount];
    double reals[kPrjKeyCount];
    QlString names[kPrjKeyCount];

    PrjValues()
    {
        for (int i = 0; i < kPrjKeyCount; ++i) {
            // -1 means that no type code was given, which sends BuildGeo and Build to the single
            // values.
            ints[i] = -1;
            reals[i] = 0;
        }
        ints[kPcsUnits] = 10000;
        reals[kAxis] = 6378245;
        reals[kFlatten] = 1 / 298.3;
    }

    // Stores the value of one line and skips a line with no colon, no key or an unknown key. From
    // " Axis : 6378137 " it takes the key "Axis" and the value " 6378137": blanks at the line's
    // ends and before the colon go, those after the colon stay. If a key comes twice, the later
    // line wins.
    void Take(const std::string& line)
    {
        size_t begin = 0, end = line.size();
        while (begin < end && IsBlank(line[begin]))
            ++begin;
        while (end > begin && IsBlank(line[end - 1]))
            --end;
        // The first colon divides the line, so a value may contain further colons.
        const size_t colon = line.find(':', begin);
        if (colon == std::string::npos || colon >= end || colon == begin)
            return;
        size_t keyEnd = colon;
        while (keyEnd > begin && IsBlank(line[keyEnd - 1]))
            --keyEnd;
        const std::string key = line.substr(begin, keyEnd - begin);
        const QlString value(line.substr(colon + 1, end - colon - 1));
        for (int i = 0; i < kPrjKeyCount; ++i) {
            if (!SameKey(key, kPrjKeys[i].name))
                continue;
            if (kPrjKeys[i].kind == kInt)
                ints[i] = value.ToInt();
            else if (kPrjKeys[i].kind == kReal)
                reals[i] = value.ToDouble();
            else if (kPrjKeys[i].kind == kName)
                names[i] = value;
            return;
        }
    }

    bool Finite(int first, int last) const
    {
        for (int i = first; i <= last; ++i)
            if (!std::isfinite(reals[i]))
                return false;
        return true;
    }
};

// Works from the most general code to the finest detail: a geographic type settles everything,
// otherwise a datum type settles the datum, otherwise a spheroid type or an axis and flattening
// do. The prime meridian is chosen separately in the same manner. Values below a given code are
// not looked at.
bool BuildGeo(const PrjValues& v, QlGeoCoordSys& geo)
{
    if (v.ints[kGcsType] != -1)
        return geo.SetTypeID(static_cast<tagGeoCoordSysType>(v.ints[kGcsType]));
    QlHorizonDatum datum;
    if (v.ints[kDatumType] != -1) {
        if (!datum.SetTypeID(static_cast<tagDatumType>(v.ints[kDatumType])))
            return false;
    } else {
        QlSpheroid spheroid;
        if (v.ints[kSpheroidType] != -1) {
            if (!QlPrjFactory::CreateObject(static_cast<tagPJSpheroidType>(v.ints[kSpheroidType]), &spheroid))
                return false;
        } else {
            // Without a spheroid code the axis must be above 0 and the flattening from 0 up to but
            // not including 1; 0 is a sphere. A file that names neither passes with 6378245 and 1
            // / 298.3.
            const double axis = v.reals[kAxis], flatten = v.reals[kFlatten];
            if (!std::isfinite(axis) || !(axis > 0) || !std::isfinite(flatten) || !(flatten >= 0 && flatten < 1))
                return false;
            spheroid.SetAxis(axis);
            spheroid.SetName(v.names[kSpheroidName]);
            spheroid.SetFlatten(flatten);
        }
        datum.SetSpheroid(spheroid);
        datum.SetDatumName(v.names[kDatumName]);
    }
    QlPrimeMeridian meridian;
    if (v.ints[kMeridianType] != -1) {
        if (!meridian.SetTypeID(static_cast<tagPJPrimeMeridianType>(v.ints[kMeridianType])))
            return false;
    } else {
        if (!std::isfinite(v.reals[kMeridianValue]))
            return false;
        meridian.SetValue(v.reals[kMeridianValue]);
        meridian.SetName(v.names[kMeridianName]);
    }
    geo = QlGeoCoordSys(datum, meridian, kDegreeUnit, v.names[kGcsName]);
    return true;
}

bool Build(const PrjValues& v, QlPrjCoordSys& system)
{
    // A projected type code describes the whole system, so the other keys are ignored, even
    // invalid ones.
    if (v.ints[kPcsType] != -1) {
        QlPrjCoordSys made;
        if (!made.SetTypeID(static_cast<tagPJCoordSysType>(v.ints[kPcsType])))
            return false;
        system = made;
        return true;
    }
    QlGeoCoordSys geo;
    // The range covers the ten projection parameters, indexes 16 to 25. Axis, flattening and
    // meridian value lie outside it and are checked in BuildGeo only when they are used.
    if (!BuildGeo(v, geo) || !v.Finite(kFirstParam, kPrjKeyCount - 1))
        return false;
    QlProjection projection;
    // -1 stands for no projection: taken whatever the configuration says.
    if (!projection.SetTypeID(static_cast<tagPJObjectType>(v.ints[kProjectionType])) &&
        v.ints[kProjectionType] != -1)
        return false;
    QlPrjParams params;
    // Must list the fields in the order of the last ten entries of kPrjKeys, as the loop pairs
    // them by position alone: entry 16 goes to FalseEasting, entry 25 to SecondPointLongitude.
    double* fields[] = {&params.FalseEasting,      &params.FalseNorthing,      &params.CentralMeridian,
                        &params.CentralParallel,   &params.StandardParallel1,  &params.StandardParallel2,
                        &params.ScaleFactor,       &params.Azimuth,            &params.FirstPointLongitude,
                        &params.SecondPointLongitude};
    for (int i = 0; i < 10; ++i)
        *fields[i] = v.reals[kFirstParam + i];
    QlPrjCoordSys made(geo, projection, params);
    made.SetName(v.names[kPcsName]);
    made.SetUnit(v.ints[kPcsUnits]);
    system = made;
    return true;
}

}  // namespace

QlString XmlPath(const QlString& imagePath)
{
    return QlFile::ChangeExt(imagePath, "xml");
}

QlString PrjPath(const QlString& imagePath)
{
    return QlFile::ChangeExt(imagePath, "prj");
}

namespace {

// Lets two XML forms be compared, or one be parsed, without regard to how their lines are broken.
std::string WithoutLineEnds(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

}  // namespace

// Accepts two layouts: a wrapper element with a version and the system as a child, or the bare
// form that WriteXml produces, which is read with version 0.
bool ParseXml(const std::string& text, QlPrjCoordSys& system)
{
    QlMarkup doc;
    if (!doc.SetDoc(text.c_str()) || !doc.IsWellFormed())
        return false;
    int version = 0;
    std::string form;
    if (doc.FindElem() && doc.GetTagName() == "VornelProjection") {
        version = QlString(doc.GetAttrib("vqm:Version")).ToInt();
        // A wrapper without this child leaves form empty, and the test below refuses it.
        if (doc.FindChildElem("vqm:CoordinateReferenceSystem"))
            form = doc.GetChildSubDoc();
    } else {
        form = WithoutLineEnds(doc.GetDoc());
    }
    if (form.empty())
        return false;
    QlPrjCoordSys made;
    if (!made.FromXML(QlString(form), version)) {
        // The planar form has no geographic system, projection or
        // parameters, which FromXML reports missing: a planar system is
        // taken when the form is exactly the one it writes.
        if (made.GetSpatialRefType() != PJ_SPATIALREF_PLANAR ||
            WithoutLineEnds(made.ToXML(0).StdString()) != WithoutLineEnds(form))
            return false;
    }
    system = made;
    return true;
}

bool ReadXml(const QlString& path, QlPrjCoordSys& system)
{
    std::string text;
    // A zero byte would end the text early at c_str() in ParseXml, so such a file is refused
    // rather than read in part.
    return ReadWhole(path, text) && text.find('\0') == std::string::npos && ParseXml(text, system);
}

// Text without a single known key does not fail by itself: Build then works from the defaults,
// with no projection.
bool ParsePrj(const std::string& text, QlPrjCoordSys& system)
{
    PrjValues values;
    size_t at = 0;
    while (at < text.size()) {
        // Either character ends a line, so CR LF yields an empty line in between, which Take
        // skips.
        size_t end = text.find_first_of(std::string("\r\n", 2), at);
        if (end == std::string::npos)
            end = text.size();
        // A zero byte cuts off the rest of its line only, and the next line is read as usual. When
        // there is none, npos is larger than end and the whole line is taken.
        const size_t nul = text.find('\0', at);
        values.Take(text.substr(at, (nul < end ? nul : end) - at));
        at = end + 1;
    }
    return Build(values, system);
}

bool ReadPrj(const QlString& path, QlPrjCoordSys& system)
{
    std::string text;
    return ReadWhole(path, text) && ParsePrj(text, system);
}

bool WriteXml(const QlString& path, QlPrjCoordSys& system)
{
    // An empty form is refused before the file is touched, so the old side file stays in place.
    std::string text = system.ToXML(0).Cstr();
    if (text.empty())
        return false;
    text += '\n';
    return HixReplaceFile(path.Cstr(), text.data(), text.size());
}

}  // namespace HixSideFile
}  // namespace Qel
