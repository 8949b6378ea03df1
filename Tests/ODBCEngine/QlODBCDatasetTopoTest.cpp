// The ODBC provider's placeholder topology dataset and the cached read
// cursor: their fixed answers, without a store or a dataset behind them.
#include "Base/QlTime.h"
#include "ODBCEngine/QlODBCCacheRecordset.h"
#include "ODBCEngine/QlODBCDatasetTopo.h"
#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

using namespace Qel;

// The null source means each answer below comes from the object itself. Two kinds of setter meet
// here: Rename keeps its name, which GetName and later the copy give back, while SetOptions and
// SetDescription drop what they are given.
TEST(ODBCDatasetTopo, FixedAnswers)
{
    QlODBCDatasetTopo topo(nullptr);
    EXPECT_EQ(topo.GetType(), 154);
    // Open reports success even on a null source, and the Close after it must leave IsOpen false.
    EXPECT_TRUE(topo.Open());
    topo.Close();
    EXPECT_FALSE(topo.IsOpen());
    // Both dates are compared with a default-constructed QlTime, not with a literal, so the test
    // does not depend on which number that default holds.
    EXPECT_EQ(topo.GetDateLastUpdated().GetTime(), QlTime().GetTime());
    EXPECT_EQ(topo.GetDateCreated().GetTime(), QlTime().GetTime());
    EXPECT_TRUE(topo.Rename("roads"));
    EXPECT_EQ(std::string(topo.GetName().Cstr()), "roads");
    topo.SetOptions(7);
    EXPECT_EQ(topo.GetOptions(), 0);
    EXPECT_FALSE(topo.IsLinkTable());
    EXPECT_TRUE(topo.SaveInfo());
    EXPECT_TRUE(topo.RefreshInfo());
    EXPECT_FALSE(topo.ComputeBounds());
    // The counts answer -1 and not 0, so a caller that sums them or loops up to them has to test
    // for a negative value first.
    EXPECT_EQ(topo.GetObjectCountDirectly(), -1);
    EXPECT_EQ(topo.GetObjectCount(), -1);
    EXPECT_EQ(topo.GetStoredSpace(), -1);
    topo.SetDescription("text");
    EXPECT_TRUE(topo.GetDescription().IsEmpty());
    EXPECT_FALSE(topo.CanUpdate());
    // Options and locks are refused with false, unlike SaveInfo or AddRule, which report success
    // without effect.
    EXPECT_FALSE(topo.RegisterOption(0x80000));
    EXPECT_FALSE(topo.UnRegisterOption(0x80000));
    EXPECT_FALSE(topo.HasFlag(1));
    EXPECT_FALSE(topo.Lock());
    EXPECT_FALSE(topo.Unlock());
    // Members and rules are taken and kept nowhere.
    EXPECT_TRUE(topo.AddDataset(nullptr, 3));
    EXPECT_TRUE(topo.AddRule(nullptr, TopoLineDangleNode));
    EXPECT_TRUE(topo.AddRule(nullptr, nullptr, TopoRegionOverlap));
    EXPECT_TRUE(topo.DeleteRule(TopoRegionOverlap, "a", "b"));
    // True from GetAllRelation does not mean that something was found: the array stays empty after
    // the AddDataset call above.
    QlArray<QlTopoDTPricision> members;
    EXPECT_TRUE(topo.GetAllRelation(members));
    EXPECT_EQ(members.GetSize(), 0);
    EXPECT_EQ(topo.GetPointErrorDataset(), nullptr);
    EXPECT_EQ(topo.GetDirtyAreaDataset(), nullptr);
    EXPECT_TRUE(topo.Create("roads"));
    QlODBCDatasetTopo copy(topo);
    EXPECT_EQ(std::string(copy.GetName().Cstr()), "roads");
}

// The end tests answer false although the record count is 0 and the moves fail, so a loop that
// runs until IsEOF would not end on this object.
TEST(ODBCCacheRecordset, FixedAnswersWithoutADataset)
{
    QlODBCCacheRecordset rs(nullptr);
    EXPECT_EQ(rs.GetDataset(), nullptr);
    EXPECT_FALSE(rs.IsEmpty());
    EXPECT_FALSE(rs.IsBOF());
    EXPECT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.GetRecordCount(), 0);
    // The 5 is a marker: both failed reads, by index and by name, must leave the caller's variant
    // as it was.
    QlVariant value(5);
    EXPECT_FALSE(rs.GetFieldValue(0, value));
    EXPECT_FALSE(rs.GetFieldValue("VnID", value));
    EXPECT_EQ(value.ToInt(), 5);
    EXPECT_FALSE(rs.MoveFirst());
    EXPECT_FALSE(rs.MoveLast());
    EXPECT_FALSE(rs.MoveNext());
    EXPECT_FALSE(rs.MovePrev());
    EXPECT_FALSE(rs.Move(1));
    EXPECT_FALSE(rs.MoveTo(0));
    EXPECT_FALSE(rs.SeekID(1));
    EXPECT_EQ(rs.GetID(), 0);
    // The address of rs serves only as a recognisable non-null pointer and is not dereferenced; a
    // failed GetGeometry must not overwrite it, not even with null.
    QlGeometry* kept = reinterpret_cast<QlGeometry*>(&rs);
    EXPECT_FALSE(rs.GetGeometry(kept));
    EXPECT_EQ(kept, reinterpret_cast<QlGeometry*>(&rs));
    QlRectUInt grid(1, 2, 3, 4);
    EXPECT_FALSE(rs.GetWordRectBounds(grid));
    EXPECT_EQ(grid.left, 1u);
    QlArray<QlString> names;
    EXPECT_FALSE(rs.Open(names));
    EXPECT_FALSE(rs.FetchData("select 1"));
    EXPECT_FALSE(rs.RefreshCurrentIdxItem());
    rs.FlushCurrentRecord();
    rs.Close();
    // Nothing reaches the missing dataset.
    EXPECT_FALSE(rs.Create(QlQueryDef()));
    EXPECT_FALSE(rs.Refresh());
    EXPECT_EQ(rs.Statistic("VnID", static_cast<QlStatisticMode>(1)).GetType(), QlVariant::VarNull);
    // One comparison after both calls covers both: neither may touch the rectangle when it fails.
    QlRect2D bounds(1, 2, 3, 4);
    double minZ = 0, maxZ = 0;
    EXPECT_FALSE(rs.ComputeBounds(bounds, minZ, maxZ));
    EXPECT_FALSE(rs.GetGeometryBounds(bounds, minZ, maxZ));
    EXPECT_EQ(bounds, QlRect2D(1, 2, 3, 4));
    EXPECT_EQ(rs.AddNew(nullptr, 0), 0);
    EXPECT_FALSE(rs.CanUpdate());
    QlODBCCacheRecordset copy(rs);
    copy = rs;
    EXPECT_FALSE(copy.IsEOF());
}
