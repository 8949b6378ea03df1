// QlDataHistory: undo and redo of edits to vector datasets of any provider.
//
// The application groups its edits into events: BeginEvent, then for each
// edit SetEvtInfo with a recordset over the records it touches (before
// modifying or deleting them, after adding them), then EndEvent(true) to
// keep the event or EndEvent(false) to forget what it recorded. The history
// copies the records' geometry and attribute values into its store
// (QlDataPool, a scratch data source of engine type 30) and undoes or redoes
// whole events by moving records between the store and the edited datasets.
//
// Events form a list, oldest first; the position is the index of the last
// event in effect (-1: none). Undo and redo move the position only when
// they succeed. A modification undone or redone exchanges the stored and
// the current state; a deletion undone adds the records again under new
// identifiers, which the store's earlier records of the same objects follow.
//
// A vector dataset given to SetEvtInfo keeps the history registered and
// calls OnDatasetDestory from its destructor: its records leave the store
// and its events are skipped from then on. Copies of a history share one
// store, destroyed with the last of them. The history logs nothing.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Qel {

class QlDataPool;

// What the last undo or redo did to one dataset.
struct EditHistoryInfo {
    QlDatasetVector* m_pDataset = nullptr;
    // Identifiers of the dataset's records.
    QlArray<int> m_ids;
    // 0 records added again, 1 records whose values were exchanged.
    int32_t m_nKind = 0;
};

class VRENGINE_API QlDataHistory {
public:
    // The kind of edit, kept as the stored record's "ObjOperator".
    enum OptType : int32_t { Added = 0, Modified = 1, Deleted = 2 };

    // A store without a data source: it is made at the first BeginEvent.
    QlDataHistory();
    // Copies share the store.
    QlDataHistory(const QlDataHistory& other);
    QlDataHistory& operator=(const QlDataHistory& other);
    // Unregisters from the datasets it recorded; the last history of a
    // store destroys it, with its file.
    virtual ~QlDataHistory();

    // Opens an event: false while one is open. When the list holds the
    // maximum event count, the oldest event goes first.
    bool BeginEvent(int action, QlString note);
    // Records the current state of every record of the recordset, from the
    // first, under the open event. False without an open event, a recordset
    // with records and a dataset, a store, or room in the dataset's object
    // table (the capacity); nothing is recorded then.
    bool SetEvtInfo(OptType kind, QlRecordset* records);
    // Closes the open event. Keeping it drops every event after the
    // position and appends it there; discarding it forgets what it recorded
    // (the edits stay, and so do undone events).
    void EndEvent(bool keep);
    // Undoes the event at the position; redoes the event after it.
    bool GoBack();
    bool GoForward();
    // Undoes or redoes until the position is reached; false, stopping where
    // it stands, at the first step that fails, and for a position out of
    // range or equal to the current one.
    bool Goto(int position);
    bool CanGoBack() const { return m_nPosition >= 0; }
    bool CanGoForward() const { return m_nPosition < m_events.GetSize() - 1; }
    int GetEvtCount() const { return m_events.GetSize(); }
    // Removes the event and its records; the position follows when the
    // index is at or below it.
    bool RemoveEvent(int index);
    bool RemoveAllEvent();
    // The store's limits (values of 0 and below are ignored).
    int SetMaxEvtCount(int count);
    int GetMaxEvtCount() const;
    int SetCapacity(int capacity);
    int GetCapacity() const;
    // What the last undo or redo added again or modified.
    QlArray<EditHistoryInfo> GetEditHistoryInfo() const { return m_editInfos; }
    // The dataset is being destroyed: its records leave the store. False
    // for null or when it had none there.
    bool OnDatasetDestory(QlDataset* dataset);

    // ---- Observers -----------------------------------------------------------------------------
    int GetPosition() const { return m_nPosition; }
    // Event identifiers, oldest first.
    const QlArray<int>& GetEventIDs() const { return m_events; }
    QlDataPool* GetDataPool() const { return m_pPool.get(); }

private:
    // Runs the event's records: backward undoes, forward redoes. False when
    // the event table cannot be read; records naming no table or dataset
    // are skipped.
    bool Apply(int event, bool forward);
    void AddNewGeometry(QlRecordset* objects, QlDatasetVector* target);
    void DeleteGeometry(QlRecordset* objects, QlDatasetVector* target);
    void ModifyGeometry(QlRecordset* objects, QlDatasetVector* target);
    bool ForEachPair(QlRecordset* objects, QlDatasetVector* target,
                     const std::function<void(QlRecordset& current)>& step);
    // The dataset gets a handle in the store and every history of the store
    // registers with it.
    void Watch(QlDatasetVector* dataset);
    void Join();
    void Leave();
    QlDatasetVector* StoreDataset(const QlString& name) const;
    // The event table when the store knows it as one, or null.
    QlDatasetVector* EventTable() const;
    // The name of the object table an event record names.
    bool ObjectTableOf(QlRecordset& eventRecord, QlString& name) const;

    std::shared_ptr<QlDataPool> m_pPool;
    QlString m_strEventTable;
    unsigned char m_bInEvent;
    int32_t m_nAction;
    QlString m_strNote;
    QlArray<int> m_events;
    int32_t m_nPosition;
    QlArray<EditHistoryInfo> m_editInfos;
};

}  // namespace Qel
