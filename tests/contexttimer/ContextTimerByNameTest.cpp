// Reading and steering records by name: what device support and other code
// that keeps no pointer to a record relies on.
#include <gtest/gtest.h>

#include "ContextTimerMax.h"
#include "OutputCapture.h"
#include "ReportLines.h"

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// The statistics and the distribution together, from the first record of
// the name, as the two separate copies give them.
TEST(ContextTimerByName, StatsAndDistributionInOneVisit)
{
    ContextTimerStats stats{};
    DurationDistribution distribution;
    bool copied = true;
    EXPECT_FALSE(ContextTimerMax::GetStatsAndDistributionByName("byName.both", stats, distribution, copied));
    EXPECT_FALSE(copied);

    ContextTimerMax first("byName.both");
    ContextTimerMax second("byName.both");
    first.NewDur(10);
    second.EnableDistribution();
    second.NewDur(1000);
    ASSERT_TRUE(ContextTimerMax::GetStatsAndDistributionByName("byName.both", stats, distribution, copied));
    EXPECT_EQ(stats.count, 1u);
    EXPECT_EQ(stats.cumDur, 10);
    EXPECT_FALSE(copied) << "the first record's distribution is off";

    first.EnableDistribution();
    first.NewDur(30);
    first.NewDur(30);
    ASSERT_TRUE(ContextTimerMax::GetStatsAndDistributionByName("byName.both", stats, distribution, copied));
    EXPECT_TRUE(copied);
    EXPECT_EQ(stats.count, 3u);
    EXPECT_EQ(stats.cumDur, 70);
    EXPECT_EQ(distribution.TotalCount(), 2u);
    EXPECT_EQ(distribution.Count(DurationDistribution::BucketOf(30)), 2u);
    EXPECT_EQ(distribution.MaxTicks(), 30);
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

// Records of few names (so that many share one) and of many (so that the
// name index grows), constructed and destroyed in a random order: after
// every step the registry agrees with a plain list of the live records, in
// construction order, for the reports and for every by-name operation; so
// does a reading through a lookup remembered from the previous step (one
// per name, and one that every name takes in turn), whose record may be
// gone, no longer the first, or another name's at the same address.
TEST(ContextTimerByName, AgreesWithAPlainListThroughRandomConstructionAndDestruction)
{
    struct Live {
        std::unique_ptr<ContextTimerMax> rec;
        std::string name;
        unsigned int count;
    };
    std::list<Live> live;  // construction order
    std::mt19937 random(2026);
    auto someName = [&random] {
        const unsigned int pick = random() % 4;
        return pick == 0 ? "shared" : pick == 1 ? "other" : "n" + std::to_string(random() % 500);
    };
    const char *const names[] = {"shared", "other", "n7", "none"};
    ContextTimerLookup perName[4], takenInTurn;
    unsigned int serial = 0;
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || random() % 5 < 3) {
            const std::string name = someName();
            live.push_back(Live{std::make_unique<ContextTimerMax>(name.c_str()), name, 0});
            // Counts 1, 2, 3, ... tell the records apart.
            live.back().count = ++serial;
            for (unsigned int i = 0; i < serial; ++i)
                live.back().rec->NewDur(1);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            live.erase(it);
        }
        for (unsigned int n = 0; n < 4; ++n) {
            const std::string name = names[n];
            const auto first = std::find_if(live.begin(), live.end(),
                                            [&name](const Live &l) { return l.name == name; });
            for (ContextTimerLookup *lookup : {&perName[n], &takenInTurn}) {
                ContextTimerStats stats{};
                DurationDistribution distribution;
                bool copied = true;
                ASSERT_EQ(first != live.end(),
                          ContextTimerMax::GetStatsAndDistributionByName(name, stats, distribution, copied,
                                                                         *lookup))
                    << name << " at step " << step;
                if (first != live.end()) {
                    ASSERT_EQ(first->count, stats.count) << name << " at step " << step;
                }
                EXPECT_FALSE(copied);
            }
        }
        if (step % 100 != 99)
            continue;
        OutputCapture capture;
        ContextTimerMax::ShowAllContextTimers();
        capture.stop();
        std::vector<std::string> lines;  // without the clock's calibration lines
        for (const std::string &line : capture.out())
            if (line.rfind("CUM = ", 0) == 0)
                lines.push_back(line);
        ASSERT_EQ(live.size(), lines.size());
        auto line = lines.begin();
        for (const Live &l : live) {
            EXPECT_NE(std::string::npos,
                      line->find("Cnt = " + reportLines::count7(l.count) + ", Rate = "))
                << *line;
            ++line;
        }
        for (const char *name : {"shared", "other", "n7", "none"}) {
            const auto first = std::find_if(live.begin(), live.end(),
                                            [name](const Live &l) { return l.name == name; });
            ContextTimerStats stats{};
            ASSERT_EQ(first != live.end(), ContextTimerMax::GetStatsByName(name, stats)) << name;
            if (first != live.end()) {
                EXPECT_EQ(first->count, stats.count) << name;
            }
            const auto named = std::count_if(live.begin(), live.end(),
                                             [name](const Live &l) { return l.name == name; });
            EXPECT_EQ(static_cast<unsigned int>(named),
                      ContextTimerMax::SetEnabledByName(name, true))
                << name;
        }
    }
}

}  // namespace
