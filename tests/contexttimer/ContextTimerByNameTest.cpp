// Reading and steering records by name: what device support and other code
// that keeps no pointer to a record relies on.
#include <gtest/gtest.h>

#include "ContextTimerMax.h"

#include <memory>

namespace {

TEST(ContextTimerByName, CopiesTheFirstRecordOfTheNameAndNothingOnceItIsGone)
{
    ContextTimerStats stats{};
    EXPECT_FALSE(ContextTimerMax::GetStatsByName("byName.first", stats));

    auto first = std::make_unique<ContextTimerMax>("byName.first");
    ContextTimerMax second("byName.first");
    ContextTimerMax other("byName.other");
    first->NewDur(7);
    first->NewDur(-2);
    second.NewDur(100);
    other.NewDur(1000);
    first->Disable();

    const t_HiResTime before = ContextTimerMax::GetCurTime();
    ASSERT_TRUE(ContextTimerMax::GetStatsByName("byName.first", stats));
    EXPECT_EQ(stats.count, 2u);
    EXPECT_EQ(stats.cumDur, 5);
    EXPECT_EQ(stats.maxDur, 7);
    EXPECT_EQ(stats.minDur, -2);
    EXPECT_FALSE(stats.enabled);
    EXPECT_GT(stats.rateStartTime, 0);
    EXPECT_GE(stats.takenAt, before);
    EXPECT_GE(stats.takenAt, stats.rateStartTime);

    // Exact names only.
    EXPECT_FALSE(ContextTimerMax::GetStatsByName("byName.First", stats));
    EXPECT_FALSE(ContextTimerMax::GetStatsByName("byName.first ", stats));

    // The next of that name takes over when the first is destroyed.
    first.reset();
    ASSERT_TRUE(ContextTimerMax::GetStatsByName("byName.first", stats));
    EXPECT_EQ(stats.count, 1u);
    EXPECT_EQ(stats.cumDur, 100);
    EXPECT_TRUE(stats.enabled);
}

TEST(ContextTimerByName, EnableAndResetActOnEveryRecordOfTheNameOnly)
{
    ContextTimerMax a("byName.steer");
    ContextTimerMax b("byName.steer");
    ContextTimerMax other("byName.steerOther");
    for (ContextTimerMax *rec : {&a, &b, &other})
        rec->NewDur(3);

    EXPECT_EQ(ContextTimerMax::SetEnabledByName("byName.steer", false), 2u);
    EXPECT_FALSE(a.IsEnabled());
    EXPECT_FALSE(b.IsEnabled());
    EXPECT_TRUE(other.IsEnabled());
    EXPECT_EQ(ContextTimerMax::SetEnabledByName("byName.steer", true), 2u);
    EXPECT_TRUE(a.IsEnabled());

    EXPECT_EQ(ContextTimerMax::ResetByName("byName.steer"), 2u);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(other.GetCount(), 1u);

    EXPECT_EQ(ContextTimerMax::ResetByName("byName.none"), 0u);
    EXPECT_EQ(ContextTimerMax::SetEnabledByName("byName.none", false), 0u);
}

}  // namespace
