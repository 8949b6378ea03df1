// The statements of the ODBC datasets: bound parameters by value, one
// statement run on a cursor of its own, one row read back. For this library
// and the providers built on it.
#pragma once

#include "Base/QlString.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Qel {
namespace ODBCVectorSql {

struct Param {
    // KDoubleText: a double given as its text s, bound as a double.
    enum Kind { KInt, KBigInt, KDouble, KText, KTime, KNull, KDoubleText };
    Kind kind = KNull;
    SQLINTEGER i = 0;
    SQLBIGINT l = 0;
    double d = 0;
    std::string s;
    SQL_TIMESTAMP_STRUCT t{};
    SQLLEN indicator = 0;
};
using Params = std::vector<Param>;

VRODBCENGINE_API Param PInt(int value);
VRODBCENGINE_API Param PBigInt(long long value);
VRODBCENGINE_API Param PDouble(double value);
// A finite double as its shortest text that reads back as the same double
// (psqlODBC sends every parameter as text and prints a bound double
// itself, slowly); a double that is not finite as PDouble.
VRODBCENGINE_API Param PDoubleText(double value);
VRODBCENGINE_API Param PText(const std::string& value);
// To the second.
VRODBCENGINE_API Param PTime(int year, int month, int day, int hour, int minute, int second);
// A NULL text.
VRODBCENGINE_API Param PNull();

// One column of a row read back as a double.
struct Cell {
    double value = 0;
    bool isNull = true;
};

// Binds the parameters in order (positions first ...); throws the cursor's
// diagnostics when the driver refuses one.
VRODBCENGINE_API void BindAll(QlODBCCursor& cursor, Params& params, unsigned short first = 1);
// Logs id at level 400: its catalogue text and the first SQL state.
VRODBCENGINE_API void LogState(int id, const QlODBCException* e);
// The first count characters of a text (a multi-byte character is not cut).
VRODBCENGINE_API std::string CutText(const std::string& text, int count);

// Runs one statement; false, logged with logId, on a failure or without a
// connection. *rows receives the rows it changed.
VRODBCENGINE_API bool Run(QlODBCConnection* connection, const std::string& sql, Params& params, int logId,
         long long* rows = nullptr);
// Reads the first row's columns as doubles: 1 a row, 0 none, -1 a failure
// (logged with logId).
VRODBCENGINE_API int QueryRow(QlODBCConnection* connection, const std::string& sql, Params& params, std::vector<Cell>& row,
             int logId);

// The shortest text of a finite value that reads back as the same double
// into text; its length, 0 for a value not finite.
inline size_t ShortestDoubleText(double value, char (&text)[32])
{
    if (!std::isfinite(value))
        return 0;
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return r.ec == std::errc() ? size_t(r.ptr - text) : 0;
}

// The server's binary forms of 32- and 64-bit values, most significant
// byte first.
inline uint32_t BigEndian32(const unsigned char* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t BigEndian64(const unsigned char* b) { return (uint64_t(BigEndian32(b)) << 32) | BigEndian32(b + 4); }
inline double BigEndianDouble(const unsigned char* b)
{
    const uint64_t bits = BigEndian64(b);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace ODBCVectorSql
}  // namespace Qel
