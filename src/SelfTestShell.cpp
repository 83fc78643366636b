// The IOC shell commands of the two self-tests, testTimerAccuracy and
// testTimerOverhead.
#include <iocsh.h>

#include "ContextTimer.h"
#include "ShellCommand.h"
#include "ShellIo.h"

#include <epicsExport.h>

// The handlers reach the tests only through their C entry points, which
// let no exception out.

static const iocshArg testTimerAccuracyArg0 = {"numSec", iocshArgInt};
static const iocshArg *const testTimerAccuracyArgs[1] = {&testTimerAccuracyArg0};
// The count 1 must equal the length of testTimerAccuracyArgs, because the shell walks that many
// entries to parse the line and fill the buffer that the handler indexes.
static const iocshFuncDef testTimerAccuracyFuncDef = {
    "testTimerAccuracy", 1, testTimerAccuracyArgs TICKWISE_IOCSH_USAGE(
        "Sleeps numSec seconds (1 to 60) and prints the duration measured by the\n"
        "tick clock beside that measured by the EPICS clock, both in seconds.\n")};

static void testTimerAccuracyCallFunc(const iocshArgBuf *args)
{
    // The cast turns a negative number into a huge one, so -1 arrives as 4294967295 and fails the
    // test's upper limit of 60 just as 61 does. The result code is dropped, since the test prints
    // its own error.
    testTimerAccuracy(static_cast<unsigned int>(args[0].ival));
}

static const iocshArg testTimerOverheadArg0 = {"numLoops", iocshArgInt};
static const iocshArg *const testTimerOverheadArgs[1] = {&testTimerOverheadArg0};
static const iocshFuncDef testTimerOverheadFuncDef = {
    "testTimerOverhead", 1, testTimerOverheadArgs TICKWISE_IOCSH_USAGE(
        "Prints the average cost in ns of a tick read and of a timed ContextTimer\n"
        "pass, each over numLoops passes (0: 10000); feeds the timer ContextTimerTest.\n")};

static void testTimerOverheadCallFunc(const iocshArgBuf *args)
{
    // A 0 goes through unchanged and becomes 10000 loops inside the test. The loops run on the
    // shell's thread, so the prompt returns only when they finish.
    testTimerOverhead(static_cast<unsigned int>(args[0].ival));
}

// Static storage matters here: the shell keeps pointers to the definitions it is given.
static const tickwise::ShellCommand selfTestCommands[] = {
    {&testTimerOverheadFuncDef, testTimerOverheadCallFunc},
    {&testTimerAccuracyFuncDef, testTimerAccuracyCallFunc},
};

static void tickwiseSelfTestRegister(void)
{
    tickwise::registerShellCommands(selfTestCommands);
}

epicsExportRegistrar(tickwiseSelfTestRegister);
TICKWISE_ONE_COMMAND_REGISTRAR(selfTestCommands, testTimerAccuracy);
TICKWISE_ONE_COMMAND_REGISTRAR(selfTestCommands, testTimerOverhead);
