// The trace file of timed passes: what it holds against what the timers
// counted, how each thread's passes nest, the span entry, the overwritten
// count, and a path that cannot be written.
#include <gtest/gtest.h>

#include "OutputCapture.h"
#include "RunTogether.h"
#include "TraceFileSupport.h"

#include <ContextTimer.h>
#include <ContextTimerMax.h>
#include <ContextTimerTrace.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

struct Gain {
    unsigned long long count;
    t_HiResTime cum;
};

Gain gainOf(const ContextTimerMax &rec, const ContextTimerStats &before)
{
    return Gain{rec.GetCount() - before.count, rec.GetDurCum() - before.cumDur};
}

ContextTimerStats statsOf(const ContextTimerMax &rec)
{
    ContextTimerStats stats{};
    stats.count = rec.GetCount();
    stats.cumDur = rec.GetDurCum();
    return stats;
}

// Each thread's events in file order: starts never go back (asserted),
// and each pass should lie within the one it began in and have the parent
// expected of its name (counted: the passes that do not).
size_t misplacedPasses(const TraceFile &file, const std::map<std::string, std::string> &parentOf)
{
    size_t misplaced = 0;
    std::map<long long, std::vector<TraceEvent>> stacks;
    std::map<long long, long long> lastStart;
    for (const TraceEvent &e : file.of("X")) {
        if (lastStart.count(e.tid)) {
            EXPECT_LE(lastStart[e.tid], e.ts) << e.name << " out of order on thread " << e.tid;
        }
        lastStart[e.tid] = e.ts;
        std::vector<TraceEvent> &stack = stacks[e.tid];
        while (!stack.empty() && stack.back().end() <= e.ts)
            stack.pop_back();
        const bool inside = stack.empty() || e.end() <= stack.back().end();
        const std::string parent = stack.empty() ? "" : stack.back().name;
        if (!inside || parentOf.at(e.name) != parent)
            ++misplaced;
        stack.push_back(e);
    }
    return misplaced;
}

const std::map<std::string, std::string> nestedParents = {
    {"trace outer", ""}, {"trace \"inner\"", "trace outer"}, {"trace leaf", "trace \"inner\""}};

TEST(TraceFile, SpansNestExactly)
{
    TempFolder folder;
    const std::string path = folder.file("spans.json");
    ContextTimerMax outer("trace outer"), inner("trace \"inner\""), leaf("trace leaf");
    ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
    // Fed as scopes end, the innermost first; they touch, as back-to-back
    // scopes do.
    runTogether(2, [&](int) {
        t_HiResTime t = GetHiResTicks();
        for (int i = 0; i < 200; ++i, t += 1000) {
            ContextTimerMaxNewSpan(leaf, 10, t + 200, t + 400);
            ContextTimerMaxNewSpan(leaf, 10, t + 400, t + 600);
            ContextTimerMaxNewSpan(inner, 10, t + 100, t + 600);
            ContextTimerMaxNewSpan(outer, 10, t, t + 1000);
        }
    });
    ASSERT_TRUE(waitForTraceOff());
    const TraceFile file = readTrace(path);
    EXPECT_EQ(1600u, file.of("X").size());
    EXPECT_EQ(0u, misplacedPasses(file, nestedParents));
}

TEST(TraceFile, HoldsEveryPassOfTheTraceNestedAsTimed)
{
    TempFolder folder;
    const std::string path = folder.file("nested.json");
    ContextTimerMax outer("trace outer"), inner("trace \"inner\""), leaf("trace leaf");
    const long long wallBefore = systemNowNs();
    ASSERT_EQ(0, TraceContextTimers(1.5, path.c_str()));
    const ContextTimerStats outerBefore = statsOf(outer), innerBefore = statsOf(inner),
                            leafBefore = statsOf(leaf);
    // A pass fed by NewDur ends as it is fed, a little after its timer read
    // the clock (far more under a sanitizer): the spins between the nested
    // timers' ends keep that from reordering them.
    runTogether(3, [&](int) {
        for (int i = 0; i < 150; ++i) {
            ContextTimer o(outer);
            spinTicks(60000);
            {
                ContextTimer n(inner);
                spinTicks(30000);
                for (int k = 0; k < 2; ++k) {
                    {
                        ContextTimer l(leaf);
                        spinTicks(6000);
                    }
                    spinTicks(30000);
                }
                spinTicks(30000);
            }
            spinTicks(60000);
        }
    });
    const struct {
        std::string name;
        Gain gain;
    } timers[] = {{"trace outer", gainOf(outer, outerBefore)},
                  {"trace \"inner\"", gainOf(inner, innerBefore)},
                  {"trace leaf", gainOf(leaf, leafBefore)}};
    ASSERT_TRUE(waitForTraceOff());
    const long long wallAfter = systemNowNs();
    const TraceFile file = readTrace(path);

    for (const auto &timer : timers) {
        const std::string &name = timer.name;
        const std::vector<TraceEvent> passes = file.passesOf(name);
        EXPECT_EQ(timer.gain.count, passes.size()) << name;
        long long sumNs = 0;
        for (const TraceEvent &e : passes)
            sumNs += e.dur;
        const double expectedNs = HiResTicksToSeconds(timer.gain.cum) * 1e9;
        // Each dur is rounded to the nanosecond at both its ends.
        EXPECT_NEAR(expectedNs, static_cast<double>(sumNs), 2.0 * passes.size() + expectedNs * 1e-9) << name;
        for (const TraceEvent &e : passes) {
            // On the wall clock, within the test's time.
            EXPECT_GE(e.ts, wallBefore - 1000000);
            EXPECT_LE(e.end(), wallAfter + 1000000);
        }
    }
    // A pass fed by NewDur ends when it is fed: a thread held up between
    // its timer's clock read and the feed shows that pass later by the
    // delay, which on a busy machine may move it out of its parent.  Rare;
    // a fault of the order or the times would misplace most.
    EXPECT_LE(misplacedPasses(file, nestedParents), file.of("X").size() / 50);

    // Three threads, each named in a metadata event.
    std::set<long long> tids;
    for (const TraceEvent &e : file.of("X"))
        tids.insert(e.tid);
    EXPECT_EQ(3u, tids.size());
    for (long long tid : tids)
        EXPECT_EQ(1u, file.threadNames.count(tid)) << tid;
    EXPECT_EQ(0, file.root["otherData"]["overwritten"].number());
    EXPECT_EQ(file.of("X").size(), file.root["otherData"]["passes"].number());
    EXPECT_TRUE(file.of("i").empty());
}

TEST(TraceFile, ASpanKeepsItsSpanAndCountsItsDuration)
{
    TempFolder folder;
    const std::string path = folder.file("span.json");
    ContextTimerMax rec("trace span");
    // Outside a trace it counts, as NewDur does.
    ContextTimerMaxNewSpan(rec, 7, 100, 200);
    ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
    const t_HiResTime start = GetHiResTicks();
    const t_HiResTime end = start + 400000;
    ContextTimerMaxNewSpan(rec, 1000, start, end);
    rec.NewDur(3000);
    ASSERT_TRUE(waitForTraceOff());
    EXPECT_EQ(3u, rec.GetCount());
    EXPECT_EQ(4007, rec.GetDurCum());
    const std::vector<TraceEvent> passes = readTrace(path).passesOf("trace span");
    ASSERT_EQ(2u, passes.size());
    // The span's length, not the duration counted; the NewDur pass after it
    // ends as it was fed.
    EXPECT_NEAR(HiResTicksToSeconds(end - start) * 1e9, static_cast<double>(passes[0].dur), 2.0);
    EXPECT_NEAR(HiResTicksToSeconds(3000) * 1e9, static_cast<double>(passes[1].dur), 2.0);
    EXPECT_GT(passes[1].ts, passes[0].ts);
}

TEST(TraceFile, SaysHowManyPassesTheRingOverwrote)
{
    TempFolder folder;
    const std::string path = folder.file("overwritten.json");
    ContextTimerMax rec("trace many");
    const int saved = contextTimerTracePasses;
    contextTimerTracePasses = 1000;
    ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
    // A thread of its own, whose ring is made now, of 1000 passes.
    std::thread([&] {
        for (int i = 0; i < 3500; ++i)
            rec.NewDur(i);
    }).join();
    contextTimerTracePasses = saved;
    ASSERT_TRUE(waitForTraceOff());
    const TraceFile file = readTrace(path);
    const std::vector<TraceEvent> passes = file.passesOf("trace many");
    ASSERT_EQ(1000u, passes.size());
    EXPECT_EQ(2500, file.root["otherData"]["overwritten"].number());
    EXPECT_EQ(2500, file.of("M").at(0).pArgs->operator[]("overwritten").number());
    // The newest are kept: the last one lasted 3499 ticks.
    EXPECT_NEAR(HiResTicksToSeconds(3499) * 1e9, static_cast<double>(passes.back().dur), 2.0);
    EXPECT_EQ(2500.0, ContextTimerTraceOverwritten());
}

TEST(TraceFile, APathThatCannotBeWrittenGetsOneLineAndKeepsTheNextTrace)
{
    TempFolder folder;
    // A folder where the file should go: only the rename at the end fails.
    const std::string taken = folder.file("taken.json");
    ASSERT_EQ(0, mkdir(taken.c_str(), 0755));
    ContextTimerMax rec("trace lost");
    OutputCapture capture;
    const int result = TraceContextTimers(0.2, taken.c_str());
    rec.NewDur(5);
    const bool off = waitForTraceOff();
    capture.stop();
    ASSERT_EQ(0, result);
    ASSERT_TRUE(off);
    ASSERT_EQ(1u, capture.err().size()) << testing::PrintToString(capture.err());
    EXPECT_EQ("TraceContextTimers: cannot write " + taken + " (Is a directory); no file written",
              capture.err()[0]);
    // Nothing left behind, the folder untouched, the last file unchanged.
    EXPECT_EQ(std::vector<std::string>{"taken.json"}, folder.names());
    struct stat info;
    ASSERT_EQ(0, stat(taken.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    char last[256];
    ContextTimerTraceLastFile(last, sizeof last);
    EXPECT_STREQ("", last);

    const std::string next = folder.file("next.json");
    ASSERT_EQ(0, TraceContextTimers(0.2, next.c_str()));
    rec.NewDur(6);
    ASSERT_TRUE(waitForTraceOff());
    EXPECT_EQ(1u, readTrace(next).passesOf("trace lost").size());
    ContextTimerTraceLastFile(last, sizeof last);
    EXPECT_EQ(next, std::string(last));
}

}  // namespace
