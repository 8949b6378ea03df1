/*
 * Implements the colour table as a thin layer over one array, which does the storage and index
 * checking. Only removal and colour search add logic of their own: removal trims its range before
 * the array sees it, and search scans the entries directly.
 */
#include "QlPalette.h"

namespace Qel {

QlPalette::QlPalette() = default;
QlPalette::QlPalette(const QlPalette& other) = default;
QlPalette& QlPalette::operator=(const QlPalette& other)
{
    m_arrEntries = other.m_arrEntries;
    return *this;
}
QlPalette::~QlPalette() = default;

int QlPalette::GetSize() const
{
    return m_arrEntries.GetSize();
}

unsigned char QlPalette::IsEmpty() const
{
    return m_arrEntries.GetSize() == 0;
}

QlPalette::QlPaletteEntry QlPalette::GetAt(int index) const
{
    return m_arrEntries.GetAt(index);
}

void QlPalette::SetAt(int index, QlPaletteEntry entry)
{
    m_arrEntries.SetAt(index, entry);
}

QlPalette::QlPaletteEntry* QlPalette::GetData()
{
    return m_arrEntries.GetData();
}

int QlPalette::Add(QlPaletteEntry entry)
{
    return m_arrEntries.Add(entry);
}

int QlPalette::Append(const QlPalette& other)
{
    return m_arrEntries.Append(other.m_arrEntries);
}

void QlPalette::Copy(const QlPalette& other)
{
    m_arrEntries.Copy(other.m_arrEntries);
}

void QlPalette::InsertAt(int index, QlPaletteEntry entry)
{
    m_arrEntries.InsertAt(index, entry);
}

int QlPalette::RemoveAt(int index, int count)
{
    // Without this test a negative index would enlarge the limit below: with 5 entries, index -1
    // would allow 6.
    if (index < 0)
        return 0;
    const int size = m_arrEntries.GetSize();
    // With 5 entries, index 3 and count 4 give 2; index 7 gives -2, which skips the removal.
    if (size - index < count)
        count = size - index;
    if (count > 0)
        m_arrEntries.RemoveAt(index, count);
    return count;
}

void QlPalette::RemoveAll()
{
    m_arrEntries.RemoveAll();
}

void QlPalette::SetSize(int size)
{
    m_arrEntries.SetSize(size);  // new entries value-initialised: all zero
}

int QlPalette::Find(QlPaletteEntry entry) const
{
    const int size = m_arrEntries.GetSize();
    const QlPaletteEntry* entries = m_arrEntries.GetData();
    // Stops at the first match, so duplicates give the lowest index; an empty palette never reads
    // its null data pointer.
    for (int i = 0; i < size; ++i) {
        const QlPaletteEntry& e = entries[i];
        if (e.m_btRed == entry.m_btRed && e.m_btGreen == entry.m_btGreen && e.m_btBlue == entry.m_btBlue)
            return i;
    }
    return -1;
}

}  // namespace Qel
