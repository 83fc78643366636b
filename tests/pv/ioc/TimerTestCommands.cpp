// Shell commands of the PV test IOC: create, feed and destroy named timers,
// and print a marker by which the test knows the shell has done a command.
//
//   twCreate NAME          a new record; prints "twCreate: id N"
//   twFeed ID COUNT TICKS  COUNT durations of TICKS ticks through NewDur
//   twPass ID COUNT        COUNT timed passes through ContextTimer, which
//                          record only while the record is enabled
//   twDestroy ID           destroys the record
//   twMark TEXT            prints "mark TEXT"
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <iocsh.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"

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

const iocshArg *const destroyArgs[] = {&idArg};
const iocshFuncDef destroyDef = {"twDestroy", 1, destroyArgs};
void destroy(const iocshArgBuf *args)
{
    if (timerOf(args[0].ival))
        timers[args[0].ival].reset();
}

const iocshArg *const markArgs[] = {&textArg};
const iocshFuncDef markDef = {"twMark", 1, markArgs};
void mark(const iocshArgBuf *args)
{
    fprintf(epicsGetStdout(), "mark %s\n", args[0].sval ? args[0].sval : "");
    fflush(epicsGetStdout());
}

void registerTimerTestCommands()
{
    iocshRegister(&createDef, create);
    iocshRegister(&feedDef, feed);
    iocshRegister(&passDef, pass);
    iocshRegister(&destroyDef, destroy);
    iocshRegister(&markDef, mark);
}

}  // namespace

extern "C" {
epicsExportRegistrar(registerTimerTestCommands);
}
