// Internal to libtickwise: the trace recorder's per-thread rings, the
// trigger on a new maximum, and the copy of the rings for a file.
//
// A trace's rings come from its budget, made (and their memory touched)
// by the trace's own threads, never inside a timed pass: at the trace's
// start one for each thread that exists, then a few spare ones kept ready
// while it records.  A thread takes one at its first pass of the trace; a
// thread that finds none records nothing, and its passes are counted as
// lost.  Each ring holds at most the trace's passes per thread, in slots
// of 12 bytes: the timer's index, the start as a difference from the
// previous pass's, the duration; what does not fit (a record made since
// the trace began, a start far from the last, a duration of more than
// 2^32 ticks) takes a slot or two more, and a slot of the absolute start
// now and then lets a reader begin anywhere.  A ring is written by its
// thread alone; before its passes are read the trace freezes every ring
// (no thread writes one after), so the reader never races a writer.  The
// rings and what they hold go back when the trace ends.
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

// One thread's frozen ring, as a file takes it.
struct FrozenThread {
    long osTid;
    std::string threadName;
    unsigned long long overwritten;  // passes of the trace the ring no longer held
    unsigned long long passes;       // those it holds for the file
    unsigned int ring;
    unsigned long long skipped;      // the ring's older passes, which the file leaves out
};

// The pass that fired the trigger.
struct TriggerHit {
    const ContextTimerMax *pRec;
    t_HiResTime start;
    t_HiResTime end;
    t_HiResTime newMax;  // the duration counted: the span's length for NewDur
    long osTid;
};

// The bytes of one slot, and so of a pass that fits one.
const unsigned int bytesPerSlot = 12;

// Switches the recording of passes on or off (the flag NewDur tests).
void setTraceRecording(bool on);

// Begins a trace's rings: at most passesPerThread passes a thread, all of
// them within budgetBytes; the rings of the threads that exist now are made
// before it returns.  Returns the tick at which the trace's passes begin
// (a window that begins earlier holds every pass of the rings).  false
// when not even one ring fits.
bool openRings(int passesPerThread, long long budgetBytes, t_HiResTime &startTick);
// While the rings are open: keeps spare rings ready for threads that come
// (called every few milliseconds by the trace's own thread; makes two at
// most, a fraction of a millisecond).
void keepSpareRings();
// While a trigger is armed: notes each ring's count at tick now (called
// every few milliseconds), keeping the notes of the last keepTicks.
void noteRingCounts(t_HiResTime now, t_HiResTime keepTicks);

// Arms the trigger on name (copied, unless it is the name armed last; the
// names it replaces are freed, so that armings keep no memory), or disarms
// it; the hit is read once triggerFired() says it fired.
void armTrigger(const std::string &name);
void disarmTrigger();
bool triggerFired(TriggerHit &hit);

// Freezes the rings (the recorder should be off) and names those fed since
// windowStart, with the passes each holds for the file: from the last
// count noted at or before it (openRings, noteRingCounts), at most the
// trace's passes per thread.  lost: the passes of threads that found no
// ring.
std::vector<FrozenThread> freezeRings(t_HiResTime windowStart, unsigned long long &lost);
// One frozen thread's passes for the file, in the order they were fed.
void passesOf(const FrozenThread &thread, std::vector<TracePass> &passes);

// Freezes every ring of the trace and parts it from its thread, and frees
// the index.  The rings' memory stays for lingerThenRelease.
void closeRings();
// Called by the trace's thread once it closed the rings: waits seconds, or
// until cutLinger, then frees the rings' memory, unless cutLinger handed it
// over (to a trace that begins, which takes the rings of its size).
void lingerThenRelease(double seconds);
void cutLinger(bool handOver);

// The ring's size the commands accept, per thread.
const int defaultRingPasses = 1000000;
const int minRingPasses = 1000;
const int maxRingPasses = 100000000;

}  // namespace tickwise

#endif
