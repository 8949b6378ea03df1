// QlSqlDatasetRaster: a raster dataset of a SQL Server store. Everything it
// does once it exists is the ODBC raster dataset's; this class makes a new
// one (Create: its block table, its VnImgRegister row, a row per block and
// the block index) and fills a stored one from its register row.
#pragma once

#include "ODBCEngine/QlODBCDatasetRaster.h"

#include <string>
#include <vector>

namespace Qel {

class QlSqlDatasource;

// One VnImgRegister row as the register reader takes it.
struct QlSqlRasterRow {
    int id = 0;
    int type = 0;
    std::string name, table, pyramid, description;
    int options = 0;
    int codec = 0;
    int pixelFormat = 0;
    int width = 0, height = 0;
    int blockSize = 0;
    bool blockSizeNull = true;
    int maxBlockSize = 0;
    double minZ = 0, maxZ = 0;
    int pyramidLevel = 0;
    double left = 0, top = 0, right = 0, bottom = 0;
    bool paletteNull = true, clipNull = true;
    std::vector<unsigned char> palette, clip;
    bool noValueNull = true;
    int noValue = -9999;
};

class QlSqlDatasetRaster : public QlODBCDatasetRaster {
public:
    QlSqlDatasetRaster();
    explicit QlSqlDatasetRaster(QlDataSource* source);
    ~QlSqlDatasetRaster() override;

    // Refuses a missing data source (29555), a type outside 81 to 85
    // (29104), an image, grid or DEM without pixels or a block side below 1
    // (11022), a pixel format the store has no row size for (29355) and a
    // failing statement (29238; what was written stays). The codec is
    // adjusted to the pixel format and type; MrSID and ECW get no block rows.
    unsigned char Create(const QlDatasetRasterInfo& info);

    // Fills a closed object from its register row; false (logged) for a row
    // whose table is no name, whose block side is no size or whose sizes
    // give no blocks. A palette whose length is no multiple of 4 keeps its
    // whole entries; a clip region that does not decode is left out.
    bool LoadRegisterRow(const QlSqlRasterRow& row);

    // The codec stored for a record's codec, pixel format and type; -1 for a
    // pixel format without a row size (other than MrSID and ECW).
    static int AdjustCodec(int codec, int pixelFormat, int type);

protected:
    // Drawn from the store's counter of dataset identifiers.
    int NewDatasetID() override;

private:
    QlSqlDatasource* Source() const;
};

}  // namespace Qel
