// QlDataPool: the store of the edit history.
//
// A data source of engine type 30 in the temporary folder holds three fixed
// tables, all point datasets:
//   "EventTable"  one record per sub-event: "EventOrdID", "SubEventID",
//                 "EventID" (-1 while the event is open), "EventAction",
//                 "ObjTbID", "EventNote"
//   "ObjInf"      one record per object table: "DatasetHandle" (decimal
//                 text), "ObjTbName", "ObjTbID", "ObjTbRef"
//   "EventInfo"   one record per event table: "EventTbName", "EvtTbID"
// and one object table "VnObj<n>" per edited vector dataset, made from that
// dataset's type, fields and codec plus "ObjectID", "EvtTbID",
// "SubEventID", "EventID" and "ObjOperator". Integer fields are 32-bit.
//
// A dataset's handle is a number that no other dataset object of the
// process ever gets; the store maps handles to the datasets it was given
// and forgets one at ReleaseObjTable, so a handle read back from the store
// names a dataset only while that dataset lives. Texts never become
// pointers.
//
// The store keeps nothing between runs: DestoryDatabase and the destructor
// close and delete the data source and delete the file that the store made.
// It logs nothing of its own.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

#include <cstdint>
#include <map>

namespace Qel {

class QlDataHistory;

class VRENGINE_API QlDataPool {
public:
    // Table kinds of GetTbType.
    enum TableKind : int32_t { NoAnswer = -1, Neither = 0, EventKind = 1, ObjectKind = 2 };

    // Limits 10000 events and 1000 records per object table, no data source.
    QlDataPool();
    QlDataPool(const QlDataPool&) = delete;
    QlDataPool& operator=(const QlDataPool&) = delete;
    virtual ~QlDataPool();

    // Creates the data source and its three tables unless it exists. The
    // file is the temporary folder followed by the name, or by "vn" and the
    // processor clock for an empty name; a path that exists already moves
    // on to the same path followed by 0, 1, ... 999. False when no provider
    // of engine type 30 is loaded, every path is taken or a table cannot be
    // made (then nothing is kept and only the file the store made goes).
    bool CreateDatabase(QlString name);
    void DestoryDatabase();

    // Set the limit when the value is above 0; the limit in force.
    int SetMaxEventCount(int count);
    int SetMaxEventSize(int size);
    int GetMaxEventCount() const { return m_nMaxEventCount; }
    int GetMaxEventSize() const { return m_nMaxEventSize; }

    // Null without a data source or when the table is gone.
    QlDatasetVector* GetEventInfoDv();
    QlDatasetVector* GetObjInfoDv();

    // 1 the event table, 2 an object table (id its "ObjTbID"), 0 neither
    // (id -1); -1 for an empty name (id unchanged) or without a data source.
    int GetTbType(QlString name, int& id);
    // Kind 1 gives "EventTable" whatever the identifier; kind 2 the object
    // table registered under the identifier.
    bool GetTbNameFromID(QlString& name, int kind, const int& id);
    bool GetObjTbNameFromDatasetHandle(const long long& handle, QlString& name);
    // False also when the stored handle is no decimal number.
    bool GetDatasetHandleFromObjTbName(const QlString& name, long long& handle);
    // Makes and registers the dataset's object table; true when it has one.
    bool CreateObjectTableFromDataset(QlDatasetVector* dataset);
    // Drops the dataset's object table and its registration.
    bool ReleaseObjTable(QlDataset* dataset);
    // The table's record count; -1 when it is missing or cannot be counted.
    int GetTbSize(QlString name);
    // Empties the event table and drops the object tables that it names.
    bool ClearEvtTable(QlString name);
    // Drops the event table and its "EventInfo" record.
    bool DeleteEventTable(QlString name);

    // ---- Handles ------------------------------------------------------------------------------
    // The dataset's handle, given on first use; 0 for null.
    long long GetDatasetHandle(QlDatasetVector* dataset);
    // The handle the dataset has, or 0.
    long long FindDatasetHandle(const QlDataset* dataset) const;
    // The dataset's handle goes: the dataset is being destroyed.
    void ForgetDataset(const QlDataset* dataset);
    // The live dataset of a handle, or null.
    QlDatasetVector* GetDatasetFromHandle(long long handle) const;
    // Every dataset that has a handle, in handle order.
    QlArray<QlDatasetVector*> GetHandledDatasets() const;

    // ---- Histories sharing the store -------------------------------------------------------
    void AddHistory(QlDataHistory* history);
    void RemoveHistory(QlDataHistory* history);
    const QlArray<QlDataHistory*>& GetHistories() const { return m_histories; }

    QlDataSource* GetDataSource() const { return m_pDataSource; }
    // The file of the data source; empty until the store is created.
    const QlString& GetStorePath() const { return m_strStorePath; }

private:
    bool CreateTables();

    QlString m_strStorePath;
    int32_t m_nNextObjTable;
    int32_t m_nMaxEventCount;
    int32_t m_nMaxEventSize;
    QlDataSource* m_pDataSource;
    std::map<long long, QlDatasetVector*> m_handles;
    QlArray<QlDataHistory*> m_histories;
};

}  // namespace Qel
