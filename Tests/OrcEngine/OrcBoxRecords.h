// Box records for the dataset tests on the kit's server: rectangles stored
// with their region geometry (a point dataset: the lower-left corners), in
// one array insert, then the register's count and extent; their spatial
// index built and searched.
#pragma once

#include "OrcDatasetKit.h"

#include "Base/QlMemoryStream.h"
#include "Engine/QlMaybeItems.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace OrcTestKit {

struct Box {
    int id;
    double w, n, e, s;
};

class BoxSuite : public DatasetSuite {
protected:
    static std::string Table(Qel::QlOrcDatasetVector* d) { return d->GetTableName().Cstr(); }

    // Rows of a query through the kit, its read ended; the value of a query
    // of one row and one column ("<n rows>" else), as text and as a number.
    std::vector<std::vector<std::string>> Read(const std::string& sql)
    {
        const auto rows = OrcTestKit::Rows(kit, sql);
        EXPECT_TRUE(kit.TransCommit());
        return rows;
    }
    std::string One(const std::string& sql)
    {
        const auto rows = Read(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
    }
    long long Number(const std::string& sql) { return std::atoll(One(sql).c_str()); }

    // The query of the edit recordset tests: every record with its fields
    // and geometry, a dynamic cursor, in ID order.
    static Qel::QlQueryDef Query(const char* filter = "")
    {
        Qel::QlQueryDef q;
        q.m_nQueryType = Qel::QlQueryDef::General;
        q.m_nOptions = static_cast<Qel::QlQueryDef::QueryOption>(3);
        q.m_nCursorType = Qel::QlQueryDef::OpenDynamic;
        q.m_strFilter = filter;
        q.m_strSort = "order by VnID";
        return q;
    }

    void Fill(Qel::QlOrcDatasetVector* d, const std::vector<Box>& boxes, bool points = false)
    {
        const size_t n = boxes.size();
        std::vector<int32_t> ids(n);
        std::vector<double> w(n), nn(n), e(n), s(n);
        std::vector<std::vector<unsigned char>> blobs(n);
        size_t stride = 4;
        for (size_t i = 0; i < n; ++i) {
            const Box& b = boxes[i];
            ids[i] = b.id, w[i] = b.w, nn[i] = b.n, e[i] = b.e, s[i] = b.s;
            if (points)
                continue;
            Qel::QlGeoRegion g;
            const Qel::QlPoint2D ring[] = {{b.w, b.s}, {b.e, b.s}, {b.e, b.n}, {b.w, b.n}, {b.w, b.s}};
            g.Make(ring, 5);
            Qel::QlMemoryStream m;
            ASSERT_TRUE(m.Open(Qel::QlStreamStore, 0));
            ASSERT_TRUE(g.Save(m, Qel::QlDataCodec::encRaw, true));
            blobs[i].assign(m.GetData(), m.GetData() + m.GetPosition());
            stride = std::max(stride, blobs[i].size() + 4);
        }
        std::vector<unsigned char> raw(stride * n);
        for (size_t i = 0; i < n && !points; ++i) {
            const uint32_t length = uint32_t(blobs[i].size());
            std::memcpy(&raw[i * stride], &length, 4);
            std::memcpy(&raw[i * stride + 4], blobs[i].data(), blobs[i].size());
        }
        std::vector<short> present(n, 0);
        Qel::QlOCICursor c(&kit);
        c.Open();
        if (points) {
            c.Prepare(("insert into " + Table(d) + " (VnID,VnX,VnY) values (:a,:x,:y)").c_str());
            c.BindByPos(1, ids.data(), 4, present.data(), Qel::Oci::SQLT_INT);
            c.BindByPos(2, w.data(), 8, present.data(), Qel::Oci::SQLT_FLT);
            c.BindByPos(3, s.data(), 8, present.data(), Qel::Oci::SQLT_FLT);
        } else {
            c.Prepare(("insert into " + Table(d) +
                       " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry) values (:a,:b,:c,:d,:e,:f)")
                          .c_str());
            double* columns[4] = {w.data(), nn.data(), e.data(), s.data()};
            c.BindByPos(1, ids.data(), 4, present.data(), Qel::Oci::SQLT_INT);
            for (int k = 0; k < 4; ++k)
                c.BindByPos(k + 2, columns[k], 8, present.data(), Qel::Oci::SQLT_FLT);
            c.BindByPos(6, raw.data(), int(stride), present.data(), Qel::Oci::SQLT_LVB);
        }
        c.Execute(int(n), __FILE__, __LINE__);
        c.Close();
        ASSERT_TRUE(kit.TransCommit());
        const std::string t = Table(d);
        const std::string w0 = points ? "VnX" : "VnSdriW", e0 = points ? "VnX" : "VnSdriE";
        const std::string n0 = points ? "VnY" : "VnSdriN", s0 = points ? "VnY" : "VnSdriS";
        ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = (select count(*) from " + t + "), VnLeft = (select min(" +
                        w0 + ") from " + t + "), VnRight = (select max(" + e0 + ") from " + t + "), VnTop = (select max(" +
                        n0 + ") from " + t + "), VnBottom = (select min(" + s0 + ") from " + t +
                        ") where VnDatasetID = " + std::to_string(d->GetID())));
        ASSERT_TRUE(d->RefreshInfo());
    }

    // The dynamic grid of the index tests: origin (0, 0), cells of 10.
    static Qel::QlSpatialIndexInfo GridInfo()
    {
        Qel::QlSpatialIndexInfo info(Qel::IndexDynamicGrid);
        info.m_gridOrigin = Qel::QlPoint2D(0, 0);
        info.m_dGridSize1 = 10, info.m_dGridSize2 = 0, info.m_dGridSize3 = 0;
        info.m_dGridFactor = 1;
        return info;
    }
    // The index of the kind built over the dataset and committed (kind 0:
    // none).
    void Index(Qel::QlOrcDatasetVector* d, int kind)
    {
        if (kind == Qel::IndexRTree) {
            Qel::QlSpatialIndexInfo info(4, "");
            ASSERT_TRUE(Qel::QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
            ASSERT_NE(d->GetRTree(), nullptr);
        } else if (kind == Qel::IndexQuadTreeKey) {
            Qel::QlSpatialIndexInfo info(6);
            ASSERT_TRUE(Qel::QlOrcSpatialIndex(d).BuildSpatialIndexQTree(info));
        } else if (kind == Qel::IndexDynamicGrid) {
            Qel::QlSpatialIndexInfo info = GridInfo();
            ASSERT_TRUE(Qel::QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
        }
        ASSERT_TRUE(source.GetConnection()->TransCommit());
        ASSERT_EQ(d->GetInfo()->m_nIndexType, kind == 0 ? Qel::IndexNone : static_cast<Qel::IndexType>(kind));
    }
    // Brute force over the index: the records the index gives as inside or
    // as candidates for a rectangle (kind 2 its leaves and the records kept
    // outside them, kind 5 its grid rows); kind 3 the records whose stored
    // key is the key of the rectangle computed here.
    std::set<int> Found(Qel::QlOrcDatasetVector* d, const Qel::QlRect2D& rect)
    {
        using namespace Qel;
        std::set<int> out;
        const int kind = d->GetInfo()->m_nIndexType;
        QlRect2D q = rect;
        q.Inflate(0.25);
        QlGeoRegion region;
        region.Make(q, 1);
        QlArray<int> ids, outside;
        QlMaybeItems maybe;
        QlOrcSpatialIndex index(d);
        bool ok = true;
        if (kind == IndexRTree)
            ok = index.RTreeSpatialQuery(&region, ids, maybe, outside, SpatialQueryOption(1), 0) != 0;
        else if (kind == IndexDynamicGrid)
            ok = index.DynamicSpatialQuery(&region, ids, maybe, outside, SpatialQueryOption(1), 0);
        else if (kind == IndexQuadTreeKey) {
            QlTLQuadTree tree;
            tree.SetEntireBounds(d->GetInfo()->m_indexBounds, static_cast<short>(d->GetInfo()->m_nIndexLevel));
            for (const auto& row : OrcTestKit::Rows(kit, "select VnID, VnKey from " + Table(d)))
                if (std::atoi(row[1].c_str()) == tree.GetKeyByBounds(rect))
                    out.insert(std::atoi(row[0].c_str()));
            kit.TransCommit();
        }
        EXPECT_TRUE(ok);
        for (int id : ids)
            out.insert(id);
        for (int i = 0; i < maybe.GetSize(); ++i)
            for (int id : maybe[i].m_ids)
                out.insert(id);
        maybe.ReleaseAll();
        source.GetConnection()->TransCommit();
        return out;
    }
};

}  // namespace OrcTestKit
