// Calibration of the time-stamp counter against the EPICS clock, the tick
// conversions, and the clock's IOC shell bindings.
//
// Thread-safety: the calibrator's state is written only while
// setUpLock is held (and once at load, before any other thread can call
// in).  ms_calibrated is published with a release store after the rate, so
// a conversion that sees it set reads a final rate without locking.  The
// rate itself is also read and written atomically, because
// HiResTicksPerSecond() and conversions racing a retried calibration read
// it outside the lock.
#include <cstdio>
#include <iostream>
#include <mutex>

#include <epicsThread.h>
#include <epicsTime.h>
#include <iocsh.h>
#include <registryFunction.h>

#include "HiResTime.h"

#include <epicsExport.h>

int DEBUG_HI_RES_TIME = 1;

namespace {

// The shell writes DEBUG_HI_RES_TIME with plain stores at any time.
inline int debugLevel()
{
    return __atomic_load_n(&DEBUG_HI_RES_TIME, __ATOMIC_RELAXED);
}

std::mutex setUpLock;

const double calibDur = 1.0;

}  // namespace

class CalibrateHiResTicksPerSec {
public:
    CalibrateHiResTicksPerSec();

    // Both require setUpLock, or a process with one thread.
    static void Initialize();
    static void Calibrate();

    static double HiResTicksToSeconds(t_HiResTime tickCount);
    static double HiResTicksPerSecond();

private:
    static void SetUp();
    static double ConvertSlowly(t_HiResTime tickCount);

    static double ms_hiResTicksPerSec;
    static t_HiResTime ms_initialTickCount;
    static epicsTime ms_initialTimeOfDay;
    static epicsTime ms_undefEpicsTime;
    static bool ms_initialized;
    static bool ms_calibrated;
};

// Constant-initialised before any dynamic initialisation.
double CalibrateHiResTicksPerSec::ms_hiResTicksPerSec = 133333333.0;
t_HiResTime CalibrateHiResTicksPerSec::ms_initialTickCount = 0;
bool CalibrateHiResTicksPerSec::ms_initialized = false;
bool CalibrateHiResTicksPerSec::ms_calibrated = false;

// Dynamic initialisation runs in the order of these definitions: the
// calibrator takes a reference reading at load, then the time of day is
// reset to the undefined marker, so the first conversion initialises again
// from the moment of first use.
CalibrateHiResTicksPerSec theCalibrator;
epicsTime CalibrateHiResTicksPerSec::ms_initialTimeOfDay;
epicsTime CalibrateHiResTicksPerSec::ms_undefEpicsTime;

CalibrateHiResTicksPerSec::CalibrateHiResTicksPerSec()
{
    Initialize();
}

void CalibrateHiResTicksPerSec::Initialize()
{
    epicsTimeStamp timeStamp;
    if (epicsTimeGetCurrent(&timeStamp) != 0)
        return;
    ms_initialTickCount = GetHiResTicks();
    ms_initialTimeOfDay = epicsTime(timeStamp);
    ms_initialized = true;
    __atomic_store_n(&ms_calibrated, false, __ATOMIC_RELEASE);

    if (debugLevel() > 1) {
        char buf[256];
        ms_initialTimeOfDay.strftime(buf, sizeof(buf), "%H:%M:%S.%06f");
        std::cout << "CalibrateHiResTicksPerSec: ms_initialTimeOfDay   = " << buf << std::endl;
        std::cout << "CalibrateHiResTicksPerSec: ms_initialTickCount   = " << ms_initialTickCount
                  << std::endl;
    }
}

void CalibrateHiResTicksPerSec::Calibrate()
{
    // The first clock read of the process, and the first after a sleep,
    // take microseconds longer than a warm one, and the delay would fall
    // between the counter read and the clock's own sampling.  A discarded
    // read before each pair keeps both pairs equally tight.
    epicsTime::getCurrent();
    const t_HiResTime tscStart = GetHiResTicks();
    const epicsTime startTime = epicsTime::getCurrent();
    epicsThreadSleep(calibDur);
    epicsTime::getCurrent();
    const t_HiResTime tscEnd = GetHiResTicks();
    const epicsTime endTime = epicsTime::getCurrent();
    const double actualDur = endTime - startTime;

    if (tscStart == tscEnd || actualDur == 0.0) {
        std::cerr << "CalibrateHiResTicksPerSec: Failed to read valid HiResTick count!" << std::endl;
        return;
    }

    const double rate = static_cast<double>(tscEnd - tscStart) / actualDur;
    __atomic_store(&ms_hiResTicksPerSec, &rate, __ATOMIC_RELAXED);

    const int level = debugLevel();
    if (level > 0) {
        std::cout << "CalibrateHiResTicksPerSec: " << (tscEnd - tscStart) << " ticks per "
                  << actualDur << " sec" << std::endl;
        std::cout << "CalibrateHiResTicksPerSec: ScaleFactor = " << rate << " => " << 1e9 / rate
                  << " ns per tick" << std::endl;
        if (level > 1) {
            char buf1[256];
            char buf2[256];
            startTime.strftime(buf1, sizeof(buf1), "%H:%M:%S.%06f");
            endTime.strftime(buf2, sizeof(buf2), "%H:%M:%S.%06f");
            std::cout << "CalibrateHiResTicksPerSec: InitialTick = " << tscStart << std::endl;
            std::cout << "CalibrateHiResTicksPerSec: startTime   = " << buf1 << std::endl;
            std::cout << "CalibrateHiResTicksPerSec: endTime     = " << buf2 << std::endl;
        }
    }
    __atomic_store_n(&ms_calibrated, true, __ATOMIC_RELEASE);
}

// The slow path of a conversion, until a calibration has succeeded.  A
// thread that waited here while another calibrated finds the work done.
void CalibrateHiResTicksPerSec::SetUp()
{
    std::lock_guard<std::mutex> guard(setUpLock);
    if (!ms_initialized || ms_initialTimeOfDay == ms_undefEpicsTime)
        Initialize();
    if (ms_initialized && !__atomic_load_n(&ms_calibrated, __ATOMIC_RELAXED))
        Calibrate();
}

inline double CalibrateHiResTicksPerSec::HiResTicksPerSecond()
{
    double rate;
    __atomic_load(&ms_hiResTicksPerSec, &rate, __ATOMIC_RELAXED);
    return rate;
}

inline double CalibrateHiResTicksPerSec::HiResTicksToSeconds(t_HiResTime tickCount)
{
    // Once calibrated, the reference pair is set and never changes again,
    // so the flag alone answers both set-up tests.  Everything but the
    // division lives out of line, so that this path saves no register.
    if (__builtin_expect(!__atomic_load_n(&ms_calibrated, __ATOMIC_ACQUIRE) || debugLevel() > 1, 0))
        return ConvertSlowly(tickCount);
    return static_cast<double>(tickCount) / HiResTicksPerSecond();
}

__attribute__((noinline, cold)) double CalibrateHiResTicksPerSec::ConvertSlowly(t_HiResTime tickCount)
{
    if (!__atomic_load_n(&ms_calibrated, __ATOMIC_ACQUIRE))
        SetUp();
    const double rate = HiResTicksPerSecond();
    if (debugLevel() > 1) {
        std::cout << "HiResTicksToSeconds: tickCount   = " << tickCount << std::endl;
        std::cout << "HiResTicksToSeconds: seconds     = " << tickCount / rate << std::endl;
    }
    return static_cast<double>(tickCount) / rate;
}

// The calibrated path is about ten instructions; keeping them within one
// 64-byte line saves a tenth of its cost.
__attribute__((aligned(64))) double HiResTicksToSeconds(t_HiResTime nTicks)
{
    return CalibrateHiResTicksPerSec::HiResTicksToSeconds(nTicks);
}

double HiResTicksPerSecond(void)
{
    return CalibrateHiResTicksPerSec::HiResTicksPerSecond();
}

epicsTime HiResToEpicsTime(t_HiResTime valHiRes)
{
    double dblHiRes = CalibrateHiResTicksPerSec::HiResTicksToSeconds(valHiRes);
    struct timespec valTimeSpec;
    valTimeSpec.tv_sec = static_cast<time_t>(dblHiRes);
    dblHiRes -= static_cast<double>(valTimeSpec.tv_sec);
    valTimeSpec.tv_nsec = static_cast<long>(dblHiRes * 1e9);
    const epicsTime valEpicsTime(valTimeSpec);
    return valEpicsTime;
}

// ---- IOC shell and function-registry bindings ----

static const iocshFuncDef GetHiResTicksFuncDef = {"GetHiResTicks", 0, NULL};

static void GetHiResTicksCallFunc(const iocshArgBuf *)
{
    printf("%lld\n", GetHiResTicks());
    fflush(stdout);
}

void GetHiResTicksRegister(void)
{
    iocshRegister(&GetHiResTicksFuncDef, GetHiResTicksCallFunc);
}

static const iocshArg HiResTicksToSecondsArg0 = {"numTicks", iocshArgInt};
static const iocshArg *const HiResTicksToSecondsArgs[1] = {&HiResTicksToSecondsArg0};
static const iocshFuncDef HiResTicksToSecondsFuncDef = {"HiResTicksToSeconds", 1,
                                                        HiResTicksToSecondsArgs};

static void HiResTicksToSecondsCallFunc(const iocshArgBuf *args)
{
    const t_HiResTime numTicks = args[0].ival;
    printf("%.7e\n", HiResTicksToSeconds(numTicks));
    fflush(stdout);
}

void HiResTicksToSecondsRegister(void)
{
    iocshRegister(&HiResTicksToSecondsFuncDef, HiResTicksToSecondsCallFunc);
}

epicsExportRegistrar(GetHiResTicksRegister);
epicsExportRegistrar(HiResTicksToSecondsRegister);
// The address registered is this source's out-of-line copy of the reader.
epicsRegisterFunction(GetHiResTicks);
epicsRegisterFunction(HiResTicksToSeconds);
epicsExportAddress(int, DEBUG_HI_RES_TIME);
