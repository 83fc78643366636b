// Internal to the device support "ContextTimer": what it does at iocInit
// (devContextTimer.cpp says what a user sees of it).
//
// After every record's init_record (pass 1), once: the followers find their
// leaders, the tickwise:desc tags set the descriptions, the tickwise:prefix
// tags make the list of prefixes, the values given to switches before
// iocInit are applied, and, if any record of this support was initialised,
// the clock is calibrated, before the first scan.  The first time the IOC
// runs (not again at an iocRun after iocPause): the note of the records
// whose timer does not exist yet (leaving out the timers that record
// timing makes at their first use, ContextTimerMax::IsTimerComing), and
// the warning of QSRV's leaking groups where it applies.  Each step after the leaders' is
// guarded on its own: one that fails (for lack of memory) is reported and
// the next still runs.
#ifndef INC_tickwise_TimerIocInit_H
#define INC_tickwise_TimerIocInit_H

#include <cstddef>
#include <string>

namespace tickwise {
namespace device {
namespace contextTimer {

// The init of every device-support table of this support: Base calls it
// for pass 0 before the records are initialised and pass 1 after, once for
// each table.
long initDeviceSupport(int pass);

// The prefixes of the leaders with a tickwise:prefix tag, blank-separated,
// in the order of their loading; set once during iocInit.
std::string &prefixList();

// The part of the list that fits in capacity characters, cut after a
// whole prefix.
std::string prefixesFitting(std::size_t capacity);

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise

#endif
