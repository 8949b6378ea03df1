/*
 * Checks how XML configuration becomes typed registry entries (plain values, objects, sequences,
 * object sequences, nested registries and external files) and how these are looked up, copied and
 * saved again. LoadDoc reads from memory and LoadFile or a constructor path from disk, while Dump
 * turns a whole registry into text so that two can be compared. Two further readers, for the text
 * catalogue and the font map, build their keys by rules of their own. The last test uses the
 * process-wide root and therefore needs the shipped configuration files.
 */
#include "RegistryFixture/TestRegistry.h"

#include "Base/QlDefine.h"
#include "Base/QlFile.h"
#include "Base/QlToolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qel;
using QlTest::TestRegistry;

namespace {

// Has one entry of every kind under test. The type attribute appears in mixed case, and an entry
// without one is a plain value. The second "plain" and "Style" stand at the end on purpose, to
// show what a repeated name does.
const char* kAllTypes =
    "<?xml version=\"1.0\"?><Conf>\r\n"
    "<plain>text &amp; more</plain>\r\n"
    "<cdata type=\"VALUE\"><![CDATA[a<b]]></cdata>\r\n"
    "<empty/>\r\n"
    "<Style type=\"Object\"><colour>red</colour><width>2</width></Style>\r\n"
    "<Fonts type=\"sequence\"><a>x</a><b>y</b></Fonts>\r\n"
    "<Layers type=\"objectsequence\"><Layer><name>roads</name></Layer><Layer><name>rivers</name><z>1</z></Layer></Layers>\r\n"
    "<Nested type=\"subreg\"><inner>1</inner><Deep type=\"subreg\"><leaf>2</leaf></Deep>"
    "<List type=\"sequence\"><i>p</i></List></Nested>\r\n"
    "<Proj type=\"external\">Resource\\prj.xml</Proj>\r\n"
    "<plain>replaced</plain>\r\n"
    "<Style type=\"object\"><colour>blue</colour></Style>\r\n"
    "</Conf>";

std::string TempFolder()
{
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. The caller removes the folder.
    char pattern[] = "/tmp/qlregXXXXXX";
    return std::string(mkdtemp(pattern)) + "/";
}

}  // namespace

TEST(QlRegistryTest, ReadsEveryEntryType)
{
    TestRegistry r;
    r.LoadDoc(kAllTypes);
    EXPECT_EQ(r.Name(), "Conf");
    // The declaration in the text names no encoding, so this is the default.
    EXPECT_EQ(r.Encoding(), "GB2312");
    EXPECT_EQ(r["plain"], "replaced");  // a later entry replaces an earlier one
    EXPECT_EQ(r["cdata"], "a<b");
    // Preset to "x" so that an entry found empty can be told from a variable that was never
    // written.
    QlString v = "x";
    EXPECT_TRUE(r.Lookup("empty", v));
    EXPECT_EQ(v, "");
    // The later Style replaces the earlier one as a whole; the two are not merged, so width is
    // gone.
    EXPECT_EQ(QlTest::DumpObject(r.Obj("Style")), "{colour=blue;}");
    const QlArray<QlString>& fonts = r.Seq("Fonts");
    ASSERT_EQ(fonts.GetSize(), 2);
    EXPECT_EQ(fonts[0], "x");
    EXPECT_EQ(fonts[1], "y");
    const QlArray<QlHash<QlString>>& layers = r.ObjSeq("Layers");
    ASSERT_EQ(layers.GetSize(), 2);
    EXPECT_EQ(QlTest::DumpObject(layers[1]), "{name=rivers;z=1;}");
    const QlRegistry& nested = r.SubReg("Nested");
    EXPECT_EQ(nested.Name(), "Nested");
    EXPECT_EQ(nested["inner"], "1");
    EXPECT_EQ(nested.SubReg("Deep")["leaf"], "2");
    EXPECT_EQ(nested.Seq("List").GetSize(), 1);
    // External paths: relative to the configuration folder, forward slashes.
    EXPECT_EQ(r.GetSubFileName("Proj"), QlFile::GetAbsolutePath(QlRegistry::XmlPath(), "Resource/prj.xml"));
    EXPECT_EQ(r.GetSubFileName("Proj").Find('\\'), -1);
}

TEST(QlRegistryTest, MissingEntriesGiveSharedEmptyObjects)
{
    TestRegistry r;
    r.LoadDoc("<Conf><a>1</a></Conf>");
    EXPECT_EQ(r.Obj("none").GetCount(), 0);
    // Different missing names give the same object, so a failed lookup returns a valid reference,
    // and its address says nothing about the name asked for.
    EXPECT_EQ(&r.Obj("none"), &r.Obj("other"));
    EXPECT_EQ(r.Seq("a").GetSize(), 0);  // a value is no sequence
    EXPECT_EQ(r.ObjSeq("none").GetSize(), 0);
    EXPECT_EQ(r.SubReg("none").GetCount(), 0);
    EXPECT_EQ(r.GetSubFileName("none"), "");
    EXPECT_EQ(&r.SubFile("none"), &r.SubFile("none"));
    EXPECT_EQ(r.SubFile("none").GetCount(), 0);

    // A text that does not parse leaves the registry empty and without a name, even though its
    // first entry was complete.
    TestRegistry bad;
    bad.LoadDoc("<Conf><a>1</a>");  // does not parse
    EXPECT_EQ(bad.Name(), "");
    EXPECT_EQ(bad.GetCount(), 0);
    EXPECT_FALSE(bad.Save());  // no file path
}

TEST(QlRegistryTest, SaveRereadsToEqualTables)
{
    const std::string dir = TempFolder();
    const std::string path = dir + "conf.xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the registry opens it.
    std::ofstream(path) << kAllTypes;
    TestRegistry first(path.c_str());
    ASSERT_EQ(first.Name(), "Conf");
    ASSERT_TRUE(first.Save());
    TestRegistry second(path.c_str());
    // The tables are compared, not the file text, because saving changes the form: the items a and
    // b of Fonts, for example, are both written as Font.
    EXPECT_EQ(second.Dump(), first.Dump());

    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Position 0 means that the file starts with the standard header, directly followed by the
    // root element.
    EXPECT_EQ(text.find(QlToolkit::GetXmlFileHeader().Cstr() + std::string("<Conf>\r\n")), 0u);
    EXPECT_NE(text.find("<Font>x</Font>"), std::string::npos);  // items named without the trailing s
    EXPECT_NE(text.find("<Proj type=\"external\">Resource/prj.xml</Proj>"), std::string::npos);
    EXPECT_NE(text.find("type=\"ObjectSequence\""), std::string::npos);
    EXPECT_NE(text.find("<Layer type=\"object\">"), std::string::npos);
    EXPECT_NE(text.find("<empty/>"), std::string::npos);
    // Values come first, object sequences last.
    EXPECT_LT(text.find("<plain>"), text.find("<Nested"));
    EXPECT_LT(text.find("<Style"), text.find("<Layers"));

    TestRegistry unwritable;
    std::ofstream(dir + "x.xml") << "<R/>";
    unwritable.LoadFile((dir + "x.xml").c_str());
    EXPECT_EQ(unwritable.Name(), "R");
    chmod((dir + "x.xml").c_str(), 0);
    std::remove((dir + "x.xml").c_str());
    // Opening a folder for writing fails for every user, whereas permission bits alone would not
    // stop root.
    mkdir((dir + "x.xml").c_str(), 0700);  // a folder where the file was
    EXPECT_FALSE(unwritable.Save());
    // rmdir accepts only an empty folder, so the contents are removed before the folder itself.
    rmdir((dir + "x.xml").c_str());
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(QlRegistryTest, CopiesAreDeep)
{
    // Allocated on the heap so that it can be destroyed before the copies are read.
    TestRegistry* original = new TestRegistry;
    original->LoadDoc(kAllTypes);
    const std::string before = original->Dump();
    TestRegistry copy(*original);
    TestRegistry assigned;
    // The target already owns entries, including a Style of the same name; the equal dump below
    // shows that assignment discards them all.
    assigned.LoadDoc("<Other><Style type=\"object\"><k>v</k></Style></Other>");
    assigned = copy;
    delete original;  // the copies own their entries: nothing is freed twice
    EXPECT_EQ(copy.Dump(), before);
    EXPECT_EQ(assigned.Dump(), before);
    EXPECT_EQ(assigned.SubReg("Nested").SubReg("Deep")["leaf"], "2");
}

TEST(QlRegistryTest, CatalogueSections)
{
    QlTest::TestResource r;
    // Each res gets the section's beginid plus its place among the res elements; note uses up no
    // number, and tag names match in any case. The first section fills 11000 to 11002, and the
    // later one then overwrites "three" at 11002.
    r.LoadDoc("<Res><Section beginid=\"11000\"><res>one</res><note>skip</note>"
              "<RES><![CDATA[two <b>]]></RES><res>three</res></Section>"
              "<other><res>ignored</res></other>"
              "<section beginid=\"11002\"><res>later</res></section>"
              "<section><res>zero</res></section></Res>");
    EXPECT_EQ(r["11000"], "one");
    EXPECT_EQ(r["11001"], "two <b>");
    EXPECT_EQ(r["11002"], "later");  // the later section wins
    EXPECT_EQ(r["11003"], "");
    EXPECT_EQ(r["0"], "zero");  // no beginid counts from 0
    // The four entries are 11000, 11001, 11002 and 0. Asking for 11003 above added nothing.
    EXPECT_EQ(r.GetCount(), 4);
    EXPECT_EQ(r.Name(), "");
}

TEST(QlRegistryTest, EpsFontMap)
{
    QlTest::TestEpsFont r;
    // Within an F, tml:Qel supplies the key and a tml:EPS after it the value. The second F has
    // them in reverse order, so its key stays empty, and the third has no key and adds no entry.
    r.LoadDoc("<Fonts><F><tml:Qel>Arial</tml:Qel><tml:EPS>Helvetica</tml:EPS></F>"
              "<F><tml:EPS>Times-Roman</tml:EPS><tml:Qel>Times</tml:Qel></F>"
              "<F><tml:EPS>Orphan</tml:EPS></F></Fonts>");
    EXPECT_EQ(r["Arial"], "Helvetica");
    QlString v = "x";
    EXPECT_TRUE(r.Lookup("Times", v));
    EXPECT_EQ(v, "");  // its tml:EPS stands before tml:Qel
    EXPECT_EQ(r.GetCount(), 2);
}

// The shipped configuration beside the library.
TEST(QlRegistryRootTest, ShippedConfiguration)
{
    QlRegistry& root = QlRegistry::Root();
    EXPECT_EQ(&root, &QlRegistry::Root());
    EXPECT_EQ(root.Name(), "Qel");
    EXPECT_EQ(qldpi(), 96);
    EXPECT_NE(root.Obj("LogSetting")["LogEnabled"], "");
    QlRegistry& res = root.SubFile("resource");
    EXPECT_EQ(&res, &root.SubFile("resource"));  // read once and kept
    EXPECT_EQ(root.SubFile("RESOURCE").GetCount(), 0);  // names are compared exactly
    // The class of a sub-file depends on its entry: "resource" gives the catalogue reader and
    // "EPSFont" the font map reader, each with its own way of building keys.
    EXPECT_NE(dynamic_cast<QlRegistryResource*>(&res), nullptr);
    EXPECT_NE(dynamic_cast<QlRegistryEpsFont*>(&root.SubFile("EPSFont")), nullptr);
    EXPECT_EQ(root.SubFile("EPSFont")["Arial"], "Helvetica");
    EXPECT_NE(root.GetSubFileName("resource").Find("Resource/QlResource.xml"), -1);

    QlString text;
    EXPECT_FALSE(text.LoadString(29801));  // found: false
    EXPECT_EQ(text, "Wildcard pattern too complex.");
    EXPECT_TRUE(text.LoadResString(1));  // no text: true, empty, charset 1
    EXPECT_EQ(text, "");
    EXPECT_EQ(text.GetCharset(), 1);
    // Given a number, Format takes its pattern from the catalogue. This text has no placeholder,
    // so the 5 leaves no trace.
    text.Format(29801u, 5);
    EXPECT_EQ(text, "Wildcard pattern too complex.");
    text = "old";
    // A number without text empties the string instead of keeping the old content.
    text.Format(1u);
    EXPECT_EQ(text, "");
}
