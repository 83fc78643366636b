#include "FakeEpicsClock.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <epicsStdio.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <iocsh.h>
#include <registryFunction.h>

namespace {

const long posixSecondsAtEpicsEpoch = 631152000;  // 1990-01-01 UTC

std::mutex stateLock;
bool modeChosen = false;
fakeEpicsClock::Mode mode = fakeEpicsClock::Mode::Real;
timespec virtualNow = {posixSecondsAtEpicsEpoch + 1000000, 0};
timespec lastMade = {0, 0};
std::atomic<int> sleeps{0};
std::atomic<int> reads{0};

fakeEpicsClock::Mode currentMode()
{
    // Called with stateLock held.
    if (!modeChosen) {
        modeChosen = true;
        const char *env = std::getenv("TICKWISE_FAKE_CLOCK");
        const std::string name = env ? env : "real";
        if (name == "frozen")
            mode = fakeEpicsClock::Mode::Frozen;
        else if (name == "unreadable")
            mode = fakeEpicsClock::Mode::Unreadable;
        else if (name == "virtual")
            mode = fakeEpicsClock::Mode::Virtual;
    }
    return mode;
}

// Reads the fake clock as a POSIX time; false if it is unreadable.
bool readNow(timespec &now)
{
    ++reads;
    std::lock_guard<std::mutex> guard(stateLock);
    switch (currentMode()) {
    case fakeEpicsClock::Mode::Real:
        clock_gettime(CLOCK_REALTIME, &now);
        return true;
    case fakeEpicsClock::Mode::Frozen:
    case fakeEpicsClock::Mode::Virtual:
        now = virtualNow;
        return true;
    case fakeEpicsClock::Mode::Unreadable:
        break;
    }
    return false;
}

epicsTimeStamp toStamp(const timespec &ts)
{
    epicsTimeStamp stamp;
    stamp.secPastEpoch = static_cast<epicsUInt32>(ts.tv_sec - posixSecondsAtEpicsEpoch);
    stamp.nsec = static_cast<epicsUInt32>(ts.tv_nsec);
    return stamp;
}

}  // namespace

namespace fakeEpicsClock {

void setMode(Mode newMode)
{
    std::lock_guard<std::mutex> guard(stateLock);
    modeChosen = true;
    mode = newMode;
}

int sleepCalls() { return sleeps; }
int getCurrentCalls() { return reads; }

timespec lastTimespec()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return lastMade;
}

}  // namespace fakeEpicsClock

extern "C" int epicsTimeGetCurrent(epicsTimeStamp *pDest)
{
    timespec now;
    if (!readNow(now))
        return -1;
    *pDest = toStamp(now);
    return 0;
}

extern "C" void epicsThreadSleep(double seconds)
{
    ++sleeps;
    fakeEpicsClock::Mode m;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        m = currentMode();
        if (m == fakeEpicsClock::Mode::Virtual) {
            const double whole = std::floor(seconds);
            virtualNow.tv_sec += static_cast<time_t>(whole);
            virtualNow.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
            if (virtualNow.tv_nsec >= 1000000000) {
                virtualNow.tv_nsec -= 1000000000;
                ++virtualNow.tv_sec;
            }
        }
    }
    if (m == fakeEpicsClock::Mode::Real)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

epicsTime::epicsTime() : secPastEpoch(0), nSec(0) {}

epicsTime::epicsTime(const epicsTimeStamp &ts) : secPastEpoch(ts.secPastEpoch), nSec(ts.nsec) {}

epicsTime::epicsTime(const struct timespec &ts)
    : secPastEpoch(static_cast<unsigned long>(ts.tv_sec - posixSecondsAtEpicsEpoch)),
      nSec(static_cast<unsigned long>(ts.tv_nsec))
{
    std::lock_guard<std::mutex> guard(stateLock);
    lastMade = ts;
}

epicsTime epicsTime::getCurrent()
{
    timespec now;
    if (!readNow(now))
        throw std::runtime_error("fake EPICS clock: unable to fetch current time");
    return epicsTime(toStamp(now));
}

epicsTime::operator epicsTimeStamp() const
{
    epicsTimeStamp stamp;
    stamp.secPastEpoch = static_cast<epicsUInt32>(secPastEpoch);
    stamp.nsec = static_cast<epicsUInt32>(nSec);
    return stamp;
}

double epicsTime::operator-(const epicsTime &rhs) const
{
    return (static_cast<double>(secPastEpoch) - static_cast<double>(rhs.secPastEpoch)) +
           (static_cast<double>(nSec) - static_cast<double>(rhs.nSec)) / 1e9;
}

size_t epicsTime::strftime(char *pBuff, size_t bufLength, const char *pFormat) const
{
    // Enough of libCom's format for the tests: %06f is the microseconds.
    std::string format = pFormat;
    const std::string::size_type frac = format.find("%06f");
    if (frac != std::string::npos) {
        char micro[32];
        snprintf(micro, sizeof micro, "%06lu", nSec / 1000);
        format.replace(frac, 4, micro);
    }
    const time_t posix = static_cast<time_t>(secPastEpoch + posixSecondsAtEpicsEpoch);
    struct tm parts;
    localtime_r(&posix, &parts);
    return ::strftime(pBuff, bufLength, format.c_str(), &parts);
}

// Tests on the stand-in clock do not drive the shell; these only satisfy
// the library's references.  Nothing is redirected without a shell.
extern "C" FILE *epicsGetStdout(void) { return stdout; }
extern "C" FILE *epicsGetStderr(void) { return stderr; }
extern "C" void iocshRegister(const iocshFuncDef *, iocshCallFunc) {}
extern "C" int registryFunctionAdd(const char *, REGISTRYFUNCTION) { return 1; }
