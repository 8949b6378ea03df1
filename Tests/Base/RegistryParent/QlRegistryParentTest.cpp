/*
 * Checks that the registry takes its configuration from the folder above the module's, and that
 * resource names and message texts follow from it.
 */
#include "Base/QlDefine.h"
#include "Base/QlFile.h"
#include "Base/QlRegistry.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(QlRegistryParentTest, ConfigurationInTheParentFolder)
{
    const QlString module = QlFile::GetModulePath("VrBase");
    ASSERT_EQ(module.Right(5), "/bin/");
    // Cutting the four characters "bin/" leaves the parent folder with its slash.
    EXPECT_EQ(QlRegistry::XmlPath(), module.Left(module.GetLength() - 4));
    EXPECT_EQ(QlRegistry::Root().Name(), "Parent");
    EXPECT_EQ(qldpi(), 72);  // "abc"
    EXPECT_EQ(QlRegistry::Root().GetSubFileName("resource"), QlRegistry::XmlPath() + "Resource/Messages.xml");
    QlString text;
    text.Format(11000u, 7);
    EXPECT_EQ(text, "Count: 7");
}
