// The registry's C entry points, declared in ContextTimerMax.h, and the IOC
// shell commands that call them.  Each entry point lets no exception out:
// what is thrown becomes one failure line and the result -1.
#include <string>

#include <iocsh.h>

#include "ContextTimerMax.h"
#include "ContextTimerRegistry.h"
#include "ShellIo.h"

#include <epicsExport.h>

// The method gives no result to pass on, so the function returns 0 itself once the call has come
// back. The qualification with ContextTimerMax is needed: the bare name would mean this C
// function, which would then call itself without end.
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

// Hands on the method's own result; -1 from here means that something was thrown, as the method
// itself returns 0.
int ShowAllContextTimers(void)
{
    return tickwise::callGuarded("ShowAllContextTimers", -1,
                                 [] { return ContextTimerMax::ShowAllContextTimers(); });
}

int ListContextTimers(void)
{
    return tickwise::callGuarded("ListContextTimers", -1,
                                 [] { return ContextTimerMax::ListContextTimers(); });
}

// A missing name is no error here: nothing is printed and the result is 0, whereas the
// distribution commands complain and return -1. An empty name is not caught; it is looked up like
// any other.
int ShowContextTimer(const char *pszTimerName)
{
    // The shell passes a null name when the argument is left out.
    if (!pszTimerName)
        return 0;
    return tickwise::callGuarded("ShowContextTimer", -1, [pszTimerName] {
        // Built inside the guarded call because the copy may run out of memory, and that exception
        // must not leave a C function either. The null test has to come first, as a std::string
        // cannot be made from a null pointer.
        const std::string contextName(pszTimerName);
        return ContextTimerMax::ShowContextTimer(contextName);
    });
}

namespace {

// The context name of a distribution command, or false after a line on the
// error stream when there is none.
bool haveContextName(const char *operation, const char *pszContextName)
{
    // The null test comes first, so that the character is read only through a valid pointer. An
    // empty name counts as none.
    if (pszContextName && *pszContextName)
        return true;
    // Joining the strings may throw, so the callers use this function inside callGuarded.
    tickwise::writeErrLine(std::string(operation) + ": no context name given");
    return false;
}

// The common body of the enabling and disabling commands. It returns 0 when the name was found,
// and -1 after one error line when the name is missing, when no record has it, or when something
// was thrown. Several records of one name count as one success.
int setDistributionEnabled(const char *operation, const char *pszContextName, bool enabled)
{
    // Captures the two pointers and the flag by value, not the characters they point to;
    // contextName below makes the copy of the name.
    return tickwise::callGuarded(operation, -1, [=] {
        if (!haveContextName(operation, pszContextName))
            return -1;
        const std::string contextName(pszContextName);
        // A result of 0 is the only sign that no record has the name; any other result is success.
        if (ContextTimerMax::SetDistributionEnabledByName(contextName, enabled) == 0) {
            tickwise::writeNoTimerNamed(operation, contextName);
            return -1;
        }
        return 0;
    });
}

}  // namespace

// The operation string begins the error lines, so it has to be the command as typed: with an empty
// name the user reads "EnableContextTimerDistribution: no context name given".
int EnableContextTimerDistribution(const char *pszContextName)
{
    return setDistributionEnabled("EnableContextTimerDistribution", pszContextName, true);
}

int DisableContextTimerDistribution(const char *pszContextName)
{
    return setDistributionEnabled("DisableContextTimerDistribution", pszContextName, false);
}

// Makes the same check of the name as setDistributionEnabled, but leaves the unknown name to the
// report, which writes that line itself. Its -1, also given for a distribution that is off, is
// returned unchanged.
int ShowContextTimerDistribution(const char *pszContextName)
{
    return tickwise::callGuarded("ShowContextTimerDistribution", -1, [pszContextName] {
        if (!haveContextName("ShowContextTimerDistribution", pszContextName))
            return -1;
        const std::string contextName(pszContextName);
        return ContextTimerMax::ShowContextTimerDistribution(contextName);
    });
}

// The handlers reach the library only through the C entry points above,
// which let no exception out.

static const iocshFuncDef DisableAllContextTimersFuncDef = {
    "DisableAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Stops timing in every context timer; their statistics are kept.\n"
        "Timing goes on after EnableAllContextTimers.\n")};

// The shell's handlers return nothing, so the result is dropped here; a user at the shell learns
// of a failure from the error line alone. The argument buffer stays unnamed, as the command
// declares no arguments.
static void DisableAllContextTimersCallFunc(const iocshArgBuf *)
{
    DisableAllContextTimers();
}

// Run once at IOC start through the registrar exported at the end; until then the shell does not
// know the command.
static void DisableAllContextTimersRegister(void)
{
    // The shell keeps the pointer to the definition and does not copy it, so the definition must
    // have static storage.
    iocshRegister(&DisableAllContextTimersFuncDef, DisableAllContextTimersCallFunc);
}

// No comma stands between nullptr and the macro: TICKWISE_IOCSH_USAGE has to bring it along with
// the usage text, so that it can also expand to nothing where the structure has no usage member.
static const iocshFuncDef EnableAllContextTimersFuncDef = {
    "EnableAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Starts timing again in every context timer stopped by DisableAllContextTimers.\n")};

static void EnableAllContextTimersCallFunc(const iocshArgBuf *)
{
    EnableAllContextTimers();
}

static void EnableAllContextTimersRegister(void)
{
    iocshRegister(&EnableAllContextTimersFuncDef, EnableAllContextTimersCallFunc);
}

static const iocshFuncDef ResetAllContextTimersFuncDef = {
    "ResetAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Clears the statistics of every context timer; each rate counts from now.\n")};

// Takes no name: the reset applies to the whole registry, and there is no command here for a
// single context timer.
static void ResetAllContextTimersCallFunc(const iocshArgBuf *)
{
    ResetAllContextTimers();
}

static void ResetAllContextTimersRegister(void)
{
    iocshRegister(&ResetAllContextTimersFuncDef, ResetAllContextTimersCallFunc);
}

static const iocshFuncDef ShowAllContextTimersFuncDef = {
    "ShowAllContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Prints one line for each context timer with durations: their sum, maximum,\n"
        "minimum and average in seconds, their count, and their rate in Hz.\n")};

static void ShowAllContextTimersCallFunc(const iocshArgBuf *)
{
    ShowAllContextTimers();
}

static void ShowAllContextTimersRegister(void)
{
    iocshRegister(&ShowAllContextTimersFuncDef, ShowAllContextTimersCallFunc);
}

// Argument descriptions are static as well, since the definition refers to them by pointer and the
// shell reads them each time it parses the command.
static const iocshArg ShowContextTimerArg0 = {"contextName", iocshArgString};
// The length of this array and the 1 in the definition below must agree: the shell reads as many
// pointers as the definition announces.
static const iocshArg *const ShowContextTimerArgs[1] = {&ShowContextTimerArg0};
static const iocshFuncDef ShowContextTimerFuncDef = {
    "ShowContextTimer", 1, ShowContextTimerArgs TICKWISE_IOCSH_USAGE(
        "Prints the line of each context timer named contextName (the exact name,\n"
        "letter case counts) that has durations: sum, maximum, minimum and average\n"
        "in seconds, count, and rate in Hz.\n")};

static void ShowContextTimerCallFunc(const iocshArgBuf *args)
{
    // sval is the member that belongs to iocshArgString; another argument type would need another
    // member of the union. It is null when the argument was left out, which ShowContextTimer
    // accepts.
    ShowContextTimer(args[0].sval);
}

static void ShowContextTimerRegister(void)
{
    iocshRegister(&ShowContextTimerFuncDef, ShowContextTimerCallFunc);
}

// The texts for the user describe what ContextTimerMax::ListContextTimers prints, so a change of
// its columns has to be made here too.
static const iocshFuncDef ListContextTimersFuncDef = {
    "ListContextTimers", 0, nullptr TICKWISE_IOCSH_USAGE(
        "Lists every context timer, empty and disabled ones too: its count, whether\n"
        "it is enabled, whether its distribution is on, and its name (in double\n"
        "quotes when it has blanks or characters the shell reads specially).\n")};

static void ListContextTimersCallFunc(const iocshArgBuf *)
{
    ListContextTimers();
}

static void ListContextTimersRegister(void)
{
    iocshRegister(&ListContextTimersFuncDef, ListContextTimersCallFunc);
}

// Each command with an argument has a description and an array of its own, even where they are
// alike, so that one can change without touching the others.
static const iocshArg EnableContextTimerDistributionArg0 = {"contextName", iocshArgString};
static const iocshArg *const EnableContextTimerDistributionArgs[1] = {
    &EnableContextTimerDistributionArg0};
static const iocshFuncDef EnableContextTimerDistributionFuncDef = {
    "EnableContextTimerDistribution", 1, EnableContextTimerDistributionArgs TICKWISE_IOCSH_USAGE(
        "Starts counting the durations of each context timer named contextName into\n"
        "the buckets of its distribution, for ShowContextTimerDistribution and the\n"
        "percentile PVs.  A pass then also finds the duration's bucket.\n")};

static void EnableContextTimerDistributionCallFunc(const iocshArgBuf *args)
{
    // A missing name is passed on unchecked; haveContextName, behind the entry point, writes the
    // error line for it.
    EnableContextTimerDistribution(args[0].sval);
}

static void EnableContextTimerDistributionRegister(void)
{
    iocshRegister(&EnableContextTimerDistributionFuncDef, EnableContextTimerDistributionCallFunc);
}

static const iocshArg DisableContextTimerDistributionArg0 = {"contextName", iocshArgString};
static const iocshArg *const DisableContextTimerDistributionArgs[1] = {
    &DisableContextTimerDistributionArg0};
// The text names ResetAllContextTimers as the end of the kept counts, so it depends on what that
// command clears.
static const iocshFuncDef DisableContextTimerDistributionFuncDef = {
    "DisableContextTimerDistribution", 1, DisableContextTimerDistributionArgs TICKWISE_IOCSH_USAGE(
        "Stops counting durations into the distribution of each context timer named\n"
        "contextName; its counts are kept until ResetAllContextTimers.\n")};

static void DisableContextTimerDistributionCallFunc(const iocshArgBuf *args)
{
    DisableContextTimerDistribution(args[0].sval);
}

static void DisableContextTimerDistributionRegister(void)
{
    iocshRegister(&DisableContextTimerDistributionFuncDef, DisableContextTimerDistributionCallFunc);
}

static const iocshArg ShowContextTimerDistributionArg0 = {"contextName", iocshArgString};
static const iocshArg *const ShowContextTimerDistributionArgs[1] = {
    &ShowContextTimerDistributionArg0};
// The percentiles named in the text repeat the table in writeDistribution; the two have to be
// changed together.
static const iocshFuncDef ShowContextTimerDistributionFuncDef = {
    "ShowContextTimerDistribution", 1, ShowContextTimerDistributionArgs TICKWISE_IOCSH_USAGE(
        "Shows the distribution of each context timer named contextName: one line\n"
        "per non-empty bucket with its range, its count and a bar, then the count,\n"
        "p50, p90, p99, p99.9 and the maximum.  EnableContextTimerDistribution\n"
        "switches the distribution on.\n")};

static void ShowContextTimerDistributionCallFunc(const iocshArgBuf *args)
{
    // Being off, having no such timer and having no name all end in -1, which is dropped here; the
    // lines on the error stream tell them apart.
    ShowContextTimerDistribution(args[0].sval);
}

static void ShowContextTimerDistributionRegister(void)
{
    iocshRegister(&ShowContextTimerDistributionFuncDef, ShowContextTimerDistributionCallFunc);
}

// Each macro exports a pointer to its function, which is why the functions themselves can stay
// static. The names must match the registrar entries of the database definition that the IOC
// loads. A new command needs its definition, handler and register function above and a line here;
// without the line it compiles but never reaches the shell.
epicsExportRegistrar(DisableAllContextTimersRegister);
epicsExportRegistrar(EnableAllContextTimersRegister);
epicsExportRegistrar(ResetAllContextTimersRegister);
epicsExportRegistrar(ShowAllContextTimersRegister);
epicsExportRegistrar(ShowContextTimerRegister);
epicsExportRegistrar(ListContextTimersRegister);
epicsExportRegistrar(EnableContextTimerDistributionRegister);
epicsExportRegistrar(DisableContextTimerDistributionRegister);
epicsExportRegistrar(ShowContextTimerDistributionRegister);
