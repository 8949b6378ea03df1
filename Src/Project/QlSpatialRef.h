// QlSpatialRef: the base of every coordinate system.
//
// Carries the name, the description, the kind of reference (planar,
// longitude/latitude or projected), the coordinate unit and the distance unit,
// and defines the virtual interface all coordinate systems share. Unit codes
// are those of QlUnit: lengths in tenths of a millimetre, angles as
// 1000000000 plus the angle in 1e-8 radian.
#pragma once

#include "Base/QlString.h"
#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class QlMarkup;
class QlStream;

class VRPROJECT_API QlSpatialRef {
public:
    QlSpatialRef();
    QlSpatialRef(const QlSpatialRef& other);
    virtual ~QlSpatialRef();

    // Copies kind, units, name and description. Through a base reference it
    // copies only these, whatever the classes of the two objects.
    virtual QlSpatialRef& operator=(const QlSpatialRef& other);
    // Kind, name (byte for byte), unit and distance unit; not the description.
    virtual bool operator==(const QlSpatialRef& other) const;
    // The negation of the virtual equality.
    virtual bool operator!=(const QlSpatialRef& other) const;

    // Not supported: false.
    virtual bool LoadFromArray(QlString& array);
    virtual bool SaveToArray(QlString& array);

    // The XML form; version yyyymmdd, 0 for the 2005 form.
    virtual QlString ToXML(int version);
    virtual bool FromXML(const QlString& text, int version);
    // The stream form: kind, unit, distance unit, name, description. The
    // integer is ignored. The reader reads the whole form first and changes
    // nothing when the stream fails.
    virtual bool SetData(QlStream& stream, int reserved);
    virtual bool GetData(QlStream& stream, int reserved);

    virtual void SetName(const QlString& name);
    virtual void SetSpatialRefType(tagPJSpatialRefType kind);
    virtual int GetUnit() const;
    virtual int GetDistUnit() const;
    virtual void SetUnit(int unit);
    virtual void SetDistUnit(int unit);
    virtual void SetDescription(const QlString& description);

    QlString GetName() const { return m_strName; }
    QlString GetDescription() const { return m_strDescription; }
    tagPJSpatialRefType GetSpatialRefType() const { return m_nSpatialRefType; }

protected:
    // Name, description, kind and unit: what every copy of a coordinate
    // system takes over; the distance unit is left to the caller.
    void CopyRefFields(const QlSpatialRef& other);
    // The first children of a configuration entry: "vqm:Name", "vqm:Units"
    // and "vqm:DistUnits" into the own fields, each kept when missing.
    void ReadConfigHead(QlMarkup& entry);

    QlString m_strName;
    QlString m_strDescription;
    tagPJSpatialRefType m_nSpatialRefType = PJ_SPATIALREF_PLANAR;
    int m_nUnit = 10000;
    int m_nDistUnit = 10000;
};

}  // namespace Qel
