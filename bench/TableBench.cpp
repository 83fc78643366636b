// The table of every timer, and the moment of a record's maximum:
//  - one snapshot of N records, per scan, with their distributions off (0)
//    or on (1): GetAllRows, then the figures of each row as the table's
//    device support computes them (seconds, share, average, rate, a name
//    in a CA string); N = 256 is one slice of the walk;
//  - a construction and destruction of one record among 10,000, per pair,
//    without (0) and with (1) another thread taking snapshots of the
//    10,000 back to back; the counters are percentiles of the pairs' time
//    (us), bounds of how long the registry's lock was held at a time;
//  - a timed pass on one of 10,000 records, without (0) and with (1) a
//    table of them taken once a second meanwhile;
//  - NewDur when each duration sets a new maximum (the clock is read) and
//    when none does, against the update that keeps no moment.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "MaxTimePeer.h"
#include "PeriodicWork.h"

namespace {

std::vector<std::unique_ptr<ContextTimerMax>> TableRecords(int n)
{
    std::vector<std::unique_ptr<ContextTimerMax>> records;
    records.reserve(n);
    for (int i = 0; i < n; ++i) {
        records.emplace_back(new ContextTimerMax(("bench.table.record." + std::to_string(i)).c_str()));
        records.back()->NewDur(1000 + (i * 7919) % 100000);
    }
    return records;
}

// One scan of the table: the snapshot and each row's figures.
double TableScan(std::vector<ContextTimerRow> &rows, std::vector<double> &figures,
                 std::vector<char> &names, size_t rowLimit)
{
    ContextTimerMax::GetAllRows(rows);
    const double ticksPerSecond = HiResTicksPerSecond();
    double total = 0.0;
    for (const ContextTimerRow &row : rows)
        total += row.stats.cumDur / ticksPerSecond;
    const size_t inUse = std::min(rows.size(), rowLimit);
    figures.resize(inUse * 8);
    names.resize(inUse * 40);
    for (size_t i = 0; i < inUse; ++i) {
        const ContextTimerStats &s = rows[i].stats;
        const double cum = s.cumDur / ticksPerSecond;
        double *f = &figures[i * 8];
        f[0] = static_cast<double>(s.count);
        f[1] = cum;
        f[2] = 100.0 * cum / total;
        f[3] = cum / static_cast<double>(s.count);
        f[4] = s.maxDur / ticksPerSecond;
        f[5] = s.minDur / ticksPerSecond;
        f[6] = s.count / ((s.takenAt - s.rateStartTime) / ticksPerSecond);
        f[7] = rows[i].p99Seconds;
        std::snprintf(&names[i * 40], 40, "%s", rows[i].name.c_str());
    }
    return total;
}

// Arg 0: records; 1: 1 when every record's distribution is on (its
// buckets are copied under the lock too).  256 records are one slice: the
// scan of them bounds how long one slice holds the lock.
void BM_TableSnapshot(benchmark::State &state)
{
    const auto records = TableRecords(static_cast<int>(state.range(0)));
    if (state.range(1))
        for (const auto &record : records)
            record->EnableDistribution();
    std::vector<ContextTimerRow> rows;
    std::vector<double> figures;
    std::vector<char> names;
    for (auto _ : state)
        benchmark::DoNotOptimize(TableScan(rows, figures, names, 100));
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_TableSnapshot)
    ->Args({ContextTimerMax::AllRowsSlice, 0})
    ->Args({ContextTimerMax::AllRowsSlice, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

// Takes a table scan of the registry's records back to back (0) or once
// a second (1000), until destroyed.
std::unique_ptr<bench::PeriodicWork> Scanner(int periodMs)
{
    struct Buffers {
        std::vector<ContextTimerRow> rows;
        std::vector<double> figures;
        std::vector<char> names;
    };
    auto buffers = std::make_shared<Buffers>();
    return std::unique_ptr<bench::PeriodicWork>(
        new bench::PeriodicWork(std::chrono::milliseconds(periodMs), [buffers] {
            benchmark::DoNotOptimize(TableScan(buffers->rows, buffers->figures, buffers->names, 100));
        }));
}

void BM_ConstructWhileSnapshotting(benchmark::State &state)
{
    const auto records = TableRecords(10000);
    std::unique_ptr<bench::PeriodicWork> scanner;
    if (state.range(0))
        scanner = Scanner(0);
    std::vector<double> waits;
    waits.reserve(1 << 22);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            ContextTimerMax record("bench.table.passing");
            benchmark::DoNotOptimize(&record);
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (waits.size() < waits.capacity())
            waits.push_back(took.count());
    }
    // On a shared machine the longest waits are those of a thread
    // preempted while it held the lock; the high percentiles show the
    // slices.
    std::sort(waits.begin(), waits.end());
    auto at = [&waits](double q) { return waits.empty() ? 0.0 : waits[static_cast<size_t>(q * (waits.size() - 1))]; };
    state.counters["wait_p99_us"] = at(0.99);
    state.counters["wait_p999_us"] = at(0.999);
    state.counters["wait_p9999_us"] = at(0.9999);
    state.counters["wait_max_us"] = at(1.0);
}
BENCHMARK(BM_ConstructWhileSnapshotting)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BM_TimedPassWhileTableScanned(benchmark::State &state)
{
    const auto records = TableRecords(10000);
    ContextTimerMax &timed = *records[5000];
    std::unique_ptr<bench::PeriodicWork> scanner;
    if (state.range(0))
        scanner = Scanner(1000);
    for (auto _ : state) {
        ContextTimer timer(timed);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimedPassWhileTableScanned)->Arg(0)->Arg(1)->MinTime(2.0);

// Arg 1: every duration is a new maximum; 0: none is.
void BM_NewDurMaxTime(benchmark::State &state)
{
    static ContextTimerMax record("bench.table.newDur");
    record.Reset();
    const t_HiResTime step = state.range(0) ? 1 : 0;
    t_HiResTime dur = 1;
    for (auto _ : state) {
        record.NewDur(dur);
        dur += step;
    }
}
// 30 repetitions, whatever scripts/bench asks for, so that the noise of the
// medians of the new maximum's row stays below 3 % (it prints it).
BENCHMARK(BM_NewDurMaxTime)->Arg(0)->Arg(1)->Repetitions(30);

void BM_NoMaxTimeNewDur(benchmark::State &state)
{
    bench::NoMaxTimeRecord record;
    const t_HiResTime step = state.range(0) ? 1 : 0;
    t_HiResTime dur = 1;
    for (auto _ : state) {
        bench::NoMaxTimeNewDur(record, dur);
        dur += step;
    }
}
BENCHMARK(BM_NoMaxTimeNewDur)->Arg(0)->Arg(1)->Repetitions(30);

}  // namespace
