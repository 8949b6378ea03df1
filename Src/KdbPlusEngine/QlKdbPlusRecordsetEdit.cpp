// The recordset's editing: adding, editing, deleting and restoring features,
// with the Jet row, the geometry store, the identifier index, the spatial
// indexes and the dataset's counters kept in step.
#include "QlKdbPlusRecordset.h"

#include "Base/QlLogFile.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "Engine/QlDataset.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Geometry/QlTINBlock.h"
#include "QlKdbPlusDataSource.h"
#include "QlKdbPlusDatasetVector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace Qel {

namespace {

const int kMsgGeometryRefused = 29553;
const int kMsgTextNotInCharset = 39280;
const int kMsgCopyRefused = 39285;
const int kMsgDatabaseError = 36700;  // "Database error %s"

// Both comparisons are strict, so a value equal to the limit is not tiny. NaN fails both
// comparisons and is not tiny either.
bool Tiny(double value, double limit)
{
    return value > -limit && value < limit;
}

// One NaN or infinite side is enough to fail the whole rectangle.
bool Finite(const QlRect2D& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Types whose records carry no bounds of their own: the dataset keeps a flat
// z range for them.
bool FlatZ(int type)
{
    return type == 101 || type == 103 || type == 105 || type == 137;
}

// The value type a copied value is converted to for a field of the type; -1
// where the value is written as it is. Booleans and texts take the
// database's own conversion: any value other than 0 is true, and a number
// keeps every digit in its text.
int VariantTypeOf(QlFieldInfo::FieldType type)
{
    switch (type) {
    case QlFieldInfo::Byte: return QlVariant::VarByte;
    case QlFieldInfo::Int16: return QlVariant::VarShort;
    case QlFieldInfo::Int32: return QlVariant::VarInt;
    case QlFieldInfo::BigInt: return QlVariant::VarLong;
    case QlFieldInfo::Single:
    case QlFieldInfo::Float: return QlVariant::VarFloat;
    case QlFieldInfo::Currency:
    case QlFieldInfo::Double:
    case QlFieldInfo::Numeric:
    case QlFieldInfo::Decimal: return QlVariant::VarDouble;
    case QlFieldInfo::Date: return QlVariant::VarTime;
    default: return -1;
    }
}

// Converts a copied value for a field of the type. An integer result is
// written in four bytes, the field checking its own range; one beyond them
// is refused.
bool ConvertForField(QlVariant& value, QlFieldInfo::FieldType type)
{
    if (!QlKdbPlusRecordset::ChangeVariantType(value, VariantTypeOf(type)))
        return false;
    // Only a VarLong has to be narrowed; a value left as it is or converted to another type has
    // passed by now.
    if (value.GetType() != QlVariant::VarLong)
        return true;
    // 2147483647 still fits and is written as an int, while 2147483648 is refused. CopyField then
    // takes the whole copy back.
    const long long v = value.ToLong();
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value.Set(static_cast<int>(v));
    return true;
}

// A row the database refused: the record names the field and the rule.
void LogRefusedRow(const QlDaoException& e)
{
    QL_LOG_TEXT(LogError, kMsgDatabaseError, e.GetSummary());
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------------------

bool QlKdbPlusRecordset::IsGeometryAcceptable(QlGeometry& geometry)
{
    // A type the dataset does not store, or an invalid geometry: logged there.
    if (!IsGeometryStorable(geometry))
        return false;
    // NaN or infinite coordinates would put the feature in no cell of the
    // quad-tree and poison the dataset's bounds and measures.
    if (Finite(geometry.GetBounds()) && std::isfinite(geometry.GetLength()) && std::isfinite(geometry.GetArea()))
        return true;
    // Only the coordinate test logs here; the storability test above has already returned with its
    // own message.
    QL_LOG(LogError, kMsgGeometryRefused);
    return false;
}

// Writes the geometry's length and area into a row that must already be in add or edit mode. False
// is possible only when editing, for a line, network or region that has collapsed to nothing.
// Database exceptions pass through to AddNew and SetGeometry, which catch them and drop the edit.
bool QlKdbPlusRecordset::WriteMeasures(const QlGeometry* geometry, bool adding)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const int type = ds->GetType();
    // A row without a geometry gets measures of 0 rather than leaving the columns unset.
    const double length = geometry ? geometry->GetLength() : 0.0;
    const double area = geometry ? geometry->GetArea() : 0.0;
    if (!adding && (type == QlDataset::Line || type == QlDataset::Network || type == QlDataset::Region)) {
        // A line of length 1e-11 is refused here, one of 1e-9 is accepted. A new feature skips
        // this test, so its measures are written whatever their size.
        if (Tiny(length, 1e-10)) {
            if (GetLogLevel() == 3)
                WriteLog("addNew", 0, QlString());
            return false;
        }
        // A region folded onto a line still has a perimeter, so its area needs a test of its own.
        if (type == QlDataset::Region && Tiny(area, 1e-20))
            return false;
    }
    if (type == QlDataset::Line || type == QlDataset::Network || (adding && type == 35)) {
        m_pRows->SetFieldValue("VnLength", QlDaoVariant(length));
    } else if (type == QlDataset::Region) {
        m_pRows->SetFieldValue("VnPerimeter", QlDaoVariant(length));
        m_pRows->SetFieldValue("VnArea", QlDaoVariant(area));
    } else if (adding && type == QlDataset::Point && ds->GetParentDataset() && HasField("VnNodeID")) {
        // The field is required and has no default: a new node starts with
        // no node identifier, 0, until the network's builder gives it one.
        m_pRows->SetFieldValue("VnNodeID", QlDaoVariant(int32_t(0)));
    }
    return true;
}

// Makes room for the selection bit of an entry. The selection holds one bit per index, eight to a
// byte, and bytes that are added start as 0, not selected.
bool QlKdbPlusRecordset::GrowSelection(int index)
{
    // Index 16 lies in byte 2, so at least 3 bytes are needed.
    const size_t need = size_t(index) / 8 + 1;
    if (need <= m_selection.size())
        return true;
    // The size goes up in steps of 10000 entries, so that adding features one by one does not
    // resize each time. Index 5 rounds to 10000 and gives 1251 bytes; index 10000 rounds to 20000
    // and gives 2501.
    const size_t rounded = (size_t(index) + 10000) / 10000 * 10000;
    try {
        m_selection.resize(rounded / 8 + 1, 0);
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes a plain refusal, which lets UpdateAfterAddNew leave before
        // its commit and take the new row back.
        return false;
    }
    return true;
}

// Brings the database row onto the current feature before Edit or Delete touches it. Database
// exceptions are left to those callers.
bool QlKdbPlusRecordset::PlaceEditRow()
{
    if (!EnsureRows())
        return false;
    // Without geometry the row cursor is itself the current position, so it only has to stand on a
    // row. With geometry the position is m_nCurrentIndex, and the row cursor may be standing
    // somewhere else.
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry))
        return !m_pRows->IsBOF() && !m_pRows->IsEOF();
    const int id = QueryDataset()->GetIndexFile().GetIDByIndex(m_nCurrentIndex);
    // Identifiers start at 1; a dead entry gives -1 and has no row to edit.
    if (id < 1)
        return false;
    // Saves the search when the row is already the right one.
    if (!m_pRows->IsBOF() && !m_pRows->IsEOF() && RowId() == id)
        return true;
    if (m_bTableAccess)
        return m_pRows->Seek("=", QlDaoVariant(id));
    return SeekVnID(id);
}

// Finds a field's number by name, or -1. The recent answers are tried first with an exact
// comparison, charset included; a name in other casing misses them and falls through to the scan,
// which ignores case and takes the first match.
int QlKdbPlusRecordset::FieldNumber(const QlString& name) const
{
    for (const FieldHit& hit : m_fieldHits)
        if (hit.field >= 0 && hit.name.GetCharset() == name.GetCharset() && hit.name == name)
            return hit.field;
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (m_fieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            // The slots are filled in turn, so a fifth name found by the scan overwrites the
            // first.
            FieldHit& hit = m_fieldHits[m_fieldHitNext++ % 4];
            hit.name = name;
            hit.field = i;
            return i;
        }
    return -1;
}

// The remembered numbers are positions in m_fieldInfos and turn wrong as soon as that list
// changes. A field of -1 makes FieldNumber skip the slot, whatever name it still holds.
void QlKdbPlusRecordset::ForgetFieldHits()
{
    for (FieldHit& hit : m_fieldHits)
        hit.field = -1;
}

// With geometry the identifier comes from the index file at m_nCurrentIndex, so the row cursor
// need not be placed. Otherwise it is read from the row, and -1 means that the cursor stands on
// none.
int QlKdbPlusRecordset::CurrentId()
{
    if (m_queryDef.m_nOptions & QlQueryDef::Geometry)
        return QueryDataset()->GetIndexFile().GetIDByIndex(m_nCurrentIndex);
    return RowsOpen() && !m_pRows->IsBOF() && !m_pRows->IsEOF() ? RowId() : -1;
}

// Widens the dataset's bounds to take in a feature. Apart from the first two cases the bounds only
// grow: a feature edited to a smaller shape does not shrink them.
void QlKdbPlusRecordset::CheckBounds(QlDatasetVectorInfo& info, const QlRect2D& bounds)
{
    // With a single object its bounds are the dataset's bounds, and whatever was there before is
    // dropped.
    if (info.m_nObjectCount == 1) {
        info.m_bounds = bounds;
        return;
    }
    QlRect2D& b = info.m_bounds;
    // Invalid bounds must not enter the minimum and maximum below, as their values would stay in
    // the result.
    if (!b.IsValid()) {
        b = bounds;
        return;
    }
    // The y axis points up: bottom takes the smaller value and top the larger.
    b.left = std::min(b.left, bounds.left);
    b.right = std::max(b.right, bounds.right);
    b.bottom = std::min(b.bottom, bounds.bottom);
    b.top = std::max(b.top, bounds.top);
}

void QlKdbPlusRecordset::CheckBounds(QlDatasetVectorInfo& info, const QlRect2D& bounds, double minZ, double maxZ)
{
    // The z range follows the same rule: a single object sets it, later ones widen it. The flat
    // types are passed 0 and 0, which keeps 0 within their range.
    const bool first = info.m_nObjectCount == 1;
    CheckBounds(info, bounds);
    if (first) {
        info.m_dMinZ = minZ;
        info.m_dMaxZ = maxZ;
    } else {
        info.m_dMinZ = std::min(info.m_dMinZ, minZ);
        info.m_dMaxZ = std::max(info.m_dMaxZ, maxZ);
    }
}

// False when the dataset has no data source to log to, or when the source reports 0.
bool QlKdbPlusRecordset::WriteLog(QlString action, int code, QlString text)
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    QlKdbPlusDataSource* source = ds ? ds->GetKdbDataSource() : nullptr;
    if (!source)
        return false;
    QlString number;
    number.Format("%d", code);
    return source->WriteLog(source->GetName(), ds->GetName(), action, number, text) != 0;
}

int QlKdbPlusRecordset::GetLogLevel()
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    QlKdbPlusDataSource* source = ds ? ds->GetKdbDataSource() : nullptr;
    // Without a data source the level is 0, which also keeps WriteMeasures from logging.
    return source ? source->GetLogLevel() : 0;
}

// ---- Starting an edit ------------------------------------------------------------------

int QlKdbPlusRecordset::AddNew(QlGeometry* geometry, unsigned char)
{
    if (!IsCursorOpen() || !CanAppend() || GetEditMode() != EditNone)
        return 0;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const bool withGeometry = (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
    if (withGeometry) {
        // A TIN2 dataset stores no geometry: its features may come without.
        if (!geometry && ds->GetType() != QlDataset::TIN2)
            return 0;
        if (geometry && !IsGeometryAcceptable(*geometry)) {
            SetEditMode(EditNone);
            return 0;
        }
    }
    // The row is only opened and filled here; nothing is stored until Update. The caller sets the
    // field values in between.
    try {
        if (!EnsureRows())
            return 0;
        m_pRows->AddNew();
        // The identifier is taken but the dataset's counter is not advanced. That happens once the
        // row is stored, so a cancelled or refused addition uses up no number.
        m_pRows->SetFieldValue("VnID", QlDaoVariant(int32_t(ds->GetNextId())));
        WriteMeasures(withGeometry ? geometry : nullptr, true);
    } catch (const QlDaoException&) {
        // The row may already be in add mode when a field is refused, and it has to leave that
        // mode before another edit can start.
        DropRowEdit();
        return 0;
    }
    // The geometry waits here until Update, which writes it together with the row under one
    // savepoint.
    SetPendingGeometry(withGeometry ? geometry : nullptr);
    SetEditMode(EditAdding);
    m_nCurrentIndex = m_nLastSelected + 1;
    return 1;
}

unsigned char QlKdbPlusRecordset::Edit()
{
    if (!IsCursorOpen() || !CanUpdate() || GetEditMode() != EditNone)
        return 0;
    try {
        // The database edits whichever row is current, so the row has to be placed before Edit is
        // called on it.
        if (!PlaceEditRow())
            return 0;
        m_pRows->Edit();
    } catch (const QlDaoException&) {
        return 0;
    }
    SetEditMode(EditInProgress);
    return 1;
}

unsigned char QlKdbPlusRecordset::SetGeometry(QlGeometry& geometry)
{
    // Accepted once per Edit: success moves the mode on to EditGeometryPending, and a second call
    // returns 0.
    if (!IsCursorOpen() || !(m_queryDef.m_nOptions & QlQueryDef::Geometry) || GetEditMode() != EditInProgress)
        return 0;
    // A refused geometry cancels the whole edit, including the field values already set in it.
    if (!IsGeometryAcceptable(geometry)) {
        CancelUpdate();
        return 0;
    }
    try {
        if (!WriteMeasures(&geometry, false)) {
            CancelUpdate();
            return 0;
        }
    } catch (const QlDaoException&) {
        CancelUpdate();
        return 0;
    }
    const int type = QueryDataset()->GetType();
    // The texts inside the geometry are brought to the dataset's charset in the caller's own
    // object, which stays changed after the call.
    if (type == QlDataset::Text || type == QlDataset::CAD)
        geometry.ChangeTextCharset(QueryDataset()->GetCharset());
    SetPendingGeometry(&geometry);
    SetEditMode(EditGeometryPending);
    return 1;
}

unsigned char QlKdbPlusRecordset::CancelUpdate()
{
    if (GetEditMode() == EditNone)
        return 0;
    // The recordset's own state is cleared before the database is asked, so that it is out of the
    // edit even when the row's cancel throws.
    SetPendingGeometry(nullptr);
    SetEditMode(EditNone);
    try {
        if (RowsOpen() && m_pRows->GetEditMode() != QlDaoRecordset::EditNone)
            m_pRows->CancelUpdate();
    } catch (const QlDaoException&) {
        return 0;
    }
    return 1;
}

// ---- Field values ----------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::SetFieldValue(int index, const QlVariant& value)
{
    // A value can be set only between AddNew or Edit and Update, and it stays in the row's buffer
    // until Update.
    if (!IsCursorOpen() || GetEditMode() == EditNone || !(m_queryDef.m_nOptions & QlQueryDef::Attribute))
        return 0;
    try {
        // Null is written directly and needs no conversion.
        if (value.GetType() == QlVariant::VarNull) {
            m_pRows->SetFieldValueNull(index);
            return 1;
        }
        QlDaoVariant converted;
        if (!Ql2Ole(value, converted, QueryDataset()->GetCharset())) {
            // A text the dataset's charset cannot hold is refused, not stored cut.
            if (value.GetType() == QlVariant::VarString)
                QL_LOG(LogError, kMsgTextNotInCharset);
            return 0;
        }
        // A refused value returns 0 but leaves the edit open: the caller may set another value, go
        // on without it, or cancel.
        m_pRows->SetFieldValue(index, converted);
    } catch (const QlDaoException&) {
        return 0;
    }
    return 1;
}

unsigned char QlKdbPlusRecordset::SetFieldValue(const QlString& name, const QlVariant& value)
{
    // An unknown name ends here with 0, and the edit stays open.
    const int index = FieldNumber(name);
    return index < 0 ? 0 : SetFieldValue(index, value);
}

unsigned char QlKdbPlusRecordset::SetFieldValue(int index, const QlString& value)
{
    return SetFieldValue(index, QlVariant(value));
}

unsigned char QlKdbPlusRecordset::SetFieldValue(const QlString& name, const QlString& value)
{
    const int index = FieldNumber(name);
    return index < 0 ? 0 : SetFieldValue(index, QlVariant(value));
}

unsigned char QlKdbPlusRecordset::SetFieldValueNull(int index)
{
    if (!(m_queryDef.m_nOptions & QlQueryDef::Attribute))
        return 1;
    if (!IsCursorOpen() || GetEditMode() == EditNone)
        return 0;
    try {
        m_pRows->SetFieldValueNull(index);
    } catch (const QlDaoException&) {
        return 0;
    }
    return 1;
}

unsigned char QlKdbPlusRecordset::SetFieldValueNull(const QlString& name)
{
    if (!(m_queryDef.m_nOptions & QlQueryDef::Attribute) || !IsCursorOpen() || GetEditMode() == EditNone)
        return 0;
    const int index = FieldNumber(name);
    return index < 0 ? 0 : SetFieldValueNull(index);
}

// ---- Update ----------------------------------------------------------------------------

int QlKdbPlusRecordset::Update()
{
    if (!IsCursorOpen() || !CanUpdate() || GetEditMode() == EditNone)
        return -1;
    // Both branches return the feature's identifier, or -1 on failure.
    return FinishUpdate(GetEditMode() == EditAdding ? UpdateAdded() : UpdateEdited());
}

// Ends the edit whatever the outcome; a caller that got -1 has to start again with AddNew or Edit.
int QlKdbPlusRecordset::FinishUpdate(int id)
{
    SetEditMode(EditNone);
    if (id < 0)
        return -1;
    // Something is selected again, so the mark Delete sets when the last feature goes no longer
    // holds.
    if (m_nSelectedCount != 0)
        SetEmptyChanged(false);
    QueryDataset()->SetModifiedFlag(1);
    return id;
}

// Takes back only the database row's edit and swallows what that throws, as it is called while
// another exception is being handled. The recordset's own mode and pending geometry are left to
// the caller.
void QlKdbPlusRecordset::DropRowEdit()
{
    try {
        if (RowsOpen() && m_pRows->GetEditMode() != QlDaoRecordset::EditNone)
            m_pRows->CancelUpdate();
    } catch (const QlDaoException&) {
    }
}

int QlKdbPlusRecordset::UpdateEdited()
{
    const int id = CurrentId();
    QlDaoDatabase& db = *QueryDataset()->GetDatabase();
    try {
        // Row and geometry record succeed or fail together: leaving this block without Commit
        // rolls the row back.
        QlDaoTransaction savepoint(db);
        m_pRows->Update();
        // The geometry is touched only when SetGeometry was called; otherwise the edit is one of
        // field values alone.
        if (GetEditMode() == EditGeometryPending && !UpdateAfterEditOfGeometry()) {
            SetEditMode(EditNone);
            return -1;  // the row goes back with the savepoint
        }
        savepoint.Commit();
    } catch (const QlDaoException& e) {
        LogRefusedRow(e);
        SetPendingGeometry(nullptr);
        SetEditMode(EditNone);
        DropRowEdit();
        return -1;
    }
    SetPendingGeometry(nullptr);
    return id;
}

int QlKdbPlusRecordset::UpdateAdded()
{
    // Has to be read before UpdateAfterAddNew, which advances the counter on success.
    const int id = QueryDataset()->GetNextId();
    if (!UpdateAfterAddNew()) {
        SetEditMode(EditNone);
        return -1;
    }
    try {
        // After an addition the database leaves the cursor on the row that was current before, so
        // it is moved.
        m_pRows->MoveLast();
    } catch (const QlDaoException&) {
        SetEditMode(EditNone);
        return -1;
    }
    return id;
}

bool QlKdbPlusRecordset::UpdateAfterAddNew()
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const QlGeometry* geometry = GetPendingGeometry();
    QlDaoDatabase& db = *ds->GetDatabase();
    const QlTINBlock noBlock;
    if (!geometry && ds->GetType() == QlDataset::TIN2)
        geometry = &noBlock;  // the entry alone, as for any block
    if (!geometry) {
        // A dataset that keeps geometry cannot take a row without one: the row would have no entry
        // in the identifier index.
        if (ds->HasGeometry()) {
            CancelUpdate();
            return false;
        }
        try {
            m_pRows->Update();
        } catch (const QlDaoException& e) {
            LogRefusedRow(e);
            CancelUpdate();
            return false;
        }
        SetEditMode(EditNone);
        // The counters move only after the row is stored.
        ds->SetObjectCount(ds->GetObjectCount() + 1);
        ds->SetNextId(ds->GetNextId() + 1);
        ++m_nSelectedCount;
        return true;
    }

    const int id = ds->GetNextId();
    // Identifiers count from 1 and index entries from 0, so feature 501 owns entry 500.
    const int index = id - 1;
    // The new entry is appended, so it gets the right place only if exactly id - 1 entries exist.
    // Feature 501 needs 500 of them; with any other count the addition is refused, since
    // identifier and entry would no longer match.
    const int entriesBefore = ds->GetIndexFile().GetCount();
    try {
        QlDaoTransaction savepoint(db);
        m_pRows->Update();
        // The selection grows before the store changes, so that a refusal
        // leaves nothing to undo there.
        if (!GrowSelection(index) || index != entriesBefore) {
            SetPendingGeometry(nullptr);
            return false;
        }
        // The entry and the record; the row goes back with the savepoint
        // when they cannot be written.
        if (!AppendGeometryRecord(id, *geometry)) {
            SetPendingGeometry(nullptr);
            return false;
        }
        savepoint.Commit();
    } catch (const QlDaoException& e) {
        LogRefusedRow(e);
        SetPendingGeometry(nullptr);
        DropRowEdit();
        return false;
    }
    // Row and record are committed by now, so the counter, tree, bounds and selection change only
    // for a feature that is really stored.
    ds->SetNextId(id + 1);
    const QlRect2D bounds = geometry->GetBounds();
    QlQTreeManager& tree = ds->GetQTreeManager();
    // The cell is derived from the bounds. Edit and delete find the entry again by computing the
    // same key from the bounds in the stored record.
    tree.Add(tree.GetIndex(bounds), unsigned(index));
    const int type = ds->GetType();
    if (FlatZ(type))
        CheckBounds(*ds->GetInfo(), bounds, 0, 0);
    else if (type != QlDataset::TIN2)
        CheckBounds(*ds->GetInfo(), bounds);
    SetSpatialFilterFlag(index, true);
    ++m_nSelectedCount;
    if (m_nSelectedCount == 1)
        m_nFirstSelected = index;
    else
        SetLastChanged(false);
    // The new entry has the highest index, so it is the last selected one without a search.
    m_nLastSelected = index;
    // Positions count from 0: the third selected feature is at position 2.
    m_nPosition = m_nSelectedCount - 1;
    m_nCurrentIndex = index;
    SetPendingGeometry(nullptr);
    return true;
}

bool QlKdbPlusRecordset::UpdateAfterEditOfGeometry()
{
    const QlGeometry* geometry = GetPendingGeometry();
    if (!geometry) {
        CancelUpdate();
        return false;
    }
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const int index = m_nCurrentIndex;
    QlRect2D oldBounds;
    double minZ = 0, maxZ = 0;
    // The old bounds must be read before the record is replaced, as they are the only way back to
    // the feature's present cell in the quad-tree. A position below 16 counts as no record.
    const int position = ds->GetGeoPosByIndex(index);
    if (position < 16 || !GetGeometryBoundsDirectly(position, oldBounds, minZ, maxZ))
        return false;
    if (!ReplaceGeometryRecord(index, *geometry))
        return false;
    const QlRect2D bounds = geometry->GetBounds();
    const int type = ds->GetType();
    if (FlatZ(type))
        CheckBounds(*ds->GetInfo(), bounds, 0, 0);
    else if (type != QlDataset::TIN2)
        CheckBounds(*ds->GetInfo(), bounds);
    // An entry that stays in its cell stays where it is in the cell's list
    // (its queries sort what they find).
    QlQTreeManager& tree = ds->GetQTreeManager();
    const int oldKey = tree.GetIndex(oldBounds), newKey = tree.GetIndex(bounds);
    if (oldKey != newKey)
        tree.Delete(oldKey, unsigned(index));
    ds->GetRTree().Remove(index, oldBounds);
    if (oldKey != newKey)
        tree.Add(newKey, unsigned(index));
    ds->SetModifiedFlag(1);
    return true;
}

// ---- Deleting and restoring ------------------------------------------------------------

unsigned char QlKdbPlusRecordset::Delete()
{
    if (!IsCursorOpen() || !CanUpdate() || IsEmpty() || IsBOF() || IsEOF())
        return 0;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const bool withGeometry = (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
    // A dataset without geometry has no index entry, tree or record to maintain: the row goes and
    // the counts follow.
    if (!ds->HasGeometry()) {
        if (withGeometry)
            return 0;
        try {
            m_pRows->Delete();
        } catch (const QlDaoException&) {
            return 0;
        }
        --m_nSelectedCount;
        ds->SetObjectCount(ds->GetObjectCount() - 1);
        ds->SetModifiedFlag(1);
        return 1;
    }
    int index = m_nCurrentIndex;
    try {
        if (!PlaceEditRow())
            return 0;
        // A recordset without geometry does not follow the entry in m_nCurrentIndex, so it is
        // derived from the row: identifier 7 gives entry 6. The row must have been placed first.
        if (!withGeometry)
            index = RowId() - 1;
    } catch (const QlDaoException&) {
        return 0;
    }
    // Identifier, position and bounds are gathered while the feature still exists; the trees below
    // need the bounds to find the entry.
    const int id = ds->GetIndexFile().GetIDByIndex(index);
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    const int position = ds->GetGeoPosByIndex(index);
    if (id < 1 || position < 16 || !GetGeometryBoundsDirectly(position, bounds, minZ, maxZ))
        return 0;
    // The row goes first, under a savepoint: it comes back when the store
    // refuses to mark the record.
    try {
        QlDaoTransaction savepoint(*ds->GetDatabase());
        m_pRows->Delete();
        if (!MarkGeometryDead(id))
            return 0;
        savepoint.Commit();
    } catch (const QlDaoException&) {
        return 0;
    }
    // Reached only after the commit, so a refused deletion leaves counts, trees and selection as
    // they were.
    ds->SetObjectCount(ds->GetObjectCount() - 1);
    QlQTreeManager& tree = ds->GetQTreeManager();
    tree.Delete(tree.GetIndex(bounds), unsigned(index));
    ds->GetRTree().Remove(index, bounds);
    // The selected count drops only if this entry's bit was set.
    if (withGeometry && GetSpatialFilterFlag(index)) {
        SetSpatialFilterFlag(index, false);
        --m_nSelectedCount;
        if (m_nSelectedCount > 0) {
            // The ends are marked as changed, not searched for here. With 3, 7 and 9 selected,
            // deleting 3 marks the first end, deleting 9 the last, and deleting 7 neither.
            if (index == m_nFirstSelected)
                SetFirstChanged(true);
            if (index == m_nLastSelected)
                SetLastChanged(true);
        } else {
            SetEmptyChanged(true);
        }
    } else if (!withGeometry) {
        --m_nSelectedCount;
    }
    ds->SetModifiedFlag(1);
    return 1;
}

unsigned char QlKdbPlusRecordset::DeleteAll()
{
    if (!CanUpdate() || GetEditMode() != EditNone)
        return 0;
    if (MoveFirst()) {
        while (!IsEOF()) {
            // Each Delete commits by itself, so a refusal halfway leaves the features before it
            // deleted.
            if (!Delete())
                return 0;
            if (!MoveNext())
                break;
        }
    }
    // Empty, and marked so: the next MoveFirst succeeds on the empty cursor.
    ResetAfterEmpty();
    SetEmptyChanged(true);
    return 1;
}

// Brings a deleted feature back into its old index entry, with its row copied from source and its
// geometry passed in. Source must carry vnObjIndexPos, the number of that entry.
bool QlKdbPlusRecordset::Restore(const int& id, QlGeometry* geometry, QlDaoRecordset* source)
{
    if (!IsCursorOpen() || !CanAppend() || GetEditMode() != EditNone || !source || !geometry)
        return false;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    int index = -1;
    try {
        double position = -1;
        // The range test is written as a negated condition so that NaN is refused too. With 500
        // entries, 0 to 499 are accepted.
        if (source->GetFieldIndex("vnObjIndexPos") < 0 || !source->GetFieldValue("vnObjIndexPos").ToDouble(position) ||
            !(position >= 0 && position < ds->GetIndexFile().GetCount()))
            return false;
        index = int(position);
        if (ds->GetIndexFile().GetIDByIndex(index) != -1)
            return false;  // the entry is live: nothing to restore
        if (!EnsureRows())
            return false;
        QlDaoTransaction savepoint(*ds->GetDatabase());
        m_pRows->AddNew();
        for (int i = 0; i < m_pRows->GetFieldCount(); ++i) {
            QlDaoFieldInfo field;
            m_pRows->GetFieldInfo(i, field);
            // Columns are matched by name, as the two tables may order them differently. A column
            // that source lacks is not set, and one found only in source is ignored.
            const int from = source->GetFieldIndex(field.name);
            if (from >= 0)
                m_pRows->SetFieldValue(i, source->GetFieldValue(from));
        }
        m_pRows->Update();
        // Leaving here without the commit takes the copied row back as well.
        if (!RestoreGeometryRecord(index, id, *geometry))
            return false;
        savepoint.Commit();
    } catch (const QlDaoException&) {
        DropRowEdit();
        return false;
    }
    if ((m_queryDef.m_nOptions & QlQueryDef::Geometry) && GrowSelection(index))
        SetSpatialFilterFlag(index, true);
    m_nCurrentIndex = index;
    ++m_nSelectedCount;
    if (m_nSelectedCount == 1) {
        m_nFirstSelected = m_nLastSelected = index;
    } else {
        // A restored entry can lie anywhere, so both ends may move: with 5 to 9 selected,
        // restoring entry 2 gives 2 to 9.
        m_nFirstSelected = std::min(m_nFirstSelected, index);
        m_nLastSelected = std::max(m_nLastSelected, index);
    }
    ds->SetObjectCount(ds->GetObjectCount() + 1);
    ds->SetModifiedFlag(1);
    return true;
}

// ---- Copying a field -------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::CopyField(const QlString& source, const QlString& destination)
{
    // Copies one field into another in one of two ways: a single statement run by the database, or
    // a pass over the recordset's own features with Edit and Update for each.
    if (!IsCursorOpen() || !(m_queryDef.m_nOptions & QlQueryDef::Attribute))
        return 0;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    QlDaoFieldInfo from, to;
    try {
        m_pRows->GetFieldInfo(source, from);
        m_pRows->GetFieldInfo(destination, to);
    } catch (const QlDaoException&) {
        return 0;
    }
    if (from.name.CompareNoCase(source) != 0 || to.name.CompareNoCase(destination) != 0)
        return 0;
    // Names are the table's own columns (checked above), so they may be
    // bracketed into the statement.
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry) || m_queryDef.m_nMode == 0) {
        // The statement covers the whole table, or the rows the filter names, and the database
        // does the conversion.
        QlString sql;
        const QlString filter = GetFilter();
        if (filter.IsEmpty())
            sql.Format("Update [%s] Set [%s] = [%s] ", ds->GetTableName().Cstr(), to.name.Cstr(),
                       from.name.Cstr());
        else
            sql.Format("Update [%s] Set [%s] = [%s] Where %s ", ds->GetTableName().Cstr(), to.name.Cstr(),
                       from.name.Cstr(), filter.Cstr());
        try {
            ds->GetDatabase()->Execute(sql);
        } catch (const QlDaoException&) {
            return 0;
        }
        return 1;
    }
    // The pass below moves the cursor, so the place is kept and restored at the end, whether the
    // copy succeeds or not.
    const int keepIndex = m_nCurrentIndex;
    const int keepId = GetID();
    const int fromIndex = m_pRows->GetFieldIndex(from.name);
    const int toIndex = m_pRows->GetFieldIndex(to.name);
    QlFieldInfo target;
    Dao2Ql(to, target);
    // One value that cannot be read, converted or stored refuses the whole
    // copy: the rows copied before it go back.
    bool ok = true;
    try {
        QlDaoTransaction savepoint(*ds->GetDatabase());
        // IsEOF is asked besides MoveFirst, which can succeed on an empty cursor. An empty
        // recordset thus copies nothing and returns 1.
        for (bool more = MoveFirst() && !IsEOF(); ok && more; more = MoveNext() && !IsEOF()) {
            QlVariant value;
            // The order matters: the value is read and converted before the edit is opened, and
            // each step runs only if the one before it succeeded. Fields of the same type skip the
            // conversion.
            ok = GetFieldValue(fromIndex, value) && (from.type == to.type || ConvertForField(value, target.m_nType)) &&
                 Edit() && SetFieldValue(toIndex, value) && Update() >= 0;
        }
        // A failure between Edit and Update leaves an edit open, which is cancelled here; the
        // savepoint, not committed, takes back the rows done before.
        if (ok)
            savepoint.Commit();
        else
            CancelUpdate();
    } catch (const QlDaoException&) {
        ok = false;
    }
    if (!ok)
        QL_LOG(LogError, kMsgCopyRefused);
    m_nCurrentIndex = keepIndex;
    // Without a valid identifier there was no current feature to return to, and the index alone is
    // put back.
    if (keepId > 0)
        SeekID(keepId);
    return ok ? 1 : 0;
}

}  // namespace Qel
