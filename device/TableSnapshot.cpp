/*
 * Turns the timers' statistics into the plain rows that a table's records show. takeTableSnapshot
 * copies the timers, sums their cumulative seconds by kind and has fillRow work out the rows to
 * show, all before it takes the table's lock. Under the lock, cpuOfRow compares each thread's CPU
 * seconds with those the table kept from an earlier snapshot, and the new rows are then swapped
 * in.
 */
#include "TableSnapshot.h"

#include <algorithm>

#include "HiResTime.h"
#include "TimerSnapshot.h"

namespace tickwise {
namespace device {
namespace table {

std::string caName(const std::string &name)
{
    if (name.size() <= caStringRoom)
        return name;
    // The dots leave 36 characters, 18 for each end, so a name of 40 characters comes out at
    // exactly 39.
    const std::size_t end = (caStringRoom - 3) / 2;
    return name.substr(0, end) + "..." + name.substr(name.size() - end);
}

void fillRow(const ContextTimerRow &row, const double *totals, double ticksPerSecond, RowValues &values)
{
    const unsigned int kind = ContextTimerMax::KindOf(row.name);
    const double total = totals[kind];
    const ContextTimerStats &s = row.stats;
    const bool empty = s.count == 0;
    const double cum = s.cumDur / ticksPerSecond;
    // A rateStartTime of 0 gives a window of 0, for which rate and load below show 0 instead of
    // dividing by it.
    const double window = s.rateStartTime == 0 ? 0.0 : (s.takenAt - s.rateStartTime) / ticksPerSecond;
    values.name = caName(row.name);
    values.kind = ContextTimerMax::KindName(kind);
    values.values[0] = static_cast<double>(s.count);
    values.values[1] = cum;
    values.values[2] = total > 0.0 ? 100.0 * cum / total : 0.0;
    values.values[3] = empty ? 0.0 : cum / static_cast<double>(s.count);
    values.values[4] = empty ? 0.0 : s.maxDur / ticksPerSecond;
    values.values[5] = empty ? 0.0 : s.minDur / ticksPerSecond;
    values.values[6] = window == 0.0 ? 0.0 : static_cast<double>(s.count) / window;
    values.values[7] = row.p99Seconds;
    // The share of wall time the durations filled, percent.
    values.values[8] = window == 0.0 ? 0.0 : 100.0 * cum / window;
    values.values[9] = 0.0;
}

double cpuOfRow(Table &table, const std::string &timerName, t_HiResTime at, double ticksPerSecond)
{
    double seconds = 0.0, sinceStart = 0.0;
    if (!readThreadCpu(timerName, seconds, sinceStart)) {
        // With the old figure forgotten, the next successful read starts again from sinceStart.
        table.cpuSeconds.erase(timerName);
        return 0.0;
    }
    std::map<std::string, double>::iterator previous = table.cpuSeconds.find(timerName);
    double share = sinceStart;
    // From 2.0 s to 2.5 s of CPU over 10 s gives 5 percent. The test for a later tick keeps the
    // divisor above zero.
    if (previous != table.cpuSeconds.end() && at > table.cpuAt)
        // Threads of the name that ended take their time with them.
        share = std::max(0.0, 100.0 * (seconds - previous->second) / ((at - table.cpuAt) / ticksPerSecond));
    table.cpuSeconds[timerName] = seconds;
    return share;
}

std::size_t takeTableSnapshot(Table &table, unsigned long rowLimit, epicsTimeStamp &time)
{
    std::vector<ContextTimerRow> rows;
    ContextTimerMax::GetAllRows(rows);
    const double ticksPerSecond = HiResTicksPerSecond();
    double totals[ContextTimerMax::KindCount] = {};
    // Summed over all rows, not just the first rowLimit, so the shares in a shortened table still
    // refer to the whole kind.
    for (std::size_t i = 0; i < rows.size(); ++i)
        totals[ContextTimerMax::KindOf(rows[i].name)] += rows[i].stats.cumDur / ticksPerSecond;
    const std::size_t inUse = rows.size() < rowLimit ? rows.size() : rowLimit;
    std::vector<RowValues> values(inUse);
    for (std::size_t i = 0; i < inUse; ++i)
        fillRow(rows[i], totals, ticksPerSecond, values[i]);
    epicsTimeGetCurrent(&time);
    std::lock_guard<std::mutex> guard(table.lock);
    const t_HiResTime at = GetHiResTicks();
    // The kinds' names are one string each, so the row's tells its kind.
    const char *const threadKind = ContextTimerMax::KindName(ContextTimerMax::KindOf("thread "));
    for (std::size_t i = 0; i < inUse; ++i)
        if (values[i].kind == threadKind)
            values[i].values[9] = cpuOfRow(table, rows[i].name, at, ticksPerSecond);
    table.cpuAt = at;
    // values was declared before guard, so the old rows it now holds are freed after the lock is
    // released.
    table.rows.swap(values);
    table.timers = static_cast<unsigned long>(rows.size());
    table.time = time;
    table.haveSnapshot = true;
    return inUse;
}

}  // namespace table
}  // namespace device
}  // namespace tickwise
