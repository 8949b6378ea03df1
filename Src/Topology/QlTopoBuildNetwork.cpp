// Network building and topology error codes: both read the nodes of node
// identification and code every line by its dangling ends.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Base/QlStringW.h"
#include "Base/QlVariant.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "QlTopoBuild.h"
#include "QlTopoFile.h"

namespace Qel {

namespace {

// The catalogue's texts of the network's own failures.
constexpr int kCarriedFieldsRefused = 11031;
constexpr int kNotAPointDataset = 11032;
constexpr int kLineUnreadable = 11033;

// What one line's ends are: the node records they meet (ids, 0 until set)
// and whether each is the only end at its node.
struct NetworkLineEnds {
    int32_t fromNode = 0;
    int32_t toNode = 0;
    unsigned char startDangles = 0;
    unsigned char endDangles = 0;

    int Code() const { return (startDangles ? 1 : 0) | (endDangles ? 2 : 0); }
};

// Walks the nodes of node identification in order: visit(node) answers the
// id the node's record got (0 when none is written, or < 0 to stop), then
// each end of the node marks its line. False when a store fails or visit
// stops.
template <typename Visit>
bool NetworkWalkNodes(QlTopoFile* nodeStore, QlTopoFile* endRefStore, int nodeCount,
                      std::vector<NetworkLineEnds>& lines, Visit visit)
{
    std::vector<int32_t> refs;
    for (int i = 0; i < nodeCount; ++i) {
        TNodeRecord node;
        nodeStore->ReadAt(&node, unsigned(i), 1);
        if (nodeStore->Failed() || node.endCount < 0)
            return false;
        const int32_t id = visit(node);
        if (id < 0)
            return false;
        refs.resize(size_t(node.endCount));
        if (node.endCount > 0)
            endRefStore->ReadAt(refs.data(), unsigned(node.firstEnd), unsigned(node.endCount));
        if (endRefStore->Failed())
            return false;
        const bool alone = node.endCount == 1;
        for (int32_t ref : refs) {
            const size_t k = size_t(ref > 0 ? ref : -int64_t(ref)) - 1;
            if (ref == 0 || k >= lines.size())
                continue;
            if (ref > 0) {
                lines[k].fromNode = id;
                lines[k].startDangles = alone;
            } else {
                lines[k].toNode = id;
                lines[k].endDangles = alone;
            }
        }
    }
    return true;
}

// Carried field names are held to 30 characters of the system's code
// page, not 30 bytes: a multibyte name of fewer characters is carried.
bool NetworkNameTooLong(const QlString& name) { return QlStringW(name).GetLength() > 30; }

bool NetworkSameName(const QlString& a, const char* b) { return a.CompareNoCase(b) == 0; }

// Sets a field by its index when the dataset has it (found once, not per
// record), by its name otherwise (which a recordset without it refuses).
struct NetworkField {
    const char* name;
    int index = -1;

    NetworkField(const char* fieldName, const QlFieldInfos& fields) : name(fieldName)
    {
        for (int f = 0; f < fields.GetSize() && index < 0; ++f)
            if (NetworkSameName(fields[f].m_strName, fieldName))
                index = f;
    }
    unsigned char Set(QlRecordset* rs, const QlVariant& value) const
    {
        return index >= 0 ? rs->SetFieldValue(index, value) : rs->SetFieldValue(name, value);
    }
};

}  // namespace

unsigned char QlTopoBuild::TopoEditCreateTopoErrorInfo(QlDatasetVector* dataset)
{
    if (!dataset) {
        QL_LOG(LogError, 11003);
        return false;
    }
    QlTopoFile *nodeStore = nullptr, *endRefStore = nullptr;
    int nodeCount = 0;
    if (!TopoEditNodesIdentify(dataset, &nodeStore, &endRefStore, nodeCount, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0))
        return false;
    const int n = dataset->GetObjectCount();
    std::vector<NetworkLineEnds> lines;
    bool walked = false;
    if (n > 0) {
        try {
            lines.resize(size_t(n));
            walked = NetworkWalkNodes(nodeStore, endRefStore, nodeCount, lines,
                                      [](const TNodeRecord&) { return int32_t(0); });
        } catch (const std::bad_alloc&) {
        }
    }
    ReleaseTopoFile(&nodeStore);
    ReleaseTopoFile(&endRefStore);
    if (!walked) {
        if (n > 0)
            QL_LOG(LogError, 11024);
        return false;
    }
    // The codes need no geometry: a recordset of attributes reads less
    // each time the provider reloads after a write.
    QlQueryDef attributes;
    attributes.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rs = dataset->Query(attributes);
    if (!rs) {
        QL_LOG(LogError, 11024);
        return false;
    }
    bool ok = true;
    int k = 0;
    for (rs->MoveFirst(); ok && !rs->IsEOF() && k < n; rs->MoveNext(), ++k)
        ok = Written(rs->Edit()) && Written(rs->SetFieldValue("VnTopoError", QlVariant(lines[size_t(k)].Code()))) &&
             Written(rs->Update());
    dataset->ReleaseRecordset(rs);
    return ok;
}

unsigned char QlTopoBuild::TopoBuildNetwork(QlDatasetVector* lines, QlDatasetVector* nodes, QlDatasetVector* network)
{
    if (!lines || !nodes || !network) {
        QL_LOG(LogError, 11003);
        return false;
    }
    if ((!lines->IsOpen() && !lines->Open()) || (!nodes->IsOpen() && !nodes->Open()) ||
        (!network->IsOpen() && !network->Open()))
        return false;
    if (nodes->GetType() != QlDataset::Point) {
        QL_LOG(LogError, kNotAPointDataset);
        return false;
    }

    // The source's own fields, each carried into the network after its
    // fields; VnUserID goes to the network's VnUserID.
    QlFieldInfos sourceFields, carried;
    lines->GetFieldInfos(sourceFields, false);
    const int base = network->GetFieldCount();
    const QlString sourceName = lines->GetName();
    std::vector<int> carriedFrom;
    for (int i = 0; i < sourceFields.GetSize(); ++i) {
        const QlFieldInfo& field = sourceFields[i];
        if (field.IsSystemField() || NetworkSameName(field.m_strName, "VnUserID") || NetworkNameTooLong(field.m_strName))
            continue;
        QlFieldInfo copy = field;
        copy.m_strCaption = field.m_strName;
        copy.m_strSourceField = field.m_strName;
        copy.m_strSourceTable = sourceName;
        copy.m_nOrdinalPosition = base + int(carriedFrom.size());
        copy.m_bRequired = 0;
        carried.Add(copy);
        carriedFrom.push_back(i);
    }
    std::vector<int> carriedTo;
    if (carried.GetSize() > 0) {
        if (!network->CreateFields(carried)) {
            QL_LOG(LogError, kCarriedFieldsRefused);
            return false;
        }
        // By position after the network's own fields, or where the
        // provider put a field of that name.
        QlFieldInfos now;
        network->GetFieldInfos(now, false);
        for (int j = 0; j < carried.GetSize(); ++j) {
            int at = base + j;
            if (at >= now.GetSize() || now[at].m_strName.CompareNoCase(carried[j].m_strName) != 0) {
                at = -1;
                for (int f = 0; f < now.GetSize() && at < 0; ++f)
                    if (now[f].m_strName.CompareNoCase(carried[j].m_strName) == 0)
                        at = f;
            }
            if (at < 0) {
                QL_LOG(LogError, kCarriedFieldsRefused);
                return false;
            }
            carriedTo.push_back(at);
        }
    }

    QlTopoFile *nodeStore = nullptr, *endRefStore = nullptr;
    int nodeCount = 0;
    if (!TopoEditNodesIdentify(lines, &nodeStore, &endRefStore, nodeCount, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0))
        return false;
    const int n = lines->GetObjectCount();
    std::vector<NetworkLineEnds> ends;
    try {
        ends.resize(size_t(std::max(n, 0)));
    } catch (const std::bad_alloc&) {
        ReleaseTopoFile(&nodeStore);
        ReleaseTopoFile(&endRefStore);
        QL_LOG(LogError, 11024);
        return false;
    }

    // Nodes: a point record each; its node-identifier field (when the
    // dataset names one) holds its own id.
    QlRecordset* nodeRs = nodes->Query(QlQueryDef());
    if (!nodeRs) {
        ReleaseTopoFile(&nodeStore);
        ReleaseTopoFile(&endRefStore);
        QL_LOG(LogError, 11024);
        return false;
    }
    // Each node record's identifier field gets its own id in one copy
    // after the records are written (records already there get theirs too).
    const QlString nodeIdField = nodes->GetFieldNameBySign(QlDatasetVector::SignNodeID);
    QlGeoPoint point;
    bool refused = false;
    const bool walked = NetworkWalkNodes(nodeStore, endRefStore, nodeCount, ends, [&](const TNodeRecord& node) {
        point.Make(node.point.x, node.point.y);
        if (!Written(nodeRs->AddNew(&point, 0))) {
            refused = true;
            return int32_t(-1);
        }
        const int id = nodeRs->Update();
        if (!Written(id)) {
            refused = true;
            return int32_t(-1);
        }
        return int32_t(id);
    });
    nodes->ReleaseRecordset(nodeRs);
    ReleaseTopoFile(&nodeStore);
    ReleaseTopoFile(&endRefStore);
    if (!walked) {
        if (!refused)
            QL_LOG(LogError, 11024);
        return false;
    }
    if (!nodeIdField.IsEmpty() && nodeCount > 0 && !Written(nodes->CopyField("VnID", nodeIdField)))
        return false;

    // Edges: one network record per line, in source order.
    QlRecordset* lineRs = lines->Query(QlQueryDef());
    QlRecordset* edgeRs = lineRs ? network->Query(QlQueryDef()) : nullptr;
    if (!edgeRs) {
        if (lineRs)
            lines->ReleaseRecordset(lineRs);
        QL_LOG(LogError, 11024);
        return false;
    }
    QlFieldInfos edgeFields;
    network->GetFieldInfos(edgeFields, false);
    const NetworkField userIdField("VnUserID", edgeFields), fromField("VnFNode", edgeFields),
        toField("VnTNode", edgeFields), codeField("VnTopoError", edgeFields);
    // The lines are read a run at a time and then written: a provider may
    // drop what its reading recordset read ahead whenever the data source
    // is written.
    struct EdgeSource {
        std::unique_ptr<QlGeometry> geometry;
        bool hasUserId = false;
        QlVariant userId;
        std::vector<QlVariant> values;
        std::vector<unsigned char> read;
    };
    constexpr int kRun = 1024;
    std::vector<EdgeSource> run(size_t(std::min(std::max(n, 1), kRun)));
    bool ok = true, unreadable = false;
    lineRs->MoveFirst();
    for (int first = 0; ok && first < n; first += kRun) {
        const int count = std::min(kRun, n - first);
        int got = 0;
        for (; got < count; ++got, lineRs->MoveNext()) {
            EdgeSource& source = run[size_t(got)];
            QlGeometry* geometry = source.geometry.release();
            const bool readable = !lineRs->IsEOF() && lineRs->GetGeometry(geometry) && geometry;
            source.geometry.reset(geometry);
            if (!readable) {
                unreadable = true;
                break;
            }
            source.hasUserId = lineRs->GetFieldValue("VnUserID", source.userId);
            source.values.resize(carriedFrom.size());
            source.read.resize(carriedFrom.size());
            for (size_t j = 0; j < carriedFrom.size(); ++j)
                source.read[j] = lineRs->GetFieldValue(carriedFrom[j], source.values[j]);
        }
        for (int i = 0; ok && i < got; ++i) {
            const EdgeSource& source = run[size_t(i)];
            const NetworkLineEnds& end = ends[size_t(first + i)];
            ok = Written(edgeRs->AddNew(source.geometry.get(), 0));
            if (ok && source.hasUserId)
                ok = Written(userIdField.Set(edgeRs, source.userId));
            ok = ok && Written(fromField.Set(edgeRs, QlVariant(end.fromNode))) &&
                 Written(toField.Set(edgeRs, QlVariant(end.toNode)));
            for (size_t j = 0; ok && j < carriedFrom.size(); ++j)
                if (source.read[j])
                    ok = Written(edgeRs->SetFieldValue(carriedTo[j], source.values[j]));
            ok = ok && Written(codeField.Set(edgeRs, QlVariant(end.Code()))) &&
                 Written(edgeRs->Update());
        }
        if (ok && unreadable) {
            QL_LOG(LogError, kLineUnreadable);
            ok = false;
        }
    }
    lines->ReleaseRecordset(lineRs);
    network->ReleaseRecordset(edgeRs);
    if (!ok)
        return false;

    const QlString edgeIdField = network->GetFieldNameBySign(QlDatasetVector::SignEdgeID);
    if (!edgeIdField.IsEmpty() && !NetworkSameName(edgeIdField, "VnID"))
        return Written(network->CopyField("VnID", edgeIdField));
    return true;
}

}  // namespace Qel
