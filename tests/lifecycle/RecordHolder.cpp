// A support library that holds a static record, loaded and unloaded with
// dlopen and dlclose next to libtickwise.  Built twice: linked with
// libtickwise, and without it (its references to libtickwise are then
// bound to whatever copy the process has loaded globally).
#include "ContextTimerMax.h"

#include <cstdio>

namespace {

// Constructed before the record and destroyed after it: reports what the
// registry lists once the record has left it.
struct Farewell {
    ~Farewell()
    {
        std::printf("holder: finalised, registry:\n");
        std::fflush(stdout);
        ContextTimerMax::ShowAllContextTimers();
        std::printf("holder: end\n");
        std::fflush(stdout);
    }
} farewell;

ContextTimerMax holderRecord("holderRecord");

struct Feed {
    Feed()
    {
        holderRecord.NewDur(1000);
        holderRecord.NewDur(2000);
    }
} feed;

}  // namespace

// For a program linked with the holder: its record.
extern "C" __attribute__((visibility("default"))) const ContextTimerMax *recordHolderRecord()
{
    return &holderRecord;
}
