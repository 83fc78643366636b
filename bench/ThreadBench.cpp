// Timed passes from 1, 2, 4 and 8 threads at once: each thread feeding a
// record of its own, and all threads feeding one shared record; and from 8
// threads on one shared record placed at each of the four 16-byte offsets
// from a cache line's start that malloc may give it.
//
// The per-thread records sit in slots of 128 bytes, so that no two share a
// cache line (or an adjacent-line prefetch pair); records that are
// neighbours in memory would slow each other down like a shared one.
#include <new>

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

// A record constructed OFFSET bytes past the start of a cache line of its
// own (slots of 512 bytes keep the four apart), and never destroyed.
ContextTimerMax &SharedRecordAt(int offset)
{
    struct alignas(64) Slot {
        unsigned char bytes[512];
    };
    static Slot slots[4];
    static ContextTimerMax *const records[4] = {
        new (slots[0].bytes + 0) ContextTimerMax("bench.sharedAt0"),
        new (slots[1].bytes + 16) ContextTimerMax("bench.sharedAt16"),
        new (slots[2].bytes + 32) ContextTimerMax("bench.sharedAt32"),
        new (slots[3].bytes + 48) ContextTimerMax("bench.sharedAt48"),
    };
    return *records[offset / 16];
}

// Arg: the offset, 0, 16, 32 or 48.
void BM_SharedRecordAt(benchmark::State &state)
{
    TimedPasses(state, SharedRecordAt(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SharedRecordAt)->DenseRange(0, 48, 16)->Threads(maxThreads)->UseRealTime();

}  // namespace
