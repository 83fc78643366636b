// A shared library, preloaded into tickwiseIoc, with records of known sums
// for the profile: 10 ms in all, of which "outer loop" has half, "read adc"
// and "write dac" a fifth each (equal sums, in construction order), "log"
// a tenth; "idle" has no durations.  As in DistributionRecordLibrary, its
// HiResTicksToSeconds makes a tick one nanosecond for the whole process.
#include "ContextTimerMax.h"
#include "FeedRecord.h"

extern "C" __attribute__((visibility("default"))) double HiResTicksToSeconds(t_HiResTime nTicks)
{
    return static_cast<double>(nTicks) / 1e9;
}

namespace {

ContextTimerMax outerLoop("outer loop");
ContextTimerMax readAdc("read adc");
ContextTimerMax idle("idle");
ContextTimerMax writeDac("write dac");
ContextTimerMax log("log");

struct Feed {
    Feed()
    {
        feedRecord(log, 1, 1000000);
        feedRecord(writeDac, 50, 40000);
        feedRecord(readAdc, 100, 20000);
        feedRecord(outerLoop, 10, 500000);
    }
} fed;

}  // namespace
