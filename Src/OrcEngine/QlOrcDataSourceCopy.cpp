// The Oracle data source: copies of datasets between two Oracle data sources
// of one version, or within one, through the engine's interfaces.
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlImgBlock.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <cstring>

namespace Qel {

namespace {

const int kMsgSourceNotOpened = 29577;
const int kMsgNotWritable = 29580;
const int kMsgBlockSizesDiffer = 39823;
const int kMsgCopyRemoved = 39824;

// Bit of the option word: the dataset takes part in data versions.
const int kOptionDataVersions = 0x40000;
// Bit of the option word that a creation record does not carry over.
const int kOptionReadOnly = 0x20000;
// Names tried for one TIN2 level.
const int kLevelNameTries = 100;

}  // namespace

QlDataset* QlOrcDataSource::CopyDatasetLocal(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                             unsigned char buildIndex)
{
    if (!source || source->IsTopoDataset() || source->HasFlag(kOptionDataVersions) ||
        source->GetType() == QlDataset::LinkTable)
        return nullptr;
    if (!m_bOpen || IsReadOnly()) {
        QL_LOG(LogError, kMsgNotWritable);
        return nullptr;
    }
    if (!source->IsOpen() && !source->Open()) {
        QL_LOG(LogError, kMsgSourceNotOpened);
        return nullptr;
    }
    if (source->IsVector())
        return CopyVectorLocal(static_cast<QlDatasetVector*>(source), name, codec, buildIndex);
    if (source->IsRaster())
        return CopyRasterLocal(static_cast<QlDatasetRaster*>(source), name, codec, buildIndex);
    return nullptr;
}

QlDataset* QlOrcDataSource::CopyVectorLocal(QlDatasetVector* source, const QlString& name,
                                            QlDataCodec::CodecType codec, unsigned char buildIndex)
{
    const QlDataset::DatasetType type = source->GetType();
    QlDatasetVector* target = CreateVectorFrom(name, source, codec);
    if (!target)
        return nullptr;
    QlQueryDef query;
    query.m_nOptions = type == QlDataset::Tabular ? QlQueryDef::Attribute
                                                  : QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    bool filled = AppendQueried(*source, query, *target);
    const QlSubDtArray& from = source->GetSubDatasets();
    const QlSubDtArray& to = target->GetSubDatasets();
    if (filled && type == QlDataset::Network && from.GetSize() > 0 && to.GetSize() > 0)
        filled = AppendQueried(*from[0], query, *to[0]);
    // A TIN2 dataset's levels are made in the copy as they come, each
    // with its records.
    if (filled && type == QlDataset::TIN2)
        for (int i = 0; filled && i < from.GetSize(); ++i) {
            QlDatasetVectorInfo level = *from[i]->GetInfo();
            level.m_strName = FreeLevelName(target->GetName(), i + 1);
            level.m_nOptions &= ~kOptionReadOnly;
            level.m_nCodecType = codec;
            const int before = to.GetSize();
            filled = !level.m_strName.IsEmpty() && target->CreateSubDataset(level) && to.GetSize() == before + 1;
            QlDatasetVector* made = nullptr;
            for (int j = 0; filled && j < to.GetSize(); ++j)
                if (to[j]->GetName().CompareNoCase(level.m_strName) == 0)
                    made = to[j];
            filled = made && AppendQueried(*from[i], query, *made);
        }
    if (!filled) {
        QL_LOG_NAMED(LogError, kMsgCopyRemoved, name);
        DeleteDataset(target->GetName());
        return nullptr;
    }
    if (buildIndex) {
        QlSpatialIndexInfo index(source->GetInfo()->GetIndexType());
        QlSpatialIndex::BuildSpatialIndex(target, index);
    }
    return target;
}

QlDataset* QlOrcDataSource::CopyRasterLocal(QlDatasetRaster* source, const QlString& name,
                                            QlDataCodec::CodecType codec, unsigned char buildIndex)
{
    QlDataset* created = CreateDatasetFrom(name, source, codec);
    if (!created)
        return nullptr;
    if (!created->IsRaster() || (!created->IsOpen() && !created->Open())) {
        QL_LOG_NAMED(LogError, kMsgCopyRemoved, name);
        DeleteDataset(created->GetName());
        return nullptr;
    }
    auto* target = static_cast<QlDatasetRaster*>(created);
    target->SetBounds(source->GetBounds());
    // One row of blocks of each dataset held at a time: the new row is
    // written before the next is read.
    const int rows = source->GetRowBlockCount(), cols = source->GetColBlockCount();
    bool told = false;
    for (int row = 0; row < rows; ++row) {
        // Each row read by one query (the range's ends included) where the
        // provider can; a block that did not come is fetched on its own.
        source->CacheByBlock(0, row, cols - 1, 0);
        target->CacheByBlock(0, row, cols - 1, 0);
        for (int col = 0; col < cols; ++col) {
            QlImgBlock* in = nullptr;
            QlImgBlock* out = nullptr;
            if (!source->GetBlockAt(row, col, in) || !in || !target->GetBlockAt(row, col, out) || !out) {
                QL_LOG_NAMED(LogError, kMsgCopyRemoved, name);
                source->ReleaseAllBlock();
                DeleteDataset(target->GetName());
                return nullptr;
            }
            out->Init();
            // The creation gives both the same layout; a source block of
            // another size is copied as far as both go.
            const int size = std::min(in->GetByteSize(), out->GetByteSize());
            if (in->GetByteSize() != out->GetByteSize() && !told) {
                QL_LOG_NAMED(LogWarning, kMsgBlockSizesDiffer, name);
                told = true;
            }
            if (size > 0 && in->GetBlockData() && out->GetBlockData())
                std::memcpy(out->GetBlockData(), in->GetBlockData(), static_cast<size_t>(size));
            out->SetModifiedFlag(1);
        }
        target->ReleaseAllBlock();
        source->ReleaseAllBlock();
    }
    FinishRasterCopy(source, target);
    if (buildIndex)
        target->BuildPyramid(1);
    return target;
}

QlString QlOrcDataSource::FreeLevelName(const QlString& name, int level)
{
    for (int n = 0; n < kLevelNameTries; ++n) {
        QlString candidate;
        if (n == 0)
            candidate.Format("%s_L%d", name.Cstr(), level);
        else
            candidate.Format("%s_L%d_%d", name.Cstr(), level, n);
        candidate.SetCharset(name.GetCharset());
        candidate = GetUnoccupiedDatasetName(candidate);
        if (!candidate.IsEmpty() && !NameInUse(candidate))
            return candidate;
    }
    return QlString();
}

}  // namespace Qel
