// The rule checker: its interval, the rules without a check and the region
// checks between two recordsets.
#include "QlTopoRulesCheck.h"

#include <cmath>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoBuild.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoLineTable.h"
#include "QlTopoRecords.h"

namespace Qel {

namespace {

// The scratch data source of one check with what it holds: its two
// recordsets are released and it is closed and deleted on every way out.
struct RulesScratch {
    QlDataSource* source = nullptr;
    QlDatasetVector* regionSrc = nullptr;
    QlDatasetVector* regionTag = nullptr;
    QlDatasetVector* lines = nullptr;
    QlDatasetVector* work[2] = {nullptr, nullptr};
    QlRecordset* srcRecords = nullptr;
    QlRecordset* tagRecords = nullptr;

    RulesScratch() = default;
    RulesScratch(const RulesScratch&) = delete;
    RulesScratch& operator=(const RulesScratch&) = delete;
    ~RulesScratch()
    {
        if (srcRecords)
            regionSrc->ReleaseRecordset(srcRecords);
        if (tagRecords)
            regionTag->ReleaseRecordset(tagRecords);
        if (source) {
            source->Close();
            delete source;
        }
    }
};

// Copies of the regions written into the region datasets, deleted with
// the check unless a grid takes them.
struct RulesKept {
    QlArray<QlGeometry*> src, tag;
    ~RulesKept()
    {
        for (QlArray<QlGeometry*>* layer : {&src, &tag})
            for (int i = 0; i < layer->GetSize(); ++i)
                delete (*layer)[i];
    }
};

}  // namespace

bool QlTopoRulesCheck::RulesPickUp(QlTopoOperators& operators, QlRecordset* records, QlDatasetVector* regions,
                                   QlDatasetVector* lines, QlArray<QlGeometry*>& kept, QlTopoLineTable* table,
                                   QlDatasetVector* work)
{
    QlArray<int> written;
    if (!operators.PickUpPolygonKept(records, regions, &kept, &written))
        return false;
    if (!regions->IsOpen() && !regions->Open())
        return false;
    return regions->GetObjectCount() <= 0 || operators.PickUpLineKept(regions, lines, &kept, &written, table, work);
}

// The faces of one check, deleted with it unless handed out.
struct QlTopoRulesCheck::RegionFaces {
    QlArray<QlGeoRegion*> regions;
    std::vector<TOverlayID> ids;
    // The faces' inner points, as the polygon building and the first
    // placement found them.
    std::vector<QlPoint2D> innerPoints;
    ~RegionFaces()
    {
        for (int i = 0; i < regions.GetSize(); ++i)
            delete regions[i];
    }
};

QlTopoRulesCheck::QlTopoRulesCheck() : m_dInterval(1e-10) {}

QlTopoRulesCheck::QlTopoRulesCheck(const QlTopoRulesCheck& other)
    : m_dInterval(other.m_dInterval), m_operators(other.m_operators), m_spatialQuery(other.m_spatialQuery)
{
}

QlTopoRulesCheck& QlTopoRulesCheck::operator=(const QlTopoRulesCheck& other)
{
    if (this != &other) {
        m_dInterval = other.m_dInterval;
        m_operators = other.m_operators;
        m_spatialQuery = other.m_spatialQuery;
    }
    return *this;
}

QlTopoRulesCheck::~QlTopoRulesCheck() = default;

void QlTopoRulesCheck::SetInterval(double interval)
{
    if (interval >= 1e-10 && std::isfinite(interval))
        m_dInterval = interval;
    m_operators.SetInterval(m_dInterval);
    m_spatialQuery.SetInterval(m_dInterval);
}

int QlTopoRulesCheck::FindIndex(int value, int* list, int count)
{
    if (!list || count < 1 || value > list[count - 1] || value < list[0])
        return -1;
    return QlTopoGlobalFunctions::FindIndex(value, list, count);
}

unsigned char QlTopoRulesCheck::BuildRegionFaces(QlRecordset* A, QlRecordset* B, RegionFaces& faces)
{
    if (!A || !B) {
        QL_LOG(LogError, 30042);
        return false;
    }
    RulesScratch scratch;
    if (!m_operators.IniDataset(scratch.source, scratch.regionSrc, scratch.regionTag))
        return false;
    // The line dataset and the common lines' work dataset of each pick-up,
    // made here with the others: one scratch data source for the check, its
    // tables all made before any record is written.
    const char* const lineNames[3] = {"Line", "Linetemp", "Linetemp2"};
    QlDatasetVector** lineSets[3] = {&scratch.lines, &scratch.work[0], &scratch.work[1]};
    for (int k = 0; k < 3; ++k) {
        QlDatasetVector** made = lineSets[k];
        QlDatasetVectorInfo info;
        info.m_strName = lineNames[k];
        info.m_nType = QlDataset::Line;
        *made = scratch.source->CreateDatasetVector(info);
        if (*made && !(*made)->IsOpen() && !(*made)->Open())
            *made = nullptr;
        if (!*made) {
            QL_LOG(LogError, 29569);
            return false;
        }
    }

    // The layer with fewer records first; B on a tie.
    const bool aFirst = A->GetRecordCount() < B->GetRecordCount();
    QlRecordset* first = aFirst ? A : B;
    QlRecordset* second = aFirst ? B : A;
    QlDatasetVector* firstRegions = aFirst ? scratch.regionSrc : scratch.regionTag;
    QlDatasetVector* secondRegions = aFirst ? scratch.regionTag : scratch.regionSrc;
    RulesKept kept;
    // The lines as they are written into the line dataset, handed to the
    // cutting in memory.
    QlTopoLineTable table;
    table.valid = true;
    if (!RulesPickUp(m_operators, first, firstRegions, scratch.lines, aFirst ? kept.src : kept.tag, &table,
                     scratch.work[0]))
        return false;
    if (!scratch.lines->IsOpen())
        scratch.lines->Open();
    const int firstLines = scratch.lines->GetObjectCount();
    if (!RulesPickUp(m_operators, second, secondRegions, scratch.lines, aFirst ? kept.tag : kept.src, &table,
                     scratch.work[1]))
        return false;

    if (!scratch.lines->IsOpen())
        scratch.lines->Open();
    // No line: no face, and nothing to cut.
    if (scratch.lines->GetObjectCount() > 0) {
        scratch.lines->ComputeBounds();
        scratch.lines->SetToleranceToDefault();
        QlTopoBuild build(scratch.lines);
        build.SetInterval(scratch.lines->GetToleranceNodeSnap());
        // The steps hand their lines on in memory: the line dataset is not
        // read again nor written back (it goes with the workspace).
        if (!build.LineDTIntersectTable(scratch.lines, firstLines, &table) ||
            !build.LineDTClearRepeateLineTable(scratch.lines, &table) ||
            !build.TopoBuildPolygonTable(scratch.lines, faces.regions, &table, &faces.innerPoints)) {
            QL_LOG(LogError, 29320);
            return false;
        }
    }

    if (!scratch.regionSrc->IsOpen())
        scratch.regionSrc->Open();
    if (!scratch.regionTag->IsOpen())
        scratch.regionTag->Open();
    QlQueryDef def;
    def.m_nCursorType = QlQueryDef::OpenStatic;
    scratch.srcRecords = scratch.regionSrc->Query(def);
    scratch.tagRecords = scratch.regionTag->Query(def);
    if (!scratch.srcRecords || !scratch.tagRecords) {
        QL_LOG(LogError, 30042);
        return false;
    }
    const int n = faces.regions.GetSize();
    if (n == 0)
        return true;
    try {
        faces.ids.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    for (int i = 0; i < n; ++i)
        faces.ids[size_t(i)] = TOverlayID{i, -1, -1};

    // An empty layer has no grid and holds no face.
    TopoGridEnv srcGrid;
    TopoGridEnv tagGrid;
    srcGrid.useUserID = 1;
    tagGrid.useUserID = 1;
    // The grids of the records written, made from the copies kept of them.
    auto buildGrid = [&](QlRecordset* records, QlArray<QlGeometry*>& copies, TopoGridEnv& grid) {
        if (copies.GetSize() == records->GetRecordCount())
            return m_operators.BuildKeptBoundsGrid(copies, grid) != 0;
        return m_operators.BuildWorkspaceBoundsGrid(records, grid) != 0;
    };
    bool ok = true;
    if (scratch.srcRecords->GetRecordCount() > 0) {
        ok = buildGrid(scratch.srcRecords, kept.src, srcGrid) &&
             m_operators.PolygonIntersect(srcGrid, faces.regions, faces.ids.data(), 1, 1, &faces.innerPoints);
        if (ok && scratch.tagRecords->GetRecordCount() > 0)
            ok = buildGrid(scratch.tagRecords, kept.tag, tagGrid) &&
                 m_operators.PolygonIntersect(tagGrid, faces.regions, faces.ids.data(), 0, 0, &faces.innerPoints);
    }
    if (!ok) {
        QL_LOG(LogError, 29320);
        return false;
    }
    QlTopoGlobalFunctions::SortOverlayIDs(faces.ids.data(), n);
    return true;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionOverlap(QlRecordset* A, QlRecordset* B, QlArray<int>& idsA,
                                                       QlArray<int>& idsB)
{
    RegionFaces faces;
    if (!BuildRegionFaces(A, B, faces))
        return false;
    for (size_t k = faces.ids.size(); k-- > 0;) {
        const TOverlayID& id = faces.ids[k];
        if (id.firstID < 0)
            break;
        if (id.secondID >= 0) {
            idsA.Add(id.firstID);
            idsB.Add(id.secondID);
        }
    }
    return true;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionNotCovered(QlRecordset* A, QlRecordset* B, QlArray<int>& ids,
                                                          QlArray<QlGeoRegion*>& regions)
{
    RegionFaces faces;
    if (!BuildRegionFaces(A, B, faces))
        return false;
    for (size_t k = faces.ids.size(); k-- > 0;) {
        const TOverlayID& id = faces.ids[k];
        if (id.firstID < 0)
            break;
        if (id.secondID < 0) {
            // The face goes to the caller.
            QlGeoRegion* face = faces.regions[id.index];
            faces.regions[id.index] = nullptr;
            face->SetID(id.firstID);
            ids.Add(id.firstID);
            regions.Add(face);
        }
    }
    return true;
}

// ---- Rules without a check ----

unsigned char QlTopoRulesCheck::TopoCheckRegionNotCoveredEach(QlRecordset*, QlRecordset*, QlArray<int>&,
                                                              QlArray<QlGeoRegion*>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionNotContainPoint(QlRecordset*, QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineOverlap(QlRecordset*, QlRecordset*, QlArray<int>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineOverlap(QlRecordset*, QlArray<int>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineOverlapSelf(QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineIntersect(QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineIntersectSelf(QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineIntersectORTouch(QlRecordset*, QlArray<int>&)
{
    return true;
}

unsigned char QlTopoRulesCheck::TopoCheckLineDangleNode(QlRecordset*, QlArray<int>&, QlArray<QlPoint2D>&)
{
    return true;
}

unsigned char QlTopoRulesCheck::RegionsCovered(QlDatasetVector*, QlDatasetVector*)
{
    return false;
}

unsigned char QlTopoRulesCheck::GetObjectIDs(TopoGridEnv&, QlRecordset*, QlArray<int>&, QlArray<int>&)
{
    return true;
}

}  // namespace Qel
