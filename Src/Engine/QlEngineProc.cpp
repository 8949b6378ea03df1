/*
 * Defines the defaulted special members of an abstract interface without data members.
 */
#include "QlEngineProc.h"

namespace Qel {

QlEngineProc::QlEngineProc() = default;
QlEngineProc::QlEngineProc(const QlEngineProc&) = default;
QlEngineProc& QlEngineProc::operator=(const QlEngineProc&) = default;
QlEngineProc::~QlEngineProc() = default;

}  // namespace Qel
