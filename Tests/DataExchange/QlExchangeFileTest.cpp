// The file types' vector test and the exchanger base.
#include "DataExchange/QlExchangeFile.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Qel;

namespace {

// Checks the exchanger base class alone, through a subclass that adds nothing, so the answers come
// from QlExchangeFile itself. The tests cover its static file type check, the state of a new
// object, setters and getters, the dataset infos kept per dataset type, and import and export
// calls that answer 0. No test needs an existing file or a data source, and each makes its own
// exchanger, so their order does not matter.
class ExchangeFileTestExchanger : public QlExchangeFile {};

}  // namespace

TEST(QlExchangeFile, VectorTestOfEveryFileType)
{
    // Besides the types in use, the table tries numbers in the gaps between them (4, 5, 9, 10,
    // 13), the negative of a vector type (-8) and both ends of int. These must answer 0, so a
    // range check in place of a list would fail.
    const struct {
        int type;
        unsigned char vector;
    } cases[] = {{1, 1},   {2, 1},   {3, 1},   {6, 1},   {7, 1},   {8, 1},   {11, 1},  {12, 1},
                 {16, 1},  {21, 1},  {22, 1},  {23, 1},  {31, 1},  {51, 1},  {52, 1},  {61, 1},
                 {62, 1},  {101, 0}, {103, 0}, {107, 0}, {108, 0}, {121, 0}, {122, 0}, {123, 0},
                 {141, 0}, {142, 0}, {143, 0}, {144, 0}, {145, 0}, {181, 0}, {999, 0}, {0, 0},
                 {4, 0},   {5, 0},   {9, 0},   {10, 0},  {13, 0},  {-8, 0},  {INT_MIN, 0}, {INT_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(QlExchangeFile::IsVectorFileType(c.type), c.vector) << "file type " << c.type;
}

// Fixes the defaults that callers get when they set nothing: progress is shown and coordinate
// systems are ignored, but attributes are kept.
TEST(QlExchangeFile, NewExchanger)
{
    ExchangeFileTestExchanger exchanger;
    EXPECT_EQ(exchanger.GetFileType(), 0);
    EXPECT_TRUE(exchanger.GetFilePathName().IsEmpty());
    EXPECT_EQ(exchanger.IsShowProgress(), 1);
    EXPECT_TRUE(exchanger.GetTempPath().IsEmpty());
    EXPECT_EQ(exchanger.IsIgnoreCoordSys(), 1);
    EXPECT_EQ(exchanger.IsIgnoreAttribute(), 0);
    EXPECT_EQ(exchanger.GetImportDatasetInfoCount(), 0);
    EXPECT_TRUE(exchanger.GetDatasetName().IsEmpty());
    EXPECT_EQ(exchanger.GetDesUnits(), 1000);
    EXPECT_EQ(exchanger.GetVersion(), 0);
}

// The base reads and writes nothing: with a null first argument and paths that do not exist, it
// must return 0 without failing.
TEST(QlExchangeFile, BaseOperationsAnswerFalse)
{
    QlExchangeFile* exchanger = new ExchangeFileTestExchanger;
    EXPECT_EQ(exchanger->ImportFile(nullptr, "/no/such/file.shp"), 0);
    EXPECT_EQ(exchanger->ImportFileAsCAD(nullptr, "/no/such/file.tab"), 0);
    EXPECT_EQ(exchanger->ExportFile(nullptr, ""), 0);
    delete exchanger;  // through the virtual destructor
}

TEST(QlExchangeFile, ImportDatasetInfoPerType)
{
    ExchangeFileTestExchanger exchanger;
    QlExchangeFile::QlImportDatasetInfo info;
    // A marker value: a lookup that finds nothing must leave the caller's info unchanged.
    info.m_strName = "untouched";
    EXPECT_EQ(exchanger.GetImportDatasetInfo(QlDataset::Point, info), 0);
    EXPECT_STREQ(info.m_strName.Cstr(), "untouched");

    exchanger.SetImportDatasetInfo(QlDataset::Point, "pts", QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Region, "regions", QlDataCodec::encDWord);
    // The second entry for Point replaces the first, name and codec together, so three calls leave
    // two infos.
    exchanger.SetImportDatasetInfo(QlDataset::Point, "points", QlDataCodec::encWord);
    EXPECT_EQ(exchanger.GetImportDatasetInfoCount(), 2);
    ASSERT_EQ(exchanger.GetImportDatasetInfo(QlDataset::Point, info), 1);
    EXPECT_STREQ(info.m_strName.Cstr(), "points");
    EXPECT_EQ(info.m_nCodecType, QlDataCodec::encWord);
    ASSERT_EQ(exchanger.GetImportDatasetInfo(QlDataset::Region, info), 1);
    EXPECT_STREQ(info.m_strName.Cstr(), "regions");
    EXPECT_EQ(info.m_nCodecType, QlDataCodec::encDWord);
    EXPECT_EQ(exchanger.GetImportDatasetInfo(QlDataset::Line, info), 0);
}

// The values differ from the defaults checked in NewExchanger, so a setter that stored nothing
// would be noticed.
TEST(QlExchangeFile, MembersStoreWhatTheyAreGiven)
{
    ExchangeFileTestExchanger exchanger;
    exchanger.SetFileType(121);
    exchanger.SetFilePathName("/data/a.bmp");
    exchanger.SetShowProgress(0);
    exchanger.SetTempPath("/tmp/");
    exchanger.SetIsIgnoreCoordSys(0);
    exchanger.SetIsIgnoreAttribute(1);
    exchanger.SetDatasetName("image");
    exchanger.SetDesUnits(10000);
    exchanger.SetVersion(3);
    EXPECT_EQ(exchanger.GetFileType(), 121);
    EXPECT_STREQ(exchanger.GetFilePathName().Cstr(), "/data/a.bmp");
    EXPECT_EQ(exchanger.IsShowProgress(), 0);
    EXPECT_STREQ(exchanger.GetTempPath().Cstr(), "/tmp/");
    EXPECT_EQ(exchanger.IsIgnoreCoordSys(), 0);
    EXPECT_EQ(exchanger.IsIgnoreAttribute(), 1);
    EXPECT_STREQ(exchanger.GetDatasetName().Cstr(), "image");
    EXPECT_EQ(exchanger.GetDesUnits(), 10000);
    EXPECT_EQ(exchanger.GetVersion(), 3);
}
