// QlFourColor: gives every region of a region dataset a colour number, 1 to
// 5, so that two regions sharing a boundary segment never carry the same
// one, and writes the numbers into a field the caller names. The search
// accepts the first proper colouring it reaches; maps need four colours
// mostly and never more than five.
//
// Regions are known by their position in the ascending list of the
// dataset's identifiers. Two regions are neighbours when they share a
// boundary segment (equal ends within the node-snap tolerance of the
// dataset / 1000); regions meeting at one point only are not. A large group
// of mutually adjacent regions (the seed clique) takes the colours 1, 2, 3
// ... first; the rest are coloured depth first, the region whose neighbours
// carry the most different colours next (the lowest position among equals),
// with the lowest free colour, backtracking where five do not suffice.
//
// No log records: failures answer false.
#pragma once

#include <cstdint>

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDatasetVector;
class QlTopoGrid;

class VROPERATION_API QlFourColor {
public:
    // A region's position and its number of neighbours. Lists of them are
    // ordered by degree, highest first, then by position.
    struct tagdegreeID {
        int32_t position;
        int32_t degree;
    };

    QlFourColor();
    // Copies m_nMinColors; the copy has no adjacency table.
    QlFourColor(const QlFourColor& other);
    QlFourColor& operator=(const QlFourColor& other);
    virtual ~QlFourColor();

    // Colours the region dataset into the field, which is created as a
    // 16-bit integer field of size 4 when the name is free. False, nothing
    // written, for a null or non-region dataset, one without records or
    // whose adjacency cannot be made, a seed clique of more than five
    // regions, no colouring with five colours, an existing field that holds
    // no number, or a field that cannot be made; false also when a record
    // cannot be written (those written before keep their colours). The
    // dataset stays open.
    unsigned char FourColor(QlDatasetVector* dataset, const QlString& field);

private:
    friend class QlFourColorTestAccess;

    // The colours of the n regions into colours (n entries, zero); false
    // when the clique or the search needs more than five.
    unsigned char ColorNew(QlArray<tagdegreeID>& degrees, int* colours);
    // The seed clique (members in the order added); its size, -1 when no
    // region has a neighbour. Orders degrees.
    int Maxclique(QlArray<tagdegreeID>& degrees, QlArray<int>& clique);
    // The colouring search from level (regions coloured so far) with used
    // colours open; the number of colours of the first complete colouring,
    // or m_nMinColors unchanged when there is none. Runs on a stack of its
    // own, not by recursion.
    int Color(int level, int used, int lowerBound, unsigned char* done, int* saturation, int** counters,
              int* colours, int n);
    unsigned char AssignColor(int region, int colour, int* colours, int** counters, int* saturation);
    unsigned char RemoveColor(int region, int colour, int* colours, int** counters, int* saturation);
    unsigned char IsAdjacent(int a, int b);
    void FreeTable();

    // The adjacency of the last FourColor call, one record per region.
    QlTopoGrid* m_pTopoGrid;
    int32_t m_nMinColors;
};

}  // namespace Qel
