// The copy of the whole registry that the profile and the table share:
// its order, its rows, and a walk in slices while records come and go.
// Seconds come from FakeConversion (ticks / 1e9).
#include <gtest/gtest.h>

#include "ContextTimerMax.h"
#include "FakeConversion.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(AllRows, OrderedByCumulativeTimeTiesInConstructionOrder)
{
    struct Case {
        const char *name;
        std::vector<t_HiResTime> durations;
        bool distribution;
    };
    const std::vector<Case> cases = {
        {"rows.small", {10}, false},      {"rows.empty", {}, false},
        {"rows.tieFirst", {50, 50}, true}, {"rows.large", {1000}, false},
        {"rows.tieSecond", {100}, false},  {"rows.negative", {-5}, false},
    };
    std::vector<std::unique_ptr<ContextTimerMax>> records;
    for (const Case &c : cases) {
        records.emplace_back(new ContextTimerMax(c.name));
        if (c.distribution)
            records.back()->EnableDistribution();
        for (t_HiResTime d : c.durations)
            records.back()->NewDur(d);
    }
    std::vector<ContextTimerRow> rows;
    ASSERT_EQ(cases.size(), ContextTimerMax::GetAllRows(rows));
    std::vector<std::string> names;
    for (const ContextTimerRow &row : rows)
        names.push_back(row.name);
    EXPECT_EQ((std::vector<std::string>{"rows.large", "rows.tieFirst", "rows.tieSecond", "rows.small",
                                        "rows.empty", "rows.negative"}),
              names);
    EXPECT_EQ(2u, rows[1].stats.count);
    EXPECT_EQ(100, rows[1].stats.cumDur);
    EXPECT_EQ(0u, rows[4].stats.count);
    // p99 only where the distribution is on: 50 ticks, within its bucket.
    EXPECT_NEAR(50e-9, rows[1].p99Seconds, 50e-9 / 4);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(i != 1, std::isnan(rows[i].p99Seconds)) << rows[i].name;
}

// The counts of each distribution belong to its own row, past the blocks
// of 64 that the copy keeps them in.
TEST(AllRows, EachRowsP99FromItsOwnDistribution)
{
    std::vector<std::unique_ptr<ContextTimerMax>> records;
    for (int i = 0; i < 150; ++i) {
        records.emplace_back(new ContextTimerMax(("p99." + std::to_string(i)).c_str()));
        if (i % 3 != 2)
            records.back()->EnableDistribution();
        records.back()->NewDur(1000 + 10 * i);
        records.back()->NewDur(1000 + 10 * i);
    }
    std::vector<ContextTimerRow> rows;
    ASSERT_EQ(150u, ContextTimerMax::GetAllRows(rows));
    for (const ContextTimerRow &row : rows) {
        const int i = std::stoi(row.name.substr(4));
        if (i % 3 == 2)
            EXPECT_TRUE(std::isnan(row.p99Seconds)) << row.name;
        else  // all its durations are equal, so the estimate is exact
            EXPECT_DOUBLE_EQ((1000 + 10 * i) / 1e9, row.p99Seconds) << row.name;
    }
}

// More records than several slices, while another thread creates and
// destroys records: every lasting record is in each copy exactly once, and
// nothing else but the coming and going ones.
TEST(AllRows, SlicedWalkWhileRecordsComeAndGo)
{
    const int lasting = 5 * ContextTimerMax::AllRowsSlice + 17;
    std::vector<std::unique_ptr<ContextTimerMax>> records;
    for (int i = 0; i < lasting; ++i) {
        records.emplace_back(new ContextTimerMax(("lasting." + std::to_string(i)).c_str()));
        records.back()->NewDur(i + 1);
    }
    std::atomic<bool> stop(false);
    std::thread churn([&stop] {
        std::vector<std::unique_ptr<ContextTimerMax>> passing(300);
        for (unsigned long long n = 0; !stop.load(); ++n) {
            std::unique_ptr<ContextTimerMax> &slot = passing[n % passing.size()];
            slot.reset();
            slot.reset(new ContextTimerMax("passing"));
            slot->NewDur(7);
        }
    });
    for (int walk = 0; walk < 100; ++walk) {
        std::vector<ContextTimerRow> rows;
        ContextTimerMax::GetAllRows(rows);
        std::map<std::string, int> seen;
        for (const ContextTimerRow &row : rows)
            ++seen[row.name];
        seen.erase("passing");
        ASSERT_EQ(static_cast<size_t>(lasting), seen.size()) << "walk " << walk;
        for (const auto &entry : seen)
            ASSERT_EQ(1, entry.second) << entry.first;
    }
    stop = true;
    churn.join();
}

}  // namespace
