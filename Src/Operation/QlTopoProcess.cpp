// QlTopoProcess: the validation of a topology dataset and the preparation
// of its members.
#include <memory>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetTopo.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlTopoRule.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlSpatialQuery.h"
#include "QlTopoProcess.h"
#include "Topology/QlTopoRulesCheck.h"

namespace Qel {

namespace {

// Validates the dirty area of a topology dataset against its rules and writes what breaks them
// into three error datasets, for points, lines and regions. ValidateTopology first checks what it
// needs, then queries the records the rules touch, removes the old errors that meet the area, has
// TopoIniProcess prepare the members and runs the check of each rule. One failed flag gathers the
// write errors on the way, and the dirty area is emptied only while that flag is unset. The
// recordsets of the rules stay in a ReleaseList until the method returns.
const int kMsgNullTopo = 29539;
const int kMsgMemberKind = 29582;
const int kMsgSameDataset = 29710;
const int kMsgNoDirtyArea = 39900;
const int kMsgNoErrorDataset = 39901;
const int kMsgWriteFailed = 39902;

// An error dataset that lacks one of these fields is unusable and stops the validation before
// anything is deleted or written.
const char* const kErrorFields[] = {"VnObjectID",       "VnObjectID2", "VnDatasetID",
                                    "VnCheckDatasetID", "VnException", "VnRuleType"};

// One rule of a validation: its code and the recordsets of its layers.
struct QlTopoRuleInfo {
    int code;
    // Null when the query gave no recordset for the first layer; the rule is then skipped.
    QlRecordset* first;
    // Stays null for a rule that names one dataset twice.
    QlRecordset* second;
};

// The rules whose check compares two layers.
bool TwoLayers(int code) { return (code >= 2 && code <= 5) || (code >= 13 && code <= 16); }

// Whether the dataset is there, can be opened and has the six fields.
bool ErrorDatasetUsable(QlDatasetVector* errors)
{
    // A closed dataset is opened here and left open for the deletes and saves that follow.
    if (!errors || (!errors->IsOpen() && !errors->Open()))
        return false;
    QlFieldInfo field;
    for (const char* name : kErrorFields)
        if (!errors->GetFieldInfo(QlString(name), field))
            return false;
    return true;
}

// The recordsets a validation opened, released through their datasets when
// it ends.
class ReleaseList {
public:
    ReleaseList() = default;
    ~ReleaseList()
    {
        // Null entries are allowed, because the result of a query is added even when it gave
        // nothing.
        for (QlRecordset* rs : m_recordsets)
            if (rs && rs->GetDataset())
                rs->GetDataset()->ReleaseRecordset(rs);
    }
    // A copy would release the same recordsets a second time.
    ReleaseList(const ReleaseList&) = delete;
    ReleaseList& operator=(const ReleaseList&) = delete;
    // Takes over the release of rs. A recordset shared by several rules must be added once only,
    // since the destructor releases entry by entry.
    void Add(QlRecordset* rs) { m_recordsets.Add(rs); }

private:
    QlArray<QlRecordset*> m_recordsets;
};

// A recordset of the dataset that holds no record, so that a check runs
// against nothing; null when the dataset gives none.
QlRecordset* EmptyRecordset(QlDatasetVector* dataset)
{
    if (!dataset)
        return nullptr;
    QlQueryDef def;
    // The condition is false for every row, so no record is selected whatever the dataset holds.
    def.m_strFilter = "1<0";
    def.m_nCursorType = QlQueryDef::OpenStatic;
    return dataset->Query(def);
}

// Answers false for a null recordset, so callers need no test of their own.
bool IsType(QlRecordset* rs, QlDataset::DatasetType type)
{
    return rs && rs->GetDataset() && rs->GetDataset()->GetType() == type;
}

// Deletes the geometries still in the array and empties it, so that no dangling pointers stay
// behind.
template <class T>
void FreeGeometries(QlArray<T*>& geometries)
{
    for (T* geometry : geometries)
        delete geometry;
    geometries.RemoveAll();
}

}  // namespace

QlTopoProcess::QlTopoProcess() = default;
QlTopoProcess::QlTopoProcess(const QlTopoProcess&) = default;
QlTopoProcess::~QlTopoProcess() = default;

// Looks at the kind of every member before the first preparation step runs, so one unsuitable
// member means that none is prepared.
unsigned char QlTopoProcess::TopoIniProcess(QlArray<QlTopoDTPricision>& members, double tolerance)
{
    for (const QlTopoDTPricision& member : members) {
        // A member without a dataset counts as tabular and is refused like any other wrong kind.
        // The code after this loop relies on that when it uses member.dataset untested.
        const QlDataset::DatasetType type = member.dataset ? member.dataset->GetType() : QlDataset::Tabular;
        if (type != QlDataset::Point && type != QlDataset::Line && type != QlDataset::Region) {
            QL_LOG(LogError, kMsgMemberKind);
            return 0;
        }
    }
    QlTopoRulesCheck check;
    check.SetInterval(tolerance);
    // The snapping orders its own copy by precision.
    QlArray<QlTopoDTPricision> byPrecision(members);
    check.TopoIniNodeSnap(byPrecision);
    QlArray<QlDatasetVector*> linesAndRegions, regions;
    // Regions go into both lists. For a point member A, a line member B and a region member C, the
    // intersection step gets B and C, the polygon step only C.
    for (const QlTopoDTPricision& member : members) {
        if (member.dataset->GetType() != QlDataset::Point)
            linesAndRegions.Add(member.dataset);
        if (member.dataset->GetType() == QlDataset::Region)
            regions.Add(member.dataset);
    }
    check.TopoIniIntersectPnt(linesAndRegions);
    check.TopoIniCheckPolygon(regions);
    return 1;
}

// Answers 1 only when the errors were written and the dirty area was emptied. A missing
// precondition and a failed write both give 0, so the log has to tell them apart.
unsigned char QlTopoProcess::ValidateTopology(QlDatasetTopo* topo)
{
    if (!topo) {
        QL_LOG(LogError, kMsgNullTopo);
        return 0;
    }
    QlArray<QlTopoDTPricision> members;
    QlArray<QlTopoRule> rules;
    if (!topo->GetAllRelation(members) || !topo->GetAllRules(rules))
        return 0;
    // The array serves the steps that treat the three datasets alike, the names below serve the
    // choice of where a rule's errors go.
    QlDatasetVector* const errorDatasets[] = {topo->GetPointErrorDataset(), topo->GetLineErrorDataset(),
                                              topo->GetRegionErrorDataset()};
    QlDatasetVector* pointErrors = errorDatasets[0];
    QlDatasetVector* lineErrors = errorDatasets[1];
    QlDatasetVector* regionErrors = errorDatasets[2];
    QlDatasetVector* dirtyDataset = topo->GetDirtyAreaDataset();
    for (QlDatasetVector* errors : errorDatasets)
        if (!ErrorDatasetUsable(errors)) {
            QL_LOG(LogError, kMsgNoErrorDataset);
            return 0;
        }
    if (!dirtyDataset) {
        QL_LOG(LogError, kMsgNoErrorDataset);
        return 0;
    }
    // Without a dirty area no rule could be checked: the members are not
    // prepared and the errors not touched.
    std::unique_ptr<QlGeoRegion> dirty(topo->GetDirtyArea());
    if (!dirty) {
        QL_LOG(LogError, kMsgNoDirtyArea);
        return 0;
    }
    // A rule between two layers must name two datasets; the rules of one
    // layer name theirs twice.
    for (const QlTopoRule& rule : rules)
        if (TwoLayers(rule.mode) && rule.firstDataset == rule.secondDataset) {
            // One such rule ends the whole validation, before any record is queried. Code 13
            // naming dataset A twice is refused, while code 6 naming it twice passes.
            QL_LOG(LogError, kMsgSameDataset);
            return 0;
        }

    // The records of each member named by a rule that meet the dirty area,
    // queried once however many rules name it.
    QlArray<QlTopoRuleInfo> infos;
    // The list runs parallel to rules: entry j belongs to rule j, and the loops below rely on the
    // shared index.
    for (const QlTopoRule& rule : rules)
        infos.Add(QlTopoRuleInfo{rule.mode, nullptr, nullptr});
    ReleaseList opened;
    QlSpatialQuery query;
    for (const QlTopoDTPricision& member : members) {
        QlRecordset* records = nullptr;
        bool queried = false;
        for (int j = 0; j < rules.GetSize(); ++j) {
            // The first layer is tested before the second, so a rule that names a dataset twice
            // fills only its first slot. With the rules (A, A) and (A, B), member A fills both
            // first slots from one query and member B the second slot of the latter rule.
            QlRecordset** slot = rules[j].firstDataset == member.dataset    ? &infos[j].first
                                 : rules[j].secondDataset == member.dataset ? &infos[j].second
                                                                            : nullptr;
            if (!slot)
                continue;
            if (!queried) {
                records = query.Query(member.dataset, dirty.get(), QlSpatialQuery::ModeIntersects, QlString(),
                                      QlQueryDef::OpenStatic);
                // Added once per query, not once per slot, because several slots may share the
                // recordset. A null result also counts as queried and is not asked for again.
                opened.Add(records);
                queried = true;
            }
            *slot = records;
        }
    }
    // A second layer with nothing in the dirty area is checked as a layer
    // without records.
    for (int j = 0; j < rules.GetSize(); ++j)
        if (TwoLayers(infos[j].code) && infos[j].first && !infos[j].second) {
            // Only needed where the first layer has a recordset, since a rule without one is
            // skipped anyway.
            infos[j].second = EmptyRecordset(rules[j].secondDataset);
            opened.Add(infos[j].second);
        }

    // The old errors of the dirty area go.
    bool failed = false;
    for (QlDatasetVector* errors : errorDatasets) {
        QlRecordset* old =
            query.Query(errors, dirty.get(), QlSpatialQuery::ModeIntersects, QlString(), QlQueryDef::OpenStatic);
        if (!old)
            continue;
        // By identifiers in one statement where the provider can; record by
        // record otherwise.
        QlArray<int> ids;
        // The identifiers are gathered in full before the first delete, so the walk does not run
        // over records that are being removed.
        for (old->MoveFirst(); !old->IsEOF(); old->MoveNext())
            ids.Add(old->GetID());
        // DeleteAll is tried only when DeleteRecords answers 0. If both fail, the other error
        // datasets are still cleared and the rules still checked, but the validation ends with 0.
        if (!errors->DeleteRecords(ids.GetData(), ids.GetSize()) && !old->DeleteAll()) {
            QL_LOG(LogError, kMsgWriteFailed);
            failed = true;
        }
        // Released here and not through the list, so that it is gone before the checks write new
        // errors to the same dataset.
        errors->ReleaseRecordset(old);
    }

    TopoIniProcess(members, topo->GetInterval());

    QlTopoRulesCheck check;
    check.SetInterval(topo->GetInterval());
    for (const QlTopoRuleInfo& info : infos) {
        // A rule without records in its first layer has nothing to check and does not count as
        // failed.
        if (!info.first)
            continue;
        // Fresh for each rule, so that the findings of one rule are never saved under the code of
        // another.
        QlArray<int> ids, ids2;
        QlArray<QlPoint2D> points;
        QlArray<QlGeoLine*> lines;
        QlArray<QlGeoRegion*> regions;
        QlRecordset* const first = info.first;
        QlRecordset* const second = info.second;
        // A save that had something to write and failed.
        unsigned char saved = 1;
        switch (info.code) {
        case TopoRegionOverlap:
            // With a region recordset as second layer the check compares the two layers. Otherwise
            // it looks within the first layer alone, which is then passed to the save for both
            // sides.
            if (second && IsType(second, QlDataset::Region)) {
                check.TopoCheckRegionOverlap(first, second, ids, ids2);
                saved = SaveError(first, second, ids, ids2, info.code, regionErrors);
            } else {
                check.TopoCheckRegionOverlap(first, ids, ids2);
                saved = SaveError(first, first, ids, ids2, info.code, regionErrors);
            }
            break;
        case TopoRegionGaps:
            check.TopoCheckRegionGaps(first, lines);
            // A save that answers 0 counts as failed only while lines are in the list; a layer
            // without gaps is no failure. The region lists of the next two rules are treated the
            // same way.
            saved = SaveError(first, lines, info.code, lineErrors) || lines.GetSize() == 0;
            break;
        case TopoRegionNotCovered:
            check.TopoCheckRegionNotCovered(first, second, ids, regions);
            saved = SaveError(first, regions, info.code, regionErrors) || regions.GetSize() == 0;
            break;
        case TopoRegionNotCoveredEach:
            check.TopoCheckRegionNotCoveredEach(first, second, ids, regions);
            saved = SaveError(first, regions, info.code, regionErrors) || regions.GetSize() == 0;
            break;
        case TopoRegionNotContained:
            check.TopoCheckRegionNotContained(first, second, ids);
            saved = SaveError(first, ids, info.code, regionErrors);
            break;
        case TopoRegionNotContainPoint:
            check.TopoCheckRegionNotContainPoint(first, second, ids);
            saved = SaveError(first, ids, info.code, regionErrors);
            break;
        case TopoLineOverlap:
            if (IsType(first, QlDataset::Line)) {
                check.TopoCheckLineOverlap(first, second, ids, ids2);
                // Without a second recordset an answer of 0 from the save is not held against the
                // validation.
                saved = SaveError(first, second, ids, ids2, info.code, lineErrors) || !second;
            } else {
                check.TopoCheckLineOverlap(first, ids, ids2);
                saved = SaveError(first, first, ids, ids2, info.code, lineErrors);
            }
            break;
        case TopoLineOverlapSelf:
            check.TopoCheckLineOverlapSelf(first, ids);
            saved = SaveError(first, ids, info.code, lineErrors);
            break;
        case TopoLineIntersect:
            check.TopoCheckLineIntersect(first, ids);
            saved = SaveError(first, ids, info.code, lineErrors);
            break;
        case TopoLineIntersectSelf:
            check.TopoCheckLineIntersectSelf(first, ids);
            saved = SaveError(first, ids, info.code, lineErrors);
            break;
        case TopoLineIntersectOrTouch:
            check.TopoCheckLineIntersectORTouch(first, ids);
            saved = SaveError(first, ids, info.code, lineErrors);
            break;
        case TopoLineDangleNode:
            // The check fills ids and points together and the save takes both. What is stored is a
            // place on a line, so it goes to the point errors although the layer holds lines.
            check.TopoCheckLineDangleNode(first, ids, points);
            saved = SaveError(first, ids, points, info.code, pointErrors);
            break;
        case TopoLinePseudoNode:
            check.TopoCheckLinePseudoNode(first, ids, points);
            saved = SaveError(first, ids, points, info.code, pointErrors);
            break;
        case TopoLineEndPointNotCovered:
            check.TopoCheckLineEndPointNotCovered(first, second, ids, points);
            saved = SaveError(first, ids, points, info.code, pointErrors);
            break;
        case TopoPointNotContained:
            check.TopoCheckPointNotContained(first, second, ids);
            saved = SaveError(first, ids, info.code, pointErrors);
            break;
        case TopoPointNotCoveredByEndPoint:
            check.TopoCheckPointNotCoveredByEndPoint(first, second, ids);
            saved = SaveError(first, ids, info.code, pointErrors);
            break;
        case TopoBoundaryNotCovered:
            check.TopoCheckBoundaryNotCovered(first, second, ids);
            saved = SaveError(first, ids, info.code, regionErrors);
            break;
        case TopoMultiPart:
            // The error dataset follows the kind of the layer. For any other kind nothing is
            // checked and saved keeps its initial 1.
            if (IsType(first, QlDataset::Line)) {
                check.TopoCheckMultiPart(first, ids);
                saved = SaveError(first, ids, info.code, lineErrors);
            } else if (IsType(first, QlDataset::Region)) {
                check.TopoCheckMultiPart(first, ids);
                saved = SaveError(first, ids, info.code, regionErrors);
            }
            break;
        // A code without a case here is passed over and does not make the validation fail.
        default:
            break;
        }
        // What a refused save left behind.
        FreeGeometries(lines);
        FreeGeometries(regions);
        // Once set, the flag stays set, yet the remaining rules still run so that their errors get
        // written.
        failed = failed || !saved;
    }

    // Errors that could not be written keep the dirty area, so that the
    // next validation looks at it again.
    if (failed)
        return 0;
    // Comes last because emptying the dirty area marks it as validated. Truncate is not tried when
    // Open fails, and either failure gives 0 although the new errors are already stored.
    if (!dirtyDataset->Open() || !dirtyDataset->Truncate()) {
        QL_LOG(LogError, kMsgWriteFailed);
        return 0;
    }
    dirtyDataset->SaveInfo();
    dirtyDataset->Close();
    return 1;
}

}  // namespace Qel
