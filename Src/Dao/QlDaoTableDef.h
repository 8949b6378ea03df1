// QlDaoTableDef: the definition of one table: its fields, indexes and dates.
//
// A new definition (Create) collects fields and indexes until Append makes
// the table; an opened one (Open) changes the table at once, each change in
// one transaction with the catalogue. Texts given carry their charset; texts
// returned are in the database's. Failures throw QlDaoException.
#pragma once

#include "QlDaoFieldInfo.h"

#include <memory>

namespace Qel {

class QlDaoDatabase;
class QlDaoTableSchema;

class QlDaoTableDef {
public:
    explicit QlDaoTableDef(QlDaoDatabase* database);
    virtual ~QlDaoTableDef();
    QlDaoTableDef(const QlDaoTableDef&) = delete;
    QlDaoTableDef& operator=(const QlDaoTableDef&) = delete;

    // A definition not yet in the database.
    void Create(const QlString& name, int attributes = 0);
    // A definition of a temporary table, named prefix and a number that no
    // table of the connection has: Append makes it in the connection alone
    // (see QlDaoCatalogue), it is dropped as any table is, and it goes with
    // the connection at the latest, so that nothing of it stays in the file.
    void CreateTemporary(const QlString& prefix);
    bool IsTemporary() const { return m_temporary; }
    // Makes the table of a created definition; it is then open.
    void Append();
    void Open(const QlString& name);
    void Close();
    bool IsOpen() const { return m_state != Closed; }
    bool IsAppended() const { return m_state == Appended; }

    QlString GetName() const;
    // Renames the table (or the definition not yet appended).
    void SetName(const QlString& name);
    QlTime GetDateCreated();
    QlTime GetDateLastUpdated();
    bool CanUpdate() const;
    int GetAttributes() const { return m_attributes; }
    long long GetRecordCount();

    int GetFieldCount();
    void GetFieldInfo(int index, QlDaoFieldInfo& info);
    void GetFieldInfo(const QlString& name, QlDaoFieldInfo& info);
    // The number of the named field, -1 when the table has none of that name.
    int FindField(const QlString& name);
    // The members that count: name, type, size, attributes, required, zero
    // length allowed, collating order, foreign name, validation text and
    // default value. A text field takes 1 to 255 characters (0: 255).
    void CreateField(const QlDaoFieldInfo& info);
    void CreateField(const QlString& name, int type, int size, int attributes = 0);
    void DeleteField(int index);
    void DeleteField(const QlString& name);

    int GetIndexCount();
    void GetIndexInfo(int index, QlDaoIndexInfo& info);
    void GetIndexInfo(const QlString& name, QlDaoIndexInfo& info);
    void CreateIndex(const QlDaoIndexInfo& info);
    // fields: "a,b": ascending, neither primary nor unique.
    void CreateIndex(const QlString& name, const QlString& fields);
    void DeleteIndex(int index);
    void DeleteIndex(const QlString& name);

private:
    enum State { Closed, Created, Appended };
    // The definition as stored, read again after any change of definition.
    const QlDaoTableSchema& Schema();
    void RequireOpen() const;
    QlDaoFieldInfo Outgoing(const QlDaoFieldInfo& field) const;
    QlDaoIndexInfo Outgoing(const QlDaoIndexInfo& index) const;
    QlDaoFieldInfo Incoming(const QlDaoFieldInfo& field) const;
    QlDaoIndexInfo Incoming(const QlDaoIndexInfo& index) const;

    QlDaoDatabase* m_database;
    State m_state = Closed;
    int m_attributes = 0;
    bool m_temporary = false;
    std::unique_ptr<QlDaoTableSchema> m_schema;
    long long m_stamp = -1;
};

}  // namespace Qel
