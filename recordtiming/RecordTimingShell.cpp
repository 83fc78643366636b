// The shell commands of the record-processing timing, TimeRecordProcessing
// and ShowRecordProcessing, and the library's registrar, which also
// registers the init hook that installs the timing.
#include <iocsh.h>

#include "RecordProcessingReport.h"
#include "RecordTimingState.h"
#include "ShellArgument.h"
#include "ShellCommand.h"
#include "ShellIo.h"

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

static void TimeRecordProcessingCallFunc(const iocshArgBuf *args)
{
    TimeRecordProcessing(args[0].sval);
}

static const iocshArg ShowRecordProcessingArg0 = {"N", iocshArgString};
static const iocshArg *const ShowRecordProcessingArgs[1] = {&ShowRecordProcessingArg0};
static const iocshFuncDef ShowRecordProcessingFuncDef = {
    "ShowRecordProcessing", 1, ShowRecordProcessingArgs TICKWISE_IOCSH_USAGE(
        "Shows where the timed records' processing time goes: the threads by load\n"
        "(marking periodic scan threads above 80%, close to overrunning), then the N\n"
        "records (default 20) with the most self time, with share, bar, self time,\n"
        "count, average, maximum, record type and SCAN.\n")};

static void ShowRecordProcessingCallFunc(const iocshArgBuf *args)
{
    int nRecords = 0;
    using namespace tickwise::recordtiming;
    if (tickwise::readCountArgument(reportCommand, reportArgument, args[0].sval, defaultRecords, nRecords))
        ShowRecordProcessing(nRecords);
}

static const tickwise::ShellCommand recordTimingCommands[] = {
    {&TimeRecordProcessingFuncDef, TimeRecordProcessingCallFunc},
    {&ShowRecordProcessingFuncDef, ShowRecordProcessingCallFunc},
};

static void tickwiseRecordTimingRegister(void)
{
    tickwise::runGuarded("TimeRecordProcessing", [] { tickwise::recordtiming::registerInitHook(); });
    tickwise::registerShellCommands(recordTimingCommands);
}

epicsExportRegistrar(tickwiseRecordTimingRegister);
