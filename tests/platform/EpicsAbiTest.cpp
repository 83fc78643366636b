// Our EPICS declarations against Debian's real libCom: layout, value
// returns and linkage.  A mismatch shows up as garbage values or crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <type_traits>

#include <epicsThread.h>
#include <epicsTime.h>

namespace {

const long posixSecondsAtEpicsEpoch = 631152000;

// Returned in registers by libCom, so it must stay trivially copyable.
static_assert(std::is_trivially_copyable<epicsTime>::value, "epicsTime must be trivially copyable");
#ifndef TICKWISE_FULL_EPICS_BASE
// Our declarations copy the layout of libCom 7.0.3.1; a full Base's own
// headers match its library by construction (newer ones wrap a stamp).
static_assert(sizeof(epicsTime) == 16, "epicsTime is two unsigned longs");
#endif
static_assert(sizeof(epicsTimeStamp) == 8, "epicsTimeStamp is two 32-bit fields");

double stampSeconds(const epicsTimeStamp &s)
{
    return s.secPastEpoch + s.nsec / 1e9;
}

TEST(EpicsAbi, GetCurrentAgreesWithTimeGetCurrent)
{
    epicsTimeStamp before, after;
    ASSERT_EQ(0, epicsTimeGetCurrent(&before));
    const epicsTimeStamp now = epicsTime::getCurrent();
    ASSERT_EQ(0, epicsTimeGetCurrent(&after));
    EXPECT_LE(stampSeconds(before), stampSeconds(now));
    EXPECT_LE(stampSeconds(now), stampSeconds(after));
    EXPECT_LT(now.nsec, 1000000000u);
}

TEST(EpicsAbi, SubtractionGivesSecondsAcrossASleep)
{
    const epicsTime start = epicsTime::getCurrent();
    epicsThreadSleep(0.05);
    const epicsTime end = epicsTime::getCurrent();
    const double elapsed = end - start;
    EXPECT_GE(elapsed, 0.05);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_DOUBLE_EQ(-elapsed, start - end);
}

TEST(EpicsAbi, StampRoundTripsAndSubtractsExactly)
{
    epicsTimeStamp a = {1000, 250000000};
    epicsTimeStamp b = {1002, 750000000};
    const epicsTime ta(a), tb(b);
    EXPECT_DOUBLE_EQ(2.5, tb - ta);
    const epicsTimeStamp back = ta;
    EXPECT_EQ(1000u, back.secPastEpoch);
    EXPECT_EQ(250000000u, back.nsec);
}

TEST(EpicsAbi, DefaultConstructedTimesAreEqualAndZero)
{
    const epicsTime a, b;
    EXPECT_TRUE(a == b);
    const epicsTimeStamp s = a;
    EXPECT_EQ(0u, s.secPastEpoch);
    EXPECT_EQ(0u, s.nsec);
    EXPECT_FALSE(epicsTime::getCurrent() == a);
}

TEST(EpicsAbi, StrftimeWritesMicroseconds)
{
    epicsTimeStamp s = {0, 126637000};
    char buf[256];
    epicsTime(s).strftime(buf, sizeof(buf), "%H:%M:%S.%06f");
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d\d:\d\d:\d\d\.126637)"))) << buf;
}

TEST(EpicsAbi, ConstructionFromTimespec)
{
    struct timespec recent = {posixSecondsAtEpicsEpoch + 12345, 500000000};
    const epicsTimeStamp s = epicsTime(recent);
    EXPECT_EQ(12345u, s.secPastEpoch);
    EXPECT_EQ(500000000u, s.nsec);

    // Before the EPICS epoch the unsigned seconds wrap; the fraction stays.
    struct timespec early = {1, 500000000};
    const epicsTimeStamp w = epicsTime(early);
    EXPECT_GT(w.secPastEpoch, 0x80000000u);
    EXPECT_EQ(500000000u, w.nsec);
}

}  // namespace
