// The cost of timing record processing, in an IOC of a full Base under its
// test harness: one clock read, a passive soft-channel ai and a chain of
// three calc records by forward links, each processed by dbProcess with
// Base's own record support, timed, and timed with the trace recorder on.
// Prints every benchmark, then the ratios of the medians of this one run
// beside their targets; exit status 1 when a target is missed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <dbAccess.h>
#include <dbLock.h>
#include <dbUnitTest.h>
#include <iocsh.h>

#include "HiResTime.h"
#include "RecordTiming.h"

extern "C" int rtHarness_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

dbCommon *recordNamed(const char *name)
{
    DBADDR addr;
    if (dbNameToAddr(name, &addr) != 0) {
        std::fprintf(stderr, "rtBench: no record %s\n", name);
        std::exit(2);
    }
    return addr.precord;
}

void processLoop(benchmark::State &state, dbCommon *prec)
{
    for (auto _ : state) {
        dbScanLock(prec);
        dbProcess(prec);
        dbScanUnlock(prec);
    }
}

// The same loop with the trace recorder keeping every pass, as an armed
// trigger does; each run of the loop starts the recorder and stops it
// without writing (the shell's redirection keeps its lines out of the
// benchmark's table).
void processLoopTraced(benchmark::State &state, dbCommon *prec)
{
    if (iocshCmd("TraceContextTimers 3600 rtBench-trace.json > /dev/null") != 0) {
        state.SkipWithError("the trace recorder did not start");
        return;
    }
    processLoop(state, prec);
    iocshCmd("StopContextTimerTrace > /dev/null");
}

void clockRead(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GetHiResTicks());
}

// Keeps each repetition's time per iteration, as the console shows it.
class Capture : public benchmark::ConsoleReporter {
public:
    Capture() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, std::vector<double>> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    // q 0.5: the median of the repetitions; 0: the fastest.
    double quantile(const std::string &name, double q) const
    {
        auto it = times.find(name);
        if (it == times.end() || it->second.empty())
            return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
    }
};

}  // namespace

int main(int argc, char *argv[])
{
    testdbPrepare();
    testdbReadDatabase("rtHarness.dbd", nullptr, nullptr);
    rtHarness_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("bench.db", nullptr, nullptr);
    TimeRecordProcessing("bench:timed:*");
    testIocInitOk();

    benchmark::RegisterBenchmark("clock read", clockRead);
    benchmark::RegisterBenchmark("ai untimed", processLoop, recordNamed("bench:plain:ai"));
    benchmark::RegisterBenchmark("ai timed", processLoop, recordNamed("bench:timed:ai"));
    benchmark::RegisterBenchmark("calc chain of 3 untimed", processLoop, recordNamed("bench:plain:c1"));
    benchmark::RegisterBenchmark("calc chain of 3 timed", processLoop, recordNamed("bench:timed:c1"));
    benchmark::RegisterBenchmark("ai timed, recorder on", processLoopTraced, recordNamed("bench:timed:ai"));
    benchmark::RegisterBenchmark("calc chain of 3 timed, recorder on", processLoopTraced,
                                 recordNamed("bench:timed:c1"));
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    // Repetitions of the peers interleaved, so that a change of the
    // machine's load falls on both sides of each ratio.
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, &interleaved[0]);
    args.insert(args.begin() + 1, &repetitions[0]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Capture capture;
    benchmark::RunSpecifiedBenchmarks(&capture);

    // The targets judge the medians; the ratios of the fastest repetitions
    // are shown beside them, as a loaded machine moves medians most.
    int failed = 0;
    for (double q : {0.5, 0.0}) {
        const double clock = capture.quantile("clock read", q);
        const double aiPlain = capture.quantile("ai untimed", q), aiTimed = capture.quantile("ai timed", q);
        const double chainPlain = capture.quantile("calc chain of 3 untimed", q);
        const double chainTimed = capture.quantile("calc chain of 3 timed", q);
        const double aiTraced = capture.quantile("ai timed, recorder on", q);
        const double chainTraced = capture.quantile("calc chain of 3 timed, recorder on", q);
        struct Ratio {
            const char *what;
            double value, target;
        } ratios[] = {
            {"overhead of one timed processing / one clock read", clock > 0 ? (aiTimed - aiPlain) / clock : 1e9,
             3.0},
            {"soft-channel ai timed / untimed", aiPlain > 0 ? aiTimed / aiPlain : 1e9, 1.25},
            {"calc chain of 3 by FLNK timed / untimed", chainPlain > 0 ? chainTimed / chainPlain : 1e9, 1.12},
            {"ai timed, trace recorder on / timed", aiTimed > 0 ? aiTraced / aiTimed : 1e9, 1.3},
            {"calc chain of 3 timed, trace recorder on / timed", chainTimed > 0 ? chainTraced / chainTimed : 1e9,
             1.3},
        };
        const char *of = q > 0 ? "medians" : "fastest repetitions";
        std::printf("%s of this run: clock read %.2f ns, ai %.1f ns untimed, %.1f ns timed; "
                    "chain %.1f ns untimed, %.1f ns timed; recorder on: ai %.1f ns, chain %.1f ns\n",
                    of, clock, aiPlain, aiTimed, chainPlain, chainTimed, aiTraced, chainTraced);
        for (const Ratio &r : ratios) {
            const bool ok = r.value <= r.target;
            if (q > 0)
                failed += !ok;
            std::printf("%-52s %6.2f  (target <= %.2f, %s)  %s\n", r.what, r.value, r.target, of,
                        ok ? "PASS" : "FAIL");
        }
    }
    testIocShutdownOk();
    testdbCleanup();
    return failed ? 1 : 0;
}
