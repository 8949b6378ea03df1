/*
 * Compares, writes and reads the ten projection parameters by walking tables that pair an element
 * name with a member. One table, kWritten, serves comparison, writing and the 2003 and 2005 forms
 * on reading; kOldest serves only the reading of the oldest form. A further parameter needs a row
 * in both tables and a higher count in FromXML.
 */
#include "QlPrjParams.h"

#include "Base/QlDefine.h"
#include "QlPrjXml.h"

namespace Qel {

namespace {

// The pointer to member names a field without an object; this->*value then reaches it in the
// object at hand, for reading as well as for storing.
struct Key {
    const char* tag;
    double QlPrjParams::*value;
};

// The written order: the central parallel follows the scale factor.
const Key kWritten[] = {
    {"vqm:FalseEasting", &QlPrjParams::FalseEasting},
    {"vqm:FalseNorthing", &QlPrjParams::FalseNorthing},
    {"vqm:CentralMeridian", &QlPrjParams::CentralMeridian},
    {"vqm:StandardParallel1", &QlPrjParams::StandardParallel1},
    {"vqm:StandardParallel2", &QlPrjParams::StandardParallel2},
    {"vqm:ScaleFactor", &QlPrjParams::ScaleFactor},
    {"vqm:CentralParallel", &QlPrjParams::CentralParallel},
    {"vqm:Azimuth", &QlPrjParams::Azimuth},
    {"vqm:FirstPointLongitude", &QlPrjParams::FirstPointLongitude},
    {"vqm:SecondPointLongitude", &QlPrjParams::SecondPointLongitude},
};

// The oldest form: field order, short names of the point longitudes.
const Key kOldest[] = {
    {"vqm:FalseEasting", &QlPrjParams::FalseEasting},
    {"vqm:FalseNorthing", &QlPrjParams::FalseNorthing},
    {"vqm:CentralMeridian", &QlPrjParams::CentralMeridian},
    {"vqm:CentralParallel", &QlPrjParams::CentralParallel},
    {"vqm:StandardParallel1", &QlPrjParams::StandardParallel1},
    {"vqm:StandardParallel2", &QlPrjParams::StandardParallel2},
    {"vqm:ScaleFactor", &QlPrjParams::ScaleFactor},
    {"vqm:Azimuth", &QlPrjParams::Azimuth},
    {"vqm:LON1", &QlPrjParams::FirstPointLongitude},
    {"vqm:LON2", &QlPrjParams::SecondPointLongitude},
};

}  // namespace

QlPrjParams::~QlPrjParams() = default;

// The walk ends at the first pair that differs; the row order has no effect on the answer.
bool QlPrjParams::operator==(const QlPrjParams& other) const
{
    for (const Key& key : kWritten)
        if (!qlequal(this->*key.value, other.*key.value))
            return false;
    return true;
}

QlString QlPrjParams::ToXML(int version) const
{
    version = PrjXml::Normalize(version);
    if (version != PrjXml::Version2003 && version < PrjXml::Version2005)
        return QlString();
    const bool form2005 = version >= PrjXml::Version2005;
    QlMarkup xml;
    xml.AddElem("vqm:Parameters");
    for (const Key& key : kWritten)
        PrjXml::AddChild(xml, key.tag, PrjXml::Double(this->*key.value, form2005));
    return QlString(xml.GetDoc());
}

bool QlPrjParams::FromXML(const QlString& text, int version)
{
    version = PrjXml::Normalize(version);
    // Stays null only for a version without a table, which returns before the loop could use it.
    const Key* keys = nullptr;
    if (version <= PrjXml::VersionOldest)
        keys = kOldest;
    else if (version == PrjXml::Version2003 || version == PrjXml::Version2005)
        keys = kWritten;
    else
        return true;
    QlMarkup xml(text.Cstr());
    bool ok = true;
    // The pointer no longer knows the table's length, so the count is written out and must match
    // both tables. The read stands before "&& ok" so that it also runs after a miss.
    for (int i = 0; i < 10; ++i)
        ok = PrjXml::ChildDouble(xml, keys[i].tag, this->*keys[i].value) && ok;
    return ok;
}

}  // namespace Qel
