// A fixture of the record-level long-transaction tests: further data
// sources on the suite's schema, each with its own connection and logged in
// as a long-transaction user of VnLTUsers, datasets of point records, the
// recordsets of a user, and brute-force reads of the rows and register rows.
#pragma once

#include "OrcBoxRecords.h"
#include "OrcEditTestAccess.h"
#include "OrcTestAccess.h"

#include "Engine/QlQueryDef.h"
#include "Geometry/QlGeoPoint.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcEditRecordset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace OrcTestKit {

class LongTransSuite : public BoxSuite {
protected:
    // VnLTUsers row of a user "u<id>" with the password "p<id>".
    bool AddUser(int id)
    {
        const std::string n = std::to_string(id);
        return Sql("insert into VnLTUsers values (" + n + ", 'u" + n + "', 'p" + n + "')");
    }
    // A data source of its own connection on the suite's schema, logged in
    // as the user (AddUser first) and with the database user number given
    // (-1: the connection's own).
    std::unique_ptr<Qel::QlOrcDataSource> OpenAs(int ltUser, int databaseUser = -1)
    {
        auto s = std::make_unique<Qel::QlOrcDataSource>();
        Qel::QlDsConnection& c = s->GetConnectionInfo();
        c.m_strServer = ConnectString(user).c_str();
        c.m_strUser = user.c_str();
        c.m_bAutoConnect = true;
        if (!s->Open())
            return nullptr;
        const std::string n = std::to_string(ltUser);
        if (ltUser > 0 && !s->Login(("u" + n).c_str(), ("p" + n).c_str()))
            return nullptr;
        if (databaseUser >= 0)
            Qel::QlOrcDataSourceTestAccess::SetOracleUser(*s, databaseUser);
        return s;
    }
    // The created source logged in as the user.
    bool LoginMain(int ltUser)
    {
        const std::string n = std::to_string(ltUser);
        return AddUser(ltUser) && source.Login(("u" + n).c_str(), ("p" + n).c_str());
    }
    static Qel::QlOrcDatasetVector* DatasetOf(Qel::QlOrcDataSource& s, const char* name)
    {
        auto* d = static_cast<Qel::QlOrcDatasetVector*>(s.GetDataset(Qel::QlString(name)));
        return d && d->Open() ? d : nullptr;
    }
    // A point dataset of the options with records 1..n (VnX the ID, VnY 0).
    Qel::QlOrcDatasetVector* Points(const std::string& name, int n, int options)
    {
        auto* d = static_cast<Qel::QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), 1, options)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        std::vector<Box> boxes;
        for (int i = 1; i <= n; ++i)
            boxes.push_back({i, double(i), 0, double(i), 0});
        Fill(d, boxes, true);
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        return d;
    }

    // A dynamic-cursor query by IDs (Query gives the general one).
    static Qel::QlQueryDef ByIDs(const std::vector<int>& ids)
    {
        Qel::QlQueryDef q = Query();
        q.m_nQueryType = Qel::QlQueryDef::IDs;
        q.m_strSort = "";
        for (int id : ids)
            q.m_ids.Add(id);
        return q;
    }
    // An edit recordset of the query, open (null when it fails).
    static std::unique_ptr<Qel::QlOrcEditRecordset> Open(Qel::QlOrcDatasetVector* d, const Qel::QlQueryDef& q)
    {
        auto r = std::make_unique<Qel::QlOrcEditRecordset>(d);
        return r->Create(q) ? std::move(r) : nullptr;
    }
    // The stored IDs a recordset hands out, "id,id,...".
    static std::string Seen(Qel::QlOrcEditRecordset& r)
    {
        std::string out;
        const Qel::QlArray<int>& ids = Qel::QlOrcEditRecordsetTestAccess::IDs(r);
        for (int i = 0; i < ids.GetSize(); ++i)
            out += (out.empty() ? "" : ",") + std::to_string(ids[i]);
        return out;
    }
    // The record stands on the stored ID.
    static bool StandOn(Qel::QlOrcEditRecordset& r, int stored)
    {
        if (!r.MoveFirst())
            return false;
        while (!r.IsEOF()) {
            if (Qel::QlOrcEditRecordsetTestAccess::CurrentID(r) == stored)
                return true;
            r.MoveNext();
        }
        return false;
    }
    // Moves the point to x through an edit of the current record; the
    // result of Update.
    static int MovePoint(Qel::QlOrcEditRecordset& r, double x)
    {
        if (!r.Edit())
            return -2;
        Qel::QlGeoPoint p;
        p.Make(x, 0);
        if (!r.SetGeometry(p))
            return -3;
        return r.Update();
    }

    // "id:x:holder:state" of every row, by VnID.
    std::string RowsOf(Qel::QlOrcDatasetVector* d)
    {
        std::string out;
        for (const auto& r : Rows(kit, "select VnID, VnX, VnCheckedUserID, VnEditState from " + Table(d) +
                                           " order by VnID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + std::to_string(std::stoi(r[1])) + ":" + r[2] + ":" + r[3];
        kit.TransCommit();
        return out;
    }
    // "id:holder:state" of every row, by VnID.
    std::string Holders(Qel::QlOrcDatasetVector* d)
    {
        std::string out;
        for (const auto& r :
             Rows(kit, "select VnID, VnCheckedUserID, VnEditState from " + Table(d) + " order by VnID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + r[1] + ":" + r[2];
        kit.TransCommit();
        return out;
    }
    // "user:count" of the dataset's register rows, by user.
    std::string Counts(Qel::QlOrcDatasetVector* d)
    {
        std::string out;
        for (const auto& r : Rows(kit, "select VnLTUserID, VnRecordCount from VnRegister where VnDatasetID = " +
                                           std::to_string(d->GetID()) + " order by VnLTUserID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + r[1];
        kit.TransCommit();
        return out;
    }
};

}  // namespace OrcTestKit
