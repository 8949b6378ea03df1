// The Oracle topology dataset: its register row and error datasets, the
// member and rule rows, and what deleting it removes.
#include "OrcEngine/QlOrcDatasetTopo.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfos.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <memory>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgCannotOpen = 24424;

// The option word's bit of a topology member.
const int kMemberOption = 0x80000;

// The error datasets in their places: prefix, dataset type, the message
// of a failed creation and whether it names the dataset.
struct ErrorDatasetKind {
    const char* prefix;
    QlDataset::DatasetType type;
    int message;
    bool named;
};
// The index here is the dataset's place in m_errorDatasets, so the order must stay in step with
// it. A fifth kind would also need changes in the constructor, AddErrorDataset and Create, which
// count to 4 themselves. Two kinds are regions, so the prefix tells them apart, not the type.
const ErrorDatasetKind kErrorKinds[] = {{"Vn_PE_", QlDataset::Point, 29216, false},
                                        {"Vn_LE_", QlDataset::Line, 29217, true},
                                        {"Vn_RE_", QlDataset::Region, 29219, true},
                                        {"Vn_DA_", QlDataset::Region, 29218, false}};

}  // namespace

QlOrcDatasetTopo::QlOrcDatasetTopo(QlOrcDataSource* dataSource)
{
    m_pDataSource = dataSource;
    // The four places exist from the start, null until filled, so that SetAt and the index work on
    // places 0 to 3 before a dataset is made or found.
    for (int i = 0; i < 4; ++i)
        m_errorDatasets.Add(nullptr);
}

QlOrcDatasetTopo::~QlOrcDatasetTopo()
{
    for (int i = m_errorDatasets.GetSize() - 1; i >= 0; --i)
        delete m_errorDatasets[i];
    m_errorDatasets.RemoveAll();
}

QlOrcDataSource* QlOrcDatasetTopo::Source() const { return static_cast<QlOrcDataSource*>(m_pDataSource); }

// A result that is not null also shows that m_pDataSource is set; Run and Open rely on this when
// they use it without a check of its own.
QlOCIConnection* QlOrcDatasetTopo::GetConnection() const
{
    QlOrcDataSource* source = Source();
    return source ? source->GetConnection() : nullptr;
}

QlTime QlOrcDatasetTopo::GetDateLastUpdated() { return QlTime(); }
QlTime QlOrcDatasetTopo::GetDateCreated() { return QlTime(); }

unsigned char QlOrcDatasetTopo::Rename(const QlString& name)
{
    m_strName = name;
    return 1;
}

// On 1 the object belongs to this dataset, whose destructor deletes it; on 0 it stays the
// caller's. A name such as "vn_le_Roads" matches "Vn_LE_" and goes to place 1 if that is still
// null.
unsigned char QlOrcDatasetTopo::AddErrorDataset(QlDatasetVector* dataset)
{
    const QlString name = dataset->GetName();
    for (int i = 0; i < 4; ++i) {
        const QlString prefix = kErrorKinds[i].prefix;
        if (name.Left(prefix.GetLength()).CompareNoCase(prefix) == 0 && !m_errorDatasets[i]) {
            m_errorDatasets.SetAt(i, dataset);
            return 1;
        }
    }
    return 0;
}

unsigned char QlOrcDatasetTopo::Run(const QlString& sql)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    // The last argument is 1 to commit at once and 0 inside an open transaction, which then
    // decides over the change. The file and line handed on are this function's, whichever method
    // built the statement.
    return connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, m_pDataSource->IsTransStarted() ? 0 : 1);
}

// ---- Creation ------------------------------------------------------------------------------

unsigned char QlOrcDatasetTopo::Create(const QlString& name)
{
    QlOrcDataSource* source = Source();
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    const bool inTrans = source->IsTransStarted() != 0;
    m_strName = name;
    const QlString schema = GetSchema();
    QlString sql;
    // The schema is an identifier and cannot be a bind variable, so it is written into the text;
    // the name is bound, so a quote in it cannot break the statement. The returning clause hands
    // back the identifier drawn from the sequence.
    sql.Format("INSERT INTO %s.VnRegister (VnDatasetID,VnDatasetName,VnTableName,VnIndexTableName,VnSubTableName,"
               "VnIsSub,VnDatasetType,VnLastUpdate,VnOption,VnEncType,VnCreator) VALUES(%s.Vn_seq_VnRegister.nextVal, "
               ":VnDatasetName,' ',' ','',:VnIsSub,:VnDatasetType,SYSDATE,:VnOption,:VnEncType,:Creator) returning "
               "VnDatasetID into :VnDatasetID",
               schema.Cstr(), schema.Cstr());
    // Work pending on the connection is committed first, so that the rollback below takes back
    // this insert and nothing before it.
    if (!inTrans)
        connection->TransCommit();
    // The cursor gets the addresses of these variables, so they must live until Execute has run;
    // id is an output, filled by the returning clause.
    QlString boundName = name, isSub = "P", creator = schema;
    int32_t type = GetType(), option = 0, codec = 0, id = -1;
    short none = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        // SQLT_STR data ends in a zero byte, hence the length plus one: "P" is bound with 2 bytes.
        // The positions follow the order of the placeholders in the text, 1 to 7.
        cursor.BindByPos(1, const_cast<char*>(boundName.Cstr()), boundName.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(2, const_cast<char*>(isSub.Cstr()), isSub.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(3, &type, 4, &none, SQLT_INT);
        cursor.BindByPos(4, &option, 4, &none, SQLT_INT);
        cursor.BindByPos(5, &codec, 4, &none, SQLT_INT);
        cursor.BindByPos(6, const_cast<char*>(creator.Cstr()), creator.GetLength() + 1, &none, SQLT_STR);
        cursor.BindByPos(7, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        if (!inTrans)
            connection->TransRollBack();
        return 0;
    }
    // Once committed, the register row can no longer be rolled back, which is why a later failure
    // goes through DropStorage.
    if (!inTrans)
        connection->TransCommit();
    m_nID = id;

    const QlFieldInfos fields = GetErrorFieldInfos();
    for (int i = 0; i < 4; ++i) {
        const ErrorDatasetKind& kind = kErrorKinds[i];
        QlDatasetVectorInfo info;
        info.m_strName = QlString(kind.prefix) + name;
        info.m_nType = kind.type;
        info.m_nOptions = 0;
        std::unique_ptr<QlOrcDatasetVector> dataset(
            new QlOrcDatasetVector(source, info.m_strName, info.m_strName, kind.type));
        // On failure the unique_ptr frees the new object, which is not yet in the list. If the
        // region errors at place 2 fail, places 0 and 1 are filled and DropStorage removes those
        // two.
        if (!dataset->Create(info.m_strName, this, info)) {
            if (kind.named)
                QL_LOG_NAMED(LogError, kind.message, info.m_strName);
            else
                QL_LOG(LogError, kind.message);
            // What was made goes again: the register row and the error
            // datasets before this one.
            QlString left;
            if (!DropStorage(left))
                QlOrcDataSource::LogLeft(name, left);
            m_nID = -1;
            return 0;
        }
        dataset->CreateFields(fields);
        m_errorDatasets.SetAt(i, dataset.release());
    }
    m_bOpen = 0;
    m_bModified = 0;
    return 1;
}

// ---- Opening and closing -------------------------------------------------------------------

unsigned char QlOrcDatasetTopo::Open()
{
    if (m_bOpen)
        return 1;
    QlOCIConnection* connection = GetConnection();
    if (!connection)
        return 0;
    // Both lists are the rows' as they stand now.
    m_relations.RemoveAll();
    m_rules.RemoveAll();
    const QlString schema = GetSchema();
    // Fetch writes into these variables, and the two queries use them differently. For a member,
    // first is its identifier and second its precision; for a rule, first is the row's own
    // identifier, which is not used, second and third are the datasets and fourth is the mode.
    int32_t id = m_nID, first = 0, second = 0, third = 0, fourth = 0;
    short none = 0, indicators[4] = {0};
    QlString sql;
    QlOCICursor cursor(connection);
    // Looks for a rule's datasets among the members, so the relation rows must be read before the
    // rule rows. A rule row naming a dataset that is not a member gets null for it but is kept.
    auto member = [this](int identifier) -> QlDatasetVector* {
        for (int i = 0; i < m_relations.GetSize(); ++i)
            if (m_relations[i].dataset && m_relations[i].dataset->GetID() == identifier)
                return m_relations[i].dataset;
        return nullptr;
    };
    try {
        sql.Format("Select VnRelationID,VnPricision from %s.VnTopoRelation where VnDatasetID = :VnDatasetID",
                   schema.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &first, 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, &second, 4, &indicators[1], SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        // The loop has no exit of its own: Fetch throws when the rows run out, and the catch
        // closes the cursor, which the second query then opens again.
        for (;;) {
            cursor.Fetch(1);
            for (int i = 0; i < m_pDataSource->GetDatasetCount(); ++i) {
                QlDataset* dataset = m_pDataSource->GetDataset(i);
                if (dataset && dataset->IsVector() && dataset->GetID() == first)
                    AddSubDataset(QlTopoDTPricision{static_cast<QlDatasetVector*>(dataset), second});
            }
        }
    } catch (QlException&) {
        cursor.Close();  // the rows' end, or a failed read: what was read stays
    }
    try {
        sql.Format("Select VnID,VnDatasetID,VnCheckDatasetID,VnRuleType from %s.VNTOPORULES Where VnTopoDTID = "
                   ":VnTopoDTID",
                   schema.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &first, 4, &indicators[0], SQLT_INT);
        cursor.DefineByPos(2, &second, 4, &indicators[1], SQLT_INT);
        cursor.DefineByPos(3, &third, 4, &indicators[2], SQLT_INT);
        cursor.DefineByPos(4, &fourth, 4, &indicators[3], SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        for (;;) {
            cursor.Fetch(1);
            m_rules.Add(QlTopoRule{m_nID, member(second), member(third), static_cast<QlTopoRuleMode>(fourth)});
        }
    } catch (QlException&) {
        cursor.Close();
    }
    // The reads end their transaction: the server keeps no lock for them.
    if (!m_pDataSource->IsTransStarted())
        connection->TransCommit();
    m_bOpen = 1;
    return 1;
}

void QlOrcDatasetTopo::Close()
{
    // The error dataset objects stay in their places, and the rules stay in m_rules until the next
    // Open empties it.
    for (int i = m_errorDatasets.GetSize() - 1; i >= 0; --i)
        if (m_errorDatasets[i])
            m_errorDatasets[i]->Close();
    m_relations.RemoveAll();
    m_bOpen = 0;
}

// ---- Members and rules ---------------------------------------------------------------------

unsigned char QlOrcDatasetTopo::OpenForChange()
{
    if (m_bOpen || Open())
        return 1;
    QL_LOG(LogError, kMsgCannotOpen);
    return 0;
}

unsigned char QlOrcDatasetTopo::AddDataset(QlDatasetVector* dataset, int precision)
{
    // Opening comes before the base's call because Open empties both lists and would lose an entry
    // added earlier.
    if (!OpenForChange() || !QlDatasetTopo::AddDataset(dataset, precision))
        return 0;
    // Another topology dataset may have set the option already; one that was there before must
    // survive a failed insert.
    const bool hadOption = dataset->HasFlag(kMemberOption) != 0;
    dataset->RegisterOption(kMemberOption);
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Insert into %s.VnTopoRelation(VnID,VnDatasetID,VnRelationID,VnPricision) "
               "values(%s.Vn_seq_TopoRelation.nextval,%d,%d,%d)",
               schema.Cstr(), schema.Cstr(), m_nID, dataset->GetID(), precision);
    if (Run(sql))
        return 1;
    for (int i = m_relations.GetSize() - 1; i >= 0; --i)
        if (m_relations[i].dataset == dataset)
            m_relations.RemoveAt(i);
    if (!hadOption && dataset->HasFlag(kMemberOption))
        dataset->UnRegisterOption(kMemberOption);
    return 0;
}

unsigned char QlOrcDatasetTopo::AddRule(QlDatasetVector* dataset, TopoRuleMode mode)
{
    if (!OpenForChange() || !QlDatasetTopo::AddRule(dataset, mode))
        return 0;
    return WriteRule(dataset, dataset, mode);
}

unsigned char QlOrcDatasetTopo::AddRule(QlDatasetVector* dataset, QlDatasetVector* checkDataset, TopoRuleMode mode)
{
    if (!OpenForChange() || !QlDatasetTopo::AddRule(dataset, checkDataset, mode))
        return 0;
    return WriteRule(dataset, checkDataset, mode);
}

// Must directly follow the base's AddRule: on failure it removes the last rule of the list, which
// has to be the one just added.
unsigned char QlOrcDatasetTopo::WriteRule(QlDatasetVector* dataset, QlDatasetVector* checkDataset, TopoRuleMode mode)
{
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Insert into %s.VnTopoRules(VnID,VnTopoDTID,VnDatasetID,VnCheckDatasetID,VnRuletype) "
               "values(%s.Vn_seq_TopoRule.nextval,%d,%d,%d,%d)",
               schema.Cstr(), schema.Cstr(), m_nID, dataset->GetID(), checkDataset->GetID(), static_cast<int>(mode));
    if (Run(sql))
        return 1;
    m_rules.RemoveAt(m_rules.GetSize() - 1);
    return 0;
}

unsigned char QlOrcDatasetTopo::DeleteRule(TopoRuleMode mode, const QlString& datasetName,
                                           const QlString& checkDatasetName)
{
    if (!m_pDataSource)
        return 0;
    QlDataset* dataset = m_pDataSource->GetDataset(datasetName);
    QlDataset* check = checkDatasetName.IsEmpty() ? nullptr : m_pDataSource->GetDataset(checkDatasetName);
    // A check name that is given but not found ends the call. Going on with a null check would
    // delete the mode's rules against other check datasets too.
    if (!dataset || (!checkDatasetName.IsEmpty() && !check))
        return 0;
    const QlString schema = GetSchema();
    QlString sql;
    // With rules of one mode on A that check B and C, naming B deletes the first, and an empty
    // check name deletes both.
    if (check)
        sql.Format("delete from %s.VnTopoRules where VnTopoDTID = %d and VnDatasetID = %d and VnCheckDatasetID = %d "
                   "and VnRuleType = %d",
                   schema.Cstr(), m_nID, dataset->GetID(), check->GetID(), static_cast<int>(mode));
    else
        sql.Format("delete from %s.VnTopoRules where VnTopoDTID = %d and VnDatasetID = %d and VnRuleType = %d",
                   schema.Cstr(), m_nID, dataset->GetID(), static_cast<int>(mode));
    // The rows go first: if the statement fails, the rule list is left as it was.
    if (!Run(sql))
        return 0;
    for (int i = m_rules.GetSize() - 1; i >= 0; --i) {
        const QlTopoRule& rule = m_rules[i];
        if (rule.mode == mode && rule.firstDataset == dataset && (!check || rule.secondDataset == check))
            m_rules.RemoveAt(i);
    }
    return 1;
}

// ---- Deletion ------------------------------------------------------------------------------

unsigned char QlOrcDatasetTopo::DropStorage(QlString& left)
{
    QlOrcDataSource* source = Source();
    QlOCIConnection* connection = GetConnection();
    if (!connection) {
        QlOrcDataSource::AddLeft(left, "the rows of " + m_strName);
        return 0;
    }
    bool whole = true;
    for (int i = 0; i < m_errorDatasets.GetSize(); ++i) {
        QlDatasetVector* dataset = m_errorDatasets[i];
        if (!dataset)
            continue;
        // The call stands left of && so that it runs even after an earlier failure; the other way
        // round, the first failure would skip the remaining error datasets.
        whole = source->DropVectorStorage(dataset, left) && whole;
        // While its register row remains, the object stays in its place, where a further
        // DropStorage finds it. The null set after the delete keeps the destructor from deleting
        // it twice.
        if (!source->IsRegistered(dataset)) {
            dataset->SetModifiedFlag(0);
            delete dataset;
            m_errorDatasets.SetAt(i, nullptr);
        }
    }
    const QlString schema = GetSchema();
    QlString sql;
    // The option marks a member of any topology dataset: it stays while
    // another one holds the member.
    for (int i = 0; i < m_relations.GetSize(); ++i) {
        QlDatasetVector* member = m_relations[i].dataset;
        if (!member)
            continue;
        // Take member 12 held by topology datasets 5 and 9: dropping 5 counts 1 and leaves the
        // option, dropping 9 later counts 0 and takes it off.
        sql.Format("Select count(*) from %s.VnTopoRelation where VnRelationID = %d and VnDatasetID <> %d",
                   schema.Cstr(), member->GetID(), m_nID);
        bool failed = false;
        const unsigned int others = connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
        // A failed count says nothing about other holders, so the option stays.
        if (!failed && others == 0)
            member->UnRegisterOption(kMemberOption);
    }
    sql.Format("Delete from %s.vntoporelation where VnDatasetID = %d", schema.Cstr(), m_nID);
    if (!Run(sql)) {
        QlOrcDataSource::AddLeft(left, "the relation rows of " + m_strName);
        whole = false;
    }
    sql.Format("Delete from %s.vntoporules where VnTopoDTID = %d", schema.Cstr(), m_nID);
    if (!Run(sql)) {
        QlOrcDataSource::AddLeft(left, "the rule rows of " + m_strName);
        whole = false;
    }
    sql.Format("Delete from %s.VnRegister where VnDatasetID=:VnDatasetID", schema.Cstr());
    // The bind holds the address of this copy, which must live until ExecUpdate returns.
    int32_t id = m_nID;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &id, "VnDatasetID"));
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, source->IsTransStarted() ? 0 : 1)) {
        QlOrcDataSource::AddLeft(left, "the register row of " + m_strName);
        whole = false;
    }
    return whole;
}

// The pointer is compared and not followed. The lists hold plain pointers, so this must run before
// they are used again once the dataset goes.
void QlOrcDatasetTopo::ForgetDataset(const QlDatasetVector* dataset)
{
    for (int i = m_relations.GetSize() - 1; i >= 0; --i)
        if (m_relations[i].dataset == dataset)
            m_relations.RemoveAt(i);
    // Rules stay in the list with a null, as their rows are not touched here; a rule that checks a
    // dataset against itself loses both pointers.
    for (int i = 0; i < m_rules.GetSize(); ++i) {
        if (m_rules[i].firstDataset == dataset)
            m_rules[i].firstDataset = nullptr;
        if (m_rules[i].secondDataset == dataset)
            m_rules[i].secondDataset = nullptr;
    }
}

}  // namespace Qel
