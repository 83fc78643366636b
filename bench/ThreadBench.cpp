// Timed passes from 1, 2, 4 and 8 threads at once: each thread feeding a
// record of its own, and all threads feeding one shared record.
//
// The per-thread records sit in slots of 128 bytes, so that no two share a
// cache line (or an adjacent-line prefetch pair); records that are
// neighbours in memory would slow each other down like a shared one.
#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"

namespace {

const int maxThreads = 8;

struct alignas(128) RecordSlot {
    ContextTimerMax record{"bench.perThread"};
};

ContextTimerMax &PerThreadRecord(int thread)
{
    static RecordSlot slots[maxThreads];
    return slots[thread].record;
}

ContextTimerMax &SharedRecord()
{
    static ContextTimerMax record("bench.shared");
    return record;
}

void TimedPasses(benchmark::State &state, ContextTimerMax &record)
{
    record.Enable();  // the registry benchmarks disable every record
    for (auto _ : state) {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PerThreadRecord(benchmark::State &state)
{
    TimedPasses(state, PerThreadRecord(state.thread_index()));
}
BENCHMARK(BM_PerThreadRecord)->ThreadRange(1, maxThreads)->UseRealTime();

void BM_SharedRecord(benchmark::State &state)
{
    TimedPasses(state, SharedRecord());
}
BENCHMARK(BM_SharedRecord)->ThreadRange(1, maxThreads)->UseRealTime();

}  // namespace
