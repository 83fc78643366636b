// A timed pass around an empty scope, enabled and disabled, against the
// floor (two bare RDTSC reads and a hand-written update through a call)
// and against the same pattern on std::chrono::steady_clock; and NewDur
// alone.
//
// ClobberMemory() stands for the timed code in every pattern alike: it
// emits no instruction but makes the compiler assume memory changed, so
// the destructor's test of the enabled flag is really made on every pass.
#include <chrono>
#include <cstdint>

#include <x86intrin.h>

#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "Floor.h"
#include "PairedRatio.h"
#include "PreviousNewDur.h"

namespace {

void BM_FloorPass(benchmark::State &state)
{
    bench::FloorStats stats;
    for (auto _ : state) {
        const std::int64_t start = __rdtsc();
        benchmark::ClobberMemory();
        const std::int64_t end = __rdtsc();
        bench::NewDur(stats, end - start);
    }
    benchmark::DoNotOptimize(stats);
}
BENCHMARK(BM_FloorPass);

void BM_SteadyClockPass(benchmark::State &state)
{
    bench::SteadyStats stats;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        bench::NewDur(stats, end - start);
    }
    benchmark::DoNotOptimize(stats);
}
BENCHMARK(BM_SteadyClockPass);

void BM_ContextTimerEnabled(benchmark::State &state)
{
    static ContextTimerMax record("bench.timerEnabled");
    record.Enable();  // the registry benchmarks disable every record
    for (auto _ : state) {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ContextTimerEnabled);

void BM_ContextTimerDisabled(benchmark::State &state)
{
    static ContextTimerMax record("bench.timerDisabled");
    record.Disable();
    for (auto _ : state) {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ContextTimerDisabled);

struct NewDurStep {
    ContextTimerMax &record;
    t_HiResTime dur;
    void operator()()
    {
        record.NewDur(dur);
        dur = (dur + 1) & 63;
    }
};

ContextTimerMax &NewDurRecord()
{
    static ContextTimerMax record("bench.newDur");
    return record;
}

void BM_NewDur(benchmark::State &state)
{
    NewDurStep step{NewDurRecord(), 0};
    for (auto _ : state)
        step();
}
BENCHMARK(BM_NewDur);

// The same on the update of the 32-bit count: BM_NewDur's peer.
struct PreviousNewDurStep {
    bench::PreviousRecord &record;
    t_HiResTime dur;
    void operator()()
    {
        bench::PreviousNewDur(record, dur);
        dur = (dur + 1) & 63;
    }
};

bench::PreviousRecord &PreviousNewDurRecord()
{
    static bench::PreviousRecord record;
    return record;
}

void BM_NewDurPrevious(benchmark::State &state)
{
    PreviousNewDurStep step{PreviousNewDurRecord(), 0};
    for (auto _ : state)
        step();
}
BENCHMARK(BM_NewDurPrevious);

// The two, paired (PairedRatio.h).
void BM_PairedNewDurPrevious(benchmark::State &state)
{
    bench::PairedRatio(state, NewDurStep{NewDurRecord(), 0}, PreviousNewDurStep{PreviousNewDurRecord(), 0});
}
BENCHMARK(BM_PairedNewDurPrevious)->Iterations(1);

}  // namespace
