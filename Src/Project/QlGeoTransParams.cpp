/*
 * Compares, negates and stores the seven values by looping over one table that pairs each XML tag
 * with a member pointer. A value added to the class takes part in equality, negation and XML only
 * once it has a row there. The row order is also the order of the XML children.
 */
#include "QlGeoTransParams.h"

#include "Base/QlDefine.h"
#include "QlPrjXml.h"

namespace Qel {

namespace {

const int kVersion2007 = 20070521;

struct Key {
    const char* tag;
    double QlGeoTransParams::*value;
};

const Key kKeys[] = {
    {"vqm:TranslateX", &QlGeoTransParams::TranslateX}, {"vqm:TranslateY", &QlGeoTransParams::TranslateY},
    {"vqm:TranslateZ", &QlGeoTransParams::TranslateZ}, {"vqm:RotateX", &QlGeoTransParams::RotateX},
    {"vqm:RotateY", &QlGeoTransParams::RotateY},       {"vqm:RotateZ", &QlGeoTransParams::RotateZ},
    {"vqm:ScaleDifference", &QlGeoTransParams::ScaleDifference},
};

}  // namespace

QlGeoTransParams::~QlGeoTransParams() = default;

bool QlGeoTransParams::operator==(const QlGeoTransParams& other) const
{
    for (const Key& key : kKeys)
        if (!qlequal(this->*key.value, other.*key.value))
            return false;
    return true;
}

QlGeoTransParams QlGeoTransParams::operator-() const
{
    QlGeoTransParams negated;
    for (const Key& key : kKeys)
        negated.*key.value = -(this->*key.value);
    return negated;
}

QlString QlGeoTransParams::ToXML(int version) const
{
    if (version != 0 && version != kVersion2007)
        return QlString();
    QlMarkup xml;
    xml.AddElem("vqm:Parameters");
    // Ten decimals limit small angles: a rotation of 0.00000484813681 radians is written as
    // 0.0000048481.
    for (const Key& key : kKeys)
        PrjXml::AddChild(xml, key.tag, PrjXml::Double(this->*key.value, false));
    return QlString(xml.GetDoc());
}

bool QlGeoTransParams::FromXML(const QlString& text, int version)
{
    if (version != 0 && version != kVersion2007)
        return true;
    QlMarkup xml(text.Cstr());
    bool ok = true;
    // The read stands before ok so that one missing child does not stop the later ones from being
    // read.
    for (const Key& key : kKeys)
        ok = PrjXml::ChildDouble(xml, key.tag, this->*key.value) && ok;
    return ok;
}

}  // namespace Qel
