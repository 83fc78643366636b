// Internal to libtickwise: what the record's hot path sees of the trace
// recorder (ContextTimerTrace.h).  NewDur tests traceRecording, a plain
// load of a flag that changes only when a trace starts or ends, and calls
// tracePass while it is set.
#ifndef INC_tickwise_ContextTimerTraceHook_H
#define INC_tickwise_ContextTimerTraceHook_H

#include "HiResTime.h"

class ContextTimerMax;

namespace tickwise {

// Hidden, so that the pass reads it in one instruction relative to its own
// address instead of through the table of exported symbols.
extern bool traceRecording __attribute__((visibility("hidden")));

// Keeps the pass of rec that ends now, dur ticks long, in the calling
// thread's ring (or the span ContextTimerMaxNewSpan gave), and fires an
// armed trigger on a new maximum of rec.  Called last in a pass, once dur
// is counted, from the call NewDur makes for what it seldom does (a tail
// call), so that the pass pays nothing for it while the recorder is off
// but the flag's test.
__attribute__((noinline, cold)) void tracePass(const ContextTimerMax &rec, t_HiResTime dur);

}  // namespace tickwise

#endif
