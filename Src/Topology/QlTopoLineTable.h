// The lines of a scratch line dataset as the builder's steps make them,
// handed from step to step by the callers that run cutting, repeated-line
// removal and polygon building in a row on a line dataset of their own and
// drop it afterwards (the region checks between two recordsets, region
// overlay). The first step reads the dataset once, or takes its lines from
// the table when the writer of the dataset kept them there (valid, as many
// as the dataset holds, ascending ids: QlTopoOperators::PickUpLineKept);
// from then on the steps work on the table alone and leave the dataset as
// it was.
//
// The caller vouches that every line of its dataset has VnTopoError 0 and
// that nothing reads or writes the dataset between the steps. Lines are
// single-part, in ascending id order (ids of lines the steps add follow
// the dataset's); when the first step cannot fill the table it writes its
// results into the dataset as on its own and leaves the table invalid, and
// the next steps then read the dataset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"

namespace Qel {

struct QlTopoLineTable {
    bool valid = false;
    std::vector<int> ids;
    // Line k's points from starts[k] to starts[k + 1].
    std::vector<int64_t> starts{0};
    std::vector<QlPoint2D> points;

    int Count() const { return int(ids.size()); }
    const QlPoint2D* Points(int k) const { return points.data() + starts[size_t(k)]; }
    int PointCount(int k) const { return int(starts[size_t(k) + 1] - starts[size_t(k)]); }

    void Clear()
    {
        valid = false;
        ids.clear();
        starts.assign(1, 0);
        points.clear();
    }
    void Add(int id, const QlPoint2D* p, int count)
    {
        ids.push_back(id);
        points.insert(points.end(), p, p + count);
        starts.push_back(int64_t(points.size()));
    }
    // Takes out the lines of the ascending ids.
    void Remove(const QlArray<int>& doomed)
    {
        if (doomed.GetSize() == 0)
            return;
        const int* d = doomed.GetData();
        const int* dEnd = d + doomed.GetSize();
        size_t kept = 0, to = 0;
        for (size_t k = 0; k < ids.size(); ++k) {
            d = std::lower_bound(d, dEnd, ids[k]);
            if (d != dEnd && *d == ids[k])
                continue;
            const int64_t from = starts[k], count = starts[k + 1] - from;
            if (size_t(from) != to)
                std::copy(points.begin() + from, points.begin() + from + count, points.begin() + int64_t(to));
            to += size_t(count);
            ids[kept] = ids[k];
            starts[kept + 1] = int64_t(to);
            ++kept;
        }
        ids.resize(kept);
        starts.resize(kept + 1);
        points.resize(to);
    }
};

}  // namespace Qel
