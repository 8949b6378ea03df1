// QlSqlAppendPlan: the layout of a bulk append into a SQL Server vector
// dataset: the fixed columns of each dataset type, which source fields are
// copied into which target fields and how they are bound, the bytes a row
// takes in the column arrays and the rows of a batch.
#pragma once

#include "Base/QlString.h"

#include <string>
#include <vector>

namespace Qel {

class QlSqlAppendPlan {
public:
    // The estimated bytes of one batch's column arrays, the rows of one
    // batch at most, and the geometry bytes a batch's buffer holds a row.
    static constexpr int kMostBatchBytes = 4194303;
    static constexpr int kMostBatchRows = 1500;
    static constexpr int kGeometrySlot = 4096;

    struct Column {
        const char* name;
        short bindType;  // 4 32-bit integer, 7 double, 3 16-bit integer
    };

    // The types whose table has the fixed columns below.
    static bool HasColumnTable(int type);
    // Those that end with VnGeometry (lines, networks, regions, texts, CAD).
    static bool IsGeometryType(int type);
    // The fixed columns in statement order: VnLibTileID with library tiles,
    // VnNodeID for points of a network's node dataset.
    static std::vector<Column> FixedColumns(int type, bool tile, bool node);
    // Their bytes in a row (the sum of their bind widths).
    static int FixedRowWidth(int type, bool tile, bool node);

    // A system column of the source, never copied as a field.
    static bool IsSkippedName(const QlString& name);
    // How a source field of one type is bound into a target field of
    // another: the bind type, 0 when it is not copied. Integers into
    // integers, booleans or reals; reals into reals; texts into texts;
    // date-times into date-times; binaries never.
    static int BindType(int sourceType, int targetType);
    // The bind width of a text target (its size + 1; 256 for a short text
    // without a size, 3097 for a long one).
    static int TextWidth(int targetType, int size);
    // A row's bytes in the column arrays for a bind of the type (the
    // structure a date-time is bound as, the text width for texts).
    static int BindWidth(int bindType, int textWidth);
    // Rows per batch: 4194303 / width + 1, at most 1500, at most records;
    // 0 for a row that never fits (wider than 4194303 bytes).
    static int BatchSize(int rowWidth, int records);
    // The system names written in their canonical case.
    static QlString CanonicalName(const QlString& name);
};

}  // namespace Qel
