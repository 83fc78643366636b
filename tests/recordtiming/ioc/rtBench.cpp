// The cost of timing record processing, in an IOC of a full Base under its
// test harness: one clock read, a passive soft-channel ai, a chain of
// three calc records by forward links and an asynchronous sub record's two
// phases, each processed by dbProcess with Base's own record support,
// timed, and timed with the trace recorder on.  Prints every benchmark,
// then the ratios of the medians of this one run beside their targets;
// then the overhead of a timed processing measured in paired rounds
// (bench/PairedRatio.h, copied beside this file by the test's driver):
// the untimed and timed loops and the clock read in alternating rounds,
// so that the machine's spells fall on all three alike, with the spread
// of the rounds as its noise.  Exit status 1 when a target is missed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#define USE_TYPED_RSET

#include <dbAccess.h>
#include <dbLock.h>
#include <dbUnitTest.h>
#include <iocsh.h>
#include <recSup.h>

#include "HiResTime.h"
#include "PairedRatio.h"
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

// One cycle of an asynchronous record: dbProcess runs the phase that
// leaves pact set, and the record's process entry (timed or Base's) the
// completion, as a device's callback calls it.
void asyncCycle(dbCommon *prec)
{
    dbScanLock(prec);
    dbProcess(prec);
    typedef long (*Process)(dbCommon *);
    reinterpret_cast<Process>(reinterpret_cast<void (*)(void)>(prec->rset->process))(prec);
    dbScanUnlock(prec);
}

void asyncLoop(benchmark::State &state, dbCommon *prec)
{
    for (auto _ : state)
        asyncCycle(prec);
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

// The quartiles of a sample: {first, median, third}.
std::vector<double> quartiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
    return {at(0.25), bench::Median(v), at(0.75)};
}

// The overhead of a timed processing in clock reads, from rounds of the
// untimed loop, the timed loop and the clock read, one after another in
// an order that turns every round; each round's difference is divided by
// its own clock read.  Prints the median and the quartiles over the
// rounds; returns the targets missed.
int pairedOverheads()
{
    dbCommon *const aiPlain = recordNamed("bench:plain:ai");
    dbCommon *const aiTimed = recordNamed("bench:timed:ai");
    dbCommon *const asyncPlain = recordNamed("bench:plain:async");
    dbCommon *const asyncTimed = recordNamed("bench:timed:async");
    const auto process = [](dbCommon *prec) {
        return [prec] {
            dbScanLock(prec);
            dbProcess(prec);
            dbScanUnlock(prec);
        };
    };
    const auto cycle = [](dbCommon *prec) { return [prec] { asyncCycle(prec); }; };
    auto plain = process(aiPlain), timed = process(aiTimed);
    auto asyncUntimed = cycle(asyncPlain), asyncTimedStep = cycle(asyncTimed);
    auto clock = [] { benchmark::DoNotOptimize(GetHiResTicks()); };
    const double roundNs = 250e3;
    const int rounds = 201;
    size_t steps = 1000;
    // Also warms all of them up.
    while (bench::TimeSteps(plain, steps) + bench::TimeSteps(timed, steps) < 2 * roundNs && steps < (size_t(1) << 24))
        steps *= 2;
    size_t clockSteps = steps;
    while (bench::TimeSteps(clock, clockSteps) < roundNs && clockSteps < (size_t(1) << 26))
        clockSteps *= 2;
    bench::TimeSteps(asyncUntimed, steps / 2);
    bench::TimeSteps(asyncTimedStep, steps / 2);
    std::vector<double> aiOverhead, asyncOverhead, aiRatio, clockNs, aiNs[2], asyncNs[2];
    for (int round = 0; round < rounds; ++round) {
        double t[5] = {};
        for (int k = 0; k < 5; ++k) {
            switch ((k + round) % 5) {
            case 0: t[0] = bench::TimeSteps(plain, steps) / steps; break;
            case 1: t[1] = bench::TimeSteps(timed, steps) / steps; break;
            case 2: t[2] = bench::TimeSteps(clock, clockSteps) / clockSteps; break;
            case 3: t[3] = bench::TimeSteps(asyncUntimed, steps / 2) / (steps / 2); break;
            default: t[4] = bench::TimeSteps(asyncTimedStep, steps / 2) / (steps / 2); break;
            }
        }
        aiNs[0].push_back(t[0]);
        aiNs[1].push_back(t[1]);
        clockNs.push_back(t[2]);
        asyncNs[0].push_back(t[3]);
        asyncNs[1].push_back(t[4]);
        aiOverhead.push_back((t[1] - t[0]) / t[2]);
        aiRatio.push_back(t[1] / t[0]);
        asyncOverhead.push_back((t[4] - t[3]) / t[2]);
    }
    std::printf("paired rounds of this run: clock read %.2f ns, ai %.1f ns untimed, %.1f ns timed; async sub "
                "%.1f ns untimed, %.1f ns timed (medians of %d rounds)\n",
                bench::Median(clockNs), bench::Median(aiNs[0]), bench::Median(aiNs[1]),
                bench::Median(asyncNs[0]), bench::Median(asyncNs[1]), rounds);
    struct Row {
        const char *what;
        std::vector<double> q;
        double target;
    } rows[] = {
        {"overhead of one timed processing / one clock read", quartiles(aiOverhead), 2.5},
        {"soft-channel ai timed / untimed", quartiles(aiRatio), 1.25},
        {"async sub's two phases: overhead / one clock read", quartiles(asyncOverhead), 5.0},
    };
    int failed = 0;
    for (const Row &r : rows) {
        const bool ok = r.q[1] <= r.target;
        failed += !ok;
        std::printf("%-52s %6.2f  (target <= %.2f, paired; quartiles %.2f .. %.2f)  %s\n", r.what, r.q[1],
                    r.target, r.q[0], r.q[2], ok ? "PASS" : "FAIL");
    }
    return failed;
}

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
    benchmark::RegisterBenchmark("async sub's two phases untimed", asyncLoop, recordNamed("bench:plain:async"));
    benchmark::RegisterBenchmark("async sub's two phases timed", asyncLoop, recordNamed("bench:timed:async"));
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
        const double asyncPlain = capture.quantile("async sub's two phases untimed", q);
        const double asyncTimed = capture.quantile("async sub's two phases timed", q);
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
            // Two timed processings, each no dearer than one alone.
            {"async sub's two phases: overhead / one clock read",
             clock > 0 ? (asyncTimed - asyncPlain) / clock : 1e9, 6.0},
            {"ai timed, trace recorder on / timed", aiTimed > 0 ? aiTraced / aiTimed : 1e9, 1.3},
            {"calc chain of 3 timed, trace recorder on / timed", chainTimed > 0 ? chainTraced / chainTimed : 1e9,
             1.3},
        };
        const char *of = q > 0 ? "medians" : "fastest repetitions";
        std::printf("%s of this run: clock read %.2f ns, ai %.1f ns untimed, %.1f ns timed; "
                    "chain %.1f ns untimed, %.1f ns timed; async sub %.1f ns untimed, %.1f ns timed; "
                    "recorder on: ai %.1f ns, chain %.1f ns\n",
                    of, clock, aiPlain, aiTimed, chainPlain, chainTimed, asyncPlain, asyncTimed, aiTraced,
                    chainTraced);
        for (const Ratio &r : ratios) {
            const bool ok = r.value <= r.target;
            if (q > 0)
                failed += !ok;
            std::printf("%-52s %6.2f  (target <= %.2f, %s)  %s\n", r.what, r.value, r.target, of,
                        ok ? "PASS" : "FAIL");
        }
    }
    failed += pairedOverheads();
    testIocShutdownOk();
    testdbCleanup();
    return failed ? 1 : 0;
}
