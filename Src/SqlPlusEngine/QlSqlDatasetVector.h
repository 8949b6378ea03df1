// QlSqlDatasetVector: a vector dataset of a SQL Server store: its table
// (named after the dataset, one text per dataset type), the "vn_idx_" leaf
// table of the types with geometry, its VnRegister row, its VnMaxIDs
// counter and the VnFieldInfo rows of its fields. The data source makes one
// object per dataset and calls Create for a new one, Open for a stored one.
//
// Names enter statements only when the name rule accepts them and the
// server reads no keyword in them; values are bound parameters; a field's
// default enters its DDL only as a literal of the field's type.
#pragma once

#include "Engine/QlQueryDef.h"
#include "ODBCEngine/QlODBCDatasetVector.h"

#include <string>

namespace Qel {

class QlSqlDatasource;

// One VnRegister row as the register readers bind it; a NULL column holds
// the reader's default.
struct QlSqlRegisterRow {
    int id = 0;
    std::string name, table, indexTable, isSub, description;
    bool descriptionNull = true;
    int type = 0;
    int recordCount = 0;
    int indexLevel = 0;
    double left = 0, right = 0, top = 0, bottom = 0, minZ = 0, maxZ = 0;
    int options = 0;
    int indexType = 1;
    double indexLeft = 0, indexRight = 0, indexTop = 0, indexBottom = 0;
    double dangle = 0, fuzzy = 0, grain = 0, nodeSnap = 0, smallPolygon = 0;
    int maxGeometrySize = 256;
    int onceFetchCount = 4096;
    int optimizeCount = 100000;
    double optimizeRatio = 0.6;
    int codec = 0;
    int parentID = 0;
    int dynamicIndex = 1;
    double tinTolerance = 0;
};

class QlSqlDatasetVector : public QlODBCDatasetVector {
public:
    QlSqlDatasetVector();
    explicit QlSqlDatasetVector(QlDataSource* source);
    // Deletes the sub-datasets (a network's node dataset, TIN layers).
    ~QlSqlDatasetVector() override;

    // Reads the fields when none are held (29528 when that fails: closed),
    // the cache folder from "CacheFileLocation" (else the temporary
    // folder), the fetch count (20 MB over the largest geometry, at most
    // 8192) and the charset from the options. An open dataset: true at once.
    unsigned char Open() override;
    QlTime GetDateLastUpdated() override;

    // The table, the leaf table where the type has one, the register row
    // (bounds and TIN tolerance as doubles), the counter row and the system
    // fields; a network also its "_Node" point dataset and the signs 2, 3, 4
    // and 1. False for a name the server or another dataset has (11022),
    // a type without a table (29103) and a failing statement (29594, 29803).
    // The identifier is drawn from the store's counter row 0.
    unsigned char Create(const QlString& name, QlDataset* parent, const QlDatasetVectorInfo& info);

    // The next record identifier (1, 2, 3, ...), 0 on a failure (29806).
    int GetNewID() override;
    int GetNewIDCounter() const override { return m_nID; }

    // A recordset of the definition, kept in the dataset's list until
    // released or closed; null when the dataset is closed (24180) or the
    // creation fails. A sort ("ORDER BY") makes the cursor static, a
    // group-by ("GROUP BY") static without geometry. A dynamic cursor (the
    // default) is an edit recordset, every other the read cursor. A static
    // query of geometry without group-by on a dataset of flag 16 gives null.
    QlRecordset* Query(const QlQueryDef& def) override;
    // The linked side of a link item (null when closed, 24180).
    QlRecordset* Query2(QlLinkItem& link) override;
    // A bounds query of the rectangle (null for an empty one, 24259) and an
    // ID query of count identifiers in their order (null below 1, 29628);
    // the mode is not used.
    virtual QlRecordset* QueryWithBounds(const QlRect2D& bounds, QlQueryDef::QueryOption option,
                                         QlQueryDef::QueryMode mode);
    virtual QlRecordset* QueryWithIDs(int* ids, int count, QlQueryDef::QueryOption option,
                                      QlQueryDef::QueryMode mode);
    // Every record of the source added in batches (the column arrays of
    // the connection's bulk add), with identifiers reserved as one range,
    // the columns its geometry derives, dynamic-grid rows and one library
    // tile of them all (named title, else after the source dataset), then
    // the register's count, extent and largest geometry. True for an empty
    // source (11022); false for a closed or read-only dataset (24180,
    // 29331), no source (11000), a source without geometry (24179) or of
    // another type (24408; a CAD dataset takes any, a line dataset a
    // network), a type without a column table (29103), a row wider than a
    // batch and a failing statement (29808; rows already added stay).
    using QlDatasetVector::Append;
    unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) override;
    QlRecordset* QueryWithLibTileID(int, QlArray<QlString>&, double) override { return nullptr; }
    using QlODBCDatasetVector::GetLibTileIDs;
    unsigned char GetLibTileIDs(const QlRect2D&, QlArray<int>&) override { return false; }
    unsigned char GetLibTileInfo(int, QlRect2D&, int&, int&) override { return false; }
    // A post into another version is not offered: false.
    unsigned char PostToMainVersion(int version, int target, QlPostOption option) override;

    // ---- Data versions (QlSqlDatasetVectorVersion) ----------------------------
    // With 0x40000: the version tables made (an option already set whose
    // tables are there: true at once), then the option stored; false
    // (29756) when either fails, nothing left made. Other options: the
    // ODBC dataset's.
    unsigned char RegisterOption(int option) override;
    // With 0x40000: the option cleared, then the tables dropped (29319).
    unsigned char UnRegisterOption(int option) override;
    bool HasVersionTables();
    // The count and bounds of the version (above 0) or of the main version.
    void U_RefreshExtInfo(int version);
    bool U_DeleteVersion(int version);
    unsigned char RollBackVersion(int version) override;
    unsigned char PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts) override;
    unsigned char PostToMainVersion(QlString version, QlPostOption option,
                                    QlArray<QlCheckConflict>& conflicts) override;
    bool U_CheckConflict(int version);
    bool U_ExtractConflicts(int version, QlArray<QlCheckConflict>& conflicts);
    // The topology dataset of the store that holds this one, or null.
    QlDataset* GetTopoAdscriptionDT() override;

    // A child under this dataset: any on a TIN2 (kept in the order of the
    // children's TIN tolerances), else only one without a TIN tolerance or
    // under library tiles (30156).
    unsigned char CreateSubDataset(QlDatasetVectorInfo& info) override;
    // Only on a TIN2 or under library tiles (30156); false for a name no
    // child has.
    unsigned char DeleteSubDataset(QlString& name) override;

    // Fills a closed object from its register row: the current form also
    // reads the TIN tolerance and chooses the index kind (4 with library
    // tiles, a stored 4 without them as none, 5 with a dynamic index); the
    // older form takes the stored kind. Negative counts and sizes read as
    // 0, a once-fetch count is cut to 20 MB of the largest geometry. The
    // modified flag is clear afterwards.
    void LoadRegisterRow(const QlSqlRegisterRow& row, bool currentForm);
    // Takes a child read from the register: as the only sub-dataset (a
    // library-tile layer), or in the order of the children's TIN tolerances.
    void AdoptSubDataset(QlSqlDatasetVector* child, bool only);

    // ---- Fields ---------------------------------------------------------------
    // The table's columns through the catalogue with the captions and
    // formats of VnFieldInfo; columns of unknown types are left out.
    unsigned char QueryFieldInfos() override;
    // False for a name the rule refuses or a keyword (29389), a type
    // without a column type (24161), a default that is no literal of the
    // type and a failing statement (29763; VnID and VnUserID that exist
    // count as made).
    unsigned char CreateField(const QlFieldInfo& field) override;
    unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int) override;
    // False when the dataset is not open (24180) or a field failed (24161,
    // the others are still made).
    unsigned char CreateFields(const QlFieldInfos& fields) override;
    // Refuses the system's own fields and names that are no field names
    // (29389); the column's default constraint goes first where the server
    // keeps one. False on a failing statement (29254).
    unsigned char DeleteField(const QlString& name) override;
    unsigned char DeleteField(int index) override;
    QlString GetFieldNameBySign(FieldSign sign) override;
    // The sign moves to the field (a VnFieldInfo row made when it has none);
    // false when a statement fails (30050) or the sign has no text.
    unsigned char SetFieldSign(const QlString& name, FieldSign sign) override;

    // The text of a dataset type's table for SQL Server; empty for a type
    // that cannot be made. A point dataset under a network has VnNodeID.
    static std::string TableText(int type, bool underNetwork);
    // A type that has a leaf table.
    static bool HasIndexTable(int type);
    // A boolean column's stored default as a field's: "TRUE" for 1 or true
    // inside any parentheses, "FALSE" otherwise.
    static std::string BooleanDefault(const std::string& stored);

private:
    QlSqlDatasource* Source() const;
    // The TIN tolerance of the creation record.
    static double TinTolerance(const QlDatasetVectorInfo& info) { return info.m_dTinTolerance; }
    bool RegisterSystemFields(bool underNetwork);
    int DrawDatasetID();
};

}  // namespace Qel
