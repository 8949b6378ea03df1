/*
 * Keeps rows as one run of fixed-size cells, with all text and blob bytes end to end in one
 * buffer; cells hold offsets, not pointers, so they stay right when it grows.
 */
#include "QlDaoRows.h"

#include "QlDaoFieldInfo.h"

namespace Qel {

void QlDaoRows::Reset(int columns)
{
    // The cells are cut into rows by this count, so those of the old width must go.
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
    Cell cell;
    cell.storage = v.storage;
    cell.length = v.length;
    switch (v.storage) {
    case QlDaoFieldInfo::StoreInteger: cell.integer = v.integer; break;
    case QlDaoFieldInfo::StoreReal: cell.real = v.real; break;
    case QlDaoFieldInfo::StoreText:
    case QlDaoFieldInfo::StoreBlob:
        // Taken before the append: with 10 bytes held, a text of 3 gets offset 10.
        cell.offset = m_bytes.size();
        if (v.bytes && v.length > 0)
            m_bytes.append(v.bytes, size_t(v.length));
        break;
    default: cell.integer = 0; break;
    }
    m_cells.push_back(cell);
}

void QlDaoRows::Append(const QlDaoStatement& statement, int first)
{
    m_row.resize(size_t(m_columns));
    statement.GetRaws(first, m_columns, m_row.data());
    Append(m_row.data());
}

void QlDaoRows::Append(const QlDaoRawValue* values)
{
    // Doubling keeps appends from reallocating at every row: 8 full cells of 4 columns grow to 20.
    if (m_cells.capacity() - m_cells.size() < size_t(m_columns))
        m_cells.reserve(2 * m_cells.size() + size_t(m_columns));
    for (int c = 0; c < m_columns; ++c)
        Push(values[c]);
}

void QlDaoRows::Append(const QlDaoRows& other, long long row)
{
    for (int c = 0; c < m_columns; ++c)
        Push(other.Get(row, c));
}

}  // namespace Qel
