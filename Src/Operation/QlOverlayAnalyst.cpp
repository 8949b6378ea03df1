/*
 * Overlays a source layer of points, lines or regions with a region layer and writes the outcome,
 * with chosen attributes, into a third dataset. The dataset form of Overlay checks the three,
 * creates the destination fields, queries source and operand over their common extent, copies the
 * records outside it where the mode keeps them, and hands the queried ones to m_TopoOverlay by the
 * geometry type of the result. Three name lists tie the steps together: destNames holds the names
 * for srcNames first and those for opNames after them, so the fields must be created before a
 * record is written.
 */
#include "QlOverlayAnalyst.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Algorithm/QlRect2D.h"
#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"

namespace Qel {

namespace {

const char* const kIdField = "VnID";
const char* const kGeometryField = "VnGeometry";
// A name longer than 30 is cut to 28. One that must take a number is cut to 26 first, which leaves
// room for an underscore and three digits within the 30.
const int kLongestName = 30;
const int kCutName = 28;
const int kLongestBase = 26;

bool HasName(const QlArray<QlString>& names, const QlString& name)
{
    for (const QlString& n : names)
        if (n.CompareNoCase(name) == 0)
            return true;
    return false;
}

const QlFieldInfo* FindField(const QlFieldInfos& fields, const QlString& name)
{
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_strName.CompareNoCase(name) == 0)
            return &fields[i];
    return nullptr;
}

// Removes, from the last entry to the first, the geometry field and every
// name the input lacks.
void FilterNames(QlArray<QlString>& names, const QlFieldInfos& fields)
{
    // Backwards, because RemoveAt shifts the later entries down; a forward loop would step over
    // the one that moves into the gap.
    for (int i = names.GetSize() - 1; i >= 0; --i)
        if (names[i].CompareNoCase(kGeometryField) == 0 || !FindField(fields, names[i]))
            names.RemoveAt(i);
}

// Copies the current record of from into a new record of into: geometry
// (read into geometry, reused by the caller) and the listed fields, from
// names[i] to dest[offset + i]. Failed reads skip the record.
void CopyRecord(QlRecordset& from, QlRecordset& into, QlGeometry*& geometry, QlArray<QlString>& names,
                QlArray<QlString>& dest, int offset)
{
    if (!from.GetGeometry(geometry) || !geometry)
        return;
    if (into.AddNew(geometry, false) <= 0)
        return;
    // With two source names and one operand name, the operand's records come with offset 2 and
    // names[0] lands in dest[2].
    for (int i = 0; i < names.GetSize() && offset + i < dest.GetSize(); ++i) {
        QlVariant value;
        if (from.GetFieldValue(names[i], value))
            into.SetFieldValue(dest[offset + i], value);
    }
    into.Update();
}

void CopyAll(QlRecordset& from, QlRecordset& into, QlGeometry*& geometry, QlArray<QlString>& names,
             QlArray<QlString>& dest, int offset)
{
    for (from.MoveFirst(); !from.IsEOF(); from.MoveNext())
        CopyRecord(from, into, geometry, names, dest, offset);
}

// Copies the records of the dataset of part that part does not hold.
// False when the dataset gives no recordset.
bool CopyOutside(QlRecordset& part, QlRecordset& into, QlGeometry*& geometry, QlArray<QlString>& names,
                 QlArray<QlString>& dest, int offset)
{
    QlDatasetVector* dataset = part.GetDataset();
    if (!dataset)
        return false;
    // When the query already took in the whole dataset nothing lies outside it, and the second
    // query is spared.
    if (part.GetRecordCount() >= dataset->GetObjectCount())
        return true;
    std::vector<int> ids;
    for (part.MoveFirst(); !part.IsEOF(); part.MoveNext())
        ids.push_back(part.GetID());
    std::sort(ids.begin(), ids.end());
    QlRecordset* all = dataset->Query(QlQueryDef());
    if (!all)
        return false;
    for (all->MoveFirst(); !all->IsEOF(); all->MoveNext())
        if (!std::binary_search(ids.begin(), ids.end(), all->GetID()))
            CopyRecord(*all, into, geometry, names, dest, offset);
    dataset->ReleaseRecordset(all);
    // The caller goes on to overlay the same recordset, which the loop above left at its end.
    part.MoveFirst();
    return true;
}

// OverlayClip and OverlayIntersect are absent: what lies beyond the operand has no place in their
// results.
bool LeavesObjects(QlOverlayAnalyst::QlOverlayMode mode)
{
    return mode == QlOverlayAnalyst::OverlayErase || mode == QlOverlayAnalyst::OverlayIdentity ||
           mode == QlOverlayAnalyst::OverlaySymmetric || mode == QlOverlayAnalyst::OverlayUnion ||
           mode == QlOverlayAnalyst::OverlayUpdate;
}

// The modes whose results also contain operand parts that meet no source object.
bool LeavesOperation(QlOverlayAnalyst::QlOverlayMode mode)
{
    return mode == QlOverlayAnalyst::OverlaySymmetric || mode == QlOverlayAnalyst::OverlayUnion ||
           mode == QlOverlayAnalyst::OverlayUpdate;
}

}  // namespace

int QlOverlayAnalyst::s_clipBatch = 3000;

QlOverlayAnalyst::QlOverlayAnalyst() : m_dInterval(1e-10) {}

QlOverlayAnalyst::QlOverlayAnalyst(const QlOverlayAnalyst& other) = default;

QlOverlayAnalyst& QlOverlayAnalyst::operator=(const QlOverlayAnalyst& other)
{
    if (this != &other) {
        m_dInterval = other.m_dInterval;
        m_TopoOverlay = other.m_TopoOverlay;
        m_aryFieldSrc = other.m_aryFieldSrc;
        m_aryFieldOp = other.m_aryFieldOp;
    }
    return *this;
}

QlOverlayAnalyst::~QlOverlayAnalyst() = default;

void QlOverlayAnalyst::SetInterval(double interval)
{
    // Written as a negated comparison so that NaN is caught along with zero, negative and tiny
    // values.
    if (!(interval >= 1e-10))
        interval = 1e-10;
    m_dInterval = interval;
    m_TopoOverlay.SetInterval(interval);
}

unsigned char QlOverlayAnalyst::SetFields(QlArray<QlString>& srcFields, QlArray<QlString>& opFields)
{
    // The names are taken unchecked; those a layer lacks are dropped when the fields are built.
    // Two empty lists bring back the default selection.
    m_aryFieldSrc = srcFields;
    m_aryFieldOp = opFields;
    return true;
}

unsigned char QlOverlayAnalyst::GetFieldSrc(QlArray<QlString>& out)
{
    if (m_aryFieldSrc.GetSize() == 0)
        return false;
    out = m_aryFieldSrc;
    return true;
}

unsigned char QlOverlayAnalyst::GetFieldOp(QlArray<QlString>& out)
{
    if (m_aryFieldOp.GetSize() == 0)
        return false;
    out = m_aryFieldOp;
    return true;
}

// ---- Result fields ------------------------------------------------------------------

unsigned char QlOverlayAnalyst::AdjustFieldNames(QlFieldInfos& fields)
{
    return AdjustFieldNames(fields, QlArray<QlString>());
}

unsigned char QlOverlayAnalyst::AdjustFieldNames(QlFieldInfos& fields, const QlArray<QlString>& reserved)
{
    bool changed = false;
    auto taken = [&](const QlString& name, int before) {
        if (HasName(reserved, name))
            return true;
        // Looks at the fields before this one, which have their final names, so the first of two
        // equal names keeps it and the later one gives way.
        for (int k = 0; k < before; ++k)
            if (fields[k].m_strName.CompareNoCase(name) == 0)
                return true;
        return false;
    };
    for (int i = 0; i < fields.GetSize(); ++i) {
        QlString name = fields[i].m_strName;
        if (name.GetLength() > kLongestName)
            name = name.Left(kCutName);
        if (taken(name, i)) {
            if (name.GetLength() > kLongestBase)
                name = name.Left(kLongestBase);
            long counter = 1;
            // A number already at the end is counted on instead of having another appended: Zone_7
            // becomes Zone_8, while Zone_A becomes Zone_A_1. An underscore at the very start is
            // left alone, as splitting there would leave an empty base.
            const int underscore = name.ReverseFind('_');
            if (underscore > 0) {
                const long number = std::strtol(name.Mid(underscore + 1).Cstr(), nullptr, 10);
                if (number > 0) {
                    counter = number + 1;
                    name = name.Left(underscore);
                }
            }
            QlString candidate;
            // Three fields called Area come out as Area, Area_1 and Area_2: the third tries Area_1
            // first, finds it taken and goes on.
            do {
                candidate.Format("%s_%ld", name.Cstr(), counter++);
            } while (taken(candidate, i));
            name = candidate;
        }
        if (!(name == fields[i].m_strName)) {
            fields[i].m_strName = name;
            changed = true;
        }
    }
    return changed;
}

unsigned char QlOverlayAnalyst::BuildDestFields(const QlFieldInfos& srcAll, const QlFieldInfos& opAll,
                                                QlDatasetVector* result, QlArray<QlString>& srcNames,
                                                QlArray<QlString>& opNames, QlArray<QlString>& destNames,
                                                QlOverlayMode mode)
{
    srcNames.RemoveAll();
    opNames.RemoveAll();
    destNames.RemoveAll();
    if (!result)
        return false;

    // Defaults are taken per call from this source; the members stay as
    // SetFields left them.
    QlArray<QlString> listSrc = m_aryFieldSrc;
    QlArray<QlString> listOp = m_aryFieldOp;
    // The defaults apply when both lists are empty: the identifier of each layer and the source's
    // non-system fields. With just one list filled, the other stays empty and gives no fields.
    if (listSrc.GetSize() == 0 && listOp.GetSize() == 0) {
        listSrc.Add(kIdField);
        listOp.Add(kIdField);
        for (int i = 0; i < srcAll.GetSize(); ++i)
            if (!srcAll[i].IsSystemField())
                listSrc.Add(srcAll[i].m_strName);
    }
    switch (mode) {
    // A clip ignores the lists chosen through SetFields and carries the source's non-system
    // fields.
    case OverlayClip:
        for (int i = 0; i < srcAll.GetSize(); ++i)
            if (!srcAll[i].IsSystemField())
                srcNames.Add(srcAll[i].m_strName);
        break;
    case OverlayErase:
    // opNames stays empty, so the operand records copied as leftovers for OverlayUpdate bring
    // geometry alone.
    case OverlayUpdate:
        srcNames = listSrc;
        break;
    case OverlayIdentity:
    case OverlayIntersect:
    case OverlaySymmetric:
    case OverlayUnion:
        srcNames = listSrc;
        opNames = listOp;
        break;
    default:
        return false;
    }
    // After this each name is known to be in its layer, which add needs: it dereferences the
    // result of FindField without a test.
    FilterNames(srcNames, srcAll);
    FilterNames(opNames, opAll);

    // Names the result already has are reserved, so that the new fields are numbered around them.
    QlFieldInfos existing;
    QlArray<QlString> reserved;
    if (result->GetFieldInfos(existing, false))
        for (int i = 0; i < existing.GetSize(); ++i)
            reserved.Add(existing[i].m_strName);
    const int base = result->GetFieldCount();
    QlFieldInfos list;
    int k = 0;
    auto add = [&](const QlFieldInfos& from, const QlString& name) {
        QlFieldInfo field = *FindField(from, name);
        // Positions continue from the result's field count: with 4 fields present, three new ones
        // take 4, 5 and 6.
        field.m_nOrdinalPosition = base + k++;
        // With both identifiers chosen the list holds VnID_1 twice, and AdjustFieldNames turns the
        // second into VnID_2, or a higher number if the result has that name too.
        if (field.m_strName.CompareNoCase(kIdField) == 0)
            field.m_strName = "VnID_1";
        list.Add(field);
    };
    // Source names go first and operand names after them, because the copying code looks for
    // operand fields at offset srcNames.GetSize().
    for (const QlString& name : srcNames)
        add(srcAll, name);
    for (const QlString& name : opNames)
        add(opAll, name);
    AdjustFieldNames(list, reserved);
    for (int i = 0; i < list.GetSize(); ++i) {
        list[i].m_strCaption = list[i].m_strName;
        destNames.Add(list[i].m_strName);
    }
    // With no fields to add the call is skipped and this counts as success; the copied records
    // then carry geometry alone.
    if (list.GetSize() > 0 && !result->CreateFields(list))
        return false;
    return true;
}

unsigned char QlOverlayAnalyst::CreateDestFeilds(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result,
                                                 QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                                 QlArray<QlString>& destNames, QlOverlayMode mode)
{
    QlFieldInfos srcAll, opAll;
    if (!src || !op || !src->GetFieldInfos(srcAll, false) || !op->GetFieldInfos(opAll, false))
        return false;
    return BuildDestFields(srcAll, opAll, result, srcNames, opNames, destNames, mode);
}

unsigned char QlOverlayAnalyst::CreateDestFeilds(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                                 QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                                 QlArray<QlString>& destNames, QlOverlayMode mode)
{
    QlFieldInfos srcAll, opAll;
    if (!src || !op || !src->GetFieldInfos(srcAll) || !op->GetFieldInfos(opAll))
        return false;
    return BuildDestFields(srcAll, opAll, result, srcNames, opNames, destNames, mode);
}

// ---- Overlay -------------------------------------------------------------------------

unsigned char QlOverlayAnalyst::IsValid(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result,
                                        QlOverlayMode mode)
{
    if (!src || !op || !result)
        return false;
    if (op->GetType() != QlDataset::Region)
        return false;
    // The geometry type of the result picks the overlay routine, so it has to match the source.
    if (src->GetType() != result->GetType())
        return false;
    // Records are added to the result while the inputs are being read, so it cannot be one of
    // them; the two inputs must differ as well.
    if (src == op || src == result || op == result)
        return false;
    if (src->GetObjectCount() == 0 || op->GetObjectCount() == 0)
        return false;
    const QlDataset::DatasetType type = src->GetType();
    // The range tests rely on the order of the enumerators: from OverlayClip to OverlayIntersect
    // three geometry types are accepted, from OverlaySymmetric to OverlayUpdate regions alone. A
    // mode outside both ranges passes here and is turned down by BuildDestFields.
    if (mode >= OverlayClip && mode <= OverlayIntersect)
        return type == QlDataset::Point || type == QlDataset::Line || type == QlDataset::Region;
    if (mode >= OverlaySymmetric && mode <= OverlayUpdate)
        return type == QlDataset::Region;
    return true;
}

unsigned char QlOverlayAnalyst::Overlay(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result,
                                        QlOverlayMode mode)
{
    if (!IsValid(src, op, result, mode)) {
        QL_LOG(LogError, 29321);
        return false;
    }
    src->Open();
    op->Open();
    result->Open();
    auto closeAll = [&] {
        src->Close();
        op->Close();
        result->Close();
    };
    QlArray<QlString> srcNames, opNames, destNames;
    if (!CreateDestFeilds(src, op, result, srcNames, opNames, destNames, mode)) {
        QL_LOG(LogError, 29858);
        closeAll();
        return false;
    }
    QlRect2D extent = src->GetBounds();
    QlRect2D common = extent;
    // Bounds of 0 to 10 and 5 to 20 narrow the query to 5 to 10. Without an overlap the extent of
    // the source is used instead, so the query still has a usable rectangle.
    if (!common.IntersectRect(op->GetBounds()))
        common = extent;
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = common;
    def.m_nCursorType = QlQueryDef::OpenStatic;
    QlRecordset* srcRs = src->Query(def);
    QlRecordset* opRs = op->Query(def);
    if (srcRs && opRs) {
        // The answer is not used, since false is the normal reply for modes that leave nothing
        // over. Both recordsets must still be held, as their identifiers tell which records lie
        // outside.
        SaveLeftObjects(srcRs, opRs, result, srcNames, opNames, destNames, mode);
        const unsigned char ok = Overlay(srcRs, opRs, result, srcNames, opNames, destNames, mode);
        src->ReleaseRecordset(srcRs);
        op->ReleaseRecordset(opRs);
        result->Open();
        // The bounds are worked out after the records are written and saved after that, so the
        // stored extent takes in the new objects.
        result->ComputeBounds();
        result->SaveInfo();
        closeAll();
        return ok;
    }
    if (srcRs)
        src->ReleaseRecordset(srcRs);
    if (opRs)
        op->ReleaseRecordset(opRs);
    // Without the common extent's records nothing can be overlaid: the
    // leftovers are written, the overlay is not done.
    SaveLeftObjects(src, op, result, srcNames, opNames, destNames, mode);
    QL_LOG(LogError, 29859);
    result->ComputeBounds();
    result->SaveInfo();
    closeAll();
    return false;
}

unsigned char QlOverlayAnalyst::Overlay(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                        QlOverlayMode mode)
{
    // The caller keeps its recordsets: just the result is opened and closed here. Records of the
    // two datasets that the recordsets lack are not carried over, as SaveLeftObjects is not called
    // on this path.
    if (!src || !op)
        return false;
    if (!IsValid(src->GetDataset(), op->GetDataset(), result, mode))
        return false;
    result->Open();
    QlArray<QlString> srcNames, opNames, destNames;
    if (!CreateDestFeilds(src, op, result, srcNames, opNames, destNames, mode)) {
        result->Close();
        return false;
    }
    const unsigned char ok = Overlay(src, op, result, srcNames, opNames, destNames, mode);
    result->Open();
    result->ComputeBounds();
    result->SaveInfo();
    result->Close();
    return ok;
}

unsigned char QlOverlayAnalyst::Overlay(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                        QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                        QlArray<QlString>& destNames, QlOverlayMode mode)
{
    switch (result->GetType()) {
    case QlDataset::Point:
        return OverlayPoints(src, op, result, srcNames, opNames, destNames, mode);
    case QlDataset::Line:
        return OverlayLines(src, op, result, srcNames, opNames, destNames, mode);
    case QlDataset::Region:
        return OverlayRegions(src, op, result, srcNames, opNames, destNames, mode);
    default:
        return false;
    }
}

namespace {

// OverlayClip ends up as OverlayIntersect, like the intersection itself; the two differ in their
// field lists, since BuildDestFields leaves opNames empty for a clip.
QlTopoOverlay::QlTopoOverlayMode PointLineMode(QlOverlayAnalyst::QlOverlayMode mode)
{
    if (mode == QlOverlayAnalyst::OverlayErase)
        return QlTopoOverlay::OverlayErase;
    if (mode == QlOverlayAnalyst::OverlayIdentity)
        return QlTopoOverlay::OverlayIdentity;
    return QlTopoOverlay::OverlayIntersect;
}

}  // namespace

unsigned char QlOverlayAnalyst::OverlayPoints(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                              QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                              QlArray<QlString>& destNames, QlOverlayMode mode)
{
    if (mode < OverlayClip || mode > OverlayIntersect)
        return false;
    QlRecordset* rs = result->Query(QlQueryDef());
    if (!rs)
        return false;
    const unsigned char ok = m_TopoOverlay.OverlayPoints(src, op, rs, srcNames, opNames, destNames, PointLineMode(mode));
    result->ReleaseRecordset(rs);
    return ok;
}

unsigned char QlOverlayAnalyst::OverlayLines(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                             QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                             QlArray<QlString>& destNames, QlOverlayMode mode)
{
    if (mode < OverlayClip || mode > OverlayIntersect)
        return false;
    QlRecordset* rs = result->Query(QlQueryDef());
    if (!rs)
        return false;
    const unsigned char ok = m_TopoOverlay.OverlayLines(src, op, rs, srcNames, opNames, destNames, PointLineMode(mode));
    result->ReleaseRecordset(rs);
    return ok;
}

unsigned char QlOverlayAnalyst::OverlayRegions(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                               QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                               QlArray<QlString>& destNames, QlOverlayMode mode)
{
    // Indexed directly by mode, so the entries must follow the order of QlOverlayMode, with
    // OverlayClip as 0. The first entry is OverlayIntersect because a clip is handled as an
    // intersection without operand fields. The range test below keeps the index within the table.
    static const QlTopoOverlay::QlTopoOverlayMode kModes[] = {
        QlTopoOverlay::OverlayIntersect, QlTopoOverlay::OverlayErase,     QlTopoOverlay::OverlayIdentity,
        QlTopoOverlay::OverlayIntersect, QlTopoOverlay::OverlaySymmetric, QlTopoOverlay::OverlayUnion,
        QlTopoOverlay::OverlayUpdate};
    if (mode < OverlayClip || mode > OverlayUpdate)
        return false;
    // Unlike points and lines, regions are given the result dataset itself, and no recordset is
    // opened here.
    return m_TopoOverlay.OverlayRegions(src, op, result, srcNames, opNames, destNames, kModes[mode]);
}

unsigned char QlOverlayAnalyst::SaveLeftObjects(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result,
                                                QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                                QlArray<QlString>& destNames, QlOverlayMode mode)
{
    if (!LeavesObjects(mode))
        return false;
    QlRecordset* into = result->Query(QlQueryDef());
    QlRecordset* from = src->Query(QlQueryDef());
    if (!into || !from) {
        if (into)
            result->ReleaseRecordset(into);
        if (from)
            src->ReleaseRecordset(from);
        return false;
    }
    // One geometry object is passed through both copies and deleted once at the end.
    QlGeometry* geometry = nullptr;
    CopyAll(*from, *into, geometry, srcNames, destNames, 0);
    src->ReleaseRecordset(from);
    bool ok = true;
    if (LeavesOperation(mode)) {
        QlRecordset* fromOp = op->Query(QlQueryDef());
        if (fromOp) {
            CopyAll(*fromOp, *into, geometry, opNames, destNames, srcNames.GetSize());
            op->ReleaseRecordset(fromOp);
        } else {
            // The source's records are already in the result at this point; false tells that the
            // operand's are missing.
            ok = false;
        }
    }
    delete geometry;
    result->ReleaseRecordset(into);
    return ok;
}

unsigned char QlOverlayAnalyst::SaveLeftObjects(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                                QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                                QlArray<QlString>& destNames, QlOverlayMode mode)
{
    if (!LeavesObjects(mode))
        return false;
    QlRecordset* into = result->Query(QlQueryDef());
    if (!into)
        return false;
    QlGeometry* geometry = nullptr;
    bool ok = CopyOutside(*src, *into, geometry, srcNames, destNames, 0);
    // A failure on the source side also keeps the operand's records from being copied, since ok is
    // tested first.
    if (ok && LeavesOperation(mode))
        ok = CopyOutside(*op, *into, geometry, opNames, destNames, srcNames.GetSize());
    // Still null if no geometry was read, which delete accepts.
    delete geometry;
    result->ReleaseRecordset(into);
    return ok;
}

}  // namespace Qel
