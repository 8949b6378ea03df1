// QlOrcEngineProc: the Oracle provider's survey of a server. For every
// database user it tells whether the user's schema holds a data source of
// this provider, an Oracle Spatial store, or neither. Made by the data
// source's GetEngineProc; the caller owns it.
#pragma once

#include "Engine/QlEngineProc.h"

namespace Qel {

class QlOrcEngineProc : public QlEngineProc {
public:
    QlOrcEngineProc() = default;
    QlOrcEngineProc(const QlOrcEngineProc& other) = default;
    ~QlOrcEngineProc() override = default;

    // Empties infos, connects on its own with the record's server, user,
    // password and pool sizes, and appends one record per user of
    // all_users, in that view's order: engine type 10 (rows in
    // all_sdo_geom_metadata, version 0), 12 (VNDATASOURCEINFO with a
    // VnVersion above 30), 3 (30 or less), -1 (neither, a schema that cannot
    // be read, or a name that is no plain Oracle identifier, which is not
    // surveyed and logged at level 200). Database and user are the user's
    // name, the server the record's. False, with infos empty, when the
    // connection is refused or the users cannot be listed.
    unsigned char GetAllDbInfo(QlDsConnection& connection, QlArray<QlDBInfo>& infos) override;
};

}  // namespace Qel
