// QlDataset: the abstract dataset, one named collection of data inside a
// data source (a vector layer, a raster, a topology, a link table).
//
// The base of the vector, raster and topology datasets and, through them, of
// every provider's dataset classes. The virtual operations keep the order
// below: providers and the derived bases fill the same slots. The data source
// owns its datasets and deletes them through the virtual destructor.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "Geometry/QlDataCodec.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlDataset {
public:
    // The dataset type codes. 7 (texts), 86 and 87 (web-service rasters)
    // have no name of their own.
    enum DatasetType : int32_t {
        Tabular = 0,
        Point = 1,
        Line = 3,
        Network = 4,
        Region = 5,
        Text = 7,
        LineM = 35,
        Image = 81,
        MrSID = 82,
        Grid = 83,
        DEM = 84,
        ECW = 85,
        WMS = 86,
        WCS = 87,
        PointZ = 101,
        LineZ = 103,
        RegionZ = 105,
        PointGL = 137,
        TIN = 139,
        CAD = 149,
        LinkTable = 153,
        Topo = 154,
        TIN2 = 155
    };

    // Identifier -1, closed, not modified, no data source.
    QlDataset();
    QlDataset(const QlDataset& other);
    QlDataset& operator=(const QlDataset& other);

    // Resets nothing: the derived classes free their members.
    virtual ~QlDataset();
    virtual unsigned char Open() = 0;
    virtual void Close() = 0;
    virtual DatasetType GetType() const = 0;
    virtual QlTime GetDateLastUpdated() = 0;
    virtual QlTime GetDateCreated() = 0;
    virtual QlString GetName() = 0;
    // The store's table that holds the dataset.
    virtual QlString GetTableName() = 0;
    virtual unsigned char Rename(const QlString& name) = 0;
    virtual double GetMinZ() = 0;
    virtual void SetMinZ(double z) = 0;
    virtual double GetMaxZ() = 0;
    virtual void SetMaxZ(double z) = 0;
    virtual int GetDimension() = 0;
    virtual unsigned char IsVector() = 0;
    virtual unsigned char IsTopoDataset() = 0;
    virtual unsigned char IsRaster() = 0;
    virtual unsigned char IsLinkTable() = 0;
    virtual const QlRect2D& GetBounds() const = 0;
    virtual void SetBounds(const QlRect2D& bounds) = 0;
    virtual QlDataCodec::CodecType GetCodecType() = 0;
    virtual void SetCodecType(QlDataCodec::CodecType codec) = 0;
    virtual int GetOptions() = 0;
    virtual unsigned char SaveInfo() = 0;
    virtual unsigned char RefreshInfo() = 0;
    virtual unsigned char IsOpen() const;
    // The base answers "not supported": false, -1, an empty text.
    virtual unsigned char ComputeBounds();
    virtual int GetObjectCountDirectly();
    virtual int GetObjectCount();
    virtual int GetStoredSpace();
    virtual QlString GetDescription();
    virtual void SetDescription(const QlString& description);
    virtual unsigned char CanUpdate();
    virtual unsigned char RegisterOption(int option);
    virtual unsigned char UnRegisterOption(int option);
    virtual unsigned char HasFlag(int flag);
    virtual unsigned char HasAbility(QlEngAbility ability);
    virtual unsigned char IsSupport(QlEngAction action);
    virtual unsigned char Lock();
    virtual unsigned char Unlock();
    virtual void SetOptions(int options) = 0;

    int GetID() const { return m_nID; }
    void SetID(int id) { m_nID = id; }
    QlDataSource* GetDataSource() const { return m_pDataSource; }
    void SetDataSource(QlDataSource* dataSource) { m_pDataSource = dataSource; }
    unsigned char IsModified() const { return m_bModified; }
    void SetModifiedFlag(unsigned char modified) { m_bModified = modified; }
    // The schema of the owning data source; empty without one.
    QlString GetSchema() const;

    // The name the engine writes for a type code (metadata, logs); an empty
    // text for a code without one (7, 86, 87 and every unknown code).
    static QlString GetTypeName(DatasetType type);

protected:
    // Identifier in the data source's register (providers set it).
    int32_t m_nID;
    unsigned char m_bOpen;
    // Information changed and not saved (SaveInfo clears it).
    unsigned char m_bModified;
    // The data source that owns this dataset; not owned.
    QlDataSource* m_pDataSource;
};

}  // namespace Qel
