// A folder without back-ends: nothing is logged at start-up, nothing is
// registered, and every lookup and creation fails with its records.
#include "Graphics/QlGraphics.h"
#include "GraphicsManagerTestLog.h"

#include <gtest/gtest.h>

#include <functional>

using namespace GraphicsManagerTest;

// Exercises the manager's static functions while its list of back-ends is empty. After the
// start-up check, each step notes the number of records and then compares only what was added
// since, so earlier calls do not disturb it. A failed lookup logs 29623 by itself; creating an
// object or switching the current type looks up first and then adds its own id, so the records
// come in that order.
TEST(GraphicsManagerEmpty, NothingRegistered)
{
    EXPECT_EQ(Events(), std::vector<std::string>{});
    EXPECT_EQ(QlGraphicsManager::GetGraphicsCount(), 0);
    EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);
    EXPECT_TRUE(ListedModules().empty());

    const size_t before = Records().size();
    EXPECT_TRUE(QlGraphicsManager::GetGraphicsName(1).IsEmpty());
    EXPECT_EQ(EventsSince(before), std::vector<std::string>{"300/29623"});
    EXPECT_EQ(TextsSince(before), std::vector<std::string>{"No graphics back-end of type 1 is registered."});
    ExpectFromTheManager(before);
}

TEST(GraphicsManagerEmpty, EveryCreationFailsWithTwoRecords)
{
    struct Case {
        const char* what;
        // Returning void* lets six creation functions with different result types share one table;
        // the results are only compared with null.
        std::function<void*(int)> make;
        int id;
    };
    const Case cases[] = {
        {"device", [](int t) -> void* { return QlGraphicsManager::NewGraphics(t); }, 29240},
        {"brush", [](int t) -> void* { return QlGraphicsManager::NewBrush(t); }, 29207},
        {"font", [](int t) -> void* { return QlGraphicsManager::NewFont(t); }, 29208},
        {"image", [](int t) -> void* { return QlGraphicsManager::NewImage(t); }, 29209},
        {"pen", [](int t) -> void* { return QlGraphicsManager::NewPen(t); }, 29210},
        {"region", [](int t) -> void* { return QlGraphicsManager::NewRgn(t); }, 29211},
    };
    for (const Case& c : cases) {
        // Type 0 stands for the current type, which is itself 0 here, so it fails in the same way
        // as a number asked for directly, and its message names type 0.
        for (int type : {0, 1, 4, -3}) {
            const size_t before = Records().size();
            EXPECT_EQ(c.make(type), nullptr) << c.what << " " << type;
            EXPECT_EQ(EventsSince(before), (std::vector<std::string>{"300/29623", "300/" + std::to_string(c.id)}))
                << c.what << " " << type;
            const std::vector<std::string> texts = TextsSince(before);
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts[0], "No graphics back-end of type " + std::to_string(type) + " is registered.");
            // The message says "drawing device" where the table says "device"; the other kinds
            // appear as they stand. Wrapping one side in std::string compares the characters, not
            // the pointers.
            EXPECT_EQ(texts[1], "No " + std::string(c.what == std::string("device") ? "drawing device" : c.what) +
                                    " of graphics type " + std::to_string(type) +
                                    " can be made: no back-end of that type is registered, or it failed.");
            ExpectFromTheManager(before);
        }
    }
}

TEST(GraphicsManagerEmpty, NoTypeCanBeMadeCurrent)
{
    for (int type : {0, 1, 4, -1}) {
        const size_t before = Records().size();
        EXPECT_FALSE(QlGraphicsManager::SetCurGraphicsType(type)) << type;
        EXPECT_EQ(QlGraphicsManager::GetCurGraphicsType(), 0);
        EXPECT_EQ(EventsSince(before), (std::vector<std::string>{"300/29623", "300/30059"})) << type;
        // The last record is the switch's own; the one from the lookup comes before it.
        EXPECT_EQ(TextsSince(before).back(), "The current graphics type cannot be set to " + std::to_string(type) +
                                                 ": no back-end of that type is registered; the current type is kept.");
    }
}
