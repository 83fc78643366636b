// Calibration against Debian's real libCom clock.  Every test runs in a
// fresh process, so each one sees the library as just loaded.
#include <gtest/gtest.h>

#include <cmath>

#include "ClockTestSupport.h"
#include "HiResTime.h"
#include "OutputCapture.h"

namespace {

// Pins down when the tick rate changes from the built-in default to a measured one, and what is
// printed on the way. A conversion triggers the calibration; merely reading the rate does not. The
// tests therefore capture output around single conversions and compare HiResTicksPerSecond() with
// this value. The debug level is global and must be set before the conversion it is meant to
// affect.
const double defaultRate = 133333333.0;

TEST(Calibration, DefaultRateBeforeAnyConversionThenFirstConversionCalibrates)
{
    OutputCapture beforeFirst;
    EXPECT_EQ(defaultRate, HiResTicksPerSecond());
    beforeFirst.stop();
    EXPECT_TRUE(beforeFirst.out().empty());
    EXPECT_TRUE(beforeFirst.err().empty());

    OutputCapture first;
    HiResTicksToSeconds(1000);
    first.stop();
    EXPECT_LINES_MATCH(clockLines::summary(), first.out());
    EXPECT_NE(defaultRate, HiResTicksPerSecond());
}

TEST(Calibration, LevelOneSummarisesOnceAndLaterConversionsAreSilent)
{
    OutputCapture capture;
    HiResTicksToSeconds(1);
    HiResTicksToSeconds(2);
    HiResToEpicsTime(3);
    capture.stop();
    EXPECT_LINES_MATCH(clockLines::summary(), capture.out());
    EXPECT_TRUE(capture.err().empty());
}

TEST(Calibration, LevelZeroPrintsNothingOnSuccess)
{
    DEBUG_HI_RES_TIME = 0;
    OutputCapture capture;
    HiResTicksToSeconds(1);
    capture.stop();
    EXPECT_TRUE(capture.out().empty());
    EXPECT_TRUE(capture.err().empty());
    // With nothing printed, the changed rate is the only sign that the calibration took place.
    EXPECT_NE(defaultRate, HiResTicksPerSecond());
}

TEST(Calibration, LevelTwoTracesInitializeCalibrateAndEveryConversion)
{
    DEBUG_HI_RES_TIME = 2;
    OutputCapture first;
    HiResTicksToSeconds(12345);
    first.stop();
    EXPECT_LINES_MATCH(clockLines::firstConversionAtLevel2(12345), first.out());

    OutputCapture later;
    HiResTicksToSeconds(-7);
    HiResToEpicsTime(8);
    later.stop();
    // HiResToEpicsTime(8) is traced under the name HiResTicksToSeconds too, so two calls give four
    // lines.
    const std::vector<std::string> twoConversions{
        "HiResTicksToSeconds: tickCount   = -7",
        "HiResTicksToSeconds: seconds     = -" + clockLines::number,
        "HiResTicksToSeconds: tickCount   = 8",
        "HiResTicksToSeconds: seconds     = " + clockLines::number,
    };
    EXPECT_LINES_MATCH(twoConversions, later.out());
}

TEST(Calibration, ConversionsUseTheMeasuredRate)
{
    // Zero ticks are enough to calibrate; the rate must be read after this, or it would still be
    // the default.
    HiResTicksToSeconds(0);
    const double rate = HiResTicksPerSecond();
    EXPECT_GT(rate, 0.0);
    EXPECT_NE(defaultRate, rate);
    // To the last bits of a double, with the sign, over the whole range.
    for (t_HiResTime ticks : {1LL, -1LL, 1000000007LL, -5000000000LL, 9223372036854775807LL}) {
        const double want = static_cast<double>(ticks) / rate;
        // The tolerance scales with the expected value, so it would shrink to nothing at zero
        // ticks, which are compared exactly below.
        EXPECT_NEAR(want, HiResTicksToSeconds(ticks), std::fabs(want) * 1e-15) << ticks;
    }
    EXPECT_EQ(0.0, HiResTicksToSeconds(0));
}

}  // namespace
