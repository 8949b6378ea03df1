// QlDatum: the base of the datums, holding the datum kind (always
// horizontal in this system).
#pragma once

#include "QlPrjDefine.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlDatum {
public:
    QlDatum() = default;
    QlDatum(const QlDatum& other) = default;
    QlDatum& operator=(const QlDatum& other) = default;
    virtual ~QlDatum();

    tagPJDatumType GetDatumType() const { return m_nDatumType; }
    void SetDatumType(tagPJDatumType type) { m_nDatumType = type; }

private:
    tagPJDatumType m_nDatumType = PJ_DATUM_HORIZONTAL;
};

}  // namespace Qel
