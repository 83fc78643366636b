// A program that returns from main with records of every storage duration
// still alive: static ones of its own, a function-static one, heap records
// it never deletes, and the self-test's record inside libtickwise.
//
//   exitWithLiveRecords            exit with the records alone
//   exitWithLiveRecords feeding    a detached thread times a heap record,
//                                  makes and drops records of its own and
//                                  walks the registry, and is still doing
//                                  so while the process exits
//
// The first object of the program is destroyed after every other static of
// the program: it reports what the registry lists then.  The program also
// loads RecordHolder, initialised before libtickwise and finalised after
// it, whose static record is registered and fed before libtickwise's own
// initialisation, and which uses the registry once more at the very end.
#include "ContextTimer.h"
#include "ContextTimerMax.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" const ContextTimerMax *recordHolderRecord();

namespace {

struct ProgramEnd {
    ~ProgramEnd()
    {
        std::printf("program: registry at the end\n");
        std::fflush(stdout);
        ContextTimerMax::ShowAllContextTimers();
        std::printf("program: end\n");
        std::fflush(stdout);
    }
} programEnd;

ContextTimerMax staticRecord("staticRecord");

ContextTimerMax &functionStaticRecord()
{
    static ContextTimerMax record("functionStaticRecord");
    return record;
}

void feed(ContextTimerMax &record, int n)
{
    for (int i = 0; i < n; ++i)
        record.NewDur(1000);
}

std::atomic<unsigned long> passes(0);

void keepFeeding(ContextTimerMax *pShared)
{
    for (;;) {
        {
            ContextTimer timer(*pShared);
            ContextTimerMax own("threadOwnRecord");  // never fed, never listed
        }
        ContextTimerMax::ShowContextTimer("no record has this name");
        passes.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    DEBUG_HI_RES_TIME = 0;
    // Registered before libtickwise was initialised, and kept.
    const ContextTimerMax *holder = recordHolderRecord();
    std::printf("main: holderRecord has count %u, sum %lld, max %lld, min %lld\n",
                holder->GetCount(), holder->GetDurCum(), holder->GetDurMax(), holder->GetDurMin());
    const bool feeding = argc > 1 && std::strcmp(argv[1], "feeding") == 0;

    feed(staticRecord, 1);
    feed(functionStaticRecord(), 2);
    ContextTimerMax *heapRecord = new ContextTimerMax("heapRecord");
    feed(*heapRecord, 3);
    testTimerOverhead(4);  // creates "ContextTimerTest", 4 durations

    if (feeding) {
        ContextTimerMax *shared = new ContextTimerMax("threadFedRecord");
        std::thread(keepFeeding, shared).detach();
        while (passes.load(std::memory_order_relaxed) < 1000)
            std::this_thread::yield();
    }

    std::printf("main: registry before exit\n");
    std::fflush(stdout);
    ContextTimerMax::ShowAllContextTimers();
    std::printf("main: returns\n");
    std::fflush(stdout);
    return 0;
}
