// The tick reader against the clocks an IOC engineer would otherwise use,
// and the cost of the conversions once the clock is calibrated.
#include <chrono>
#include <ctime>

#include <x86intrin.h>

#include <benchmark/benchmark.h>
#include <epicsTime.h>

#include "CallFloor.h"
#include "HiResTime.h"

#ifdef TICKWISE_BENCH_EPICS_MONOTONIC
// libCom exports it since Base 7.0; the module's own EPICS declarations do
// not need it.
extern "C" epicsUInt64 epicsMonotonicGet(void);
#endif

namespace {

void BM_BareRdtsc(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(__rdtsc());
}
BENCHMARK(BM_BareRdtsc);

void BM_GetHiResTicks(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GetHiResTicks());
}
// The floor of the new maximum's row too: as many repetitions as its
// benchmarks (TableBench.cpp).
BENCHMARK(BM_GetHiResTicks)->Repetitions(30);

void BM_ClockGettimeMonotonic(benchmark::State &state)
{
    timespec ts;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_ClockGettimeMonotonic);

void BM_SteadyClockNow(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

#ifdef TICKWISE_BENCH_EPICS_MONOTONIC
void BM_EpicsMonotonicGet(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(epicsMonotonicGet());
}
BENCHMARK(BM_EpicsMonotonicGet);
#endif

void BM_EpicsTimeGetCurrent(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(epicsTime::getCurrent());
}
BENCHMARK(BM_EpicsTimeGetCurrent);

// The calibration ran in main(); these only divide.
void BM_HiResTicksToSeconds(benchmark::State &state)
{
    t_HiResTime ticks = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HiResTicksToSeconds(ticks));
        ++ticks;
    }
}
BENCHMARK(BM_HiResTicksToSeconds);

// The same call and division, into a function that does nothing else.
void BM_ExportedDivideFloor(benchmark::State &state)
{
    long long ticks = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BenchFloorDivide(ticks));
        ++ticks;
    }
}
BENCHMARK(BM_ExportedDivideFloor);

void BM_HiResToEpicsTime(benchmark::State &state)
{
    t_HiResTime ticks = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HiResToEpicsTime(ticks));
        ++ticks;
    }
}
BENCHMARK(BM_HiResToEpicsTime);

}  // namespace
