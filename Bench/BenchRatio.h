// Side-by-side timing of this library and its anchor, printed as ratios.
//
// Benchmarks name their rows "<work>/<side>/<arguments...>", where side is
// "Ours" for this library and the anchor's name ("Geos", "GeosPrepared",
// "Sqlite", "Ogr", ...) for the other side of the same work. After the run,
// QL_BENCH_RATIO_MAIN() prints one line per work, arguments and anchor:
//
//   RATIO <program> <work> <arguments> <anchor> <anchor ns> <ours ns> <ratio>
//
// where ratio = anchor time / our time (above 1: ours is faster). A row that
// finds different results calls state.SkipWithError(...); the program then
// ends with status 1, so a wrong answer never passes as a fast one.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QlBench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                continue;
            }
            if (run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = run.benchmark_name();
            const size_t first = name.find('/');
            if (first == std::string::npos)
                continue;
            const size_t second = name.find('/', first + 1);
            const std::string work = name.substr(0, first);
            const std::string side = name.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                        : second - first - 1);
            const std::string args = second == std::string::npos ? "-" : name.substr(second + 1);
            const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            m_times[{work, args}].push_back({side, ns});
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints the ratio lines; answers the exit status of the program.
    int Finish(const char* program) const
    {
        for (const auto& [key, sides] : m_times) {
            double ours = -1;
            for (const auto& side : sides)
                if (side.first == "Ours")
                    ours = side.second;
            if (ours <= 0)
                continue;
            for (const auto& side : sides)
                if (side.first != "Ours")
                    std::printf("RATIO %s %s %s %s %.0f %.0f %.3f\n", program, key.first.c_str(), key.second.c_str(),
                                side.first.c_str(), side.second, ours, side.second / ours);
        }
        std::fflush(stdout);
        return m_failed ? 1 : 0;
    }

private:
    // Times in nanoseconds per iteration, by (work, arguments).
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, double>>> m_times;
    bool m_failed = false;
};

inline int RunWithRatios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const char* slash = argv[0];
    for (const char* p = argv[0]; *p; ++p)
        if (*p == '/')
            slash = p + 1;
    return reporter.Finish(slash);
}

}  // namespace QlBench

#define QL_BENCH_RATIO_MAIN()                                                                                        \
    int main(int argc, char** argv) { return QlBench::RunWithRatios(argc, argv); }
