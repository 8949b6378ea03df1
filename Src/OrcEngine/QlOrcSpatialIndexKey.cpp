// QlOrcSpatialIndex: the quad-tree key index, kept in the column VnKey.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcServerIndex.h"

#include <algorithm>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgTitle = 11025;
const int kMsgNotOpened = 29577;
// "正在处理" in the GBK code page.
const char kProcessing[] = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";

}  // namespace

// Walks the table in VnID order with one cursor and writes the computed keys back with a second
// one, a batch at a time. The index type, level and bounds go into the dataset's info only after
// the last batch; UpdateQTreeIdx later rebuilds the same tree from that level and those bounds.
// Returns 0 for another index type, a dataset that does not open, no connection or a failed
// statement.
unsigned char QlOrcSpatialIndex::BuildSpatialIndexQTree(QlSpatialIndexInfo& info)
{
    QlOrcDatasetVector* d = Target();
    if (!d || info.m_nIndexType != IndexQuadTreeKey)
        return 0;
    if (!d->IsOpen() && !d->Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    const bool inTrans = d->GetDataSource() && d->GetDataSource()->IsTransStarted();
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgTitle);
    }
    const QlRect2D bounds = d->GetBounds();
    const int level = info.m_nLeafParameter;
    QlTLQuadTree tree;
    // A level outside what a tree can take gives every record key 0.
    const short treeLevel = static_cast<short>(std::clamp(level, -1, 32767));
    tree.SetEntireBounds(bounds, treeLevel);

    const QlString schema = d->GetSchema(), table = d->GetTableName();
    const long long total = std::max(0, d->GetObjectCount());
    // The smaller of the fetch count and the object count, and at least 1: a fetch count of 1000
    // over 300 objects gives 300, over 0 objects it stays 1000.
    const int batch = static_cast<int>(std::max<long long>(
        1, std::min<long long>(d->GetOnceFetchCount(), total > 0 ? total : d->GetOnceFetchCount())));
    std::vector<int32_t> ids(static_cast<size_t>(batch)), keys(static_cast<size_t>(batch));
    // Laid out column by column, in the order of the Select: corner value c of row i is at c *
    // batch + i. With a batch of 300, the second corner value of row 5 is values[305]. The
    // indicators have one more column in front, for VnID.
    std::vector<double> values(4 * static_cast<size_t>(batch));
    std::vector<short> indicators(5 * static_cast<size_t>(batch)), present(static_cast<size_t>(batch), 0);
    QlString sql;
    sql.Format("Select VnID,VnSDRIW,VNSDRIN,VnSDRIE,VnSDRIS From %s.%s order by vnid", schema.Cstr(), table.Cstr());
    QlString update;
    update.Format("Update %s.%s Set VnKey=:KeyV Where VnID=:VNID", schema.Cstr(), table.Cstr());
    QlOCICursor reader(connection), writer(connection);
    try {
        reader.Open();
        reader.Prepare(sql);
        reader.DefineByPos(1, ids.data(), 4, indicators.data(), SQLT_INT);
        for (int k = 0; k < 4; ++k)
            reader.DefineByPos(k + 2, &values[static_cast<size_t>(k) * batch], 8,
                               &indicators[static_cast<size_t>(k + 1) * batch], SQLT_FLT);
        writer.Open();
        writer.Prepare(update);
        reader.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = reader.FetchBatch(batch, read, last);
            int rows = 0;
            for (int i = 0; i < got; ++i) {
                const long long k = read + i + 1;
                if (progress.IsShow() && i % 50 == 0) {
                    QlString message;
                    message.Format("%s%lld/%lld...", kProcessing, k, total);
                    progress.SetMessage(message);
                    // An object count that is too low must not push the bar past its end: with
                    // total 200 and k 250 the divisor is 250, which gives 100.
                    progress.SetProgressPos(static_cast<int>(std::min<long long>(100, k * 100 / std::max(total, k))));
                }
                if (indicators[static_cast<size_t>(i)] < 0)
                    continue;
                // A record with a null corner is not skipped like one with a null id: it is
                // written back with key 0.
                bool null = false;
                for (int c = 1; c <= 4; ++c)
                    null = null || indicators[static_cast<size_t>(c) * batch + i] < 0;
                const QlRect2D r(values[static_cast<size_t>(i)], values[static_cast<size_t>(batch) + i],
                                 values[2 * static_cast<size_t>(batch) + i], values[3 * static_cast<size_t>(batch) + i]);
                // Kept rows move to the front of the arrays so that the update can bind them
                // without gaps. rows is never above i, so the slot overwritten here has already
                // been read.
                ids[static_cast<size_t>(rows)] = ids[static_cast<size_t>(i)];
                keys[static_cast<size_t>(rows)] = null ? 0 : tree.GetKeyByBounds(r);
                ++rows;
            }
            if (rows > 0) {
                // One execution writes the batch's keys, a row each.
                writer.BindByPos(1, keys.data(), 4, present.data(), SQLT_INT);
                writer.BindByPos(2, ids.data(), 4, present.data(), SQLT_INT);
                writer.Execute(rows, __FILE__, __LINE__);
            }
            read += got;
        }
        reader.Close();
        writer.Close();
    } catch (QlException&) {
        d->CheckError();
        reader.Close();
        writer.Close();
        // A caller's transaction is the caller's to end.
        if (!inTrans)
            connection->TransRollBack();
        return 0;
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);
    QlDatasetVectorInfo& record = *d->GetInfo();
    record.SetIndexType(IndexQuadTreeKey);
    record.m_nIndexLevel = level;
    record.m_indexBounds = bounds;
    return QlOrcCreateServerIndex(d, SaveIndexInfo());
}

// Actions 1 and 8 both write a fresh key for the record; another action returns 1 with nothing
// done. The tree has to be set up from the recorded bounds and level, with the same clamp as in
// the build, or the new key would not agree with those of the other records. WriteKey leaves the
// commit to the caller.
unsigned char QlOrcSpatialIndex::UpdateQTreeIdx(int id, int action, const QlRect2D& bounds)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    if (action != 1 && action != 8)
        return 1;
    const QlDatasetVectorInfo& record = *d->GetInfo();
    QlTLQuadTree tree;
    tree.SetEntireBounds(record.m_indexBounds,
                         static_cast<short>(std::clamp(static_cast<int>(record.m_nIndexLevel), -1, 32767)));
    return WriteKey(id, tree.GetKeyByBounds(bounds)) ? 1 : 0;
}

}  // namespace Qel
