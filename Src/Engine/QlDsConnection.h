// QlDsConnection: where a data source's store is and how to open it.
//
// The application fills the record before it calls the data source's Create
// or Open; providers read it. Its XML form (ToXML, FromXML) is what
// applications store and what query definitions embed for linked data
// sources. Versions are dates written yyyymmdd, 0 standing for 20050303:
//
//   20050303 and later  root "vqm:DataSource", "vqm:Driver", the options as
//                       child elements of "vqm:Options"
//   below 20050303      root "vqm:Datasource", "vqm:Instance", the options as
//                       attributes of "vqm:Options"
//   above 20050303      also "vqm:ExpandOpen"
//
// The written form never carries the password; the reader still takes a
// "vqm:Password" element, which stored documents may hold. For the
// file-based engine types (5, 14, 30) the server is a file path, written
// relative to the folder of a base path (the document's own path).
#pragma once

#include "Base/QlString.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlDsConnection {
public:
    // Every member at its default: engine type 14, "Encrypt" and
    // "AutoConnection" set, pool sizes 1, 1, 0.
    QlDsConnection();
    QlDsConnection(QlEngineType engineType, const QlString& server, const QlString& driver,
                   const QlString& database, const QlString& user, const QlString& password,
                   const QlString& alias, unsigned char encrypt, unsigned char transacted,
                   unsigned char readOnly, unsigned char exclusive, unsigned char autoConnect);
    // No driver; encrypt, exclusive and autoConnect set.
    QlDsConnection(const QlString& server, const QlString& database, const QlString& user,
                   const QlString& password, const QlString& alias, QlEngineType engineType,
                   unsigned char transacted, unsigned char readOnly);
    // Encrypt, exclusive and autoConnect set.
    QlDsConnection(const QlString& server, const QlString& driver, const QlString& database,
                   const QlString& user, const QlString& password, const QlString& alias,
                   QlEngineType engineType, unsigned char transacted, unsigned char readOnly);
    // No driver and no database; autoConnect set.
    QlDsConnection(const QlString& server, const QlString& user, const QlString& password,
                   const QlString& alias, QlEngineType engineType, unsigned char transacted,
                   unsigned char readOnly, unsigned char encrypt, unsigned char exclusive);
    QlDsConnection(const QlDsConnection& other);
    void operator=(const QlDsConnection& other);

    // The same store: server, user and driver equal without case, the
    // password exactly. Providers reuse an open linked data source on it.
    unsigned char operator==(const QlDsConnection& other) const;

    QlString ToXML(int version, QlString basePath) const;
    // False, the record untouched, for an empty text (24467), a document
    // without the version's root or without a 32-bit "vqm:EngineType"
    // (24468). Elements are read in the writer's order; one that is missing
    // leaves its member as it was.
    unsigned char FromXML(const QlString& xml, int version, QlString basePath);

    // The provider that serves the store.
    QlEngineType m_nEngineType;
    unsigned char m_bReadOnly;
    unsigned char m_bTransacted;
    unsigned char m_bExclusive;
    // Protect the store the provider creates (the file database sets a
    // password on its database).
    unsigned char m_bEncrypt;
    QlString m_strDatabase;
    // The driver or instance (the ODBC driver of the ODBC providers).
    QlString m_strDriver;
    // Server or service; the store's file for the engine types 5, 14, 30.
    QlString m_strServer;
    QlString m_strUser;
    // Never written into the XML form nor into a log record.
    QlString m_strPassword;
    QlString m_strAlias;
    unsigned char m_bAutoConnect;
    // The Oracle provider's connection pool; no XML form.
    int32_t m_nPoolMaxConnections;
    int32_t m_nPoolMinConnections;
    int32_t m_nPoolIncrement;
    // The database providers also open the tables the system did not register.
    unsigned char m_bExpandOpen;
};

}  // namespace Qel
