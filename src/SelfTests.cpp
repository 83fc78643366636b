// Self-tests of the clock for the running IOC (their shell commands are in
// SelfTestShell.cpp): testTimerOverhead measures the cost of a tick read and of a timed scope,
// testTimerAccuracy compares the tick clock with the EPICS clock.
//
// Both run on the calling thread and hold it: testTimerAccuracy for its
// duration plus any pending calibration, testTimerOverhead for its loops.
#include <unistd.h>

#include <epicsTime.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "ShellIo.h"

namespace {

// Average cost of one pass in nanoseconds, loop overhead included.
void printAverage(unsigned int nLoops, t_HiResTime cumDur)
{
    const double cumDurSec = HiResTicksToSeconds(cumDur);
    tickwise::LineStream line;
    line << "Avg for " << nLoops << " loops = " << cumDurSec / static_cast<double>(nLoops) * 1e9
         << " ns";
    tickwise::writeOutLine(line.str());
}

// "test of <what>: <nLoops> loops ..."
void announceLoops(const char *what, unsigned int nLoops)
{
    tickwise::LineStream line;
    line << "test of " << what << ": " << nLoops << " loops ...";
    tickwise::writeOutLine(line.str());
}

// "testTimerAccuracy: <label><ticks> ticks, <seconds> sec"
void printTickReading(const char *label, t_HiResTime ticks)
{
    const double seconds = HiResTicksToSeconds(ticks);
    tickwise::LineStream line;
    line << "testTimerAccuracy: " << label << ticks << " ticks, " << seconds << " sec";
    tickwise::writeOutLine(line.str());
}

int runTimerAccuracy(unsigned int nSeconds)
{
    // Calibrate first, so that its second is not part of the measurement.
    HiResTicksToSeconds(0);
    if (nSeconds == 0 || nSeconds > 60) {
        tickwise::LineStream line;
        line << "testTimerAccuracy: Invalid test duration " << nSeconds;
        tickwise::writeErrLine(line.str());
        return -1;
    }
    {
        tickwise::LineStream line;
        line << "testTimerAccuracy: Checking timer accuracy.  Please wait " << nSeconds
             << " seconds ...";
        tickwise::writeOutLine(line.str());
    }

    // The wall-clock readings enclose the tick readings.
    const epicsTime startTimeOfDay = epicsTime::getCurrent();
    const t_HiResTime startTime = GetHiResTicks();
    sleep(nSeconds);
    // The first clock read after a sleep takes microseconds longer than a
    // warm one; keep that delay out of the closing pair of readings.
    epicsTime::getCurrent();
    const t_HiResTime endTime = GetHiResTicks();
    const epicsTime endTimeOfDay = epicsTime::getCurrent();

    const double endSec = HiResTicksToSeconds(endTime);
    const double startSec = HiResTicksToSeconds(startTime);
    const double durHiRes = endSec - startSec;
    const double durTimeOfDay = endTimeOfDay - startTimeOfDay;

    printTickReading("startTime=", startTime);
    printTickReading("  endTime=", endTime);
    tickwise::LineStream line;
    line << "testTimerAccuracy: Target dur " << durTimeOfDay << " sec, measured HiRes dur "
         << durHiRes << " sec";
    tickwise::writeOutLine(line.str());
    return 0;
}

int runTimerOverhead(unsigned int nLoops)
{
    if (nLoops == 0)
        nLoops = 10000;

    announceLoops("GetHiResTicks()", nLoops);
    const t_HiResTime beginHiRes = ContextTimer::GetCurTime();
    t_HiResTime currentTick = 0;
    for (unsigned int i = 0; i < nLoops; ++i)
        currentTick = GetHiResTicks();
    const t_HiResTime endHiRes = ContextTimer::GetCurTime();
    if (currentTick == 0) {
        tickwise::writeOutLine("GetHiResTicks() is not working on this platform!");
        return -1;
    }
    printAverage(nLoops, endHiRes - beginHiRes);

    announceLoops("ContextTimer", nLoops);
    const t_HiResTime beginContextTest = ContextTimer::GetCurTime();
    for (unsigned int i = 0; i < nLoops; ++i) {
        // Created on the first pass of the first run, guarded against
        // concurrent first runs; never reset here, so it accumulates.
        static ContextTimerMax contextTimerMax("ContextTimerTest");
        ContextTimer contextTimer(contextTimerMax);
    }
    const t_HiResTime endContextTest = ContextTimer::GetCurTime();
    printAverage(nLoops, endContextTest - beginContextTest);
    return 0;
}

}  // namespace

int testTimerAccuracy(unsigned int nSeconds)
{
    return tickwise::callGuarded("testTimerAccuracy", -1,
                                 [nSeconds] { return runTimerAccuracy(nSeconds); });
}

int testTimerOverhead(unsigned int nLoops)
{
    return tickwise::callGuarded("testTimerOverhead", -1,
                                 [nLoops] { return runTimerOverhead(nLoops); });
}
