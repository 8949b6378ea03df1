// QlSpheroid: the reference ellipsoid of a datum: semi-major axis in metres
// and flattening (0 for a sphere).
#pragma once

#include "Base/QlMutex.h"
#include "Base/QlString.h"
#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlSpheroid {
public:
    // The built-in WGS 1984 spheroid (7030).
    QlSpheroid();
    // -1: user defined with the built-in axis and flattening; any other id:
    // the predefined spheroid, or the built-in one when the id is found
    // nowhere.
    explicit QlSpheroid(tagPJSpheroidType id);
    // User defined (type -1).
    QlSpheroid(double axis, double flatten, const QlString& name);
    // Copies values, never the lock.
    QlSpheroid(const QlSpheroid& other);
    QlSpheroid& operator=(const QlSpheroid& other);
    virtual ~QlSpheroid();

    // Axis and flattening exactly equal; id and name are not compared.
    bool operator==(const QlSpheroid& other) const;
    bool operator!=(const QlSpheroid& other) const { return !(*this == other); }

    double GetAxis() const { return m_dAxis; }
    bool SetAxis(double axis);
    double GetFlatten() const { return m_dFlatten; }
    bool SetFlatten(double flatten);
    QlString GetName() const { return m_strName; }
    void SetName(const QlString& name) { m_strName = name; }
    tagPJSpheroidType GetTypeID() const { return m_nTypeID; }
    // -1 makes it user defined (values kept); another id applies the
    // predefined spheroid, and an id found nowhere changes nothing.
    void SetTypeID(tagPJSpheroidType id);

    QlString ToXML(int version) const;
    bool FromXML(const QlString& text, int version);
    // Reads the entry of that id in the projection configuration file.
    bool FromConfigure(tagPJSpheroidType id, int version);

private:
    friend class QlPrjFactory;

    tagPJSpheroidType m_nTypeID = SPHEROID_WGS_1984;
    double m_dAxis = 6378137.0;
    double m_dFlatten = 0.0033528107;
    QlString m_strName;
    QlMutex m_mutex;
};

}  // namespace Qel
