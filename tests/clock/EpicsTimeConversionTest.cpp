// HiResToEpicsTime: a duration as the EPICS time that far past the EPICS
// epoch.  The stand-in clock fixes the rate (a frozen clock keeps the
// default) or lets a real calibration give a rate that is no whole number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "FakeEpicsClock.h"
#include "HiResTime.h"
#include "OutputCapture.h"

namespace {

using fakeEpicsClock::Mode;

epicsTimeStamp stampOf(t_HiResTime ticks)
{
    return HiResToEpicsTime(ticks);
}

long long nanosecondsBetween(const epicsTimeStamp &later, const epicsTimeStamp &earlier)
{
    return (static_cast<long long>(later.secPastEpoch) - earlier.secPastEpoch) * 1000000000LL +
           (static_cast<long long>(later.nsec) - earlier.nsec);
}

class EpicsTimeConversion : public testing::Test {
protected:
    void useDefaultRate()
    {
        fakeEpicsClock::setMode(Mode::Frozen);
        OutputCapture quiet;  // the failed calibration is not the subject here
        HiResTicksToSeconds(0);
        quiet.stop();
        ASSERT_EQ(133333333.0, HiResTicksPerSecond());
    }
    void useMeasuredRate()
    {
        fakeEpicsClock::setMode(Mode::Real);
        DEBUG_HI_RES_TIME = 0;
        HiResTicksToSeconds(0);
        ASSERT_NE(133333333.0, HiResTicksPerSecond());
    }

    // Every difference of two results is the tick difference converted
    // (exactly, in extended precision) and rounded to the nanosecond, give
    // or take one.
    void expectDifferencesAreDurations()
    {
        const t_HiResTime counts[] = {0,
                                      1,
                                      200000000,
                                      399999999,
                                      1234567890123LL,
                                      // Months of uptime at a few GHz, past 2^53.
                                      26000000000000000LL,
                                      26000000000000000LL + 7,
                                      26000000012345678LL};
        for (t_HiResTime a : counts)
            for (t_HiResTime b : counts) {
                if (a < b)
                    continue;
                const long long want = llroundl(static_cast<long double>(a - b) /
                                                HiResTicksPerSecond() * 1e9L);
                const long long got = nanosecondsBetween(stampOf(a), stampOf(b));
                EXPECT_LE(std::llabs(got - want), 1) << a << " - " << b;
            }
    }
};

TEST_F(EpicsTimeConversion, ResultLiesTheDurationPastTheEpicsEpoch)
{
    useDefaultRate();
    struct Case {
        t_HiResTime ticks;
        epicsUInt32 sec, nsec;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, 8},                    // 7.5 ns, rounded
        {200000000, 1, 500000004},    // 1.50000000375 s
        {133333332, 0, 999999992},    // 0.99999999249999998 s
        {399999999, 3, 0},
        {133333333LL * 86400, 86400, 0},
    };
    for (const Case &c : cases) {
        const epicsTimeStamp stamp = stampOf(c.ticks);
        EXPECT_EQ(c.sec, stamp.secPastEpoch) << c.ticks;
        EXPECT_EQ(c.nsec, stamp.nsec) << c.ticks;
    }
}

TEST_F(EpicsTimeConversion, NegativeCountsGiveTheEpochAndHugeOnesTheLastTime)
{
    useDefaultRate();
    for (t_HiResTime ticks : {-1LL, -200000000LL, -9223372036854775807LL - 1}) {
        const epicsTimeStamp stamp = stampOf(ticks);
        EXPECT_EQ(0u, stamp.secPastEpoch) << ticks;
        EXPECT_EQ(0u, stamp.nsec) << ticks;
    }
    // 2^32 s and more cannot be held; 9.2e18 ticks are 6.9e10 s here.
    for (t_HiResTime ticks : {133333333LL * 4294967296LL, 9223372036854775807LL}) {
        const epicsTimeStamp stamp = stampOf(ticks);
        EXPECT_EQ(4294967295u, stamp.secPastEpoch) << ticks;
        EXPECT_EQ(999999999u, stamp.nsec) << ticks;
    }
}

TEST_F(EpicsTimeConversion, DifferencesAreTheDurationToANanosecondAtTheDefaultRate)
{
    useDefaultRate();
    expectDifferencesAreDurations();
}

TEST_F(EpicsTimeConversion, DifferencesAreTheDurationToANanosecondAtAMeasuredRate)
{
    useMeasuredRate();
    expectDifferencesAreDurations();
    // epicsTime's own subtraction agrees with the conversion to seconds.
    const t_HiResTime later = 26000000012345678LL, earlier = 25999999000000000LL;
    EXPECT_NEAR(HiResTicksToSeconds(later - earlier),
                HiResToEpicsTime(later) - HiResToEpicsTime(earlier), 1.5e-9);
}

TEST_F(EpicsTimeConversion, ResultsPrintWithStrftime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    useDefaultRate();
    char text[256];
    // 1 day, 2 h, 3 min, 4.5 s
    const t_HiResTime ticks = 133333333LL * (86400 + 2 * 3600 + 3 * 60 + 4) + 66666667;
    HiResToEpicsTime(ticks).strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S.%06f");
    EXPECT_STREQ("1990-01-02 02:03:04.500000", text);
}

}  // namespace
