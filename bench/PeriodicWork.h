// A thread that runs some work at a fixed period (or back to back, for a
// period of 0) until destroyed: the reader or scanner beside a benchmark's
// timed passes.
#ifndef TICKWISE_BENCH_PERIODIC_WORK_H
#define TICKWISE_BENCH_PERIODIC_WORK_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bench {

class PeriodicWork {
public:
    PeriodicWork(std::chrono::milliseconds period, std::function<void()> work)
        : m_period(period), m_work(std::move(work)), m_thread([this] { Run(); })
    {
    }
    ~PeriodicWork()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    PeriodicWork(const PeriodicWork &) = delete;
    PeriodicWork &operator=(const PeriodicWork &) = delete;

private:
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            guard.unlock();
            m_work();
            guard.lock();
            next += m_period;
            if (m_period.count() > 0)
                m_wake.wait_until(guard, next, [this] { return m_stop; });
        }
    }

    const std::chrono::milliseconds m_period;
    const std::function<void()> m_work;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace bench

#endif
