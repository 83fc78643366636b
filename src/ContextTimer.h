/* ContextTimer: times one pass through a scope and feeds the duration, in
 * ticks, to a ContextTimerMax record.
 *
 *     static ContextTimerMax pollLoopTimes("pollLoop");
 *     ...
 *     {
 *         ContextTimer contextTimer(pollLoopTimes);
 *         ... the code to time ...
 *     }
 *
 * Everything is inline: with the record enabled a pass costs two counter
 * reads and one call of NewPass (NewDur's count, given both ends), with it
 * disabled one test of the flag at each end.  The record must outlive the timer.  A timer belongs to the
 * thread that made it; any number of timers on any threads may share one
 * record (see ContextTimerMax.h for what that costs in accuracy).
 *
 * The timer takes its start tick only if the record is enabled when it is
 * constructed, and feeds a duration only if the record is enabled when it
 * is destroyed and a start tick was taken: disabling the record drops the
 * pass, and enabling it in the middle of a pass does not feed one.
 */
#ifndef INC_ContextTimer_H
#define INC_ContextTimer_H

#include "ContextTimerMax.h"
#include "HiResTime.h"

class ContextTimer {
public:
    ContextTimer(ContextTimerMax &rDurMax) : m_StartTime(-1), m_rDurMax(rDurMax)
    {
        // Last, so that the pass covers the scope and nothing of this.
        if (m_rDurMax.IsEnabled())
            m_StartTime = GetCurTime();
    }

    ~ContextTimer()
    {
        // Both ends go to the record, so that a trace keeps the pass as
        // the timer read it.
        if (m_rDurMax.IsEnabled() && m_StartTime != -1)
            m_rDurMax.NewPass(m_StartTime, GetCurTime());
    }

    /* The ticks since construction, or 0 if no start tick was taken (the
     * record was disabled then).  Feeds nothing. */
    t_HiResTime GetDur()
    {
        if (m_StartTime == -1)
            return 0;
        return GetCurTime() - m_StartTime;
    }

    static t_HiResTime GetCurTime() { return GetHiResTicks(); }

    ContextTimer(const ContextTimer &) = delete;
    ContextTimer &operator=(const ContextTimer &) = delete;

private:
    t_HiResTime m_StartTime;  // -1: not started
    ContextTimerMax &m_rDurMax;
};

/* The self-tests of the clock (SelfTests.cpp), also IOC shell commands;
 * they print on the IOC shell's current output and error streams, and let
 * no exception out (a failure is one line on the error stream and -1).
 * testTimerAccuracy compares the tick clock with the EPICS clock over
 * nSeconds (1 to 60; otherwise -1).  testTimerOverhead reports the cost of
 * a counter read and of a timed scope over nLoops passes (0: 10000); -1 if
 * the counter does not work. */
extern "C" {
epicsShareFunc int testTimerAccuracy(unsigned int nSeconds);
epicsShareFunc int testTimerOverhead(unsigned int nLoops);
}

#endif /* INC_ContextTimer_H */
