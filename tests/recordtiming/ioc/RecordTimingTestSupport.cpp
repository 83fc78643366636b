// The test IOC's fixtures: sub routines of known cost (one that stalls now
// and then), a thread that only burns CPU, a stand-in for another module
// that wraps records' support tables before the timing does, and a look at
// a record's support pointer.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbBase.h>
#include <dbCommon.h>
#include <dbStaticLib.h>
#include <epicsStdio.h>
#include <epicsString.h>
#include <epicsThread.h>
#include <initHooks.h>
#include <iocsh.h>
#include <recSup.h>
#include <registryFunction.h>
#include <subRecord.h>
#include <epicsExport.h>

namespace {

// A line on the shell's output, flushed, so the driver sees it at once.
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(epicsGetStdout(), format, args);
    va_end(args);
    std::fflush(epicsGetStdout());
}

double monotonicMicroseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Takes A microseconds of wall time, then VAL counts the processing.  It
// sleeps to 200 us before the end and spins the rest, so it ends on time
// without keeping a core busy: the records' busy shares add up to more
// than two cores' worth, and spinning them would make the scan threads
// preempt each other on a small machine.
void spinFor(double microseconds)
{
    const double until = monotonicMicroseconds() + microseconds;
    const double wake = until - 200.0;
    if (wake > monotonicMicroseconds()) {
        timespec t;
        t.tv_sec = static_cast<time_t>(wake / 1e6);
        t.tv_nsec = static_cast<long>((wake - t.tv_sec * 1e6) * 1e3);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
        }
    }
    while (monotonicMicroseconds() < until) {
    }
}

long rtSpin(subRecord *prec)
{
    spinFor(prec->a);
    prec->val += 1;
    return 0;
}

// A device that stalls now and then: every Bth processing (the first,
// then by VAL, its count) takes A microseconds, every other C.
long rtStall(subRecord *prec)
{
    const long count = static_cast<long>(prec->val);
    spinFor(prec->b >= 1 && count % static_cast<long>(prec->b) == 0 ? prec->a : prec->c);
    prec->val += 1;
    return 0;
}

// An asynchronous device of no delay, for the cost benchmark: the first
// phase leaves pact set (the sub record's documented way), and the
// caller completes it by calling the record's process again, as a
// device's callback does.
long rtAsyncPhase(subRecord *prec)
{
    if (!prec->pact)
        prec->pact = TRUE;
    return 0;
}

// A thread of no record that keeps a core busy for SECONDS, as a driver's
// own thread does: its CPU shows in the report beside no processing.
void burn(void *arg)
{
    const double until = monotonicMicroseconds() + *static_cast<double *>(arg) * 1e6;
    delete static_cast<double *>(arg);
    while (monotonicMicroseconds() < until) {
    }
}

const iocshArg burnArg0 = {"seconds", iocshArgDouble};
const iocshArg *const burnArgs[] = {&burnArg0};
const iocshFuncDef burnDef = {"rtBurn", 1, burnArgs};
void burnCall(const iocshArgBuf *args)
{
    epicsThreadCreate("rtBurner", epicsThreadPriorityLow, epicsThreadGetStackSize(epicsThreadStackSmall), burn,
                      new double(args[0].dval));
}

// The other module: one table copy for the records it wraps (all of one
// type in the tests), whose process counts the calls.
typedef std::remove_pointer<decltype(static_cast<dbCommon *>(nullptr)->rset)>::type Table;
typedef long (*Process)(dbCommon *);
std::vector<std::string> wrapGlobs;
Table wrapperTable;
Process wrappedProcess;
std::atomic<long> wrapperCalls(0);

template <typename To, typename From>
To functionCast(From f)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

long countingProcess(dbCommon *prec)
{
    ++wrapperCalls;
    return wrappedProcess(prec);
}

void wrapHook(initHookState when)
{
    if (when != initHookAfterInitDatabase || wrapGlobs.empty())
        return;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    for (long t = dbFirstRecordType(&entry); t == 0; t = dbNextRecordType(&entry))
        for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry))
            for (const std::string &glob : wrapGlobs)
                if (!dbIsAlias(&entry) && epicsStrGlobMatch(dbGetRecordName(&entry), glob.c_str())) {
                    dbCommon *prec = static_cast<dbCommon *>(entry.precnode->precord);
                    if (!wrappedProcess) {
                        wrapperTable = *prec->rset;
                        wrappedProcess = functionCast<Process>(prec->rset->process);
                        wrapperTable.process = functionCast<decltype(wrapperTable.process)>(&countingProcess);
                    }
                    prec->rset = &wrapperTable;
                    break;
                }
    dbFinishEntry(&entry);
}

const iocshArg wrapArg0 = {"glob", iocshArgString};
const iocshArg *const wrapArgs[] = {&wrapArg0};
const iocshFuncDef wrapDef = {"rtWrapFirst", 1, wrapArgs};
void wrapCall(const iocshArgBuf *args)
{
    if (args[0].sval)
        wrapGlobs.push_back(args[0].sval);
}

const iocshFuncDef callsDef = {"rtWrapperCalls", 0, nullptr};
void callsCall(const iocshArgBuf *)
{
    say("the wrapper was called %ld times\n", wrapperCalls.load());
}

// Whether a record points to its type's own support table (Base's).
const iocshArg rsetArg0 = {"record", iocshArgString};
const iocshArg *const rsetArgs[] = {&rsetArg0};
const iocshFuncDef rsetDef = {"rtRset", 1, rsetArgs};
void rsetCall(const iocshArgBuf *args)
{
    DBADDR addr;
    if (!args[0].sval || dbNameToAddr(args[0].sval, &addr) != 0) {
        say("rtRset: no record %s\n", args[0].sval ? args[0].sval : "");
        return;
    }
    dbCommon *prec = addr.precord;
    const void *own = prec->rdes->prset;
    say("record %s points to %s\n", prec->name,
                static_cast<const void *>(prec->rset) == own ? "the type's own table" : "another table");
}

// The end of a batch of commands, for the driver (the PV tests' twMark).
const iocshArg markArg0 = {"mark", iocshArgString};
const iocshArg *const markArgs[] = {&markArg0};
const iocshFuncDef markDef = {"twMark", 1, markArgs};
void markCall(const iocshArgBuf *args)
{
    say("mark %s\n", args[0].sval ? args[0].sval : "");
}

void rtTestRegister()
{
    iocshRegister(&markDef, markCall);
    initHookRegister(wrapHook);
    iocshRegister(&wrapDef, wrapCall);
    iocshRegister(&callsDef, callsCall);
    iocshRegister(&rsetDef, rsetCall);
    iocshRegister(&burnDef, burnCall);
}

}  // namespace

extern "C" {
epicsRegisterFunction(rtSpin);
epicsRegisterFunction(rtStall);
epicsRegisterFunction(rtAsyncPhase);
epicsExportRegistrar(rtTestRegister);
}
