// QlTableRecordset: the abstract cursor over the rows of a table:
// navigation, field values and field definitions.
//
// QlRecordset derives from it for the rows of vector datasets. The virtual
// operations keep the order below: the providers' recordsets fill the same
// slots. Values handed out belong to the caller.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "QlFieldInfo.h"
#include "QlFieldInfos.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlTableRecordset {
public:
    QlTableRecordset();
    QlTableRecordset(const QlTableRecordset& other);
    QlTableRecordset& operator=(const QlTableRecordset& other);

    virtual ~QlTableRecordset();
    // Neither before the first nor after the last row: no row at all.
    virtual unsigned char IsEmpty() = 0;
    virtual unsigned char IsBOF() = 0;
    virtual unsigned char IsEOF() = 0;
    virtual void Close() = 0;
    virtual unsigned char GetFieldValue(int index, QlVariant& value) = 0;
    virtual unsigned char GetFieldValue(const QlString& name, QlVariant& value) = 0;
    virtual unsigned char SetFieldValue(int index, const QlString& value) = 0;
    virtual unsigned char SetFieldValue(int index, const QlVariant& value) = 0;
    virtual unsigned char SetFieldValue(const QlString& name, const QlString& value) = 0;
    virtual unsigned char SetFieldValue(const QlString& name, const QlVariant& value) = 0;
    virtual unsigned char SetFieldValueNull(int index) = 0;
    virtual unsigned char SetFieldValueNull(const QlString& name) = 0;
    // The argument is a condition in the provider's own syntax.
    virtual unsigned char FindFirst(const QlString& condition) = 0;
    virtual unsigned char FindLast(const QlString& condition) = 0;
    virtual unsigned char FindNext(const QlString& condition) = 0;
    virtual unsigned char FindPrev(const QlString& condition) = 0;
    // Relative to the current row.
    virtual unsigned char Move(int rows) = 0;
    virtual unsigned char MoveFirst() = 0;
    virtual unsigned char MoveLast() = 0;
    virtual unsigned char MoveNext() = 0;
    virtual unsigned char MovePrev() = 0;
    // To the row of that position, counted from 0.
    virtual unsigned char MoveTo(int position) = 0;
    virtual int GetRecordCount() = 0;
    virtual unsigned char GetFieldInfos(QlFieldInfos& fields) = 0;
    virtual unsigned char GetFieldInfo(int index, QlFieldInfo& field) = 0;
    virtual unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) = 0;
    virtual int GetFieldCount() = 0;
    // The base answers true and fills nothing.
    virtual unsigned char GetForeignKeysVal(QlArray<QlString>& keys, QlArray<QlVariant>& values);
    virtual unsigned char FetchForeignKeysVal(QlArray<QlVariant>& values);
};

}  // namespace Qel
