/*
 * Answers clock reads and sleeps from one small state kept under stateLock: the mode, the planned
 * failure and the virtual time. A read goes through readNow, which counts it, applies the planned
 * failure and picks the time by mode; epicsTimeGetCurrent then shifts the result to the EPICS
 * epoch. A sleep is first sorted by its caller, and one that counts then moves the virtual time,
 * really waits or returns at once.
 */
#include "FakeEpicsClock.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <epicsThread.h>
#include <epicsTime.h>

namespace {

const long posixSecondsAtEpicsEpoch = 631152000;  // 1990-01-01 UTC

std::mutex stateLock;
bool modeChosen = false;
fakeEpicsClock::Mode mode = fakeEpicsClock::Mode::Real;
int readsBeforeFailing = -1;  // -1: no failure planned
// Starts 1000000 s past the EPICS epoch, so the subtraction in epicsTimeGetCurrent stays positive.
// setMode leaves it alone: time gained in Virtual mode carries over into Frozen.
timespec virtualNow = {posixSecondsAtEpicsEpoch + 1000000, 0};
std::atomic<int> sleeps{0};
std::atomic<int> reads{0};

fakeEpicsClock::Mode modeFromEnvironment()
{
    const char *env = std::getenv("TICKWISE_FAKE_CLOCK");
    const std::string name = env ? env : "real";
    if (name == "frozen")
        return fakeEpicsClock::Mode::Frozen;
    if (name == "unreadable")
        return fakeEpicsClock::Mode::Unreadable;
    if (name == "virtual")
        return fakeEpicsClock::Mode::Virtual;
    return fakeEpicsClock::Mode::Real;
}

// Called with stateLock held.
fakeEpicsClock::Mode currentMode()
{
    if (!modeChosen) {
        modeChosen = true;
        mode = modeFromEnvironment();
    }
    return mode;
}

// Reads the fake clock as a POSIX time; false if it is unreadable.
bool readNow(timespec &now)
{
    ++reads;
    std::lock_guard<std::mutex> guard(stateLock);
    // After failAfterReads(2) the count goes 2, 1, 0 over two reads and then stays at 0, so later
    // reads fail until setMode or failAfterReads changes it.
    if (readsBeforeFailing == 0)
        return false;
    if (readsBeforeFailing > 0)
        --readsBeforeFailing;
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

// libCom sleeps inside some of its own functions (epicsThreadOnce polls
// while another thread runs the once-routine).  Those sleeps are not the
// ones a test counts, and must not move the virtual time.
bool calledFromLibCom(const void *caller)
{
    const void *libComFunction = reinterpret_cast<const void *>(&epicsTimeDiffInSeconds);
    Dl_info libCom, from;
    return dladdr(libComFunction, &libCom) != 0 && dladdr(caller, &from) != 0 &&
           libCom.dli_fbase == from.dli_fbase;
}

void sleepForReal(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

namespace fakeEpicsClock {

void setMode(Mode newMode)
{
    std::lock_guard<std::mutex> guard(stateLock);
    modeChosen = true;
    mode = newMode;
    // Cancels a planned failure as well, so failAfterReads has to follow setMode to have an
    // effect.
    readsBeforeFailing = -1;
}

void failAfterReads(int count)
{
    std::lock_guard<std::mutex> guard(stateLock);
    readsBeforeFailing = count;
}

int sleepCalls() { return sleeps; }
int getCurrentCalls() { return reads; }

}  // namespace fakeEpicsClock

extern "C" int epicsTimeGetCurrent(epicsTimeStamp *pDest)
{
    timespec now;
    if (!readNow(now))
        return -1;
    pDest->secPastEpoch = static_cast<epicsUInt32>(now.tv_sec - posixSecondsAtEpicsEpoch);
    pDest->nsec = static_cast<epicsUInt32>(now.tv_nsec);
    return 0;
}

extern "C" void epicsThreadSleep(double seconds)
{
    // The return address must be taken here: inside a helper it would point back into this
    // function instead of its caller.
    if (calledFromLibCom(__builtin_return_address(0))) {
        sleepForReal(seconds);
        return;
    }
    ++sleeps;
    fakeEpicsClock::Mode m;
    {
        // The mode is copied under the lock and the real sleep happens after its release; sleeping
        // with it held would block clock reads on other threads.
        std::lock_guard<std::mutex> guard(stateLock);
        m = currentMode();
        if (m == fakeEpicsClock::Mode::Virtual) {
            // A sleep of 2.75 s adds 2 to tv_sec and 750000000 to tv_nsec; from 500000000 that
            // makes 1250000000, carried to 250000000 and one more second. Both addends are below a
            // second, so one carry is enough.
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
        sleepForReal(seconds);
}
