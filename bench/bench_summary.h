// The summary reporter the benchmark programs share: prints as usual and
// keeps each benchmark's best CPU time per iteration, so a program can print
// its ratios at the end. The best of the repetitions is kept because the
// machine is shared and the least disturbed run is the truest.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class BestTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            auto it = best.find(name);
            if (it == best.end() || seconds < it->second) best[name] = seconds;
        }
    }

    // CPU seconds per iteration of the named benchmark; 0 when it didn't run.
    double seconds(const std::string& name) const {
        auto it = best.find(name);
        return it == best.end() ? 0 : it->second;
    }

    std::map<std::string, double> best;  // benchmark name -> best CPU seconds per iteration
};

// As BestTimeReporter, but keeping the best wall-clock time (for work spread
// over threads), and the process's CPU time of that same run.
class BestRealTimeReporter : public BestTimeReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            double seconds = run.GetAdjustedRealTime() / unit;
            std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            auto it = best.find(name);
            if (it != best.end() && seconds >= it->second) continue;
            best[name] = seconds;
            cpu[name] = run.GetAdjustedCPUTime() / unit;
        }
    }
    std::map<std::string, double> cpu;  // benchmark name -> CPU seconds per iteration of its best run
};
