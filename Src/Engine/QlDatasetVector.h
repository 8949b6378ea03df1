// QlDatasetVector: the abstract vector dataset, from which every provider's
// vector dataset derives.
//
// It joins the dataset interface (first base) with the field interface
// QlTable (second base): a QlTable* taken from a vector dataset deletes the
// whole dataset. It keeps the creation record (QlDatasetVectorInfo), the
// recordsets the provider's Query handed out (owned until released), the
// sub-datasets (the node dataset of a network, not owned), the table names
// and the edit histories that watch the dataset. Its bodies hold what is the
// same for every store: the names of the per-dataset index tables, the
// choice of spatial-query strategy by index kind, field-name repair, the
// reprojection of every geometry, the default tolerances and the cell
// arithmetic of the dynamic grid index. The rest is pure.
//
// The virtual operations keep the order below, after the 41 of QlDataset:
// providers fill the same slots and may add slots behind them. Copies share
// the recordsets, sub-datasets and histories: only one of them may release
// the recordsets. The destructor tells every active history that the
// dataset goes; it neither releases recordsets nor deletes sub-datasets.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "Base/QlStream.h"
#include "Base/QlString.h"
#include "Base/QlTextCodec.h"
#include "Base/QlTime.h"
#include "QlCheckConflict.h"
#include "QlDataset.h"
#include "QlDatasetVectorInfo.h"
#include "QlEngineType.h"
#include "QlMaybeItems.h"
#include "QlPostOption.h"
#include "QlRecordsets.h"
#include "QlSubDtArray.h"
#include "QlTable.h"
#include "VrEngineApi.h"

#include <cstdint>
#include <functional>

namespace Qel {

class QlGeometry;
class QlRecordset;
class QlQueryDef;
class QlLinkItem;
class QlDataHistory;
class QlSpatialIndexInfo;
class QlRefTranslator;
class QlPrjCoordSys;

class VRENGINE_API QlDatasetVector : public QlDataset, public QlTable {
public:
    // The roles a field may be marked with; 0 marks none.
    enum FieldSign : int32_t {
        SignNone = 0,
        SignNodeID = 1,
        SignFNode = 2,
        SignTNode = 3,
        SignEdgeID = 4,
        SignRouteID = 5
    };

    // Grid cells carry their level in a base added to column and row.
    static constexpr int32_t GridBaseLevel1 = 0x10000000;
    static constexpr int32_t GridBaseLevel2 = 0x30000000;
    static constexpr int32_t GridBaseLevel3 = 0x70000000;

    // The record's defaults, no recordsets, sub-datasets or histories,
    // charset 1.
    QlDatasetVector();
    QlDatasetVector(const QlDatasetVector& other);
    QlDatasetVector& operator=(const QlDatasetVector& other);

    ~QlDatasetVector() override;

    // ---- The slots of QlDataset that the base fills ------------------------
    DatasetType GetType() const override;
    QlString GetName() override;
    QlString GetTableName() override;
    double GetMinZ() override;
    // The setters below set the modified flag unless they say otherwise.
    void SetMinZ(double z) override;
    double GetMaxZ() override;
    void SetMaxZ(double z) override;
    // 0 for points (1, 101), 1 for lines (3, 4, 35, 103), 2 for regions and
    // TIN blocks (5, 105, 139), -1 for every other type.
    int GetDimension() override;
    // Every type but the link table (153).
    unsigned char IsVector() override;
    unsigned char IsTopoDataset() override;
    unsigned char IsRaster() override;
    unsigned char IsLinkTable() override;
    const QlRect2D& GetBounds() const override;
    void SetBounds(const QlRect2D& bounds) override;
    QlDataCodec::CodecType GetCodecType() override;
    // Stores the codec and saves the information at once (SaveInfo); the
    // modified flag is not set.
    void SetCodecType(QlDataCodec::CodecType codec) override;
    int GetOptions() override;
    int GetObjectCountDirectly() override;
    int GetObjectCount() override;
    QlString GetDescription() override;
    void SetDescription(const QlString& description) override;
    // Every bit of flags is set in the options.
    unsigned char HasFlag(int flags) override;
    void SetOptions(int options) override;

    // ---- The slots the vector dataset adds ----------------------------------
    // No modified flag.
    virtual void SetObjectCount(int count);
    // Refuses (24464) an option without any of the bits 1, 2 and 4; empties
    // the three lists (the candidates' geometries deleted) and asks the
    // strategy of the index kind: library tiles, R-tree, dynamic grid. Any
    // other kind answers true with the lists empty.
    virtual unsigned char SpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                       QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    // The strategies; the base has none (false).
    virtual unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    virtual unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                            QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    virtual unsigned char DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    virtual void SetFlag(int flag, unsigned char set) = 0;
    virtual unsigned char HasGeometry() = 0;
    // A recordset owned by the dataset until ReleaseRecordset or Close; null
    // on failure.
    virtual QlRecordset* Query(const QlQueryDef& queryDef) = 0;
    // Null: the base has no linked queries.
    virtual QlRecordset* Query2(QlLinkItem& link);
    virtual int GetMaxGeoSize() = 0;
    virtual unsigned char SetMaxGeoSize(int size) = 0;
    // Field lists are not mapped here: either list not empty fails (24463)
    // without calling the provider; both empty is the plain Append.
    virtual unsigned char Append(QlRecordset* source, QlArray<QlString>& sourceFields,
                                 QlArray<QlString>& targetFields, unsigned char showProgress, QlString title);
    virtual unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) = 0;
    virtual int GetRecordsetCount() = 0;
    virtual QlRecordset* GetRecordsetAt(int index) = 0;
    virtual unsigned char ReleaseRecordset(QlRecordset* recordset) = 0;
    virtual unsigned char ReleaseRecordset(int index) = 0;
    virtual unsigned char IsAvailableFieldName(const QlString& name) = 0;
    // A valid field name derived from name that no field of the dataset
    // (system fields included) has: the name repaired by the name rule,
    // then suffixed "_1", "_2", ... within 28 characters.
    virtual QlString GetUnoccupiedFieldName(const QlString& name);
    virtual QlString GetMiniatureDtName() = 0;
    virtual QlString GetFieldNameBySign(FieldSign sign) = 0;
    virtual unsigned char SetFieldSign(const QlString& field, FieldSign sign) = 0;
    // "Vn_<id>_A", "Vn_Gdx_<id>_A", "Vn_<id>_D", "Vn_<id>_C".
    virtual QlString GetDVATabName();
    virtual QlString GetDVAIndexTabName();
    virtual QlString GetDVDTabName();
    virtual QlString GetDVCTabName();
    virtual void SetCharset(QlTextCodec::Charset charset);
    virtual unsigned char ComputeRecCount() = 0;
    virtual unsigned char DeleteRecords(const int* ids, int count) = 0;
    // Data versions: the base answers false.
    virtual unsigned char RollBackVersion(int version);
    virtual unsigned char PostToMainVersion(int version, int target, QlPostOption option);
    virtual unsigned char PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts);
    virtual unsigned char PostToMainVersion(QlString version, QlPostOption option,
                                            QlArray<QlCheckConflict>& conflicts);
    // False: the base reads no R-tree leaves.
    virtual unsigned char ExtractLeafData(const QlRectUInt& bounds, const QlRectUInt& query, QlArray<int>& leaves,
                                          QlArray<int>& ids, QlArray<QlRectUInt>& rects, QlArray<int>& ids2,
                                          QlArray<QlRectUInt>& rects2, unsigned char flag, double tolerance);
    virtual unsigned char CheckOut() = 0;
    virtual unsigned char CheckIn(unsigned char keep) = 0;
    virtual unsigned char UndoCheckOut(unsigned char keep) = 0;
    virtual QlString GetIndexTableName();
    virtual QlTime GetRegistSequenceTime() = 0;
    virtual QlTime GetLUSequenceTime() = 0;
    // The stored R-tree record of a leaf (0: the trunk) into the stream; its size.
    virtual int LoadRTreeLeaf(int leaf, QlStream& stream) = 0;
    virtual unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) = 0;
    // The trunk is stored as leaf 0.
    virtual unsigned char StoreRTreeTrunk(QlStream& stream);
    // The record's default tolerances; sets the modified flag.
    virtual void SetToleranceToDefault();
    virtual QlDataset* GetTopoAdscriptionDT();
    virtual unsigned char CreateSubDataset(QlDatasetVectorInfo& info);
    virtual unsigned char DeleteSubDataset(QlString& name);
    virtual unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) = 0;
    virtual unsigned char ReBuildSpatialIndex() = 0;
    virtual unsigned char UpdateSpatialIndex() = 0;
    virtual unsigned char DropSpatialIndex() = 0;
    virtual QlRecordset* QueryWithLibTileID(int tile, QlArray<QlString>& fields, double granule) = 0;
    virtual unsigned char GetLibTileIDs(const QlRect2D& bounds, QlArray<int>& tiles) = 0;
    virtual unsigned char GetLibTileInfo(int tile, QlRect2D& bounds, int& count, int& size) = 0;
    virtual unsigned char IsSpatialIndexDirty() = 0;
    virtual int GetDirtyRecordCount() = 0;
    virtual unsigned char StatisticIndex(QlDataSource* dataSource);

    // ---- Record, names and state -------------------------------------------
    // The dataset's own record, to read and change in place.
    QlDatasetVectorInfo* GetInfo() { return &m_info; }
    // The setters of the names and of the cache folder leave the modified
    // flag alone.
    void SetTableName(const QlString& name) { m_strTableName = name; }
    void SetIndexTableName(const QlString& name) { m_strIndexTableName = name; }
    QlString GetCacheTempPath() const { return m_strCacheTempPath; }
    void SetCacheTempPath(const QlString& path) { m_strCacheTempPath = path; }
    QlTextCodec::Charset GetCharset() const { return m_nCharset; }
    QlDataset* GetParentDataset() const { return m_pParentDataset; }
    void SetParentDataset(QlDatasetVector* parent);
    QlRect2D GetIndexBounds() const { return m_info.m_indexBounds; }
    void SetIndexBounds(const QlRect2D& bounds);

    double GetToleranceExtend() const { return m_info.m_dToleranceExtend; }
    double GetToleranceDangle() const { return m_info.m_dToleranceDangle; }
    double GetToleranceNodeSnap() const { return m_info.m_dToleranceNodeSnap; }
    double GetToleranceSmallPolygon() const { return m_info.m_dToleranceSmallPolygon; }
    double GetToleranceGrain() const { return m_info.m_dToleranceGrain; }
    void SetToleranceExtend(double tolerance);
    void SetToleranceDangle(double tolerance);
    void SetToleranceNodeSnap(double tolerance);
    void SetToleranceSmallPolygon(double tolerance);
    void SetToleranceGrain(double tolerance);
    // The five tolerances 0; sets the modified flag.
    void EmptyTolerance();
    // Every tolerance strictly between -1e-10 and 1e-10.
    unsigned char IsToleranceEmpty() const;

    // The node dataset of a network (type 4) that has one; otherwise null.
    QlDatasetVector* GetChildDataset();
    const QlSubDtArray& GetSubDatasets() const { return m_subDatasets; }
    double GetCopyFactor() const { return m_dCopyFactor; }
    void SetCopyFactor(double factor) { m_dCopyFactor = factor; }
    // Null: the base has no TIN layers.
    QlDatasetVector* GetTinLayer(int row, int column);
    // ReleaseRecordset(int) for each recordset, from the last to the first.
    void ReleaseAllRecordsets();

    // The history watches the dataset: one entry per history, active, so
    // that the destructor tells it. Registering a history again makes its
    // entry active again. A null history is not registered.
    void RegisterToDataset(QlDataHistory* history);
    // The history's entry stays, inactive: the history is not told.
    void UnRegisterFromDataset(QlDataHistory* history);

    // Reproject every geometry of the dataset and of a network's node
    // dataset in place: through a translator (whose target system must not
    // be planar), from geographic coordinates into a projected system, or
    // from a projected system back (null: nothing to do, true). The dataset
    // is opened for the walk and left as open or closed as it was; then its
    // bounds are computed again and its spatial index is rebuilt. False,
    // logged, for an unsuitable system (29312), a dataset that cannot be
    // opened (24155) or has no geometry (29730, left open), a query that
    // gives no recordset (29750) and a record that cannot be updated
    // (29013, the walk goes on). The dataset's coordinate-system
    // description is the caller's to change.
    unsigned char PJConvert(QlRefTranslator* translator);
    unsigned char PJForward(QlPrjCoordSys* prj);
    unsigned char PJInverse(QlPrjCoordSys* prj);

protected:
    // For a provider's Query: true when the dataset is open or Open opens it
    // now; otherwise "dataset not open" naming it is logged (39500), false.
    unsigned char OpenForQuery();
    // Rectangles of cells of one level of the dynamic grid; false for a
    // level outside 1 to 3 (24465) or no cells (24466).
    virtual unsigned char GetGridBounds(int& level, QlArray<QlPoint>& cells, QlArray<QlRect2D>& bounds);
    // Moves cells to the end of sorted, each touching the one moved before
    // (a column or a row one apart), the first from the front of cells when
    // sorted is empty; cells that touch none stay. When the front of cells
    // equals the first sorted cell, it is appended once more and cells are
    // emptied. Always true; a call with no cells logs 18009.
    virtual unsigned char GridMaybeSort(QlArray<QlPoint>& cells, QlArray<QlPoint>& sorted);

    // One edit history watching the dataset.
    struct HistoryEntry {
        QlDataHistory* history;
        unsigned char active;
    };

    // The largest stored geometry in bytes; providers keep it.
    int32_t m_nMaxGeoSize;
    // Set by the data source's copy operations on the dataset they filled.
    double m_dCopyFactor;
    QlSubDtArray m_subDatasets;
    QlDatasetVectorInfo m_info;
    QlRecordsets m_recordsets;
    QlString m_strCacheTempPath;
    QlTextCodec::Charset m_nCharset;
    // Not owned.
    QlDataset* m_pParentDataset;
    QlString m_strTableName;
    QlString m_strIndexTableName;
    QlArray<HistoryEntry> m_histories;

public:
    // The identifiers (ascending) and stored bounds of the records with a
    // geometry whose bounds meet the window (contact included), from what
    // the provider keeps in memory, no record read; in place of what the
    // arrays held. False, the arrays emptied, when the provider keeps no
    // such bounds (the base) or cannot read them.
    virtual unsigned char GetRecordBounds(const QlRect2D& window, QlArray<int>& ids, QlArray<QlRect2D>& bounds);

private:
    // The walk of the reprojection over one dataset: false when its query
    // gives no recordset or an update fails.
    static bool ConvertGeometries(QlDatasetVector& dataset, const std::function<void(QlGeometry&)>& convert);
    unsigned char Reproject(const std::function<void(QlGeometry&)>& convert);
};

}  // namespace Qel
