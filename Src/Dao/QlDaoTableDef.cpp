/*
 * Keeps one table's definition in memory and carries its changes to the catalogue. The state
 * decides what a call does: while Created, fields and indexes are edited in m_schema alone until
 * Append hands the whole to the catalogue; once Appended, a change goes to the catalogue at once
 * and m_schema catches up when Schema() next sees a different schema stamp. Most methods start
 * from Schema(), which refuses a closed definition. Names are UTF-8 inside, so arguments pass
 * through Incoming or ToUtf8 and results through Outgoing or FromUtf8.
 */
#include "QlDaoTableDef.h"

#include "QlDaoCatalogue.h"
#include "QlDaoDatabase.h"
#include "QlDaoException.h"
#include "QlDaoText.h"

namespace Qel {

namespace {

// The result is tagged UTF-8, so its StdString() can go to the catalogue as it stands. Text that
// is not valid in its own charset throws here, before any change is made.
QlString InUtf8(const QlString& text)
{
    return QlDaoText::Utf8(QlDaoText::ToUtf8(text));
}

// A field's or index's number, checked against the count.
size_t Checked(int index, size_t count)
{
    if (index < 0 || size_t(index) >= count)
        throw QlDaoException(QlDaoException::ItemNotFound, "no field or index of that number");
    return size_t(index);
}

// The number a name was found at; a name not found fails.
int Found(int at, const QlString& name)
{
    if (at < 0)
        throw QlDaoException(QlDaoException::ItemNotFound, name);
    return at;
}

}  // namespace

QlDaoTableDef::QlDaoTableDef(QlDaoDatabase* database) : m_database(database), m_schema(new QlDaoTableSchema)
{
}

QlDaoTableDef::~QlDaoTableDef() = default;

void QlDaoTableDef::RequireOpen() const
{
    // A Created definition lives in memory and needs only the database pointer; an Appended one
    // needs the database open as well, since Schema() asks it for its stamp.
    if (m_state == Closed || !m_database || (m_state == Appended && !m_database->IsOpen()))
        throw QlDaoException(QlDaoException::InvalidOperation, "the table definition is not open");
}

QlDaoFieldInfo QlDaoTableDef::Incoming(const QlDaoFieldInfo& field) const
{
    QlDaoFieldInfo f = field;
    // Each text converts from its own charset tag, so one field may mix charsets. A text member
    // missing from this list would reach the catalogue unconverted.
    for (QlString* s : {&f.name, &f.foreignName, &f.sourceField, &f.sourceTable, &f.validationRule,
                        &f.validationText, &f.defaultValue})
        *s = InUtf8(*s);
    return f;
}

QlDaoFieldInfo QlDaoTableDef::Outgoing(const QlDaoFieldInfo& field) const
{
    return m_database->FromUtf8(field);
}

QlDaoIndexInfo QlDaoTableDef::Incoming(const QlDaoIndexInfo& index) const
{
    QlDaoIndexInfo x = index;
    x.name = InUtf8(x.name);
    for (int i = 0; i < x.fields.GetSize(); ++i)
        x.fields[i].name = InUtf8(x.fields[i].name);
    return x;
}

QlDaoIndexInfo QlDaoTableDef::Outgoing(const QlDaoIndexInfo& index) const
{
    // The stored names are UTF-8, so the plain bytes of StdString() are the right input; the field
    // names inside the index need the same conversion as its own name.
    QlDaoIndexInfo x = index;
    x.name = m_database->FromUtf8(x.name.StdString());
    for (int i = 0; i < x.fields.GetSize(); ++i)
        x.fields[i].name = m_database->FromUtf8(x.fields[i].name.StdString());
    return x;
}

// Returns a reference to *m_schema, whose contents a later call may replace: copy whatever must
// outlive the next reload, rename or Close.
const QlDaoTableSchema& QlDaoTableDef::Schema()
{
    RequireOpen();
    if (m_state == Appended) {
        const long long stamp = m_database->GetSchemaStamp();
        if (stamp != m_stamp) {
            // Loading into a separate schema leaves m_schema whole until the load succeeds, so its
            // name still serves for the message when the table is gone. In that case the
            // definition closes, and later calls fail in RequireOpen.
            QlDaoTableSchema fresh;
            if (!m_database->GetCatalogue().LoadTable(m_schema->name, fresh)) {
                m_state = Closed;
                throw QlDaoException(QlDaoException::ItemNotFound,
                                     QlDaoText::Utf8("no table '" + m_schema->name + "'"));
            }
            *m_schema = fresh;
            // This is the stamp read before the load: a change that arrives during the load leaves
            // it out of date and causes one more read, instead of being missed.
            m_stamp = stamp;
        }
    }
    return *m_schema;
}

void QlDaoTableDef::Create(const QlString& name, int attributes)
{
    if (!m_database || !m_database->IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    Close();
    *m_schema = QlDaoTableSchema();
    m_schema->name = QlDaoText::ToUtf8(name);
    m_attributes = attributes;
    m_state = Created;
}

void QlDaoTableDef::CreateTemporary(const QlString& prefix)
{
    // Create has to come first: it checks the database, and its Close() clears m_temporary, so a
    // flag set earlier would be lost.
    Create(QlString());
    m_schema->name = m_database->GetCatalogue().UnusedTemporaryName(QlDaoText::ToUtf8(prefix));
    m_temporary = true;
}

void QlDaoTableDef::Append()
{
    RequireOpen();
    if (m_state != Created)
        throw QlDaoException(QlDaoException::InvalidOperation, "the table exists already");
    m_database->SchemaChanged();
    // The catalogue works on a copy. If it throws, the collected definition stays as it was and
    // still Created; on success the copy is taken back with whatever the call set in it.
    QlDaoTableSchema schema = *m_schema;
    m_database->GetCatalogue().CreateTable(schema, m_temporary);
    *m_schema = schema;
    m_state = Appended;
    // -1 stands for no stamp taken, so the next Schema() reads the table back from the catalogue.
    m_stamp = -1;
}

void QlDaoTableDef::Open(const QlString& name)
{
    if (!m_database || !m_database->IsOpen())
        throw QlDaoException(QlDaoException::InvalidOperation, "the database is not open");
    // Closing before the load means that a name not found leaves the definition closed, not
    // standing on the table it had before.
    Close();
    QlDaoTableSchema schema;
    if (!m_database->GetCatalogue().LoadTable(QlDaoText::ToUtf8(name), schema))
        throw QlDaoException(QlDaoException::ItemNotFound, name);
    *m_schema = schema;
    m_state = Appended;
    // A negative id marks a table of the connection alone, which is how an opened temporary table
    // is recognised.
    m_temporary = schema.id < 0;
    m_stamp = m_database->GetSchemaStamp();
}

void QlDaoTableDef::Close()
{
    m_state = Closed;
    m_temporary = false;
    *m_schema = QlDaoTableSchema();
    m_stamp = -1;
}

QlString QlDaoTableDef::GetName() const
{
    // Being const, this cannot reload through Schema(); it gives the name last loaded or set.
    RequireOpen();
    return m_database->FromUtf8(m_schema->name);
}

void QlDaoTableDef::SetName(const QlString& name)
{
    const std::string fresh = QlDaoText::ToUtf8(name);
    // Schema() also confirms that the definition is open and that an appended table still exists
    // under its old name.
    const std::string old = Schema().name;
    if (m_state == Created) {
        m_schema->name = fresh;
        return;
    }
    m_database->SchemaChanged();
    m_database->GetCatalogue().RenameTable(old, fresh);
    // Set only after the catalogue has renamed the table. Schema() looks the table up by this
    // name, so keeping the old one would make the next reload fail and close the definition.
    m_schema->name = fresh;
    m_stamp = -1;
}

QlTime QlDaoTableDef::GetDateCreated()
{
    return QlTime(Schema().created);
}

QlTime QlDaoTableDef::GetDateLastUpdated()
{
    return QlTime(Schema().updated);
}

bool QlDaoTableDef::CanUpdate() const
{
    return m_state != Closed && m_database && m_database->CanUpdate();
}

long long QlDaoTableDef::GetRecordCount()
{
    const QlDaoTableSchema& schema = Schema();
    // A definition not yet appended has no table behind it, so its count is 0 without asking the
    // catalogue.
    return m_state == Appended ? m_database->GetCatalogue().CountRows(schema.name) : 0;
}

// ---- Fields ---------------------------------------------------------------------------------

int QlDaoTableDef::GetFieldCount()
{
    return int(Schema().fields.size());
}

void QlDaoTableDef::GetFieldInfo(int index, QlDaoFieldInfo& info)
{
    const QlDaoTableSchema& schema = Schema();
    Checked(index, schema.fields.size());
    info = Outgoing(schema.fields[size_t(index)]);
}

void QlDaoTableDef::GetFieldInfo(const QlString& name, QlDaoFieldInfo& info)
{
    GetFieldInfo(Found(FindField(name), name), info);
}

int QlDaoTableDef::FindField(const QlString& name)
{
    return Schema().FindField(QlDaoText::ToUtf8(name));
}

void QlDaoTableDef::CreateField(const QlDaoFieldInfo& info)
{
    QlDaoFieldInfo field = Incoming(info);
    const QlDaoTableSchema& schema = Schema();
    if (m_state == Created) {
        QlDaoCatalogue::Normalize(field);
        // The duplicate test here covers collected fields only; for an appended table the field
        // goes straight to the catalogue.
        if (schema.FindField(field.name.StdString()) >= 0)
            throw QlDaoException(QlDaoException::FieldDefinedTwice, info.name);
        // The new field goes last: with three fields present it gets position 3, as positions
        // count from 0.
        field.ordinalPosition = int(schema.fields.size());
        field.sourceField = field.name;
        field.sourceTable = QlDaoText::Utf8(schema.name);
        m_schema->fields.push_back(field);
        return;
    }
    // m_schema is left alone from here on; the new field appears in it through a reload.
    m_database->SchemaChanged();
    m_database->GetCatalogue().AddField(schema.name, field);
}

void QlDaoTableDef::CreateField(const QlString& name, int type, int size, int attributes)
{
    QlDaoFieldInfo info;
    info.name = name;
    info.type = type;
    info.size = size;
    info.attributes = attributes;
    CreateField(info);
}

void QlDaoTableDef::DeleteField(int index)
{
    const QlDaoTableSchema& schema = Schema();
    Checked(index, schema.fields.size());
    if (m_state == Created) {
        m_schema->fields.erase(m_schema->fields.begin() + index);
        // Positions must stay equal to the places in the vector: removing field 1 of 0, 1, 2
        // leaves the old field 2 at place 1, and it is numbered 1.
        for (size_t i = 0; i < m_schema->fields.size(); ++i)
            m_schema->fields[i].ordinalPosition = int(i);
        return;
    }
    m_database->SchemaChanged();
    m_database->GetCatalogue().DropField(schema.name, schema.fields[size_t(index)].name.StdString());
}

void QlDaoTableDef::DeleteField(const QlString& name)
{
    // The name becomes a number first, so both overloads share one path; -1 from the search ends
    // in ItemNotFound.
    DeleteField(Found(Schema().FindField(QlDaoText::ToUtf8(name)), name));
}

// ---- Indexes ---------------------------------------------------------------------------------

int QlDaoTableDef::GetIndexCount()
{
    return int(Schema().indexes.size());
}

void QlDaoTableDef::GetIndexInfo(int index, QlDaoIndexInfo& info)
{
    const QlDaoTableSchema& schema = Schema();
    Checked(index, schema.indexes.size());
    info = Outgoing(schema.indexes[size_t(index)]);
}

void QlDaoTableDef::GetIndexInfo(const QlString& name, QlDaoIndexInfo& info)
{
    GetIndexInfo(Found(Schema().FindIndex(QlDaoText::ToUtf8(name)), name), info);
}

void QlDaoTableDef::CreateIndex(const QlDaoIndexInfo& info)
{
    QlDaoIndexInfo index = Incoming(info);
    // A primary index is unique by nature, so the flag is set before the two paths part and holds
    // for both collected and appended definitions.
    if (index.primary)
        index.unique = true;
    const QlDaoTableSchema& schema = Schema();
    if (m_state == Created) {
        if (schema.FindIndex(index.name.StdString()) >= 0)
            throw QlDaoException(QlDaoException::IndexExists, info.name);
        m_schema->indexes.push_back(index);
        return;
    }
    m_database->SchemaChanged();
    m_database->GetCatalogue().AddIndex(schema.name, index);
}

void QlDaoTableDef::CreateIndex(const QlString& name, const QlString& fields)
{
    QlDaoIndexInfo info;
    info.name = name;
    info.SetFields(fields);
    CreateIndex(info);
}

void QlDaoTableDef::DeleteIndex(int index)
{
    const QlDaoTableSchema& schema = Schema();
    Checked(index, schema.indexes.size());
    if (m_state == Created) {
        m_schema->indexes.erase(m_schema->indexes.begin() + index);
        return;
    }
    m_database->SchemaChanged();
    // The catalogue drops by name, so the number is turned into the stored UTF-8 name; it was
    // checked against the same schema just above.
    m_database->GetCatalogue().DropIndex(schema.name, schema.indexes[size_t(index)].name.StdString());
}

void QlDaoTableDef::DeleteIndex(const QlString& name)
{
    DeleteIndex(Found(Schema().FindIndex(QlDaoText::ToUtf8(name)), name));
}

}  // namespace Qel
