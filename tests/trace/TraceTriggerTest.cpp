// The trigger on a new maximum: the file holds the slow pass planted among
// fast ones, with the passes of BEFORE seconds before it on every thread,
// and the trigger fires once.
#include <gtest/gtest.h>

#include "TraceFileSupport.h"

#include <ContextTimer.h>
#include <ContextTimerMax.h>
#include <ContextTimerTrace.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtimes have it; not every compiler installs its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST(TraceTrigger, CatchesAPlantedSlowPassWithThePassesBeforeIt)
{
    TempFolder folder;
    const std::string path = folder.file("slow.json");
    // The maximum to beat is set beforehand.  Rings of 200000 passes keep
    // the test's files small.
    ContextTimerMax planted("trace planted"), other("trace other"), elsewhere("elsewhere");
    planted.NewDur(30000000);
    const int savedPasses = contextTimerTracePasses;
    contextTimerTracePasses = 200000;
    ASSERT_EQ(0, TraceContextTimersOnMax("trace planted", path.c_str(), 0.2, 0.2));
    EXPECT_EQ(2, ContextTimerTraceState());
    std::atomic<bool> done{false};
    std::thread neighbour([&] {
        while (!done) {
            ContextTimer t(other);
            spinTicks(20000);
        }
    });
    // The named timer's passes are fed as given durations, so that no
    // pass that a busy machine holds up passes for the planted one.
    const t_HiResTime slowTicks = 80000000;
    std::thread victim([&] {
        const auto fast = [&](double seconds) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < until) {
                spinTicks(20000);
                planted.NewDur(20000);
            }
        };
        fast(0.5);
        planted.NewDur(slowTicks);
        fast(0.5);
    });
    victim.join();
    ASSERT_TRUE(waitForTraceOff());
    contextTimerTracePasses = savedPasses;
    ASSERT_TRUE(exists(path));
    const TraceFile file = readTrace(path);
    const std::vector<TraceEvent> instants = file.of("i");
    ASSERT_EQ(1u, instants.size());
    const TraceEvent &trigger = instants[0];
    EXPECT_EQ("trace planted", (*trigger.pArgs)["timer"].text);
    // The maximum is the slow pass, now the timer's maximum, and the file
    // holds it as the longest of its passes.
    const long long maxNs = (*trigger.pArgs)["maximum_us"].nanos();
    EXPECT_NEAR(HiResTicksToSeconds(planted.GetDurMax()) * 1e9, static_cast<double>(maxNs), 2.0);
    EXPECT_EQ(slowTicks, planted.GetDurMax());
    const std::vector<TraceEvent> passes = file.passesOf("trace planted");
    ASSERT_FALSE(passes.empty());
    const TraceEvent slowest = *std::max_element(
        passes.begin(), passes.end(), [](const TraceEvent &a, const TraceEvent &b) { return a.dur < b.dur; });
    EXPECT_NEAR(static_cast<double>(maxNs), static_cast<double>(slowest.dur), 2.0);
    EXPECT_EQ(slowest.end(), trigger.ts);
    EXPECT_EQ(slowest.tid, trigger.tid);
    // BEFORE seconds before it, of both threads; AFTER seconds after it.
    // The file keeps only the passes that reach into that window, so its
    // first and last passes lie near the window's ends; how near depends
    // on when a busy machine last ran each thread (a lane runs a dozen
    // tests at once on two cores), hence half a window's slack.
    const long long windowStart = slowest.ts - 200000000, windowEnd = slowest.end() + 200000000;
    for (const std::string name : {"trace planted", "trace other"}) {
        long long earliest = 0, latest = 0, earliestEnd = 0, latestStart = 0;
        for (const TraceEvent &e : file.passesOf(name)) {
            earliest = earliest == 0 ? e.ts : std::min(earliest, e.ts);
            earliestEnd = earliestEnd == 0 ? e.end() : std::min(earliestEnd, e.end());
            latest = std::max(latest, e.end());
            latestStart = std::max(latestStart, e.ts);
        }
        EXPECT_LE(earliest, windowStart + 100000000) << name;
        EXPECT_GE(earliestEnd, windowStart) << name;
        EXPECT_GE(latest, windowEnd - 100000000) << name;
        EXPECT_LE(latestStart, windowEnd) << name;
    }
    EXPECT_TRUE(file.passesOf("elsewhere").empty());

    // Once: a longer pass now writes nothing.
    ASSERT_EQ(0, unlink(path.c_str()));
    planted.NewDur(2 * slowTicks);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0, ContextTimerTraceState());
    EXPECT_FALSE(exists(path));
    done = true;
    neighbour.join();
}

TEST(TraceTrigger, TheFirstMaximumAfterAResetIsNoNews)
{
    TempFolder folder;
    const std::string path = folder.file("first.json");
    ContextTimerMax fresh("trace fresh");
    ASSERT_EQ(0, TraceContextTimersOnMax("trace fresh", path.c_str(), 10.0, 0.0));
    fresh.NewDur(50);    // the first maximum: no trigger
    fresh.NewDur(40);    // no maximum
    fresh.NewDur(50);    // as large, not larger
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(2, ContextTimerTraceState());
    fresh.NewDur(51);
    ASSERT_TRUE(waitForTraceOff());
    const TraceFile file = readTrace(path);
    ASSERT_EQ(1u, file.of("i").size());
    EXPECT_NEAR(HiResTicksToSeconds(51) * 1e9, static_cast<double>((*file.of("i")[0].pArgs)["maximum_us"].nanos()), 1.0);
    EXPECT_EQ(4u, file.passesOf("trace fresh").size());
}

TEST(TraceTrigger, AStopDisarmsWithoutWriting)
{
    TempFolder folder;
    const std::string path = folder.file("never.json");
    ContextTimerMax rec("trace disarmed");
    rec.NewDur(10);
    ASSERT_EQ(0, TraceContextTimersOnMax("trace disarmed", path.c_str(), 1.0, 0.1));
    ASSERT_EQ(0, StopContextTimerTrace());
    EXPECT_EQ(0, ContextTimerTraceState());
    rec.NewDur(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::vector<std::string>{}, folder.names());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's allocator holds freed blocks back a while: its count of the
// bytes in use is what the program keeps.
const bool sanitized = true;
size_t heapInUse()
{
    return __sanitizer_get_current_allocated_bytes();
}
#else
const bool sanitized = false;
size_t heapInUse()
{
    return mallinfo2().uordblks;
}
#endif

// The process's resident memory, in kB.
long residentKb()
{
    long pages = 0, resident = 0;
    FILE *const statm = fopen("/proc/self/statm", "r");
    if (statm) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(TraceTrigger, ArmingAndDisarmingKeepNoMemory)
{
    TempFolder folder;
    const std::string path = folder.file("armed.json");
    HiResTicksToSeconds(1);
    // Names longer than a string keeps in itself; each twice in a row, then
    // the other, as a display that writes a name before each arming does.
    const std::string names[] = {"trace armed and disarmed, the first name", "trace armed and disarmed, the second"};
    ContextTimerMax first(names[0].c_str()), second(names[1].c_str());
    first.NewDur(1);
    second.NewDur(1);
    int failures = 0;
    const auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const std::string &name = names[(i / 2) % 2];
            failures += TraceContextTimersOnMax(name.c_str(), path.c_str(), 0.0, 60.0) != 0;
            // A new maximum of the armed name, read by the trigger, now and
            // then.  The trace it starts keeps recording for AFTER, so the
            // stop that follows always finds it running, however slowly
            // this thread goes, and no file is written.
            if (i % 64 == 0)
                (i / 2 % 2 ? second : first).NewDur(2 + i);
            failures += StopContextTimerTrace() != 0;
        }
    };
    // Each cycle prints two lines.
    fflush(stdout);
    const int savedOut = dup(1), devNull = open("/dev/null", O_WRONLY);
    ASSERT_LE(0, savedOut);
    ASSERT_LE(0, devNull);
    dup2(devNull, 1);
    cycles(2000);
    const long before = residentKb();
    const size_t heapBefore = heapInUse();
    cycles(100000);
    const long after = residentKb();
    const size_t heapAfter = heapInUse();
    fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    close(devNull);
    EXPECT_EQ(0, failures);
    std::printf("100000 arm/disarm cycles: resident memory %ld kB before, %ld kB after; heap in use %zu B before, "
                "%zu B after\n", before, after, heapBefore, heapAfter);
    EXPECT_LE(static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore), 1024 * 1024);
    if (!sanitized) {
        EXPECT_LE(after - before, 1024) << before << " kB before, " << after << " kB after";
    }
    EXPECT_EQ(std::vector<std::string>{}, folder.names());
}

}  // namespace
