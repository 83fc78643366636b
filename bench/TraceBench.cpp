// The trace recorder's cost: a timed pass and NewDur with the recorder off
// against the same without its branch, a timed pass with it on against one with it off, the
// span entry (what a record's processing feeds) on against off, and the
// writer's time for a file of a million passes.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "ContextTimerTrace.h"
#include "PairedRatio.h"
#include "TracePeer.h"

namespace {

std::string benchFile(const char *name)
{
    return "/tmp/tickwise-bench-" + std::to_string(getpid()) + "-" + name + ".json";
}

// The recorder on for the life of the object (a trace that never writes).
struct RecorderOn {
    RecorderOn() { TraceContextTimers(3600, benchFile("on").c_str()); }
    ~RecorderOn() { StopContextTimerTrace(); }
};

void BM_NewDurUntraced(benchmark::State &state)
{
    bench::UntracedRecord rec;
    t_HiResTime dur = 1;
    for (auto _ : state) {
        bench::UntracedNewDur(rec, dur);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(rec.count);
}
BENCHMARK(BM_NewDurUntraced);

void BM_NewDurRecorderOff(benchmark::State &state)
{
    static ContextTimerMax rec("bench.recorderOff");
    t_HiResTime dur = 1;
    for (auto _ : state) {
        rec.NewDur(dur);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NewDurRecorderOff);

// A timed pass as ContextTimer makes it (the flag tested at both ends, two
// clock reads), feeding both ends to a NewPass without the recorder's
// branch.
struct UntracedPassStep {
    bench::UntracedRecord &rec;
    void operator()()
    {
        const t_HiResTime start = __atomic_load_n(&rec.enabled, __ATOMIC_RELAXED) ? GetHiResTicks() : -1;
        benchmark::ClobberMemory();
        if (__atomic_load_n(&rec.enabled, __ATOMIC_RELAXED) && start != -1)
            bench::UntracedNewPass(rec, start, GetHiResTicks());
    }
};

void BM_TimedPassUntraced(benchmark::State &state)
{
    bench::UntracedRecord rec;
    UntracedPassStep step{rec};
    for (auto _ : state)
        step();
    benchmark::DoNotOptimize(rec.count);
}
BENCHMARK(BM_TimedPassUntraced);

struct TimedPassStep {
    ContextTimerMax &rec;
    void operator()()
    {
        ContextTimer timer(rec);
        benchmark::ClobberMemory();
    }
};

template <bool on>
void BM_TimedPassRecorder(benchmark::State &state)
{
    static ContextTimerMax rec(on ? "bench.passRecorderOn" : "bench.passRecorderOff");
    rec.Enable();
    RecorderOn *pRecorder = on ? new RecorderOn : nullptr;
    TimedPassStep step{rec};
    for (auto _ : state)
        step();
    delete pRecorder;
}
BENCHMARK_TEMPLATE(BM_TimedPassRecorder, false)->Name("BM_TimedPassRecorderOff");
BENCHMARK_TEMPLATE(BM_TimedPassRecorder, true)->Name("BM_TimedPassRecorderOn");

// The recorder off against no branch, paired (PairedRatio.h).
void BM_PairedRecorderOff(benchmark::State &state)
{
    static ContextTimerMax rec("bench.pairedRecorderOff");
    bench::UntracedRecord untraced;
    bench::PairedRatio(state, TimedPassStep{rec}, UntracedPassStep{untraced});
    benchmark::DoNotOptimize(untraced.count);
}
BENCHMARK(BM_PairedRecorderOff)->Iterations(1);

template <bool on>
void BM_SpanRecorder(benchmark::State &state)
{
    static ContextTimerMax rec(on ? "bench.spanRecorderOn" : "bench.spanRecorderOff");
    RecorderOn *pRecorder = on ? new RecorderOn : nullptr;
    for (auto _ : state) {
        const t_HiResTime start = GetHiResTicks();
        benchmark::ClobberMemory();
        const t_HiResTime end = GetHiResTicks();
        ContextTimerMaxNewSpan(rec, (end - start) / 2, start, end);
    }
    delete pRecorder;
}
BENCHMARK_TEMPLATE(BM_SpanRecorder, false)->Name("BM_SpanRecorderOff");
BENCHMARK_TEMPLATE(BM_SpanRecorder, true)->Name("BM_SpanRecorderOn");

// From a trigger to the file of a million passes written: the writer
// thread's collection, sorting and writing (and up to 10 ms of its poll).
void BM_WriteMillionPasses(benchmark::State &state)
{
    static ContextTimerMax passes("bench.written"), trigger("bench.trigger");
    const std::string path = benchFile("million");
    // A budget whose share for this thread holds a ring of a million.
    const int savedBudget = contextTimerTraceMB;
    contextTimerTraceMB = 512;
    for (auto _ : state) {
        state.PauseTiming();
        trigger.Reset();
        trigger.NewDur(10);
        TraceContextTimersOnMax("bench.trigger", path.c_str(), 60.0, 0.0);
        for (int i = 0; i < 999999; ++i)
            passes.NewDur(i & 1023);
        state.ResumeTiming();
        trigger.NewDur(20);  // the new maximum: the writer takes over
        while (ContextTimerTraceState() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::remove(path.c_str());
    contextTimerTraceMB = savedBudget;
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_WriteMillionPasses)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
