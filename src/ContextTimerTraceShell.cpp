// The trace's IOC shell commands, which call the C entry points of
// ContextTimerTrace.h, and the IOC variables contextTimerTracePasses and
// contextTimerTraceMB.
// Numbers are taken as text, so that one that is no number gets the
// command's own line.
#include <string>

#include <iocsh.h>

#include "ContextTimerTrace.h"
#include "ShellArgument.h"
#include "ShellCommand.h"
#include "ShellIo.h"

#include <epicsExport.h>

namespace {

// The number pszText spells, or fallback when it is left out; false after
// one line on the error stream when it is no number.  A number is what
// readDecimal reads, blanks allowed before and after it alike, but not in
// hexadecimal.  NaN, infinity and a value out of a double's range are
// numbers here, which the entry points then refuse by their range.
bool secondsArgument(const char *operation, const char *label, const char *pszText, double fallback,
                     double &value)
{
    if (!pszText) {
        value = fallback;
        return true;
    }
    const tickwise::DecimalText number = tickwise::readDecimal(pszText);
    value = number.value;
    if (number.kind != tickwise::DecimalText::NotANumber && number.kind != tickwise::DecimalText::NotDecimal)
        return true;
    tickwise::writeErrLine(std::string(operation) + ": " + label + " must be a number of seconds, not \"" +
                           pszText + "\"");
    return false;
}

}  // namespace

static const iocshArg TraceContextTimersArg0 = {"SECONDS", iocshArgString};
static const iocshArg TraceContextTimersArg1 = {"FILE", iocshArgString};
static const iocshArg *const TraceContextTimersArgs[2] = {&TraceContextTimersArg0, &TraceContextTimersArg1};
// The count must match the argument array, and the callback's args indexes follow the array's
// order. No comma stands before the usage macro, so its expansion has to bring one. The definition
// is static because iocshRegister keeps a pointer to it.
static const iocshFuncDef TraceContextTimersFuncDef = {
    "TraceContextTimers", 2, TraceContextTimersArgs TICKWISE_IOCSH_USAGE(
        "Records every timed pass of every thread for SECONDS (above 0, at most 3600),\n"
        "then writes them to FILE as a trace that Perfetto, chrome://tracing and\n"
        "speedscope open.  Returns at once; a line says when FILE is written.\n"
        "Example: TraceContextTimers 2 /tmp/ioc-trace.json\n")};

static void TraceContextTimersCallFunc(const iocshArgBuf *args)
{
    tickwise::runGuarded("TraceContextTimers", [args] {
        double seconds = 0.0;
        // Tested before secondsArgument, which would take a missing SECONDS as the fallback 0.0
        // and report success. FILE is handed on as it came, null when left out.
        if (!args[0].sval) {
            tickwise::writeErrLine("TraceContextTimers: no SECONDS given (usage: TraceContextTimers SECONDS FILE)");
            return;
        }
        if (secondsArgument("TraceContextTimers", "SECONDS", args[0].sval, 0.0, seconds))
            TraceContextTimers(seconds, args[1].sval);
    });
}

static const iocshArg TraceContextTimersOnMaxArg0 = {"NAME", iocshArgString};
static const iocshArg TraceContextTimersOnMaxArg1 = {"FILE", iocshArgString};
static const iocshArg TraceContextTimersOnMaxArg2 = {"BEFORE", iocshArgString};
static const iocshArg TraceContextTimersOnMaxArg3 = {"AFTER", iocshArgString};
static const iocshArg *const TraceContextTimersOnMaxArgs[4] = {
    &TraceContextTimersOnMaxArg0, &TraceContextTimersOnMaxArg1, &TraceContextTimersOnMaxArg2,
    &TraceContextTimersOnMaxArg3};
static const iocshFuncDef TraceContextTimersOnMaxFuncDef = {
    "TraceContextTimersOnMax", 4, TraceContextTimersOnMaxArgs TICKWISE_IOCSH_USAGE(
        "Keeps the last BEFORE seconds of timed passes (default 1) and, when a timer\n"
        "named NAME sets a new maximum above an earlier one, records AFTER seconds\n"
        "more (default 0.1) and writes FILE as a trace.  Once: the command arms it\n"
        "again.  BEFORE and AFTER are 0 to 60.  Without arguments: what is armed.\n"
        "Example: TraceContextTimersOnMax pollLoop /tmp/slow-poll.json 2 0.5\n")};

static void TraceContextTimersOnMaxCallFunc(const iocshArgBuf *args)
{
    tickwise::runGuarded("TraceContextTimersOnMax", [args] {
        const char *const operation = "TraceContextTimersOnMax";
        double before = 0.0, after = 0.0;
        // Arguments are positional, so a null NAME means that none were given; the null name and
        // file ask the entry point what is armed.
        if (!args[0].sval) {
            TraceContextTimersOnMax(nullptr, nullptr, 0.0, 0.0);
            return;
        }
        // BEFORE is parsed first and a bad one ends the test, so one command prints at most one
        // error line. With "pollLoop /tmp/a.json 2", before is 2.0 and after falls back to 0.1.
        if (secondsArgument(operation, "BEFORE", args[2].sval, 1.0, before) &&
            secondsArgument(operation, "AFTER", args[3].sval, 0.1, after))
            TraceContextTimersOnMax(args[0].sval, args[1].sval, before, after);
    });
}

static const iocshFuncDef StopContextTimerTraceFuncDef = {
    "StopContextTimerTrace", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Ends a TraceContextTimers trace, or disarms TraceContextTimersOnMax, without\n"
        "writing a file.\n")};

static void StopContextTimerTraceCallFunc(const iocshArgBuf *)
{
    StopContextTimerTrace();
}

static const tickwise::ShellCommand traceCommands[] = {
    {&TraceContextTimersFuncDef, TraceContextTimersCallFunc},
    {&TraceContextTimersOnMaxFuncDef, TraceContextTimersOnMaxCallFunc},
    {&StopContextTimerTraceFuncDef, StopContextTimerTraceCallFunc},
};

static void tickwiseContextTimerTraceRegister(void)
{
    tickwise::registerShellCommands(traceCommands);
}

epicsExportRegistrar(tickwiseContextTimerTraceRegister);
TICKWISE_ONE_COMMAND_REGISTRAR(traceCommands, TraceContextTimers);
TICKWISE_ONE_COMMAND_REGISTRAR(traceCommands, TraceContextTimersOnMax);
TICKWISE_ONE_COMMAND_REGISTRAR(traceCommands, StopContextTimerTrace);
epicsExportAddress(int, contextTimerTracePasses);
epicsExportAddress(int, contextTimerTraceMB);
