#include "QlDaoRows.h"

#include "QlDaoFieldInfo.h"

namespace Qel {

void QlDaoRows::Reset(int columns)
{
    m_columns = columns;
    Clear();
}

void QlDaoRows::Clear()
{
    m_cells.clear();
    m_bytes.clear();
}

void QlDaoRows::Reserve(long long rows, size_t bytes)
{
    m_cells.reserve(m_cells.size() + size_t(rows) * size_t(m_columns));
    if (bytes > 0)
        m_bytes.reserve(m_bytes.size() + size_t(rows) * bytes);
}

void QlDaoRows::Push(const QlDaoRawValue& v)
{
    m_cells.push_back(Cell{v.storage, v.length, v.integer, v.real, m_bytes.size()});
    if (v.bytes && v.length > 0)
        m_bytes.append(v.bytes, size_t(v.length));
}

void QlDaoRows::Append(const QlDaoStatement& statement, int first)
{
    for (int c = 0; c < m_columns; ++c)
        Push(statement.GetRaw(first + c));
}

void QlDaoRows::Append(const QlDaoRawValue* values)
{
    for (int c = 0; c < m_columns; ++c)
        Push(values[c]);
}

void QlDaoRows::Append(const QlDaoRows& other, long long row)
{
    for (int c = 0; c < m_columns; ++c)
        Push(other.Get(row, c));
}

QlDaoRawValue QlDaoRows::Get(long long row, int column) const
{
    const Cell& cell = m_cells[size_t(row) * size_t(m_columns) + size_t(column)];
    QlDaoRawValue v;
    v.storage = cell.storage;
    v.integer = cell.integer;
    v.real = cell.real;
    v.length = cell.length;
    if (cell.storage == QlDaoFieldInfo::StoreText || cell.storage == QlDaoFieldInfo::StoreBlob)
        v.bytes = m_bytes.data() + cell.offset;
    return v;
}

}  // namespace Qel
