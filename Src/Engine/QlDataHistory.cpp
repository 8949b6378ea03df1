/*
 * Records edits of vector datasets as numbered events and plays them backward and forward.
 * BeginEvent opens an event, SetEvtInfo stores copies of the affected records under the
 * provisional EventID -1, and EndEvent gives them their number or deletes them. GoBack and
 * GoForward hand an event to Apply, which moves or swaps records between the object tables and the
 * target datasets. m_events holds the event numbers in order, and m_nPosition is the index of the
 * last one in force, -1 for none. Copies of a history share one pool and thus its tables.
 */
#include "QlDataHistory.h"

#include "Geometry/QlGeoFactory.h"
#include "QlDataPool.h"
#include "QlDataSource.h"
#include "QlDatasetVector.h"
#include "QlFieldInfo.h"
#include "QlHistoryRecords.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Qel {

using namespace HistoryRecords;

namespace {

const char kEventTable[] = "EventTable";

struct GeometryDeleter {
    void operator()(QlGeometry* geometry) const { delete geometry; }
};
using GeometryPtr = std::unique_ptr<QlGeometry, GeometryDeleter>;

// The current record's geometry, or null.
GeometryPtr ReadGeometry(QlRecordset& recordset)
{
    QlGeometry* geometry = nullptr;
    if (!recordset.GetGeometry(geometry)) {
        // Whatever a failed call left in the pointer is freed here; deleting null does nothing.
        delete geometry;
        return nullptr;
    }
    return GeometryPtr(geometry);
}

QlDatasetVector* VectorOf(QlDataset* dataset)
{
    return dataset && dataset->IsVector() ? static_cast<QlDatasetVector*>(dataset) : nullptr;
}

// Pairs of (target identifier, object record identifier) of the object
// records, in recordset order.
std::vector<std::pair<int, int>> ObjectPairs(QlRecordset& objects)
{
    std::vector<std::pair<int, int>> pairs;
    for (objects.MoveFirst(); !objects.IsEOF(); objects.MoveNext()) {
        int target = 0;
        const int own = objects.GetID();
        // A record without a positive identifier or a readable ObjectID cannot be paired and is
        // left out.
        if (own > 0 && ReadInt(objects, "ObjectID", target))
            pairs.emplace_back(target, own);
    }
    return pairs;
}

}  // namespace

QlDataHistory::QlDataHistory()
    : m_pPool(std::make_shared<QlDataPool>()), m_strEventTable(kEventTable), m_bInEvent(0), m_nAction(0),
      m_nPosition(-1)
{
    m_pPool->AddHistory(this);
}

QlDataHistory::QlDataHistory(const QlDataHistory& other)
    : m_pPool(other.m_pPool), m_strEventTable(other.m_strEventTable), m_bInEvent(other.m_bInEvent),
      m_nAction(other.m_nAction), m_strNote(other.m_strNote), m_events(other.m_events),
      m_nPosition(other.m_nPosition), m_editInfos(other.m_editInfos)
{
    // The copy can reach the same datasets through the shared pool, so it has to be registered in
    // its own right.
    Join();
}

QlDataHistory& QlDataHistory::operator=(const QlDataHistory& other)
{
    if (this == &other)
        return *this;
    // Leave takes the dataset list from the old pool, so it must run before the pointer changes.
    // Two histories already on one pool keep their registrations.
    if (m_pPool != other.m_pPool) {
        Leave();
        m_pPool = other.m_pPool;
        Join();
    }
    m_strEventTable = other.m_strEventTable;
    m_bInEvent = other.m_bInEvent;
    m_nAction = other.m_nAction;
    m_strNote = other.m_strNote;
    m_events = other.m_events;
    m_nPosition = other.m_nPosition;
    m_editInfos = other.m_editInfos;
    return *this;
}

QlDataHistory::~QlDataHistory()
{
    m_editInfos.RemoveAll();
    Leave();
    m_events.RemoveAll();
}

// Every dataset the store knows hears of this history too, so that no
// dataset outlives a history that could still reach it.
void QlDataHistory::Join()
{
    m_pPool->AddHistory(this);
    const QlArray<QlDatasetVector*> datasets = m_pPool->GetHandledDatasets();
    for (int i = 0; i < datasets.GetSize(); ++i)
        datasets[i]->RegisterToDataset(this);
}

void QlDataHistory::Leave()
{
    if (!m_pPool)
        return;
    const QlArray<QlDatasetVector*> datasets = m_pPool->GetHandledDatasets();
    for (int i = 0; i < datasets.GetSize(); ++i)
        datasets[i]->UnRegisterFromDataset(this);
    // The reset comes last because this history may be the last owner of the pool.
    m_pPool->RemoveHistory(this);
    m_pPool.reset();
}

// Registers every history of the pool with the dataset, not just this one, since each of them can
// reach it.
void QlDataHistory::Watch(QlDatasetVector* dataset)
{
    m_pPool->GetDatasetHandle(dataset);
    const QlArray<QlDataHistory*>& histories = m_pPool->GetHistories();
    for (int i = 0; i < histories.GetSize(); ++i)
        dataset->RegisterToDataset(histories[i]);
}

QlDatasetVector* QlDataHistory::StoreDataset(const QlString& name) const
{
    QlDataSource* source = m_pPool->GetDataSource();
    return source ? VectorOf(source->GetDataset(name)) : nullptr;
}

QlDatasetVector* QlDataHistory::EventTable() const
{
    int id = -1;
    if (m_pPool->GetTbType(m_strEventTable, id) != QlDataPool::EventKind)
        return nullptr;
    return StoreDataset(m_strEventTable);
}

bool QlDataHistory::ObjectTableOf(QlRecordset& eventRecord, QlString& name) const
{
    // The event row holds the number of its object table; the pool turns it into the name under
    // which the table is opened.
    int objectTableID = 0;
    return ReadInt(eventRecord, "ObjTbID", objectTableID) &&
           m_pPool->GetTbNameFromID(name, QlDataPool::ObjectKind, objectTableID);
}

// ---- Events ----------------------------------------------------------------------------------

bool QlDataHistory::BeginEvent(int action, QlString note)
{
    m_pPool->CreateDatabase(QlString());
    if (m_bInEvent)
        return false;
    // At the limit the oldest event makes room: with a maximum of 10 and 10 held, the first is
    // removed. This takes effect at once, so a later EndEvent(false) does not bring it back.
    if (m_events.GetSize() >= m_pPool->GetMaxEventCount())
        RemoveEvent(0);
    m_nAction = action;
    m_strNote = note;
    m_bInEvent = 1;
    return true;
}

bool QlDataHistory::SetEvtInfo(OptType kind, QlRecordset* records)
{
    if (!m_bInEvent || !records || !records->GetDataset() || !m_pPool->GetDataSource())
        return false;
    // The capacity test needs the number of records before anything is written, so they are walked
    // once just to be counted.
    int count = 0;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext())
        ++count;
    if (count == 0)
        return false;
    QlDatasetVector* dataset = records->GetDataset();
    Watch(dataset);
    const long long handle = m_pPool->GetDatasetHandle(dataset);
    QlString name;
    // The object table is made when a dataset is first recorded. The name is asked for again
    // afterwards, since it alone shows whether the table exists.
    if (!m_pPool->GetObjTbNameFromDatasetHandle(handle, name) || name.IsEmpty()) {
        m_pPool->CreateObjectTableFromDataset(dataset);
        if (!m_pPool->GetObjTbNameFromDatasetHandle(handle, name) || name.IsEmpty())
            return false;
    }
    const int size = m_pPool->GetTbSize(name);
    // The set is taken whole or refused: with 90 records in the table and a capacity of 100, 10
    // more fit and 11 do not. The sum is formed in the wider type so that it cannot overflow.
    if (size < 0 || static_cast<long long>(size) + count > m_pPool->GetMaxEventSize())
        return false;
    int objectTableID = -1, eventTableID = -1;
    if (m_pPool->GetTbType(name, objectTableID) != QlDataPool::ObjectKind ||
        m_pPool->GetTbType(m_strEventTable, eventTableID) != QlDataPool::EventKind)
        return false;

    // The filter matches no record, so the recordset opens empty and serves just for appending.
    Held events(StoreDataset(m_strEventTable), QlString("1<0"));
    if (!events)
        return false;
    GeometryPtr point(QlGeoFactory::CreateGeometry(QlGeometry::GeoPoint));
    // One row is written per call. Its number goes into each object record below as SubEventID,
    // which keeps several calls within one event apart when Apply reads them back.
    const int subEvent = AddRecord(
        *events.Get(), point.get(), 1,
        [&](QlRecordset& rs) {
            return rs.SetFieldValue(QlString("EventID"), QlVariant(-1)) &&
                   rs.SetFieldValue(QlString("EventAction"), QlVariant(m_nAction)) &&
                   rs.SetFieldValue(QlString("ObjTbID"), QlVariant(objectTableID)) &&
                   rs.SetFieldValue(QlString("EventNote"), QlVariant(m_strNote));
        },
        "SubEventID");
    if (subEvent <= 0)
        return false;

    Held objects(StoreDataset(name), QlString("1<0"));
    if (!objects)
        return false;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        GeometryPtr geometry = ReadGeometry(*records);
        const int objectID = records->GetID();
        AddRecord(*objects.Get(), geometry.get(), 0, [&](QlRecordset& rs) {
            // The copy comes first, so that the history's own fields set after it win over
            // anything copied into them.
            CopyValues(*records, rs);
            return rs.SetFieldValue(QlString("EventID"), QlVariant(-1)) &&
                   rs.SetFieldValue(QlString("ObjOperator"), QlVariant(int(kind))) &&
                   rs.SetFieldValue(QlString("ObjectID"), QlVariant(objectID)) &&
                   rs.SetFieldValue(QlString("SubEventID"), QlVariant(subEvent));
        });
    }
    return true;
}

void QlDataHistory::EndEvent(bool keep)
{
    if (!m_bInEvent)
        return;
    // Closed before the tables are touched, so a new event can begin even when the event table
    // cannot be opened.
    m_bInEvent = 0;
    int event = -1;
    if (keep) {
        // An event kept after steps back cuts off those that could be redone: with five entries
        // and position 2, entries 4 and 3 go, from the end so that the remaining indexes stay
        // valid. RemoveEvent can fail before or after it shortens the list, hence the size test.
        for (int i = m_events.GetSize() - 1; i > m_nPosition; --i)
            if (!RemoveEvent(i) && m_events.GetSize() > i)
                m_events.RemoveAt(i);
        // Numbers follow the event at the position: entries 3, 4, 5 with position 2 give 6, and
        // position -1 gives 0. The number of a cut-off event can thus come up again, which is why
        // those events are removed first.
        event = m_nPosition < 0 ? 0 : m_events[m_nPosition] + 1;
        m_events.Add(event);
        ++m_nPosition;
    }
    QlDatasetVector* eventTable = EventTable();
    if (!eventTable)
        return;
    Held records(eventTable, IntFilter("EventID", -1));
    if (!records)
        return;
    // The loop has no step of its own: a successful Delete is relied on to bring up the next
    // record, and moving on as well would skip one.
    for (records->MoveFirst(); !records->IsEOF();) {
        QlString name;
        QlDatasetVector* objects = ObjectTableOf(*records.Get(), name) ? StoreDataset(name) : nullptr;
        if (keep) {
            // Renumbers all open records of this table at once, so a second event row naming the
            // same table finds none left to change.
            if (objects)
                objects->UpdateField(QlString("EventID"), QlVariant(event), IntFilter("EventID", -1));
            if (records->Edit()) {
                records->SetFieldValue(QlString("EventID"), QlVariant(event));
                records->Update();
            }
            records->MoveNext();
        } else {
            if (objects) {
                Held open(objects, IntFilter("EventID", -1));
                if (open.HasRecords())
                    open->DeleteAll();
            }
            if (!records->Delete())
                records->MoveNext();
        }
    }
}

bool QlDataHistory::GoBack()
{
    if (m_bInEvent || !m_pPool->GetDataSource() || m_nPosition < 0)
        return false;
    // The list describes one step, so after a Goto over several events it holds just what the last
    // of them did.
    m_editInfos.RemoveAll();
    if (!Apply(m_events[m_nPosition], false))
        return false;
    --m_nPosition;
    return true;
}

bool QlDataHistory::GoForward()
{
    if (m_bInEvent || !m_pPool->GetDataSource() || m_nPosition >= m_events.GetSize() - 1)
        return false;
    m_editInfos.RemoveAll();
    if (!Apply(m_events[m_nPosition + 1], true))
        return false;
    ++m_nPosition;
    return true;
}

bool QlDataHistory::Apply(int event, bool forward)
{
    QlDatasetVector* eventTable = EventTable();
    if (!eventTable)
        return false;
    Held records(eventTable, IntFilter("EventID", event));
    if (!records)
        return false;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        int subEvent = 0;
        QlString name;
        long long handle = 0;
        // A row whose table or dataset is not found is skipped, and the step still counts as done.
        if (!ReadInt(*records.Get(), "SubEventID", subEvent) || !ObjectTableOf(*records.Get(), name) ||
            !m_pPool->GetDatasetHandleFromObjTbName(name, handle))
            continue;
        QlDatasetVector* target = m_pPool->GetDatasetFromHandle(handle);
        QlDatasetVector* objects = StoreDataset(name);
        if (!target || !objects)
            continue;
        // Going back reverses the roles: what the event added is taken out of the target, and what
        // it deleted is put back.
        const OptType removed = forward ? Deleted : Added;
        const OptType restored = forward ? Added : Deleted;
        {
            // Each part has its own block, so its recordset is gone before the next one opens on
            // the same table. The filter picks the records of a single SetEvtInfo call.
            Held part(objects, ThreeFilter("EventID", event, "ObjOperator", removed, "SubEventID", subEvent));
            if (part)
                DeleteGeometry(part.Get(), target);
        }
        {
            Held part(objects, ThreeFilter("EventID", event, "ObjOperator", restored, "SubEventID", subEvent));
            if (part)
                AddNewGeometry(part.Get(), target);
        }
        {
            Held part(objects, ThreeFilter("EventID", event, "ObjOperator", Modified, "SubEventID", subEvent));
            if (part)
                ModifyGeometry(part.Get(), target);
        }
    }
    return true;
}

bool QlDataHistory::Goto(int position)
{
    if (position < -1 || position >= m_events.GetSize() || position == m_nPosition)
        return false;
    // Events are applied one by one, as each builds on the state its neighbour left: from position
    // 4 to 1, GoBack runs three times. If a step fails, the position stays where the last good one
    // put it.
    while (position > m_nPosition)
        if (!GoForward())
            return false;
    while (position < m_nPosition)
        if (!GoBack())
            return false;
    return true;
}

bool QlDataHistory::RemoveEvent(int index)
{
    if (index < 0 || index >= m_events.GetSize() || !m_pPool->GetDataSource())
        return false;
    const int event = m_events[index];
    m_events.RemoveAt(index);
    // Keeps the position on the same event: at position 3, removing index 1 makes it 2. Removing
    // index 3 itself also gives 2, the event before.
    if (index <= m_nPosition)
        --m_nPosition;
    QlDatasetVector* eventTable = EventTable();
    if (!eventTable)
        return false;
    Held records(eventTable, IntFilter("EventID", event));
    if (!records)
        return true;
    // The object records are found through the event rows, so they have to go before the rows do.
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        QlString name;
        if (!ObjectTableOf(*records.Get(), name))
            continue;
        Held objects(StoreDataset(name), IntFilter("EventID", event));
        if (objects.HasRecords())
            objects->DeleteAll();
    }
    if (records.HasRecords())
        records->DeleteAll();
    return true;
}

bool QlDataHistory::RemoveAllEvent()
{
    m_events.RemoveAll();
    // From here the next kept event is numbered 0 again, so the event table is cleared along with
    // the list.
    m_nPosition = -1;
    m_pPool->ClearEvtTable(m_strEventTable);
    return true;
}

int QlDataHistory::SetMaxEvtCount(int count) { return m_pPool->SetMaxEventCount(count); }
int QlDataHistory::GetMaxEvtCount() const { return m_pPool->GetMaxEventCount(); }
// Capacity is the number of records SetEvtInfo allows in one object table, not a number of events.
int QlDataHistory::SetCapacity(int capacity) { return m_pPool->SetMaxEventSize(capacity); }
int QlDataHistory::GetCapacity() const { return m_pPool->GetMaxEventSize(); }

bool QlDataHistory::OnDatasetDestory(QlDataset* dataset)
{
    // The pool pointer is null once Leave has run.
    if (!dataset || !m_pPool)
        return false;
    const bool released = m_pPool->ReleaseObjTable(dataset);
    m_pPool->ForgetDataset(dataset);
    return released;
}

// ---- Moving records --------------------------------------------------------------------------

void QlDataHistory::DeleteGeometry(QlRecordset* objects, QlDatasetVector* target)
{
    ForEachPair(objects, target, [objects](QlRecordset& current) {
        // The live geometry and values are written over the stored ones first, so that a later
        // restore brings back the object as it was when removed, not as it was when recorded.
        GeometryPtr geometry = ReadGeometry(current);
        if (!objects->Edit())
            return;
        if (geometry)
            objects->SetGeometry(*geometry);
        CopyValues(current, *objects);
        // The target record is deleted only after its state has been saved; if the save fails, the
        // object stays in the dataset.
        if (objects->Update() > 0)
            current.Delete();
    });
}

void QlDataHistory::AddNewGeometry(QlRecordset* objects, QlDatasetVector* target)
{
    if (!objects || !target)
        return;
    objects->MoveFirst();
    if (objects->IsEOF())
        return;
    Held append(target, QlString("1<0"));
    if (!append)
        return;
    QlDatasetVector* objectTable = objects->GetDataset();
    EditHistoryInfo info;
    info.m_pDataset = target;
    // Kind 0 marks the identifiers of appended records; ModifyGeometry uses 1 for changed ones.
    info.m_nKind = 0;
    for (objects->MoveFirst(); !objects->IsEOF(); objects->MoveNext()) {
        int old = 0;
        if (!ReadInt(*objects, "ObjectID", old))
            continue;
        GeometryPtr geometry = ReadGeometry(*objects);
        const int added = AddRecord(*append.Get(), geometry.get(), 1, [&](QlRecordset& rs) {
            CopyValues(*objects, rs);
            return true;
        });
        // A record that could not be appended is left out of the reported identifiers, and its
        // ObjectID stays as it was.
        if (added <= 0)
            continue;
        // The object's records in other events follow it to its new
        // identifier.
        if (objectTable)
            objectTable->UpdateField(QlString("ObjectID"), QlVariant(added), IntFilter("ObjectID", old));
        info.m_ids.Add(added);
    }
    m_editInfos.Add(info);
}

// Swaps the stored and the live state, so the same code serves both directions: with A in the
// store and B in the target, one run leaves B in the store and A in the target, and the next swaps
// them back.
void QlDataHistory::ModifyGeometry(QlRecordset* objects, QlDatasetVector* target)
{
    EditHistoryInfo info;
    info.m_pDataset = target;
    info.m_nKind = 1;
    const bool walked = ForEachPair(objects, target, [objects, &info](QlRecordset& current) {
        // Both sides are read in full before either is written, because the first write would
        // destroy a value the other side still needs.
        GeometryPtr stored = ReadGeometry(*objects);
        GeometryPtr live = ReadGeometry(current);
        // The values to exchange: fields of the target that the store keeps.
        struct Exchange {
            QlString name;
            QlVariant stored, live;
        };
        std::vector<Exchange> values;
        const int count = current.GetFieldCount();
        for (int i = 0; i < count; ++i) {
            QlFieldInfo field, kept;
            // Fields are matched by name, so the two tables need not agree in field order. System
            // fields of the target are left alone.
            if (!current.GetFieldInfo(i, field) || field.IsSystemField() ||
                !objects->GetFieldInfo(field.m_strName, kept))
                continue;
            Exchange exchange{field.m_strName, QlVariant(), QlVariant()};
            // A field is exchanged only when both values could be read; otherwise it stays as it
            // is on both sides.
            if (current.GetFieldValue(i, exchange.live) && objects->GetFieldValue(field.m_strName, exchange.stored))
                values.push_back(exchange);
        }
        if (!current.Edit())
            return;
        // Both records must be open for editing before either changes. If the stored one refuses,
        // the edit of the live one is cancelled and the pair stays as it was.
        if (!objects->Edit()) {
            current.CancelUpdate();
            return;
        }
        if (stored)
            current.SetGeometry(*stored);
        if (live)
            objects->SetGeometry(*live);
        for (const Exchange& exchange : values) {
            current.SetFieldValue(exchange.name, exchange.stored);
            objects->SetFieldValue(exchange.name, exchange.live);
        }
        const int written = current.Update();
        // The target is saved first. If that fails, the stored record drops its edit and keeps the
        // state that could not be put in place.
        if (written <= 0) {
            objects->CancelUpdate();
            return;
        }
        objects->Update();
        info.m_ids.Add(written);
    });
    if (walked)
        m_editInfos.Add(info);
}

// Each object record whose target record is found, with both recordsets
// standing on the pair; false when nothing could be walked.
bool QlDataHistory::ForEachPair(QlRecordset* objects, QlDatasetVector* target,
                                const std::function<void(QlRecordset& current)>& step)
{
    if (!objects || !target)
        return false;
    // The pairs are gathered beforehand because the steps below move and edit this recordset,
    // which would disturb a walk still running over it.
    const std::vector<std::pair<int, int>> pairs = ObjectPairs(*objects);
    if (pairs.empty())
        return false;
    QlQueryDef query;
    for (const auto& pair : pairs)
        query.m_ids.Add(pair.first);
    Held current(target, query);
    if (!current.HasRecords())
        return false;
    // A pair counts only when both recordsets can be placed on it, so an object no longer in the
    // target is passed over and the rest still run.
    for (const auto& pair : pairs)
        if (current->SeekID(pair.first) && objects->SeekID(pair.second))
            step(*current.Get());
    return true;
}

}  // namespace Qel
