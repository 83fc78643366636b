// A shared library that owns a static record, the way a support module of
// an IOC would.  It is linked without libtickwise (the program that loads
// it provides the library), so nothing makes the loader initialise
// libtickwise first: loaded as the program's last dependency it is
// initialised before libtickwise and finalised after it.
#include "ContextTimerMax.h"

#include <cstdio>

namespace {

// Constructed before the record and destroyed after it: uses the registry
// once the record has left it, at the very end of the process.
struct AtExit {
    ~AtExit()
    {
        ContextTimerMax late("lateRecord");
        late.NewDur(1000);
        ContextTimerMax::DisableAllContextTimers();
        ContextTimerMax::EnableAllContextTimers();
        ContextTimerMax::ShowAllContextTimers();
        ContextTimerMax::ResetAllContextTimers();
        ContextTimerMax::ShowAllContextTimers();
        std::printf("staticRecordLibrary: finalised\n");
        std::fflush(stdout);
    }
} atExit;

ContextTimerMax staticLibraryRecord("staticLibraryRecord");

// Three durations fed at load: count 3, sum 6000, maximum 3000, minimum 1000.
struct Feed {
    Feed()
    {
        staticLibraryRecord.NewDur(1000);
        staticLibraryRecord.NewDur(3000);
        staticLibraryRecord.NewDur(2000);
    }
} feed;

}  // namespace

extern "C" __attribute__((visibility("default"))) ContextTimerMax *staticRecordLibraryRecord()
{
    return &staticLibraryRecord;
}
