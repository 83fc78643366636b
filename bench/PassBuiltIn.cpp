// A timed pass around an empty scope with the record's distribution on and
// off, with the library's sources compiled into this program at -O2 (as a
// program that builds them in does) rather than called in libtickwise:
// the two passes each timed by a benchmark of its own, and paired
// (PairedRatio.h), so that the build and the way of timing each have a
// row (docs/performance.md says what separates them).
#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "PairedRatio.h"

namespace {

ContextTimerMax &Record(bool distribution)
{
    static ContextTimerMax off("bench.builtIn.off");
    static ContextTimerMax on("bench.builtIn.on");
    on.EnableDistribution();
    return distribution ? on : off;
}

struct TimedPassStep {
    ContextTimerMax &record;
    void operator()()
    {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
};

// Arg 1: the distribution on; 0: off.
void BM_BuiltInPass(benchmark::State &state)
{
    TimedPassStep step{Record(state.range(0) != 0)};
    for (auto _ : state)
        step();
}
BENCHMARK(BM_BuiltInPass)->Arg(0)->Arg(1);

void BM_BuiltInPairedPassOnOff(benchmark::State &state)
{
    bench::PairedRatio(state, TimedPassStep{Record(true)}, TimedPassStep{Record(false)});
}
BENCHMARK(BM_BuiltInPairedPassOnOff)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
