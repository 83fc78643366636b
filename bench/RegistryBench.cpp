// The registry at scale.  Every figure is per record (items_per_second is
// records per second), unless said otherwise:
//  - constructing N records and destroying them in a random order;
//  - the same with plain heap objects of the same size and no registry:
//    the floor that allocation and memory set;
//  - looking a record up by name (GetStatsByName) among N records, per
//    lookup: 1,000 names are looked up in turn, as device support reads
//    1,000 timers, either spread over the N records or the first 1,000;
//  - the same spread lookups in a std::unordered_map with the same copy:
//    the floor that hashing and memory set;
//  - a timed pass on one record, per pass, with and without another thread
//    reading 1,000 records by name (that one among them) at 10 Hz;
//  - one registry-wide disable, enable or reset over N records;
//  - one report of N records (ShowAllContextTimers), and one
//    ShowContextTimer that finds one record among N and prints it, both
//    written to a null stream.
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <ostream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <new>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#ifdef TICKWISE_BENCH_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include "ContextTimer.h"
#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "PairedRatio.h"
#include "TimerSnapshot.h"

namespace {

std::vector<std::string> RecordNames(int n)
{
    std::vector<std::string> names;
    names.reserve(n);
    for (int i = 0; i < n; ++i)
        names.push_back("bench.registry." + std::to_string(i));
    return names;
}

void BM_RegistryConstructDestroy(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> names = RecordNames(n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    std::vector<ContextTimerMax *> records(n);

    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            records[i] = new ContextTimerMax(names[i].c_str());
        for (int i : order)
            delete records[i];
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegistryConstructDestroy)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// Records named by RecordNames(n), fed once, for the life of a benchmark.
std::vector<std::unique_ptr<ContextTimerMax>> FedRecords(const std::vector<std::string> &names)
{
    std::vector<std::unique_ptr<ContextTimerMax>> records;
    records.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        records.emplace_back(new ContextTimerMax(names[i].c_str()));
        records.back()->NewDur(100 + static_cast<t_HiResTime>(i));
    }
    return records;
}

// 1,000 of the names in a random order: spread evenly over all records
// (spread != 0), or those of the first 1,000 records constructed.
std::vector<std::string> ReadNames(const std::vector<std::string> &names, bool spread)
{
    std::vector<std::string> read;
    const size_t step = spread ? names.size() / 1000 : 1;
    for (size_t i = 0; i < 1000; ++i)
        read.push_back(names[i * step]);
    std::shuffle(read.begin(), read.end(), std::mt19937(54321));
    return read;
}

// Args: the number of records; whether the 1,000 names read are spread
// over them (1) or those of the first 1,000 (0), so that the records read
// and their memory are the same whatever the number of records.
void BM_RegistryLookup(benchmark::State &state)
{
    const std::vector<std::string> names = RecordNames(static_cast<int>(state.range(0)));
    const auto records = FedRecords(names);
    const std::vector<std::string> read = ReadNames(names, state.range(1) != 0);
    ContextTimerStats stats;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ContextTimerMax::GetStatsByName(read[next], stats));
        next = next + 1 == read.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_RegistryLookup)->Args({1000, 1})->Args({100000, 1})->Args({100000, 0});

// The floor of BM_RegistryLookup: a std::unordered_map from the names to
// objects of a record's size holding the same statistics, allocated in the
// same order, and the same 1,000 names found and the same copy made (the
// fields GetStatsByName copies, read the same way, and the clock read for
// the moment of the copy), behind a call; no lock, no registry.
struct MappedRecord {
    t_HiResTime maxDur = 0;
    t_HiResTime maxTime = 0;
    t_HiResTime minDur = 0x7FFFFFFFFFFFFFFFLL;
    t_HiResTime rateStartTime = 0;
    unsigned long long *pBuckets = nullptr;
    bool enabled = true;
    t_HiResTime cumDur = 0;
    unsigned long long count = 0;
    char rest[sizeof(ContextTimerMax) - 8 * sizeof(t_HiResTime)];
};

// The copy that GetStatsByName takes of a record: the window's start read
// before and after the figures, and the end read after them all.
ContextTimerStats CopyOf(const MappedRecord &rec)
{
    ContextTimerStats stats;
    do {
        stats.rateStartTime = __atomic_load_n(&rec.rateStartTime, __ATOMIC_ACQUIRE);
        stats.count = __atomic_load_n(&rec.count, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&rec.pBuckets, __ATOMIC_ACQUIRE))
            stats.count += 1;
        stats.cumDur = __atomic_load_n(&rec.cumDur, __ATOMIC_ACQUIRE);
        stats.maxDur = __atomic_load_n(&rec.maxDur, __ATOMIC_ACQUIRE);
        stats.maxTime = __atomic_load_n(&rec.maxTime, __ATOMIC_ACQUIRE);
        stats.minDur = __atomic_load_n(&rec.minDur, __ATOMIC_ACQUIRE);
    } while (__atomic_load_n(&rec.rateStartTime, __ATOMIC_RELAXED) != stats.rateStartTime);
    stats.takenAt = tickwise::ticksAfterEarlierLoads();
    stats.enabled = __atomic_load_n(&rec.enabled, __ATOMIC_RELAXED);
    return stats;
}

using RecordMap = std::unordered_map<std::string, MappedRecord *>;

// Behind a call the compiler may not inline, as GetStatsByName is.
__attribute__((noinline)) bool FindAndCopy(const RecordMap &byName, const std::string &name,
                                           ContextTimerStats &stats)
{
    const auto found = byName.find(name);
    if (found == byName.end())
        return false;
    stats = CopyOf(*found->second);
    return true;
}

// Args as BM_RegistryLookup's.
void BM_UnorderedMapLookup(benchmark::State &state)
{
    const std::vector<std::string> names = RecordNames(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<MappedRecord>> records;
    RecordMap byName;
    records.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        records.emplace_back(new MappedRecord);
        records.back()->count = 1;
        records.back()->cumDur = 100 + static_cast<t_HiResTime>(i);
        byName.emplace(names[i], records.back().get());
    }
    const std::vector<std::string> read = ReadNames(names, state.range(1) != 0);
    ContextTimerStats stats;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindAndCopy(byName, read[next], stats));
        next = next + 1 == read.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_UnorderedMapLookup)->Args({1000, 1})->Args({100000, 1});

#ifdef TICKWISE_BENCH_ABSL
using AbslRecordMap = absl::flat_hash_map<std::string, MappedRecord *>;

// The peer of a lookup by name as the registry does it: a find in
// absl::flat_hash_map, under a lock, and the same copy, behind a call the
// compiler may not inline.
__attribute__((noinline)) bool LockedFindAndCopy(std::mutex &lock, const AbslRecordMap &byName,
                                                 const std::string &name, ContextTimerStats &stats)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = byName.find(name);
    if (found == byName.end())
        return false;
    stats = CopyOf(*found->second);
    return true;
}

// Args as BM_RegistryLookup's.
void BM_AbslMapLookup(benchmark::State &state)
{
    const std::vector<std::string> names = RecordNames(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<MappedRecord>> records;
    AbslRecordMap byName;
    records.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        records.emplace_back(new MappedRecord);
        records.back()->count = 1;
        records.back()->cumDur = 100 + static_cast<t_HiResTime>(i);
        byName.emplace(names[i], records.back().get());
    }
    const std::vector<std::string> read = ReadNames(names, state.range(1) != 0);
    std::mutex lock;
    ContextTimerStats stats;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LockedFindAndCopy(lock, byName, read[next], stats));
        next = next + 1 == read.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_AbslMapLookup)->Args({1000, 1})->Args({100000, 1});
#endif

// The floor of BM_RegistryConstructDestroy: objects of a record's size
// with a name of their own, allocated and freed in the same order, and no
// registry.
struct UnlistedRecord {
    explicit UnlistedRecord(const char *pszName) : name(pszName) {}
    virtual ~UnlistedRecord() = default;
    std::string name;
    char fields[sizeof(ContextTimerMax) - sizeof(std::string) - sizeof(void *)];
};

void BM_HeapConstructDestroy(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> names = RecordNames(n);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    std::vector<UnlistedRecord *> records(n);

    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            records[i] = new UnlistedRecord(names[i].c_str());
            benchmark::DoNotOptimize(records[i]);
        }
        for (int i : order)
            delete records[i];
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HeapConstructDestroy)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// Reads the given names by name, all of them ten times a second, until
// destroyed: one copy of the statistics per name, or (readings) one reading
// of the device support per name, as the template of each timer takes.
class ByNameReader {
public:
    explicit ByNameReader(const std::vector<std::string> &names, bool readings = false)
        : m_names(names), m_readings(readings), m_snapshots(names.size()), m_stop(false),
          m_thread([this] { Run(); })
    {
    }
    ~ByNameReader()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            ContextTimerStats stats;
            for (size_t i = 0; i < m_names.size(); ++i) {
                if (m_readings)
                    tickwise::device::takeSnapshot(m_names[i], m_snapshots[i]);
                else
                    benchmark::DoNotOptimize(ContextTimerMax::GetStatsByName(m_names[i], stats));
            }
            next += std::chrono::milliseconds(100);
            m_wake.wait_until(guard, next, [this] { return m_stop; });
        }
    }

    const std::vector<std::string> m_names;
    const bool m_readings;
    std::vector<tickwise::device::TimerSnapshot> m_snapshots;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop;
    std::thread m_thread;
};

// Arg 0: no reader; 1: 1,000 records read by name at 10 Hz meanwhile; 2:
// the template of each of 1,000 timers scanned at 10 Hz (one reading each).
void BM_TimedPassWhileReadByName(benchmark::State &state)
{
    const std::vector<std::string> names = RecordNames(1000);
    const auto records = FedRecords(names);
    ContextTimerMax &timed = *records[500];
    std::unique_ptr<ByNameReader> reader;
    if (state.range(0))
        reader.reset(new ByNameReader(names, state.range(0) == 2));
    for (auto _ : state) {
        ContextTimer timer(timed);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimedPassWhileReadByName)->Arg(0)->Arg(1)->Arg(2)->MinTime(1.0);

// One read by name of 1,000 records, the names spread: Arg 0, a copy of
// the statistics (what each figure's record would read without one reading
// per scan); 1, a reading of the device support with the distribution off;
// 2, a copy of the distribution (what a percentile's record would read
// alone); 3, a reading with it on.  As
// in an IOC, each timer's readings have a holder of their own (a template's
// reading record), which remembers its lookup.
//
// The records lie side by side in one block, made afresh for each run: where
// the heap puts records allocated one by one moves the walk to a record by
// some 20% from run to run, more than the difference measured here.
class ContiguousRecords {
public:
    explicit ContiguousRecords(const std::vector<std::string> &names)
        : m_count(names.size()), m_block(new Slot[names.size()])
    {
        for (size_t i = 0; i < m_count; ++i) {
            ContextTimerMax *const rec = new (&m_block[i]) ContextTimerMax(names[i].c_str());
            rec->NewDur(100 + static_cast<t_HiResTime>(i));
        }
    }
    ~ContiguousRecords()
    {
        for (size_t i = 0; i < m_count; ++i)
            (*this)[i].~ContextTimerMax();
    }
    ContextTimerMax &operator[](size_t i) { return *reinterpret_cast<ContextTimerMax *>(&m_block[i]); }

private:
    using Slot = std::aligned_storage<sizeof(ContextTimerMax), alignof(ContextTimerMax)>::type;
    const size_t m_count;
    std::unique_ptr<Slot[]> m_block;
};

// One reading of the device support, and one statistics read, of the
// names in turn.
struct ReadingStep {
    const std::vector<std::string> &names;
    std::vector<tickwise::device::TimerSnapshot> &snapshots;
    size_t i;
    void operator()()
    {
        tickwise::device::takeSnapshot(names[i], snapshots[i]);
        benchmark::DoNotOptimize(snapshots[i].stats.count);
        i = i + 1 == names.size() ? 0 : i + 1;
    }
};

struct StatisticsReadStep {
    const std::vector<std::string> &names;
    ContextTimerStats &stats;
    size_t i;
    void operator()()
    {
        benchmark::DoNotOptimize(ContextTimerMax::GetStatsByName(names[i], stats));
        i = i + 1 == names.size() ? 0 : i + 1;
    }
};

void BM_DeviceRead(benchmark::State &state)
{
    const std::vector<std::string> names = RecordNames(1000);
    ContiguousRecords records(names);
    const bool distribution = state.range(0) >= 2;
    if (distribution)
        for (size_t i = 0; i < names.size(); ++i) {
            records[i].EnableDistribution();
            records[i].NewDur(1000);
        }
    std::vector<tickwise::device::TimerSnapshot> snapshots(names.size());
    ContextTimerStats stats;
    StatisticsReadStep statisticsRead{names, stats, 0};
    ReadingStep reading{names, snapshots, 0};
    DurationDistribution copy;
    size_t i = 0;
    switch (state.range(0)) {
    case 0:
        for (auto _ : state)
            statisticsRead();
        break;
    case 2:
        for (auto _ : state) {
            benchmark::DoNotOptimize(ContextTimerMax::GetDistributionByName(names[i], copy));
            i = i + 1 == names.size() ? 0 : i + 1;
        }
        break;
    default:
        for (auto _ : state)
            reading();
    }
}
BENCHMARK(BM_DeviceRead)->DenseRange(0, 3);

// A reading (Arg 1 of BM_DeviceRead) against the statistics read (Arg 0),
// with the distribution off, paired (PairedRatio.h).
void BM_PairedDeviceRead(benchmark::State &state)
{
    const std::vector<std::string> names = RecordNames(1000);
    ContiguousRecords records(names);
    std::vector<tickwise::device::TimerSnapshot> snapshots(names.size());
    ContextTimerStats stats;
    bench::PairedRatio(state, ReadingStep{names, snapshots, 0}, StatisticsReadStep{names, stats, 0});
}
BENCHMARK(BM_PairedDeviceRead)->Iterations(1);

// Standard output goes to /dev/null while this lives (the reports write
// to the file descriptor, as to a terminal, one write per line).
class StdoutToNull {
public:
    StdoutToNull()
    {
        std::cout.flush();
        std::fflush(stdout);
        m_saved = dup(1);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        close(devNull);
    }
    ~StdoutToNull()
    {
        std::cout.flush();
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

void BM_Registry(benchmark::State &state, const std::function<void()> &operation)
{
    const int n = static_cast<int>(state.range(0));
    const auto records = FedRecords(RecordNames(n));
    {
        StdoutToNull quiet;
        for (auto _ : state)
            operation();
    }
    // Leave the other benchmarks' records as they found them.
    ContextTimerMax::EnableAllContextTimers();
    state.SetItemsProcessed(state.iterations() * n);
}

void DisableAll() { ContextTimerMax::DisableAllContextTimers(); }
void EnableAll() { ContextTimerMax::EnableAllContextTimers(); }
void ResetAll() { ContextTimerMax::ResetAllContextTimers(); }
void ShowAll() { ContextTimerMax::ShowAllContextTimers(); }
void ShowOne()
{
    static const std::string name = "bench.registry.7";
    ContextTimerMax::ShowContextTimer(name);
}

#define REGISTRY_BENCHMARK(op) \
    BENCHMARK_CAPTURE(BM_Registry, op, op)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)

REGISTRY_BENCHMARK(DisableAll);
REGISTRY_BENCHMARK(EnableAll);
REGISTRY_BENCHMARK(ResetAll);
REGISTRY_BENCHMARK(ShowAll);
REGISTRY_BENCHMARK(ShowOne);

}  // namespace
