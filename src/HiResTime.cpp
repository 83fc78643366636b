// Calibration of the time-stamp counter against the EPICS clock and the
// tick conversions (the clock's shell commands are in HiResTimeShell.cpp).
//
// Thread-safety: the calibrator's state is written only while setUpLock is
// held.  ms_calibrated is published with a release store after the rate,
// so a conversion that sees it set reads a final rate without locking.
// The rate, ms_initialized and the retry time are also read outside the
// lock (by HiResTicksPerSecond() and by conversions that decide whether a
// retry is due), so they are read and written atomically.  Once calibrated,
// nothing here is written again.
#include <cmath>
#include <ctime>
#include <mutex>

#include <epicsThread.h>
#include <epicsTime.h>

#include "HiResTime.h"
#include "ShellIo.h"

int DEBUG_HI_RES_TIME = 1;

namespace {

// The shell writes DEBUG_HI_RES_TIME with plain stores at any time.
inline int debugLevel()
{
    return __atomic_load_n(&DEBUG_HI_RES_TIME, __ATOMIC_RELAXED);
}

std::mutex setUpLock;

const double calibDur = 1.0;

// A calibration that fails is retried no sooner than this after it began,
// so that a stuck clock costs at most one second of sleep per interval.
const long long retryIntervalNs = 10LL * 1000000000LL;

// The EPICS clock may be the one that is stuck, so retries are timed on the
// system's monotonic clock.
long long monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

const char timeOfDayFormat[] = "%H:%M:%S.%06f";

std::string formatTimeOfDay(const epicsTimeStamp &stamp)
{
    char buf[256];
    if (epicsTimeToStrftime(buf, sizeof(buf), timeOfDayFormat, &stamp) == 0)
        buf[0] = '\0';
    return buf;
}

void writeLabelledLine(const char *label, const std::string &value)
{
    tickwise::LineStream line;
    line << "CalibrateHiResTicksPerSec: " << label << value;
    tickwise::writeOutLine(line.str());
}

}  // namespace

class CalibrateHiResTicksPerSec {
public:
    // Both require setUpLock.
    static void Initialize();
    static void Calibrate();

    static double HiResTicksToSeconds(t_HiResTime tickCount);
    static double HiResTicksPerSecond();
    // The rate a conversion of tickCount divides by, after the set-up and
    // the trace that conversion makes.
    static double RateForConversion(t_HiResTime tickCount);

private:
    static void SetUp();
    static void AttemptSetUp();
    static bool CalibrationDue();
    static double ConvertSlowly(t_HiResTime tickCount);

    static double ms_hiResTicksPerSec;
    static bool ms_initialized;
    static bool ms_calibrated;
    // Whether the first set-up of the process has finished, successful or
    // not: until then conversions wait for it, afterwards they never wait.
    static bool ms_firstSetUpDone;
    // Monotonic time before which no calibration is attempted.
    static long long ms_nextCalibrationNs;
};

// All constant-initialised: loading the library runs no code of this unit.
double CalibrateHiResTicksPerSec::ms_hiResTicksPerSec = 133333333.0;
bool CalibrateHiResTicksPerSec::ms_initialized = false;
bool CalibrateHiResTicksPerSec::ms_calibrated = false;
bool CalibrateHiResTicksPerSec::ms_firstSetUpDone = false;
long long CalibrateHiResTicksPerSec::ms_nextCalibrationNs = 0;

// The reference pair is taken once, at the first conversion that finds the
// clock readable, and only shown: no conversion depends on it.
void CalibrateHiResTicksPerSec::Initialize()
{
    epicsTimeStamp timeOfDay;
    if (epicsTimeGetCurrent(&timeOfDay) != 0)
        return;
    const t_HiResTime tickCount = GetHiResTicks();
    __atomic_store_n(&ms_initialized, true, __ATOMIC_RELEASE);

    if (debugLevel() > 1) {
        writeLabelledLine("ms_initialTimeOfDay   = ", formatTimeOfDay(timeOfDay));
        tickwise::LineStream count;
        count << tickCount;
        writeLabelledLine("ms_initialTickCount   = ", count.str());
    }
}

namespace {

// One EPICS clock reading and the counter beside it.  The first clock read
// of the process, and the first after a sleep, take microseconds longer
// than a warm one, and the delay would fall between the counter read and
// the clock's own sampling; a discarded read first keeps both pairs equally
// tight.
bool readPair(t_HiResTime &tickCount, epicsTimeStamp &timeOfDay)
{
    epicsTimeStamp warmUp;
    epicsTimeGetCurrent(&warmUp);
    tickCount = GetHiResTicks();
    return epicsTimeGetCurrent(&timeOfDay) == 0;
}

// Why a measurement cannot give a rate, or nullptr when it can.  Either
// clock running backwards (a stepped EPICS clock, a counter read on another
// core that is not in step) would give a negative rate for good.
const char *invalidMeasurement(t_HiResTime tickDiff, double actualDur)
{
    if (tickDiff == 0)
        return "the tick counter stood still";
    if (tickDiff < 0)
        return "the tick counter went backwards";
    if (actualDur == 0.0)
        return "the EPICS clock stood still";
    if (!(actualDur > 0.0))
        return "the EPICS clock went backwards";
    return nullptr;
}

void reportFailedCalibration(const char *why)
{
    tickwise::writeErrLine("CalibrateHiResTicksPerSec: Failed to read valid HiResTick count!");
    tickwise::LineStream reason;
    reason << "CalibrateHiResTicksPerSec: " << why << "; next attempt in "
           << retryIntervalNs / 1000000000LL << " s at the earliest";
    tickwise::writeErrLine(reason.str());
}

}  // namespace

void CalibrateHiResTicksPerSec::Calibrate()
{
    t_HiResTime tscStart, tscEnd;
    epicsTimeStamp startTime, endTime;
    if (!readPair(tscStart, startTime)) {
        reportFailedCalibration("the EPICS clock could not be read");
        return;
    }
    epicsThreadSleep(calibDur);
    if (!readPair(tscEnd, endTime)) {
        reportFailedCalibration("the EPICS clock could not be read");
        return;
    }
    const t_HiResTime tickDiff = tscEnd - tscStart;
    const double actualDur = epicsTimeDiffInSeconds(&endTime, &startTime);
    if (const char *why = invalidMeasurement(tickDiff, actualDur)) {
        reportFailedCalibration(why);
        return;
    }

    // Not const: clang's __atomic_store takes the value by a non-const pointer.
    double rate = static_cast<double>(tickDiff) / actualDur;
    __atomic_store(&ms_hiResTicksPerSec, &rate, __ATOMIC_RELAXED);

    const int level = debugLevel();
    if (level > 0) {
        tickwise::LineStream ticksPer;
        ticksPer << "CalibrateHiResTicksPerSec: " << tickDiff << " ticks per " << actualDur
                 << " sec";
        tickwise::writeOutLine(ticksPer.str());
        tickwise::LineStream scale;
        scale << "CalibrateHiResTicksPerSec: ScaleFactor = " << rate << " => " << 1e9 / rate
              << " ns per tick";
        tickwise::writeOutLine(scale.str());
        if (level > 1) {
            tickwise::LineStream start;
            start << tscStart;
            writeLabelledLine("InitialTick = ", start.str());
            writeLabelledLine("startTime   = ", formatTimeOfDay(startTime));
            writeLabelledLine("endTime     = ", formatTimeOfDay(endTime));
        }
    }
    __atomic_store_n(&ms_calibrated, true, __ATOMIC_RELEASE);
}

inline bool CalibrateHiResTicksPerSec::CalibrationDue()
{
    return monotonicNs() >= __atomic_load_n(&ms_nextCalibrationNs, __ATOMIC_RELAXED);
}

// Requires setUpLock.
void CalibrateHiResTicksPerSec::AttemptSetUp()
{
    if (!__atomic_load_n(&ms_initialized, __ATOMIC_RELAXED))
        Initialize();
    if (!__atomic_load_n(&ms_initialized, __ATOMIC_RELAXED) ||
        __atomic_load_n(&ms_calibrated, __ATOMIC_RELAXED) || !CalibrationDue())
        return;
    // Set first, so that an attempt cut short by an exception counts too.
    __atomic_store_n(&ms_nextCalibrationNs, monotonicNs() + retryIntervalNs, __ATOMIC_RELAXED);
    Calibrate();
}

// The slow path of a conversion, until a calibration has succeeded.  The
// first set-up of the process is waited for, so that concurrent first
// conversions share its rate; after it, a conversion that finds a retry
// under way, or none due, goes on with the rate in force.
void CalibrateHiResTicksPerSec::SetUp()
{
    if (!__atomic_load_n(&ms_firstSetUpDone, __ATOMIC_ACQUIRE)) {
        std::lock_guard<std::mutex> guard(setUpLock);
        if (!__atomic_load_n(&ms_firstSetUpDone, __ATOMIC_RELAXED)) {
            AttemptSetUp();
            __atomic_store_n(&ms_firstSetUpDone, true, __ATOMIC_RELEASE);
        }
        return;
    }
    // An unreadable clock is tried again at every conversion, since that
    // costs no sleep.
    if (__atomic_load_n(&ms_initialized, __ATOMIC_ACQUIRE) && !CalibrationDue())
        return;
    std::unique_lock<std::mutex> guard(setUpLock, std::try_to_lock);
    if (guard.owns_lock() && !__atomic_load_n(&ms_calibrated, __ATOMIC_RELAXED))
        AttemptSetUp();
}

inline double CalibrateHiResTicksPerSec::HiResTicksPerSecond()
{
    double rate;
    __atomic_load(&ms_hiResTicksPerSec, &rate, __ATOMIC_RELAXED);
    return rate;
}

double CalibrateHiResTicksPerSec::RateForConversion(t_HiResTime tickCount)
{
    // Conversions have C callers: whatever the set-up or the trace throws
    // (a lack of memory, a lock that fails) ends here as one failure line.
    tickwise::runGuarded("HiResTicksToSeconds", [tickCount] {
        if (!__atomic_load_n(&ms_calibrated, __ATOMIC_ACQUIRE))
            SetUp();
        if (debugLevel() > 1) {
            const double seconds = tickCount / HiResTicksPerSecond();
            tickwise::LineStream count;
            count << "HiResTicksToSeconds: tickCount   = " << tickCount;
            tickwise::writeOutLine(count.str());
            tickwise::LineStream result;
            result << "HiResTicksToSeconds: seconds     = " << seconds;
            tickwise::writeOutLine(result.str());
        }
    });
    return HiResTicksPerSecond();
}

inline double CalibrateHiResTicksPerSec::HiResTicksToSeconds(t_HiResTime tickCount)
{
    // Once calibrated, the flag alone answers every set-up test.
    // Everything but the division lives out of line, so that this path
    // saves no register.
    if (__builtin_expect(!__atomic_load_n(&ms_calibrated, __ATOMIC_ACQUIRE) || debugLevel() > 1, 0))
        return ConvertSlowly(tickCount);
    return static_cast<double>(tickCount) / HiResTicksPerSecond();
}

__attribute__((noinline, cold)) double CalibrateHiResTicksPerSec::ConvertSlowly(t_HiResTime tickCount)
{
    return static_cast<double>(tickCount) / RateForConversion(tickCount);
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
    const double rate = CalibrateHiResTicksPerSec::RateForConversion(valHiRes);
    // In extended precision every tick count is exact and the seconds carry
    // 64 bits, so each result is the duration rounded to the nanosecond even
    // after months of uptime.
    const long double seconds = static_cast<long double>(valHiRes) / rate;
    const long double lastSecond = 4294967295.0L;
    epicsTimeStamp stamp;
    if (!(seconds > 0.0L)) {
        stamp.secPastEpoch = 0;
        stamp.nsec = 0;
    } else {
        long double whole = std::floor(seconds);
        long double nsec = std::round((seconds - whole) * 1e9L);
        if (nsec >= 1e9L) {
            whole += 1.0L;
            nsec = 0.0L;
        }
        if (whole > lastSecond) {
            whole = lastSecond;
            nsec = 999999999.0L;
        }
        stamp.secPastEpoch = static_cast<epicsUInt32>(whole);
        stamp.nsec = static_cast<epicsUInt32>(nsec);
    }
    return epicsTime(stamp);
}
