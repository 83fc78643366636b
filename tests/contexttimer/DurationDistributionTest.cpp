// The distribution of a record's durations: the bucket layout, percentile
// estimates against the exact percentiles of known data, switching it on
// and off, Reset, and counts under concurrent feeding.  Seconds come from
// FakeConversion (1 tick = 1 ns).
#include <gtest/gtest.h>

#include "ContextTimerMax.h"
#include "DurationDistribution.h"
#include "FakeConversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned int lastBucket = DurationDistribution::BucketCount - 1;

TEST(DurationDistribution, BucketsTileTheTicksWithinAQuarterOfTheirLowerBound)
{
    // Zero and every negative tick count belong to bucket 0. Its upper bound is 1 tick, so the
    // loop below starts at bucket 1 with a lower bound of 1.
    EXPECT_EQ(0u, DurationDistribution::BucketOf(0));
    EXPECT_EQ(0u, DurationDistribution::BucketOf(-1));
    EXPECT_EQ(0u, DurationDistribution::BucketOf(std::numeric_limits<t_HiResTime>::min()));
    EXPECT_EQ(lastBucket, DurationDistribution::BucketOf(std::numeric_limits<t_HiResTime>::max()));
    EXPECT_EQ(1, DurationDistribution::BucketUpperTicks(0));
    EXPECT_EQ(std::numeric_limits<t_HiResTime>::max(), DurationDistribution::BucketUpperTicks(lastBucket));

    for (unsigned int i = 1; i < DurationDistribution::BucketCount; ++i) {
        const t_HiResTime lower = DurationDistribution::BucketLowerTicks(i);
        const t_HiResTime upper = DurationDistribution::BucketUpperTicks(i);
        SCOPED_TRACE("bucket " + std::to_string(i));
        // Each bucket must start where the one before it ends, so there is neither a gap nor an
        // overlap between neighbours.
        EXPECT_EQ(DurationDistribution::BucketUpperTicks(i - 1), lower);
        ASSERT_LT(lower, upper);
        // The division is in whole ticks. A bucket starting at 3 gets 3 / 4 = 0 and must be
        // exactly 1 tick wide, and one starting at 8 may be at most 2 wide. It follows that
        // buckets 1 to 7 each hold the single tick count equal to their index.
        EXPECT_TRUE(upper - lower == 1 || upper - lower <= lower / 4);
        EXPECT_EQ(i, DurationDistribution::BucketOf(lower));
        // A bucket includes its lower bound and excludes its upper one. The last bucket is the
        // exception: its upper bound is the largest t_HiResTime, and that value belongs to it, as
        // checked above.
        EXPECT_EQ(i, DurationDistribution::BucketOf(upper - 1));
    }
}

TEST(DurationDistribution, AnIndexOutsideTheDistributionHasAnEmptyRangeAndNoCount)
{
    ContextTimerMax record("outsideIndex");
    record.EnableDistribution();
    // This puts a count of 1 into the last bucket, so an index past the end that was clamped to
    // the last bucket would show up as 1 instead of 0.
    record.NewDur(std::numeric_limits<t_HiResTime>::max());
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    for (unsigned int index : {DurationDistribution::BucketCount + 0u, 255u, 256u, 300u,
                               std::numeric_limits<unsigned int>::max()}) {
        SCOPED_TRACE("index " + std::to_string(index));
        EXPECT_EQ(0, DurationDistribution::BucketLowerTicks(index));
        EXPECT_EQ(0, DurationDistribution::BucketUpperTicks(index));
        EXPECT_EQ(0.0, DurationDistribution::LowerSeconds(index));
        EXPECT_EQ(0.0, DurationDistribution::UpperSeconds(index));
        EXPECT_EQ(0u, distribution.Count(index));
    }
}

// Durations at the top of the ticks: the last bucket ends at the largest
// t_HiResTime, which no double holds.
struct TopDurations {
    // Becomes part of both the record's name and the test's name, so it must be unique in the
    // table and have only letters, digits and underscores, as GoogleTest requires.
    const char *label;
    std::vector<t_HiResTime> durations;
};

class TopBucket : public testing::TestWithParam<TopDurations> {};

TEST_P(TopBucket, EstimatesStayInTheBucketAndBetweenTheRecordsExtremes)
{
    const std::vector<t_HiResTime> &durations = GetParam().durations;
    const std::string name = std::string("topBucket.") + GetParam().label;
    ContextTimerMax record(name.c_str());
    record.EnableDistribution();
    for (t_HiResTime d : durations)
        record.NewDur(d);
    DurationDistribution distribution;
    ASSERT_TRUE(ContextTimerMax::GetDistributionByName(name, distribution));
    // Dividing by 1e9 in double mirrors the default rule of FakeConversion, so the extremes round
    // the same way as the record's own converted values. The list of durations must not be empty,
    // because the iterators are dereferenced.
    const double shortest = *std::min_element(durations.begin(), durations.end()) / 1e9;
    const double longest = *std::max_element(durations.begin(), durations.end()) / 1e9;
    // With two durations, 1e-9 and 0.5 select rank 1, while 0.9 and above select rank 2. Every
    // duration of the table lies in the last bucket, so the expected bounds are the same for each
    // q.
    for (double q : {1e-9, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        SCOPED_TRACE("q = " + std::to_string(q));
        DurationPercentile p;
        ASSERT_TRUE(distribution.Percentile(q, p));
        EXPECT_EQ(DurationDistribution::LowerSeconds(lastBucket), p.lowerSeconds);
        EXPECT_EQ(DurationDistribution::UpperSeconds(lastBucket), p.upperSeconds);
        // The bucket's bounds alone would allow an estimate beyond what was measured. These two
        // checks also hold it between the shortest and the longest duration fed.
        EXPECT_LE(shortest, p.seconds);
        EXPECT_LE(p.seconds, longest);
    }
}

const t_HiResTime largestTicks = std::numeric_limits<t_HiResTime>::max();

// Doubles just below 2^63 lie 1024 apart, so a 64-bit tick count within 511 of the largest rounds
// up to 2^63, one more than the type can hold. The table has counts that round this way, alone and
// together, and a last case spread from the bucket's lower bound to its end, where the doubles
// differ.
INSTANTIATE_TEST_SUITE_P(
    Table, TopBucket,
    testing::Values(TopDurations{"largest", {largestTicks}},
                    TopDurations{"largestTwice", {largestTicks, largestTicks}},
                    TopDurations{"within1", {largestTicks - 1}},
                    TopDurations{"within300", {largestTicks - 300, largestTicks - 300}},
                    TopDurations{"within511AndLargest", {largestTicks - 511, largestTicks}},
                    TopDurations{"spreadOverTheBucket",
                                 {DurationDistribution::BucketLowerTicks(lastBucket),
                                  DurationDistribution::BucketLowerTicks(lastBucket) + (largestTicks >> 4),
                                  largestTicks - 4096, largestTicks}}),
    [](const testing::TestParamInfo<TopDurations> &info) { return std::string(info.param.label); });

// The exact percentile of sorted durations, by the estimate's own rule:
// the duration of rank ceil(q * n).
t_HiResTime exactPercentile(const std::vector<t_HiResTime> &sorted, double q)
{
    // For 1000 durations and q = 0.9 the rank is 900, so the result is sorted[899].
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    // A rank of 0, which q = 0 would give, is raised to 1, since subtracting 1 from an unsigned 0
    // would wrap to a huge index. The vector must be sorted and not empty, and q must not exceed
    // 1.
    return sorted[std::max<size_t>(rank, 1) - 1];
}

struct KnownDurations {
    const char *label;
    // A function rather than a vector, so the durations are built when the test runs and not while
    // the table is registered.
    std::function<std::vector<t_HiResTime>()> make;
};

// The multiples of 7 from 7 to 140000, so the exact value can be worked out by hand: q = 0.5 has
// rank 10000 and the duration 70000.
std::vector<t_HiResTime> uniform()
{
    std::vector<t_HiResTime> durations;
    for (t_HiResTime d = 1; d <= 20000; ++d)
        durations.push_back(d * 7);
    return durations;
}

// The 9000 short durations run from 1200 to 1249 and the 1000 long ones from 800000 to 812987.
// Rank 9000, for q = 0.9, is the last short one, 1249, so an estimate one rank too high would land
// in the far mode.
std::vector<t_HiResTime> twoModes()
{
    std::vector<t_HiResTime> durations(9000, 1200);
    for (int i = 0; i < 9000; ++i)
        durations[i] += i % 50;
    for (int i = 0; i < 1000; ++i)
        durations.push_back(800000 + 13 * i);
    return durations;
}

std::vector<t_HiResTime> longTail()
{
    // Mostly short, every tenth ten times longer, every hundredth a hundred
    // times, every thousandth a thousand times.
    std::vector<t_HiResTime> durations;
    for (int i = 1; i <= 10000; ++i) {
        t_HiResTime d = 2000 + i % 97;
        // The largest divisor is tested first, because a multiple of 1000 is also one of 100 and
        // of 10. This leaves 9000 short durations, 900 tenfold, 90 hundredfold and 10
        // thousandfold, so q = 0.9, 0.99 and 0.999 each pick the last duration before a jump.
        if (i % 1000 == 0)
            d *= 1000;
        else if (i % 100 == 0)
            d *= 100;
        else if (i % 10 == 0)
            d *= 10;
        durations.push_back(d);
    }
    return durations;
}

std::vector<t_HiResTime> allEqual() { return std::vector<t_HiResTime>(5000, 123456); }

// Sorted, ranks 1 to 200 are -40, ranks 201 to 500 are 0 and the rest are 3. So q = 0.1 selects a
// negative duration, and q = 0.5 selects rank 500, the last one in bucket 0.
std::vector<t_HiResTime> zeroAndNegative()
{
    std::vector<t_HiResTime> durations(300, 0);
    durations.insert(durations.end(), 200, -40);
    durations.insert(durations.end(), 500, 3);
    return durations;
}

std::vector<t_HiResTime> allNegative() { return std::vector<t_HiResTime>(10, -5); }

class KnownPercentiles : public testing::TestWithParam<KnownDurations> {};

TEST_P(KnownPercentiles, EstimateAndExactValueLieInTheBucketOfTheirRank)
{
    std::vector<t_HiResTime> durations = GetParam().make();
    ContextTimerMax record("knownPercentiles");
    record.EnableDistribution();
    // The step 7919 is prime and divides none of the sizes used here, so the index visits each
    // element exactly once. With 10 elements the order is 0, 9, 8 and so on. A size that is a
    // multiple of 7919 would feed the first element over and over.
    for (size_t i = 0; i < durations.size(); ++i)
        record.NewDur(durations[(i * 7919) % durations.size()]);  // not in sorted order
    // Sorted only after feeding: exactPercentile needs ascending order, and back() below is then
    // the longest duration.
    std::sort(durations.begin(), durations.end());

    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    ASSERT_EQ(durations.size(), distribution.TotalCount());
    // MaxTicks does not go below 0: for allNegative the longest duration is -5, yet 0 is expected.
    EXPECT_EQ(std::max<t_HiResTime>(durations.back(), 0), distribution.MaxTicks());

    for (double q : {0.001, 0.1, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        SCOPED_TRACE("q = " + std::to_string(q));
        const double exact = exactPercentile(durations, q) / 1e9;
        DurationPercentile p;
        ASSERT_TRUE(distribution.Percentile(q, p));
        // This holds for negative durations too. With an exact value of -40 ticks, the lower bound
        // reported for bucket 0 has to be -4e-8 seconds or less.
        EXPECT_LE(p.lowerSeconds, exact);
        EXPECT_LE(exact, p.upperSeconds);
        EXPECT_LE(p.lowerSeconds, p.seconds);
        EXPECT_LE(p.seconds, p.upperSeconds);
        // The estimate and the exact value share a bucket no wider than a quarter of its lower
        // bound, apart from the buckets of a single tick, so they differ by at most a quarter of
        // the exact value. For 2096 ticks that is 524. A relative limit means nothing at or below
        // zero, where only the sign is checked.
        if (exact > 0.0)
            EXPECT_LE(std::fabs(p.seconds - exact), 0.25 * exact);
        else
            EXPECT_LE(p.seconds, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KnownPercentiles,
                         testing::Values(KnownDurations{"uniform", uniform},
                                         KnownDurations{"twoModes", twoModes},
                                         KnownDurations{"longTail", longTail},
                                         KnownDurations{"allEqual", allEqual},
                                         KnownDurations{"zeroAndNegative", zeroAndNegative},
                                         KnownDurations{"allNegative", allNegative}),
                         [](const testing::TestParamInfo<KnownDurations> &info) {
                             return std::string(info.param.label);
                         });

// Smooth data, as real durations are: a million lognormal durations.  An
// estimate that assumed a flat density in each bucket put every percentile
// of these above its exact value, by up to 7 %.
struct Lognormal {
    // The median is e to the mean of the logarithms, which is why the test passes its logarithm to
    // the generator.
    double medianTicks;
    // The standard deviation of the logarithms: at 1.0 about two thirds of the durations lie
    // within a factor of 2.7 of the median, at 0.25 within a factor of 1.3.
    double sigma;
};

class LognormalPercentiles : public testing::TestWithParam<Lognormal> {};

TEST_P(LognormalPercentiles, EstimatesWithinOneAndAHalfPercentOfTheExactValue)
{
    // The fixed seed repeats the same random bits on each run. How std::lognormal_distribution
    // turns them into values is left to the standard library, so the durations may differ between
    // platforms.
    std::mt19937_64 generator(20261224);
    std::lognormal_distribution<double> lognormal(std::log(GetParam().medianTicks), GetParam().sigma);
    std::vector<t_HiResTime> durations(1000000);
    ContextTimerMax record("lognormal");
    record.EnableDistribution();
    for (auto &d : durations) {
        d = std::llround(lognormal(generator));
        record.NewDur(d);
    }
    std::sort(durations.begin(), durations.end());
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    for (double q : {0.5, 0.9, 0.99, 0.999}) {
        const double exact = exactPercentile(durations, q) / 1e9;
        DurationPercentile p;
        ASSERT_TRUE(distribution.Percentile(q, p));
        // Much tighter than the bucket alone can give: at 1000 ticks the limit is 15 ticks, while
        // a bucket there may be up to 250 wide. It takes a good interpolation within the bucket to
        // pass.
        EXPECT_NEAR(exact, p.seconds, 0.015 * exact) << "q = " << q;
        EXPECT_LE(p.lowerSeconds, p.seconds);
        EXPECT_LE(p.seconds, p.upperSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LognormalPercentiles,
                         testing::Values(Lognormal{1000, 1.0}, Lognormal{1000, 0.25},
                                         Lognormal{1e6, 1.0}, Lognormal{1e6, 0.25}),
                         [](const testing::TestParamInfo<Lognormal> &info) {
                             // GoogleTest accepts no dot in a test name, so sigma is written in
                             // hundredths: 0.25 becomes "sigma25" and the first row is
                             // "median1000sigma100". Rows that agree after the truncation would
                             // clash.
                             return "median" + std::to_string(static_cast<long>(info.param.medianTicks)) +
                                    "sigma" + std::to_string(static_cast<int>(info.param.sigma * 100));
                         });

TEST(DurationDistribution, EstimatesThatTheDataPinDown)
{
    ContextTimerMax record("pinnedDown");
    record.EnableDistribution();
    for (int i = 0; i < 1000; ++i)
        record.NewDur(123456);
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    DurationPercentile p;
    ASSERT_TRUE(distribution.Percentile(0.5, p));
    // The record's minimum and maximum bound the estimate within the bucket.
    EXPECT_DOUBLE_EQ(123456e-9, p.seconds);
    // Only the estimate is narrowed by the extremes; the lower bound reported is still the
    // bucket's own.
    EXPECT_DOUBLE_EQ(DurationDistribution::LowerSeconds(DurationDistribution::BucketOf(123456)), p.lowerSeconds);

    // Two modes: p50 in the first, p99 in the second, far apart.
    ContextTimerMax bimodal("bimodal");
    bimodal.EnableDistribution();
    for (int i = 0; i < 900; ++i)
        bimodal.NewDur(1000);
    for (int i = 0; i < 100; ++i)
        bimodal.NewDur(1000000);
    ASSERT_TRUE(bimodal.GetDistribution(distribution));
    // 900 of 1000 durations are short, so q = 0.9 has rank 900, the last short one, and 0.901
    // already reaches the long ones. The bucket of 1000 ticks ends at 1250 at most, below 2e-6
    // seconds.
    ASSERT_TRUE(distribution.Percentile(0.9, p));
    EXPECT_LT(p.upperSeconds, 2e-6);
    ASSERT_TRUE(distribution.Percentile(0.901, p));
    // A bucket holding 1000000 ticks and at most a quarter wider than its lower bound must start
    // above 800000, that is 0.8e-3 seconds.
    EXPECT_GT(p.lowerSeconds, 0.8e-3);
    EXPECT_LE(p.seconds, 1e-3);
}

TEST(DurationDistribution, PercentileRefusesQOutsideTheUnitIntervalAndAnEmptyDistribution)
{
    ContextTimerMax record("refused");
    record.EnableDistribution();
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    // Recognisable values, to show further down that a refused call does not write to its result.
    DurationPercentile p = {1.0, 2.0, 3.0};
    EXPECT_FALSE(distribution.Percentile(0.5, p));  // no durations
    record.NewDur(100);
    // The distribution is a copy taken at the time of the call, so the new duration is seen only
    // after copying again.
    ASSERT_TRUE(record.GetDistribution(distribution));
    // Every comparison with NaN is false, so a check that only rejects q <= 0 or q > 1 would let
    // it through. It needs a case of its own.
    for (double q : {0.0, -0.5, 1.0000001, 2.0, std::nan("")})
        EXPECT_FALSE(distribution.Percentile(q, p)) << q;
    EXPECT_EQ(1.0, p.seconds);  // left unchanged
    // There is no smallest q: any value above 0 rounds up to rank 1.
    EXPECT_TRUE(distribution.Percentile(1e-12, p));
}

TEST(DurationDistribution, OffByDefaultOnAndOffKeepsCountsResetClears)
{
    ContextTimerMax record("switched");
    DurationDistribution distribution;
    EXPECT_FALSE(record.IsDistributionEnabled());
    record.NewDur(1000);
    EXPECT_FALSE(record.GetDistribution(distribution));

    record.EnableDistribution();
    record.EnableDistribution();  // a second switch-on changes nothing
    EXPECT_TRUE(record.IsDistributionEnabled());
    record.NewDur(1000);
    record.NewDur(0);
    record.DisableDistribution();
    record.NewDur(1000);  // not counted
    // While switched off the record refuses a copy, even though it still keeps the counts from
    // before.
    EXPECT_FALSE(record.GetDistribution(distribution));
    record.EnableDistribution();
    record.NewDur(5000);
    ASSERT_TRUE(record.GetDistribution(distribution));
    // The three are the 1000 and the 0 from the first period and the 5000 from the second. The two
    // durations fed while it was off are missing here but are part of the record's count of 5.
    EXPECT_EQ(3u, distribution.TotalCount());
    EXPECT_EQ(1u, distribution.Count(DurationDistribution::BucketOf(1000)));
    EXPECT_EQ(1u, distribution.Count(0));
    EXPECT_EQ(1u, distribution.Count(DurationDistribution::BucketOf(5000)));
    EXPECT_EQ(5u, record.GetCount());  // the record counts them all

    record.Reset();
    ASSERT_TRUE(record.GetDistribution(distribution));
    EXPECT_EQ(0u, distribution.TotalCount());
    EXPECT_TRUE(record.IsDistributionEnabled());  // Reset keeps it on
    record.NewDur(7);
    ASSERT_TRUE(record.GetDistribution(distribution));
    // Bucket 7 holds just the duration of 7 ticks, so the index can be written directly.
    EXPECT_EQ(1u, distribution.Count(7));
}

TEST(DurationDistribution, ByNameSwitchesEveryRecordAndCopiesTheFirst)
{
    ContextTimerMax first("sharedName"), second("sharedName"), other("otherName");
    DurationDistribution distribution;
    EXPECT_FALSE(ContextTimerMax::GetDistributionByName("sharedName", distribution));
    EXPECT_EQ(2u, ContextTimerMax::SetDistributionEnabledByName("sharedName", true));
    EXPECT_EQ(0u, ContextTimerMax::SetDistributionEnabledByName("noSuchName", true));
    EXPECT_TRUE(first.IsDistributionEnabled());
    EXPECT_TRUE(second.IsDistributionEnabled());
    EXPECT_FALSE(other.IsDistributionEnabled());
    // One duration against two: a copy of the second record would show a total of 2 and a sum of
    // both would show 3, so the total of 1 below identifies the first.
    first.NewDur(10);
    second.NewDur(20);
    second.NewDur(20);
    ASSERT_TRUE(ContextTimerMax::GetDistributionByName("sharedName", distribution));
    EXPECT_EQ(1u, distribution.TotalCount());
    EXPECT_EQ(1u, distribution.Count(DurationDistribution::BucketOf(10)));
    EXPECT_FALSE(ContextTimerMax::GetDistributionByName("noSuchName", distribution));
    EXPECT_EQ(2u, ContextTimerMax::SetDistributionEnabledByName("sharedName", false));
    EXPECT_FALSE(ContextTimerMax::GetDistributionByName("sharedName", distribution));
}

TEST(DurationDistribution, ConcurrentFeedingLosesNoCount)
{
    const int threads = 8;
    // Must be even, so that each thread feeds exactly half of its durations to either bucket and
    // the halves computed below are exact.
    const int perThread = 100000;
    ContextTimerMax record("concurrent");
    record.EnableDistribution();
    // Holds all threads back until they exist, so that they feed at the same time instead of one
    // finishing before the next has started.
    std::atomic<bool> go(false);
    std::vector<std::thread> feeders;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value, because the loop changes t while the threads are
        // already running.
        feeders.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // Half of the passes into one shared bucket, half into one of
            // the thread's own.
            for (int i = 0; i < perThread; ++i)
                record.NewDur(i % 2 ? 1000 : 100000 * (t + 1));
        });
    }
    // A reader copies while they feed.
    std::thread reader([&] {
        while (!go.load())
            std::this_thread::yield();
        DurationDistribution distribution;
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(ContextTimerMax::GetDistributionByName("concurrent", distribution));
    });
    go = true;
    for (auto &feeder : feeders)
        feeder.join();
    reader.join();

    // Copied after every feeder has been joined, so no NewDur is still under way and the totals
    // can be compared exactly.
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    EXPECT_EQ(static_cast<unsigned long long>(threads) * perThread, distribution.TotalCount());
    EXPECT_EQ(static_cast<unsigned int>(threads * perThread), record.GetCount());
    EXPECT_EQ(static_cast<unsigned long long>(threads) * perThread / 2,
              distribution.Count(DurationDistribution::BucketOf(1000)));
    std::vector<unsigned long long> expected(DurationDistribution::BucketCount, 0);
    expected[DurationDistribution::BucketOf(1000)] += threads * perThread / 2;
    // Added rather than assigned, because threads may share a bucket: 700000 and 800000 ticks are
    // closer together than a quarter, the width a bucket may have.
    for (int t = 0; t < threads; ++t)
        expected[DurationDistribution::BucketOf(100000 * (t + 1))] += perThread / 2;
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        EXPECT_EQ(expected[i], distribution.Count(i)) << "bucket " << i;
}

// More threads than the distribution has shards, so that some share one,
// in two rounds: the first while another thread resets and reads, the
// second after a quiet Reset, on fresh threads (fresh slots), into buckets
// the first round filled and new ones.  Every figure read afterwards (the
// count, the sum, each bucket, the table's row and its p99) counts each
// duration of the second round once.
TEST(DurationDistribution, EveryDurationCountedOnceByMoreThreadsThanShards)
{
    const int threads = 12;
    const int perThread = 20000;
    ContextTimerMax record("sharded");
    record.EnableDistribution();
    // Each call starts new threads and joins them before it returns, which also keeps the captured
    // reference to durationOf valid. All threads call the same durationOf at once, so it must not
    // change any shared state.
    auto feed = [&](std::function<t_HiResTime(int, int)> durationOf) {
        std::vector<std::thread> feeders;
        for (int t = 0; t < threads; ++t)
            feeders.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i)
                    record.NewDur(durationOf(t, i));
            });
        for (auto &feeder : feeders)
            feeder.join();
    };
    std::atomic<bool> stop(false);
    // Resets and reads meanwhile; a reading of both copies is of one
    // moment: its buckets hold what its count counts.  The feeders start
    // once it has read once: on a loaded machine it may not be scheduled
    // before they are done.
    std::atomic<unsigned long long> readings(0);
    // Not atomic: only the resetter writes it, and the test reads it after joining that thread.
    unsigned long long disagreeing = 0;
    std::thread resetter([&] {
        DurationDistribution distribution;
        while (!stop.load()) {
            record.Reset();
            record.GetDistribution(distribution);
            std::vector<ContextTimerRow> rows;
            ContextTimerMax::GetAllRows(rows);
            ContextTimerStats stats;
            bool copied = false;
            ContextTimerMax::GetStatsAndDistributionByName("sharded", stats, distribution, copied);
            ++readings;
            if (!copied || stats.count != distribution.TotalCount())
                ++disagreeing;
        }
    });
    while (readings.load() == 0)
        std::this_thread::yield();
    // The first round spreads durations from 1000 to 30003 ticks over the buckets, offset by 7
    // steps from thread to thread.
    feed([](int t, int i) { return static_cast<t_HiResTime>(1000 + 97 * ((t * 7 + i) % 300)); });
    // Set only after the feeders have been joined, so the resets go on during the whole round. The
    // join must come before the next Reset, which has to run with no other thread active for the
    // zeros below to hold.
    stop = true;
    resetter.join();
    EXPECT_LT(0u, readings.load());
    EXPECT_EQ(0u, disagreeing);

    record.Reset();
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    EXPECT_EQ(0u, distribution.TotalCount());
    EXPECT_EQ(0u, record.GetCount());
    EXPECT_EQ(0, record.GetDurCum());

    // Thread t: durations of three buckets, one shared by all threads, one
    // the first round also filled, and one of its own.
    const auto durationOf = [](int t, int i) -> t_HiResTime {
        // With 20000 passes, cases 0 and 1 get 6667 each and the last gets 6666. The duration 5000
        // alone is therefore fed 12 * 6667 = 80004 times.
        switch (i % 3) {
        case 0: return 5000;
        case 1: return 1000 + 97 * t;
        default: return 1000000 * (t + 1) + i;
        }
    };
    feed(durationOf);
    std::vector<unsigned long long> expected(DurationDistribution::BucketCount, 0);
    long long sum = 0;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) {
            // The expected counts come from replaying the same durations on one thread, so they
            // are right whichever durations happen to share a bucket.
            ++expected[DurationDistribution::BucketOf(durationOf(t, i))];
            sum += durationOf(t, i);
        }
    const unsigned long long total = static_cast<unsigned long long>(threads) * perThread;
    ASSERT_TRUE(record.GetDistribution(distribution));
    EXPECT_EQ(total, distribution.TotalCount());
    EXPECT_EQ(total, record.GetCount());
    EXPECT_EQ(sum, record.GetDurCum());
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        EXPECT_EQ(expected[i], distribution.Count(i)) << "bucket " << i;

    ContextTimerStats stats;
    ASSERT_TRUE(ContextTimerMax::GetStatsByName("sharded", stats));
    EXPECT_EQ(total, stats.count);
    EXPECT_EQ(sum, stats.cumDur);
    std::vector<ContextTimerRow> rows;
    ContextTimerMax::GetAllRows(rows);
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const ContextTimerRow &r) { return r.name == "sharded"; });
    // Has to stop the test on failure, since the lines below dereference the iterator.
    ASSERT_NE(rows.end(), row);
    EXPECT_EQ(total, row->stats.count);
    EXPECT_EQ(sum, row->stats.cumDur);
    DurationPercentile p99;
    ASSERT_TRUE(distribution.Percentile(0.99, p99));
    // Exact equality is meant: nothing feeds the record any more, so the row and the copy are
    // estimates from the same counts.
    EXPECT_EQ(p99.seconds, row->p99Seconds);
}

TEST(DurationDistribution, SwitchingAndResettingWhileThreadsFeedIsSafe)
{
    ContextTimerMax record("toggled");
    std::atomic<bool> stop(false);
    std::vector<std::thread> feeders;
    for (int t = 0; t < 4; ++t)
        feeders.emplace_back([&] {
            // Since 1000003 is prime, the sequence starting at 1 stays between 1 and 1000002 and
            // never gets stuck at 0, so the feeders move through many buckets.
            t_HiResTime d = 1;
            while (!stop.load()) {
                record.NewDur(d);
                d = (d * 3) % 1000003;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        record.EnableDistribution();
        if (i % 3 == 0)
            record.Reset();
        DurationDistribution distribution;
        // The result is ignored on purpose. What the copy holds depends on timing, so only the
        // state after the feeders are joined is checked.
        record.GetDistribution(distribution);
        record.DisableDistribution();
    }
    stop = true;
    for (auto &feeder : feeders)
        feeder.join();
    // Off now: no duration is counted any more.
    record.EnableDistribution();
    // Counts survive switching off and on, so those of the feeders must be cleared first.
    // Otherwise a total of 0 could not show that the 5 fed while it was off was left out.
    record.Reset();
    record.DisableDistribution();
    record.NewDur(5);
    record.EnableDistribution();
    DurationDistribution distribution;
    ASSERT_TRUE(record.GetDistribution(distribution));
    EXPECT_EQ(0u, distribution.TotalCount());
}

}  // namespace
