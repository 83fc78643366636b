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

// Both keep a pass of rec, dur ticks long, in the calling thread's ring,
// and fire an armed trigger on a new maximum of rec: a pass that ends now, or
// one whose ends are known (start and end, ticks of GetHiResTicks), which
// is kept as they say.  Called last in a pass, once dur is counted, from
// the call NewDur makes for what it seldom does (a tail call), so that the
// pass pays nothing for them while the recorder is off but the flag's
// test.
__attribute__((noinline, cold)) void tracePass(const ContextTimerMax &rec, t_HiResTime dur);
__attribute__((noinline, cold)) void tracePass(const ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start,
                                               t_HiResTime end);

}  // namespace tickwise

#endif
