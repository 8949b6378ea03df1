// QlDaoRows: rows of values copied out of SQLite, for the recordsets.
//
// A recordset keeps no statement standing on a row between calls (that
// would hold SQLite's read lock and a table another caller may want to drop),
// so the values it shows are copied: numbers as they are, text and bytes
// into one buffer shared by all the rows.
#pragma once

#include "QlDaoFieldInfo.h"
#include "QlDaoStatement.h"

#include <string>
#include <vector>

namespace Qel {

class QlDaoRows {
public:
    // Empties the rows; every row has columns values.
    void Reset(int columns);
    void Clear();
    // Room for rows more rows, of about bytes bytes of text and blobs each.
    void Reserve(long long rows, size_t bytes = 0);
    int GetColumnCount() const { return m_columns; }
    long long GetCount() const { return m_columns ? static_cast<long long>(m_cells.size()) / m_columns : 0; }
    // Copies the statement's current row from column first on.
    void Append(const QlDaoStatement& statement, int first);
    // A row of values, one per column.
    void Append(const QlDaoRawValue* values);
    // Copies a row of other rows of as many columns.
    void Append(const QlDaoRows& other, long long row);
    // A value, its bytes valid until the rows change.
    QlDaoRawValue Get(long long row, int column) const
    {
        const Cell& cell = m_cells[size_t(row) * size_t(m_columns) + size_t(column)];
        QlDaoRawValue v;
        v.storage = cell.storage;
        v.length = cell.length;
        switch (cell.storage) {
        case QlDaoFieldInfo::StoreInteger:
            v.integer = cell.integer;
            v.real = double(cell.integer);
            break;
        case QlDaoFieldInfo::StoreReal:
            v.real = cell.real;
            v.integer = QlDaoRawInteger(cell.real);
            break;
        case QlDaoFieldInfo::StoreText:
        case QlDaoFieldInfo::StoreBlob: v.bytes = m_bytes.data() + cell.offset; break;
        default: break;
        }
        return v;
    }

private:
    void Push(const QlDaoRawValue& value);
    // A value in 16 bytes: a number, or where its bytes start.
    struct Cell {
        int storage;
        int length;
        union {
            long long integer;
            double real;
            size_t offset;
        };
    };
    int m_columns = 0;
    std::vector<Cell> m_cells;
    std::string m_bytes;
    std::vector<QlDaoRawValue> m_row;  // room for the row being copied
};

}  // namespace Qel
