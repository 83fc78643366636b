// A conversion that throws, under the registry's and the self-tests'
// commands at the real IOC shell: each command prints one failure line on
// standard error, and the shell goes on.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "ReportLines.h"

#include <string>
#include <vector>

namespace {

TEST(ThrowingConversion, EachCommandPrintsOneFailureLineAndTheShellGoesOn)
{
    const std::vector<std::string> script = {
        "ShowAllContextTimers", "ShowContextTimer x",                   "testTimerOverhead 10",
        "testTimerAccuracy 1",  "DisableAllContextTimers",              "ShowContextTimer none",
        "ListContextTimers",    "# end",
    };
    const IocRun run = runIoc(script, 120,
                              preloadEnvironment(std::string(ODD_NAME_RECORDS) + " " +
                                                 THROWING_CONVERSION));
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(script.size(), run.blocks.size());
    EXPECT_EQ((std::vector<std::string>{"ShowAllContextTimers: failed (no clock)",
                                        "ShowContextTimer: failed (no clock)",
                                        "testTimerOverhead: failed (no clock)",
                                        "testTimerAccuracy: failed (no clock)"}),
              run.err);
    EXPECT_TRUE(run.blocks[0].empty());
    EXPECT_TRUE(run.blocks[1].empty());
    EXPECT_EQ(std::vector<std::string>{"test of GetHiResTicks(): 10 loops ..."}, run.blocks[2]);
    EXPECT_TRUE(run.blocks[3].empty());
    // The list converts nothing: the six records, disabled, and no failure.
    ASSERT_EQ(8u, run.blocks[6].size());
    EXPECT_EQ(reportLines::listLine(3, false, false, "x"), run.blocks[6][3]);
    EXPECT_EQ(reportLines::listSummary(6), run.blocks[6][7]);
}

}  // namespace
