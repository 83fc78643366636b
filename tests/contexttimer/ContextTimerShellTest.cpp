// The five registry commands through the IOC shell of tickwiseIoc.  A run
// preloads StaticRecordLibrary, whose record was fed three durations at
// load, so that the reports have something to show.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "ReportLines.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using reportLines::allMatch;
const std::vector<reportLines::Line> showAllLine{reportLines::showAll("staticLibraryRecord", 3)};
const std::vector<reportLines::Line> showOneLine{reportLines::showOne("staticLibraryRecord", 3)};

TEST(ContextTimerShell, FiveCommandsOnARegistryWithARecord)
{
    const std::vector<std::string> script = {
        "var DEBUG_HI_RES_TIME 0",
        "ShowAllContextTimers",
        "ShowContextTimer staticLibraryRecord",
        "ShowContextTimer",
        "ShowContextTimer staticlibraryrecord",
        "DisableAllContextTimers",
        "ShowAllContextTimers",
        "EnableAllContextTimers",
        "ResetAllContextTimers",
        "ShowAllContextTimers",
        "ShowContextTimer staticLibraryRecord",
        "# end",
    };
    const IocRun run = runIoc(script, 120, preloadEnvironment(STATIC_RECORD_LIBRARY));
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());

    EXPECT_TRUE(run.blocks[0].empty());
    EXPECT_TRUE(allMatch(showAllLine, run.blocks[1])) << testing::PrintToString(run.blocks[1]);
    EXPECT_TRUE(allMatch(showOneLine, run.blocks[2])) << testing::PrintToString(run.blocks[2]);
    EXPECT_TRUE(run.blocks[3].empty());  // no name: nothing
    EXPECT_TRUE(run.blocks[4].empty());  // letter case counts
    EXPECT_TRUE(run.blocks[5].empty());
    // Disabled, the record keeps its statistics and is still reported.
    EXPECT_TRUE(allMatch(showAllLine, run.blocks[6])) << testing::PrintToString(run.blocks[6]);
    EXPECT_TRUE(run.blocks[7].empty());
    EXPECT_TRUE(run.blocks[8].empty());
    // Reset, it is no longer reported.
    EXPECT_TRUE(run.blocks[9].empty());
    EXPECT_TRUE(run.blocks[10].empty());
}

TEST(ContextTimerShell, FiveCommandsOnAnEmptyRegistryPrintNothing)
{
    const std::vector<std::string> script = {
        "DisableAllContextTimers", "EnableAllContextTimers",
        "ResetAllContextTimers",   "ShowAllContextTimers",
        "ShowContextTimer",        "ShowContextTimer anyName",
    };
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());
    for (size_t i = 0; i < script.size(); ++i)
        EXPECT_TRUE(run.blocks[i].empty()) << script[i];
}

}  // namespace
