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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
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

// The same as a viewer reads the file, its numbers as doubles: each pass
// within the one it began in, and after the sibling before it (counted: the
// passes that are not).
size_t misplacedAsViewed(const TraceFile &file)
{
    size_t misplaced = 0;
    std::map<long long, std::vector<std::pair<double, double>>> stacks;  // [start, end) by thread
    std::map<long long, double> lastEnd;                                 // of the last sibling popped
    for (const TraceEvent &e : file.of("X")) {
        const double start = e.relativeTs, end = e.relativeTs + e.relativeDur;
        std::vector<std::pair<double, double>> &stack = stacks[e.tid];
        double sibling = -1.0;
        while (!stack.empty() && stack.back().second <= start) {
            sibling = stack.back().second;
            stack.pop_back();
        }
        if ((!stack.empty() && (start < stack.back().first || end > stack.back().second)) || start < sibling)
            ++misplaced;
        stack.emplace_back(start, end);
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
    // A timer's pass is kept with the ticks it read: each lies in its parent.
    EXPECT_EQ(0u, misplacedPasses(file, nestedParents));
    EXPECT_EQ(0u, misplacedAsViewed(file));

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
    // With the distribution off and on: a span counts where NewDur would.
    for (const bool distribution : {false, true}) {
        SCOPED_TRACE(distribution ? "distribution on" : "distribution off");
        TempFolder folder;
        const std::string path = folder.file("span.json");
        ContextTimerMax rec("trace span");
        if (distribution)
            rec.EnableDistribution();
        // Outside a trace it counts, as NewDur does.
        ContextTimerMaxNewSpan(rec, 7, 100, 200);
        ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
        // A span that began well before the pass fed after it, whose ring
        // the first round made already.
        const t_HiResTime end = GetHiResTicks();
        const t_HiResTime start = end - 400000;
        ContextTimerMaxNewSpan(rec, 1000, start, end);
        rec.NewDur(3000);
        ASSERT_TRUE(waitForTraceOff());
        EXPECT_EQ(3u, rec.GetCount());
        EXPECT_EQ(4007, rec.GetDurCum());
        EXPECT_EQ(3000, rec.GetDurMax());
        EXPECT_EQ(7, rec.GetDurMin());
        DurationDistribution counted;
        EXPECT_EQ(distribution, rec.GetDistribution(counted));
        if (distribution) {
            EXPECT_EQ(3u, counted.TotalCount());
        }
        const std::vector<TraceEvent> passes = readTrace(path).passesOf("trace span");
        ASSERT_EQ(2u, passes.size());
        // The span's length, not the duration counted; the NewDur pass after
        // it ends as it was fed.
        EXPECT_NEAR(HiResTicksToSeconds(end - start) * 1e9, static_cast<double>(passes[0].dur), 2.0);
        EXPECT_NEAR(HiResTicksToSeconds(3000) * 1e9, static_cast<double>(passes[1].dur), 2.0);
        EXPECT_GT(passes[1].ts, passes[0].ts);
    }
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

TEST(TraceFile, APathThatCannotBeWrittenGetsOneLineShowsFailedAndKeepsTheNextTrace)
{
    TempFolder folder;
    // A folder that goes once the trace has begun: only the write at the
    // end fails.
    const std::string gone = folder.file("gone"), lost = gone + "/lost.json";
    ASSERT_EQ(0, mkdir(gone.c_str(), 0755));
    ContextTimerMax rec("trace lost");
    OutputCapture capture;
    const int result = TraceContextTimers(0.2, lost.c_str());
    ASSERT_EQ(0, rmdir(gone.c_str()));
    rec.NewDur(5);
    const bool off = waitForTraceOff();
    capture.stop();
    ASSERT_EQ(0, result);
    ASSERT_TRUE(off);
    ASSERT_EQ(1u, capture.err().size()) << testing::PrintToString(capture.err());
    EXPECT_EQ("TraceContextTimers: cannot write " + lost + " (No such file or directory); no file written",
              capture.err()[0]);
    // The state says so until a trace is written; nothing left behind, the
    // last file unchanged.
    EXPECT_EQ(4, ContextTimerTraceState());
    EXPECT_EQ(std::vector<std::string>{}, folder.names());
    char last[256];
    ContextTimerTraceLastFile(last, sizeof last);
    EXPECT_STREQ("", last);

    // A trace stopped without writing leaves it failed; one written clears it.
    const std::string next = folder.file("next.json");
    ASSERT_EQ(0, TraceContextTimers(30, next.c_str()));
    EXPECT_EQ(1, ContextTimerTraceState());
    ASSERT_EQ(0, StopContextTimerTrace());
    EXPECT_EQ(4, ContextTimerTraceState());
    ASSERT_EQ(0, TraceContextTimers(0.2, next.c_str()));
    rec.NewDur(6);
    ASSERT_TRUE(waitForTraceOff());
    EXPECT_EQ(0, ContextTimerTraceState());
    EXPECT_EQ(1u, readTrace(next).passesOf("trace lost").size());
    ContextTimerTraceLastFile(last, sizeof last);
    EXPECT_EQ(next, std::string(last));
}

// What a path names, for the checks below.
struct PathKind {
    bool exists;
    mode_t type;
    nlink_t links;
    std::string target;  // of a symbolic link
};

PathKind kindOf(const std::string &path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return PathKind{false, 0, 0, ""};
    char target[4096] = "";
    if (S_ISLNK(info.st_mode)) {
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        target[n < 0 ? 0 : n] = '\0';
    }
    return PathKind{true, info.st_mode & S_IFMT, info.st_nlink, target};
}

bool operator==(const PathKind &a, const PathKind &b)
{
    return a.exists == b.exists && a.type == b.type && a.links == b.links && a.target == b.target;
}

TEST(TraceFile, WhatIsNoRegularFileOfItsOwnIsRefusedAndLeftAsItIs)
{
    TempFolder folder;
    const std::string regular = folder.file("regular.json"), fifo = folder.file("fifo"),
                      sub = folder.file("sub"), link = folder.file("link.json"),
                      dangling = folder.file("dangling.json"), linked = folder.file("linked.json");
    { std::ofstream(regular) << "kept\n"; }
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    ASSERT_EQ(0, symlink(regular.c_str(), link.c_str()));
    ASSERT_EQ(0, symlink(folder.file("nothing").c_str(), dangling.c_str()));
    ASSERT_EQ(0, ::link(regular.c_str(), linked.c_str()));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/null", "a character device, which a trace does not replace"},
        {fifo, "a FIFO, which a trace does not replace"},
        {sub, "a folder, which a trace does not replace"},
        {link, "a symbolic link, which a trace does not replace; name the file it points to"},
        {dangling, "a symbolic link, which a trace does not replace; name the file it points to"},
        {linked, "a file of 2 hard links, which a trace does not part"},
    };
    HiResTicksToSeconds(1);  // calibrated, so that the lines are the commands' alone
    for (const auto &c : cases) {
        const PathKind before = kindOf(c.path);
        // Long enough, and no new maximum, so that a trace taken by mistake
        // is stopped before it could write.
        OutputCapture capture;
        const int traced = TraceContextTimers(60, c.path.c_str());
        if (traced == 0)
            StopContextTimerTrace();
        const int armed = TraceContextTimersOnMax("trace refused", c.path.c_str(), 0.0, 0.0);
        if (armed == 0)
            StopContextTimerTrace();
        capture.stop();
        EXPECT_EQ(-1, traced) << c.path;
        EXPECT_EQ(-1, armed) << c.path;
        EXPECT_EQ(0, ContextTimerTraceState()) << c.path;
        EXPECT_EQ((std::vector<std::string>{"TraceContextTimers: cannot write " + c.path + " (" + c.reason + ")",
                                            "TraceContextTimersOnMax: cannot write " + c.path + " (" + c.reason + ")"}),
                  capture.err());
        EXPECT_TRUE(capture.out().empty()) << testing::PrintToString(capture.out());
        EXPECT_TRUE(before == kindOf(c.path)) << c.path;
    }
    EXPECT_EQ("kept\n", readWhole(regular));
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"dangling.json", "fifo", "link.json", "linked.json", "regular.json", "sub"}),
              names);
}

TEST(TraceFile, WhatComesAtTheFileWhileTheTraceRecordsIsNotReplaced)
{
    TempFolder folder;
    const std::string pointed = folder.file("pointed.json");
    { std::ofstream(pointed) << "kept\n"; }
    const struct {
        std::string name;
        std::function<int(const std::string &)> make;
        std::string reason;
    } cases[] = {
        {"link.json", [&](const std::string &p) { return symlink(pointed.c_str(), p.c_str()); },
         "a symbolic link, which a trace does not replace; name the file it points to"},
        {"fifo.json", [](const std::string &p) { return mkfifo(p.c_str(), 0644); },
         "a FIFO, which a trace does not replace"},
    };
    ContextTimerMax rec("trace overtaken");
    HiResTicksToSeconds(1);
    for (const auto &c : cases) {
        const std::string path = folder.file(c.name);
        OutputCapture capture;
        const int result = TraceContextTimers(0.3, path.c_str());
        const int made = c.make(path);
        rec.NewDur(7);
        const bool off = waitForTraceOff();
        capture.stop();
        ASSERT_EQ(0, result) << c.name;
        ASSERT_EQ(0, made) << c.name;
        ASSERT_TRUE(off);
        EXPECT_EQ(std::vector<std::string>{"TraceContextTimers: cannot write " + path + " (" + c.reason +
                                           "; it came while the trace was recorded); no file written"},
                  capture.err());
        EXPECT_EQ(4, ContextTimerTraceState());
        struct stat info;
        ASSERT_EQ(0, lstat(path.c_str(), &info));
        EXPECT_FALSE(S_ISREG(info.st_mode)) << c.name;
    }
    EXPECT_EQ("kept\n", readWhole(pointed));
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"fifo.json", "link.json", "pointed.json"}), names);
}

TEST(TraceFile, ARelativeFileIsTheOneOfTheFolderWhereTheTraceWasAskedFor)
{
    TempFolder asked, later;
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ContextTimerMax rec("trace relative");
    HiResTicksToSeconds(1);  // calibrated, so that the lines are the commands' alone
    ASSERT_EQ(0, chdir(asked.path.c_str()));
    OutputCapture capture;
    const int result = TraceContextTimers(0.2, "relative.json");
    ASSERT_EQ(0, chdir(later.path.c_str()));
    rec.NewDur(3);
    const bool off = waitForTraceOff();
    capture.stop();
    ASSERT_EQ(0, chdir(saved));
    ASSERT_EQ(0, result);
    ASSERT_TRUE(off);
    const std::string absolute = asked.file("relative.json");
    EXPECT_EQ((std::vector<std::string>{"TraceContextTimers: recording for 0.2 s, then writing " + absolute,
                                        "TraceContextTimers: wrote " + absolute + ": 1 passes of 1 threads, 0 overwritten"}),
              capture.out());
    EXPECT_EQ(1u, readTrace(absolute).passesOf("trace relative").size());
    EXPECT_EQ(std::vector<std::string>{}, later.names());
    char last[4096];
    ContextTimerTraceLastFile(last, sizeof last);
    EXPECT_EQ(absolute, std::string(last));
}

// The name of a temporary file of path's, as the writer makes them: the
// folder's entries that are not path's own are its temporaries.
std::string temporaryName(const std::string &fileName, const std::string &suffix)
{
    unsigned long long hash = 14695981039346656037ULL;  // FNV-1a of the file's name
    for (unsigned char c : fileName) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char text[64];
    snprintf(text, sizeof text, ".tickwise-trace-%016llx-", hash);
    return text + suffix;
}

TEST(TraceFile, ALongNameIsWrittenAndTheTemporariesOfAKilledWriterGo)
{
    TempFolder folder;
    // The longest name the file system takes.
    const std::string name(255, 'n');
    const std::string path = folder.file(name);
    // Temporaries of this FILE: one a killed IOC left, one a live writer
    // holds (locked); one of another FILE, and a file of a like name.
    const std::string left = folder.file(temporaryName(name, "AbC123")),
                      held = folder.file(temporaryName(name, "xYz789")),
                      other = folder.file(temporaryName("other.json", "AbC123")),
                      alike = folder.file(temporaryName(name, "AbC1234"));
    for (const std::string &p : {left, held, other, alike})
        std::ofstream(p) << "left\n";
    const int holder = open(held.c_str(), O_RDONLY);
    ASSERT_LE(0, holder);
    ASSERT_EQ(0, flock(holder, LOCK_EX));
    ContextTimerMax rec("trace long");
    // A window long enough that the pass fed right after the command lies
    // in it even when a loaded machine leaves this thread waiting a while.
    ASSERT_EQ(0, TraceContextTimers(1.0, path.c_str()));
    rec.NewDur(4);
    ASSERT_TRUE(waitForTraceOff());
    close(holder);
    EXPECT_EQ(0, ContextTimerTraceState());
    EXPECT_EQ(1u, readTrace(path).passesOf("trace long").size());
    std::vector<std::string> names = folder.names(), expected;
    for (const std::string &p : {path, held, other, alike})
        expected.push_back(p.substr(folder.path.size() + 1));
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
}

TEST(TraceFile, TheWindowIsTheOneAskedForOnAClockNotYetCalibrated)
{
    // The process's first conversion calibrates the clock, for about a
    // second: the trace's window of 0.5 s is the one asked for all the same.
    TempFolder folder;
    const std::string path = folder.file("window.json");
    ContextTimerMax rec("trace window");
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            rec.NewDur(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    OutputCapture capture;
    const int result = TraceContextTimers(0.5, path.c_str());
    const bool off = waitForTraceOff();
    capture.stop();
    done = true;
    feeder.join();
    ASSERT_EQ(0, result);
    ASSERT_TRUE(off);
    const std::vector<TraceEvent> passes = readTrace(path).passesOf("trace window");
    ASSERT_FALSE(passes.empty());
    long long first = passes.front().ts, last = passes.front().end();
    for (const TraceEvent &e : passes) {
        first = std::min(first, e.ts);
        last = std::max(last, e.end());
    }
    EXPECT_LE(last - first, 500000000LL) << passes.size() << " passes";
}

TEST(TraceFile, AViewerReadsEveryTimeToTheNanosecond)
{
    // Passes a few ticks apart (about a nanosecond), as a viewer reads them:
    // doubles of microseconds, which from 1970 would hold a quarter of a
    // microsecond at best.
    TempFolder folder;
    const std::string path = folder.file("close.json");
    ContextTimerMax outer("trace outer"), inner("trace \"inner\""), leaf("trace leaf");
    const long long wallBefore = systemNowNs();
    ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
    runTogether(2, [&](int) {
        t_HiResTime t = GetHiResTicks();
        for (int i = 0; i < 200; ++i, t += 3000) {
            ContextTimerMaxNewSpan(leaf, 10, t + 9, t + 997);
            ContextTimerMaxNewSpan(inner, 10, t + 6, t + 1000);
            ContextTimerMaxNewSpan(leaf, 10, t + 1006, t + 2991);
            ContextTimerMaxNewSpan(inner, 10, t + 1003, t + 2994);
            ContextTimerMaxNewSpan(outer, 10, t + 3, t + 2997);
        }
    });
    ASSERT_TRUE(waitForTraceOff());
    const long long wallAfter = systemNowNs();
    const TraceFile file = readTrace(path);
    ASSERT_EQ(2000u, file.of("X").size());
    EXPECT_EQ(0u, misplacedAsViewed(file));
    EXPECT_EQ(0u, misplacedPasses(file, nestedParents));
    // The origin: the earliest start, on the EPICS clock, in both forms.
    const Json &other = file.root["otherData"];
    const long long originNs = other["origin_us"].nanos();
    EXPECT_GE(originNs, wallBefore - 1000000);
    EXPECT_LE(originNs, wallAfter + 1000000);
    double earliest = 1e300;
    for (const TraceEvent &e : file.of("X"))
        earliest = std::min(earliest, e.relativeTs);
    EXPECT_EQ(0.0, earliest);
    const time_t seconds = static_cast<time_t>(originNs / 1000000000LL);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string nanoseconds = std::to_string(originNs % 1000000000LL);
    nanoseconds.insert(0, 9 - nanoseconds.size(), '0');
    EXPECT_EQ(std::string(date) + "." + nanoseconds + "Z", other["origin"].text);
}

TEST(TraceFile, PassesThatFitNoSlotAreKeptExactly)
{
    // What a slot of 12 bytes cannot hold: a record made after the trace
    // began, a duration beyond 2^32 ticks, a start far before the last
    // pass's (a device's wait, which began on another thread) and the next
    // pass's far after it; and a ring that overwrote its oldest, read back
    // from an anchor.  Each pass reaches into the trace's window.
    TempFolder folder;
    const std::string path = folder.file("escapes.json");
    ContextTimerMax early("trace early");
    const int saved = contextTimerTracePasses;
    contextTimerTracePasses = 1000;
    ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
    const t_HiResTime t0 = GetHiResTicks();
    struct Span {
        const char *name;
        t_HiResTime start, end;
    };
    std::vector<Span> fed;
    ContextTimerMax *pLate = nullptr;
    std::thread([&] {
        pLate = new ContextTimerMax("trace late");
        ContextTimerMax &late = *pLate;
        for (int i = 0; i < 3500; ++i) {
            const t_HiResTime start = t0 + 1000LL * i;
            if (i % 97 == 0)
                fed.push_back(Span{"trace late", start - (3LL << 31), start + 5});  // far before
            else if (i % 101 == 0)
                fed.push_back(Span{"trace early", start, start + (5LL << 32)});     // long
            else
                fed.push_back(Span{i % 2 ? "trace late" : "trace early", start, start + 600});
            ContextTimerMaxNewSpan(fed.back().name[6] == 'l' ? late : early, 1, fed.back().start,
                                   fed.back().end);
        }
    }).join();
    contextTimerTracePasses = saved;
    ASSERT_TRUE(waitForTraceOff());
    const TraceFile file = readTrace(path);
    delete pLate;
    // The newest passes, at most 1000 (fewer by the slots that the passes
    // that fit none take more), each exactly as fed (to the nanosecond of
    // its ends), ordered by start.
    const std::vector<TraceEvent> passes = file.of("X");
    ASSERT_LE(passes.size(), 1000u);
    ASSERT_GE(passes.size(), 900u);
    EXPECT_EQ(3500.0 - passes.size(), file.root["otherData"]["overwritten"].number());
    std::vector<Span> newest(fed.end() - static_cast<long>(passes.size()), fed.end());
    std::stable_sort(newest.begin(), newest.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    const double nsPerTick = HiResTicksToSeconds(1000000000LL);
    for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(newest[i].name, passes[i].name);
        EXPECT_NEAR(static_cast<double>(newest[i].start - newest[0].start) * nsPerTick,
                    static_cast<double>(passes[i].ts - passes[0].ts), 1.0);
        EXPECT_NEAR(static_cast<double>(newest[i].end - newest[i].start) * nsPerTick,
                    static_cast<double>(passes[i].dur), 1.0);
    }
}

TEST(TraceFile, ADevicesWaitIsAnAsyncPairBesideTheThreadsNesting)
{
    // A wait begins on another thread, before passes this thread has kept:
    // the file gives it as a pair of async events of its own, so that the
    // thread's passes still nest.
    TempFolder folder;
    const std::string path = folder.file("wait.json");
    ContextTimerMax outer("trace outer"), leaf("trace leaf"), wait("wait trace:device");
    ASSERT_EQ(0, TraceContextTimers(0.5, path.c_str()));
    const t_HiResTime t = GetHiResTicks();
    ContextTimerMaxNewSpan(outer, 10, t, t + 1000);
    ContextTimerMaxNewSpan(leaf, 10, t + 2000, t + 2500);
    ContextTimerMaxNewSpan(wait, 2400, t + 500, t + 2900);
    ContextTimerMaxNewSpan(outer, 10, t + 2000, t + 3000);
    ASSERT_TRUE(waitForTraceOff());
    const TraceFile file = readTrace(path);
    EXPECT_EQ(3u, file.of("X").size());
    EXPECT_EQ(0u, misplacedAsViewed(file));
    const std::vector<TraceEvent> begins = file.of("b"), ends = file.of("e");
    ASSERT_EQ(1u, begins.size());
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ("wait trace:device", begins[0].name);
    EXPECT_EQ("wait trace:device", ends[0].name);
    const double nsPerTick = HiResTicksToSeconds(1000000000LL);
    const TraceEvent first = file.passesOf("trace outer").at(0);
    EXPECT_NEAR(500 * nsPerTick, static_cast<double>(begins[0].ts - first.ts), 1.0);
    EXPECT_NEAR(2400 * nsPerTick, static_cast<double>(ends[0].ts - begins[0].ts), 1.0);
    for (const Json &e : file.root["traceEvents"].items)
        if (e["ph"].text == "b" || e["ph"].text == "e") {
            EXPECT_EQ("wait", e["cat"].text);
            EXPECT_FALSE(e["id"].text.empty());
        }
}

TEST(TraceFile, ABudgetTooSmallLosesThePassesOfThreadsWithoutARing)
{
    // A megabyte for rings of 20000 passes: a few threads record, the
    // others lose their passes, and the file and its line say how many.
    TempFolder folder;
    const std::string path = folder.file("budget.json");
    ContextTimerMax rec("trace budget");
    const int savedPasses = contextTimerTracePasses, savedBudget = contextTimerTraceMB;
    contextTimerTracePasses = 20000;
    contextTimerTraceMB = 1;
    OutputCapture capture;
    ASSERT_EQ(0, TraceContextTimers(2.0, path.c_str()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 40; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 30000; ++i)
                rec.NewDur(i);
        });
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_TRUE(waitForTraceOff());
    capture.stop();
    contextTimerTracePasses = savedPasses;
    contextTimerTraceMB = savedBudget;
    const TraceFile file = readTrace(path);
    const double lost = file.root["otherData"]["lost"].number();
    EXPECT_GT(lost, 0.0);
    EXPECT_LT(file.threadNames.size(), 40u);
    EXPECT_EQ(40.0 * 30000, lost + file.of("X").size() + file.root["otherData"]["overwritten"].number());
    std::string out;
    for (const std::string &line : capture.out())
        out += line + "\n";
    EXPECT_NE(std::string::npos, out.find(" lost (no ring left in contextTimerTraceMB)")) << out;
}

}  // namespace
