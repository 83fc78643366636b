// One reading of a named timer and the figures derived from it.
#include "TimerSnapshot.h"

#include <algorithm>

#include <registryFunction.h>

#include "ContextTimerFigures.h"

namespace tickwise {
namespace device {

bool resetBetween(const ContextTimerStats &previous, const ContextTimerStats &now)
{
    // A reset restarts the rate window at its own tick; the window's first
    // start (from 0, at the first duration) is no reset.
    return now.count < previous.count ||
           (previous.rateStartTime != 0 && now.rateStartTime != previous.rateStartTime);
}

void periodBetween(const ContextTimerStats &previous, const ContextTimerStats &now,
                   unsigned long long &count, t_HiResTime &cum)
{
    if (resetBetween(previous, now)) {
        count = now.count;
        cum = now.cumDur;
    } else {
        count = now.count - previous.count;
        cum = wrappingSub(now.cumDur, previous.cumDur);
    }
}

bool readThreadCpu(const std::string &timerName, double &cpuSeconds, double &sinceStartPercent)
{
    static const std::string threadPrefix = "thread ";
    typedef int (*ThreadCpuFunction)(const char *, double *, double *);
    if (timerName.compare(0, threadPrefix.size(), threadPrefix) != 0)
        return false;
    const ThreadCpuFunction source = reinterpret_cast<ThreadCpuFunction>(registryFunctionFind(threadCpuFunction));
    double seconds = 0.0, sinceStart = 0.0;
    if (!source || source(timerName.c_str() + threadPrefix.size(), &seconds, &sinceStart) <= 0)
        return false;
    cpuSeconds = seconds;
    sinceStartPercent = sinceStart;
    return true;
}

namespace {

// The CPU of the threads a "thread NAME" timer counts, at this reading;
// the previous reading's is kept for the window between them.
void takeThreadCpu(const std::string &name, const ContextTimerStats &previous, const ContextTimerStats &now,
                   TimerSnapshot &snapshot)
{
    const bool hadCpu = snapshot.cpuKnown;
    snapshot.cpuKnown = false;
    double seconds = 0.0, sinceStart = 0.0;
    if (!readThreadCpu(name, seconds, sinceStart))
        return;
    snapshot.previousCpuSeconds = hadCpu ? snapshot.cpuSeconds : seconds;
    snapshot.cpuWindow = hadCpu && now.takenAt > previous.takenAt ? now.takenAt - previous.takenAt : 0;
    snapshot.cpuSeconds = seconds;
    snapshot.cpuSinceStart = sinceStart;
    snapshot.cpuKnown = true;
}

}  // namespace

void takeSnapshot(const std::string &name, TimerSnapshot &snapshot)
{
    // Nothing is written to the holder before the lookup: the registry's
    // lock waits for earlier stores to reach their lines, and a holder that
    // reads once a scan seldom has its lines in the cache.
    ContextTimerStats now;
    bool distributionOn = false;
    bool found;
    try {
        found = ContextTimerMax::GetStatsAndDistributionByName(name, now, snapshot.distribution, distributionOn,
                                                               snapshot.lookup);
    } catch (...) {
        // A reading that throws half-way shows nothing of the timer.
        ++snapshot.sequence;
        snapshot.exists = false;
        snapshot.distributionOn = false;
        throw;
    }
    ++snapshot.sequence;
    snapshot.distributionOn = distributionOn;
    if (!found) {
        snapshot.exists = false;
        snapshot.cpuKnown = false;
        return;
    }
    takeThreadCpu(name, snapshot.exists ? snapshot.stats : now, now, snapshot);
    if (snapshot.exists) {
        // snapshot.stats still holds the previous reading.
        if (resetBetween(snapshot.stats, now))
            ++snapshot.resetEpoch;
        periodBetween(snapshot.stats, now, snapshot.periodCount, snapshot.periodCum);
    } else {
        // A timer that appears starts a fresh period.
        ++snapshot.resetEpoch;
        snapshot.periodCount = now.count;
        snapshot.periodCum = now.cumDur;
    }
    snapshot.stats = now;
    snapshot.exists = true;
}

namespace {

// A percentile item's fraction, or 0 for any other item.
double percentileOf(Item item)
{
    switch (item) {
    case Item::P50:
        return 0.5;
    case Item::P90:
        return 0.9;
    case Item::P99:
        return 0.99;
    case Item::P999:
        return 0.999;
    default:
        return 0.0;
    }
}

}  // namespace

bool itemValue(const TimerSnapshot &snapshot, Item item, double ticksPerSecond, double &value)
{
    if (item == Item::Snapshot) {
        value = static_cast<double>(snapshot.sequence);
        return true;
    }
    if (item == Item::Exists) {
        value = snapshot.exists ? 1.0 : 0.0;
        return true;
    }
    if (!snapshot.exists)
        return false;
    const ContextTimerStats &stats = snapshot.stats;
    const bool empty = stats.count == 0;
    const double q = percentileOf(item);
    if (q > 0.0) {
        if (!snapshot.distributionOn)
            return false;
        DurationPercentile percentile;
        value = snapshot.distribution.Percentile(q, percentile) ? percentile.seconds : 0.0;
        return true;
    }
    switch (item) {
    case Item::Count:
        value = static_cast<double>(stats.count);
        break;
    case Item::Cum:
        value = stats.cumDur / ticksPerSecond;
        break;
    case Item::Max:
        value = empty ? 0.0 : stats.maxDur / ticksPerSecond;
        break;
    case Item::Min:
        value = empty ? 0.0 : stats.minDur / ticksPerSecond;
        break;
    case Item::Avg:
        value = empty ? 0.0 : stats.cumDur / ticksPerSecond / static_cast<double>(stats.count);
        break;
    case Item::Rate: {
        const double seconds =
            stats.rateStartTime == 0 ? 0.0 : wrappingSub(stats.takenAt, stats.rateStartTime) / ticksPerSecond;
        value = seconds <= 0.0 ? 0.0 : static_cast<double>(stats.count) / seconds;
        break;
    }
    case Item::Load: {
        // The share of wall time the durations filled since the rate
        // window began, in percent.
        const double seconds =
            stats.rateStartTime == 0 ? 0.0 : wrappingSub(stats.takenAt, stats.rateStartTime) / ticksPerSecond;
        value = seconds <= 0.0 ? 0.0 : 100.0 * (stats.cumDur / ticksPerSecond) / seconds;
        break;
    }
    case Item::Cpu:
        // Threads of the name that ended since the previous reading take
        // their time with them: the share is never below 0.
        if (!snapshot.cpuKnown)
            value = 0.0;
        else if (snapshot.cpuWindow > 0)
            value = std::max(0.0, 100.0 * (snapshot.cpuSeconds - snapshot.previousCpuSeconds) /
                                      (snapshot.cpuWindow / ticksPerSecond));
        else
            value = snapshot.cpuSinceStart;
        break;
    case Item::PeriodCount:
        value = static_cast<double>(snapshot.periodCount);
        break;
    case Item::PeriodAvg:
        value = snapshot.periodCount == 0
                    ? 0.0
                    : snapshot.periodCum / ticksPerSecond / static_cast<double>(snapshot.periodCount);
        break;
    case Item::Enabled:
        value = stats.enabled ? 1.0 : 0.0;
        break;
    case Item::DistributionOn:
        value = snapshot.distributionOn ? 1.0 : 0.0;
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace device
}  // namespace tickwise
