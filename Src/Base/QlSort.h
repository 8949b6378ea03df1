// QlSort: sort of a range of a plain array.
#pragma once

#include <algorithm>

namespace Qel {

template <class T>
class QlSort {
public:
    // Sorts data[first] .. data[last] (inclusive); descending when ascending is 0.
    static void QSort(T* data, int first, int last, unsigned char ascending)
    {
        if (!data || first < 0 || last <= first)
            return;
        std::sort(data + first, data + last + 1);
        if (!ascending)
            std::reverse(data + first, data + last + 1);
    }
};

}  // namespace Qel
