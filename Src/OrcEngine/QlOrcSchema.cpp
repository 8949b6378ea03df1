// Creating the system schema of a new data source, and bringing an older
// one up to date. Every object goes into the record's schema: tables,
// sequences, indexes (on the schema's tables), grants and the temporary
// tables.
#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcHelper.h"

#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgConnectFailed = 24044;
const int kMsgSystemUser = 29838;
const int kMsgAlreadyMade = 29722;
const int kMsgCreateStepFailed = 39814;
const int kMsgCreateRecordFailed = 39815;

}  // namespace

// Keeps only the SQL half of each pair from CreateSteps, in the same order. Nothing is executed,
// and since Create runs that same list, the statements shown here and those really run cannot
// drift apart.
std::vector<QlString> QlOrcDataSource::GetCreateStatements(const QlString& schema)
{
    std::vector<QlString> out;
    for (const auto& step : CreateSteps(schema))
        out.push_back(step.first);
    return out;
}

// The order of the list is a rule: Create runs it front to back and DropMade undoes it back to
// front, so an index, grant or revoke has to come after the table it names. The schema name is
// formatted into the text because Oracle does not accept an identifier as a bound parameter.
std::vector<std::pair<QlString, QlString>> QlOrcDataSource::CreateSteps(const QlString& s)
{
    // statement, object to drop when a later one fails ("T name" table,
    // "S name" sequence, empty for neither)
    std::vector<std::pair<QlString, QlString>> steps;
    // The name given here has to be the one the helper's SQL creates, since DropMade builds its
    // drop statement from this name and never looks at the SQL.
    auto table = [&](const QlString& sql, const char* name) { steps.emplace_back(sql, QlString("T ") + name); };
    auto sequence = [&](const char* name) {
        steps.emplace_back(QlOrcHelper::GetCreateSequenceSql(s, name, 1), QlString("S ") + name);
    };
    // The format must hold exactly one %s, for the schema. The second member stays empty because
    // indexes and grants disappear with their table, so there is nothing to drop separately.
    auto other = [&](const char* format) {
        QlString sql;
        sql.Format(format, s.Cstr());
        steps.emplace_back(sql, QlString());
    };
    table(QlOrcHelper::GetCreateVnRegisterSql(s), "VnRegister");
    other("Create index idx_VnRegister_DtID on %s.VnRegister(VndatasetID)");
    sequence("vn_seq_VnRegister");
    table(QlOrcHelper::GetCreateVnImgRegisterSql(s), "VnImgRegister");
    sequence("Vn_seq_VnImgRegister");
    table(QlOrcHelper::GetCreateVnDataSourceInfoSql(s), "VnDataSourceInfo");
    table(QlOrcHelper::GetCreateVnLTUsers(s), "VnLTUsers");
    table(QlOrcHelper::GetCreateVnFieldInfoSql(s), "VnFieldInfo");
    other("Create index idx_VnFieldInfo on %s.VnFieldInfo(VnDatasetID)");
    sequence("vn_seq_FieldInfo");
    table(QlOrcHelper::GetCreateVnTopoRelationSql(s), "VnTopoRelation");
    sequence("Vn_seq_TopoRelation");
    table(QlOrcHelper::GetCreateVnTopoRuleSql(s), "VnTopoRules");
    sequence("Vn_seq_TopoRule");
    // The tables are numbered from 0 to TempTableCount - 1, so i = 3 gives VnID_tmp3 and the drop
    // entry "T VnID_tmp3". With PRESERVE the rows outlast a commit and stay until the session ends
    // or they are deleted.
    for (int i = 0; i < TempTableCount; ++i) {
        QlString sql, name;
        sql.Format("CREATE GLOBAL temporary TABLE %s.VnID_tmp%d(VnID INT) on commit PRESERVE rows", s.Cstr(), i);
        name.Format("T VnID_tmp%d", i);
        steps.emplace_back(sql, name);
    }
    // Unlike the ID tables above, this one loses its rows at every commit, so the cells must be
    // filled in and queried within one transaction.
    QlString grid;
    grid.Format("CREATE GLOBAL temporary TABLE %s.VnGridIds(VnGridX int, VnGridY int) on commit DELETE rows",
                s.Cstr());
    steps.emplace_back(grid, QlString("T VnGridIds"));
    table(QlOrcHelper::GetCreateVnMetadata(s), "VnMetaData");
    table(QlOrcHelper::GetCreateVnMetaElementTable(s), "VnMetaElementTable");
    sequence("vn_seq_VnMetaElementTable");
    other("Create Index idx_VnMeta_RID on %s.VnMetaElementTable(VnRID)");
    table(QlOrcHelper::GetCreateVnMetaTable(s), "VnMetaTable");
    table(QlOrcHelper::GetCreateVnVectorMetaTable(s), "VnVectorMetaTable");
    sequence("vn_seq_VnVectorMetaTable");
    other("Create Index idx_VnMeta_VECTOR_RID on %s.VnVectorMetaTable(VnRID)");
    table(QlOrcHelper::GetCreateVnRasterMetaTable(s), "VnRasterMetaTable");
    sequence("vn_seq_VnRasterMetaTable");
    other("Create Index idx_VnMeta_RASTER_RID on %s.VnRasterMetaTable(VnRID)");
    table(QlOrcHelper::GetCreateVnMaping(s), "VnMaping");
    sequence("vn_seq_VnMaping");
    table(QlOrcHelper::GetCreateVnMetaDSRegister(s), "VnMetaDSRegister");
    sequence("vn_seq_VnMetaDSRegister");
    table(QlOrcHelper::GetCreateVnMetaTemplate(s), "VnMetaTemplate");
    sequence("vn_seq_VnMetaTemplate");
    table(QlOrcHelper::GetCreateVnEventProperty(s), "VnEventProperty");
    table(QlOrcHelper::GetCreateVnAction(s), "VnAction");
    table(QlOrcHelper::GetCreateVnAuthent(s), "VnAuthent");
    table(QlOrcHelper::GetCreateVnTag(s), "VnTag");
    table(QlOrcHelper::GetCreateVnSequence(s), "VnSequence");
    table(QlOrcHelper::GetCreateVnDatasetLocked(s), "VnDatasetLocked");
    table(QlOrcHelper::GetCreateVnVersion(s), "VnVersion");
    table(QlOrcHelper::GetCreateVnLog(s), "VnLog");
    sequence("vn_seq_VnLog");
    other("GRANT SELECT ON %s.VNREGISTER TO PUBLIC");
    // The revoke stands before the grant so that PUBLIC is left with SELECT alone; in the other
    // order it would take the SELECT away again.
    other("REVOKE ALL ON %s.VNAUTHENT FROM PUBLIC");
    other("GRANT SELECT ON %s.VNAUTHENT TO PUBLIC");
    other("GRANT SELECT ON %s.VNDATASOURCEINFO TO PUBLIC");
    table(QlOrcHelper::GetCreateVnDynamicIndexSql(s), "VnDynamicIndex");
    return steps;
}

void QlOrcDataSource::DropMade(const std::vector<QlString>& made)
{
    const QlString schema = GetSchema();
    // The test reads i before lowering it, so three entries are visited as 2, 1, 0, and an empty
    // list ends at once although i is unsigned.
    for (size_t i = made.size(); i-- > 0;) {
        const QlString& object = made[i];
        QlString sql;
        // The first character picks the kind and Mid(2) skips it and the blank: "S vn_seq_VnLog"
        // becomes a Drop Sequence of vn_seq_VnLog in the schema. Anything not starting with S is
        // dropped as a table, so entries with an empty name must not get into the list.
        sql.Format(object.Cstr()[0] == 'S' ? "Drop Sequence %s.%s" : "Drop Table %s.%s", schema.Cstr(),
                   object.Mid(2).Cstr());
        m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1);
    }
}

// Works in three stages: the checks and the connection, the steps of CreateSteps, then the
// source's own record through SetDataSourceInfo. A failure in either later stage rolls back, drops
// what was made and closes the source, so the caller gets back either a finished source or a
// closed one.
unsigned char QlOrcDataSource::Create()
{
    m_connection.m_bEncrypt = 1;
    // Tested before connecting, so a refused user costs no session. The comparison ignores case,
    // as Oracle does for unquoted user names.
    if (m_connection.m_strUser.CompareNoCase("System") == 0 || m_connection.m_strUser.CompareNoCase("Sys") == 0) {
        QL_LOG(LogError, kMsgSystemUser);
        return 0;
    }
    if (!m_bOpen) {
        if (!Connect(m_connection.m_strServer, m_connection.m_strUser, m_connection.m_strPassword,
                     m_connection.m_nPoolMinConnections, m_connection.m_nPoolMaxConnections,
                     m_connection.m_nPoolIncrement)) {
            m_bOpen = 0;
            QL_LOG(LogError, kMsgConnectFailed);
            return 0;
        }
        m_bOpen = 1;
    }
    const QlString schema = GetSchema();
    // This one table stands for the whole system schema. The check comes before the first step,
    // while nothing is listed for dropping, so an existing source keeps its tables.
    if (CountTables(schema, "VNDATASOURCEINFO") != 0) {
        QL_LOG(LogError, kMsgAlreadyMade);
        Close();
        return 0;
    }
    // Each statement commits itself: what a failed Create made is dropped
    // again, the last first, so that the schema is as it was.
    std::vector<QlString> made;
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        m_pConnection->TransCommit();
        for (const auto& step : CreateSteps(schema)) {
            try {
                cursor.Prepare(step.first);
                cursor.Execute(1, __FILE__, __LINE__);
            } catch (QlException&) {
                // The record names the object where the step has one and otherwise shows the whole
                // statement, as for an index or a grant. The rethrow hands over to the outer
                // handler, which does the clean-up.
                QL_LOG_TEXT(LogError, kMsgCreateStepFailed, step.second.IsEmpty() ? step.first : step.second.Mid(2));
                throw;
            }
            // Listed only after Execute has returned. An object that was there beforehand and made
            // its own step fail is therefore not in the list and is not dropped.
            if (!step.second.IsEmpty())
                made.push_back(step.second);
        }
        cursor.Close();
        // A commit reports failure by its result, not by an exception, so one is thrown here to
        // send it through the same clean-up as a failed step.
        if (!m_pConnection->TransCommit()) {
            QL_LOG_TEXT(LogError, kMsgCreateStepFailed, QlString("commit"));
            throw QlCursorGeneralException(QlOCIConnection::NotConnectedCode, "commit", __FILE__, __LINE__);
        }
    } catch (QlException&) {
        cursor.Close();
        // The drops need a live session, so they are tried only while the connection still stands.
        if (m_pConnection && m_pConnection->IsConnected()) {
            m_pConnection->TransRollBack();
            DropMade(made);
        }
        Close();
        return 0;
    }
    m_nVersion = 50;
    m_nMinorVersion = 52;
    // By now the list holds every table and sequence of the schema, so a failure here removes them
    // all and no schema without its describing record is left to block the next Create.
    if (!SetDataSourceInfo()) {
        QL_LOG(LogError, kMsgCreateRecordFailed);
        if (m_pConnection && m_pConnection->IsConnected()) {
            m_pConnection->TransRollBack();
            DropMade(made);
        }
        Close();
        return 0;
    }
    m_bModified = 0;
    m_bOpen = 1;
    return 1;
}

// Answers -1 when there is no connection or the statement fails, so 0 really means that the column
// is absent. Callers should compare with 0, as U_UpdatetoQel does; otherwise an error would set
// off an ALTER.
long QlOrcDataSource::CountColumn(const QlString& table, const QlString& column)
{
    if (!m_pConnection)
        return -1;
    // The binds point into these copies, so they must live until the statement has run. Each
    // length includes the terminating null that SQLT_STR expects: "VNREGISTER" has 10 characters
    // and is bound with 11.
    QlString owner = GetSchema(), t = table, c = column;
    owner.MakeUpper();
    t.MakeUpper();
    c.MakeUpper();
    short none = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(none, SQLT_STR, 1, t.GetLength() + 1, nullptr, const_cast<char*>(t.Cstr()), "t"));
    binds.Add(QlOCIBind(none, SQLT_STR, 2, owner.GetLength() + 1, nullptr, const_cast<char*>(owner.Cstr()), "o"));
    binds.Add(QlOCIBind(none, SQLT_STR, 3, c.GetLength() + 1, nullptr, const_cast<char*>(c.Cstr()), "c"));
    bool failed = false;
    const unsigned int n = m_pConnection->ExecStatCount(
        "Select COUNT(*) from ALL_TAB_COLUMNS where upper(Table_Name) = :t and upper(owner) = :o and "
        "upper(COLUMN_NAME) = :c",
        binds, __FILE__, __LINE__, &failed);
    return failed ? -1 : static_cast<long>(n);
}

// Each block probes for one column or table and acts only on a count of 0, so the call can be
// repeated: on a current schema it changes nothing, commits nothing and still answers 1. The
// identifier check comes first because the schema name is formatted into every statement.
unsigned char QlOrcDataSource::U_UpdatetoQel()
{
    if (!m_pConnection || !IsOracleIdentifier(GetSchema()))
        return 0;
    const QlString s = GetSchema();
    bool changed = false;
    // The one column speaks for the whole group: when it is missing, all eleven statements below
    // run in order on one cursor, and the first that throws ends the update with 0.
    if (CountColumn("VNREGISTER", "VNPARENTID") == 0) {
        std::vector<QlString> steps;
        QlString sql;
        sql.Format("ALTER TABLE %s.VnRegister ADD( VnParentID int DEFAULT '0' NOT NULL)", s.Cstr());
        steps.push_back(sql);
        steps.push_back(QlOrcHelper::GetCreateVnTopoRuleSql(s));
        steps.push_back(QlOrcHelper::GetCreateSequenceSql(s, "Vn_seq_TopoRule", 1));
        steps.push_back(QlOrcHelper::GetCreateVnTopoRelationSql(s));
        steps.push_back(QlOrcHelper::GetCreateSequenceSql(s, "Vn_seq_TopoRelation", 1));
        steps.push_back(QlOrcHelper::GetCreateVnVersion(s));
        steps.push_back(QlOrcHelper::GetCreateVnLog(s));
        steps.push_back(QlOrcHelper::GetCreateVnMetaDSRegister(s));
        steps.push_back(QlOrcHelper::GetCreateSequenceSql(s, "vn_seq_VnMetaDSRegister", 1));
        steps.push_back(QlOrcHelper::GetCreateVnDynamicIndexSql(s));
        sql.Format("ALTER TABLE %s.VnRegister ADD( VnDynamicIndex int default 0 not null)", s.Cstr());
        steps.push_back(sql);
        QlOCICursor cursor(m_pConnection);
        try {
            cursor.Open();
            for (const QlString& step : steps) {
                cursor.Prepare(step);
                cursor.Execute(1, __FILE__, __LINE__);
            }
        } catch (QlException&) {
            cursor.Close();
            m_pConnection->TransRollBack();
            return 0;
        }
        cursor.Close();
        changed = true;
    }
    // From here on each addition has its own probe, so a schema that lacks only this column gets a
    // single ALTER and the commit at the end.
    if (CountColumn("VNREGISTER", "VNTINTOLERANCE") == 0) {
        QlString sql;
        sql.Format("Alter Table %s.VnRegister add VnTinTolerance Number(38,16) Default 0 Not NULL", s.Cstr());
        m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        changed = true;
    }
    if (CountColumn("VNIMGREGISTER", "VNDESCRIPTION") == 0) {
        QlString sql;
        sql.Format("Alter Table %s.VnImgRegister add VNDESCRIPTION varchar2(256)", s.Cstr());
        m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        changed = true;
    }
    // The definition has to stay the same as the one in CreateSteps, because new and updated
    // schemas serve the same queries.
    if (CountTables(s, "VNGRIDIDS") == 0) {
        QlString sql;
        sql.Format("CREATE GLOBAL temporary TABLE %s.VnGridIds(VnGridX int, VnGridY int) on commit DELETE rows",
                   s.Cstr());
        m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        changed = true;
    }
    if (changed)
        m_pConnection->TransCommit();
    return 1;
}

}  // namespace Qel
