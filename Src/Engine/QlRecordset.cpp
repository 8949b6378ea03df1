#include "QlRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Geometry/QlGeoCompound.h"
#include "QlDatasetVector.h"

#include <cmath>
#include <string>

namespace Qel {

namespace {

const char kFeatureMember[] = "gml:featureMember";
const int kMsgGeometryRefused = 29553;

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The field name as an element name that keeps the markup well formed: the
// bytes from 0x80 (the name's characters beyond ASCII) stay, as do ASCII
// letters, digits, "_", "-" and "."; every other character becomes "_"
// (":" too, which would name an undeclared prefix). A name that cannot
// begin an element name gets a "_" in front.
std::string ElementName(const QlString& field)
{
    std::string name;
    name.reserve(static_cast<size_t>(field.GetLength()) + 1);
    for (const char ch : std::string(field.Cstr())) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool kept = c >= 0x80 || IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-' || c == '.';
        name += kept ? ch : '_';
    }
    if (name.empty() || IsAsciiDigit(static_cast<unsigned char>(name[0])) || name[0] == '-' || name[0] == '.')
        name.insert(name.begin(), '_');
    return name;
}

// The field types that have no text of their own in the feature member.
bool IsWrittenType(QlFieldInfo::FieldType type)
{
    switch (static_cast<int>(type)) {
    case QlFieldInfo::Byte:
    case QlFieldInfo::Currency:
    case QlFieldInfo::Binary:
    case QlFieldInfo::Blob:
    case 129:
        return false;
    default:
        return true;
    }
}

bool IsFinitePoint(const QlPoint2D& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Whether every coordinate of the geometry is a finite number. The bounds
// come first (they may be handed over as stored); they cannot show a NaN,
// which the extent computations pass over, so the vertices follow. Shapes
// that give no vertices are judged by their members, or by their inner point
// and measures.
bool HasFiniteCoordinates(const QlGeometry& geometry)
{
    const QlRect2D& bounds = geometry.GetBounds();
    if (!bounds.IsValid())
        return false;
    const auto* compound =
        geometry.GetType() == QlGeometry::GeoCompound ? dynamic_cast<const QlGeoCompound*>(&geometry) : nullptr;
    if (compound) {
        for (int i = 0; const QlGeometry* member = compound->GetGeometry(i); ++i)
            if (!HasFiniteCoordinates(*member))
                return false;
        return true;
    }
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> polyCounts;
    int subCount = 0;
    if (!geometry.GetSpatialData(points, polyCounts, subCount, 0))
        return IsFinitePoint(geometry.GetInnerPoint()) && std::isfinite(geometry.GetLength()) &&
               std::isfinite(geometry.GetArea());
    const QlPoint2D* p = points.GetData();
    const int* counts = polyCounts.GetData();
    for (int part = 0; part < subCount && p && counts; ++part)
        for (int i = 0; i < counts[part]; ++i, ++p)
            if (!IsFinitePoint(*p))
                return false;
    return true;
}

}  // namespace

QlRecordset::QlRecordset() : m_pDataset(nullptr), m_nEditMode(EditNone) {}

QlRecordset::QlRecordset(const QlRecordset& other)
    : QlTableRecordset(other), m_pDataset(other.m_pDataset), m_nEditMode(other.m_nEditMode),
      m_queryDef(other.m_queryDef)
{
}

QlRecordset& QlRecordset::operator=(const QlRecordset& other)
{
    QlTableRecordset::operator=(other);
    m_pDataset = other.m_pDataset;
    m_nEditMode = other.m_nEditMode;
    m_queryDef = other.m_queryDef;
    return *this;
}

QlRecordset::~QlRecordset() = default;

unsigned char QlRecordset::IsEmpty()
{
    return IsBOF() && IsEOF();
}

unsigned char QlRecordset::GetUIntRectBounds(QlRectUInt&) { return 0; }

void QlRecordset::SetQueryDef(const QlQueryDef& queryDef)
{
    m_queryDef = queryDef;
}

void QlRecordset::GetQueryDef(QlQueryDef& queryDef) const
{
    queryDef = m_queryDef;
}

unsigned char QlRecordset::HasGeometry() const
{
    return (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
}

unsigned char QlRecordset::HasDBInfo() const
{
    return (m_queryDef.m_nOptions & QlQueryDef::Attribute) != 0;
}

unsigned char QlRecordset::GetGeometryBounds(QlRect2D& bounds, double&, double&)
{
    QlGeometry* geometry = nullptr;
    const unsigned char found = GetGeometry(geometry);
    if (!found || !geometry) {
        delete geometry;
        return 0;
    }
    bounds = geometry->GetBounds();
    delete geometry;
    return 1;
}

unsigned char QlRecordset::IsGeometryTypeValid(QlGeometry::Type& type)
{
    if (!m_pDataset)
        return 0;
    switch (m_pDataset->GetType()) {
    case QlDataset::Tabular:
    case QlDataset::CAD:
        return 1;
    case QlDataset::Network:
        return type == QlGeometry::GeoLine;
    case QlDataset::TIN2:
        return type == QlGeometry::GeoTinBlock;
    default:
        return static_cast<int>(type) == static_cast<int>(m_pDataset->GetType());
    }
}

unsigned char QlRecordset::IsGeometryStorable(const QlGeometry& geometry)
{
    QlGeometry::Type type = geometry.GetType();
    if (IsGeometryTypeValid(type) && geometry.IsValid() && HasFiniteCoordinates(geometry))
        return 1;
    QL_LOG(LogError, kMsgGeometryRefused);
    return 0;
}

QlString QlRecordset::ToXML(QlGeometry::GMLVersionType version, int)
{
    if (version != QlGeometry::GML310 && version != QlGeometry::GML311)
        return QlString();
    QlMarkup markup;
    markup.AddElem(kFeatureMember);
    const int count = GetFieldCount();
    for (int i = 0; i < count; ++i) {
        QlFieldInfo field;
        QlVariant value;
        if (!GetFieldInfo(i, field) || !IsWrittenType(field.m_nType) || !GetFieldValue(i, value))
            continue;
        markup.AddChildElem(ElementName(field.m_strName).c_str(), value.ToString().Cstr());
    }
    return QlString(markup.GetDoc().c_str());
}

unsigned char QlRecordset::FromXML(const QlString&, QlGeometry::GMLVersionType) { return 0; }

}  // namespace Qel
