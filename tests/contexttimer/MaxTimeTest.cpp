// The moment of a record's maximum: which pass sets it, what clears it, and
// its conversion to the wall clock.  Seconds come from FakeConversion.
#include <gtest/gtest.h>

#include "ContextTimerMax.h"
#include "FakeConversion.h"

#include <epicsTime.h>

#include <string>
#include <vector>

namespace {

t_HiResTime maxTimeOf(const std::string &name)
{
    ContextTimerStats stats;
    EXPECT_TRUE(ContextTimerMax::GetStatsByName(name, stats));
    return stats.maxTime;
}

struct Step {
    t_HiResTime dur;
    bool setsTheMaximum;
};

TEST(MaxTime, TakenByThePassThatSetsTheMaximumOnly)
{
    // Zero and negative durations set no maximum, and the second 5 only equals the current one, so
    // a pass must be strictly longer to move the time.
    const std::vector<Step> steps = {
        {0, false}, {-4, false}, {5, true}, {3, false}, {5, false}, {7, true}, {-9, false}, {6, false},
    };
    ContextTimerMax rec("maxTime.steps");
    epicsTime when;
    t_HiResTime expected = 0;
    for (const Step &step : steps) {
        // The clock is read on both sides of NewDur, so the tick stored for a new maximum must lie
        // between the two.
        const t_HiResTime before = ContextTimerMax::GetCurTime();
        rec.NewDur(step.dur);
        const t_HiResTime after = ContextTimerMax::GetCurTime();
        const t_HiResTime maxTime = maxTimeOf("maxTime.steps");
        if (step.setsTheMaximum) {
            EXPECT_LE(before, maxTime) << step.dur;
            EXPECT_GE(after, maxTime) << step.dur;
            expected = maxTime;
        }
        // After a pass that sets nothing, expected still holds the last setter's tick: 3 and the
        // second 5 must leave the first 5's.
        EXPECT_EQ(expected, maxTime) << step.dur;
        EXPECT_EQ(expected != 0, rec.GetMaxTime(when)) << step.dur;
    }
    rec.Reset();
    EXPECT_EQ(0, maxTimeOf("maxTime.steps"));
    EXPECT_FALSE(rec.GetMaxTime(when));
    // 1 is below the earlier maximum of 7, so it counts only if Reset cleared the maximum together
    // with its time.
    rec.NewDur(1);
    EXPECT_NE(0, maxTimeOf("maxTime.steps"));
    EXPECT_TRUE(rec.GetMaxTime(when));
    ContextTimerMax::ResetAllContextTimers();
    EXPECT_FALSE(rec.GetMaxTime(when));
}

TEST(MaxTime, IsTheWallClockTimeThatLongAgo)
{
    // Whatever the ticks since the maximum, they convert to 2 s.
    fakeConversion::setRule([](t_HiResTime) { return 2.0; });
    ContextTimerMax rec("maxTime.wall");
    rec.NewDur(10);
    epicsTime when;
    ASSERT_TRUE(rec.GetMaxTime(when));
    const epicsTime expected = epicsTime::getCurrent();
    const double behind = expected - when;
    EXPECT_NEAR(2.0, behind, 0.1);
    // Tick 0 means no maximum, so it is refused although the rule would turn it into 2 s.
    EXPECT_FALSE(ContextTimerMax::TickToEpicsTime(0, when));
}

}  // namespace
