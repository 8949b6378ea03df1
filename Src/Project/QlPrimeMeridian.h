// QlPrimeMeridian: the meridian that longitudes count from, as its
// longitude (Greenwich being 0).
#pragma once

#include "Base/QlMutex.h"
#include "Base/QlString.h"
#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlPrimeMeridian {
public:
    // The built-in Greenwich meridian (8901).
    QlPrimeMeridian();
    // -1: user defined with value 0; any other id: the predefined meridian,
    // or the built-in one when the id is found nowhere.
    explicit QlPrimeMeridian(tagPJPrimeMeridianType id);
    // User defined (type -1).
    QlPrimeMeridian(double value, const QlString& name);
    // Copies values, never the lock.
    QlPrimeMeridian(const QlPrimeMeridian& other);
    QlPrimeMeridian& operator=(const QlPrimeMeridian& other);
    virtual ~QlPrimeMeridian();

    // The values equal under qlequal; name and id are not compared.
    bool operator==(const QlPrimeMeridian& other) const;
    bool operator!=(const QlPrimeMeridian& other) const { return !(*this == other); }

    double GetValue() const { return m_dValue; }
    bool SetValue(double value);
    QlString GetName() const { return m_strName; }
    void SetName(const QlString& name) { m_strName = name; }
    tagPJPrimeMeridianType GetTypeID() const { return m_nTypeID; }
    // -1 makes it user defined (value kept) and answers true; another id
    // answers whether the predefined meridian was found (nothing changes
    // when not).
    bool SetTypeID(tagPJPrimeMeridianType id);

    QlString ToXML(int version) const;
    bool FromXML(const QlString& text, int version);
    bool FromConfigure(tagPJPrimeMeridianType id, int version);

private:
    friend class QlPrjFactory;

    QlString m_strName;
    double m_dValue = 0.0;
    tagPJPrimeMeridianType m_nTypeID = PRIMEMERIDIAN_GREENWICH;
    QlMutex m_mutex;
};

}  // namespace Qel
