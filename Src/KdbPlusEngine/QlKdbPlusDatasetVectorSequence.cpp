// The vector dataset's options: a registered sequence keeps time-stamped
// versions of its features in four fields of the table.
#include "QlKdbPlusDatasetVector.h"

#include "Base/QlTime.h"
#include "Base/QlVariant.h"
#include "Engine/QlQueryDef.h"
#include "QlKdbPlusDataSource.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

namespace {

// Both values are single bits of m_nOptions, so each is set and cleared without touching the
// other: 0x20008 with kNoUpdateOption cleared leaves 8.
const int kSequenceOption = 8;
const int kNoUpdateOption = 0x20000;

struct SequenceField {
    const char* name;
    QlFieldInfo::FieldType type;
    int size;
    const char* defaultValue;
};

// This table drives both the creation and the deletion of the columns, but RegisterSequence()
// repeats the names when it fills them, so a renamed field has to change in both places.
const SequenceField kSequenceFields[] = {
    {"VnSequenceStart", QlFieldInfo::Date, 8, ""},
    {"VnSequenceEnd", QlFieldInfo::Date, 8, ""},
    {"VnSequenceState", QlFieldInfo::Boolean, 1, "true"},
    {"VnSequenceOrgID", QlFieldInfo::Int32, 4, ""},
};

}  // namespace

// The option is compared as a whole value, so a combination such as 0x20008 matches neither branch
// and answers 0. Repeating a request differs by option: a sequence already registered answers 1, a
// no-update flag already set answers 0.
unsigned char QlKdbPlusDatasetVector::RegisterOption(int option)
{
    if (!Open() || !CanUpdate())
        return 0;
    if (option == kSequenceOption)
        return RegisterSequence() ? 1 : 0;
    if (option == kNoUpdateOption) {
        if (m_info.m_nOptions & kNoUpdateOption)
            return 0;
        m_info.m_nOptions |= kNoUpdateOption;
        m_bModified = 1;
        return 1;
    }
    return 0;
}

unsigned char QlKdbPlusDatasetVector::UnRegisterOption(int option)
{
    QlKdbPlusDataSource* source = GetKdbDataSource();
    if (!source || source->IsReadOnly() || !Open())
        return 0;
    if (option == kSequenceOption)
        return UnRegisterSequence() ? 1 : 0;
    if (option == kNoUpdateOption) {
        if (!(m_info.m_nOptions & kNoUpdateOption))
            return 0;
        m_info.m_nOptions &= ~kNoUpdateOption;
        m_bModified = 1;
        return 1;
    }
    return 0;
}

// Works in three steps: add the missing columns, fill them for the existing features, then set the
// flag. A feature with VnID 7 ends up with the current time as its start, 9999-12-31 as its end,
// state true and VnSequenceOrgID 7.
bool QlKdbPlusDatasetVector::RegisterSequence()
{
    if (m_info.m_nOptions & kSequenceOption)
        return true;
    for (const SequenceField& f : kSequenceFields) {
        // A column that is already there is kept, so a registration that stopped halfway can be
        // run again.
        if (HasField(f.name))
            continue;
        QlFieldInfo field;
        field.m_strName = f.name;
        field.m_strCaption = f.name;
        field.m_nType = f.type;
        field.m_nSize = f.size;
        field.m_bRequired = 0;
        field.m_strDefaultValue = f.defaultValue;
        field.m_strSourceTable = m_strTableName;
        field.m_bUpdatable = 1;
        if (!CreateField(field))
            return false;
    }
    // Every feature is its own first version, valid from now on.
    if (!UpdateField("VnSequenceStart", QlVariant(QlTime::GetCurrentTime()), QlString()) ||
        !UpdateField("VnSequenceEnd", QlVariant(QlTime(9999, 12, 31)), QlString()) ||
        !UpdateFieldEx("VnSequenceState", "true", QlString()) ||
        !UpdateFieldEx("VnSequenceOrgID", "[VnID]", QlString()))
        return false;
    // Set last, so a refused column or update leaves the dataset unregistered, although columns
    // created before it stay in the table.
    m_info.m_nOptions |= kSequenceOption;
    m_bModified = 1;
    return true;
}

bool QlKdbPlusDatasetVector::UnRegisterSequence()
{
    m_info.m_nOptions &= ~kSequenceOption;
    m_bModified = 1;
    if (HasField("VnSequenceState")) {
        // The flag is off, so the query gives a plain recordset whose
        // delete-all removes the historic versions for good.
        QlQueryDef def;
        // Geometry is asked for only when the dataset has some, because QlKdbPlusRecordset::Create
        // refuses a geometry query on a dataset without it.
        def.m_nOptions = QlQueryDef::QueryOption(HasGeometry() ? QlQueryDef::Geometry | QlQueryDef::Attribute
                                                               : QlQueryDef::Attribute);
        def.m_strFilter = "[VnSequenceState] = false";
        QlRecordset* historic = Query(def);
        if (historic) {
            historic->DeleteAll();
            // The recordset is given back before the loop below deletes the column its filter
            // names.
            ReleaseRecordset(historic);
        }
    }
    for (const SequenceField& f : kSequenceFields)
        if (HasField(f.name))
            DeleteField(f.name);  // a field the database refuses stays
    return true;
}

}  // namespace Qel
