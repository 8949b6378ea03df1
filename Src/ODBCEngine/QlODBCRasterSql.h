// The statements of the ODBC raster datasets that the providers share:
// binary parameters after the others, the empty block
// rows of a new block table. For this library and the providers built on it.
#pragma once

#include "Base/QlColorset.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Qel {
namespace ODBCRasterSql {

// A binary parameter; no bytes bind NULL.
struct Blob {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// A stored table name that may enter a statement: ASCII letters, digits,
// "_" and non-ASCII bytes, no leading digit or "_", at most 64 bytes.
VRODBCENGINE_API bool SafeName(const std::string& name);
// Runs one statement whose parameters are params, then the blobs, then
// after (when given), in the order of the text's markers; false, logged
// with logId, on a failure.
VRODBCENGINE_API bool RunBlobs(QlODBCConnection* connection, const std::string& sql, ODBCVectorSql::Params& params,
                               const std::vector<Blob>& blobs, int logId, long long* rows = nullptr,
                               ODBCVectorSql::Params* after = nullptr);
// One row (VnRow, VnColumn, VnSize) per block of a width x height raster
// with blocks of side pixels, VnRaster left NULL.
VRODBCENGINE_API bool InsertBlockRows(QlODBCConnection* connection, const std::string& table, int width, int height,
                                      int side, int logId);
// The VnSize of block (row, col): valid width × 65536 + valid height.
VRODBCENGINE_API int ValidSize(int row, int col, int width, int height, int side);
// The palette as VnPalette holds it: 32-bit colours, little-endian.
VRODBCENGINE_API std::vector<unsigned char> PaletteBytes(const QlColorset& palette);
// A no-value as the codecs and VnNovalue take it: cut toward zero, within int.
VRODBCENGINE_API int NoValueInt(double value);

}  // namespace ODBCRasterSql
}  // namespace Qel
