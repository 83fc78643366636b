// ListContextTimers through the IOC shell of tickwiseIoc: every record in
// its live state, on the records of ListedRecords (with durations and
// empty, enabled and disabled, distribution on and off, a name twice and
// names with blanks) and on a registry that starts empty.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "ReportLines.h"

#include <string>
#include <vector>

namespace {

using reportLines::listHeading;
using reportLines::listLine;
using reportLines::listSummary;

// Each list is the flags as they are at that moment: the registry-wide
// commands change them between the lists.  Nothing converts, so at the
// default DEBUG_HI_RES_TIME no calibration line appears either.
TEST(ListContextTimers, EveryTimerWithItsCountAndFlagsAsTheyAreNow)
{
    const std::vector<std::string> script = {
        "ListContextTimers",
        "DisableAllContextTimers",
        "EnableContextTimerDistribution pollLoop",
        "DisableContextTimerDistribution spread",
        "ResetAllContextTimers",
        "ListContextTimers",
        "EnableAllContextTimers",
        "ListContextTimers",
    };
    const IocRun run = runIoc(script, 120, preloadEnvironment(LISTED_RECORDS));
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());

    const std::vector<std::string> atStart = {
        listHeading,
        listLine(15, true, false, "pollLoop"),
        listLine(0, true, false, "\"late timer\""),
        listLine(4, false, false, "stopped"),
        listLine(7, true, true, "spread"),
        listLine(1, true, false, "twin"),
        listLine(0, true, false, "twin"),
        listLine(0, true, false, "\"readAdc \""),
        listSummary(7),
    };
    EXPECT_EQ(atStart, run.blocks[0]);
    const std::vector<std::string> disabledAndReset = {
        listHeading,
        listLine(0, false, true, "pollLoop"),
        listLine(0, false, false, "\"late timer\""),
        listLine(0, false, false, "stopped"),
        listLine(0, false, false, "spread"),
        listLine(0, false, false, "twin"),
        listLine(0, false, false, "twin"),
        listLine(0, false, false, "\"readAdc \""),
        listSummary(7),
    };
    EXPECT_EQ(disabledAndReset, run.blocks[5]);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_TRUE(run.blocks[i].empty()) << script[i];
    ASSERT_EQ(9u, run.blocks[7].size());
    EXPECT_EQ(listLine(0, true, true, "pollLoop"), run.blocks[7][1]);
    EXPECT_EQ(listLine(0, true, false, "stopped"), run.blocks[7][3]);
}

// An empty registry lists none; a record created later (the self-test's)
// then appears, enabled, with its count.
TEST(ListContextTimers, EmptyRegistryThenARecordCreatedLater)
{
    const std::vector<std::string> script = {
        "ListContextTimers",
        "ListContextTimers extra 'a b'",
        "var DEBUG_HI_RES_TIME 0",
        "testTimerOverhead 10",
        "ListContextTimers",
    };
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());
    EXPECT_EQ(std::vector<std::string>{listSummary(0)}, run.blocks[0]);
    EXPECT_EQ(std::vector<std::string>{listSummary(0)}, run.blocks[1]);
    const std::vector<std::string> one = {
        listHeading, listLine(10, true, false, "ContextTimerTest"), listSummary(1)};
    EXPECT_EQ(one, run.blocks[4]);
}

}  // namespace
