// QlPostOption: how a post of a data version to the main version proceeds.
//
// The engine hands the value through unchanged; the providers that keep
// data versions give it its meaning.
#pragma once

#include <cstdint>

namespace Qel {

enum QlPostOption : int32_t {};

}  // namespace Qel
