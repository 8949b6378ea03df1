// QlOrcEditRecordset: the pending values (setters, the entries and their
// binds), the reads of the stored, edited and new record, and the
// geometry buffers.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Base/QlTime.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcOciDate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoEdit = 24338;
const int kMsgBadValue = 24373;
const int kMsgNoField = 24394;
const int kMsgNoNewField = 24413;

QlString Trimmed(const QlString& text)
{
    QlString t = text;
    t.TrimLeft();
    t.TrimRight();
    return t;
}

// A whole decimal number in the 32-bit range, nothing around it but blanks.
bool ParseInt(const QlString& text, int32_t& value)
{
    // The text must be used up to its end, so "12abc" and an empty text fail. The value is left
    // unchanged on failure.
    const QlString t = Trimmed(text);
    const char* first = t.Cstr();
    const char* last = first + t.GetLength();
    // std::from_chars accepts a minus sign but no plus, so a leading plus is stepped over.
    if (first != last && *first == '+')
        ++first;
    // Parsed in 64 bits, so that 2147483648 is read whole and then refused by the range test
    // instead of wrapping.
    long long v = 0;
    const auto r = std::from_chars(first, last, v, 10);
    if (r.ec != std::errc() || r.ptr != last || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

// A finite number in the C locale.
bool ParseDouble(const QlString& text, double& value)
{
    const QlString t = Trimmed(text);
    const char* first = t.Cstr();
    const char* last = first + t.GetLength();
    if (first != last && *first == '+')
        ++first;
    // std::from_chars ignores the locale: "1,5" stops at the comma and fails. It accepts "inf" and
    // "nan", which the finite test turns away, so value may have changed even when the result is
    // false.
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
}

// Digits from at, at most max of them, at least one.
bool Digits(const char*& at, const char* end, int max, int& value)
{
    // With the limits of 2 and 4 used below, the number stays under 10000 and cannot overflow. The
    // cast matters because isdigit is undefined for negative char values, which bytes above 127
    // can be.
    int n = 0;
    value = 0;
    while (at < end && n < max && std::isdigit(static_cast<unsigned char>(*at))) {
        value = value * 10 + (*at - '0');
        ++at;
        ++n;
    }
    return n > 0;
}

bool IsTextType(int type) { return type == 10 || type == 12 || type == 18 || type == 127; }

}  // namespace

bool QlOrcEditRecordset::ParseDateText(const QlString& text, QlTime& time)
{
    // Takes a date with an optional time, whose seconds are optional too. "2024-2-29 7:05" gives
    // year 2024, month 2, day 29, hour 7, minute 5 and second 0. On failure time is left
    // unchanged.
    const QlString t = Trimmed(text);
    const char* at = t.Cstr();
    const char* end = at + t.GetLength();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const char* start = at;
    // The year needs exactly four digits, so "24-01-05" is refused and not taken as the year 24.
    if (!Digits(at, end, 4, year) || at - start != 4 || at >= end)
        return false;
    // The second separator must equal the first: "2024-01/05" fails.
    const char separator = *at;
    if (separator != '-' && separator != '/' && separator != '.')
        return false;
    ++at;
    if (!Digits(at, end, 2, month) || at >= end || *at != separator)
        return false;
    ++at;
    if (!Digits(at, end, 2, day))
        return false;
    // A third digit of the day ends up here as well: "2024-01-123" reads 12 and then finds "3",
    // which is neither a blank nor a T.
    if (at < end) {
        if (*at != ' ' && *at != 'T' && *at != 't')
            return false;
        while (at < end && (*at == ' ' || *at == 'T' || *at == 't'))
            ++at;
        if (!Digits(at, end, 2, hour) || at >= end || *at != ':')
            return false;
        ++at;
        if (!Digits(at, end, 2, minute))
            return false;
        if (at < end) {
            if (*at != ':')
                return false;
            ++at;
            if (!Digits(at, end, 2, second) || at != end)
                return false;
        }
    }
    // The month has to be checked before it serves as an index into days below. A second of 60 is
    // refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 and 2023 are not. February 29 passes in the first two,
    // where the limit becomes 28 + 1.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    time = QlTime(year, month, day, hour, minute, second);
    return true;
}

// ---- Fields and entries -----------------------------------------------------------------------

int QlOrcEditRecordset::GetFieldBufferPos(const QlString& name, int& index)
{
    index = -1;
    // A column needs both its name and its define, so the search stops at the shorter list. The
    // geometry column is passed over, which keeps the field setters away from it. Callers test
    // index for -1; the return value for an unknown name is the row size, one past the last
    // offset.
    const int columns = std::min(m_SelectFieldInfos.GetSize(), m_aryDefines.GetSize());
    for (int i = 0; i < columns; ++i) {
        if (m_SelectFieldInfos[i].m_strName.CompareNoCase(name) != 0 || IsGeometryColumn(i))
            continue;
        index = i;
        // The place the row is fetched into.
        return static_cast<int>(static_cast<unsigned char*>(m_aryDefines[i].m_pValue) - m_pRowBuffer);
    }
    return m_nRowSize;
}

bool QlOrcEditRecordset::IsFieldModifyed(const QlString& name)
{
    for (int i = 0; i < m_ModifiedFieldInfos.GetSize(); ++i)
        if (m_ModifiedFieldInfos[i].m_strName.CompareNoCase(name) == 0)
            return true;
    return false;
}

int QlOrcEditRecordset::EntryOf(int index) const
{
    // The index comes from GetFieldBufferPos, which searches m_SelectFieldInfos, but is used on
    // m_FieldInfos here and in StoreValue. The two lists must therefore keep the same order.
    const QlString& name = m_FieldInfos[index].m_strName;
    for (int i = 0; i < m_ModifiedFieldInfos.GetSize(); ++i)
        if (m_ModifiedFieldInfos[i].m_strName.CompareNoCase(name) == 0)
            return i;
    return -1;
}

void QlOrcEditRecordset::DropNullPiece(const QlString& column)
{
    if (m_strSetNullClause.IsEmpty())
        return;
    // Dropping A from "A=NULL,B=NULL," leaves "B=NULL,". Whole pieces are compared, so a column
    // whose name merely ends in the same letters stays.
    const QlString piece = column + "=NULL,";
    QlString clause;
    QlArray<QlString> pieces;
    m_strSetNullClause.Split(pieces, ",", true);
    for (int i = 0; i < pieces.GetSize(); ++i)
        if (!pieces[i].IsEmpty() && (pieces[i] + ",").CompareNoCase(piece) != 0)
            clause += pieces[i] + ",";
    m_strSetNullClause = clause;
}

// ---- Setters --------------------------------------------------------------------------------

bool QlOrcEditRecordset::StoreValue(int index, const QlVariant& value, const QlString& expression)
{
    // The value goes straight into the row buffer slot of its column, and the bind points at that
    // slot. Reads during the edit and the later write thus see the same bytes. The slot must stay
    // where it is until Update has run.
    QlOCIDefine& define = m_aryDefines[index];
    unsigned char* slot = static_cast<unsigned char*>(define.m_pValue);
    const QlFieldInfo& field = m_FieldInfos[index];
    QlOCIBind bind(0, define.m_nDataType, 0, 4, nullptr, slot, m_SelectFieldInfos[index].m_strName);
    switch (define.m_nDataType) {
    case SQLT_INT: {
        // Copied with memcpy because a slot within the row buffer need not be aligned for its
        // type.
        const int32_t v = value.ToInt();
        std::memcpy(slot, &v, 4);
        bind.m_nValueSize = 4;
        break;
    }
    case SQLT_FLT: {
        const double v = value.ToDouble();
        std::memcpy(slot, &v, 8);
        bind.m_nValueSize = 8;
        break;
    }
    case SQLT_ODT: {
        // For NULL and SYSDATE the slot holds a zeroed date and the indicator says that it does
        // not count. Which of the two is meant is told by the expression, stored with the entry
        // below.
        OCIDate date = {};
        if (expression.IsEmpty())
            date = ToOciDate(QlTime(value.GetValue().tmVal));
        else
            bind.m_nIndicator = -1;  // NULL, or the server's SYSDATE
        std::memcpy(slot, &date, sizeof date);
        bind.m_nValueSize = static_cast<int>(sizeof date);
        break;
    }
    case SQLT_STR: {
        // Both refusals in this switch come before the entries are touched, so a value that cannot
        // be stored leaves no half-made entry.
        QlString text = value.ToString();
        const int charset = m_pOrcDataset->GetCharset();
        if (text.GetCharset() != charset && !text.ChangeCharset(charset)) {
            QL_LOG_TEXT(LogError, kMsgBadValue, field.m_strName);
            return false;
        }
        // At most size - 3 characters, counted in UCS-4 (cut in place: a
        // copy would end at the first zero byte), and never more bytes than
        // the slot holds before its zero. (No more bytes than that: no more
        // characters either.)
        const int characters = std::max(0, field.m_nSize - 3);
        // With a field size of 13 the limit is 10 characters. A text of 12 takes 48 bytes in
        // UCS-4, where each character has four, and is cut to 40. If the conversion fails the text
        // stays uncut, and the byte limit below still holds.
        QlString wide = text;
        if (text.GetLength() > characters && wide.ChangeCharset(QlTextCodec::UCS4LECharset) &&
            wide.GetLength() / 4 > characters) {
            wide.SetLength(4 * characters);
            if (wide.ChangeCharset(charset))
                text = wide;
        }
        const int n = text.CharBoundary(std::max(0, define.m_nValueSize - 1), charset);
        // Clearing the slot provides the terminating zero and removes the rest of a longer earlier
        // value.
        std::memset(slot, 0, static_cast<size_t>(define.m_nValueSize));
        std::memcpy(slot, text.Cstr(), static_cast<size_t>(n));
        bind.m_nValueSize = n + 1;
        break;
    }
    default:
        QL_LOG_TEXT(LogError, kMsgBadValue, field.m_strName);
        return false;
    }
    // The row's own indicator changes along with the slot, so a column that was fetched as NULL no
    // longer counts as NULL once it has a value.
    if (define.m_pIndicators)
        define.m_pIndicators[0] = bind.m_nIndicator;
    // The column now gets a placeholder. Left in the NULL clause too, it would appear twice in the
    // statement, which Oracle refuses.
    DropNullPiece(m_SelectFieldInfos[index].m_strName);
    const int entry = EntryOf(index);
    if (entry < 0) {
        // The entry and its bind are added together, so entry i and bind i belong to the same
        // column. IsServerClock, RebindPrepared and PrepareWrite depend on this.
        m_ModifiedFieldInfos.Add(field);
        // The expression replaces the column's own default even when it is empty. Otherwise a
        // default of SYSDATE, copied with the field, would turn a date set to NULL into the
        // server's clock.
        if (define.m_nDataType == SQLT_ODT)
            m_ModifiedFieldInfos[m_ModifiedFieldInfos.GetSize() - 1].m_strDefaultValue = expression;
        bind.m_nPosition = m_aryEditBinds.GetSize() + 1;
        m_aryEditBinds.Add(bind);
    } else {
        // The same place, the value's own length and indicator.
        if (define.m_nDataType == SQLT_ODT)
            m_ModifiedFieldInfos[entry].m_strDefaultValue = expression;
        // Setting a column twice keeps its one entry, and the last value wins. The position is not
        // changed, so the order still fits a prepared INSERT.
        QlOCIBind& kept = m_aryEditBinds[entry];
        kept.m_nDataType = bind.m_nDataType;
        kept.m_nValueSize = bind.m_nValueSize;
        kept.m_pValue = bind.m_pValue;
        kept.m_nIndicator = bind.m_nIndicator;
    }
    m_nEditMode = static_cast<EditMode>(m_nEditMode | EditValueBit);
    return true;
}

unsigned char QlOrcEditRecordset::SetFieldValue(const QlString& name, const QlVariant& value)
{
    // The edit bits must be set, as the setters write over the row buffer: without an open edit
    // the stored values shown to the reader would change.
    if (!(m_nEditMode & (EditAddingBit | EditEditingBit))) {
        QL_LOG(LogError, kMsgNoEdit);
        return 0;
    }
    if (value.GetType() == QlVariant::VarNull)
        return SetFieldValueNull(name);
    int index = -1;
    GetFieldBufferPos(name, index);
    if (index < 0) {
        QL_LOG_TEXT(LogError, kMsgBadValue, name);
        return 0;
    }
    const unsigned short type = m_aryDefines[index].m_nDataType;
    // A text goes through the text form, which checks what it holds.
    if (value.GetType() == QlVariant::VarString && type != SQLT_STR)
        return SetFieldValue(name, value.ToString());
    const QlVariant::VarType kind = value.GetType();
    // Relies on the number types lying next to each other in the enumeration, from VarByte to
    // VarDouble.
    const bool number = kind >= QlVariant::VarByte && kind <= QlVariant::VarDouble;
    if (type == SQLT_ODT) {
        if (kind != QlVariant::VarTime && !number) {
            QL_LOG_TEXT(LogError, kMsgBadValue, name);
            return 0;
        }
        // A number is a time in days, as a time variant holds it.
        const QlVariant time(QlTime(kind == QlVariant::VarTime ? value.GetValue().tmVal : value.ToDouble()));
        return StoreValue(index, time, QlString());
    }
    // What is neither a number nor a text has no place in a number column. A text column takes
    // other types as well, since StoreValue turns the value into text.
    if ((type == SQLT_INT || type == SQLT_FLT) && !number) {
        QL_LOG_TEXT(LogError, kMsgBadValue, name);
        return 0;
    }
    return StoreValue(index, value, QlString());
}

unsigned char QlOrcEditRecordset::SetFieldValue(const QlString& name, const QlString& text)
{
    if (!(m_nEditMode & (EditAddingBit | EditEditingBit))) {
        QL_LOG(LogError, kMsgNoEdit);
        return 0;
    }
    int index = -1;
    GetFieldBufferPos(name, index);
    if (index < 0) {
        QL_LOG_TEXT(LogError, kMsgBadValue, name);
        return 0;
    }
    // The text is parsed completely before StoreValue is called, so an invalid one leaves the
    // slot, the entries and the NULL clause as they were.
    QlVariant value;
    QlString expression;
    bool valid = true;
    switch (m_aryDefines[index].m_nDataType) {
    case SQLT_INT: {
        int32_t v = 0;
        valid = ParseInt(text, v);
        value = static_cast<int>(v);
        break;
    }
    case SQLT_FLT: {
        double v = 0;
        valid = ParseDouble(text, v);
        value = v;
        break;
    }
    case SQLT_ODT: {
        const QlString t = Trimmed(text);
        // An empty text means NULL for a date, while for a number column it fails to parse and is
        // refused.
        QlTime time;
        if (t.IsEmpty())
            expression = "NULL";
        else if (t.CompareNoCase("SYSDATE") == 0)
            expression = "SYSDATE";
        else if (ParseDateText(t, time))
            value = time;
        else
            valid = false;
        break;
    }
    case SQLT_STR:
        value = text;
        break;
    default:
        valid = false;
        break;
    }
    if (!valid) {
        QL_LOG_TEXT(LogError, kMsgBadValue, name);
        return 0;
    }
    return StoreValue(index, value, expression);
}

unsigned char QlOrcEditRecordset::SetFieldValue(int index, const QlVariant& value)
{
    // The index counts the selected columns and is turned into a name, so the checks of the named
    // form apply here too.
    if (index < 0 || index >= m_SelectFieldInfos.GetSize()) {
        QL_LOG(LogError, kMsgNoField);
        return 0;
    }
    return SetFieldValue(m_SelectFieldInfos[index].m_strName, value);
}

unsigned char QlOrcEditRecordset::SetFieldValue(int index, const QlString& text)
{
    if (index < 0 || index >= m_SelectFieldInfos.GetSize()) {
        QL_LOG(LogError, kMsgNoField);
        return 0;
    }
    return SetFieldValue(m_SelectFieldInfos[index].m_strName, text);
}

unsigned char QlOrcEditRecordset::SetFieldValueNull(int index)
{
    if (index < 0 || index >= m_aryFieldNames.GetSize()) {
        QL_LOG(LogError, kMsgNoField);
        return 0;
    }
    QlString name = m_aryFieldNames[index];
    if (m_aryFieldNames.GetSize() == 1 && name == "*") {
        QlFieldInfo field;
        if (!m_pOrcDataset->GetFieldInfo(index, field)) {
            QL_LOG(LogError, kMsgNoField);
            return 0;
        }
        name = field.m_strName;
    }
    // A qualified select-list entry names its column after the dot.
    const int dot = name.ReverseFind('.');
    // "T.AREA" has its last dot at 1, and the text from 2 on is "AREA". A name without a dot stays
    // whole.
    if (dot >= 0)
        name = name.Mid(dot + 1);
    return SetFieldValueNull(name);
}

unsigned char QlOrcEditRecordset::SetFieldValueNull(const QlString& name)
{
    if (!(m_nEditMode & (EditAddingBit | EditEditingBit))) {
        QL_LOG(LogError, kMsgNoEdit);
        return 0;
    }
    int index = -1;
    GetFieldBufferPos(name, index);
    // Only a column of the recordset's own, by the name the server gave it.
    const QlString column = index >= 0 ? m_SelectFieldInfos[index].m_strName : QlString();
    // The column name becomes part of the statement's text and cannot be bound like a value, so it
    // has to be a plain identifier.
    if (index < 0 || !QlOrcDataSource::IsOracleIdentifier(column)) {
        QL_LOG_TEXT(LogError, kMsgBadValue, name);
        return 0;
    }
    QlOCIDefine& define = m_aryDefines[index];
    if (define.m_pIndicators)
        define.m_pIndicators[0] = -1;
    // A column that already has an entry keeps it and is bound with a NULL indicator. One without
    // an entry goes into the clause. Either way it appears in the statement once.
    const int entry = EntryOf(index);
    if (entry >= 0) {
        m_aryEditBinds[entry].m_nIndicator = -1;
        // The text "NULL" takes the place of an earlier "SYSDATE"; with that still there, the
        // indicator of -1 would make IsServerClock true.
        if (define.m_nDataType == SQLT_ODT)
            m_ModifiedFieldInfos[entry].m_strDefaultValue = "NULL";
    } else {
        // Once, where it was first set.
        bool listed = false;
        QlArray<QlString> pieces;
        m_strSetNullClause.Split(pieces, ",", true);
        for (int i = 0; i < pieces.GetSize() && !listed; ++i)
            listed = pieces[i].CompareNoCase(column + "=NULL") == 0;
        // The trailing comma is part of the form: PrepareWrite appends the clause after the
        // entries and trims the last comma.
        if (!listed)
            m_strSetNullClause += column + "=NULL,";
    }
    m_nEditMode = static_cast<EditMode>(m_nEditMode | EditValueBit);
    return 1;
}

// ---- Reads ----------------------------------------------------------------------------------

void QlOrcEditRecordset::DefaultValueOf(const QlFieldInfo& field, QlVariant& value) const
{
    value.Clear();
    // Defaults may come in parentheses and quotes: "('abc')" loses the parentheses here and the
    // quotes below, and "(0)" becomes 0. The value stays empty if nothing is left or the type has
    // no case below.
    QlString text = Trimmed(field.m_strDefaultValue);
    text.TrimLeft('(');
    text.TrimRight(')');
    text = Trimmed(text);
    const int type = field.m_nType;
    // The length test keeps a single quote character from being taken for both the opening and the
    // closing one.
    if (IsTextType(type) && text.GetLength() >= 2 && text[0] == '\'' && text[text.GetLength() - 1] == '\'')
        text = text.Mid(1, text.GetLength() - 2);
    if (text.IsEmpty())
        return;
    if ((type >= 1 && type <= 4) || type == 16) {
        value.Set(text.ToInt(10));
    } else if (type == 6 || type == 7 || type == 21) {
        value.Set(text.ToDouble());
    } else if (IsTextType(type)) {
        const int charset = m_pOrcDataset->GetCharset();
        if (text.GetCharset() != charset)
            text.ChangeCharset(charset);
        value.Set(text);
    }
}

unsigned char QlOrcEditRecordset::GetAddNewFieldValue(const QlString& name, QlVariant& value)
{
    value.Clear();
    // Pending values come first, then the field's default. A pending NULL returns 1 with an empty
    // value, so 0 means that the name is unknown.
    for (int i = 0; i < m_ModifiedFieldInfos.GetSize() && i < m_aryEditBinds.GetSize(); ++i) {
        if (m_ModifiedFieldInfos[i].m_strName.CompareNoCase(name) != 0)
            continue;
        const QlOCIBind& bind = m_aryEditBinds[i];
        if (bind.m_nIndicator == -1 || !bind.m_pValue)
            return 1;  // null, or the server's clock
        const unsigned char* at = static_cast<const unsigned char*>(bind.m_pValue);
        switch (bind.m_nDataType) {
        case SQLT_INT: {
            int32_t v = 0;
            std::memcpy(&v, at, 4);
            value.Set(static_cast<int>(v));
            break;
        }
        case SQLT_FLT: {
            double v = 0;
            std::memcpy(&v, at, 8);
            value.Set(v);
            break;
        }
        case SQLT_ODT: {
            OCIDate d;
            std::memcpy(&d, at, sizeof d);
            value.Set(QlTime(d.OCIDateYYYY, d.OCIDateMM, d.OCIDateDD, d.OCIDateTime.OCITimeHH,
                             d.OCIDateTime.OCITimeMI, d.OCIDateTime.OCITimeSS));
            break;
        }
        case SQLT_STR: {
            // The search for the zero ends at the bound size, so the read does not run past the
            // bytes that belong to the value.
            QlString text(reinterpret_cast<const char*>(at),
                          static_cast<int>(strnlen(reinterpret_cast<const char*>(at),
                                                   static_cast<size_t>(std::max(0, bind.m_nValueSize)))));
            text.SetCharset(m_pOrcDataset->GetCharset());
            value.Set(text);
            break;
        }
        default:
            break;
        }
        return 1;
    }
    for (int i = 0; i < m_FieldInfos.GetSize(); ++i)
        if (m_FieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            DefaultValueOf(m_FieldInfos[i], value);
            return 1;
        }
    return 0;
}

unsigned char QlOrcEditRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    if (!m_bOpen || IsBOF() || IsEOF())
        return 0;
    // A position equal to the record count means that the new record itself is current. If the
    // position has moved to a stored one while adding, the branch further down answers.
    const bool adding = (m_nEditMode & EditAddingBit) != 0;
    if (adding && m_nCurrentPos == m_nRecordCount)
        return GetAddNewFieldValue(name, value);
    // The geometry is not handed out as a field value: the name is known, so the call succeeds,
    // but the value is empty.
    if (name.CompareNoCase("VnGeometry") == 0) {
        value.Clear();
        return 1;
    }
    if (name.CompareNoCase("VnID") == 0) {
        value.Set(GetID());
        return 1;
    }
    if (m_nEditMode == EditNone)
        FlushCurrentRecord();
    const bool coordinate =
        name.CompareNoCase("VnX") == 0 || name.CompareNoCase("VnY") == 0 || name.CompareNoCase("VnZ") == 0;
    if (adding) {
        // A new record's values while a stored one is current.
        if (coordinate && HasGeometry()) {
            value.Clear();
            const int slot = name.CompareNoCase("VnX") == 0 ? 0 : name.CompareNoCase("VnY") == 0 ? 1 : 2;
            // Coordinates lie one after another as doubles: X at byte 0, Y at 8, Z at 16. With a
            // buffer of 16 bytes Z would need 24, so it comes back empty and the call still
            // succeeds.
            if (m_pEditGeoBuffer && (slot + 1) * 8 <= m_nGeoSize) {
                double v = 0;
                std::memcpy(&v, m_pEditGeoBuffer + slot * 8, 8);
                value.Set(v);
            }
            return 1;
        }
        for (int i = 0; i < m_FieldInfos.GetSize(); ++i)
            if (m_FieldInfos[i].m_strName.CompareNoCase(name) == 0) {
                DefaultValueOf(m_FieldInfos[i], value);
                return 1;
            }
        QL_LOG_TEXT(LogError, kMsgNoNewField, name);
        return 0;
    }
    // The stored row, with the pending values of an edit.
    if (!m_bRowHeld)
        return 0;
    // ReadColumn gets the index of the field, so the search stays within the columns both lists
    // have. The pending values of an edit are found here because StoreValue wrote them into the
    // same row.
    const int columns = std::min(m_FieldInfos.GetSize(), m_SelectFieldInfos.GetSize());
    for (int i = 0; i < columns; ++i)
        if (m_FieldInfos[i].m_strName.CompareNoCase(name) == 0) {
            ReadColumn(i, 0, value);
            return 1;
        }
    return 0;
}

unsigned char QlOrcEditRecordset::GetFieldValue(int index, QlVariant& value)
{
    if (index < 0 || index >= m_FieldInfos.GetSize()) {
        QL_LOG(LogError, kMsgNoField);
        return 0;
    }
    return GetFieldValue(m_FieldInfos[index].m_strName, value);
}

// ---- Geometry buffers -------------------------------------------------------------------------

void QlOrcEditRecordset::ReAllocGeoBuffer(int size)
{
    // The contents of both buffers are lost. The pointers are cleared before the new allocations,
    // so if one of those throws, the old memory is not deleted a second time later.
    delete[] m_pGeoBuffer;
    delete[] m_pEditGeoBuffer;
    m_pGeoBuffer = m_pEditGeoBuffer = nullptr;
    // A size of zero or less is kept as 0, while at least one byte is allocated and the pointers
    // are not null. A geometry define that points to the old buffer needs RebindGeoBuffer before
    // the next fetch.
    m_nGeoSize = std::max(0, size);
    m_pGeoBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nGeoSize))]();
    m_pEditGeoBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nGeoSize))]();
}

void QlOrcEditRecordset::RebindGeoBuffer()
{
    // Needed after ReAllocGeoBuffer, because the define keeps a raw address. The loop ends at the
    // first geometry column of type SQLT_LVB.
    for (int i = 0; i < m_aryDefines.GetSize(); ++i) {
        QlOCIDefine& define = m_aryDefines[i];
        if (define.m_nDataType != SQLT_LVB || !IsGeometryColumn(i))
            continue;
        define.m_pValue = m_pGeoBuffer;
        define.m_nValueSize = m_nGeoSize;
        // The old handle stands for the old address. It is cleared and m_bRebindDefines set, so
        // that the define is made again with the new address and size.
        define.m_pHandle = nullptr;
        m_bRebindDefines = true;
        break;
    }
}

}  // namespace Qel
