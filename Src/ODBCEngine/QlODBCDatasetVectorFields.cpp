// The ODBC vector dataset's fields: the cached field list, the field
// catalogue VnFieldInfo, attribute indexes and updates of one field.
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <string>

namespace Qel {

using namespace ODBCVectorSql;

// Serves field descriptions from the cached list m_fieldInfos and turns changes to fields into SQL
// against the VnFieldInfo catalogue, the dataset's own table and its indexes. GetFieldInfos and
// CopyField load the cache when it is empty; the lookups by name or index expect it to be filled
// already. Field and index names that become part of statement text go through IsValidName first,
// because SQL takes no parameter in place of an identifier.
bool QlODBCDatasetVector::IsValidName(const QlString& name)
{
    int reason = 0;
    return QlDataSource::IsValidFieldOrTableName(name, reason);
}

// Compares without case and does not load the cache, so -1 means either an unknown name or a list
// that is still empty.
int QlODBCDatasetVector::FindField(const QlString& name) const
{
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (m_fieldInfos[i].m_strName.CompareNoCase(name) == 0)
            return i;
    return -1;
}

// An empty cache counts as not loaded and triggers QueryFieldInfos. The caller's array is cleared
// only after that has succeeded, so a failed load leaves it as it was.
unsigned char QlODBCDatasetVector::GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem)
{
    if (m_fieldInfos.GetSize() == 0 && !QueryFieldInfos())
        return false;
    fields.RemoveAll();
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (!excludeSystem || !m_fieldInfos[i].IsSystemField())
            fields.Add(m_fieldInfos[i]);
    return true;
}

unsigned char QlODBCDatasetVector::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    const int i = FindField(name);
    if (i < 0) {
        QL_LOG(LogError, 29990);
        return false;
    }
    field = m_fieldInfos[i];
    return true;
}

unsigned char QlODBCDatasetVector::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (index < 0 || index >= m_fieldInfos.GetSize()) {
        QL_LOG(LogError, 29990);
        return false;
    }
    field = m_fieldInfos[index];
    return true;
}

unsigned char QlODBCDatasetVector::SetFieldInfo(int index, const QlFieldInfo& field)
{
    if (index < 0 || index >= m_fieldInfos.GetSize()) {
        QL_LOG(LogError, 30049);
        return false;
    }
    // The cached name becomes the key of the catalogue row. The name inside field is not read by
    // the overload called here, so a field cannot be renamed this way.
    const QlString name = m_fieldInfos[index].m_strName;
    return SetFieldInfo(name, field);
}

// Updates the catalogue row of this dataset and name, or inserts one when the count shows there is
// none. Only VnFieldInfo is written; the cached entry keeps its values.
unsigned char QlODBCDatasetVector::SetFieldInfo(const QlString& name, const QlFieldInfo& field)
{
    if (name.IsEmpty()) {
        QL_LOG(LogError, 24357);
        return false;
    }
    // A caption or a format has to be present; a change of only type, domain or updatable flag is
    // refused when both texts are empty.
    if (field.m_strCaption.IsEmpty() && field.m_strFormat.IsEmpty()) {
        QL_LOG(LogError, 24358);
        return false;
    }
    QlODBCConnection* c = GetConnection();
    std::vector<Cell> row;
    Params key = {PInt(m_nID), PText(name.Cstr())};
    if (QueryRow(c, "Select count(*) from VnFieldInfo where VnDatasetID = ? and VnFieldName = ?", key, row, 30049) !=
        1)
        return false;
    // Shared by both statements, so the order must match the column lists of the update and of the
    // insert: caption, type, format, domain, updatable.
    Params values = {PText(field.m_strCaption.Cstr()), PInt(static_cast<int>(field.m_nType)),
                     PText(field.m_strFormat.Cstr()), PText(field.m_strDomain.Cstr()),
                     PInt(field.m_bUpdatable ? 1 : 0)};
    if (row[0].value > 0) {
        values.push_back(PInt(m_nID));
        values.push_back(PText(name.Cstr()));
        return Run(c,
                   "Update VnFieldInfo set VnFieldCaption = ?, VnFieldType = ?, VnFieldFormat = ?, "
                   "VnFieldDomain = ?, VnFieldUpdatable = ? where VnDatasetID = ? and VnFieldName = ?",
                   values, 30049);
    }
    Params none;
    if (QueryRow(c, "Select Max(VnID) from VnFieldInfo", none, row, 30049) < 0)
        return false;
    const int id = row.empty() ? 1 : static_cast<int>(row[0].value) + 1;
    Params insert = {PInt(id), PInt(m_nID), PText(name.Cstr())};
    insert.insert(insert.end(), values.begin(), values.end());
    return Run(c,
               "Insert into VnFieldInfo (VnID, VnDatasetID, VnFieldName, VnFieldCaption, VnFieldType, "
               "VnFieldFormat, VnFieldDomain, VnFieldUpdatable) values (?, ?, ?, ?, ?, ?, ?, ?)",
               insert, 30049);
}

unsigned char QlODBCDatasetVector::SetFieldInfo(const QlString& name, const QlString& caption,
                                                QlFieldInfo::FieldType type, const QlString& format,
                                                const QlString& domain, unsigned char updatable)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_strCaption = caption;
    field.m_nType = type;
    field.m_strFormat = format;
    field.m_strDomain = domain;
    field.m_bUpdatable = updatable;
    return SetFieldInfo(name, field);
}

unsigned char QlODBCDatasetVector::IsAvailableFieldName(const QlString& name)
{
    if (!IsValidName(name))
        return false;
    QlFieldInfos fields;
    // The 0 keeps system fields in the list, so their names count as taken as well.
    if (!GetFieldInfos(fields, 0))
        return false;
    for (int i = 0; i < fields.GetSize(); ++i)
        if (fields[i].m_strName.CompareNoCase(name) == 0) {
            QL_LOG(LogError, 24176);
            return false;
        }
    return true;
}

unsigned char QlODBCDatasetVector::CreateIndex(const QlString& fields, const QlString& name)
{
    if (!IsValidName(name))
        return false;
    // Each name of the list checked, the list rebuilt from them.
    std::string list;
    const std::string text = fields.Cstr();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For "Name, Area" the first pass takes "Name" and start moves past the comma; the second
        // takes " Area", trims it and ends the loop, giving "Name,Area". An empty part, as in
        // "A,,B", reaches IsValidName as an empty name.
        QlString field(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start).c_str());
        field.TrimLeft();
        field.TrimRight();
        if (!IsValidName(field))
            return false;
        list += (list.empty() ? "" : ",") + std::string(field.Cstr());
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29241);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    std::vector<Cell> row;
    Params key = {PText(m_strTableName.Cstr()), PText(name.Cstr())};
    if (QueryRow(c, dialect.IndexExists(), key, row, 29241) != 1)
        return false;
    // An index of that name on this table counts as success; its fields are not compared with the
    // list.
    if (row[0].value > 0) {
        QL_LOG(LogInfo, 24356);
        return true;
    }
    Params none;
    return Run(c, dialect.CreateIndex(name.Cstr(), m_strTableName.Cstr(), list), none, 29241);
}

unsigned char QlODBCDatasetVector::DropIndex(const QlString& name)
{
    if (!IsValidName(name))
        return false;
    QlODBCConnection* c = GetConnection();
    Params none;
    return c && Run(c, c->GetDialect().DropIndex(name.Cstr(), m_strTableName.Cstr()), none, 29241);
}

// Sets one value in the rows that match filter, a condition without the WHERE keyword; with an
// empty filter the whole table is updated. The variant's type picks the binding, and a type not
// listed is refused before any SQL runs.
unsigned char QlODBCDatasetVector::UpdateField(const QlString& field, const QlVariant& value, const QlString& filter)
{
    if (!IsValidName(field))
        return false;
    Params params;
    switch (value.GetType()) {
    case QlVariant::VarByte:
    case QlVariant::VarShort:
    case QlVariant::VarInt:
        params.push_back(PInt(value.ToInt()));
        break;
    case QlVariant::VarLong:
        params.push_back(PBigInt(value.ToLong()));
        break;
    case QlVariant::VarFloat:
    case QlVariant::VarDouble:
        params.push_back(PDouble(value.ToDouble()));
        break;
    case QlVariant::VarTime: {
        const QlTime t(value.GetValue().tmVal);
        params.push_back(PTime(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()));
        break;
    }
    case QlVariant::VarString:
        params.push_back(PText(value.ToString().Cstr()));
        break;
    default:
        QL_LOG(LogError, 29100);
        return false;
    }
    std::string sql = "Update " + std::string(m_strTableName.Cstr()) + " set " + field.Cstr() + " = ?";
    if (!filter.IsEmpty())
        sql += std::string(" WHERE ") + filter.Cstr();
    return Run(GetConnection(), sql, params, 29100);
}

// The expression stands in the statement as SQL text, so it can use other columns: Width * Height
// for the field Area gives set Area = Width * Height. A literal text needs its quotes within the
// expression.
unsigned char QlODBCDatasetVector::UpdateFieldEx(const QlString& field, const QlString& expression,
                                                 const QlString& filter)
{
    if (!IsValidName(field))
        return false;
    std::string sql =
        "Update " + std::string(m_strTableName.Cstr()) + " set " + field.Cstr() + " = " + expression.Cstr();
    if (!filter.IsEmpty())
        sql += std::string(" WHERE ") + filter.Cstr();
    Params none;
    return Run(GetConnection(), sql, none, 29100);
}

unsigned char QlODBCDatasetVector::CopyField(const QlString& source, const QlString& destination)
{
    if (!IsValidName(source) || !IsValidName(destination))
        return false;
    // FindField and GetFieldInfo do not load the cache. If this load fails, the source is not
    // found below and the method returns false.
    if (m_fieldInfos.GetSize() == 0)
        QueryFieldInfos();
    // A destination that exists keeps its own type and settings and only has its values
    // overwritten.
    if (FindField(destination) < 0) {
        QlFieldInfo field;
        if (!GetFieldInfo(source, field))
            return false;
        field.m_strName = destination;
        field.m_strCaption = destination;
        // Rows already in the table start without a value in the new column, so it keeps the
        // source's required flag only if there is a default to fill them.
        if (field.m_strDefaultValue.IsEmpty())
            field.m_bRequired = false;
        if (!CreateField(field))
            return false;
    }
    Params none;
    return Run(GetConnection(),
               "Update " + std::string(m_strTableName.Cstr()) + " set " + destination.Cstr() + " = " + source.Cstr(),
               none, 24514);
}

}  // namespace Qel
