// A stand-in for libCom's time functions (epicsTimeGetCurrent, epicsTime,
// epicsThreadSleep), linked by tests in place of libCom to make the EPICS
// clock fail or stand still.  It also stubs the shell and function-registry
// entry points, which such tests do not use.
//
// The mode in force when the library loads comes from the environment
// variable TICKWISE_FAKE_CLOCK ("real", "frozen", "unreadable", "virtual";
// default "real"), because libtickwise reads the clock during its own
// static initialisation, before main.
#pragma once

#include <ctime>

namespace fakeEpicsClock {

enum class Mode {
    Real,        // the system's real-time clock; sleeps really sleep
    Frozen,      // every read returns the same time; sleeps return at once
    Unreadable,  // epicsTimeGetCurrent fails, epicsTime::getCurrent throws
    Virtual,     // time moves only when somebody sleeps, by the time slept
};

void setMode(Mode mode);
int sleepCalls();             // epicsThreadSleep calls so far
int getCurrentCalls();        // epicsTimeGetCurrent and epicsTime::getCurrent
timespec lastTimespec();      // the last timespec an epicsTime was made from

}  // namespace fakeEpicsClock
