/*
 * Appends field definitions to the inherited array, starting from a default record so that members
 * without a parameter, such as scale and precision, stay unset at -1.
 */
#include "QlFieldInfos.h"

namespace Qel {

QlFieldInfos::QlFieldInfos() = default;
QlFieldInfos::QlFieldInfos(const QlFieldInfos& other) = default;
QlFieldInfos& QlFieldInfos::operator=(const QlFieldInfos& other) = default;
QlFieldInfos::~QlFieldInfos() = default;

unsigned char QlFieldInfos::AddField(const QlString& name, QlFieldInfo::FieldType type, int size, int attributes,
                                     unsigned char required, unsigned char allowZeroLength, QlString defaultValue,
                                     QlString indexMark)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_nType = type;
    field.m_nSize = size;
    field.m_nAttributes = attributes;
    field.m_bRequired = required;
    field.m_bAllowZeroLength = allowZeroLength;
    field.m_strDefaultValue = defaultValue;
    field.m_strIndexMark = indexMark;
    // Index 256 comes back as 0, the same as the first element, so the result neither signals
    // success nor identifies a field in a long list.
    return static_cast<unsigned char>(Add(field));
}

QlString QlFieldInfos::ToXML() const
{
    return QlString();
}

}  // namespace Qel
