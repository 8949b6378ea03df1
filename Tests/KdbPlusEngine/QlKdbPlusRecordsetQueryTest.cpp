// The file-database recordset's queries against a brute-force oracle: a line
// dataset whose records go through the geometry store and whose rows go
// through the database layer, with features deleted and moved after the
// R-tree was built (out of the R-tree, into the quad-tree). Every query kind
// and option, from one fixed seed; then refusals, geometry, bounds,
// statistics and the dataset's ownership of its recordsets.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include "Geometry/QlGeoLine.h"

#include <algorithm>
#include <limits>
#include <random>
#include <set>

using namespace Qel;
using namespace KdbTest;

namespace {

// The oracle's own copy of one feature. SetUp fills it next to the real stores, and each delete or
// move must update it as well, because the expected selections are computed from it alone.
// Identifiers start at 1 and are appended in order, so identifier n sits at features[n - 1], and n
// - 1 is also its entry in the geometry index and the spatial trees.
struct QueryFeature {
    int id;
    int kind;
    int owner;
    double value;
    bool state;  // VnSequenceState
    QlTime start, end;
    // Bounds of the line as currently stored. After a move they must match the new line, while the
    // R-tree entry has to be removed with the old value.
    QlRect2D bounds;
    bool live;
};

// Starts lie in x 0 to 190 and y 0 to 90 and each extent is 0.5 to 10, so a line stays within 200
// by 100 and its bounds have width and height. The window tests rely on this: a window from -10 to
// 210 by -10 to 110 holds them all, and one starting at 500 holds none.
QlGeoLine QueryRandomLine(std::mt19937& rng)
{
    std::uniform_real_distribution<double> x(0, 190), y(0, 90), d(0.5, 10);
    const QlPoint2D a(x(rng), y(rng));
    QlGeoLine line;
    line.Make(a, QlPoint2D(a.x + d(rng), a.y + d(rng)));
    return line;
}

// Builds the Roads dataset afresh for each test, with 240 features and the oracle's list of them.
// Features end up in one of several states: in the R-tree only, moved to the quad-tree, in both
// trees, deleted before the build, or deleted after it and still in the R-tree. Tests compute the
// expected set with Oracle and compare it with a cursor through ExpectSelection.
class QlKdbPlusRecordsetQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(db.ok);
        ds = db.Create("Roads", QlDataset::Line);
        ASSERT_TRUE(ds);
        ASSERT_TRUE(ds->Open());
        ASSERT_TRUE(ds->CreateField("Kind", QlFieldInfo::FieldType(4), 4, 0));
        ASSERT_TRUE(ds->CreateField("Owner", QlFieldInfo::FieldType(4), 4, 0));
        ASSERT_TRUE(ds->CreateField("Value", QlFieldInfo::FieldType(7), 8, 0));
        ASSERT_TRUE(ds->CreateField("VnSequenceStart", QlFieldInfo::FieldType(8), 8, 0));
        ASSERT_TRUE(ds->CreateField("VnSequenceEnd", QlFieldInfo::FieldType(8), 8, 0));
        ASSERT_TRUE(ds->CreateField("VnSequenceState", QlFieldInfo::FieldType(1), 1, 0));
        QlDaoDatabase& jet = db.source.GetDatabase();
        jet.Execute("CREATE TABLE Owners (OwnerID LONG, OwnerName TEXT(20))");
        jet.Execute("CREATE TABLE Kinds (KindID LONG, KindName TEXT(20))");
        // The joined tables hold keys 1 to 3 once each, while Owner runs from 0 to 4 and Kind from
        // 0 to 3. Some rows therefore find no partner, which separates left from right joins, and
        // no join can multiply a row.
        for (int o = 1; o <= 3; ++o) {
            jet.Execute(QlString("INSERT INTO Owners VALUES (") + QlString::From(o) + ", 'o')");
            jet.Execute(QlString("INSERT INTO Kinds VALUES (") + QlString::From(o) + ", 'k')");
        }

        // The fixed seed makes the random draws repeat. A new draw inserted anywhere in SetUp
        // shifts the values of the features made after it.
        std::mt19937 rng(4711);
        // Writes geometry only; the attribute rows go in through SQL below. A feature needs both
        // writes to be complete.
        QlKdbPlusRecordset store(ds);
        const int n = 240;
        for (int id = 1; id <= n; ++id) {
            QlGeoLine line = QueryRandomLine(rng);
            line.SetID(id);
            ASSERT_TRUE(store.AppendGeometryRecord(id, line));
            // Elements of a braced list are evaluated left to right, so the draws are taken in
            // field order. Value is a whole number of tenths, from 0 to 99.9, so the one decimal
            // written by the INSERT keeps it in full.
            QueryFeature f{id, int(rng() % 4), int(rng() % 5), double(rng() % 1000) / 10, rng() % 3 != 0,
                      QlTime(2020, 1, 1 + int(rng() % 28), 0, 0, 0), QlTime(2024, 1, 1 + int(rng() % 28), 0, 0, 0),
                      line.GetBounds(), true};
            features.push_back(f);
            QlString sql;
            sql.Format("INSERT INTO Roads (VnID, VnLength, Kind, Owner, Value, VnSequenceStart, VnSequenceEnd, "
                       "VnSequenceState) VALUES (%d, 1, %d, %d, %.1f, #%s#, #%s#, %s)",
                       id, f.kind, f.owner, f.value, QlKdbPlusRecordset::FormatSequenceTime(f.start).Cstr(),
                       QlKdbPlusRecordset::FormatSequenceTime(f.end).Cstr(), f.state ? "true" : "false");
            jet.Execute(sql);
        }
        // Deleted before the build: never in the trees.
        for (int id = 5; id <= n; id += 17)
            Delete(store, id);
        QlSpatialIndexInfo rtree(IndexRTree);
        ASSERT_TRUE(ds->BuildSpatialIndex(rtree));
        QlQTreeManager& quad = ds->GetQTreeManager();
        // The build must leave the quad-tree empty, so that what it holds later comes from the
        // additions below.
        ASSERT_EQ(quad.GetKeyNum(), 0);
        // After the build: deleted features stay in the R-tree, moved ones
        // leave it for the quad-tree.
        for (int id = 9; id <= n; id += 23)
            Delete(store, id);
        for (int id = 3; id <= n; id += 13) {
            QueryFeature& f = features[size_t(id - 1)];
            if (!f.live)
                continue;
            QlGeoLine moved = QueryRandomLine(rng);
            moved.SetID(id);
            // Replacing takes the zero-based index, whereas appending and marking dead take the
            // identifier: feature 3 is replaced at index 2.
            ASSERT_TRUE(store.ReplaceGeometryRecord(id - 1, moved));
            // The order matters. The R-tree entry is removed with the bounds it was built from,
            // then the oracle takes the new bounds, and the quad-tree cell is computed from those.
            // Updating f.bounds first would hand the R-tree a rectangle it does not hold.
            ds->GetRTree().Remove(id - 1, f.bounds);
            f.bounds = moved.GetBounds();
            quad.Add(quad.GetIndex(f.bounds), unsigned(id - 1));
        }
        // Features both trees report: touched after the build, not moved.
        for (int id = 2; id <= n; id += 19)
            if (features[size_t(id - 1)].live)
                quad.Add(quad.GetIndex(features[size_t(id - 1)].bounds), unsigned(id - 1));
        ASSERT_GT(quad.GetKeyNum(), 0);
        // The count is set by hand because the deletes above go through the store and plain SQL.
        ds->SetObjectCount(Live());
    }

    // Removes a feature from the geometry store, the table and the oracle together, and leaves the
    // trees alone. Already dead features are skipped, since the two deletion series meet: 124 is
    // both 5 + 7 * 17 and 9 + 5 * 23. A failed assertion here returns from this helper, not from
    // SetUp.
    void Delete(QlKdbPlusRecordset& store, int id)
    {
        QueryFeature& f = features[size_t(id - 1)];
        if (!f.live)
            return;
        ASSERT_TRUE(store.MarkGeometryDead(id));
        db.source.GetDatabase().Execute(QlString("DELETE FROM Roads WHERE VnID = ") + QlString::From(id));
        f.live = false;
    }

    int Live() const
    {
        return int(std::count_if(features.begin(), features.end(), [](const QueryFeature& f) { return f.live; }));
    }

    // Applies the predicate to each feature in turn, with no index or SQL involved, so the
    // expectation does not depend on the code under test. Dead features are dropped before the
    // predicate is asked, and the result holds zero-based indexes, not identifiers.
    template <class P>
    std::set<int> Oracle(P take) const
    {
        std::set<int> indexes;
        for (const QueryFeature& f : features)
            if (f.live && take(f))
                indexes.insert(f.id - 1);
        return indexes;
    }

    // The cursor's selection, its count, first and last against the set.
    static void ExpectSelection(QlKdbPlusRecordset* rs, const std::set<int>& expected, int entries,
                                const std::string& what)
    {
        ASSERT_TRUE(rs) << what;
        std::set<int> got;
        // The probe starts below zero and runs well past the index, so flags outside the valid
        // range must read as unset. With 240 entries it covers -2 to 20239.
        for (int i = -2; i < entries + 20000; ++i)
            if (rs->GetSpatialFilterFlag(i))
                got.insert(i);
        EXPECT_EQ(got, expected) << what;
        EXPECT_EQ(rs->GetSelectedCount(), int(expected.size())) << what;
        EXPECT_EQ(rs->GetRecordCount(), int(expected.size())) << what;
        // An empty selection is expected to report the largest int as its first index and -1 as
        // its last, so a loop from first to last runs zero times.
        EXPECT_EQ(rs->GetFirstSelected(), expected.empty() ? 2147483647 : *expected.begin()) << what;
        EXPECT_EQ(rs->GetLastSelected(), expected.empty() ? -1 : *expected.rbegin()) << what;
    }

    // The cursor belongs to the dataset, so tests do not delete it. Each successful call adds one
    // to the dataset's recordset count.
    QlKdbPlusRecordset* Run(const QlQueryDef& def)
    {
        return static_cast<QlKdbPlusRecordset*>(ds->Query(def));
    }

    Database db{"query"};
    QlKdbPlusDatasetVector* ds = nullptr;
    std::vector<QueryFeature> features;
};

// Option bit 1 asks for geometry and bit 2 for attributes, so 3 asks for both. Callers also pass
// values outside 1 to 3 to provoke refusals.
QlQueryDef General(int options, const char* filter = "")
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::QueryOption(options);
    def.m_strFilter = filter;
    return def;
}

QlJoinItem QueryJoin(QlJoinItem::JoinType type)
{
    QlJoinItem item;
    item.m_nJoinType = type;
    item.m_strForeignTable = "Owners";
    item.m_strJoinFilter = "Roads.Owner = Owners.OwnerID";
    return item;
}

}  // namespace

// Runs the whole set of queries once for geometry alone and once for geometry with attributes.
// Cursors are left open on purpose, because the last line counts them.
TEST_F(QlKdbPlusRecordsetQuery, EveryKindSelectsWhatTheOracleSelects)
{
    // Deleting does not shrink the index, so this stays 240 although fewer features are live. The
    // identifier test depends on it: entries + 1 is 241, the first identifier past the end.
    const int entries = ds->GetIndexFile().GetCount();
    std::mt19937 rng(20261215);
    const QlTime t(2022, 6, 1, 12, 0, 0);
    for (int options : {1, 3}) {
        const std::string o = " options " + std::to_string(options);
        // General queries.
        QlKdbPlusRecordset* rs = Run(General(options));
        ExpectSelection(rs, Oracle([](const QueryFeature&) { return true; }), entries, "all" + o);
        EXPECT_TRUE(rs->IsTableAccess());
        rs = Run(General(options, "Kind = 2"));
        ExpectSelection(rs, Oracle([](const QueryFeature& f) { return f.kind == 2; }), entries, "filter" + o);
        QlQueryDef timed = General(options);
        // Starts all fall in January 2020 and ends in January 2024, so at this moment the
        // condition holds for each live feature and the time filter must not lose any.
        timed.m_sequenceTime = t;
        rs = Run(timed);
        ExpectSelection(rs, Oracle([&](const QueryFeature& f) { return f.start < t && f.end > t; }), entries,
                        "sequence time" + o);
        QlQueryDef joined = General(options);
        joined.m_joinItems.Add(QueryJoin(QlJoinItem::LeftJoin));
        // The second item starts as a copy of the Owners join and is then turned into a join with
        // Kinds, which gives two different left joins in one query.
        joined.m_joinItems.Add(QueryJoin(QlJoinItem::LeftJoin));
        joined.m_joinItems[1].m_strForeignTable = "Kinds";
        joined.m_joinItems[1].m_strJoinFilter = "Roads.Kind = Kinds.KindID";
        rs = Run(joined);
        ExpectSelection(rs, Oracle([](const QueryFeature&) { return true; }), entries, "left joins" + o);
        EXPECT_FALSE(rs->IsTableAccess());
        QlQueryDef right = General(options);
        right.m_joinItems.Add(QueryJoin(QlJoinItem::RightJoin));
        rs = Run(right);
        // Owners 0 and 4 have no row in Owners, so a right join drops their features, while the
        // left joins above keep them.
        ExpectSelection(rs, Oracle([](const QueryFeature& f) { return f.owner >= 1 && f.owner <= 3; }), entries,
                        "right join" + o);
        QlQueryDef aggregate = General(options);
        // DISTINCT over the unique identifier removes no rows, so the selection must still be the
        // full live set.
        aggregate.m_fields.Add("DISTINCT VnID");
        aggregate.m_fields.Add("Kind");
        rs = Run(aggregate);
        ExpectSelection(rs, Oracle([](const QueryFeature&) { return true; }), entries, "aggregate" + o);

        // Bounds queries.
        for (int round = 0; round < 12; ++round) {
            std::uniform_real_distribution<double> x(-5, 200), y(-5, 100), w(0, 60);
            const double l = x(rng), b = y(rng);
            // Round 0 covers the whole extent and so must return each live feature. Later rounds
            // use random windows up to 60 wide and high, some of them partly or wholly off the
            // data. The rectangle's arguments are left, top, right, bottom, with top the larger y.
            const QlRect2D window = round == 0 ? QlRect2D(-10, 110, 210, -10) : QlRect2D(l, b + w(rng), l + w(rng), b);
            const std::string r = " window " + std::to_string(round) + o;
            // The comparison is between bounding rectangles, so even an exact query selects a line
            // whose rectangle meets the window though the line itself may not.
            const auto inside = [&](const QueryFeature& f) { return f.bounds.IsIntersect(window); };
            QlQueryDef def;
            def.m_nQueryType = QlQueryDef::Bounds;
            def.m_nOptions = QlQueryDef::QueryOption(options);
            def.m_bounds = window;
            rs = Run(def);
            ExpectSelection(rs, Oracle(inside), entries, "exact" + r);
            EXPECT_TRUE(rs->IsTableAccess()) << r;
            // A computed column cannot come straight from the table, so with attributes the cursor
            // has to go through a query. The selection must not change with the access path.
            def.m_fields.Add("Value * 2 AS Twice");
            rs = Run(def);
            ExpectSelection(rs, Oracle(inside), entries, "exact, query access" + r);
            // Geometry alone reads no rows at all.
            EXPECT_EQ(rs->IsTableAccess(), options == 1) << r;
            def.m_fields.RemoveAll();
            // Fuzzy: every live candidate of the two trees, a superset.
            def.m_nMode = QlQueryDef::FuzzyQuery;
            rs = Run(def);
            QlArray<int> a, m, qa, qm;
            ds->GetRTree().Query(window, a, m);
            ds->GetQTreeManager().Query(window, qa, qm);
            // Both trees are asked directly, and each fills two lists. The set merges features
            // reported by both trees, and Oracle then drops those deleted after the build, which
            // the R-tree still reports.
            std::set<int> candidates;
            for (const QlArray<int>* list : {&a, &m, &qa, &qm})
                for (int i = 0; i < list->GetSize(); ++i)
                    candidates.insert((*list)[i]);
            ExpectSelection(rs, round == 0 ? Oracle(inside) : Oracle([&](const QueryFeature& f) {
                return candidates.count(f.id - 1) != 0;
            }), entries, "fuzzy" + r);
            // A fuzzy query may select too much but must not miss a feature whose bounds meet the
            // window.
            for (int i : Oracle(inside))
                EXPECT_TRUE(rs->GetSpatialFilterFlag(i)) << r;
            def.m_nMode = QlQueryDef::GeneralQuery;
            def.m_strFilter = "Kind = 1";
            rs = Run(def);
            ExpectSelection(rs, Oracle([&](const QueryFeature& f) { return inside(f) && f.kind == 1; }), entries,
                            "with a filter" + r);
            def.m_strFilter = "";
            // Bit 8 of the dataset's options restricts a query to rows whose sequence state is
            // true. It belongs to the dataset, not the query, so it is cleared right after the
            // run; left set, it would also thin out the later rounds.
            ds->SetOptions(ds->GetOptions() | 8);
            rs = Run(def);
            ds->SetOptions(ds->GetOptions() & ~8);
            ExpectSelection(rs, Oracle([&](const QueryFeature& f) { return inside(f) && f.state; }), entries,
                            "sequence" + r);
        }

        // Identifiers: 0, negative, deleted, repeated, beyond the index.
        const int deleted = 9, moved = 3;
        const int ids[] = {0, -3, deleted, 7, 7, entries + 1, 1 << 30, moved, 2};
        for (bool tableMode : {true, false}) {
            QlQueryDef def;
            def.m_nQueryType = QlQueryDef::IDs;
            def.m_nOptions = QlQueryDef::QueryOption(options);
            for (int id : ids)
                def.m_ids.Add(id);
            if (!tableMode)
                def.m_fields.Add("Value * 2 AS Twice");
            rs = Run(def);
            // From the list, identifiers 2, 3 and 7 remain, which are indexes 1, 2 and 6. The
            // repeated 7 counts once, the moved 3 is still found, and the deleted 9 and the
            // out-of-range values are passed over without failing the query.
            ExpectSelection(rs, {1, 2, 6}, entries, "identifiers" + o);
            EXPECT_EQ(rs->IsTableAccess(), tableMode);
            if (!tableMode && options == 3) {
                // The database filter receives the list as given, with its order, repeats and
                // invalid identifiers; those are sorted out when rows are matched to index
                // entries.
                EXPECT_STREQ(rs->GetDaoRecordset()->GetFilter().Cstr(), " VnID IN (0,-3,9,7,7,241,1073741824,3,2) ");
            }
        }
    }
    // For each of the two option values there are 6 general queries, 12 rounds of 5 bounds queries
    // and 2 identifier queries, which makes 136 in all. A query added above must be added to this
    // sum.
    EXPECT_EQ(ds->GetRecordsetCount(), 2 * (6 + 12 * 5 + 2));
}

TEST_F(QlKdbPlusRecordsetQuery, RefusalsAndTheirRecords)
{
    QlQueryDef inner = General(3);
    inner.m_joinItems.Add(QueryJoin(QlJoinItem::InnerJoin));
    RestartLog();
    // An inner join is refused silently, unlike the option and type errors below, which each leave
    // a record.
    EXPECT_EQ(ds->Query(inner), nullptr);
    EXPECT_TRUE(ProviderIds().empty());
    // No option bits and all bits set are both refused, each with its own record, hence two equal
    // identifiers in the log.
    EXPECT_EQ(ds->Query(General(0)), nullptr);
    EXPECT_EQ(ds->Query(General(-1)), nullptr);
    EXPECT_EQ(ProviderIds(), (std::vector<int>{29656, 29656}));
    RestartLog();
    QlQueryDef unknown = General(3);
    unknown.m_nQueryType = QlQueryDef::QueryType(7);
    EXPECT_EQ(ds->Query(unknown), nullptr);
    EXPECT_EQ(ProviderIds(), std::vector<int>{29624});
    // A failed attribute query: the record of the failure, at its level,
    // names the cause.
    const struct {
        const char* filter;
        const char* cause;
    } failing[] = {
        {"Missing = 1", "no such column: Missing"},
        {"Kind = = 1", "syntax error"},
        {"NoSuchFunction(Kind) = 1", "undefined function 'NoSuchFunction'"},
    };
    for (const auto& c : failing) {
        // The log restarts for each case, so exactly one matching record can be demanded and it
        // must belong to this filter.
        RestartLog();
        EXPECT_EQ(ds->Query(General(3, c.filter)), nullptr) << c.filter;
        QlLogQueryDef byId;
        byId.m_nKind = QlLogQueryDef::ByResID;
        byId.m_strOperator = "=";
        byId.m_nResID = 29624;
        QlArray<QlLogItem> items;
        QlLogFile::GetInstance(true).Query(byId, items);
        ASSERT_EQ(items.GetSize(), 1) << c.filter;
        EXPECT_EQ(items[0].m_level, QlLogFile::LogError);
        EXPECT_NE(std::string(items[0].m_strDescription.Cstr()).find(c.cause), std::string::npos)
            << c.filter << ": " << items[0].m_strDescription.Cstr();
    }
    // Geometry of a tabular dataset.
    QlKdbPlusDatasetVector* table = db.Create("Plain", QlDataset::Tabular);
    ASSERT_TRUE(table && table->Open());
    RestartLog();
    EXPECT_EQ(table->Query(General(3)), nullptr);
    EXPECT_EQ(ProviderIds(), std::vector<int>{29656});
    // The same dataset answers once only attributes are asked for, so the refusal concerns the
    // geometry option and not the dataset.
    EXPECT_NE(table->Query(General(2)), nullptr);
    // Bad windows and lists.
    RestartLog();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN compares false with everything, so such a window has no usable order or extent. It
    // must fail with a record instead of giving an empty cursor.
    EXPECT_EQ(ds->QueryWithBounds(QlRect2D(nan, 10, 20, 0), 3, 0), nullptr);
    EXPECT_EQ(ProviderIds(), std::vector<int>{29624});
    // Here left exceeds right and bottom exceeds top. The result must match that of the same
    // window with its edges in order.
    QlRecordset* inverted = ds->QueryWithBounds(QlRect2D(60, 0, 0, 40), 1, 0);
    QlRecordset* turned = ds->QueryWithBounds(QlRect2D(0, 40, 60, 0), 1, 0);
    ASSERT_TRUE(inverted && turned);
    EXPECT_EQ(inverted->GetRecordCount(), turned->GetRecordCount());
    EXPECT_EQ(ds->QueryWithIDs(nullptr, -1, 3, 0), nullptr);
    // Identifiers 1 to 1000000 cover all 240 entries and run far beyond them, so the result is
    // simply the live features.
    std::vector<int> many(1000000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = int(i) + 1;
    QlRecordset* all = ds->QueryWithIDs(many.data(), int(many.size()), 3, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->GetRecordCount(), Live());
    // A row whose identifier has no entry in the index selects nothing.
    db.source.GetDatabase().Execute("INSERT INTO Roads (VnID, VnLength, Kind) VALUES (5000, 1, 3)");
    QlKdbPlusRecordset* rows = static_cast<QlKdbPlusRecordset*>(ds->Query(General(3, "Kind = 3")));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->GetSelectedCount(), int(Oracle([](const QueryFeature& f) { return f.kind == 3; }).size()));
    EXPECT_FALSE(rows->GetSpatialFilterFlag(4999));
    EXPECT_LT(rows->GetLastSelected(), ds->GetIndexFile().GetCount());
    // A filter in another charset than the dataset's.
    ASSERT_TRUE(ds->CreateField("Name", QlFieldInfo::FieldType(10), 20, 0));
    QlString name("UPDATE Roads SET Name = '\xe8\xb7\xaf' WHERE Kind = 1");
    name.SetCharset(QlTextCodec::UTF8Charset);
    db.source.GetDatabase().Execute(name);
    QlQueryDef named = General(3);
    named.m_strFilter = "Name = '\xe8\xb7\xaf'";
    named.m_strFilter.SetCharset(QlTextCodec::UTF8Charset);
    QlKdbPlusRecordset* byName = static_cast<QlKdbPlusRecordset*>(ds->Query(named));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->GetSelectedCount(), int(Oracle([](const QueryFeature& f) { return f.kind == 1; }).size()));
    // A sort on an unknown field: the layer refuses, nothing stays open.
    QlQueryDef sorted = General(3);
    sorted.m_strSort = "ORDER BY NoSuchField";
    // An equal count before and after shows that the failed query leaves no half-built cursor in
    // the dataset's list.
    const int before = ds->GetRecordsetCount();
    EXPECT_EQ(ds->Query(sorted), nullptr);
    EXPECT_EQ(ds->GetRecordsetCount(), before);
}

TEST_F(QlKdbPlusRecordsetQuery, GeometryBoundsAndStatistics)
{
    QlKdbPlusRecordset* rs = static_cast<QlKdbPlusRecordset*>(ds->Query(General(3)));
    ASSERT_TRUE(rs);
    QlGeometry* geometry = nullptr;
    // The geometry is handed over to the caller, who must delete it. Feature 1 is in none of the
    // delete or move series, so it is the first record and keeps its original bounds.
    ASSERT_TRUE(rs->GetGeometry(geometry));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->GetID(), 1);
    EXPECT_TRUE(geometry->GetBounds() == features[0].bounds);
    delete geometry;
    // The pointer still holds the deleted address here, so the call must reset it to null even
    // though it fails.
    EXPECT_FALSE(rs->GetGeometryDirect(geometry));
    EXPECT_EQ(geometry, nullptr);

    QlRect2D bounds;
    double minZ = 1, maxZ = 1;
    ASSERT_TRUE(rs->ComputeBounds(bounds, minZ, maxZ));
    QlRect2D expected;
    for (const QueryFeature& f : features)
        if (f.live)
            expected.Union(f.bounds);
    // The union includes moved features at their new place and leaves out deleted ones, so stale
    // bounds in the R-tree would show up as a difference.
    EXPECT_TRUE(bounds == expected);
    EXPECT_EQ(rs->GetFirstSelected(), 0);

    // Statistics over the temporary table of a geometry cursor, over the
    // table with and without a filter for an attribute cursor.
    double sum = 0, sum2 = 0, max = -1;
    int n2 = 0;
    for (const QueryFeature& f : features)
        if (f.live) {
            sum += f.value;
            max = std::max(max, f.value);
            if (f.kind == 2) {
                sum2 += f.value;
                ++n2;
            }
        }
    // As the expected values show, mode 4 is the sum, 1 the maximum and 3 the average. Mode 7 and
    // a name that is no field give a Null variant.
    EXPECT_NEAR(rs->Statistic("Value", QlStatisticMode(4)).ToDouble(), sum, 1e-6);
    EXPECT_NEAR(rs->Statistic("Value", QlStatisticMode(1)).ToDouble(), max, 1e-9);
    EXPECT_EQ(rs->Statistic("Value", QlStatisticMode(7)).GetType(), QlVariant::VarNull);
    EXPECT_EQ(rs->Statistic("NoSuch] FROM x; --", QlStatisticMode(4)).GetType(), QlVariant::VarNull);
    // The name is kept in a local variable because the table is looked up again after the cursor
    // has closed, when it must be gone.
    const QlString temporary = rs->GetStatisticTableName();
    ASSERT_FALSE(temporary.IsEmpty());
    EXPECT_TRUE(db.source.GetDatabase().HasTableDef(temporary));
    QlKdbPlusRecordset* attributes = static_cast<QlKdbPlusRecordset*>(ds->Query(General(2)));
    QlKdbPlusRecordset* filtered = static_cast<QlKdbPlusRecordset*>(ds->Query(General(2, "Kind = 2")));
    ASSERT_TRUE(attributes && filtered);
    EXPECT_EQ(attributes->GetRecordCount(), Live());
    EXPECT_NEAR(attributes->Statistic("Value", QlStatisticMode(4)).ToDouble(), sum, 1e-6);
    EXPECT_NEAR(filtered->Statistic("Value", QlStatisticMode(3)).ToDouble(), sum2 / n2, 1e-9);
    EXPECT_TRUE(filtered->GetStatisticTableName().IsEmpty());
    rs->Close();
    EXPECT_FALSE(db.source.GetDatabase().HasTableDef(temporary));

    // Bounds of an empty and of a closed cursor.
    RestartLog();
    // The window lies beyond the data, so the query succeeds with an empty cursor. Its bounds then
    // fail with a different record than those of a closed or attribute-only cursor.
    QlRecordset* none = ds->QueryWithBounds(QlRect2D(500, 600, 600, 500), 3, 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->ComputeBounds(bounds, minZ, maxZ));
    EXPECT_EQ(ProviderIds(), std::vector<int>{30041});
    RestartLog();
    EXPECT_FALSE(rs->ComputeBounds(bounds, minZ, maxZ));
    EXPECT_FALSE(attributes->ComputeBounds(bounds, minZ, maxZ));
    EXPECT_EQ(ProviderIds(), (std::vector<int>{24179, 24179}));
}

TEST_F(QlKdbPlusRecordsetQuery, TheDatasetOwnsItsRecordsets)
{
    QlRecordset* a = ds->Query(General(3));
    QlRecordset* b = ds->QueryWithBounds(QlRect2D(0, 50, 50, 0), 1, 0);
    const int ids[] = {1, 2};
    QlRecordset* c = ds->QueryWithIDs(ids, 2, 3, 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(ds->GetRecordsetCount(), 3);
    EXPECT_EQ(ds->GetRecordsetAt(1), b);
    EXPECT_EQ(ds->GetRecordsetAt(3), nullptr);
    EXPECT_EQ(ds->GetRecordsetAt(-1), nullptr);
    // Releasing by pointer works once; the second call finds nothing and returns false. The
    // literal 0 then picks the index overload and releases a, so c moves down to index 0.
    EXPECT_TRUE(ds->ReleaseRecordset(b));
    EXPECT_FALSE(ds->ReleaseRecordset(b));
    EXPECT_TRUE(ds->ReleaseRecordset(0));
    EXPECT_FALSE(ds->ReleaseRecordset(5));
    EXPECT_EQ(ds->GetRecordsetAt(0), c);
    // Refresh builds the cursor again from its definition; a closed one stays closed.
    EXPECT_TRUE(c->Refresh());
    EXPECT_EQ(c->GetRecordCount(), 2);
    c->Close();
    EXPECT_FALSE(c->Refresh());
    // A closed cursor reports -1 records, which tells it apart from an open, empty one with 0,
    // though IsEmpty is true for both.
    EXPECT_EQ(c->GetRecordCount(), -1);
    EXPECT_TRUE(c->IsEmpty());

    // A group-by gives attributes only, with cursor type 3.
    QlQueryDef grouped = General(3);
    grouped.m_fields.Add("Kind");
    grouped.m_fields.Add("Count(*) AS N");
    grouped.m_strGroupBy = "group by Kind";
    QlKdbPlusRecordset* g = static_cast<QlKdbPlusRecordset*>(ds->Query(grouped));
    ASSERT_TRUE(g);
    QlQueryDef kept;
    g->GetQueryDef(kept);
    // The cursor keeps the definition it actually used: the requested 3 became attributes alone,
    // since a group stands for many features. Kind takes the values 0 to 3, hence four records.
    EXPECT_EQ(kept.m_nOptions, QlQueryDef::Attribute);
    EXPECT_EQ(kept.m_nCursorType, QlQueryDef::OpenStatic);
    EXPECT_EQ(g->GetRecordCount(), 4);

    // Closing the dataset releases its cursors, so the pointers obtained above are not used from
    // here on.
    ds->Close();
    EXPECT_EQ(ds->GetRecordsetCount(), 0);
    // A query of the closed dataset opens it again.
    QlRecordset* again = ds->Query(General(3));
    ASSERT_TRUE(again);
    EXPECT_TRUE(ds->IsOpen());
    EXPECT_EQ(ds->GetRecordsetCount(), 1);
}

// Queries whose rows select nothing give empty cursors, with or without
// geometry, as they do on an empty dataset.
TEST_F(QlKdbPlusRecordsetQuery, NothingSelectedGivesAnEmptyCursor)
{
    QlKdbPlusDatasetVector* empty = db.Create("Empty", QlDataset::Region);
    ASSERT_TRUE(empty && empty->Open());
    for (int options : {1, 2, 3}) {
        SCOPED_TRACE(options);
        QlQueryDef none = General(options);
        // Kind runs from 0 to 3, so no row can match. The empty dataset is queried without a
        // filter because it was given no Kind field.
        none.m_strFilter = "Kind = 99";
        QlRecordset* rs = ds->Query(none);
        ASSERT_TRUE(rs);
        EXPECT_EQ(rs->GetRecordCount(), 0);
        EXPECT_TRUE(rs->IsEmpty());
        QlRecordset* all = empty->Query(General(options));
        ASSERT_TRUE(all);
        EXPECT_EQ(all->GetRecordCount(), 0);
        EXPECT_TRUE(all->IsEmpty());
    }
    QlRecordset* b = empty->QueryWithBounds(QlRect2D(-1e9, 1e9, 1e9, -1e9), 1, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetRecordCount(), 0);
}

// A condition no row meets gives an empty recordset, not a failure, for
// the general and the bounds query and with or without attributes.
TEST_F(QlKdbPlusRecordsetQuery, AConditionNoRowMeetsGivesAnEmptyRecordset)
{
    for (int options : {1, 3}) {
        SCOPED_TRACE(options);
        QlKdbPlusRecordset* general = Run(General(options, "1<0"));
        ExpectSelection(general, {}, int(features.size()), "general");
        EXPECT_TRUE(general->IsEOF());
        QlQueryDef bounds = General(options, "1<0");
        bounds.m_nQueryType = QlQueryDef::Bounds;
        // The window covers all features, so the condition alone has to empty the selection.
        bounds.m_bounds = QlRect2D(-1000, 1000, 1000, -1000);
        ExpectSelection(Run(bounds), {}, int(features.size()), "bounds");
    }
}

// The descriptions of a query's columns: each field of the dataset's table
// takes its own "VnFieldInfo" row, under a name of the query's too; a joined
// table's column (which has none) and a field whose row is gone are logged
// and keep what the database gives; a computed column needs no row.
TEST_F(QlKdbPlusRecordsetQuery, ColumnDescriptionsTakeTheirOwnFieldRows)
{
    QlDaoDatabase& jet = db.source.GetDatabase();
    jet.Execute("UPDATE VnFieldInfo SET VnFieldCaption = 'Sort' WHERE VnFieldName = 'Kind'");
    jet.Execute("UPDATE VnFieldInfo SET VnFieldCaption = 'Holder' WHERE VnFieldName = 'Owner'");
    // With its description row gone, Value keeps an empty caption and logs one record. OwnerName,
    // from the joined table, logs the other, which makes the two identifiers expected below.
    jet.Execute("DELETE FROM VnFieldInfo WHERE VnFieldName = 'Value'");
    QlQueryDef joined = General(2);
    joined.m_fields.Add("Roads.VnID");
    joined.m_fields.Add("Kind");
    joined.m_fields.Add("Value");
    joined.m_fields.Add("OwnerName");
    joined.m_fields.Add("Owner");
    // An alias of a plain field, qualified or not, is traced back to its source field: KindCode
    // takes Kind's caption Sort, and Holds takes Owner's caption Holder. Twice is an expression,
    // so it has no caption and leaves no record.
    joined.m_fields.Add("Kind AS KindCode");
    joined.m_fields.Add("Roads.Owner AS Holds");
    joined.m_fields.Add("Value * 2 AS Twice");
    joined.m_joinItems.Add(QueryJoin(QlJoinItem::LeftJoin));
    RestartLog();
    QlKdbPlusRecordset* rs = Run(joined);
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->GetFieldCount(), 8);
    const struct {
        const char* name;
        const char* caption;
    } cases[] = {{"VnID", "VnID"}, {"Kind", "Sort"},      {"Value", ""},    {"OwnerName", ""},
                 {"Owner", "Holder"}, {"KindCode", "Sort"}, {"Holds", "Holder"}, {"Twice", ""}};
    for (const auto& c : cases) {
        QlFieldInfo info;
        ASSERT_TRUE(rs->GetFieldInfo(QlString(c.name), info)) << c.name;
        EXPECT_EQ(std::string(info.m_strCaption.Cstr()), c.caption) << c.name;
    }
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39165, 39165}));
    // A row changed since is read again by the next query.
    jet.Execute("UPDATE VnFieldInfo SET VnFieldCaption = 'Kinds' WHERE VnFieldName = 'Kind'");
    QlFieldInfo kind;
    // The first cursor is still open in the dataset here, so the new caption shows that
    // descriptions are not shared from an earlier query.
    rs = Run(joined);
    ASSERT_TRUE(rs && rs->GetFieldInfo(QlString("Kind"), kind));
    EXPECT_EQ(std::string(kind.m_strCaption.Cstr()), "Kinds");
}
