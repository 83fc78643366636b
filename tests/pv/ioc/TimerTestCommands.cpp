// Shell commands of the PV test IOC: create, feed and destroy named timers,
// and print a marker by which the test knows the shell has done a command.
//
//   twCreate NAME          a new record; prints "twCreate: id N"
//   twFeed ID COUNT TICKS  COUNT durations of TICKS ticks through NewDur
//   twPass ID COUNT        COUNT timed passes through ContextTimer, which
//                          record only while the record is enabled
//   twLoop ID COUNT        COUNT timed passes of a loop: each pass spins
//                          for about 20 us, every 50th sleeps 1 ms more
//   twDestroy ID           destroys the record
//   twBusy ID ON           ON 1: a thread of its own feeds the record
//                          durations of 100 to 100000 ticks without pause
//                          until twBusy ID 0
//   twFailAlloc BYTES      every allocation of BYTES bytes made by the
//                          shell's thread throws std::bad_alloc, until
//                          twFailAlloc 0; BYTES -1: every allocation,
//                          whatever its size
//   twFailAlloc BYTES RECORD
//                          processes RECORD on the shell's thread while
//                          those allocations fail, and no longer (the
//                          shell's own work is spared, so -1 is safe)
//   twMark TEXT            prints "mark TEXT"
//   twThreads N            N EPICS threads of their own, "tw recording
//                          thread 00" on, each timing passes of a timer of
//                          its own, "tw thread 00" on, with ContextTimer:
//                          about 20 us of spinning, then 1 ms asleep;
//                          twThreads 0 ends them
//   twMaxima               each such timer's maximum: "maximum NAME US"
// Uses no record support's table; the typed one keeps Base 7.0's headers
// free of the deprecated rset.
#define USE_TYPED_RSET

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbLock.h>
#include <epicsExport.h>
#include <epicsStdio.h>
#include <epicsThread.h>
#include <iocsh.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"

// The allocation size that fails on this thread, 0 for none, everySize
// for all.
const std::size_t everySize = static_cast<std::size_t>(-1);
thread_local std::size_t failingSize = 0;

void *allocate(std::size_t size)
{
    if (failingSize == everySize || (failingSize != 0 && size == failingSize))
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
// The nothrow forms too, so that every allocation and its release go
// through malloc and free (std::stable_sort's buffer takes the nothrow new
// and gives it back with the plain delete).
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

std::vector<std::unique_ptr<ContextTimerMax>> timers;

ContextTimerMax *timerOf(int id)
{
    if (id < 0 || static_cast<size_t>(id) >= timers.size() || !timers[id]) {
        fprintf(epicsGetStderr(), "no timer with id %d\n", id);
        return nullptr;
    }
    return timers[id].get();
}

const iocshArg nameArg = {"name", iocshArgString};
const iocshArg idArg = {"id", iocshArgInt};
const iocshArg countArg = {"count", iocshArgInt};
const iocshArg ticksArg = {"ticks", iocshArgInt};
const iocshArg textArg = {"text", iocshArgString};

const iocshArg *const createArgs[] = {&nameArg};
const iocshFuncDef createDef = {"twCreate", 1, createArgs};
void create(const iocshArgBuf *args)
{
    timers.emplace_back(new ContextTimerMax(args[0].sval ? args[0].sval : ""));
    fprintf(epicsGetStdout(), "twCreate: id %zu\n", timers.size() - 1);
}

const iocshArg *const feedArgs[] = {&idArg, &countArg, &ticksArg};
const iocshFuncDef feedDef = {"twFeed", 3, feedArgs};
void feed(const iocshArgBuf *args)
{
    if (ContextTimerMax *timer = timerOf(args[0].ival)) {
        const t_HiResTime ticks = args[2].ival;
        for (int i = 0; i < args[1].ival; ++i)
            timer->NewDur(ticks);
    }
}

const iocshArg *const passArgs[] = {&idArg, &countArg};
const iocshFuncDef passDef = {"twPass", 2, passArgs};
void pass(const iocshArgBuf *args)
{
    if (ContextTimerMax *timer = timerOf(args[0].ival)) {
        for (int i = 0; i < args[1].ival; ++i)
            ContextTimer pass(*timer);
    }
}

const iocshFuncDef loopDef = {"twLoop", 2, passArgs};
void loop(const iocshArgBuf *args)
{
    ContextTimerMax *timer = timerOf(args[0].ival);
    if (!timer)
        return;
    const t_HiResTime spinTicks = static_cast<t_HiResTime>(HiResTicksPerSecond() * 20e-6);
    for (int i = 1; i <= args[1].ival; ++i) {
        ContextTimer pass(*timer);
        const t_HiResTime start = GetHiResTicks();
        while (GetHiResTicks() - start < spinTicks) {
        }
        if (i % 50 == 0)
            epicsThreadSleep(0.001);
    }
}

const iocshArg *const destroyArgs[] = {&idArg};
const iocshFuncDef destroyDef = {"twDestroy", 1, destroyArgs};
void destroy(const iocshArgBuf *args)
{
    if (timerOf(args[0].ival))
        timers[args[0].ival].reset();
}

struct Feeder {
    std::atomic<bool> run{true};
    std::thread thread;
};
std::map<int, std::unique_ptr<Feeder>> feeders;

const iocshArg onArg = {"on", iocshArgInt};
const iocshArg *const busyArgs[] = {&idArg, &onArg};
const iocshFuncDef busyDef = {"twBusy", 2, busyArgs};
void busy(const iocshArgBuf *args)
{
    const int id = args[0].ival;
    auto found = feeders.find(id);
    if (found != feeders.end()) {
        found->second->run = false;
        found->second->thread.join();
        feeders.erase(found);
    }
    ContextTimerMax *timer = args[1].ival ? timerOf(id) : nullptr;
    if (!timer)
        return;
    std::unique_ptr<Feeder> feeder(new Feeder);
    Feeder *running = feeder.get();
    feeder->thread = std::thread([timer, running] {
        t_HiResTime ticks = 100;
        while (running->run) {
            timer->NewDur(ticks);
            ticks = ticks >= 100000 ? 100 : ticks + 37;
        }
    });
    feeders[id] = std::move(feeder);
}

const iocshArg bytesArg = {"bytes", iocshArgInt};
const iocshArg recordArg = {"record", iocshArgString};
const iocshArg *const failArgs[] = {&bytesArg, &recordArg};
const iocshFuncDef failDef = {"twFailAlloc", 2, failArgs};
void failAlloc(const iocshArgBuf *args)
{
    const std::size_t size = args[0].ival < 0   ? everySize
                             : args[0].ival > 0 ? static_cast<std::size_t>(args[0].ival)
                                                : 0;
    const char *record = args[1].sval;
    if (!record || !*record) {
        failingSize = size;
        return;
    }
    DBADDR address;
    if (dbNameToAddr(record, &address) != 0) {
        fprintf(epicsGetStderr(), "twFailAlloc: no record %s\n", record);
        return;
    }
    dbCommon *prec = address.precord;
    dbScanLock(prec);
    failingSize = size;
    dbProcess(prec);
    failingSize = 0;
    dbScanUnlock(prec);
}

const iocshArg *const markArgs[] = {&textArg};
const iocshFuncDef markDef = {"twMark", 1, markArgs};
void mark(const iocshArgBuf *args)
{
    fprintf(epicsGetStdout(), "mark %s\n", args[0].sval ? args[0].sval : "");
    fflush(epicsGetStdout());
}

// The threads of twThreads, and their timers.
std::atomic<bool> recordingRun{false};
std::atomic<int> recordingThreads{0};
std::vector<ContextTimerMax *> threadTimers;

void recordingThread(void *pTimer)
{
    ContextTimerMax &timer = *static_cast<ContextTimerMax *>(pTimer);
    while (recordingRun) {
        {
            ContextTimer pass(timer);
            const t_HiResTime start = GetHiResTicks();
            while (HiResTicksToSeconds(GetHiResTicks() - start) < 20e-6) {
            }
        }
        epicsThreadSleep(0.001);
    }
    --recordingThreads;
}

const iocshArg *const threadsArgs[] = {&countArg};
const iocshFuncDef threadsDef = {"twThreads", 1, threadsArgs};
void threads(const iocshArgBuf *args)
{
    recordingRun = false;
    while (recordingThreads > 0)
        epicsThreadSleep(0.01);
    recordingRun = args[0].ival > 0;
    for (int i = 0; i < args[0].ival; ++i) {
        char name[64];
        snprintf(name, sizeof name, "tw thread %02d", i);
        if (static_cast<size_t>(i) >= threadTimers.size())
            threadTimers.push_back(new ContextTimerMax(name));
        snprintf(name, sizeof name, "tw recording thread %02d", i);
        ++recordingThreads;
        epicsThreadCreate(name, epicsThreadPriorityMedium, epicsThreadGetStackSize(epicsThreadStackSmall),
                          recordingThread, threadTimers[i]);
    }
}

const iocshFuncDef maximaDef = {"twMaxima", 0, nullptr};
void maxima(const iocshArgBuf *)
{
    for (int i = 0; i < recordingThreads && static_cast<size_t>(i) < threadTimers.size(); ++i)
        fprintf(epicsGetStdout(), "maximum tw thread %02d %.3f\n", i,
                HiResTicksToSeconds(threadTimers[i]->GetDurMax()) * 1e6);
    fflush(epicsGetStdout());
}

void registerTimerTestCommands()
{
    iocshRegister(&threadsDef, threads);
    iocshRegister(&maximaDef, maxima);
    iocshRegister(&createDef, create);
    iocshRegister(&feedDef, feed);
    iocshRegister(&passDef, pass);
    iocshRegister(&loopDef, loop);
    iocshRegister(&destroyDef, destroy);
    iocshRegister(&busyDef, busy);
    iocshRegister(&failDef, failAlloc);
    iocshRegister(&markDef, mark);
}

}  // namespace

extern "C" {
epicsExportRegistrar(registerTimerTestCommands);
}
