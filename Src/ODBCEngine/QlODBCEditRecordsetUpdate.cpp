// QlODBCEditRecordset: the edit states, the pending values and geometry,
// and writing them (Update, Delete) with the register row and the spatial
// index.
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetTopo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoPoint.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCEditRecordset.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Tested in two places with the same value: the query's options and the dataset's flags. An edit
// writes VnLastUpdateTime when both carry it.
constexpr int kFlagLastUpdate = 8;
constexpr int kFlagTopology = 0x80000;
constexpr int kFlagDataVersions = 0x40000;
constexpr int kMsgNotConverted = 29613;
constexpr int kMsgTextCut = 29615;
constexpr int kMsgRecordGone = 29621;

// What a write does to the register row: RegisterAdd raises the count by 1, RegisterDelete lowers
// it by 1, RegisterGrow leaves the count and may widen the bounds, RegisterNone adds no register
// statement. WriteRecord also switches to RegisterNone itself once it has decided to gather the
// change on the dataset.
enum RegisterKind { RegisterNone, RegisterAdd, RegisterGrow, RegisterDelete };

// The bytes of the character at p in a text of the charset (1 to left).
size_t CharacterBytes(int charset, const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    size_t n = 1;
    switch (charset) {
    // The lead byte alone gives the length: 0xE4 starts a character of three bytes, 0x41 is one
    // byte. A stray continuation byte (0x80 to 0xBF) counts as one, so the walk still moves
    // forward.
    case QlTextCodec::UTF8Charset: n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; break;
    case QlTextCodec::DefaultCharset:
    case QlTextCodec::GB2312Charset:
        // A lead byte followed by a digit byte (0x30 to 0x39) opens a four-byte GB18030 character;
        // with another second byte the character has two. Without the look at p[1] a cut could
        // fall inside a four-byte character.
        if (c >= 0x81 && c <= 0xFE)
            n = left >= 2 && p[1] >= 0x30 && p[1] <= 0x39 ? 4 : 2;
        break;
    case QlTextCodec::ChineseBig5Charset:
    case QlTextCodec::HangulCharset:
    case QlTextCodec::JohabCharset: n = c >= 0x81 && c <= 0xFE ? 2 : 1; break;
    case QlTextCodec::ShiftJisCharset: n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1; break;
    case QlTextCodec::UCS2LECharset:
    case QlTextCodec::UCS2BECharset: n = 2; break;
    case QlTextCodec::UCS4LECharset:
    case QlTextCodec::UCS4BECharset: n = 4; break;
    default: break;
    }
    // A character broken off at the end of the text counts as the bytes that are left, so a caller
    // stepping by this length stops exactly at the end.
    return std::min(n, left);
}

// The length of the longest start of a text that fits in budget bytes and
// ends at a character boundary.
size_t FittingBytes(const std::string& text, size_t budget, int charset)
{
    size_t at = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    while (at < text.size()) {
        const size_t step = CharacterBytes(charset, p + at, text.size() - at);
        // The character that would pass the budget is left out whole. With three-byte characters
        // and a budget of 5, the first ends at 3, the second would end at 6, and the answer is 3.
        if (at + step > budget)
            break;
        at += step;
    }
    return at;
}

// A number of a variant: integers exactly, reals and numeric texts (the C
// locale's form, blanks around allowed) as doubles. Times and binaries are
// no numbers.
bool NumberOf(const QlVariant& value, double& real, long long& whole, bool& integral)
{
    // The caller may use whole only when integral comes back true; for reals it is left without a
    // meaningful value, and real is the number.
    integral = false;
    switch (value.GetType()) {
    case QlVariant::VarByte:
    case QlVariant::VarShort:
    case QlVariant::VarInt:
    case QlVariant::VarLong:
        whole = value.ToLong();
        real = static_cast<double>(whole);
        integral = true;
        return true;
    case QlVariant::VarFloat:
    // Infinities and NaN are refused here, so the conversions that build on this one work with
    // finite numbers.
    case QlVariant::VarDouble: real = value.ToDouble(); return std::isfinite(real);
    case QlVariant::VarString: {
        std::string text = value.ToString().Cstr();
        const size_t first = text.find_first_not_of(" \t");
        const size_t last = text.find_last_not_of(" \t");
        if (first == std::string::npos)
            return false;
        text = text.substr(first, last - first + 1);
        // std::from_chars takes a leading minus but no leading plus, so the plus is stepped over
        // by hand.
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        const char* end = text.data() + text.size();
        auto integer = std::from_chars(begin, end, whole);
        // The whole text must be consumed. "12.5" stops at the point and goes on to the parse as a
        // double; so does a digit string too large for long long. Trying the integer first keeps
        // values above 2^53 exact, which a double could not hold.
        if (integer.ec == std::errc() && integer.ptr == end) {
            real = static_cast<double>(whole);
            integral = true;
            return true;
        }
        auto number = std::from_chars(begin, end, real);
        return number.ec == std::errc() && number.ptr == end && std::isfinite(real);
    }
    default: return false;
    }
}

// An integer of a number within [low, high]: reals rounded.
bool IntegerOf(const QlVariant& value, long long low, long long high, long long& out)
{
    double real = 0;
    bool integral = false;
    if (!NumberOf(value, real, out, integral))
        return false;
    if (!integral) {
        // The half on either side lets through what may still round into the range and turns far
        // values away before llround, whose result is unspecified when it does not fit. For 0 to
        // 255, 255.4 becomes 255; 255.5 passes here, rounds to 256 and is refused by the last
        // check.
        if (real < static_cast<double>(low) - 0.5 || real > static_cast<double>(high) + 0.5)
            return false;
        out = std::llround(real);
    }
    return out >= low && out <= high;
}

// Resizing to the fixed size of the type lets a kept buffer be filled again where it lies, so its
// bound address can stay the same.
template <typename T>
void StoreValue(std::vector<unsigned char>& bytes, const T& v)
{
    bytes.resize(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
}

// The code a field type's values are bound with and the size of its
// parameter; 0 for a type the recordset does not write.
int WriteCode(int fieldType, int fieldSize, int& size)
{
    // Several field types share one binding code, and SetValue picks the C type it stores to
    // match: types 2 and 3 both travel as 16-bit integers. Text sizes include the terminating
    // zero, so a text field of size 50 gives 51. The geometry blob does not come through here;
    // SetGeometry sets its code itself.
    switch (fieldType) {
    case 1: size = 1; return 1;
    case 2: case 3: size = 2; return 3;
    case 4: size = 4; return 4;
    case 6: case 21: size = 4; return 21;
    case 5: case 7: case 19: case 20: size = 8; return 7;
    case 8: case 22: case 23: size = 19; return 23;
    case 9: size = fieldSize > 0 ? fieldSize : 1; return 9;
    case 10: case 12: case 18: size = (fieldSize > 0 ? fieldSize : 0) + 1; return 10;
    case 127: size = (fieldSize > 0 ? fieldSize : 0) + 1; return 127;
    default: size = 0; return 0;
    }
}

}  // namespace

// ---- Edit states ------------------------------------------------------------------------

unsigned char QlODBCEditRecordset::Edit()
{
    if (m_queryDef.m_nCursorType == QlQueryDef::OpenForwardOnly) {
        QL_LOG(LogError, 24370);
        return false;
    }
    if (m_nEditState != 0) {
        QL_LOG(LogError, 24369);
        return false;
    }
    if (!IsOnRecord())
        return false;
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (!CanUpdate()) {
        QL_LOG(LogError, 24039);
        return false;
    }
    // What an abandoned edit may have left behind goes before the new one begins; otherwise its
    // values would be written with this one's.
    ClearPending();
    m_rcOldBounds.SetEmpty();
    // The edit state is a set of bits: 1 for an addition, 2 for an edit, 4 once a value is set, 8
    // once a geometry is set. 0 means nothing is pending, and "& 3" asks whether values may be set
    // at all.
    m_nEditState = 2;
    return true;
}

int QlODBCEditRecordset::AddNew(QlGeometry* geometry, unsigned char)
{
    if (!CanUpdate()) {
        QL_LOG(LogError, 24039);
        return 0;
    }
    // Unlike a move, which settles a pending edit, this refuses while one is pending; the caller
    // has to call Update or CancelUpdate first.
    if (m_nEditState != 0)
        return 0;
    const bool withGeometry = (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
    if (withGeometry) {
        if (!geometry) {
            QL_LOG(LogError, 24371);
            return 0;
        }
        if (!IsGeometryStorable(*geometry))
            return 0;
    }
    ClearPending();
    // The state has to be set before SetGeometry runs, because that refuses to work without bit 1
    // or 2. When it fails, the state and the values are taken back below.
    m_nEditState = 1;
    // 0 means that no identifier has been drawn yet. GetID may draw one while the record is
    // pending; otherwise Update does.
    m_nCurrentID = 0;
    if (withGeometry && !SetGeometry(*geometry)) {
        m_nEditState = 0;
        ClearPending();
        return 0;
    }
    // The pending record sits one past the last stored one. Update appends its identifier to the
    // keyset, which makes this position real; CancelUpdate recognises an addition's position by
    // it.
    m_nCurrentPos = m_nRecordCount;
    return 1;
}

unsigned char QlODBCEditRecordset::CancelUpdate()
{
    if (m_nEditState == 0) {
        QL_LOG(LogError, 24369);
        return false;
    }
    // The position before AddNew was not kept, so a cancelled addition lands on the first record,
    // or at -1 in an empty recordset. A cancelled edit stays where it is.
    if ((m_nEditState & 1) && m_nCurrentPos == m_nRecordCount)
        m_nCurrentPos = m_nRecordCount > 0 ? 0 : -1;
    m_nEditState = 0;
    ClearPending();
    // GetID or AddNew may have changed the identifier meanwhile, so it is taken from the keyset
    // again, with its sign; 0 when there is no record.
    m_nCurrentID = m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize() ? m_aryIDs[m_nCurrentPos] : 0;
    return true;
}

// ---- Pending values ---------------------------------------------------------------------

unsigned char QlODBCEditRecordset::SetFieldValue(int index, const QlString& value)
{
    if (m_queryDef.m_nCursorType == QlQueryDef::OpenForwardOnly) {
        QL_LOG(LogError, 29011);
        return false;
    }
    if (index < 0 || index >= m_aryFieldInfos.GetSize()) {
        QL_LOG(LogError, 29390);
        return false;
    }
    // Continues by name, so FindResultField chooses the column. The variant overload below uses
    // the index as it is given.
    return SetFieldValue(m_aryFieldInfos[index].m_strName, QlVariant(value));
}

unsigned char QlODBCEditRecordset::SetFieldValue(int index, const QlVariant& value)
{
    return SetValue(index, value, false);
}

unsigned char QlODBCEditRecordset::SetFieldValue(const QlString& name, const QlString& value)
{
    return SetFieldValue(name, QlVariant(value));
}

// The text overloads and both forms of SetFieldValueNull end here: a text comes wrapped in a
// variant, a null as an empty variant. The name is resolved to a column and SetValue does the
// rest.
unsigned char QlODBCEditRecordset::SetFieldValue(const QlString& name, const QlVariant& value)
{
    const int k = FindResultField(name);
    if (k < 0) {
        QL_LOG(LogWarning, 24375);
        return false;
    }
    return SetFieldValue(k, value);
}

unsigned char QlODBCEditRecordset::SetFieldValueNull(int index)
{
    if (index < 0 || index >= m_aryFieldInfos.GetSize()) {
        QL_LOG(LogError, 29390);
        return false;
    }
    return SetFieldValue(m_aryFieldInfos[index].m_strName, QlVariant());
}

unsigned char QlODBCEditRecordset::SetFieldValueNull(const QlString& name)
{
    return SetFieldValue(name, QlVariant());
}

// Converts one value by its field's type into bytes ready for binding, and keeps beside them the
// value that reading the field answers until the write. The result replaces or joins the pending
// values only at the end, so a refused value leaves an earlier one for the column in place.
// internal lets SetGeometry set a point's coordinates although their columns have no slot of their
// own.
bool QlODBCEditRecordset::SetValue(int index, const QlVariant& value, bool internal)
{
    if (index < 0 || index >= m_aryFieldInfos.GetSize()) {
        QL_LOG(LogWarning, 24375);
        return false;
    }
    if (!(m_nEditState & 3)) {
        QL_LOG(LogError, 24376);
        return false;
    }
    // The table of protected columns belongs to one field layout; a different number of fields
    // means it has to be found again before it is indexed.
    if (m_aryProtected.size() != static_cast<size_t>(m_aryFieldInfos.GetSize()))
        FindKeptColumns();
    const QlFieldInfo& field = m_aryFieldInfos[index];
    const QlString& name = field.m_strName;
    // The identifier and the columns the system keeps itself.
    if (m_aryProtected[static_cast<size_t>(index)]) {
        QL_LOG(LogError, 29388);
        return false;
    }
    if (!internal && m_aryColumnSlots[index].buffer != 0) {
        QL_LOG(LogError, 29173);
        return false;
    }
    EditValue v;
    v.column = index;
    // Takes over the column's kept buffer, so that a value that fits lands at the address the
    // prepared statement already has bound.
    TakeBuffer(index, v.bytes);
    v.bindType = WriteCode(field.m_nType, field.m_nSize, v.size);
    if (v.bindType == 0) {
        QL_LOG_TEXT(LogError, kMsgNotConverted, name);
        return false;
    }
    bool accepted = true;
    if (value.GetType() == QlVariant::VarNull) {
        v.indicator = SQL_NULL_DATA;
        // A null still gets at least one zero byte, so the parameter has a real address; the
        // indicator is what makes it null. v.value stays the empty variant.
        v.bytes.assign(static_cast<size_t>(std::max(v.size, 1)), 0);
    } else {
        switch (field.m_nType) {
        // Takes the words true and false in either case with blanks around them, else a number
        // that is rounded first: 0.4 is false, 0.5 rounds to 1 and is true, and so is -3.
        case 1: {
            long long whole = 0;
            QlString text = value.ToString();
            text.TrimLeft();
            text.TrimRight();
            if (value.GetType() == QlVariant::VarString && text.CompareNoCase("true") == 0)
                whole = 1;
            else if (value.GetType() == QlVariant::VarString && text.CompareNoCase("false") == 0)
                whole = 0;
            else if (!IntegerOf(value, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                                whole)) {
                accepted = false;
                break;
            }
            const unsigned char b = whole != 0 ? 1 : 0;
            StoreValue(v.bytes, b);
            v.value.Set(b);
            break;
        }
        // A value outside the field's range is refused, not cut: 300 does not go into type 2.
        // Types 2 and 3 are both stored in 16 bits to match their binding code, but type 2 reads
        // back as an unsigned char.
        case 2: case 3: case 4: {
            const long long low = field.m_nType == 2 ? 0 : field.m_nType == 3 ? -32768 : INT32_MIN;
            const long long high = field.m_nType == 2 ? 255 : field.m_nType == 3 ? 32767 : INT32_MAX;
            long long whole = 0;
            if (!IntegerOf(value, low, high, whole)) {
                accepted = false;
                break;
            }
            if (field.m_nType == 4) {
                StoreValue(v.bytes, static_cast<int32_t>(whole));
                v.value.Set(static_cast<int>(whole));
            } else {
                StoreValue(v.bytes, static_cast<int16_t>(whole));
                if (field.m_nType == 2)
                    v.value.Set(static_cast<unsigned char>(whole));
                else
                    v.value.Set(static_cast<short>(whole));
            }
            break;
        }
        case 6: case 21: case 5: case 7: case 19: case 20: {
            double real = 0;
            long long whole = 0;
            bool integral = false;
            if (!NumberOf(value, real, whole, integral)) {
                accepted = false;
                break;
            }
            if (v.bindType == 21) {
                // Checked before the cast, because converting a double beyond the range of float
                // is undefined behaviour.
                if (std::fabs(real) > std::numeric_limits<float>::max()) {
                    accepted = false;
                    break;
                }
                StoreValue(v.bytes, static_cast<float>(real));
                v.value.Set(static_cast<float>(real));
            } else {
                StoreValue(v.bytes, real);
                v.value.Set(real);
                // psqlODBC sends every parameter as text: a finite double
                // goes as its shortest text that reads back as the same
                // double, so that the driver does not print it again.
                char text[32];
                const size_t length = m_bWriteDoublesAsText ? ODBCVectorSql::ShortestDoubleText(real, text) : 0;
                // A length of 0 leaves the eight binary bytes in place. Otherwise the text
                // replaces them: for a text of 3 bytes the indicator is 3 and the size 4, with the
                // terminating zero. v.value already holds the number, so reading the field still
                // gives a double.
                if (length > 0) {
                    v.bytes.assign(text, text + length);
                    v.indicator = static_cast<QlSqlLen>(v.bytes.size());
                    v.bytes.push_back(0);
                    v.size = static_cast<int>(v.bytes.size());
                    v.bindType = kBindDoubleText;
                }
            }
            break;
        }
        case 8: case 22: case 23: {
            QlTime time;
            if (value.GetType() == QlVariant::VarTime) {
                time = QlTime(value.GetValue().tmVal);
            } else if (value.GetType() == QlVariant::VarString) {
                const QlString text = value.ToString();
                // The longer form is tried first, then the date alone; a text in neither form is
                // refused.
                if (!time.ParseDateTime(text, "Y-m-d H:M:S") && !time.ParseDateTime(text, "Y-m-d")) {
                    accepted = false;
                    break;
                }
            } else {
                accepted = false;
                break;
            }
            // Zeroed at the start, so the fraction stays 0 and times are written to the second.
            SQL_TIMESTAMP_STRUCT t{};
            t.year = static_cast<SQLSMALLINT>(time.GetYear());
            t.month = static_cast<SQLUSMALLINT>(time.GetMonth());
            t.day = static_cast<SQLUSMALLINT>(time.GetDay());
            t.hour = static_cast<SQLUSMALLINT>(time.GetHour());
            t.minute = static_cast<SQLUSMALLINT>(time.GetMinute());
            t.second = static_cast<SQLUSMALLINT>(time.GetSecond());
            // A month or day of 0 is no date a timestamp can hold, so it is refused here before it
            // reaches the driver.
            if (t.month < 1 || t.day < 1) {
                accepted = false;
                break;
            }
            StoreValue(v.bytes, t);
            // Built from the bound fields and not from the input, so a read during the edit shows
            // what will be written.
            v.value.Set(QlTime(t.year, t.month, t.day, t.hour, t.minute, t.second));
            break;
        }
        case 9: {
            QlMemoryStream* blob = value.GetType() == QlVariant::VarBinary ? value.GetValue().pBlob : nullptr;
            const unsigned long long length = blob ? blob->GetLength() : 0;
            // A binary that is too long is refused whole, where a text would be cut. A field size
            // of 0 sets no limit.
            if (!blob || (field.m_nSize > 0 && length > static_cast<unsigned long long>(field.m_nSize))) {
                accepted = false;
                break;
            }
            const unsigned char* data = blob->GetData();
            v.bytes.assign(data, data + (data ? length : 0));
            // The indicator is taken before the padding byte below, so an empty binary is written
            // with length 0 and not as null, while its buffer still has an address to bind.
            v.indicator = static_cast<QlSqlLen>(v.bytes.size());
            v.size = std::max(1, static_cast<int>(v.bytes.size()));
            if (v.bytes.empty())
                v.bytes.push_back(0);
            v.value = value;
            break;
        }
        default: {  // texts
            if (value.GetType() == QlVariant::VarBinary) {
                accepted = false;
                break;
            }
            QlString text = value.ToString();
            const int charset = static_cast<int>(m_pDataset->GetCharset());
            // Works on a local copy; the caller's text keeps its charset. The conversion has to
            // come before the size check, since the field's size is compared with bytes in the
            // dataset's charset.
            if (text.GetCharset() != charset && !text.ChangeCharset(charset)) {
                accepted = false;
                break;
            }
            std::string bytes = text.StdString();
            // The size counts bytes, not characters. A UTF-8 text of four three-byte characters in
            // a field of 10 is cut to three characters, 9 bytes.
            if (field.m_nSize > 0 && bytes.size() > static_cast<size_t>(field.m_nSize)) {
                bytes.resize(FittingBytes(bytes, static_cast<size_t>(field.m_nSize), charset));
                QL_LOG_TEXT(LogWarning, kMsgTextCut, name);
            }
            v.bytes.assign(bytes.begin(), bytes.end());
            v.bytes.push_back(0);
            // The indicator leaves the terminating zero out, and v.size counts it.
            v.indicator = static_cast<QlSqlLen>(bytes.size());
            v.size = static_cast<int>(bytes.size()) + 1;
            // Made from the bytes after the cut, so reading the field before Update already gives
            // the shortened text.
            QlString kept(bytes.c_str(), static_cast<int>(bytes.size()));
            kept.SetCharset(charset);
            v.value.Set(kept);
            break;
        }
        }
    }
    if (!accepted) {
        QL_LOG_TEXT(LogError, kMsgNotConverted, name);
        return false;
    }
    // Setting a column twice keeps one entry at its first place in the list. A column named twice
    // would make the statement invalid, and a steady order lets Update reuse the INSERT text.
    const int pending = FindEditValue(index);
    if (pending >= 0)
        m_aryEditValues[static_cast<size_t>(pending)] = std::move(v);
    else
        m_aryEditValues.push_back(std::move(v));
    m_nEditState |= 4;
    return true;
}

// ---- Geometry ------------------------------------------------------------------------------

unsigned char QlODBCEditRecordset::SetGeometry(QlGeometry& geometry)
{
    if (m_queryDef.m_nCursorType == QlQueryDef::OpenForwardOnly) {
        QL_LOG(LogError, 29011);
        return false;
    }
    if (!(m_nEditState & 3)) {
        QL_LOG(LogError, 29014);
        return false;
    }
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        QL_LOG(LogError, 29494);
        return false;
    }
    if (!IsGeometryStorable(geometry)) {
        // Clearing the state abandons the whole edit with the values set so far: further values
        // are refused and Update answers -1.
        m_nEditState = 0;
        return false;
    }
    const int type = m_pDataset->GetType();
    const bool line = type == 3 || type == 4 || type == 35 || type == 103;
    // Types 3, 4, 35 and 103 are the ones stored as lines here. A length below 1e-10 counts as
    // none.
    if (line && std::fabs(geometry.GetLength()) < 1e-10) {
        m_nEditState = 0;
        QL_LOG(LogError, 24372);
        return false;
    }
    // The bounds before the edit are read at its first geometry only. Update passes them to the
    // spatial index, and with the topology flag they join the dirty area, so a second SetGeometry
    // in the same edit must not replace them.
    if ((m_nEditState & 2) && !(m_nEditState & 8)) {
        double minZ = 0, maxZ = 0;
        if (!GetGeometryBounds(m_rcOldBounds, minZ, maxZ))
            m_rcOldBounds.SetEmpty();
    }
    const QlRect2D bounds = geometry.GetBounds();
    // The larger side of the bounds: a geometry 30 wide and 12 high has granule 30.
    const double granule = std::max(std::fabs(bounds.Width()), std::fabs(bounds.Height()));
    // An addition without an identifier yet marks its copy with -1, and Update sets the real one
    // after the write. An edit uses the stored identifier, which may be negative.
    const int id = (m_nEditState & 1) ? (m_nCurrentID > 0 ? m_nCurrentID : -1) : GetRealID();
    // The recordset works on a copy of its own, so the caller's geometry stays unchanged and stays
    // the caller's. The copy is deleted on the failure path below, or else becomes m_pGeometry.
    QlGeometry* copy = QlGeoFactory::CloneGeometry(&geometry);
    if (!copy)
        return false;
    copy->SetID(id);
    const QlTextCodec::Charset charset = m_pDataset->GetCharset();
    if (type == 7 || type == 149)
        copy->ChangeTextCharset(charset);

    // The columns of the geometry: the two coordinates of a point; the blob
    // and what it derives for the others.
    if (m_aryProtected.size() != static_cast<size_t>(m_aryFieldInfos.GetSize()))
        FindKeptColumns();
    const GeometryColumns& g = m_geometryColumns;
    // A derived column that is absent from the result fails the whole call. The values go through
    // SetValue as a user's would, so the range and protection rules hold for them too.
    auto derive = [&](int column, const QlVariant& value) {
        if (column < 0) {
            QL_LOG(LogWarning, 24375);
            return false;
        }
        return SetValue(column, value, false);
    };
    bool ok = true;
    // A point has no blob: its two coordinates are the stored geometry, and a missing x or y
    // column fails the call.
    if (type == 1) {
        const QlGeoPoint* point = dynamic_cast<const QlGeoPoint*>(copy);
        const int x = g.x, y = g.y;
        ok = point && x >= 0 && y >= 0 && SetValue(x, QlVariant(point->GetX()), true) &&
             SetValue(y, QlVariant(point->GetY()), true);
    } else if (line || type == 5 || type == 7 || type == 149) {
        QlMemoryStream stream;
        const bool cad = type == 149;
        const QlDataCodec::CodecType codec = cad ? QlDataCodec::CodecType(0) : m_pDataset->GetCodecType();
        const int column = g.geometry;
        ok = column >= 0 && stream.Open(QlStreamStore, 256) && copy->Save(stream, codec, !cad);
        const long long size = ok ? static_cast<long long>(stream.GetPosition()) : 0;
        // An empty result counts as a failed save, and the size must fit an int because EditValue
        // and the binding carry it as one.
        ok = ok && size > 0 && size < std::numeric_limits<int>::max();
        if (ok) {
            // The blob is queued directly and not through SetValue, which refuses columns without
            // a slot of their own. Its reading value stays null; the pending geometry itself is in
            // m_pGeometry.
            EditValue blob;
            blob.column = column;
            TakeBuffer(column, blob.bytes);
            blob.bindType = line ? 11 : 17;
            blob.bytes.assign(stream.GetData(), stream.GetData() + size);
            blob.size = static_cast<int>(size);
            blob.indicator = static_cast<QlSqlLen>(size);
            const int pending = FindEditValue(column);
            if (pending >= 0)
                m_aryEditValues[static_cast<size_t>(pending)] = std::move(blob);
            else
                m_aryEditValues.push_back(std::move(blob));
            QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
            // The largest geometry size known to the dataset is raised when this blob exceeds it
            // and is not lowered for a smaller one.
            if (d && size > d->GetMaxGeoSize())
                d->SetMaxGeoSize(static_cast<int>(size));
            ok = derive(g.west, QlVariant(bounds.left)) && derive(g.north, QlVariant(bounds.top)) &&
                 derive(g.east, QlVariant(bounds.right)) && derive(g.south, QlVariant(bounds.bottom));
            if (ok && line)
                ok = derive(g.length, QlVariant(geometry.GetLength()));
            if (ok && type == 5)
                ok = derive(g.area, QlVariant(geometry.GetArea())) && derive(g.perimeter, QlVariant(geometry.GetLength()));
            if (ok && cad)
                ok = derive(g.geoType, QlVariant(static_cast<int>(geometry.GetType())));
            if (ok)
                ok = derive(g.granule, QlVariant(granule));
        }
    }
    if (!ok) {
        delete copy;
        return false;
    }
    m_rcNewBounds = bounds;
    // Bit 8 tells Update that m_rcNewBounds and m_pGeometry belong to this edit; the register's
    // bounds, the spatial index and the dirty area depend on it.
    m_nEditState |= 8;
    delete m_pGeometry;
    m_pGeometry = copy;
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------

void QlODBCEditRecordset::RunWrite(const std::string& sql, QlArray<QlODBCBind>& binds, long long& rows, int* drawn)
{
    // The prepared statement is reused when the text is the same, the last write left it suspended
    // and it can be resumed. Otherwise it is closed and prepared anew on the connection.
    if (sql != m_strWriteSQL || !m_writeCursor.IsSuspended() || !m_writeCursor.Resume()) {
        m_writeCursor.Close();
        // Cleared before opening and set again after Prepare, so a failure in between cannot leave
        // a text that claims a statement is prepared.
        m_strWriteSQL.clear();
        m_writeCursor.SetConnection(GetConnection());
        if (!m_writeCursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        m_writeCursor.Prepare(sql.c_str());
        m_strWriteSQL = sql;
    }
    m_writeCursor.BindChanged(binds);
    m_writeCursor.Execute();
    SQLHSTMT h = static_cast<SQLHSTMT>(m_writeCursor.GetStatement());
    if (drawn) {
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        rows = 0;
        // A statement that draws the identifier returns the row it wrote. No row leaves rows at 0,
        // which WriteRecord reports as missing.
        if (m_writeCursor.Fetch() != SQL_NO_DATA) {
            if (!QlSqlOk(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, &indicator)))
                m_writeCursor.CheckError(__FILE__, "RunWrite", __LINE__);
            rows = indicator == SQL_NULL_DATA ? 0 : 1;
            *drawn = id;
        }
    } else {
        QlSqlLen n = 0;
        // A driver that cannot tell the row count is taken to have written one row, so a good
        // write is not reported as a lost record.
        rows = m_writeCursor.AffectedRows(n) ? n : 1;
    }
    // A write without rows leaves no result to close; the next execute of
    // the prepared statement drops its row count.
    if (drawn)
        m_writeCursor.FreeStmt();
    // Left suspended and not closed, for Resume at the next write. When something above throws,
    // this is skipped and WriteRecord closes the cursor.
    m_writeCursor.Suspend();
}

// Runs a record's write together with its register change, choosing one statement or several by
// server and transaction state. A true result is not enough for the caller: missing tells
// separately that the statements ran but no row was there to write.
bool QlODBCEditRecordset::WriteRecord(const QlString& sql, QlArray<QlODBCBind>& binds, int registerKind,
                                      bool& missing, int counter, int* drawn)
{
    missing = false;
    QlODBCConnection* c = GetConnection();
    QlDataSource* source = m_pDataset->GetDataSource();
    const int logId = registerKind == RegisterDelete ? 29252 : 29612;
    if (!c) {
        QL_LOG(LogError, logId);
        return false;
    }
    // The register row's change: the count, the extent that only grows (an
    // empty dataset's becomes the record's), so that writers in different
    // areas keep each other's, and the time of the change. Inside a
    // transaction of the data source it is gathered on the dataset and
    // written once before the commit.
    const QlODBCDialect& dialect = c->GetDialect();
    QlODBCDatasetVector* vector = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    QlODBCDatasetVector::RegisterChange change;
    change.count = registerKind == RegisterAdd ? 1 : registerKind == RegisterDelete ? -1 : 0;
    change.adds = registerKind == RegisterAdd;
    // Only a geometry set in this edit widens the extent. A deletion carries no bounds, so it does
    // not shrink the register's.
    change.hasBounds = (m_nEditState & 8) && m_rcNewBounds.IsValid() && registerKind != RegisterDelete;
    change.bounds = m_rcNewBounds;
    // Gathering also requires the dataset to be a QlODBCDatasetVector, which holds the change. The
    // kind is then set to none, so the branches below send the write alone.
    const bool gather = registerKind != RegisterNone && vector && source && source->IsTransStarted();
    if (gather)
        registerKind = RegisterNone;
    std::string update;
    // The binds keep addresses, so the values, datasetID and counterKey live in this function
    // until the statements have run.
    double values[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t datasetID = m_pDataset->GetID();
    QlArray<QlODBCBind> registerBinds;
    if (registerKind != RegisterNone) {
        int valueCount = 0;
        update = QlODBCDatasetVector::RegisterStatement(dialect, change, values, valueCount);
        for (int i = 0; i < valueCount; ++i)
            registerBinds.Add(QlODBCBind(0, 7, 8, QlString(), &values[i], nullptr));
        // The dataset's identifier is the last parameter, after the values RegisterStatement has
        // put in.
        registerBinds.Add(QlODBCBind(0, 4, 4, QlString(), &datasetID, nullptr));
    }
    // One statement where it can be: the write alone, or on PostgreSQL the
    // write and the register's statement as one; otherwise both in one
    // transaction (inside the data source's own when it has begun one).
    std::vector<std::string> statements;
    std::vector<QlArray<QlODBCBind>*> parameters;
    QlArray<QlODBCBind> joined;
    int32_t counterKey = counter;
    if (drawn && counter >= 0 && (registerKind == RegisterAdd || gather) && !dialect.DrawCounter().empty()) {
        // The identifier drawn, the row written and the register raised,
        // the identifier returned: one statement.
        const std::string raise = update.empty() ? "" : ", r AS (" + update + " AND EXISTS (SELECT 1 FROM w))";
        // The parts run as d (draw), w (insert) and, unless the change is gathered, r (register).
        // r depends on a row in w, and the final SELECT hands the new identifier to RunWrite.
        statements.push_back("WITH d AS (" + dialect.DrawCounter() + "), w AS (" + std::string(sql.Cstr()) +
                             " RETURNING VnID)" + raise + " SELECT VnID FROM w");
        // The parameters follow the order of the markers in the text: the counter's key, the
        // record's values, then the register's.
        joined.Add(QlODBCBind(0, 4, 4, QlString(), &counterKey, nullptr));
        joined.Append(binds);
        joined.Append(registerBinds);
        parameters.push_back(&joined);
    } else if (drawn) {
        // The INSERT text of a drawing addition refers to d, which exists only in the combined
        // statement. Where that cannot be built the write fails before anything is sent.
        QL_LOG(LogError, logId);
        return false;
    } else if (registerKind == RegisterNone) {
        statements.push_back(sql.Cstr());
        parameters.push_back(&binds);
    } else if (dialect.GetKind() == QlODBCDialect::PostgreSql) {
        // The register's statement becomes the outer one and applies only if w returned a row. Its
        // own row count therefore also tells whether the record was there: none written gives 0,
        // and so missing.
        statements.push_back("WITH w AS (" + std::string(sql.Cstr()) + " RETURNING 1) " + update +
                             " AND EXISTS (SELECT 1 FROM w)");
        joined = binds;
        joined.Append(registerBinds);
        parameters.push_back(&joined);
    } else {
        statements.push_back(sql.Cstr());
        statements.push_back(update);
        parameters.push_back(&binds);
        parameters.push_back(&registerBinds);
    }
    for (QlArray<QlODBCBind>* list : parameters)
        for (int i = 0; i < list->GetSize(); ++i)
            (*list)[i].m_position = static_cast<short>(i + 1);

    // The connection's lock from the write to the commit: no statement of
    // another thread comes between them (a single statement holds it itself).
    QlODBCCursor hold(c);
    if (statements.size() > 1 && !hold.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    // A transaction is begun here only when two statements must hold together and neither the data
    // source nor the connection has one running. Inside a running one, commit and rollback stay
    // with its owner.
    const bool own = statements.size() > 1 && !(source && source->IsTransStarted()) && !c->InTransaction();
    if (own && !c->SetAutoCommit(false)) {
        hold.Close();
        QL_LOG(LogError, logId);
        return false;
    }
    bool ok = true;
    QlODBCCursor cursor(c);
    try {
        if (statements.size() == 1) {
            // One statement: prepared once for the writes of the same text.
            long long rows = 0;
            RunWrite(statements[0], *parameters[0], rows, drawn);
            missing = rows < 1;
        }
        // The loop runs only for several statements and stops when the first wrote no row, so the
        // register is not changed for a record that is gone.
        for (size_t k = 0; statements.size() > 1 && k < statements.size() && !missing; ++k) {
            if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            cursor.Bind(*parameters[k]);
            cursor.DirectExecute(statements[k].c_str());
            QlSqlLen rows = 0;
            if (!cursor.AffectedRows(rows))
                rows = 1;
            cursor.Close();
            // No row written (or deleted): the record is no longer stored.
            missing = k == 0 && rows < 1;
        }
    } catch (QlODBCException* e) {
        // The exception is thrown as a pointer and belongs to the catcher, who logs and deletes
        // it. The kept statement is dropped with its text, so the next write prepares afresh.
        LogState(logId, e);
        delete e;
        ok = false;
        m_writeCursor.Close();
        m_strWriteSQL.clear();
    }
    cursor.Close();
    if (own) {
        // A failed commit is treated like a failed statement and rolled back. Auto-commit comes
        // back on in either case, before the lock is released.
        if (ok)
            ok = c->TransCommit();
        if (!ok)
            c->TransRollBack();
        c->SetAutoCommit(true);
    }
    hold.Close();
    // Gathered only after the row was really written; otherwise the commit would count a record
    // that does not exist.
    if (ok && gather && !missing)
        vector->AddRegisterChange(change);
    return ok;
}

bool QlODBCEditRecordset::TakeReservedID(int counter)
{
    constexpr int kFirstReservation = 8, kLargestReservation = 256;
    QlODBCConnection* c = GetConnection();
    if (!c)
        return false;
    // A reservation serves one counter, and one made in a transaction lasts until that transaction
    // ends. The number of ended transactions, noted at the reservation, shows whether that has
    // happened.
    if (counter != m_nReservedCounter ||
        (m_bReservedInTrans && c->GetTransactionEnds() != m_nReservedEnds))
        ReturnReservedIDs();
    if (m_nReservedNext > m_nReservedLast) {
        QlDataSource* source = m_pDataset->GetDataSource();
        const bool inTrans = source && source->IsTransStarted();
        // Inside a transaction that is the connection's own, nothing is reserved; Update then
        // draws the identifier another way.
        if (!inTrans && c->InTransaction())
            return false;
        // The step starts at 0, so the first reservation takes 8; later ones double to 16, 32 and
        // on to 256, where they stay.
        const int step = std::clamp(m_nReserveStep * 2, kFirstReservation, kLargestReservation);
        Params params = {PInt(step), PInt(counter)};
        std::vector<Cell> row;
        // The row holds the counter after it was raised. A value below the step or beyond int
        // cannot give a range of valid identifiers.
        if (QueryRow(c, c->GetDialect().ReserveCounterRange(), params, row, 29612) != 1 || row.empty() ||
            row[0].isNull || row[0].value < step || row[0].value > std::numeric_limits<int>::max())
            return false;
        m_nReservedCounter = counter;
        m_bReservedInTrans = inTrans;
        m_nReservedEnds = c->GetTransactionEnds();
        m_nReservedLast = static_cast<int>(row[0].value);
        // With a step of 8 and a returned counter of 108, the range is 101 to 108.
        m_nReservedNext = m_nReservedLast - step + 1;
        m_nReserveStep = step;
    }
    m_nCurrentID = m_nReservedNext++;
    return true;
}

void QlODBCEditRecordset::ReturnReservedIDs()
{
    QlODBCConnection* c = m_pDataset ? GetConnection() : nullptr;
    // What a transaction reserved went with its end: committed, the rest
    // is a gap; rolled back, the counter no longer holds it.
    const bool ended = m_bReservedInTrans && c && c->GetTransactionEnds() != m_nReservedEnds;
    if (c && !ended && m_nReservedCounter >= 0 && m_nReservedNext <= m_nReservedLast) {
        // With 101 to 108 reserved and 103 the last one used, the counter is to go back to 103,
        // provided it still stands at 108.
        Params params = {PInt(m_nReservedNext - 1), PInt(m_nReservedCounter), PInt(m_nReservedLast)};
        Run(c, c->GetDialect().ReturnCounterRange(), params, 29612);
    }
    // Emptied whether or not anything was given back: with next 0 above last -1, TakeReservedID
    // makes a new reservation at its next call.
    m_nReservedCounter = -1;
    m_nReservedNext = 0;
    m_nReservedLast = -1;
    m_bReservedInTrans = false;
}

// m_nCurrentID must be set before the call. For an addition the row must already be stored, since
// its tile is written by an UPDATE; for an edit or a deletion the tile must be read before the
// record is changed or removed.
int QlODBCEditRecordset::IndexKey(bool adding)
{
    QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    if (!d || d->GetInfo()->GetIndexType() != IndexLibTile)
        return m_nCurrentID;
    if (adding) {
        // A new record belongs to the first library tile.
        Params params = {PInt(1), PInt(m_nCurrentID)};
        Run(GetConnection(), std::string("Update ") + d->GetTableName().Cstr() + " set VnLibTileID = ? where VNID=?",
            params, 29612);
        return 1;
    }
    QlVariant tile;
    const int k = FindColumn("VnLibTileID");
    // 0 when the column is absent or the row cannot be read.
    return k >= 0 && RefreshPos() && ReadColumn(k, tile) ? tile.ToInt() : 0;
}

// The callers pass kind 1 for an addition, 8 for an edit and 16 for a deletion. A deletion has no
// geometry and gives its last bounds as both old and new.
void QlODBCEditRecordset::TellIndex(int key, int kind, QlGeometry* geometry, const QlRect2D& oldBounds,
                                    const QlRect2D& newBounds)
{
    QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    if (d && d->GetInfo()->GetIndexType() != IndexNone)
        QlODBCSpatialIndex(d).UpdateIndexItem(key, kind, geometry, oldBounds, newBounds);
}

void QlODBCEditRecordset::ReportDirtyRegion(bool adding)
{
    // The new bounds, for an edit united with the old ones.
    auto* topo = dynamic_cast<QlDatasetTopo*>(m_pDataset->GetTopoAdscriptionDT());
    if (!topo || !m_rcNewBounds.IsValid())
        return;
    QlGeoRegion region;
    region.Make(m_rcNewBounds, 1);
    QlGeometry* united = nullptr;
    if (!adding && m_rcOldBounds.IsValid() && !m_rcOldBounds.IsNull()) {
        QlGeoRegion old;
        old.Make(m_rcOldBounds, 1);
        QlGeoOperator::Union(&region, &old, united);
    }
    auto* dirty = dynamic_cast<QlGeoRegion*>(united);
    // The united region is used when the union gave one; for an addition, without usable old
    // bounds or with another result, the new bounds alone are reported.
    topo->SaveDirtyRegion(dirty ? dirty : &region);
    delete united;
}

// Settles the identifier, builds or reuses the statement, binds the pending values and has
// WriteRecord send them. After a successful write the dataset's figures and the keyset follow,
// then the index and the topology. The pending edit is cleared last, because those steps still use
// its geometry and bounds. A failed write drops the pending edit too.
int QlODBCEditRecordset::Update()
{
    if (!CanUpdate()) {
        QL_LOG(LogError, 24039);
        return -1;
    }
    if (m_nEditState == 0)
        return -1;
    if (m_pDataset->HasFlag(kFlagDataVersions))
        return U_UpdateDataVersion();
    QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    const bool adding = (m_nEditState & 1) != 0;
    const QlString table = m_pDataset->GetTableName();
    QlString sql;
    // An addition takes its identifier from the recordset's reservation of
    // the dataset's counter, else draws it in its write where the server
    // allows, once a draw of its own has made sure that the counter row
    // exists.
    int counter = adding && m_nCurrentID == 0 && m_bCounterMade && d ? d->GetNewIDCounter() : -1;
    // A reserved identifier is now in m_nCurrentID. Setting counter back to -1 switches off the
    // draw inside the statement, which would give a second one.
    if (counter >= 0 && TakeReservedID(counter))
        counter = -1;
    const bool draw = counter >= 0 && !GetConnection()->GetDialect().DrawCounter().empty();
    if (adding) {
        // The first addition that has no identifier yet comes this way, because m_bCounterMade is
        // still false; so do later ones when neither a reservation nor a draw in the statement is
        // possible.
        if (m_nCurrentID == 0 && d && !draw) {
            m_nCurrentID = d->GetNewID();
            m_bCounterMade = m_nCurrentID > 0;
        }
        if (m_nCurrentID <= 0 && !draw) {
            m_nCurrentID = 0;
            m_nEditState = 0;
            ClearPending();
            QL_LOG(LogError, 29612);
            return -1;
        }
        // The text of the last addition where it wrote the same columns.
        bool same = !m_strInsertSQL.IsEmpty() && m_bInsertDraws == draw &&
                    m_aryInsertColumns.size() == m_aryEditValues.size() && m_strInsertTable == table;
        for (size_t i = 0; same && i < m_aryEditValues.size(); ++i)
            same = m_aryInsertColumns[i] == m_aryEditValues[i].column;
        if (!same) {
            QlString columns, markers;
            m_aryInsertColumns.clear();
            for (const EditValue& v : m_aryEditValues) {
                columns += EditName(v) + ",";
                markers += "?,";
                m_aryInsertColumns.push_back(v.column);
            }
            // Setting NAME and POP gives "(NAME,POP,VnID) Values(?,?,?)". A draw puts the
            // subselect on d in place of the last marker, so no identifier is bound then.
            m_strInsertSQL = QlString("Insert into ") + table + " (" + columns + "VnID) Values(" + markers +
                             (draw ? "(SELECT VnMaxID FROM d))" : "?)");
            m_strInsertTable = table;
            m_bInsertDraws = draw;
        }
    } else {
        m_nCurrentID = GetRealID();
        // With the stamp wanted by both query and dataset, even an edit without values writes, to
        // record the time.
        const bool stamp = (m_queryDef.m_nOptions & kFlagLastUpdate) && m_pDataset->HasFlag(kFlagLastUpdate);
        if (m_aryEditValues.empty() && !stamp) {
            // Nothing changed: nothing to write.
            m_nEditState = 0;
            ClearPending();
            return std::abs(m_nCurrentID);
        }
        QlString assignments;
        for (const EditValue& v : m_aryEditValues)
            assignments += EditName(v) + "=?,";
        if (stamp)
            assignments += QlString(" VnLastUpdateTime = ") + GetConnection()->GetDialect().Now().c_str() + ",";
        assignments.TrimRight(',');
        sql = QlString("Update ") + table + " Set " + assignments + " WHERE VnID=?";
    }
    QlArray<QlODBCBind>& binds = m_aryWriteBinds;
    binds.SetSize(0);
    for (size_t i = 0; i < m_aryEditValues.size(); ++i) {
        // The bind takes addresses inside this element, so m_aryEditValues must not change until
        // WriteRecord has returned.
        EditValue& v = m_aryEditValues[i];
        // A value of its length in the indicator is bound with its buffer's
        // room, which stays while the next values fit.
        const bool variable = v.bindType == 9 || v.bindType == 10 || v.bindType == 11 || v.bindType == 17 ||
                              v.bindType == 127 || v.bindType == kBindDoubleText;
        const int size =
            variable ? static_cast<int>(std::max<size_t>(v.bytes.capacity(), static_cast<size_t>(v.size))) : v.size;
        binds.Add(QlODBCBind(static_cast<short>(i + 1), v.bindType, size, QlString(), v.bytes.data(), &v.indicator));
    }
    if (!draw)
        binds.Add(QlODBCBind(static_cast<short>(binds.GetSize() + 1), 4, 4, QlString(), &m_nCurrentID, nullptr));
    const bool geometrySet = (m_nEditState & 8) != 0;
    const bool tell = geometrySet && m_pGeometry && (m_queryDef.m_nOptions & QlQueryDef::Geometry);
    // An edited record's tile is read before the write.
    const int editKey = tell && !adding ? IndexKey(false) : 0;
    const int kind = adding ? RegisterAdd : geometrySet ? RegisterGrow : RegisterNone;
    bool missing = false;
    int drawn = 0;
    const bool written =
        WriteRecord(adding ? m_strInsertSQL : sql, binds, kind, missing, counter, draw ? &drawn : nullptr);
    if (written && draw && !missing)
        m_nCurrentID = drawn;
    if (!written || missing) {
        if (missing)
            QL_LOG(LogError, kMsgRecordGone);
        if (adding)
            m_nCurrentID = 0;
        m_nEditState = 0;
        ClearPending();
        return -1;
    }

    QlDatasetVectorInfo* info = m_pDataset->GetInfo();
    if (geometrySet && m_rcNewBounds.IsValid()) {
        QlRect2D grown = m_rcNewBounds;
        grown.Normalize();
        // The first record of an empty dataset sets the extent and does not join whatever bounds
        // were there before. This must run before the count is raised below.
        if (!(adding && info->m_nObjectCount <= 0))
            grown.Union(info->m_bounds);
        info->m_bounds = grown;
    }
    const int id = m_nCurrentID;
    if (adding) {
        ++info->m_nObjectCount;
        // The new record joins the end of the keyset, wherever the query's order would have put
        // it, and becomes the current one.
        m_aryIDs.Add(id);
        m_nRecordCount = m_aryIDs.GetSize();
        m_nCurrentPos = m_nRecordCount - 1;
    }
    // The written values are in the store, not in the buffers: the next
    // read loads the row again.
    m_bBlockValid = false;
    if (tell) {
        // The copy may still carry the -1 from SetGeometry, so it gets the real identifier before
        // the index sees it.
        m_pGeometry->SetID(id);
        TellIndex(adding ? IndexKey(true) : editKey, adding ? 1 : 8, m_pGeometry, m_rcOldBounds, m_rcNewBounds);
    }
    if (geometrySet && m_pDataset->HasFlag(kFlagTopology))
        ReportDirtyRegion(adding);
    m_nEditState = 0;
    ClearPending();
    m_pDataset->SetModifiedFlag(true);
    return std::abs(id);
}

unsigned char QlODBCEditRecordset::Delete()
{
    if (m_queryDef.m_nCursorType == QlQueryDef::OpenForwardOnly) {
        QL_LOG(LogError, 29011);
        return false;
    }
    // A pending addition is written first and becomes the current record, so it is the one
    // deleted.
    if (m_nEditState != 0 && Update() == -1) {
        QL_LOG(LogError, 29013);
        return false;
    }
    if (m_pDataset->HasFlag(kFlagDataVersions))
        return U_DeleteWithDV();
    if (!CanUpdate()) {
        QL_LOG(LogError, 29105);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30040);
        return true;
    }
    if (!IsOnRecord())
        return false;
    const int id = GetRealID();
    QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    QlRect2D bounds;
    bounds.SetEmpty();
    bool tell = id != 0 && d && d->GetInfo()->GetIndexType() != IndexNone &&
                (m_queryDef.m_nOptions & QlQueryDef::Geometry);
    if (tell) {
        double minZ = 0, maxZ = 0;
        // The bounds have to be read while the row still exists. Without them the index is not
        // told.
        tell = GetGeometryBounds(bounds, minZ, maxZ) != 0;
    }
    m_nCurrentID = id;
    const int key = tell ? IndexKey(false) : 0;
    QlArray<QlODBCBind> binds;
    binds.Add(QlODBCBind(1, 4, 4, "VnID", &m_nCurrentID, nullptr));
    bool missing = false;
    if (!WriteRecord(QlString("DELETE FROM ") + m_pDataset->GetTableName() + " WHERE VnID=?", binds, RegisterDelete,
                     missing))
        return false;
    // A record that is already gone still leaves the keyset, and the call succeeds, but the object
    // count stays because nothing was deleted.
    if (missing)
        QL_LOG(LogWarning, 29616);
    else if (m_pDataset->GetInfo()->m_nObjectCount > 0)
        --m_pDataset->GetInfo()->m_nObjectCount;
    m_aryIDs.RemoveAt(m_nCurrentPos);
    m_nRecordCount = m_aryIDs.GetSize();
    // The position steps back to the record before, so a following MoveNext does not skip one;
    // deleting at 3 leaves 2. At the first record it stays at 0, now the next record, which lets
    // DeleteAll delete from the front until the keyset is empty and the position is -1.
    --m_nCurrentPos;
    if (m_nCurrentPos < 0 && m_nRecordCount > 0)
        m_nCurrentPos = 0;
    m_bBlockValid = false;
    if (tell && !missing)
        TellIndex(key, 16, nullptr, bounds, bounds);
    m_nCurrentID = m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize() ? m_aryIDs[m_nCurrentPos] : 0;
    m_pDataset->SetModifiedFlag(true);
    return true;
}

}  // namespace Qel
