// Rectifying raster datasets: new bounds for the raster itself, or a new
// raster resampled by the nearest pixel through the backward fit.
#include "QlRectify.h"

#include <cmath>

#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetRaster.h"

namespace Qel {

namespace {

bool RectifyIsGrid(const QlDatasetRaster& raster)
{
    return raster.GetType() == QlDataset::Grid || raster.GetType() == QlDataset::DEM;
}

}  // namespace

bool QlRectify::Rectify(int64_t mode)
{
    if (!m_pSrcRaster || mode < 0 || mode > 3 || m_OriginPoints.GetSize() != m_TargetPoints.GetSize() ||
        m_OriginPoints.GetSize() < 2)
        return false;
    for (;;) {
        const int answer = CalParam(mode, false);
        if (answer == 1)
            break;
        if (answer == 0 || --mode < 0)
            return false;
    }
    if (!RectifyMBR(mode))
        return false;
    m_pSrcRaster->SetGeoReference(m_TargetBounds);
    return true;
}

bool QlRectify::RectifyImg(int64_t mode, QlString name, QlDataSource* dataSource)
{
    if (!m_pSrcRaster || mode < 0 || mode > 3)
        return false;
    QlDataSource* target = dataSource ? dataSource : m_pSrcRaster->GetDataSource();
    QlDataSource::InvalidNameState state;
    if (!target || !target->IsAvailableDatasetName(name, state))
        return false;
    const bool wasOpen = m_pSrcRaster->IsOpen() != 0;
    if (!wasOpen && !m_pSrcRaster->Open())
        return false;

    if (mode == 0) {
        // The copy is georeferenced; the caller's raster is never touched.
        auto* copy = dynamic_cast<QlDatasetRaster*>(
            target->CopyDataset(m_pSrcRaster, name, m_pSrcRaster->GetCodecType(), false));
        if (!copy)
            return false;
        QlDatasetRaster* before = m_pSrcRaster;
        m_pSrcRaster = copy;
        if (Rectify(0))
            return true;
        target->DeleteDataset(name);
        m_pSrcRaster = before;
        return false;
    }

    if (m_OriginPoints.GetSize() != m_TargetPoints.GetSize() || m_OriginPoints.GetSize() < 3)
        return false;
    // A fit too inaccurate down to the first order is refused.
    for (;;) {
        const int answer = CalParam(mode, false);
        if (answer == 1)
            break;
        if (answer == 0 || --mode < 1)
            return false;
    }
    QlDatasetRasterInfo info = *m_pSrcRaster->GetInfo();
    info.m_strName = name;
    m_pDestRaster = target->CreateDatasetRaster(info);
    if (!m_pDestRaster)
        return false;
    m_pDestRaster->SetGeoReference(m_TargetBounds);
    for (int i = 0; i < 10; ++i) {
        m_XCoef[i] = i < m_XParams.GetRowCount() ? m_XParams.GetElement(i, 0) : 0;
        m_YCoef[i] = i < m_YParams.GetRowCount() ? m_YParams.GetElement(i, 0) : 0;
    }
    const bool resampled = NeighborestResample();
    if (RectifyIsGrid(*m_pSrcRaster)) {
        m_pDestRaster->SetMaxZ(m_pSrcRaster->GetMaxZ());
        m_pDestRaster->SetMinZ(m_pSrcRaster->GetMinZ());
        m_pDestRaster->SetGridColorTable(nullptr);
    }
    if (!wasOpen)
        m_pSrcRaster->Close();
    return resampled;
}

// Each result pixel takes the source pixel under the backward image of its
// centre; a centre that falls outside the source keeps the value the new
// raster was made with. The result is visited block by block.
bool QlRectify::NeighborestResample()
{
    if (!m_pSrcRaster || !m_pDestRaster)
        return false;
    const int W = m_pSrcRaster->GetWidth(), H = m_pSrcRaster->GetHeight();
    const int k = m_XParams.GetRowCount();
    if (W <= 0 || H <= 0 || (k != 3 && k != 6 && k != 10))
        return false;
    const QlRect2D source = m_pSrcRaster->GetBounds();
    const double cellW = (m_TargetBounds.right - m_TargetBounds.left) / W;
    const double cellH = (m_TargetBounds.top - m_TargetBounds.bottom) / H;
    const double srcW = (source.right - source.left) / W;
    const double srcH = (source.top - source.bottom) / H;
    if (!(srcW != 0) || !(srcH != 0))
        return false;
    const bool byValue = RectifyIsGrid(*m_pSrcRaster);
    const int B = std::max(1, int(m_pDestRaster->GetInfo()->m_nBlockSize));
    for (int r = 0; r <= H / B; ++r)
        for (int c = 0; c <= W / B; ++c)
            for (int i = c * B; i < c * B + B && i < W; ++i)
                for (int j = r * B; j < r * B + B && j < H; ++j) {
                    QlPoint2D p(m_TargetBounds.left + (i + 0.5) * cellW, m_TargetBounds.top - (j + 0.5) * cellH);
                    const double sx = XTransPoint(k, p), sy = YTransPoint(k, p);
                    const double px = (sx - source.left) / srcW, py = (source.top - sy) / srcH;
                    if (!(px >= 0 && px < W && py >= 0 && py < H))
                        continue;
                    const int x = int(px), y = int(py);
                    if (byValue)
                        m_pDestRaster->SetValue(i, j, m_pSrcRaster->GetValue(x, y));
                    else
                        m_pDestRaster->SetPixel(i, j, m_pSrcRaster->GetPixel(x, y));
                }
    return true;
}

}  // namespace Qel
