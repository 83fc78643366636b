// One reading of a timer, as the device support's records show it: every
// figure from the one reading, the period between two readings, resets and
// timers that come and go.
#include <gtest/gtest.h>

#include <registryFunction.h>

#include "ContextTimerMax.h"
#include "TimerSnapshot.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using tickwise::device::Item;
using tickwise::device::TimerSnapshot;
using tickwise::device::itemValue;
using tickwise::device::takeSnapshot;

const double ticksPerSecond = 1e9;

double valueOf(const TimerSnapshot &snapshot, Item item)
{
    double value = std::nan("");
    EXPECT_TRUE(itemValue(snapshot, item, ticksPerSecond, value)) << static_cast<int>(item);
    return value;
}

TEST(TimerSnapshot, EveryFigureComesFromTheOneReading)
{
    ContextTimerMax timer("snapshot.figures");
    for (t_HiResTime ticks : {1000, 3000, 3000, 250})
        timer.NewDur(ticks);
    TimerSnapshot snapshot;
    takeSnapshot("snapshot.figures", snapshot);
    // Durations fed after the reading change nothing of it.
    timer.NewDur(1000000);
    ASSERT_TRUE(snapshot.exists);
    EXPECT_EQ(snapshot.sequence, 1u);
    EXPECT_EQ(valueOf(snapshot, Item::Count), 4);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Cum), 7250e-9);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Max), 3000e-9);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Min), 250e-9);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Avg), valueOf(snapshot, Item::Cum) / valueOf(snapshot, Item::Count));
    EXPECT_EQ(valueOf(snapshot, Item::PeriodCount), 4);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::PeriodAvg), valueOf(snapshot, Item::Avg));
    const double seconds = (snapshot.stats.takenAt - snapshot.stats.rateStartTime) / ticksPerSecond;
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Rate), 4 / seconds);
    EXPECT_EQ(valueOf(snapshot, Item::Exists), 1);
    EXPECT_EQ(valueOf(snapshot, Item::Enabled), 1);
    EXPECT_EQ(valueOf(snapshot, Item::DistributionOn), 0);
    double value = 0;
    EXPECT_FALSE(itemValue(snapshot, Item::P50, ticksPerSecond, value)) << "the distribution is off";
}

TEST(TimerSnapshot, FlagsAndPercentilesFollowTheTimer)
{
    ContextTimerMax timer("snapshot.flags");
    timer.EnableDistribution();
    timer.Disable();
    for (int i = 0; i < 100; ++i)
        timer.NewDur(i < 90 ? 1000 : 1000000);
    TimerSnapshot snapshot;
    takeSnapshot("snapshot.flags", snapshot);
    EXPECT_EQ(valueOf(snapshot, Item::Enabled), 0);
    EXPECT_EQ(valueOf(snapshot, Item::DistributionOn), 1);
    EXPECT_EQ(snapshot.distribution.TotalCount(), 100u);
    // The distribution converts with the clock's own rate.
    EXPECT_NEAR(valueOf(snapshot, Item::P50), HiResTicksToSeconds(1000), 0.25 * HiResTicksToSeconds(1000));
    EXPECT_NEAR(valueOf(snapshot, Item::P99), HiResTicksToSeconds(1000000), 0.25 * HiResTicksToSeconds(1000000));
}

TEST(TimerSnapshot, ATimerThatIsNotThereHasOnlyItsAbsence)
{
    TimerSnapshot snapshot;
    takeSnapshot("snapshot.absent", snapshot);
    EXPECT_EQ(valueOf(snapshot, Item::Exists), 0);
    EXPECT_EQ(valueOf(snapshot, Item::Snapshot), 1);
    for (Item item : {Item::Count, Item::Cum, Item::Max, Item::Min, Item::Avg, Item::Rate, Item::PeriodCount,
                      Item::PeriodAvg, Item::P50, Item::P999, Item::Enabled, Item::DistributionOn}) {
        double value = -1;
        EXPECT_FALSE(itemValue(snapshot, item, ticksPerSecond, value)) << static_cast<int>(item);
        EXPECT_EQ(value, -1) << static_cast<int>(item);
    }
}

// The period items count from the previous reading; a reset, or a timer
// that appears, starts the period afresh, and a reading can tell a reset
// from a quiet period by its epoch.
TEST(TimerSnapshot, PeriodsResetsAndTimersThatComeAndGo)
{
    auto timer = std::make_unique<ContextTimerMax>("snapshot.period");
    TimerSnapshot snapshot;
    struct Step {
        const char *what;
        int feeds;
        t_HiResTime ticks;
        bool reset;
        unsigned long long periodCount;
        double periodAvg;
        bool newEpoch;
    };
    const Step steps[] = {
        {"first reading", 4, 1000, false, 4, 1000e-9, true},
        {"more durations", 6, 3000, false, 6, 3000e-9, false},
        {"nothing new", 0, 0, false, 0, 0, false},
        // More durations after the reset than the previous reading saw, so
        // that the count alone does not give the reset away.
        {"after a reset", 13, 700, true, 13, 700e-9, true},
        {"quiet after the reset", 0, 0, false, 0, 0, false},
    };
    for (const Step &step : steps) {
        if (step.reset)
            timer->Reset();
        for (int i = 0; i < step.feeds; ++i)
            timer->NewDur(step.ticks);
        const unsigned long epoch = snapshot.resetEpoch;
        takeSnapshot("snapshot.period", snapshot);
        EXPECT_EQ(valueOf(snapshot, Item::PeriodCount), step.periodCount) << step.what;
        EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::PeriodAvg), step.periodAvg) << step.what;
        EXPECT_EQ(snapshot.resetEpoch != epoch, step.newEpoch) << step.what;
    }
    timer.reset();
    takeSnapshot("snapshot.period", snapshot);
    EXPECT_FALSE(snapshot.exists);
    timer = std::make_unique<ContextTimerMax>("snapshot.period");
    timer->NewDur(50);
    const unsigned long epoch = snapshot.resetEpoch;
    takeSnapshot("snapshot.period", snapshot);
    EXPECT_EQ(valueOf(snapshot, Item::PeriodCount), 1) << "a timer that reappears starts afresh";
    EXPECT_NE(snapshot.resetEpoch, epoch);
}

// The sum wraps by design; the period subtracts it without overflow, so
// the average of a period across the wrap is exact.
TEST(TimerSnapshot, APeriodAcrossTheWrapOfTheSum)
{
    ContextTimerMax timer("snapshot.wrap");
    timer.NewDur(std::numeric_limits<t_HiResTime>::max() - 5);
    TimerSnapshot snapshot;
    takeSnapshot("snapshot.wrap", snapshot);
    timer.NewDur(10);
    timer.NewDur(20);
    takeSnapshot("snapshot.wrap", snapshot);
    EXPECT_LT(snapshot.stats.cumDur, 0) << "the sum wrapped";
    EXPECT_EQ(snapshot.periodCum, 30);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::PeriodAvg), 15e-9);
}

// The rate window is subtracted without overflow and a rate is never
// negative, whatever the ticks of the window.
TEST(TimerSnapshot, RatesOfOddWindows)
{
    struct Case {
        t_HiResTime rateStartTime;
        t_HiResTime takenAt;
        double rate;
    };
    const Case cases[] = {
        {0, 1000, 0.0},  // the window has not begun
        {1000, 1000, 0.0},
        {1000, 2000, 10 / 1e-6},
        {std::numeric_limits<t_HiResTime>::max() - 500, std::numeric_limits<t_HiResTime>::min() + 499,
         10 / 1e-6},  // the tick count wrapped in between
        {2000, 1000, 0.0},  // taken before the window began
    };
    for (const Case &c : cases) {
        TimerSnapshot snapshot;
        snapshot.sequence = 1;
        snapshot.exists = true;
        snapshot.stats.count = 10;
        snapshot.stats.rateStartTime = c.rateStartTime;
        snapshot.stats.takenAt = c.takenAt;
        EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Rate), c.rate) << c.rateStartTime << " to " << c.takenAt;
    }
}



// The item cpu of a thread timer: what record timing gives through Base's
// function registry, as a share of one core between two readings (since
// the threads started at the first), never below 0; 0 for a timer of no
// thread, or when no thread bears the name.
double fakeCpuSeconds = 0.0;
int fakeThreads = 1;
int fakeThreadCpu(const char *threadName, double *cpuSeconds, double *sinceStartPercent)
{
    if (std::string(threadName) != "worker")
        return 0;
    *cpuSeconds = fakeCpuSeconds;
    *sinceStartPercent = 12.5;
    return fakeThreads;
}

TEST(TimerSnapshot, CpuOfAThreadTimerComesFromRecordTiming)
{
    ASSERT_NE(0, registryFunctionAdd(tickwise::device::threadCpuFunction,
                                     reinterpret_cast<REGISTRYFUNCTION>(&fakeThreadCpu)));
    ContextTimerMax thread("thread worker"), other("thread idle"), code("worker");
    for (ContextTimerMax *timer : {&thread, &other, &code})
        timer->NewDur(1000);
    TimerSnapshot snapshot, idle, plain;
    fakeCpuSeconds = 2.0;
    takeSnapshot("thread worker", snapshot);
    EXPECT_DOUBLE_EQ(valueOf(snapshot, Item::Cpu), 12.5) << "since the threads started";
    fakeCpuSeconds = 2.5;
    takeSnapshot("thread worker", snapshot);
    const double seconds = static_cast<double>(snapshot.cpuWindow) / ticksPerSecond;
    ASSERT_GT(seconds, 0.0);
    EXPECT_NEAR(valueOf(snapshot, Item::Cpu), 100.0 * 0.5 / seconds, 1e-9 * (100.0 * 0.5 / seconds));
    fakeCpuSeconds = 1.0;  // a thread of the name ended, taking its time with it
    takeSnapshot("thread worker", snapshot);
    EXPECT_EQ(valueOf(snapshot, Item::Cpu), 0.0);
    for (const auto &c : {std::make_pair("thread idle", &idle), std::make_pair("worker", &plain)}) {
        takeSnapshot(c.first, *c.second);
        EXPECT_FALSE(c.second->cpuKnown) << c.first;
        EXPECT_EQ(valueOf(*c.second, Item::Cpu), 0.0) << c.first;
    }
    fakeThreads = 0;
    takeSnapshot("thread worker", snapshot);
    EXPECT_FALSE(snapshot.cpuKnown) << "no thread bears the name any more";
    EXPECT_EQ(valueOf(snapshot, Item::Cpu), 0.0);
}

}  // namespace
