// The clock's IOC shell commands (GetHiResTicks, HiResTicksToSeconds), its
// function-registry entries and the IOC variable DEBUG_HI_RES_TIME.
#include <cstdio>

#include <iocsh.h>
#include <registryFunction.h>

#include "HiResTime.h"
#include "ShellCommand.h"
#include "ShellIo.h"

#include <epicsExport.h>

// No comma precedes the usage macro because it supplies its own, so the initialiser also compiles
// on a Base whose iocshFuncDef has no usage member.
static const iocshFuncDef GetHiResTicksFuncDef = {
    "GetHiResTicks", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Prints the processor's time-stamp counter now, a count of ticks.\n"
        "  Needs no calibration; HiResTicksToSeconds converts a difference of two.\n")};

static void GetHiResTicksCallFunc(const iocshArgBuf *)
{
    tickwise::runGuarded("GetHiResTicks", [] {
        char text[32];
        // A long long needs at most 20 characters and the terminator, so 32 bytes are enough.
        snprintf(text, sizeof(text), "%lld", GetHiResTicks());
        tickwise::writeOutLine(text);
    });
}

static const iocshArg HiResTicksToSecondsArg0 = {"numTicks", iocshArgInt};
static const iocshArg *const HiResTicksToSecondsArgs[1] = {&HiResTicksToSecondsArg0};
static const iocshFuncDef HiResTicksToSecondsFuncDef = {
    "HiResTicksToSeconds", 1, HiResTicksToSecondsArgs TICKWISE_IOCSH_USAGE(
        "Prints numTicks time-stamp counter ticks (a 32-bit integer) in seconds.\n"
        "  The first conversion of the process calibrates the rate, taking about 1 s.\n"
        "Example: HiResTicksToSeconds 1000000\n")};

static void HiResTicksToSecondsCallFunc(const iocshArgBuf *args)
{
    // The shell hands over an int, widened here: a missing argument gives 0, and 4294967296 typed
    // at the shell is cut to 0.
    const t_HiResTime numTicks = args[0].ival;
    tickwise::runGuarded("HiResTicksToSeconds", [numTicks] {
        char text[32];
        // The first call may block to calibrate. At 133333333 ticks/s, 1000000 ticks print as
        // 7.5000000e-03, whatever format std::cout has.
        snprintf(text, sizeof(text), "%.7e", HiResTicksToSeconds(numTicks));
        tickwise::writeOutLine(text);
    });
}

static const tickwise::ShellCommand clockCommands[] = {
    {&GetHiResTicksFuncDef, GetHiResTicksCallFunc},
    {&HiResTicksToSecondsFuncDef, HiResTicksToSecondsCallFunc},
};

static void tickwiseHiResTimeRegister(void)
{
    tickwise::registerShellCommands(clockCommands);
}

// A caller's code registers one of the two by these, declared in
// HiResTime.h.
void GetHiResTicksRegister(void)
{
    tickwise::registerShellCommand(clockCommands, "GetHiResTicks");
}

void HiResTicksToSecondsRegister(void)
{
    tickwise::registerShellCommand(clockCommands, "HiResTicksToSeconds");
}

epicsExportRegistrar(tickwiseHiResTimeRegister);
// What an IOC's registration generated from an earlier tickwise.dbd names.
epicsExportRegistrar(GetHiResTicksRegister);
epicsExportRegistrar(HiResTicksToSecondsRegister);
// The address registered is this source's out-of-line copy of the reader.
epicsRegisterFunction(GetHiResTicks);
epicsRegisterFunction(HiResTicksToSeconds);
epicsExportAddress(int, DEBUG_HI_RES_TIME);
