// One record shared by 1 or 8 threads, each calling NewDur back to back,
// with the distribution off (KIND 0) or on (1), against the atomic
// histogram peer (2, AtomicHistogramPeer.h) and a record whose
// distribution has no shards (3, PreviousNewDur.h's UnshardedRecord, the
// peer of KIND 1 on one thread) and one shared std::atomic to which each
// duration is added (4, the floor of any shared update) on the same
// durations: all in
// one bucket (SHAPE 0) or drawn from a lognormal distribution (1, median
// 2,000 ticks, sigma 1, so that they spread over some 30 buckets).  Each
// thread walks the same table of durations from a start of its own.
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "AtomicHistogramPeer.h"
#include "ContextTimerMax.h"
#include "PairedRatio.h"
#include "PreviousNewDur.h"

namespace {

const std::vector<t_HiResTime> &Durations(int shape)
{
    static const std::vector<t_HiResTime> tables[2] = {
        std::vector<t_HiResTime>(4096, 2000),
        [] {
            std::mt19937_64 generator(27);
            std::lognormal_distribution<double> lognormal(std::log(2000.0), 1.0);
            std::vector<t_HiResTime> table(4096);
            for (t_HiResTime &d : table)
                d = static_cast<t_HiResTime>(lognormal(generator)) + 1;
            return table;
        }(),
    };
    return tables[shape];
}

ContextTimerMax &SharedRecord(int kind)
{
    static ContextTimerMax off("bench.sharedDistribution.off");
    static ContextTimerMax on("bench.sharedDistribution.on");
    return kind ? on : off;
}

bench::AtomicHistogram &SharedPeer()
{
    static bench::AtomicHistogram *const peer = bench::AtomicHistogramNew();
    return *peer;
}

bench::UnshardedRecord &Unsharded()
{
    static bench::UnshardedRecord unsharded;
    return unsharded;
}

// The table of durations from a start of the thread's own.
struct DurationWalk {
    DurationWalk(const std::vector<t_HiResTime> &durations, size_t at)
        : first(durations.data()), mask(durations.size() - 1), at(at)
    {
    }
    t_HiResTime Next() { return first[at++ & mask]; }
    const t_HiResTime *first;
    size_t mask;
    size_t at;
};

struct ShardedStep {
    ContextTimerMax &record;
    DurationWalk walk;
    void operator()() { record.NewDur(walk.Next()); }
};

struct UnshardedStep {
    bench::UnshardedRecord &record;
    DurationWalk walk;
    void operator()() { bench::UnshardedNewDur(record, walk.Next()); }
};

// Arg 0: KIND; 1: SHAPE.
void BM_SharedNewDur(benchmark::State &state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::vector<t_HiResTime> &durations = Durations(static_cast<int>(state.range(1)));
    const size_t mask = durations.size() - 1;
    size_t at = static_cast<size_t>(state.thread_index()) * 512;
    if (kind == 4) {
        static std::atomic<long long> shared(0);
        for (auto _ : state)
            shared.fetch_add(durations[at++ & mask], std::memory_order_relaxed);
    } else if (kind == 3) {
        UnshardedStep step{Unsharded(), DurationWalk{durations, at}};
        for (auto _ : state)
            step();
    } else if (kind == 2) {
        bench::AtomicHistogram &peer = SharedPeer();
        for (auto _ : state)
            bench::AtomicHistogramRecord(&peer, durations[at++ & mask]);
    } else {
        ContextTimerMax &record = SharedRecord(kind);
        if (kind)
            record.EnableDistribution();
        ShardedStep step{record, DurationWalk{durations, at}};
        for (auto _ : state)
            step();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedNewDur)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// KIND 1 against KIND 3 on one thread, paired (PairedRatio.h); Arg: SHAPE.
void BM_PairedShardsOneThread(benchmark::State &state)
{
    const std::vector<t_HiResTime> &durations = Durations(static_cast<int>(state.range(0)));
    ContextTimerMax &record = SharedRecord(1);
    record.EnableDistribution();
    bench::PairedRatio(state, ShardedStep{record, DurationWalk{durations, 0}},
                       UnshardedStep{Unsharded(), DurationWalk{durations, 0}});
}
BENCHMARK(BM_PairedShardsOneThread)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
