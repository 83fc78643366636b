// Many threads feed timers, and threads come and go, while traces start,
// stop and write their files (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include "TraceFileSupport.h"

#include <ContextTimer.h>
#include <ContextTimerMax.h>
#include <ContextTimerTrace.h>

#include <atomic>
#include <cstdlib>

namespace {

TEST(TraceStress, ThreadsRecordWhileFilesAreWritten)
{
    TempFolder folder;
    // Rings of 20000 passes keep the files small.
    contextTimerTracePasses = 20000;
    ContextTimerMax outer("stress outer"), inner("stress inner");
    std::atomic<bool> done{false};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 6; ++t)
        feeders.emplace_back([&] {
            while (!done) {
                ContextTimer o(outer);
                ContextTimer i(inner);
                spinTicks(200);
            }
        });
    // Threads that end while their rings are being read, with records of
    // their own destroyed before the file names them.
    std::thread churn([&] {
        while (!done)
            std::thread([] {
                ContextTimerMax brief("stress brief");
                for (int i = 0; i < 100; ++i)
                    brief.NewDur(i);
            }).join();
    });
    const std::vector<std::string> paths = {folder.file("a.json"), folder.file("b.json")};
    ASSERT_EQ(0, TraceContextTimers(0.3, paths[0].c_str()));
    ASSERT_TRUE(waitForTraceOff());
    ASSERT_EQ(0, TraceContextTimersOnMax("stress never", folder.file("c.json").c_str(), 0.1, 0.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(0, StopContextTimerTrace());
    ASSERT_EQ(0, TraceContextTimers(0.3, paths[1].c_str()));
    ASSERT_TRUE(waitForTraceOff());
    done = true;
    for (auto &t : feeders)
        t.join();
    churn.join();
    for (const std::string &path : paths) {
        const TraceFile file = readTrace(path);
        EXPECT_FALSE(file.passesOf("stress outer").empty()) << path;
        // Each pass of the outer timer holds one of the inner; at the trace's
        // two ends a feeder may have one without the other.
        const long long outers = static_cast<long long>(file.passesOf("stress outer").size());
        const long long inners = static_cast<long long>(file.passesOf("stress inner").size());
        EXPECT_LE(std::llabs(outers - inners), 12) << path;
        for (const TraceEvent &e : file.of("X"))
            EXPECT_TRUE(e.name == "stress outer" || e.name == "stress inner" || e.name == "stress brief" ||
                        e.name == "(destroyed timer)")
                << e.name;
    }
}

}  // namespace
