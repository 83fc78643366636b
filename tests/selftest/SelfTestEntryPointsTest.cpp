// The self-tests' C entry points and their status codes.
#include <gtest/gtest.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "OutputCapture.h"
#include "ReportLines.h"

#include <iostream>
#include <sstream>
#include <thread>

namespace {

TEST(SelfTestEntryPoints, StatusCodes)
{
    OutputCapture capture;
    const int zero = testTimerAccuracy(0);
    const int tooLong = testTimerAccuracy(61);
    const int overhead = testTimerOverhead(3);
    const int oneSecond = testTimerAccuracy(1);
    capture.stop();
    EXPECT_EQ(-1, zero);
    EXPECT_EQ(-1, tooLong);
    EXPECT_EQ(0, overhead);
    EXPECT_EQ(0, oneSecond);
    EXPECT_EQ((std::vector<std::string>{"testTimerAccuracy: Invalid test duration 0",
                                        "testTimerAccuracy: Invalid test duration 61"}),
              capture.err());
}

TEST(SelfTestEntryPoints, ConcurrentFirstRunsCreateOneTestRecord)
{
    OutputCapture capture;
    std::thread a([] { testTimerOverhead(1000); });
    std::thread b([] { testTimerOverhead(1000); });
    a.join();
    b.join();
    ShowContextTimer("ContextTimerTest");
    capture.stop();
    ASSERT_FALSE(capture.out().empty());
    // One record; updates from two threads at once may be lost, so the
    // count is at most the sum.
    int reportLines = 0;
    for (const auto &line : capture.out())
        reportLines += line.rfind("ContextTimerTest ", 0) == 0;
    EXPECT_EQ(1, reportLines);
}

// Whatever a caller left on std::cout, counts are decimal and doubles
// lower case and unsigned; only the notation and precision carry over.
class SelfTestHostileStream : public testing::TestWithParam<reportLines::HostileState> {
protected:
    void SetUp() override { saved.copyfmt(std::cout); }
    void TearDown() override { std::cout.copyfmt(saved); }
    std::ostringstream saved;
};

TEST_P(SelfTestHostileStream, CountsDecimalDoublesPlain)
{
    GetParam().apply(std::cout);
    std::ostringstream expectedFormat;
    expectedFormat.copyfmt(std::cout);
    OutputCapture capture;
    testTimerOverhead(10000);
    testTimerAccuracy(61);
    capture.stop();
    // The clock's own lines, of the calibration on the first conversion,
    // are not the self-tests' to format.
    std::vector<std::string> lines;
    for (const std::string &line : capture.out())
        if (line.rfind("CalibrateHiResTicksPerSec: ", 0) != 0)
            lines.push_back(line);
    const std::string avg = "Avg for 10000 loops = " + reportLines::plainDouble + " ns";
    EXPECT_LINES_MATCH((std::vector<std::string>{
                           R"(test of GetHiResTicks\(\): 10000 loops \.\.\.)", avg,
                           R"(test of ContextTimer: 10000 loops \.\.\.)", avg}),
                       lines);
    EXPECT_EQ(std::vector<std::string>{"testTimerAccuracy: Invalid test duration 61"},
              capture.err());
    // The self-tests leave std::cout alone.
    EXPECT_EQ(expectedFormat.flags(), std::cout.flags());
    EXPECT_EQ(expectedFormat.precision(), std::cout.precision());
}

INSTANTIATE_TEST_SUITE_P(SelfTestEntryPoints, SelfTestHostileStream,
                         testing::ValuesIn(reportLines::hostileStates()),
                         [](const testing::TestParamInfo<reportLines::HostileState> &info) {
                             return "state" + std::to_string(info.index);
                         });

}  // namespace
