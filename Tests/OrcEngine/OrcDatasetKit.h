// A fixture of the dataset tests on the kit's server: the suite user's
// schema emptied of tables and sequences, an Oracle data source created in
// it, and helpers that read what the datasets made.
#pragma once

#include "OrcTestKit.h"

#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <set>
#include <string>
#include <vector>

namespace OrcTestKit {

// A raster's record: name, type, pixel format, size, block side and codec,
// the bounds its pixels.
inline Qel::QlDatasetRasterInfo RasterInfo(const char* name, int type, int format, int width, int height,
                                           int side = 256, int codec = 0)
{
    Qel::QlDatasetRasterInfo info;
    info.m_strName = name;
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(type);
    info.m_nPixelFormat = static_cast<Qel::PixelFormat>(format);
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = static_cast<Qel::QlDatasetRasterInfo::IBSizeOption>(side);
    info.m_nCodecType = static_cast<Qel::QlDataCodec::CodecType>(codec);
    info.m_bounds = Qel::QlRect2D(0, height, width, 0);
    return info;
}

// The square region of that side with its lower left corner at (x, y).
inline Qel::QlGeoRegion Square(double x, double y, double side)
{
    Qel::QlGeoRegion g;
    const Qel::QlPoint2D ring[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
    g.Make(ring, 5);
    return g;
}

// The line from (x, y) to (x + side, y + side).
inline Qel::QlGeoLine Diagonal(double x, double y, double side)
{
    Qel::QlGeoLine g;
    const Qel::QlPoint2D points[] = {{x, y}, {x + side, y + side}};
    g.Make(points, 2);
    return g;
}

// What a progress callback heard: each message once in a row, every
// position.
struct ProgressSeen {
    std::vector<std::string> messages;
    std::vector<int> positions;
};

inline void WatchProgress(void* user, const char*, const char* message, int percent, const char*, unsigned char&)
{
    auto* seen = static_cast<ProgressSeen*>(user);
    const std::string text = message ? message : "";
    if (seen->messages.empty() || seen->messages.back() != text)
        seen->messages.push_back(text);
    seen->positions.push_back(percent);
}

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

    // What the schema holds of datasets: "kind NAME" of each table ("r"),
    // sequence ("S") and index ("i"), and "Table key" of each row of the
    // registers, field, dynamic-index, relation and rule tables.
    std::set<std::string> Catalogue()
    {
        std::set<std::string> out;
        for (const char* kind : {"r", "S", "i"})
            for (const std::string& name :
                 Column(kit, "select upper(relname) from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                             "where n.nspname = '" + user + "' and c.relkind = '" + kind + "'"))
                out.insert(std::string(kind) + " " + name);
        const char* const rows[][2] = {{"VnRegister", "VnDatasetID || ':' || VnLTUserID"},
                                       {"VnFieldInfo", "VnDatasetID || ':' || VnFieldName"},
                                       {"VnDynamicIndex", "VnDatasetID"},
                                       {"VnImgRegister", "VnDatasetID"},
                                       {"VnTopoRelation", "VnID"},
                                       {"VnTopoRules", "VnID"}};
        for (const auto& r : rows)
            for (const std::string& key : Column(kit, std::string("select ") + r[1] + " from " + r[0]))
                out.insert(std::string(r[0]) + " " + key);
        kit.TransCommit();
        return out;
    }
    // The entries of a that b lacks.
    static std::set<std::string> Less(const std::set<std::string>& a, const std::set<std::string>& b)
    {
        std::set<std::string> out;
        for (const std::string& e : a)
            if (!b.count(e))
                out.insert(e);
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
