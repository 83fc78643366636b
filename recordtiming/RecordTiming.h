/* Record-processing timing: every record whose name matches a pattern gets
 * a context timer "record NAME" fed with its self time, and every thread
 * that processes timed records a timer "thread NAME" fed with the whole
 * time of its outermost timed processing.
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

/* Where the database's time goes: the threads that processed timed
 * records, by load, then the nRecords timed records (20 in the shell by
 * default) with the most self time.  nRecords below 1 gets one error
 * line and -1; otherwise 0. */
epicsShareFunc int ShowRecordProcessing(int nRecords);

/* What the timing added per timed record, beside its timer: the bytes of
 * its table copy and bookkeeping (for tests); 0 before iocInit. */
epicsShareFunc unsigned long RecordTimingBytesPerRecord(void);
/* How many records are timed. */
epicsShareFunc unsigned long RecordTimingCount(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_tickwise_RecordTiming_H */
