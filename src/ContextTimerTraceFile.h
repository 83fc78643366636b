// Internal to libtickwise: the trace file, in Chrome's Trace Event format
// (JSON).  One complete event ("ph":"X") per pass, named after its timer,
// ts and dur in microseconds with 3 decimals, ts from the file's origin
// (the earliest start it holds), which otherData gives on the EPICS clock
// as microseconds since 1970-01-01 UTC and as an ISO 8601 time, so that a
// viewer reading them as doubles keeps them to the nanosecond; the
// thread's id as tid with a thread_name metadata event per thread, the
// trigger as an instant event ("ph":"i") whose args carry the new maximum,
// and in otherData the count of passes kept, overwritten and lost.  Each
// thread's events are ordered by start, a parent before the passes it
// holds.  The passes of a timer whose name begins "wait " (a record's
// device wait, which begins on another thread and so nests in nothing) are
// an async pair instead ("ph":"b" and "e", cat "wait", one id per timer).
#ifndef INC_tickwise_ContextTimerTraceFile_H
#define INC_tickwise_ContextTimerTraceFile_H

#include <string>
#include <vector>

#include "ContextTimerTraceRing.h"

namespace tickwise {

struct TraceFileContent {
    std::vector<FrozenThread> threads;
    unsigned long long lost = 0;
    bool haveTrigger = false;
    TriggerHit hit = TriggerHit();
};

// The FILE a trace is asked for, made absolute against the current folder
// (so that a later cd changes nothing) and checked: what it names, if
// anything, must be a regular file of one link (no symbolic link, device,
// FIFO or folder, and no file whose other links a new file would part), and
// a file must be possible in its folder (one is made and removed).  The
// temporary files of that FILE that a writer left behind (an IOC killed
// while writing) are removed.  false with the reason.
bool prepareTraceFile(const std::string &given, std::string &absolute, std::string &reason);

// Writes the file from the frozen rings, one thread's passes at a time: to a temporary file beside
// path, of a short name of its own (".tickwise-trace-" then a hash of
// path's name and six characters of mkstemp), renamed to path once whole.
// Just before the rename path is checked again as prepareTraceFile does,
// and a path that appeared meanwhile is not replaced.  Keeps only the
// passes that overlap [windowStart, windowEnd].  Names the passes of
// records that no longer exist "(destroyed timer)".  false with the
// reason, leaving no file behind; passes and overwritten give what the
// file holds.
bool writeTraceFile(const std::string &path, TraceFileContent &content, t_HiResTime windowStart,
                    t_HiResTime windowEnd, unsigned long long &passes, unsigned long long &overwritten,
                    std::string &reason);

}  // namespace tickwise

#endif
