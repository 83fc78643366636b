// Internal to the device support "ContextTimerTable": the table's copy of
// the registry, taken by its rows record and shown by its columns.
//
// A snapshot is one GetAllRows: each timer copied at one moment under the
// registry's lock, a slice of timers at a time, sorted by cumulative time
// (the largest first) after the lock is released.  The rows are then
// plain values: the columns show the last snapshot, all with its time
// stamp, so a scan's columns belong together and nothing points at a
// timer after the scan.  Seconds are divided by the rate in force; a
// snapshot never calibrates.
#ifndef INC_tickwise_TableSnapshot_H
#define INC_tickwise_TableSnapshot_H

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <epicsTime.h>

#include "ContextTimerMax.h"

namespace tickwise {
namespace device {
namespace table {

// The characters of a CA string, MAX_STRING_SIZE less its terminating
// zero (devContextTimerTable.cpp checks it against Base's), so that the
// snapshot needs no Base and is tested alone.
const std::size_t caStringRoom = 39;

// The number of the table's double columns (count, cum, share, avg, max,
// min, rate, p99, load, cpu), in the order of TableLink.cpp's
// tableColumns, which checks it.
const std::size_t doubleColumnCount = 10;

// One timer's row as the columns show it.
struct RowValues {
    std::string name;                  // shortened to a CA string (caName)
    const char *kind;                  // ContextTimerMax::KindName
    double values[doubleColumnCount];  // in the order of the double columns
};

// The last snapshot of one table, shared by its records.
struct Table {
    std::mutex lock;
    bool haveSnapshot = false;
    std::vector<RowValues> rows;  // the rows in use
    unsigned long timers = 0;     // all timers in the snapshot
    epicsTimeStamp time = epicsTimeStamp();
    // The CPU seconds of each thread timer's threads at the last snapshot,
    // and its tick, for the cpu column's share between two snapshots.
    std::map<std::string, double> cpuSeconds;
    t_HiResTime cpuAt = 0;
};

// A name as a CA string shows it: whole up to caStringRoom characters, else its first and last 18 around "...", so that it cannot
// be taken for a shorter name.
std::string caName(const std::string &name);

// The row of one timer.  totals: the cumulative time of each kind in the
// snapshot, seconds; a share is of its kind's total, because a thread's
// timer holds the time of the records it processed.  A timer without
// durations shows 0 as avg, max and min.  The cpu column is left 0:
// takeTableSnapshot fills it.
void fillRow(const ContextTimerRow &row, const double *totals, double ticksPerSecond, RowValues &values);

// The cpu column of a "thread NAME" timer's row, as the per-timer
// template's item cpu (TimerSnapshot.h): its threads' CPU between the
// table's two last snapshots, or since they started at the first, in
// percent of one core; 0 for any other timer or without record timing's
// source.  Reads and updates table's cpuSeconds; at is the snapshot's
// tick.
double cpuOfRow(Table &table, const std::string &timerName, t_HiResTime at, double ticksPerSecond);

// Replaces table's snapshot with a new one of at most rowLimit rows, under
// the table's lock; returns the number of rows in use, and its time stamp
// in time.  May throw std::bad_alloc, the table then unchanged.
std::size_t takeTableSnapshot(Table &table, unsigned long rowLimit, epicsTimeStamp &time);

}  // namespace table
}  // namespace device
}  // namespace tickwise

#endif
