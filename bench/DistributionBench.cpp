// The cost of the distribution: a timed pass around an empty scope with it
// on, with it off, and on a peer record without one (PreviousNewDur.h),
// all in the same run; and NewDur alone in the same three ways, and with
// durations that change bucket at random.
#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "PreviousNewDur.h"

namespace {

void BM_PassDistributionOff(benchmark::State &state)
{
    static ContextTimerMax record("bench.distributionOff");
    record.Enable();
    record.DisableDistribution();
    for (auto _ : state) {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PassDistributionOff);

void BM_PassDistributionOn(benchmark::State &state)
{
    static ContextTimerMax record("bench.distributionOn");
    record.Enable();
    record.EnableDistribution();
    for (auto _ : state) {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PassDistributionOn);

void BM_PassUndistributed(benchmark::State &state)
{
    static bench::UndistributedRecord record;
    for (auto _ : state) {
        bench::UndistributedTimer timer(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PassUndistributed);

// Durations that walk over 64 buckets, as a varied loop would.
t_HiResTime nextDur(t_HiResTime dur) { return (dur * 5 + 17) & 0xFFFFF; }

void BM_NewDurDistributionOff(benchmark::State &state)
{
    static ContextTimerMax record("bench.newDurDistributionOff");
    record.DisableDistribution();
    t_HiResTime dur = 1;
    for (auto _ : state) {
        record.NewDur(dur);
        dur = nextDur(dur);
    }
}
BENCHMARK(BM_NewDurDistributionOff);

void BM_NewDurDistributionOn(benchmark::State &state)
{
    static ContextTimerMax record("bench.newDurDistributionOn");
    record.EnableDistribution();
    t_HiResTime dur = 1;
    for (auto _ : state) {
        record.NewDur(dur);
        dur = nextDur(dur);
    }
}
BENCHMARK(BM_NewDurDistributionOn);

void BM_NewDurUndistributed(benchmark::State &state)
{
    static bench::UndistributedRecord record;
    t_HiResTime dur = 1;
    for (auto _ : state) {
        bench::PeerNewDur(record, dur);
        dur = nextDur(dur);
    }
}
BENCHMARK(BM_NewDurUndistributed);

// Durations whose bucket changes at random (one of 8 powers of two), the
// worst case for the prediction of the bucket.
struct RandomDurations {
    unsigned int state = 1;
    t_HiResTime next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<t_HiResTime>(1000) << ((state >> 28) & 7);
    }
};

void BM_NewDurRandomBucketOff(benchmark::State &state)
{
    static ContextTimerMax record("bench.randomBucketOff");
    record.DisableDistribution();
    RandomDurations durations;
    for (auto _ : state)
        record.NewDur(durations.next());
}
BENCHMARK(BM_NewDurRandomBucketOff);

void BM_NewDurRandomBucketOn(benchmark::State &state)
{
    static ContextTimerMax record("bench.randomBucketOn");
    record.EnableDistribution();
    RandomDurations durations;
    for (auto _ : state)
        record.NewDur(durations.next());
}
BENCHMARK(BM_NewDurRandomBucketOn);

}  // namespace
