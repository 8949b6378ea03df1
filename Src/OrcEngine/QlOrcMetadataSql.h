// The statement helpers of the Oracle metadata store: bound texts and
// integers, output text slots, and one query read row by row. Internal to
// the provider.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Qel {
namespace OrcMetadataSql {

// A text bound by position; the text must outlive the statement.
inline QlOCIBind TextBind(int position, const QlString& text)
{
    return QlOCIBind(0, Oci::SQLT_STR, position, text.GetLength() + 1, nullptr, const_cast<char*>(text.Cstr()),
                     QlString());
}

inline QlOCIBind IntBind(int position, int32_t& value)
{
    return QlOCIBind(0, Oci::SQLT_INT, position, 4, nullptr, &value, QlString());
}

// An output text of a column of that many characters (each up to four
// bytes) with its indicator; a null reads as an empty text.
struct TextSlot {
    explicit TextSlot(int chars) : bytes(static_cast<size_t>(chars) * 4 + 1, 0) {}
    void Define(QlOCICursor& cursor, int position)
    {
        cursor.DefineByPos(position, bytes.data(), static_cast<int>(bytes.size()), &indicator, Oci::SQLT_STR);
    }
    QlString Text() const { return indicator < 0 ? QlString() : QlString(bytes.data()); }

    std::vector<char> bytes;
    short indicator = 0;
};

// An output integer with its indicator; a null reads as 0.
struct IntSlot {
    void Define(QlOCICursor& cursor, int position)
    {
        cursor.DefineByPos(position, &value, 4, &indicator, Oci::SQLT_INT);
    }
    int32_t Value() const { return indicator < 0 ? 0 : value; }

    int32_t value = 0;
    short indicator = 0;
};

// How the rows of a query were read.
enum class Rows {
    All,     // up to their end
    Failed,  // an exception before the first fetch: no row read
    Broken   // a server error ended the reading; the rows before it were read
};

// Prepares sql on a new cursor of the connection, lets prepare bind and
// define, executes without rows and fetches one row at a time, calling row
// after each. The cursor has logged what failed.
inline Rows ReadRows(QlOCIConnection* connection, const QlString& sql,
                     const std::function<void(QlOCICursor&)>& prepare, const std::function<void()>& row)
{
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        if (prepare)
            prepare(cursor);
        cursor.Execute(0, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();
        return Rows::Failed;
    }
    for (;;) {
        try {
            cursor.Fetch(1);
        } catch (QlCursorDataException&) {
            cursor.Close();
            return Rows::All;
        } catch (QlException&) {
            cursor.Close();
            return Rows::Broken;
        }
        row();
    }
}

}  // namespace OrcMetadataSql
}  // namespace Qel
