/* ContextTimerTrace: a timeline of every timed pass, written as a file of
 * Chrome's Trace Event format (JSON), which Perfetto, chrome://tracing and
 * speedscope open.
 *
 * While the recorder is on, every pass fed to a record (NewDur, and so
 * every ContextTimer and StopTimer of an enabled record) is kept in a ring
 * of the thread that fed it: the record, its start and end tick.  A
 * ContextTimer's pass is kept with the two ticks its timer read; a pass
 * fed by NewDur by hand ends as it is fed (its start is that moment less
 * the duration); ContextTimerMaxNewSpan gives a pass whose span differs
 * from the duration it counts.  A thread's ring holds the last
 * contextTimerTracePasses passes at most (12 bytes each), and all rings
 * together take at most contextTimerTraceMB megabytes: each thread that
 * exists as a trace starts, and eight more, get an equal share.  Rings are
 * made, their memory touched, by the trace's own threads before any timed
 * pass takes one, and freed when the trace ends; older passes are
 * overwritten and counted, and a thread that finds no ring left records
 * nothing and counts its passes as lost.  While the recorder is off a pass
 * costs one predictable branch more.
 *
 * The file is written by a thread of the library's own, never by a timed
 * thread, to a temporary file beside FILE that is then renamed to FILE, so
 * a reader never sees half a file.  Its times are on the EPICS clock.
 * FILE is made absolute when the command is given; a trace replaces only a
 * regular file of one link, never a symbolic link, device, FIFO or folder.
 * The commands calibrate the clock (about a second, once) before the
 * window begins.
 *
 * One trace at a time: TraceContextTimers records for a number of seconds,
 * then writes; TraceContextTimersOnMax keeps the recent past and, when a
 * timer of a name sets a new maximum, records a little longer and writes
 * (once; the command arms it again).  StopContextTimerTrace ends either
 * without writing.  All entry points are safe from any thread, let no
 * exception out and report bad arguments as one line on the IOC shell's
 * error stream (result -1); the writer reports its result as one line.
 */
#ifndef INC_ContextTimerTrace_H
#define INC_ContextTimerTrace_H

#include <stddef.h>

#include <shareLib.h>

#include "HiResTime.h"

#ifdef __cplusplus
class ContextTimerMax;

/* Counts dur in rec's statistics, as rec.NewDur(dur) does, and while the
 * recorder is on keeps the pass as the span [start, end] (ticks of
 * GetHiResTicks), not as the dur that ends now: for a stretch whose
 * counted time is not its whole span (a record's own time within its
 * processing). */
epicsShareFunc void ContextTimerMaxNewSpan(ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start,
                                           t_HiResTime end);

extern "C" {
#endif

/* The passes a thread's ring holds at most, and the megabytes all rings
 * take at most (IOC variables), read as a trace starts; a value out of
 * their limits (1000 to 100000000 passes; 1 to the machine's memory) is
 * refused by the commands in one line, and the value last in force is put
 * back. */
epicsShareExtern int contextTimerTracePasses;
epicsShareExtern int contextTimerTraceMB;

/* Records for seconds (above 0, at most 3600), then writes pszFile. */
epicsShareFunc int TraceContextTimers(double seconds, const char *pszFile);

/* Arms the trigger on the timers named pszName: keeps the last before
 * seconds (0 to 60) and, when one of them sets a new maximum above an
 * earlier one, records after seconds more (0 to 60) and writes pszFile.
 * A null pszName prints what is armed. */
epicsShareFunc int TraceContextTimersOnMax(const char *pszName, const char *pszFile, double before,
                                           double after);

/* Ends the trace or disarms the trigger without writing. */
epicsShareFunc int StopContextTimerTrace(void);

/* For device support: the state (0 off, 1 recording, 2 armed, 3 writing,
 * 4 failed: off, and the last trace could not write its file, until a
 * trace writes one),
 * the last file written (into pBuffer, NUL-terminated, cut to size; empty
 * while none) and the passes the last file's trace overwrote. */
epicsShareFunc int ContextTimerTraceState(void);
epicsShareFunc void ContextTimerTraceLastFile(char *pBuffer, size_t size);
epicsShareFunc double ContextTimerTraceOverwritten(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_ContextTimerTrace_H */
