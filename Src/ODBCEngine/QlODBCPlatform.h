// The driver manager's declarations, for the library's own sources only.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <type_traits>

#include "ODBCEngine/QlODBCConnection.h"

static_assert(std::is_same<SQLLEN, Qel::QlSqlLen>::value, "QlSqlLen is the driver manager's SQLLEN");
static_assert(std::is_same<SQLULEN, Qel::QlSqlULen>::value, "QlSqlULen is the driver manager's SQLULEN");

namespace Qel {

inline bool QlSqlOk(SQLRETURN code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

}  // namespace Qel
