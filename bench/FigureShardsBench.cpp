// A record's statistics in the slots of the threads that feed it, with its
// distribution off: on one thread against the same record with its
// distribution on and against the atomic histogram peer
// (AtomicHistogramPeer.h), paired (PairedRatio.h); and one reading of a
// record that 8 threads fed, every slot's figures read, against the
// reading of a record that keeps one set of figures, as records did before
// they kept them per slot (PreviousCopy below, PreviousNewDur.h), paired.
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "AtomicHistogramPeer.h"
#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "PairedRatio.h"
#include "PreviousNewDur.h"

namespace {

// Durations all of one bucket (SHAPE 0) or spread over some 30 (1), as in
// SharedDistributionBench.cpp.
const std::vector<t_HiResTime> &Durations(int shape)
{
    static const std::vector<t_HiResTime> tables[2] = {
        std::vector<t_HiResTime>(4096, 2000),
        [] {
            std::vector<t_HiResTime> table(4096);
            // A fixed spread over 1,000 to 30,000,000 ticks, each step a
            // factor of about 1.0025.
            double d = 1000.0;
            for (t_HiResTime &t : table) {
                t = static_cast<t_HiResTime>(d);
                d = d * 1.0025 > 3e7 ? 1000.0 : d * 1.0025;
            }
            return table;
        }(),
    };
    return tables[shape];
}

struct RecordStep {
    ContextTimerMax &record;
    const std::vector<t_HiResTime> &durations;
    size_t at;
    void operator()() { record.NewDur(durations[at++ & (durations.size() - 1)]); }
};

struct PeerStep {
    bench::AtomicHistogram &peer;
    const std::vector<t_HiResTime> &durations;
    size_t at;
    void operator()() { bench::AtomicHistogramRecord(&peer, durations[at++ & (durations.size() - 1)]); }
};

ContextTimerMax &OneThreadRecord(bool distribution)
{
    static ContextTimerMax off("bench.figureShards.off");
    static ContextTimerMax on("bench.figureShards.on");
    on.EnableDistribution();
    return distribution ? on : off;
}

// Arg: SHAPE.  A: the distribution off; B: on.
void BM_PairedOffOnOneThread(benchmark::State &state)
{
    const std::vector<t_HiResTime> &durations = Durations(static_cast<int>(state.range(0)));
    bench::PairedRatio(state, RecordStep{OneThreadRecord(false), durations, 0},
                       RecordStep{OneThreadRecord(true), durations, 0});
}
BENCHMARK(BM_PairedOffOnOneThread)->Arg(0)->Arg(1)->Iterations(1);

// Arg: SHAPE.  A: the distribution off; B: the atomic histogram.
void BM_PairedOffPeerOneThread(benchmark::State &state)
{
    const std::vector<t_HiResTime> &durations = Durations(static_cast<int>(state.range(0)));
    static bench::AtomicHistogram *const peer = bench::AtomicHistogramNew();
    bench::PairedRatio(state, RecordStep{OneThreadRecord(false), durations, 0}, PeerStep{*peer, durations, 0});
}
BENCHMARK(BM_PairedOffPeerOneThread)->Arg(0)->Arg(1)->Iterations(1);

// The reading of a record before it kept its figures per slot: one set
// of figures, read between two reads of the rate window's start, then the
// copy's ordered tick count.
ContextTimerStats PreviousCopy(const bench::PreviousFigures &rec)
{
    ContextTimerStats stats;
    for (;;) {
        const t_HiResTime start = __atomic_load_n(&rec.rateStartTime, __ATOMIC_ACQUIRE);
        if (start != -1) {
            stats.count = bench::PreviousCountAll(rec);
            stats.cumDur = bench::PreviousCumDurAll(rec);
            stats.maxDur = __atomic_load_n(&rec.maxDur, __ATOMIC_ACQUIRE);
            stats.maxTime = __atomic_load_n(&rec.maxTime, __ATOMIC_ACQUIRE);
            stats.minDur = __atomic_load_n(&rec.minDur, __ATOMIC_ACQUIRE);
            if (__atomic_load_n(&rec.rateStartTime, __ATOMIC_RELAXED) == start) {
                stats.rateStartTime = start;
                break;
            }
        }
        __builtin_ia32_pause();
    }
    stats.enabled = __atomic_load_n(&rec.enabled, __ATOMIC_RELAXED);
    stats.takenAt = tickwise::ticksAfterEarlierLoads();
    return stats;
}

struct ReadingStep {
    const ContextTimerMax &record;
    void operator()() { benchmark::DoNotOptimize(tickwise::RecordFigures::Copy(record)); }
};

struct PreviousReadingStep {
    const bench::PreviousFigures &record;
    void operator()() { benchmark::DoNotOptimize(PreviousCopy(record)); }
};

// A: a record that 8 threads fed (its home slot's figures and 7 slots'
// more); B: the previous reading of one set of figures.
void BM_PairedShardedReading(benchmark::State &state)
{
    static ContextTimerMax record("bench.figureShards.read");
    if (record.GetCount() == 0)
        for (int t = 0; t < 8; ++t)
            std::thread([t] { record.NewDur(1000 + t); }).join();
    static bench::PreviousFigures previous;
    if (previous.count == 0) {
        previous.maxDur = 1007;
        previous.minDur = 1000;
        previous.rateStartTime = 1;
        previous.cumDur = 8028;
        previous.count = 8;
        previous.maxTime = 1;
    }
    bench::PairedRatio(state, ReadingStep{record}, PreviousReadingStep{previous});
}
BENCHMARK(BM_PairedShardedReading)->Iterations(1);

}  // namespace
