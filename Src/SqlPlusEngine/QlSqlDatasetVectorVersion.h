// QlSqlDatasetVectorVersion: the data-version work of one SQL Server vector
// dataset, made on the dataset for one call. Its tables, named from the
// dataset identifier: the record table "Vn_%d_A" (the dataset's columns and
// VnVersionID: the records a version added or changed, whole), the edit
// table "Vn_%d_D" (the base records a version changed, state 2, or deleted,
// state 3, with the time of the first edit) and the posted table "Vn_%d_C"
// (the records posted to the main version, with the version and the time
// of the post); VnExtInfo holds each version's count change and bounds.
//
// A conflict of version v is a record v edited before another version's
// edit of it was posted (its edit time before the post's). Times are the
// server's clock at the statement to the microsecond (SQL Server stores
// made before keep their minute columns). Kinds: posted changed / v changed
// 1, changed / deleted 2, deleted / changed 3, deleted / deleted 4.
//
// A post runs in one transaction (within the data source's when it has
// begun one) under a lock of the dataset's register row: the conflict
// check and the post of one dataset never interleave with another's. Each
// statement is checked; a failure rolls the post back and answers false.
// Posting options: 1 list the conflicts and post nothing; 2 post, the main
// version keeps the conflicting records; 4 (regions) post, the geometries
// of records both changed united into the version's record, a base record
// the version deleted but the main version changed kept; any other value
// post, the version wins. Every post appends the conflicts it met to the
// list.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlCheckConflict.h"
#include "Engine/QlPostOption.h"

#include <string>
#include <vector>

namespace Qel {

class QlSqlDatasetVector;
class QlODBCConnection;

class QlSqlDatasetVectorVersion {
public:
    QlSqlDatasetVectorVersion() = default;
    explicit QlSqlDatasetVectorVersion(QlSqlDatasetVector* dataset) : m_pDataset(dataset) {}
    QlSqlDatasetVectorVersion(const QlSqlDatasetVectorVersion&) = default;
    QlSqlDatasetVectorVersion& operator=(const QlSqlDatasetVectorVersion&) = default;
    virtual ~QlSqlDatasetVectorVersion() { m_pDataset = nullptr; }

    // The three tables (with indexes on version and record) and a VnExtInfo
    // row per version; false (30041 without a dataset, 29055 for a failing
    // statement) with the tables made so far dropped again.
    bool RegisterOption(int option);
    // Drops the tables and the VnExtInfo rows; false when one fails (29055).
    bool UnRegisterOption(int option);
    // The version's rows of the record and edit tables.
    bool U_DeleteVersion(int version);
    // The same, and the version's VnExtInfo row back to no change and the
    // main bounds; refused without a dataset (30041), without the version
    // option (24326) or for a version not above 0 (24325).
    bool RollBackVersion(int version);
    bool U_CheckConflict(int version);
    // Appended in record order; false on a failing statement (29546).
    bool U_ExtractConflicts(int version, QlArray<QlCheckConflict>& conflicts);
    // Refused (24325): no dataset, a version not above 0 or not in
    // VnVersions; the dataset without the version option (24326); option 4
    // on a dataset that is not of regions (29725).
    bool PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts);
    bool PostToMainVersion(QlString version, QlPostOption option, QlArray<QlCheckConflict>& conflicts);
    bool PostToMainVersion(int, int, QlPostOption) { return false; }
    // The VnExtInfo row of the version (every version for 0) where missing,
    // with the dataset's stored bounds.
    bool U_FillExtInfos(int version);

private:
    // The post's steps, inside its transaction.
    bool PostLast(int version);
    bool PostPrev(int version);
    bool PostUnion(int version, const QlArray<QlCheckConflict>& conflicts);
    bool UnionConflict(int version, const QlCheckConflict& conflict);
    // The version's records into the dataset table (the main version's
    // rows of them updated, the others inserted) and the index; rows
    // receives how many were inserted, copied how many the version held.
    bool CopyDataByVersion(int version, long long& rows, long long& copied);
    // The index entries of the main records the version edited.
    bool PostDisposeIndex(int version);
    // The index entries of the records that a query (one bound version)
    // gives as VnID and bounds (or geometry), added (mode 1) or removed (16).
    bool TellIndex(const std::string& sql, int version, int mode);
    bool Posts(int version, int option, QlArray<QlCheckConflict>& conflicts);

    QlODBCConnection* Connection() const;
    std::string Table() const;
    std::string RecordTable() const;
    std::string EditTable() const;
    std::string PostedTable() const;
    // The statement (the version bound), false and logId on a failure.
    bool RunVersion(const std::string& sql, int version, int logId, long long* rows = nullptr);

    // Statements each binding the version once, sent as one where the
    // server can; false and logId on a failure.
    bool RunVersionTogether(const std::vector<std::string>& statements, int version, int logId);
    // Whether the post's index upkeep may write the register row.
    bool Indexed() const;

    QlSqlDatasetVector* m_pDataset = nullptr;
    // The register row as the post's lock read it (left, top, right,
    // bottom, count), and as the post wrote it.
    double m_register[5] = {};
    bool m_posted = false;
};

}  // namespace Qel
