// QlTopoDTPricision: one member dataset of a topology dataset with the
// precision order it was added with. The dataset is not owned.
#pragma once

#include <cstdint>

namespace Qel {

class QlDatasetVector;

struct QlTopoDTPricision {
    QlDatasetVector* dataset;
    int32_t precision;
};

}  // namespace Qel
