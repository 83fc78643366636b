// The registry's C entry points, declared in ContextTimerMax.h, and the IOC
// shell commands that call them and those of ContextTimerProfile.cpp.  Each
// entry point lets no exception out: what is thrown becomes one failure
// line and the result -1.
#include <string>

#include <iocsh.h>

#include "ContextTimerMax.h"
#include "ContextTimerProfile.h"
#include "ContextTimerRegistry.h"
#include "ShellArgument.h"
#include "ShellCommand.h"
#include "ShellIo.h"

#include <epicsExport.h>

// The lambda supplies the 0 for success, so the -1 handed to callGuarded can only mean that
// something was thrown. The qualified name in it is needed to reach the static member and not this
// function again.
int DisableAllContextTimers(void)
{
    return tickwise::callGuarded("DisableAllContextTimers", -1, [] {
        ContextTimerMax::DisableAllContextTimers();
        return 0;
    });
}

int EnableAllContextTimers(void)
{
    return tickwise::callGuarded("EnableAllContextTimers", -1, [] {
        ContextTimerMax::EnableAllContextTimers();
        return 0;
    });
}

int ResetAllContextTimers(void)
{
    return tickwise::callGuarded("ResetAllContextTimers", -1, [] {
        ContextTimerMax::ResetAllContextTimers();
        return 0;
    });
}

// Passes on the report's own result, which is 0 whether or not a line was printed.
int ShowAllContextTimers(void)
{
    return tickwise::callGuarded("ShowAllContextTimers", -1,
                                 [] { return ContextTimerMax::ShowAllContextTimers(); });
}

// As with ShowAllContextTimers, the result of the member is handed on, so an empty registry counts
// as success.
int ListContextTimers(void)
{
    return tickwise::callGuarded("ListContextTimers", -1,
                                 [] { return ContextTimerMax::ListContextTimers(); });
}

// A null name returns 0 without a word, where the distribution commands report a missing name and
// return -1. The test must come before the string is built, since a std::string may not be made
// from a null pointer. An empty name is not caught here: it is looked up like any other.
int ShowContextTimer(const char *pszTimerName)
{
    // The shell passes a null name when the argument is left out.
    if (!pszTimerName)
        return 0;
    // The string is built inside the guarded call because its allocation may throw, and no
    // exception may leave a C entry point.
    return tickwise::callGuarded("ShowContextTimer", -1, [pszTimerName] {
        const std::string contextName(pszTimerName);
        return ContextTimerMax::ShowContextTimer(contextName);
    });
}

namespace {

// The context name of a distribution command, or false after a line on the
// error stream when there is none.
bool haveContextName(const char *operation, const char *pszContextName)
{
    // The null test comes first, so that the second never reads through a null pointer. An empty
    // string counts as no name.
    if (pszContextName && *pszContextName)
        return true;
    tickwise::writeErrLine(std::string(operation) + ": no context name given");
    return false;
}

// Shared by the two commands that switch a distribution; operation is the command's name, for the
// error lines and for callGuarded. Returns 0 when the name was found, and -1 when it is left out,
// when no record has it, or when something is thrown.
int setDistributionEnabled(const char *operation, const char *pszContextName, bool enabled)
{
    // The check of the name runs inside the guard as well, since its error line is put together
    // from strings and may throw. The captures are copies of the pointers, not of the text, which
    // is enough because the lambda is used up within this call.
    return tickwise::callGuarded(operation, -1, [=] {
        if (!haveContextName(operation, pszContextName))
            return -1;
        const std::string contextName(pszContextName);
        // A result of 0 is taken to mean that no record has the name, so switching on a
        // distribution that is on already is not an error as long as the timer exists.
        if (ContextTimerMax::SetDistributionEnabledByName(contextName, enabled) == 0) {
            tickwise::writeNoTimerNamed(operation, contextName);
            return -1;
        }
        return 0;
    });
}

}  // namespace

// The literal must stay the name the user types, as it opens the error lines.
int EnableContextTimerDistribution(const char *pszContextName)
{
    return setDistributionEnabled("EnableContextTimerDistribution", pszContextName, true);
}

int DisableContextTimerDistribution(const char *pszContextName)
{
    return setDistributionEnabled("DisableContextTimerDistribution", pszContextName, false);
}

// The result -1 covers a missing name, an unknown one, a distribution that is off and an
// exception; the line on the error stream tells them apart.
int ShowContextTimerDistribution(const char *pszContextName)
{
    return tickwise::callGuarded("ShowContextTimerDistribution", -1, [pszContextName] {
        if (!haveContextName("ShowContextTimerDistribution", pszContextName))
            return -1;
        const std::string contextName(pszContextName);
        return ContextTimerMax::ShowContextTimerDistribution(contextName);
    });
}

// The handlers reach the library only through the C entry points, which
// let no exception out.

static const iocshFuncDef DisableAllContextTimersFuncDef = {
    "DisableAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Stops timing in every context timer; their statistics are kept.\n"
        "Timing goes on after EnableAllContextTimers.\n")};

// The command takes no argument, so the buffer is left unnamed. An iocsh handler returns nothing,
// so the entry point's result is dropped and a failure shows only as the line it wrote.
static void DisableAllContextTimersCallFunc(const iocshArgBuf *)
{
    DisableAllContextTimers();
}

// No comma stands before TICKWISE_IOCSH_USAGE, here or in the other definitions: the macro has to
// bring it along with the text, or expand to nothing. Adding one by hand would break the
// initialiser.
static const iocshFuncDef EnableAllContextTimersFuncDef = {
    "EnableAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Starts timing again in every context timer stopped by DisableAllContextTimers.\n")};

static void EnableAllContextTimersCallFunc(const iocshArgBuf *)
{
    EnableAllContextTimers();
}

// "From now" in the text matters to readers of the reports: a rate shown after a reset covers only
// the time since it, not the life of the timer.
static const iocshFuncDef ResetAllContextTimersFuncDef = {
    "ResetAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Clears the statistics of every context timer; each rate counts from now.\n")};

static void ResetAllContextTimersCallFunc(const iocshArgBuf *)
{
    ResetAllContextTimers();
}

// The text says "with durations" because addRow drops records whose count is 0; ListContextTimers
// is the command that shows those.
static const iocshFuncDef ShowAllContextTimersFuncDef = {
    "ShowAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Prints one line for each context timer with durations: their sum, maximum,\n"
        "minimum and average in seconds, their count, and their rate in Hz.\n")};

static void ShowAllContextTimersCallFunc(const iocshArgBuf *)
{
    ShowAllContextTimers();
}

// The shell keeps pointers to the argument descriptions and the definition, not copies, so they
// are static objects that last as long as the process can use the command.
static const iocshArg ShowContextTimerArg0 = {"contextName", iocshArgString};
static const iocshArg *const ShowContextTimerArgs[1] = {&ShowContextTimerArg0};
// The 1 must agree with the length of ShowContextTimerArgs and with the highest index the handler
// reads from args.
static const iocshFuncDef ShowContextTimerFuncDef = {
    "ShowContextTimer", 1, ShowContextTimerArgs TICKWISE_IOCSH_USAGE(
        "Prints the line of each context timer named contextName (the exact name,\n"
        "letter case counts) that has durations: sum, maximum, minimum and average\n"
        "in seconds, count, and rate in Hz.\n")};

// A left-out argument arrives as a null sval and is passed on as it is; the entry point deals with
// it.
static void ShowContextTimerCallFunc(const iocshArgBuf *args)
{
    ShowContextTimer(args[0].sval);
}

// The promise of empty and disabled timers holds because ListContextTimers makes a row for each
// record without testing its count or state.
static const iocshFuncDef ListContextTimersFuncDef = {
    "ListContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Lists every context timer, empty and disabled ones too: its count, whether\n"
        "it is enabled, whether its distribution is on, and its name (in double\n"
        "quotes when it has blanks or characters the shell reads specially).\n")};

static void ListContextTimersCallFunc(const iocshArgBuf *)
{
    ListContextTimers();
}

static const iocshArg EnableContextTimerDistributionArg0 = {"contextName", iocshArgString};
static const iocshArg *const EnableContextTimerDistributionArgs[1] = {
    &EnableContextTimerDistributionArg0};
// Counting starts with this command, so durations timed before it are missing from the
// distribution though they are in the timer's count; the two totals may differ.
static const iocshFuncDef EnableContextTimerDistributionFuncDef = {
    "EnableContextTimerDistribution", 1, EnableContextTimerDistributionArgs TICKWISE_IOCSH_USAGE(
        "Starts counting the durations of each context timer named contextName into\n"
        "the buckets of its distribution, for ShowContextTimerDistribution and the\n"
        "percentile PVs.  A pass then also finds the duration's bucket.\n")};

// The handler does not test the name: null and empty both end in the error line of
// haveContextName.
static void EnableContextTimerDistributionCallFunc(const iocshArgBuf *args)
{
    EnableContextTimerDistribution(args[0].sval);
}

static const iocshArg DisableContextTimerDistributionArg0 = {"contextName", iocshArgString};
static const iocshArg *const DisableContextTimerDistributionArgs[1] = {
    &DisableContextTimerDistributionArg0};
// The text names ResetAllContextTimers as what clears the counts, so a distribution switched off
// and on again goes on from its earlier counts.
static const iocshFuncDef DisableContextTimerDistributionFuncDef = {
    "DisableContextTimerDistribution", 1, DisableContextTimerDistributionArgs TICKWISE_IOCSH_USAGE(
        "Stops counting durations into the distribution of each context timer named\n"
        "contextName; its counts are kept until ResetAllContextTimers.\n")};

static void DisableContextTimerDistributionCallFunc(const iocshArgBuf *args)
{
    DisableContextTimerDistribution(args[0].sval);
}

static const iocshArg ShowContextTimerDistributionArg0 = {"contextName", iocshArgString};
static const iocshArg *const ShowContextTimerDistributionArgs[1] = {
    &ShowContextTimerDistributionArg0};
// The percentiles named here repeat the table in writeDistribution, and a change there has to be
// made in this text too.
static const iocshFuncDef ShowContextTimerDistributionFuncDef = {
    "ShowContextTimerDistribution", 1, ShowContextTimerDistributionArgs TICKWISE_IOCSH_USAGE(
        "Shows the distribution of each context timer named contextName: one line\n"
        "per non-empty bucket with its range, its count and a bar, then the count,\n"
        "p50, p90, p99, p99.9 and the maximum.  EnableContextTimerDistribution\n"
        "switches the distribution on.\n")};

// Prints on two streams: the pictures go to the shell's output, the lines about a missing name or
// a distribution that is off to its error stream.
static void ShowContextTimerDistributionCallFunc(const iocshArgBuf *args)
{
    ShowContextTimerDistribution(args[0].sval);
}

// N is taken as a string, not as an iocshArgInt, for which the shell would turn a left-out
// argument into 0. As a string it arrives as null, which can be told from a typed 0.
static const iocshArg ShowContextTimerProfileArg0 = {"N", iocshArgString};
static const iocshArg *const ShowContextTimerProfileArgs[1] = {&ShowContextTimerProfileArg0};
// The default of 20 in the text is a literal and does not follow defaultProfileTimers; the two
// have to be changed together.
static const iocshFuncDef ShowContextTimerProfileFuncDef = {
    "ShowContextTimerProfile", 1, ShowContextTimerProfileArgs TICKWISE_IOCSH_USAGE(
        "Shows the N context timers (default 20) with the largest cumulative time since\n"
        "their reset: each one's share of its kind's total (code, record or thread:\n"
        "a thread's timer holds its records' time), a bar, its sum, count, average,\n"
        "kind and name.  A timer nested in another of its kind counts its time in\n"
        "both, so the shares of nested timers add up to more than the time spent.\n")};

// Unlike the other handlers, this one converts its argument before it calls the entry point. The
// profile runs only if readCountArgument accepts the text; otherwise nTimers is not used and
// nothing is shown.
static void ShowContextTimerProfileCallFunc(const iocshArgBuf *args)
{
    int nTimers = 0;
    if (tickwise::readCountArgument(tickwise::profileCommand, tickwise::profileArgument, args[0].sval,
                                    tickwise::defaultProfileTimers, nTimers))
        ShowContextTimerProfile(nTimers);
}

static const iocshArg ShowContextTimerMaxTimeArg0 = {"contextName", iocshArgString};
static const iocshArg *const ShowContextTimerMaxTimeArgs[1] = {&ShowContextTimerMaxTimeArg0};
static const iocshFuncDef ShowContextTimerMaxTimeFuncDef = {
    "ShowContextTimerMaxTime", 1, ShowContextTimerMaxTimeArgs TICKWISE_IOCSH_USAGE(
        "Shows when the longest duration of each context timer named contextName\n"
        "ended (local time), with the maximum, the count and, where its distribution\n"
        "is on, p50, p99 and p99.9 (of how many durations, when the distribution\n"
        "counted fewer).  ResetAllContextTimers clears it.\n")};

// Hands the name on untested, null included, as the other handlers with a name do.
static void ShowContextTimerMaxTimeCallFunc(const iocshArgBuf *args)
{
    ShowContextTimerMaxTime(args[0].sval);
}

// Pairs each definition with its handler. All handlers have the same type, so a row with the wrong
// one still compiles and runs another command under the typed name. A command without a row here
// is not registered.
static const tickwise::ShellCommand contextTimerCommands[] = {
    {&DisableAllContextTimersFuncDef, DisableAllContextTimersCallFunc},
    {&EnableAllContextTimersFuncDef, EnableAllContextTimersCallFunc},
    {&ResetAllContextTimersFuncDef, ResetAllContextTimersCallFunc},
    {&ShowAllContextTimersFuncDef, ShowAllContextTimersCallFunc},
    {&ShowContextTimerFuncDef, ShowContextTimerCallFunc},
    {&ListContextTimersFuncDef, ListContextTimersCallFunc},
    {&EnableContextTimerDistributionFuncDef, EnableContextTimerDistributionCallFunc},
    {&DisableContextTimerDistributionFuncDef, DisableContextTimerDistributionCallFunc},
    {&ShowContextTimerDistributionFuncDef, ShowContextTimerDistributionCallFunc},
    {&ShowContextTimerProfileFuncDef, ShowContextTimerProfileCallFunc},
    {&ShowContextTimerMaxTimeFuncDef, ShowContextTimerMaxTimeCallFunc},
};

// Has the signature of an EPICS registrar, without arguments or result, and registers the whole
// table in one call.
static void tickwiseContextTimerRegister(void)
{
    tickwise::registerShellCommands(contextTimerCommands);
}

// Makes the function known to the IOC under its own name, which a registrar entry in a database
// definition file must repeat exactly. Renaming the function therefore means changing that entry
// too.
epicsExportRegistrar(tickwiseContextTimerRegister);
// From here on, each row of the table has one line with the name of its command, so a new command
// needs a line here as well as its row. The second argument is a bare identifier, spelled like the
// name in the command's definition.
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, DisableAllContextTimers);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, EnableAllContextTimers);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ResetAllContextTimers);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ShowAllContextTimers);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ShowContextTimer);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ListContextTimers);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, EnableContextTimerDistribution);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, DisableContextTimerDistribution);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ShowContextTimerDistribution);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ShowContextTimerProfile);
TICKWISE_ONE_COMMAND_REGISTRAR(contextTimerCommands, ShowContextTimerMaxTime);
