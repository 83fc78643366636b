/* HiResTime: a cheap clock read from the processor's time-stamp counter.
 *
 * GetHiResTicks() returns the raw counter.  The first conversion of a tick
 * count anywhere in the process (HiResTicksToSeconds, HiResToEpicsTime)
 * calibrates the counter's rate against the EPICS clock, which blocks that
 * thread for about one second; later conversions only divide and never
 * lock.  Until a calibration succeeds the rate is 133333333.0 ticks/s.
 * Loading the library reads no clock and sleeps nowhere.
 *
 * What a caller may rely on:
 *  - GetHiResTicks() touches no shared state and may be called from any
 *    thread at any time.
 *  - The conversions are safe from any number of threads.  Concurrent first
 *    conversions of the process wait for the one calibration they share and
 *    then use its rate.
 *  - A failed calibration (an EPICS clock that cannot be read or stands
 *    still, a counter that stands still) is retried by a later conversion,
 *    but at most once every 10 seconds: the next attempt begins no sooner
 *    than 10 s after the previous one began, timed on the system's
 *    monotonic clock; an attempt sleeps 1 s, or less when the EPICS clock
 *    fails before the sleep.  Conversions in between, and any conversion
 *    made while another thread retries, return at once with the rate in
 *    force.  Until the EPICS clock has been read once, every conversion
 *    tries one read of it, which costs no sleep.
 *  - Once a calibration has succeeded the clock's state never changes.
 *  - No conversion throws; a failure inside one is reported on the IOC
 *    shell's error stream and the rate in force is used.
 *  - HiResTicksPerSecond() never blocks and never calibrates.
 *
 * DEBUG_HI_RES_TIME sets what the clock prints: 0 or less only a failed
 * calibration (on the error stream); 1 (the default) adds a two-line summary
 * of the calibration; 2 or more traces every step and every conversion.
 * Lines go to the IOC shell's current output or error stream, so the
 * shell's ">" and "2>" capture them.
 *
 * The counter is read with the x86-64 RDTSC instruction; the header refuses
 * to compile for any other target.
 */
#ifndef INC_HiResTime_H
#define INC_HiResTime_H

#if !defined(__x86_64__)
#error "tickwise: HiResTime.h reads the x86-64 time-stamp counter (RDTSC) and builds only for x86-64 targets"
#else

#include <shareLib.h>

typedef long long t_HiResTime;

#ifdef __cplusplus
extern "C" {
#endif

/* Caveats of the read: RDTSC is not serialising, so the processor may run
 * it before earlier instructions finish or after later ones start; a
 * reading is good to a few tens of cycles.  Readings from different cores
 * are comparable only on processors with an invariant, synchronised TSC
 * (any current x86-64 outside some virtual machines). */
static inline t_HiResTime GetHiResTicks(void)
{
    unsigned long long tscHi, tscLo;
    __asm__ __volatile__("rdtsc" : "=a"(tscLo), "=d"(tscHi));
    return (t_HiResTime) ((tscHi << 32) | tscLo);
}

/* nTicks divided by the rate in force; calibrates on first use. */
epicsShareFunc double HiResTicksToSeconds(t_HiResTime nTicks);

/* The rate in force, in ticks per second; never calibrates. */
epicsShareFunc double HiResTicksPerSecond(void);

epicsShareExtern int DEBUG_HI_RES_TIME;

#ifdef __cplusplus
}

#include <epicsTime.h>

/* The EPICS time that lies valHiRes ticks, converted with the rate in
 * force, past the EPICS epoch (1990-01-01 00:00:00 UTC): a duration held as
 * a time.  The difference of two results is the difference of their tick
 * counts converted, to within a nanosecond, and a result prints with
 * epicsTime::strftime like any EPICS time (in local time, so a duration
 * reads as itself in UTC).  The fraction is rounded to the nearest
 * nanosecond.  The
 * result saturates: a negative count gives the epoch itself, as 0 does, and
 * a duration beyond the last representable time (2^32 s, about 136 years)
 * gives that last time.  Calibrates on first use. */
epicsShareFunc epicsTime HiResToEpicsTime(t_HiResTime valHiRes);

/* Register the shell commands "GetHiResTicks" and "HiResTicksToSeconds",
 * one each.  An IOC's generated registration normally registers both by
 * the clock's registrar, which tickwise.dbd names. */
epicsShareFunc void GetHiResTicksRegister(void);
epicsShareFunc void HiResTicksToSecondsRegister(void);

#endif /* __cplusplus */

#endif /* __x86_64__ */

#endif /* INC_HiResTime_H */
