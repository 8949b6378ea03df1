/*
 * Supplies the behaviour of a vector dataset that does not depend on the store. Many answers come
 * straight from the creation record in m_info, and many setters that change it also raise
 * m_bModified. A spatial query goes to one of three strategies chosen by index kind. Reprojection
 * opens the dataset, walks its records through Query, writes each geometry back and then refreshes
 * bounds and spatial index, so both rest on operations that a provider fills in. The helpers at
 * the top serve single tasks: FieldNames and ValidFieldName lead to a free field name, CellLists
 * finds neighbouring grid cells for GridMaybeSort.
 */
#include "QlDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Base/QlToolkit.h"
#include "Geometry/QlGeometry.h"
#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"
#include "QlDataHistory.h"
#include "QlDataSource.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"
#include "QlSpatialIndex.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Qel {

namespace {

// Message numbers for the log. One number may stand for several causes: kMsgBadCoordSys is logged
// both for a null argument and for a coordinate system of the wrong kind.
const int kMsgNoCellsToSort = 18009;
const int kMsgFieldListsGiven = 24463;
const int kMsgNoQueryOption = 24464;
const int kMsgBadGridLevel = 24465;
const int kMsgNoGridCells = 24466;
const int kMsgNotOpened = 24155;
const int kMsgBadCoordSys = 29312;
const int kMsgNoGeometry = 29730;
const int kMsgNoRecordset = 29750;
const int kMsgUpdateFailed = 29013;
const int kMsgNotOpenForQuery = 39500;

// Field names are suffixed within this many characters.
const int kSuffixedLength = 28;
const double kToleranceZero = 1e-10;

// With the format "Vn_%d_A" and id 12 this gives "Vn_12_A". The format must hold exactly one
// integer placeholder, because id is the only argument passed.
QlString TableName(const char* format, int id)
{
    QlString name;
    name.Format(format, id);
    return name;
}

// The key under which QlString::CompareNoCase finds a name equal: lead
// bytes as they are, other bytes folded. Names that compare equal have the
// same key; a bucket's names are compared again.
std::string FoldedName(const QlString& name)
{
    // The length is passed along, so the key is built from exactly that many bytes and not up to a
    // terminator.
    std::string key(name.Cstr(), static_cast<size_t>(name.GetLength()));
    for (char& c : key)
        if (!QlToolkit::IsLeadByte(c))
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The field names of a dataset, found without case.
class FieldNames {
public:
    explicit FieldNames(const QlFieldInfos& fields)
    {
        // The names are copied, so the object stays usable after the field list has changed or
        // gone. Names that differ only in case share a bucket.
        for (int i = 0; i < fields.GetSize(); ++i)
            m_names[FoldedName(fields[i].m_strName)].push_back(fields[i].m_strName);
    }
    bool Contains(const QlString& name) const
    {
        // The key only narrows the search to one bucket. The answer comes from CompareNoCase
        // below, so two different names that happen to share a key are not mistaken for each
        // other.
        const auto found = m_names.find(FoldedName(name));
        if (found == m_names.end())
            return false;
        for (const QlString& field : found->second)
            if (field.CompareNoCase(name) == 0)
                return true;
        return false;
    }

private:
    std::unordered_map<std::string, std::vector<QlString>> m_names;
};

// The name repaired by the name rule until the rule accepts it.
QlString ValidFieldName(const QlString& name)
{
    // Each round repairs only the one reason reported in state and tests again, since a repair can
    // break another rule: the prefix "T_" makes "2road" into "T_2road", which is two characters
    // longer and may then have to be cut.
    QlString candidate = name;
    int state = 0;
    while (!QlDataSource::IsValidFieldOrTableName(candidate, state)) {
        switch (state) {
        case QlDataSource::NameEmpty:
        case QlDataSource::NameInvalidChar:
            // The whole name is replaced, not just the offending character, so nothing of the
            // caller's text survives this repair.
            candidate = "NewDataset";
            break;
        case QlDataSource::NameTooLong:
            candidate = candidate.Left(kSuffixedLength);
            break;
        case QlDataSource::NameBadPrefix:
        case QlDataSource::NameLeadingDigit:
            candidate = QlString("T_") + candidate;
            break;
        case QlDataSource::NameReserved:
            candidate += "_User";
            break;
        default:
            // A reason without a repair: testing again would never end.
            return candidate;
        }
    }
    return candidate;
}

// The cells of a list by column and by row, each group in list order, with
// the cells still in the list marked. The first cell of a group still in
// the list is found by skipping, once, those gone from it.
class CellLists {
public:
    // Only a reference to the list is kept. The list must outlive this object and keep its order
    // and size while cells are looked up, because the marks and groups refer to cells by index.
    explicit CellLists(const QlArray<QlPoint>& cells) : m_cells(cells), m_alive(size_t(cells.GetSize()), 1)
    {
        Group(m_columns, [](const QlPoint& p) { return int64_t(p.x); });
        Group(m_rows, [](const QlPoint& p) { return int64_t(p.y); });
    }
    // The first cell still in the list, or -1.
    int Front()
    {
        // m_front only moves forward, which is right because a removed cell never comes back.
        // Repeated calls therefore cost one pass over the list in total.
        while (m_front < m_alive.size() && !m_alive[m_front])
            ++m_front;
        return m_front < m_alive.size() ? int(m_front) : -1;
    }
    // Only the mark changes. The front position and the group cursors skip the cell later, when
    // they next reach it.
    void Remove(int index) { m_alive[size_t(index)] = 0; }
    // The first cell in list order whose column is ref.x - 1 or + 1, or
    // whose row is ref.y - 1 or + 1; -1 when none is left.
    int FirstNeighbour(const QlPoint& ref)
    {
        // The order in which the four groups are asked does not matter, since the lowest index
        // wins. The keys are 64 bits wide, so adding or subtracting one cannot wrap at the limits
        // of a narrower coordinate.
        int best = -1;
        for (const int candidate : {First(m_columns, int64_t(ref.x) + 1), First(m_rows, int64_t(ref.y) + 1),
                                    First(m_rows, int64_t(ref.y) - 1), First(m_columns, int64_t(ref.x) - 1)})
            if (candidate >= 0 && (best < 0 || candidate < best))
                best = candidate;
        return best;
    }
    // The cells still in the list, in their order.
    void KeepRemaining(QlArray<QlPoint>& cells) const
    {
        // The remaining cells are gathered in a separate list because the target may be the very
        // list m_cells refers to, as it is in GridMaybeSort. After that assignment the indices no
        // longer fit, so the object must not be asked again.
        QlArray<QlPoint> remaining;
        for (size_t i = 0; i < m_alive.size(); ++i)
            if (m_alive[i])
                remaining.Add(m_cells[int(i)]);
        cells = remaining;
    }

private:
    // One index over the cells by a single coordinate. The vectors keys and cursors run in
    // parallel, and group g occupies order from begins[g] up to, but not including, begins[g + 1].
    struct Groups {
        // The cells' indices ordered by key, then by index.
        std::vector<int> order;
        // Per distinct key: the key, where its group begins, and the first
        // place of the group not yet known to be gone.
        std::vector<int64_t> keys;
        // Holds one entry more than keys: the last is the total number of cells, which closes the
        // final group without a special case.
        std::vector<size_t> begins;
        // Lies between the group's begin and its end; reaching the end means that no cell of the
        // group is left.
        std::vector<size_t> cursors;
    };

    template <class Key>
    void Group(Groups& groups, Key key)
    {
        // Fills an empty Groups and must run once for each, as it appends. Columns 5, 3, 5 sort to
        // the pairs (3,1), (5,0), (5,2), which gives order 1, 0, 2, keys 3, 5, begins 0, 1, 3 and
        // cursors 0, 1.
        const size_t n = m_alive.size();
        std::vector<std::pair<int64_t, int>> entries(n);
        for (size_t i = 0; i < n; ++i)
            entries[i] = {key(m_cells[int(i)]), int(i)};
        // Pairs compare by key first and by index second, so the cells of a group stay in list
        // order. First depends on this to return the earliest cell.
        std::sort(entries.begin(), entries.end());
        groups.order.resize(n);
        for (size_t i = 0; i < n; ++i) {
            groups.order[i] = entries[i].second;
            if (i == 0 || entries[i].first != entries[i - 1].first) {
                groups.keys.push_back(entries[i].first);
                groups.begins.push_back(i);
                groups.cursors.push_back(i);
            }
        }
        groups.begins.push_back(n);
    }

    int First(Groups& groups, int64_t key)
    {
        // The binary search needs keys ascending and distinct, as Group leaves them. A key that no
        // cell has gives -1.
        const auto found = std::lower_bound(groups.keys.begin(), groups.keys.end(), key);
        if (found == groups.keys.end() || *found != key)
            return -1;
        const size_t g = size_t(found - groups.keys.begin());
        // A reference, so that the progress is kept for the next call. Each group is then walked
        // at most once over the whole sort, however often it is asked.
        size_t& cursor = groups.cursors[g];
        while (cursor < groups.begins[g + 1] && !m_alive[size_t(groups.order[cursor])])
            ++cursor;
        return cursor < groups.begins[g + 1] ? groups.order[cursor] : -1;
    }

    const QlArray<QlPoint>& m_cells;
    std::vector<unsigned char> m_alive;
    size_t m_front = 0;
    Groups m_columns;
    Groups m_rows;
};

// A member of the dataset's state changes, and with it the modified flag.
template <class T>
void SetModified(T& member, const T& value, unsigned char& modified)
{
    // The flag is raised even when the new value equals the old one. Member and value must have
    // the same type: passing an int for a double member does not compile.
    member = value;
    modified = 1;
}

bool InOpenBand(double value)
{
    // Both limits are excluded: 5e-11 counts as zero, 1e-10 does not. A NaN fails the comparison
    // and so does not count as zero either.
    return value > -kToleranceZero && value < kToleranceZero;
}

}  // namespace

QlDatasetVector::QlDatasetVector()
    : m_nMaxGeoSize(0), m_dCopyFactor(0), m_nCharset(QlTextCodec::Charset(1)), m_pParentDataset(nullptr)
{
}

QlDatasetVector::QlDatasetVector(const QlDatasetVector& other) = default;
QlDatasetVector& QlDatasetVector::operator=(const QlDatasetVector& other) = default;

QlDatasetVector::~QlDatasetVector()
{
    // An active entry must still point to a living history, so a history that goes first has to
    // unregister. Unregistering only clears the mark, so a history may do that from within this
    // call without disturbing the loop. The derived part of the dataset is already destroyed here,
    // so a virtual call on it no longer reaches the provider.
    for (const HistoryEntry& entry : m_histories)
        if (entry.active)
            entry.history->OnDatasetDestory(this);
}

// ---- Slots of QlDataset ---------------------------------------------------------

QlDataset::DatasetType QlDatasetVector::GetType() const { return m_info.m_nType; }
QlString QlDatasetVector::GetName() { return m_info.m_strName; }
QlString QlDatasetVector::GetTableName() { return m_strTableName; }
double QlDatasetVector::GetMinZ() { return m_info.m_dMinZ; }

void QlDatasetVector::SetMinZ(double z) { SetModified(m_info.m_dMinZ, z, m_bModified); }

double QlDatasetVector::GetMaxZ() { return m_info.m_dMaxZ; }

void QlDatasetVector::SetMaxZ(double z) { SetModified(m_info.m_dMaxZ, z, m_bModified); }

int QlDatasetVector::GetDimension()
{
    switch (GetType()) {
    case Point:
    case PointZ:
        return 0;
    case Line:
    case Network:
    case LineM:
    case LineZ:
        return 1;
    case Region:
    case RegionZ:
    case TIN:
        return 2;
    default:
        return -1;
    }
}

unsigned char QlDatasetVector::IsVector() { return GetType() != LinkTable; }
unsigned char QlDatasetVector::IsTopoDataset() { return 0; }
unsigned char QlDatasetVector::IsRaster() { return 0; }
unsigned char QlDatasetVector::IsLinkTable() { return GetType() == LinkTable; }
const QlRect2D& QlDatasetVector::GetBounds() const { return m_info.m_bounds; }

void QlDatasetVector::SetBounds(const QlRect2D& bounds) { SetModified(m_info.m_bounds, bounds, m_bModified); }

QlDataCodec::CodecType QlDatasetVector::GetCodecType() { return m_info.m_nCodecType; }

void QlDatasetVector::SetCodecType(QlDataCodec::CodecType codec)
{
    // The codec must be in the record before SaveInfo runs, or the save would miss it. The result
    // of the save is not passed on.
    m_info.m_nCodecType = codec;
    SaveInfo();
}

int QlDatasetVector::GetOptions() { return m_info.m_nOptions; }
// Both counts read the record and neither counts rows, so they are only as current as the last
// SetObjectCount or direct change of the record.
int QlDatasetVector::GetObjectCountDirectly() { return m_info.m_nObjectCount; }
int QlDatasetVector::GetObjectCount() { return m_info.m_nObjectCount; }
QlString QlDatasetVector::GetDescription() { return m_info.m_strDescription; }

void QlDatasetVector::SetDescription(const QlString& description)
{
    SetModified(m_info.m_strDescription, description, m_bModified);
}

// With options 5, flag 4 is present, but flags 6 are not, since only bit 4 of the two is set.
// Flags 0 give true.
unsigned char QlDatasetVector::HasFlag(int flags) { return (m_info.m_nOptions & flags) == flags; }

void QlDatasetVector::SetOptions(int options) { SetModified(m_info.m_nOptions, options, m_bModified); }

// ---- Slots of the vector dataset ------------------------------------------------

void QlDatasetVector::SetObjectCount(int count) { m_info.m_nObjectCount = count; }

unsigned char QlDatasetVector::SpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                            QlArray<int>& ids2, SpatialQueryOption option, double tolerance)
{
    // This test comes before the lists are emptied, so a refused call leaves the caller's earlier
    // results in place.
    if ((option & (SpatialInside | SpatialMaybe | SpatialOutside)) == 0) {
        QL_LOG(LogError, kMsgNoQueryOption);
        return 0;
    }
    ids.RemoveAll();
    maybeItems.ReleaseAll();
    ids2.RemoveAll();
    switch (m_info.GetIndexType()) {
    case IndexLibTile:
        return LibTileSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
    case IndexRTree:
        return RTreeSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
    case IndexDynamicGrid:
        return DynamicSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
    default:
        return 1;
    }
}

// This and the two strategies below answer false without a log record. A provider whose datasets
// carry one of these index kinds must override the matching strategy, or SpatialQuery fails for
// them with empty lists.
unsigned char QlDatasetVector::LibTileSpatialQuery(QlGeometry*, QlArray<int>&, QlMaybeItems&, QlArray<int>&,
                                                   SpatialQueryOption, double)
{
    return 0;
}

unsigned char QlDatasetVector::RTreeSpatialQuery(QlGeometry*, QlArray<int>&, QlMaybeItems&, QlArray<int>&,
                                                 SpatialQueryOption, double)
{
    return 0;
}

unsigned char QlDatasetVector::DynamicSpatialQuery(QlGeometry*, QlArray<int>&, QlMaybeItems&, QlArray<int>&,
                                                   SpatialQueryOption, double)
{
    return 0;
}

QlRecordset* QlDatasetVector::Query2(QlLinkItem&) { return nullptr; }

unsigned char QlDatasetVector::OpenForQuery()
{
    // An open dataset is not opened a second time. One opened here stays open, since the recordset
    // the caller is about to create needs it.
    if (IsOpen() || Open())
        return 1;
    QL_LOG_NAMED(LogError, kMsgNotOpenForQuery, GetName());
    return 0;
}

unsigned char QlDatasetVector::Append(QlRecordset* source, QlArray<QlString>& sourceFields,
                                      QlArray<QlString>& targetFields, unsigned char showProgress, QlString title)
{
    if (sourceFields.GetSize() > 0 || targetFields.GetSize() > 0) {
        QL_LOG(LogError, kMsgFieldListsGiven);
        return 0;
    }
    // Three arguments select the other overload, which the provider implements.
    return Append(source, showProgress, title);
}

QlString QlDatasetVector::GetUnoccupiedFieldName(const QlString& name)
{
    // The repair comes first, so that the name tested against the fields is already one the name
    // rule accepts.
    QlString candidate = ValidFieldName(name);
    QlFieldInfos fields;
    // Without a field list the uniqueness cannot be checked, and the caller gets the name that is
    // merely valid.
    if (!GetFieldInfos(fields, 0))
        return candidate;
    // Each taken candidate gives the next one, so the first one that no
    // field has is the answer, whatever the order of the fields.
    const FieldNames taken(fields);
    // Tells a suffix added here from an underscore that belongs to the name: "road_a" becomes
    // "road_a_1" and then "road_a_2", not "road_1".
    bool suffixed = false;
    for (int n = 1; taken.Contains(candidate); ++n) {
        QlString suffix;
        suffix.Format("%d", n);
        if (suffixed) {
            const int underscore = candidate.ReverseFind('_');
            if (underscore >= 0)
                candidate = candidate.Left(underscore);
        }
        // The underscore and the suffix count towards the limit. A name of 28 characters is cut to
        // 26 and becomes 28 long again with "_1"; at "_10" the base is cut once more, to 25.
        if (candidate.GetLength() + 1 + suffix.GetLength() > kSuffixedLength)
            candidate = candidate.Left(kSuffixedLength - 1 - suffix.GetLength());
        candidate = candidate + "_" + suffix;
        suffixed = true;
    }
    return candidate;
}

QlString QlDatasetVector::GetDVATabName() { return TableName("Vn_%d_A", m_nID); }
QlString QlDatasetVector::GetDVAIndexTabName() { return TableName("Vn_Gdx_%d_A", m_nID); }
QlString QlDatasetVector::GetDVDTabName() { return TableName("Vn_%d_D", m_nID); }
QlString QlDatasetVector::GetDVCTabName() { return TableName("Vn_%d_C", m_nID); }

void QlDatasetVector::SetCharset(QlTextCodec::Charset charset) { SetModified(m_nCharset, charset, m_bModified); }

unsigned char QlDatasetVector::RollBackVersion(int) { return 0; }
unsigned char QlDatasetVector::PostToMainVersion(int, int, QlPostOption) { return 0; }
unsigned char QlDatasetVector::PostToMainVersion(int, QlPostOption, QlArray<QlCheckConflict>&) { return 0; }
unsigned char QlDatasetVector::PostToMainVersion(QlString, QlPostOption, QlArray<QlCheckConflict>&) { return 0; }

unsigned char QlDatasetVector::ExtractLeafData(const QlRectUInt&, const QlRectUInt&, QlArray<int>&, QlArray<int>&,
                                               QlArray<QlRectUInt>&, QlArray<int>&, QlArray<QlRectUInt>&,
                                               unsigned char, double)
{
    return 0;
}

QlString QlDatasetVector::GetIndexTableName() { return m_strIndexTableName; }
unsigned char QlDatasetVector::StoreRTreeTrunk(QlStream& stream) { return StoreRTreeLeaf(0, stream); }

void QlDatasetVector::SetToleranceToDefault()
{
    // The record changes its own fields here, so the flag has to be raised separately.
    m_info.SetToleranceToDefault();
    m_bModified = 1;
}

QlDataset* QlDatasetVector::GetTopoAdscriptionDT() { return nullptr; }
unsigned char QlDatasetVector::CreateSubDataset(QlDatasetVectorInfo&) { return 0; }
unsigned char QlDatasetVector::DeleteSubDataset(QlString&) { return 0; }
unsigned char QlDatasetVector::StatisticIndex(QlDataSource*) { return 0; }

unsigned char QlDatasetVector::GetRecordBounds(const QlRect2D&, QlArray<int>& ids, QlArray<QlRect2D>& bounds)
{
    ids.RemoveAll();
    bounds.RemoveAll();
    return 0;
}

// ---- Dynamic grid cells ---------------------------------------------------------

unsigned char QlDatasetVector::GetGridBounds(int& level, QlArray<QlPoint>& cells, QlArray<QlRect2D>& bounds)
{
    // Held in 64 bits so that the subtraction below is done in 64 bits too. A cell below the base
    // then gives a negative offset, which lies left of or below the grid origin.
    int64_t base;
    double size;
    switch (level) {
    case 1:
        base = GridBaseLevel1;
        size = m_info.m_dGridSize1;
        break;
    case 2:
        base = GridBaseLevel2;
        size = m_info.m_dGridSize2;
        break;
    case 3:
        base = GridBaseLevel3;
        size = m_info.m_dGridSize3;
        break;
    default:
        QL_LOG(LogError, kMsgBadGridLevel);
        return 0;
    }
    if (cells.GetSize() == 0) {
        QL_LOG(LogError, kMsgNoGridCells);
        return 0;
    }
    // The output is resized only after level and cells have passed, so a refused call leaves it
    // untouched. Afterwards bounds[i] belongs to cells[i].
    bounds.SetSize(cells.GetSize());
    for (int i = 0; i < cells.GetSize(); ++i) {
        // At level 1 with size 100 and origin 0, column 0x10000002 is offset 2, so the cell runs
        // from 200 to 300.
        const double left = double(int64_t(cells[i].x) - base) * size + m_info.m_gridOrigin.x;
        const double bottom = double(int64_t(cells[i].y) - base) * size + m_info.m_gridOrigin.y;
        // The corners are passed as left, top, right, bottom, with the top one cell size above the
        // bottom.
        bounds[i] = QlRect2D(left, bottom + size, left + size, bottom);
    }
    return 1;
}

// Moves one cell per round, as often as one qualifies: the first cell in
// list order whose column or row lies one apart from the last cell moved.
// The cells are found through their columns and rows, so that a round
// costs no walk of the whole list. Only a call that finds no cells at all
// is an error worth a record: the round after a complete sort finds none
// too, and that ends the sort quietly.
unsigned char QlDatasetVector::GridMaybeSort(QlArray<QlPoint>& cells, QlArray<QlPoint>& sorted)
{
    if (cells.GetSize() == 0) {
        QL_LOG(LogError, kMsgNoCellsToSort);
        return 1;
    }
    // The lookup works on indices into cells, so cells must not change inside the loop except just
    // before returning.
    CellLists lists(cells);
    while (lists.Front() >= 0) {
        const QlPoint& front = cells[lists.Front()];
        // Closes the ring. With (1,1), (2,1) sorted and (1,1), (9,9) left, (1,1) is appended again
        // and (9,9) is dropped with the rest of the list. Only the front cell is compared; an
        // equal cell further back does not close the ring yet.
        if (sorted.GetSize() > 0 && sorted[0].x == front.x && sorted[0].y == front.y) {
            sorted.Add(front);
            cells.RemoveAll();
            return 1;
        }
        if (sorted.GetSize() == 0) {
            sorted.Add(front);
            lists.Remove(lists.Front());
        }
        const QlPoint ref = sorted[sorted.GetSize() - 1];
        // One matching coordinate is enough, however far apart the other is. From (1,1), (5,5),
        // (2,7) with nothing sorted, (1,1) moves first, then (2,7) because its column is one
        // further; (5,5) touches neither and stays.
        const int next = lists.FirstNeighbour(ref);
        if (next < 0)
            break;
        sorted.Add(cells[next]);
        lists.Remove(next);
    }
    // Reached both when no neighbour is left and when all cells have moved; in the second case
    // cells ends up empty.
    lists.KeepRemaining(cells);
    return 1;
}

// ---- Record, names and state ----------------------------------------------------

void QlDatasetVector::SetParentDataset(QlDatasetVector* parent) { m_pParentDataset = parent; }

void QlDatasetVector::SetIndexBounds(const QlRect2D& bounds) { SetModified(m_info.m_indexBounds, bounds, m_bModified); }

void QlDatasetVector::SetToleranceExtend(double tolerance)
{
    SetModified(m_info.m_dToleranceExtend, tolerance, m_bModified);
}

void QlDatasetVector::SetToleranceDangle(double tolerance)
{
    SetModified(m_info.m_dToleranceDangle, tolerance, m_bModified);
}

void QlDatasetVector::SetToleranceNodeSnap(double tolerance)
{
    SetModified(m_info.m_dToleranceNodeSnap, tolerance, m_bModified);
}

void QlDatasetVector::SetToleranceSmallPolygon(double tolerance)
{
    SetModified(m_info.m_dToleranceSmallPolygon, tolerance, m_bModified);
}

void QlDatasetVector::SetToleranceGrain(double tolerance)
{
    SetModified(m_info.m_dToleranceGrain, tolerance, m_bModified);
}

void QlDatasetVector::EmptyTolerance()
{
    // Written directly rather than through the five setters, with the flag raised once at the end.
    // IsToleranceEmpty is true afterwards.
    m_info.m_dToleranceExtend = 0;
    m_info.m_dToleranceDangle = 0;
    m_info.m_dToleranceNodeSnap = 0;
    m_info.m_dToleranceSmallPolygon = 0;
    m_info.m_dToleranceGrain = 0;
    m_bModified = 1;
}

unsigned char QlDatasetVector::IsToleranceEmpty() const
{
    return InOpenBand(m_info.m_dToleranceDangle) && InOpenBand(m_info.m_dToleranceExtend) &&
           InOpenBand(m_info.m_dToleranceGrain) && InOpenBand(m_info.m_dToleranceNodeSnap) &&
           InOpenBand(m_info.m_dToleranceSmallPolygon);
}

QlDatasetVector* QlDatasetVector::GetChildDataset()
{
    // The size is tested before the element is read, so a network without a node dataset gives
    // null.
    if (GetType() == Network && m_subDatasets.GetSize() > 0)
        return m_subDatasets[0];
    return nullptr;
}

QlDatasetVector* QlDatasetVector::GetTinLayer(int, int) { return nullptr; }

void QlDatasetVector::ReleaseAllRecordsets()
{
    // The count is read once, before the first release. Going backwards keeps the indices still to
    // come valid when a release shortens the list.
    const int count = m_recordsets.GetSize();
    for (int i = count - 1; i >= 0; --i)
        ReleaseRecordset(i);
}

void QlDatasetVector::RegisterToDataset(QlDataHistory* history)
{
    if (!history)
        return;
    // An existing entry is reused, so a history that registers twice is still told only once.
    for (HistoryEntry& entry : m_histories)
        if (entry.history == history) {
            entry.active = 1;
            return;
        }
    m_histories.Add(HistoryEntry{history, 1});
}

void QlDatasetVector::UnRegisterFromDataset(QlDataHistory* history)
{
    for (HistoryEntry& entry : m_histories)
        if (entry.history == history) {
            // The entry is kept and not removed, which leaves the array's size alone while the
            // destructor may be walking it.
            entry.active = 0;
            return;
        }
}

// ---- Reprojection ---------------------------------------------------------------

unsigned char QlDatasetVector::PJConvert(QlRefTranslator* translator)
{
    // The null test must stay first, as the second half reads the translator's target system.
    if (!translator || translator->GetPrjCoordSysDes().GetSpatialRefType() == PJ_SPATIALREF_PLANAR) {
        QL_LOG(LogError, kMsgBadCoordSys);
        return 0;
    }
    // The function object holds just the pointer. That is enough because Reproject finishes with
    // it before returning.
    return Reproject([translator](QlGeometry& geometry) { geometry.PJConvert(translator, true); });
}

unsigned char QlDatasetVector::PJForward(QlPrjCoordSys* prj)
{
    if (!prj || prj->GetSpatialRefType() != PJ_SPATIALREF_PROJECTED) {
        QL_LOG(LogError, kMsgBadCoordSys);
        return 0;
    }
    return Reproject([prj](QlGeometry& geometry) { geometry.PJForward(prj); });
}

unsigned char QlDatasetVector::PJInverse(QlPrjCoordSys* prj)
{
    if (!prj)
        return 1;
    return Reproject([prj](QlGeometry& geometry) { geometry.PJInverse(prj); });
}

bool QlDatasetVector::ConvertGeometries(QlDatasetVector& dataset, const std::function<void(QlGeometry&)>& convert)
{
    QlQueryDef queryDef;
    // Only geometries are asked for, as no other field is read or written in this walk.
    queryDef.m_nOptions = QlQueryDef::Geometry;
    QlRecordset* recordset = dataset.Query(queryDef);
    if (!recordset) {
        QL_LOG(LogError, kMsgNoRecordset);
        return false;
    }
    bool converted = true;
    // One pointer serves the whole walk: it starts null, GetGeometry fills it record by record,
    // and the object it holds at the end is deleted once after the loop. Records without a
    // geometry are passed over and do not count as failures.
    QlGeometry* geometry = nullptr;
    recordset->MoveFirst();
    while (!recordset->IsEOF()) {
        if (recordset->GetGeometry(geometry) && geometry) {
            convert(*geometry);
            // The record has to be in edit mode before its geometry is set, and nothing is written
            // until Update.
            recordset->Edit();
            recordset->SetGeometry(*geometry);
            // A negative result is the failure. Records updated before or after it stay converted,
            // so a false answer does not mean that nothing has changed, and running the same
            // conversion again would convert those a second time.
            if (recordset->Update() < 0) {
                QL_LOG(LogError, kMsgUpdateFailed);
                converted = false;
            }
        }
        // A failed move also ends the walk; otherwise the loop could convert the same record again
        // and again.
        if (!recordset->MoveNext())
            break;
    }
    delete geometry;
    // The dataset owns the recordset, so it is closed and handed back here instead of being
    // deleted.
    recordset->Close();
    dataset.ReleaseRecordset(recordset);
    return converted;
}

unsigned char QlDatasetVector::Reproject(const std::function<void(QlGeometry&)>& convert)
{
    // Noted before Open, because afterwards it can no longer be told whether the caller had the
    // dataset open.
    const bool wasOpen = IsOpen();
    Open();
    // Success is judged by the state and not by the result of Open, so a dataset that was open
    // already passes as well.
    if (!IsOpen()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    if (!HasGeometry()) {
        QL_LOG(LogError, kMsgNoGeometry);
        return 0;
    }
    bool converted = ConvertGeometries(*this, convert);
    // The node walk stands to the left of the && so that it runs even when the first walk had
    // failures; the other way round the nodes would be skipped.
    if (QlDatasetVector* nodes = m_subDatasets[0])
        converted = ConvertGeometries(*nodes, convert) && converted;
    // Bounds and index both derive from the coordinates just written. They are refreshed after a
    // partial failure too, since the records that were updated have moved.
    ComputeBounds();
    QlSpatialIndex::ReBuildSpatialIndex(this);
    // Closing comes last, after the bounds and the index have been brought up to date on the open
    // dataset.
    if (!wasOpen)
        Close();
    return converted;
}

}  // namespace Qel
