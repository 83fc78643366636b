/*
 * Converts ticks to seconds for a test, logging each tick count, then running the test's hook and
 * applying its rule, or ticks / 1e9 without one. One mutex guards all three.
 */
#include "FakeConversion.h"

#include <mutex>

namespace {

std::mutex lock;
std::function<double(t_HiResTime)> currentRule;
std::function<void(t_HiResTime)> currentHook;
std::vector<t_HiResTime> log;

}  // namespace

extern "C" double HiResTicksToSeconds(t_HiResTime nTicks)
{
    std::function<double(t_HiResTime)> rule;
    std::function<void(t_HiResTime)> hook;
    {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(nTicks);
        rule = currentRule;
        hook = currentHook;
    }
    // Hook and rule run as copies with the mutex released, so they can call setRule or calls
    // without a deadlock.
    if (hook)
        hook(nTicks);
    return rule ? rule(nTicks) : static_cast<double>(nTicks) / 1e9;
}

namespace fakeConversion {

void setRule(std::function<double(t_HiResTime)> rule)
{
    std::lock_guard<std::mutex> guard(lock);
    currentRule = std::move(rule);
}

void setHook(std::function<void(t_HiResTime)> hook)
{
    std::lock_guard<std::mutex> guard(lock);
    currentHook = std::move(hook);
}

std::vector<t_HiResTime> calls()
{
    std::lock_guard<std::mutex> guard(lock);
    return log;
}

void clearCalls()
{
    std::lock_guard<std::mutex> guard(lock);
    log.clear();
}

}  // namespace fakeConversion
