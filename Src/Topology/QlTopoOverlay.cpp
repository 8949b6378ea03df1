// Region overlay: the driver, the preparation of the pieces and the six
// modes that write them.
#include "QlTopoOverlay.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoLineTable.h"

namespace Qel {

// Cuts two region layers into pieces and writes, by mode, the pieces with the field values of the
// source record, the overlay record or both. OverlayRegions checks its arguments, has
// OverlayProcess turn the layers into rings, lines and pieces, and asks a grid of each layer which
// record holds a piece's inner point. The resulting identifier pairs are sorted, and WriteObjects
// merges the pieces of equal pairs and stores them through OverlayBatch. Pieces and inner points
// are tied together by position, so only the identifier records may be reordered. The kept copies
// and the line table pass data between steps in memory and must be filled in the order shown.
int QlTopoOverlay::s_overlayBatch = 3000;
// While this is null, the batches pick their storage from the result's engine type. A function set
// here supplies the scratch data source instead and turns the in-memory batch off, even for a
// result that would qualify for it.
QlDataSource* (*QlTopoOverlay::s_overlayScratch)() = nullptr;

namespace {

// A step text of region overlay (UTF-8).
void OverlayStep(const char* text)
{
    QlString message(text);
    message.SetCharset(QlTextCodec::UTF8Charset);
    // Step texts are logged at the error level with code -100, so a record of that code marks
    // progress and not a failure.
    QL_LOG_TEXT(LogError, -100, message);
}

// A refused write of the overlay: a record 11030, false.
bool OverlayWritten(int result)
{
    // Zero counts as refused as well as a negative answer. The in-memory batch answers a number
    // from 1 up for a record it takes and -1 for one it does not.
    if (result > 0)
        return true;
    QL_LOG(LogError, 11030);
    return false;
}

// The pointer is taken by reference and nulled, so a second call on the same variable does
// nothing. OverlayRegions depends on that when it closes the scratch source early and its holder
// closes it again.
void CloseSource(QlDataSource*& source)
{
    if (!source)
        return;
    source->Close();
    delete source;
    source = nullptr;
}

// The pieces of one call, deleted with it.
struct OverlayPieces {
    QlArray<QlGeoRegion*> regions;
    ~OverlayPieces()
    {
        // WriteObjects nulls the entries it has merged into a neighbour; deleting a null pointer
        // does nothing, so the array needs no compacting.
        for (int i = 0; i < regions.GetSize(); ++i)
            delete regions[i];
    }
};

// Copies of the regions written into the region datasets, deleted with
// the call unless a grid takes them.
struct KeptRegions {
    // Layer 0 belongs to the source and layer 1 to the overlay, whichever of them is processed
    // first. Building a grid from a layer empties its array, so the destructor deletes only what
    // no grid has taken over.
    QlArray<QlGeometry*> layers[2];
    ~KeptRegions()
    {
        for (auto& layer : layers)
            for (int i = 0; i < layer.GetSize(); ++i)
                delete layer[i];
    }
};

// Whether the dataset has a field of the name.
bool DatasetHasField(QlDatasetVector& dataset, const QlString& name)
{
    QlFieldInfo field;
    return !name.IsEmpty() && dataset.GetFieldInfo(name, field);
}

// The result records of one batch held in memory, in the order written,
// read by the result dataset's Append as a recordset: each record's
// geometry (a piece of the call, or a copy the batch owns) and the values
// set, by the result fields' names. A value never set is not handed out.
class OverlayMemoryRecords : public QlRecordset {
public:
    // names: the result fields values may be set for.
    OverlayMemoryRecords(QlDatasetVector* result, const QlArray<QlString>& names)
    {
        m_pDataset = result;
        for (int i = 0; i < names.GetSize(); ++i) {
            // Names are compared without regard to case, and a repeated one gets no second column:
            // if the result has the fields A and B, the names A, a, B give two columns, and both A
            // and a lead to column 0. A name the result does not know gets none, and setting its
            // value is then refused.
            if (FindColumn(names[i]) >= 0)
                continue;
            QlFieldInfo info;
            if (result->GetFieldInfo(names[i], info))
                m_fields.Add(info);
        }
    }

    // Empties the batch.
    void Clear()
    {
        m_records.clear();
        // Only the copies made by AddNewCopy are deleted here. Geometries given to AddNew belong
        // to the caller, and their pointers are merely forgotten.
        m_owned.clear();
        m_pending = false;
        m_position = -1;
    }

    // Starts a record with a copy of geometry the batch owns.
    int AddNewCopy(QlGeometry* geometry)
    {
        if (!geometry || !IsGeometryStorable(*geometry))
            return -1;
        std::unique_ptr<QlGeometry> copy(QlGeoFactory::CloneGeometry(geometry));
        const int id = copy ? AddNew(copy.get(), 0) : -1;
        // The copy joins the owned ones only after AddNew has taken it; otherwise it is deleted on
        // return. The pointer stored in the pending record stays good, since moving a unique_ptr
        // does not move the object it holds.
        if (id > 0)
            m_owned.push_back(std::move(copy));
        return id;
    }

    // ---- writing ----------------------------------------------------------
    int AddNew(QlGeometry* geometry, unsigned char) override
    {
        // The record keeps the pointer and makes no copy, so the geometry must stay alive and
        // unchanged until the batch has been appended or cleared. A record still pending is
        // replaced by the new one.
        if (!geometry || !IsGeometryStorable(*geometry))
            return -1;
        m_new.geometry = geometry;
        m_new.values.assign(size_t(m_fields.GetSize()), QlVariant());
        m_new.set.assign(size_t(m_fields.GetSize()), false);
        m_pending = true;
        // This is the number the record will have once Update stores it, counted from 1 as in
        // GetID. The first record of an empty batch gives 1, which OverlayWritten accepts.
        return int(m_records.size()) + 1;
    }
    unsigned char SetFieldValue(const QlString& name, const QlVariant& value) override
    {
        return SetColumnValue(FindColumn(name), value);
    }
    // The value of the column FindColumn gave.
    unsigned char SetColumnValue(int column, const QlVariant& value)
    {
        // Values can be set only between AddNew and Update or CancelUpdate. The -1 that FindColumn
        // gives for an unknown name is refused here, so callers may pass it on unchecked.
        if (!m_pending || column < 0)
            return 0;
        m_new.values[size_t(column)] = value;
        m_new.set[size_t(column)] = true;
        return 1;
    }
    int FindColumn(const QlString& name) const
    {
        for (int i = 0; i < m_fields.GetSize(); ++i)
            if (m_fields[i].m_strName.CompareNoCase(name) == 0)
                return i;
        return -1;
    }
    int Update() override
    {
        if (!m_pending)
            return -1;
        m_pending = false;
        m_records.push_back(std::move(m_new));
        // A moved-from record has vectors of unspecified content and still carries the old
        // geometry pointer, so it is replaced by an empty one.
        m_new = Record();
        return int(m_records.size());
    }
    unsigned char CancelUpdate() override
    {
        m_pending = false;
        return 1;
    }

    // ---- reading ----------------------------------------------------------
    unsigned char IsBOF() override { return m_records.empty() || m_position < 0; }
    // Position -1, the state before the first move and after Clear, also counts as the end. A
    // reader that skips MoveFirst therefore finds no record instead of indexing with -1.
    unsigned char IsEOF() override { return m_position < 0 || m_position >= int(m_records.size()); }
    unsigned char MoveFirst() override { return MoveTo(0); }
    unsigned char MoveLast() override { return MoveTo(int(m_records.size()) - 1); }
    unsigned char MoveNext() override { return MoveTo(m_position + 1); }
    unsigned char MovePrev() override { return MoveTo(m_position - 1); }
    unsigned char Move(int rows) override { return MoveTo(m_position + rows); }
    unsigned char MoveTo(int position) override
    {
        // The position is held between -1 and the record count. With 3 records, MoveNext from 2
        // goes to 3, which is the end, and a further MoveNext stays there; MovePrev from 0 goes to
        // -1. In an empty batch MoveTo(0) gives 0, which is already the end, and the answer is
        // false.
        m_position = std::max(-1, std::min(position, int(m_records.size())));
        return !IsEOF() && m_position >= 0;
    }
    int GetRecordCount() override { return int(m_records.size()); }
    int GetID() override { return IsEOF() ? -1 : m_position + 1; }
    unsigned char GetGeometry(QlGeometry*& geometry) override
    {
        if (IsEOF())
            return 0;
        // A caller may hand in the geometry it got for the previous record. One of the same type
        // is filled in place; otherwise, or when that copying fails, a new clone takes its place
        // and the caller owns it.
        const QlGeometry* stored = m_records[size_t(m_position)].geometry;
        // The piece as it was written, its identifier included.
        if (geometry && geometry->GetType() == stored->GetType() && QlGeoFactory::CopyGeometry(stored, geometry))
            return 1;
        // The clone is made before the old geometry is deleted, so when cloning fails the caller
        // still holds a valid pointer to the object it owns.
        QlGeometry* copy = QlGeoFactory::CloneGeometry(stored);
        if (!copy)
            return 0;
        delete geometry;
        geometry = copy;
        return 1;
    }
    unsigned char GetFieldValue(int index, QlVariant& value) override
    {
        // A false answer leaves value untouched, so a reader must test the answer before using it.
        // The lookups by name pass the result of FindColumn straight in and rely on this test to
        // turn away -1.
        if (IsEOF() || index < 0 || index >= m_fields.GetSize() || !m_records[size_t(m_position)].set[size_t(index)])
            return 0;
        value = m_records[size_t(m_position)].values[size_t(index)];
        return 1;
    }
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override
    {
        return GetFieldValue(FindColumn(name), value);
    }
    unsigned char GetFieldInfos(QlFieldInfos& fields) override
    {
        fields.RemoveAll();
        for (int i = 0; i < m_fields.GetSize(); ++i)
            fields.Add(m_fields[i]);
        return 1;
    }
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override
    {
        if (index < 0 || index >= m_fields.GetSize())
            return 0;
        field = m_fields[index];
        return 1;
    }
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override
    {
        return GetFieldInfo(FindColumn(name), field);
    }
    int GetFieldCount() override { return m_fields.GetSize(); }
    unsigned char ComputeBounds(QlRect2D&, double&, double&) override { return 0; }

    // ---- what a batch does not do -------------------------------------------
    void Close() override {}
    unsigned char SetFieldValue(int, const QlString&) override { return 0; }
    unsigned char SetFieldValue(int, const QlVariant&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlString&) override { return 0; }
    unsigned char SetFieldValueNull(int) override { return 0; }
    unsigned char SetFieldValueNull(const QlString&) override { return 0; }
    unsigned char FindFirst(const QlString&) override { return 0; }
    unsigned char FindLast(const QlString&) override { return 0; }
    unsigned char FindNext(const QlString&) override { return 0; }
    unsigned char FindPrev(const QlString&) override { return 0; }
    unsigned char DeleteAll() override { return 0; }
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    unsigned char Refresh() override { return 1; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    unsigned char GetGeometryDirect(QlGeometry*&) override { return 0; }
    unsigned char SetGeometry(QlGeometry&) override { return 0; }
    // Identifiers are positions counted from 1, the reverse of GetID: identifier 1 is position 0.
    // Identifier 0, or one above the record count, ends outside the records and answers false.
    unsigned char SeekID(int id) override { return MoveTo(id - 1); }
    unsigned char Edit() override { return 0; }
    unsigned char Delete() override { return 0; }
    void FlushCurrentRecord() override {}
    unsigned char CanTransact() override { return 0; }
    unsigned char CanUpdate() override { return 0; }
    unsigned char CanAppend() override { return 1; }
    unsigned char IsSupport(QlEngAction) override { return 0; }
    unsigned char Lock() override { return 1; }
    unsigned char UnLock() override { return 1; }
    QlString GetRecordCheckedBy() override { return QlString(); }
    unsigned char UndoCheckOutCurrent(unsigned char) override { return 0; }
    unsigned char CheckInCurrent(unsigned char) override { return 0; }
    unsigned char CheckOutCurrent() override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char CheckOut() override { return 0; }

private:
    struct Record {
        // Not owned by the record: it points to a piece of the running call or to a copy held in
        // m_owned.
        const QlGeometry* geometry = nullptr;
        std::vector<QlVariant> values;
        // One mark per result field, in the order of m_fields. It tells a value that was set from
        // a default-constructed one that was not.
        std::vector<bool> set;
    };

    QlFieldInfos m_fields;
    std::vector<Record> m_records;
    std::vector<std::unique_ptr<QlGeometry>> m_owned;
    Record m_new;
    bool m_pending = false;
    int m_position = -1;
};

// The batches of result records, appended to the result dataset. Into a
// dataset of the type-30 provider they are held in memory; otherwise (or
// with a scratch data source made by makeSource) they go through a scratch
// dataset made like the result dataset and its recordset, and the scratch
// data source goes with the batches.
class OverlayBatch {
public:
    OverlayBatch(QlDatasetVector* result, QlDataSource* (*makeSource)(), const QlArray<QlString>& names)
        : m_result(result), m_makeSource(makeSource)
    {
        // A given makeSource leaves target null and thereby rules out the in-memory batch. Without
        // it, the engine type of the result's own data source decides.
        QlDataSource* target = makeSource ? nullptr : result->GetDataSource();
        if (target && target->GetEngineType() == QlEngineTypes::Wdb) {
            m_memory = std::make_unique<OverlayMemoryRecords>(result, names);
            // Entry k is the column of names[k]. It may be -1 for a name the result lacks, or the
            // same as another entry for a repeated name, so SetValue can work by position without
            // searching names for each record.
            for (int k = 0; k < names.GetSize(); ++k)
                m_columns.push_back(m_memory->FindColumn(names[k]));
        }
        for (int k = 0; k < names.GetSize(); ++k)
            m_names.push_back(names[k]);
    }
    ~OverlayBatch()
    {
        // The recordset is released before the data source it came from is closed. For a batch in
        // memory m_scratch is null, so the recordset, which is then the object m_memory owns, is
        // not released a second time.
        if (m_recordset && m_scratch)
            m_scratch->ReleaseRecordset(m_recordset);
        CloseSource(m_source);
    }
    // A copy would hold the same scratch source and recordset and close them twice.
    OverlayBatch(const OverlayBatch&) = delete;
    OverlayBatch& operator=(const OverlayBatch&) = delete;

    // False, with a record 30042, when the scratch dataset or its
    // recordset cannot be had.
    bool Open()
    {
        if (m_memory) {
            m_recordset = m_memory.get();
            return true;
        }
        // Each step runs only if the one before it succeeded, so a failure anywhere leaves
        // m_recordset null and ends at the single test below. A source already made stays in
        // m_source and goes with the batch. The scratch dataset is modelled on the result, which
        // lets SetValue use the result's field names on it.
        m_source = m_makeSource ? m_makeSource() : QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb);
        if (m_source && m_source->Create())
            m_scratch = dynamic_cast<QlDatasetVector*>(
                m_source->CreateDatasetFrom(m_result->GetName(), m_result, m_result->GetCodecType()));
        if (m_scratch && (m_scratch->IsOpen() || m_scratch->Open()))
            m_recordset = m_scratch->Query(QlQueryDef());
        if (!m_recordset) {
            QL_LOG(LogError, 30042);
            return false;
        }
        return true;
    }

    // Usable only after Open has answered true and until a Flush leaves no recordset, since the
    // pointer is not tested here.
    QlRecordset& Records() { return *m_recordset; }

    // Sets the value of the field names[k] of the record started.
    void SetValue(int k, const QlVariant& value)
    {
        if (m_memory)
            m_memory->SetColumnValue(m_columns[size_t(k)], value);
        else
            m_recordset->SetFieldValue(m_names[size_t(k)], value);
    }

    // Starts a record with a geometry the caller may change next: copied
    // when the batch is held in memory.
    int AddNewCopy(QlGeometry* geometry)
    {
        return m_memory ? m_memory->AddNewCopy(geometry) : m_recordset->AddNew(geometry, false);
    }

    // Moves a batch of more than limit records into the result dataset.
    bool Check(int limit) { return m_recordset->GetRecordCount() <= limit || Flush(true); }

    // Appends what the batch holds to the result dataset and empties it;
    // more records to come (again) need a new scratch recordset. False,
    // with a record, when the append fails (11030) or the scratch dataset
    // cannot be queried again (30042; then no recordset is left).
    bool Flush(bool again)
    {
        // An empty batch has nothing to append and keeps its recordset even when no more records
        // are to come. The destructor releases it then.
        if (m_recordset->GetRecordCount() <= 0)
            return true;
        // The batch is emptied below whatever the append answered, so refused records are not
        // offered again. The failure is carried only by the returned value.
        const bool appended = OverlayWritten(m_result->Append(m_recordset, true, QlString()));
        if (m_memory) {
            m_memory->Clear();
            if (!again)
                m_recordset = nullptr;
            return appended;
        }
        // The recordset is closed and released before the dataset under it is truncated, and a new
        // one is queried for the next batch. For the last batch the truncation is left out, since
        // the scratch source is about to go.
        m_recordset->Close();
        m_scratch->ReleaseRecordset(m_recordset);
        m_recordset = nullptr;
        if (!again)
            return appended;
        m_scratch->Truncate();
        m_recordset = m_scratch->Query(QlQueryDef());
        if (!m_recordset) {
            QL_LOG(LogError, 30042);
            return false;
        }
        return appended;
    }

    bool HasRecordset() const { return m_recordset != nullptr; }

private:
    QlDatasetVector* m_result;
    QlDataSource* (*m_makeSource)();
    std::unique_ptr<OverlayMemoryRecords> m_memory;
    // The field names values are set for, and their columns in memory.
    std::vector<QlString> m_names;
    std::vector<int> m_columns;
    QlDataSource* m_source = nullptr;
    QlDatasetVector* m_scratch = nullptr;
    // Points either to the object m_memory owns or to a recordset of m_scratch that has to be
    // released. Null before Open and once a non-empty last batch has been flushed.
    QlRecordset* m_recordset = nullptr;
};

// What a mode does with the pieces of one kind: written with the source's
// values, the overlay's, both, or not at all.
enum PieceUse : unsigned char { Skip = 0, SourceValues = 1, OverlayValues = 2, BothValues = 3 };

// Per mode: pieces inside both layers, of the source only, of the overlay
// only; and whether the walk stops at the first piece outside the source.
struct OverlayModeRule {
    PieceUse both;
    PieceUse sourceOnly;
    PieceUse overlayOnly;
    // Lets a mode that needs no piece outside the source end the walk early, which depends on the
    // sort order of the identifier records.
    bool stopOutsideSource;
};

// The mode value is the row index, so the rows must follow the order of the mode enumeration. Take
// a piece with firstID 5 and secondID 7: intersect, identity and union write it with the values of
// both records, while erase, symmetric difference and update leave it out. With 5 and -1 it is
// written by every mode but intersect.
const OverlayModeRule kOverlayModes[6] = {
    {BothValues, Skip, Skip, true},                     // intersect
    {Skip, SourceValues, Skip, true},                   // erase
    {BothValues, SourceValues, Skip, true},             // identity
    {Skip, SourceValues, OverlayValues, false},         // symmetric difference
    {BothValues, SourceValues, OverlayValues, false},   // union
    {Skip, SourceValues, Skip, true},                   // update, first phase
};

// The merge key of a piece record: both identifiers for pieces inside both
// layers, the one identifier otherwise.
bool SameOverlayKey(const TOverlayID& a, const TOverlayID& b)
{
    // A missing identifier matches only another missing one. The pairs 5/7 and 5/7 belong
    // together, but 5/7 and 5/-1 do not, so the part of region 5 under overlay region 7 is kept
    // apart from the part under none.
    if (a.firstID >= 0 && a.secondID >= 0)
        return b.firstID == a.firstID && b.secondID == a.secondID;
    if (a.firstID >= 0)
        return b.firstID == a.firstID && b.secondID < 0;
    return b.secondID == a.secondID && b.firstID < 0;
}

}  // namespace

bool QlTopoOverlay::HasField(QlRecordset& recordset, const QlString& name)
{
    QlFieldInfo field;
    return !name.IsEmpty() && recordset.GetFieldInfo(name, field);
}

QlTopoOverlay::QlTopoOverlay() : m_dInterval(1e-10) {}

QlTopoOverlay::QlTopoOverlay(const QlTopoOverlay& other)
    : m_dInterval(other.m_dInterval), m_operators(other.m_operators), m_build(other.m_build)
{
}

QlTopoOverlay& QlTopoOverlay::operator=(const QlTopoOverlay& other)
{
    if (this != &other) {
        m_dInterval = other.m_dInterval;
        m_operators = other.m_operators;
        m_build = other.m_build;
    }
    return *this;
}

QlTopoOverlay::~QlTopoOverlay() = default;

void QlTopoOverlay::SetInterval(double interval)
{
    // NaN fails the comparison and infinity the second test, so either leaves the interval as it
    // was. Both helpers then get the current value even when the new one was refused, which brings
    // them back into step with this object.
    if (interval >= 1e-10 && std::isfinite(interval))
        m_dInterval = interval;
    m_operators.SetInterval(m_dInterval);
    m_build.SetInterval(m_dInterval);
}

// Runs in three phases: checks, preparation in a scratch data source, and writing by mode. A
// failure in the field checks or the preparation leaves the result dataset without new records,
// and from the end of the preparation on it is saved and closed on return. The recordsets source
// and overlay stay with the caller but are walked from their first record, so their position is
// not kept.
unsigned char QlTopoOverlay::OverlayRegions(QlRecordset* source, QlRecordset* overlay, QlDatasetVector* result,
                                            QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                            QlArray<QlString>& resultFields, QlTopoOverlayMode mode)
{
    OverlayStep("开始进行面叠加分析");
    if (!source || !overlay || !result) {
        QL_LOG(LogError, 30042);
        return false;
    }
    const int m = static_cast<int>(mode);
    if (m < OverlayIntersect || m > OverlayUpdate) {
        // Nothing to write; the result dataset is saved and closed as after a run.
        QL_LOG(LogError, 11060);
        result->Open();
        result->SaveInfo();
        result->ComputeBounds();
        result->Close();
        return false;
    }
    // The field lists, checked before anything is written.
    const int s = sourceFields.GetSize();
    // In update mode the overlay records take their values by the source field names, so the
    // overlay list is neither counted nor checked.
    const int o = m == OverlayUpdate ? 0 : overlayFields.GetSize();
    // Result fields are matched by position, the source's first and the overlay's after them. With
    // 2 source and 3 overlay fields at least 5 are needed, and resultFields[2] receives
    // overlayFields[0]; surplus names are not used.
    if (resultFields.GetSize() < s + o) {
        QL_LOG(LogError, 11061);
        return false;
    }
    {
        // A closed result dataset answers for its fields once open; it is
        // left as it came until the preparation is done.
        const bool wasOpen = result->IsOpen();
        if (!wasOpen)
            result->Open();
        bool known = true;
        for (int k = 0; known && k < s; ++k)
            known = HasField(*source, sourceFields[k]);
        for (int k = 0; known && k < o; ++k)
            known = HasField(*overlay, overlayFields[k]);
        for (int k = 0; known && k < s + o; ++k)
            known = DatasetHasField(*result, resultFields[k]);
        if (!wasOpen)
            result->Close();
        if (!known) {
            QL_LOG(LogError, 11062);
            return false;
        }
    }

    OverlayStep("数据集初始化");
    QlDataSource* scratch = nullptr;
    QlDatasetVector* regionSrc = nullptr;
    QlDatasetVector* regionTag = nullptr;
    if (!m_operators.IniDataset(scratch, regionSrc, regionTag)) {
        // IniDataset can answer false and still hand out a data source, which belongs to the
        // caller. The holder that would close it does not exist yet at this point.
        CloseSource(scratch);
        return false;
    }
    // Holds a reference to the variable and not a copy of the pointer. After an explicit
    // CloseSource below it sees null and does nothing.
    struct ScratchSource {
        QlDataSource*& source;
        ~ScratchSource() { CloseSource(source); }
    } scratchHolder{scratch};

    OverlayStep("叠加分析预处理");
    OverlayPieces pieces;
    KeptRegions kept;
    // Entry k belongs to pieces.regions[k]. Points found by the first PolygonIntersect are kept
    // here for the second, so the pieces must not be reordered or removed between the two calls.
    std::vector<QlPoint2D> innerPoints;
    if (!OverlayProcess(source, overlay, regionSrc, regionTag, pieces.regions, kept.layers, &innerPoints)) {
        CloseSource(scratch);
        QL_LOG(LogError, 29320);
        return false;
    }

    // From here on the result dataset is saved and closed on every way out.
    result->Open();
    bool ok = true;
    struct ResultClose {
        QlDatasetVector* result;
        // A reference, so that the destructor sees the state on the way out. Early exits below
        // therefore set ok to false as they return; answering false alone would log the closing
        // text of a successful run.
        const bool& ok;
        ~ResultClose()
        {
            OverlayStep("保存数据信息");
            result->SaveInfo();
            result->ComputeBounds();
            result->Close();
            if (ok)
                OverlayStep("面叠加分析结束");
        }
    } resultHolder{result, ok};

    TopoGridEnv sourceGrid;
    TopoGridEnv overlayGrid;
    // The grids must answer with the identifiers of the caller's records, not those of the ring
    // records in the scratch datasets, because FindIndex later looks them up in source and
    // overlay. Holes written as regions carry -1. As the smallest bounds are tried first, a piece
    // in such a hole of region 12 meets the hole before the outer ring and gets -1, so it counts
    // as outside the layer.
    sourceGrid.useUserID = 1;
    overlayGrid.useUserID = 1;
    OverlayStep("属性查询");
    QlRecordset* sourceRecords = regionSrc->Query(QlQueryDef());
    QlRecordset* overlayRecords = regionTag->Query(QlQueryDef());
    if (!sourceRecords || !overlayRecords) {
        CloseSource(scratch);
        QL_LOG(LogError, 30042);
        return ok = false;
    }
    // An empty layer has no grid: it holds no piece. The grids are those of
    // the records written, made from the copies kept of them.
    auto buildGrid = [&](QlRecordset* records, QlArray<QlGeometry*>& copies, TopoGridEnv& grid) {
        const int count = records->GetRecordCount();
        if (count <= 0)
            return true;
        // The copies can stand in for the dataset only when there is one for each record.
        // Otherwise the geometries are read from the recordset.
        if (copies.GetSize() == count)
            return m_operators.BuildKeptBoundsGrid(copies, grid) != 0;
        return m_operators.BuildWorkspaceBoundsGrid(records, grid) != 0;
    };
    OverlayStep("拓扑格网1开始构建");
    ok = buildGrid(sourceRecords, kept.layers[0], sourceGrid);
    OverlayStep("拓扑格网2开始构建");
    ok = ok && buildGrid(overlayRecords, kept.layers[1], overlayGrid);
    OverlayStep("拓扑格网构建完毕");
    // The grids own their geometries by now, so the scratch datasets can go before the pieces are
    // matched. The two region datasets and their recordsets must not be used after this.
    CloseSource(scratch);
    if (!ok)
        return false;

    const int n = pieces.regions.GetSize();
    std::vector<TOverlayID> ids;
    try {
        ids.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return ok = false;
    }
    // The index ties a record to its piece and survives the sorting. Both identifiers start at -1,
    // which means in neither layer.
    for (int i = 0; i < n; ++i)
        ids[size_t(i)] = TOverlayID{i, -1, -1};

    OverlayStep("面求交");
    if (n > 0 && !m_operators.PolygonIntersect(sourceGrid, pieces.regions, ids.data(), 1, 1, &innerPoints))
        ok = false;
    OverlayStep("面求交完毕");
    // Only these two modes write pieces that lie in the overlay alone. For the others the second
    // search passes over pieces without a source identifier; their secondID stays -1 and they are
    // not written.
    const bool everyPiece = m == OverlaySymmetric || m == OverlayUnion;
    OverlayStep(everyPiece ? "面求交分支1" : "面求交分支2");
    if (ok && n > 0 && !m_operators.PolygonIntersect(overlayGrid, pieces.regions, ids.data(), everyPiece, 0, &innerPoints))
        ok = false;
    if (!ok) {
        QL_LOG(LogError, 29320);
        return false;
    }

    OverlayStep("开始ID排序");
    QlTopoGlobalFunctions::SortOverlayIDs(ids.data(), n);

    OverlayStep("开始用ID求交");
    // Null tells WriteObjects that there are no pieces. It still has to run, because update mode
    // writes the overlay regions even then.
    TOverlayID* records = n > 0 ? ids.data() : nullptr;
    switch (m) {
    case OverlayIntersect:
        ok = IntersectObjects(records, pieces.regions, source, overlay, result, sourceFields, overlayFields,
                              resultFields);
        break;
    case OverlayErase:
        ok = EraseObjects(records, pieces.regions, source, overlay, result, sourceFields, overlayFields,
                          resultFields);
        break;
    case OverlayIdentity:
        ok = IdentityObjects(records, pieces.regions, source, overlay, result, sourceFields, overlayFields,
                             resultFields);
        break;
    case OverlaySymmetric:
        ok = SymmetricObjects(records, pieces.regions, source, overlay, result, sourceFields, overlayFields,
                              resultFields);
        break;
    case OverlayUnion:
        ok = UnionObjects(records, pieces.regions, source, overlay, result, sourceFields, overlayFields,
                          resultFields);
        break;
    // Only update mode can arrive here, since values outside the six modes were turned away at the
    // start.
    default:
        ok = UpdateObjects(records, pieces.regions, source, overlay, result, sourceFields, overlayFields,
                           resultFields);
        break;
    }
    OverlayStep("提取结果");
    return ok;
}

unsigned char QlTopoOverlay::OverlayProcess(QlRecordset* source, QlRecordset* overlay, QlDatasetVector* regionSrc,
                                            QlDatasetVector* regionTag, QlArray<QlGeoRegion*>& pieces)
{
    // For callers that do not want the copies: they serve the steps inside the call and are
    // deleted on return.
    KeptRegions kept;
    return OverlayProcess(source, overlay, regionSrc, regionTag, pieces, kept.layers);
}

// Each layer is split into single rings, their boundaries go as lines into one shared line
// dataset, and the pieces are built from those lines once they are cut against each other. kept
// must point to two arrays, the first for the source and the second for the overlay. Pieces
// appended before a failure stay with the caller.
unsigned char QlTopoOverlay::OverlayProcess(QlRecordset* source, QlRecordset* overlay, QlDatasetVector* regionSrc,
                                            QlDatasetVector* regionTag, QlArray<QlGeoRegion*>& pieces,
                                            QlArray<QlGeometry*>* kept, std::vector<QlPoint2D>* innerPoints)
{
    QlDataSource* scratch = regionSrc->GetDataSource();
    if (!scratch)
        return false;
    QlDatasetVectorInfo info;
    info.m_strName = "LineDT";
    info.m_nType = QlDataset::Line;
    QlDatasetVector* lines = scratch->CreateDatasetVector(info);
    if (lines && !lines->IsOpen() && !lines->Open())
        lines = nullptr;
    if (!lines)
        return false;

    // The layer with fewer records goes first (the source on a tie).
    const bool sourceFirst = source->GetRecordCount() <= overlay->GetRecordCount();
    // The three arrays are swapped together, so the order of work changes but not where the
    // results go. With 500 source and 20 overlay records the overlay is group 0, yet its rings
    // still land in regionTag and their copies in kept[1].
    QlRecordset* groups[2] = {sourceFirst ? source : overlay, sourceFirst ? overlay : source};
    QlDatasetVector* regions[2] = {sourceFirst ? regionSrc : regionTag, sourceFirst ? regionTag : regionSrc};
    QlArray<QlGeometry*>* copies[2] = {sourceFirst ? &kept[0] : &kept[1], sourceFirst ? &kept[1] : &kept[0]};
    const char* polygonSteps[2] = {"-----PickUpPolygon1-----", "-----PickUpPolygon2-----"};
    const char* lineSteps[2] = {sourceFirst ? "-----PickUpLine1-----" : "-----PickUpLine2-----",
                                "-----PickUpLine2-----"};
    bool ok = true;
    int firstLines = 0;
    // The lines as they are written into the line dataset, handed to the
    // cutting in memory.
    QlTopoLineTable table;
    // PickUpLineKept adds lines only to a valid table and marks it invalid when a line cannot be
    // taken, so the flag has to be set before the first layer.
    table.valid = true;
    for (int g = 0; g < 2 && ok; ++g) {
        OverlayStep(polygonSteps[g]);
        // The identifiers of the records behind the kept copies. PickUpLineKept needs them to
        // decide whether the copies can replace reading the dataset.
        QlArray<int> records;
        ok = m_operators.PickUpPolygonKept(groups[g], regions[g], copies[g], &records);
        OverlayStep(lineSteps[g]);
        regions[g]->Open();
        // A layer without rings adds no lines and is not a failure; the other layer is still
        // processed.
        if (ok && regions[g]->GetObjectCount() > 0)
            ok = m_operators.PickUpLineKept(regions[g], lines, copies[g], &records, &table);
        if (g == 0) {
            lines->Open();
            // Taken after the first layer and before the second, so it marks the border between
            // their lines. If the first layer gave 40 lines, those after the 40th come from the
            // second, and the cutting step is given that number.
            firstLines = lines->GetObjectCount();
        }
    }
    if (ok) {
        OverlayStep("-----SetToleranceToDefault-----");
        lines->Open();
        lines->ComputeBounds();
        lines->SetToleranceToDefault();
        // The interval for building is taken from this run's lines, so it has to be set before the
        // three steps below. It replaces the one SetInterval gave to m_build and stays there after
        // the call, while m_operators keeps its own.
        m_build.SetInterval(lines->GetToleranceNodeSnap());
        // No line: no piece, and nothing to cut.
        const bool empty = lines->GetObjectCount() <= 0;
        // The steps hand their lines on in memory: the line dataset is not
        // read again nor written back (it goes with the workspace).
        OverlayStep("-----LineDTIntersect-----");
        ok = empty || m_build.LineDTIntersectTable(lines, firstLines, &table);
        OverlayStep("-----LineDTClearRepeateLine-----");
        // Each layer brings its own line for a border they share, so repeated lines are dealt with
        // after the cutting and before polygons are built from them.
        ok = ok && (empty || m_build.LineDTClearRepeateLineTable(lines, &table));
        OverlayStep("-----TopoBuildPolygon-----");
        ok = ok && (empty || m_build.TopoBuildPolygonTable(lines, pieces, &table, innerPoints));
    }
    lines->Close();
    // Reached after a failed step as well, so the line dataset does not stay behind in the scratch
    // source. The pointer must not be used after this.
    scratch->DeleteDataset(QlString("LineDT"));
    OverlayStep("-----OverlayProcess结束-----");
    return ok;
}

// This method and the five after it differ only in the mode they pass on, which selects the row of
// kOverlayModes. The rest of the work is shared in WriteObjects.
unsigned char QlTopoOverlay::IntersectObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                              QlRecordset* overlay, QlDatasetVector* result,
                                              QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                              QlArray<QlString>& resultFields)
{
    return WriteObjects(OverlayIntersect, ids, pieces, source, overlay, result, sourceFields, overlayFields,
                        resultFields);
}

unsigned char QlTopoOverlay::EraseObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                          QlRecordset* overlay, QlDatasetVector* result,
                                          QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                          QlArray<QlString>& resultFields)
{
    return WriteObjects(OverlayErase, ids, pieces, source, overlay, result, sourceFields, overlayFields,
                        resultFields);
}

unsigned char QlTopoOverlay::IdentityObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                             QlRecordset* overlay, QlDatasetVector* result,
                                             QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                             QlArray<QlString>& resultFields)
{
    return WriteObjects(OverlayIdentity, ids, pieces, source, overlay, result, sourceFields, overlayFields,
                        resultFields);
}

unsigned char QlTopoOverlay::SymmetricObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                              QlRecordset* overlay, QlDatasetVector* result,
                                              QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                              QlArray<QlString>& resultFields)
{
    return WriteObjects(OverlaySymmetric, ids, pieces, source, overlay, result, sourceFields, overlayFields,
                        resultFields);
}

unsigned char QlTopoOverlay::UnionObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                          QlRecordset* overlay, QlDatasetVector* result,
                                          QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                          QlArray<QlString>& resultFields)
{
    return WriteObjects(OverlayUnion, ids, pieces, source, overlay, result, sourceFields, overlayFields,
                        resultFields);
}

unsigned char QlTopoOverlay::UpdateObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                           QlRecordset* overlay, QlDatasetVector* result,
                                           QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                           QlArray<QlString>& resultFields)
{
    return WriteObjects(OverlayUpdate, ids, pieces, source, overlay, result, sourceFields, overlayFields,
                        resultFields);
}

// Walks the sorted identifier records from the end, merges the pieces of one identifier pair into
// one record and fills in its values. The array of pieces is changed on the way: a merged piece is
// deleted and its entry nulled. A piece that was written must live until its batch is appended,
// which happens before this method returns.
unsigned char QlTopoOverlay::WriteObjects(int mode, TOverlayID* ids, QlArray<QlGeoRegion*>& pieces,
                                          QlRecordset* source, QlRecordset* overlay, QlDatasetVector* result,
                                          QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                          QlArray<QlString>& resultFields)
{
    QlArray<QlString> names;
    // In update mode the result list may be shorter than both field lists together, because only
    // the source fields were counted in the check. With 2 source fields, 3 overlay fields and 2
    // result fields this gives 2 and keeps the loop inside the list.
    const int written = std::min(resultFields.GetSize(), sourceFields.GetSize() + overlayFields.GetSize());
    for (int k = 0; k < written; ++k)
        names.Add(resultFields[k]);
    OverlayBatch batch(result, s_overlayScratch, names);
    if (!batch.Open())
        return false;
    QlArray<QlArray<QlVariant>> sourceValues, overlayValues;
    QlArray<QlPoint> sourceIndex, overlayIndex;
    GetVariants(source, overlay, sourceFields, overlayFields, sourceValues, overlayValues, sourceIndex,
                overlayIndex);
    const int s = sourceFields.GetSize();
    const int o = overlayFields.GetSize();

    // Sets result field offset + k to column k of the table at row; empty
    // values are left as the new record has them.
    auto setValues = [&](QlArray<QlArray<QlVariant>>& table, int columns, int offset, int row) {
        // Tables are addressed by column first, then by row. Null values are skipped so that they
        // do not overwrite what a new record starts with.
        for (int k = 0; k < columns; ++k) {
            const QlVariant& value = table[k][row];
            if (value.GetType() != QlVariant::VarNull)
                batch.SetValue(offset + k, value);
        }
    };

    const OverlayModeRule& rule = kOverlayModes[mode];
    const int n = ids ? pieces.GetSize() : 0;
    bool ok = true;
    for (int i = n - 1; ok && i >= 0;) {
        const TOverlayID key = ids[i];
        // Going backwards, this ends the walk at the first piece without a source identifier. That
        // is right only while SortOverlayIDs places the negative firstID values before the others.
        if (rule.stopOutsideSource && key.firstID < 0)
            break;
        // A piece in neither layer, such as a gap enclosed by regions, has two negative
        // identifiers and is skipped in each mode.
        const PieceUse use = key.firstID >= 0 ? (key.secondID >= 0 ? rule.both : rule.sourceOnly)
                                              : (key.secondID >= 0 ? rule.overlayOnly : Skip);
        if (use == Skip) {
            --i;
            continue;
        }
        QlGeoRegion* piece = key.index >= 0 && key.index < pieces.GetSize() ? pieces[key.index] : nullptr;
        int j = i - 1;
        for (; j >= 0 && SameOverlayKey(key, ids[j]); --j) {
            // A reference to the array entry, so that nulling it below also takes the piece out of
            // the caller's array.
            QlGeoRegion*& other = pieces[ids[j].index];
            if (!other)
                continue;
            if (!piece) {
                piece = other;
                other = nullptr;
                continue;
            }
            // If overlay region 7 covers source region 5 in three separate places, the three
            // pieces become one record with three parts. The absorbed piece is deleted and its
            // entry nulled, so that the owner of the array does not delete it again.
            piece->Combination(other);
            delete other;
            other = nullptr;
        }
        // Moves past the whole group before any of the tests below can continue the loop;
        // otherwise the same group would be met again without end.
        i = j;
        if (!piece)
            continue;
        // Both rows are looked up before anything is written.
        const int sourceRow = (use & SourceValues) ? FindIndex(key.firstID, sourceIndex.GetData(), sourceIndex.GetSize()) : 0;
        const int overlayRow =
            (use & OverlayValues) ? FindIndex(key.secondID, overlayIndex.GetData(), overlayIndex.GetSize()) : 0;
        if (sourceRow < 0 || overlayRow < 0)
            continue;
        if (!OverlayWritten(batch.Records().AddNew(piece, false))) {
            ok = false;
            break;
        }
        // BothValues is 3, the sum of the two single uses, so testing one bit for each layer
        // covers all three cases.
        if (use & SourceValues)
            setValues(sourceValues, s, 0, sourceIndex[sourceRow].x);
        if (use & OverlayValues)
            setValues(overlayValues, o, s, overlayIndex[overlayRow].x);
        // With the limit of 3000 the batch is moved when its 3001st record has been stored;
        // exactly 3000 records still wait.
        ok = OverlayWritten(batch.Records().Update()) && batch.Check(s_overlayBatch);
    }

    if (ok && mode == OverlayUpdate) {
        // The overlay regions whole, with the values of the fields the
        // source list names.
        ok = batch.Flush(true);
        QlGeometry* geometry = nullptr;
        QlVariant value;
        for (overlay->MoveFirst(); ok && !overlay->IsEOF(); overlay->MoveNext()) {
            if (!overlay->GetGeometry(geometry) || !geometry || geometry->GetType() != QlGeometry::GeoRegion)
                continue;
            // One geometry object is refilled from record to record, so the batch in memory must
            // take a copy. With the pointer alone, the waiting records would all show the last
            // region read.
            if (!OverlayWritten(batch.AddNewCopy(geometry))) {
                ok = false;
                break;
            }
            // The overlay is asked for the source's field names. A value that cannot be read or is
            // null leaves the result field as the new record has it.
            for (int k = 0; k < s; ++k)
                if (overlay->GetFieldValue(sourceFields[k], value) && value.GetType() != QlVariant::VarNull)
                    batch.SetValue(k, value);
            ok = OverlayWritten(batch.Records().Update()) && batch.Check(s_overlayBatch);
        }
        delete geometry;
    }
    // What the scratch dataset holds reaches the result, also after a
    // refused write.
    if (batch.HasRecordset() && !batch.Flush(false))
        ok = false;
    return ok;
}

// Reads the wanted fields of both layers into memory, one array per column in the order of the
// walk, with an index of (row, identifier) pairs sorted by identifier. Records 7, 3, 9 give (0,7),
// (1,3), (2,9), sorted to (1,3), (0,7), (2,9). The columns are not sorted, so a value is found
// through the x of its index entry: identifier 7 is at position 1 and its values are in row 0.
unsigned char QlTopoOverlay::GetVariants(QlRecordset* source, QlRecordset* overlay, QlArray<QlString>& sourceFields,
                                         QlArray<QlString>& overlayFields, QlArray<QlArray<QlVariant>>& sourceValues,
                                         QlArray<QlArray<QlVariant>>& overlayValues, QlArray<QlPoint>& sourceIndex,
                                         QlArray<QlPoint>& overlayIndex)
{
    QlRecordset* recordsets[2] = {source, overlay};
    QlArray<QlString>* fields[2] = {&sourceFields, &overlayFields};
    QlArray<QlArray<QlVariant>>* tables[2] = {&sourceValues, &overlayValues};
    QlArray<QlPoint>* indexes[2] = {&sourceIndex, &overlayIndex};
    for (int layer = 0; layer < 2; ++layer) {
        QlRecordset* rs = recordsets[layer];
        QlArray<QlArray<QlVariant>>& table = *tables[layer];
        QlArray<QlPoint>& index = *indexes[layer];
        const int columns = fields[layer]->GetSize();
        table.RemoveAll();
        table.SetSize(columns);
        index.RemoveAll();
        // A null recordset leaves empty columns and an empty index, so each lookup in that layer
        // answers -1.
        if (!rs)
            continue;
        // The count is a hint for the room; the walk decides.
        const int hint = std::max(rs->GetRecordCount(), 0);
        index.SetCapacity(hint);
        for (int k = 0; k < columns; ++k)
            table[k].SetCapacity(hint);
        QlVariant value;
        int row = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++row) {
            for (int k = 0; k < columns; ++k) {
                // A value that cannot be read is stored as null. The columns thus stay equally
                // long, and the value of the previous record is not carried over.
                if (!rs->GetFieldValue((*fields[layer])[k], value))
                    value = QlVariant();
                table[k].Add(value);
            }
            index.Add(QlPoint(row, rs->GetID()));
        }
        // The order by identifier is what FindIndex relies on. Being stable, the sort leaves
        // records of equal identifier in the order they were read.
        if (index.GetSize() > 1)
            std::stable_sort(index.GetData(), index.GetData() + index.GetSize(),
                             [](const QlPoint& a, const QlPoint& b) { return a.y < b.y; });
    }
    return true;
}

// Binary search over entries ascending in y. The answer is the position in the index, not the
// table row, or -1 for an unknown identifier and for a null or empty index. With the identifiers
// 3, 7, 9, a search for 8 tests 7, then 9, and ends with low above high. Among equal identifiers
// it may return any of them.
int QlTopoOverlay::FindIndex(int id, QlPoint* index, int count)
{
    if (!index || count < 1)
        return -1;
    int low = 0, high = count - 1;
    while (low <= high) {
        // Written as an offset from low, because low + high could exceed the range of int.
        const int middle = low + (high - low) / 2;
        if (index[middle].y == id)
            return middle;
        if (id < index[middle].y)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

}  // namespace Qel
