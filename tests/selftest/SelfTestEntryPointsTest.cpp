// The self-tests' C entry points and their status codes.
#include <gtest/gtest.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "OutputCapture.h"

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

}  // namespace
