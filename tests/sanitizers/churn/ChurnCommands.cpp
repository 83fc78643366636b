// Shell commands of the churn IOC (tests/sanitizers/run-tsan-churn):
//
//   twChurn THREADS SECONDS  starts THREADS threads that, for SECONDS
//                            seconds, create timers of a few shared names
//                            (those the IOC's records read, too), feed
//                            them through NewDur and ContextTimer, switch
//                            their distributions and destroy them again;
//                            returns at once
//   twChurnWait              waits for them and prints
//                            "twChurn: N timers created"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <iocsh.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"

namespace {

const char *const names[] = {"churn 0", "churn 1", "churn 2", "churn 3", "churn shared"};

std::vector<std::thread> threads;
std::atomic<unsigned long> created(0);

void churnFor(unsigned int seed, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned int state = seed * 2654435761u + 1;
    std::vector<std::unique_ptr<ContextTimerMax>> alive;
    while (std::chrono::steady_clock::now() < end) {
        state = state * 1103515245u + 12345u;
        const unsigned int pick = state >> 16;
        if (alive.size() < 8 && pick % 3 != 0) {
            alive.emplace_back(new ContextTimerMax(names[pick % 5]));
            ++created;
        }
        for (auto &timer : alive) {
            timer->NewDur(100 + pick % 100000);
            ContextTimer pass(*timer);
        }
        if (pick % 7 == 0 && !alive.empty())
            alive.front()->EnableDistribution();
        if (pick % 13 == 0 && !alive.empty())
            alive.back()->Reset();
        if (pick % 11 == 0 && !alive.empty())
            alive.back()->DisableDistribution();
        if (pick % 2 == 0 && !alive.empty())
            alive.erase(alive.begin() + pick % alive.size());
    }
}

const iocshArg threadsArg = {"threads", iocshArgInt};
const iocshArg secondsArg = {"seconds", iocshArgInt};
const iocshArg *const churnArgs[] = {&threadsArg, &secondsArg};
const iocshFuncDef churnDef = {"twChurn", 2, churnArgs};

void churn(const iocshArgBuf *args)
{
    for (int i = 0; i < args[0].ival; ++i)
        threads.emplace_back(churnFor, static_cast<unsigned int>(i), static_cast<double>(args[1].ival));
}

const iocshFuncDef waitDef = {"twChurnWait", 0, nullptr};

void churnWait(const iocshArgBuf *)
{
    for (auto &thread : threads)
        thread.join();
    threads.clear();
    fprintf(epicsGetStdout(), "twChurn: %lu timers created\n", created.load());
}

void registerChurnCommands()
{
    iocshRegister(&churnDef, churn);
    iocshRegister(&waitDef, churnWait);
}

}  // namespace

extern "C" {
epicsExportRegistrar(registerChurnCommands);
}
