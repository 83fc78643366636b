// Self-tests of the clock for the running IOC, and their shell bindings:
// testTimerOverhead measures the cost of a tick read and of a timed scope,
// testTimerAccuracy compares the tick clock with the EPICS clock.
//
// Both run on the calling thread and hold it: testTimerAccuracy for its
// duration plus any pending calibration, testTimerOverhead for its loops.
#include <iostream>
#include <unistd.h>

#include <epicsTime.h>
#include <iocsh.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "HiResTime.h"

#include <epicsExport.h>

namespace {

// Average cost of one pass in nanoseconds, loop overhead included.
void printAverage(unsigned int nLoops, t_HiResTime cumDur)
{
    const double cumDurSec = HiResTicksToSeconds(cumDur);
    std::cout << "Avg for " << nLoops << " loops = "
              << cumDurSec / static_cast<double>(nLoops) * 1e9 << " ns" << std::endl;
}

}  // namespace

int testTimerAccuracy(unsigned int nSeconds)
{
    // Calibrate first, so that its second is not part of the measurement.
    HiResTicksToSeconds(0);
    if (nSeconds == 0 || nSeconds > 60) {
        std::cerr << "testTimerAccuracy: Invalid test duration " << nSeconds << std::endl;
        return -1;
    }
    std::cout << "testTimerAccuracy: Checking timer accuracy.  Please wait " << nSeconds
              << " seconds ..." << std::endl;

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

    const double startTimeSec = HiResTicksToSeconds(startTime);
    std::cout << "testTimerAccuracy: startTime=" << startTime << " ticks, " << startTimeSec
              << " sec" << std::endl;
    const double endTimeSec = HiResTicksToSeconds(endTime);
    std::cout << "testTimerAccuracy:   endTime=" << endTime << " ticks, " << endTimeSec << " sec"
              << std::endl;
    std::cout << "testTimerAccuracy: Target dur " << durTimeOfDay << " sec, measured HiRes dur "
              << durHiRes << " sec" << std::endl;
    return 0;
}

int testTimerOverhead(unsigned int nLoops)
{
    if (nLoops == 0)
        nLoops = 10000;

    std::cout << "test of GetHiResTicks(): " << nLoops << " loops ..." << std::endl;
    const t_HiResTime beginHiRes = ContextTimer::GetCurTime();
    t_HiResTime currentTick = 0;
    for (unsigned int i = 0; i < nLoops; ++i)
        currentTick = GetHiResTicks();
    const t_HiResTime endHiRes = ContextTimer::GetCurTime();
    if (currentTick == 0) {
        std::cout << "GetHiResTicks() is not working on this platform!" << std::endl;
        return -1;
    }
    printAverage(nLoops, endHiRes - beginHiRes);

    std::cout << "test of ContextTimer: " << nLoops << " loops ..." << std::endl;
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

// ---- IOC shell bindings ----

static const iocshArg testTimerAccuracyArg0 = {"numSec", iocshArgInt};
static const iocshArg *const testTimerAccuracyArgs[1] = {&testTimerAccuracyArg0};
static const iocshFuncDef testTimerAccuracyFuncDef = {"testTimerAccuracy", 1,
                                                      testTimerAccuracyArgs};

static void testTimerAccuracyCallFunc(const iocshArgBuf *args)
{
    testTimerAccuracy(static_cast<unsigned int>(args[0].ival));
}

static void testTimerAccuracyRegister(void)
{
    iocshRegister(&testTimerAccuracyFuncDef, testTimerAccuracyCallFunc);
}

static const iocshArg testTimerOverheadArg0 = {"numLoops", iocshArgInt};
static const iocshArg *const testTimerOverheadArgs[1] = {&testTimerOverheadArg0};
static const iocshFuncDef testTimerOverheadFuncDef = {"testTimerOverhead", 1,
                                                      testTimerOverheadArgs};

static void testTimerOverheadCallFunc(const iocshArgBuf *args)
{
    testTimerOverhead(static_cast<unsigned int>(args[0].ival));
}

static void testTimerOverheadRegister(void)
{
    iocshRegister(&testTimerOverheadFuncDef, testTimerOverheadCallFunc);
}

epicsExportRegistrar(testTimerAccuracyRegister);
epicsExportRegistrar(testTimerOverheadRegister);
