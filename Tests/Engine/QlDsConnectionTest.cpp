// The connection record: defaults, comparison, the XML form by version,
// file paths relative to a base path, the reader's cases and its failures.
#include "Engine/QlDsConnection.h"
#include "EngineTestXml.h"
#include "Geometry/GeometryTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel;

namespace {

using EngineTest::Lf;
using GeometryTest::LoggedTest;

// Every member, for comparing whole records.
std::string Dump(const QlDsConnection& c)
{
    // The columns are engine type, the four flags read-only, transacted, exclusive and encrypt,
    // then database, driver, server, user, password, alias, auto connect, the pool numbers
    // maximum, minimum and increment, and expand open. Filled() gives
    // "12|1110|db|drv|srv|usr|Secret|al|0|7,1,0|1". The database comes before the server here,
    // unlike in the constructors, which matters when the expected texts below are edited.
    QlString s;
    s.Format("%d|%d%d%d%d|%s|%s|%s|%s|%s|%s|%d|%d,%d,%d|%d", c.m_nEngineType, c.m_bReadOnly, c.m_bTransacted,
             c.m_bExclusive, c.m_bEncrypt, c.m_strDatabase.Cstr(), c.m_strDriver.Cstr(), c.m_strServer.Cstr(),
             c.m_strUser.Cstr(), c.m_strPassword.Cstr(), c.m_strAlias.Cstr(), c.m_bAutoConnect,
             c.m_nPoolMaxConnections, c.m_nPoolMinConnections, c.m_nPoolIncrement, c.m_bExpandOpen);
    return s.Cstr();
}

// A record with every member away from its default.
QlDsConnection Filled()
{
    // After the seven leading values, the first 0 is auto connect and the last one is encrypt,
    // both 1 in a default record.
    QlDsConnection c(12, "srv", "drv", "db", "usr", "Secret", "al", 0, 1, 1, 1, 0);
    // The constructor has no parameter for these two members. The pool minimum and increment stay
    // at 1 and 0.
    c.m_bExpandOpen = 1;
    c.m_nPoolMaxConnections = 7;
    return c;
}

// The closing root tag is left out on purpose: newer versions put one more element before it, so
// each user of this text adds the ending. The options are child elements here. Password and pool
// numbers do not appear.
const char kNewForm[] = "<vqm:DataSource>\r\n"
                        "<vqm:EngineType>12</vqm:EngineType>\r\n"
                        "<vqm:Server>srv</vqm:Server>\r\n"
                        "<vqm:Driver>drv</vqm:Driver>\r\n"
                        "<vqm:Database>db</vqm:Database>\r\n"
                        "<vqm:User>usr</vqm:User>\r\n"
                        "<vqm:Alias>al</vqm:Alias>\r\n"
                        "<vqm:Options>\r\n"
                        "<vqm:ReadOnly>TRUE</vqm:ReadOnly>\r\n"
                        "<vqm:Encrypt>FALSE</vqm:Encrypt>\r\n"
                        "<vqm:Exclusive>TRUE</vqm:Exclusive>\r\n"
                        "<vqm:Transacted>TRUE</vqm:Transacted>\r\n"
                        "</vqm:Options>\r\n"
                        "<vqm:AutoConnection>FALSE</vqm:AutoConnection>\r\n";

// A complete document, closing tag included. It differs from the new form in three places: the
// root is spelled with a small "s", the driver is written as Instance, and the options are
// attributes of one empty element.
const char kOldForm[] = "<vqm:Datasource>\r\n"
                        "<vqm:EngineType>12</vqm:EngineType>\r\n"
                        "<vqm:Server>srv</vqm:Server>\r\n"
                        "<vqm:Instance>drv</vqm:Instance>\r\n"
                        "<vqm:Database>db</vqm:Database>\r\n"
                        "<vqm:User>usr</vqm:User>\r\n"
                        "<vqm:Alias>al</vqm:Alias>\r\n"
                        "<vqm:Options vqm:ReadOnly=\"TRUE\" vqm:Encrypt=\"FALSE\" vqm:Exclusive=\"TRUE\" "
                        "vqm:Transacted=\"TRUE\"/>\r\n"
                        "<vqm:AutoConnection>FALSE</vqm:AutoConnection>\r\n"
                        "</vqm:Datasource>\r\n";

}  // namespace

TEST(QlDsConnection, Constructors)
{
    struct Case {
        const char* what;
        QlDsConnection record;
        const char* dump;
    };
    // One row for each constructor. In the rows "no driver" and "driver" the two numbers after the
    // engine type are transacted and read-only, in that order: 1, 0 gives the flags 0111 and 0, 1
    // gives 1011. Both come out exclusive although no argument says so, while a default record
    // does not.
    const Case cases[] = {
        {"default", QlDsConnection(), "14|0001|||||||1|1,1,0|0"},
        {"all", QlDsConnection(16, "s", "d", "b", "u", "p", "a", 0, 1, 1, 0, 0), "16|1100|b|d|s|u|p|a|0|1,1,0|0"},
        {"no driver", QlDsConnection("s", "b", "u", "p", "a", 12, 1, 0), "12|0111|b||s|u|p|a|1|1,1,0|0"},
        {"driver", QlDsConnection("s", "d", "b", "u", "p", "a", 16, 0, 1), "16|1011|b|d|s|u|p|a|1|1,1,0|0"},
        {"no database", QlDsConnection("s", "u", "p", "a", 5, 1, 1, 0, 0), "5|1100|||s|u|p|a|1|1,1,0|0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dump(c.record), c.dump) << c.what;

    QlDsConnection copy(Filled());
    EXPECT_EQ(Dump(copy), Dump(Filled()));
    QlDsConnection assigned;
    assigned = Filled();
    EXPECT_EQ(Dump(assigned), Dump(Filled()));
    // Assigning a record to itself must keep its texts; an assignment that released its own
    // members first would lose them.
    assigned = assigned;
    EXPECT_EQ(Dump(assigned), Dump(Filled()));
}

// The same store: server, user and driver without case, the password exactly.
TEST(QlDsConnection, Equality)
{
    struct Case {
        const char* what;
        void (*change)(QlDsConnection&);
        bool equal;
    };
    // Each row changes a filled record in one respect. The lambdas capture nothing and so convert
    // to the plain function pointer. Database and engine type do not take part in the comparison:
    // two records for different databases on one server are equal.
    const Case cases[] = {
        {"database", [](QlDsConnection& c) { c.m_strDatabase = "other"; }, true},
        {"engine type", [](QlDsConnection& c) { c.m_nEngineType = 30; }, true},
        {"alias and options", [](QlDsConnection& c) { c.m_strAlias = "x", c.m_bReadOnly = 0, c.m_bExpandOpen = 0; }, true},
        {"user case", [](QlDsConnection& c) { c.m_strUser = "USR"; }, true},
        {"server case", [](QlDsConnection& c) { c.m_strServer = "SRV"; }, true},
        {"driver case", [](QlDsConnection& c) { c.m_strDriver = "Drv"; }, true},
        {"password case", [](QlDsConnection& c) { c.m_strPassword = "secret"; }, false},
        {"password", [](QlDsConnection& c) { c.m_strPassword = "Other"; }, false},
        {"user", [](QlDsConnection& c) { c.m_strUser = "other"; }, false},
        {"server", [](QlDsConnection& c) { c.m_strServer = "other"; }, false},
        {"driver", [](QlDsConnection& c) { c.m_strDriver = "other"; }, false},
    };
    for (const Case& c : cases) {
        QlDsConnection changed = Filled();
        c.change(changed);
        // Compared from both sides, so that equality cannot depend on which record stands on the
        // left.
        EXPECT_EQ(bool(Filled() == changed), c.equal) << c.what;
        EXPECT_EQ(bool(changed == Filled()), c.equal) << c.what;
    }
}

TEST(QlDsConnection, WrittenFormByVersion)
{
    const QlDsConnection record = Filled();
    const std::string newest = std::string(kNewForm) + "</vqm:DataSource>\r\n";
    struct Case {
        int version;
        std::string xml;
    };
    // The limit is 20050303. Versions below it get the old form, that version the new form, and
    // later ones the new form with ExpandOpen. Version 0 is not treated as the oldest: it gives
    // the same text as 20050303.
    const Case cases[] = {
        {0, newest},
        {20050303, newest},
        {20050302, kOldForm},
        {19990101, kOldForm},
        {20050304, std::string(kNewForm) + "<vqm:ExpandOpen>TRUE</vqm:ExpandOpen>\r\n</vqm:DataSource>\r\n"},
    };
    for (const Case& c : cases) {
        const QlString xml = record.ToXML(c.version, "");
        // The markup writes "\n" or "\r\n" between elements.
        EXPECT_EQ(Lf(xml.Cstr()), Lf(c.xml)) << c.version;
        // Neither the value nor an element for it may be written, whatever the version.
        EXPECT_EQ(xml.Find("Secret"), -1) << c.version;
        EXPECT_EQ(xml.Find("Password"), -1) << c.version;

        // Read back into a default record: every written member returns.
        QlDsConnection back;
        // Read with the version it was written for, because the two forms have different roots and
        // a reader for the one refuses the other.
        ASSERT_TRUE(back.FromXML(xml, c.version, ""));
        // The password and the pool maximum are not part of the document, so the fresh record
        // keeps its defaults for them, an empty text and 1.
        QlDsConnection expected = record;
        expected.m_strPassword = "";
        expected.m_nPoolMaxConnections = 1;
        // Version 0 falls under this condition too, which fits: its form has no ExpandOpen.
        if (c.version <= 20050303)
            expected.m_bExpandOpen = 0;
        EXPECT_EQ(Dump(back), Dump(expected)) << c.version;
    }
}

// A file store's path is written relative to the base path's folder and read
// back to the same path; other engine types keep theirs.
TEST(QlDsConnection, FileStorePathsRelativeToTheBasePath)
{
    struct Case {
        QlEngineType type;
        const char *base, *server, *written;
    };
    // The last part of the base is cut off and the path counted from the remaining folder. From
    // "/data/maps/", "/tmp/w.wdb" needs two steps up and becomes "../../tmp/w.wdb". Folder names
    // are compared with case, so "Maps" and "maps" are two folders. Without a common root, as with
    // C: and D:, or with an empty base, the path stays absolute. Types 14, 5 and 30 are treated as
    // file stores; 12 and 16 keep their server text.
    const Case cases[] = {
        {14, "/data/maps/doc.xml", "/data/maps/Sub/Town.kdb", "./Sub/Town.kdb"},
        {14, "/data/maps/doc.xml", "/data/maps/Town.kdb", "./Town.kdb"},
        {5, "/data/maps/doc.xml", "/data/Other/Image.hix", "../Other/Image.hix"},
        {30, "/data/maps/doc.xml", "/tmp/w.wdb", "../../tmp/w.wdb"},
        {14, "/data/Maps/doc.xml", "/data/maps/Town.kdb", "../maps/Town.kdb"},
        {14, "C:\\Docs\\map.xml", "C:/Docs/Data/Town.kdb", "./Data/Town.kdb"},
        {14, "C:\\Docs\\map.xml", "D:/Store/Town.kdb", "D:/Store/Town.kdb"},
        {14, "", "/data/maps/Town.kdb", "/data/maps/Town.kdb"},
        {14, "/data/maps/doc.xml", "", ""},
        {12, "/data/maps/doc.xml", "/data/maps/Sub/Town.kdb", "/data/maps/Sub/Town.kdb"},
        {16, "/data/maps/doc.xml", "../Sub/Town", "../Sub/Town"},
    };
    for (const Case& c : cases) {
        QlDsConnection record;
        record.m_nEngineType = c.type;
        record.m_strServer = c.server;
        const QlString xml = record.ToXML(0, c.base);
        // An empty server is still written, but as one self-closing element, so the expected text
        // depends on the first character.
        const std::string element =
            *c.written ? std::string("<vqm:Server>") + c.written + "</vqm:Server>" : "<vqm:Server/>";
        EXPECT_NE(xml.Find(element.c_str()), -1) << c.server << " from " << c.base << ": " << xml.Cstr();
        QlDsConnection back;
        // The same base has to be given for reading, since the relative path means nothing without
        // it.
        ASSERT_TRUE(back.FromXML(xml, 0, c.base));
        EXPECT_STREQ(back.m_strServer, c.server) << c.server << " from " << c.base;
    }
}

// Stored documents may come with "\" and drive letters.
TEST(QlDsConnection, ReadsPathsOfOtherSystems)
{
    struct Case {
        QlEngineType type;
        const char *base, *written, *server;
    };
    // For file stores "\" becomes "/" and "." and ".." are resolved. Steps beyond the root are
    // dropped: from "C:/Docs/", three steps up still end at "C:/Town.kdb", and from "/data/", four
    // end at "/w.wdb". A bare name counts as lying in the base folder, and a path with a drive
    // letter is kept whatever the base. Type 12 keeps even its backslashes.
    const Case cases[] = {
        {14, "C:\\Docs\\map.xml", ".\\Data\\Town.kdb", "C:/Docs/Data/Town.kdb"},
        {14, "C:\\Docs\\map.xml", "..\\Town.kdb", "C:/Town.kdb"},
        {14, "C:\\Docs\\map.xml", "..\\..\\..\\Town.kdb", "C:/Town.kdb"},
        {14, "/data/maps/doc.xml", "D:\\Store\\Town.kdb", "D:/Store/Town.kdb"},
        {5, "/data/maps/doc.xml", ".\\Sub\\Image.hix", "/data/maps/Sub/Image.hix"},
        {30, "/data/doc.xml", "../../../../w.wdb", "/w.wdb"},
        {14, "/data/maps/doc.xml", "Town.kdb", "/data/maps/Town.kdb"},
        // No folder to resolve against: the path stays as written.
        {14, "", "./Town.kdb", "./Town.kdb"},
        {14, "doc.xml", "Town.kdb", "Town.kdb"},
        {12, "C:\\Docs\\map.xml", ".\\Data\\Town.kdb", ".\\Data\\Town.kdb"},
    };
    for (const Case& c : cases) {
        QlString xml;
        // The engine type stands before the server because the reader passes over a server that
        // comes first; ReadingCases shows this.
        xml.Format("<vqm:DataSource><vqm:EngineType>%d</vqm:EngineType><vqm:Server>%s</vqm:Server>"
                   "</vqm:DataSource>",
                   c.type, c.written);
        QlDsConnection record;
        ASSERT_TRUE(record.FromXML(xml, 0, c.base));
        EXPECT_STREQ(record.m_strServer, c.server) << c.written << " from " << c.base;
    }

    // A server set before and absent from the document is resolved too.
    QlDsConnection record;
    // The path is resolved on the member after reading, whether or not the document supplied it.
    // Here the type comes from the document and the server from the caller, and "./Town.kdb"
    // becomes "/data/Town.kdb".
    record.m_strServer = "./Town.kdb";
    ASSERT_TRUE(record.FromXML("<vqm:DataSource><vqm:EngineType>14</vqm:EngineType></vqm:DataSource>", 0,
                               "/data/doc.xml"));
    EXPECT_STREQ(record.m_strServer, "/data/Town.kdb");
}

TEST(QlDsConnection, ReadingCases)
{
    struct Case {
        const char* what;
        int version;
        const char* xml;
        const char* dump;  // read into Filled()
    };
    // Parts of a dump that match Filled() are values the document left alone. The reader looks for
    // the elements in a fixed order and only moves forward, so one that comes too early is passed
    // over without an error: in the second case the user stands before the server and stays "usr".
    // In the flags case, "1" and "yes" count as false, "true" and "tRuE" as true, which gives
    // 0101. A missing option keeps its flag in the new form, while a missing attribute sets it to
    // 0 in the old one.
    const Case cases[] = {
        {"server before the engine type is lost", 0,
         "<vqm:DataSource><vqm:Server>x</vqm:Server><vqm:EngineType>16</vqm:EngineType></vqm:DataSource>",
         "16|1110|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
        {"an element before the last one read is skipped", 0,
         "<vqm:DataSource><vqm:EngineType>12</vqm:EngineType><vqm:User>u</vqm:User><vqm:Server>s</vqm:Server>"
         "<vqm:Alias>a</vqm:Alias></vqm:DataSource>",
         "12|1110|db|drv|s|usr|Secret|a|0|7,1,0|1"},
        {"flags true only for True in any case", 0,
         "<vqm:DataSource><vqm:EngineType>12</vqm:EngineType><vqm:Options><vqm:ReadOnly>1</vqm:ReadOnly>"
         "<vqm:Encrypt>true</vqm:Encrypt><vqm:Exclusive>yes</vqm:Exclusive><vqm:Transacted>tRuE</vqm:Transacted>"
         "</vqm:Options></vqm:DataSource>",
         "12|0101|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
        {"new form: a missing option keeps its flag", 0,
         "<vqm:DataSource><vqm:EngineType>12</vqm:EngineType><vqm:Options><vqm:Encrypt>TRUE</vqm:Encrypt>"
         "</vqm:Options></vqm:DataSource>",
         "12|1111|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
        {"old form: a missing attribute clears its flag", 20050302,
         "<vqm:Datasource><vqm:EngineType>12</vqm:EngineType><vqm:Options vqm:Encrypt=\"TRUE\" "
         "vqm:Exclusive=\"TRUE\"/></vqm:Datasource>",
         "12|0011|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
        {"old form reads the instance, not the driver", 20050302,
         "<vqm:Datasource><vqm:EngineType>12</vqm:EngineType><vqm:Driver>d</vqm:Driver>"
         "<vqm:Instance>i</vqm:Instance></vqm:Datasource>",
         "12|1110|db|i|srv|usr|Secret|al|0|7,1,0|1"},
        {"a password element is read", 0,
         "<vqm:DataSource><vqm:EngineType>12</vqm:EngineType><vqm:User>u</vqm:User>"
         "<vqm:Password>Stored &amp; kept</vqm:Password></vqm:DataSource>",
         "12|1110|db|drv|srv|u|Stored & kept|al|0|7,1,0|1"},
        {"auto connection in the options and at the root", 0,
         "<vqm:DataSource><vqm:EngineType>12</vqm:EngineType><vqm:Options>"
         "<vqm:AutoConnection>TRUE</vqm:AutoConnection></vqm:Options></vqm:DataSource>",
         "12|1110|db|drv|srv|usr|Secret|al|1|7,1,0|1"},
        {"expand open is read at every version", 20050302,
         "<vqm:Datasource><vqm:EngineType>12</vqm:EngineType><vqm:AutoConnection>True</vqm:AutoConnection>"
         "<vqm:ExpandOpen>FALSE</vqm:ExpandOpen></vqm:Datasource>",
         "12|1110|db|drv|srv|usr|Secret|al|1|7,1,0|0"},
        {"engine type read as atoi reads it", 0,
         "<vqm:DataSource><vqm:EngineType> -5xyz</vqm:EngineType></vqm:DataSource>",
         "-5|1110|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
        {"a text engine type reads as 0", 0,
         "<vqm:DataSource><vqm:EngineType>abc</vqm:EngineType></vqm:DataSource>",
         "0|1110|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
        {"the largest engine type", 0,
         "<vqm:DataSource><vqm:EngineType>2147483647</vqm:EngineType></vqm:DataSource>",
         "2147483647|1110|db|drv|srv|usr|Secret|al|0|7,1,0|1"},
    };
    for (const Case& c : cases) {
        // A fresh filled record for each case, so that nothing read earlier can show up in a later
        // dump.
        QlDsConnection record = Filled();
        ASSERT_TRUE(record.FromXML(c.xml, c.version, "")) << c.what;
        EXPECT_EQ(Dump(record), c.dump) << c.what;
    }

    // Written and read back, a record keeps the password it held.
    QlDsConnection record = Filled();
    // The document carries no password, and a missing element leaves the member as it was. A
    // caller can therefore read a stored document into a record without losing the password.
    ASSERT_TRUE(record.FromXML(Filled().ToXML(0, ""), 0, ""));
    EXPECT_STREQ(record.m_strPassword, "Secret");
}

using QlDsConnectionLog = LoggedTest;

// The failures leave the record untouched and name neither the document nor
// the password.
TEST_F(QlDsConnectionLog, FailuresLeaveTheRecord)
{
    // One hundred thousand elements opened and none closed. Reading must end in an ordinary
    // failure and not exhaust the stack.
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    struct Case {
        const char* what;
        int version;
        std::string xml;
        int id;
    };
    // Only the empty text has an identifier of its own, 24467; every other failure gives 24468.
    // The engine type 2147483648 is one above the largest value that ReadingCases accepts. Two of
    // the documents contain the word "Secret" so that the search through the log at the end has
    // something to find.
    const Case cases[] = {
        {"empty", 0, "", 24467},
        {"old root for the new form", 0, kOldForm, 24468},
        {"new root for the old form", 20050302, std::string(kNewForm) + "</vqm:DataSource>", 24468},
        {"root without the prefix", 0, "<DataSource><vqm:EngineType>12</vqm:EngineType></DataSource>", 24468},
        {"no engine type", 0, "<vqm:DataSource><vqm:Server>Secret</vqm:Server></vqm:DataSource>", 24468},
        {"engine type beyond 32 bits", 0,
         "<vqm:DataSource><vqm:EngineType>2147483648</vqm:EngineType></vqm:DataSource>", 24468},
        {"engine type far below", 0,
         "<vqm:DataSource><vqm:EngineType>-99999999999999999999999</vqm:EngineType></vqm:DataSource>", 24468},
        {"not XML", 0, "Secret", 24468},
        {"deep nesting", 0, nested, 24468},
    };
    for (const Case& c : cases) {
        QlDsConnection record = Filled();
        EXPECT_FALSE(record.FromXML(c.xml.c_str(), c.version, "/data/doc.xml")) << c.what;
        // The whole record is compared, so a reader that had already stored some members before it
        // failed would be noticed.
        EXPECT_EQ(Dump(record), Dump(Filled())) << c.what;
        const std::vector<QlLogItem> records = Records();  // the newest first
        ASSERT_FALSE(records.empty()) << c.what;
        // The log is read anew for each case and its front record is the latest, so the identifier
        // belongs to the failure just caused.
        EXPECT_EQ(records.front().m_nResID, c.id) << c.what;
        EXPECT_EQ(records.front().m_level, QlLogFile::LogError) << c.what;
    }
    // The word is both the password of the filled record and the content of some documents, so one
    // search covers both. It runs over the records of all the cases.
    for (const QlLogItem& item : Records())
        EXPECT_EQ(item.m_strDescription.Find("Secret"), -1);
}

TEST(QlDsConnection, LargeTextsRoundTrip)
{
    QlDsConnection record = Filled();
    // 1 << 20 is 1,048,576 letters, followed by the five characters that have a meaning in XML.
    // They have to be escaped in writing and restored in reading, at the very end of a long text.
    record.m_strUser = QlString(std::string(1 << 20, 'u') + "<&>\"'");
    // Blanks at both ends, two in a row and a tab: a reader that trimmed or merged white space
    // would change this alias.
    record.m_strAlias = "  blanks  and\ttabs ";
    const QlString xml = record.ToXML(0, "");
    QlDsConnection back;
    ASSERT_TRUE(back.FromXML(xml, 0, ""));
    // Compared with the operator and not as C strings, so that a failure does not print a million
    // characters.
    EXPECT_TRUE(back.m_strUser == record.m_strUser);
    EXPECT_STREQ(back.m_strAlias, record.m_strAlias);
}
