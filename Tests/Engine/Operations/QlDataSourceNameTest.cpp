// Free dataset names: a name is available when it passes the name rule and
// no dataset of the data source, none of its sub-datasets or pyramid tiers,
// has it as name or table name; the free-name search repairs each refusal
// by its reason and ends for every name.
#include "Engine/Raster/RasterTestKit.h"
#include "Engine/Vector/VectorTestKit.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace VectorTest;

namespace {

const char kPath[] = "Src/Engine/QlDataSource";

// A data source whose own name check refuses with a reason of its own: 4
// for names beginning "XX", 6 for names ending "Sys".
class CheckingDataSource : public MemoryDataSource {
public:
    unsigned char IsAvailableDatasetName(const QlString& name, InvalidNameState& state) override
    {
        const std::string text = name.StdString();
        if (text.rfind("XX", 0) == 0) {
            state = NameBadPrefix;
            return 0;
        }
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "Sys") == 0) {
            state = NameReserved;
            return 0;
        }
        return MemoryDataSource::IsAvailableDatasetName(name, state);
    }
};

class QlDataSourceNameTest : public VectorFixture {
protected:
    void Use(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            ASSERT_NE(source.CreateMemoryDataset(name.c_str(), QlDataset::Point), nullptr) << name;
    }
};

const std::string k40(40, 'a');
const std::string k26(26, 'b');
const std::string k30(30, 'c');
const std::string k31(31, 'd');
// Four Chinese characters in GB18030, the default charset.
const std::string kChinese = "\xB5\xC0\xC2\xB7\xCD\xBC\xB2\xE3";

}  // namespace

TEST_F(QlDataSourceNameTest, FreeNames)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    struct Case {
        const char* what;
        std::vector<std::string> used;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"free", {"Roads"}, "Rivers", "Rivers"},
        {"used", {"Roads"}, "Roads", "Roads_1"},
        {"used without case", {"Roads"}, "ROADS", "ROADS_1"},
        {"used and its _1", {"Roads", "Roads_1"}, "Roads", "Roads_2"},
        {"empty", {}, "", "NewDataset"},
        {"empty, NewDataset used", {"NewDataset"}, "", "NewDataset_1"},
        {"40 letters", {}, k40, k40.substr(0, 28)},
        {"30 bytes", {}, k30, k30},
        {"31 bytes", {}, k31, k31.substr(0, 28)},
        {"30 bytes used", {k30}, k30, k30.substr(0, 26) + "_1"},
        {"leading digit", {}, "1st", "T1st"},
        {"leading underscore", {}, "_x", "T_x"},
        {"hyphen", {}, "a-b", "NewDataset"},
        {"Chinese", {}, kChinese, kChinese},
        {"Chinese used", {kChinese}, kChinese, kChinese + "_1"},
    };
    for (const Case& c : cases) {
        MemoryDataSource names;
        ASSERT_TRUE(names.Open());
        for (const std::string& used : c.used)
            ASSERT_NE(names.CreateMemoryDataset(used.c_str(), QlDataset::Point), nullptr) << c.what;
        const QlString found = names.GetUnoccupiedDatasetName(c.name.c_str());
        EXPECT_EQ(found.StdString(), c.expected) << c.what;
        QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
        EXPECT_TRUE(names.IsAvailableDatasetName(found, state)) << c.what;
    }
}

TEST_F(QlDataSourceNameTest, ProviderReasonsAreRepaired)
{
    CheckingDataSource names;
    ASSERT_TRUE(names.Open());
    EXPECT_EQ(names.GetUnoccupiedDatasetName("XXRoads").StdString(), "Roads");
    EXPECT_EQ(names.GetUnoccupiedDatasetName("RoadSys").StdString(), "RoadSys_User");
    // The repair of 6 pushes the name past 30 bytes, the cut brings back the
    // refused name: the search gives up instead of going round.
    const std::string looping = std::string(25, 'e') + "Sys";
    EXPECT_EQ(names.GetUnoccupiedDatasetName(looping.c_str()).StdString(), "");
    EXPECT_TRUE(Logged(29563));
}

TEST_F(QlDataSourceNameTest, NumbersStayWithinTheNameLength)
{
    // A thousand datasets on one 26-byte stem: "_1000" needs a shorter stem.
    std::vector<std::string> used{k26};
    for (int i = 1; i <= 999; ++i)
        used.push_back(k26 + "_" + std::to_string(i));
    Use(used);
    const QlString found = source.GetUnoccupiedDatasetName(k26.c_str());
    EXPECT_EQ(found.StdString(), k26.substr(0, 25) + "_1000");
}

TEST_F(QlDataSourceNameTest, NamesOfTablesSubDatasetsAndTiersAreUsed)
{
    MemoryDataset* roads = source.CreateMemoryDataset("Roads", QlDataset::Line);
    roads->SetTableName("RoadTable");
    source.CreateMemoryDataset("Net", QlDataset::Network);
    // A sub-dataset the data source does not list.
    QlDatasetVectorInfo hiddenInfo;
    hiddenInfo.m_strName = "Hidden";
    MemoryDataset hidden(&source, hiddenInfo, 99);
    roads->AddSubDataset(&hidden);
    auto* image = static_cast<MemoryEngine::MemoryDatasetRaster*>(
        source.CreateDatasetRaster(RasterTest::Info("Image", QlDataset::Image, IPF_BYTE, 200, 200)));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->AddTier(RasterTest::Info("Image_Tier1", QlDataset::Image, IPF_BYTE, 100, 100)), nullptr);
    TakeInOrder(kPath);

    struct Case {
        const char* name;
        bool available;
        int state;
    };
    const Case cases[] = {
        {"Roads", false, 3},     {"roadtable", false, 3}, {"Net_Node", false, 3}, {"hidden", false, 3},
        {"Image_Tier1", false, 3}, {"Image", false, 3},   {"Free", true, -1},     {"", false, 0},
        {"9lives", false, 5},    {"a b", false, 2},
    };
    for (const Case& c : cases) {
        QlDataSource::InvalidNameState state = static_cast<QlDataSource::InvalidNameState>(-1);
        EXPECT_EQ(source.IsAvailableDatasetName(c.name, state) != 0, c.available) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
        const std::vector<int> logged = LoggedIds();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), 29054), c.available ? 0 : 1) << c.name;
        GeometryTest::LoggedTest::TakeIdsFrom("");
    }
    source.Close();  // before the sub-dataset goes
}

TEST_F(QlDataSourceNameTest, CatalogueTexts)
{
    for (int id : {29054, 29558, 24155, 29328, 29713, 24447, 24448, 24449, 24450, 24451, 29559, 29560, 29561, 29563}) {
        QlString text;
        text.LoadString(static_cast<unsigned int>(id));
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}
