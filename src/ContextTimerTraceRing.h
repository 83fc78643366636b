// Internal to libtickwise: the trace recorder's per-thread rings, the
// trigger on a new maximum, and the copy of the rings for a file.
//
// A ring is written by its thread alone and read by the trace's writer
// thread while its thread may still be writing: the thread announces an
// entry (started), writes it and publishes it (committed), all with plain
// stores on x86-64, and the reader drops what was announced over while it
// copied, so neither side ever waits.  A ring outlives its thread until the
// writer frees it (after a file or a stop); a live thread keeps its ring.
#ifndef INC_tickwise_ContextTimerTraceRing_H
#define INC_tickwise_ContextTimerTraceRing_H

#include <string>
#include <vector>

#include "HiResTime.h"

class ContextTimerMax;

namespace tickwise {

struct TracePass {
    const ContextTimerMax *pRec;
    t_HiResTime start;
    t_HiResTime end;
};

// One thread's passes, copied for a file, in the order they were fed.
struct ThreadPasses {
    long osTid;
    std::string threadName;
    std::vector<TracePass> passes;
    unsigned long long overwritten;  // passes of the trace the ring no longer held
};

// The pass that fired the trigger.
struct TriggerHit {
    const ContextTimerMax *pRec;
    t_HiResTime start;
    t_HiResTime end;
    t_HiResTime newMax;  // the duration counted: the span's length for NewDur
    long osTid;
};

// Switches the recording of passes on or off (the flag NewDur tests).
void setTraceRecording(bool on);

// Marks where a trace's passes begin: each ring's count now, at the tick
// returned.  Passes fed after this go into the next collectPasses.
t_HiResTime markTraceStart();
// While a trigger is armed: notes each ring's count at tick now (called
// every few milliseconds), keeping the notes of the last keepTicks.
void noteRingCounts(t_HiResTime now, t_HiResTime keepTicks);

// Arms the trigger on name (copied, unless it is the name armed last; the
// names it replaces are freed, so that armings keep no memory), or disarms
// it; the hit is read once triggerFired() says it fired.
void armTrigger(const std::string &name);
void disarmTrigger();
bool triggerFired(TriggerHit &hit);

// Copies the passes of every ring fed since windowStart: from the last
// count noted at or before it (markTraceStart, noteRingCounts).  The
// recorder should be off, though a thread still feeding is harmless.
std::vector<ThreadPasses> collectPasses(t_HiResTime windowStart);

// Frees the rings whose threads have ended.
void freeOrphanedRings();

// The ring's size in force for new rings, and the limits the commands hold
// it to.  A ring made reads it from the setting last given (the trace's
// contextTimerTracePasses, which the session gives as a trace starts); a
// ring made before any is given, or while it is out of the limits, holds
// the default.
const int defaultRingPasses = 1000000;
const int minRingPasses = 1000;
const int maxRingPasses = 100000000;
void readRingPassesFrom(const int *pSetting);

}  // namespace tickwise

#endif
