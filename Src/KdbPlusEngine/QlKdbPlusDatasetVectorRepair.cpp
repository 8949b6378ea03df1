// The agreement of the attribute table with "Index" and "Geometry", restored
// at Open: entries without rows get rows, rows without a live feature move to
// a side table (never deleted), a missing table is made again, and the
// spatial index is rebuilt.
#include "Base/QlLogFile.h"
#include "CompoundFile/QlFileLogical.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoTableDef.h"
#include "Dao/QlDaoVariant.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "KdbFileHeader.h"
#include "KdbGeometryStore.h"
#include "KdbRecordHead.h"
#include "QlKdbPlusDataSource.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Qel {

namespace {

const int kMsgRowsAdded = 39270;
const int kMsgOrphansMoved = 39271;
const int kMsgRepairFailed = 39272;
const int kMsgFieldsLost = 39275;
const int kMsgFeaturesDropped = 39276;
const int kMsgIndexRebuilt = 39286;
const char kOrphanSuffix[] = "_Orphans";

void Log(QlLogFile::LogLevelType level, int id, const QlString& name, int count)
{
    QlString text;
    text.Format(static_cast<unsigned int>(id), name.Cstr(), count);
    QlLogFile::GetInstance(false).RecordLog(level, id, text, __FILE__, __LINE__);
}

struct InitialValue {
    QlString field;
    QlDaoVariant value;
};

// The values a row added by the repair gives the required user fields that
// have no default (the database gives the others theirs): the initial value
// of the type, null for types without one.
std::vector<InitialValue> RequiredInitialValues(QlDaoDatabase& database, const QlString& table)
{
    std::vector<InitialValue> values;
    QlDaoTableDef def(&database);
    def.Open(table);
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        QlDaoFieldInfo f;
        def.GetFieldInfo(i, f);
        QlFieldInfo info;
        QlKdbPlusRecordset::Dao2Ql(f, info);
        QlVariant initial;
        if (!f.required || !f.defaultValue.IsEmpty() || info.IsSystemField() ||
            !QlKdbPlusDatasetVector::InitVariant(initial, info.m_nType))
            continue;
        InitialValue v{f.name, QlDaoVariant()};
        if (info.m_nType == QlFieldInfo::Text)
            v.value = QlDaoVariant(QlString());
        else if (!QlKdbPlusRecordset::Ql2Ole(initial, v.value, 0))
            continue;
        values.push_back(v);
    }
    def.Close();
    return values;
}

}  // namespace

QlString QlKdbPlusDatasetVector::GetOrphanTableName() const
{
    return m_strTableName + kOrphanSuffix;
}

bool QlKdbPlusDatasetVector::HasRecordsCutShort(int& straddling)
{
    straddling = -1;
    QlFileLogical* file = GetGeometryFile();
    // A TIN2 dataset writes no records: its entries point at none.
    if (!file || !m_index.IsOpen() || GetType() == TIN2)
        return false;
    int last = -1;
    bool outside = false;
    if (!m_index.Extent(file->GetLength(), last, outside))
        return true;
    // Records do not overlap: only the one furthest in can run past the end.
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(*this);
    unsigned int length = 0;
    KdbRecordHead head;
    if (last >= 0 && (form.IsHeaded() || form.IsBare()) &&
        !KdbGeometryStore::RecordLength(*file, form, last, length, head))
        straddling = last;
    return outside || straddling >= 0;
}

bool QlKdbPlusDatasetVector::ReadRowIds(std::unordered_set<int>& ids)
{
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return false;
    try {
        QlDaoRecordset walk(database);
        walk.Open(QlDaoRecordset::Snapshot, "SELECT [VnID] FROM [" + m_strTableName + "]");
        for (; !walk.IsEOF(); walk.MoveNext())
            ids.insert(int(walk.GetFieldValue(0).GetInteger()));
    } catch (const QlDaoException&) {
        return false;
    }
    return true;
}

bool QlKdbPlusDatasetVector::RebuildIndex()
{
    int stored = -1;
    std::vector<int32_t> words;
    QlFileLogical* file = GetGeometryFile();
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(*this);
    if (!file || !m_pFolder || (!form.IsHeaded() && !form.IsBare()) ||
        !KdbIndexFile::ReadCut(m_pFolder, stored, words))
        return false;
    // Identifiers are handed out one after another: the entries are those
    // below the next one.
    const int count = m_nNextId - 1;
    const size_t kept = words.size() / 2;
    if (count < 0 || size_t(count) < kept || (stored >= 0 && stored != count))
        return false;
    // The records one after another from the header on, as far as they read.
    struct Record {
        int position;
        KdbRecordHead head;
    };
    std::vector<Record> records;
    const unsigned int end = file->GetLength();
    for (unsigned int at = KdbFileHeader::Size; at < end;) {
        unsigned int length = 0;
        KdbRecordHead head;
        if (!KdbGeometryStore::RecordLength(*file, form, int(at), length, head) || length == 0)
            break;
        records.push_back({int(at), head});
        at += length;
    }
    std::vector<int32_t> entries(size_t(count) * 2, 0);
    std::copy(words.begin(), words.end(), entries.begin());
    if (form.IsHeaded()) {
        // Each feature's live record, else its last one.
        std::vector<int> live(size_t(count), -1), last(size_t(count), -1);
        for (const Record& r : records) {
            const int id = r.head.id;
            if (id < 1 || id > count)
                return false;  // a head that names no feature
            const size_t i = size_t(id - 1);
            last[i] = r.position;
            if (r.head.flags & KdbRecordHead::DeadFlag)
                continue;
            if (live[i] >= 0)
                return false;
            live[i] = r.position;
        }
        for (size_t i = 0; i < kept; ++i)
            if (words[2 * i] > 0 && (words[2 * i] != int(i + 1) || live[i] != words[2 * i + 1]))
                return false;
        for (size_t i = kept; i < size_t(count); ++i) {
            entries[2 * i] = live[i] >= 0 ? int(i + 1) : -1;
            entries[2 * i + 1] = live[i] >= 0 ? live[i] : std::max(last[i], 0);
        }
    } else {
        // Record k is feature k's only when no edit added one.
        std::unordered_set<int> rows;
        if (records.size() != size_t(count) || !ReadRowIds(rows))
            return false;
        for (size_t i = 0; i < kept; ++i)
            if (words[2 * i + 1] != records[i].position)
                return false;
        for (size_t i = kept; i < size_t(count); ++i) {
            entries[2 * i] = rows.count(int(i + 1)) ? int(i + 1) : -1;
            entries[2 * i + 1] = records[i].position;
        }
    }
    if (!m_index.Rewrite(m_pFolder, entries))
        return false;
    Log(QlLogFile::LogWarning, kMsgIndexRebuilt, m_info.m_strName, count - int(kept));
    m_bIndexRebuilt = true;
    m_bModified = 1;
    return true;
}

unsigned char QlKdbPlusDatasetVector::RepairNoProperty()
{
    QlDaoDatabase* database = GetDatabase();
    if (!database)
        return 0;
    // The system fields come back with their "VnFieldInfo" rows; the user
    // fields went with the table, and so do the rows describing them.
    int dropped = 0;
    try {
        if (!CreateTable(*database, &dropped))
            return 0;
    } catch (const QlDaoException&) {
        return 0;
    }
    if (dropped > 0)
        Log(QlLogFile::LogWarning, kMsgFieldsLost, m_info.m_strName, dropped);
    KddChanged();
    return 1;
}

unsigned char QlKdbPlusDatasetVector::RepairEx(int, int)
{
    QlDaoDatabase* database = GetDatabase();
    QlFileLogical* geometryFile = GetGeometryFile();
    if (!database || !geometryFile)
        return 0;
    const long long length = geometryFile->GetLength();
    int straddling = -1;
    HasRecordsCutShort(straddling);
    std::unordered_set<int> rows;
    std::unordered_set<int> live;
    int added = 0;
    int dropped = 0;
    try {
        if (!ReadRowIds(rows))
            return 0;
        const std::vector<InitialValue> initial = RequiredInitialValues(*database, m_strTableName);
        QlKdbPlusRecordset store(this);
        const bool lengths = GetType() == Line || GetType() == Network || GetType() == LineM;
        const bool areas = GetType() == Region;
        for (int i = 0; i < m_index.GetCount(); ++i) {
            int id = -1, position = -1;
            if (!GetIDandGeoPos(i, id, position) || id <= 0)
                continue;
            // A record outside "Geometry", or cut by its end, is gone: its
            // entry goes, its row (if any) is an orphan below.
            if (GetType() != TIN2 &&
                (position < int(KdbFileHeader::Size) || position >= length || position == straddling)) {
                SetIDByIndex(i, -1);
                ++dropped;
                continue;
            }
            if (rows.count(id)) {
                live.insert(id);
                continue;
            }
            QlGeometry* read = nullptr;
            store.SetCurrentIndex(i);
            const bool ok = store.GetGeometryDirectly(position, read);
            std::unique_ptr<QlGeometry> geometry(read);
            if (!ok || !geometry) {
                SetIDByIndex(i, -1);
                ++dropped;
                continue;
            }
            QlString columns = "[VnID]", marks = "?";
            QlArray<QlDaoVariant> values;
            values.Add(QlDaoVariant(id));
            for (const InitialValue& v : initial) {
                columns += ", [" + v.field + "]";
                marks += ", ?";
                values.Add(v.value);
            }
            if (lengths) {
                columns += ", [VnLength]";
                marks += ", ?";
                values.Add(QlDaoVariant(geometry->GetLength()));
            } else if (areas) {
                columns += ", [VnPerimeter], [VnArea]";
                marks += ", ?, ?";
                values.Add(QlDaoVariant(geometry->GetLength()));
                values.Add(QlDaoVariant(geometry->GetArea()));
            }
            try {
                database->Execute("INSERT INTO [" + m_strTableName + "] (" + columns + ") VALUES (" + marks + ")",
                                  values);
                live.insert(id);
                ++added;
            } catch (const QlDaoException&) {
                // A row the table refuses: the feature cannot be kept.
                SetIDByIndex(i, -1);
                ++dropped;
            }
        }
    } catch (const QlDaoException&) {
        return 0;
    }

    // Rows without a live feature keep their values in the side table.
    std::vector<int> orphans;
    for (int id : rows)
        if (!live.count(id))
            orphans.push_back(id);
    if (!orphans.empty() && !MoveOrphans(orphans))
        return 0;
    if (dropped > 0)
        Log(QlLogFile::LogWarning, kMsgFeaturesDropped, m_info.m_strName, dropped);
    if (added > 0)
        Log(QlLogFile::LogWarning, kMsgRowsAdded, m_info.m_strName, added);
    if (!orphans.empty())
        Log(QlLogFile::LogWarning, kMsgOrphansMoved, m_info.m_strName, int(orphans.size()));
    KddChanged();
    m_info.m_nObjectCount = int(live.size());
    SetModifiedFlag(1);
    return 1;
}

bool QlKdbPlusDatasetVector::MoveOrphans(const std::vector<int>& ids)
{
    QlDaoDatabase* database = GetDatabase();
    const QlString side = GetOrphanTableName();
    try {
        if (!database->HasTableDef(side)) {
            // The table's own columns, without its keys: an orphan may share
            // its identifier with one moved before.
            QlDaoTableDef from(database);
            from.Open(m_strTableName);
            QlDaoTableDef to(database);
            to.Create(side);
            for (int i = 0; i < from.GetFieldCount(); ++i) {
                QlDaoFieldInfo f;
                from.GetFieldInfo(i, f);
                f.attributes = 0;
                f.required = false;
                to.CreateField(f);
            }
            to.Append();
            to.Close();
            from.Close();
        }
        for (int id : ids) {
            QlArray<QlDaoVariant> values;
            values.Add(QlDaoVariant(id));
            database->Execute("INSERT INTO [" + side + "] SELECT * FROM [" + m_strTableName + "] WHERE [VnID] = ?",
                              values);
            database->Execute("DELETE FROM [" + m_strTableName + "] WHERE [VnID] = ?", values);
        }
    } catch (const QlDaoException&) {
        Log(QlLogFile::LogError, kMsgRepairFailed, m_info.m_strName, int(ids.size()));
        return false;
    }
    return true;
}

unsigned char QlKdbPlusDatasetVector::Repair()
{
    if (!HasGeometry())
        return 1;
    if (!RepairEx(m_info.m_nObjectCount, 0))
        return 0;
    // The R-tree from the entries that are left.
    QlSpatialIndexInfo index(IndexRTree);
    BuildSpatialIndex(index);
    return SaveInfo();
}

}  // namespace Qel
