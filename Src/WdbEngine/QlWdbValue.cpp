/*
 * Maps engine field types to the types the store keeps them in, and carries values both ways. The
 * way in needs no field type, but StoredType folds several engine types into one, so the way back
 * takes the declared type to choose which kind of value to build. No state is kept between calls.
 */
#include "QlWdbValue.h"

#include "Base/QlTime.h"
#include "Dao/QlDaoFieldInfo.h"

namespace Qel {

bool QlWdbValue::IsFieldType(int type)
{
    // 13, 14 and 24 to 126 are gaps in the numbering: 14 fails, 15 passes.
    return (type >= 1 && type <= 12) || (type >= 15 && type <= 23) || type == 127 || type == 128;
}

int QlWdbValue::StoredType(QlFieldInfo::FieldType type)
{
    switch (type) {
    case QlFieldInfo::Int16: return QlDaoFieldInfo::Long;
    case QlFieldInfo::Text:
    case QlFieldInfo::Char:
    case QlFieldInfo::WideText:
    case QlFieldInfo::Guid: return QlDaoFieldInfo::Memo;
    case QlFieldInfo::Binary:
    case QlFieldInfo::VarBinary:
    case QlFieldInfo::Blob: return QlDaoFieldInfo::LongBinary;
    case QlFieldInfo::Numeric:
    case QlFieldInfo::Decimal: return QlDaoFieldInfo::Double;
    case QlFieldInfo::Float: return QlDaoFieldInfo::Single;
    case QlFieldInfo::Time:
    case QlFieldInfo::TimeStamp: return QlDaoFieldInfo::Date;
    // The rest keep their number, which works only while both enumerations give these types equal
    // values.
    default: return int(type);
    }
}

QlFieldInfo::FieldType QlWdbValue::FromStoredType(int type)
{
    return IsFieldType(type) ? QlFieldInfo::FieldType(type) : QlFieldInfo::Memo;
}

QlDaoVariant QlWdbValue::ToDao(const QlVariant& value)
{
    return QlDaoVariant::FromValue(value);
}

QlVariant QlWdbValue::FromDao(const QlDaoVariant& value, QlFieldInfo::FieldType type)
{
    QlVariant result;
    if (value.IsNull())
        return result;
    // Bytes and text follow what the value holds, not the field type: text found in an Int32
    // column comes back as text.
    if (value.GetType() == QlDaoVariant::VtBinary) {
        const std::vector<unsigned char>& bytes = value.GetBytes();
        result.Set(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
        return result;
    }
    if (value.GetType() == QlDaoVariant::VtBStr) {
        result.Set(value.GetText());
        return result;
    }
    switch (type) {
    case QlFieldInfo::Boolean: result.Set(static_cast<unsigned char>(value.GetInteger() != 0)); break;
    case QlFieldInfo::Byte: result.Set(static_cast<unsigned char>(value.GetInteger())); break;
    // Int16 is handed over as int, so a stored 40000 is not cut to 16 bits.
    case QlFieldInfo::Int16:
    case QlFieldInfo::Int32: result.Set(static_cast<int>(value.GetInteger())); break;
    case QlFieldInfo::BigInt: result.Set(static_cast<long long>(value.GetInteger())); break;
    case QlFieldInfo::Single:
    case QlFieldInfo::Float: result.Set(static_cast<float>(value.GetReal())); break;
    case QlFieldInfo::Date:
    case QlFieldInfo::Time:
    case QlFieldInfo::TimeStamp: result.Set(QlTime(value.GetReal())); break;
    default: {
        double number = 0;
        if (value.GetType() == QlDaoVariant::VtI8 || value.GetType() == QlDaoVariant::VtI4 ||
            value.GetType() == QlDaoVariant::VtI2 || value.GetType() == QlDaoVariant::VtUI1) {
            // A whole number in a floating column must still come out as a double, 3 as 3.0; for
            // other types reaching this branch it stays an integer.
            if (type == QlFieldInfo::Double || type == QlFieldInfo::Currency || type == QlFieldInfo::Numeric ||
                type == QlFieldInfo::Decimal)
                result.Set(static_cast<double>(value.GetInteger()));
            else
                result.Set(static_cast<long long>(value.GetInteger()));
        } else if (value.ToDouble(number)) {
            result.Set(number);
        } else {
            QlString text;
            value.ToText(text);
            result.Set(text);
        }
        break;
    }
    }
    return result;
}

}  // namespace Qel
