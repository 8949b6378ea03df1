// QlOrcDataSource: reading the vector register into closed dataset objects,
// placed in the data source's list or under the dataset they belong to.
#include "OrcEngine/QlOrcDataSource.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetRaster.h"
#include "OrcEngine/QlOrcDatasetTopo.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

// One fetched row of VnRegister with its indicators.
struct RegisterRow {
    int32_t id, type, records, indexLevel, ltUser, lockedUser, state, option, codec, maxGeoSize, onceFetch,
        optimizeCount, indexType, parentID, dynamicIndex;
    // The bounds lie in select order: left, right, top, bottom. PlaceRegisterRow swaps the middle
    // two for QlRect2D.
    double bounds[4], indexBounds[4], minZ, maxZ, dangle, fuzzy, grain, snap, smallPolygon, optimizeRatio,
        tinTolerance;
    // Each buffer counts the terminating zero that SQLT_STR writes, so name takes 64 bytes of
    // text.
    char name[65], table[65], indexTable[65], description[257], isSub[3];
    // One indicator for each selected column, numbered from 0 in select order; negative means
    // null. The 50 layout fills 0 to 33, the 51 layout 0 to 36. A new column needs a larger array
    // and, unless it comes last, new numbers in PlaceRegisterRow.
    short ind[37];
};

// A raster register row without a block size.
const int kMsgRasterNoBlockSize = 29541;
// A palette whose bytes end in part of a colour.
const int kMsgRasterPartColour = 29542;
// A clip region whose bytes hold no region.
const int kMsgRasterBadClip = 29543;

// One fetched row of VnImgRegister with its indicators.
struct RasterRow {
    int32_t id, type, option, codec, pixelFormat, width, height, blockSize, level, blockSizes, maxBlockSize;
    // Here the bounds come as left, top, right, bottom, unlike those of the vector register.
    double minZ, maxZ, bounds[4], noValue;
    char name[65], table[65], pyramid[65], description[257];
    // Both locators must be allocated before they are defined. ReadRasterRegister does that once,
    // and each fetch points them at the BLOBs of the new row.
    OCILobLocator* palette;
    OCILobLocator* clip;
    // The 50 layout uses 23 of these, the 51 layout 24: its description takes number 22 and moves
    // VnNoValue to 23.
    short ind[24];
};

// The columns of a fetched row defined in their order, each with its
// indicator.
class RowDefines {
public:
    // The indicators must have room for each column defined later, and both they and the value
    // variables must outlive the fetches, which write through these addresses.
    RowDefines(QlOCICursor& cursor, short* indicators) : m_cursor(cursor), m_indicators(indicators) {}
    void Integer(int32_t& value) { Define(&value, 4, SQLT_INT); }
    void Real(double& value) { Define(&value, 8, SQLT_FLT); }
    void Text(char* value, int size) { Define(value, size, SQLT_STR); }
    void Lob(OCILobLocator*& value) { Define(&value, static_cast<int>(sizeof value), SQLT_BLOB); }

private:
    void Define(void* value, int size, unsigned short type)
    {
        // Positions count from 1 and indicators from 0: the fifth call defines position 5 with
        // indicator 4. The calls must therefore follow the select list exactly, as one left out
        // shifts the columns after it.
        m_cursor.DefineByPos(m_at + 1, value, size, &m_indicators[m_at], type);
        ++m_at;
    }

    QlOCICursor& m_cursor;
    short* m_indicators;
    int m_at = 0;
};

// The whole BLOB of a locator; empty for a null or unreadable one.
std::vector<unsigned char> ReadLob(QlOCIConnection* connection, OCILobLocator* locator, short indicator)
{
    std::vector<unsigned char> bytes;
    ub4 length = 0;
    // A zero length leaves here too, so a caller cannot tell an empty BLOB from a null one or from
    // a failed length call.
    if (indicator < 0 || !locator ||
        OCILobGetLength(connection->m_pSvcCtx, connection->m_pError, locator, &length) != OCI_SUCCESS || length == 0)
        return bytes;
    bytes.resize(length);
    // For a BLOB the amount is in bytes: it goes in as the wanted length and comes back as the
    // bytes read. The offset 1 is the first byte.
    ub4 amount = length;
    if (OCILobRead(connection->m_pSvcCtx, connection->m_pError, locator, &amount, 1, bytes.data(), length, nullptr,
                   nullptr, 0, 0) != OCI_SUCCESS)
        amount = 0;
    // Cut to what was really read; after a failed read the amount is 0 and the result is empty
    // rather than half filled.
    bytes.resize(amount);
    return bytes;
}

// The identifier after "LIB_VNDATASET_": digits only, at least one; -1
// otherwise.
int TileParentID(const QlString& upper)
{
    // The prefix has 14 characters and the caller has checked it: "LIB_VNDATASET_37" leaves "37"
    // and gives 37.
    const QlString digits = upper.Mid(14);
    // Nine digits reach 999999999 at most, which fits an int; ten could overflow it.
    if (digits.IsEmpty() || digits.GetLength() > 9)
        return -1;
    for (int i = 0; i < digits.GetLength(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(digits[i])))
            return -1;
    return digits.ToInt();
}

// Fetches the next register row into its defines: 1 a row, 0 the rows' end,
// -1 a failed read (logged by the cursor), which fails the opening instead of
// ending the list.
int NextRegisterRow(QlOCICursor& cursor)
{
    try {
        cursor.Fetch(1);
        return 1;
    } catch (QlCursorDataException&) {
        return 0;
    } catch (QlException&) {
        return -1;
    }
}

}  // namespace

// Both layouts share one reader. The flag adds three columns for 51 and chooses how
// PlaceRegisterRow finds an owner for a row.
unsigned char QlOrcDataSource::OpenRegister50() { return ReadVectorRegister(false); }
unsigned char QlOrcDataSource::OpenRegister51() { return ReadVectorRegister(true); }

unsigned char QlOrcDataSource::ReadVectorRegister(bool layout51)
{
    if (!m_pConnection)
        return 0;
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Select Count(*) from %s.VnRegister Where VNLTUserID=0", schema.Cstr());
    // A register without rows of user 0 opens successfully and adds no dataset.
    if (m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__) == 0)
        return 1;
    const QlString columns =
        "SELECT VNDATASETID,VNDATASETNAME,VNTABLENAME,VnIndexTableName,VNDATASETTYPE, VnRecordCount,VnIndexLevel,"
        "VNLEFT,VNRIGHT, VNTOP, VNBOTTOM,VnIndexLeft,VnIndexRight,VnIndexTop,VnIndexBottom,VNMINZ,VNMAXZ,VNLTUSERID,"
        "VNLOCKEDUSERID,VNSTATE,VNOPTION,VnEncType,VnDescription,VNISSUB,VnToleranceDangle,VnToleranceFuzzy,"
        "VnToleranceGrain,VnToleranceNodeSnap,VnToleranceSmallPolygon,VnMaxGeometrySize,VnOnceFetchCount,"
        "VnOptimizeCount,VnOptimizeRatio,VnIndexType";
    // The three extra columns stand at the end, so the numbers 0 to 33 mean the same in both
    // layouts. The order by identifier matters: a row can go only under a dataset that is already
    // listed, so an owner needs to come before its parts.
    if (layout51)
        sql.Format("%s,VnParentID,VNDYNAMICINDEX,VnTinTolerance FROM %s.VnRegister WHERE VnLTUserID = 0 ORDER BY "
                   "VnDatasetID,VnTinTolerance",
                   columns.Cstr(), schema.Cstr());
    else
        sql.Format("%s FROM %s.VnRegister WHERE VnLTUserID = 0 ORDER BY VnDatasetID", columns.Cstr(), schema.Cstr());

    // One buffer serves the whole read: the defines below keep its address, and each fetch
    // overwrites it.
    RegisterRow row = {};
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        RowDefines define(cursor, row.ind);
        define.Integer(row.id);
        define.Text(row.name, sizeof row.name);
        define.Text(row.table, sizeof row.table);
        define.Text(row.indexTable, sizeof row.indexTable);
        define.Integer(row.type);
        define.Integer(row.records);
        define.Integer(row.indexLevel);
        for (double& b : row.bounds)
            define.Real(b);
        for (double& b : row.indexBounds)
            define.Real(b);
        define.Real(row.minZ);
        define.Real(row.maxZ);
        define.Integer(row.ltUser);
        define.Integer(row.lockedUser);
        define.Integer(row.state);
        define.Integer(row.option);
        define.Integer(row.codec);
        define.Text(row.description, sizeof row.description);
        define.Text(row.isSub, sizeof row.isSub);
        define.Real(row.dangle);
        define.Real(row.fuzzy);
        define.Real(row.grain);
        define.Real(row.snap);
        define.Real(row.smallPolygon);
        define.Integer(row.maxGeoSize);
        define.Integer(row.onceFetch);
        define.Integer(row.optimizeCount);
        define.Real(row.optimizeRatio);
        define.Integer(row.indexType);
        if (layout51) {
            define.Integer(row.parentID);
            define.Integer(row.dynamicIndex);
            define.Real(row.tinTolerance);
        }
        // Executed with 0 rows: the rows come one at a time from NextRegisterRow.
        cursor.Execute(0, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();
        return 0;
    }
    for (;;) {
        const int next = NextRegisterRow(cursor);
        // A failed read makes the opening fail, but the datasets placed before it are still in the
        // list.
        if (next < 0) {
            cursor.Close();
            return 0;
        }
        if (next == 0)
            break;
        // The row is turned into a dataset before the next fetch overwrites the buffer; the text
        // fields are then emptied for that fetch.
        PlaceRegisterRow(&row, layout51);
        row.name[0] = row.table[0] = row.indexTable[0] = row.description[0] = row.isSub[0] = 0;
    }
    cursor.Close();
    return 1;
}

void QlOrcDataSource::PlaceRegisterRow(const void* fetched, bool layout51)
{
    // RegisterRow is local to this source file, so the method takes a plain pointer. The caller
    // must pass a RegisterRow filled in the same layout as the flag says.
    const RegisterRow& row = *static_cast<const RegisterRow*>(fetched);
    // The last argument stands in for a null column: a null VNLOCKEDUSERID becomes -1, a null
    // VnRecordCount 0. The column number must be that of the value beside it.
    auto value = [&row](int column, int32_t v, int32_t null) { return row.ind[column] < 0 ? null : v; };
    auto number = [&row](int column, double v, double null) { return row.ind[column] < 0 ? null : v; };
    // A row without a name or a table is no dataset.
    if (row.ind[0] < 0 || row.ind[1] < 0 || row.ind[2] < 0 || row.ind[4] < 0)
        return;
    const QlString name = QlString(row.name).TrimRight(), table = QlString(row.table).TrimRight();
    if (layout51 && row.type == QlDataset::Topo) {
        // A topology row needs only its identifier and name here. It is listed at once, so that
        // later rows can find it as their parent by identifier.
        auto* topo = new QlOrcDatasetTopo(this);
        topo->SetID(row.id);
        topo->SetName(name);
        topo->SetModifiedFlag(0);
        m_datasets.Add(topo);
        return;
    }
    // The pointer owns the dataset until a parent or the list takes it; a row that ends up nowhere
    // is freed on return.
    std::unique_ptr<QlOrcDatasetVector> dataset(new QlOrcDatasetVector());
    dataset->SetDataSource(this);
    dataset->SetID(row.id);
    QlDatasetVectorInfo& info = *dataset->GetInfo();
    info.m_strName = name;
    dataset->SetTableName(table);
    QlString indexTable = row.ind[3] < 0 ? QlString() : QlString(row.indexTable);
    dataset->SetIndexTableName(indexTable.TrimLeft().TrimRight());
    info.m_nType = static_cast<QlDataset::DatasetType>(row.type);
    info.m_nObjectCount = value(5, row.records, 0);
    info.m_nIndexLevel = value(6, row.indexLevel, 0);
    // QlRect2D gets left, top, right, bottom, while the columns come as left, right, top, bottom;
    // hence the order 7, 9, 8, 10.
    info.m_bounds = QlRect2D(number(7, row.bounds[0], 0), number(9, row.bounds[2], 0), number(8, row.bounds[1], 0),
                             number(10, row.bounds[3], 0));
    info.m_indexBounds = QlRect2D(number(11, row.indexBounds[0], 0), number(13, row.indexBounds[2], 0),
                                  number(12, row.indexBounds[1], 0), number(14, row.indexBounds[3], 0));
    info.m_dMinZ = number(15, row.minZ, 0);
    info.m_dMaxZ = number(16, row.maxZ, 0);
    info.m_nLTUserID = value(17, row.ltUser, 0);
    info.m_nLockedUserID = value(18, row.lockedUser, -1);
    info.m_nState = value(19, row.state, 0);
    // Bits 8 to 15 of this word are the charset set further down: an option of 0x0400 gives
    // (0x0400 >> 8) & 0xff = 4. The word must be stored before that step.
    info.m_nOptions = value(20, row.option, 0);
    info.m_nCodecType = static_cast<QlDataCodec::CodecType>(value(21, row.codec, 0));
    const QlString description = row.ind[22] < 0 ? QlString() : QlString(row.description).TrimRight();
    const QlString isSub = row.ind[23] < 0 ? QlString() : QlString(row.isSub).TrimRight();
    info.m_dToleranceDangle = number(24, row.dangle, 0);
    info.m_dToleranceExtend = number(25, row.fuzzy, 0);
    info.m_dToleranceGrain = number(26, row.grain, 0);
    info.m_dToleranceNodeSnap = number(27, row.snap, 0);
    info.m_dToleranceSmallPolygon = number(28, row.smallPolygon, 0);
    // A null size counts as 256; the next line likewise takes 100000 and 0.6 for null optimize
    // columns.
    dataset->SetMaxGeometrySizeHeld(value(29, row.maxGeoSize, 256));
    dataset->SetOptimize(value(31, row.optimizeCount, 100000), number(32, row.optimizeRatio, 0.6));
    // The option word is held: storing the charset writes nothing.
    dataset->SetCharset(static_cast<QlTextCodec::Charset>((info.m_nOptions >> 8) & 0xff));
    dataset->SetOnceFetchCountSetting(4096);
    dataset->SetOnceFetchCountSetting(static_cast<int>(dataset->GetOnceFetchCount()));
    const int indexType = value(33, row.indexType, IndexNone);
    if (!layout51) {
        dataset->SetDescription(description);
        info.m_nIndexType = static_cast<IndexType>(indexType);
    } else {
        info.m_strDescription = description;
        info.m_dTinTolerance = number(36, row.tinTolerance, 0);
        // The order decides the index type: a positive VNDYNAMICINDEX wins over the flag 0x10000,
        // and the flag over the stored type.
        if (value(35, row.dynamicIndex, 0) > 0) {
            info.m_nIndexType = IndexDynamicGrid;
        } else if (dataset->HasFlag(0x10000)) {
            info.m_nIndexType = IndexLibTile;
            // This writes to the register while its rows are still being read. Oracle shows an
            // open query the data as of its start, so the mark is not seen in this pass; nor is it
            // needed, since tile rows of this layout are placed by their LIB_ table name.
            MarkTileSubDatasets(name);
        } else {
            // Without the flag a stored IndexLibTile becomes IndexNone, so in this layout a
            // dataset has that index type only together with the flag. Other stored types pass
            // unchanged.
            info.m_nIndexType = static_cast<IndexType>(indexType == IndexLibTile ? IndexNone : indexType);
        }
    }
    // After the setters, so that a dataset just read does not count as changed.
    dataset->SetModifiedFlag(0);

    // The upper-case copy serves the prefix and suffix tests; the owner's table name is cut from
    // the original and compared without case.
    QlString upper = table;
    upper.MakeUpper();
    // The listed datasets from the last to the first, the first that takes
    // the row: one owner.
    auto takeBy = [this, &dataset](auto matches) -> bool {
        for (int i = m_datasets.GetSize() - 1; i >= 0; --i) {
            QlDataset* parent = m_datasets[i];
            if (!parent || !matches(parent))
                continue;
            // The cast below has no check of its own: a matcher may accept only topology and
            // vector datasets. A topology that refuses the row ends the search, and the dataset
            // stays with the caller.
            if (parent->IsTopoDataset()) {
                if (!static_cast<QlOrcDatasetTopo*>(parent)->AddErrorDataset(dataset.get()))
                    return false;
            } else {
                auto* vector = static_cast<QlOrcDatasetVector*>(parent);
                vector->AddSubDataset(dataset.get());
                dataset->SetParentDataset(vector);
            }
            // The parent holds the pointer now, so the owner here must let go or the dataset would
            // be deleted twice.
            dataset.release();
            return true;
        }
        return false;
    };
    // The wanted name is captured by value, because the returned matcher is used after the
    // argument is gone.
    auto tableIs = [](const QlString& wanted) {
        return [wanted](QlDataset* d) { return d->IsVector() && d->GetTableName().CompareNoCase(wanted) == 0; };
    };
    // Narrows a matcher to datasets with the flag 0x10000, so a tile row cannot go under a dataset
    // of the right name that lacks it.
    auto tileParent = [](auto match) {
        return [match](QlDataset* d) { return match(d) && d->HasFlag(0x10000); };
    };
    const bool tile = upper.Left(4) == "LIB_";
    // More than five characters are required, so that a name is left after the suffix is cut:
    // "Road_Node" looks for "Road".
    const bool node = upper.GetLength() > 5 && upper.Right(5) == "_NODE";
    if (!layout51) {
        // In the 50 layout VNISSUB decides: P and N are listed, S goes under an owner, and another
        // value or null drops the row.
        if (isSub.CompareNoCase("P") == 0 || isSub.CompareNoCase("N") == 0) {
            m_datasets.Add(dataset.release());
        } else if (isSub.CompareNoCase("S") == 0) {
            if (tile)
                takeBy(tileParent(tableIs(table.Mid(4))));
            else if (node)
                takeBy([&table](QlDataset* d) {
                    return d->GetType() == QlDataset::Network && d->GetTableName().CompareNoCase(table.Left(table.GetLength() - 5)) == 0;
                });
        }
        return;  // a row no dataset took is dropped
    }
    bool taken = false;
    if (tile) {
        // "LIB_Roads" looks for the table "Roads". "LIB_VNDATASET_37" looks first for a table
        // "VNDATASET_37" and, if no dataset takes the row, for the vector dataset with identifier
        // 37.
        taken = takeBy(tileParent(tableIs(table.Mid(4))));
        const int id = upper.Left(14) == "LIB_VNDATASET_" ? TileParentID(upper) : -1;
        if (!taken && id >= 0)
            taken = takeBy(tileParent([id](QlDataset* d) { return d->IsVector() && d->GetID() == id; }));
    } else if (node && isSub.CompareNoCase("S") == 0) {
        taken = takeBy(tableIs(table.Left(table.GetLength() - 5)));
    } else if (value(34, row.parentID, 0) > 0) {
        // Reached only with a parent identifier above 0, so a null or 0 means no parent. Both
        // vector and topology datasets can be the parent.
        const int parent = row.parentID;
        taken = takeBy([parent](QlDataset* d) { return (d->IsVector() || d->IsTopoDataset()) && d->GetID() == parent; });
    }
    // Unlike the 50 layout, this one does not drop a row without an owner but lists it as a
    // dataset of its own.
    if (!taken)
        m_datasets.Add(dataset.release());
}

void QlOrcDataSource::MarkTileSubDatasets(const QlString& name)
{
    // The tile dataset's own name, equal without case and bound; nothing is
    // written when it is marked already, nothing committed in a transaction.
    QlString sql, tile = "Lib_" + name;
    sql.Format("Update %s.VnRegister set VnIsSub = 'S' where upper(VnDatasetName) = upper(:VnDatasetName) and "
               "(VnIsSub is null or VnIsSub <> 'S')",
               GetSchema().Cstr());
    QlArray<QlOCIBind> binds;
    // The bind points into the text of tile, which must stay alive and unchanged until both
    // statements have run. The length counts the terminating zero.
    binds.Add(QlOCIBind(0, SQLT_STR, 1, tile.GetLength() + 1, nullptr, const_cast<char*>(tile.Cstr()), "VnDatasetName"));
    bool failed = false;
    QlString count;
    count.Format("Select count(*) from %s.VnRegister where upper(VnDatasetName) = upper(:VnDatasetName) and "
                 "(VnIsSub is null or VnIsSub <> 'S')",
                 GetSchema().Cstr());
    // The count asks with the same condition as the update, so 0 means that there is no such row
    // or that it is marked already. A failed count also leaves the register alone.
    if (m_pConnection->ExecStatCount(count.Cstr(), binds, __FILE__, __LINE__, &failed) == 0 || failed)
        return;
    m_pConnection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, m_bTransStarted ? 0 : 1);
}

unsigned char QlOrcDataSource::OpenImgRegister50() { return ReadRasterRegister(false); }
unsigned char QlOrcDataSource::OpenImgRegister51() { return ReadRasterRegister(true); }

unsigned char QlOrcDataSource::ReadRasterRegister(bool layout51)
{
    if (!m_pConnection)
        return 0;
    const QlString schema = GetSchema();
    QlString sql;
    // One cursor serves the column upgrade and then the select, so the upgrade must close it
    // before it is opened again.
    QlOCICursor cursor(m_pConnection);
    // A register without the column gets it here, on opening. The ALTER TABLE commits by itself in
    // Oracle.
    if (CountColumn("VNIMGREGISTER", "VNMAXBLOCKSIZE") == 0) {
        try {
            cursor.Open();
            sql.Format("Alter Table %s.VnImgRegister add(VnMaxBlockSize INT)", schema.Cstr());
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
            // 0 means that no size is stored; the reader then works out the largest block size
            // itself, as it also does for null.
            sql.Format("Update %s.VnImgRegister set VnMaxBlockSize=0", schema.Cstr());
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlException&) {
            cursor.Close();
            return 0;
        }
        cursor.Close();
    }
    sql.Format("Select Count(*) from %s.VnImgRegister", schema.Cstr());
    if (m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__) == 0)
        return 1;
    sql.Format("SELECT VnDatasetID,VnDatasetType, VnDatasetName, VnTableName, VnOption,VnEncType, VnPixelFormat, "
               "VnWidth, VnHeight, VnMinZ,VnMaxZ,VneBlockSize,VnPyramid, VnPyramidLevel, VnBlockSizes, VnMaxBlockSize, "
               "VnGeoLeft, VnGeoTop, VnGeoRight, VnGeoBottom, VnPalette,VnClipRegion,%s VnNoValue FROM "
               "%s.VnImgRegister ORDER BY VnDatasetID",
               layout51 ? " VNDESCRIPTION," : "", schema.Cstr());

    RasterRow row = {};
    struct Locators {
        // Frees the locators on every way out, including a failed allocation of the second. The
        // row starts as zeros, so a slot that was never allocated is null and is skipped.
        OCILobLocator** slots[2];
        ~Locators()
        {
            for (OCILobLocator** slot : slots)
                if (*slot)
                    OCIDescriptorFree(*slot, OCI_DTYPE_LOB);
        }
    } locators{{&row.palette, &row.clip}};
    for (OCILobLocator** slot : locators.slots)
        if (OCIDescriptorAlloc(m_pConnection->m_pEnv, reinterpret_cast<void**>(slot), OCI_DTYPE_LOB, 0, nullptr) !=
            OCI_SUCCESS)
            return 0;
    try {
        cursor.Open();
        cursor.Prepare(sql);
        RowDefines define(cursor, row.ind);
        define.Integer(row.id);
        define.Integer(row.type);
        define.Text(row.name, sizeof row.name);
        define.Text(row.table, sizeof row.table);
        define.Integer(row.option);
        define.Integer(row.codec);
        define.Integer(row.pixelFormat);
        define.Integer(row.width);
        define.Integer(row.height);
        define.Real(row.minZ);
        define.Real(row.maxZ);
        define.Integer(row.blockSize);
        define.Text(row.pyramid, sizeof row.pyramid);
        define.Integer(row.level);
        define.Integer(row.blockSizes);
        define.Integer(row.maxBlockSize);
        for (double& b : row.bounds)
            define.Real(b);
        define.Lob(row.palette);
        define.Lob(row.clip);
        if (layout51)
            define.Text(row.description, sizeof row.description);
        // The last column in both layouts: its indicator is 22, or 23 when the description comes
        // before it.
        define.Real(row.noValue);
        cursor.Execute(0, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();
        return 0;
    }
    // Tiers wait for every base: a tier is placed whatever the order of the
    // identifiers.
    std::vector<std::pair<QlOrcDatasetRaster*, int>> tiers;
    // Runs parallel to tiers: entry i is the base table name of tier i, so the two must grow
    // together.
    std::vector<QlString> bases;
    for (;;) {
        const int next = NextRegisterRow(cursor);
        if (next < 0) {
            cursor.Close();
            return 0;
        }
        if (next == 0)
            break;
        auto value = [&row](int column, int32_t v, int32_t null) { return row.ind[column] < 0 ? null : v; };
        auto number = [&row](int column, double v) { return row.ind[column] < 0 ? 0.0 : v; };
        auto string = [&row](int column, const char* v) { return row.ind[column] < 0 ? QlString() : QlString(v); };
        const QlString name = string(2, row.name).TrimRight();
        if (row.ind[0] < 0 || row.ind[1] < 0 || row.ind[2] < 0 || row.ind[3] < 0) {
            row.name[0] = row.table[0] = row.pyramid[0] = row.description[0] = 0;
            continue;  // no dataset without an identifier, type, name and table
        }
        // Checked before the cast to the block size type further down; the row is logged and left
        // out, and the reading goes on.
        if (value(11, row.blockSize, 0) <= 0) {
            QL_LOG_NAMED(LogError, kMsgRasterNoBlockSize, name);
            row.name[0] = row.table[0] = row.pyramid[0] = row.description[0] = 0;
            continue;
        }
        std::unique_ptr<QlOrcDatasetRaster> raster(new QlOrcDatasetRaster());
        raster->SetDataSource(this);
        raster->SetID(row.id);
        QlDatasetRasterInfo& info = *raster->GetInfo();
        info.m_nType = static_cast<QlDataset::DatasetType>(row.type);
        info.m_strName = name;
        info.m_strTableName = string(3, row.table).TrimRight();
        const int options = value(4, row.option, 0);
        const auto codec = static_cast<QlDataCodec::CodecType>(value(5, row.codec, 0));
        // The 51 layout stores options and codec straight into the record, the 50 layout goes
        // through the setters.
        if (layout51) {
            info.m_nOptions = options;
            info.m_nCodecType = codec;
            info.m_strDescription = string(22, row.description).TrimRight();
        } else {
            raster->SetOptions(options);
            raster->SetCodecType(codec);
        }
        info.m_nPixelFormat = static_cast<PixelFormat>(value(6, row.pixelFormat, 0));
        info.m_nWidth = value(7, row.width, 0);
        info.m_nHeight = value(8, row.height, 0);
        info.m_dMinZ = number(9, row.minZ);
        info.m_dMaxZ = number(10, row.maxZ);
        info.m_nBlockSize = static_cast<QlDatasetRasterInfo::IBSizeOption>(row.blockSize);
        info.m_bounds = QlRect2D(number(16, row.bounds[0]), number(17, row.bounds[1]), number(18, row.bounds[2]),
                                 number(19, row.bounds[3]));
        info.m_dNoValue = number(layout51 ? 23 : 22, row.noValue);
        // Cleared before CheckInfo runs; the row bytes are used again after it for the largest
        // block size.
        info.m_nColBlockCount = info.m_nRowBlockCount = info.m_nRowBytes = 0;
        const QlString pyramid = string(12, row.pyramid).TrimLeft().TrimRight();
        const int level = value(13, row.level, 0);
        const int maxBlockSize = value(15, row.maxBlockSize, 0);
        // The BLOBs must be read before the next fetch, which reuses the same locators for another
        // row.
        const std::vector<unsigned char> palette = ReadLob(m_pConnection, row.palette, row.ind[20]);
        const std::vector<unsigned char> clip = ReadLob(m_pConnection, row.clip, row.ind[21]);
        row.name[0] = row.table[0] = row.pyramid[0] = row.description[0] = 0;
        if (!raster->CheckInfo())
            continue;  // sizes that give no blocks, logged
        // Worked out in 64 bits, as the product can pass an int: 50000 rows of 60000 bytes give
        // 3000000004, which the next line cuts to INT_MAX, 2147483647. It counts only if the
        // register holds no size above 0.
        const int64_t largest = static_cast<int64_t>(info.m_nHeight) * info.m_nRowBytes + 4;
        raster->SetMaxBlockSize(maxBlockSize > 0 ? maxBlockSize : static_cast<int>(std::min<int64_t>(largest, INT_MAX)));
        // A palette that does not load fully is only logged and the raster is kept; the same holds
        // for a clip region. A clip of 8 bytes or fewer is ignored without a message.
        if (!palette.empty() && !raster->LoadPalette(palette.data(), static_cast<unsigned int>(palette.size())))
            QL_LOG_NAMED(LogInfo, kMsgRasterPartColour, name);
        if (clip.size() > 8 && !raster->LoadStoredClipRegion(clip.data(), static_cast<unsigned int>(clip.size())))
            QL_LOG_NAMED(LogError, kMsgRasterBadClip, name);
        raster->SetModifiedFlag(0);
        // Level 0, or a null level, is a raster of its own and is listed at once; any other level
        // waits with the name of its base table.
        if (level == 0) {
            m_datasets.Add(raster.release());
        } else {
            tiers.emplace_back(raster.release(), level);
            bases.push_back(pyramid);
        }
    }
    cursor.Close();
    // In level order under the first listed raster of that table name.
    std::vector<size_t> order(tiers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indexes rather than the tiers, so that tiers and bases stay matched. Levels 2, 1, 2
    // give the order 1, 0, 2: equal levels keep their identifier order.
    std::stable_sort(order.begin(), order.end(), [&tiers](size_t a, size_t b) { return tiers[a].second < tiers[b].second; });
    for (size_t i : order) {
        QlOrcDatasetRaster* tier = tiers[i].first;
        QlOrcDatasetRaster* base = nullptr;
        for (int j = 0; j < m_datasets.GetSize() && !base; ++j) {
            QlDataset* d = m_datasets[j];
            if (d && d->IsRaster() && d->GetTableName().CompareNoCase(bases[i]) == 0)
                base = static_cast<QlOrcDatasetRaster*>(d);
        }
        // Without a base nothing would own the tier, so it is closed and deleted; the opening
        // still succeeds.
        if (!base) {
            tier->Close();
            delete tier;
            continue;
        }
        tier->SetParentDataset(base);
        base->GetPyramidDatasets().Add(tier);
    }
    return 1;
}

}  // namespace Qel
