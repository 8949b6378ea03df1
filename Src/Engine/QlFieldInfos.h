// QlFieldInfos: the ordered list of field definitions of a table or a
// recordset. It owns its elements; GetAt hands out copies.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlFieldInfo.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlFieldInfos : public QlArray<QlFieldInfo> {
public:
    QlFieldInfos();
    QlFieldInfos(const QlFieldInfos& other);
    QlFieldInfos& operator=(const QlFieldInfos& other);
    ~QlFieldInfos();

    // Appends a definition at its defaults with these eight members set;
    // the index of the new element cut to 8 bits (0 for the first).
    // Providers build the lists of their system columns with it.
    unsigned char AddField(const QlString& name, QlFieldInfo::FieldType type, int size, int attributes,
                           unsigned char required, unsigned char allowZeroLength, QlString defaultValue,
                           QlString indexMark);

    // The field list has no XML form: always an empty text.
    QlString ToXML() const;
};

}  // namespace Qel
