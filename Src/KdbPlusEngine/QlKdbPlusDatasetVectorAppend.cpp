// Appending the records of any recordset, emptying the dataset and computing
// its bounds.
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "CompoundFile/QlFileLogical.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "KdbFileHeader.h"
#include "QlKdbPlusDataSource.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

#include <memory>

namespace Qel {

namespace {

const int kMsgAppendType = 39268;
const int kMsgAppendStopped = 39269;
const int kTruncatedQuadTreeDepth = 3;
// "Appending records to the dataset" and "Processing".
const char kAppendTitle[] = "\xd5\xfd\xcd\xf9\xca\xfd\xbe\xdd\xbc\xaf\xc0\xef\xbc\xd3\xbc\xc7\xc2\xbc";
const char kProcessing[] = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";

bool Among(int type, std::initializer_list<int> types)
{
    for (int t : types)
        if (type == t)
            return true;
    return false;
}

// Names match whole and without regard to case: "vnid" is skipped, "VnIDs" is not.
bool IsSkippedField(const QlString& name)
{
    for (const char* skipped : {"VnID", "VnGeometry", "VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"})
        if (name.CompareNoCase(skipped) == 0)
            return true;
    return false;
}

}  // namespace

// The order of the arguments matters. Types 2, 3 and 4 mix freely, as do 10 and 12, but 21 goes to
// 7 and not 7 to 21. Integers do not go to reals: 4 to 7 gives 0.
unsigned char QlKdbPlusDatasetVector::IsAppendableType(int from, int to)
{
    if (from == to)
        return 1;
    const bool integers = Among(from, {2, 3, 4}) && Among(to, {2, 3, 4});
    const bool reals = Among(from, {7, 21}) && Among(to, {6, 7});
    const bool texts = Among(from, {10, 12}) && Among(to, {10, 12});
    return integers || reals || texts ? 1 : 0;
}

// Pairs a source field's position with the target field's name, since Append reads by position and
// writes by name. A field without a partner of a fitting type is left out without an error.
std::vector<QlKdbPlusDatasetVector::AppendField> QlKdbPlusDatasetVector::MapAppendFields(const QlFieldInfos& from,
                                                                                          const QlFieldInfos& to)
{
    std::vector<AppendField> mapped;
    for (int i = 0; i < from.GetSize(); ++i) {
        QlString name = from[i].m_strName;
        // A joined query may name its fields with their table: "Roads.Name" is looked up as
        // "Name".
        const int dot = name.Find('.');
        if (dot >= 0)
            name = name.Mid(dot + 1);
        if (IsSkippedField(name))
            continue;
        for (int k = 0; k < to.GetSize(); ++k)
            if (to[k].m_strName.CompareNoCase(name) == 0) {
                if (IsAppendableType(from[i].m_nType, to[k].m_nType))
                    mapped.push_back({i, to[k].m_strName});
                // The first target field of that name decides, even when its type refuses the
                // value.
                break;
            }
    }
    return mapped;
}

// Copies record by record through a recordset of its own. The result is 1 only when the walk
// reached the end of the source; after a failure it is 0, though earlier records remain.
unsigned char QlKdbPlusDatasetVector::Append(QlRecordset* source, unsigned char showProgress, QlString title)
{
    if (!source || !Open() || !CanUpdate())
        return 0;
    QlDatasetVector* from = source->GetDataset();
    // A dataset without geometry takes the attributes of any recordset, so the types are compared
    // only here. A network can be appended to a line dataset but not the reverse, and a source
    // without a dataset (type -1) fits CAD alone.
    if (HasGeometry()) {
        const int type = from ? from->GetType() : -1;
        const bool fits =
            type == GetType() || GetType() == CAD || (GetType() == Line && type == Network);
        if (!source->HasGeometry() || !fits) {
            QL_LOG(LogError, kMsgAppendType);
            return 0;
        }
    }
    QlProgress progress;
    if (showProgress) {
        progress.SetTitleMessage(title.IsEmpty() ? QlString(kAppendTitle) : title);
        progress.SetProgressPos(0);
    }

    QlFieldInfos sourceFields, targetFields;
    source->GetFieldInfos(sourceFields);
    GetFieldInfos(targetFields, 1);
    const std::vector<AppendField> mapped = MapAppendFields(sourceFields, targetFields);

    // Identifiers start at 1, so this filter matches no row: the recordset opens empty and serves
    // only for adding.
    QlQueryDef none;
    none.m_strFilter = "[VnID] < 0";
    none.m_nOptions = HasGeometry() ? QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute)
                                    : QlQueryDef::Attribute;
    QlRecordset* target = Query(none);
    if (!target)
        return 0;

    // A network's nodes keep the identifiers their lines refer to.
    QlString nodeField;
    auto isNode = [](QlDataset* dataset) {
        if (!dataset || !dataset->IsVector())
            return false;
        QlDataset* parent = static_cast<QlDatasetVector*>(dataset)->GetParentDataset();
        return parent && parent->GetType() == Network;
    };
    // Both sides must be node datasets of a network; otherwise the field name stays empty and no
    // identifier is carried over.
    if (isNode(from) && isNode(this))
        nodeField = GetFieldNameBySign(SignNodeID);

    // Another provider may answer 0 or -1 for the count.
    const int count = source->GetRecordCount();
    bool ok = true;
    int done = 0;
    // The walk ends at IsEOF and not at count, which serves the progress display alone.
    for (source->MoveFirst(); ok && !source->IsEOF(); source->MoveNext(), ++done) {
        QlGeometry* geometry = nullptr;
        if (target->HasGeometry())
            source->GetGeometry(geometry);
        // Holds the geometry until the record's Update has run, then frees it at the end of the
        // pass, also when the loop breaks.
        std::unique_ptr<QlGeometry> owned(geometry);
        if (target->AddNew(geometry, 0) <= 0) {
            ok = false;
            break;
        }
        for (const AppendField& field : mapped) {
            QlVariant value;
            // A null is not written, so the target field keeps what AddNew left in it.
            if (source->GetFieldValue(field.source, value) && value.GetType() != QlVariant::VarNull)
                target->SetFieldValue(field.target, value);
        }
        // Comes after the mapped fields so that the source's identifier wins if one of them has
        // filled the same field.
        if (!nodeField.IsEmpty())
            target->SetFieldValue(nodeField, QlVariant(source->GetID()));
        if (target->Update() < 0) {
            // The record begun by AddNew is still pending and has to be withdrawn before the
            // recordset is released.
            target->CancelUpdate();
            ok = false;
            break;
        }
        // Here done still counts the records before this one. With count 250, done 100 shows
        // "101/250" and sets the bar to int(40.4) = 40. A count of 0 or -1 shows no steps, which
        // also avoids dividing by zero.
        if (showProgress && done % 100 == 0 && count > 0) {
            QlString message;
            message.Format("%s%d/%d...", kProcessing, done + 1, count);
            progress.SetMessage(message);
            progress.SetProgressPos(int(100.0 * (done + 1) / count));
        }
    }
    if (!ok)
        QL_LOG(LogError, kMsgAppendStopped);
    if (showProgress)
        progress.SetProgressPos(100);
    // Query has put the recordset in the dataset's list, so it is released there and not deleted;
    // both a full and a stopped walk pass here.
    ReleaseRecordset(target);
    // The records added before a failure stay.
    SetModifiedFlag(1);
    return ok ? 1 : 0;
}

// The rows go first: if the database refuses the DELETE, the method returns before the index,
// geometry and trees are touched.
unsigned char QlKdbPlusDatasetVector::Truncate()
{
    if (!Open() || !CanUpdate())
        return 0;
    try {
        GetDatabase()->Execute("DELETE FROM [" + GetTableName() + "]", QlDaoDatabase::FailOnError);
    } catch (const QlDaoException&) {
        return 0;
    }
    KddChanged();
    if (HasGeometry()) {
        m_index.Reset();
        // Entry i belongs to identifier i + 1, so with the index emptied the numbering has to
        // begin at 1 again.
        SetNextId(1);
        // The file keeps its header; records start right behind it.
        if (m_pGeometry)
            m_pGeometry->SetLength(KdbFileHeader::Size);
        m_rTree.Destroy();
        m_qTree.Delete();
        m_qTree.SetEntireBounds(m_info.m_indexBounds);
        m_qTree.Create(kTruncatedQuadTreeDepth);
        if (GetType() == Network || GetType() == TIN2)
            for (int i = 0; i < m_subDatasets.GetSize(); ++i)
                if (m_subDatasets[i])
                    m_subDatasets[i]->Truncate();
    }
    // Recordsets still open would otherwise refer to rows and entries that no longer exist.
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        static_cast<QlKdbPlusRecordset*>(m_recordsets[i])->ResetAfterEmpty();
    SetObjectCount(0);
    SetModifiedFlag(1);
    return 1;
}

// The stored bounds and heights change only after the whole computation has succeeded; a failure
// leaves the old values in place.
unsigned char QlKdbPlusDatasetVector::ComputeBounds()
{
    if (!Open() || !CanUpdate() || !HasGeometry())
        return 0;
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::Geometry;
    QlRecordset* records = Query(all);
    if (!records)
        return 0;
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    const bool computed = records->ComputeBounds(bounds, minZ, maxZ) != 0;
    // Released before the result is tested, so that both outcomes give the recordset back.
    ReleaseRecordset(records);
    if (!computed)
        return 0;
    SetBounds(bounds);
    SetMinZ(minZ);
    SetMaxZ(maxZ);
    SetModifiedFlag(1);
    return 1;
}

}  // namespace Qel
