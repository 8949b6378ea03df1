// QlRecordset: the abstract cursor over the records of a vector dataset.
//
// Adds to the table cursor what vector data needs: the geometry of each
// record, editing (Edit or AddNew, the SetFieldValue family, SetGeometry,
// Update), record identifiers, check-in and check-out, bounds. Every
// provider's recordset derives from it. A vector dataset's Query makes one,
// keeps it in its list and deletes it in ReleaseRecordset or Close: clients
// never delete a recordset themselves. Geometries handed out belong to the
// caller.
//
// The virtual operations keep the order below, after those of
// QlTableRecordset: providers fill the same slots and may add slots behind
// them.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "Geometry/QlGeometry.h"
#include "QlEngineType.h"
#include "QlQueryDef.h"
#include "QlTableRecordset.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlRecordset : public QlTableRecordset {
public:
    // The editing state a provider keeps; providers may keep states of their
    // own in it.
    enum EditMode : int32_t {
        EditNone = 0,
        EditInProgress = 1,     // Edit: the current record's attributes
        EditAdding = 2,         // AddNew: a new record
        EditGeometryPending = 3 // Edit, then SetGeometry
    };

    // No dataset, no editing, a default query definition.
    QlRecordset();
    QlRecordset(const QlRecordset& other);
    QlRecordset& operator=(const QlRecordset& other);

    ~QlRecordset() override;
    // IsBOF() && IsEOF().
    unsigned char IsEmpty() override;
    virtual unsigned char DeleteAll() = 0;
    virtual QlVariant Statistic(const QlString& field, QlStatisticMode mode) = 0;
    virtual unsigned char Refresh() = 0;
    virtual unsigned char CopyField(const QlString& source, const QlString& destination) = 0;
    // The identifier of the current record.
    virtual int GetID() = 0;
    virtual unsigned char GetGeometryDirect(QlGeometry*& geometry) = 0;
    // The current record's geometry as a new object owned by the caller; a
    // geometry object the caller passes in is filled or replaced.
    virtual unsigned char GetGeometry(QlGeometry*& geometry) = 0;
    virtual unsigned char SetGeometry(QlGeometry& geometry) = 0;
    virtual unsigned char SeekID(int id) = 0;
    // Writes the edited or new record: its identifier, or -1. The record is
    // not durable until the data source's SaveInfo or Close.
    virtual int Update() = 0;
    virtual unsigned char CancelUpdate() = 0;
    virtual unsigned char Edit() = 0;
    // Starts a new record with the geometry (the caller keeps it); the
    // meaning of the flag is the provider's.
    virtual int AddNew(QlGeometry* geometry, unsigned char flag) = 0;
    virtual unsigned char Delete() = 0;
    virtual void FlushCurrentRecord() = 0;
    virtual unsigned char CanTransact() = 0;
    virtual unsigned char CanUpdate() = 0;
    virtual unsigned char CanAppend() = 0;
    virtual unsigned char IsSupport(QlEngAction action) = 0;
    virtual unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) = 0;
    // False: the base has no grid bounds.
    virtual unsigned char GetUIntRectBounds(QlRectUInt& bounds);
    virtual unsigned char Lock() = 0;
    virtual unsigned char UnLock() = 0;
    virtual QlString GetRecordCheckedBy() = 0;
    virtual unsigned char UndoCheckOutCurrent(unsigned char keep) = 0;
    virtual unsigned char CheckInCurrent(unsigned char keep) = 0;
    virtual unsigned char CheckOutCurrent() = 0;
    virtual unsigned char UndoCheckOut(unsigned char keep) = 0;
    virtual unsigned char CheckIn(unsigned char keep) = 0;
    virtual unsigned char CheckOut() = 0;

    QlDatasetVector* GetDataset() const { return m_pDataset; }
    EditMode GetEditMode() const { return m_nEditMode; }
    void SetQueryDef(const QlQueryDef& queryDef);
    void GetQueryDef(QlQueryDef& queryDef) const;
    QlQueryDef::QueryOption GetOptions() const { return m_queryDef.m_nOptions; }
    // The geometry bit (1) of the options.
    unsigned char HasGeometry() const;
    // The attribute bit (2) of the options.
    unsigned char HasDBInfo() const;

    // The bounding rectangle of the current record's geometry, read through
    // GetGeometry; false, bounds unchanged, when the record has none. The
    // two heights are not touched.
    unsigned char GetGeometryBounds(QlRect2D& bounds, double& minZ, double& maxZ);
    // Whether the dataset may store a geometry of the type: tabular (0) and
    // CAD (149) datasets take any, networks (4) lines, TIN2 (155) TIN blocks,
    // every other dataset the geometry type of its own number. False
    // without a dataset.
    unsigned char IsGeometryTypeValid(QlGeometry::Type& type);
    // Whether the geometry may be written into the dataset: its type passes
    // IsGeometryTypeValid, it is valid (IsValid) and every coordinate of it
    // (bounds and vertices) is a finite number. A refusal is logged
    // (400, 29553). Providers call it before they store a geometry.
    unsigned char IsGeometryStorable(const QlGeometry& geometry);
    // The current record's attribute values as a GML feature member for the
    // versions 310 and 311 (an empty text for any other): one element per
    // field, named by the field and holding the value's text; byte,
    // currency, binary and blob fields (2, 5, 9, 128, 129) are left out, and
    // so is a field whose definition or value cannot be read. A field name
    // that no XML element may carry is written with each character outside
    // XML names (ASCII letters, digits, "_", "-", "." and the bytes from
    // 0x80) as "_", and with a "_" in front when it does not begin like a
    // name (empty, a digit, "-" or "."). The geometry is not written; the
    // cursor does not move. The second argument is not used.
    QlString ToXML(QlGeometry::GMLVersionType version, int indent);
    // Records are not read from XML: false, nothing changed.
    unsigned char FromXML(const QlString& xml, QlGeometry::GMLVersionType version);

protected:
    // The vector dataset that made this recordset; not owned.
    QlDatasetVector* m_pDataset;
    EditMode m_nEditMode;
    // The query that produced the recordset.
    QlQueryDef m_queryDef;
};

}  // namespace Qel
