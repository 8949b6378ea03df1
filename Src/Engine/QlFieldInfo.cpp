/*
 * Sets a field record to its defaults and classifies a field from its name alone. IsSystemField
 * and CanUpdate drop a qualifier and compare without case, while IsGeoField searches the whole
 * upper-cased name. The answers are independent, so a field can be neither a system field nor
 * updatable.
 */
#include "QlFieldInfo.h"

namespace Qel {

namespace {

// The system's own fields, compared without case.
const char* const kSystemFields[] = {
    "VnID",      "VnSdriN",     "VnSdriS",  "VnSdriW",   "VnSdriE",     "VnGeometry",    "VnX",           "VnY",
    "VnZ",       "VnKey",       "VnGranule", "VnLength", "VnArea",      "VnPerimeter",   "VnLibTileID",   "VnEdgeID",
    "VnFNode",   "VnTNode",     "VnResistanceA", "VnResistanceB", "VnTopoError", "VnNodeID", "VnGeoType", "VnRouteID",
};

const char kUserField[] = "VnUserID";

// The geometry and coordinate columns, in the order they are tried.
const char* const kGeoColumns[] = {"VNGEOMETRY", "VNX", "VNY", "VNZ"};

// The name after its first "."; a "." that starts the name is no qualifier.
QlString Unqualified(const QlString& name)
{
    // Only the first dot counts: "a.b.VnID" becomes "b.VnID", which no longer has the system
    // prefix.
    const int dot = name.Find('.');
    if (dot > 0)
        return name.Right(name.GetLength() - dot - 1);
    return name;
}

bool HasSystemPrefix(const QlString& name)
{
    return name.Left(2).CompareNoCase("vn") == 0;
}

}  // namespace

QlFieldInfo::QlFieldInfo()
    : m_nType(NoType), m_nSize(0), m_nAttributes(0), m_nOrdinalPosition(0), m_bRequired(0), m_bAllowZeroLength(1),
      m_nCollatingOrder(0), m_nScale(-1), m_nPrecision(-1), m_bUpdatable(1)
{
}

QlFieldInfo::QlFieldInfo(const QlFieldInfo& other) = default;
QlFieldInfo& QlFieldInfo::operator=(const QlFieldInfo& other) = default;
QlFieldInfo::~QlFieldInfo() = default;

unsigned char QlFieldInfo::IsSystemField() const
{
    const QlString name = Unqualified(m_strName);
    if (!HasSystemPrefix(name) || name.CompareNoCase(kUserField) == 0)
        return 0;
    for (const char* field : kSystemFields)
        if (name.CompareNoCase(field) == 0)
            return 1;
    return 0;
}

unsigned char QlFieldInfo::CanUpdate() const
{
    const QlString name = Unqualified(m_strName);
    if (!HasSystemPrefix(name))
        return 1;
    // The prefix alone decides here: "VnFoo" is not updatable, although IsSystemField answers 0
    // because the table lacks it.
    return name.CompareNoCase(kUserField) == 0 ? 1 : 0;
}

unsigned char QlFieldInfo::IsGeoField() const
{
    QlString upper = m_strName;
    upper.MakeUpper();
    for (const char* column : kGeoColumns) {
        // A match at the start is enough, so "VnXyz" counts as a coordinate column as well as
        // "VnX".
        if (upper.Find(column) == 0)
            return 1;
        if (upper.Find((QlString(".") + column).Cstr()) > 0)
            return 1;
    }
    return 0;
}

unsigned char QlFieldInfo::IsContainIndex() const
{
    return m_strIndexMark.IsEmpty() ? 0 : 1;
}

}  // namespace Qel
