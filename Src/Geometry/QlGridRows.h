// QlGridRows: rows of a dynamic grid index, column by column as array
// inserts bind them: per row the record's ID, the cell (column and row
// keys) and the record's bounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlRect2D.h"

namespace Qel {

struct QlGridRows {
    std::vector<int32_t> ids, xs, ys;
    std::vector<double> w, n, e, s;

    size_t Size() const { return ids.size(); }
    bool Empty() const { return ids.empty(); }
    void Clear()
    {
        for (auto* v : {&ids, &xs, &ys})
            v->clear();
        for (auto* v : {&w, &n, &e, &s})
            v->clear();
    }
    void Add(int id, const QlPoint& cell, const QlRect2D& r)
    {
        ids.push_back(id);
        xs.push_back(cell.x);
        ys.push_back(cell.y);
        w.push_back(r.left);
        n.push_back(r.top);
        e.push_back(r.right);
        s.push_back(r.bottom);
    }
    void Add(int id, const std::vector<QlPoint>& cells, const QlRect2D& r)
    {
        for (const QlPoint& c : cells)
            Add(id, c, r);
    }
    // The rows in the order of their cells (then records), so that the rows
    // of a cell lie together in the table.
    void SortByCell()
    {
        std::vector<size_t> order(Size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return xs[a] != xs[b] ? xs[a] < xs[b] : ys[a] != ys[b] ? ys[a] < ys[b] : ids[a] < ids[b];
        });
        auto apply = [&](auto& v) {
            std::remove_reference_t<decltype(v)> sorted(v.size());
            for (size_t i = 0; i < order.size(); ++i)
                sorted[i] = v[order[i]];
            v.swap(sorted);
        };
        apply(ids);
        apply(xs);
        apply(ys);
        apply(w);
        apply(n);
        apply(e);
        apply(s);
    }
};

}  // namespace Qel
