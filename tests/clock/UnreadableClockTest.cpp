// An EPICS clock that cannot be read from the start of the process.
#include <gtest/gtest.h>

#include "ClockTestSupport.h"
#include "FakeEpicsClock.h"
#include "HiResTime.h"
#include "OutputCapture.h"

namespace {

using fakeEpicsClock::Mode;

TEST(UnreadableClock, LoadingTheLibraryReadsNoClockAndSleepsNowhere)
{
    EXPECT_EQ(0, fakeEpicsClock::getCurrentCalls());
    EXPECT_EQ(0, fakeEpicsClock::sleepCalls());
}

TEST(UnreadableClock, ConversionsSkipCalibrationUntilTheClockCanBeRead)
{
    fakeEpicsClock::setMode(Mode::Unreadable);
    DEBUG_HI_RES_TIME = 2;
    OutputCapture unreadable;
    EXPECT_EQ(2.0, HiResTicksToSeconds(266666666));
    EXPECT_EQ(2.0, HiResTicksToSeconds(266666666));
    unreadable.stop();
    EXPECT_EQ(0, fakeEpicsClock::sleepCalls());
    EXPECT_TRUE(unreadable.err().empty());
    // Only the conversion trace: no Initialize or Calibrate lines.
    const std::vector<std::string> twoConversions{
        "HiResTicksToSeconds: tickCount   = 266666666", "HiResTicksToSeconds: seconds     = 2",
        "HiResTicksToSeconds: tickCount   = 266666666", "HiResTicksToSeconds: seconds     = 2"};
    EXPECT_EQ(twoConversions, unreadable.out());

    // Reading the clock costs no sleep, so the first conversion that finds
    // it readable initialises and calibrates at once.
    fakeEpicsClock::setMode(Mode::Virtual);
    OutputCapture readable;
    HiResTicksToSeconds(10);
    readable.stop();
    EXPECT_EQ(1, fakeEpicsClock::sleepCalls());
    EXPECT_LINES_MATCH(clockLines::firstConversionAtLevel2(10), readable.out());
    EXPECT_TRUE(readable.err().empty());
}

TEST(UnreadableClock, RateReadingNeverTouchesTheClock)
{
    fakeEpicsClock::setMode(Mode::Unreadable);
    EXPECT_EQ(133333333.0, HiResTicksPerSecond());
    EXPECT_EQ(0, fakeEpicsClock::getCurrentCalls());
}

}  // namespace
