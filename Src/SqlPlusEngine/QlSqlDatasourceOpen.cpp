// Opening a SQL Server store: the upgrade of an older store and the readers
// of its registers, which list one dataset object per register row.
#include "Base/QlLogFile.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasetRaster.h"
#include "SqlPlusEngine/QlSqlDatasetTopo.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// The text is taken by value, so the caller's string keeps its letter case while the copy is
// folded and returned.
std::string SqlOpenUpper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for a negative char, which
    // a byte from 0x80 up becomes where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Both sides are folded, so "vnregister" equals "VnRegister". Blanks still count: "s " and "s"
// differ, which is why the register readers strip trailing blanks from their flag columns first.
bool SqlOpenNoCase(const std::string& a, const std::string& b) { return SqlOpenUpper(a) == SqlOpenUpper(b); }

}  // namespace

// (Names made here also keep the name rule's 30 bytes; stores made
// elsewhere may hold longer ones.)
bool QlSqlDatasource::IsSafeStoredName(const std::string& name)
{
    // The length is counted in bytes, so a name in a multibyte encoding reaches the limit of 64
    // with fewer characters.
    if (name.empty() || name.size() > 64 || QlODBCDialect::IsReservedWord(name))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 up count as letters, so names in national scripts pass whatever the C
        // locale says of them.
        const bool letter = std::isalpha(c) || c >= 0x80;
        // The first byte must be a letter; later ones may also be digits or underscores. "T_1"
        // passes, "1T" and "_T" fail, and a blank, quote, bracket or semicolon fails at any
        // position.
        if (i == 0 ? !letter : !(letter || std::isdigit(c) || c == '_'))
            return false;
    }
    return true;
}

namespace {

// The order of these 31 columns is a contract with ReadRegisterRows, which fetches them by
// position. A column put in the middle shifts every later number there.
const char kSqlRegisterColumns[] =
    "SELECT VnDatasetID,VnDatasetName,VnTableName,VnIndexTableName,VnDatasetType,VnRecordCount,VnIndexLevel,VnLeft,"
    "VnRight,VnTop,VnBottom, VnMinZ, VnMaxZ,VnOption,VnIsSub,VnIndexType,VnIndexLeft,VnIndexRight,VnIndexTop,"
    "VnIndexBottom,VnToleranceDangle,VnToleranceFuzzy,VnToleranceGrain,VnToleranceNodeSnap,VnToleranceSmallPolygon,"
    "VnMaxGeometrySize,VnOnceFetchCount,VnOptimizeCount,VnOptimizeRatio,VnEncType,VnDescription";

}  // namespace

// The current form appends three columns, which become positions 32 to 34. The same flag must be
// given to the query and to the reading of its rows, or the reader asks for columns the result
// does not have.
std::string QlSqlDatasource::RegisterQuery(bool currentForm)
{
    std::string sql = kSqlRegisterColumns;
    if (currentForm)
        return sql + ",VnParentID,VnDynamicIndex,VnTinTolerance FROM VnRegister Where VnUserID = 0 ORDER BY "
                     "VnDatasetID,VnTinTolerance";
    // The order matters here as well: OpenRegister50 takes the row after a "P" row as its
    // sub-dataset, so the pair must arrive next to each other.
    return sql + " FROM VnRegister Where VnUserID = 0 ORDER BY VnDatasetID";
}

// Fills the list from the ODBC catalogue, not from the table itself. False means that the
// catalogue could not be asked; a catalogue answer without rows gives true and an empty list, so
// callers see the columns as missing.
bool QlSqlDatasource::ListColumns(const char* table, std::vector<std::string>& columns, int logId)
{
    columns.clear();
    QlODBCCursor cursor(m_pConnection);
    if (!m_pConnection || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    try {
        const std::string name = m_pConnection->GetDialect().CatalogueName(table);
        if (!QlSqlOk(static_cast<short>(cursor.PrepareColumns(name.c_str())))) {
            cursor.Close();
            QL_LOG(LogError, logId);
            return false;
        }
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        char column[129] = {0};
        SQLLEN indicator = 0;
        // Column 4 of an SQLColumns result is the column's name. The buffer is bound once and
        // refilled by each fetch, so the name has to be copied into the vector before the next
        // one.
        SQLBindCol(h, 4, SQL_C_CHAR, column, sizeof column, &indicator);
        while (cursor.Fetch() != SQL_NO_DATA)
            if (indicator != SQL_NULL_DATA)
                columns.push_back(column);
    } catch (QlODBCException* e) {
        // These exceptions are thrown as pointers, so the handler owns the object and must delete
        // it after logging its state.
        LogState(29376, e);
        delete e;
        cursor.Close();
        return false;
    }
    cursor.Close();
    return true;
}

// A probe that fails is reported like a table that is absent, so callers cannot tell the two
// apart. The connection is used without a test and must be there.
bool QlSqlDatasource::HasSystemTable(const char* name)
{
    bool failed = false;
    const unsigned int count = m_pConnection->ExecStatCount(
        GetObjectProbeSql(m_pConnection->GetDialect(), name).c_str(), __FILE__, &failed);
    return !failed && count > 0;
}

// Brings an older store up to what the register readers expect. Each addition is preceded by a
// test for what is there, and it has to run before OpenRegister53, whose query names the three
// added columns.
bool QlSqlDatasource::UpdateVersion()
{
    if (!m_pConnection)
        return false;
    const QlODBCDialect& dialect = m_pConnection->GetDialect();
    // The flags start as "missing". If the driver cannot list columns they stay so, and all three
    // column upgrades are sent without knowing whether they are needed.
    bool parent = false, dynamic = false, tin = false;
    if (m_pConnection->IsFunctionSupported(SQL_API_SQLCOLUMNS)) {
        std::vector<std::string> columns;
        if (!ListColumns("VnRegister", columns, 29635))
            return false;
        for (const std::string& c : columns) {
            parent = parent || SqlOpenNoCase(c, "VnParentID");
            dynamic = dynamic || SqlOpenNoCase(c, "VnDynamicIndex");
            tin = tin || SqlOpenNoCase(c, "VnTinTolerance");
        }
    }
    // The results of the three column updates are not looked at, so the return value of this
    // method says nothing about them.
    if (!parent)
        m_pConnection->ExecUpdate(GetUpgradeParentIDSql().c_str());
    if (!dynamic)
        m_pConnection->ExecUpdate(GetUpgradeDynamicIndexSql().c_str());
    if (!tin)
        m_pConnection->ExecUpdate(GetUpgradeTinToleranceSql(dialect).c_str());
    Params none;
    // Only VnTopoRelation is probed; the rules table is created along with it. The second
    // statement runs only if the first succeeded, and a failure of either ends the upgrade.
    if (!HasSystemTable("VnTopoRelation") &&
        (!Run(m_pConnection, dialect.SchemaStatement(GetCreateVnTopoRelationSql().Cstr()), none, 29376) ||
         !Run(m_pConnection, dialect.SchemaStatement(GetCreateVnTopoRulesSql().Cstr()), none, 29376)))
        return false;
    // The row for dataset 0 is seeded with the highest table identifier in use, so that counting
    // goes on above it. With a largest identifier of 57 the row is (0,57); a negative answer is
    // stored as (0,0).
    if (GetRecordCount("VnMaxIDs", "VnDatasetID = 0") < 1) {
        const int largest = GetMaxTableID();
        QlString insert;
        insert.Format("Insert into VnMaxIDs values(%d,%d)", 0, largest < 0 ? 0 : largest);
        m_pConnection->ExecUpdate(insert.Cstr());
    }
    if (!HasSystemTable("VnMetaDSRegister") &&
        !Run(m_pConnection, dialect.SchemaStatement(GetCreateVnMetaDSRegisterSql().Cstr()), none, 29376))
        return false;
    if (!HasSystemTable("VnDynamicIndex") &&
        !Run(m_pConnection, dialect.SchemaStatement(GetCreateVnDynamicIndexSql().Cstr()), none, 29376))
        return false;
    return true;
}

// Searches by identifier if id is above zero, and then ignores the table name; otherwise it
// compares table names without letter case. Only vector datasets at the top level of the list are
// found, not their sub-datasets. The list keeps ownership of the result.
QlDatasetVector* QlSqlDatasource::FindListed(const std::string& table, int id) const
{
    // Going from the end makes the dataset added last win if two share a table name.
    for (int i = m_datasets.GetSize() - 1; i >= 0; --i) {
        QlDataset* d = m_datasets[i];
        if (!d || !d->IsVector())
            continue;
        if (id > 0 ? d->GetID() == id : SqlOpenNoCase(d->GetTableName().Cstr(), table))
            return dynamic_cast<QlDatasetVector*>(d);
    }
    return nullptr;
}

// Looks one level deeper than FindListed: the sub-datasets of vectors and the result datasets of
// topologies count as listed too, since they draw on the same identifiers.
bool QlSqlDatasource::IdListed(int id) const
{
    for (int i = 0; i < m_datasets.GetSize(); ++i) {
        QlDataset* d = m_datasets[i];
        if (!d)
            continue;
        if (d->GetID() == id)
            return true;
        const QlSubDtArray* subs = nullptr;
        if (auto* v = dynamic_cast<QlDatasetVector*>(d))
            subs = &v->GetSubDatasets();
        else if (auto* topo = dynamic_cast<QlSqlDatasetTopo*>(d))
            subs = &topo->GetResultDatasets();
        // A dataset that is neither a vector nor a topology leaves subs null, and the loop is
        // skipped.
        for (int k = 0; subs && k < subs->GetSize(); ++k)
            if ((*subs)[k] && (*subs)[k]->GetID() == id)
                return true;
    }
    return false;
}

// Reads the whole register into memory and closes the cursor before a dataset is made, so building
// datasets never runs inside an open result. If reading fails midway, rows may hold the part
// already read; callers must go by the return value.
bool QlSqlDatasource::ReadRegisterRows(bool currentForm, std::vector<QlSqlRegisterRow>& rows, int logId)
{
    rows.clear();
    QlODBCCursor cursor(m_pConnection);
    if (!m_pConnection || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    try {
        cursor.Prepare(RegisterQuery(currentForm).c_str());
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // A NULL leaves the field at the default of QlSqlRegisterRow, as it does in the helper for
        // real numbers below. Column numbers count from 1.
        auto integer = [&](SQLUSMALLINT column, int& out) {
            SQLINTEGER v = 0;
            SQLLEN indicator = 0;
            if (!QlSqlOk(SQLGetData(h, column, SQL_C_SLONG, &v, 0, &indicator)))
                cursor.CheckError(__FILE__, "ReadRegisterRows", __LINE__);
            if (indicator != SQL_NULL_DATA)
                out = v;
        };
        auto real = [&](SQLUSMALLINT column, double& out) {
            double v = 0;
            SQLLEN indicator = 0;
            if (!QlSqlOk(SQLGetData(h, column, SQL_C_DOUBLE, &v, 0, &indicator)))
                cursor.CheckError(__FILE__, "ReadRegisterRows", __LINE__);
            if (indicator != SQL_NULL_DATA)
                out = v;
        };
        // ReadColumn also returns false for a NULL, so it is an error only when the null flag is
        // not set. A NULL text becomes an empty string, and isNull serves callers that must keep
        // the two apart.
        auto text = [&](SQLUSMALLINT column, std::string& out, bool* isNull = nullptr) {
            bool null = false;
            if (!ReadColumn(h, column, SQL_C_CHAR, out, &null) && !null)
                cursor.CheckError(__FILE__, "ReadRegisterRows", __LINE__);
            if (null)
                out.clear();
            if (isNull)
                *isNull = null;
        };
        while (cursor.Fetch() != SQL_NO_DATA) {
            QlSqlRegisterRow r;
            // The columns are fetched in rising order, which ODBC requires of SQLGetData unless
            // the driver offers more. Keep new reads in the order of the select list.
            integer(1, r.id);
            text(2, r.name);
            text(3, r.table);
            text(4, r.indexTable);
            integer(5, r.type);
            integer(6, r.recordCount);
            integer(7, r.indexLevel);
            real(8, r.left);
            real(9, r.right);
            real(10, r.top);
            real(11, r.bottom);
            real(12, r.minZ);
            real(13, r.maxZ);
            integer(14, r.options);
            text(15, r.isSub);
            // The flag may come padded with blanks from a fixed-width column. "P " is cut to "P",
            // as the open methods compare the whole string.
            while (!r.isSub.empty() && r.isSub.back() == ' ')
                r.isSub.pop_back();
            integer(16, r.indexType);
            real(17, r.indexLeft);
            real(18, r.indexRight);
            real(19, r.indexTop);
            real(20, r.indexBottom);
            real(21, r.dangle);
            real(22, r.fuzzy);
            real(23, r.grain);
            real(24, r.nodeSnap);
            real(25, r.smallPolygon);
            integer(26, r.maxGeometrySize);
            integer(27, r.onceFetchCount);
            integer(28, r.optimizeCount);
            real(29, r.optimizeRatio);
            integer(30, r.codec);
            // A NULL description is remembered apart from an empty one, which the text alone would
            // no longer show.
            text(31, r.description, &r.descriptionNull);
            // These positions exist only in the result of the current form's query; for the older
            // form the fields keep their defaults.
            if (currentForm) {
                integer(32, r.parentID);
                integer(33, r.dynamicIndex);
                real(34, r.tinTolerance);
            }
            rows.push_back(r);
        }
    } catch (QlODBCException* e) {
        LogState(logId, e);
        delete e;
        cursor.Close();
        return false;
    }
    cursor.Close();
    return true;
}

// Turns a register row into a dataset that is not yet in any list: the caller owns it and must add
// it, have it adopted or delete it. Null means that the row was logged and left out, which callers
// treat as a reason to go on, not to fail.
QlSqlDatasetVector* QlSqlDatasource::MakeListed(const QlSqlRegisterRow& row, bool currentForm)
{
    // A blank index table name is that of a library-tile index: no table.
    const bool indexNamed = row.indexTable.find_first_not_of(' ') != std::string::npos;
    // The table name must pass the name rule, and so must the index table name unless it is blank.
    // A row with table "Roads" and an index table of blanks is accepted.
    if (!IsSafeStoredName(row.table) || (indexNamed && !IsSafeStoredName(row.indexTable))) {
        QL_LOG_TEXT(LogWarning, 29519, QlString("register row left out, its table is no name: ") + row.table.c_str());
        return nullptr;
    }
    // A second dataset with the same identifier would make the lookup of parents by identifier
    // ambiguous, so the row that came first stays.
    if (IdListed(row.id)) {
        QL_LOG_TEXT(LogWarning, 29519, QlString("register row left out, its identifier is listed: ") +
                                           row.table.c_str());
        return nullptr;
    }
    auto* dataset = new QlSqlDatasetVector(this);
    dataset->LoadRegisterRow(row, currentForm);
    return dataset;
}

// Lists the datasets of the current register form and hangs sub-datasets below their parents.
// Parents are sought only among datasets already listed, so it relies on the query's identifier
// order to bring a parent before its sub-datasets. Rows that cannot be placed are logged and
// skipped; only a failed read of the register returns false.
bool QlSqlDatasource::OpenRegister53()
{
    std::vector<QlSqlRegisterRow> rows;
    if (!ReadRegisterRows(true, rows, 29519))
        return false;
    for (const QlSqlRegisterRow& row : rows) {
        if (row.type == QlDataset::Topo) {
            // A topology does not go through MakeListed, so the test for a duplicate identifier is
            // repeated here. Its table name is not tested, as only identifier, name and options
            // are handed on.
            if (IdListed(row.id)) {
                QL_LOG_TEXT(LogWarning, 29519, QlString("register row left out, its identifier is listed: ") +
                                                   row.name.c_str());
                continue;
            }
            auto* topo = new QlSqlDatasetTopo(this);
            topo->LoadRegisterRow(row.id, row.name.c_str(), row.options);
            m_datasets.Add(topo);
            continue;
        }
        QlSqlDatasetVector* dataset = MakeListed(row, true);
        if (!dataset)
            continue;
        // The folded copy serves the tests of prefix and suffix only. Folding keeps the length, so
        // the positions found in it also fit row.table.
        const std::string upper = SqlOpenUpper(row.table);
        const bool isSub = SqlOpenNoCase(row.isSub, "s");
        // A library-tile layer "LIB_" + the table of a dataset with tiles.
        bool baseFound = false;
        // "LIB_Roads" leads to a search for the table "Roads". The length test keeps a bare "LIB_"
        // from searching for an empty name.
        if (upper.compare(0, 4, "LIB_") == 0 && upper.size() > 4) {
            QlDatasetVector* base = FindListed(row.table.substr(4), 0);
            if (base) {
                baseFound = true;
                const QlSubDtArray& subs = base->GetSubDatasets();
                bool other = false;
                // A sub-dataset already there under a different name means that the base's place
                // is taken; one whose name equals this table does not stand in the way.
                for (int k = 0; k < subs.GetSize(); ++k)
                    other = other || (subs[k] && !SqlOpenNoCase(subs[k]->GetName().Cstr(), row.table));
                // If the base lacks the flag or has another sub-dataset, the layer is not adopted
                // here. As baseFound is set, it is not listed on its own either: it goes on to the
                // parent search below and, unless marked "s", ends up left out.
                if (base->HasFlag(0x10000) && !other) {
                    auto* odbcBase = static_cast<QlSqlDatasetVector*>(base);
                    odbcBase->AdoptSubDataset(dataset, true);
                    continue;
                }
            }
        }
        // An ordinary dataset ends here, including one whose name starts with "LIB_" but has no
        // base in the list.
        if (!isSub && !baseFound) {
            m_datasets.Add(dataset);
            continue;
        }
        QlDatasetVector* parent = nullptr;
        // The table name is tried before the parent identifier. "Roads_NODE" has 10 bytes, the
        // last 5 are cut, and "Roads" is looked up; a table called just "_NODE" does not qualify.
        if (isSub && upper.size() > 5 && upper.compare(upper.size() - 5, 5, "_NODE") == 0)
            parent = FindListed(row.table.substr(0, row.table.size() - 5), 0);
        // The empty table name plays no part, because FindListed goes by the identifier when it is
        // above zero.
        if (!parent && isSub && row.parentID > 0)
            parent = FindListed(std::string(), row.parentID);
        // A topology's result dataset, known by its name.
        if (!parent && isSub && row.parentID > 0) {
            // FindListed returns vector datasets only, so a topology with this identifier has to
            // be sought separately. If it refuses the dataset, the code falls through and the row
            // is left out.
            QlSqlDatasetTopo* topo = nullptr;
            for (int i = 0; i < m_datasets.GetSize() && !topo; ++i)
                if (m_datasets[i] && m_datasets[i]->GetID() == row.parentID)
                    topo = dynamic_cast<QlSqlDatasetTopo*>(m_datasets[i]);
            if (topo && topo->AdoptResultDataset(dataset))
                continue;
        }
        if (parent) {
            static_cast<QlSqlDatasetVector*>(parent)->AdoptSubDataset(dataset, false);
            continue;
        }
        QL_LOG_TEXT(LogWarning, 29519, QlString("register row left out, its parent is missing: ") + row.table.c_str());
        // No list or parent has taken the dataset at this point, so it still belongs to this
        // method and has to be deleted here.
        dataset->SetModifiedFlag(false);
        delete dataset;
    }
    return true;
}

// Lists the datasets of the older register form, which has no parent column: a sub-dataset is
// known only by standing right after its "P" row. As in OpenRegister53, only a failed read returns
// false.
bool QlSqlDatasource::OpenRegister50()
{
    std::vector<QlSqlRegisterRow> rows;
    if (!ReadRegisterRows(false, rows, 29518))
        return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const QlSqlRegisterRow& row = rows[i];
        // An "s" row reached by the loop itself was not taken by a "P" row before it, for instance
        // because that row was left out. It is never listed on its own.
        if (SqlOpenNoCase(row.isSub, "s"))
            continue;
        QlSqlDatasetVector* dataset = MakeListed(row, false);
        if (!dataset)
            continue;
        // The bounds test covers a "P" row at the very end, which is then listed without a
        // sub-dataset.
        if (row.isSub == "P" && i + 1 < rows.size()) {
            // The next row is its sub-dataset.
            QlSqlDatasetVector* sub = MakeListed(rows[++i], false);
            // Only networks and TIN2 datasets take the partner. For other types it is deleted,
            // since nothing else owns it, and the main dataset is still listed.
            if (sub && (row.type == QlDataset::Network || row.type == QlDataset::TIN2)) {
                dataset->AdoptSubDataset(sub, false);
            } else if (sub) {
                QL_LOG_TEXT(LogWarning, 29518, QlString("register row left out: ") + rows[i].table.c_str());
                delete sub;
            }
        }
        m_datasets.Add(dataset);
    }
    return true;
}

// Lists the rasters and hangs their pyramid tiers below them. A store without the table simply has
// no rasters. A register whose cursor cannot be opened or read is logged and still returns true,
// so the store opens without rasters; only a failed column listing returns false.
bool QlSqlDatasource::OpenImgRegister50()
{
    if (!HasSystemTable("VnImgRegister"))
        return true;
    bool description = false;
    if (m_pConnection->IsFunctionSupported(SQL_API_SQLCOLUMNS)) {
        std::vector<std::string> columns;
        if (!ListColumns("VnImgRegister", columns, 29635))
            return false;
        for (const std::string& c : columns)
            description = description || SqlOpenNoCase(c, "VnDescription");
    }
    // The flag stays false after the upgrade, so this opening still reads without the description
    // column and does not depend on the update having worked.
    if (!description)
        m_pConnection->ExecUpdate(GetUpgradeImgDescriptionSql().c_str());
    // Every value whole: names, palettes, clip regions and descriptions of
    // any length.
    std::string sql =
        "SELECT VnDatasetID,VnDatasetType, VnDatasetName, VnTableName,VnOption,VnEncType,VnPixelFormat, VnWidth, "
        "VnHeight,VneBlockSize,VnMaxBlockSize,VnMinZ,VnMaxZ,VnPyramid, VnPyramidLevel, VnBlockSizes, VnGeoLeft, "
        "VnGeoTop,VnGeoRight, VnGeoBottom, VnPalette,VnClipRegion,VnNovalue";
    // The description comes last, as position 24, so the 23 positions before it are the same with
    // and without it.
    sql += description ? ",VnDescription FROM VnImgRegister ORDER BY VnDatasetID" : " FROM VnImgRegister ORDER BY VnDatasetID";
    std::vector<QlSqlRasterRow> rows;
    QlODBCCursor cursor(m_pConnection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29518);
        return true;
    }
    try {
        cursor.Prepare(sql.c_str());
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // A NULL keeps the field's default. The optional isNull is for fields where the row must
        // also record that the column held no value, such as the block size and the no-value.
        auto integer = [&](SQLUSMALLINT column, int& out, bool* isNull = nullptr) {
            SQLINTEGER v = 0;
            SQLLEN indicator = 0;
            if (!QlSqlOk(SQLGetData(h, column, SQL_C_SLONG, &v, 0, &indicator)))
                cursor.CheckError(__FILE__, "OpenImgRegister50", __LINE__);
            if (indicator != SQL_NULL_DATA)
                out = v;
            if (isNull)
                *isNull = indicator == SQL_NULL_DATA;
        };
        auto real = [&](SQLUSMALLINT column, double& out) {
            double v = 0;
            SQLLEN indicator = 0;
            if (!QlSqlOk(SQLGetData(h, column, SQL_C_DOUBLE, &v, 0, &indicator)))
                cursor.CheckError(__FILE__, "OpenImgRegister50", __LINE__);
            // Unlike the integer helper, a NULL is stored as 0 here, not left at the row's
            // default.
            out = indicator == SQL_NULL_DATA ? 0 : v;
        };
        auto value = [&](SQLUSMALLINT column, short type, std::string& out, bool& null) {
            null = false;
            if (!ReadColumn(h, column, type, out, &null) && !null)
                cursor.CheckError(__FILE__, "OpenImgRegister50", __LINE__);
            if (null)
                out.clear();
        };
        while (cursor.Fetch() != SQL_NO_DATA) {
            QlSqlRasterRow r;
            bool null = false;
            std::string bytes;
            integer(1, r.id);
            integer(2, r.type);
            value(3, SQL_C_CHAR, r.name, null);
            value(4, SQL_C_CHAR, r.table, null);
            integer(5, r.options);
            integer(6, r.codec);
            integer(7, r.pixelFormat);
            integer(8, r.width);
            integer(9, r.height);
            integer(10, r.blockSize, &r.blockSizeNull);
            integer(11, r.maxBlockSize);
            real(12, r.minZ);
            real(13, r.maxZ);
            value(14, SQL_C_CHAR, r.pyramid, null);
            while (!r.pyramid.empty() && r.pyramid.back() == ' ')
                r.pyramid.pop_back();
            integer(15, r.pyramidLevel);
            // Column 16 is read but its value is dropped; the variable is only there to receive
            // it.
            int unused = 0;
            integer(16, unused);
            real(17, r.left);
            real(18, r.top);
            real(19, r.right);
            real(20, r.bottom);
            // One buffer serves both binary columns, so the palette must be copied out of it
            // before the clip region is read.
            value(21, SQL_C_BINARY, bytes, r.paletteNull);
            r.palette.assign(bytes.begin(), bytes.end());
            value(22, SQL_C_BINARY, bytes, r.clipNull);
            r.clip.assign(bytes.begin(), bytes.end());
            integer(23, r.noValue, &r.noValueNull);
            if (description)
                value(24, SQL_C_CHAR, r.description, null);
            rows.push_back(std::move(r));
        }
    } catch (QlODBCException* e) {
        LogState(29518, e);
        delete e;
        cursor.Close();
        return true;
    }
    cursor.Close();
    // The rasters first, then their tiers in the order of their levels.
    std::vector<std::pair<const QlSqlRasterRow*, QlSqlDatasetRaster*>> tiers;
    for (const QlSqlRasterRow& row : rows) {
        auto* raster = new QlSqlDatasetRaster(this);
        // A raster that refuses its row is skipped without ending the loop; it is in no list yet,
        // so it is deleted here.
        if (!raster->LoadRegisterRow(row)) {
            delete raster;
            continue;
        }
        if (row.pyramidLevel != 0)
            tiers.emplace_back(&row, raster);
        else
            m_datasets.Add(raster);
    }
    // The stable sort keeps the query's identifier order within a level. Identifiers 5, 6 and 9
    // with levels 2, 1 and 1 come out as 6, 9, 5.
    std::stable_sort(tiers.begin(), tiers.end(), [](const auto& a, const auto& b) {
        return a.first->pyramidLevel < b.first->pyramidLevel;
    });
    for (auto& [row, tier] : tiers) {
        QlSqlDatasetRaster* parent = nullptr;
        // The first pass compares table names across the whole list, and only then does the second
        // try dataset names. A match by table thus wins over a match by name that stands earlier
        // in the list.
        for (int pass = 0; pass < 2 && !parent; ++pass)
            for (int i = 0; i < m_datasets.GetSize() && !parent; ++i) {
                auto* raster = dynamic_cast<QlSqlDatasetRaster*>(m_datasets[i]);
                if (raster && SqlOpenNoCase(pass == 0 ? raster->GetTableName().Cstr() : raster->GetName().Cstr(),
                                            row->pyramid))
                    parent = raster;
            }
        if (!parent) {
            QL_LOG_TEXT(LogWarning, 29518, QlString("pyramid tier left out, its raster is missing: ") +
                                               row->name.c_str());
            delete tier;
            continue;
        }
        tier->SetParentDataset(parent);
        // Tiers go into the parent's array and not into m_datasets, so a tier can never be found
        // as the parent of another tier.
        parent->GetPyramidDatasets().Add(tier);
    }
    return true;
}

// Lists tables that belong to no dataset as link tables. It recognises the others by looking
// through m_datasets, so it must run after the registers are opened, or their tables would be
// listed a second time.
bool QlSqlDatasource::OpenExpandTable()
{
    QlODBCCursor cursor(m_pConnection);
    if (!m_pConnection || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29523);
        return false;
    }
    // The query is built according to which of the three system tables exist, as a store may lack
    // some of them.
    const std::string sql = GetUserTablesSql(m_pConnection->GetDialect(), HasSystemTable("VnImgRegister"),
                                             HasSystemTable("VnRegister"), HasSystemTable("VnDynamicIndex"));
    std::vector<std::string> names;
    try {
        cursor.Prepare(sql.c_str());
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        while (cursor.Fetch() != SQL_NO_DATA) {
            std::string name;
            bool null = false;
            if (!ReadColumn(h, 1, SQL_C_CHAR, name, &null) && !null)
                cursor.CheckError(__FILE__, "OpenExpandTable", __LINE__);
            if (!null)
                names.push_back(name);
        }
    } catch (QlODBCException* e) {
        LogState(29523, e);
        delete e;
        cursor.Close();
        return false;
    }
    cursor.Close();
    for (const std::string& name : names) {
        // Names starting with "vn" in either letter case are taken for the engine's own tables, so
        // a user table named "VNotes" is skipped too. dtproperties is where SQL Server keeps
        // database diagrams.
        if (name.empty() || SqlOpenNoCase(name.substr(0, 2), "vn") || SqlOpenNoCase(name, "dtproperties"))
            continue;
        bool listed = false;
        for (int i = 0; i < m_datasets.GetSize() && !listed; ++i) {
            QlDataset* d = m_datasets[i];
            if (!d)
                continue;
            // Both the dataset name and the table name are compared, because the two may differ;
            // sub-datasets are searched as well, since their tables are not in the top-level list.
            listed = SqlOpenNoCase(d->GetName().Cstr(), name) || SqlOpenNoCase(d->GetTableName().Cstr(), name);
            if (auto* v = dynamic_cast<QlDatasetVector*>(d))
                for (int k = 0; k < v->GetSubDatasets().GetSize() && !listed; ++k) {
                    QlDatasetVector* sub = v->GetSubDatasets()[k];
                    listed = sub && (SqlOpenNoCase(sub->GetName().Cstr(), name) ||
                                     SqlOpenNoCase(sub->GetTableName().Cstr(), name));
                }
        }
        if (listed)
            continue;
        if (!IsSafeStoredName(name)) {
            QL_LOG_TEXT(LogWarning, 29523, QlString("table not opened, its name is no name: ") + name.c_str());
            continue;
        }
        // No register row exists for such a table, so one is made up with the table's name in both
        // name fields. Fields not set here keep their defaults.
        QlSqlRegisterRow row;
        row.name = name;
        row.table = name;
        row.type = QlDataset::LinkTable;
        row.onceFetchCount = 0;
        auto* dataset = new QlSqlDatasetVector(this);
        dataset->LoadRegisterRow(row, false);
        m_datasets.Add(dataset);
    }
    return true;
}

}  // namespace Qel
