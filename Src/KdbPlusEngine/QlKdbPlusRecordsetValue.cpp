// Field values, field descriptions and the conversions between the engine's
// values and descriptions and the Jet database's, for QlKdbPlusRecordset.
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/QlTextCodec.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoFieldInfo.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoRecordset.h"
#include "Dao/QlDaoText.h"
#include "Dao/QlDaoVariant.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

// ---- Conversions --------------------------------------------------------------------

bool QlKdbPlusRecordset::Ole2Ql(const QlDaoVariant& from, QlVariant& to)
{
    to.Clear();
    switch (from.GetType()) {
    case QlDaoVariant::VtEmpty:
    case QlDaoVariant::VtNull: return true;
    case QlDaoVariant::VtI2: to.Set(static_cast<short>(from.GetInteger())); return true;
    case QlDaoVariant::VtI4: to.Set(static_cast<int>(from.GetInteger())); return true;
    case QlDaoVariant::VtR4: to.Set(static_cast<float>(from.GetReal())); return true;
    case QlDaoVariant::VtR8:
    case QlDaoVariant::VtDecimal: to.Set(from.GetReal()); return true;
    case QlDaoVariant::VtDate: {
        // The calendar fields of the date, to the second.
        const QlTime date(from.GetReal());
        to.Set(QlTime(date.GetYear(), date.GetMonth(), date.GetDay(), date.GetHour(), date.GetMinute(),
                      date.GetSecond()));
        return true;
    }
    case QlDaoVariant::VtBStr: to.Set(from.GetText()); return true;
    case QlDaoVariant::VtBool: to.Set(static_cast<unsigned char>(from.GetBool() ? 1 : 0)); return true;
    case QlDaoVariant::VtUI1: to.Set(static_cast<unsigned char>(from.GetInteger())); return true;
    default: return from.ToValue(to);
    }
}

bool QlKdbPlusRecordset::Ql2Ole(const QlVariant& from, QlDaoVariant& to, int charset)
{
    to.Clear();
    const QlVariant::VarValue& v = from.GetValue();
    switch (from.GetType()) {
    case QlVariant::VarByte: to = QlDaoVariant(v.bVal); return true;
    case QlVariant::VarShort: to = QlDaoVariant(v.sVal); return true;
    case QlVariant::VarInt: to = QlDaoVariant(v.iVal); return true;
    case QlVariant::VarFloat: to = QlDaoVariant(v.fVal); return true;
    case QlVariant::VarDouble: to = QlDaoVariant(v.dVal); return true;
    case QlVariant::VarTime: to = QlDaoVariant::Date(v.tmVal); return true;
    case QlVariant::VarString: {
        if (!v.pString)
            return false;
        QlString text = *v.pString;
        if (text.GetCharset() != charset && !text.ChangeCharset(charset))
            return false;
        to = QlDaoVariant(text);
        return true;
    }
    case QlVariant::VarNull: return false;
    default: to = QlDaoVariant::FromValue(from); return true;
    }
}

bool QlKdbPlusRecordset::ChangeVariantType(QlVariant& value, int type)
{
    // A null stays null: it has no value to convert.
    if (value.GetType() == QlVariant::VarNull)
        return true;
    // A text becomes a number only when the whole of it is one, read as the
    // database reads it; otherwise it is refused and left as it is.
    if (value.GetType() == QlVariant::VarString && type >= QlVariant::VarByte && type <= QlVariant::VarTime) {
        QlDaoVariant number(value.ToString());
        if (!number.ChangeType(QlDaoVariant::VtR8))
            return false;
        value.Set(number.GetReal());
    }
    switch (type) {
    case QlVariant::VarByte:
    case QlVariant::VarShort:
    case QlVariant::VarInt:
    case QlVariant::VarLong: value.Set(static_cast<long long>(value.ToLong())); break;
    case QlVariant::VarFloat:
    case QlVariant::VarDouble: value.Set(value.ToDouble()); break;
    case QlVariant::VarTime: value.Set(QlTime(static_cast<long long>(value.ToInt()))); break;
    case QlVariant::VarString: value.Set(value.ToString()); break;
    default: break;
    }
    return true;
}

void QlKdbPlusRecordset::Ql2Dao(const QlFieldInfo& from, QlDaoFieldInfo& to)
{
    to.name = from.m_strName;
    to.type = int(from.m_nType);
    to.size = from.m_nSize;
    to.attributes = from.m_nAttributes;
    to.ordinalPosition = from.m_nOrdinalPosition;
    to.required = from.m_bRequired != 0;
    to.allowZeroLength = from.m_bAllowZeroLength != 0;
    to.collatingOrder = from.m_nCollatingOrder;
    to.foreignName = from.m_strCaption;
    to.sourceField = from.m_strSourceField;
    to.sourceTable = from.m_strSourceTable;
    to.validationRule = from.m_strValidationRule;
    to.validationText = from.m_strValidationText;
    to.defaultValue = from.m_strDefaultValue;
}

void QlKdbPlusRecordset::Dao2Ql(const QlDaoFieldInfo& from, QlFieldInfo& to)
{
    to.m_strName = from.name;
    to.m_nType = QlFieldInfo::FieldType(from.type);
    to.m_nSize = from.size;
    to.m_nAttributes = from.attributes;
    to.m_nOrdinalPosition = from.ordinalPosition;
    to.m_bRequired = from.required ? 1 : 0;
    to.m_bAllowZeroLength = from.allowZeroLength ? 1 : 0;
    to.m_nCollatingOrder = from.collatingOrder;
    to.m_strCaption = from.foreignName;
    to.m_strSourceField = from.sourceField;
    to.m_strSourceTable = from.sourceTable;
    to.m_strValidationRule = from.validationRule;
    to.m_strValidationText = from.validationText;
    to.m_strDefaultValue = from.defaultValue;
}

// ---- Identifier and field values ----------------------------------------------------

namespace {

// A charset that holds ASCII as ASCII.
bool KeepsAscii(int charset)
{
    return charset < QlTextCodec::UCS2LECharset || charset > QlTextCodec::UCS4BECharset;
}

// Stored text (UTF-8) reads as the same bytes in the dataset's charset
// through the database's: UTF-8 throughout, or ASCII between charsets that
// keep it.
bool SameTextInCharset(const QlDaoRawValue& raw, int databaseCharset, int datasetCharset)
{
    if (databaseCharset == QlTextCodec::UTF8Charset && datasetCharset == QlTextCodec::UTF8Charset)
        return true;
    if (!KeepsAscii(databaseCharset) || !KeepsAscii(datasetCharset))
        return false;
    for (int i = 0; i < raw.length; ++i)
        if (static_cast<unsigned char>(raw.bytes[i]) >= 0x80)
            return false;
    return true;
}

}  // namespace

int QlKdbPlusRecordset::GetID()
{
    QlKdbPlusDatasetVector* ds = QueryDataset();
    if (GetEditMode() == EditAdding)
        return ds ? ds->GetNextId() : -1;
    if (!IsCursorOpen() || IsEmpty() || IsBOF() || IsEOF())
        return -1;
    if (IsIndexDriven())
        return ds->GetIndexFile().GetIDByIndex(m_nCurrentIndex);
    try {
        const QlDaoVariant value = m_pRows->GetFieldValue(m_strIdField);
        double id = 0;
        if (value.IsNull() || !value.ToDouble(id) || !(id > -2147483649.0 && id < 2147483648.0))
            return -1;
        return int(id);
    } catch (const QlDaoException&) {
        return -1;
    }
}

bool QlKdbPlusRecordset::ReadColumn(int column, QlVariant& value)
{
    try {
        // The common values read in place, as the conversions below give them.
        QlDaoRawValue raw;
        int type = 0;
        if (m_pRows->GetFieldRaw(column, raw, type)) {
            const bool number =
                raw.storage == QlDaoFieldInfo::StoreInteger || raw.storage == QlDaoFieldInfo::StoreReal;
            if (raw.storage == QlDaoFieldInfo::StoreNone) {
                value.Clear();
                return true;
            }
            if (number && type == QlDaoFieldInfo::Long) {
                value.Set(static_cast<int>(raw.integer));
                return true;
            }
            if (number && type == QlDaoFieldInfo::Integer) {
                value.Set(static_cast<short>(raw.integer));
                return true;
            }
            if (number && type == QlDaoFieldInfo::Double) {
                value.Set(raw.real);
                return true;
            }
            const QlDaoDatabase* database = QueryDataset()->GetDatabase();
            if (raw.storage == QlDaoFieldInfo::StoreText && database &&
                SameTextInCharset(raw, database->GetCharset(), QueryDataset()->GetCharset())) {
                // The bytes as they are, up to a zero byte as a string's
                // copy takes them, into the string the value holds.
                const void* zero = raw.length > 0 ? std::memchr(raw.bytes, 0, size_t(raw.length)) : nullptr;
                const int length = zero ? int(static_cast<const char*>(zero) - raw.bytes) : raw.length;
                if (value.GetType() != QlVariant::VarString || !value.GetValue().pString)
                    value.Set(QlString());
                QlString& text = *value.GetValue().pString;
                text.Empty();
                text.Append(raw.bytes, length);
                text.SetCharset(QueryDataset()->GetCharset());
                return true;
            }
        }
        // Infinities are kept (a NaN is kept as null by the database).
        if (!Ole2Ql(m_pRows->GetFieldValue(column), value))
            return false;
    } catch (const QlDaoException&) {
        value.Clear();
        return false;
    }
    // Text comes in the database's storage form: give it the dataset's charset.
    if (value.GetType() == QlVariant::VarString && value.GetValue().pString) {
        QlString& text = *value.GetValue().pString;
        const int charset = QueryDataset()->GetCharset();
        if (text.GetCharset() != charset)
            text.ChangeCharset(charset);
    }
    return true;
}

unsigned char QlKdbPlusRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    if (name.GetLength() == 4 && (name.Cstr()[0] | 0x20) == 'v' && name.CompareNoCase("VnID") == 0) {
        value.Set(GetID());
        return 1;
    }
    if (!HasAttributeOption() || !IsCursorOpen() || !RowsOpen())
        return 0;
    const int field = FieldNumber(name);
    return field < 0 ? 0 : ReadColumn(field, value);
}

unsigned char QlKdbPlusRecordset::GetFieldValue(int index, QlVariant& value)
{
    if (index >= 0 && index < m_fieldInfos.GetSize() && m_fieldInfos[index].m_strName.CompareNoCase("VnID") == 0) {
        value.Set(GetID());
        return 1;
    }
    if (!HasAttributeOption() || !IsCursorOpen() || !RowsOpen() || index < 0 || index >= m_pRows->GetFieldCount())
        return 0;
    return ReadColumn(index, value);
}

// ---- Field descriptions --------------------------------------------------------------

unsigned char QlKdbPlusRecordset::GetFieldInfos(QlFieldInfos& infos)
{
    infos.RemoveAll();
    if (!RowsOpen())
        return 0;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    const int n = m_pRows->GetFieldCount();
    std::vector<QlFieldInfo> columns(size_t(n > 0 ? n : 0));
    std::vector<QlKdbPlusDatasetVector::FieldOfTable> registered;
    for (int c = 0; c < n; ++c) {
        QlFieldInfo& info = columns[size_t(c)];
        try {
            QlDaoFieldInfo dao;
            m_pRows->GetFieldInfo(c, dao);
            Dao2Ql(dao, info);
            // "T.F" names field F of table T; a dot at the start is part of the name.
            QlString table = ds->GetTableName(), field = info.m_strName;
            const int dot = field.Find('.');
            if (dot > 0) {
                table = field.Left(dot);
                field = field.Mid(dot + 1);
            }
            // A stored field under a name of the query's ("F AS T") takes the
            // row of the field it shows.
            if (!dao.sourceField.IsEmpty() && dao.sourceField.CompareNoCase(field) != 0) {
                table = dao.sourceTable;
                field = dao.sourceField;
            }
            // Computed columns have no row in the field registry.
            if (!dao.sourceTable.IsEmpty())
                registered.push_back({table, field, &info});
        } catch (const QlDaoException&) {
            info = QlFieldInfo();
        }
    }
    // The registry is read once for all the columns.
    ds->GetFieldInfos(registered);
    for (const QlFieldInfo& info : columns)
        infos.Add(info);
    return 1;
}

unsigned char QlKdbPlusRecordset::GetFieldInfo(int index, QlFieldInfo& info)
{
    if (!IsCursorOpen() || index < 0 || index >= m_fieldInfos.GetSize())
        return 0;
    info = m_fieldInfos[index];
    return 1;
}

unsigned char QlKdbPlusRecordset::GetFieldInfo(const QlString& name, QlFieldInfo& info)
{
    if (!IsCursorOpen())
        return 0;
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (m_fieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            info = m_fieldInfos[i];
            return 1;
        }
    return 0;
}

int QlKdbPlusRecordset::GetFieldCount()
{
    return IsCursorOpen() && RowsOpen() ? m_pRows->GetFieldCount() : 0;
}

QlString QlKdbPlusRecordset::GetFilter()
{
    return IsCursorOpen() && RowsOpen() ? m_pRows->GetFilter() : QlString();
}

// ---- Capabilities ----------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::CanTransact()
{
    if (!IsCursorOpen() || !RowsOpen())
        return 0;
    try {
        return m_pRows->CanTransact();
    } catch (const QlDaoException&) {
        return 0;
    }
}

// DAO's answer when the dataset allows updates (or there is no dataset).
unsigned char QlKdbPlusRecordset::CanChangeRows(bool append)
{
    if (!IsCursorOpen())
        return 0;
    QlKdbPlusDatasetVector* ds = QueryDataset();
    if (ds && !ds->CanUpdate())
        return 0;
    try {
        // A cursor of geometry alone opens its table here, for the edit.
        if (!EnsureRows())
            return 0;
        return append ? m_pRows->CanAppend() : m_pRows->CanUpdate();
    } catch (const QlDaoException&) {
        return 0;
    }
}

unsigned char QlKdbPlusRecordset::CanUpdate()
{
    return CanChangeRows(false);
}

unsigned char QlKdbPlusRecordset::CanAppend()
{
    return CanChangeRows(true);
}

}  // namespace Qel
