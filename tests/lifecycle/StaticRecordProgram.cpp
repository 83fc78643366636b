// Loads StaticRecordLibrary after libtickwise and reports its record.
#include "ContextTimerMax.h"

#include <cstdio>

// C linkage carries no return type, so a mismatch with the library's definition would still link.
extern "C" ContextTimerMax *staticRecordLibraryRecord();

int main()
{
    DEBUG_HI_RES_TIME = 0;
    const ContextTimerMax *rec = staticRecordLibraryRecord();
    // Feed ran before main, so this prints count 3, sum 6000, max 3000, min 1000.
    std::printf("count %u, sum %lld, max %lld, min %lld\n", rec->GetCount(), rec->GetDurCum(),
                rec->GetDurMax(), rec->GetDurMin());
    std::fflush(stdout);
    ContextTimerMax::ShowContextTimer("staticLibraryRecord");
    return 0;
}
