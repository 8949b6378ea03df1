// QlHixDataSource: a Hix image-tile file opened read-only (HixFormat.h).
// The dataset of tier 0 stands in the dataset list; each further tier that
// has at least two tiles is one of its pyramid datasets, until the first one
// that has fewer. Every tier reads its tiles through the one file with
// positioned reads. Nothing in the file is ever changed.
//
// Open trusts nothing of the file: a header, tier or tile index that is cut
// short, out of the file, of sizes that do not agree or that cannot be held
// makes Open answer false with nothing held.
#pragma once

#include "Base/QlColorset.h"
#include "Engine/QlDataSource.h"
#include "HixFormat.h"
#include "HixPlatform.h"

#include <vector>

namespace Qel {

class QlHixDatasetRaster;

class QlHixDataSource : public QlDataSource {
public:
    QlHixDataSource();
    ~QlHixDataSource() override;

    unsigned char Create() override { return 0; }
    unsigned char Open() override;
    unsigned char IsConnected() override { return m_bOpen; }
    unsigned char Connect() override { return 0; }
    void Close() override;
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    // When modified, writes the coordinate system into the XML side file in
    // its bare form (QlHixSideFile.h), replacing the file whole; the only
    // write of the provider. False keeps the modified flag and the old file.
    unsigned char SaveInfo() override;
    unsigned char ChangePassword(const QlString&) override { return 0; }
    unsigned char DeleteDataset(const QlString&) override { return 0; }
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo&) override { return nullptr; }
    QlDatasetTopo* CreateDatasetTopo(QlString) override { return nullptr; }
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo&) override { return nullptr; }
    QlMetadata* GetMetaData() override { return nullptr; }

    // Reads the XML side file or, without one, the PRJ side file into the
    // coordinate system; false, system unchanged, when the side file present
    // does not load, and when there is none. A PRJ load marks the data source
    // modified (SaveInfo then turns it into an XML side file); an XML load
    // does not, its file holding what SaveInfo would write.
    bool OpenPrjFile();

    // For the tier datasets.
    const HixFile& File() const { return m_file; }
    const QlColorset& Palette() const { return m_palette; }
    const HixHeader& Header() const { return m_header; }

    // The largest tile record a tile of byteSize bytes may have.
    static int64_t MaxTileRecord(int byteSize) { return 2 * static_cast<int64_t>(byteSize) + 4096; }

private:
    // Everything Open needs; false on the first thing that does not hold.
    bool Load();
    bool LoadColorTable();
    // The tier's header at offset; false when it lies outside the file.
    bool ReadTierHeader(int64_t offset, HixTierHeader& header);
    // The tier's locator and unpacked index.
    bool LoadIndex(HixTier& tier);
    // A dataset of the tier, checked by the raster base.
    QlHixDatasetRaster* MakeDataset(HixTier& tier, int id, const QlString& name, int options);

    HixHeader m_header{};
    std::vector<HixTier> m_tiers;
    HixFile m_file;
    QlColorset m_palette;
};

}  // namespace Qel
