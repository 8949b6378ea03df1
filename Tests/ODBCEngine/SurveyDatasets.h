// The datasets that the metadata stores' tests describe, made in a data
// source of any provider: the line dataset "Roads" (0, 0 to 100, 100), the
// region dataset "Parcels" (500, 600 to 600, 700) and the 40 by 30 grid
// "Dem" (1000, 1000 to 1400, 1300, no value -9999).
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"

#include <string>

namespace SurveyDatasets {

// False, with the name of the dataset that could not be made in why.
inline bool Make(Qel::QlDataSource& source, std::string& why)
{
    using namespace Qel;
    struct Vec {
        const char* name;
        int type;
        QlRect2D bounds;
    };
    for (const Vec& v : {Vec{"Roads", 3, QlRect2D(0, 100, 100, 0)}, Vec{"Parcels", 5, QlRect2D(500, 700, 600, 600)}}) {
        QlDatasetVectorInfo info;
        info.m_strName = v.name;
        info.m_nType = static_cast<QlDataset::DatasetType>(v.type);
        info.m_bounds = v.bounds;
        QlDatasetVector* made = source.CreateDatasetVector(info);
        if (!made) {
            why = v.name;
            return false;
        }
        made->SetBounds(v.bounds);
    }
    QlDatasetRasterInfo raster;
    raster.m_strName = "Dem";
    raster.m_nType = QlDataset::Grid;
    raster.m_nPixelFormat = static_cast<PixelFormat>(32);
    raster.m_nWidth = 40;
    raster.m_nHeight = 30;
    raster.m_nBlockSize = static_cast<QlDatasetRasterInfo::IBSizeOption>(128);
    raster.m_bounds = QlRect2D(1000, 1300, 1400, 1000);
    raster.m_dNoValue = -9999;
    if (!source.CreateDatasetRaster(raster)) {
        why = "Dem";
        return false;
    }
    return true;
}

}  // namespace SurveyDatasets
