// Export macro of the ODBC provider core (libVrODBCEngine200.so).
#pragma once

#if defined(VRODBCENGINE_EXPORTS)
#define VRODBCENGINE_API __attribute__((visibility("default")))
#else
#define VRODBCENGINE_API
#endif
