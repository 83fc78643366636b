// A support library that holds a static record, loaded and unloaded with
// dlopen and dlclose next to libtickwise, and linked into a program as its
// last library.  Built twice: linked with libtickwise, and without it (its
// references to libtickwise are then bound to whatever copy the process
// has loaded globally, and nothing makes the loader initialise libtickwise
// first: the program's last library is initialised before libtickwise and
// finalised after it).
#include "ContextTimer.h"
#include "ContextTimerMax.h"

#include <cstdio>

namespace {

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Constructed before the record and destroyed after it: once the record has
// left the registry, reports what the registry lists, then makes a record of
// its own and works it through the registry's commands.
struct Farewell {
    ~Farewell()
    {
        say("holder: finalised, registry:");
        ContextTimerMax::ShowAllContextTimers();
        ContextTimerMax late("lateRecord");
        late.NewDur(1000);
        ContextTimerMax::DisableAllContextTimers();
        {
            ContextTimer untimed(late);
        }
        ContextTimerMax::EnableAllContextTimers();
        ContextTimerMax::ShowContextTimer("lateRecord");
        ContextTimerMax::ResetByName("lateRecord");
        std::printf("holder: lateRecord has %u durations after its reset\n", late.GetCount());
        say("holder: end");
    }
} farewell;

ContextTimerMax holderRecord("holderRecord");

// Three durations fed at load: count 3, sum 6000, maximum 3000, minimum 1000.
struct Feed {
    Feed()
    {
        holderRecord.NewDur(1000);
        holderRecord.NewDur(3000);
        holderRecord.NewDur(2000);
    }
} feed;

}  // namespace

// For a program linked with the holder: its record.
extern "C" __attribute__((visibility("default"))) const ContextTimerMax *recordHolderRecord()
{
    return &holderRecord;
}
