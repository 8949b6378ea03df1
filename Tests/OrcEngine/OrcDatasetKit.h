// A fixture of the dataset tests on the kit's server: the suite user's
// schema emptied of tables and sequences, an Oracle data source created in
// it, and helpers that read what the datasets made.
#pragma once

#include "OrcTestKit.h"

#include "Engine/QlDatasetVectorInfo.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <string>
#include <vector>

namespace OrcTestKit {

class DatasetSuite : public Suite {
protected:
    // In SetUp: the suite user, an empty schema and a created data source.
    void Start(const std::string& name)
    {
        if (!PgTestServer::Available())
            return;
        Prepare(name);
        Empty();
        Qel::QlDsConnection& c = source.GetConnectionInfo();
        c.m_strServer = ConnectString(user).c_str();
        c.m_strUser = user.c_str();
        c.m_bAutoConnect = true;
        ASSERT_TRUE(source.Create());
        log.Reset();
    }

    // The data source's call-layer environment, and how many of the
    // statements it sent contain a text.
    Qel::Oci::OCIEnv* Env() { return source.GetConnection()->m_pEnv; }
    size_t SentWith(const std::string& part)
    {
        size_t n = 0;
        for (const std::string& s : Qel::Oci::OciFaultStatements(Env()))
            n += s.find(part) != std::string::npos;
        return n;
    }

    void Empty()
    {
        for (const char* kind : {"S", "r"})
            for (const std::string& t :
                 Column(kit, "select relname from pg_class c join pg_namespace n on n.oid = c.relnamespace where "
                             "n.nspname = '" + user + "' and c.relkind = '" + kind + "'"))
                ASSERT_TRUE(Sql(std::string(kind[0] == 'S' ? "drop sequence " : "drop table ") + t)) << t;
    }

    // The count of relations of a kind ("r" table, "S" sequence, "i" index)
    // of that name without case in the suite's schema.
    long long Objects(const char* kind, const std::string& name)
    {
        return Count("select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace where "
                     "n.nspname = '" + user + "' and c.relkind = '" + kind + "' and upper(c.relname) = upper('" +
                     name + "')");
    }

    // The column names of a table, comma-separated in their order.
    std::string Columns(const std::string& table)
    {
        std::string out;
        for (const std::string& c : Column(kit, "select column_name from all_tab_columns where table_name = upper('" +
                                                    table + "') order by column_id"))
            out += (out.empty() ? "" : ",") + c;
        return out;
    }

    static Qel::QlDatasetVectorInfo Info(const char* name, int type, int options = 0)
    {
        Qel::QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = static_cast<Qel::QlDataset::DatasetType>(type);
        info.m_nOptions = options;
        info.m_bounds = Qel::QlRect2D(10, 0, 0, 20);  // left, top, right, bottom: normalised on creation
        return info;
    }

    Qel::QlOrcDataSource source;
};

}  // namespace OrcTestKit
