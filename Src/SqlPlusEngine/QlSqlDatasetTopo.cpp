// QlSqlDatasetTopo: the topology dataset of a SQL Server store, its rows and
// result datasets.
#include "SqlPlusEngine/QlSqlDatasetTopo.h"

#include "Base/QlLogFile.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlFieldInfos.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <algorithm>
#include <string>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

constexpr int kFlagTopology = 0x80000;
constexpr int kMsgRuleLeftOut = 29625;
constexpr int kLongestName = 30;

// These two arrays and kResultPrefixes share one index k: 0 point errors, 1 line errors, 2 region
// errors, 3 dirty areas. Regions and dirty areas are both Region datasets, and their failure codes
// are not in rising order, so an entry must keep its position in all three.
const int kResultTypes[4] = {QlDataset::Point, QlDataset::Line, QlDataset::Region, QlDataset::Region};
const int kResultFailures[4] = {29216, 29217, 29219, 29218};

}  // namespace

const char* const QlSqlDatasetTopo::kResultPrefixes[4] = {"Vn_PE_", "Vn_LE_", "Vn_RE_", "Vn_DA_"};

QlSqlDatasetTopo::QlSqlDatasetTopo() = default;

QlSqlDatasetTopo::QlSqlDatasetTopo(QlDataSource* source) { m_pDataSource = source; }

QlSqlDatasetTopo::~QlSqlDatasetTopo()
{
    Close();
    DropResultDatasets();
}

// A null or foreign data source makes the cast give null, so callers test the returned connection
// rather than the source.
QlODBCConnection* QlSqlDatasetTopo::GetConnection() const
{
    auto* source = dynamic_cast<QlODBCDatasource*>(m_pDataSource);
    return source ? source->GetConnection() : nullptr;
}

QlTime QlSqlDatasetTopo::GetDateLastUpdated() { return QlTime(); }

QlTime QlSqlDatasetTopo::GetDateCreated() { return QlTime(); }

unsigned char QlSqlDatasetTopo::Rename(const QlString& name)
{
    m_strName = name;
    return true;
}

void QlSqlDatasetTopo::LoadRegisterRow(int id, const QlString& name, int options)
{
    m_nID = id;
    m_strName = name;
    m_nReserved = options;
    m_bModified = false;
}

bool QlSqlDatasetTopo::AdoptResultDataset(QlSqlDatasetVector* dataset)
{
    if (!dataset)
        return false;
    // The comparison ignores case. For a topology "Roads", a dataset "vn_le_roads" matches at k =
    // 1. The array is first padded with nulls to four entries so that slot 1 exists even when
    // nothing else was adopted yet. A slot already filled refuses a second dataset, and on false
    // the caller still owns the object.
    for (int k = 0; k < 4; ++k) {
        if (dataset->GetName().CompareNoCase(QlString(kResultPrefixes[k]) + m_strName) != 0)
            continue;
        while (m_errorDatasets.GetSize() < 4)
            m_errorDatasets.Add(nullptr);
        if (m_errorDatasets[k])
            return false;
        m_errorDatasets.SetAt(k, dataset);
        return true;
    }
    return false;
}

void QlSqlDatasetTopo::DropResultDatasets()
{
    for (int i = m_errorDatasets.GetSize() - 1; i >= 0; --i)
        if (QlDatasetVector* d = m_errorDatasets[i]) {
            d->SetModifiedFlag(false);
            delete d;
        }
    m_errorDatasets.RemoveAll();
    m_errorDatasets.FreeExtra();
}

// ---- Creating ------------------------------------------------------------------------

unsigned char QlSqlDatasetTopo::Create(const QlString& name)
{
    auto* source = dynamic_cast<QlSqlDatasource*>(m_pDataSource);
    QlODBCConnection* c = GetConnection();
    if (!source || !c) {
        QL_LOG(LogError, 29216);
        return false;
    }
    // Every name is checked before anything is written.
    QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
    if (!source->IsAvailableDatasetName(name, state))
        return false;
    for (const char* prefix : kResultPrefixes) {
        // Each prefix has 6 characters, so the topology's own name can have at most 24: 24 gives
        // 30 and passes, 25 gives 31 and is refused.
        const QlString result = QlString(prefix) + name;
        if (result.GetLength() > kLongestName || !source->IsAvailableDatasetName(result, state)) {
            QL_LOG_TEXT(LogError, 29054, result);
            return false;
        }
    }
    // The name and identifier are set before the loop below, because each result dataset is
    // created with this topology as parent and its register row is linked to m_nID.
    m_strName = name;
    m_nID = source->DrawDatasetID();
    if (m_nID < 1) {
        QL_LOG(LogError, 29216);
        return false;
    }
    Params row = {PInt(m_nID), PText(name.Cstr()), PText(GetSchema().Cstr())};
    if (!Run(c,
             "Insert into VnRegister (VnDatasetID,VnDatasetName,VnTableName,VnIndexTableName,VnSubTableName,VnIsSub,"
             "VnDatasetType,VnLastUpdateTime,VnOption,VnEncType,VnCreator) values (?,?,' ',' ','','P',154," +
                 c->GetDialect().Now() + ",0,0,?)",
             row, 29216))
        return false;
    const QlFieldInfos fields = GetErrorFieldInfos();
    m_errorDatasets.RemoveAll();
    for (int k = 0; k < 4; ++k) {
        QlDatasetVectorInfo info;
        info.m_strName = QlString(kResultPrefixes[k]) + name;
        info.m_nType = static_cast<DatasetType>(kResultTypes[k]);
        info.m_nOptions = 0;
        auto* result = new QlSqlDatasetVector(m_pDataSource);
        // Passing this as parent makes the vector dataset's Create register the result as a
        // sub-dataset ("S") and store m_nID as its VnParentID.
        bool ok = result->Create(info.m_strName, this, info);
        // The result joins the array before its fields are made, so that DropResultDatasets also
        // deletes one whose CreateFields fails. Adding in loop order puts each at its index k.
        if (ok)
            m_errorDatasets.Add(result);
        else
            delete result;
        // Only the three error datasets get the error fields; the dirty areas at k = 3 keep the
        // system fields alone.
        ok = ok && (k == 3 || result->CreateFields(fields));
        if (!ok) {
            QL_LOG_TEXT(LogError, kResultFailures[k], info.m_strName);
            // What was made goes again.
            source->DeleteTopoRows(this);
            // The objects are deleted only after the data source has removed the rows, since
            // DeleteTopoRows is handed this topology while it still holds them.
            DropResultDatasets();
            return false;
        }
    }
    m_bOpen = false;
    m_bModified = false;
    return true;
}

// ---- Opening and closing ----------------------------------------------------------------

int QlSqlDatasetTopo::FindMember(int datasetID) const
{
    // A linear search by identifier. The index returned holds only until the next removal from
    // m_relations; -1 means no member has the identifier.
    for (int i = 0; i < m_relations.GetSize(); ++i)
        if (m_relations[i].dataset && m_relations[i].dataset->GetID() == datasetID)
            return i;
    return -1;
}

// Reads in two passes, members before rules, because the second pass turns the dataset identifiers
// of a rule into pointers through FindMember. Lists are only appended to here; Open empties them
// beforehand.
bool QlSqlDatasetTopo::ReadRows(int id)
{
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29524);
        return false;
    }
    bool ok = true;
    try {
        int32_t key = id, values[4] = {0, 0, 0, 0};
        QlSqlLen indicators[4] = {0, 0, 0, 0};
        cursor.Prepare("Select VnRelationID,VnPricision from VnTopoRelation where VnDatasetID = ? order by VnID");
        cursor.BindByPos(1, &key, 4, nullptr, 4);
        // Columns are bound once and each Fetch refills the same buffers. ODBC counts positions
        // from 1, hence k + 1.
        for (unsigned short k = 0; k < 2; ++k)
            cursor.DefineByPos(k + 1, &values[k], 4, &indicators[k], 4);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA) {
            for (int i = 0; i < m_pDataSource->GetDatasetCount(); ++i) {
                QlDataset* d = m_pDataSource->GetDataset(i);
                // The IsVector test makes the static_cast below valid, and the FindMember test
                // keeps a dataset with two relation rows from becoming a member twice.
                // AddSubDataset is used because this class's AddDataset would insert the row
                // again. ODBC leaves the buffer untouched for a NULL, so the indicator must be
                // asked or the precision of the previous row would be taken over.
                if (d && d->IsVector() && d->GetID() == values[0] && FindMember(values[0]) < 0)
                    AddSubDataset(QlTopoDTPricision{static_cast<QlDatasetVector*>(d),
                                                    indicators[1] == SQL_NULL_DATA ? 0 : values[1]});
            }
        }
        cursor.Close();
        // The exception is thrown as a pointer to match the handler below, which logs and deletes
        // it.
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare(
            "Select VnID,VnDatasetID,VnCheckDatasetID,VnRuleType from VnTopoRules Where VnTopoDTID = ? order by VnID");
        cursor.BindByPos(1, &key, 4, nullptr, 4);
        for (unsigned short k = 0; k < 4; ++k)
            cursor.DefineByPos(k + 1, &values[k], 4, &indicators[k], 4);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA) {
            // With members 12 and 15, a rule row on dataset 12 with check dataset 99 gives first =
            // 0 and second = -1, so the rule is kept with a null check dataset. A row on dataset
            // 99 gives first = -1 and is skipped.
            const int first = indicators[1] == SQL_NULL_DATA ? -1 : FindMember(values[1]);
            const int second = indicators[2] == SQL_NULL_DATA ? -1 : FindMember(values[2]);
            if (first < 0) {
                QL_LOG_TEXT(LogWarning, kMsgRuleLeftOut, m_strName);
                continue;
            }
            m_rules.Add(QlTopoRule{m_nID, m_relations[first].dataset,
                                   second < 0 ? nullptr : m_relations[second].dataset,
                                   static_cast<TopoRuleMode>(values[3])});
        }
    } catch (QlODBCException* e) {
        LogState(29524, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

unsigned char QlSqlDatasetTopo::Open()
{
    if (m_bOpen)
        return true;
    // Emptying the lists first means that what a failed read left behind is not doubled by the
    // next attempt.
    m_relations.RemoveAll();
    m_rules.RemoveAll();
    if (!m_pDataSource || !ReadRows(m_nID))
        return false;
    m_bOpen = true;
    return true;
}

void QlSqlDatasetTopo::Close()
{
    m_relations.RemoveAll();
    m_relations.FreeExtra();
    m_rules.RemoveAll();
    m_rules.FreeExtra();
    m_bOpen = false;
}

// ---- Members and rules ------------------------------------------------------------------

unsigned char QlSqlDatasetTopo::AddDataset(QlDatasetVector* dataset, int precision)
{
    // The rows must be read before a member is added, since a later Open would empty the list and
    // fill it from the store.
    if (!IsOpen() && !Open()) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (!QlDatasetTopo::AddDataset(dataset, precision)) {
        QL_LOG(LogError, 29764);
        return false;
    }
    dataset->RegisterOption(kFlagTopology);
    auto* source = dynamic_cast<QlSqlDatasource*>(m_pDataSource);
    // Without a SQL Server source the identifier is 0, and the id > 0 test then keeps the insert
    // from running.
    const int id = source ? source->DrawDatasetID() : 0;
    Params row = {PInt(id), PInt(m_nID), PInt(dataset->GetID()), PInt(precision)};
    if (id > 0 && Run(GetConnection(),
                      "Insert into VnTopoRelation(VnID,VnDatasetID,VnRelationID,VnPricision) values(?,?,?,?)", row,
                      29764))
        return true;
    // The engine has already put the member in the list, so it is taken out again to keep the list
    // equal to the store.
    const int member = FindMember(dataset->GetID());
    if (member >= 0)
        m_relations.RemoveAt(member);
    return false;
}

unsigned char QlSqlDatasetTopo::AddRule(QlDatasetVector* dataset, TopoRuleMode mode)
{
    // A rule on one dataset is passed on with that dataset in both places, so its row holds the
    // same identifier in VnDatasetID and VnCheckDatasetID.
    return AddRule(dataset, dataset, mode);
}

unsigned char QlSqlDatasetTopo::AddRule(QlDatasetVector* first, QlDatasetVector* second, TopoRuleMode mode)
{
    const unsigned char added =
        first == second ? QlDatasetTopo::AddRule(first, mode) : QlDatasetTopo::AddRule(first, second, mode);
    if (!added) {
        QL_LOG(LogError, 29540);
        return false;
    }
    auto* source = dynamic_cast<QlSqlDatasource*>(m_pDataSource);
    const int id = source ? source->DrawDatasetID() : 0;
    Params row = {PInt(id), PInt(m_nID), PInt(first->GetID()), PInt(second->GetID()), PInt(static_cast<int>(mode))};
    if (id > 0 &&
        Run(GetConnection(),
            "Insert into VnTopoRules(VnID,VnTopoDTID,VnDatasetID,VnCheckDatasetID,VnRuleType) values(?,?,?,?,?)", row,
            29540))
        return true;
    // Relies on the engine's AddRule having appended the new rule at the end of the list.
    m_rules.RemoveAt(m_rules.GetSize() - 1);
    return false;
}

unsigned char QlSqlDatasetTopo::DeleteRule(TopoRuleMode mode, const QlString& datasetName,
                                           const QlString& checkDatasetName)
{
    if (!m_pDataSource)
        return false;
    QlDataset* dataset = m_pDataSource->GetDataset(datasetName);
    QlDataset* check = checkDatasetName.IsEmpty() ? nullptr : m_pDataSource->GetDataset(checkDatasetName);
    // A check dataset that is named but not found ends the call here; going on with a null check
    // would widen the deletion to rules with any check dataset.
    if (!dataset || (!checkDatasetName.IsEmpty() && !check))
        return false;
    std::string sql = "delete from VnTopoRules where VnTopoDTID = ? and VnDatasetID = ? and VnRuleType = ?";
    Params params = {PInt(m_nID), PInt(dataset->GetID()), PInt(static_cast<int>(mode))};
    // The condition and its parameter are added together, so the markers and the values stay in
    // the same order.
    if (check) {
        sql += " and VnCheckDatasetID = ?";
        params.push_back(PInt(check->GetID()));
    }
    if (!Run(GetConnection(), sql, params, 29540))
        return false;
    // The list follows only once the store has changed. It is walked backwards because RemoveAt
    // shifts the entries behind it. On a closed topology the list is empty and only the rows go.
    for (int i = m_rules.GetSize() - 1; i >= 0; --i) {
        const QlTopoRule& rule = m_rules[i];
        if (rule.mode == mode && rule.firstDataset == dataset && (!check || rule.secondDataset == check))
            m_rules.RemoveAt(i);
    }
    return true;
}

}  // namespace Qel
