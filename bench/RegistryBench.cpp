// The registry at scale.  Every figure is per record (items_per_second is
// records per second):
//  - constructing N records and destroying them in a random order; each
//    removal searches the ordered array and closes the gap, so the cost per
//    record grows with N;
//  - one registry-wide disable, enable or reset over N records;
//  - one report of N records (ShowAllContextTimers), and one
//    ShowContextTimer that walks N records and prints one, both written to
//    a null stream.
#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ContextTimerMax.h"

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
BENCHMARK(BM_RegistryConstructDestroy)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Discards whatever is written to it.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// std::cout writes into a NullBuffer while this lives.
class CoutToNull {
public:
    CoutToNull() : m_saved(std::cout.rdbuf(&m_null)) {}
    ~CoutToNull() { std::cout.rdbuf(m_saved); }

private:
    NullBuffer m_null;
    std::streambuf *m_saved;
};

void BM_Registry(benchmark::State &state, const std::function<void()> &operation)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string> names = RecordNames(n);
    std::vector<std::unique_ptr<ContextTimerMax>> records;
    records.reserve(n);
    for (int i = 0; i < n; ++i) {
        records.emplace_back(new ContextTimerMax(names[i].c_str()));
        records.back()->NewDur(100 + i);
    }
    {
        CoutToNull quiet;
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
