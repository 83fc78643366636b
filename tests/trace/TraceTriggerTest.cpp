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
#include <sys/stat.h>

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
    ASSERT_EQ(0, TraceContextTimersOnMax("trace planted", path.c_str(), 0.2, 0.05));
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
        fast(0.3);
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
    for (const std::string name : {"trace planted", "trace other"}) {
        long long earliest = 0, latest = 0;
        for (const TraceEvent &e : file.passesOf(name)) {
            earliest = earliest == 0 ? e.ts : std::min(earliest, e.ts);
            latest = std::max(latest, e.end());
        }
        EXPECT_LE(earliest, slowest.ts - 200000000 + 1000000) << name;
        EXPECT_GE(latest, slowest.end() + 40000000) << name;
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

}  // namespace
