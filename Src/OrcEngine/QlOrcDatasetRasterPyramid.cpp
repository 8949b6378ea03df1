// The Oracle raster dataset's pyramid: tiers of halved resolution, each a
// raster of its own whose register row names the base's table in VnPyramid.
#include "OrcEngine/QlOrcDatasetRaster.h"

#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

constexpr int kMsgClosed = 24508;
constexpr int kMsgNoTier = 24509;
constexpr int kPyramidOption = 0x4;
constexpr int kTierSide = 64;

}  // namespace

std::vector<std::pair<int, int>> QlOrcDatasetRaster::PyramidSizes(int width, int height)
{
    std::vector<std::pair<int, int>> sizes;
    while (width > kTierSide || height > kTierSide) {
        width = width > 2 ? width / 2 : width;
        height = height > 2 ? height / 2 : height;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

double QlOrcDatasetRaster::CalcAvgValue(double a, double b, double c, double d, double marker)
{
    auto isVoid = [marker](double v) { return v - marker > -1e-10 && v - marker < 1e-10; };
    if (isVoid(a))
        a = !isVoid(b) ? b : !isVoid(c) ? c : !isVoid(d) ? d : marker;
    if (isVoid(b))
        b = a;
    if (isVoid(c))
        c = b;
    if (isVoid(d))
        d = c;
    return (a + b + c + d) * 0.25;
}

unsigned int QlOrcDatasetRaster::GetImgPyramidValue(PixelFormat format, bool indexed, unsigned int a, unsigned int b,
                                                    unsigned int c, unsigned int d)
{
    if (format == IPF_RGB) {
        unsigned int out = 0;
        for (int shift : {0, 8, 16}) {
            const unsigned int sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                                     ((d >> shift) & 0xFF);
            out |= (sum >> 2) << shift;
        }
        return out;
    }
    const uint32_t sum = static_cast<uint32_t>(a) + b + c + d;
    if (format != IPF_MONO && indexed) {
        // An index that occurs among the four: the nearest to their mean.
        const double mean = sum * 0.25;
        unsigned int best = a;
        for (unsigned int v : {b, c, d})
            if (std::fabs(v - mean) < std::fabs(best - mean))
                best = v;
        return best;
    }
    return sum >> 2;
}

QlOrcDatasetRaster* QlOrcDatasetRaster::Tier(int level, int width, int height,
                                             QlDatasetRasterInfo::IBSizeOption blockSize, int options)
{
    if (!m_pDataSource || width <= 0 || height <= 0)
        return nullptr;
    QlString name;
    name.Format("%sTier%d", m_info.m_strTableName.Cstr(), level);
    auto tier = std::make_unique<QlOrcDatasetRaster>();
    tier->SetDataSource(m_pDataSource);
    QlDatasetRasterInfo info = m_info;
    info.m_strName = name;
    info.m_strTableName = name;
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = blockSize;
    info.m_nOptions = options;
    info.m_nColBlockCount = info.m_nRowBlockCount = info.m_nRowBytes = 0;
    tier->m_strPyramid = m_info.m_strTableName;
    tier->m_nPyramidLevel = level;
    if (!tier->Create(info))
        return nullptr;
    tier->SetGeoReference(GetGeoReference());
    tier->SetParentDataset(this);
    return tier.release();
}

bool QlOrcDatasetRaster::Reduce(QlDatasetRaster* below, QlOrcDatasetRaster* tier)
{
    const bool grid = m_info.m_nType == Grid || m_info.m_nType == DEM;
    const bool indexed = m_info.m_colorset.GetSize() > 0;
    const PixelFormat format = m_info.m_nPixelFormat;
    const double marker = m_info.m_dNoValue;
    const int side = m_info.m_nBlockSize;
    const int sw = below->GetWidth(), sh = below->GetHeight(), tw = tier->GetWidth(), th = tier->GetHeight();
    // A block of each dataset at a time, remembered while its pixels are read.
    // A block that cannot be had is missing (its pixels count as blank)
    // when its row is missing, and fails the level when its bytes do not
    // decode.
    struct Reader {
        QlDatasetRaster* raster;
        int side;
        int row = -1, column = -1;
        QlImgBlock* block = nullptr;
        bool broken = false;
        QlImgBlock* At(int x, int y)
        {
            const int r = y / side, c = x / side;
            if (r != row || c != column) {
                row = r;
                column = c;
                block = nullptr;
                if (!raster->GetBlockAt(r, c, block)) {
                    block = nullptr;
                    auto* stored = dynamic_cast<QlOrcDatasetRaster*>(raster);
                    broken = broken || !stored || stored->HasBlockRow(r, c) != 0;
                }
            }
            return block;
        }
    } source{below, side}, target{tier, side};
    QlProgress progress;
    for (int y = 0; y < th; ++y) {
        if (y % side == 0) {
            // One block row of the tier and the two below it at a time.
            tier->ReleaseAllBlock();
            below->ReleaseAllBlock();
            source.row = target.row = -1;
            tier->CacheByBlock(0, y / side, tier->GetColBlockCount(), 0);
            below->CacheByBlock(0, 2 * y / side, below->GetColBlockCount(), 1);
        }
        if (progress.IsShow() && y % 10 == 0) {
            const int percent = (y + 1) * 100 / th;
            QlString message;
            message.Format("已处理了%d条扫描线...", percent);
            progress.SetMessage(message);
            progress.SetProgressPos(percent);
        }
        const int y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
        for (int x = 0; x < tw; ++x) {
            const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
            QlImgBlock* out = target.At(x, y);
            if (!out || source.broken)
                return false;
            const int px[4] = {x0, x1, x0, x1}, py[4] = {y0, y0, y1, y1};
            if (grid) {
                double v[4];
                for (int k = 0; k < 4; ++k) {
                    QlImgBlock* in = source.At(px[k], py[k]);
                    v[k] = in ? in->GetValue(px[k] % side, py[k] % side) : marker;
                }
                out->SetValue(x % side, y % side, CalcAvgValue(v[0], v[1], v[2], v[3], marker));
            } else {
                unsigned int v[4];
                for (int k = 0; k < 4; ++k) {
                    QlImgBlock* in = source.At(px[k], py[k]);
                    v[k] = in ? static_cast<unsigned int>(in->GetPixel(px[k] % side, py[k] % side)) : 0;
                }
                const unsigned int pixel = GetImgPyramidValue(format, indexed, v[0], v[1], v[2], v[3]);
                out->SetPixel(x % side, y % side, static_cast<int>(pixel));
            }
        }
    }
    tier->ReleaseAllBlock();
    below->ReleaseAllBlock();
    return !source.broken;
}

int QlOrcDatasetRaster::HasBlockRow(int row, int column)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource)
        return -1;
    QlString sql;
    sql.Format("Select Count(*) from %s.%s where VnRow=:VnRow and VnColumn=:VnColumn",
               m_pDataSource->GetSchema().Cstr(), m_info.m_strTableName.Cstr());
    int32_t r = row, c = column;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &r, "VnRow"));
    binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &c, "VnColumn"));
    bool failed = false;
    const unsigned int n = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
    return failed ? -1 : n > 0 ? 1 : 0;
}

void QlOrcDatasetRaster::DropTier(QlOrcDatasetRaster* tier)
{
    QlOCIConnection* connection = GetConnection();
    const QlString name = tier->GetName(), table = tier->GetTableName();
    int32_t id = tier->GetID();
    // Its blocks go with it, unsaved.
    tier->SetDataSource(nullptr);
    tier->Close();
    delete tier;
    if (!connection || !m_pDataSource)
        return;
    const QlString schema = m_pDataSource->GetSchema();
    QlString sql;
    sql.Format("Drop Table %s.%s", schema.Cstr(), table.Cstr());
    connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &id, "VnDatasetID"));
    sql.Format("Delete from %s.VnImgRegister where VnDatasetID = :VnDatasetID", schema.Cstr());
    connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
    QlString bound = name;
    QlArray<QlOCIBind> names;
    names.Add(QlOCIBind(0, SQLT_STR, 1, bound.GetLength() + 1, nullptr, const_cast<char*>(bound.Cstr()),
                        "VnDatasetName"));
    sql.Format("Delete from %s.VnMetadata where upper(vndatasetname)=upper(:VnDatasetName)", schema.Cstr());
    connection->ExecUpdate(sql.Cstr(), names, __FILE__, __LINE__, 0);
    CommitUnlessInTrans();
}

unsigned char QlOrcDatasetRaster::BuildPyramid(unsigned char)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource)
        return 0;
    if (!m_bOpen && !Open()) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    if (m_pyramidDatasets.GetSize() > 0)
        return 0;
    {
        QlString sql, table = m_info.m_strTableName;
        sql.Format("SELECT COUNT(*) FROM %s.VnImgRegister WHERE Upper(VnPyramid) = UPPER(:VnPyramid)",
                   m_pDataSource->GetSchema().Cstr());
        QlArray<QlOCIBind> binds;
        binds.Add(QlOCIBind(0, SQLT_STR, 1, table.GetLength() + 1, nullptr, const_cast<char*>(table.Cstr()),
                            "VnPyramid"));
        bool failed = false;
        if (connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed) > 0 || failed)
            return 0;
    }
    ReleaseAllBlock();
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetTitleMessage(QlString("正在创建金字塔..."));
        progress.SetProgressPos(0);
    }
    const int options = GetOptions();
    QlDatasetRaster* below = this;
    int level = 1;
    for (const auto& size : PyramidSizes(m_info.m_nWidth, m_info.m_nHeight)) {
        QlOrcDatasetRaster* tier = Tier(level, size.first, size.second, m_info.m_nBlockSize, options);
        if (!tier) {
            QL_LOG(LogError, kMsgNoTier);
            return 0;
        }
        if (m_info.m_nType == Grid || m_info.m_nType == DEM) {
            tier->SetMinZ(GetMinZ());
            tier->SetMaxZ(GetMaxZ());
        }
        if (!Reduce(below, tier) || !tier->SaveInfo()) {
            DropTier(tier);
            return 0;
        }
        m_pyramidDatasets.Add(tier);
        below = tier;
        ++level;
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);
    m_info.m_nOptions |= kPyramidOption;
    m_bModified = 1;
    return 1;
}

unsigned char QlOrcDatasetRaster::RemovePyramids()
{
    if (m_pyramidDatasets.GetSize() == 0)
        return 1;
    for (int i = m_pyramidDatasets.GetSize() - 1; i >= 0; --i)
        if (auto* tier = dynamic_cast<QlOrcDatasetRaster*>(m_pyramidDatasets[i]))
            DropTier(tier);
        else
            delete m_pyramidDatasets[i];
    m_pyramidDatasets.RemoveAll();
    m_info.m_nOptions &= ~kPyramidOption;
    m_bModified = 1;
    return 1;
}

}  // namespace Qel
