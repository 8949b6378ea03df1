/*
 * Keeps a time history of features by recording changes as new time spans instead of overwriting
 * or removing rows. Edit takes a snapshot of the old values into m_oldValues, keyed by field
 * index, and Update hands them to a second, closed row, so Edit has to come before the Update of a
 * changed row. UpdateEditedVersion writes the current row first, then the historic copy, then a
 * replaced geometry, with the row changes under one transaction. What the copy put into the
 * geometry store and the spatial index is taken back by DropAdded when a later step fails.
 */
#include "QlKdbPlusRecordsetSequence.h"

#include "Base/QlTime.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "QlKdbPlusDatasetVector.h"

namespace Qel {

namespace {

QlDaoVariant Now()
{
    return QlDaoVariant::Date(QlTime::GetCurrentTime().GetTime());
}

}  // namespace

QlKdbPlusRecordsetSequence::QlKdbPlusRecordsetSequence(QlKdbPlusDatasetVector* dataset) : QlKdbPlusRecordset(dataset)
{
}

QlKdbPlusRecordsetSequence::~QlKdbPlusRecordsetSequence() = default;

QlTime QlKdbPlusRecordsetSequence::OpenEnd()
{
    return QlTime(9999, 12, 31);
}

// The snapshot is taken before the base class enters edit mode, and from an empty dictionary, so
// values of an earlier edit cannot reach the next historic copy. A field that cannot be read is
// left out, and the copy then does not set it.
unsigned char QlKdbPlusRecordsetSequence::Edit()
{
    m_oldValues.RemoveAll();
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i) {
        if (m_fieldInfos[i].IsSystemField())
            continue;
        QlVariant value;
        if (GetFieldValue(i, value))
            m_oldValues.SetAt(i, value);
    }
    return QlKdbPlusRecordset::Edit();
}

int QlKdbPlusRecordsetSequence::Update()
{
    if (!IsCursorOpen() || !CanUpdate() || GetEditMode() == EditNone)
        return -1;
    int id = -1;
    if (GetEditMode() == EditAdding) {
        QlKdbPlusDatasetVector* ds = QueryDataset();
        try {
            m_pRows->SetFieldValue("VnSequenceStart", Now());
            m_pRows->SetFieldValue("VnSequenceEnd", QlDaoVariant::Date(OpenEnd().GetTime()));
            m_pRows->SetFieldValue("VnSequenceState", QlDaoVariant(true));
            // A new feature is its own origin: if the next identifier is 12, the row stores 12,
            // and later historic copies carry the same number.
            m_pRows->SetFieldValue("VnSequenceOrgID", QlDaoVariant(int32_t(ds->GetNextId())));
        } catch (const QlDaoException&) {
            CancelUpdate();
            return -1;
        }
        id = UpdateAdded();
    } else {
        id = UpdateEditedVersion();
    }
    return FinishUpdate(id);
}

// The current row keeps its identifier and the copy takes a new one. For a version begun at t1 and
// edited at t2, the current row then runs from t2 to the open end and the copy from t1 to t2.
int QlKdbPlusRecordsetSequence::UpdateEditedVersion()
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const int id = CurrentId();
    const int index = m_nCurrentIndex;
    const bool withGeometry = (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0 && ds->HasGeometry();
    // The historic copy keeps the geometry the store holds now, read before
    // any replacement is written.
    QlGeometry* old = nullptr;
    if (withGeometry) {
        const int position = ds->GetGeoPosByIndex(index);
        if (position < 16 || !GetGeometryDirectly(position, old) || !old) {
            delete old;
            CancelUpdate();
            return -1;
        }
    }
    // The mode and the pending geometry are saved here because AddHistoricCopy replaces both with
    // its own.
    const bool replacing = GetEditMode() == EditGeometryPending;
    const QlGeometry* replacement = GetPendingGeometry();
    int copyIndex = -1;
    bool ok = false;
    try {
        QlDaoTransaction savepoint(*ds->GetDatabase());
        const QlDaoVariant orgId = m_pRows->GetFieldValue("VnSequenceOrgID");
        // The old start must be read before the row is given its new one, as the copy needs it.
        const QlDaoVariant start = m_pRows->GetFieldValue("VnSequenceStart");
        // One reading of the clock serves as the new start and as the copy's end, so the two spans
        // meet without a gap or an overlap.
        const QlDaoVariant now = Now();
        m_pRows->SetFieldValue("VnSequenceEnd", QlDaoVariant::Date(OpenEnd().GetTime()));
        m_pRows->SetFieldValue("VnSequenceStart", now);
        m_pRows->SetFieldValue("VnSequenceState", QlDaoVariant(true));
        m_pRows->Update();
        // The copy first: the store's replacement is the one step that
        // cannot go back with the savepoint, so it comes last.
        copyIndex = AddHistoricCopy(old, orgId.IsNull() ? QlDaoVariant(int32_t(id)) : orgId, start, now);
        if (copyIndex >= 0 || !withGeometry) {
            ok = true;
            if (replacing) {
                // A finished copy leaves its own geometry pending and the mode at EditNone, so the
                // geometry edit is set up again on the row it began with.
                m_nCurrentIndex = index;
                SetPendingGeometry(replacement);
                SetEditMode(EditGeometryPending);
                ok = UpdateAfterEditOfGeometry();
            }
        }
        if (ok)
            savepoint.Commit();
    } catch (const QlDaoException&) {
        ok = false;
    }
    // The copy's geometry and index entry are undone by hand. The old geometry must still exist
    // here, since its bounds locate the index entry.
    if (!ok && copyIndex >= 0)
        DropAdded(copyIndex, old);
    delete old;
    m_nCurrentIndex = index;
    // The pending pointer may still be the old geometry just freed, so it is cleared before the
    // row is placed again.
    SetPendingGeometry(nullptr);
    if (!ok) {
        DropRowEdit();
        return -1;
    }
    PlaceEditRow();
    return id;
}

// Expects the current row to be written already, because the new row is started on the same
// m_pRows. The geometry stays the caller's, who frees it.
int QlKdbPlusRecordsetSequence::AddHistoricCopy(QlGeometry* geometry, const QlDaoVariant& orgId,
                                                const QlDaoVariant& start, const QlDaoVariant& end)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    // The copy is a version of the past: it stays out of the cursor, which
    // holds current versions only.
    const int first = m_nFirstSelected, last = m_nLastSelected, count = m_nSelectedCount, position = m_nPosition;
    m_pRows->AddNew();
    m_pRows->SetFieldValue("VnID", QlDaoVariant(int32_t(ds->GetNextId())));
    WriteMeasures(geometry, true);
    int key = 0;
    QlVariant value;
    for (auto it = m_oldValues.GetStartPosition(); !m_oldValues.IsEOF(it);) {
        m_oldValues.GetNextAssoc(it, key, value);
        SetEditMode(EditAdding);
        if (!QlKdbPlusRecordset::SetFieldValue(key, value)) {
            m_pRows->CancelUpdate();
            return -1;
        }
    }
    m_pRows->SetFieldValue("VnSequenceStart", start);
    m_pRows->SetFieldValue("VnSequenceEnd", end);
    m_pRows->SetFieldValue("VnSequenceState", QlDaoVariant(false));
    m_pRows->SetFieldValue("VnSequenceOrgID", orgId);
    SetPendingGeometry(geometry);
    SetEditMode(EditAdding);
    // An index is one below its identifier: with a next identifier of 12 the copy gets index 11.
    // It is worked out before the addition, which may move the next identifier on.
    const int copyIndex = ds->GetNextId() - 1;
    if (!UpdateAfterAddNew())
        return -1;
    SetEditMode(EditNone);
    if (geometry) {
        SetSpatialFilterFlag(copyIndex, false);
        m_nFirstSelected = first;
        m_nLastSelected = last;
        m_nSelectedCount = count;
        m_nPosition = position;
        return copyIndex;
    }
    // Without a geometry DropAdded has nothing to take back, so no index is given even for a copy
    // that was added.
    m_nSelectedCount = count;
    return -1;
}

void QlKdbPlusRecordsetSequence::DropAdded(int index, const QlGeometry* geometry)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    // If the geometry cannot be marked dead, the tree and the object count are left alone, so that
    // both still include it.
    if (!geometry || !MarkGeometryDead(index + 1))
        return;
    QlQTreeManager& tree = ds->GetQTreeManager();
    tree.Delete(tree.GetIndex(geometry->GetBounds()), unsigned(index));
    ds->SetObjectCount(ds->GetObjectCount() - 1);
}

unsigned char QlKdbPlusRecordsetSequence::Delete()
{
    if (!IsCursorOpen() || !CanUpdate() || IsEmpty() || IsBOF() || IsEOF())
        return 0;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    try {
        if (!PlaceEditRow())
            return 0;
        m_pRows->Edit();
        m_pRows->SetFieldValue("VnSequenceEnd", Now());
        m_pRows->SetFieldValue("VnSequenceState", QlDaoVariant(false));
        m_pRows->Update();
    } catch (const QlDaoException&) {
        DropRowEdit();
        return 0;
    }
    const int index = m_nCurrentIndex;
    // Testing the flag keeps a feature already outside the selection from being counted out twice.
    // A feature between the first and the last selected one changes the count alone.
    if (ds->HasGeometry() && (m_queryDef.m_nOptions & QlQueryDef::Geometry) && GetSpatialFilterFlag(index)) {
        SetSpatialFilterFlag(index, false);
        --m_nSelectedCount;
        if (m_nSelectedCount == 0) {
            SetEmptyChanged(true);
        } else {
            if (index == m_nFirstSelected)
                SetFirstChanged(true);
            if (index == m_nLastSelected)
                SetLastChanged(true);
        }
    } else if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        --m_nSelectedCount;
    }
    ds->SetModifiedFlag(1);
    return 1;
}

}  // namespace Qel
