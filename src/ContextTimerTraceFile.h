// Internal to libtickwise: the trace file, in Chrome's Trace Event format
// (JSON).  One complete event ("ph":"X") per pass, named after its timer,
// ts and dur in microseconds with 3 decimals on the EPICS clock (since
// 1970-01-01 UTC), the thread's id as tid with a thread_name metadata
// event per thread, the trigger as an instant event ("ph":"i") whose args
// carry the new maximum, and in otherData the count of passes kept and
// overwritten.  Each thread's events are ordered by start, a parent before
// the passes it holds.
#ifndef INC_tickwise_ContextTimerTraceFile_H
#define INC_tickwise_ContextTimerTraceFile_H

#include <string>
#include <vector>

#include "ContextTimerTraceRing.h"

namespace tickwise {

struct TraceFileContent {
    std::vector<ThreadPasses> threads;
    bool haveTrigger = false;
    TriggerHit hit = TriggerHit();
};

// Whether a file can be made in the folder of path (one is made and
// removed); false with the reason.
bool canWriteBeside(const std::string &path, std::string &reason);

// Sorts content's passes and writes the file: to a temporary file beside
// path, renamed to path once whole.  Names the passes of records that no
// longer exist "(destroyed timer)".  false with the reason, leaving no
// file behind; passes and overwritten give what the file holds.
bool writeTraceFile(const std::string &path, TraceFileContent &content, unsigned long long &passes,
                    unsigned long long &overwritten, std::string &reason);

}  // namespace tickwise

#endif
