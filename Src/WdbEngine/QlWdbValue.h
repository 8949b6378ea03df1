// QlWdbValue: field types and values between the engine and the database
// layer.
//
// Each engine field type is kept in a store type that holds every value
// of it whole: 16-bit integers as 32 bits (callers keep 32-bit numbers in
// them), texts of any declared size as memos, fixed and variable binaries
// as long binaries, numerics as doubles. The declared type and size stay
// in the dataset's field list.
#pragma once

#include "Base/QlVariant.h"
#include "Dao/QlDaoVariant.h"
#include "Engine/QlFieldInfo.h"

namespace Qel {

class QlWdbValue {
public:
    // One of the engine's field types (Part of QlFieldInfo::FieldType
    // other than NoType).
    static bool IsFieldType(int type);
    // The store's type for the engine's.
    static int StoredType(QlFieldInfo::FieldType type);
    // The engine's type of a computed column the store describes.
    static QlFieldInfo::FieldType FromStoredType(int type);
    static QlDaoVariant ToDao(const QlVariant& value);
    // The store's value as the engine's value of the field type.
    static QlVariant FromDao(const QlDaoVariant& value, QlFieldInfo::FieldType type);
};

}  // namespace Qel
