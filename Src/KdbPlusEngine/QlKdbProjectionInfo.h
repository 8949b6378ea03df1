// QlKdbProjectionInfo: the coordinate system of a file database as its
// "KdbInfo"/"Projection" file keeps it: a head of kind 2011 and the 152-byte
// record, with the conversions between the record and QlPrjCoordSys.
#pragma once

#include "KdbProjectionRecord.h"
#include "KdbRecordHead.h"

namespace Qel {

class KdbReader;
class KdbWriter;
class QlPrjCoordSys;

class QlKdbProjectionInfo {
public:
    // The record of a new file database.
    QlKdbProjectionInfo() = default;
    virtual ~QlKdbProjectionInfo();
    QlKdbProjectionInfo(const QlKdbProjectionInfo&) = default;
    QlKdbProjectionInfo& operator=(const QlKdbProjectionInfo&) = default;

    const KdbProjectionRecord& GetRecord() const { return m_record; }
    KdbProjectionRecord& GetRecord() { return m_record; }

    // The coordinate system the record describes. User-defined parts are
    // named "User Define". False, logged, with cs unchanged, when a unit that
    // becomes an integer is no finite number in the range of a unit code, or
    // when a type id the record names is found nowhere.
    bool ToPrjCoordSys(QlPrjCoordSys& cs) const;
    // The record of cs (the tail field becomes 0).
    void FromPrjCoordSys(const QlPrjCoordSys& cs);

    // Head and record; false, logged, with the record unchanged, when the
    // head is cut short, announces another size than 152 or the record is
    // cut short.
    bool Read(KdbReader& in);
    void Write(KdbWriter& out) const;

private:
    KdbProjectionRecord m_record;
};

}  // namespace Qel
