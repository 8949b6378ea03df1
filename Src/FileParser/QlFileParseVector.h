// QlFileParseVector: the base of the vector readers and writers, by record.
//
// A reader: the setters, OpenForRead, GetLayerCount / GetLayerInfo and the
// field information, BeginReadRecord, then while IsEndOfRecords is false:
// BeginReadOneRecord, GetLayerOfGeometry, ReadOneGeometry, GetFieldValue /
// GetExtendFieldValue, EndReadOneRecord; then EndReadRecord and Close.
//
// IsEndOfRecords is the one operation every reader defines; the others
// answer false, 0, an empty text or nothing unless a reader overrides them.
// The mapper setters merge the given dictionary into the parser's own entry
// by entry: an entry whose key is present replaces it.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlDict.h"
#include "Base/QlList.h"
#include "QlFileParse.h"
#include "QlStyleMapping.h"
#include "VrFileParserApi.h"

namespace Qel {

class QlFieldInfo;
class QlGeometry;
class QlPrjCoordSys;

class VRFILEPARSER_API QlFileParseVector : public QlFileParse {
public:
    QlFileParseVector();
    QlFileParseVector(const QlFileParseVector& other);
    QlFileParseVector& operator=(const QlFileParseVector& other);
    ~QlFileParseVector() override;

    virtual void SetSymbolStyleMapper(QlDict<QlString, QlSymbolStyle> mapper);
    virtual void SetPenStyleMaper(QlDict<QlString, QlPenStyle> mapper);
    virtual void SetBrushStyleMapper(QlDict<QlString, QlBrushStyle> mapper);
    virtual void SetFontStyleMapper(QlDict<QlString, QlFontStyle> mapper);
    virtual void SetDesUnits(int units);
    virtual void SetElevationName(const QlString& name);
    virtual void SetIsIgnoreNetworkTopology(unsigned char ignore);
    virtual void SetLayerName(const QlString& name);
    virtual void SetIsIgnoreCoordSys(unsigned char ignore);
    virtual void SetIsIgnoreAttribute(unsigned char ignore);
    virtual void SetLayers(const QlList<QlString>& layers);
    virtual void SetIsIgnoreStyle(unsigned char ignore);
    virtual unsigned char SetIsImportAsCAD(unsigned char asCad);
    virtual unsigned char IsImportAsCAD();
    virtual unsigned char IsProject();
    virtual unsigned char IsDatasetNameByLayer();
    virtual unsigned char GetSpatialRef(QlPrjCoordSys& coordSys);
    virtual int GetFeatureCount();
    virtual QlRect2D GetLayerExtent();
    virtual int GetFieldCount(int layer);
    virtual unsigned char GetFieldInfo(int layer, int field, QlFieldInfo& info);
    virtual int GetExtendFieldCount(int layer);
    virtual unsigned char GetExtendFieldInfo(int layer, int field, QlString& name, int& type, int& size);
    virtual unsigned char GetExtendFieldValue(int field, QlVariant& value);
    virtual void ResetReading();
    virtual void BeginReadRecord();
    // Fetches the next record; true when there is none.
    virtual unsigned char IsEndOfRecords() = 0;
    virtual void BeginReadOneRecord();
    virtual unsigned char ReadOneGeometry(QlGeometry*& geometry);
    virtual QlString GetLayerOfGeometry();
    virtual unsigned char GetFieldValue(int field, QlVariant& value);
    virtual void EndReadOneRecord();
    virtual int GetCurrentPercent();
    virtual void EndReadRecord();
    virtual void SetFieldCount(int layer, int count);
    virtual void SetFieldInfo(int layer, int field, const QlString& name, int type, int size);
    virtual void BeginWriteRecord();
    virtual void BeginWriteOneRecord();
    virtual unsigned char WriteOneGeometry(QlGeometry* geometry, const QlString& layer);
    virtual void SetFieldValue(int field, const QlVariant& value);
    virtual void EndWriteOneRecord();
    virtual void EndWriteRecord();

    unsigned char IsIgnoreStyle() const { return m_bIgnoreStyle; }
    unsigned char IsIgnoreCoordSys() const { return m_bIgnoreCoordSys; }
    const QlDict<QlString, QlSymbolStyle>& GetSymbolStyleMapper() const { return m_SymbolStyleMapper; }
    const QlDict<QlString, QlPenStyle>& GetPenStyleMapper() const { return m_PenStyleMapper; }
    const QlDict<QlString, QlBrushStyle>& GetBrushStyleMapper() const { return m_BrushStyleMapper; }
    const QlDict<QlString, QlFontStyle>& GetFontStyleMapper() const { return m_FontStyleMapper; }

protected:
    unsigned char m_bIgnoreStyle;
    unsigned char m_bIgnoreCoordSys;
    QlDict<QlString, QlSymbolStyle> m_SymbolStyleMapper;
    QlDict<QlString, QlPenStyle> m_PenStyleMapper;
    QlDict<QlString, QlBrushStyle> m_BrushStyleMapper;
    QlDict<QlString, QlFontStyle> m_FontStyleMapper;
};

}  // namespace Qel
