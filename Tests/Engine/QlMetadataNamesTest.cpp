// The metadata's name tables, the encodings of XML prologs, the engine's
// neutral store bodies and the refusals that need no store.
#include "Engine/Metadata/MetadataTestKit.h"
#include "Engine/QlMetadata.h"
#include "Geometry/GeometryTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel;

namespace {

// The store's pure slots answer false; everything else is the engine's.
class BareMetadata : public QlMetadata {
public:
    using QlMetadata::DatasetType2String;
    using QlMetadata::IsMetadataExist;
    using QlMetadata::PixelFormat2String;
    bool QueryMetadataWithFilter(QlString, QlMetaElements&) override { return false; }

protected:
    bool AddMetadataDesc(int, int, QL_META_ELEMENT&) override { return false; }

private:
    bool QueryDTsWithFilterSub(QlArray<QlString>, QlArray<QlString>, QlDatasetTierNames&, unsigned char) override
    {
        return false;
    }
    bool QueryDTsWithBoundsSub(QlRect2D, QlDatasetTierNames&) override { return false; }
};

// File stores bytes under a name that GetFileEncoding can open, and Ids gives the message ids
// logged since it was last asked. Because of that, a test has to call Ids right after the step it
// checks, and an expected empty list also proves that the steps in between logged nothing.
class MetadataNames : public GeometryTest::LoggedTest {
protected:
    QlString File(const std::string& bytes) { return temp.File(bytes); }
    static std::vector<int> Ids() { return MetadataTest::MetadataIds(Records()); }

    MetadataTest::TempFiles temp;
};

}  // namespace

TEST(QlMetadataTables, MappingFieldNamesBothWays)
{
    // The position in this table is the MappingField value, so the order matters as much as the
    // spelling. "#feildInfos" is the key as the table holds it: the look-ups below find it at 8
    // and answer -1 for "#fieldInfos".
    const char* names[] = {"#eastBL",     "#southBL",     "#westBL",      "#northBL",   "#datasetName",
                           "#tableName",  "#datasetType", "#recordCount", "#feildInfos", "#creator",
                           "#createTime", "#lastUpdateTime", "#noValue",  "#pixelFormat", "#width",
                           "#height"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_STREQ(QlMetadata::GetMappingFieldName(QlMetadata::MappingField(i)).Cstr(), names[i]) << i;
        EXPECT_EQ(QlMetadata::GetMappingFieldCaption(names[i]), i) << i;
    }
    // The values just below and just above the table, and one far outside, must give an empty text
    // instead of reading past its end.
    for (int outside : {-1, 16, 1000})
        EXPECT_TRUE(QlMetadata::GetMappingFieldName(QlMetadata::MappingField(outside)).IsEmpty()) << outside;
    // A look-up ignores letter case but needs the leading "#": "#WIDTH" gives 14, "width" gives
    // -1.
    const struct {
        const char* name;
        int field;
    } captions[] = {{"#WIDTH", 14}, {"#FeildInfos", 8}, {"#fieldInfos", -1}, {"width", -1}, {"", -1}, {"#", -1}};
    for (const auto& c : captions)
        EXPECT_EQ(QlMetadata::GetMappingFieldCaption(c.name), c.field) << c.name;
}

TEST(QlMetadataTables, PixelFormatAndDatasetTypeNames)
{
    // Only exact codes have a name. 640 lies between the known 320 and 3200 and still gives an
    // empty text, as do 0 and -1.
    const struct {
        int format;
        const char* name;
    } pixels[] = {{1, "IPF_MONO"},    {4, "IPF_FBIT"},   {8, "IPF_BYTE"},    {16, "IPF_TBYTE"},
                  {24, "IPF_RGB"},    {32, "IPF_RGBA"},  {48, "IPF_TRGB"},   {64, "IPF_LONGLONG"},
                  {320, "IPF_LONG"},  {3200, "IPF_FLOAT"}, {6400, "IPF_DOUBLE"}, {2, ""},
                  {0, ""},            {-1, ""},          {640, ""}};
    for (const auto& p : pixels)
        EXPECT_STREQ(BareMetadata::PixelFormat2String(PixelFormat(p.format)).Cstr(), p.name) << p.format;
    // Codes such as 7, 86 and 87 lie between named ones and have no word, so a caller must be
    // ready for an empty text.
    const struct {
        int type;
        const char* name;
    } types[] = {{0, "Tabular"},  {1, "Point"},      {3, "Line"},      {4, "Network"}, {5, "Region"},
                 {7, ""},         {35, "LineM"},     {81, "Image"},    {82, "MrSID"},  {83, "Grid"},
                 {84, "DEM"},     {85, "ECW"},       {86, ""},         {87, ""},       {101, "PointZ"},
                 {103, "LineZ"},  {105, "RegionZ"},  {137, "PointGL"}, {139, "TIN"},   {149, "CAD"},
                 {153, "LinkTable"}, {154, "Topo"},  {155, "TIN2"},    {2, ""},        {-1, ""}};
    for (const auto& t : types)
        EXPECT_STREQ(BareMetadata::DatasetType2String(QlDataset::DatasetType(t.type)).Cstr(), t.name) << t.type;
}

TEST_F(MetadataNames, EncodingOfTextsAndFiles)
{
    // This value is declared by QlMetadata itself, while the other encodings here come from
    // QlTextCodec.
    const QlTextCodec::Charset latin1 = QlMetadata::Latin1Encoding;
    // The encoding's name is matched without regard to case, but it must stand in double quotes:
    // 'UTF-8' in single quotes gives the default charset, and so does a name the engine does not
    // map, such as Big5.
    const struct {
        const char* text;
        QlTextCodec::Charset encoding;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", QlTextCodec::UTF8Charset},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", QlTextCodec::UTF8Charset},
        {"<?xml version=\"1.0\" encoding=\"GB2312\"?>", QlTextCodec::GB2312Charset},
        {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", latin1},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", latin1},
        {"<?xml version=\"1.0\" encoding=\"Big5\"?>", QlTextCodec::DefaultCharset},
        {"<?xml version=\"1.0\" encoding='UTF-8'?>", QlTextCodec::DefaultCharset},
        {"<?xml version=\"1.0\"?><a>no encoding</a>", QlTextCodec::DefaultCharset},
        {"", QlTextCodec::DefaultCharset},
        // The first line that holds "encoding" with two quotes counts.
        {"<a>\n<b>encoding</b>\n<?xml encoding=\"UTF-8\"?>", QlTextCodec::UTF8Charset},
        {"<?xml version=\"1.0\"\r\n encoding=\"GB2312\" ?>", QlTextCodec::GB2312Charset},
    };
    // Each document is read twice, as a text with false and as a file with true, and both ways
    // must agree.
    for (const auto& c : cases) {
        QlString text(c.text);
        EXPECT_EQ(QlMetadata::GetFileEncoding(text, false), c.encoding) << c.text;
        QlString file = File(c.text);
        EXPECT_EQ(QlMetadata::GetFileEncoding(file, true), c.encoding) << c.text;
    }
    QlString missing("/nonexistent/file.xml");
    EXPECT_EQ(QlMetadata::GetFileEncoding(missing, true), QlTextCodec::DefaultCharset);
    // Falling back to the default charset is no error: neither the unknown names nor the missing
    // file leaves a record.
    EXPECT_TRUE(Ids().empty());
}

TEST_F(MetadataNames, LongPrologLinesAndOpenQuotesAreRefused)
{
    // The padding alone is as long as the limit, so any line that holds it together with other
    // text is too long.
    const std::string pad(QlMetadata::MaxPrologLine, ' ');
    // A declaration left open past the line limit, or an encoding without
    // its closing quote: 1 and a record.
    for (const std::string& bad :
         {"<?xml version=\"1.0\"" + pad + " encoding=\"UTF-8\"?><a/>", std::string("<?xml encoding=\"UTF-8?>\n<a/>"),
          "<?xml version=\"1.0\" encoding=\"UTF-8" + pad + "\"?>"}) {
        QlString file = File(bad);
        EXPECT_EQ(QlMetadata::GetFileEncoding(file, true), QlTextCodec::DefaultCharset);
        // One record for each refused document; the record of the pass before is not reported
        // again.
        EXPECT_EQ(Ids(), std::vector<int>{24492});
    }
    // The missing quote is refused in a text held in memory just as in a file.
    QlString open("<?xml encoding=\"UTF-8?><a/>");
    EXPECT_EQ(QlMetadata::GetFileEncoding(open, false), QlTextCodec::DefaultCharset);
    EXPECT_EQ(Ids(), std::vector<int>{24492});
    // A one-line document longer than the limit whose prolog is complete
    // in its first bytes, and a long line of an element's text before it.
    QlString oneLine = File("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>" + pad + pad + "</a>");
    // The line is more than twice the limit, but its declaration ends within the first bytes, so
    // the rest of the line does not matter.
    EXPECT_EQ(QlMetadata::GetFileEncoding(oneLine, true), QlTextCodec::UTF8Charset);
    // Here the first line passes the limit before the word "encoding" is reached. It is not an
    // open declaration, so it is skipped and the second line decides.
    QlString later = File("<a>" + pad + " encoding \"x\"</a>\n<?xml encoding=\"GB2312\"?>");
    EXPECT_EQ(QlMetadata::GetFileEncoding(later, true), QlTextCodec::GB2312Charset);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(MetadataNames, NeutralBodiesAndRefusalsWithoutAStore)
{
    // No data source is ever set on this object, so each answer below comes from the engine's own
    // bodies or from the four overrides above.
    BareMetadata meta;
    QlArray<QlDsConnection> connections;
    QlDatasetTierNames names;
    QlArray<QlString> texts;
    QlArray<int> ints;
    QlString a, b;
    EXPECT_FALSE(meta.SetDatasource(nullptr));
    EXPECT_FALSE(meta.DeleteDSRegister(nullptr));
    EXPECT_FALSE(meta.GetDatasoures(connections));
    EXPECT_FALSE(meta.GetDatasetNames(names));
    EXPECT_FALSE(meta.AddTemplateFile("x.xml", a, b));
    EXPECT_FALSE(meta.GetTemplateNames(texts));
    EXPECT_TRUE(meta.GetTemplateByName("x").IsEmpty());
    EXPECT_FALSE(meta.DeleteTemplateByName("x"));
    EXPECT_FALSE(meta.AddMapping(QlMetadata::Width, "w"));
    // -1 stands for "no mapping", as it does in GetMappingFieldCaption.
    EXPECT_EQ(meta.GetMapping("w"), -1);
    EXPECT_FALSE(meta.GetAllMapping(texts, ints));
    EXPECT_FALSE(meta.DeleteMapping("w"));
    EXPECT_FALSE(meta.RefreshDatasource());
    EXPECT_FALSE(meta.DeleteMetadata("d", 0));
    EXPECT_FALSE(meta.IsMetadataExist(1));
    EXPECT_TRUE(meta.GetMetaMappintTable().IsEmpty());
    EXPECT_EQ(meta.GetQueryMode(), QlMetadata::QueryBoth);
    // Unlike the calls around it, this one succeeds without a store.
    EXPECT_TRUE(meta.SetTemplate("t"));
    // The neutral bodies refuse silently. This check also makes sure that the ids compared below
    // belong to the calls that follow.
    EXPECT_TRUE(Ids().empty());

    // No source and no store: 29555, then the import's or export's 24471.
    EXPECT_FALSE(meta.InitDataset("d", 0));
    // InitDataset leaves just the inner record; the import and the export below add their own
    // 24471 on top of it.
    EXPECT_EQ(Ids(), std::vector<int>{29555});
    QlString source("x.xml");
    QlString xml;
    EXPECT_FALSE(meta.ImportMetadata("d", 0, source));
    EXPECT_EQ(Ids(), (std::vector<int>{24471, 29555}));  // newest first
    EXPECT_FALSE(meta.GetMetadata("d", 0, xml));
    EXPECT_EQ(Ids(), (std::vector<int>{24471, 29555}));
    // No provider for the engine type.
    QlDsConnection connection;
    connection.m_nEngineType = 77;
    EXPECT_FALSE(meta.OpenDesDatabase(connection));
    // A failed open must leave no half-made destination source behind.
    EXPECT_EQ(meta.GetDesDataSource(), nullptr);
    EXPECT_EQ(Ids(), std::vector<int>{24470});

    // Mode 0 answers true with no hits; modes 1 and 2 are the provider's.
    QlDatasetTierNames hits;
    // The mode is stored without a range check, so 4 and -1 come back from GetQueryMode as they
    // were set, while the queries treat them like 0.
    for (int mode : {0, 4, -1}) {
        meta.SetQueryMode(QlMetadata::MetaQueryMode(mode));
        EXPECT_TRUE(meta.QueryDTsWithBounds(QlRect2D(0, 1, 1, 0), hits));
        EXPECT_TRUE(meta.QueryDTsWithFilter(texts, texts, hits, 1));
        EXPECT_EQ(meta.GetQueryMode(), mode);
    }
    EXPECT_EQ(hits.GetSize(), 0);
    meta.SetQueryMode(QlMetadata::QueryVector);
    // This time the call reaches QueryDTsWithBoundsSub, whose false is passed on without a record.
    EXPECT_FALSE(meta.QueryDTsWithBounds(QlRect2D(0, 1, 1, 0), hits));
    EXPECT_TRUE(Ids().empty());
}

TEST(QlMetadataTables, EveryRecordHasAText)
{
    for (int id : {11003, 24470, 24471, 24472, 24473, 24474, 24475, 24490, 24491, 24492, 24493, 24494, 29555}) {
        // A new string for each id, so that the text of the id before cannot hide a missing one.
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}
