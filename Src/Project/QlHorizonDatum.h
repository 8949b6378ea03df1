// QlHorizonDatum: a horizontal geodetic datum with its spheroid.
#pragma once

#include "Base/QlMutex.h"
#include "Base/QlString.h"
#include "QlDatum.h"
#include "QlSpheroid.h"

namespace Qel {

class VRPROJECT_API QlHorizonDatum : public QlDatum {
public:
    // The built-in WGS 1984 datum (6326).
    QlHorizonDatum();
    // -1: user defined with the built-in spheroid; any other id: the
    // predefined datum, or the built-in one when the id is found nowhere.
    explicit QlHorizonDatum(tagDatumType id);
    // User defined (type -1) with a copy of the spheroid.
    QlHorizonDatum(const QlSpheroid& spheroid, const QlString& name);
    // Copies values, never the lock.
    QlHorizonDatum(const QlHorizonDatum& other);
    QlHorizonDatum& operator=(const QlHorizonDatum& other);
    ~QlHorizonDatum() override;

    // Type ids, names (byte for byte) and spheroids equal.
    bool operator==(const QlHorizonDatum& other) const;
    bool operator!=(const QlHorizonDatum& other) const { return !(*this == other); }

    tagDatumType GetTypeID() const { return m_nTypeID; }
    // -1 makes it user defined (spheroid kept) and answers true; another id
    // answers whether the predefined datum was found (nothing changes when
    // not).
    bool SetTypeID(tagDatumType id);
    QlString GetDatumName() const { return m_strName; }
    void SetDatumName(const QlString& name) { m_strName = name; }
    const QlSpheroid& GetSpheroid() const { return m_spheroid; }
    bool SetSpheroid(const QlSpheroid& spheroid);

    QlString ToXML(int version) const;
    bool FromXML(const QlString& text, int version);
    bool FromConfigure(tagDatumType id, int version);

private:
    friend class QlPrjFactory;

    tagDatumType m_nTypeID = DATUM_WGS_1984;
    QlString m_strName;
    QlSpheroid m_spheroid;
    QlMutex m_mutex;
};

}  // namespace Qel
