// The catalogue texts of the graphics manager's records: each formatted
// text takes exactly one int (a wrong specifier would crash Format), the
// one of a missing factory none.
#include "Base/QlString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// The conversions of a printf format, each as its length modifier and
// conversion character ("d", "ld", "s"); "%%" is none.
std::vector<std::string> CatalogueTestConversions(const std::string& format)
{
    std::vector<std::string> conversions;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        if (i < format.size() && format[i] == '%')
            continue;
        while (i < format.size() && std::strchr("-+ #0", format[i]))
            ++i;
        while (i < format.size() && (std::strchr("0123456789*.", format[i])))
            ++i;
        std::string conversion;
        while (i < format.size() && std::strchr("hlLqjzt", format[i]))
            conversion += format[i++];
        if (i < format.size())
            conversion += format[i];
        conversions.push_back(conversion);
    }
    return conversions;
}

}  // namespace

TEST(QlGraphicsCatalogue, ConversionsOfTheManagerTexts)
{
    const struct {
        unsigned int id;
        std::vector<std::string> conversions;
    } cases[] = {
        {29207, {"d"}}, {29208, {"d"}}, {29209, {"d"}}, {29210, {"d"}}, {29211, {"d"}},
        {29240, {"d"}}, {29623, {"d"}}, {29709, {}},    {30059, {"d"}},
    };
    for (const auto& c : cases) {
        QlString text;
        text.LoadString(c.id);
        ASSERT_FALSE(text.IsEmpty()) << c.id;
        EXPECT_EQ(CatalogueTestConversions(text.Cstr()), c.conversions) << c.id << ": " << text.Cstr();
        if (!c.conversions.empty()) {
            QlString formatted;
            formatted.Format(c.id, -12345);
            EXPECT_NE(std::string(formatted.Cstr()).find("-12345"), std::string::npos) << c.id;
        }
    }
    EXPECT_EQ(CatalogueTestConversions("%d %% %-5.2ld %s %zu"), (std::vector<std::string>{"d", "ld", "s", "zu"}));
}
