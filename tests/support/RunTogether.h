// Runs body(i) on `threads` new threads, released together once all of them
// have started, and joins them all before returning.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

template <typename Body>
void runTogether(int threads, Body body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            body(i);
        });
    for (auto &t : pool)
        t.join();
}
