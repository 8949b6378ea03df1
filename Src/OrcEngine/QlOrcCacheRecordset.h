// QlOrcCacheRecordset: the recordset a vector dataset with the local-cache
// option gives for a query by library tile (0: the whole dataset). It
// walks the records of the tile's cache pair (QlOrcCacheReader) in their
// order: the position, ID, quantised bounds and geometry of each record
// come from the files, never from the database. Attribute values come
// from column caches, one requested field for every record of the tile
// fetched once and keyed by VnID (a record without a visible row reads as
// empty, as does a null value), or, for a field that cannot be cached,
// from a one-row query run again after a move. It only reads: the changes
// are the read recordset's, which refuses them.
//
// The entries of the field list are select-list expressions that the
// caller writes (a field, or "expression AS alias"): they enter the
// attribute statements as they stand. A name asked for must be one of
// them (by the field or by its alias).
//
// Made by QlOrcDatasetVector::QueryWithLibTileID, kept in the dataset's
// list; not copied. One thread uses a recordset at a time.
#pragma once

#include "Algorithm/QlRectUInt.h"
#include "Base/QlVariant.h"
#include "OrcEngine/QlOrcCacheReader.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <cstdint>
#include <unordered_map>

namespace Qel {

// One field's values for every record of the tile, in record order.
class QlColumnValues {
public:
    QlString m_strName;
    QlArray<QlVariant> m_aryValues;
};

class QlOrcCacheRecordset : public QlOrcRecordset {
public:
    // The rows a column cache fetches at a time.
    static constexpr int ColumnBatch = 8192;

    explicit QlOrcCacheRecordset(QlOrcDatasetVector* dataset);
    ~QlOrcCacheRecordset() override;

    // Opens on m_nTileID: the tile's pair built or reused by the dataset's
    // GetCacheFile and read (false, 29359, when it cannot be or does not
    // hold together); fields: the field list. True at once when open.
    unsigned char OpenCache(QlArray<QlString>& fields);

    unsigned char IsBOF() override;
    unsigned char IsEOF() override;
    // Frees what the pair held; the column caches stay.
    void Close() override;
    // False: fields are asked for by name.
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    // VnID and VnGeometry (any case) without a query; a field of the list
    // from its column cache, made at the first call; else the one-row
    // query. False, logged: closed 24186, empty 24050, no record 29495, a
    // name outside the list 24485.
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    // Moves the position by rows, clamped to -1 ... count: always false.
    unsigned char Move(int rows) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    // A position outside 0 ... count - 1 is refused (false), the position
    // kept; else whether the record there has an ID.
    unsigned char MoveTo(int position) override;
    int GetRecordCount() override;
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    int GetID() override;
    // Points from the quantised values (full precision), other kinds from
    // their record through the geometry factory (CAD by the entry's
    // geometry type). False, logged: no record 29493, a record of 8 bytes
    // or less 24389, a record outside the file or that does not decode
    // 29359 (the geometry then null), a type without cached geometry 24484.
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    // The first record of the ID; a missing one keeps the position (300,
    // 24486).
    unsigned char SeekID(int id) override;
    // The one-row query brought to the current record.
    void FlushCurrentRecord() override;
    // Empty and false.
    unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) override;
    // The current record's quantised bounds; false (24487) without one.
    virtual unsigned char GetCurrentUIntBounds(QlRectUInt& bounds);

    void SetTileID(int tile) { m_nTileID = tile; }
    int GetTileID() const { return m_nTileID; }

protected:
    // The entry at the position; false before the first, after the last,
    // or for an ID of 0.
    unsigned char LoadEntry();
    // The one-row query of the field list, described and defined.
    unsigned char PrepareFieldQuery(const QlString& sql);
    // The column cache of a field of the list; true without one for a
    // field that cannot be cached.
    unsigned char FillColumnValues(const QlString& name);

private:
    // The field-list entry that name stands for (the entry itself or its
    // alias, without case); -1 when none.
    int FieldListEntry(const QlString& name) const;
    // Record positions by ID, made once.
    const std::unordered_map<int32_t, int32_t>& Positions();

    QlArray<QlColumnValues> m_aryColumns;
    QlRect2D m_rcBounds;
    int32_t m_nCurIndex;
    QlArray<QlOCIBind> m_aryIDBind;
    int32_t m_nBindID;
    int32_t m_nFetchedID;
    QlOrcCacheReader m_Reader;
    QlOrcCacheEntry m_CurEntry;
    int32_t m_nTileID;
    int64_t m_nMemoryLimit;
    bool m_bRowQuery;
    std::unordered_map<int32_t, int32_t> m_positions;
    bool m_bPositions;

    friend class QlOrcCacheRecordsetTestAccess;
};

}  // namespace Qel
