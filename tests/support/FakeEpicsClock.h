// A stand-in for the EPICS clock and sleep (epicsTimeGetCurrent,
// epicsThreadSleep), linked by tests ahead of libCom so that the library's
// calls reach it: the EPICS clock can then fail or stand still.  Everything
// else, epicsTime included, is the real libCom of whichever Base the tests
// are built with.
//
// A test sets the mode itself.  A process the test does not control (an
// IOC started with the library preloaded) takes its starting mode from the
// environment variable TICKWISE_FAKE_CLOCK ("real", "frozen", "unreadable",
// "virtual"; default "real"), read at the first clock read or sleep.
#pragma once

namespace fakeEpicsClock {

enum class Mode {
    Real,        // the system's real-time clock; sleeps really sleep
    Frozen,      // every read returns the same time; sleeps return at once
    Unreadable,  // epicsTimeGetCurrent fails
    Virtual,     // time moves only when somebody sleeps, by the time slept
};

void setMode(Mode mode);
// The next `reads` clock reads succeed in the mode in force; every read
// after them fails, as if the time provider went away.
void failAfterReads(int reads);
int sleepCalls();       // epicsThreadSleep calls so far, except libCom's own
int getCurrentCalls();  // epicsTimeGetCurrent calls so far

}  // namespace fakeEpicsClock
