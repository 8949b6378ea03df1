// Rectifying raster datasets: new bounds for the raster itself, or a new
// raster resampled by the nearest pixel through the backward fit.
#include "QlRectify.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetRaster.h"
#include "Geometry/QlImgBlock.h"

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

namespace {

// The polynomial of k terms (3, 6 or 10) at (x, y).
inline double RectifyEvaluate(int k, const double* c, double x, double y)
{
    double v = c[0] + c[1] * x + c[2] * y;
    if (k >= 6)
        v += x * (c[3] * x + c[4] * y) + c[5] * y * y;
    if (k >= 10)
        v += x * x * (c[6] * x + c[7] * y) + y * y * (c[8] * x + c[9] * y);
    return v;
}

// Copies of the source blocks a result block reads, the oldest dropped
// first: the dataset's cache may drop a block when it loads another, so no
// pointer into it is held across calls.
class RectifySourceBlocks {
public:
    explicit RectifySourceBlocks(QlDatasetRaster& raster) : m_raster(raster) {}
    const QlImgBlock* Get(int row, int col)
    {
        for (Entry& e : m_entries)
            if (e.row == row && e.col == col)
                return e.block.get();
        QlImgBlock* cached = nullptr;
        if (!m_raster.GetBlockAt(row, col, cached) || !cached)
            return nullptr;
        if (m_entries.size() >= kKept)
            m_entries.erase(m_entries.begin());
        m_entries.push_back(Entry{row, col, std::make_unique<QlImgBlock>(*cached)});
        return m_entries.back().block.get();
    }

private:
    static constexpr size_t kKept = 16;
    struct Entry {
        int row, col;
        std::unique_ptr<QlImgBlock> block;
    };
    QlDatasetRaster& m_raster;
    std::vector<Entry> m_entries;
};

}  // namespace

// Each result pixel takes the source pixel under the backward image of its
// centre; a centre that falls outside the source keeps the value the new
// raster was made with. The result is filled block by block: the source
// pixels of a block are gathered first (stored values, by value for grids
// and DEMs), then written into the result's block at once.
bool QlRectify::NeighborestResample()
{
    if (!m_pSrcRaster || !m_pDestRaster)
        return false;
    const int W = m_pSrcRaster->GetWidth(), H = m_pSrcRaster->GetHeight();
    const int k = m_XParams.GetRowCount();
    if (W <= 0 || H <= 0 || (k != 3 && k != 6 && k != 10) || m_pDestRaster->GetWidth() != W ||
        m_pDestRaster->GetHeight() != H)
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
    const int S = std::max(1, int(m_pSrcRaster->GetInfo()->m_nBlockSize));
    RectifySourceBlocks blocks(*m_pSrcRaster);
    // Per pixel of a block: taken, and its value.
    std::vector<unsigned char> taken(size_t(B) * B);
    std::vector<double> values(size_t(B) * B);
    std::vector<int> pixels(size_t(B) * B);
    for (int r = 0; r <= H / B; ++r)
        for (int c = 0; c <= W / B; ++c) {
            if (r * B >= H || c * B >= W)
                continue;
            std::fill(taken.begin(), taken.end(), 0);
            bool any = false;
            for (int i = c * B; i < c * B + B && i < W; ++i)
                for (int j = r * B; j < r * B + B && j < H; ++j) {
                    const double x = m_TargetBounds.left + (i + 0.5) * cellW;
                    const double y = m_TargetBounds.top - (j + 0.5) * cellH;
                    const double px = (RectifyEvaluate(k, m_XCoef, x, y) - source.left) / srcW;
                    const double py = (source.top - RectifyEvaluate(k, m_YCoef, x, y)) / srcH;
                    if (!(px >= 0 && px < W && py >= 0 && py < H))
                        continue;
                    const int sx = int(px), sy = int(py);
                    const QlImgBlock* from = blocks.Get(sy / S, sx / S);
                    if (!from)
                        continue;
                    const size_t at = size_t(j - r * B) * B + (i - c * B);
                    if (byValue)
                        values[at] = from->GetValue(sx % S, sy % S);
                    else
                        pixels[at] = from->GetPixel(sx % S, sy % S);
                    taken[at] = 1;
                    any = true;
                }
            if (!any)
                continue;
            QlImgBlock* to = nullptr;
            if (!m_pDestRaster->GetBlockAt(r, c, to) || !to)
                return false;
            for (int jj = 0; jj < B && r * B + jj < H; ++jj)
                for (int ii = 0; ii < B && c * B + ii < W; ++ii) {
                    const size_t at = size_t(jj) * B + ii;
                    if (!taken[at])
                        continue;
                    if (byValue)
                        to->SetValue(ii, jj, values[at]);
                    else
                        to->SetPixel(ii, jj, pixels[at]);
                }
            to->SetModifiedFlag(1);
            m_pDestRaster->SetModifiedFlag(1);
        }
    return true;
}

}  // namespace Qel
