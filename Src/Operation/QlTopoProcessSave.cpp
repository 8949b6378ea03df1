// QlTopoProcess: the saving forms, which turn what a check found into
// records of an error dataset.
#include <algorithm>
#include <memory>
#include <vector>

#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "QlHeldRecordset.h"
#include "QlTopoProcess.h"

namespace Qel {

namespace {

// Logged at most once per save, by ErrorWriter::Finish, however many records failed.
const int kMsgWriteFailed = 39902;

// A query of the records with the identifiers, each once.
QlQueryDef IdsQuery(const QlArray<int>& ids, QlQueryDef::CursorType cursor)
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    // Callers may name one object many times; sorting and then dropping neighbours that are equal
    // leaves each identifier once, so 7, 3, 7 becomes 3, 7.
    std::vector<int> sorted(ids.GetData(), ids.GetData() + ids.GetSize());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    def.m_ids.SetCapacity(int(sorted.size()));
    for (int id : sorted)
        def.m_ids.Add(id);
    def.m_nCursorType = cursor;
    return def;
}

// Answers 0 when the recordset has no dataset; used by the forms that need only the number and
// read no records.
int DatasetID(QlRecordset* rs)
{
    QlDatasetVector* dataset = rs->GetDataset();
    return dataset ? dataset->GetID() : 0;
}

// The writing recordset of an error dataset: opened, written record by
// record, released, saved and closed. Records that fail are counted.
class ErrorWriter {
public:
    // The values of one error record; an absent identifier is not set.
    struct Values {
        // Pointers, so that null can mean "leave the field unset" while 0 stays a value; what they
        // point at must live until Write returns.
        const int* object = nullptr;
        const int* object2 = nullptr;
        int dataset = 0;
        const int* checkDataset = nullptr;
    };

    // The dataset must not be null, which every saving form checks first. A failed open or query
    // counts as one failure, and the writer can still be used: Write then does nothing and Finish
    // answers false.
    ErrorWriter(QlDatasetVector* errors, int rule) : m_errors(errors), m_rule(rule)
    {
        if (m_errors->Open())
            m_rs = m_errors->Query(QlQueryDef());
        if (!m_rs)
            ++m_failures;
    }
    // Covers a scope left before Finish was called; after an explicit Finish it does nothing more.
    ~ErrorWriter() { Finish(); }
    // A copy would release the same recordset and close the same dataset a second time.
    ErrorWriter(const ErrorWriter&) = delete;
    ErrorWriter& operator=(const ErrorWriter&) = delete;

    void Write(QlGeometry* geometry, const Values& values)
    {
        if (!m_rs)
            return;
        // Only a positive answer counts as added. The begun record is cancelled so that the next
        // Write starts from a clean state.
        if (m_rs->AddNew(geometry, 0) <= 0) {
            m_rs->CancelUpdate();
            ++m_failures;
            return;
        }
        const int zero = 0;
        // Null values are skipped by the loop below. For a line error only VnDatasetID,
        // VnException and VnRuleType are set, as its object, object2 and checkDataset are all
        // null.
        const struct {
            const char* name;
            const int* value;
        } fields[] = {{"VnObjectID", values.object},        {"VnObjectID2", values.object2},
                      {"VnDatasetID", &values.dataset},     {"VnCheckDatasetID", values.checkDataset},
                      {"VnException", &zero},               {"VnRuleType", &m_rule}};
        for (const auto& field : fields)
            if (field.value && !m_rs->SetFieldValue(QlString(field.name), QlVariant(*field.value))) {
                // One refused field gives up the whole record, so no half-filled error is stored,
                // and it counts as a single failure.
                m_rs->CancelUpdate();
                ++m_failures;
                return;
            }
        // Here 0 is still a success, unlike the answer of AddNew above.
        if (m_rs->Update() < 0)
            ++m_failures;
    }

    // True when every record was written.
    unsigned char Finish()
    {
        // A repeated call gives the first call's answer again without releasing, saving or logging
        // twice.
        if (m_done)
            return m_failures == 0;
        m_done = true;
        // The recordset goes back before its dataset is saved and closed. These steps run after
        // failures too, so the records that were written are still saved.
        if (m_rs)
            m_errors->ReleaseRecordset(m_rs);
        m_rs = nullptr;
        if (!m_errors->SaveInfo())
            ++m_failures;
        m_errors->Close();
        if (m_failures > 0) {
            QL_LOG(LogError, kMsgWriteFailed);
            return 0;
        }
        return 1;
    }

    // For failures a saving form meets outside Write, such as a query that gives no recordset; it
    // makes Finish answer false.
    void Fail() { ++m_failures; }

private:
    // Borrowed from the caller: opened and closed here, but not deleted.
    QlDatasetVector* m_errors;
    int m_rule;
    QlRecordset* m_rs = nullptr;
    int m_failures = 0;
    bool m_done = false;
};

// The geometries of the array written and deleted one by one, entries set
// to null; object ids from the geometries when asked.
template <class T>
unsigned char SaveGeometries(QlRecordset* rs, QlArray<T*>& geometries, int rule, QlDatasetVector* errors,
                             bool withObject)
{
    // Refused before the writer exists, so the error dataset is not opened and the caller still
    // owns every geometry.
    if (!errors || !rs || geometries.GetSize() == 0)
        return 0;
    const int dataset = DatasetID(rs);
    ErrorWriter writer(errors, rule);
    for (int i = 0; i < geometries.GetSize(); ++i) {
        // Ownership is taken and the entry cleared before the write, so the geometry is deleted
        // even when its record fails, and the caller's array keeps no dangling pointer.
        std::unique_ptr<T> geometry(geometries[i]);
        geometries[i] = nullptr;
        // A null entry is passed over and is not a failure.
        if (!geometry)
            continue;
        ErrorWriter::Values values;
        const int id = geometry->GetID();
        values.object = withObject ? &id : nullptr;
        values.dataset = dataset;
        writer.Write(geometry.get(), values);
    }
    return writer.Finish();
}

}  // namespace

unsigned char QlTopoProcess::SaveError(QlRecordset* rs, QlRecordset* rs2, QlArray<int>& ids, QlArray<int>& ids2,
                                       int rule, QlDatasetVector* errors)
{
    if (!errors || !rs || !rs2 || ids.GetSize() != ids2.GetSize())
        return 0;
    // Built before the test for an empty list, so saving no pairs still opens, saves and closes
    // the dataset, and answers true if that works.
    ErrorWriter writer(errors, rule);
    if (ids.GetSize() == 0)
        return writer.Finish();
    QlDatasetVector* dataset1 = rs->GetDataset();
    QlDatasetVector* dataset2 = rs2->GetDataset();
    // Each query holds an identifier once while the pairs may repeat it in any order, so the loop
    // finds records with SeekID instead of stepping through both sets together.
    QlHeldRecordset r1(dataset1, IdsQuery(ids, QlQueryDef::OpenStatic));
    QlHeldRecordset r2(dataset2, IdsQuery(ids2, QlQueryDef::OpenStatic));
    if (!r1.Get() || !r2.Get()) {
        writer.Fail();
        return writer.Finish();
    }
    r1.Get()->MoveFirst();
    r2.Get()->MoveFirst();
    const int id1 = dataset1->GetID(), id2 = dataset2->GetID();
    // Owned here: the loop passes the same three pointers to each read and clip, and they are
    // deleted once after it.
    QlGeometry* g1 = nullptr;
    QlGeometry* g2 = nullptr;
    QlGeometry* common = nullptr;
    // A record read for one pair serves the pairs after it that name it.
    int held1 = 0, held2 = 0;
    // Needed beside the held identifiers, whose starting 0 could be a real one. For pairs (5,2),
    // (5,3), (8,3) records 5 and 3 are read once each, making four reads instead of six. After a
    // failed read, the next pair tries again.
    bool have1 = false, have2 = false;
    for (int i = 0; i < ids.GetSize(); ++i) {
        if (!have1 || held1 != ids[i]) {
            held1 = ids[i];
            have1 = r1.Get()->SeekID(held1) && r1.Get()->GetGeometry(g1) && g1;
        }
        if (!have2 || held2 != ids2[i]) {
            held2 = ids2[i];
            have2 = r2.Get()->SeekID(held2) && r2.Get()->GetGeometry(g2) && g2;
        }
        if (!have1 || !have2)
            continue;
        // Objects without a common part are no error to show, so the pair is skipped without
        // counting a failure.
        if (!QlGeoOperator::Clip(g1, g2, common) || !common)
            continue;
        ErrorWriter::Values values;
        values.object = &ids[i];
        values.object2 = &ids2[i];
        values.dataset = id1;
        values.checkDataset = &id2;
        writer.Write(common, values);
    }
    delete g1;
    delete g2;
    delete common;
    return writer.Finish();
}

unsigned char QlTopoProcess::SaveError(QlRecordset* rs, QlArray<int>& ids, int rule, QlDatasetVector* errors)
{
    if (!errors || !rs)
        return 0;
    ErrorWriter writer(errors, rule);
    if (ids.GetSize() == 0)
        return writer.Finish();
    QlDatasetVector* dataset = rs->GetDataset();
    // Takes the default cursor type of a query, as the records are only walked forwards. Repeated
    // identifiers are merged, so 4, 4, 9 gives at most two error records.
    QlHeldRecordset found(dataset, IdsQuery(ids, QlQueryDef().m_nCursorType));
    if (!found.Get()) {
        writer.Fail();
        return writer.Finish();
    }
    const int datasetID = dataset->GetID();
    QlGeometry* geometry = nullptr;
    QlRecordset* r = found.Get();
    for (r->MoveFirst(); !r->IsEOF(); r->MoveNext()) {
        // A record whose geometry cannot be read is left out and does not make the save fail.
        if (!r->GetGeometry(geometry) || !geometry)
            continue;
        const int id = r->GetID();
        ErrorWriter::Values values;
        values.object = &id;
        values.dataset = datasetID;
        writer.Write(geometry, values);
    }
    delete geometry;
    return writer.Finish();
}

unsigned char QlTopoProcess::SaveError(QlRecordset* rs, QlArray<int>& ids, QlArray<QlPoint2D>& points, int rule,
                                       QlDatasetVector* errors)
{
    // Two empty arrays pass this test; the save then writes nothing and answers as Finish does.
    if (!errors || !rs || ids.GetSize() != points.GetSize())
        return 0;
    const int dataset = DatasetID(rs);
    ErrorWriter writer(errors, rule);
    QlGeoPoint point;
    // Repeats are kept here, unlike in the identifiers form: one object with two points gives two
    // records.
    for (int i = 0; i < ids.GetSize(); ++i) {
        // A point that cannot be made counts as a failure, but the remaining points are still
        // written.
        if (!point.Make(points[i])) {
            writer.Fail();
            continue;
        }
        ErrorWriter::Values values;
        values.object = &ids[i];
        values.dataset = dataset;
        writer.Write(&point, values);
    }
    return writer.Finish();
}

unsigned char QlTopoProcess::SaveError(QlRecordset* rs, QlArray<QlGeoRegion*>& regions, int rule,
                                       QlDatasetVector* errors)
{
    return SaveGeometries(rs, regions, rule, errors, true);
}

unsigned char QlTopoProcess::SaveError(QlRecordset* rs, QlArray<QlGeoLine*>& lines, int rule,
                                       QlDatasetVector* errors)
{
    // With false, the identifier read from each line is not stored.
    return SaveGeometries(rs, lines, rule, errors, false);
}

}  // namespace Qel
