/*
 * Creates, queries and removes the scratch data source in which an edit history keeps its records.
 * CreateDatabase has to succeed first; until then the table methods answer false, null or -1. An
 * edited dataset gets a number from a process-wide counter, and CreateObjectTableFromDataset
 * stores that number as text beside the object table's name, so the registry can be searched from
 * either side. Lookups query the tables anew, while the handle map in memory is what turns a
 * number back into a dataset pointer. DestoryDatabase removes the source and its file but leaves
 * the handle map and the list of histories alone.
 */
#include "QlDataPool.h"

#include "Base/QlFile.h"
#include "Geometry/QlGeoFactory.h"
#include "QlDataSource.h"
#include "QlDataSourceManager.h"
#include "QlDatasetVector.h"
#include "QlDatasetVectorInfo.h"
#include "QlHistoryRecords.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace Qel {

using namespace HistoryRecords;

namespace {

const char kEventTable[] = "EventTable";
const char kObjInf[] = "ObjInf";
const char kEventInfo[] = "EventInfo";
const char kAlias[] = "historyds";
// The base path and the base path followed by 0 ... 999.
const int kLastCandidate = 999;

const int kDefaultMaxEventCount = 10000;
const int kDefaultMaxEventSize = 1000;

struct FieldDef {
    const char* name;
    QlFieldInfo::FieldType type;
    int size;
};

const FieldDef kEventFields[] = {{"EventOrdID", QlFieldInfo::Int16, 4}, {"SubEventID", QlFieldInfo::Int16, 4},
                                 {"EventID", QlFieldInfo::Int16, 4},    {"EventAction", QlFieldInfo::Int16, 4},
                                 {"ObjTbID", QlFieldInfo::Int16, 4},    {"EventNote", QlFieldInfo::Text, 255}};
const FieldDef kObjInfFields[] = {{"DatasetHandle", QlFieldInfo::Text, 8},
                                  {"ObjTbName", QlFieldInfo::Text, 80},
                                  {"ObjTbID", QlFieldInfo::Int16, 4},
                                  {"ObjTbRef", QlFieldInfo::Int16, 4}};
const FieldDef kEventInfoFields[] = {{"EventTbName", QlFieldInfo::Text, 80}, {"EvtTbID", QlFieldInfo::Int16, 4}};
const FieldDef kObjectFields[] = {{"ObjectID", QlFieldInfo::Int16, 4},   {"EvtTbID", QlFieldInfo::Int16, 4},
                                  {"SubEventID", QlFieldInfo::Int16, 4}, {"EventID", QlFieldInfo::Int16, 4},
                                  {"ObjOperator", QlFieldInfo::Int16, 4}};

// Taking the array by reference keeps its length N, so the field lists need no count of their own.
// The first field that fails ends the loop and leaves the earlier ones in place; the callers then
// discard the unfinished table or the whole store.
template <size_t N>
bool CreateFields(QlDatasetVector& dataset, const FieldDef (&fields)[N])
{
    for (const FieldDef& field : fields)
        if (!dataset.CreateField(field.name, field.type, field.size, 0))
            return false;
    return true;
}

// Handles of the process: never 0 and never given twice.
std::atomic<long long> g_nextHandle{1};

// A decimal number and nothing else.
bool ParseHandle(const QlString& text, long long& handle)
{
    const char* begin = text.Cstr();
    // strtoll skips leading blanks and takes a plus sign, so the first character is tested here:
    // "12" gives 12, while " 12" and "+12" are refused. A lone "-" gets past this test and is
    // caught below because end equals begin; "12x" is caught because end stops at the x.
    if (!begin || !(*begin == '-' || (*begin >= '0' && *begin <= '9')))
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 10);
    if (errno != 0 || end == begin || *end != '\0')
        return false;
    handle = value;
    return true;
}

// The downcast happens only after IsVector has confirmed the type; null and other kinds of dataset
// both come out as null, so callers need a single test.
QlDatasetVector* VectorOf(QlDataset* dataset)
{
    return dataset && dataset->IsVector() ? static_cast<QlDatasetVector*>(dataset) : nullptr;
}

struct PointDeleter {
    void operator()(QlGeometry* geometry) const { delete geometry; }
};
using PointPtr = std::unique_ptr<QlGeometry, PointDeleter>;

// The caller owns the point until the end of its scope and hands AddRecord only the raw pointer.
PointPtr NewPoint()
{
    return PointPtr(QlGeoFactory::CreateGeometry(QlGeometry::GeoPoint));
}

}  // namespace

QlDataPool::QlDataPool()
    : m_nNextObjTable(1), m_nMaxEventCount(kDefaultMaxEventCount), m_nMaxEventSize(kDefaultMaxEventSize),
      m_pDataSource(nullptr)
{
}

QlDataPool::~QlDataPool()
{
    DestoryDatabase();
}

// A second call returns true and keeps the existing store, whatever name it is given. With the
// base path "/tmp/vn5" the loop tries "/tmp/vn5", "/tmp/vn50", "/tmp/vn51" and so on up to
// "/tmp/vn5999", 1001 paths in all.
bool QlDataPool::CreateDatabase(QlString name)
{
    if (m_pDataSource)
        return true;
    const QlString folder = QlFile::GetTemporaryPath();
    QlString base;
    if (!name.IsEmpty())
        base.Format("%s%s", folder.Cstr(), name.Cstr());
    else
        base.Format("%svn%d", folder.Cstr(), static_cast<int>(clock()));

    QlDataSource* source = nullptr;
    QlString candidate;
    bool created = false;
    for (int counter = -1; !created && counter <= kLastCandidate; ++counter) {
        if (counter < 0)
            candidate = base;
        else
            candidate.Format("%s%d", base.Cstr(), counter);
        // Taken paths are skipped at once; the provider's exclusive creation
        // decides for the rest.
        if (QlFile::IsExist(candidate))
            continue;
        // One source object serves all attempts, since a retry only changes its server path. It
        // belongs to this function until it is stored in the member, which is why the failing
        // exits below delete it.
        if (!source) {
            source = QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb);
            if (!source)
                return false;
        }
        source->GetConnectionInfo().m_strServer = candidate;
        source->GetConnectionInfo().m_strAlias = kAlias;
        created = source->Create() != 0;
        if (!created && !QlFile::IsExist(candidate)) {
            // Not a path taken in the meantime: the store cannot be made.
            delete source;
            return false;
        }
    }
    if (!created) {
        delete source;
        return false;
    }
    // The members are set only once the file is known to be ours. DestoryDatabase deletes whatever
    // path is stored, so recording a candidate earlier could remove somebody else's file.
    m_pDataSource = source;
    m_strStorePath = candidate;
    if (!CreateTables()) {
        // The file is the store's own: it was created exclusively.
        DestoryDatabase();
        return false;
    }
    return true;
}

bool QlDataPool::CreateTables()
{
    // The generic lambda receives the field array with its length intact, as CreateFields needs. A
    // null result stops the chain below, so infos is non-null only when all three tables and their
    // fields were made.
    const auto make = [this](const char* name, auto& fields) -> QlDatasetVector* {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = QlDataset::Point;
        QlDatasetVector* dataset = m_pDataSource->CreateDatasetVector(info);
        return dataset && CreateFields(*dataset, fields) ? dataset : nullptr;
    };
    QlDatasetVector* events = make(kEventTable, kEventFields);
    QlDatasetVector* objects = events ? make(kObjInf, kObjInfFields) : nullptr;
    QlDatasetVector* infos = objects ? make(kEventInfo, kEventInfoFields) : nullptr;
    if (!infos)
        return false;
    // The condition matches no record, so the recordset opens empty and serves only for appending.
    Held append(infos, QlString("1<0"));
    if (!append)
        return false;
    PointPtr point = NewPoint();
    return AddRecord(*append.Get(), point.get(), 0, [](QlRecordset& rs) {
               return rs.SetFieldValue(QlString("EventTbName"), QlVariant(QlString(kEventTable))) &&
                      rs.SetFieldValue(QlString("EvtTbID"), QlVariant(1));
           }) > 0;
}

// The source is closed and deleted before its file is removed. Pointer and path are both reset, so
// the destructor may follow an explicit call, and CreateDatabase may start again afterwards.
void QlDataPool::DestoryDatabase()
{
    if (m_pDataSource) {
        m_pDataSource->Close();
        delete m_pDataSource;
        m_pDataSource = nullptr;
    }
    if (!m_strStorePath.IsEmpty()) {
        QlFile::Delete(m_strStorePath);
        m_strStorePath.Empty();
    }
}

// A count of 0 or less changes nothing and just reads the limit: on a new store
// SetMaxEventCount(0) returns 10000.
int QlDataPool::SetMaxEventCount(int count)
{
    if (count > 0)
        m_nMaxEventCount = count;
    return m_nMaxEventCount;
}

int QlDataPool::SetMaxEventSize(int size)
{
    if (size > 0)
        m_nMaxEventSize = size;
    return m_nMaxEventSize;
}

// The table is looked up by name on each call instead of being cached, so a dropped table yields
// null and not a stale pointer.
QlDatasetVector* QlDataPool::GetEventInfoDv()
{
    return m_pDataSource ? VectorOf(m_pDataSource->GetDataset(QlString(kEventInfo))) : nullptr;
}

QlDatasetVector* QlDataPool::GetObjInfoDv()
{
    return m_pDataSource ? VectorOf(m_pDataSource->GetDataset(QlString(kObjInf))) : nullptr;
}

// Event tables are searched before object tables. For a non-empty name the identifier is set to -1
// first and overwritten only after a successful read, so it never holds a half-read value.
int QlDataPool::GetTbType(QlString name, int& id)
{
    if (name.IsEmpty())
        return NoAnswer;
    id = -1;
    if (!m_pDataSource)
        return NoAnswer;
    {
        Held events(GetEventInfoDv(), TextFilter("EventTbName", name));
        int found = -1;
        if (events.HasRecords() && ReadInt(*events.Get(), "EvtTbID", found)) {
            id = found;
            return EventKind;
        }
    }
    Held objects(GetObjInfoDv(), TextFilter("ObjTbName", name));
    int found = -1;
    if (objects.HasRecords() && ReadInt(*objects.Get(), "ObjTbID", found)) {
        id = found;
        return ObjectKind;
    }
    return Neither;
}

// The name is written only on success. The event kind does not consult the identifier, because
// there is just one event table.
bool QlDataPool::GetTbNameFromID(QlString& name, int kind, const int& id)
{
    if (!m_pDataSource)
        return false;
    if (kind == EventKind) {
        name = kEventTable;
        return true;
    }
    if (kind != ObjectKind)
        return false;
    Held objects(GetObjInfoDv(), IntFilter("ObjTbID", id));
    QlString found;
    if (!objects.HasRecords() || !ReadText(*objects.Get(), "ObjTbName", found))
        return false;
    name = found;
    return true;
}

bool QlDataPool::GetObjTbNameFromDatasetHandle(const long long& handle, QlString& name)
{
    if (!m_pDataSource)
        return false;
    Held objects(GetObjInfoDv(), TextFilter("DatasetHandle", QlString::From(handle)));
    QlString found;
    if (!objects.HasRecords() || !ReadText(*objects.Get(), "ObjTbName", found))
        return false;
    name = found;
    return true;
}

// The handle comes back as a number only; GetDatasetFromHandle must still confirm that a dataset
// is registered under it.
bool QlDataPool::GetDatasetHandleFromObjTbName(const QlString& name, long long& handle)
{
    if (!m_pDataSource)
        return false;
    Held objects(GetObjInfoDv(), TextFilter("ObjTbName", name));
    QlString text;
    long long found = 0;
    if (!objects.HasRecords() || !ReadText(*objects.Get(), "DatasetHandle", text) || !ParseHandle(text, found))
        return false;
    handle = found;
    return true;
}

// Calling this again for a dataset that already has a table succeeds without making another.
// Otherwise the table is created, extended with the history's columns and then registered, and
// each later failure drops the table again.
bool QlDataPool::CreateObjectTableFromDataset(QlDatasetVector* dataset)
{
    if (!dataset || !m_pDataSource)
        return false;
    const long long handle = GetDatasetHandle(dataset);
    QlString name;
    if (GetObjTbNameFromDatasetHandle(handle, name) && !name.IsEmpty())
        return true;
    // The counter advances even when the creation fails later, so this store does not try the same
    // number twice.
    name.Format("VnObj%d", m_nNextObjTable++);
    QlDatasetVector* registry = GetObjInfoDv();
    {
        Held same(registry, TextFilter("ObjTbName", name));
        if (same.HasRecords())
            return false;
    }
    QlDataset* made = m_pDataSource->CreateDatasetFrom(name, dataset, dataset->GetCodecType());
    if (!made)
        return false;
    QlDatasetVector* table = VectorOf(made);
    if (!table || !CreateFields(*table, kObjectFields)) {
        m_pDataSource->DeleteDataset(name);
        return false;
    }
    // The identifier stays -1 when the registry cannot be opened, which leads to the same clean-up
    // as a failed append.
    int id = -1;
    {
        Held append(registry, QlString("1<0"));
        PointPtr point = NewPoint();
        if (append)
            id = AddRecord(
                *append.Get(), point.get(), 1,
                [&](QlRecordset& rs) {
                    return rs.SetFieldValue(QlString("DatasetHandle"), QlVariant(QlString::From(handle))) &&
                           rs.SetFieldValue(QlString("ObjTbName"), QlVariant(name));
                },
                "ObjTbID");
    }
    // An object table that no record names could never be found again.
    if (id <= 0) {
        m_pDataSource->DeleteDataset(name);
        return false;
    }
    return true;
}

// Uses the lookup that never assigns a handle, so asking about an unrecorded dataset leaves no
// trace. The registration goes before the table does, so no record is left naming a table that is
// gone.
bool QlDataPool::ReleaseObjTable(QlDataset* dataset)
{
    const long long handle = FindDatasetHandle(dataset);
    if (handle == 0)
        return false;
    QlString name;
    int id = -1;
    if (!m_pDataSource || !GetObjTbNameFromDatasetHandle(handle, name) || GetTbType(name, id) != ObjectKind)
        return false;
    {
        Held records(GetObjInfoDv(), IntFilter("ObjTbID", id));
        if (records.HasRecords())
            records->DeleteAll();
    }
    return m_pDataSource->DeleteDataset(name) != 0;
}

int QlDataPool::GetTbSize(QlString name)
{
    if (!m_pDataSource)
        return -1;
    QlDatasetVector* dataset = VectorOf(m_pDataSource->GetDataset(name));
    if (!dataset)
        return -1;
    if (dataset->GetObjectCount() == 0)
        return 0;
    QlQueryDef count;
    count.m_nOptions = QlQueryDef::Attribute;
    count.m_nCursorType = QlQueryDef::OpenStatic;
    // The provider does the counting and returns one row, whose only column is read by index 0.
    count.m_fields.Add("COUNT(*) AS RSCOUNT");
    Held counted(dataset, count);
    QlVariant value;
    if (!counted.HasRecords() || !counted->GetFieldValue(0, value))
        return -1;
    return value.ToInt();
}

bool QlDataPool::ClearEvtTable(QlString name)
{
    if (!m_pDataSource)
        return false;
    QlDatasetVector* events = VectorOf(m_pDataSource->GetDataset(name));
    QlDatasetVector* registry = GetObjInfoDv();
    if (!events || !registry)
        return false;
    Held records(events, QlString());
    if (!records)
        return true;
    // Several event records may name the same object table; the first one removes its
    // registration, so later ones find nothing to drop. After a successful Delete the loop tests
    // the cursor without moving it, and MoveNext runs only when Delete fails, so a record that
    // cannot be deleted does not hold the loop up.
    for (records->MoveFirst(); !records->IsEOF();) {
        int table = 0;
        if (ReadInt(*records.Get(), "ObjTbID", table)) {
            Held objects(registry, IntFilter("ObjTbID", table));
            for (objects.HasRecords(); objects && !objects->IsEOF();) {
                QlString objectTable;
                if (ReadText(*objects.Get(), "ObjTbName", objectTable))
                    m_pDataSource->DeleteDataset(objectTable);
                if (!objects->Delete())
                    objects->MoveNext();
            }
        }
        if (!records->Delete())
            records->MoveNext();
    }
    return true;
}

bool QlDataPool::DeleteEventTable(QlString name)
{
    QlDatasetVector* infos = GetEventInfoDv();
    // This test also covers a store without a data source, which the last line relies on.
    if (!infos)
        return false;
    {
        Held records(infos, TextFilter("EventTbName", name));
        if (records.HasRecords())
            records->DeleteAll();
    }
    return m_pDataSource->DeleteDataset(name) != 0;
}

// ---- Handles ---------------------------------------------------------------------------------

long long QlDataPool::GetDatasetHandle(QlDatasetVector* dataset)
{
    if (!dataset)
        return 0;
    if (const long long known = FindDatasetHandle(dataset))
        return known;
    // The counter belongs to the process and is atomic, so two stores never hand out the same
    // number.
    const long long handle = g_nextHandle.fetch_add(1);
    m_handles[handle] = dataset;
    return handle;
}

long long QlDataPool::FindDatasetHandle(const QlDataset* dataset) const
{
    if (!dataset)
        return 0;
    // Only addresses are compared and no dataset is called, so the search also works for a dataset
    // that is being destroyed.
    for (const auto& entry : m_handles)
        if (static_cast<const QlDataset*>(entry.second) == dataset)
            return entry.first;
    return 0;
}

void QlDataPool::ForgetDataset(const QlDataset* dataset)
{
    if (const long long handle = FindDatasetHandle(dataset))
        m_handles.erase(handle);
}

QlDatasetVector* QlDataPool::GetDatasetFromHandle(long long handle) const
{
    const auto found = m_handles.find(handle);
    return found == m_handles.end() ? nullptr : found->second;
}

// The map is sorted by number and numbers only rise, so the datasets come in the order in which
// this store first saw them.
QlArray<QlDatasetVector*> QlDataPool::GetHandledDatasets() const
{
    QlArray<QlDatasetVector*> datasets;
    for (const auto& entry : m_handles)
        datasets.Add(entry.second);
    return datasets;
}

// A history is listed once however often it registers, which lets RemoveHistory stop at the first
// match.
void QlDataPool::AddHistory(QlDataHistory* history)
{
    for (int i = 0; i < m_histories.GetSize(); ++i)
        if (m_histories[i] == history)
            return;
    m_histories.Add(history);
}

void QlDataPool::RemoveHistory(QlDataHistory* history)
{
    for (int i = 0; i < m_histories.GetSize(); ++i)
        if (m_histories[i] == history) {
            m_histories.RemoveAt(i);
            return;
        }
}

}  // namespace Qel
