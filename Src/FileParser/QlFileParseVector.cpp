/*
 * Default behaviour of a vector format. The only state kept here is the two ignore flags and the
 * four style mappers, which the setters fill and a derived parser reads while it converts records.
 * The remaining setters drop their argument, and the queries and record steps report nothing, so a
 * format overrides just the operations it supports.
 */
#include "QlFileParseVector.h"

namespace Qel {

namespace {

// Keys found only in the target survive, so repeated calls accumulate. Merging {B: 3, C: 4} into
// {A: 1, B: 2} gives {A: 1, B: 3, C: 4}.
template <class V>
void MergeMapper(QlDict<QlString, V>& into, const QlDict<QlString, V>& from)
{
    QlString key;
    V value;
    // GetNextAssoc also moves pos on, which is why the loop has no step of its own.
    for (auto pos = from.GetStartPosition(); !from.IsEOF(pos);) {
        from.GetNextAssoc(pos, key, value);
        into.SetAt(key, value);
    }
}

}  // namespace

// The flags have no initialiser in the class, so they must be set here; both start as "do not
// ignore".
QlFileParseVector::QlFileParseVector() : m_bIgnoreStyle(0), m_bIgnoreCoordSys(0) {}

QlFileParseVector::QlFileParseVector(const QlFileParseVector& other) = default;

QlFileParseVector& QlFileParseVector::operator=(const QlFileParseVector& other) = default;

QlFileParseVector::~QlFileParseVector() = default;

void QlFileParseVector::SetSymbolStyleMapper(QlDict<QlString, QlSymbolStyle> mapper)
{
    MergeMapper(m_SymbolStyleMapper, mapper);
}

void QlFileParseVector::SetPenStyleMaper(QlDict<QlString, QlPenStyle> mapper)
{
    MergeMapper(m_PenStyleMapper, mapper);
}

void QlFileParseVector::SetBrushStyleMapper(QlDict<QlString, QlBrushStyle> mapper)
{
    MergeMapper(m_BrushStyleMapper, mapper);
}

void QlFileParseVector::SetFontStyleMapper(QlDict<QlString, QlFontStyle> mapper)
{
    MergeMapper(m_FontStyleMapper, mapper);
}

void QlFileParseVector::SetDesUnits(int) {}

void QlFileParseVector::SetElevationName(const QlString&) {}

void QlFileParseVector::SetIsIgnoreNetworkTopology(unsigned char) {}

void QlFileParseVector::SetLayerName(const QlString&) {}

void QlFileParseVector::SetIsIgnoreCoordSys(unsigned char ignore)
{
    m_bIgnoreCoordSys = ignore;
}

void QlFileParseVector::SetIsIgnoreAttribute(unsigned char) {}

void QlFileParseVector::SetLayers(const QlList<QlString>&) {}

void QlFileParseVector::SetIsIgnoreStyle(unsigned char ignore)
{
    m_bIgnoreStyle = ignore;
}

// The request is dropped, and IsImportAsCAD goes on answering 0 whatever was passed.
unsigned char QlFileParseVector::SetIsImportAsCAD(unsigned char)
{
    return 0;
}

unsigned char QlFileParseVector::IsImportAsCAD()
{
    return 0;
}

unsigned char QlFileParseVector::IsProject()
{
    return 0;
}

unsigned char QlFileParseVector::IsDatasetNameByLayer()
{
    return 0;
}

// The argument is left untouched, so a caller must test the result before using the coordinate
// system.
unsigned char QlFileParseVector::GetSpatialRef(QlPrjCoordSys&)
{
    return 0;
}

int QlFileParseVector::GetFeatureCount()
{
    return 0;
}

// An empty rectangle at the origin, which does not differ from the extent of a single point at 0,
// 0.
QlRect2D QlFileParseVector::GetLayerExtent()
{
    return QlRect2D(0, 0, 0, 0);
}

int QlFileParseVector::GetFieldCount(int)
{
    return 0;
}

unsigned char QlFileParseVector::GetFieldInfo(int, int, QlFieldInfo&)
{
    return 0;
}

int QlFileParseVector::GetExtendFieldCount(int)
{
    return 0;
}

unsigned char QlFileParseVector::GetExtendFieldInfo(int, int, QlString&, int&, int&)
{
    return 0;
}

unsigned char QlFileParseVector::GetExtendFieldValue(int, QlVariant&)
{
    return 0;
}

void QlFileParseVector::ResetReading() {}

void QlFileParseVector::BeginReadRecord() {}

void QlFileParseVector::BeginReadOneRecord() {}

// The pointer is not assigned, not even to null; after a 0 it still holds what the caller put
// there.
unsigned char QlFileParseVector::ReadOneGeometry(QlGeometry*&)
{
    return 0;
}

QlString QlFileParseVector::GetLayerOfGeometry()
{
    return QlString();
}

unsigned char QlFileParseVector::GetFieldValue(int, QlVariant&)
{
    return 0;
}

void QlFileParseVector::EndReadOneRecord() {}

int QlFileParseVector::GetCurrentPercent()
{
    return 0;
}

void QlFileParseVector::EndReadRecord() {}

void QlFileParseVector::SetFieldCount(int, int) {}

void QlFileParseVector::SetFieldInfo(int, int, const QlString&, int, int) {}

void QlFileParseVector::BeginWriteRecord() {}

void QlFileParseVector::BeginWriteOneRecord() {}

// The geometry is neither used nor deleted here.
unsigned char QlFileParseVector::WriteOneGeometry(QlGeometry*, const QlString&)
{
    return 0;
}

void QlFileParseVector::SetFieldValue(int, const QlVariant&) {}

void QlFileParseVector::EndWriteOneRecord() {}

void QlFileParseVector::EndWriteRecord() {}

}  // namespace Qel
