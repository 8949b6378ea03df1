// QlDatasetTopo: the abstract topology dataset, a named group of vector
// datasets of one data source that are validated together against rules.
//
// It keeps the members ordered by dataset type (points, lines, regions),
// the rules in the order added, and the error datasets the provider fills:
// 0 point errors, 1 line errors, 2 region errors, 3 dirty areas. None of
// the datasets is owned: they belong to their data source. The base tests
// rules on the dataset types and keeps the dirty area, one region record of
// the dirty-area dataset. The providers store the lists in their tables and
// fill the pure slots (Open, Close, the dates, GetName, Rename, GetOptions,
// SaveInfo, RefreshInfo, SetOptions).
//
// The virtual operations keep the order below, after the 41 of QlDataset.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlDataset.h"
#include "QlSubDtArray.h"
#include "QlTopoDTPricision.h"
#include "QlTopoRule.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class QlDatasetVector;
class QlFieldInfos;
class QlGeoRegion;

class VRENGINE_API QlDatasetTopo : public QlDataset {
public:
    using TopoRuleMode = QlTopoRuleMode;

    // Empty lists and name, empty bounds.
    QlDatasetTopo();
    QlDatasetTopo(const QlDatasetTopo& other);
    QlDatasetTopo& operator=(const QlDatasetTopo& other);
    // Empties the lists; deletes no dataset.
    ~QlDatasetTopo() override;

    // ---- The slots of QlDataset that the base fills ------------------------
    // 154.
    DatasetType GetType() const override;
    QlString GetTableName() override;
    // 0; the setters do nothing.
    double GetMinZ() override;
    void SetMinZ(double z) override;
    double GetMaxZ() override;
    void SetMaxZ(double z) override;
    int GetDimension() override;
    unsigned char IsVector() override;
    unsigned char IsTopoDataset() override;
    unsigned char IsRaster() override;
    unsigned char IsLinkTable() override;
    const QlRect2D& GetBounds() const override;
    void SetBounds(const QlRect2D& bounds) override;
    QlDataCodec::CodecType GetCodecType() override;
    void SetCodecType(QlDataCodec::CodecType codec) override;

    // ---- The slots the topology dataset adds --------------------------------
    // Refuses a tabular dataset or link table (29851) and a dataset of
    // another data source (29566), then AddSubDataset.
    virtual unsigned char AddDataset(QlDatasetVector* dataset, int precision);
    // A rule of one member dataset; refuses a null dataset (29312), one
    // that is no member (29575), a rule that exists (29427, level 200) and a
    // kind or dataset type the kind does not accept (30162).
    virtual unsigned char AddRule(QlDatasetVector* dataset, TopoRuleMode mode);
    // A rule between two member datasets; the same checks (29057 for a
    // rule that exists); the same dataset twice is refused without a record.
    virtual unsigned char AddRule(QlDatasetVector* first, QlDatasetVector* second, TopoRuleMode mode);
    // False: the base deletes no rule.
    virtual unsigned char DeleteRule(TopoRuleMode mode, const QlString& dataset, const QlString& checkDataset);
    // A copy of the members; the dataset is opened when it is not (29577
    // when it cannot be).
    virtual unsigned char GetAllRelation(QlArray<QlTopoDTPricision>& relations);
    // A copy of the rules; false without a record when it cannot be opened.
    virtual unsigned char GetAllRules(QlArray<QlTopoRule>& rules);
    // Entries 0 to 2 of the error datasets, null when missing.
    virtual QlDatasetVector* GetPointErrorDataset();
    virtual QlDatasetVector* GetLineErrorDataset();
    virtual QlDatasetVector* GetRegionErrorDataset();
    // Entry 3 when the list has four entries, else null.
    virtual QlDatasetVector* GetDirtyAreaDataset();

    // The fields of an error dataset, 32-bit integers in this order:
    // VnObjectID, VnObjectID2, VnDatasetID, VnCheckDatasetID, VnException,
    // VnRuleType.
    static QlFieldInfos GetErrorFieldInfos();

    double GetInterval() const { return m_dInterval; }
    void SetInterval(double interval) { m_dInterval = interval; }
    // The region of the dirty-area dataset's first record, a new object the
    // caller owns; null without a dirty-area dataset, when it cannot be
    // opened or queried (29933, 29750, logged), when it is empty, or when
    // the record holds no region (30166, logged). The dataset is left open
    // or closed as it was.
    QlGeoRegion* GetDirtyArea();
    // Adds the region to the dirty area: the first record of the dirty-area
    // dataset becomes its union with the region, or an empty dataset gets
    // one record holding the region; the region stays the caller's. True
    // with nothing done when there is no dirty-area dataset. False, logged,
    // for a null region (29312), a dirty-area dataset that is no region
    // dataset (30166), cannot be opened (24155) or queried (29750), a
    // stored geometry that is no region or cannot be united (30166) and a
    // write that fails (29013). The dataset is left open or closed as it
    // was.
    unsigned char SaveDirtyRegion(QlGeoRegion* region);

protected:
    // Adds a member before the first member whose type is at least its own;
    // refuses a dataset that is a member already (30123).
    virtual unsigned char AddSubDataset(QlTopoDTPricision relation);

    // The error datasets: 0 points, 1 lines, 2 regions, 3 dirty areas;
    // filled by the provider, not owned.
    QlSubDtArray m_errorDatasets;
    QlArray<QlTopoDTPricision> m_relations;
    QlArray<QlTopoRule> m_rules;
    // Kept by the provider.
    QlString m_strName;
    int32_t m_nReserved;
    QlRect2D m_bounds;
    double m_dInterval;

private:
    bool IsMember(const QlDatasetVector* dataset) const;
    bool HasRule(const QlDatasetVector* first, const QlDatasetVector* second, TopoRuleMode mode) const;
    // The error dataset at the index, or null.
    QlDatasetVector* ErrorDataset(int index) const;
};

}  // namespace Qel
