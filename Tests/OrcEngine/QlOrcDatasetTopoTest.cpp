// Oracle topology datasets on the kit's server: the register row and the
// four error datasets of Create and what a failing step takes back; members
// and rules written, refused, rebuilt on reopening and taken back when their
// row fails or the transaction rolls back; DeleteRule within its own
// topology dataset; the dirty area written; deleting a topology dataset.
#include "OrcDatasetKit.h"

#include "Engine/QlDatasetTopo.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetTopo.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using OrcTestKit::Square;

// A vector dataset whose Query gives the provider's recordsets: an edit
// recordset for a dynamic cursor, a read recordset otherwise.
class QueryingVector : public QlOrcDatasetVector {
public:
    using QlOrcDatasetVector::QlOrcDatasetVector;
    // The caller receives the recordset as a raw pointer, while the dataset also keeps it in
    // m_recordsets. A query that Create refuses gives null and is never listed, because the
    // unique_ptr frees the recordset on that path.
    QlRecordset* Query(const QlQueryDef& query) override
    {
        std::unique_ptr<QlOrcRecordset> recordset(query.m_nCursorType == QlQueryDef::OpenDynamic
                                                      ? new QlOrcEditRecordset(this)
                                                      : new QlOrcRecordset(this));
        if (!recordset->Create(query))
            return nullptr;
        // Listed before release, while the unique_ptr still owns the object. Only a recordset that
        // was created successfully gets this far.
        m_recordsets.Add(recordset.get());
        return recordset.release();
    }
};

// A topology dataset whose dirty-area dataset is rebuilt, as the register
// reader builds it, as a QueryingVector.
class TopoProbe : public QlOrcDatasetTopo {
public:
    using QlOrcDatasetTopo::QlOrcDatasetTopo;
    // Call it after Create, since it takes over the names, ID and index table of the dataset
    // already in slot 3. Pointers obtained earlier from GetDirtyAreaDataset are dangling
    // afterwards, because that object is deleted here.
    void QueryingDirtyArea(QlOrcDataSource* source)
    {
        QlDatasetVector* made = m_errorDatasets[3];
        auto* area = new QueryingVector(source, made->GetName(), made->GetTableName(), QlDataset::Region);
        area->SetID(made->GetID());
        area->SetIndexTableName(made->GetIndexTableName());
        // Deleted only once its names and ID have been copied. The slot still holds the freed
        // pointer until SetAt replaces it on the next line, so nothing may use the topology
        // dataset in between.
        delete made;
        m_errorDatasets.SetAt(3, area);
    }
};

// The helpers come in pairs: Members and Rules show what the topology dataset holds in memory,
// RelationRows and RuleRows what the tables hold, read over the kit's own connection. Comparing
// the two shows whether memory and rows agree, and inside a transaction it shows what is not yet
// committed.
class QlOrcDatasetTopoTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override
    {
        Start("qlorcdatasettopotest");
        // The source is opened only when there is a server, so a machine without one does not fail
        // here. Each test then starts with QL_PG_REQUIRE before it touches the source.
        if (PgTestServer::Available()) {
            ASSERT_TRUE(source.Open());
        }
    }

    QlOrcDatasetTopo* Topo(const char* name)
    {
        // A null result stays null through the cast, so a caller can test for a failed creation.
        return static_cast<QlOrcDatasetTopo*>(source.CreateDatasetTopo(name));
    }
    QlOrcDatasetTopo* Listed(const char* name)
    {
        QlDataset* d = source.GetDataset(QlString(name));
        // The type test has to come before the cast: a vector dataset of that name gives null,
        // just as a missing name does.
        return d && d->IsTopoDataset() ? static_cast<QlOrcDatasetTopo*>(d) : nullptr;
    }
    QlDatasetVector* Vector(const char* name, int type) { return source.CreateDatasetVector(Info(name, type)); }
    // The cast is unchecked, so pass only names of vector datasets. An unknown name gives null.
    QlDatasetVector* Member(const char* name) { return static_cast<QlDatasetVector*>(source.GetDataset(name)); }
    static std::string Name(QlDatasetVector* d) { return d ? d->GetName().Cstr() : "-"; }

    // "name:precision" of the members, in their order.
    static std::string Members(QlDatasetTopo* topo)
    {
        // An open topology dataset without members gives an empty string, which differs from "<not
        // open>", the answer when GetAllRelation fails.
        QlArray<QlTopoDTPricision> relations;
        if (!topo->GetAllRelation(relations))
            return "<not open>";
        std::string out;
        for (int i = 0; i < relations.GetSize(); ++i)
            out += (out.empty() ? "" : ",") + Name(relations[i].dataset) + ":" + std::to_string(relations[i].precision);
        return out;
    }
    // "dataset/check dataset/mode" of the rules, "-" for a null dataset.
    static std::string Rules(QlDatasetTopo* topo)
    {
        QlArray<QlTopoRule> rules;
        if (!topo->GetAllRules(rules))
            return "<not open>";
        std::string out;
        for (int i = 0; i < rules.GetSize(); ++i)
            out += (out.empty() ? "" : ",") + Name(rules[i].firstDataset) + "/" + Name(rules[i].secondDataset) + "/" +
                   std::to_string(static_cast<int>(rules[i].mode));
        return out;
    }
    // Joins the first column of a query with commas, in row order. No rows give an empty string,
    // and a count gives its number as text, such as "6".
    std::string Joined(const std::string& sql)
    {
        std::string out;
        for (const std::string& v : OrcTestKit::Column(kit, sql))
            out += (out.empty() ? "" : ",") + v;
        // Ends the transaction that the reading began on the kit's connection, so that none stays
        // open while the source goes on changing the tables.
        kit.TransCommit();
        return out;
    }
    // The same of the topology dataset's rows, by VnID.
    std::string RelationRows(QlDataset* topo)
    {
        // In VnTopoRelation, VnDatasetID is the topology dataset and VnRelationID the member. The
        // left join keeps a row whose member is not registered: precision 7 with an unknown ID
        // would read "?:7".
        return Joined("select coalesce(r.VnDatasetName, '?') || ':' || t.VnPricision from VnTopoRelation t left join "
                      "VnRegister r on r.VnDatasetID = t.VnRelationID where t.VnDatasetID = " +
                      std::to_string(topo->GetID()) + " order by t.VnID");
    }
    std::string RuleRows(QlDataset* topo)
    {
        // Here the topology dataset is in VnTopoDTID, while VnDatasetID and VnCheckDatasetID are
        // the two datasets of the rule. The register is therefore joined twice, and the left joins
        // keep rules whose datasets are no longer registered.
        return Joined("select coalesce(a.VnDatasetName, '-') || '/' || coalesce(b.VnDatasetName, '-') || '/' || "
                      "u.VnRuleType from VnTopoRules u left join VnRegister a on a.VnDatasetID = u.VnDatasetID left "
                      "join VnRegister b on b.VnDatasetID = u.VnCheckDatasetID where u.VnTopoDTID = " +
                      std::to_string(topo->GetID()) + " order by u.VnID");
    }
    std::string Schema() { return std::string(source.GetSchema().Cstr()); }
};

}  // namespace

TEST_F(QlOrcDatasetTopoTest, CreateRegistersTheTopologyAndItsFourErrorDatasets)
{
    QL_PG_REQUIRE();
    QlOrcDatasetTopo* topo = Topo("Topo");
    ASSERT_NE(topo, nullptr);
    EXPECT_FALSE(topo->IsOpen());
    EXPECT_EQ(topo->GetType(), QlDataset::Topo);
    const std::string id = std::to_string(topo->GetID());
    // The table names are single blanks and not null. Oracle treats an empty string as null, so
    // the two are told apart here by the coalesce, which shows a null as '<null>'.
    EXPECT_EQ(OrcTestKit::Rows(kit, "select VnDatasetName, VnTableName, VnIndexTableName, coalesce(VnSubTableName, "
                                    "'<null>'), VnIsSub, VnDatasetType, VnOption, VnEncType, VnCreator, VnParentID "
                                    "from VnRegister where VnDatasetID = " + id),
              (std::vector<std::vector<std::string>>{
                  {"Topo", " ", " ", "<null>", "P", "154", "0", "0", Schema(), "0"}}));
    // The error datasets in their order, registered under the topology.
    EXPECT_EQ(Joined("select VnDatasetName || ':' || VnDatasetType || ':' || VnIsSub from VnRegister where "
                     "VnParentID = " + id + " order by VnDatasetID"),
              "Vn_PE_Topo:1:S,Vn_LE_Topo:3:S,Vn_RE_Topo:5:S,Vn_DA_Topo:5:S");
    const std::vector<QlDatasetVector*> errors = {topo->GetPointErrorDataset(), topo->GetLineErrorDataset(),
                                                  topo->GetRegionErrorDataset(), topo->GetDirtyAreaDataset()};
    for (QlDatasetVector* e : errors) {
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(e->GetName().Cstr());
        const std::string columns = Columns(e->GetTableName().Cstr());
        const std::string fields = ",VNOBJECTID,VNOBJECTID2,VNDATASETID,VNCHECKDATASETID,VNEXCEPTION,VNRULETYPE";
        // Guards the subtraction below: with fewer columns than expected the unsigned difference
        // would wrap round and substr would throw instead of the test failing plainly.
        ASSERT_GT(columns.size(), fields.size());
        // The six error fields must be the last columns, in this order. The leading comma makes
        // the first name match as a whole and not as the end of a longer one.
        EXPECT_EQ(columns.substr(columns.size() - fields.size()), fields);
        EXPECT_EQ(Joined("select count(*) from VnFieldInfo where VnDatasetID = " + std::to_string(e->GetID()) +
                         " and VnFieldType = 4 and VnFieldName in ('VnObjectID', 'VnObjectID2', 'VnDatasetID', "
                         "'VnCheckDatasetID', 'VnException', 'VnRuleType')"),
                  "6");
    }
    EXPECT_EQ(Name(errors[0]) + Name(errors[1]) + Name(errors[2]) + Name(errors[3]),
              "Vn_PE_TopoVn_LE_TopoVn_RE_TopoVn_DA_Topo");
    EXPECT_TRUE(topo->GetDateCreated() == QlTime());
    EXPECT_TRUE(topo->GetDateLastUpdated() == QlTime());
    // A new name in memory only.
    EXPECT_TRUE(topo->Rename("Renamed"));
    EXPECT_STREQ(topo->GetName().Cstr(), "Renamed");
    // The register still has the old name, which is why the dataset is looked up as "Topo" after
    // the source is reopened.
    EXPECT_EQ(Joined("select VnDatasetName from VnRegister where VnDatasetID = " + id), "Topo");

    source.Close();
    ASSERT_TRUE(source.Open());
    QlOrcDatasetTopo* again = Listed("Topo");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Name(again->GetPointErrorDataset()) + Name(again->GetLineErrorDataset()) +
                  Name(again->GetRegionErrorDataset()) + Name(again->GetDirtyAreaDataset()),
              "Vn_PE_TopoVn_LE_TopoVn_RE_TopoVn_DA_Topo");
}

TEST_F(QlOrcDatasetTopoTest, AFailingStepOfCreateTakesBackWhatItMade)
{
    QL_PG_REQUIRE();
    // Each case names the piece of SQL at which Create is made to fail, the error code expected in
    // the log, and whether the message must also contain the name of the error dataset.
    struct {
        const char* step;
        std::string statement;
        int error;
        bool named;
    } cases[] = {
        {"register row", "VnSubTableName,VnIsSub", -100, false},
        {"point errors", Schema() + ".Vn_PE_T (", 29216, false},
        {"line errors", Schema() + ".Vn_LE_T (", 29217, true},
        {"region errors", Schema() + ".Vn_RE_T (", 29219, true},
        {"dirty area", Schema() + ".Vn_DA_T (", 29218, false},
    };
    // Taken once before the first case, so that anything left by one failure shows up in that case
    // and in those after it.
    const std::set<std::string> start = Catalogue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Oci::OciFaultArmStatement(Env(), c.statement, -1, 1652);
        log.Reset();
        EXPECT_EQ(source.CreateDatasetTopo("T"), nullptr);
        // Disarmed before the checks, so that reading the catalogue and the next creation run
        // without the fault.
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(log.Count(400, c.error), 1);
        if (c.named) {
            // Cuts the dataset name out of the statement: the schema and the dot are skipped and 7
            // characters taken, so "<schema>.Vn_LE_T (" gives "Vn_LE_T".
            EXPECT_NE(log.Text(c.error).find(c.statement.substr(Schema().size() + 1, 7)), std::string::npos)
                << log.Text(c.error);
        }
        EXPECT_EQ(log.Count(400, 39840), 0);
        EXPECT_EQ(source.GetDatasetCount(), 0);
        EXPECT_EQ(Catalogue(), start);
    }
    // Nothing of the failures stands in the way.
    ASSERT_NE(source.CreateDatasetTopo("T"), nullptr);
}

TEST_F(QlOrcDatasetTopoTest, MembersAndRulesAreWrittenAndReadBack)
{
    QL_PG_REQUIRE();
    for (const auto& d : {std::make_pair("P", 1), std::make_pair("L", 3), std::make_pair("R", 5),
                          std::make_pair("R2", 5)})
        ASSERT_NE(Vector(d.first, d.second), nullptr);
    QlOrcDatasetTopo* topo = Topo("Topo");
    ASSERT_NE(topo, nullptr);
    ASSERT_TRUE(topo->AddDataset(Member("R"), 3));
    // Adding a member opens the topology dataset, which is still closed after Create.
    EXPECT_TRUE(topo->IsOpen());
    ASSERT_TRUE(topo->AddDataset(Member("P"), 1));
    ASSERT_TRUE(topo->AddDataset(Member("L"), 2));
    // Memory and rows differ in order. The members come here as point, line, region, whatever the
    // order of adding, while the rows keep the order in which they were written.
    EXPECT_EQ(Members(topo), "P:1,L:2,R:3");
    EXPECT_EQ(RelationRows(topo), "R:3,P:1,L:2");
    // A second time: refused by the base, no row.
    log.Reset();
    EXPECT_FALSE(topo->AddDataset(Member("R"), 5));
    EXPECT_EQ(log.Count(400, 30123), 1);
    EXPECT_EQ(RelationRows(topo), "R:3,P:1,L:2");
    EXPECT_EQ(Member("R")->GetTopoAdscriptionDT(), topo);

    // A rule given with one dataset is stored with that dataset as its own check dataset, hence
    // "R/R/0" below and not "R/-/0".
    ASSERT_TRUE(topo->AddRule(Member("R"), TopoRegionOverlap));
    ASSERT_TRUE(topo->AddRule(Member("P"), Member("R"), TopoPointNotContained));
    log.Reset();
    EXPECT_FALSE(topo->AddRule(Member("R"), TopoRegionOverlap));
    EXPECT_EQ(log.Count(200, 29427), 1);
    // Naming R twice is the same rule as the short form above, so it is refused as well. R2 in the
    // next line is refused because it was never added as a member.
    EXPECT_FALSE(topo->AddRule(Member("R"), Member("R"), TopoRegionOverlap));
    EXPECT_FALSE(topo->AddRule(Member("R2"), TopoRegionOverlap));
    EXPECT_EQ(log.Count(400, 29575), 1);
    EXPECT_EQ(Rules(topo), "R/R/0,P/R/14");
    EXPECT_EQ(RuleRows(topo), "R/R/0,P/R/14");
    // Rows of another making: a rule on a dataset that is no member, a
    // member row naming no dataset.
    const std::string id = std::to_string(topo->GetID());
    // The VnID 9001 puts this row after those the topology dataset has written. R2 is registered
    // but is no member, so the row reads "R2/R2/1" in the table and "-/-/1" in memory.
    ASSERT_TRUE(Sql("insert into VnTopoRules(VnID, VnTopoDTID, VnDatasetID, VnCheckDatasetID, VnRuleType) values "
                    "(9001, " + id + ", " + std::to_string(Member("R2")->GetID()) + ", " +
                    std::to_string(Member("R2")->GetID()) + ", 1)"));
    ASSERT_TRUE(Sql("insert into VnTopoRelation(VnID, VnDatasetID, VnRelationID, VnPricision) values (9001, " + id +
                    ", 99999, 7)"));

    // Closing keeps the error datasets; opening reads both lists anew.
    topo->Close();
    EXPECT_FALSE(topo->IsOpen());
    EXPECT_NE(topo->GetDirtyAreaDataset(), nullptr);
    // Asking for the members opens the closed topology dataset again. The row with the unknown ID
    // 99999 is skipped, whereas the rule on the non-member R2 stays in the list with null
    // datasets.
    EXPECT_EQ(Members(topo), "P:1,L:2,R:3");
    EXPECT_EQ(Rules(topo), "R/R/0,P/R/14,-/-/1");
    source.Close();
    ASSERT_TRUE(source.Open());
    topo = Listed("Topo");
    ASSERT_NE(topo, nullptr);
    EXPECT_EQ(Members(topo), "P:1,L:2,R:3");
    EXPECT_EQ(Rules(topo), "R/R/0,P/R/14,-/-/1");
    // A rule added to a reopened topology dataset opens it.
    topo->Close();
    ASSERT_TRUE(topo->AddRule(Member("L"), TopoLineDangleNode));
    // The new rule's VnID is below 9001, so its row sorts before the inserted one. In memory it is
    // appended last, which is why "-/-/11" ends the list further down.
    EXPECT_EQ(RuleRows(topo), "R/R/0,P/R/14,L/L/11,R2/R2/1");

    // A member deleted from the data source leaves the member list, its
    // rules' datasets become null; its row names nothing after reopening.
    ASSERT_TRUE(source.DeleteDataset("L"));
    EXPECT_EQ(Members(topo), "P:1,R:3");
    EXPECT_EQ(Rules(topo), "R/R/0,P/R/14,-/-/1,-/-/11");
    topo->Close();
    EXPECT_EQ(Members(topo), "P:1,R:3");
}

TEST_F(QlOrcDatasetTopoTest, DeletingTheTopologyKeepsTheMembersTables)
{
    QL_PG_REQUIRE();
    ASSERT_NE(Vector("P", 1), nullptr);
    ASSERT_NE(Vector("R", 5), nullptr);
    // Taken after the members are created and before the topology dataset, so it must be matched
    // exactly once the topology is gone: its own entries removed, those of P and R kept.
    const std::set<std::string> start = Catalogue();
    QlOrcDatasetTopo* topo = Topo("Topo");
    ASSERT_NE(topo, nullptr);
    ASSERT_TRUE(topo->AddDataset(Member("P"), 1));
    ASSERT_TRUE(topo->AddDataset(Member("R"), 2));
    ASSERT_TRUE(topo->AddRule(Member("P"), Member("R"), TopoPointNotContained));
    const std::string id = std::to_string(topo->GetID());
    // A member row that names no dataset must not stop the deletion, which reads the member list
    // when it opens the topology dataset.
    ASSERT_TRUE(Sql("insert into VnTopoRelation(VnID, VnDatasetID, VnRelationID, VnPricision) values (9001, " + id +
                    ", 99999, 7)"));
    source.Close();
    ASSERT_TRUE(source.Open());
    // Closed, as reopening leaves it: the deletion opens it.
    ASSERT_FALSE(Listed("Topo")->IsOpen());
    log.Reset();
    // The name is found without regard to case: the dataset was created as "Topo".
    ASSERT_TRUE(source.DeleteDataset("TOPO"));
    EXPECT_EQ(log.Count(400, 39840), 0);
    EXPECT_EQ(Listed("Topo"), nullptr);
    EXPECT_EQ(Catalogue(), start);
    // The members outlive the topology dataset, so their pointer back to it has to be cleared or
    // it would dangle.
    EXPECT_EQ(Member("R")->GetTopoAdscriptionDT(), nullptr);
    source.Close();
    ASSERT_TRUE(source.Open());
    // Only P and R are left. An error dataset still registered would not belong to any topology
    // dataset.
    EXPECT_EQ(source.GetDatasetCount(), 2);
    ASSERT_NE(Member("P"), nullptr);
    EXPECT_TRUE(Member("P")->Open());
}

TEST_F(QlOrcDatasetTopoTest, DeleteRuleTouchesOnlyItsOwnTopologyDataset)
{
    QL_PG_REQUIRE();
    ASSERT_NE(Vector("R", 5), nullptr);
    ASSERT_NE(Vector("R2", 5), nullptr);
    // Both topology datasets get the same members and the same rules, so a deletion that did not
    // also select by topology dataset would remove rows of T2 and show up at once.
    QlOrcDatasetTopo* topos[] = {Topo("T1"), Topo("T2")};
    for (QlOrcDatasetTopo* t : topos) {
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->AddDataset(Member("R"), 1));
        ASSERT_TRUE(t->AddDataset(Member("R2"), 1));
        ASSERT_TRUE(t->AddRule(Member("R"), TopoRegionOverlap));
        ASSERT_TRUE(t->AddRule(Member("R"), Member("R2"), TopoRegionOverlap));
        ASSERT_TRUE(t->AddRule(Member("R2"), TopoRegionOverlap));
    }
    QlOrcDatasetTopo* t1 = topos[0];
    const std::string all = "R/R/0,R/R2/0,R2/R2/0";
    // The cases run one after another on the same T1, so their order matters: each starts from the
    // rules the one before has left. A mode that matches no rule counts as success, an unknown
    // dataset name as failure.
    struct {
        const char* what;
        int mode;
        const char* dataset;
        const char* check;
        bool result;
        std::string left;
    } cases[] = {
        {"another mode", 1, "R", "", true, all},
        {"a dataset the data source lacks", 0, "Missing", "", false, all},
        {"a check dataset the data source lacks", 0, "R", "Missing", false, all},
        {"the rule checking R2", 0, "R", "R2", true, "R/R/0,R2/R2/0"},
        {"every rule of r, without case", 0, "r", "", true, "R2/R2/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t1->DeleteRule(static_cast<QlTopoRuleMode>(c.mode), c.dataset, c.check), c.result);
        EXPECT_EQ(RuleRows(t1), c.left);
        // Rows and memory are checked against the same string, since a deletion must change both
        // or neither.
        EXPECT_EQ(Rules(t1), c.left);
        EXPECT_EQ(RuleRows(topos[1]), all);
    }
    // Without a check dataset both forms go.
    ASSERT_TRUE(t1->AddRule(Member("R"), Member("R2"), TopoRegionOverlap));
    ASSERT_TRUE(t1->AddRule(Member("R"), TopoRegionOverlap));
    ASSERT_TRUE(t1->DeleteRule(TopoRegionOverlap, "R", ""));
    EXPECT_EQ(RuleRows(t1), "R2/R2/0");
    EXPECT_EQ(Rules(t1), "R2/R2/0");
    EXPECT_EQ(RuleRows(topos[1]), all);
}

TEST_F(QlOrcDatasetTopoTest, RowsThatAreNotWrittenTakeTheirChangeBack)
{
    QL_PG_REQUIRE();
    ASSERT_NE(Vector("R", 5), nullptr);
    ASSERT_NE(Vector("R2", 5), nullptr);
    QlOrcDatasetTopo* topo = Topo("T");
    ASSERT_NE(topo, nullptr);
    // A failing statement.
    Oci::OciFaultArmStatement(Env(), "Insert into " + Schema() + ".VnTopoRelation", -1, 1652);
    EXPECT_FALSE(topo->AddDataset(Member("R"), 1));
    Oci::OciFaultDisarm(Env());
    // The member had to be taken out of memory again when its row failed. Otherwise the repeated
    // AddDataset below would be refused as a second adding.
    EXPECT_EQ(Members(topo), "");
    ASSERT_TRUE(topo->AddDataset(Member("R"), 1));
    Oci::OciFaultArmStatement(Env(), "Insert into " + Schema() + ".VnTopoRules", -1, 1652);
    EXPECT_FALSE(topo->AddRule(Member("R"), TopoRegionOverlap));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(Rules(topo), "");
    EXPECT_EQ(RuleRows(topo), "");
    ASSERT_TRUE(topo->AddRule(Member("R"), TopoRegionOverlap));

    // In the data source's transaction nothing is committed; its rollback
    // takes the rows back, and the topology dataset reads them again.
    source.Close();
    // Set while the source is closed, so that it is in force when the source opens again.
    source.GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source.Open());
    topo = Listed("T");
    ASSERT_NE(topo, nullptr);
    ASSERT_TRUE(source.BeginTrans());
    ASSERT_TRUE(topo->AddDataset(Member("R2"), 2));
    ASSERT_TRUE(topo->AddRule(Member("R2"), TopoRegionGaps));
    ASSERT_TRUE(topo->DeleteRule(TopoRegionOverlap, "R", ""));
    // R2 was added later but stands before R, which has the same type, so neither precision nor
    // time of adding gives the order from front to back.
    EXPECT_EQ(Members(topo), "R2:2,R:1");
    EXPECT_EQ(Rules(topo), "R2/R2/1");
    // The kit reads over its own connection and sees committed rows only. Memory already has R2
    // and its rule and has lost the rule of R, while the tables still show the state before
    // BeginTrans.
    EXPECT_EQ(RelationRows(topo), "R:1");
    EXPECT_EQ(RuleRows(topo), "R/R/0");
    source.Rollback();
    EXPECT_EQ(RelationRows(topo), "R:1");
    EXPECT_EQ(RuleRows(topo), "R/R/0");
    EXPECT_EQ(Members(topo), "R:1");
    EXPECT_EQ(Rules(topo), "R/R/0");
    // The same adding once more, now committed. It also shows that the rollback left no trace of
    // R2 in memory that would make AddDataset refuse it.
    ASSERT_TRUE(source.BeginTrans());
    ASSERT_TRUE(topo->AddDataset(Member("R2"), 2));
    source.Commit();
    EXPECT_EQ(RelationRows(topo), "R:1,R2:2");
}

TEST_F(QlOrcDatasetTopoTest, SaveDirtyRegionKeepsOneRecordOfTheUnitedAreas)
{
    QL_PG_REQUIRE();
    // Created directly and not through the source, because CreateDatasetTopo would not make a
    // TopoProbe.
    TopoProbe topo(&source);
    ASSERT_TRUE(topo.Create("Dirty"));
    topo.QueryingDirtyArea(&source);
    // Fetched after the exchange, since the dirty-area dataset that Create made has been deleted.
    QlDatasetVector* area = topo.GetDirtyAreaDataset();
    ASSERT_FALSE(area->IsOpen());
    // The first square covers 0 to 10 both ways, the second 20 to 30 across and 5 to 15 up. They
    // do not touch, so the united bounds are 0, 0, 30, 15, which neither square has alone.
    QlGeoRegion first = Square(0, 0, 10), second = Square(20, 5, 10);
    ASSERT_TRUE(topo.SaveDirtyRegion(&first));
    // Saving leaves the dirty-area dataset closed, as it was found.
    EXPECT_FALSE(area->IsOpen());
    const std::string table = area->GetTableName().Cstr();
    EXPECT_EQ(Joined("select count(*) from " + table + " where VnSdriW = 0 and VnSdriS = 0 and VnSdriE = 10 and "
                     "VnSdriN = 10"),
              "1");
    ASSERT_TRUE(topo.SaveDirtyRegion(&second));
    // Still one record: the second area is united with the stored one and not added as a row of
    // its own.
    EXPECT_EQ(Joined("select count(*) from " + table), "1");
    EXPECT_EQ(Joined("select count(*) from " + table + " where VnSdriW = 0 and VnSdriS = 0 and VnSdriE = 30 and "
                     "VnSdriN = 15"),
              "1");
    // GetDirtyArea hands over a region that the caller has to delete.
    std::unique_ptr<QlGeoRegion> united(topo.GetDirtyArea());
    ASSERT_NE(united, nullptr);
    const QlRect2D bounds = united->GetBounds();
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.right, 30);
    EXPECT_EQ(bounds.bottom, 0);
    EXPECT_EQ(bounds.top, 15);
}

// The member option 0x80000 is recorded by the vector dataset's
// RegisterOption: it follows the member while a topology dataset holds it.
TEST_F(QlOrcDatasetTopoTest, MembersCarryTheTopologyOption)
{
    QL_PG_REQUIRE();
    ASSERT_NE(Vector("R", 5), nullptr);
    ASSERT_NE(Vector("R2", 5), nullptr);
    QlOrcDatasetTopo* t1 = Topo("T1");
    QlOrcDatasetTopo* t2 = Topo("T2");
    ASSERT_TRUE(t1 && t2);
    // Puts the stored option and the flag in memory into one string. 524288 is 0x80000, so
    // "524288+" means set in both places and "0-" in neither; any other pairing shows that they
    // have drifted apart.
    auto option = [this](const char* name) {
        return Joined("select VnOption & 524288 from VnRegister where VnDatasetName = '" + std::string(name) + "'") +
               (Member(name)->HasFlag(0x80000) ? "+" : "-");
    };
    ASSERT_TRUE(t1->AddDataset(Member("R"), 1));
    ASSERT_TRUE(t1->AddDataset(Member("R2"), 1));
    // R now belongs to two topology datasets and R2 to one, so deleting T1 must clear the option
    // of R2 alone.
    ASSERT_TRUE(t2->AddDataset(Member("R"), 1));
    EXPECT_EQ(option("R"), "524288+");
    EXPECT_EQ(option("R2"), "524288+");
    // R stays a member of T2.
    ASSERT_TRUE(source.DeleteDataset("T1"));
    EXPECT_EQ(option("R"), "524288+");
    EXPECT_EQ(option("R2"), "0-");
    // With T2 gone no topology dataset holds R any more, and only now does its option go.
    ASSERT_TRUE(source.DeleteDataset("T2"));
    EXPECT_EQ(option("R"), "0-");
}
