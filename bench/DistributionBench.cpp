// The cost of the distribution: a timed pass around an empty scope with it
// on, with it off, and on a peer record without one (PreviousNewDur.h),
// all in the same run; timed passes whose durations spread over 1, 2, 4 or
// 64 buckets, with it on and off; and NewDur alone in the same three ways,
// and with durations that change bucket at random.
#include <vector>

#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "PairedRatio.h"
#include "PreviousNewDur.h"

namespace {

ContextTimerMax &DistributionOffRecord()
{
    static ContextTimerMax record("bench.distributionOff");
    record.Enable();
    record.DisableDistribution();
    return record;
}

struct TimedPassStep {
    ContextTimerMax &record;
    void operator()()
    {
        ContextTimer timer(record);
        benchmark::ClobberMemory();
    }
};

void BM_PassDistributionOff(benchmark::State &state)
{
    TimedPassStep step{DistributionOffRecord()};
    for (auto _ : state)
        step();
}
BENCHMARK(BM_PassDistributionOff);

ContextTimerMax &DistributionOnRecord()
{
    static ContextTimerMax record("bench.distributionOn");
    record.Enable();
    record.EnableDistribution();
    return record;
}

void BM_PassDistributionOn(benchmark::State &state)
{
    TimedPassStep step{DistributionOnRecord()};
    for (auto _ : state)
        step();
}
BENCHMARK(BM_PassDistributionOn);

// The two, paired (PairedRatio.h).
void BM_PairedPassDistributionOnOff(benchmark::State &state)
{
    bench::PairedRatio(state, TimedPassStep{DistributionOnRecord()}, TimedPassStep{DistributionOffRecord()});
}
BENCHMARK(BM_PairedPassDistributionOnOff)->Iterations(1);

struct UndistributedPassStep {
    bench::UndistributedRecord &record;
    void operator()()
    {
        bench::UndistributedTimer timer(record);
        benchmark::ClobberMemory();
    }
};

bench::UndistributedRecord &UndistributedRecord()
{
    static bench::UndistributedRecord record;
    return record;
}

void BM_PassUndistributed(benchmark::State &state)
{
    UndistributedPassStep step{UndistributedRecord()};
    for (auto _ : state)
        step();
}
BENCHMARK(BM_PassUndistributed);

// The two, paired (PairedRatio.h).
void BM_PairedPassDistributionOff(benchmark::State &state)
{
    bench::PairedRatio(state, TimedPassStep{DistributionOffRecord()}, UndistributedPassStep{UndistributedRecord()});
}
BENCHMARK(BM_PairedPassDistributionOff)->Iterations(1);

// Timed passes whose durations fall at random into one of SPREAD buckets
// (a power of two): the ticks of the pass plus the middle of one of SPREAD
// buckets from 8,192 ticks up, picked by a generator too long for the
// branch predictor to learn.  The steps are those of a ContextTimer, so the
// duration comes from the second clock reading.
void SpreadPasses(benchmark::State &state, ContextTimerMax &record)
{
    const unsigned int mask = static_cast<unsigned int>(state.range(0)) - 1;
    std::vector<t_HiResTime> middles;
    for (unsigned int i = 0, first = DurationDistribution::BucketOf(8192); i <= mask; ++i)
        middles.push_back((DurationDistribution::BucketLowerTicks(first + i) +
                           DurationDistribution::BucketUpperTicks(first + i)) / 2);
    record.Enable();
    unsigned int random = 1;
    for (auto _ : state) {
        random = random * 1103515245u + 12345u;
        const t_HiResTime offset = middles[(random >> 16) & mask];
        t_HiResTime start = -1;
        if (record.IsEnabled())
            start = ContextTimerMax::GetCurTime();
        benchmark::ClobberMemory();
        if (record.IsEnabled() && start != -1)
            record.NewDur(ContextTimerMax::GetCurTime() - start + offset);
    }
}

void BM_PassSpreadOff(benchmark::State &state)
{
    static ContextTimerMax record("bench.spreadOff");
    record.DisableDistribution();
    SpreadPasses(state, record);
}
BENCHMARK(BM_PassSpreadOff)->Arg(1)->Arg(2)->Arg(4)->Arg(64);

void BM_PassSpreadOn(benchmark::State &state)
{
    static ContextTimerMax record("bench.spreadOn");
    record.EnableDistribution();
    SpreadPasses(state, record);
}
BENCHMARK(BM_PassSpreadOn)->Arg(1)->Arg(2)->Arg(4)->Arg(64);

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
