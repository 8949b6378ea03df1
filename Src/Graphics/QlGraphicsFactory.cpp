/*
 * Gives back-end factories their shared construction and virtual destruction; making objects is
 * left to the derived class.
 */
#include "QlGraphicsFactory.h"

namespace Qel {

QlGraphicsFactory::QlGraphicsFactory() = default;

QlGraphicsFactory::QlGraphicsFactory(const QlGraphicsFactory&) {}

QlGraphicsFactory& QlGraphicsFactory::operator=(const QlGraphicsFactory&)
{
    return *this;
}

QlGraphicsFactory::~QlGraphicsFactory() = default;

}  // namespace Qel
