// QlProjection: names a map projection by its type id (43000: none;
// 43001 to 43040: the projection formulas).
#pragma once

#include "Base/QlMutex.h"
#include "Base/QlString.h"
#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlProjection {
public:
    // Type 43000 with an empty name; nothing is looked up.
    QlProjection();
    // The predefined projection, or the built-in transverse Mercator (43006)
    // when the id is found nowhere.
    explicit QlProjection(tagPJObjectType id);
    // Copies values, never the lock.
    QlProjection(const QlProjection& other);
    QlProjection& operator=(const QlProjection& other);
    virtual ~QlProjection();

    // Type ids only.
    bool operator==(const QlProjection& other) const { return m_nTypeID == other.m_nTypeID; }
    bool operator!=(const QlProjection& other) const { return !(*this == other); }

    tagPJObjectType GetProjectionType() const { return m_nTypeID; }
    QlString GetProjectionName() const { return m_strName; }
    // Whether the predefined projection was found; nothing changes when not.
    bool SetTypeID(tagPJObjectType id);

    QlString ToXML(int version) const;
    bool FromXML(const QlString& text, int version);
    bool FromConfigure(tagPJObjectType id, int version);

private:
    friend class QlPrjFactory;

    tagPJObjectType m_nTypeID = PRJ_NONPROJECTION;
    QlString m_strName;
    QlMutex m_mutex;
};

}  // namespace Qel
