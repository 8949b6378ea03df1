/*
 * Parses and scopes numbers under one shared "C" locale, whatever the process locale is.
 */
#include "QlPlatform.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Qel {
namespace Platform {

namespace {

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

double StrToDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

CNumericScope::CNumericScope() : m_previous(uselocale(CLocale())) {}

CNumericScope::~CNumericScope()
{
    // uselocale works per thread, so the scope must end on the thread that created it.
    uselocale(static_cast<locale_t>(m_previous));
}

}  // namespace Platform
}  // namespace Qel
