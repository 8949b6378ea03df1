// QlTable: the abstract table of attribute fields.
//
// Every vector dataset derives from it as its second base, so that field
// operations are reached through one interface whatever the provider. A
// QlTable* taken from a vector dataset points to that second part; the
// deleting destructor reached through it deletes the whole dataset.
//
// The virtual operations keep the order below: providers fill the same
// slots. The meaning of the arguments given by type alone is the
// provider's.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "QlEngineType.h"
#include "QlFieldInfo.h"
#include "QlFieldInfos.h"
#include "VrEngineApi.h"

#include <vector>

namespace Qel {

class VRENGINE_API QlTable {
public:
    // No field definitions.
    QlTable();
    QlTable(const QlTable& other);
    QlTable& operator=(const QlTable& other);

    virtual ~QlTable();
    virtual unsigned char UpdateField(const QlString& field, const QlVariant& value, const QlString& filter) = 0;
    virtual unsigned char UpdateFieldEx(const QlString& field, const QlString& expression,
                                        const QlString& filter) = 0;
    virtual unsigned char CopyField(const QlString& source, const QlString& destination) = 0;
    virtual unsigned char CreateIndex(const QlString& fields, const QlString& name) = 0;
    virtual unsigned char DropIndex(const QlString& name) = 0;
    virtual unsigned char CreateFields(const QlFieldInfos& fields) = 0;
    virtual unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size,
                                      int attributes) = 0;
    virtual unsigned char CreateField(const QlFieldInfo& field) = 0;
    virtual unsigned char DeleteField(int index) = 0;
    virtual unsigned char DeleteField(const QlString& name) = 0;
    // excludeSystem true leaves out the fields that IsSystemField names.
    virtual unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem) = 0;
    virtual unsigned char GetFieldInfo(int index, QlFieldInfo& field) = 0;
    // False when the table has no field of that name.
    virtual unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) = 0;
    virtual unsigned char SetFieldInfo(int index, const QlFieldInfo& field) = 0;
    virtual unsigned char SetFieldInfo(const QlString& name, const QlFieldInfo& field) = 0;
    virtual int GetFieldCount() = 0;
    // Deletes every record.
    virtual unsigned char Truncate() = 0;
    virtual QlVariant Statistic(const QlString& field, QlStatisticMode mode) = 0;
    // The distinct values of the field; their number.
    virtual int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) = 0;

protected:
    // The most distinct values a provider's CalculateUniqueValues gives.
    static constexpr int MaxUniqueValues = 3000;
    // CalculateUniqueValues' answer for the distinct values a provider read,
    // in order, reading no more than MaxUniqueValues + 1: 1 with values set
    // to them; -1 for more than MaxUniqueValues, -2 for none, values left as
    // they were.
    static int PutUniqueValues(const std::vector<QlVariant>& found, QlArray<QlVariant>& values);

    // The table's field definitions, for the derived classes that keep them.
    QlFieldInfos m_fieldInfos;
};

}  // namespace Qel
