// Uses the installed headers, library, function registry and IOC shell.
#include <cstdio>

#include <ContextTimer.h>
#include <ContextTimerMax.h>
#include <HiResTime.h>
#include <epicsExport.h>
#include <iocsh.h>
#include <registryFunction.h>

// A registrar is exported as a pointer variable, so it is declared as one here, with C linkage to
// match the library's symbol.
extern "C" REGISTRAR pvar_func_register_func_HiResTicksToSeconds;

int main()
{
    // What the IOC's registration code does for function(HiResTicksToSeconds).
    pvar_func_register_func_HiResTicksToSeconds();
    // The registry keeps functions under one generic pointer type, hence the cast. Comparing
    // addresses shows the name leads to the very function this program links.
    if (registryFunctionFind("HiResTicksToSeconds") !=
        reinterpret_cast<REGISTRYFUNCTION>(&HiResTicksToSeconds)) {
        fprintf(stderr, "registry: HiResTicksToSeconds missing\n");
        return 1;
    }
    printf("registry: HiResTicksToSeconds found\n");

    GetHiResTicksRegister();
    HiResTicksToSecondsRegister();
    printf("shell: GetHiResTicks registered\n");
    fflush(stdout);
    // The shell finds only registered commands, so both registrations come first.
    if (iocshCmd("GetHiResTicks") != 0 || iocshCmd("HiResTicksToSeconds 0") != 0)
        return 1;

    ContextTimerMax record("consumerRecord");
    // Each pass ends one timer's scope, so three passes should leave a count of 3.
    for (int i = 0; i < 3; ++i) {
        ContextTimer timer(record);
    }
    printf("record: %u durations\n", record.GetCount());
    fflush(stdout);
    return ContextTimerMax::ShowAllContextTimers();
}
