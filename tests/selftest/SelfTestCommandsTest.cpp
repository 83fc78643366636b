// "testTimerOverhead" and "testTimerAccuracy" through the real IOC shell of
// tickwiseIoc.  Loop counts stay small and tests last a second; no
// assertion is made on a measured figure.
#include <gtest/gtest.h>

#include "ClockTestSupport.h"
#include "IocRunner.h"
#include "ReportLines.h"

namespace {

// Gives runIoc() a list of shell commands and checks the output of each in its own block, numbered
// in the order of the commands, and the error lines apart from them. The overhead tests follow the
// record ContextTimerTest from run to run, with testRecordCount() taking its count out of a
// report. The accuracy tests check the order of calibration, announcement and results, for which
// concat() joins lists of expected lines into one. Measured values are matched by pattern only,
// since they differ from run to run.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

using reportLines::overheadPatterns;

// The count column of the report line of the test record.
std::string testRecordCount(const std::vector<std::string> &report)
{
    for (const auto &line : report) {
        // The match refers to the line it was made on, which lives in the caller's report, so the
        // count can be copied out on return.
        std::smatch m;
        if (std::regex_match(line, m, std::regex(R"(.*Cnt = +(\d+), .*context = ContextTimerTest)")))
            return m[1];
    }
    // A word instead of a number keeps a missing record apart from one with a count of 0.
    return "absent";
}

TEST(OverheadCommand, CreatesTheTestRecordOnceAndFeedsItEveryPass)
{
    const IocRun run = runIoc({"ShowAllContextTimers", "testTimerOverhead 100",
                               "ShowAllContextTimers", "testTimerOverhead 50",
                               "ShowAllContextTimers"});
    ASSERT_EQ(5u, run.blocks.size());
    EXPECT_TRUE(run.blocks[0].empty());  // no record before the first run
    EXPECT_LINES_MATCH(overheadPatterns("100", true), run.blocks[1]);
    EXPECT_EQ("100", testRecordCount(run.blocks[2]));
    EXPECT_LINES_MATCH(overheadPatterns("50", false), run.blocks[3]);
    // The second run adds to the same record: 100 + 50 = 150. A record made anew would show 50.
    EXPECT_EQ("150", testRecordCount(run.blocks[4]));
    EXPECT_TRUE(run.err.empty());
}

TEST(OverheadCommand, ZeroLoopsMeansTenThousand)
{
    const IocRun run = runIoc({"testTimerOverhead 0", "ShowContextTimer ContextTimerTest"});
    ASSERT_EQ(2u, run.blocks.size());
    EXPECT_LINES_MATCH(overheadPatterns("10000", true), run.blocks[0]);
    ASSERT_EQ(1u, run.blocks[1].size());
    // This report writes "Cnt=" without the blank that testRecordCount() expects before the sign,
    // so the text is searched directly, padding included.
    EXPECT_NE(std::string::npos, run.blocks[1][0].find("Cnt=  10000,"));
}

TEST(OverheadCommand, NegativeCountBecomesAHugeLoopCount)
{
    // -1 asks for 4294967295 passes per loop; the announcement tells so
    // at once, and the run is cut short here.
    const IocRun run = runIoc({"testTimerOverhead -1"}, 2);
    // The time limit of 2 given to runIoc() ends this run, so there is no normal exit code to
    // expect.
    EXPECT_EQ(-1, run.exitCode);
    ASSERT_EQ(1u, run.blocks.size());
    ASSERT_FALSE(run.blocks[0].empty());
    // Taken as an unsigned 32-bit number, -1 is 2^32 - 1 = 4294967295.
    EXPECT_EQ("test of GetHiResTicks(): 4294967295 loops ...", run.blocks[0][0]);
}

TEST(OverheadCommand, AveragesFollowTheFormatAReportLeftOnTheStream)
{
    const IocRun run = runIoc({"testTimerOverhead 10", "ShowAllContextTimers",
                               "testTimerOverhead 10"});
    ASSERT_EQ(3u, run.blocks.size());
    // The report between the two runs leaves fixed notation with two decimals, so an average must
    // look like 12.34 and not like 12.3456.
    const std::string fixedAvg = R"(Avg for 10 loops = \d+\.\d\d ns)";
    EXPECT_LINES_MATCH((std::vector<std::string>{R"(test of GetHiResTicks\(\): 10 loops \.\.\.)",
                                                 fixedAvg,
                                                 R"(test of ContextTimer: 10 loops \.\.\.)",
                                                 fixedAvg}),
                       run.blocks[2]);
}

TEST(AccuracyCommand, OutOfRangeDurationsAreRefusedAfterCalibrating)
{
    const IocRun run = runIoc({"testTimerAccuracy 0", "testTimerAccuracy 61"});
    ASSERT_EQ(2u, run.blocks.size());
    // The clock's summary appears although the duration is refused, and only in the first block:
    // the second command finds the clock calibrated.
    EXPECT_LINES_MATCH(clockLines::summary(), run.blocks[0]);
    EXPECT_TRUE(run.blocks[1].empty());
    EXPECT_EQ((std::vector<std::string>{"testTimerAccuracy: Invalid test duration 0",
                                        "testTimerAccuracy: Invalid test duration 61"}),
              run.err);
}

TEST(AccuracyCommand, CalibratesBeforeAnnouncingThenReportsBothDurations)
{
    const IocRun run = runIoc({"testTimerAccuracy 1"});
    ASSERT_EQ(1u, run.blocks.size());
    const std::string n = clockLines::number;
    EXPECT_LINES_MATCH(
        concat({clockLines::summary(),
                {R"(testTimerAccuracy: Checking timer accuracy\.  Please wait 1 seconds \.\.\.)",
                 R"(testTimerAccuracy: startTime=\d+ ticks, )" + n + " sec",
                 R"(testTimerAccuracy:   endTime=\d+ ticks, )" + n + " sec",
                 "testTimerAccuracy: Target dur " + n + " sec, measured HiRes dur " + n + " sec"}}),
        run.blocks[0]);
    EXPECT_TRUE(run.err.empty());
}

TEST(AccuracyCommand, ConversionTraceComesInCallOrder)
{
    // The first command calibrates the clock in a block of its own, so that the calibration adds
    // no lines to the traced block.
    const IocRun run = runIoc({"HiResTicksToSeconds 0", "var DEBUG_HI_RES_TIME 2",
                               "testTimerAccuracy 1"});
    ASSERT_EQ(3u, run.blocks.size());
    const std::vector<std::string> &lines = run.blocks[2];
    // The discarded first conversion, the announcement, end and start for
    // the duration, then start and end again for the two result lines.
    const std::vector<std::string> tick{"HiResTicksToSeconds: tickCount   = (\\d+)",
                                        "HiResTicksToSeconds: seconds     = " + clockLines::number};
    // Five conversions of two lines each and four lines of the self-test make 14. The indexes
    // below reach 13, hence the assertion.
    ASSERT_EQ(14u, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ("HiResTicksToSeconds: tickCount   = 0", lines[0]);
    EXPECT_NE(std::string::npos, lines[2].find("Please wait 1 seconds"));
    // A line that does not match fails the test but returns -1 instead of reading a missing group,
    // so the remaining checks still run.
    auto ticksAt = [&](size_t i) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(lines[i], m, std::regex(tick[0]))) << lines[i];
        return m.size() > 1 ? std::stoll(m[1]) : -1;
    };
    // The end is traced before the start, so the larger tick count stands on the earlier line.
    const long long end = ticksAt(3), start = ticksAt(5);
    EXPECT_LT(start, end);
    EXPECT_EQ(start, ticksAt(7));
    // The result line must show the very tick count traced just before it, so both come from one
    // reading of the clock.
    EXPECT_EQ(0u, lines[9].rfind("testTimerAccuracy: startTime=" + std::to_string(start), 0));
    EXPECT_EQ(end, ticksAt(10));
    EXPECT_EQ(0u, lines[12].rfind("testTimerAccuracy:   endTime=" + std::to_string(end), 0));
    EXPECT_EQ(0u, lines[13].rfind("testTimerAccuracy: Target dur ", 0));
    // Each of these lines follows the tick line of its conversion: 0, 3, 5, 7 and 10.
    for (size_t i : {1, 4, 6, 8, 11})
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(tick[1]))) << i << ": " << lines[i];
}

}  // namespace
