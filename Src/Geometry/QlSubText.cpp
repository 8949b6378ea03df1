/*
 * Defines the constructors, assignment and destructor of a value class that pairs a string with an
 * angle.
 */
#include "QlSubText.h"

namespace Qel {

QlSubText::QlSubText() = default;

QlSubText::QlSubText(const QlSubText& other) = default;

QlSubText::QlSubText(const QlString& text, double angle) : m_dAngle(angle), m_strText(text) {}

QlSubText& QlSubText::operator=(const QlSubText& other) = default;

QlSubText::~QlSubText() = default;

}  // namespace Qel
