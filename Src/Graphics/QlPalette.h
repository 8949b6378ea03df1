// QlPalette: the colour table of indexed images, a growable list of
// four-byte entries.
#pragma once

#include "Base/QlArray.h"
#include "VrGraphicsApi.h"

#include <cstddef>

namespace Qel {

class VRGRAPHICS_API QlPalette {
public:
    // Red, green, blue and a flags byte: read as one little-endian 32-bit
    // integer an entry is a colour of the system (red in the low byte).
    struct QlPaletteEntry {
        unsigned char m_btRed;
        unsigned char m_btGreen;
        unsigned char m_btBlue;
        unsigned char m_btFlags;  // 0 when the system writes an entry
    };

    QlPalette();
    QlPalette(const QlPalette& other);
    QlPalette& operator=(const QlPalette& other);
    ~QlPalette();

    int GetSize() const;
    unsigned char IsEmpty() const;
    // Out of 0 ... size - 1 both raise std::out_of_range and change nothing.
    QlPaletteEntry GetAt(int index) const;
    void SetAt(int index, QlPaletteEntry entry);
    // The first entry, null while the palette is empty.
    QlPaletteEntry* GetData();

    // The index of the new entry.
    int Add(QlPaletteEntry entry);
    // Appends a copy of every entry of other; the size before.
    int Append(const QlPalette& other);
    void Copy(const QlPalette& other);
    // Before index, clamped to 0 ... size.
    void InsertAt(int index, QlPaletteEntry entry);
    // Removes up to count entries from index on. count is first cut to
    // size - index; the result is count so cut, so it is 0 or negative, with
    // nothing removed, when index is at or beyond the end. A negative index
    // removes nothing and gives 0.
    int RemoveAt(int index, int count);
    // Removes every entry and releases the storage.
    void RemoveAll();
    // New entries are black with flags 0; a negative size raises
    // std::length_error.
    void SetSize(int size);
    // The lowest index whose red, green and blue equal the entry's (the
    // flags are not compared), else -1.
    int Find(QlPaletteEntry entry) const;

private:
    QlArray<QlPaletteEntry> m_arrEntries;
};

static_assert(sizeof(QlPalette::QlPaletteEntry) == 4, "a palette entry is four bytes");
static_assert(offsetof(QlPalette::QlPaletteEntry, m_btRed) == 0 &&
                  offsetof(QlPalette::QlPaletteEntry, m_btGreen) == 1 &&
                  offsetof(QlPalette::QlPaletteEntry, m_btBlue) == 2 &&
                  offsetof(QlPalette::QlPaletteEntry, m_btFlags) == 3,
              "a palette entry reads as a colour with red in the low byte");

}  // namespace Qel
