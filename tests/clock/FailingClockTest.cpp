// Calibration with a stand-in EPICS clock that stands still, cannot be
// read, or moves only when slept on.  Every test runs in a fresh process.
#include <gtest/gtest.h>


#include "ClockTestSupport.h"
#include "FakeEpicsClock.h"
#include "HiResTime.h"
#include "OutputCapture.h"
#include "RunTogether.h"

namespace {

using fakeEpicsClock::Mode;
const double defaultRate = 133333333.0;

TEST(FailingClock, FrozenClockFailsKeepsTheRateAndRetriesEveryConversion)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        OutputCapture capture;
        EXPECT_EQ(1.0, HiResTicksToSeconds(133333333));
        capture.stop();
        EXPECT_TRUE(capture.out().empty());
        EXPECT_EQ(std::vector<std::string>{clockLines::failure()}, capture.err());
        EXPECT_EQ(attempt, fakeEpicsClock::sleepCalls());
        EXPECT_EQ(defaultRate, HiResTicksPerSecond());
    }

    // Once the clock moves, the next conversion calibrates, and that is the last.
    fakeEpicsClock::setMode(Mode::Virtual);
    OutputCapture recovered;
    HiResTicksToSeconds(1);
    HiResTicksToSeconds(2);
    recovered.stop();
    EXPECT_LINES_MATCH(clockLines::summary(), recovered.out());
    EXPECT_TRUE(recovered.err().empty());
    EXPECT_EQ(3, fakeEpicsClock::sleepCalls());
    EXPECT_NE(defaultRate, HiResTicksPerSecond());
}

TEST(FailingClock, FailureIsReportedAtLevelZeroAndBelow)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    for (int level : {0, -5}) {
        DEBUG_HI_RES_TIME = level;
        OutputCapture capture;
        HiResTicksToSeconds(5);
        capture.stop();
        EXPECT_TRUE(capture.out().empty()) << level;
        EXPECT_EQ(std::vector<std::string>{clockLines::failure()}, capture.err()) << level;
    }
}

TEST(FailingClock, ZeroTicksConvertToZeroWhateverTheRate)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    OutputCapture quiet;  // the failure lines are not what this test is about
    const double zero = HiResTicksToSeconds(0);
    const double minusOne = HiResTicksToSeconds(-133333333);
    quiet.stop();
    EXPECT_EQ(0.0, zero);
    EXPECT_EQ(-1.0, minusOne);
}

TEST(FailingClock, HiResToEpicsTimeSplitsSecondsTowardZero)
{
    fakeEpicsClock::setMode(Mode::Frozen);  // the rate stays 133333333 ticks/s
    OutputCapture quiet;
    struct Case {
        t_HiResTime ticks;
        time_t sec;
        long nsec;
    };
    // At 133333333 ticks/s no whole tick count is exactly 1.5 s; these are
    // the nearest, 1.50000000375 s and its negative.
    const Case cases[] = {
        {200000000, 1, 500000003},
        {-200000000, -1, -500000003},
        {0, 0, 0},
        {399999999, 3, 0},
        {-66666666, 0, -499999996},  // -0.49999999625 s: no whole second
    };
    std::vector<timespec> made;
    for (const Case &c : cases) {
        HiResToEpicsTime(c.ticks);
        made.push_back(fakeEpicsClock::lastTimespec());
    }
    quiet.stop();
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(cases[i].sec, made[i].tv_sec) << cases[i].ticks;
        EXPECT_EQ(cases[i].nsec, made[i].tv_nsec) << cases[i].ticks;
    }
}

TEST(FailingClock, SimultaneousFirstConversionsWaitForOneCalibration)
{
    fakeEpicsClock::setMode(Mode::Real);  // a real one-second sleep, so they overlap
    const int threads = 8;
    OutputCapture capture;
    runTogether(threads, [](int) { HiResTicksToSeconds(1); });
    capture.stop();
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_LINES_MATCH(clockLines::summary(), capture.out());
}

TEST(FailingClock, RetriesWhileOthersWaitThenCalibratesOnceTheClockMoves)
{
    // Threads that queued behind a failing calibration each retry in turn.
    fakeEpicsClock::setMode(Mode::Frozen);
    OutputCapture capture;
    runTogether(4, [](int) { HiResTicksToSeconds(1); });
    fakeEpicsClock::setMode(Mode::Virtual);
    runTogether(4, [](int) { HiResTicksToSeconds(1); });
    capture.stop();
    EXPECT_EQ(std::vector<std::string>(4, clockLines::failure()), capture.err());
    EXPECT_EQ(5, fakeEpicsClock::sleepCalls());
    EXPECT_LINES_MATCH(clockLines::summary(), capture.out());
}

}  // namespace
