#pragma once

// What the benchmarks that end with a summary share: their start with interleaved
// repetitions, and a reporter that keeps the figures for the summary.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace rail::bench {

// benchmark::Initialize with the repetitions of all benchmarks interleaved at random, so that
// a change in the machine's load during the run weighs on them alike (a flag on the command
// line overrides). False when the command line holds an argument it does not know (reported).
inline bool initialize_interleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Shows the usual table and keeps each benchmark's time per iteration and its counters (of
// the median where there are repetitions) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    struct Figures {
        double seconds = 0; // per iteration
        std::map<std::string, double> counters;

        // The counter `name`; 0 when the benchmark has none of that name.
        double counter(const std::string& name) const {
            const auto found = counters.find(name);
            return found == counters.end() ? 0 : found->second;
        }
    };

    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            const bool wanted =
                run.run_type == Run::RT_Iteration ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
            if (!wanted)
                continue;
            Figures& f = figures[run.run_name.function_name];
            f.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto& [name, counter] : run.counters)
                f.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // By benchmark name, with its arguments ("BM_QueryOverSer2net/raw").
    std::map<std::string, Figures> figures;
};

} // namespace rail::bench
