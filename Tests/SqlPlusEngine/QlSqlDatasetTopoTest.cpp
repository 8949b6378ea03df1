// The SQL Server topology dataset on the test server: creation with its
// result datasets, members and rules kept across reopening, the dirty area
// an edit reports, and deletion leaving no table or row.
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasetTopo.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Qel;

namespace {

// Fixture on a real server, skipped when there is none. The dataset pointers belong to m_source
// and end with it, and Reopen fetches them anew, so a dataset or topology pointer taken before
// Reopen must not be used after it.
class SqlDatasetTopoTest : public ODBCTestKit::ServerTest {
protected:
    // Builds an independent data source on the database sql_topo. A second call while m_source is
    // open gives other objects for the same tables, which the life-cycle test uses to get a
    // dataset foreign to the topology.
    static std::unique_ptr<QlSqlDatasource> Connect()
    {
        auto source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = "sql_topo";
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        // Open is tried once Create has answered false, so one call serves a first run and later
        // runs alike. Null comes back when both fail.
        if (!(source->Create() || source->Open()))
            return nullptr;
        return source;
    }
    void SetUp() override
    {
        ServerTest::SetUp();
        // GTEST_SKIP leaves SetUp at once with m_source still null. TearDown runs all the same,
        // and resetting an empty pointer does nothing.
        if (!PgTestServer::Available())
            GTEST_SKIP() << PgTestServer::Reason();
        if (Database("sql_topo").empty())
            GTEST_SKIP() << "no database";
        m_source = Connect();
        ASSERT_NE(m_source, nullptr) << ODBCTestKit::DiagTexts();
        // Clears what an earlier run may have left. The topologies come before the datasets that
        // can be their members, and the answers are ignored because the names need not exist.
        for (const char* name : {"T", "U", "W", "roads", "parcels", "wells"})
            m_source->DeleteDataset(name);
        m_roads = Make("roads", QlDataset::Line);
        m_parcels = Make("parcels", QlDataset::Region);
        m_wells = Make("wells", QlDataset::Point);
        ASSERT_TRUE(m_roads && m_parcels && m_wells) << ODBCTestKit::DiagTexts();
    }
    void TearDown() override
    {
        m_source.reset();
        ServerTest::TearDown();
    }
    QlDatasetVector* Make(const char* name, QlDataset::DatasetType type)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = type;
        return m_source->CreateDatasetVector(info);
    }
    // Reads the single number a query yields, so it also serves to read one value of a row, such
    // as VnDatasetType or a masked VnOption. A failing statement marks the test as failed but lets
    // it go on.
    int Count(const std::string& sql)
    {
        bool failed = false;
        const int n = static_cast<int>(m_source->GetConnection()->ExecStatCount(sql.c_str(), __FILE__, &failed));
        EXPECT_FALSE(failed) << sql;
        return n;
    }
    int Tables(const std::string& like)
    {
        // The name is a LIKE pattern, in which a bare underscore stands for any one character; a
        // backslash before it makes it literal. The escaped pattern for T thus finds vn_pe_t and
        // vn_da_t. Both sides are lowered because PostgreSQL folds unquoted names.
        return Count("select count(*) from pg_catalog.pg_tables where schemaname = current_schema() and "
                     "lower(tablename) like lower('" + like + "')");
    }
    void Reopen()
    {
        // Closes and opens the same data source object, then replaces the three pointers. A failed
        // ASSERT in here ends this helper but not the calling test.
        m_source->Close();
        ASSERT_TRUE(m_source->Open()) << ODBCTestKit::DiagTexts();
        m_roads = dynamic_cast<QlDatasetVector*>(m_source->GetDataset("roads"));
        m_parcels = dynamic_cast<QlDatasetVector*>(m_source->GetDataset("parcels"));
        m_wells = dynamic_cast<QlDatasetVector*>(m_source->GetDataset("wells"));
        ASSERT_TRUE(m_roads && m_parcels && m_wells);
    }
    // Null both for a missing name and for a dataset of another kind, since dynamic_cast passes a
    // null through. The test relies on this to see that T is gone.
    QlDatasetTopo* Topo(const char* name) { return dynamic_cast<QlDatasetTopo*>(m_source->GetDataset(name)); }

    std::unique_ptr<QlSqlDatasource> m_source;
    QlDatasetVector* m_roads = nullptr;
    QlDatasetVector* m_parcels = nullptr;
    QlDatasetVector* m_wells = nullptr;
};

// One long scenario whose phases build on each other's rows, so a change in an early phase shifts
// the counts further down. T ends with two members, three rules added through the class and two
// rule rows written by hand.
TEST_F(SqlDatasetTopoTest, LifeCycleOfATopology)
{
    // Created: the register row and four result datasets; not open.
    const int registered = Count("select count(*) from VnRegister");
    QlDatasetTopo* topo = m_source->CreateDatasetTopo("T");
    ASSERT_NE(topo, nullptr) << ODBCTestKit::DiagTexts();
    EXPECT_FALSE(topo->IsOpen());
    // Kept as text because the queries after the deletion still need the identifier when the
    // topology object can no longer be asked.
    const std::string id = std::to_string(topo->GetID());
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetType = 154 and VnIsSub = 'P' and VnDatasetID = " + id),
              1);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnParentID = " + id), 4);
    // One row for the topology and four for its results: 1 + 4 = 5 above the count taken before.
    EXPECT_EQ(Count("select count(*) from VnRegister"), registered + 5);
    const char* results[4] = {"Vn_PE_T", "Vn_LE_T", "Vn_RE_T", "Vn_DA_T"};
    const int types[4] = {1, 3, 5, 5};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Count(std::string("select VnDatasetType from VnRegister where VnDatasetName = '") + results[k] + "'"),
                  types[k]);
        EXPECT_EQ(Tables(results[k]), 1) << results[k];
        // The six column names are counted together: the first three results have the full set,
        // the dirty area, last in the list, has none of them.
        EXPECT_EQ(Count(std::string("select count(*) from information_schema.columns where lower(table_name) = "
                                    "lower('") + results[k] + "') and lower(column_name) in ('vnobjectid', "
                                    "'vnobjectid2', 'vndatasetid', 'vncheckdatasetid', 'vnexception', 'vnruletype')"),
                  k < 3 ? 6 : 0)
            << results[k];
    }
    EXPECT_NE(topo->GetPointErrorDataset(), nullptr);
    EXPECT_NE(topo->GetDirtyAreaDataset(), nullptr);
    // Both answer false while the topology is not open; it is AddDataset further down that opens
    // it.
    EXPECT_FALSE(topo->SaveInfo());
    EXPECT_FALSE(topo->RefreshInfo());

    // Refused before anything is written: a taken name, result names over
    // 30 characters.
    EXPECT_EQ(m_source->CreateDatasetTopo("T"), nullptr);
    // The 26 letters and a prefix such as Vn_PE_ make 26 + 6 = 32 characters, over the limit of
    // 30. A name of 24 letters would just fit.
    EXPECT_EQ(m_source->CreateDatasetTopo("abcdefghijklmnopqrstuvwxyz"), nullptr);
    EXPECT_EQ(Count("select count(*) from VnRegister"), registered + 5);

    // Members: opened on the way; twice or of another data source refused.
    EXPECT_TRUE(topo->AddDataset(m_roads, 2)) << ODBCTestKit::DiagTexts();
    EXPECT_TRUE(topo->IsOpen());
    // 0x80000 is 524288, the bit that the end of the test reads from VnOption: a member carries it
    // on the object and in its register row.
    EXPECT_TRUE(m_roads->HasFlag(0x80000));
    EXPECT_FALSE(topo->AddDataset(m_roads, 2));
    EXPECT_TRUE(Logged(29764));
    EXPECT_TRUE(topo->AddDataset(m_parcels, 3));
    std::unique_ptr<QlSqlDatasource> other = Connect();
    ASSERT_NE(other, nullptr);
    // The same table as m_wells, but an object of the other data source. The refusal therefore
    // depends on which data source owns the object, not on the name. It ends with other.reset(),
    // after its last use.
    auto* foreign = dynamic_cast<QlDatasetVector*>(other->GetDataset("wells"));
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(topo->AddDataset(foreign, 1));
    EXPECT_TRUE(Logged(29566));
    other.reset();
    // Two rows for the two accepted members: neither refused call has left one.
    EXPECT_EQ(Count("select count(*) from VnTopoRelation where VnDatasetID = " + id), 2);

    // Rules of one and of two datasets; none on a dataset that is no member.
    EXPECT_TRUE(topo->AddRule(m_parcels, TopoRegionOverlap));
    EXPECT_TRUE(topo->AddRule(m_roads, TopoLineDangleNode));
    EXPECT_TRUE(topo->AddRule(m_parcels, m_roads, TopoBoundaryNotCovered));
    EXPECT_FALSE(topo->AddRule(m_wells, TopoMultiPart));
    EXPECT_TRUE(Logged(29540));
    const std::string parcels = std::to_string(m_parcels->GetID()), roads = std::to_string(m_roads->GetID());
    EXPECT_EQ(Count("select count(*) from VnTopoRules where VnTopoDTID = " + id + " and VnDatasetID = " + parcels +
                    " and VnCheckDatasetID = " + parcels + " and VnRuleType = 0"),
              1);
    EXPECT_EQ(Count("select count(*) from VnTopoRules where VnTopoDTID = " + id + " and VnDatasetID = " + parcels +
                    " and VnCheckDatasetID = " + roads + " and VnRuleType = 16"),
              1);

    // A second topology with the same rule keeps it when T deletes its own.
    QlDatasetTopo* second = m_source->CreateDatasetTopo("U");
    ASSERT_NE(second, nullptr) << ODBCTestKit::DiagTexts();
    ASSERT_TRUE(second->AddDataset(m_parcels, 1));
    ASSERT_TRUE(second->AddRule(m_parcels, TopoRegionOverlap));
    ASSERT_TRUE(topo->AddRule(m_parcels, TopoRegionGaps));
    // The empty last name selects a rule of one dataset. Adding the gap rule and deleting it again
    // leaves three rules: overlap, dangling node and boundary.
    EXPECT_TRUE(topo->DeleteRule(TopoRegionGaps, "parcels", ""));
    EXPECT_FALSE(topo->DeleteRule(TopoRegionGaps, "nosuch", ""));
    QlArray<QlTopoRule> rules;
    ASSERT_TRUE(topo->GetAllRules(rules));
    EXPECT_EQ(rules.GetSize(), 3);
    EXPECT_EQ(Count("select count(*) from VnTopoRules where VnTopoDTID = " + std::to_string(second->GetID())), 1);

    // Renaming changes the name only.
    EXPECT_TRUE(topo->Rename("T2"));
    EXPECT_EQ(std::string(topo->GetName().Cstr()), "T2");
    // The register row still says T, so after Reopen the topology is found, and later deleted,
    // under T and not T2.
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetName = 'T' and VnDatasetID = " + id), 1);

    // A rule row whose check dataset is no member, one whose dataset is gone.
    m_source->GetConnection()->ExecUpdate(
        ("insert into VnTopoRules values (90001, " + id + ", " + parcels + ", " + std::to_string(m_wells->GetID()) +
         ", 14)").c_str());
    // The two rows written by hand fare differently on loading: 90001 becomes a rule without a
    // second dataset, 90002 is left out. With the three rules added above that makes the four
    // expected after reopening.
    m_source->GetConnection()->ExecUpdate(("insert into VnTopoRules values (90002, " + id + ", 99999, 99999, 0)").c_str());

    // An edit of a member reports its area to the topology.
    QlRecordset* rs = m_parcels->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    QlGeoRegion box;
    // The corners are left, top, right, bottom, so the box spans 10 to 20 both ways. The reported
    // area may be larger, hence the one-sided comparisons below.
    box.Make(QlRect2D(10, 20, 20, 10), 1);
    ASSERT_TRUE(rs->AddNew(&box, 0));
    ASSERT_GT(rs->Update(), 0) << ODBCTestKit::DiagTexts();
    m_parcels->ReleaseRecordset(rs);
    EXPECT_EQ(Count("select count(*) from Vn_DA_T"), 1);
    EXPECT_EQ(Count("select count(*) from Vn_DA_T where VnSdriW <= 10 and VnSdriE >= 20 and VnSdriS <= 10 and "
                    "VnSdriN >= 20"),
              1);

    // Reopened, twice: the members and each rule once.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Reopen();
        topo = Topo("T");
        ASSERT_NE(topo, nullptr);
        ASSERT_TRUE(topo->Open()) << ODBCTestKit::DiagTexts();
        // Opening a second time on the same object must replace the lists and not add to them;
        // otherwise the two members would show up as four.
        topo->Close();
        ASSERT_TRUE(topo->Open());
        QlArray<QlTopoDTPricision> members;
        ASSERT_TRUE(topo->GetAllRelation(members));
        ASSERT_EQ(members.GetSize(), 2);
        // Compares addresses: the topology must hand out the very objects that GetDataset gave
        // Reopen, in the order the members were added.
        EXPECT_EQ(members[0].dataset, m_roads);
        EXPECT_EQ(members[0].precision, 2);
        EXPECT_EQ(members[1].dataset, m_parcels);
        ASSERT_TRUE(topo->GetAllRules(rules));
        ASSERT_EQ(rules.GetSize(), 4);
        EXPECT_EQ(rules[3].firstDataset, m_parcels);
        EXPECT_EQ(rules[3].secondDataset, nullptr);
        EXPECT_TRUE(Logged(29625));
        ASSERT_NE(topo->GetRegionErrorDataset(), nullptr);
        EXPECT_EQ(std::string(topo->GetRegionErrorDataset()->GetName().Cstr()), "Vn_RE_T");
        EXPECT_EQ(std::string(topo->GetDirtyAreaDataset()->GetName().Cstr()), "Vn_DA_T");
        EXPECT_TRUE(m_parcels->HasFlag(0x80000));
    }

    // Deleted: no table, no row; the members lose the option.
    ASSERT_TRUE(m_source->DeleteDataset("T")) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Topo("T"), nullptr);
    // The tables of U end in _U and so fall outside this pattern.
    EXPECT_EQ(Tables("Vn\\_%\\_T"), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetID = " + id + " or VnParentID = " + id), 0);
    EXPECT_EQ(Count("select count(*) from VnTopoRelation where VnDatasetID = " + id), 0);
    EXPECT_EQ(Count("select count(*) from VnTopoRules where VnTopoDTID = " + id), 0);
    // roads belonged to T alone and loses the bit, while parcels is still a member of U. Clearing
    // the bit without looking for other topologies would fail the checks on parcels below.
    EXPECT_FALSE(m_roads->HasFlag(0x80000));
    EXPECT_EQ(Count("select VnOption & 524288 from VnRegister where VnDatasetName = 'roads'"), 0);
    // The other topology keeps its member, which keeps the option.
    EXPECT_NE(Topo("U"), nullptr);
    EXPECT_TRUE(m_parcels->HasFlag(0x80000));
    EXPECT_NE(Count("select VnOption & 524288 from VnRegister where VnDatasetName = 'parcels'"), 0);
    EXPECT_TRUE(m_source->DeleteDataset("U"));
}

TEST_F(SqlDatasetTopoTest, ATopologyWhoseResultTableWasDroppedIsDeletedWhole)
{
    QlDatasetTopo* topo = m_source->CreateDatasetTopo("W");
    ASSERT_NE(topo, nullptr) << ODBCTestKit::DiagTexts();
    ASSERT_TRUE(topo->AddDataset(m_wells, 1));
    const std::string id = std::to_string(topo->GetID());
    // The table goes by plain SQL, so its register row stays behind. The deletion must get past
    // the table that is not there and still remove the other three and the rows.
    ASSERT_TRUE(m_source->GetConnection()->ExecUpdate("drop table Vn_LE_W"));
    Reopen();
    ASSERT_TRUE(m_source->DeleteDataset("W")) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Tables("Vn\\_%\\_W"), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetID = " + id + " or VnParentID = " + id), 0);
    // Looks over the whole store: a field row whose dataset has no register row would have been
    // left by some deletion.
    EXPECT_EQ(Count("select count(*) from VnFieldInfo where VnDatasetID not in (select VnDatasetID from VnRegister)"),
              0);
    EXPECT_EQ(Count("select count(*) from VnTopoRelation where VnDatasetID = " + id), 0);
    // A member deleted leaves no relation row behind.
    topo = m_source->CreateDatasetTopo("W");
    ASSERT_NE(topo, nullptr);
    // m_wells is the pointer Reopen fetched, and the name W is free again after the deletion
    // above.
    ASSERT_TRUE(topo->AddDataset(m_wells, 1));
    ASSERT_TRUE(m_source->DeleteDataset("wells"));
    EXPECT_EQ(Count("select count(*) from VnTopoRelation where VnDatasetID = " + std::to_string(topo->GetID())), 0);
    QlArray<QlTopoDTPricision> members;
    // The open topology must forget the deleted member in memory too, not just in its relation
    // rows.
    ASSERT_TRUE(topo->GetAllRelation(members));
    EXPECT_EQ(members.GetSize(), 0);
}

}  // namespace
