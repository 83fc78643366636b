/* HiResTime: a cheap clock read from the processor's time-stamp counter.
 *
 * GetHiResTicks() returns the raw counter.  The first conversion of a tick
 * count anywhere in the process (HiResTicksToSeconds, HiResToEpicsTime)
 * calibrates the counter's rate against the EPICS clock, which blocks that
 * thread for about one second; later conversions only divide and never
 * lock.  Until a calibration succeeds the rate is 133333333.0 ticks/s.
 *
 * What a caller may rely on:
 *  - GetHiResTicks() touches no shared state and may be called from any
 *    thread at any time.
 *  - The conversions are safe from any number of threads.  Concurrent first
 *    conversions calibrate once; the others wait for it.  A failed
 *    calibration is retried by the next conversion.
 *  - HiResTicksPerSecond() never blocks and never calibrates.
 *
 * DEBUG_HI_RES_TIME sets what the clock prints: 0 or less only a failed
 * calibration (on stderr); 1 (the default) adds a two-line summary of the
 * calibration; 2 or more traces every step and every conversion.
 */
#ifndef INC_HiResTime_H
#define INC_HiResTime_H

#include <shareLib.h>

typedef long long t_HiResTime;

#ifdef __cplusplus
extern "C" {
#endif

/* Caveats of the read: RDTSC is not serialising, so the processor may run
 * it before earlier instructions finish or after later ones start; a
 * reading is good to a few tens of cycles.  Readings from different cores
 * are comparable only on processors with an invariant, synchronised TSC
 * (any current x86-64 outside some virtual machines).  On other processors
 * this returns 0. */
static inline t_HiResTime GetHiResTicks(void)
{
    t_HiResTime tscVal = 0;
#if defined(__x86_64__)
    unsigned long long tscHi, tscLo;
    __asm__ __volatile__("rdtsc" : "=a"(tscLo), "=d"(tscHi));
    tscVal = (t_HiResTime) ((tscHi << 32) | tscLo);
#endif
    return tscVal;
}

/* nTicks divided by the rate in force; calibrates on first use. */
epicsShareFunc double HiResTicksToSeconds(t_HiResTime nTicks);

/* The rate in force, in ticks per second; never calibrates. */
epicsShareFunc double HiResTicksPerSecond(void);

epicsShareExtern int DEBUG_HI_RES_TIME;

#ifdef __cplusplus
}

#include <epicsTime.h>

/* The EPICS time whose seconds are nTicks converted to seconds: no
 * reference time is added, so this is a duration, not a time of day.
 * Calibrates on first use. */
epicsShareFunc epicsTime HiResToEpicsTime(t_HiResTime valHiRes);

/* Register the shell commands "GetHiResTicks" and "HiResTicksToSeconds".
 * An IOC normally has them called by its generated registration code. */
epicsShareFunc void GetHiResTicksRegister(void);
epicsShareFunc void HiResTicksToSecondsRegister(void);

#endif /* __cplusplus */

#endif /* INC_HiResTime_H */
