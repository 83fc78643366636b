// Calibration with a stand-in EPICS clock that stands still, cannot be
// read, or moves only when slept on.  Every test runs in a fresh process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ClockTestSupport.h"
#include "ContextTimerMax.h"
#include "FakeEpicsClock.h"
#include "HiResTime.h"
#include "OutputCapture.h"
#include "RunTogether.h"

namespace {

using fakeEpicsClock::Mode;
const double defaultRate = 133333333.0;
// A little more than the library's documented retry interval.
const auto pastRetryInterval = std::chrono::milliseconds(10200);

TEST(FailingClock, StuckClockCostsOneAttemptForManyConversions)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    OutputCapture capture;
    bool allExact = true;
    for (int i = 0; i < 100; ++i)
        allExact = allExact && HiResTicksToSeconds(133333333) == 1.0;
    capture.stop();
    EXPECT_TRUE(allExact);
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_TRUE(capture.out().empty());
    EXPECT_EQ(clockLines::failureLines(clockLines::standingEpicsClock), capture.err());
    EXPECT_EQ(defaultRate, HiResTicksPerSecond());
}

TEST(FailingClock, ReportOfTenTimersUnderAStuckClockSleepsOnce)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    std::vector<std::unique_ptr<ContextTimerMax>> timers;
    for (int i = 0; i < 10; ++i) {
        timers.emplace_back(new ContextTimerMax(("stuck" + std::to_string(i)).c_str()));
        timers.back()->NewDur(1000 + i);
    }
    OutputCapture capture;
    ShowAllContextTimers();
    capture.stop();
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_EQ(10u, capture.out().size());
    EXPECT_EQ(clockLines::failureLines(clockLines::standingEpicsClock), capture.err());
}

TEST(FailingClock, SimultaneousFirstConversionsShareOneFailedAttempt)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    OutputCapture capture;
    runTogether(8, [](int) { HiResTicksToSeconds(1); });
    capture.stop();
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_EQ(clockLines::failureLines(clockLines::standingEpicsClock), capture.err());
}

// After the interval one conversion retries, for real this time; the others
// meanwhile go on with the default rate instead of queueing behind it.
TEST(FailingClock, RetryAfterTheIntervalBlocksOnlyTheThreadThatMakesIt)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    OutputCapture capture;
    HiResTicksToSeconds(1);
    fakeEpicsClock::setMode(Mode::Virtual);
    HiResTicksToSeconds(1);  // the clock moves now, but no retry is due yet
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_EQ(defaultRate, HiResTicksPerSecond());

    std::this_thread::sleep_for(pastRetryInterval);
    fakeEpicsClock::setMode(Mode::Real);  // a real one-second sleep to overlap
    std::atomic<bool> retryDone{false};
    std::thread retrying([&] {
        HiResTicksToSeconds(1);
        retryDone = true;
    });
    while (fakeEpicsClock::sleepCalls() < 2)
        std::this_thread::yield();
    bool allAtDefaultRate = true;
    for (int i = 0; i < 1000; ++i)
        allAtDefaultRate = allAtDefaultRate && HiResTicksToSeconds(133333333) == 1.0;
    const bool overlapped = !retryDone;
    retrying.join();
    HiResTicksToSeconds(1);
    capture.stop();

    EXPECT_TRUE(overlapped) << "the conversions finished after the retry: nothing was shown";
    EXPECT_TRUE(allAtDefaultRate);
    EXPECT_EQ(2, fakeEpicsClock::sleepCalls());
    EXPECT_EQ(clockLines::failureLines(clockLines::standingEpicsClock), capture.err());
    EXPECT_LINES_MATCH(clockLines::summary(), capture.out());
    EXPECT_NE(defaultRate, HiResTicksPerSecond());
}

TEST(FailingClock, OnceCalibratedNothingReadsTheClockOrSleepsAgain)
{
    fakeEpicsClock::setMode(Mode::Virtual);
    DEBUG_HI_RES_TIME = 0;
    HiResTicksToSeconds(1);
    const int reads = fakeEpicsClock::getCurrentCalls();
    const double rate = HiResTicksPerSecond();
    ASSERT_NE(defaultRate, rate);

    // Level 2 takes every conversion through the slow path as well.
    OutputCapture capture;
    DEBUG_HI_RES_TIME = 2;
    runTogether(8, [](int i) {
        for (int n = 0; n < 200; ++n) {
            HiResTicksToSeconds(n * i);
            HiResToEpicsTime(n + i);
        }
    });
    capture.stop();
    EXPECT_EQ(reads, fakeEpicsClock::getCurrentCalls());
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_EQ(rate, HiResTicksPerSecond());
    EXPECT_EQ(8u * 200 * 2 * 2, capture.out().size());
    EXPECT_TRUE(capture.err().empty());
}

// The EPICS clock answers the first reads of the set-up, then stops
// answering: no exception, a failed calibration, the default rate.
struct LateFailure {
    int readsThatSucceed;
    int sleeps;
};

void PrintTo(const LateFailure &failure, std::ostream *os)
{
    *os << failure.readsThatSucceed << " reads succeed";
}

class ClockFailingAfterItWasReadable : public testing::TestWithParam<LateFailure> {};

TEST_P(ClockFailingAfterItWasReadable, IsAFailedCalibration)
{
    fakeEpicsClock::setMode(Mode::Virtual);
    fakeEpicsClock::failAfterReads(GetParam().readsThatSucceed);
    DEBUG_HI_RES_TIME = 2;
    OutputCapture capture;
    double seconds = 0.0;
    EXPECT_NO_THROW(seconds = HiResTicksToSeconds(266666666));
    capture.stop();
    EXPECT_EQ(2.0, seconds);
    EXPECT_EQ(GetParam().sleeps, fakeEpicsClock::sleepCalls());
    EXPECT_EQ(clockLines::failureLines(clockLines::unreadableEpicsClock), capture.err());
    std::vector<std::string> trace = clockLines::initializeTrace();
    trace.push_back("HiResTicksToSeconds: tickCount   = 266666666");
    trace.push_back("HiResTicksToSeconds: seconds     = 2");
    EXPECT_LINES_MATCH(trace, capture.out());
}

// Initialize reads once; each pair of Calibrate's reads a discarded one and
// the one it keeps.
INSTANTIATE_TEST_SUITE_P(Reads, ClockFailingAfterItWasReadable,
                         testing::Values(LateFailure{1, 0}, LateFailure{2, 0},
                                         LateFailure{3, 1}, LateFailure{4, 1}));

class FailureAtQuietLevel : public testing::TestWithParam<int> {};

TEST_P(FailureAtQuietLevel, IsStillReported)
{
    fakeEpicsClock::setMode(Mode::Frozen);
    DEBUG_HI_RES_TIME = GetParam();
    OutputCapture capture;
    HiResTicksToSeconds(5);
    capture.stop();
    EXPECT_TRUE(capture.out().empty());
    EXPECT_EQ(clockLines::failureLines(clockLines::standingEpicsClock), capture.err());
}

INSTANTIATE_TEST_SUITE_P(Levels, FailureAtQuietLevel, testing::Values(0, -5));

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

TEST(FailingClock, SimultaneousFirstConversionsWaitForOneCalibration)
{
    fakeEpicsClock::setMode(Mode::Real);  // a real one-second sleep, so they overlap
    const int threads = 8;
    std::vector<double> results(threads);
    OutputCapture capture;
    runTogether(threads, [&](int i) { results[i] = HiResTicksToSeconds(1000000); });
    capture.stop();
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_LINES_MATCH(clockLines::summary(), capture.out());
    for (double seconds : results)
        EXPECT_EQ(1000000 / HiResTicksPerSecond(), seconds);
}

}  // namespace
