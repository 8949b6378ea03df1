// Network building and topology error codes on both providers: the fixed
// cases, carried fields and identifier roles, refused writes, and a street
// lattice with stubs against a brute-force oracle.
#include "Topology/QlTopoBuild.h"

#include "TopoTestKit.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Qel;
using namespace TopoTestKit;

// One network edge as read back from the store. The ends come from its geometry and the rest from
// its fields, so a test can check one against the other.
struct NetworkTestEdge {
    int id;
    QlPoint2D first, last;
    int fromNode, toNode, code, userId;
};

struct NetworkTestNode {
    QlPoint2D point;
    int nodeIdField;
};

// A failed read yields -999, a value no test expects, so a missing field fails the comparison
// instead of passing for the 0 that several checks look for.
int NetworkTestInt(QlRecordset* rs, const char* field)
{
    QlVariant value;
    return rs->GetFieldValue(field, value) ? value.ToInt() : -999;
}

// Reads the edges in query order. The tests compare the result by index with the source lines, so
// they also rely on edges being written in source order.
std::vector<NetworkTestEdge> NetworkTestEdges(QlDatasetVector* network)
{
    std::vector<NetworkTestEdge> edges;
    QlRecordset* rs = network->Query(QlQueryDef());
    if (!rs)
        return edges;
    // One geometry object is handed to GetGeometry for every record and deleted once after the
    // loop, so nothing taken from it may be kept except by copy.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        NetworkTestEdge e{rs->GetID(), {}, {}, NetworkTestInt(rs, "VnFNode"), NetworkTestInt(rs, "VnTNode"),
                          NetworkTestInt(rs, "VnTopoError"), NetworkTestInt(rs, "VnUserID")};
        if (rs->GetGeometry(geometry)) {
            const auto* line = static_cast<const QlGeoLine*>(geometry);
            // Both ends are indexed from the start of the first part with the point count of the
            // whole line, so a line of several parts gives the last point of its last part. A
            // record without a readable geometry leaves both ends at their defaults.
            e.first = line->GetPoints(0)[0];
            e.last = line->GetPoints(0)[line->GetPointCount() - 1];
        }
        edges.push_back(e);
    }
    delete geometry;
    network->ReleaseRecordset(rs);
    return edges;
}

// Keyed by record id because the edges refer to nodes by that id. NetworkTestCheckEnds can then
// look up VnFNode and VnTNode directly.
std::map<int, NetworkTestNode> NetworkTestNodes(QlDatasetVector* nodes)
{
    std::map<int, NetworkTestNode> result;
    // The identifier field is found by its role, which a test may have removed. The fixed name is
    // then used, so that the field can still be read and shown to hold 0.
    const QlString role = nodes->GetFieldNameBySign(QlDatasetVector::SignNodeID);
    const std::string idField = !role.IsEmpty() ? role.Cstr() : "VnNodeID";
    QlRecordset* rs = nodes->Query(QlQueryDef());
    if (!rs)
        return result;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        NetworkTestNode node{{}, NetworkTestInt(rs, idField.c_str())};
        if (rs->GetGeometry(geometry))
            node.point = geometry->GetInnerPoint();
        result[rs->GetID()] = node;
    }
    delete geometry;
    nodes->ReleaseRecordset(rs);
    return result;
}

// A network dataset and its node sub-dataset.
struct NetworkTestTarget {
    // If the network cannot be created, both pointers stay null. If only the child is missing,
    // nodes alone is null. Callers therefore test nodes and need no separate check of network.
    QlDatasetVector* network = nullptr;
    QlDatasetVector* nodes = nullptr;
};

NetworkTestTarget NetworkTestMake(Store& store, const std::string& name)
{
    NetworkTestTarget target;
    target.network = store.NewDataset(name.c_str(), QlDataset::Network);
    // EXPECT and an early return are used because the fatal ASSERT macros of GoogleTest compile
    // only in functions returning void.
    EXPECT_NE(target.network, nullptr);
    if (!target.network)
        return target;
    target.nodes = target.network->GetChildDataset();
    EXPECT_NE(target.nodes, nullptr);
    return target;
}

// TopoBuildNetwork, with the ids of what it logged when it fails.
::testing::AssertionResult NetworkTestBuild(QlTopoBuild& build, QlDatasetVector* lines, NetworkTestTarget& target)
{
    bool ok = false;
    // The build runs inside Logged so that its log records are at hand when it fails. The result
    // leaves the lambda through the captured flag.
    const auto logged = Logged([&] { ok = build.TopoBuildNetwork(lines, target.nodes, target.network); });
    if (ok)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "TopoBuildNetwork failed, logged:";
    for (const QlLogItem& item : logged)
        failure << " " << item.m_nResID << " (" << item.m_strCodeFile.Cstr() << ":" << item.m_nCodeLine << ")";
    return failure;
}

// Every edge names node records at its ends; every node record's
// identifier field holds its id when the role is kept.
void NetworkTestCheckEnds(const std::vector<NetworkTestEdge>& edges, const std::map<int, NetworkTestNode>& nodes,
                          bool nodeIdRole)
{
    for (const NetworkTestEdge& e : edges) {
        // The two ASSERT checks must come before the at() calls below, which throw on an unknown
        // id. A fatal failure here leaves only this helper, and the calling test carries on.
        ASSERT_TRUE(nodes.count(e.fromNode)) << e.id;
        ASSERT_TRUE(nodes.count(e.toNode)) << e.id;
        EXPECT_EQ(nodes.at(e.fromNode).point, e.first) << e.id;
        EXPECT_EQ(nodes.at(e.toNode).point, e.last) << e.id;
    }
    // Without the role the build is expected to leave the identifier field at 0, so the same loop
    // covers both settings.
    for (const auto& [id, node] : nodes)
        EXPECT_EQ(node.nodeIdField, nodeIdRole ? id : 0) << id;
}

}  // namespace

TEST(QlTopoBuildNetwork, EdgeCasesOnBothProviders)
{
    struct Case {
        const char* name;
        std::vector<std::vector<QlPoint2D>> lines;
        size_t nodeCount;
        // One expected code per line, in source order. A free first end counts 1 and a free last
        // end counts 2. A lone line gives 1 + 2 = 3. With (0,0)-(1,0) and (1,0)-(2,1), the first
        // has only its start free, code 1, and the second only its end, code 2. A closed line
        // meets itself, code 0.
        std::vector<int> codes;
    } cases[] = {
        {"single line", {{{0, 0}, {1, 0}}}, 2, {3}},
        {"end to start", {{{0, 0}, {1, 0}}, {{1, 0}, {2, 1}}}, 3, {1, 2}},
        {"closed line", {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, 1, {0}},
        {"three at a point", {{{0, 0}, {1, 1}}, {{1, 1}, {2, 2}}, {{1, 1}, {1, 3}}}, 4, {1, 2, 2}},
        // The second line has two parts: its ends are the first point of
        // the first part and the last of the second.
        {"multi-part line", {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}, {5, 5}, {2, 0}}}, 3, {1, 2}},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The cases share one store, so each needs dataset names of its own.
            const std::string suffix = std::to_string(number++);
            Shapes shapes;
            for (const auto& points : c.lines)
                shapes.push_back(Line(points));
            // The table holds flat point lists, so this case is told by its name and its second
            // line is rebuilt with two parts. Renaming the case in the table alone would leave it
            // a line of one part.
            if (std::string(c.name) == "multi-part line") {
                auto parts = std::make_unique<QlGeoLine>();
                const int counts[2] = {2, 2};
                // The counts split the four points into (1,0)-(1,1) and (5,5)-(2,0). The inner
                // ends (1,1) and (5,5) must not become nodes, which leaves (0,0), (1,0) and (2,0),
                // the three expected.
                ASSERT_TRUE(parts->Make(c.lines[1].data(), counts, 2));
                ASSERT_EQ(parts->GetSubCount(), 2);
                shapes[1] = std::move(parts);
            }
            QlDatasetVector* lines = store.NewDataset(("lines" + suffix).c_str(), QlDataset::Line);
            ASSERT_NE(lines, nullptr);
            Write(*lines, shapes);
            NetworkTestTarget target = NetworkTestMake(store, "net" + suffix);
            ASSERT_NE(target.nodes, nullptr);
            QlTopoBuild build(lines);
            ASSERT_TRUE(NetworkTestBuild(build, lines, target));
            const auto edges = NetworkTestEdges(target.network);
            const auto nodes = NetworkTestNodes(target.nodes);
            EXPECT_EQ(nodes.size(), c.nodeCount);
            // Fatal, because the loop below indexes the expected codes by edge number and edges[0]
            // is read further down.
            ASSERT_EQ(edges.size(), c.codes.size());
            for (size_t k = 0; k < edges.size(); ++k)
                EXPECT_EQ(edges[k].code, c.codes[k]) << k;
            NetworkTestCheckEnds(edges, nodes, true);
            // With a single node, both ends of the closed line have to name the same record.
            if (c.nodeCount == 1) {
                EXPECT_EQ(edges[0].fromNode, edges[0].toNode);
            }

            // The same codes in place.
            ASSERT_TRUE(build.TopoEditCreateTopoErrorInfo(lines));
            // A new query on the source, since this call writes its codes into the line dataset
            // itself and not into the network.
            QlRecordset* rs = lines->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            size_t k = 0;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++k)
                EXPECT_EQ(NetworkTestInt(rs, "VnTopoError"), c.codes[k]) << k;
            lines->ReleaseRecordset(rs);
        }
    });
}

TEST(QlTopoBuildNetwork, CarriedFieldsAndIdentifierRoles)
{
    // The two names lie on either side of the 30 character limit for carried fields: the first has
    // to reach the network, the second must not.
    const std::string name30(30, 'a'), name31(31, 'b');
    OnEachProvider([&](Store& store) {
        QlDatasetVector* lines = store.NewDataset("attributed", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        ASSERT_TRUE(lines->CreateField("Road", QlFieldInfo::Text, 20, 0));
        ASSERT_TRUE(lines->CreateField("Width", QlFieldInfo::Double, 8, 0));
        ASSERT_TRUE(lines->CreateField(name30.c_str(), QlFieldInfo::Int32, 4, 0));
        // The result is kept but not asserted, as a provider may refuse a name of 31 bytes.
        // Whether or not the source has this field, the network is expected to gain the same three
        // fields.
        const bool has31 = lines->CreateField(name31.c_str(), QlFieldInfo::Int32, 4, 0);
        {
            QlRecordset* rs = lines->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            for (int k = 0; k < 3; ++k) {
                auto line = Line({{double(k), 0}, {double(k + 1), 0}});
                ASSERT_NE(rs->AddNew(line.get(), 0), -1);
                rs->SetFieldValue("Road", QlVariant(QlString(("road " + std::to_string(k)).c_str())));
                rs->SetFieldValue("Width", QlVariant(2.5 * k));
                rs->SetFieldValue(name30.c_str(), QlVariant(100 + k));
                rs->SetFieldValue("VnUserID", QlVariant(70 + k));
                ASSERT_GT(rs->Update(), 0);
            }
            lines->ReleaseRecordset(rs);
        }
        // Both passes build from the same lines into separate networks. The first names the edge
        // identifier and keeps the node one. The second removes the node role and leaves the edge
        // role unset, so both identifier fields should stay 0.
        for (bool roles : {true, false}) {
            SCOPED_TRACE(roles ? "edge identifier named" : "node identifier unnamed");
            NetworkTestTarget target = NetworkTestMake(store, roles ? "roles" : "noroles");
            ASSERT_NE(target.nodes, nullptr);
            if (roles)
                ASSERT_TRUE(target.network->SetFieldSign("VnEdgeID", QlDatasetVector::SignEdgeID));
            else
                ASSERT_TRUE(target.nodes->SetFieldSign(target.nodes->GetFieldNameBySign(QlDatasetVector::SignNodeID),
                                                      QlDatasetVector::SignNone));
            // Taken before the build, so that the carried fields can be found by position: the
            // first one lands at index base.
            const int base = target.network->GetFieldCount();
            QlTopoBuild build(lines);
            ASSERT_TRUE(NetworkTestBuild(build, lines, target));

            QlFieldInfos fields;
            target.network->GetFieldInfos(fields, false);
            // The three are Road, Width and the 30 character name. VnUserID is not among them: its
            // values go to the network's own field of that name, which is checked further down.
            ASSERT_EQ(fields.GetSize(), base + 3);
            EXPECT_EQ(fields[base].m_strName.CompareNoCase("Road"), 0);
            EXPECT_EQ(fields[base + 1].m_strName.CompareNoCase("Width"), 0);
            EXPECT_EQ(fields[base + 2].m_strName.CompareNoCase(name30.c_str()), 0);
            (void)has31;
            QlRecordset* rs = target.network->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            int k = 0;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++k) {
                QlVariant value;
                ASSERT_TRUE(rs->GetFieldValue(base, value));
                EXPECT_EQ(std::string(value.ToString().Cstr()), "road " + std::to_string(k));
                ASSERT_TRUE(rs->GetFieldValue(base + 1, value));
                // Both sides pass through ToString, so the comparison does not depend on how a
                // double is formatted.
                EXPECT_EQ(std::string(value.ToString().Cstr()), QlVariant(2.5 * k).ToString().Cstr());
                EXPECT_EQ(NetworkTestInt(rs, name30.c_str()), 100 + k);
                EXPECT_EQ(NetworkTestInt(rs, "VnUserID"), 70 + k);
                // With the role set, each edge carries its own record id in VnEdgeID. Without it
                // the field keeps 0.
                EXPECT_EQ(NetworkTestInt(rs, "VnEdgeID"), roles ? rs->GetID() : 0);
            }
            EXPECT_EQ(k, 3);
            target.network->ReleaseRecordset(rs);
            NetworkTestCheckEnds(NetworkTestEdges(target.network), NetworkTestNodes(target.nodes), roles);
        }
    });
}

TEST(QlTopoBuildNetwork, BadInputAndRefusedWrites)
{
    OnEachProvider([&](Store& store) {
        // Two lines that meet at (1,0), so a complete build would need three nodes: (0,0), (1,0)
        // and (1,1).
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        shapes.push_back(Line({{1, 0}, {1, 1}}));
        QlDatasetVector* lines = store.NewDataset("badlines", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        Write(*lines, shapes);
        QlDatasetVector* empty = store.NewDataset("badempty", QlDataset::Line);
        QlDatasetVector* plain = store.NewDataset("badplain", QlDataset::Line);
        QlDatasetVector* points = store.NewDataset("badpoints", QlDataset::Point);
        ASSERT_TRUE(empty && plain && points);
        NetworkTestTarget target = NetworkTestMake(store, "badnet");
        ASSERT_NE(target.nodes, nullptr);
        QlTopoBuild build(lines);
        // The cases run in order on shared datasets, and the object counts after the loop depend
        // on all of them having run.
        struct Case {
            const char* name;
            QlDatasetVector *lines, *nodes, *network;
            int logged;  // the first record's id, 0 for none
        } cases[] = {
            {"null lines", nullptr, target.nodes, target.network, 11003},
            {"empty lines", empty, target.nodes, target.network, 0},
            {"nodes not points", lines, plain, target.network, 11032},
            // A plain line dataset has no VnFNode: refused at the first edge.
            {"network without node fields", lines, points, plain, 11030},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts as true, so the check proves that the call returned false and not merely that
            // the flag was never set.
            bool ok = true;
            const auto logged = Logged([&] { ok = build.TopoBuildNetwork(c.lines, c.nodes, c.network); });
            EXPECT_FALSE(ok);
            // For an id of 0 the log is not looked at, so that case pins down only the return
            // value.
            if (c.logged) {
                ASSERT_FALSE(logged.empty());
                EXPECT_EQ(logged[0].m_nResID, c.logged);
            }
        }
        // The refused network got no edge; the nodes written before stay.
        EXPECT_EQ(plain->GetObjectCount(), 0);
        // The three distinct ends of the two lines. All nodes are written before the first edge is
        // tried, and a refused edge does not take them back.
        EXPECT_EQ(points->GetObjectCount(), 3);
        EXPECT_EQ(target.network->GetObjectCount(), 0);

        // Carried fields the network cannot take: false before any node.
        QlDatasetVector* fielded = store.NewDataset("badfielded", QlDataset::Line);
        ASSERT_NE(fielded, nullptr);
        ASSERT_TRUE(fielded->CreateField("Road", QlFieldInfo::Text, 20, 0));
        Write(*fielded, shapes);
        NetworkTestTarget clash = NetworkTestMake(store, "badclash");
        ASSERT_NE(clash.nodes, nullptr);
        // The source has Road as text and the network already has it as an integer, so the field
        // cannot be carried over.
        ASSERT_TRUE(clash.network->CreateField("Road", QlFieldInfo::Int32, 4, 0));
        bool made = true;
        const auto clashLogged = Logged([&] { made = build.TopoBuildNetwork(fielded, clash.nodes, clash.network); });
        EXPECT_FALSE(made);
        // Any position in the log will do here, unlike in the table above, where the first record
        // is compared.
        EXPECT_TRUE(std::any_of(clashLogged.begin(), clashLogged.end(),
                                [](const QlLogItem& item) { return item.m_nResID == 11031; }));
        // Zero nodes here, against three in the case with the missing node fields, shows that the
        // fields are settled before any node is written.
        EXPECT_EQ(clash.nodes->GetObjectCount(), 0);
        EXPECT_EQ(clash.network->GetObjectCount(), 0);

        EXPECT_FALSE(build.TopoEditCreateTopoErrorInfo(nullptr));
        EXPECT_FALSE(build.TopoEditCreateTopoErrorInfo(empty));

        // A source read by another recordset meanwhile.
        QlRecordset* reader = lines->Query(QlQueryDef());
        ASSERT_NE(reader, nullptr);
        // The reader stands on the first record while the codes are written. Its position must not
        // move, and its next step must still reach the second line.
        reader->MoveFirst();
        const int firstId = reader->GetID();
        ASSERT_TRUE(build.TopoEditCreateTopoErrorInfo(lines));
        EXPECT_EQ(reader->GetID(), firstId);
        EXPECT_TRUE(reader->MoveNext());
        // The second line starts at the shared point (1,0) and ends free at (1,1), hence 2. The
        // reader was opened before the codes were written and still has to see them.
        EXPECT_EQ(NetworkTestInt(reader, "VnTopoError"), 2);
        lines->ReleaseRecordset(reader);
    });
}

TEST(QlTopoBuildNetwork, StreetLatticeAgainstBruteForce)
{
    // A lattice of 50 by 50 cells has 51 * 51 = 2601 points and 2 * 51 * 50 = 5100 lines of one
    // cell each. The five stubs added below bring this to 2606 points and 5105 lines.
    const int m = 50;
    const double cell = 10;
    Shapes shapes;
    for (int r = 0; r <= m; ++r)
        for (int c = 0; c < m; ++c)
            shapes.push_back(Line({{c * cell, r * cell}, {(c + 1) * cell, r * cell}}));
    for (int c = 0; c <= m; ++c)
        for (int r = 0; r < m; ++r)
            shapes.push_back(Line({{c * cell, r * cell}, {c * cell, (r + 1) * cell}}));
    // Taken before the stubs are added, so an index below this count is a lattice line and any
    // other index is a stub.
    const size_t latticeLines = shapes.size();
    // Stubs off the west side, each from a lattice point to a free end.
    for (int r = 5; r < m; r += 10)
        shapes.push_back(Line({{0, r * cell}, {-4, r * cell + 1}}));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* lines = store.NewDataset("streets", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(Write(*lines, shapes).size(), shapes.size());
        NetworkTestTarget target = NetworkTestMake(store, "streetnet");
        ASSERT_NE(target.nodes, nullptr);
        QlTopoBuild build(lines);
        ASSERT_TRUE(NetworkTestBuild(build, lines, target));
        const auto edges = NetworkTestEdges(target.network);
        const auto nodes = NetworkTestNodes(target.nodes);
        ASSERT_EQ(edges.size(), shapes.size());
        NetworkTestCheckEnds(edges, nodes, true);

        // Brute force: the ends at each distinct point.
        std::map<std::pair<double, double>, int> degree;
        for (const auto& shape : shapes) {
            const auto* line = static_cast<const QlGeoLine*>(shape.get());
            ++degree[{line->GetPoints(0)[0].x, line->GetPoints(0)[0].y}];
            const QlPoint2D last = line->GetPoints(0)[line->GetPointCount() - 1];
            ++degree[{last.x, last.y}];
        }
        // Compared before the lookups below, since operator[] on a map adds a missing key with 0
        // and would change the size.
        EXPECT_EQ(nodes.size(), degree.size());
        std::map<int, int> edgeDegree;
        for (const NetworkTestEdge& e : edges) {
            ++edgeDegree[e.fromNode];
            ++edgeDegree[e.toNode];
        }
        // A node's degree has to match the line ends at its point: 2 at a corner, 4 inside, and 4
        // on the west side where a stub joins three lattice lines. A node no edge names would
        // count 0 and fail.
        for (const auto& [id, node] : nodes)
            EXPECT_EQ(edgeDegree[id], (degree[{node.point.x, node.point.y}])) << id;
        for (size_t k = 0; k < edges.size(); ++k) {
            // Every lattice point joins at least two lines, so lattice lines have no free end. A
            // stub starts on the lattice and ends free, which gives 2.
            const int expected = k < latticeLines ? 0 : 2;
            EXPECT_EQ(edges[k].code, expected) << k;
        }
    });
}

// Carried field names are held to 30 characters, not bytes: multibyte names
// of up to 30 characters are carried, reserved words as the source took them.
// The providers themselves refuse names over 30 bytes.
TEST(QlTopoBuildNetwork, CarriedFieldNamesByCharacters)
{
    std::string wide10, wide30;
    // The first 10 rounds fill wide10 and the other 20 fill wide30, which is then put behind a
    // copy of wide10. The names come to 10 characters in 30 bytes and 30 characters in 90 bytes.
    for (int k = 0; k < 30; ++k)
        (k < 10 ? wide10 : wide30) += "\xe8\xb7\xaf";  // a three-byte character
    wide30 = wide10 + wide30;
    struct Case {
        const char* what;
        std::string name;
        bool carried;
    } cases[] = {
        {"30 characters", std::string(30, 'c'), true},
        {"31 characters", std::string(31, 'd'), false},
        {"multibyte, 4 characters", "\xe9\x81\x93\xe8\xb7\xaf\xe5\x90\x8d\xe7\xa7\xb0", true},
        {"multibyte, 10 characters in 30 bytes", wide10, true},
        {"multibyte, 30 characters in 90 bytes", wide30, true},
        {"reserved word", "Select", true},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string suffix = std::to_string(number++);
            QlDatasetVector* lines = store.NewDataset(("named" + suffix).c_str(), QlDataset::Line);
            ASSERT_NE(lines, nullptr);
            // A refusal by the provider is accepted only for a name over 30 bytes. There is then
            // no field to carry, so the case ends here. A shorter name that is refused fails the
            // test.
            if (!lines->CreateField(c.name.c_str(), QlFieldInfo::Int32, 4, 0)) {
                // The providers hold names of up to 30 bytes only.
                EXPECT_GT(c.name.size(), 30u);
                continue;
            }
            QlRecordset* rs = lines->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            auto line = Line({{0, 0}, {1, 0}});
            ASSERT_NE(rs->AddNew(line.get(), 0), -1);
            // A value other than 0, so that a field created in the network but never filled is
            // noticed below.
            ASSERT_TRUE(rs->SetFieldValue(c.name.c_str(), QlVariant(42)));
            ASSERT_GT(rs->Update(), 0);
            lines->ReleaseRecordset(rs);
            NetworkTestTarget target = NetworkTestMake(store, "namednet" + suffix);
            ASSERT_NE(target.nodes, nullptr);
            const int base = target.network->GetFieldCount();
            QlTopoBuild build(lines);
            ASSERT_TRUE(NetworkTestBuild(build, lines, target));
            QlFieldInfo info;
            // The count catches a field carried under a changed name, which the lookup by name on
            // the next line would miss on its own when no field is expected.
            EXPECT_EQ(target.network->GetFieldCount(), base + (c.carried ? 1 : 0));
            EXPECT_EQ(bool(target.network->GetFieldInfo(c.name.c_str(), info)), c.carried);
            if (c.carried) {
                QlRecordset* edges = target.network->Query(QlQueryDef());
                ASSERT_NE(edges, nullptr);
                edges->MoveFirst();
                EXPECT_EQ(NetworkTestInt(edges, c.name.c_str()), 42);
                target.network->ReleaseRecordset(edges);
            }
        }
    });
}

// A record without geometry has no ends: code 0, beside a single line's 3.
TEST(QlTopoBuildNetwork, ErrorInfoOfRecordWithoutGeometry)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* lines = store.NewDataset("nogeometry", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        Write(*lines, shapes);
        QlQueryDef attributes;
        // The recordset is opened for attributes only, as the record added through it has no
        // geometry.
        attributes.m_nOptions = QlQueryDef::Attribute;
        QlRecordset* rs = lines->Query(attributes);
        ASSERT_NE(rs, nullptr);
        ASSERT_NE(rs->AddNew(nullptr, 0), 0);
        const int added = rs->Update();
        lines->ReleaseRecordset(rs);
        // The file database stores no line record without geometry.
        if (store.GetProvider() == Provider::FileDatabase && added <= 0)
            return;
        // Only the file database may skip the rest. Any other provider that fails to add the
        // record fails the test here.
        ASSERT_GT(added, 0);
        ASSERT_EQ(lines->GetObjectCount(), 2);
        QlTopoBuild build(lines);
        ASSERT_TRUE(build.TopoEditCreateTopoErrorInfo(lines));
        std::vector<int> codes;
        rs = lines->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            codes.push_back(NetworkTestInt(rs, "VnTopoError"));
        lines->ReleaseRecordset(rs);
        // The line with geometry was written first and comes first in the query. Both its ends are
        // free, giving 3, and the record without ends must get 0 and not be skipped or stop the
        // run.
        EXPECT_EQ(codes, (std::vector<int>{3, 0}));
    });
}

// A file database opened read-only refuses the first Edit: the codes stop
// there with false and a record 11030, and the lines keep what they had.
TEST(QlTopoBuildNetwork, ErrorInfoRefusedWrites)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // The callback fills the dataset while it can still be written. What comes back is the
    // read-only source that the rest of the test works on.
    const SourcePtr source = ReadOnlyLines(folder, [&](QlDatasetVector& dataset) {
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        shapes.push_back(Line({{1, 0}, {2, 0}}));
        Write(dataset, shapes);
    });
    ASSERT_NE(source, nullptr);
    QlDatasetVector* dataset = LinesOf(*source);
    QlTopoBuild build(dataset);
    // Starts as 1, so a 0 afterwards must have come from the call.
    unsigned char result = 1;
    const auto logged = Logged([&] { result = build.TopoEditCreateTopoErrorInfo(dataset); });
    EXPECT_FALSE(result);
    // Exactly one record for two lines shows that the run stops at the first refusal. Going on to
    // the second line would log another.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const QlLogItem& item) { return item.m_nResID == 11030; }),
              1);
    QlRecordset* rs = dataset->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    int count = 0;
    // Had the writes gone through, the codes would be 1 and 2, as the lines meet at (1,0) and are
    // free at their outer ends. A 0 in both therefore means that neither was changed.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++count)
        EXPECT_EQ(NetworkTestInt(rs, "VnTopoError"), 0);
    // The recordset is given back to its dataset before the source that holds the dataset is
    // closed.
    dataset->ReleaseRecordset(rs);
    EXPECT_EQ(count, 2);
    source->Close();
}
