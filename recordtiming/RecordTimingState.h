// Internal to the record-timing library: what its report reads of the
// timed records and threads.  Copies, taken under the library's lock; the
// timers they point to live to the end of the process.
#ifndef INC_tickwise_RecordTimingState_H
#define INC_tickwise_RecordTimingState_H

#include <string>
#include <vector>

#include "ContextTimerMax.h"
#include "ContextTimerTrace.h"

namespace tickwise {
namespace recordtiming {

struct TimedRecordView {
    std::string name;  // the record's own name (not an alias)
    std::string type;  // its record type
    ContextTimerMax *timer;     // "record NAME"
    ContextTimerMax *interval;  // "interval NAME"
    ContextTimerMax *wait;      // "wait NAME"; null before its first asynchronous completion
};

struct ThreadTimerView {
    std::string threadName;
    ContextTimerMax *timer;
};

std::vector<TimedRecordView> timedRecords();
std::vector<ThreadTimerView> threadTimers();

// The record's SCAN as text, read from the live database; empty when the
// record is no longer there (after the database was freed).
std::string scanOf(const std::string &recordName);

// Registers the init hook that installs the timing; idempotent.
void registerInitHook();

// Every timed processing's figures go through here, for record and thread
// timers alike: the timer gets selfTicks (a record's self time, a thread's
// whole processing); start and end bound the whole processing, the pass
// the trace recorder keeps.  Inline: it is on every timed pass.
inline void feedRecordTimer(ContextTimerMax &timer, t_HiResTime start, t_HiResTime end, t_HiResTime selfTicks)
{
    // The trace recorder, when on, keeps the whole span, so a record's
    // pass encloses those of the records it processed.
    ContextTimerMaxNewSpan(timer, selfTicks, start, end);
}

}  // namespace recordtiming
}  // namespace tickwise

#endif  // INC_tickwise_RecordTimingState_H
