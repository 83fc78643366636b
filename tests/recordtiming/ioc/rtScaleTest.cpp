// What timing many records costs at iocInit, under Base's test harness:
// loads scale.db (the driver writes it), optionally times every record,
// and prints iocInit's wall time and how much the heap grew across it; the
// untimed run also prints what the same timers of the same names take (a
// record's and its interval's; a record that never completes
// asynchronously has no wait timer), so the driver can tell the timing's
// own bytes per record from its timers'.
//
//   rtScaleTest timed|plain
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <dbUnitTest.h>

#include "ContextTimerMax.h"
#include "RecordTiming.h"

extern "C" int rtHarness_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::vector<std::string> recordNames()
{
    std::vector<std::string> names;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    for (long t = dbFirstRecordType(&entry); t == 0; t = dbNextRecordType(&entry))
        for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry))
            names.push_back(dbGetRecordName(&entry));
    dbFinishEntry(&entry);
    return names;
}

}  // namespace

int main(int argc, char *argv[])
{
    const bool timed = argc >= 2 && std::strcmp(argv[1], "timed") == 0;
    testdbPrepare();
    testdbReadDatabase("rtHarness.dbd", nullptr, nullptr);
    rtHarness_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("scale.db", nullptr, nullptr);
    if (timed)
        TimeRecordProcessing("*");
    const size_t heapBefore = heapInUse();
    const auto start = std::chrono::steady_clock::now();
    testIocInitOk();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t heapAfter = heapInUse();
    size_t timerBytes = 0;
    std::vector<std::unique_ptr<ContextTimerMax>> timers;
    const std::vector<std::string> names = recordNames();
    if (!timed) {
        timers.reserve(2 * names.size());
        const size_t reserved = heapInUse();
        for (const std::string &name : names) {
            timers.emplace_back(new ContextTimerMax(("record " + name).c_str()));
            timers.emplace_back(new ContextTimerMax(("interval " + name).c_str()));
        }
        timerBytes = heapInUse() - reserved;
    }
    std::printf("scale: records %zu timed %lu iocInit %.3f s heap %zu timers %zu bytes-per-record %lu\n",
                names.size(), RecordTimingCount(), seconds, heapAfter - heapBefore, timerBytes,
                RecordTimingBytesPerRecord());
    std::fflush(stdout);
    timers.clear();
    testIocShutdownOk();
    testdbCleanup();
    return 0;
}
