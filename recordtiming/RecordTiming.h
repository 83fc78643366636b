/* Record-processing timing: every record whose name matches a pattern gets
 * a context timer "record NAME" fed with its self time and a timer
 * "interval NAME" fed at each start of a cycle (a processing entered with
 * pact clear) with the time since the previous cycle's start; a record
 * that completes asynchronously also gets, at its first completion, a
 * timer "wait NAME" fed at each completion with the time from the end of
 * the phase that left pact set to the start of the phase that completes
 * it.  Every thread that processes timed records gets a timer
 * "thread NAME" fed with the whole time of its outermost timed
 * processing.  The interval and the wait come from the two clock reads
 * each processing takes anyway.
 *
 * The patterns are collected before iocInit (TimeRecordProcessing); right
 * after the database is initialised, before any scan, PINI or CA server
 * runs, each matching record's record support pointer is swapped, under
 * its lock, for a copy of the table it pointed to whose process entry times
 * the original.  Records that match no pattern keep Base's own pointer.
 * The copies and the timers live to the end of the process, so no record
 * ever points to freed memory, through shutdown and after.
 *
 * Threads: the C entry points are for the IOC shell (any one thread at a
 * time); the timed processing itself takes no lock but the timers' own.
 */
#ifndef INC_tickwise_RecordTiming_H
#define INC_tickwise_RecordTiming_H

#include <shareLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Adds a glob (epicsStrGlobMatch: '*', '?') of record names to time.
 * Returns 0; an empty or null glob, or a call once the database has been
 * initialised, gets one line on the error stream, changes nothing and
 * returns -1.  A glob that matches no record is reported by one line at
 * iocInit. */
epicsShareFunc int TimeRecordProcessing(const char *glob);

/* Where the database's time goes, since the timers' reset: every thread
 * of the IOC by CPU (since it started) beside its load of timed
 * processing, then the nRecords timed records (20 in the shell by
 * default) with the most self time, with the longest device waits, and
 * whose interval strays furthest from their SCAN.  nRecords below 1 gets
 * one error line and -1; otherwise 0. */
epicsShareFunc int ShowRecordProcessing(int nRecords);

/* The same over the next seconds only (above 0, at most 3600; otherwise
 * one error line and -1): two readings seconds apart, the calling thread
 * blocked meanwhile. */
epicsShareFunc int ShowRecordProcessingOver(int nRecords, double seconds);

/* What the timing added per timed record, beside its timer: the bytes of
 * its table copy and bookkeeping (for tests); 0 before iocInit. */
epicsShareFunc unsigned long RecordTimingBytesPerRecord(void);
/* How many records are timed. */
epicsShareFunc unsigned long RecordTimingCount(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_tickwise_RecordTiming_H */
