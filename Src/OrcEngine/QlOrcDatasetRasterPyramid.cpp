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

// Logged by BuildPyramid when the base is not open and Open fails; the next one when Tier returns
// null.
constexpr int kMsgClosed = 24508;
constexpr int kMsgNoTier = 24509;
// Bit in the base's m_nOptions, set once BuildPyramid has finished every level and cleared again
// by RemovePyramids.
constexpr int kPyramidOption = 0x4;
// Halving stops once both sides are at or below this many pixels.
constexpr int kTierSide = 64;

}  // namespace

// Lists the tier sizes from finest to coarsest, without the base itself. 1000 x 300 gives 500 x
// 150, 250 x 75, 125 x 37 and 62 x 18; a raster that already fits in 64 x 64 gives an empty list.
std::vector<std::pair<int, int>> QlOrcDatasetRaster::PyramidSizes(int width, int height)
{
    std::vector<std::pair<int, int>> sizes;
    while (width > kTierSide || height > kTierSide) {
        // A side of 1 or 2 is kept, so a long narrow raster never reaches a side of zero while the
        // other side is still being halved. Reduce clamps its source positions to suit such a
        // side.
        width = width > 2 ? width / 2 : width;
        height = height > 2 ? height / 2 : height;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

// Averages four grid values after replacing the void ones, so the divisor stays 4. With a and c
// void, b = 10 and d = 20, a and c both become 10 and the result is 12.5. Four voids give the
// marker back.
double QlOrcDatasetRaster::CalcAvgValue(double a, double b, double c, double d, double marker)
{
    // The marker is matched within 1e-10 rather than exactly, as these are doubles.
    auto isVoid = [marker](double v) { return v - marker > -1e-10 && v - marker < 1e-10; };
    // Once a holds a usable value, the steps below can copy from the left neighbour without
    // testing it, so the order a, b, c, d matters. If a is still the marker here, the other three
    // are void too.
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

// Reduces four pixels to one. RGB is tested first, so a colour table has no effect on it; indexed
// formats other than IPF_MONO pick one of the inputs, since a mean of indexes could name an
// unrelated colour; the rest take the mean, cut to an integer.
unsigned int QlOrcDatasetRaster::GetImgPyramidValue(PixelFormat format, bool indexed, unsigned int a, unsigned int b,
                                                    unsigned int c, unsigned int d)
{
    if (format == IPF_RGB) {
        unsigned int out = 0;
        for (int shift : {0, 8, 16}) {
            // Channels are summed apart so that a carry from one cannot spill into the next. Four
            // bytes add up to at most 1020, and the shift by 2 brings that back to 255 or less.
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
        // The comparison is strict, so on a tie the earliest argument wins: 2, 2, 9, 9 has the
        // mean 5.5, every value is 3.5 away, and 2 is returned. For 1, 4, 4, 8 the mean is 4.25
        // and the result is 4.
        unsigned int best = a;
        for (unsigned int v : {b, c, d})
            if (std::fabs(v - mean) < std::fabs(best - mean))
                best = v;
        return best;
    }
    return sum >> 2;
}

// Creates the empty raster for one level, with the base's description apart from name, size, block
// size and options. Returns null for a size below 1, without a data source or when Create fails;
// otherwise the caller owns the result.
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
    // These counts were copied from the base and belong to its size, so they are cleared before
    // Create sees them.
    info.m_nColBlockCount = info.m_nRowBlockCount = info.m_nRowBytes = 0;
    // The link to the base and the level are set ahead of Create, so that they are in place when
    // it runs. BuildPyramid looks for existing tiers by this table name in VnPyramid.
    tier->m_strPyramid = m_info.m_strTableName;
    tier->m_nPyramidLevel = level;
    if (!tier->Create(info))
        return nullptr;
    tier->SetGeoReference(GetGeoReference());
    tier->SetParentDataset(this);
    return tier.release();
}

// Fills tier from below, the next finer level, turning 2 x 2 source pixels into one. It goes one
// tier block row at a time, so only the source blocks under that row are needed at once. Returns
// false on the first failure, and the caller then has to discard the tier.
bool QlOrcDatasetRaster::Reduce(QlDatasetRaster* below, QlOrcDatasetRaster* tier)
{
    const bool grid = m_info.m_nType == Grid || m_info.m_nType == DEM;
    const bool indexed = m_info.m_colorset.GetSize() > 0;
    const PixelFormat format = m_info.m_nPixelFormat;
    const double marker = m_info.m_dNoValue;
    const int side = m_info.m_nBlockSize;
    const int sw = below->GetWidth(), sh = below->GetHeight(), tw = tier->GetWidth(), th = tier->GetHeight();
    const int sourceColumns = below->GetColBlockCount(), tierColumns = tier->GetColBlockCount();
    const int tierRows = tier->GetRowBlockCount();
    if (side < 1 || sw < 1 || sh < 1 || tw < 1 || th < 1 || sourceColumns < 1 || tierColumns < 1)
        return false;
    // Null when below is not an Oracle raster; a block that cannot be fetched is then always a
    // failure, as HasBlockRow cannot be asked.
    auto* stored = dynamic_cast<QlOrcDatasetRaster*>(below);
    // Bytes and whole-byte pixels are reduced straight from the decoded
    // rows; other formats through the blocks' pixel and value access.
    const int bytesPerPixel = grid ? 0 : format == IPF_RGB ? 3 : format == IPF_BYTE ? 1 : 0;
    // The source pixels of each tier column: block column and place in it.
    std::vector<int> col0(static_cast<size_t>(tw)), at0(col0.size()), col1(col0.size()), at1(col0.size());
    // Worked out once, as the columns are the same for every scan line. With side 256, x = 200
    // reads source columns 400 and 401, that is block 1, places 144 and 145. The clamp matters for
    // a side that was not halved: width 2 onto width 2 gives columns 0, 1 for x = 0 and 1, 1 for x
    // = 1.
    for (int x = 0; x < tw; ++x) {
        const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
        col0[static_cast<size_t>(x)] = x0 / side;
        at0[static_cast<size_t>(x)] = x0 % side;
        col1[static_cast<size_t>(x)] = x1 / side;
        at1[static_cast<size_t>(x)] = x1 % side;
    }
    // Tier blocks are written in batches of about this many pixel bytes.
    constexpr size_t kBatchPixelBytes = size_t(48) << 20;
    const size_t tierBlockBytes = static_cast<size_t>(std::max(tier->GetBlockByteSize(), 1));
    size_t pending = 0;
    // Saves the tier's cached blocks and then empties the cache. The release must come after a
    // successful save, or the pixels would be lost.
    auto flush = [&]() {
        QlMutexLock guard(tier->GetMutex());
        guard.lock();
        // A failure leaves the blocks to the tier's removal, unsaved.
        if (!tier->SaveAllBlocks())
            return false;
        tier->m_blocks.ReleaseBlocks();
        pending = 0;
        return true;
    };
    // Borrowed pointers into below's cache, valid until its next ReleaseAllBlock, whereas out owns
    // the new tier blocks until the cache accepts them.
    std::vector<QlImgBlock*> source;
    std::vector<std::unique_ptr<QlImgBlock>> out(static_cast<size_t>(tierColumns));
    std::vector<const unsigned char*> upper(static_cast<size_t>(sourceColumns)),
        lower(static_cast<size_t>(sourceColumns));
    std::vector<unsigned char> blank;
    QlProgress progress;
    bool ok = true;
    for (int ty = 0; ty < tierRows && ok; ++ty) {
        const int yFirst = ty * side, yEnd = std::min(th, yFirst + side);
        if (yFirst >= yEnd)
            break;
        const int r0 = std::min(2 * yFirst, sh - 1) / side, r1 = std::min(2 * (yEnd - 1) + 1, sh - 1) / side;
        // The source block rows under this tier block row, read once.
        below->ReleaseAllBlock();
        below->CacheByBlock(0, r0, sourceColumns, r1 - r0);
        source.assign(static_cast<size_t>(r1 - r0 + 1) * static_cast<size_t>(sourceColumns), nullptr);
        for (int r = r0; r <= r1 && ok; ++r)
            for (int c = 0; c < sourceColumns && ok; ++c) {
                QlImgBlock* block = nullptr;
                // A null left in source stands for a block with no row in the table. HasBlockRow
                // must answer exactly 0 for that; its -1, when the query itself failed, ends the
                // level as well.
                if (below->GetBlockAt(r, c, block) && block) {
                    if (bytesPerPixel > 0 && (block->GetWidthBytes() < side * bytesPerPixel ||
                                              block->GetByteSize() < block->GetWidthBytes() * side))
                        ok = false;  // no decoded rows to read
                    source[static_cast<size_t>(r - r0) * static_cast<size_t>(sourceColumns) +
                           static_cast<size_t>(c)] = block;
                } else if (!stored || stored->HasBlockRow(r, c) != 0) {
                    ok = false;  // missing pixels count as blank; undecodable ones fail the level
                }
            }
        for (int tx = 0; tx < tierColumns && ok; ++tx) {
            out[static_cast<size_t>(tx)].reset(tier->NewBlock(ty, tx, 0));
            QlImgBlock* block = out[static_cast<size_t>(tx)].get();
            ok = block && tier->FillBlock(block, nullptr, 0) &&
                 (bytesPerPixel == 0 || (block->GetWidthBytes() >= side * bytesPerPixel &&
                                         block->GetByteSize() >= block->GetWidthBytes() * side));
        }
        if (!ok)
            break;
        // One block-wide line of zeros, which stands in for any line of a missing block.
        if (bytesPerPixel > 0 && blank.empty())
            blank.assign(static_cast<size_t>(side) * static_cast<size_t>(bytesPerPixel), 0);
        auto blockAt = [&](int row, int column) {
            return source[static_cast<size_t>(row - r0) * static_cast<size_t>(sourceColumns) +
                          static_cast<size_t>(column)];
        };
        for (int y = yFirst; y < yEnd; ++y) {
            if (progress.IsShow() && y % 10 == 0) {
                const int percent = (y + 1) * 100 / th;
                QlString message;
                message.Format("已处理了%d条扫描线...", percent);
                progress.SetMessage(message);
                progress.SetProgressPos(percent);
            }
            const int y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
            const int ra = y0 / side, rb = y1 / side, ja = y0 % side, jb = y1 % side, j = y - yFirst;
            if (bytesPerPixel > 0) {
                // Line starts are looked up once per scan line and source block, which leaves the
                // pixel loops below with plain indexing through col0, at0, col1 and at1.
                for (int c = 0; c < sourceColumns; ++c) {
                    const QlImgBlock* a = blockAt(ra, c);
                    const QlImgBlock* b = blockAt(rb, c);
                    upper[static_cast<size_t>(c)] =
                        a ? a->GetBlockData() + static_cast<size_t>(ja) * a->GetWidthBytes() : blank.data();
                    lower[static_cast<size_t>(c)] =
                        b ? b->GetBlockData() + static_cast<size_t>(jb) * b->GetWidthBytes() : blank.data();
                }
            }
            for (int tx = 0; tx < tierColumns; ++tx) {
                QlImgBlock* target = out[static_cast<size_t>(tx)].get();
                const int xFirst = tx * side, xEnd = std::min(tw, xFirst + side);
                if (bytesPerPixel == 3) {
                    unsigned char* dst = target->GetBlockData() + static_cast<size_t>(j) * target->GetWidthBytes();
                    for (int x = xFirst; x < xEnd; ++x, dst += 3) {
                        const size_t i = static_cast<size_t>(x);
                        const unsigned char* p = upper[static_cast<size_t>(col0[i])] + 3 * at0[i];
                        const unsigned char* q = upper[static_cast<size_t>(col1[i])] + 3 * at1[i];
                        const unsigned char* s = lower[static_cast<size_t>(col0[i])] + 3 * at0[i];
                        const unsigned char* t = lower[static_cast<size_t>(col1[i])] + 3 * at1[i];
                        // Each channel its own mean, cut (as GetImgPyramidValue).
                        for (int k = 0; k < 3; ++k)
                            dst[k] = static_cast<unsigned char>((p[k] + q[k] + s[k] + t[k]) >> 2);
                    }
                } else if (bytesPerPixel == 1) {
                    unsigned char* dst = target->GetBlockData() + static_cast<size_t>(j) * target->GetWidthBytes();
                    for (int x = xFirst; x < xEnd; ++x, ++dst) {
                        const size_t i = static_cast<size_t>(x);
                        const unsigned int p = upper[static_cast<size_t>(col0[i])][at0[i]];
                        const unsigned int q = upper[static_cast<size_t>(col1[i])][at1[i]];
                        const unsigned int s = lower[static_cast<size_t>(col0[i])][at0[i]];
                        const unsigned int t = lower[static_cast<size_t>(col1[i])][at1[i]];
                        *dst = static_cast<unsigned char>(
                            indexed ? GetImgPyramidValue(format, true, p, q, s, t) : (p + q + s + t) >> 2);
                    }
                } else {
                    for (int x = xFirst; x < xEnd; ++x) {
                        const size_t i = static_cast<size_t>(x);
                        const QlImgBlock* in[4] = {blockAt(ra, col0[i]), blockAt(ra, col1[i]), blockAt(rb, col0[i]),
                                                   blockAt(rb, col1[i])};
                        const int px[4] = {at0[i], at1[i], at0[i], at1[i]}, py[4] = {ja, ja, jb, jb};
                        // A missing block counts as void in a grid, so CalcAvgValue fills it from
                        // its neighbours, while in an image it counts as pixel value 0 and does
                        // enter the result.
                        if (grid) {
                            double v[4];
                            for (int k = 0; k < 4; ++k)
                                v[k] = in[k] ? in[k]->GetValue(px[k], py[k]) : marker;
                            target->SetValue(x - xFirst, j, CalcAvgValue(v[0], v[1], v[2], v[3], marker));
                        } else {
                            unsigned int v[4];
                            for (int k = 0; k < 4; ++k)
                                v[k] = in[k] ? static_cast<unsigned int>(in[k]->GetPixel(px[k], py[k])) : 0;
                            target->SetPixel(x - xFirst, j,
                                             static_cast<int>(GetImgPyramidValue(format, indexed, v[0], v[1], v[2],
                                                                                 v[3])));
                        }
                    }
                }
            }
        }
        // The tier's blocks into its cache, written once a batch is full.
        {
            // The lock is confined to this scope, so it is given up before flush takes the same
            // mutex.
            QlMutexLock guard(tier->GetMutex());
            guard.lock();
            for (int tx = 0; tx < tierColumns && ok; ++tx) {
                QlImgBlock* block = out[static_cast<size_t>(tx)].get();
                block->SetModifiedFlag(1);
                // Blocks are keyed row by row. Ownership moves only on success: a refused block
                // stays in out and is freed there.
                if (!tier->m_blocks.SetBlockAt(ty * tierColumns + tx, block))
                    ok = false;
                else
                    out[static_cast<size_t>(tx)].release();
            }
        }
        pending += tierBlockBytes * static_cast<size_t>(tierColumns);
        // The last block row flushes whatever the batch size, because the next level reads this
        // tier back as its source.
        if (ok && (pending >= kBatchPixelBytes || ty + 1 == tierRows))
            ok = flush();
    }
    below->ReleaseAllBlock();
    return ok;
}

// Tells a block that was never stored from one that cannot be read: 1 if the table has a row for
// it, 0 if not, -1 if there is no connection or the query failed. Callers must not treat -1 as
// absent.
int QlOrcDatasetRaster::HasBlockRow(int row, int column)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource)
        return -1;
    QlString sql;
    // Schema and table are formatted in because Oracle does not accept identifiers as bind
    // variables; the position is bound.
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

// Deletes the tier object and removes its table, register row and metadata. The pointer is dead
// afterwards, even when no connection is left and the database part is skipped.
void QlOrcDatasetRaster::DropTier(QlOrcDatasetRaster* tier)
{
    QlOCIConnection* connection = GetConnection();
    // Copied first, since the statements below need them after the tier has been deleted.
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
    // Oracle commits a Drop Table by itself; the two deletes that follow are ordinary changes and
    // depend on the commit call at the end.
    sql.Format("Drop Table %s.%s", schema.Cstr(), table.Cstr());
    connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &id, "VnDatasetID"));
    sql.Format("Delete from %s.VnImgRegister where VnDatasetID = :VnDatasetID", schema.Cstr());
    connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
    QlString bound = name;
    QlArray<QlOCIBind> names;
    // The length includes the terminating zero, as SQLT_STR binds a null-terminated string.
    names.Add(QlOCIBind(0, SQLT_STR, 1, bound.GetLength() + 1, nullptr, const_cast<char*>(bound.Cstr()),
                        "VnDatasetName"));
    sql.Format("Delete from %s.VnMetadata where upper(vndatasetname)=upper(:VnDatasetName)", schema.Cstr());
    connection->ExecUpdate(sql.Cstr(), names, __FILE__, __LINE__, 0);
    CommitUnlessInTrans();
}

// Builds all levels, each from the one before, and returns 1 on success or 0 otherwise. It refuses
// to run when tiers are already loaded or registered, so RemovePyramids has to come first. The
// argument is not used.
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
        // A failed count is treated like a found tier, so nothing is created while it is unknown
        // whether a pyramid exists.
        if (connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed) > 0 || failed)
            return 0;
    }
    ReleaseAllBlock();
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetTitleMessage(QlString("正在创建金字塔..."));
        progress.SetProgressPos(0);
    }
    // Read before the pyramid bit is set at the end, so this build does not pass the bit on to its
    // tiers.
    const int options = GetOptions();
    QlDatasetRaster* below = this;
    int level = 1;
    for (const auto& size : PyramidSizes(m_info.m_nWidth, m_info.m_nHeight)) {
        QlOrcDatasetRaster* tier = Tier(level, size.first, size.second, m_info.m_nBlockSize, options);
        if (!tier) {
            QL_LOG(LogError, kMsgNoTier);
            return 0;
        }
        // The base's range is taken over instead of being computed again; averages of valid
        // heights cannot leave it. It is set before SaveInfo is called.
        if (m_info.m_nType == Grid || m_info.m_nType == DEM) {
            tier->SetMinZ(GetMinZ());
            tier->SetMaxZ(GetMaxZ());
        }
        if (!Reduce(below, tier) || !tier->SaveInfo()) {
            DropTier(tier);
            return 0;
        }
        // From here the list holds the tier, and RemovePyramids deletes it. A tier is added only
        // after its pixels and info are saved; one that fails goes to DropTier instead.
        m_pyramidDatasets.Add(tier);
        below = tier;
        ++level;
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);
    m_info.m_nOptions |= kPyramidOption;
    // The base is only marked as changed; this method does not save the new option bit itself.
    m_bModified = 1;
    return 1;
}

// Works from the tiers in m_pyramidDatasets, coarsest first. With none there it returns 1 and
// leaves the database alone.
unsigned char QlOrcDatasetRaster::RemovePyramids()
{
    if (m_pyramidDatasets.GetSize() == 0)
        return 1;
    for (int i = m_pyramidDatasets.GetSize() - 1; i >= 0; --i)
        if (auto* tier = dynamic_cast<QlOrcDatasetRaster*>(m_pyramidDatasets[i]))
            DropTier(tier);
        else
            delete m_pyramidDatasets[i];
    // The entries point to deleted objects by now, so the list has to be emptied before anything
    // else uses it.
    m_pyramidDatasets.RemoveAll();
    m_info.m_nOptions &= ~kPyramidOption;
    m_bModified = 1;
    return 1;
}

}  // namespace Qel
