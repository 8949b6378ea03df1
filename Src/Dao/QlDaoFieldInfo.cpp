/*
 * Sorts the field type numbers by how SQLite keeps their values and by their fixed width, and
 * fills an index's field list from comma-separated text.
 */
#include "QlDaoFieldInfo.h"

namespace Qel {

QlDaoFieldInfo::Storage QlDaoFieldInfo::GetStorage(int type)
{
    // Currency, dates and decimals are kept as floating-point numbers, and a Guid as text even
    // though GetFixedSize gives it 16 bytes.
    switch (type) {
    case Boolean:
    case Byte:
    case Integer:
    case Long:
    case BigInt: return StoreInteger;
    case Currency:
    case Single:
    case Double:
    case Date:
    case Numeric:
    case Decimal:
    case Float:
    case Time:
    case TimeStamp: return StoreReal;
    case Text:
    case Memo:
    case Char:
    case Guid: return StoreText;
    case Binary:
    case LongBinary:
    case VarBinary: return StoreBlob;
    default: return StoreNone;
    }
}

int QlDaoFieldInfo::GetFixedSize(int type)
{
    switch (type) {
    case Boolean:
    case Byte: return 1;
    case Integer: return 2;
    case Long:
    case Single:
    case Float: return 4;
    case Currency:
    case Double:
    case Date:
    case BigInt:
    case Time:
    case TimeStamp: return 8;
    case Guid:
    case Numeric:
    case Decimal: return 16;
    default: return 0;
    }
}

void QlDaoIndexInfo::SetFields(const QlString& commaSeparated)
{
    // The new list replaces the old one instead of adding to it.
    fields.RemoveAll();
    QlArray<QlString> parts;
    commaSeparated.Split(parts, ",", false);
    for (int i = 0; i < parts.GetSize(); ++i) {
        QlDaoIndexField field;
        field.name = parts[i];
        field.name.SetCharset(commaSeparated.GetCharset());
        field.name.TrimLeft();
        field.name.TrimRight();
        // Blank parts give no field: "a, ,b" names a and b.
        if (!field.name.IsEmpty())
            fields.Add(field);
    }
}

}  // namespace Qel
