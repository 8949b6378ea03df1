/*
 * Gives the abstract region its default special members and type value.
 */
#include "QlRgn.h"

namespace Qel {

QlRgn::QlRgn() = default;

QlRgn::~QlRgn() = default;

int QlRgn::GetGraphicsType()
{
    return m_nGraphicsType;
}

}  // namespace Qel
