// The overlays' scratch data source where no provider of engine type 30 is
// loaded: IniDataset answers false, hands out nothing and leaves a record,
// and region overlay answers false and leaves the result dataset alone.
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlWebDatasetVector.h"
#include "Topology/QlTopoOperators.h"
#include "Topology/QlTopoOverlay.h"
#include "Topology/QlTopoRulesCheck.h"

#include <gtest/gtest.h>

using namespace Qel;

// Calls IniDataset with null pointers and looks at three things: the answer, the untouched
// pointers and the one record in the log.
TEST(QlTopoNoWorkspace, IniDatasetFailsWithARecord)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    // Closes whatever log was open and starts one in memory, so that the query below sees only
    // what this test caused.
    log.Close(1);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    log.SetFilterRepeat(0);
    QlTopoOperators op;
    // All three start as null, so that any other value afterwards shows that something was handed
    // out.
    QlDataSource* ds = nullptr;
    QlDatasetVector* source = nullptr;
    QlDatasetVector* target = nullptr;
    EXPECT_FALSE(op.IniDataset(ds, source, target));
    EXPECT_EQ(ds, nullptr);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(target, nullptr);
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = 29569;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    int ours = 0;
    // The id alone does not tell who logged it, so the source file is compared too and only the
    // operators' own records are counted.
    for (const QlLogItem& item : items)
        if (item.m_strCodeFile == "Src/Topology/QlTopoOperators.cpp") {
            ++ours;
            EXPECT_EQ(item.m_level, QlLogFile::LogError);
        }
    EXPECT_EQ(ours, 1);
    log.Close(1);
    // Null when the test passes; it frees the source if one was handed out after all.
    delete ds;
}

namespace {

// A recordset of no records (no provider is loaded to give one).
class NoWorkspaceRecordset : public QlRecordset {
public:
    // Empty, at the beginning and at the end all at once, so a loop that runs until IsEOF stops
    // before its first record.
    unsigned char IsEmpty() override { return 1; }
    unsigned char IsBOF() override { return 1; }
    unsigned char IsEOF() override { return 1; }
    void Close() override {}
    unsigned char GetFieldValue(int, QlVariant&) override { return 0; }
    unsigned char GetFieldValue(const QlString&, QlVariant&) override { return 0; }
    unsigned char SetFieldValue(int, const QlString&) override { return 0; }
    unsigned char SetFieldValue(int, const QlVariant&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlString&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlVariant&) override { return 0; }
    unsigned char SetFieldValueNull(int) override { return 0; }
    unsigned char SetFieldValueNull(const QlString&) override { return 0; }
    unsigned char FindFirst(const QlString&) override { return 0; }
    unsigned char FindLast(const QlString&) override { return 0; }
    unsigned char FindNext(const QlString&) override { return 0; }
    unsigned char FindPrev(const QlString&) override { return 0; }
    unsigned char Move(int) override { return 0; }
    // Moving fails in every direction, in line with there being no record to stand on.
    unsigned char MoveFirst() override { return 0; }
    unsigned char MoveLast() override { return 0; }
    unsigned char MoveNext() override { return 0; }
    unsigned char MovePrev() override { return 0; }
    unsigned char MoveTo(int) override { return 0; }
    int GetRecordCount() override { return 0; }
    unsigned char GetFieldInfos(QlFieldInfos&) override { return 0; }
    unsigned char GetFieldInfo(int, QlFieldInfo&) override { return 0; }
    unsigned char GetFieldInfo(const QlString&, QlFieldInfo&) override { return 0; }
    int GetFieldCount() override { return 0; }
    unsigned char DeleteAll() override { return 0; }
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    unsigned char Refresh() override { return 0; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    // There is no current record, so there is no id to give.
    int GetID() override { return -1; }
    unsigned char GetGeometryDirect(QlGeometry*&) override { return 0; }
    unsigned char GetGeometry(QlGeometry*&) override { return 0; }
    unsigned char SetGeometry(QlGeometry&) override { return 0; }
    unsigned char SeekID(int) override { return 0; }
    // Counts the attempt and refuses it. Update, Edit, AddNew and Delete do so; the field and
    // geometry setters refuse without counting, since a change to a record has to go through one
    // of these four.
    int Update() override { ++writes; return -1; }
    unsigned char CancelUpdate() override { return 0; }
    unsigned char Edit() override { ++writes; return 0; }
    int AddNew(QlGeometry*, unsigned char) override { ++writes; return -1; }
    unsigned char Delete() override { ++writes; return 0; }
    void FlushCurrentRecord() override {}
    unsigned char CanTransact() override { return 0; }
    unsigned char CanUpdate() override { return 0; }
    unsigned char CanAppend() override { return 0; }
    unsigned char IsSupport(QlEngAction) override { return 0; }
    unsigned char ComputeBounds(QlRect2D&, double&, double&) override { return 0; }
    unsigned char Lock() override { return 0; }
    unsigned char UnLock() override { return 0; }
    QlString GetRecordCheckedBy() override { return QlString(); }
    unsigned char UndoCheckOutCurrent(unsigned char) override { return 0; }
    unsigned char CheckInCurrent(unsigned char) override { return 0; }
    unsigned char CheckOutCurrent() override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char CheckOut() override { return 0; }

    // Attempts to write, whether or not they would have succeeded. The tests expect it to stay 0
    // on their inputs.
    int writes = 0;
};

}  // namespace

// Gives the overlay empty inputs and a closed result, so that the lack of a scratch data source is
// what makes it fail.
TEST(QlTopoNoWorkspace, RegionOverlayFailsAndWritesNothing)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    log.SetFilterRepeat(0);
    NoWorkspaceRecordset source, overlay;
    QlDatasetVectorInfo info;
    info.m_strName = "Result";
    info.m_nType = QlDataset::Region;
    // Built directly from its description, since no provider is loaded that could create a
    // dataset.
    QlWebDatasetVector result(info);
    QlArray<QlString> none;
    QlTopoOverlay overlayer;
    EXPECT_FALSE(overlayer.OverlayRegions(&source, &overlay, &result, none, none, none, QlTopoOverlay::OverlayUnion));
    // The overlay gives up before it opens the result, which is how the test sees that the dataset
    // was left alone.
    EXPECT_FALSE(result.IsOpen());
    // Neither counter can go below 0, so a sum of 0 means that both are 0.
    EXPECT_EQ(source.writes + overlay.writes, 0);
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = 29569;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    // One failed overlay leaves exactly one record; a second would mean the failure is reported
    // again further up.
    EXPECT_EQ(items.GetSize(), 1);
    log.Close(1);
}

// Covers the two checks that compare one region layer with another. Both must fail and leave the
// caller's arrays as empty as they came.
TEST(QlTopoNoWorkspace, RegionRuleChecksFailAndAppendNothing)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    // Both checks log the same id, and the count at the end needs both records.
    log.SetFilterRepeat(0);
    NoWorkspaceRecordset a, b;
    QlTopoRulesCheck check;
    QlArray<int> idsA, idsB, ids;
    QlArray<QlGeoRegion*> regions;
    EXPECT_FALSE(check.TopoCheckRegionOverlap(&a, &b, idsA, idsB));
    EXPECT_FALSE(check.TopoCheckRegionNotCovered(&a, &b, ids, regions));
    // One sum over the four arrays: it is 0 only if nothing was appended to any of them.
    EXPECT_EQ(idsA.GetSize() + idsB.GetSize() + ids.GetSize() + regions.GetSize(), 0);
    EXPECT_EQ(a.writes + b.writes, 0);
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = 29569;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    // One record for each of the two failed calls.
    EXPECT_EQ(items.GetSize(), 2);
    log.Close(1);
}
