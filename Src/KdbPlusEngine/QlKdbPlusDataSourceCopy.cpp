// Copying a vector dataset of a file database into this one as its stored
// records and rows: the live records of "Geometry" in runs, "Index" in one
// write and the attribute rows through two prepared statements. The copy is
// what appending every feature gives: identifiers 1 to n in the order of the
// source's identifiers, the quad-tree of additions holding every feature, the
// bounds those of the features.
#include "QlKdbPlusDataSource.h"

#include "CompoundFile/QlFileLogical.h"
#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoCatalogue.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoStatement.h"
#include "Base/QlTextCodec.h"
#include "Geometry/QlGeometry.h"
#include "KdbBytes.h"
#include "KdbFileHeader.h"
#include "KdbGeometryStore.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Qel {

namespace {

// As a copy through the engine marks its target.
const double kCopyFactor = 0.5999999;
// A run of records is read and written in pieces of at most this size.
const unsigned int kRunBytes = 1u << 20;
const unsigned int kPointRecord = 16;
// The name the source's attribute database is attached under.
const char kSourceSchema[] = "kdbcopysource";

// Types whose records carry no z range of their own.
bool FlatZ(int type)
{
    return type == 101 || type == 103 || type == 105 || type == 137;
}

std::string QuotedName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += c;
    }
    return quoted + "\"";
}

// Whether the records of source can be taken as they are stored into a new
// dataset of codec: no coded bodies, no sub-datasets, a form with records of
// a known length.
bool CopiesStored(QlKdbPlusDatasetVector& source, QlDataCodec::CodecType codec)
{
    if (source.GetParentDataset() || source.GetNodeDataset())
        return false;
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(source);
    if (form.type == QlDataset::Tabular)
        return true;
    if (form.type == QlDataset::Network || form.type == QlDataset::TIN2 || form.Codes())
        return false;
    KdbGeometryStore::Form target = form;
    target.codec = codec;
    return !target.Codes() && (form.IsHeaded() || form.type == QlDataset::Point) && source.GetGeometryFile() &&
           source.GetIndexFile().IsOpen();
}

}  // namespace

// The stored records and rows of source into target, a new dataset of the
// same form and fields. False when anything does not fit: target is then to
// be dropped.
bool QlKdbPlusDataSource::FillStored(QlKdbPlusDatasetVector& source, const QlFieldInfos& sourceFields,
                                     QlKdbPlusDatasetVector& target)
{
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(source);
    const bool geometry = form.type != QlDataset::Tabular;
    KdbIndexFile& index = source.GetIndexFile();
    // The live features in identifier order.
    std::vector<int> ids, positions;
    if (geometry) {
        const int count = index.GetCount();
        ids.reserve(size_t(count));
        positions.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            int id = -1, position = -1;
            if (!index.GetIDandGeoPos(i, id, position))
                return false;
            if (id > 0) {
                ids.push_back(id);
                positions.push_back(position);
            }
        }
    }

    // The rows: as many as the live features, from the first identifier to
    // the last (the table keys them), renumbered in their order.
    QlDaoDatabase* from = source.GetDatabase();
    if (!from || m_pAttachedSource != source.GetKdbDataSource())
        return false;
    const QlString table = source.GetTableName();
    const std::string sourceTable = from->ToUtf8(table);
    long long rows = 0;
    {
        // Each alone, so that SQLite counts the pages and finds the ends in
        // the key without reading every row.
        const std::string of = " FROM " + QuotedName(sourceTable) + ")";
        QlDaoStatement extent;
        extent.PrepareNative(from->GetConnection(),
                             "SELECT (SELECT Count(*)" + of + ", (SELECT Min(VnID)" + of + ", (SELECT Max(VnID)" + of,
                             QlTextCodec::UTF8Charset);
        if (!extent.Step())
            return false;
        rows = extent.GetInteger(0);
        if (geometry && rows > 0 &&
            (size_t(rows) != ids.size() || extent.GetInteger(1) != ids.front() || extent.GetInteger(2) != ids.back()))
            return false;
        if (geometry && rows == 0 && !ids.empty())
            return false;
    }
    // The target's fields as its opening read them.
    const QlFieldInfos& targetFields = target.GetOpenedFieldInfos();
    if (targetFields.GetSize() != target.GetFieldCount())
        return false;
    std::string names, values;
    bool sameFields = targetFields.GetSize() == sourceFields.GetSize();
    for (int t = 0; sameFields && t < targetFields.GetSize(); ++t)
        sameFields = targetFields[t].m_strName.CompareNoCase(sourceFields[t].m_strName) == 0;
    for (int t = 0; t < targetFields.GetSize(); ++t) {
        const QlString& name = targetFields[t].m_strName;
        if (name.CompareNoCase("VnID") == 0)
            continue;
        for (int k = 0; k < sourceFields.GetSize(); ++k)
            if (sourceFields[k].m_strName.CompareNoCase(name) == 0) {
                const std::string column = QuotedName(m_database.ToUtf8(name));
                names += "," + column;
                values += "," + column;
                break;
            }
    }
    // Identifiers 1 to n need no renumbering.
    const bool renumber = geometry ? !ids.empty() && ids.back() != int(ids.size()) : true;
    const std::string targetTable = m_database.ToUtf8(target.GetTableName());
    // Rows kept as they are, in one table of the same definition, move as
    // SQLite's stored records.
    long long copied = -1;
    if (!renumber && sameFields)
        copied = m_database.GetCatalogue().CopyRowsFrom(kSourceSchema, sourceTable, targetTable);
    if (copied < 0) {
        const std::string id = renumber ? "row_number() OVER (ORDER BY VnID)" : "VnID";
        m_database.GetConnection().Exec("INSERT INTO main." + QuotedName(targetTable) + " (VnID" + names +
                                        ") SELECT " + id + values + " FROM " + kSourceSchema + "." +
                                        QuotedName(sourceTable) + " ORDER BY VnID");
        copied = m_database.GetConnection().GetChanges();
    }
    m_bKddChanged = true;
    if (copied != rows)
        return false;

    QlDatasetVectorInfo& info = *target.GetInfo();
    if (geometry && !FillStoredRecords(source, target, positions))
        return false;
    target.SetObjectCount(int(rows));
    target.SetNextId(int(rows) + 1);
    if (geometry && rows > 0 && FlatZ(form.type))
        info.m_dMinZ = info.m_dMaxZ = 0;
    target.SetModifiedFlag(1);
    return true;
}

// The records at positions (in order) appended to target's "Geometry" in
// runs, their heads naming their new identifiers; "Index" written once; the
// quad-tree and the bounds from each record's bounds.
bool QlKdbPlusDataSource::FillStoredRecords(QlKdbPlusDatasetVector& source, QlKdbPlusDatasetVector& target,
                                            const std::vector<int>& positions)
{
    const KdbGeometryStore::Form form = KdbGeometryStore::Form::Of(source);
    QlFileLogical& file = *source.GetGeometryFile();
    QlFileLogical* written = target.GetGeometryFile();
    if (!written || written->GetLength() != KdbFileHeader::Size)
        return false;
    const bool point = form.type == QlDataset::Point;
    const size_t n = positions.size();
    // Lengths and flags of each record.
    std::vector<unsigned int> lengths(n, kPointRecord);
    std::vector<bool> boundsStored(n, point);
    if (!point) {
        for (size_t i = 0; i < n; ++i) {
            KdbRecordHead head;
            if (!KdbGeometryStore::RecordLength(file, form, positions[i], lengths[i], head))
                return false;
            boundsStored[i] = (head.flags & KdbRecordHead::BoundsFlag) != 0;
        }
    }
    // A recordset whose work buffer a record without its bounds is read with.
    QlKdbPlusRecordset* work = nullptr;
    std::unique_ptr<QlGeometry> read;
    auto release = [&] {
        if (work)
            source.ReleaseRecordset(work);
        work = nullptr;
    };

    std::vector<int32_t> words(2 * n);
    std::vector<unsigned char> run;
    QlRect2D all;
    QlQTreeManager& tree = target.GetQTreeManager();
    bool ok = true;
    for (size_t i = 0; ok && i < n;) {
        // Records that lie one behind the other, up to kRunBytes.
        const unsigned int start = unsigned(positions[i]);
        size_t end = i;
        unsigned int bytes = 0;
        while (end < n && unsigned(positions[end]) == start + bytes &&
               (end == i || bytes + lengths[end] <= kRunBytes)) {
            bytes += lengths[end];
            ++end;
        }
        const unsigned int at = written->GetLength();
        if (bytes > 0x7FFFFFFFu - at || start + bytes > file.GetLength()) {
            ok = false;
            break;
        }
        run.resize(bytes);
        file.Seek(int(start), 0);
        if (file.Read(run.data(), bytes) != bytes) {
            ok = false;
            break;
        }
        unsigned int offset = 0;
        for (size_t k = i; ok && k < end; offset += lengths[k], ++k) {
            unsigned char* record = run.data() + offset;
            const int id = int(k) + 1;
            if (!point && lengths[k] >= KdbRecordHead::Size)
                KdbBytes::PutI32(record, id);
            words[2 * k] = id;
            words[2 * k + 1] = int32_t(at + offset);
            QlRect2D bounds;
            if (point) {
                // The two doubles as the point's own loader takes them.
                const double x = KdbBytes::GetF64(record), y = KdbBytes::GetF64(record + 8);
                bounds = QlRect2D(x, y, x, y);
            } else if (boundsStored[k] && lengths[k] >= KdbRecordHead::Size + 32) {
                const unsigned char* b = record + KdbRecordHead::Size;
                bounds = QlRect2D(KdbBytes::GetF64(b), KdbBytes::GetF64(b + 8), KdbBytes::GetF64(b + 16),
                                  KdbBytes::GetF64(b + 24));
            } else {
                if (!work) {
                    QlQueryDef none;
                    none.m_strFilter = "[VnID] < 0";
                    none.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
                    work = static_cast<QlKdbPlusRecordset*>(source.Query(none));
                }
                QlGeometry* geometry = read.release();
                ok = work && KdbGeometryStore::Read(file, form, *work, positions[k], geometry);
                read.reset(geometry);
                if (ok)
                    bounds = read->GetBounds();
            }
            if (!ok)
                break;
            tree.Add(tree.GetIndex(bounds), unsigned(k));
            if (k == 0 || !all.IsValid()) {
                all = bounds;
            } else {
                all.left = std::min(all.left, bounds.left);
                all.right = std::max(all.right, bounds.right);
                all.bottom = std::min(all.bottom, bounds.bottom);
                all.top = std::max(all.top, bounds.top);
            }
        }
        ok = ok && written->Append(run.data(), bytes);
        i = end;
    }
    release();
    if (!ok || !target.GetIndexFile().Rewrite(target.GetFolder(), words))
        return false;
    if (n > 0)
        target.GetInfo()->m_bounds = all;
    return true;
}

bool QlKdbPlusDataSource::AttachSource(QlKdbPlusDataSource& source)
{
    // Another connection cannot read an exclusive one's file.
    if (!IsConnected() || !source.IsConnected() || source.m_connection.m_bExclusive || m_pAttachedSource ||
        m_database.GetTransactionDepth() != 1)
        return false;
    std::string path = source.m_database.ToUtf8(source.m_database.GetName()), quoted = "'";
    for (char c : path) {
        quoted += c;
        if (c == '\'')
            quoted += c;
    }
    try {
        m_database.GetConnection().Exec("ATTACH DATABASE " + quoted + "' AS " + kSourceSchema);
    } catch (const QlDaoException&) {
        return false;
    }
    m_pAttachedSource = &source;
    return true;
}

bool QlKdbPlusDataSource::DetachSource()
{
    if (!m_pAttachedSource)
        return true;
    // The rows copied are committed first: a transaction of this connection
    // would lock the source's file too, and the attachment outlives none.
    try {
        m_database.CommitTrans();
        m_pAttachedSource = nullptr;
        m_database.GetConnection().Exec(std::string("DETACH DATABASE ") + kSourceSchema);
        m_database.BeginTrans();
    } catch (const QlDaoException&) {
        return false;
    }
    return true;
}

QlDataset* QlKdbPlusDataSource::CreateLike(QlKdbPlusDatasetVector& source, const QlFieldInfos& fields,
                                           const QlString& name, QlDataCodec::CodecType codec)
{
    if (QlKdbPlusDatasetVector::MakesInOne(source.GetType(), fields)) {
        // Create keeps none of the options CreateDatasetFrom clears.
        QlDatasetVectorInfo info = *source.GetInfo();
        info.m_strName = name;
        info.m_nCodecType = codec;
        if (QlDatasetVector* created = CreateVector(info, &fields))
            return created;
    }
    return CreateDatasetFrom(name, &source, codec);
}

QlDataset* QlKdbPlusDataSource::CopyStored(QlKdbPlusDatasetVector& source, const QlString& name)
{
    QlKdbPlusDataSource* from = source.GetKdbDataSource();
    const QlDataCodec::CodecType codec = QlDataCodec::encRaw;
    if (!from || from->m_connection.m_bExclusive || (!source.IsOpen() && !source.Open()) ||
        !CopiesStored(source, codec))
        return nullptr;
    QlFieldInfos fields;
    if (!source.GetFieldInfos(fields, 0))
        return nullptr;
    QlDataset* created = CreateLike(source, fields, name, codec);
    if (!created)
        return nullptr;
    auto* target = static_cast<QlKdbPlusDatasetVector*>(created);
    bool filled = created->IsVector() && created->GetType() == source.GetType() &&
                  (target->IsOpen() || target->Open()) &&
                  KdbGeometryStore::Form::Of(*target).charset == KdbGeometryStore::Form::Of(source).charset &&
                  AttachSource(*from);
    if (filled) {
        // The rows go back with the savepoint when the records do not fit.
        try {
            QlDaoTransaction savepoint(m_database);
            filled = FillStored(source, fields, *target);
            if (filled)
                savepoint.Commit();
        } catch (const QlDaoException&) {
            filled = false;
        }
    }
    if (!DetachSource() || !filled) {
        DeleteDataset(created->GetName());
        return nullptr;
    }
    target->SetCopyFactor(kCopyFactor);
    m_bModified = 1;
    return target;
}

}  // namespace Qel
