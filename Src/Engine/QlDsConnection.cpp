/*
 * Holds the connection settings of a data source, compares them, and converts them to and from
 * XML. ToXML and FromXML mirror each other: both pass the version through XmlForm::Version, choose
 * the old or new element names from the result, and treat the server of a file-based engine as a
 * path relative to the base path's folder. A change to an element name or to its place has to be
 * made in both. The password is the exception, as it is read but not written. FromXML settles the
 * engine type first, because the handling of the server depends on it.
 */
#include "QlDsConnection.h"

#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "QlXmlForm.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Qel {

namespace {

using XmlForm::Flag;
using XmlForm::kNewestVersion;
using XmlForm::ReadChild;
using XmlForm::ReadFlag;

const int kMsgEmptyXml = 24467;
const int kMsgNotAConnection = 24468;

// The engine types whose server is the path of the store's file.
bool IsFileStore(QlEngineType type)
{
    // ToXML and FromXML both ask this, so a type added here has its path made relative on writing
    // and resolved on reading. Other engines keep the server text unchanged.
    return type == QlEngineTypes::KdbPlus || type == QlEngineTypes::HixFile || type == QlEngineTypes::Wdb;
}

// A decimal number as atoi reads it (leading blanks, a sign, digits up to the
// first other character); false when it does not fit 32 bits.
bool ReadEngineType(const std::string& text, QlEngineType& type)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // The range test catches values that fit 64 bits but not 32, such as 5000000000; ERANGE
    // catches those too long even for 64. Text without digits gives 0 and passes.
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    type = static_cast<QlEngineType>(value);
    return true;
}

// The flag keeps its value when the element is missing, unlike the attribute form in FromXML.
void ReadChildFlag(QlMarkup& markup, const char* name, unsigned char& flag)
{
    if (markup.FindChildElem(name))
        flag = ReadFlag(QlString(markup.GetChildData()));
}

}  // namespace

QlDsConnection::QlDsConnection()
    : m_nEngineType(QlEngineTypes::KdbPlus), m_bReadOnly(0), m_bTransacted(0), m_bExclusive(0), m_bEncrypt(1),
      m_bAutoConnect(1), m_nPoolMaxConnections(1), m_nPoolMinConnections(1), m_nPoolIncrement(0), m_bExpandOpen(0)
{
}

// The shorter constructors delegate to this one. The pool sizes and the expand-open flag are not
// parameters, so they start at the same values as in the default constructor and are set on the
// members afterwards.
QlDsConnection::QlDsConnection(QlEngineType engineType, const QlString& server, const QlString& driver,
                               const QlString& database, const QlString& user, const QlString& password,
                               const QlString& alias, unsigned char encrypt, unsigned char transacted,
                               unsigned char readOnly, unsigned char exclusive, unsigned char autoConnect)
    : m_nEngineType(engineType), m_bReadOnly(readOnly), m_bTransacted(transacted), m_bExclusive(exclusive),
      m_bEncrypt(encrypt), m_strDatabase(database), m_strDriver(driver), m_strServer(server), m_strUser(user),
      m_strPassword(password), m_strAlias(alias), m_bAutoConnect(autoConnect), m_nPoolMaxConnections(1),
      m_nPoolMinConnections(1), m_nPoolIncrement(0), m_bExpandOpen(0)
{
}

// The number of leading strings selects the overload and changes their meaning: with five the
// second is the database, with six it is the driver, with four it is the user. In the delegated
// call the 1 after the alias is encrypt, and the last two are exclusive and autoConnect.
QlDsConnection::QlDsConnection(const QlString& server, const QlString& database, const QlString& user,
                               const QlString& password, const QlString& alias, QlEngineType engineType,
                               unsigned char transacted, unsigned char readOnly)
    : QlDsConnection(engineType, server, QlString(), database, user, password, alias, 1, transacted, readOnly, 1, 1)
{
}

QlDsConnection::QlDsConnection(const QlString& server, const QlString& driver, const QlString& database,
                               const QlString& user, const QlString& password, const QlString& alias,
                               QlEngineType engineType, unsigned char transacted, unsigned char readOnly)
    : QlDsConnection(engineType, server, driver, database, user, password, alias, 1, transacted, readOnly, 1, 1)
{
}

// Here encrypt comes before exclusive but after transacted and readOnly, while the delegated
// constructor takes encrypt first. All four are unsigned char, so the compiler would not notice a
// swap.
QlDsConnection::QlDsConnection(const QlString& server, const QlString& user, const QlString& password,
                               const QlString& alias, QlEngineType engineType, unsigned char transacted,
                               unsigned char readOnly, unsigned char encrypt, unsigned char exclusive)
    : QlDsConnection(engineType, server, QlString(), QlString(), user, password, alias, encrypt, transacted,
                     readOnly, exclusive, 1)
{
}

QlDsConnection::QlDsConnection(const QlDsConnection& other) = default;

// Members are copied one by one, so a new member must be added here too; the defaulted copy
// constructor picks it up by itself.
void QlDsConnection::operator=(const QlDsConnection& other)
{
    if (this == &other)
        return;
    m_nEngineType = other.m_nEngineType;
    m_bReadOnly = other.m_bReadOnly;
    m_bTransacted = other.m_bTransacted;
    m_bExclusive = other.m_bExclusive;
    m_bEncrypt = other.m_bEncrypt;
    m_strDatabase = other.m_strDatabase;
    m_strDriver = other.m_strDriver;
    m_strServer = other.m_strServer;
    m_strUser = other.m_strUser;
    m_strPassword = other.m_strPassword;
    m_strAlias = other.m_strAlias;
    m_bAutoConnect = other.m_bAutoConnect;
    m_nPoolMaxConnections = other.m_nPoolMaxConnections;
    m_nPoolMinConnections = other.m_nPoolMinConnections;
    m_nPoolIncrement = other.m_nPoolIncrement;
    m_bExpandOpen = other.m_bExpandOpen;
}

unsigned char QlDsConnection::operator==(const QlDsConnection& other) const
{
    // Two passwords that differ in case open different stores: a data source
    // opened with one must not be handed to a caller of the other.
    return m_strServer.CompareNoCase(other.m_strServer) == 0 && m_strUser.CompareNoCase(other.m_strUser) == 0 &&
           m_strPassword == other.m_strPassword && m_strDriver.CompareNoCase(other.m_strDriver) == 0;
}

QlString QlDsConnection::ToXML(int version, QlString basePath) const
{
    version = XmlForm::Version(version);
    const bool newForm = version >= kNewestVersion;

    // A path without a folder has nothing to write relatively.
    QlString server = m_strServer;
    // Only the folder part is made relative, and the file name is then appended directly, with no
    // separator added here. The base path is a document's path, so its own folder is the starting
    // point.
    const QlString serverDir = QlFile::GetDir(server);
    if (IsFileStore(m_nEngineType) && !basePath.IsEmpty() && !serverDir.IsEmpty())
        server = QlFile::GetRelativePath(QlFile::GetDir(basePath), serverDir) + QlFile::GetName(server);

    QlString engineType;
    engineType.Format("%d", static_cast<int>(m_nEngineType));

    QlMarkup markup;
    markup.AddElem(newForm ? "vqm:DataSource" : "vqm:Datasource");
    markup.AddChildElem("vqm:EngineType", engineType);
    markup.AddChildElem("vqm:Server", server);
    markup.AddChildElem(newForm ? "vqm:Driver" : "vqm:Instance", m_strDriver);
    markup.AddChildElem("vqm:Database", m_strDatabase);
    markup.AddChildElem("vqm:User", m_strUser);
    markup.AddChildElem("vqm:Alias", m_strAlias);
    // Added just before the branch so that it is the current child: IntoElem steps into it in the
    // new form, and AddChildAttrib puts the attributes on it in the old one.
    markup.AddChildElem("vqm:Options");
    if (newForm) {
        markup.IntoElem();
        markup.AddChildElem("vqm:ReadOnly", Flag(m_bReadOnly));
        markup.AddChildElem("vqm:Encrypt", Flag(m_bEncrypt));
        markup.AddChildElem("vqm:Exclusive", Flag(m_bExclusive));
        markup.AddChildElem("vqm:Transacted", Flag(m_bTransacted));
        // Steps back to the root, so that the elements that follow become its children and not
        // children of the options.
        markup.OutOfElem();
    } else {
        markup.AddChildAttrib("vqm:ReadOnly", Flag(m_bReadOnly));
        markup.AddChildAttrib("vqm:Encrypt", Flag(m_bEncrypt));
        markup.AddChildAttrib("vqm:Exclusive", Flag(m_bExclusive));
        markup.AddChildAttrib("vqm:Transacted", Flag(m_bTransacted));
    }
    markup.AddChildElem("vqm:AutoConnection", Flag(m_bAutoConnect));
    // Strictly above: 20050303 gets the new form without this element, 20050304 gets it.
    if (version > kNewestVersion)
        markup.AddChildElem("vqm:ExpandOpen", Flag(m_bExpandOpen));
    return QlString(markup.GetDoc());
}

unsigned char QlDsConnection::FromXML(const QlString& xml, int version, QlString basePath)
{
    // The records name the failure only: the document may hold a password.
    if (xml.IsEmpty()) {
        QL_LOG(LogError, kMsgEmptyXml);
        return 0;
    }
    version = XmlForm::Version(version);
    const bool newForm = version >= kNewestVersion;

    QlMarkup markup(xml.Cstr());
    // The type is parsed into a local and stored only once root, element and number have all
    // passed, which keeps the record untouched on failure. The tests run left to right, each
    // relying on the position the one before it found.
    QlEngineType engineType = 0;
    if (!markup.FindElem(newForm ? "vqm:DataSource" : "vqm:Datasource") || !markup.FindChildElem("vqm:EngineType") ||
        !ReadEngineType(markup.GetChildData(), engineType)) {
        QL_LOG(LogError, kMsgNotAConnection);
        return 0;
    }
    // From here on nothing fails. Reading into a record already in use merges the document into
    // it, since absent elements keep their earlier values.
    m_nEngineType = engineType;

    ReadChild(markup, "vqm:Server", m_strServer);
    // A relative path is resolved against the folder of the base path; with
    // no folder to resolve against, or no path at all, the server stays as
    // it is.
    const QlString baseDir = QlFile::GetDir(basePath);
    // Tests the type just read, not the one the record held before. A server kept because its
    // element was missing is resolved as well.
    if (IsFileStore(m_nEngineType) && !baseDir.IsEmpty() && !m_strServer.IsEmpty())
        m_strServer = QlFile::GetAbsolutePath(baseDir, m_strServer);

    ReadChild(markup, newForm ? "vqm:Driver" : "vqm:Instance", m_strDriver);
    ReadChild(markup, "vqm:Database", m_strDatabase);
    ReadChild(markup, "vqm:User", m_strUser);
    // ToXML writes no such element, so after a round trip through a fresh record the password is
    // empty and the caller has to supply it.
    ReadChild(markup, "vqm:Password", m_strPassword);
    ReadChild(markup, "vqm:Alias", m_strAlias);

    if (markup.FindChildElem("vqm:Options")) {
        if (newForm) {
            markup.IntoElem();
            ReadChildFlag(markup, "vqm:ReadOnly", m_bReadOnly);
            ReadChildFlag(markup, "vqm:Encrypt", m_bEncrypt);
            ReadChildFlag(markup, "vqm:Exclusive", m_bExclusive);
            ReadChildFlag(markup, "vqm:Transacted", m_bTransacted);
            ReadChildFlag(markup, "vqm:AutoConnection", m_bAutoConnect);
            // Leaves the options again, so that the searches below run among the root's children.
            markup.OutOfElem();
        } else {
            // A missing attribute reads as an empty text: the flag clears.
            m_bReadOnly = ReadFlag(QlString(markup.GetChildAttrib("vqm:ReadOnly")));
            m_bEncrypt = ReadFlag(QlString(markup.GetChildAttrib("vqm:Encrypt")));
            m_bExclusive = ReadFlag(QlString(markup.GetChildAttrib("vqm:Exclusive")));
            m_bTransacted = ReadFlag(QlString(markup.GetChildAttrib("vqm:Transacted")));
        }
    }
    // ToXML writes this element under the root. The new form also accepts it inside the options,
    // and where both exist the root's value wins because it is read last.
    ReadChildFlag(markup, "vqm:AutoConnection", m_bAutoConnect);
    // Read whatever the version, although ToXML writes it only above 20050303; when it is absent
    // the member stays as it was.
    ReadChildFlag(markup, "vqm:ExpandOpen", m_bExpandOpen);
    return 1;
}

}  // namespace Qel
