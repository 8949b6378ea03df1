// Threads resolving predefined ids at once, the first load of the
// configuration included, get what one thread gets.
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// Everything one thread resolves, as text.
std::string ResolveAll(int rounds)
{
    // Results are appended in a fixed order, so two runs can be compared as whole strings.
    std::string out;
    for (int r = 0; r < rounds; ++r) {
        for (int id : {32631, 32733, 28403, 21420, 27572, 26917, 23031, 54004, 99999})
            out += QlPrjCoordSys(static_cast<tagPJCoordSysType>(id)).ToXML(0).StdString();
        for (int id : {4269, 4230, 4807, 4035, 4999})
            out += QlGeoCoordSys(static_cast<tagGeoCoordSysType>(id)).ToXML(0).StdString();
        for (int id = 43000; id <= 43041; ++id)
            out += QlProjection(static_cast<tagPJObjectType>(id)).ToXML(0).StdString();
        QlSpheroid spheroid;
        spheroid.SetTypeID(static_cast<tagPJSpheroidType>(7004));
        out += spheroid.ToXML(0).StdString();
    }
    return out;
}

}  // namespace

TEST(QlPrjThreads, ConcurrentLookupsMatchOneThread)
{
    const int threads = 8, rounds = 3;
    std::vector<std::string> results(threads);
    // Start gate: every thread counts itself in, then spins until all eight have arrived. Without
    // it the first thread could finish loading the configuration before the last one starts.
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
            }
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed.
            results[t] = ResolveAll(rounds);
        });
    }
    for (std::thread& t : pool)
        t.join();
    // The reference run comes after the joins; run earlier, it would load the configuration on one
    // thread before the others compete for it.
    const std::string alone = ResolveAll(rounds);
    // Guards against a hollow pass in which all the strings agree because nothing was resolved.
    EXPECT_NE(alone.find("Pulkovo_1942_GK_Zone_3"), std::string::npos);
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(results[t], alone) << t;
}

TEST(QlPrjThreads, OneObjectConfiguredRepeatedly)
{
    // The object's lock serialises readers of one object.
    QlPrjCoordSys shared;
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&shared, t] {
            // Odd threads set 32631 and even ones 32733, so either id may be the last one
            // standing.
            for (int i = 0; i < 50; ++i)
                shared.FromConfigure(static_cast<tagPJCoordSysType>(t % 2 ? 32631 : 32733), 0);
        });
    for (std::thread& t : pool)
        t.join();
    // Whole entries: the name and the parameters belong to the id.
    ASSERT_TRUE(shared.GetTypeID() == 32631 || shared.GetTypeID() == 32733);
    // The expected name and Y0 follow from the id found, so a mixed entry, such as the 31N name
    // with a Y0 of 10000000, fails.
    const bool north = shared.GetTypeID() == 32631;
    EXPECT_EQ(shared.GetName(), north ? "WGS_1984_UTM_Zone_31N" : "WGS_1984_UTM_Zone_33S");
    EXPECT_EQ(shared.GetParamValue("Y0"), north ? 0.0 : 10000000.0);
}
