// The shell commands of the record-processing timing, TimeRecordProcessing
// and ShowRecordProcessing, and the library's registrar, which also
// registers the init hook that installs the timing.
#include <string>

#include <iocsh.h>
#include <registryFunction.h>

#include "RecordProcessingReport.h"
#include "RecordTimingState.h"
#include "ShellArgument.h"
#include "ShellCommand.h"
#include "ShellIo.h"
#include "ThreadCpu.h"

#define epicsExportSharedSymbols
#include "RecordTiming.h"

#include <epicsExport.h>

// The handlers reach the library only through the C entry points, which
// let no exception out.

static const iocshArg TimeRecordProcessingArg0 = {"glob", iocshArgString};
static const iocshArg *const TimeRecordProcessingArgs[1] = {&TimeRecordProcessingArg0};
static const iocshFuncDef TimeRecordProcessingFuncDef = {
    "TimeRecordProcessing", 1, TimeRecordProcessingArgs TICKWISE_IOCSH_USAGE(
        "Times the processing of every record whose name (or an alias's) matches glob\n"
        "('*' any text, '?' any character), from iocInit on: a context timer\n"
        "\"record NAME\" gets each processing's self time (nested timed records taken\n"
        "out), and a timer \"thread NAME\" the time each thread spends processing timed\n"
        "records.  Give it before iocInit, once per pattern; the patterns add up.\n")};

// An omitted glob arrives as a null sval and is handed on unchanged, so judging it is left to the
// entry point.
static void TimeRecordProcessingCallFunc(const iocshArgBuf *args)
{
    TimeRecordProcessing(args[0].sval);
}

// Both arguments are declared as strings although they hold numbers: iocsh would turn an omitted
// integer into 0, which the handler could not tell from a typed 0.
static const iocshArg ShowRecordProcessingArg0 = {"N", iocshArgString};
static const iocshArg ShowRecordProcessingArg1 = {"SECONDS", iocshArgString};
static const iocshArg *const ShowRecordProcessingArgs[2] = {&ShowRecordProcessingArg0, &ShowRecordProcessingArg1};
static const iocshFuncDef ShowRecordProcessingFuncDef = {
    "ShowRecordProcessing", 2, ShowRecordProcessingArgs TICKWISE_IOCSH_USAGE(
        "Shows where the IOC's time goes: every thread by CPU (a share of one core)\n"
        "beside its load of timed processing (marking periodic scan threads above\n"
        "80%, close to overrunning), then the N records (default 20) with the most\n"
        "self time (share, bar, self time, count, average, maximum, type, SCAN), the\n"
        "N with the longest device waits, and the N whose interval strays furthest\n"
        "from their SCAN.  Since the timers' reset; with SECONDS, over the next\n"
        "SECONDS only (the shell waits for them).\n")};

// Settles N first, then picks the entry point by the second argument: "5" alone ends in
// ShowRecordProcessing(5), while "5 10" ends in ShowRecordProcessingOver(5, 10). A refused
// argument ends the command before any report.
static void ShowRecordProcessingCallFunc(const iocshArgBuf *args)
{
    int nRecords = 0;
    using namespace tickwise::recordtiming;
    if (!tickwise::readCountArgument(reportCommand, reportArgument, args[0].sval, defaultRecords, nRecords))
        return;
    const char *window = args[1].sval;
    // Omitted (null) and empty text both mean no window; null is tested first because the second
    // test dereferences the pointer.
    if (!window || !*window) {
        ShowRecordProcessing(nRecords);
        return;
    }
    // The range is the entry point's to judge; here only a number's text.
    const tickwise::DecimalText seconds = tickwise::readDecimal(window);
    // Only text that gives no usable number stops here; every other kind goes on with its value.
    if (seconds.kind == tickwise::DecimalText::NotANumber || seconds.kind == tickwise::DecimalText::NotDecimal) {
        tickwise::writeErrLine(std::string(reportCommand) + ": " + windowArgument +
                               " must be a number of seconds, not \"" + window + "\"");
        return;
    }
    ShowRecordProcessingOver(nRecords, seconds.value);
}

// Static because iocsh keeps the pointers to the definitions it is given. A new command needs its
// row here to be registered.
static const tickwise::ShellCommand recordTimingCommands[] = {
    {&TimeRecordProcessingFuncDef, TimeRecordProcessingCallFunc},
    {&ShowRecordProcessingFuncDef, ShowRecordProcessingCallFunc},
};

static void tickwiseRecordTimingRegister(void)
{
    tickwise::runGuarded("TimeRecordProcessing", [] { tickwise::recordtiming::registerInitHook(); });
    // The threads' CPU for the device support's item cpu.
    using namespace tickwise::recordtiming;
    // The registry holds one generic function type, so the signature is lost here: whoever looks
    // the function up must cast it back to exactly that of threadCpuOf, and a change to its
    // parameters must be made on both sides.
    registryFunctionAdd(threadCpuFunction,
                        reinterpret_cast<REGISTRYFUNCTION>(reinterpret_cast<void (*)(void)>(&threadCpuOf)));
    tickwise::registerShellCommands(recordTimingCommands);
}

// Base finds the registrar by this name, which must match the registrar entry in the database
// definition.
epicsExportRegistrar(tickwiseRecordTimingRegister);
