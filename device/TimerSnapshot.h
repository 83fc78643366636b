// Internal to the device support "ContextTimer": one reading of a named
// timer, and the figures its records show, derived from that reading alone.
//
// A reading (TimerSnapshot) is taken by one record at a time, as a plain
// value: whoever holds it decides who may read it while it is replaced.
// Every figure of one reading comes from that reading, so the records that
// show one reading agree with each other (Avg is Cum over Count; the period
// items are the change since the previous reading of the same holder).
// Nothing here takes a lock that a timed pass takes; taking a reading costs
// one lookup by name (no search while the registry is unchanged since the
// holder's previous reading, ContextTimerLookup), and a copy of the buckets
// while the distribution is on.
#ifndef INC_tickwise_TimerSnapshot_H
#define INC_tickwise_TimerSnapshot_H

#include <string>

#include "ContextTimerMax.h"
#include "DurationDistribution.h"

namespace tickwise {
namespace device {

// What a record shows (inputs) or does (outputs).
enum class Item {
    Count, Cum, Max, Min, Avg, Rate, Load, Cpu, PeriodCount, PeriodAvg,
    P50, P90, P99, P999,
    Hist, HistLow,
    Snapshot, Exists, Enabled, DistributionOn, Name,
    Enable, Reset, Distribution,
    Alarm, Prefixes, MaxTime
};

struct TimerSnapshot {
    // How many readings the holder has taken (wraps); 0 before the first.
    unsigned long sequence = 0;
    // Whether a timer of that name existed; the rest holds only if it did.
    bool exists = false;
    ContextTimerStats stats = ContextTimerStats();
    bool distributionOn = false;
    DurationDistribution distribution;
    // The change since the holder's previous reading, or since the timer's
    // reset or first appearance if one came in between.
    unsigned long long periodCount = 0;
    t_HiResTime periodCum = 0;
    // A "thread NAME" timer's threads, where record timing gives their CPU
    // (cpuKnown): their CPU time at this reading and at the holder's
    // previous one, the ticks between the two readings (0 at the first),
    // and the share of one core they used since they started, in percent.
    bool cpuKnown = false;
    double cpuSeconds = 0.0;
    double previousCpuSeconds = 0.0;
    t_HiResTime cpuWindow = 0;
    double cpuSinceStart = 0.0;
    // Changes at every reset of the timer (and when another timer of that
    // name takes the place of the one read before), so that a record can
    // tell a reset from a quiet period.
    unsigned long resetEpoch = 0;
    // The record the previous reading found, for the next one.
    ContextTimerLookup lookup;
};

// Replaces snapshot with a new reading of the first timer named name, its
// period counted from the reading it replaces.  May throw (std::bad_alloc
// while copying the distribution); snapshot is then unusable and its
// holder should take a new one before showing it (see readingFailed).
void takeSnapshot(const std::string &name, TimerSnapshot &snapshot);

// The change of count and sum from previous to now, or now's own figures
// when the timer was reset in between.  The sums wrap, so they are
// subtracted without overflow.
void periodBetween(const ContextTimerStats &previous, const ContextTimerStats &now,
                   unsigned long long &count, t_HiResTime &cum);

// Whether now was reset after previous was taken.
bool resetBetween(const ContextTimerStats &previous, const ContextTimerStats &now);

// The value of an input item in the reading, in seconds, hertz, durations
// or 0/1; false when the reading has none: no timer, or (percentiles) its
// distribution off.  Durations divide by ticksPerSecond and never calibrate.
// Cpu is the share of one core a thread timer's threads used between the
// holder's two last readings (since they started, at its first), in
// percent; 0 for a timer of no thread, or where the platform (any but
// Linux) or the IOC (without record timing) gives no threads' CPU, so that
// the template's record raises no alarm for it.
// The CPU comes from record timing through Base's function registry,
// under the name threadCpuFunction, so the two libraries need not know
// each other:
//   int tickwiseThreadCpu(const char *threadName, double *cpuSeconds,
//                         double *sinceStartPercent)
// returns how many threads have that name, their CPU seconds summed, and
// the sum of the shares each used since it started.
const char *const threadCpuFunction = "tickwiseThreadCpu";

// What that function gives for the threads a "thread NAME" timer is named
// after (timerName, the prefix included): false, leaving the figures
// unchanged, for a timer of no thread, without the function, or when no
// thread bears the name.
bool readThreadCpu(const std::string &timerName, double &cpuSeconds, double &sinceStartPercent);
bool itemValue(const TimerSnapshot &snapshot, Item item, double ticksPerSecond, double &value);

}  // namespace device
}  // namespace tickwise

#endif
